// CKoNumberOccurranceTracker: the set of 32-bit numbers seen so far (the replay guard of the
// message clients), kept in a sparse three-level bitmap whose memory is capped.
#pragma once
#include "KoTypes.h"

#include <cstdint>

enum class KoOccurrence {
    New,     // not seen before; now recorded
    Seen,    // seen before
    Refused, // could not be recorded (not initialised, out of memory or over the cap)
};

// A number n is bit (n & 7) of byte (n >> 3) & 0x1FF of the leaf at table index
// (n >> 12) & 0xFFF of the second-level table at root index n >> 24. Levels are created on
// first use. One thread uses a tracker; it takes no lock.
class CKoNumberOccurranceTracker {
public:
    // Memory cap: second-level tables (16 KB each) and leaves (512 bytes each, 4096 numbers).
    static constexpr uint32_t kMaxTables = 64;
    static constexpr uint32_t kMaxLeaves = 16384;

    CKoNumberOccurranceTracker() = default;
    ~CKoNumberOccurranceTracker();
    CKoNumberOccurranceTracker(const CKoNumberOccurranceTracker&) = delete;
    CKoNumberOccurranceTracker& operator=(const CKoNumberOccurranceTracker&) = delete;

    // Allocates an empty root (freeing whatever was there).
    void Init();
    // Frees every level; harmless when empty.
    void Free();
    // Free, then Init: every number is unseen again.
    void Reset();

    // n's leaf byte, created on the way; null without a root, on exhaustion or over the cap.
    uint8_t* GetByte(DWORD n);
    // n's leaf byte without creating anything; null where a level is missing.
    uint8_t* FindByte(DWORD n) const;

    bool IsSet(DWORD n) const;
    void Set(DWORD n);
    // Tests n, then records it.
    KoOccurrence Record(DWORD n);
    // True when n was seen before or cannot be recorded (a frame the caller must refuse);
    // false for a new number, which is now recorded.
    bool TestAndSet(DWORD n);

    uint32_t GetTableCount() const { return m_dwTables; }
    uint32_t GetLeafCount() const { return m_dwLeaves; }

private:
    uint8_t*** m_pRoot = nullptr; // 256 tables of 4096 leaves of 512 bytes
    uint32_t m_dwTables = 0;
    uint32_t m_dwLeaves = 0;
};
