// Packet-loss concealment by repetition of the stored history with a linear splice.
#include "KoConcealment.h"

#include "KoAlloc.h"

#include <cstdlib>

CKoConcealmentImpl::CKoConcealmentImpl(uint32_t history, uint32_t limit)
    : m_nHistory(history), m_nLimit(limit) {
    if (history > 0) m_pRing = static_cast<int16_t*>(KoCalloc(history, sizeof(int16_t)));
}

CKoConcealmentImpl::~CKoConcealmentImpl() {
    Deactivate();
}

int CKoConcealmentImpl::Activate() {
    return m_pRing != nullptr ? 0 : 255;
}

void CKoConcealmentImpl::Deactivate() {
    KoFree(&m_pRing);
    m_nStart = m_nFill = 0;
}

void CKoConcealmentImpl::Store(const int16_t* samples, uint32_t count) {
    if (samples == nullptr || count == 0 || m_pRing == nullptr) return;
    if (count > m_nHistory) {
        samples += count - m_nHistory;
        count = m_nHistory;
    }
    uint32_t write = (m_nStart + m_nFill) % m_nHistory;
    for (uint32_t i = 0; i < count; ++i)
        m_pRing[(write + i) % m_nHistory] = samples[i];
    m_nFill += count;
    if (m_nFill > m_nHistory) {
        m_nStart = (m_nStart + (m_nFill - m_nHistory)) % m_nHistory;
        m_nFill = m_nHistory;
    }
}

// The ring index, among the samples before the last `remaining`, whose value lies closest to
// the newest sample: the repeated tail then starts without a jump.
uint32_t CKoConcealmentImpl::ClosestCandidate(int last, uint32_t remaining, uint32_t count) const {
    uint32_t newest = (m_nStart + m_nFill - 1) % m_nHistory;
    uint32_t c = (newest + m_nHistory - remaining % m_nHistory) % m_nHistory;
    uint32_t best = c;
    int bestDistance = std::abs(last - m_pRing[c]);
    uint32_t s = m_nFill - remaining - 1;
    if (s > count) s = count;
    if (s != 0) --s;
    s /= 2;
    for (uint32_t k = 0; k < s; ++k) {
        c = (c == 0) ? m_nHistory - 1 : c - 1;
        int distance = std::abs(last - m_pRing[c]);
        if (distance < bestDistance) {
            best = c;
            bestDistance = distance;
        }
        if (distance < 10) break;
    }
    return best;
}

void CKoConcealmentImpl::Conceal(int16_t* out, uint32_t count) {
    if (out == nullptr || count == 0) return;
    int last = 0;
    uint32_t produced = 0;
    if (m_pRing == nullptr || m_nFill == 0) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = 0;
    } else {
        uint32_t remaining = count;
        while (remaining > 0 && m_nFill <= remaining) {
            for (uint32_t i = 0; i < m_nFill; ++i)
                out[produced++] = RingAt(m_nStart + i);
            remaining -= m_nFill;
        }
        if (remaining > 0) {
            last = m_pRing[(m_nStart + m_nFill - 1) % m_nHistory];
            uint32_t from = ClosestCandidate(last, remaining, count);
            for (uint32_t i = 0; i < remaining; ++i)
                out[produced++] = RingAt(from + i);
        }
    }
    Splice(out, count, last);
}

// Replaces the samples before the first turning point with a straight line from the last
// real sample, so the filler joins the played signal without a click.
void CKoConcealmentImpl::Splice(int16_t* out, uint32_t count, int last) {
    if (count < 2) return; // a single sample has no turning point to ramp to
    uint32_t turn = count - 1;
    int previous = 0;
    for (uint32_t i = 1; i < count; ++i) {
        int d = out[i] - out[i - 1];
        if ((d < 0 && previous > 0) || (d >= 0 && previous < 0)) {
            turn = i - 1;
            break;
        }
        previous = d;
    }
    if (turn == 0) turn = 1;
    int step = (out[turn] - last) / static_cast<int>(turn);
    for (uint32_t j = 0; j < turn; ++j)
        out[j] = static_cast<int16_t>(last + static_cast<int>(j + 1) * step);
}

IKoConcealment* KoCreateConcealment(uint32_t history, uint32_t limit) {
    return KoMakeActiveObject<CKoConcealmentImpl, IKoConcealment>(history, limit);
}
