// LPC-10e as a frame coder of the voice library (codec id 1): 180 samples to 7 bytes.
#include "KoAlloc.h"
#include "hvdiInternal.h"
#include "hvdiLpc10.h"

namespace {
// Adapts the typed LPC-10e functions to the library's coder table, whose entries take an untyped
// state pointer first. The table's creation entries allocate and initialise in one step, and the
// same release function serves both kinds of state.
void FreeState(void* state) {
    KoFree(&state);
}

// Null from the allocation is passed on without initialising.
void* NewEncoder() {
    Lpc10EncoderState* st = Lpc10NewEncoder();
    if (st != nullptr) Lpc10InitEncoder(st);
    return st;
}
void* NewDecoder() {
    Lpc10DecoderState* st = Lpc10NewDecoder();
    if (st != nullptr) Lpc10InitDecoder(st);
    return st;
}
// Restarts the decoder in place, keeping the state's address and its noise generator.
bool ResetDecoder(void** state) {
    Lpc10InitDecoder(static_cast<Lpc10DecoderState*>(*state));
    return true;
}
int EncodeFrame(void* state, const int16_t* in, uint8_t* out) {
    return Lpc10EncodeFrame(in, out, static_cast<Lpc10EncoderState*>(state));
}
int DecodeFrame(void* state, const uint8_t* in, int16_t* out) {
    return Lpc10DecodeFrame(in, out, static_cast<Lpc10DecoderState*>(state));
}
} // namespace

extern constinit const hvdiCoder g_hvdiLpc10Coder = {
    .m_nFrameSamples = kLpc10FrameSamples,
    .m_nFrameBytes = kLpc10FrameBytes,
    .m_pfnNewEncoder = NewEncoder,
    .m_pfnNewDecoder = NewDecoder,
    .m_pfnFreeEncoder = FreeState,
    .m_pfnFreeDecoder = FreeState,
    .m_pfnResetDecoder = ResetDecoder,
    .m_pfnEncodeFrame = EncodeFrame,
    .m_pfnDecodeFrame = DecodeFrame,
};
