// G.711 µ-law and A-law as block coders of the voice library: one code byte per sample, no
// private state.
#include "KoCodec.h"
#include "hvdiInternal.h"

namespace {
int BlockBytes(int samples) {
    return samples;
}
int BlockSamples(int bytes) {
    return bytes;
}

int EncodeULaw(void*, const int16_t* in, int count, uint8_t* out) {
    return KoULawEncode(in, out, count);
}
int DecodeULaw(void*, const uint8_t* in, int, int16_t* out, int count) {
    return KoULawDecode(in, out, count);
}
int EncodeALaw(void*, const int16_t* in, int count, uint8_t* out) {
    return KoALawEncode(in, out, count);
}
int DecodeALaw(void*, const uint8_t* in, int, int16_t* out, int count) {
    return KoALawDecode(in, out, count);
}

} // namespace

// Bare-frame callers reserve two bytes beyond the codes (m_nBareExtraRoom).
extern constinit const hvdiCoder g_hvdiULawCoder = {
    .m_nBareExtraRoom = 2,
    .m_pfnBlockBytes = BlockBytes,
    .m_pfnBlockSamples = BlockSamples,
    .m_pfnEncodeBlock = EncodeULaw,
    .m_pfnDecodeBlock = DecodeULaw,
};
extern constinit const hvdiCoder g_hvdiALawCoder = {
    .m_nBareExtraRoom = 2,
    .m_pfnBlockBytes = BlockBytes,
    .m_pfnBlockSamples = BlockSamples,
    .m_pfnEncodeBlock = EncodeALaw,
    .m_pfnDecodeBlock = DecodeALaw,
};
