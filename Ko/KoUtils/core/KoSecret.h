// Blocks for secrets (passwords once deciphered, digest and tunnel keys): taken from one
// arena that core files leave out, and wiped when freed. KoFree, KoRealloc and KoAllocSize
// take these blocks too, so a secret block travels like any KoAlloc block.
#pragma once
#include <cstddef>

// A zero-filled block of at least size bytes in the arena; when the arena is full or the
// system gave none, an ordinary KoAlloc block (wiped only by its owner). Null on exhaustion.
// Any thread.
void* KoSecretAlloc(size_t size);
// True when p points into the arena.
bool KoIsSecret(const void* p);
// Overwrites bytes in a way the compiler cannot drop.
void KoWipe(void* p, size_t bytes);

// The arena's side of KoFree, KoRealloc and KoAllocSize, for blocks of KoSecretAlloc only.
void KoSecretFree(void* block);
void* KoSecretRealloc(void* block, size_t size);
size_t KoSecretSize(const void* block);
