// CKoProxyRegistrar: the lifetime list, phase broadcasts and their acknowledgements.
#include "KoProxyRegistrar.h"

#include "KoAlloc.h"
#include "KoRuntimeServices.h"
#include "PlatformQueue.h"

#include <algorithm>
#include <string>

// Does not lock by itself, so the caller must hold m_lock while the result matters, as
// RegisterLifeTime does from this check to its push_back.
bool CKoProxyRegistrar::IsListedLifeTime(CKoLifeTime* lifeTime) const {
    return std::find(m_lifeTimes.begin(), m_lifeTimes.end(), lifeTime) != m_lifeTimes.end();
}

bool CKoProxyRegistrar::RegisterLifeTime(CKoLifeTime* lifeTime, HWND window, DWORD threadId) {
    if (lifeTime == nullptr || (window == nullptr && threadId == 0)) return false;
    try {
        CKoSafeLock guard(&m_lock);
        if (IsListedLifeTime(lifeTime)) return false;
        // Growing the vector first means push_back cannot throw once the reference is taken; a
        // failed allocation here leaves neither a reference nor a list entry behind.
        m_lifeTimes.reserve(m_lifeTimes.size() + 1);
        CKoProxyIKoLifeTime* proxy = lifeTime->GetLifeTimeProxy();
        proxy->SetTarget(lifeTime->GetLifeTimeFace(), lifeTime->GetReferenceFace(), window,
                         threadId);
        // One more reference on the object, dropped by Unregister or ReleaseLifeTimes.
        proxy->GetInterfaceFace()->Reference();
        m_lifeTimes.push_back(lifeTime);
        return true;
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
        return false;
    }
}

void CKoProxyRegistrar::ReleaseLifeTimes() {
    try {
        std::vector<CKoLifeTime*> lifeTimes;
        {
            CKoSafeLock guard(&m_lock);
            // Taking the whole list under the lock gives each reference exactly one owner. The
            // nodes forget their objects in the same step, so none still claims an entry that is
            // gone, and the releases then run without the lock.
            lifeTimes.swap(m_lifeTimes);
            for (STKoManagerRegistrarObjectNode& node : m_objects)
                node.pLifeTime = nullptr;
        }
        // Each release is posted to the object's own thread.
        for (CKoLifeTime* lifeTime : lifeTimes)
            lifeTime->GetLifeTimeProxy()->GetInterfaceFace()->Unreference();
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
}

// The object's own count falls before the total, so a report names only objects that still owe an
// answer. A null lifeTime lowers the total alone.
void CKoProxyRegistrar::AcknowledgeLifeTime(CKoLifeTime* lifeTime) {
    if (lifeTime != nullptr) lifeTime->PendingPhases().fetch_sub(1, std::memory_order_acq_rel);
    // fetch_sub returns the old value, hence the extra minus 1: with three pending, the calls
    // compute 2, 1 and 0, and only the third goes on to wake the broadcaster.
    if (m_lPending.fetch_sub(1, std::memory_order_acq_rel) - 1 != 0) return;
    // The last one wakes a waiting broadcast at once instead of at its next poll.
    DWORD broadcaster = m_dwBroadcaster.load(std::memory_order_acquire);
    if (broadcaster != 0) platform::WakeThread(broadcaster);
}

// A wait copies both limits when it begins, so a change made during a wait takes effect from the
// next one.
void CKoProxyRegistrar::SetBroadcastLimits(DWORD giveUpMs, DWORD reportEveryMs) {
    CKoSafeLock guard(&m_lock);
    m_dwGiveUpMs = giveUpMs;
    m_dwReportEveryMs = reportEveryMs;
}

void CKoProxyRegistrar::ReportWaiting(int phase, const char* what) {
    try {
        std::string text = "Lifetime phase " + std::to_string(phase) + ": " + what;
        CKoSafeLock guard(&m_lock);
        for (CKoLifeTime* lifeTime : m_lifeTimes) {
            if (lifeTime->PendingPhases().load(std::memory_order_acquire) <= 0) continue;
            text += " ";
            text += lifeTime->GetLifeTimeName();
            text += " (thread ";
            text += std::to_string(lifeTime->GetLifeTimeProxy()->GetThreadId());
            text += ")";
        }
        // The text is complete here, so the output services and their hooks run without the
        // registrar lock.
        guard.Unlock();
        KoRuntimeDebugOutput(text.c_str());
        KoRuntimeLog(text.c_str());
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
}

bool CKoProxyRegistrar::BroadcastLifeTime(int phase, bool wait) {
    try {
        CKoSafeLock guard(&m_lock);
        m_lPending.store(0, std::memory_order_release);
        // Published before the first post, because an acknowledgement may arrive while the loop is
        // still posting.
        if (wait) m_dwBroadcaster.store(platform::CurrentThreadId(), std::memory_order_release);
        // A phase that runs at once (its thread is gone) may change the list.
        std::vector<CKoLifeTime*> lifeTimes = m_lifeTimes;
        for (CKoLifeTime* lifeTime : lifeTimes) {
            // Both counts rise before the call is posted; a component that answers at once would
            // otherwise take them below zero.
            m_lPending.fetch_add(1, std::memory_order_acq_rel);
            lifeTime->PendingPhases().fetch_add(1, std::memory_order_acq_rel);
            CKoProxyIKoLifeTime* proxy = lifeTime->GetLifeTimeProxy();
            // Phase 2 goes out as Init(2) and phase 5 as Done(5), while 8 or -1 becomes Custom.
            if (phase >= 0 && phase <= 3)
                proxy->Init(phase);
            else if (phase >= 4 && phase <= 7)
                proxy->Done(phase);
            else
                proxy->Custom(phase);
        }
        guard.Unlock();
        if (!wait) return true;
        bool done = WaitForAcknowledgements(phase);
        m_dwBroadcaster.store(0, std::memory_order_release);
        return done;
    } catch (...) {
        m_dwBroadcaster.store(0, std::memory_order_release);
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
        return false;
    }
}

bool CKoProxyRegistrar::WaitForAcknowledgements(int phase) {
    DWORD giveUpMs = 0, reportEveryMs = 0;
    {
        CKoSafeLock guard(&m_lock);
        giveUpMs = m_dwGiveUpMs;
        reportEveryMs = m_dwReportEveryMs;
    }
    // Shutdown phases give up, so the process can always exit.
    const bool limited = phase == 5 || phase == 6;
    const uint64_t start = KoGetTickCount64();
    uint64_t nextReport = start + reportEveryMs;
    const platform::MessageFilter onlyWork{nullptr, KoCWMWorkDispatcher, KoCWMWorkDispatcher};
    for (;;) {
        // Read before the queue is checked, so a post arriving between the check and the wait
        // below ends that wait at once.
        uint64_t seen = platform::QueuePostCount();
        // Only posted work runs here; every other message of this thread stays queued.
        MSG message;
        if (platform::PeekNextMessage(&message, onlyWork, true)) {
            KoDispatchWork(&message);
            // Posted work is drained before the count and the time limits are looked at, so a long
            // work item delays both checks.
            continue;
        }
        if (m_lPending.load(std::memory_order_acquire) == 0) return true;
        uint64_t now = KoGetTickCount64();
        // Tested before the periodic report: with the defaults, phase 5 reports about every 5
        // seconds and at 30 seconds logs only that it gave up. Phase 4 has no such limit.
        if (limited && now - start >= giveUpMs) {
            ReportWaiting(phase, "gave up waiting for");
            return false;
        }
        if (now >= nextReport) {
            ReportWaiting(phase, "still waiting for");
            // Counted from now rather than from the missed deadline, so a long work item is not
            // followed by a burst of reports.
            nextReport = now + reportEveryMs;
        }
        platform::WaitForPostAfter(seen, 50);
    }
}
