// The voice library's sample-rate converter: linear interpolation between integer rates,
// block by block, carrying its position across blocks.
#pragma once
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

// Null when either rate is not positive or on exhaustion. Free with hvdiDeleteRate.
hvdiRateState* hvdiNewRate(int inputRate, int outputRate);
// On entry *inputCount samples are available in `in` and *outputCount fit in `out`; on
// return they hold the samples consumed and written. Input left unconsumed is presented
// again with the next block.
void hvdiRateFlow(hvdiRateState* state, const int16_t* in, int16_t* out, int* inputCount,
                  int* outputCount);
void hvdiDeleteRate(hvdiRateState* state);
}
