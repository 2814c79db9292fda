// GSM 06.10 as a frame coder of the voice library (codec id 3): 160 samples to 33 bytes.
#include "KoAlloc.h"
#include "KoGsm.h"
#include "hvdiInternal.h"

namespace {
void* NewState() {
    return GsmNewState();
}
void FreeState(void* state) {
    KoFree(&state);
}

// The state is returned to its initial condition in place, which cannot fail.
bool ResetDecoder(void** state) {
    GsmResetState(static_cast<GsmState*>(*state));
    return true;
}

void PrepareEncoder(void* state) {
    int cut = hvdiGetGsmLtpCut();
    GsmSetOption(static_cast<GsmState*>(state), kGsmOptionLtpCut, &cut);
}

int EncodeFrame(void* state, const int16_t* in, uint8_t* out) {
    return GsmEncodeFrame(static_cast<GsmState*>(state), in, out);
}

int DecodeFrame(void* state, const uint8_t* in, int16_t* out) {
    return GsmDecodeFrame(static_cast<GsmState*>(state), in, out);
}
} // namespace

extern constinit const hvdiCoder g_hvdiGsmCoder = {
    .m_nFrameSamples = kGsmFrameSamples,
    .m_nFrameBytes = kGsmFrameBytes,
    .m_pfnNewEncoder = NewState,
    .m_pfnNewDecoder = NewState,
    .m_pfnFreeEncoder = FreeState,
    .m_pfnFreeDecoder = FreeState,
    .m_pfnResetDecoder = ResetDecoder,
    .m_pfnPrepareEncoder = PrepareEncoder,
    .m_pfnEncodeFrame = EncodeFrame,
    .m_pfnDecodeFrame = DecodeFrame,
};
