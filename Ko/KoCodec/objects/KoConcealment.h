// Packet-loss concealment: fills a missing block of decoded samples from the recent past,
// starting at the last real sample and ramping to the repeated signal's first turning point.
#pragma once
#include "KoObjectControl.h"
#include "KoSignalObjects.h"

#include <cstdint>

class CKoConcealmentImpl : public IKoConcealment, public IObjectControl, public CKoReference {
public:
    // history: ring size [samples]; limit: kept for the owner, not used by the algorithm.
    CKoConcealmentImpl(uint32_t history, uint32_t limit);
    CKoConcealmentImpl(const CKoConcealmentImpl&) = delete;
    CKoConcealmentImpl& operator=(const CKoConcealmentImpl&) = delete;

    KO_REFERENCE_FACE()

    void Store(const int16_t* samples, uint32_t count) override;
    void Conceal(int16_t* out, uint32_t count) override;
    int Activate() override;    // 0 when the ring exists, 255 when it could not be allocated
    void Deactivate() override; // frees the ring

    uint32_t GetFill() const { return m_nFill; }
    uint32_t GetLimit() const { return m_nLimit; }

protected:
    ~CKoConcealmentImpl() override;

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
