// CDovSIPResolver: the cache of SIP server lookups and the worker thread that runs them.
#include "DovSIPResolver.h"

#include "DovSIPDestinations.h"
#include "KoAlloc.h"
#include "KoDns.h"

#include <cctype>

namespace {

thread_local CDovSIPResolver* t_pResolver = nullptr;

void Append(CKoList<CKoIPAddress>& out, const CKoList<CKoIPAddress>& more) {
    for (const CKoIPAddress& address : more)
        out.AddTail(address);
}

} // namespace

CDovSIPResolver::CDovSIPResolver() : m_Worker([this] { Run(); }) {}

CDovSIPResolver::~CDovSIPResolver() {
    if (t_pResolver == this) t_pResolver = nullptr;
    {
        std::lock_guard guard(m_lock);
        m_bStop = true;
        m_Jobs.clear();
    }
    m_wake.notify_all();
    m_Worker.join();
}

CDovSIPResolver* CDovSIPResolver::ForThisThread() {
    return t_pResolver;
}

void CDovSIPResolver::SetForThisThread(CDovSIPResolver* resolver) {
    t_pResolver = resolver;
}

size_t CDovSIPResolver::GetPending() {
    std::lock_guard guard(m_lock);
    return m_Jobs.size() + m_nRunning;
}

// Frees room for a new name: an expired one that waits for nothing, else any idle one.
void CDovSIPResolver::DropOneName(uint64_t now) {
    auto idle = m_Entries.end();
    for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
        if (it->second.pending) continue;
        if (it->second.expiry <= now) {
            m_Entries.erase(it);
            return;
        }
        if (idle == m_Entries.end()) idle = it;
    }
    if (idle != m_Entries.end()) m_Entries.erase(idle);
}

bool CDovSIPResolver::Find(const CKoString& host, uint16_t port, const char* service, bool srvOnly,
                           const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out) {
    std::string key = std::string(srvOnly ? "srv " : "sip ") + (service ? service : "") + ' ' +
                      std::string(host.GetString(), size_t(host.GetLength())) + ':' +
                      std::to_string(port);
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const uint64_t now = KoGetTickCount64();
    std::lock_guard guard(m_lock);
    auto found = m_Entries.find(key);
    if (found == m_Entries.end()) {
        if (m_Entries.size() >= kMaxNames) DropOneName(now);
        if (m_Entries.size() >= kMaxNames) return false;
        found = m_Entries.emplace(key, TEntry()).first;
    }
    TEntry& entry = found->second;
    // A lookup starts for a new name and for one whose answer is out of date; the old
    // answer is given meanwhile.
    if (!entry.pending && (!entry.known || entry.expiry <= now) && m_Jobs.size() < kMaxWaiting) {
        TJob job;
        job.key = key;
        job.host = host.GetString();
        job.port = port;
        job.service = service ? service : "";
        job.srvOnly = srvOnly;
        job.dnsServers = dnsServers;
        m_Jobs.push_back(std::move(job));
        entry.pending = true;
        m_wake.notify_one();
    }
    if (!entry.known) return false;
    Append(out, entry.addresses);
    return true;
}

void CDovSIPResolver::Run() {
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [&] { return m_bStop || !m_Jobs.empty(); });
        if (m_bStop) return;
        TJob job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        ++m_nRunning;
        guard.unlock();
        CKoList<CKoIPAddress> addresses(10);
        if (job.srvOnly)
            CKoDns::QuerySRV(job.service.c_str(), job.host.c_str(), &job.dnsServers, &addresses, 0,
                             800);
        else
            DovResolveSIPServerNow(CKoString(job.host.c_str()), job.port, job.service.c_str(),
                                   job.dnsServers, addresses);
        guard.lock();
        --m_nRunning;
        auto found = m_Entries.find(job.key);
        if (found == m_Entries.end()) continue;
        TEntry& entry = found->second;
        entry.pending = false;
        entry.known = true;
        entry.addresses = addresses;
        entry.expiry = KoGetTickCount64() + (addresses.IsEmpty() ? kKeepFailureMs : kKeepAnswerMs);
    }
}
