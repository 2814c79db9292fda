// G.729 encoder lifetime (create, initial state), the input high-pass pre-processing and the
// frame-level encoder that packs the coder's parameters in the three payload modes.
#include "g729Encoder.h"
#include "g729.h"
#include "g729Tables.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace g729 {

using namespace g729tables;

// Sets up an encoder state, high-pass filters the input and codes 80 samples per call.
// g729EncodeFrame puts the filtered samples at the end of the speech window, where
// g729EncodeParams reads them, then packs the resulting parameters for the chosen payload mode.
// Filter memories, histories and the frame counter persist in the state, so a stream needs its own
// state and its frames must arrive in order.
g729EncoderState* g729EncoderCreate()
{
    void* mem = std::malloc(sizeof(g729EncoderState));
    if (mem == nullptr)
        return nullptr;
    auto* st = new (mem) g729EncoderState();
    // g729EncoderInit leaves the dominance counts, frame counter, past energies, input filter and
    // noise analysis alone, so creation resets them separately.
    st->dominance = DominanceCounts{};
    st->frameCounter = 0;
    for (float& e : st->pastEnergy)
        e = -14.0f;
    g729PreProcessInit(st);
    g729EncoderInit(1, st);
    g729CngEncoderInit(st);
    return st;
}

void g729EncoderFree(g729EncoderState* st)
{
    std::free(st);
}

void g729EncoderInit(int dtxEnable, g729EncoderState* st)
{
    g729Zero(st->speech, kWindow);
    g729Zero(st->wspBuf, kWspHistory + kFrame);
    g729Zero(st->excBuf, kExcHistory + kFrame);
    g729Zero(st->memSyn, kOrderBwd);
    g729Zero(st->memW, kOrderBwd);
    g729Zero(st->memW0, kOrderBwd);
    g729Zero(st->memErr, kOrderBwd);
    g729Copy(lsp_old, st->lspOld, kOrder);
    g729Copy(lsp_old, st->lspOldQ, kOrder);
    g729LspQuantiserReset(st->lspHistory);
    st->sharp = kSharpMin;
    g729TamingInit(&st->taming);
    st->phase = PhaseDispersionMemory{};
    st->weighting = WeightingMemory{};
    for (int i = 0; i < 5; i++) {
        st->lagHistory[i] = 20;
        st->gainHistory[i] = 0.7f;
    }
    st->budget = 30;
    g729Zero(st->synth, kBwdWindow);
    st->prevLpcMode = 0;
    st->dominanceFlag = 0;
    st->modeStats = LpcModeStats{};
    st->switchFactor = 1.1f;
    float unit[kOrderBwd + 1] = {1.0f};
    g729Copy(unit, st->aLast, kOrderBwd + 1);
    g729Copy(unit, st->aBwdUsable, kOrderBwd + 1);
    st->levinson30 = LevinsonMemory{};
    st->levinson10 = LevinsonMemory{};
    g729Zero(st->hwMem, kOrderBwd + 1);
    // With dtxEnable at 0 the voice, music and noise-seed fields keep whatever they held.
    if (dtxEnable != 0) {
        st->prevVad[0] = 1;
        st->prevVad[1] = 1;
        st->cngSeed = kCngSeedInit;
        st->vad = VadState{};
        st->music = MusicState{};
        g729NoiseLsfTable();
    }
}

void g729CngEncoderInit(g729EncoderState* st)
{
    st->cng = CngEncoderState{};
}

void g729PreProcessInit(g729EncoderState* st)
{
    st->pre = PreProcessState{};
}

void g729PreProcess(float* x, int n, g729EncoderState* st)
{
    // The filter memory lives in locals for the loop: stores to x could otherwise alias it
    // and put a store and a load into every step of the recursion.
    PreProcessState p = st->pre;
    const float b0 = b140[0];
    const float b1 = b140[1];
    const float b2 = b140[2];
    const float a1 = a140[1];
    const float a2 = a140[2];
    for (int i = 0; i < n; i++) {
        // The grouping matters: floating-point addition is not associative, so reordering the
        // terms can change the low bits, which the recursion then carries forward.
        float y = (b0 * x[i] + b1 * p.x1 + b2 * p.x2 + a2 * p.y2) + a1 * p.y1;
        // The older values move first, and the raw input is saved before x[i] is overwritten with
        // the output.
        p.x2 = p.x1;
        p.x1 = x[i];
        p.y2 = p.y1;
        p.y1 = y;
        // Tiny outputs are stored as 0; the filter keeps its exact past output.
        x[i] = (y <= 0.5f && y >= -0.5f) ? 0.0f : y;
    }
    st->pre = p;
}

namespace {

// Stores the 118 serial bits as their complements, most significant bit first.
void pack118(const int* prm, uint8_t* out)
{
    uint16_t serial[2 + kSerialMaxBits] = {};
    int words = g729ParamsToSerial(prm, serial);
    for (int i = 0; i < kFrame118Bytes; i++)
        out[i] = 0;
    // Bit 10, for example, lands in byte 1 under mask 0x20. Bits beyond the returned word count
    // stay 0, and so does the whole buffer when g729ParamsToSerial returns 0 for an unknown type.
    for (int bit = 0; bit < kSerialMaxBits && 2 + bit < words; bit++) {
        if (serial[2 + bit] != kSerialOne)
            out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] | (0x80 >> (bit & 7)));
    }
}

}  // namespace

int g729EncodeFrame(int dtx, const int16_t* pcm, int* prm, uint8_t* out, g729EncoderState* st,
                    int payloadMode)
{
    // Only payload mode 1 has a type byte to announce silent frames, so dtx is ignored in the
    // others.
    int dtxOn = payloadMode == 1 && dtx != 0 ? 1 : 0;
    // Wraps to 256 instead of 0, so the low counts of a stream's start never come back.
    st->frameCounter = st->frameCounter == 32767 ? 256 : st->frameCounter + 1;
    float* newSpeech = st->speech + kWindow - kFrame;
    for (int i = 0; i < kFrame; i++)
        newSpeech[i] = static_cast<float>(pcm[i]);
    // Filters just the new samples; older ones in the window were filtered when they arrived.
    g729PreProcess(newSpeech, kFrame, st);
    int rate = payloadMode == 2 ? kRate11k8 : kRate8k;
    g729EncodeParams(prm, st->frameCounter, dtxOn, rate, st);
    // The coder numbers 8 kbit/s speech 3, but the payload's type byte uses 2. The caller sees the
    // changed value in prm too.
    if (prm[0] == 3)
        prm[0] = 2;
    switch (payloadMode) {
    case 0:
        g729PackSpeech(prm + 1, out);
        return kSpeechFrameBytes;
    case 1:
        out[0] = static_cast<uint8_t>(prm[0]);
        // A type 0 frame is the type byte alone, with no parameters.
        if (prm[0] == 0)
            return 1;
        if (prm[0] == 1) {
            // The decoder reads four SID indices, here prm[1] to prm[4]; the slot after them is
            // cleared before packing.
            prm[5] = 0;
            g729PackSid(prm + 1, out + 1);
            return 1 + kSidFrameBytes;
        }
        if (prm[0] == 2) {
            g729PackSpeech(prm + 1, out + 1);
            return 1 + kSpeechFrameBytes;
        }
        std::printf("This frame is not a good G.729B 10ms payload !!\n");
        // out[0] has already been written by now, so callers must rely on the returned length.
        return 0;
    case 2:
        pack118(prm, out);
        return kFrame118Bytes;
    default:
        return 0;
    }
}

}  // namespace g729
