// Fuzz target: any bytes as LPC-10e frames into one decoder (with resets where the first byte
// says), and the same bytes as 16-bit samples into an encoder; every state stays finite.
#include "hvdiLpc10.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Feeds the same bytes to an LPC-10e decoder and then to an encoder, and aborts when a returned
// size, the buffer length or the spare frame bits are wrong or a state value is NaN or infinite.
// The abort is what the fuzzer reports as a crash. The finite checks run after the last frame of
// each half.
void CheckFinite(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned resetEvery = data[0] % 8; // 0: never
    data++;
    size--;

    Lpc10DecoderState* dec = Lpc10NewDecoder();
    Lpc10InitDecoder(dec);
    int16_t out[kLpc10FrameSamples];
    unsigned n = 0;
    for (size_t i = 0; i + kLpc10FrameBytes <= size; i += kLpc10FrameBytes, ++n) {
        // With 3, the decoder is reset before frames 2, 5, 8 and so on; with 1, before every
        // frame. The noise generator keeps running across a reset.
        if (resetEvery != 0 && n % resetEvery == resetEvery - 1) Lpc10InitDecoder(dec);
        if (Lpc10DecodeFrame(data + i, out, dec) != kLpc10FrameSamples) std::abort();
        if (dec->bufferLength < 0 || dec->bufferLength > 360) std::abort();
    }
    CheckFinite(dec->buffer, 360);
    CheckFinite(dec->exc, 166);
    CheckFinite(dec->exc2, 166);
    std::free(dec);

    Lpc10EncoderState* enc = Lpc10NewEncoder();
    Lpc10InitEncoder(enc);
    std::vector<int16_t> pcm(kLpc10FrameSamples);
    const size_t frameBytes = 2 * kLpc10FrameSamples;
    for (size_t i = 0; i + frameBytes <= size; i += frameBytes) {
        std::memcpy(pcm.data(), data + i, frameBytes);
        uint8_t frame[kLpc10FrameBytes];
        if (Lpc10EncodeFrame(pcm.data(), frame, enc) != kLpc10FrameBytes) std::abort();
        if ((frame[6] & 0xC0) != 0) std::abort();
    }
    CheckFinite(enc->inbuf, 540);
    CheckFinite(enc->ivbuf, 312);
    CheckFinite(enc->cost, 60);
    CheckFinite(enc->rcbuf[0], 30);
    std::free(enc);
    return 0;
}
