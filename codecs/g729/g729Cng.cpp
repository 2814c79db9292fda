// G.729 Annex B comfort-noise routines (random generator, Gaussian noise, SID gain and LSF
// decoding, random excitation) and the Annex D phase-dispersion memory update.
#include "g729Dsp.h"
#include "g729Search.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

// Linear congruential generator modulo 65536. The unsigned arithmetic keeps the product from
// overflowing a signed type, and these constants step through all 65536 states before repeating. A
// seed of 0 gives 13849.
int16_t g729Random(int16_t* seed)
{
    uint16_t s = static_cast<uint16_t>(static_cast<uint16_t>(*seed) * 31821u + 13849u);
    *seed = static_cast<int16_t>(s);
    return *seed;
}

// Adds 12 uniform values to approximate a normal distribution. Their sum has a standard deviation
// of about 65536; the shift by 7 makes that 512 and the factor 1/512 makes it 1. The sum stays
// within 393216 in magnitude, so the shifted value fits 16 bits. Each call advances the seed 12
// times.
float g729Gauss(int16_t* seed)
{
    int32_t sum = 0;
    for (int i = 0; i < 12; i++)
        sum += g729Random(seed);
    auto v = static_cast<int16_t>(sum >> 7);
    return static_cast<float>(v) * 0.001953125f;
}

int g729QuantiseEnergy(float energy, float* quantised)
{
    // Keeps zero and negative energies away from the logarithm.
    if (energy <= 0.15884893f) {
        *quantised = -12.0f;
        return 0;
    }
    float d = 10.0f * std::log10(energy);
    if (d <= -8.0f) {
        *quantised = -12.0f;
        return 0;
    }
    if (d >= 65.0f) {
        *quantised = 66.0f;
        return 31;
    }
    int index;
    // Two step sizes meet at 14 dB: indices 1 to 5 stand for -4 to 12 dB in steps of 4, and 6 to
    // 30 for 16 to 64 dB in steps of 2. For example, 20 dB gives 8.5, so index 8 and a quantised
    // value of 20. The lower limits on the index keep values just above a boundary from falling
    // into the range below.
    if (d <= 14.0f) {
        index = static_cast<int>((d + 10.0f) * 0.25f);
        if (index < 1)
            index = 1;
        *quantised = static_cast<float>(4 * index - 8);
    } else {
        index = static_cast<int>((d - 3.0f) * 0.5f);
        if (index < 6)
            index = 6;
        *quantised = static_cast<float>(2 * index + 4);
    }
    return index;
}

void g729QuantiseSidGain(const float* energies, int frames, float* quantised, int* index)
{
    float e;
    // A count of 0 still uses energies[0], with its own scale factor. Otherwise the sum of the
    // first frames entries is scaled by fact[frames].
    if (frames == 0) {
        e = energies[0] * fact[0];
    } else {
        e = 0.0f;
        for (int i = 0; i < frames; i++)
            e += energies[i];
        e *= fact[frames];
    }
    *index = g729QuantiseEnergy(e, quantised);
}

void g729PhaseDispersionUpdate(float pitchGain, float codeGain, PhaseDispersionMemory* mem)
{
    // Copies from the oldest entry down, so that no gain is overwritten before it has moved. Index
    // 0 is the newest.
    for (int i = 5; i > 0; i--)
        mem->pitchGains[i] = mem->pitchGains[i - 1];
    mem->pitchGains[0] = pitchGain;
    mem->state = 2;
    mem->codeGain = codeGain;
    mem->onset = 0;
}

namespace {

struct RandomPulses {
    int t0 = 0;
    int frac = 0;
    int pos[4] = {};
    float sign[4] = {};
    float gp = 0.0f;
};

// Uses exactly three random numbers, taking fields from the low bits upwards. The order and widths
// of the fields decide the sequence, so an encoder and decoder with equal seeds agree only if both
// keep them.
RandomPulses drawPulses(int16_t* seed)
{
    RandomPulses p;
    int r = g729Random(seed);
    // The two bits give -1, 0, 1 or 2, and 2 is folded to 0, which makes 0 twice as likely as
    // either other fraction.
    p.frac = (r & 3) - 1;
    if (p.frac == 2)
        p.frac = 0;
    r >>= 2;
    // The lag lies between 40 and 103.
    p.t0 = (r & 63) + 40;
    r >>= 6;
    p.pos[0] = 5 * (r & 7);
    r >>= 3;
    p.sign[0] = (r & 1) ? 1.0f : -1.0f;
    r >>= 1;
    p.pos[1] = 5 * (r & 7) + 1;
    r >>= 3;
    p.sign[1] = (r & 1) ? 1.0f : -1.0f;
    r = g729Random(seed);
    p.pos[2] = 5 * (r & 7) + 2;
    r >>= 3;
    p.sign[2] = (r & 1) ? 1.0f : -1.0f;
    r >>= 1;
    // The last pulse may fall on either of two tracks, at 3 or 4 modulo 5. With low bits 0101 the
    // position is 3 + 1 + 5 * 2 = 14.
    p.pos[3] = 3 + (r & 1) + 5 * ((r >> 1) & 7);
    r >>= 4;
    p.sign[3] = (r & 1) ? 1.0f : -1.0f;
    // Thirteen random bits over 16384 keep the pitch gain below 0.5.
    p.gp = static_cast<float>(g729Random(seed) & 0x1FFF) / 16384.0f;
    return p;
}

float pulseCorrelation(const RandomPulses& p, const float* exc)
{
    float b = 0.0f;
    for (int i = 0; i < 4; i++)
        b += p.sign[i] * exc[p.pos[i]];
    return b;
}

// The encoder side advances only the taming memory and the decoder side only the phase dispersion
// memory; a null pointer skips the update.
void updateAfterSubframe(bool encoder, float gp, float amp, int t0, PhaseDispersionMemory* pd,
                         TamingMemory* taming)
{
    if (encoder) {
        if (taming != nullptr)
            g729TamingUpdate(gp, t0, taming);
    } else if (pd != nullptr) {
        g729PhaseDispersionUpdate(gp, amp, pd);
    }
}

}  // namespace

void g729RandomExcitation(float gain, float* exc, int16_t* seed, bool encoder,
                          PhaseDispersionMemory* pd, TamingMemory* taming)
{
    // Silence draws no random numbers, so the seed stays as it was, but the memories still advance
    // once per subframe with zero gains.
    if (gain == 0.0f) {
        g729Zero(exc, kFrame);
        for (int sf = 0; sf < kFrame; sf += kSubframe)
            updateAfterSubframe(encoder, 0.0f, 0.0f, kSubframe + 1, pd, taming);
        return;
    }
    for (int sf = 0; sf < kFrame; sf += kSubframe) {
        float* cur = exc + sf;
        RandomPulses p = drawPulses(seed);
        float excg[kSubframe];
        float ener = 0.0f;
        for (float& v : excg) {
            v = g729Gauss(seed);
            ener += v * v;
        }
        // Since 3.1622777 squared is 10, the noise energy becomes 10 * gain * gain, a quarter of
        // the subframe target k computed below.
        float fact = 3.1622777f * gain / std::sqrt(ener);
        for (float& v : excg)
            v *= fact;
        // Builds the adaptive part from excitation at earlier positions, so exc must have its
        // history directly in front of it.
        g729AdaptiveVector(cur, p.t0, p.frac, kSubframe);
        ener = 0.0f;
        for (int i = 0; i < kSubframe; i++) {
            cur[i] = p.gp * cur[i] + excg[i];
            ener += cur[i] * cur[i];
        }
        float b = pulseCorrelation(p, cur);
        float k = static_cast<float>(kSubframe) * gain * gain;
        // The pulses sit on different tracks and never coincide, so adding them with gain g
        // changes the energy by 4*g*g + 2*g*b. Setting the total equal to k gives a quadratic
        // whose scaled discriminant is delta.
        float delta = b * b - 4.0f * (ener - k);
        // No real gain reaches k because the mix already has too much energy. The noise alone has
        // k/4, which turns the discriminant into b*b + 3*k, and that cannot be negative. Clearing
        // p.gp makes the memory update see the gain really used.
        if (delta < 0.0f) {
            g729Copy(excg, cur, kSubframe);
            p.gp = 0.0f;
            b = pulseCorrelation(p, cur);
            delta = b * b + 3.0f * k;
        }
        delta = std::sqrt(delta);
        float x1 = 0.25f * (delta - b);
        float x2 = -0.25f * (delta + b);
        // Both roots reach the target energy; the smaller one disturbs the signal least.
        float g = std::fabs(x1) < std::fabs(x2) ? x1 : x2;
        if (g > 5000.0f)
            g = 5000.0f;
        if (g < -5000.0f)
            g = -5000.0f;
        for (int i = 0; i < 4; i++)
            cur[p.pos[i]] += g * p.sign[i];
        updateAfterSubframe(encoder, p.gp, std::fabs(g), p.t0, pd, taming);
    }
}

// The first call builds the tables and later calls return the same storage, valid for the rest of
// the program. Set 0 is a plain copy of the speech predictor, and set 1 mixes the two speech
// predictors 0.6 to 0.4.
const float (*g729NoiseLsfTable())[kMaPast][kOrder]
{
    struct Table {
        float v[2][kMaPast][kOrder];
    };
    static const Table table = [] {
        Table t{};
        for (int k = 0; k < kMaPast; k++) {
            for (int j = 0; j < kOrder; j++) {
                t.v[0][k][j] = fg[0][k][j];
                t.v[1][k][j] = 0.6f * fg[0][k][j] + 0.4f * fg[1][k][j];
            }
        }
        return t;
    }();
    return table.v;
}

void g729SidLsfDecode(const int* index, float* lsp, float (*history)[kOrder])
{
    float buf[kOrder];
    float lsf[kOrder];
    // The masks keep damaged indices inside the tables.
    int pred = index[0] & 1;
    int first = PtrTab_1[index[1] & 31];
    for (int j = 0; j < kOrder; j++)
        buf[j] = lspcb1[first][j];
    // One second-stage index serves both halves of the vector, through a separate lookup list for
    // each half.
    for (int j = 0; j < 5; j++)
        buf[j] += lspcb2[PtrTab_2[0][index[2] & 15]][j];
    for (int j = 5; j < kOrder; j++)
        buf[j] += lspcb2[PtrTab_2[1][index[2] & 15]][j];
    g729LspSpread(buf, kGap1);
    // Prediction must read the history before buf is pushed into it. g729SidLsfQuantise ends with
    // the same steps, which keeps the encoder and decoder histories equal.
    g729LspPredictCompose(buf, lsf, g729NoiseLsfTable()[pred], history, noise_fg_sum[pred]);
    g729LsfHistoryUpdate(buf, history);
    g729LsfStabilise(lsf);
    g729LsfToLsp(lsf, lsp, kOrder);
}

}  // namespace g729
