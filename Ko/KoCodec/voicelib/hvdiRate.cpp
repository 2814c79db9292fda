// Linear-interpolation sample-rate converter. Its state lives on the C run-time heap.
#include "hvdiRate.h"

#include <cstdlib>
#include <new>

// Converts PCM between two integer rates by walking two clocks, one for input and one for output,
// in ticks both rates divide exactly. Creation derives the steps from the greatest common divisor:
// 8000 to 11025 Hz gives steps of 441 and 320 ticks. Each flow call then resumes from the clocks
// and the last input sample kept in the state, so consecutive blocks of one stream must go through
// the same state in order.
extern "C" hvdiRateState* hvdiNewRate(int inputRate, int outputRate) {
    if (inputRate <= 0 || outputRate <= 0) return nullptr;
    int64_t a = inputRate, b = outputRate;
    while (b != 0) {
        int64_t r = a % b;
        a = b;
        b = r;
    }
    void* block = std::malloc(sizeof(hvdiRateState));
    if (block == nullptr) return nullptr;
    auto* st = new (block) hvdiRateState;
    st->m_nPeriod = static_cast<int64_t>(inputRate) * outputRate / a;
    st->m_nInStep = st->m_nPeriod / inputRate;
    st->m_nOutStep = st->m_nPeriod / outputRate;
    return st;
}

// The counts carry the available input and the output room in, and the samples consumed and
// written out. Input left unconsumed must be offered again.
extern "C" void hvdiRateFlow(hvdiRateState* st, const int16_t* in, int16_t* out, int* inputCount,
                             int* outputCount) {
    if (st == nullptr || inputCount == nullptr || outputCount == nullptr) return;
    const int available = *inputCount;
    const int room = *outputCount;
    *inputCount = 0;
    *outputCount = 0;
    if (in == nullptr || out == nullptr || available <= 0 || room <= 0) return;

    const int16_t* p = in;
    const int16_t* end = in + available;
    int written = 0;
    if (!st->m_bStarted) {
        out[written++] = in[0];
        st->m_nLast = in[0];
        st->m_bStarted = 1;
        st->m_nOutTime += st->m_nOutStep;
        ++p;
        // When reducing the rate, several inputs may pass before the next output is due.
        while (p < end && st->m_nInTime + st->m_nInStep <= st->m_nOutTime) {
            st->m_nLast = *p++;
            st->m_nInTime += st->m_nInStep;
        }
    }
    int64_t want = st->m_nInStep * available / st->m_nOutStep;
    if (want > room) want = room;

    int v = st->m_nLast;
    while (written < want && p < end) {
        // The straight line from the newest consumed sample to the next input sample.
        int64_t num = static_cast<int64_t>(*p - v) * (st->m_nOutTime - st->m_nInTime);
        out[written++] = static_cast<int16_t>(v + num / st->m_nInStep);
        st->m_nOutTime += st->m_nOutStep;
        while (p < end && st->m_nInTime + st->m_nInStep <= st->m_nOutTime) {
            v = *p++;
            st->m_nInTime += st->m_nInStep;
        }
        if (p == end) break;
        // Only the difference of the clocks matters, so restarting both at zero when they meet
        // keeps them small.
        if (st->m_nOutTime == st->m_nInTime) st->m_nOutTime = st->m_nInTime = 0;
    }
    *inputCount = static_cast<int>(p - in);
    *outputCount = written;
    st->m_nLast = v;
}

extern "C" void hvdiDeleteRate(hvdiRateState* state) {
    std::free(state);
}
