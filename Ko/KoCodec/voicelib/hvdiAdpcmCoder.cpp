// IMA ADPCM as a block coder of the voice library (codec id 4): a 3-byte prefix with the
// encoder's predictor before the block (big-endian predicted value, step index), then two
// samples per byte, the earlier in the high nibble.
#include "KoAlloc.h"
#include "hvdiAdpcm.h"
#include "hvdiInternal.h"

#include <new>

namespace {
constexpr int kPrefixBytes = 3;

void* NewEncoder() {
    void* block = KoAlloc(sizeof(AdpcmState));
    return block == nullptr ? nullptr : new (block) AdpcmState();
}
void FreeEncoder(void* state) {
    KoFree(&state);
}

int BlockBytes(int samples) {
    return kPrefixBytes + samples / 2 + samples % 2;
}
int BlockSamples(int bytes) {
    return bytes < kPrefixBytes ? -1 : 2 * (bytes - kPrefixBytes);
}

int EncodeBlock(void* state, const int16_t* in, int count, uint8_t* out) {
    auto* st = static_cast<AdpcmState*>(state);
    hvdiPutWord(out, static_cast<uint16_t>(st->m_nValue));
    out[2] = static_cast<uint8_t>(st->m_nIndex);
    return kPrefixBytes + AdpcmEncode(in, out + kPrefixBytes, count, st);
}

// The predictor travels in each block, so a decoder keeps no state between blocks.
int DecodeBlock(void*, const uint8_t* in, int, int16_t* out, int count) {
    AdpcmState st;
    st.m_nValue = static_cast<int16_t>(hvdiGetWord(in));
    st.m_nIndex = static_cast<int8_t>(in[2]);
    const uint8_t* codes = in + kPrefixBytes;
    int whole = count / 2;
    AdpcmDecode(codes, out, whole, &st);
    if (count % 2 != 0) {
        int16_t pair[2];
        AdpcmDecode(codes + whole, pair, 1, &st);
        out[count - 1] = pair[0];
    }
    return count;
}
} // namespace

extern constinit const hvdiCoder g_hvdiAdpcmCoder = {
    .m_pfnNewEncoder = NewEncoder,
    .m_pfnFreeEncoder = FreeEncoder,
    .m_pfnBlockBytes = BlockBytes,
    .m_pfnBlockSamples = BlockSamples,
    .m_pfnEncodeBlock = EncodeBlock,
    .m_pfnDecodeBlock = DecodeBlock,
};
