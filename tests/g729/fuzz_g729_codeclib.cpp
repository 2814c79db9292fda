// libFuzzer target: codecLib encoding and decoding with input chunks and output capacities
// of every size taken from the data; checks the manager's counts stay within their buffers.
#include "codecLib.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // The codec prints messages on stdout, which would flood the run; libFuzzer reports on stderr.
    // A failed redirection does not stop the run.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

namespace {

// Aborts instead of using assert, so the checks also work with NDEBUG; libFuzzer takes the abort
// as a finding.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    codecLibHandle* enc = nullptr;
    codecLibHandle* dec = nullptr;
    codecLibOptions opt;
    codecLibQuery(0, 1, nullptr, &opt, 0);
    if (codecLibOpen(&enc, 0, 0, 0, 0) != 0 || codecLibOpen(&dec, 0, 1, 0, 0) != 0) {
        codecLibClose(enc, 0);
        codecLibClose(dec, 0);
        return 0;
    }
    std::vector<uint8_t> bytes(4096);
    std::vector<int16_t> samples(8192);
    size_t at = 0;
    while (at + 2 <= size) {
        // Two bytes head each step: 12 bits of length, 3 bits of room and the direction bit. 0x0A
        // 0x90 means 10 bytes, encode, room for 37.
        int chunk = data[at] | (data[at + 1] & 0x0F) << 8;  // 0 to 4095
        bool encode = (data[at + 1] & 0x80) != 0;
        // At most 7 * 37 = 259 bytes, or 1036 samples when decoding, well within both output
        // vectors. Apart from 0 the values are no multiples of 10, so output often ends short of a
        // frame.
        int room = (data[at + 1] >> 4 & 7) * 37;
        at += 2;
        size_t avail = size - at;
        int n = static_cast<int>(static_cast<size_t>(chunk) < avail ? chunk : avail);
        if (encode) {
            // Copied because data + at may not be aligned for int16_t.
            std::vector<int16_t> pcm(static_cast<size_t>(n / 2) + 1);
            std::memcpy(pcm.data(), data + at, static_cast<size_t>(n / 2) * 2);
            int32_t count = n / 2;
            int32_t cap = room;
            int32_t r = codecLibEncode(enc, pcm.data(), &count, bytes.data(), &cap, &opt, 0);
            // After an error cap is not checked; after success it must be whole 10-byte frames.
            check(r != 0 || (cap >= 0 && cap <= room && cap % 10 == 0));
            check(enc->buffered >= 0 && enc->buffered <= kCodecLibFrameBufferBytes);
        } else {
            int32_t count = n;
            int32_t cap = room * 4;
            int32_t r = codecLibDecode(dec, data + at, &count, samples.data(), &cap, &opt, 0);
            check(cap >= 0 && cap <= room * 4);
            check(r == 0 || r == kCodecLibDecodeFull || r == kCodecLibDecodeNoRoom ||
                  r == kCodecLibDecodeOverflow);
            check(dec->buffered >= 0 && dec->buffered <= kCodecLibFrameBufferBytes);
        }
        at += static_cast<size_t>(n);
    }
    codecLibClose(enc, 0);
    codecLibClose(dec, 0);
    return 0;
}
