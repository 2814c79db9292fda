// The vocoders as frame coders of the voice library: LPC 4.8 (id 2), OpenLPC (ids 6 and 7)
// and CELP (ids 8, 9 and 10). Each entry makes and initialises the coder's states for its
// frame length and hands the CELP encoder the library's codebook search size.
#include "KoAlloc.h"
#include "hvdiCelp.h"
#include "hvdiInternal.h"
#include "hvdiLpc.h"
#include "hvdiOpenLpc.h"

namespace {
// Adapts KoFree, which takes the address of a pointer, to the free signature of the coder table.
// It serves encoders and decoders alike.
void FreeState(void* state) {
    KoFree(&state);
}

// LPC 4.8
void* NewLpcEncoder() {
    // A failed allocation passes through as null, which makes hvdiEncStateSetCodec return -1.
    LpcEncoderState* st = LpcNewEncoder();
    if (st != nullptr) LpcInitEncoder(st);
    return st;
}
void* NewLpcDecoder() {
    LpcDecoderState* st = LpcNewDecoder();
    if (st != nullptr) LpcInitDecoder(st);
    return st;
}
// Initialises the existing state in place, so the pointer stays the same and the reset cannot
// report failure.
bool ResetLpcDecoder(void** state) {
    LpcInitDecoder(static_cast<LpcDecoderState*>(*state));
    return true;
}
// The table passes the state first and the vocoder takes it last; this wrapper and the similar
// ones below only reorder and cast. The state must come from the matching coder, since the cast
// checks nothing.
int EncodeLpc(void* state, const int16_t* in, uint8_t* out) {
    return LpcEncodeFrame(in, out, static_cast<LpcEncoderState*>(state));
}
int DecodeLpc(void* state, const uint8_t* in, int16_t* out) {
    return LpcDecodeFrame(in, out, static_cast<LpcDecoderState*>(state));
}

// OpenLPC, frame length L
template <int L> void* NewOpenLpcEncoder() {
    // The frame length is a template argument because the table's creation functions take no
    // parameters. The result of the initialisation can be ignored: the lengths used below, 320 and
    // 250, are both accepted.
    OpenLpcEncoderState* st = OpenLpcNewEncoder();
    if (st != nullptr) OpenLpcInitEncoder(st, L);
    return st;
}
template <int L> void* NewOpenLpcDecoder() {
    OpenLpcDecoderState* st = OpenLpcNewDecoder();
    if (st != nullptr) OpenLpcInitDecoder(st, L);
    return st;
}
// Besides the filter memories and the previous pitch and gain, this also sets the noise seed back
// to 1.
template <int L> bool ResetOpenLpcDecoder(void** state) {
    OpenLpcInitDecoder(static_cast<OpenLpcDecoderState*>(*state), L);
    return true;
}
int EncodeOpenLpc(void* state, const int16_t* in, uint8_t* out) {
    return OpenLpcEncodeFrame(in, out, static_cast<OpenLpcEncoderState*>(state));
}
int DecodeOpenLpc(void* state, const uint8_t* in, int16_t* out) {
    return OpenLpcDecodeFrame(in, out, static_cast<OpenLpcDecoderState*>(state));
}

// CELP, frame length L
template <int L> void* NewCelpEncoder() {
    CelpEncoderState* st = CelpNewEncoder();
    if (st != nullptr) CelpInitEncoder(st, L);
    return st;
}
template <int L> void* NewCelpDecoder() {
    CelpDecoderState* st = CelpNewDecoder();
    if (st != nullptr) CelpInitDecoder(st, L);
    return st;
}
template <int L> bool ResetCelpDecoder(void** state) {
    CelpInitDecoder(static_cast<CelpDecoderState*>(*state), L);
    return true;
}
// Reads the library's search size at the time of the call, so a changed setting can reach an
// encoder that already exists.
void PrepareCelpEncoder(void* state) {
    CelpSetSearchSize(static_cast<CelpEncoderState*>(state), hvdiGetCelpSearchSize());
}
int EncodeCelp(void* state, const int16_t* in, uint8_t* out) {
    return CelpEncodeFrame(in, out, static_cast<CelpEncoderState*>(state));
}
int DecodeCelp(void* state, const uint8_t* in, int16_t* out) {
    return CelpDecodeFrame(in, out, static_cast<CelpDecoderState*>(state));
}

// Builds the table entry for one frame length. Fields not named here keep the defaults of
// hvdiCoder, and the named ones must stay in declaration order.
template <int L> constexpr hvdiCoder OpenLpcCoder() {
    return {
        .m_nFrameSamples = L,
        .m_nFrameBytes = kOpenLpcFrameBytes,
        .m_pfnNewEncoder = NewOpenLpcEncoder<L>,
        .m_pfnNewDecoder = NewOpenLpcDecoder<L>,
        .m_pfnFreeEncoder = FreeState,
        .m_pfnFreeDecoder = FreeState,
        .m_pfnResetDecoder = ResetOpenLpcDecoder<L>,
        .m_pfnEncodeFrame = EncodeOpenLpc,
        .m_pfnDecodeFrame = DecodeOpenLpc,
    };
}

// Bare-frame callers of CELP reserve two bytes beyond the frames.
template <int L> constexpr hvdiCoder CelpCoder() {
    return {
        .m_nFrameSamples = L,
        .m_nFrameBytes = kCelpFrameBytes,
        .m_nBareExtraRoom = 2,
        .m_pfnNewEncoder = NewCelpEncoder<L>,
        .m_pfnNewDecoder = NewCelpDecoder<L>,
        .m_pfnFreeEncoder = CelpFree,
        .m_pfnFreeDecoder = CelpFree,
        .m_pfnResetDecoder = ResetCelpDecoder<L>,
        .m_pfnPrepareEncoder = PrepareCelpEncoder,
        .m_pfnEncodeFrame = EncodeCelp,
        .m_pfnDecodeFrame = DecodeCelp,
    };
}
} // namespace

// A const object at namespace scope is local to its file unless declared extern. With constinit
// the table is filled before any dynamic initialisation, so start-up code elsewhere can already
// use it.
extern constinit const hvdiCoder g_hvdiLpcCoder = {
    .m_nFrameSamples = kLpcFrameSamples,
    .m_nFrameBytes = kLpcFrameBytes,
    .m_pfnNewEncoder = NewLpcEncoder,
    .m_pfnNewDecoder = NewLpcDecoder,
    .m_pfnFreeEncoder = FreeState,
    .m_pfnFreeDecoder = FreeState,
    .m_pfnResetDecoder = ResetLpcDecoder,
    .m_pfnEncodeFrame = EncodeLpc,
    .m_pfnDecodeFrame = DecodeLpc,
};
// Seven bytes per 320 samples at 8000 Hz are 56 bits in 40 ms, or 1400 bit/s; 250 samples take
// 31.25 ms and give 1792 bit/s.
extern constinit const hvdiCoder g_hvdiOpenLpc14Coder = OpenLpcCoder<320>();
extern constinit const hvdiCoder g_hvdiOpenLpc18Coder = OpenLpcCoder<250>();
// The three CELP entries share one frame size in bytes, so a longer frame lowers the rate: 480
// samples need half the rate of 240.
extern constinit const hvdiCoder g_hvdiCelp45Coder = CelpCoder<240>();
extern constinit const hvdiCoder g_hvdiCelp30Coder = CelpCoder<360>();
extern constinit const hvdiCoder g_hvdiCelp23Coder = CelpCoder<480>();
