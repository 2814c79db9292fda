// Encoder and decoder states of the voice library: creation, codec selection, reset, deletion.
#include "hvdiInternal.h"

#include "KoAlloc.h"

#include <new>

namespace {
// The constructor runs in place on KoAlloc memory, so such a state must be released through
// DeleteState and not with delete.
hvdiCodecState* NewState() {
    void* block = KoAlloc(sizeof(hvdiCodecState));
    return block == nullptr ? nullptr : new (block) hvdiCodecState();
}

// The private state is freed by the coder that m_byCodec names, so this must run before the id
// changes. It leaves the state with no private part and codec 0.
void FreePrivate(hvdiCodecState* state, bool encoder) {
    if (state->m_pCodec != nullptr) {
        const hvdiCoder* coder = hvdiGetCoder(state->m_byCodec);
        void (*pfnFree)(void*) = nullptr;
        if (coder != nullptr) pfnFree = encoder ? coder->m_pfnFreeEncoder : coder->m_pfnFreeDecoder;
        if (pfnFree != nullptr) pfnFree(state->m_pCodec);
    }
    state->m_pCodec = nullptr;
    state->m_byCodec = 0;
}

void DeleteState(hvdiCodecState* state, bool encoder) {
    if (state == nullptr) return;
    FreePrivate(state, encoder);
    // Placement new needs an explicit destructor call before the memory goes back.
    state->~hvdiCodecState();
    KoFree(&state);
}
} // namespace

extern "C" hvdiCodecState* hvdiNewEncState(void) {
    return NewState();
}
extern "C" hvdiCodecState* hvdiNewDecState(void) {
    return NewState();
}
extern "C" void hvdiDeleteEncState(hvdiCodecState* state) {
    DeleteState(state, true);
}
extern "C" void hvdiDeleteDecState(hvdiCodecState* state) {
    DeleteState(state, false);
}

extern "C" int hvdiEncStateSetCodec(hvdiCodecState* state, int codecId) {
    if (state == nullptr) return -1;
    // Only the low byte counts: 0x106 selects codec 6.
    int id = codecId & 0xFF;
    // The old encoder goes first, so a failure below leaves codec 0 selected and not the previous
    // codec.
    FreePrivate(state, true);
    if (!hvdiIsCodecId(id)) {
        // Selects no coder; packet encoding then refuses to work.
        state->m_byCodec = static_cast<uint8_t>(id);
        return 0;
    }
    const hvdiCoder* coder = hvdiGetCoder(id);
    if (coder == nullptr) return -1;
    if (coder->m_pfnNewEncoder != nullptr) {
        state->m_pCodec = coder->m_pfnNewEncoder();
        if (state->m_pCodec == nullptr) return -1;
    }
    // The id is stored only once the encoder exists, so FreePrivate can rely on the pair matching.
    state->m_byCodec = static_cast<uint8_t>(id);
    // This is 0 for a coder without fixed frames, the same value as for an unknown id.
    return coder->m_nFrameSamples;
}

extern "C" int hvdiDecStateGetCodec(const hvdiCodecState* state) {
    return state == nullptr ? 0 : state->m_byCodec;
}

// Called by packet decoding when the codec byte differs from the current one. On failure the
// previous decoder is already gone and codec 0 remains.
bool hvdiDecStateSetCodec(hvdiCodecState* state, int codecId) {
    if (state == nullptr) return false;
    FreePrivate(state, false);
    const hvdiCoder* coder = hvdiGetCoder(codecId & 0xFF);
    if (coder == nullptr) return false;
    if (coder->m_pfnNewDecoder != nullptr) {
        state->m_pCodec = coder->m_pfnNewDecoder();
        if (state->m_pCodec == nullptr) return false;
    }
    state->m_byCodec = static_cast<uint8_t>(codecId & 0xFF);
    return true;
}

bool hvdiDecStateReset(hvdiCodecState* state) {
    if (state == nullptr) return false;
    const hvdiCoder* coder = hvdiGetCoder(state->m_byCodec);
    // A coder without a reset function counts as reset successfully.
    if (coder == nullptr || coder->m_pfnResetDecoder == nullptr) return true;
    // The coder receives the address of the pointer, so it may replace the state as well as clear
    // it.
    if (coder->m_pfnResetDecoder(&state->m_pCodec)) return true;
    // The coder could not make a fresh state: the decoder is left without a codec, so the
    // next packet sets one up again.
    state->m_pCodec = nullptr;
    state->m_byCodec = 0;
    return false;
}
