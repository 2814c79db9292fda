// libFuzzer target: a stream of frames of every size (0 to 16 bytes, each with an erasure
// flag) through one G.729 decoder; every output sample must be finite.
#include "g729.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The decoder prints its warnings on standard output; keep the fuzzer's log readable.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g729DecoderState* st = g729::g729DecoderCreate();
    if (st == nullptr)
        return 0;
    size_t at = 0;
    while (at < size) {
        uint8_t head = data[at++];
        int len = (head & 0x7F) % 17;
        int bfi = head >> 7;
        if (static_cast<size_t>(len) > size - at)
            len = static_cast<int>(size - at);
        float out[80];
        g729::g729DecodeFrame(data + at, out, len, bfi, st);
        at += static_cast<size_t>(len);
        for (float v : out) {
            if (!std::isfinite(v))
                std::abort();
        }
    }
    g729::g729DecoderFree(st);
    return 0;
}
