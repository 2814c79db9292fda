// Taming of the G.729 pitch gain: tracks the worst-case error propagation of the past
// excitation in 40-sample zones and limits the pitch gain when it could build up.
#include "g729Search.h"

namespace g729 {

void g729TamingInit(TamingMemory* mem)
{
    for (float& e : mem->err)
        e = 1.0f;
}

int g729TamingTest(int t0, int frac, const TamingMemory* mem)
{
    int t = frac > 0 ? t0 + 1 : t0;
    int lo = t - 50 > 0 ? t - 50 : 0;
    int z1 = static_cast<int>(static_cast<float>(lo) * 0.025f);
    int z2 = static_cast<int>(static_cast<float>(t + 8) * 0.025f);
    float worst = -1.0f;
    for (int i = z2; i >= z1; i--) {
        if (mem->err[i] > worst)
            worst = mem->err[i];
    }
    return worst > 60000.0f ? 1 : 0;
}

void g729TamingUpdate(float gain, int t0, TamingMemory* mem)
{
    float worst = -1.0f;
    if (t0 < kSubframe) {
        float e = 1.0f + gain * mem->err[0];
        worst = e;
        e = 1.0f + gain * e;
        if (e > worst)
            worst = e;
    } else {
        int z1 = static_cast<int>(static_cast<float>(t0 - kSubframe) * 0.025f);
        int z2 = static_cast<int>(static_cast<float>(t0 - 1) * 0.025f);
        for (int i = z1; i <= z2; i++) {
            float e = 1.0f + gain * mem->err[i];
            if (e > worst)
                worst = e;
        }
    }
    for (int i = 3; i > 0; i--)
        mem->err[i] = mem->err[i - 1];
    mem->err[0] = worst;
}

}  // namespace g729
