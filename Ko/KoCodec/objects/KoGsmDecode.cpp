// GSM 06.10 decoder: frame unpacking, RPE decoding and long-term synthesis per subframe,
// short-term synthesis filtering and post-processing. Also the state's life cycle.
#include "KoGsm.h"
#include "KoGsmPrivate.h"

#include "KoAlloc.h"

#include <cstring>
#include <new>

using namespace gsm;

namespace {
struct BitReader {
    const uint8_t* in = nullptr;
    uint64_t acc = 0;
    int bits = 0;
    int32_t Get(int width) {
        while (bits < width) {
            acc = (acc << 8) | *in++;
            bits += 8;
        }
        bits -= width;
        return static_cast<int32_t>((acc >> bits) & ((1u << width) - 1));
    }
};

struct Parameters {
    int32_t LARc[8] = {};
    int32_t Nc[4] = {};
    int32_t bc[4] = {};
    int32_t Mc[4] = {};
    int32_t xmaxc[4] = {};
    int32_t xMc[4][13] = {};
};

void Unpack(const uint8_t* frame, Parameters* p) {
    BitReader br;
    br.in = frame;
    br.Get(4); // signature, checked by the caller
    for (int i = 0; i < 8; ++i)
        p->LARc[i] = br.Get(kLarBits[i]);
    for (int sub = 0; sub < 4; ++sub) {
        p->Nc[sub] = br.Get(7);
        p->bc[sub] = br.Get(2);
        p->Mc[sub] = br.Get(2);
        p->xmaxc[sub] = br.Get(6);
        for (int i = 0; i < 13; ++i)
            p->xMc[sub][i] = br.Get(3);
    }
}

// Long-term synthesis of one subframe into wt; dp0[0..119] holds the past residual drp and
// moves on by 40 samples.
void LongTermSynthesis(GsmState* st, int32_t Ncr, int32_t bcr, const int32_t erp[40],
                       int32_t wt[40]) {
    int32_t Nr = Ncr;
    if (Ncr < 40 || Ncr > 120) {
        Nr = st->nrp;
    } else {
        st->nrp = Ncr;
    }
    int32_t* drp = st->dp0 + 120;
    const int32_t brp = kQLB[bcr];
    for (int k = 0; k < 40; ++k) {
        drp[k] = Add(erp[k], Mul(brp, drp[k - Nr]));
        wt[k] = drp[k];
    }
    std::memmove(st->dp0, st->dp0 + 40, 120 * sizeof st->dp0[0]);
}

// The synthesis lattice over each coefficient segment; the memories run unsaturated within
// a segment and are saturated when written back, each output sample is saturated.
void ShortTermSynthesis(GsmState* st, const int32_t LARc[8], const int32_t wt[160],
                        int32_t sr[160]) {
    int32_t* cur = st->LARpp[st->j];
    const int32_t* prev = st->LARpp[st->j ^ 1];
    DecodeLar(LARc, cur);
    for (int seg = 0; seg < 4; ++seg) {
        int32_t rrp[8];
        SegmentCoefficients(seg, prev, cur, rrp);
        int32_t v[9];
        std::memcpy(v, st->v, sizeof v);
        for (int k = kSegmentStart[seg]; k < kSegmentStart[seg + 1]; ++k) {
            int32_t sri = wt[k];
            for (int i = 7; i >= 0; --i) {
                sri = Sub(sri, Mul(rrp[i], v[i]));
                v[i + 1] = Add(v[i], Mul(rrp[i], sri));
            }
            sri = Sat(sri);
            sr[k] = sri;
            v[0] = sri;
        }
        for (int i = 0; i < 9; ++i)
            st->v[i] = Sat(v[i]);
    }
    st->j ^= 1;
}
} // namespace

GsmState* GsmNewState() {
    void* block = KoAlloc(sizeof(GsmState));
    return block == nullptr ? nullptr : new (block) GsmState();
}

void GsmResetState(GsmState* state) {
    if (state != nullptr) *state = GsmState();
}

int GsmSetOption(GsmState* state, int option, const int* value) {
    if (state == nullptr || option != kGsmOptionLtpCut) return -1;
    int old = state->ltp_cut;
    if (value != nullptr) state->ltp_cut = *value;
    return old;
}

int GsmDecodeFrame(GsmState* st, const uint8_t frame[kGsmFrameBytes],
                   int16_t samples[kGsmFrameSamples]) {
    if ((frame[0] >> 4) != 0xD) return 0;
    Parameters p;
    Unpack(frame, &p);
    int32_t wt[160];
    for (int sub = 0; sub < 4; ++sub) {
        int32_t erp[40];
        RpeDecode(p.xmaxc[sub], p.Mc[sub], p.xMc[sub], erp);
        LongTermSynthesis(st, p.Nc[sub], p.bc[sub], erp, wt + 40 * sub);
    }
    int32_t sr[160];
    ShortTermSynthesis(st, p.LARc, wt, sr);
    // De-emphasis with 28672, unrounded and unsaturated; then up-scaling by 2, saturated, with
    // the three lowest bits cleared.
    int32_t msr = st->msr;
    for (int k = 0; k < 160; ++k) {
        msr = Add(sr[k], Mul(msr, 28672));
        samples[k] = static_cast<int16_t>(Sat(int64_t{msr} * 2) & ~7);
    }
    st->msr = msr;
    return kGsmFrameSamples;
}
