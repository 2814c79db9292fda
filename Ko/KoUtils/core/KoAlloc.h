// The allocator every part of the program uses, the 64-bit millisecond clock, interlocked
// counters, random numbers, GUID creation and the byte-reversing copy of the wire formats.
#pragma once
#include "KoTypes.h"

#include <cstddef>
#include <cstdint>

// Zero-filled blocks from the one process heap that operator new and delete also use, so a
// block from KoAlloc may be released with operator delete and the other way round.
// KoAlloc(0) returns a valid, distinct block. Null on exhaustion.
void* KoAlloc(size_t size);
// Null block: KoAlloc(size). Growth is zero-filled. On failure returns null and the old
// block stays valid.
void* KoRealloc(void* block, size_t size);
void* KoCalloc(size_t count, size_t size); // null when count * size overflows
// Frees *block when non-null and sets *block to null in every case. Returns 1 when a block
// was freed, 0 for a null pointer.
int KoFree(void** block);
template <class T> int KoFree(T** block) {
    void* p = const_cast<void*>(static_cast<const void*>(*block));
    int r = KoFree(&p);
    *block = nullptr;
    return r;
}
// The usable size of a block from KoAlloc [bytes]: at least the size asked for, every byte past
// that zero; 0 for null. Lets a receiver check a handed-over block against the sizes it is told.
size_t KoAllocSize(const void* block);
// A KoAlloc copy of a NUL-terminated text; null for a null text or on exhaustion.
char* KoStrDup(const char* text);

// Milliseconds since an arbitrary start, never wrapping.
uint64_t KoGetTickCount64();
// The 32-bit tick it is widened from.
uint32_t KoGetTickCount();

// Widens a 32-bit millisecond tick to 64 bits by counting its wrap-arounds. A step back of
// more than 0x0FFFFFFF ms is a wrap; a smaller step back is taken as it is.
struct KoTickWidener {
    uint32_t last = 0;
    uint64_t base = 0;
    uint64_t Widen(uint32_t tick);
};

// 0: not one of the Windows platform kinds the design distinguishes.
int KoGetWindowsVersion();

// Atomic increment and decrement of a plain 32-bit counter; return the new value.
int32_t KoInterlockedIncrement(int32_t* value);
int32_t KoInterlockedDecrement(int32_t* value);

void KoRandomBytes(void* buffer, size_t count);
// A value in [lower, upper); the upper bound comes first. upper == lower gives lower.
uint32_t KoRandom(uint32_t upper, uint32_t lower);
// A random version-4 GUID.
HRESULT KoCreateGuid(GUID* guid);

// destination[i] = source[count - 1 - i]; nothing when either pointer is null.
void KoReverseBytes(void* destination, const void* source, size_t count);
