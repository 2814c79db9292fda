// CDovSIPAnswerCache: what the SIP component keeps of a request it answered without a call
// record (an OPTIONS outside any dialog): the To tag of its answer, so that a retransmission
// gets the same answer (RFC 3261 section 17.2.2), for as long as the client may resend.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

// Used on the SIP component's thread only; no locks. Holds at most kMaxEntries entries: the
// oldest goes first, so a flood cannot grow it without bound (an evicted request that comes
// again is simply answered again, with a new tag).
class CDovSIPAnswerCache {
public:
    static constexpr size_t kMaxEntries = 4096;
    // RFC 3261 section 17.2.2, Timer J for UDP: 64 x T1.
    static constexpr uint64_t kKeepMs = 64 * 500;

    // The tag kept for key, or null.
    const std::string* Find(const std::string& key) const {
        auto found = m_Tags.find(key);
        return found == m_Tags.end() ? nullptr : &found->second;
    }
    void Remember(const std::string& key, const std::string& tag, uint64_t now) {
        if (!m_Tags.emplace(key, tag).second) return;
        m_Order.push_back({now + kKeepMs, key});
        while (m_Order.size() > kMaxEntries)
            Drop();
    }
    // Forgets every entry whose time has passed [ms].
    void Expire(uint64_t now) {
        while (!m_Order.empty() && m_Order.front().first <= now)
            Drop();
    }
    size_t GetCount() const { return m_Tags.size(); }
    void Clear() {
        m_Tags.clear();
        m_Order.clear();
        m_Order.shrink_to_fit();
    }

private:
    void Drop() {
        m_Tags.erase(m_Order.front().second);
        m_Order.pop_front();
    }

    std::unordered_map<std::string, std::string> m_Tags;
    std::deque<std::pair<uint64_t, std::string>> m_Order; // expiry, key; oldest first
};
