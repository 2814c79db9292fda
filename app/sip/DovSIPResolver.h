// CDovSIPResolver: SIP server names looked up on a thread of their own (RFC 3263 over DNS SRV
// and the system resolver), so that the thread that asks never waits on DNS. Answers are
// kept for a while and failures too (RFC 2308 section 5), and an answer whose time is up is
// still given while its refresh runs.
#pragma once
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

// Made and used by the SIP component on its thread; the worker thread only runs lookups.
class CDovSIPResolver {
public:
    // [ms] how long an answer and a failure are taken as they stand.
    static constexpr uint64_t kKeepAnswerMs = 60000;
    static constexpr uint64_t kKeepFailureMs = 30000;
    // Names kept and lookups waiting at most: names a peer writes must not grow either
    // without bound.
    static constexpr size_t kMaxNames = 1024;
    static constexpr size_t kMaxWaiting = 64;

    CDovSIPResolver();
    // Stops the worker once the lookup under way, if any, has ended.
    ~CDovSIPResolver();
    CDovSIPResolver(const CDovSIPResolver&) = delete;
    CDovSIPResolver& operator=(const CDovSIPResolver&) = delete;

    // The answer for host and port as DovResolveSIPServer gives it (srvOnly: the SRV records
    // of service alone): true with the addresses appended to out (none for a failure) when
    // one is known; false when the lookup was only started (or is still under way).
    bool Find(const CKoString& host, uint16_t port, const char* service, bool srvOnly,
              const CKoList<CKoIPAddress>& dnsServers, CKoList<CKoIPAddress>& out);
    // Lookups waiting or under way.
    size_t GetPending();

    // The resolver through which the SIP lookups of the calling thread go; null (the
    // default): they block on that thread.
    static CDovSIPResolver* ForThisThread();
    static void SetForThisThread(CDovSIPResolver* resolver);

private:
    struct TJob {
        std::string key;
        std::string host; // a copy of its own: a CKoString's buffer is shared between copies
                          // without a lock, so none crosses to the worker
        uint16_t port = 0;
        std::string service;
        bool srvOnly = false;
        CKoList<CKoIPAddress> dnsServers{10};
    };
    struct TEntry {
        bool known = false;   // an answer (or failure) has come
        bool pending = false; // a lookup waits or runs
        uint64_t expiry = 0;
        CKoList<CKoIPAddress> addresses{10};
    };

    void Run();
    void DropOneName(uint64_t now);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TJob> m_Jobs;
    std::unordered_map<std::string, TEntry> m_Entries;
    size_t m_nRunning = 0;
    bool m_bStop = false;
    std::thread m_Worker;
};
