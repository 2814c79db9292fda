// The secret arena: one reservation of undumped pages, carved into blocks of power-of-two
// size classes, each class with its own list of freed (wiped) blocks. Secrets are few and
// small, so the simple scheme's waste does not matter; what matters is that a freed secret
// leaves nothing behind and that no secret page is ever written into a core file.
#include "KoSecret.h"

#include "KoAlloc.h"
#include "PlatformSecretMemory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string.h> // explicit_bzero

namespace {

constexpr size_t kArenaBytes = size_t{64} << 20; // address space only: pages come when used
constexpr size_t kHeaderBytes = 16;              // keeps the blocks 16-byte aligned
constexpr size_t kSmallestClass = 32;            // [bytes], header included
constexpr int kClasses = 22;                     // up to 64 MB

struct TBlockHeader {
    uint32_t nClass = 0;
};
static_assert(sizeof(TBlockHeader) <= kHeaderBytes);

struct TArena {
    std::mutex lock;
    bool bReserved = false; // the reservation was attempted
    size_t nUsed = 0;       // bytes handed out from the start of the arena
    void* pFree[kClasses] = {};
};

TArena& Arena() {
    static TArena arena;
    return arena;
}

// Set once, read without the lock by every KoFree.
std::atomic<char*> g_pBase{nullptr};

size_t ClassBytes(int c) {
    return kSmallestClass << c;
}

int ClassFor(size_t size) {
    if (size > ClassBytes(kClasses - 1) - kHeaderBytes) return -1;
    int c = 0;
    while (ClassBytes(c) - kHeaderBytes < size)
        ++c;
    return c;
}

TBlockHeader* HeaderOf(const void* block) {
    return reinterpret_cast<TBlockHeader*>(static_cast<char*>(const_cast<void*>(block)) -
                                           kHeaderBytes);
}

} // namespace

void KoWipe(void* p, size_t bytes) {
    if (p != nullptr && bytes != 0) explicit_bzero(p, bytes);
}

bool KoIsSecret(const void* p) {
    const char* base = g_pBase.load(std::memory_order_acquire);
    const auto* byte = static_cast<const char*>(p);
    return base != nullptr && byte >= base && byte < base + kArenaBytes;
}

void* KoSecretAlloc(size_t size) {
    const int c = ClassFor(size == 0 ? 1 : size);
    TArena& arena = Arena();
    if (c >= 0) {
        std::lock_guard<std::mutex> guard(arena.lock);
        if (!arena.bReserved) {
            arena.bReserved = true;
            g_pBase.store(static_cast<char*>(platform::ReserveUndumpedMemory(kArenaBytes)),
                          std::memory_order_release);
        }
        char* base = g_pBase.load(std::memory_order_relaxed);
        char* start = nullptr;
        if (void* reused = arena.pFree[c]) {
            std::memcpy(&arena.pFree[c], reused, sizeof(void*));
            std::memset(reused, 0, sizeof(void*)); // the rest was wiped when it was freed
            start = static_cast<char*>(reused) - kHeaderBytes;
        } else if (base != nullptr && kArenaBytes - arena.nUsed >= ClassBytes(c)) {
            start = base + arena.nUsed;
            arena.nUsed += ClassBytes(c);
        }
        if (start != nullptr) {
            new (start) TBlockHeader{static_cast<uint32_t>(c)};
            return start + kHeaderBytes;
        }
    }
    return KoAlloc(size);
}

void KoSecretFree(void* block) {
    if (block == nullptr) return;
    const int c = static_cast<int>(HeaderOf(block)->nClass);
    KoWipe(block, ClassBytes(c) - kHeaderBytes);
    TArena& arena = Arena();
    std::lock_guard<std::mutex> guard(arena.lock);
    std::memcpy(block, &arena.pFree[c], sizeof(void*));
    arena.pFree[c] = block;
}

size_t KoSecretSize(const void* block) {
    return block == nullptr ? 0
                            : ClassBytes(static_cast<int>(HeaderOf(block)->nClass)) - kHeaderBytes;
}

void* KoSecretRealloc(void* block, size_t size) {
    if (block == nullptr) return KoSecretAlloc(size);
    const size_t have = KoSecretSize(block);
    if (size <= have) {
        // Bytes past the size asked for stay zero, as in every KoAlloc block.
        KoWipe(static_cast<char*>(block) + size, have - size);
        return block;
    }
    void* grown = KoSecretAlloc(size);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, have);
    KoSecretFree(block);
    return grown;
}
