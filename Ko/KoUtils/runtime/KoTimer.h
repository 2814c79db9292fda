// The process-wide timer: components add timers with their own IKoTimerSink proxy as sink,
// and timer threads polling at a fixed resolution deliver the events, which the proxies
// post to the components' threads.
#pragma once
#include "KoInterfaceTable.h"
#include "KoLock.h"
#include "KoReference.h"
#include "KoThread.h"
#include "KoTypes.h"

#include <atomic>
#include <cstdint>
#include <vector>

// NotifyTimeEvent's reason: KO_TIMER_FIRED, KO_TIMER_KILLED or KO_TIMER_REMOVED. The
// result is ignored. Components pass their CKoProxyIKoTimerSink as the sink.
#define KO_INTERFACE_TABLE_IKoTimerSink(METHOD)                                                    \
    METHOD(6, NotifyTimeEvent, (DWORD, timerId), (DWORD, reason))

KO_DEFINE_INTERFACE(IKoTimerSink, "{0748D919-D117-4e0b-9835-04F37942A5E5}", nullptr);

constexpr DWORD KO_TIMER_FIRED = 0;   // due
constexpr DWORD KO_TIMER_KILLED = 1;  // removed by KillTimer
constexpr DWORD KO_TIMER_REMOVED = 2; // a one-shot timer fired, or the timer object is destroyed

// No lock of the timer is held while a sink is notified, so a notification that runs at
// once (its component's thread has ended) may call SetTimer and KillTimer.
class CKoTimer : public CKoReference {
public:
    // One timer. Records are shared by the list and by notifications under way; the sink
    // reference goes when the last of them lets go.
    struct TKoTimerInfo {
        uint64_t ullDue = 0;      // [ms] on the timer's clock
        uint64_t ullInterval = 0; // [ms]
        DWORD dwTimerId = 0;
        BYTE bRepeat = 0;
        IKoTimerSink* pSink = nullptr;   // one reference held
        int32_t lShares = 1;             // under the timer lock
        std::atomic<bool> bEnded{false}; // killed or removed: no more events
    };

    // Polls a timer every resolution [ms] at absolute deadlines; its queue only carries the
    // stop request.
    class CKoTimerThread : public CKoThread {
    public:
        CKoTimerThread(CKoTimer* timer, DWORD resolutionMs);
        int32_t OnRun() override;
        DWORD GetResolution() const { return m_dwResolution; }
        CKoTimer* GetTimer() const { return m_pTimer.load(std::memory_order_acquire); }

    private:
        friend class CKoTimer;
        // Waits until deadlineNs [ns, monotonic]; false when a stop was requested first.
        bool WaitUntilOrStop(uint64_t deadlineNs);

        DWORD m_dwResolution = 0;
        std::atomic<CKoTimer*> m_pTimer{nullptr}; // one reference held; null once stopped
    };

    // clock [ms]: null means KoGetTickCount64 (tests inject their own).
    explicit CKoTimer(uint64_t (*clock)() = nullptr);
    // Delivers KO_TIMER_REMOVED to every timer left.
    ~CKoTimer() override;

    // A new timer due intervalMs [ms] from now (a negative interval counts as 0), repeating
    // or one-shot. Returns its id (never 0), or 0 for a null sink or when memory ran out.
    DWORD SetTimer(IKoTimerSink* sink, int64_t intervalMs, bool repeat);
    // Removes the timer and delivers KO_TIMER_KILLED. False for 0 or an unknown id.
    bool KillTimer(DWORD timerId);
    // Delivers KO_TIMER_FIRED for each due timer, oldest first; a repeating timer fires at
    // most once per call; a one-shot timer then gets KO_TIMER_REMOVED and is gone.
    void FireDueTimers();
    // Starts a thread that polls this timer every resolutionMs [ms]; the caller keeps it
    // until StopThread. Null when it cannot start.
    CKoTimerThread* StartThread(DWORD resolutionMs, int priority);
    // Stops and releases a thread of this timer; anything else is ignored.
    void StopThread(CKoTimerThread* thread);

    size_t GetTimerCount();

protected:
    DWORD m_dwNextId = 1; // under m_lock

private:
    struct TDue {
        TKoTimerInfo* pInfo = nullptr;
        bool bOneShot = false;
    };
    uint64_t Now() const;
    DWORD TakeId();
    // Drops shares of records; sinks of the last ones are released outside the lock.
    void LetGo(TKoTimerInfo* const* infos, size_t count);

    CKoLock m_lock;                      // the list and the next id
    CKoLock m_notifyLock;                // one notifier at a time, so no event overtakes a kill
    std::vector<TKoTimerInfo*> m_timers; // in order of creation
    std::vector<TDue> m_due;             // scratch of FireDueTimers, under m_notifyLock
    bool m_bFiring = false;              // under m_notifyLock
    uint64_t (*m_pfnClock)() = nullptr;
};

// The process-wide timer.
CKoTimer* KoGetTimer();
