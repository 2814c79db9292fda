// The layout of the voice library's rate-converter state (linear interpolation between
// integer rates, carried across blocks); its functions are declared in hvdi.h. A state
// from hvdiNewRate is null when either rate is not positive.
#pragma once
#include "hvdi.h"

#include <cstdint>

extern "C" {

// Times are in ticks of 1 / m_nPeriod second. 64-bit so that large co-prime rates, whose
// least common multiple exceeds 32 bits, convert exactly.
struct hvdiRateState {
    int64_t m_nPeriod = 0;  // least common multiple of the two rates
    int64_t m_nInStep = 0;  // ticks between input samples
    int64_t m_nOutStep = 0; // ticks between output samples
    int32_t m_bStarted = 0;
    int64_t m_nInTime = 0;  // time of the newest consumed input sample
    int64_t m_nOutTime = 0; // time of the next output sample
    int32_t m_nLast = 0;    // value of the newest consumed input sample
};
}
