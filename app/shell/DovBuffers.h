// Blocks the module hands out: the program's "INI" resources, and copies of byte and sample
// buffers that a sender passes to another thread through a proxy (the receiver frees them).
#pragma once
#include "KoTypes.h"

#include <cstdint>

// A KoAlloc block of the "INI" resource id's bytes followed by two zero bytes, or null when
// there is none or it is empty. *size (may be null) is set to 0 first and to the resource's
// size [bytes] on success. The caller frees the block with KoFree.
BYTE* DovLoadINIResource(uint16_t id, DWORD* size);

// A KoAlloc copy of length bytes; null for a null pointer, a length of 0 or no memory.
BYTE* DovDuplicateBuffer(const void* bytes, DWORD length);
// A KoAlloc copy of count 16-bit samples (2 x count bytes); null under the same conditions.
int16_t* DovDuplicateWideBuffer(const int16_t* samples, DWORD count);
