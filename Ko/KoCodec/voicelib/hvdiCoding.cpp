// Coding of sample blocks through a coder's table, shared by the packet and bare-frame paths.
#include "hvdiInternal.h"

// Runs sample blocks through a coder's function table, hiding the split between frame coders and
// block coders, which have a frame size of 0. Frame coders drop an incomplete last frame: at 160
// samples per frame, 500 samples code as 480. Sizing and encoding share this rounding, so a buffer
// sized from the coded count fits the output.
int hvdiCodedSamples(const hvdiCoder& coder, int count) {
    if (count <= 0) return 0;
    if (coder.m_nFrameSamples == 0) return count;
    return count / coder.m_nFrameSamples * coder.m_nFrameSamples;
}

int64_t hvdiCodedBytes(const hvdiCoder& coder, int codedSamples) {
    if (coder.m_nFrameSamples == 0) return coder.m_pfnBlockBytes(codedSamples);
    return static_cast<int64_t>(codedSamples / coder.m_nFrameSamples) * coder.m_nFrameBytes;
}

const hvdiCoder* hvdiEncodingCoder(hvdiCodecState* state, const uint8_t* out, int sampleCount,
                                   const int16_t* samples, int* codedSamples) {
    if (state == nullptr || out == nullptr || sampleCount < 0) return nullptr;
    if (sampleCount > 0 && samples == nullptr) return nullptr;
    const hvdiCoder* coder = hvdiGetCoder(state->m_byCodec);
    if (coder == nullptr || state->m_byCodec == 0) return nullptr;
    *codedSamples = hvdiCodedSamples(*coder, sampleCount);
    return coder;
}

int hvdiEncodeSamples(hvdiCodecState* state, const hvdiCoder& coder, const int16_t* in, int count,
                      uint8_t* out) {
    int n = hvdiCodedSamples(coder, count);
    if (coder.m_nFrameSamples == 0) return coder.m_pfnEncodeBlock(state->m_pCodec, in, n, out);
    // Done once per call, ahead of the frames, so changed speed settings apply from the next
    // block.
    if (n > 0 && coder.m_pfnPrepareEncoder != nullptr) coder.m_pfnPrepareEncoder(state->m_pCodec);
    int written = 0;
    for (int done = 0; done < n; done += coder.m_nFrameSamples) {
        written += coder.m_pfnEncodeFrame(state->m_pCodec, in + done, out + written);
    }
    return written;
}

int hvdiDecodeFrames(hvdiCodecState* state, const hvdiCoder& coder, const uint8_t* in, int frames,
                     int16_t* out, int capacity) {
    int produced = 0;
    // Stops once a whole frame no longer fits: with 160-sample frames, a capacity of 400 yields at
    // most 320. A refused frame adds 0, so the next one takes its place in the output.
    for (int f = 0; f < frames && capacity - produced >= coder.m_nFrameSamples; ++f) {
        produced +=
            coder.m_pfnDecodeFrame(state->m_pCodec, in + f * coder.m_nFrameBytes, out + produced);
    }
    return produced;
}
