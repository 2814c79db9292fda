// Bare codec frames: the coded block alone, with no packet header and no sample count, as RTP
// payloads and stored clips carry them.
#include "hvdiInternal.h"

#include "KoAlloc.h"
#include "hvdiBlowfish.h"

#include <cstring>

namespace {
int DecodeBare(hvdiCodecState* state, const hvdiCoder& coder, const uint8_t* in, int length,
               int16_t* out, int capacity) {
    if (coder.m_nFrameSamples != 0) {
        return hvdiDecodeFrames(state, coder, in, length / coder.m_nFrameBytes, out, capacity);
    }
    int samples = coder.m_pfnBlockSamples(length);
    if (samples <= 0) return 0; // too short to hold a block
    if (samples > capacity) samples = capacity;
    return coder.m_pfnDecodeBlock(state->m_pCodec, in, length, out, samples);
}
} // namespace

extern "C" int KoSinglePacketEncode(uint8_t* out, int sampleCount, const int16_t* samples,
                                    int outSize, const hvdiEncryptionKey* key,
                                    hvdiCodecState* state) {
    int n = 0;
    const hvdiCoder* coder = hvdiEncodingCoder(state, out, sampleCount, samples, &n);
    if (coder == nullptr) return 0;
    int64_t bytes = hvdiCodedBytes(*coder, n);
    if (bytes == 0 || bytes + coder->m_nBareExtraRoom > outSize) return 0;
    int written = hvdiEncodeSamples(state, *coder, samples, n, out);
    if (written <= 0) return 0;
    if (key != nullptr) hvdiCryptBlock(out, written, key, true); // nothing marks it
    state->m_wSequence = static_cast<uint16_t>(state->m_wSequence + 1);
    return written;
}

extern "C" int KoSinglePacketDecode(bool reset, const uint8_t* in, int length, int16_t* out,
                                    int outCapacity, const hvdiEncryptionKey* key,
                                    hvdiCodecState* state) {
    if (state == nullptr) return 0;
    if (reset) hvdiDecStateReset(state);
    if (in == nullptr || length <= 0 || out == nullptr || outCapacity <= 0) return 0;
    const hvdiCoder* coder = hvdiGetCoder(state->m_byCodec);
    if (coder == nullptr || state->m_byCodec == 0) return 0;
    if (key == nullptr) return DecodeBare(state, *coder, in, length, out, outCapacity);

    // Bare frames carry no mark of encryption: with a key the whole input is decrypted, on a
    // copy so that the caller's input stays as it was.
    auto* clear = static_cast<uint8_t*>(KoAlloc(static_cast<size_t>(length)));
    if (clear == nullptr) return 0;
    std::memcpy(clear, in, static_cast<size_t>(length));
    hvdiCryptBlock(clear, length, key, false);
    int result = DecodeBare(state, *coder, clear, length, out, outCapacity);
    KoFree(&clear);
    return result;
}
