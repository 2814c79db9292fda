// CKoEvent and CKoThread: start, stop, the initialisation handshake and the message loop.
#include "KoThread.h"

#include "KoRuntimeServices.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <new>

// ---- CKoEvent

CKoEvent::~CKoEvent() {
    Close();
}

bool CKoEvent::Create() {
    try {
        auto event = std::make_shared<platform::Event>(true);
        std::lock_guard guard(m_lock);
        m_hEvent = std::move(event);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CKoEvent::Close() {
    std::lock_guard guard(m_lock);
    m_hEvent.reset();
}

void CKoEvent::Set() {
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard guard(m_lock);
        event = m_hEvent;
    }
    if (event) event->Set();
}

int CKoEvent::Wait(DWORD timeoutMs) {
    std::shared_ptr<platform::Event> event;
    {
        std::lock_guard guard(m_lock);
        event = m_hEvent;
    }
    if (!event) return -1;
    return event->Wait(timeoutMs) ? 0 : 1;
}

// ---- CKoThread: life of the object

CKoThread::~CKoThread() {
    Stop(INFINITE);
}

std::shared_ptr<platform::Event> CKoThread::InitEvent() {
    std::lock_guard guard(m_stateLock);
    return m_hInitEvent;
}

void CKoThread::SignalInit() {
    std::shared_ptr<platform::Event> event = InitEvent();
    if (event) event->Set();
}

bool CKoThread::Start(DWORD initWaitMs, int priority) {
    Stop(INFINITE);
    if (m_lActiveRuns.load(std::memory_order_acquire) != 0) return false;
    std::shared_ptr<platform::Event> init;
    try {
        init = std::make_shared<platform::Event>(false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_lStopCount.store(0, std::memory_order_release);
    {
        std::lock_guard guard(m_stateLock);
        m_hInitEvent = init;
    }
    // The running thread owns this reference and drops it as it ends.
    Reference();
    m_lActiveRuns.fetch_add(1, std::memory_order_acq_rel);
    DWORD id = 0;
    platform::ThreadHandle handle = platform::StartThread(
        [this] {
            ThreadMain();
            // The object may be gone now.
            KoRuntimeReleaseThreadStack();
        },
        priority, RunsOnHostThread(), &id);
    if (!handle) {
        m_lActiveRuns.fetch_sub(1, std::memory_order_acq_rel);
        {
            std::lock_guard guard(m_stateLock);
            m_hInitEvent.reset();
        }
        Unreference();
        return false;
    }
    {
        std::lock_guard guard(m_stateLock);
        m_hThread = handle;
    }
    m_dwThreadId.store(id, std::memory_order_release);
    if (initWaitMs != 0) {
        if (!init->Wait(initWaitMs)) {
            Stop(INFINITE);
            return false;
        }
        init->Set(); // auto-reset: the wait consumed it
    }
    return true;
}

bool CKoThread::Stop(DWORD timeoutMs) {
    platform::ThreadHandle handle;
    {
        std::lock_guard guard(m_stateLock);
        handle = m_hThread;
    }
    if (!handle) return true;
    RequestStop();
    bool ended = false;
    // A thread cannot wait for itself (its last reference dropped on it): let it go.
    if (GetThreadId() != platform::CurrentThreadId())
        ended = platform::WaitForThread(handle, timeoutMs);
    if (!ended) platform::DetachThread(handle);
    {
        std::lock_guard guard(m_stateLock);
        m_hThread.reset();
        m_hInitEvent.reset();
    }
    m_dwThreadId.store(0, std::memory_order_release);
    // A thread let go keeps its stop request so that it still ends.
    if (ended) m_lStopCount.store(0, std::memory_order_release);
    return ended;
}

bool CKoThread::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard guard(m_stateLock);
        if (!m_hThread) return false;
    }
    MSG posted;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    return platform::PostToThread(GetThreadId(), posted);
}

void CKoThread::RequestStop() {
    {
        std::lock_guard guard(m_stateLock);
        if (!m_hThread) return;
    }
    // Raised before the quit is posted, so a thread woken by it already sees the request.
    m_lStopCount.fetch_add(1, std::memory_order_acq_rel);
    if (HasMessageQueue()) {
        MSG quit;
        quit.message = WM_QUIT;
        platform::PostToThread(GetThreadId(), quit);
    }
}

// ---- CKoThread: default steps

bool CKoThread::OnInit() {
    return true;
}

void CKoThread::OnExit() {}

int32_t CKoThread::OnRun() {
    for (;;) {
        uint64_t seen = HasMessageQueue() ? platform::QueuePostCount() : 0;
        int32_t count = GetStopCount();
        if (count != 0) return count;
        // The stop request posts a quit, which ends this wait early.
        if (HasMessageQueue())
            platform::WaitForPostAfter(seen, 1000);
        else
            platform::SleepMs(1000);
    }
}

bool CKoThread::PreTranslateMessage(MSG*) {
    return false;
}

bool CKoThread::HasMessageQueue() {
    return true;
}

bool CKoThread::RunsMessageLoop() {
    return false;
}

bool CKoThread::RunsOnHostThread() {
    return false;
}

bool CKoThread::IsRunning() {
    std::lock_guard guard(m_stateLock);
    return m_hThread != nullptr;
}

bool CKoThread::IsInitialized() {
    std::shared_ptr<platform::Event> event = InitEvent();
    return event && event->Wait(0);
}

DWORD CKoThread::WaitForInit(DWORD timeoutMs) {
    std::shared_ptr<platform::Event> event = InitEvent();
    if (!event) return WAIT_FAILED;
    return event->Wait(timeoutMs) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

bool CKoThread::IsStopRequested() {
    return GetStopCount() != 0;
}

bool CKoThread::InitInternal() {
    // Set before OnInit: a waiting Start returns once the thread got here. A creator that
    // needs OnInit's outcome waits for something OnInit signals itself.
    SignalInit();
    return OnInit();
}

void CKoThread::ExitInternal() {
    // Set again so that a late waiter never blocks on a thread that has ended.
    SignalInit();
    KoRuntimeClearThreadStack();
    OnExit();
}

void CKoThread::RunInternal() {
    OnRun();
}

// ---- the thread's body

void CKoThread::ThreadMain() {
    m_dwThreadId.store(platform::CurrentThreadId(), std::memory_order_release);
    try {
        if (HasMessageQueue()) platform::EnsureQueue();
        if (InitInternal()) {
            if (RunsMessageLoop()) {
                MessageLoop();
            } else {
                try {
                    RunInternal();
                } catch (...) {
                    KoRuntimeLogThreadFatal(
                        "FATAL: Caught unhandled OnRun exception on thread ID: ",
                        platform::CurrentThreadId());
                }
            }
            ExitInternal();
        }
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
    EndRun();
}

void CKoThread::MessageLoop() {
    MSG message;
    while (platform::GetNextMessage(&message)) {
        try {
            if (KoDispatchWork(&message)) continue;
        } catch (...) {
            KoRuntimeLogThreadFatal("FATAL: Caught unhandled async method exception on thread ID: ",
                                    platform::CurrentThreadId());
        }
        try {
            if (!PreTranslateMessage(&message)) platform::DispatchToWindow(message);
        } catch (...) {
            KoRuntimeLogThreadFatal(
                "FATAL: Caught unhandled windows message exception on thread ID: ",
                platform::CurrentThreadId());
        }
    }
}

void CKoThread::EndRun() {
    // Work posted after the stop request never runs; what it holds is freed here.
    try {
        for (const MSG& left : platform::CloseQueue())
            KoDiscardWork(&left);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
    m_lActiveRuns.fetch_sub(1, std::memory_order_acq_rel);
    Unreference();
}

// ---- CKoQueueThread

bool CKoQueueThread::RunsMessageLoop() {
    return true;
}
