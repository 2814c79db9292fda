// LPC-10e synthesis: the pitch-synchronous interpolator that cuts each frame into pitch
// epochs, the pulse or noise excitation, the all-zero and all-pole filters, de-emphasis and
// the one-frame output buffer.
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <algorithm>
#include <cmath>

namespace hvdi_lpc10 {
namespace {
constexpr int kMaxEpochs = 16; // 335 samples at the shortest pitch of 20
constexpr int kMinPitch = 20, kMaxPitch = 156;
constexpr int kQuarter = kFrame / 4;

struct Epochs {
    int count = 0;
    int voiced[kMaxEpochs] = {};
    int length[kMaxEpochs] = {};
    float rms[kMaxEpochs] = {};
    float rc[kMaxEpochs][kOrder] = {};
};

// Interpolation state of one call: the samples [start, end] still to cut into epochs.
struct Span {
    int start = 1, end = 0;
    int used = 0;         // samples already given to epochs
    float slope = 0;      // pitch change per sample
    float fixedPitch = 0; // non-zero: every epoch has this length (unvoiced after voicing)
    int voiced = 0;
};

// Cuts [start, end] into epochs whose pitch follows the line from the previous pitch; RMS
// is interpolated in the log domain and coefficients as log-area ratios, at each epoch's
// centre.
void CutEpochs(Lpc10DecoderState* st, Span* span, int* pitch, float rms, const float* rc,
               Epochs* e) {
    for (int i = span->start; i <= span->end; ++i) {
        int ip = static_cast<int>(static_cast<float>(st->ipito) +
                                  span->slope * static_cast<float>(i) + 0.5f);
        if (span->fixedPitch != 0.0f) ip = static_cast<int>(std::nearbyint(span->fixedPitch));
        if (ip > i - span->used || e->count >= kMaxEpochs) continue;
        const int n = e->count++;
        e->length[n] = ip;
        e->voiced[n] = span->voiced;
        *pitch = ip;
        span->used += ip;
        const float prop = static_cast<float>(span->used - ip / 2) / static_cast<float>(span->end);
        for (int j = 0; j < kOrder; ++j) {
            const float alro = std::log((1 + st->rco[j]) / (1 - st->rco[j]));
            const float alrn = std::log((1 + rc[j]) / (1 - rc[j]));
            const float xxy = std::exp(alro + prop * (alrn - alro));
            e->rc[n][j] = (xxy - 1) / (xxy + 1);
        }
        const float logOld = std::log(st->rmso);
        e->rms[n] = std::exp(logOld + prop * (std::log(rms) - logOld));
    }
}

// The first frame of a decoder: whole epochs of its own pitch, no interpolation.
void FirstFrame(Lpc10DecoderState* st, const Params& p, int* pitch, Epochs* e) {
    const int voiced = p.voice[1];
    if (voiced == 0) *pitch = kQuarter;
    e->count = kFrame / *pitch;
    st->jsamp = kFrame - e->count * *pitch;
    for (int n = 0; n < e->count; ++n) {
        std::copy(p.rc, p.rc + kOrder, e->rc[n]);
        e->voiced[n] = voiced;
        e->length[n] = *pitch;
        e->rms[n] = p.rms;
    }
    st->first = 0;
}

// Voicing begins a quarter or three quarters into the frame: the samples before it become two
// unvoiced epochs of the old parameters; the voiced rest keeps the new coefficients.
void StartVoicing(Lpc10DecoderState* st, const Params& p, int pitch, Span* span, Epochs* e) {
    const int nl = span->end - (st->ivoico == p.voice[0] ? kQuarter : 3 * kQuarter);
    e->length[0] = nl / 2;
    e->length[1] = nl - nl / 2;
    for (int n = 0; n < 2; ++n) {
        e->voiced[n] = 0;
        e->rms[n] = st->rmso;
        std::copy(st->rco, st->rco + kOrder, e->rc[n]);
    }
    e->count = 2;
    std::copy(p.rc, p.rc + kOrder, st->rco);
    st->ipito = pitch;
    span->used = nl;
    span->start = nl + 1;
    span->voiced = 1;
}

// Splits the frame into epochs, with the standard's handling of voicing changes: an onset of
// voicing starts with two unvoiced epochs of the old parameters, an end of voicing finishes
// the voiced epochs at the transition and fills the rest with two (or four) unvoiced ones.
void Interpolate(Lpc10DecoderState* st, Params* p, Epochs* e, float* ratio) {
    int pitch = p->pitch;
    if (p->rms < 1) p->rms = 1;
    if (st->rmso < 1) st->rmso = 1;
    *ratio = p->rms / (st->rmso + 8);
    if (st->first != 0) {
        FirstFrame(st, *p, &pitch, e);
    } else {
        const int* v = p->voice;
        Span span;
        span.end = kFrame + st->jsamp;
        bool endOfVoicing = false;
        float newRc[kOrder];
        if (v[0] == st->ivoico && v[1] == v[0]) {
            if (v[1] == 0) {
                pitch = kQuarter;
                st->ipito = pitch;
                if (*ratio > 8) st->rmso = p->rms;
            }
            span.slope = static_cast<float>(pitch - st->ipito) / static_cast<float>(span.end);
            span.voiced = v[1];
        } else if (st->ivoico != 1) {
            StartVoicing(st, *p, pitch, &span, e);
        } else {
            span.end = (st->ivoico != v[0] ? kQuarter : 3 * kQuarter) + st->jsamp;
            std::copy(p->rc, p->rc + kOrder, newRc);
            std::copy(st->rco, st->rco + kOrder, p->rc);
            span.voiced = 1;
            endOfVoicing = true;
        }
        CutEpochs(st, &span, &pitch, p->rms, p->rc, e);
        if (endOfVoicing) {
            span.start = span.used + 1;
            span.end = kFrame + st->jsamp;
            span.slope = 0;
            span.voiced = 0;
            span.fixedPitch = static_cast<float>((span.end - span.start) / 2);
            if (span.fixedPitch > 90) span.fixedPitch /= 2;
            st->rmso = p->rms;
            std::copy(newRc, newRc + kOrder, p->rc);
            std::copy(newRc, newRc + kOrder, st->rco);
            CutEpochs(st, &span, &pitch, p->rms, p->rc, e);
        }
        st->jsamp = span.end - span.used;
    }
    if (e->count != 0) {
        st->ivoico = p->voice[1];
        st->ipito = pitch;
        st->rmso = p->rms;
        std::copy(p->rc, p->rc + kOrder, st->rco);
    }
}

// Predictor coefficients of the reflection coefficients, and the all-zero filter's gain.
void ToPredictor(const float* rc, float* pc, float* gain) {
    float g = 1;
    for (int i = 0; i < kOrder; ++i)
        g *= 1 - rc[i] * rc[i];
    *gain = 0.7f * std::sqrt(g);
    float temp[kOrder];
    pc[0] = rc[0];
    for (int i = 1; i < kOrder; ++i) {
        for (int j = 0; j < i; ++j)
            temp[j] = pc[j] - rc[i] * pc[i - 1 - j];
        std::copy(temp, temp + i, pc);
        pc[i] = rc[i];
    }
}

// Noise for unvoiced epochs with a doublet whose height follows the RMS rise (plosives);
// a low-passed pulse plus high-passed noise for voiced ones.
void Excite(Lpc10DecoderState* st, int ip, int voiced, float ratio) {
    float* exc = st->exc + kOrder;
    if (voiced == 0) {
        for (int i = 0; i < ip; ++i)
            exc[i] = static_cast<float>(NoiseDraw(&st->noise) >> 6);
        const int draw = NoiseDraw(&st->noise);
        const int q = ((draw + 32768) * (ip - 1)) / 65536;
        const float pulse = std::min(ratio * 85.5f, 2000.0f);
        exc[q] += pulse;
        exc[q + 1] -= pulse;
        return;
    }
    const float scale = std::sqrt(static_cast<float>(ip)) * 0.144341801f;
    for (int i = 0; i < ip; ++i) {
        const float x = i < 25 ? scale * static_cast<float>(kKexc[i]) : 0.0f;
        exc[i] = 0.125f * x + 0.75f * st->lpi[0] + 0.125f * st->lpi[1];
        st->lpi[1] = st->lpi[0];
        st->lpi[0] = x;
    }
    for (int i = 0; i < ip; ++i) {
        const float noise = static_cast<float>(NoiseDraw(&st->noise) >> 6);
        exc[i] += -0.125f * noise + 0.25f * st->hpi[0] + -0.125f * st->hpi[1];
        st->hpi[1] = st->hpi[0];
        st->hpi[0] = noise;
    }
}

// One epoch of ip samples into out, its energy matched to rms.
void SynthesiseEpoch(Lpc10DecoderState* st, const float* pc, int ip, int voiced, float rms,
                     float ratio, float g2pass, float* out) {
    const float xy = std::min(st->epochRms / (rms + 0.000001f), 8.0f);
    st->epochRms = rms;
    for (int i = 0; i < kOrder; ++i)
        st->exc2[i] = st->exc2[st->ipo + i] * xy;
    st->ipo = ip;
    Excite(st, ip, voiced, ratio);

    float* exc = st->exc;
    float* exc2 = st->exc2;
    for (int k = kOrder; k < kOrder + ip; ++k) {
        float sum = 0;
        for (int j = 0; j < kOrder; ++j)
            sum += pc[j] * exc[k - 1 - j];
        exc2[k] = sum * g2pass + exc[k];
    }
    float energy = 0;
    for (int k = kOrder; k < kOrder + ip; ++k) {
        float sum = 0;
        for (int j = 0; j < kOrder; ++j)
            sum += pc[j] * exc2[k - 1 - j];
        exc2[k] = sum + exc2[k];
        energy += exc2[k] * exc2[k];
    }
    for (int i = 0; i < kOrder; ++i)
        exc[i] = exc[ip + i];
    // A silent excitation stays silent rather than dividing by zero.
    const float gain = energy > 0 ? std::sqrt(rms * rms * static_cast<float>(ip) / energy) : 0.0f;
    for (int i = 0; i < ip; ++i)
        out[i] = gain * exc2[kOrder + i];
}

void Deemphasise(float* d, float* x, int n) {
    for (int k = 0; k < n; ++k) {
        const float in = x[k];
        x[k] = x[k] - 1.9998f * d[0] + d[1] + 2.5f * d[2] - 2.0925f * d[3] + 0.585f * d[4];
        d[1] = d[0];
        d[0] = in;
        d[4] = d[3];
        d[3] = d[2];
        d[2] = x[k];
    }
}
} // namespace

int16_t NoiseDraw(Lpc10Noise* noise) {
    const int k = noise->k - 1, j = noise->j - 1;
    noise->y[k] = static_cast<int16_t>(static_cast<uint16_t>(noise->y[k]) +
                                       static_cast<uint16_t>(noise->y[j]));
    const int16_t draw = noise->y[k];
    noise->k = noise->k <= 1 ? 5 : noise->k - 1;
    noise->j = noise->j <= 1 ? 5 : noise->j - 1;
    return draw;
}

void Synthesise(Lpc10DecoderState* st, Params* p, float* speech) {
    p->pitch = std::clamp(p->pitch, kMinPitch, kMaxPitch);
    for (float& r : p->rc)
        r = std::clamp(r, -0.99f, 0.99f);
    Epochs e;
    float ratio = 0;
    Interpolate(st, p, &e, &ratio);
    for (int n = 0; n < e.count; ++n) {
        const int ip = e.length[n];
        // Never true: epochs are 20..156 samples and a frame's epochs fit the buffer.
        if (ip < 2 || ip > kMaxPitch || st->bufferLength + ip > 2 * kFrame) break;
        float pc[kOrder], g2pass = 0;
        ToPredictor(e.rc[n], pc, &g2pass);
        float* out = st->buffer + st->bufferLength;
        SynthesiseEpoch(st, pc, ip, e.voiced[n], e.rms[n], ratio, g2pass, out);
        Deemphasise(st->deemp, out, ip);
        st->bufferLength += ip;
    }
    const int ready = std::min(st->bufferLength, kFrame);
    for (int i = 0; i < kFrame; ++i)
        speech[i] = i < ready ? st->buffer[i] / 4096.0f : 0.0f;
    st->bufferLength -= ready;
    std::copy(st->buffer + ready, st->buffer + ready + st->bufferLength, st->buffer);
}
} // namespace hvdi_lpc10
