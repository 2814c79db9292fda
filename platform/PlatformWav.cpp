// WAV header reading and writing: every size read from a file is checked against the bytes
// that are really there before it is used.
#include "PlatformWav.h"

#include <cstring>

namespace platform {

namespace {

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

bool ReadFormat(const uint8_t* chunk, uint32_t size, WavInfo* info) {
    if (size < 16) return false;
    info->wFormat = Le16(chunk);
    info->wChannels = Le16(chunk + 2);
    info->dwRate = Le32(chunk + 4);
    info->wBits = Le16(chunk + 14);
    // An extensible format carries the real format tag in the first two bytes of its
    // sub-format identifier.
    if (info->wFormat == kFormatExtensible && size >= 40 && Le16(chunk + 16) >= 22)
        info->wFormat = Le16(chunk + 24);
    return true;
}

} // namespace

bool ParseWavHeader(const uint8_t* head, size_t length, uint64_t fileSize, WavInfo* info) {
    if (head == nullptr || info == nullptr || length < 12 || length > fileSize) return false;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
    WavInfo found;
    bool haveFormat = false;
    uint64_t pos = 12;
    while (pos + 8 <= length) {
        const uint8_t* chunk = head + pos;
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return false;
            found.qwDataOffset = pos + 8;
            const uint64_t there = fileSize - found.qwDataOffset;
            found.qwDataBytes = size < there ? size : there;
            *info = found;
            return true;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (pos + 8 + size > length || !ReadFormat(chunk + 8, size, &found)) return false;
            haveFormat = true;
        }
        pos += 8 + static_cast<uint64_t>(size) + (size & 1); // chunks are padded to even sizes
    }
    return false;
}

void MakeWavHeader(uint32_t rate, uint32_t dataBytes, uint8_t out[kWavHeaderBytes]) {
    std::memcpy(out, "RIFF", 4);
    Put32(out + 4, 36 + dataBytes);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    Put32(out + 16, 16);
    Put16(out + 20, kFormatPcm);
    Put16(out + 22, 1);
    Put32(out + 24, rate);
    Put32(out + 28, rate * 2);
    Put16(out + 32, 2);
    Put16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    Put32(out + 40, dataBytes);
}

} // namespace platform
