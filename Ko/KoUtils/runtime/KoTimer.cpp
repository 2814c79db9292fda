// CKoTimer: the timer list, firing, killing and the polling threads.
//
// Due events are collected under the list lock and delivered after it is released, under a
// separate notification lock that is recursive: a notification that runs at once on the
// timer thread (its component's thread has ended) may call SetTimer or KillTimer without
// touching a list being walked. Holding the notification lock while delivering keeps the
// promise that no KO_TIMER_FIRED reaches a component after the KO_TIMER_KILLED of its timer.
#include "KoTimer.h"

#include "KoAlloc.h"
#include "KoRuntimeServices.h"
#include "PlatformThread.h"

#include <algorithm>
#include <new>

CKoTimer* KoGetTimer() {
    static CKoTimer timer;
    return &timer;
}

CKoTimer::CKoTimer(uint64_t (*clock)()) : m_pfnClock(clock) {
    try {
        m_due.reserve(16);
    } catch (const std::bad_alloc&) {
    }
}

CKoTimer::~CKoTimer() {
    std::vector<TKoTimerInfo*> left;
    {
        CKoSafeLock guard(&m_lock);
        left.swap(m_timers);
    }
    CKoSafeLock notify(&m_notifyLock);
    for (TKoTimerInfo* info : left) {
        info->bEnded.store(true);
        info->pSink->NotifyTimeEvent(info->dwTimerId, KO_TIMER_REMOVED);
    }
    LetGo(left.data(), left.size());
}

uint64_t CKoTimer::Now() const {
    return m_pfnClock != nullptr ? m_pfnClock() : KoGetTickCount64();
}

// Under m_lock. The counter skips 0 and any id still in use when it wraps.
DWORD CKoTimer::TakeId() {
    for (;;) {
        DWORD id = m_dwNextId++;
        if (id == 0) continue;
        bool used = std::any_of(m_timers.begin(), m_timers.end(),
                                [id](const TKoTimerInfo* info) { return info->dwTimerId == id; });
        if (!used) return id;
    }
}

DWORD CKoTimer::SetTimer(IKoTimerSink* sink, int64_t intervalMs, bool repeat) {
    if (sink == nullptr) return 0;
    try {
        auto* info = new TKoTimerInfo;
        uint64_t interval = intervalMs < 0 ? 0 : static_cast<uint64_t>(intervalMs);
        sink->Reference();
        info->ullDue = Now() + interval;
        info->ullInterval = interval;
        info->bRepeat = repeat ? 1 : 0;
        info->pSink = sink;
        CKoSafeLock guard(&m_lock);
        try {
            m_timers.push_back(info);
        } catch (const std::bad_alloc&) {
            guard.Unlock();
            sink->Unreference();
            delete info;
            return 0;
        }
        info->dwTimerId = TakeId();
        return info->dwTimerId;
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
        return 0;
    }
}

bool CKoTimer::KillTimer(DWORD timerId) {
    if (timerId == 0) return false;
    TKoTimerInfo* info = nullptr;
    {
        CKoSafeLock guard(&m_lock);
        auto found =
            std::find_if(m_timers.begin(), m_timers.end(),
                         [timerId](const TKoTimerInfo* t) { return t->dwTimerId == timerId; });
        if (found == m_timers.end()) return false;
        info = *found;
        m_timers.erase(found);
        info->bEnded.store(true);
    }
    {
        // Waits for a delivery under way, so its KO_TIMER_FIRED comes first.
        CKoSafeLock notify(&m_notifyLock);
        info->pSink->NotifyTimeEvent(timerId, KO_TIMER_KILLED);
    }
    LetGo(&info, 1);
    return true;
}

void CKoTimer::LetGo(TKoTimerInfo* const* infos, size_t count) {
    // Few records end at once; release the sinks outside the list lock.
    for (size_t i = 0; i < count; ++i) {
        TKoTimerInfo* info = infos[i];
        bool last = false;
        {
            CKoSafeLock guard(&m_lock);
            last = --info->lShares == 0;
        }
        if (!last) continue;
        info->pSink->Unreference();
        delete info;
    }
}

void CKoTimer::FireDueTimers() {
    CKoSafeLock notify(&m_notifyLock);
    if (m_bFiring) return; // called from inside one of its own notifications
    struct Firing {
        bool& flag;
        explicit Firing(bool& f) : flag(f) { flag = true; }
        ~Firing() { flag = false; }
        Firing(const Firing&) = delete;
        Firing& operator=(const Firing&) = delete;
    } firing(m_bFiring);
    m_due.clear();
    {
        CKoSafeLock guard(&m_lock);
        const uint64_t now = Now();
        for (size_t i = 0; i < m_timers.size();) {
            TKoTimerInfo* info = m_timers[i];
            if (info->ullDue > now) {
                ++i;
                continue;
            }
            TDue due;
            due.pInfo = info;
            due.bOneShot = info->bRepeat == 0;
            if (due.bOneShot) {
                // The list's share passes to the delivery; KillTimer no longer finds it.
                m_timers.erase(m_timers.begin() + static_cast<ptrdiff_t>(i));
                info->bEnded.store(true);
            } else {
                ++info->lShares;
                // Keeps its phase after a short delay; after a whole interval or more it
                // restarts from now. Missed periods are not made up.
                info->ullDue += info->ullInterval;
                if (info->ullDue <= now) info->ullDue = now + info->ullInterval;
                ++i;
            }
            try {
                m_due.push_back(due);
            } catch (const std::bad_alloc&) {
                // Undo this one; it fires at the next poll.
                if (due.bOneShot) {
                    m_timers.insert(m_timers.begin() + static_cast<ptrdiff_t>(i), info);
                    info->bEnded.store(false);
                    ++i;
                } else {
                    --info->lShares;
                    info->ullDue = now;
                }
                break;
            }
        }
    }
    for (const TDue& due : m_due) {
        TKoTimerInfo* info = due.pInfo;
        if (due.bOneShot) {
            info->pSink->NotifyTimeEvent(info->dwTimerId, KO_TIMER_FIRED);
            info->pSink->NotifyTimeEvent(info->dwTimerId, KO_TIMER_REMOVED);
        } else if (!info->bEnded.load()) {
            info->pSink->NotifyTimeEvent(info->dwTimerId, KO_TIMER_FIRED);
        }
        LetGo(&info, 1);
    }
}

CKoTimer::CKoTimerThread* CKoTimer::StartThread(DWORD resolutionMs, int priority) {
    CKoTimerThread* thread = nullptr;
    try {
        thread = new CKoTimerThread(this, resolutionMs);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Reference(); // the thread's reference on the timer
    if (!thread->Start(INFINITE, priority)) {
        thread->m_pTimer.store(nullptr);
        Unreference();
        thread->Unreference();
        return nullptr;
    }
    return thread;
}

void CKoTimer::StopThread(CKoTimerThread* thread) {
    if (thread == nullptr || thread->GetTimer() != this) return;
    thread->Stop(INFINITE);
    thread->m_pTimer.store(nullptr, std::memory_order_release);
    thread->Unreference();
    Unreference();
}

size_t CKoTimer::GetTimerCount() {
    CKoSafeLock guard(&m_lock);
    return m_timers.size();
}

// ---- the polling thread

CKoTimer::CKoTimerThread::CKoTimerThread(CKoTimer* timer, DWORD resolutionMs)
    : m_dwResolution(resolutionMs == 0 ? 1 : resolutionMs), m_pTimer(timer) {}

bool CKoTimer::CKoTimerThread::WaitUntilOrStop(uint64_t deadlineNs) {
    constexpr uint64_t kNsPerMs = 1000000;
    for (;;) {
        const uint64_t seen = platform::QueuePostCount();
        if (IsStopRequested()) return false;
        const uint64_t now = platform::MonotonicNs();
        if (now >= deadlineNs) return true;
        // Rounded up, so the wait never ends before the deadline.
        const uint64_t ms = (deadlineNs - now + kNsPerMs - 1) / kNsPerMs;
        platform::WaitForPostAfter(seen, static_cast<uint32_t>(ms));
    }
}

int32_t CKoTimer::CKoTimerThread::OnRun() {
    constexpr uint64_t kNsPerMs = 1000000;
    const uint64_t period = uint64_t{m_dwResolution} * kNsPerMs;
    // Deadlines on whole milliseconds of the monotonic clock, the clock timers are due on.
    uint64_t next = (platform::MonotonicNs() / kNsPerMs) * kNsPerMs + period;
    while (!IsStopRequested()) {
        // The stop request posts a quit to this thread's queue, so shutdown waits for no tick.
        if (!WaitUntilOrStop(next)) break;
        CKoTimer* timer = GetTimer();
        if (timer == nullptr) break;
        try {
            timer->FireDueTimers();
        } catch (...) {
            KoRuntimeLogThreadFatal("FATAL: Caught unhandled exception on timer thread ID: ",
                                    platform::CurrentThreadId());
        }
        // Absolute deadlines do not drift; after a stall, skip to the next one ahead.
        next += period;
        uint64_t now = platform::MonotonicNs();
        if (next <= now) next += ((now - next) / period + 1) * period;
    }
    return GetStopCount();
}
