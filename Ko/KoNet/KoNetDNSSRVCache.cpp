// CKoNetDNSSRVCache: the process-wide cache of SRV lookups, case-blind by query name.
#include "KoAlloc.h"
#include "KoDns.h"

#include <atomic>

namespace {

std::atomic<CKoNetDNSSRVCache::ClockFn> g_clock{nullptr};

} // namespace

CKoNetDNSSRVCache::STKoDNSSRVEntry&
CKoNetDNSSRVCache::STKoDNSSRVEntry::operator=(const STKoDNSSRVEntry& other) {
    if (this == &other) return *this;
    expiry = other.expiry;
    addresses = other.addresses;
    return *this;
}

CKoNetDNSSRVCache::CKoNetDNSSRVCache() : m_map(true, 17, 10) {}

CKoNetDNSSRVCache::~CKoNetDNSSRVCache() = default;

bool CKoNetDNSSRVCache::Lookup(const CKoString& name, CKoList<CKoIPAddress>* out) {
    CKoSafeLock guard(this);
    auto* node = m_map.GetNodeAt(name);
    if (node == nullptr || Now() > node->value.expiry) return false;
    *out = node->value.addresses;
    return true;
}

void CKoNetDNSSRVCache::Insert(const CKoString& name, uint64_t expiry,
                               const CKoList<CKoIPAddress>& addresses) {
    CKoSafeLock guard(this);
    // Expired entries go whenever an answer is stored, so the cache holds only live names.
    const uint64_t now = Now();
    for (auto* pos = m_map.GetHeadPosition(); pos != nullptr;) {
        auto* node = m_map.GetNextNode(pos);
        if (now > node->value.expiry) m_map.RemoveAt(node);
    }
    if (expiry == 0) {
        m_map.Remove(name);
        return;
    }
    // The key gets a buffer of its own: the caller's string stays on the caller's thread,
    // while the cache's copy is touched by every thread that takes the lock.
    STKoDNSSRVEntry& entry = m_map[CKoString(name.GetString())];
    entry.expiry = expiry;
    entry.addresses = addresses;
}

uint32_t CKoNetDNSSRVCache::GetCount() {
    CKoSafeLock guard(this);
    return m_map.GetCount();
}

void CKoNetDNSSRVCache::SetClock(ClockFn clock) {
    g_clock.store(clock);
}

uint64_t CKoNetDNSSRVCache::Now() {
    ClockFn clock = g_clock.load();
    return clock != nullptr ? clock() : KoGetTickCount64();
}

CKoNetDNSSRVCache* KoNetGetDNSSRVCache() {
    // Never destroyed: lookups on threads that outlive main's return still find it.
    static CKoNetDNSSRVCache* cache = new CKoNetDNSSRVCache;
    return cache;
}
