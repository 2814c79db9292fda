// Fuzz target: WAV headers of any shape, with the file size taken from the input too.
#include "PlatformWav.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::WavInfo info;
    if (platform::ParseWavHeader(data, size, size, &info) &&
        info.qwDataOffset + info.qwDataBytes > size)
        __builtin_trap();
    if (size >= 4) platform::ParseWavHeader(data, size, size + (data[0] | (data[1] << 8)), &info);
    return 0;
}
