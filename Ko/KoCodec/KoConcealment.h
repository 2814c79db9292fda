// Packet-loss concealment: fills a missing block of decoded samples from the recent past,
// starting at the last real sample and ramping to the repeated signal's first turning point.
#pragma once
#include <cstdint>

class CKoConcealmentImpl {
public:
    // history: ring size [samples]; limit: kept for the owner, not used by the algorithm.
    CKoConcealmentImpl(uint32_t history, uint32_t limit);
    virtual ~CKoConcealmentImpl();
    CKoConcealmentImpl(const CKoConcealmentImpl&) = delete;
    CKoConcealmentImpl& operator=(const CKoConcealmentImpl&) = delete;

    int Activate();   // 0 when the ring exists, 255 when it could not be allocated
    void Deactivate(); // frees the ring
    // Appends a played block to the history (only its last m_nHistory samples count).
    void Store(const int16_t* samples, uint32_t count);
    // Writes count filler samples; the history is not changed.
    void Conceal(int16_t* out, uint32_t count) const;

    uint32_t GetFill() const { return m_nFill; }
    uint32_t GetLimit() const { return m_nLimit; }

private:
    int16_t RingAt(uint32_t i) const { return m_pRing[i % m_nHistory]; }
    uint32_t ClosestCandidate(int last, uint32_t remaining, uint32_t count) const;
    static void Splice(int16_t* out, uint32_t count, int last);

    uint32_t m_nHistory = 0;
    uint32_t m_nLimit = 0;
    uint32_t m_nStart = 0; // ring index of the oldest sample
    uint32_t m_nFill = 0;  // samples stored, at most m_nHistory
    int16_t* m_pRing = nullptr;
};
