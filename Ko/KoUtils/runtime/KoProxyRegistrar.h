// The process-wide proxy registrar: creates and owns the component threads (queue threads
// and the window thread), binds proxies to their components' threads, keeps the named
// proxies peers look up by key, broadcasts lifetime phases and waits for their
// acknowledgements, and stops its threads at shutdown.
#pragma once
#include "KoLifeTime.h"
#include "KoLock.h"
#include "KoProxy.h"
#include "KoString.h"
#include "KoThread.h"
#include "KoTypes.h"
#include "KoWork.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CKoProxyRegistrar;

// The registrar's window thread: a queue thread with a hidden window of the dispatcher
// class, whose handler runs posted work. It runs on the platform's host thread (the user
// interface's) when one is declared.
class CKoRegistrarQueueThread : public CKoQueueThread {
public:
    // creatorEvent: set once the window exists (or failed); may be null. Referenced.
    explicit CKoRegistrarQueueThread(CKoEvent* creatorEvent);
    ~CKoRegistrarQueueThread() override;

    bool OnInit() override;
    void OnExit() override;
    bool RunsOnHostThread() override;
    HWND GetWindow() const { return m_hWnd.load(std::memory_order_acquire); }

private:
    std::atomic<HWND> m_hWnd{nullptr};
    CKoEvent* m_pCreatorEvent = nullptr;
};

// One named registration.
struct STKoManagerRegistrarObjectNode {
    CKoString strKey; // compared ignoring case
    HWND hWnd = nullptr;
    DWORD dwThreadId = 0;
    IKoReference* pTargetInterface = nullptr;
    IKoReference* pTargetReference = nullptr;
    CKoProxy* pProxy = nullptr;
    IKoReference* pProxyFace = nullptr; // what LookupProxy hands out
    CKoLifeTime* pLifeTime = nullptr;   // set when this node entered it in the lifetime list
};

inline constexpr char KO_REGISTRAR_WINDOW_CLASS[] = "CKoProxyRegistrar_Window_Class";

class CKoProxyRegistrar {
public:
    CKoProxyRegistrar();
    virtual ~CKoProxyRegistrar();
    CKoProxyRegistrar(const CKoProxyRegistrar&) = delete;
    CKoProxyRegistrar& operator=(const CKoProxyRegistrar&) = delete;

    // ---- threads (main thread)
    // A started queue thread owned by the registrar; its id, 0 on failure.
    DWORD CreateQueueThread(int priority, bool waitForInit);
    // The window thread (on the host thread when one is declared): its window, null on
    // failure; *threadId (may be null) gets its id, 0 on failure.
    HWND CreateWindowThread(DWORD* threadId, int priority);
    // Starts thread (INFINITE init wait when asked) and keeps a reference; its id, 0 on
    // failure.
    DWORD AddThread(CKoThread* thread, int priority, bool waitForInit);
    // Waits until every listed thread has reached its initialisation.
    void WaitForThreadsReady();
    // Stops the threads one after another in start order, each completely, and drops them.
    // No registrar lock is held while a thread ends.
    void StopThreads(DWORD timeoutMs);

    // ---- registrations (any thread)
    // Binds proxy to the window or thread; with a key also references it, enters lifeTime
    // once in the lifetime list, and records the node. Nothing happens when an interface,
    // reference, proxy or face is null, or when window and thread id are both 0.
    void Register(const char* key, HWND window, DWORD threadId, IKoReference* targetInterface,
                  IKoReference* targetReference, CKoProxy* proxy, IKoReference* proxyFace,
                  CKoLifeTime* lifeTime);
    // Removes the first node of key (ignoring case) with the references it holds.
    void Unregister(const char* key);
    // The proxy face of the first node of key (ignoring case), or null. No reference is
    // added: the caller references what it keeps.
    IKoReference* LookupProxy(const char* key);
    void UnregisterAll();

    // ---- lifetime phases
    // Enters lifeTime in the lifetime list, binding and referencing its IKoLifeTime proxy.
    // False for null, for no window and thread, or when it is listed already.
    bool RegisterLifeTime(CKoLifeTime* lifeTime, HWND window, DWORD threadId);
    // Posts phase to every listed object (0-3 Init, 4-7 Done, else Custom). With wait, runs
    // the calling thread's posted work (only that; other messages stay queued) until every
    // object acknowledged, reporting the ones it still waits for every few seconds. The
    // shutdown phases 5 and 6 give up after a time limit. False when it gave up.
    bool BroadcastLifeTime(int phase, bool wait);
    // One acknowledgement, from CKoLifeTime on the component's thread.
    void AcknowledgeLifeTime(CKoLifeTime* lifeTime = nullptr);
    // Drops the reference of every listed object through its proxy and empties the list.
    void ReleaseLifeTimes();
    int32_t GetPendingCount() const { return m_lPending.load(std::memory_order_acquire); }
    // Limits of the waiting broadcast [ms]; the defaults are 30 000 and 5 000.
    void SetBroadcastLimits(DWORD giveUpMs, DWORD reportEveryMs);

    // ---- the dispatcher window class
    bool RegisterWindowClass();
    void UnregisterWindowClass();
    // Runs posted work; WM_DESTROY ends the window's thread.
    static intptr_t WindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    // UnregisterAll, ReleaseLifeTimes, StopThreads(INFINITE), UnregisterWindowClass.
    void Shutdown();

private:
    bool IsListedLifeTime(CKoLifeTime* lifeTime) const;
    bool DetachLifeTime(STKoManagerRegistrarObjectNode& node);
    void ReleaseNode(const STKoManagerRegistrarObjectNode& node);
    void ReportWaiting(int phase, const char* what);
    bool WaitForAcknowledgements(int phase);

    CKoLock m_lock;
    std::vector<CKoThread*> m_threads;                     // start order; one reference each
    std::vector<STKoManagerRegistrarObjectNode> m_objects; // registration order
    std::vector<CKoLifeTime*> m_lifeTimes;                 // order of first registration
    std::atomic<int32_t> m_lPending{0};
    std::atomic<DWORD> m_dwBroadcaster{0}; // thread waiting in a broadcast, woken by the last ack
    uint16_t m_wWindowClassAtom = 0;
    DWORD m_dwGiveUpMs = 30000;
    DWORD m_dwReportEveryMs = 5000;
};

// The process-wide registrar, built during static initialisation.
CKoProxyRegistrar* KoGetProxyRegistrar();
