// One zero-filling heap for KoAlloc and for the program's operator new and delete.
//
// Blocks come straight from malloc with no header, so they keep malloc's alignment. The
// invariant that keeps KoRealloc's growth zero-filled: every byte of a block past the size
// last asked for, up to its usable size, is zero.
#include "KoAlloc.h"

#include "KoLock.h"
#include "KoSecret.h"
#include "PlatformTime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

void* KoAlloc(size_t size) {
    return std::calloc(1, size == 0 ? 1 : size);
}

void* KoCalloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return KoAlloc(count * size);
}

void* KoRealloc(void* block, size_t size) {
    if (block == nullptr) return KoAlloc(size);
    if (KoIsSecret(block)) return KoSecretRealloc(block, size);
    if (size == 0) size = 1;
    size_t oldUsable = malloc_usable_size(block);
    void* grown = std::realloc(block, size);
    if (grown == nullptr) return nullptr;
    size_t newUsable = malloc_usable_size(grown);
    auto* bytes = static_cast<unsigned char*>(grown);
    if (size < oldUsable) {
        // Shrunk (possibly in place): clear the tail so a later growth reads zeros.
        std::memset(bytes + size, 0, newUsable - size);
    } else if (newUsable > oldUsable) {
        std::memset(bytes + oldUsable, 0, newUsable - oldUsable);
    }
    return grown;
}

int KoFree(void** block) {
    if (block == nullptr || *block == nullptr) return 0;
    if (KoIsSecret(*block))
        KoSecretFree(*block);
    else
        std::free(*block);
    *block = nullptr;
    return 1;
}

size_t KoAllocSize(const void* block) {
    if (KoIsSecret(block)) return KoSecretSize(block);
    return block == nullptr ? 0 : malloc_usable_size(const_cast<void*>(block));
}

char* KoStrDup(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    // A copy of a secret (a password handed to another thread) is a secret too.
    auto* copy = static_cast<char*>(KoIsSecret(text) ? KoSecretAlloc(n) : KoAlloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

// ---- clock

uint64_t KoTickWidener::Widen(uint32_t tick) {
    if (tick < last && last - tick > 0x0FFFFFFFu) base += 0x100000000ull;
    last = tick;
    return base + tick;
}

namespace {
CKoLock& ClockLock() {
    static CKoLock lock;
    return lock;
}
KoTickWidener g_clock;
} // namespace

uint32_t KoGetTickCount() {
    return platform::TickCount32();
}

uint64_t KoGetTickCount64() {
    CKoSafeLock guard(&ClockLock(), true);
    return g_clock.Widen(KoGetTickCount());
}

int KoGetWindowsVersion() {
    return 0;
}

int32_t KoInterlockedIncrement(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_add(1) + 1;
}

int32_t KoInterlockedDecrement(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_sub(1) - 1;
}

// ---- randomness

void KoRandomBytes(void* buffer, size_t count) {
    if (buffer == nullptr || count == 0) return;
    if (platform::RandomBytes(buffer, count)) return;
    // The kernel source failed (it does not on any supported kernel): fall back to rand().
    auto* p = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < count; ++i)
        p[i] = static_cast<unsigned char>(std::rand());
}

uint32_t KoRandom(uint32_t upper, uint32_t lower) {
    uint32_t r = 0;
    KoRandomBytes(&r, sizeof r);
    uint32_t span = upper - lower;
    if (span == 0) span = 1;
    return r % span + lower;
}

HRESULT KoCreateGuid(GUID* guid) {
    if (guid == nullptr) return E_INVALIDARG;
    KoRandomBytes(guid, sizeof *guid);
    // RFC 4122 version 4: version nibble 4, variant bits 10.
    guid->Data3 = static_cast<uint16_t>((guid->Data3 & 0x0FFF) | 0x4000);
    guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
    return S_OK;
}

void KoReverseBytes(void* destination, const void* source, size_t count) {
    if (destination == nullptr || source == nullptr) return;
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < count; ++i)
        d[i] = s[count - 1 - i];
}

// ---- the program's operator new and delete: the same heap, zero-filled

void* operator new(size_t size) {
    void* p = KoAlloc(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return KoAlloc(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return KoAlloc(size);
}
void operator delete(void* p) noexcept {
    KoFree(&p);
}
void operator delete[](void* p) noexcept {
    KoFree(&p);
}
void operator delete(void* p, size_t) noexcept {
    KoFree(&p);
}
void operator delete[](void* p, size_t) noexcept {
    KoFree(&p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    KoFree(&p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    KoFree(&p);
}

void* operator new(size_t size, std::align_val_t align) {
    size_t a = static_cast<size_t>(align);
    size_t rounded = (size + a - 1) / a * a;
    void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
    if (p == nullptr) throw std::bad_alloc();
    std::memset(p, 0, rounded == 0 ? a : rounded);
    return p;
}
void* operator new[](size_t size, std::align_val_t align) {
    return operator new(size, align);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
