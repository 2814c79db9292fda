// CKoEvent, a reference-counted event, and CKoThread, the reference-counted thread with
// overridable steps (initialise, run, exit) and a message loop in which posted work runs
// first. CKoQueueThread is the component thread: the loop and nothing else.
#pragma once
#include "KoReference.h"
#include "KoTypes.h"
#include "KoWork.h"
#include "PlatformEvent.h"
#include "PlatformThread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Results of waits on a thread's initialisation.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Thread priority levels (applied best effort).
constexpr int THREAD_PRIORITY_IDLE = platform::kPriorityIdle;
constexpr int THREAD_PRIORITY_LOWEST = platform::kPriorityLowest;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = platform::kPriorityBelowNormal;
constexpr int THREAD_PRIORITY_NORMAL = platform::kPriorityNormal;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = platform::kPriorityAboveNormal;
constexpr int THREAD_PRIORITY_HIGHEST = platform::kPriorityHighest;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = platform::kPriorityTimeCritical;

// A manual-reset event, shared by reference count.
class CKoEvent : public CKoReference {
public:
    CKoEvent() = default;
    ~CKoEvent() override;

    // Makes the event (not set); true when it exists.
    bool Create();
    void Close();
    void Set();
    // -1: no event; 0: set; 1: timeoutMs [ms] passed first.
    int Wait(DWORD timeoutMs);

private:
    std::mutex m_lock;
    std::shared_ptr<platform::Event> m_hEvent;
};

// Lifecycle: idle after construction; running from a successful Start until its thread
// leaves ThreadMain; idle again after Stop. The creator holds one reference and the running
// thread another, which it drops as it ends. Start, Stop, RequestStop and PostMessage are
// called from other threads; the steps run on the thread itself.
class CKoThread : public CKoReference {
public:
    CKoThread() = default;
    // Stops a thread that still runs (waiting for it), unless called on that thread.
    ~CKoThread() override;

    // Starts the thread (stopping an earlier run first). A non-zero initWaitMs [ms] waits that
    // long for the thread to reach its initialisation step; a non-zero priority is applied.
    // False, with the object idle, when the thread cannot be made or the wait fails, or
    // while a thread that an earlier Stop let go is still running.
    bool Start(DWORD initWaitMs, int priority);
    // Asks the thread to stop and waits up to timeoutMs [ms]. True when it ended (or none
    // ran). On time-out the thread is let go, never killed: it ends by itself later, with
    // its stop request still standing, and false is returned. The object is idle after.
    bool Stop(DWORD timeoutMs);
    // False when no thread runs; otherwise posts to the thread's queue.
    bool PostMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Sets the initialisation signal (for a waiter that consumed it and must leave it set).
    void SignalInit();

    DWORD GetThreadId() const { return m_dwThreadId.load(std::memory_order_acquire); }
    int32_t GetStopCount() const { return m_lStopCount.load(std::memory_order_acquire); }

    virtual bool OnInit();
    virtual void OnExit();
    // Without a message loop: runs until a stop is requested; returns the stop count.
    virtual int32_t OnRun();
    // Sees each non-work message before it goes to its window; true keeps it from there.
    virtual bool PreTranslateMessage(MSG* message);
    virtual bool HasMessageQueue();
    virtual bool RunsMessageLoop();
    // True when the thread may be the platform's host thread (the user interface's thread)
    // instead of a new one.
    virtual bool RunsOnHostThread();
    virtual bool IsRunning();
    // Consumes the initialisation signal when it is there.
    virtual bool IsInitialized();
    // WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED when no thread was started.
    virtual DWORD WaitForInit(DWORD timeoutMs);
    virtual bool IsStopRequested();
    // Sets the initialisation signal, then OnInit.
    virtual bool InitInternal();
    // Sets the initialisation signal, hands the thread's error stack to the sinks, OnExit.
    virtual void ExitInternal();
    virtual void RunInternal();
    // Raises the stop count and posts WM_QUIT when the thread has a queue.
    virtual void RequestStop();
    // The thread's body: queue, InitInternal, loop or RunInternal, ExitInternal; then the
    // work still queued is discarded and the thread's reference dropped.
    virtual void ThreadMain();

protected:
    // Runs the message loop until WM_QUIT.
    void MessageLoop();

private:
    std::shared_ptr<platform::Event> InitEvent();
    void EndRun();

    std::mutex m_stateLock; // guards the two handles below
    platform::ThreadHandle m_hThread;
    std::atomic<DWORD> m_dwThreadId{0};
    std::shared_ptr<platform::Event> m_hInitEvent; // auto-reset
    std::atomic<int32_t> m_lStopCount{0};
    // Runs of ThreadMain not yet over, a let-go one included.
    std::atomic<int32_t> m_lActiveRuns{0};
};

// A component's thread: runs posted work and window messages until stopped.
class CKoQueueThread : public CKoThread {
public:
    bool RunsMessageLoop() override;
};
