// G.729 Annex B voice activity detector (energies, spectral distortion, zero crossings against
// running background means, 14 decision boundaries, smoothing) and the Annex E music detector.
#include "g729EncoderParts.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

namespace {

constexpr int kNoise = 0;
constexpr int kVoice = 1;
constexpr int kInitFrames = 32;
constexpr int kInitCount = 20;
constexpr float kSdLimit = 0.002532959f;
constexpr float kPi = 3.14159265358979f;

void trackMinimum(float energy, int frame, VadState* v)
{
    if (frame < 129) {
        if (energy < v->min) {
            v->min = energy;
            v->prevMin = energy;
        }
        if ((frame & 7) == 0) {
            v->minBuffer[frame / 8 - 1] = v->min;
            v->min = 1e38f;
        }
    }
    if ((frame & 7) == 0) {
        v->prevMin = v->minBuffer[0];
        for (int i = 1; i < 16; i++)
            v->prevMin = std::fmin(v->prevMin, v->minBuffer[i]);
    }
    if (frame >= 129) {
        if ((frame & 7) == 1) {
            v->min = v->prevMin;
            v->nextMin = 1e38f;
        }
        v->min = std::fmin(v->min, energy);
        v->nextMin = std::fmin(v->nextMin, energy);
        if ((frame & 7) == 0) {
            for (int i = 0; i < 15; i++)
                v->minBuffer[i] = v->minBuffer[i + 1];
            v->minBuffer[15] = v->nextMin;
            v->prevMin = v->minBuffer[0];
            for (int i = 1; i < 16; i++)
                v->prevMin = std::fmin(v->prevMin, v->minBuffer[i]);
        }
    }
}

struct Features {
    float energy;
    float energyLow;
    float sd;
    float zc;
};

// Background means adapt faster at first, then ever more slowly.
void updateMeans(const Features& ft, const float* lsf, VadState* v)
{
    v->countUpdate++;
    float coef;
    float coefZc;
    float coefSd;
    if (v->countUpdate < kInitCount) {
        coef = 0.75f, coefZc = 0.8f, coefSd = 0.6f;
    } else if (v->countUpdate < kInitCount + 10) {
        coef = 0.95f, coefZc = 0.92f, coefSd = 0.65f;
    } else if (v->countUpdate < kInitCount + 20) {
        coef = 0.97f, coefZc = 0.94f, coefSd = 0.70f;
    } else if (v->countUpdate < kInitCount + 30) {
        coef = 0.99f, coefZc = 0.96f, coefSd = 0.75f;
    } else if (v->countUpdate < kInitCount + 40) {
        coef = 0.995f, coefZc = 0.99f, coefSd = 0.75f;
    } else {
        coef = 0.995f, coefZc = 0.998f, coefSd = 0.75f;
    }
    v->meanSE = coef * v->meanSE + (1.0f - coef) * ft.energy;
    v->meanSLE = coef * v->meanSLE + (1.0f - coef) * ft.energyLow;
    v->meanSZC = coefZc * v->meanSZC + (1.0f - coefZc) * ft.zc;
    g729VecWeightedSum(coefSd, v->meanLsf, 1.0f - coefSd, lsf, v->meanLsf, kOrder);
}

// Decision after the first frames: boundaries, then hangover and smoothing rules.
int decide(const Features& ft, float rc, const float* lsf, int frame, int prev, int pprev,
           VadState* v)
{
    if (frame == kInitFrames) {
        v->meanSE = v->meanE - 10.0f;
        v->meanSLE = v->meanE - 12.0f;
    }
    float dSE = v->meanSE - ft.energy;
    float dSLE = v->meanSLE - ft.energyLow;
    float dSZC = v->meanSZC - ft.zc;
    int marker = ft.energy < 21.0f ? kNoise : g729VadDecision(dSLE, dSE, ft.sd, dSZC);
    v->vFlag = 0;
    if (prev == kVoice && marker == kNoise && ft.energy > v->meanSE + 2.0f && ft.energy > 21.0f) {
        marker = kVoice;
        v->vFlag = 1;
    }
    if (v->flag == 1) {
        if (pprev == kVoice && prev == kVoice && marker == kNoise &&
            std::fabs(v->prevEnergy - ft.energy) <= 3.0f) {
            v->countExt++;
            marker = kVoice;
            v->vFlag = 1;
            if (v->countExt > 4) {
                v->flag = 0;
                v->countExt = 0;
            }
        }
    } else {
        v->flag = 1;
    }
    if (marker == kNoise)
        v->countSil++;
    if (marker == kVoice && v->countSil > 10 && ft.energy - v->prevEnergy <= 3.0f) {
        marker = kNoise;
        v->countSil = 0;
    }
    if (marker == kVoice)
        v->countSil = 0;
    if (ft.energy < v->meanSE + 3.0f && frame > 128 && v->vFlag == 0 && rc < 0.6f)
        marker = kNoise;
    if (ft.energy < v->meanSE + 3.0f && rc < 0.75f && ft.sd < kSdLimit)
        updateMeans(ft, lsf, v);
    if (frame > 128 && ((v->meanSE < v->min && ft.sd < kSdLimit) || v->meanSE > v->min + 10.0f)) {
        v->meanSE = v->min;
        v->countUpdate = 0;
    }
    return marker;
}

}  // namespace

void g729VadInit(g729EncoderState* st)
{
    st->vad = VadState{};
}

int g729VadDecision(float dSLE, float dSE, float sd, float dSZC)
{
    const float* a = vad_a;
    const float* b = vad_b;
    if (dSZC > a[0] * sd + b[0] || dSZC > a[1] * sd + b[1])
        return kVoice;
    if (dSE < a[2] * dSZC + b[2] || dSE < a[3] * dSZC + b[3] || dSE < b[4])
        return kVoice;
    if (dSE < a[5] * sd + b[5] || sd > b[6])
        return kVoice;
    if (dSE < a[7] * dSZC + b[7] || dSLE < a[8] * dSZC + b[8] || dSLE < b[9])
        return kVoice;
    if (dSLE < a[10] * sd + b[10])
        return kVoice;
    if (dSLE > a[11] * dSE + b[11] || dSLE < a[12] * dSE + b[12] || dSLE < a[13] * dSE + b[13])
        return kVoice;
    return kNoise;
}

int g729Vad(float rc, const float* lsfIn, const float* r, const float* window, int frame, int prev,
            int pprev, float* energyDb, g729EncoderState* st)
{
    VadState* v = &st->vad;
    Features ft;
    ft.energy = 10.0f * std::log10(r[0] / 240.0f + 1e-14f);
    float low = 0.0f;
    for (int i = 1; i <= kLagOrder; i++)
        low += r[i] * lbf_corr[i];
    low = std::fmax(0.0f, r[0] * lbf_corr[0] + 2.0f * low);
    ft.energyLow = 10.0f * std::log10(low / 240.0f + 1e-14f);
    float lsf[kOrder];
    float diff[kOrder];
    g729VecScale(1.0f / (2.0f * kPi), lsfIn, lsf, kOrder);
    g729VecSub(lsf, v->meanLsf, diff, kOrder);
    ft.sd = g729VecDot(diff, diff, kOrder);
    float zc = 0.0f;
    for (int i = 121; i <= 200; i++)
        zc += window[i - 1] * window[i] < 0.0f ? 1.0f : 0.0f;
    ft.zc = zc / 80.0f;
    *energyDb = ft.energy;

    trackMinimum(ft.energy, frame, v);
    int marker = kVoice;
    if (frame <= kInitFrames) {
        if (ft.energy < 21.0f) {
            marker = kNoise;
            v->lessCount++;
        } else {
            float n = static_cast<float>(frame - v->lessCount);
            v->meanE = (v->meanE * (n - 1.0f) + ft.energy) / n;
            v->meanSZC = (v->meanSZC * (n - 1.0f) + ft.zc) / n;
            g729VecWeightedSum(n - 1.0f, v->meanLsf, 1.0f, lsf, v->meanLsf, kOrder);
            g729VecScale(1.0f / n, v->meanLsf, v->meanLsf, kOrder);
        }
    }
    if (frame >= kInitFrames)
        marker = decide(ft, rc, lsf, frame, prev, pprev, v);
    v->prevEnergy = ft.energy;
    return marker;
}

void g729MusicDetect(int rate, float energy, const float* rc, const int* lags, const float* gains,
                     int stationary, int frame, int prevVad, int* vad, float energyDb,
                     g729EncoderState* st)
{
    MusicState* m = &st->music;
    float pderr = 1.0f;
    for (int i = 0; i < 4; i++)
        pderr *= 1.0f - rc[i] * rc[i];
    float diff[kOrder];
    g729VecSub(rc, m->meanRc, diff, kOrder);
    float sd = g729VecDot(diff, diff, kOrder);
    float lenergy = 10.0f * std::log10(pderr * energy / 240.0f + 1e-14f);
    if (*vad == kNoise) {
        g729VecWeightedSum(0.9f, m->meanRc, 0.1f, rc, m->meanRc, kOrder);
        m->meanEnergy = 0.9f * m->meanEnergy + 0.1f * lenergy;
    }
    float lagMean = 0.0f;
    float gainMean = 0.0f;
    for (int i = 0; i < 5; i++) {
        lagMean += static_cast<float>(lags[i]);
        gainMean += gains[i];
    }
    lagMean /= 5.0f;
    gainMean /= 5.0f;
    float var = 0.0f;
    for (int i = 0; i < 5; i++)
        var += (static_cast<float>(lags[i]) - lagMean) * (static_cast<float>(lags[i]) - lagMean);
    float stdLag = std::sqrt(var / 4.0f);
    m->meanPitchGain = 0.8f * m->meanPitchGain + 0.2f * gainMean;
    int pflag2 = m->meanPitchGain > (rate == kRate6k4 ? 0.73f : 0.63f) ? 1 : 0;
    int pflag1 = stdLag < 1.30f && m->meanPitchGain > 0.45f ? 1 : 0;
    int pflag = (prevVad & (pflag1 | pflag2)) | pflag2;
    if (rc[1] <= 0.45f && rc[1] >= 0.0f && m->meanPitchGain < 0.5f)
        m->countConsecutiveRc++;
    else
        m->countConsecutiveRc = 0;
    if (stationary == 1 && *vad == kVoice)
        m->countMusic++;
    bool block = frame % 64 == 0;
    if (block)
        m->meanCountMusic =
            frame == 64 ? static_cast<float>(m->countMusic)
                        : 0.9f * m->meanCountMusic + 0.1f * static_cast<float>(m->countMusic);
    m->countConsecutive = m->countMusic == 0 ? m->countConsecutive + 1 : 0;
    if (m->countConsecutive > 500 || m->countConsecutiveRc > 150)
        m->meanCountMusic = 0.0f;
    if (block)
        m->countMusic = 0;
    if (pflag == 1)
        m->countPitch++;
    if (block) {
        float c = static_cast<float>(m->countPitch);
        if (frame == 64)
            m->meanCountPitch = c;
        else if (m->countPitch > 25)
            m->meanCountPitch = 0.98f * m->meanCountPitch + 0.02f * c;
        else if (m->countPitch > 20)
            m->meanCountPitch = 0.95f * m->meanCountPitch + 0.05f * c;
        else
            m->meanCountPitch = 0.90f * m->meanCountPitch + 0.10f * c;
    }
    m->countConsecutivePitch = m->countPitch == 0 ? m->countConsecutivePitch + 1 : 0;
    if (m->countConsecutivePitch > 100 || m->countConsecutiveRc > 150)
        m->meanCountPitch = 0.0f;
    if (block)
        m->countPitch = 0;
    if (rate != kRate11k8)
        return;
    float rise = lenergy - m->meanEnergy;
    if (sd > 0.15f && rise > 4.0f && energyDb > 50.0f)
        *vad = kVoice;
    else if ((sd > 0.38f || rise > 4.0f) && energyDb > 50.0f)
        *vad = kVoice;
    else if ((m->meanCountPitch >= 10.0f || m->meanCountMusic >= 5.0f || frame < 64) &&
             energyDb > 7.0f)
        *vad = kVoice;
}

}  // namespace g729
