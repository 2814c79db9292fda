// The sparse bitmap of seen numbers behind CKoNumberOccurranceTracker.
#include "KoNumberOccurranceTracker.h"

#include "KoAlloc.h"

namespace {
// The three levels cover all 32-bit numbers: 256 tables of 4096 leaves of 512 * 8 bits. For
// example, 0x0100200D goes to root entry 1, table entry 2, byte 1 of the leaf, mask 0x20.
constexpr uint32_t kRootEntries = 256;
constexpr uint32_t kTableEntries = 4096;
constexpr uint32_t kLeafBytes = 512;

inline uint32_t RootIndex(DWORD n) {
    return n >> 24;
}
inline uint32_t TableIndex(DWORD n) {
    return (n >> 12) & 0xFFF;
}
inline uint32_t LeafByte(DWORD n) {
    return (n >> 3) & 0x1FF;
}
inline uint8_t Mask(DWORD n) {
    return uint8_t(1u << (n & 7));
}
} // namespace

CKoNumberOccurranceTracker::~CKoNumberOccurranceTracker() {
    Free();
}

void CKoNumberOccurranceTracker::Init() {
    Free();
    // If this allocation fails the root stays null, and Record() answers Refused for every number
    // until a later Init() succeeds.
    m_pRoot = static_cast<uint8_t***>(KoCalloc(kRootEntries, sizeof(uint8_t**)));
}

void CKoNumberOccurranceTracker::Free() {
    if (m_pRoot == nullptr) return;
    // Works from the leaves upwards, because each level holds the only pointers to the level below
    // it.
    for (uint32_t r = 0; r < kRootEntries; ++r) {
        uint8_t** table = m_pRoot[r];
        if (table == nullptr) continue;
        for (uint32_t t = 0; t < kTableEntries; ++t)
            KoFree(&table[t]);
        KoFree(&m_pRoot[r]);
    }
    KoFree(&m_pRoot);
    m_dwTables = 0;
    m_dwLeaves = 0;
}

void CKoNumberOccurranceTracker::Reset() {
    Free();
    Init();
}

uint8_t* CKoNumberOccurranceTracker::GetByte(DWORD n) {
    if (m_pRoot == nullptr) return nullptr;
    // Taken by reference, as is the leaf below, so that the assignment stores the new block in its
    // parent's slot.
    uint8_t**& table = m_pRoot[RootIndex(n)];
    if (table == nullptr) {
        if (m_dwTables >= kMaxTables) return nullptr;
        table = static_cast<uint8_t**>(KoCalloc(kTableEntries, sizeof(uint8_t*)));
        if (table == nullptr) return nullptr;
        ++m_dwTables;
    }
    uint8_t*& leaf = table[TableIndex(n)];
    if (leaf == nullptr) {
        // At the cap only numbers that need a new leaf fail; those that fall into an existing leaf
        // can still be recorded. A table created just above stays in place and counted.
        if (m_dwLeaves >= kMaxLeaves) return nullptr;
        leaf = static_cast<uint8_t*>(KoAlloc(kLeafBytes));
        if (leaf == nullptr) return nullptr;
        ++m_dwLeaves;
    }
    return leaf + LeafByte(n);
}

uint8_t* CKoNumberOccurranceTracker::FindByte(DWORD n) const {
    if (m_pRoot == nullptr) return nullptr;
    uint8_t** table = m_pRoot[RootIndex(n)];
    if (table == nullptr) return nullptr;
    uint8_t* leaf = table[TableIndex(n)];
    return leaf == nullptr ? nullptr : leaf + LeafByte(n);
}

bool CKoNumberOccurranceTracker::IsSet(DWORD n) const {
    const uint8_t* byte = FindByte(n);
    return byte != nullptr && (*byte & Mask(n)) != 0;
}

// A number that cannot be recorded is dropped silently here; Record() is the call that reports it.
void CKoNumberOccurranceTracker::Set(DWORD n) {
    uint8_t* byte = GetByte(n);
    if (byte != nullptr) *byte |= Mask(n);
}

KoOccurrence CKoNumberOccurranceTracker::Record(DWORD n) {
    // Looks without creating anything, so a number seen before is reported as Seen even when
    // memory or the cap is exhausted.
    if (IsSet(n)) return KoOccurrence::Seen;
    uint8_t* byte = GetByte(n);
    if (byte == nullptr) return KoOccurrence::Refused;
    *byte |= Mask(n);
    return KoOccurrence::New;
}

bool CKoNumberOccurranceTracker::TestAndSet(DWORD n) {
    return Record(n) != KoOccurrence::New;
}
