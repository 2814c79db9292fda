// The resource loader and the buffer duplicators.
#include "DovBuffers.h"
#include "KoAlloc.h"
#include "ResourceTable.h"

#include <cstring>

BYTE* DovLoadINIResource(uint16_t id, DWORD* size) {
    if (size != nullptr) *size = 0;
    const SoftdialResource* resource = FindResource("INI", id);
    if (resource == nullptr || resource->data == nullptr || resource->size == 0) return nullptr;
    if (resource->size > UINT32_MAX - 2) return nullptr;
    auto* block = static_cast<BYTE*>(KoAlloc(resource->size + 2));
    if (block == nullptr) return nullptr;
    std::memcpy(block, resource->data, resource->size); // the two bytes after stay zero
    if (size != nullptr) *size = static_cast<DWORD>(resource->size);
    return block;
}

BYTE* DovDuplicateBuffer(const void* bytes, DWORD length) {
    if (bytes == nullptr || length == 0) return nullptr;
    auto* block = static_cast<BYTE*>(KoAlloc(length));
    if (block != nullptr) std::memcpy(block, bytes, length);
    return block;
}

int16_t* DovDuplicateWideBuffer(const int16_t* samples, DWORD count) {
    if (samples == nullptr || count == 0) return nullptr;
    size_t bytes = static_cast<size_t>(count) * sizeof(int16_t);
    auto* block = static_cast<int16_t*>(KoAlloc(bytes));
    if (block != nullptr) std::memcpy(block, samples, bytes);
    return block;
}
