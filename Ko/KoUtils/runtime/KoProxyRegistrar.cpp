// CKoProxyRegistrar: its threads, the dispatcher window class and window thread, and the
// named registrations.
#include "KoProxyRegistrar.h"

#include "KoRuntimeServices.h"
#include "PlatformEvent.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <new>

// Keeps the program's worker threads, the window class for dispatching posted work, and the list
// of components registered under a key. Register binds a component's proxy and, given a key, lists
// it so that LookupProxy can hand its face to other threads; Unregister takes it out and drops the
// references the entry held. The lists and the class atom are guarded by m_lock, while thread
// starts, waits, stops and releases of removed entries happen outside it. Shutdown must release
// registrations before it stops the threads, because those releases are posted to them.
CKoProxyRegistrar* KoGetProxyRegistrar() {
    static CKoProxyRegistrar registrar;
    return &registrar;
}

namespace {
// Built during static initialisation, so the work message exists before any thread runs.
[[maybe_unused]] const bool g_registrarBuilt = KoGetProxyRegistrar() != nullptr;
} // namespace

CKoProxyRegistrar::CKoProxyRegistrar() {
    KoRegisterWorkMessage();
}

CKoProxyRegistrar::~CKoProxyRegistrar() {
    Shutdown();
}

void CKoProxyRegistrar::Shutdown() {
    // Goes first because each removed proxy posts its component's release to the owner's thread,
    // which must still be running to carry it out.
    UnregisterAll();
    ReleaseLifeTimes();
    StopThreads(INFINITE);
    // Goes last, since window threads destroy their windows in OnExit and the class must outlast
    // those windows.
    UnregisterWindowClass();
}

// ---- the registrar's window thread

CKoRegistrarQueueThread::CKoRegistrarQueueThread(CKoEvent* creatorEvent)
    : m_pCreatorEvent(creatorEvent) {
    // The thread holds its own reference, so the event object stays valid even after
    // CreateWindowThread has dropped its own.
    if (m_pCreatorEvent != nullptr) m_pCreatorEvent->Reference();
}

CKoRegistrarQueueThread::~CKoRegistrarQueueThread() {
    // Stopping before the base destructor begins keeps OnExit and m_hWnd of this class usable by a
    // thread that is still ending.
    Stop(INFINITE);
    if (m_pCreatorEvent != nullptr) m_pCreatorEvent->Unreference();
}

bool CKoRegistrarQueueThread::OnInit() {
    m_hWnd.store(
        platform::CreateWindowOfClass(KO_REGISTRAR_WINDOW_CLASS, KO_REGISTRAR_WINDOW_CLASS),
        std::memory_order_release);
    // Set after the window is stored, so the woken creator reads the final handle. It is set for a
    // null window too, or CreateWindowThread would wait forever.
    if (m_pCreatorEvent != nullptr) m_pCreatorEvent->Set();
    return true;
}

void CKoRegistrarQueueThread::OnExit() {
    // The exchange clears the published handle first, so GetWindow no longer returns a window that
    // is about to be destroyed.
    HWND window = m_hWnd.exchange(nullptr, std::memory_order_acq_rel);
    if (window != nullptr) platform::DestroyWindowHandle(window);
}

bool CKoRegistrarQueueThread::RunsOnHostThread() {
    return true;
}

// ---- the dispatcher window class

bool CKoProxyRegistrar::RegisterWindowClass() {
    CKoSafeLock guard(&m_lock);
    // An atom of 0 means not registered. Testing and setting it under the lock makes repeated or
    // concurrent calls register the class once.
    if (m_wWindowClassAtom == 0)
        m_wWindowClassAtom = platform::RegisterWindowClass(KO_REGISTRAR_WINDOW_CLASS, WindowProc);
    return m_wWindowClassAtom != 0;
}

void CKoProxyRegistrar::UnregisterWindowClass() {
    CKoSafeLock guard(&m_lock);
    if (m_wWindowClassAtom == 0) return;
    platform::UnregisterWindowClass(KO_REGISTRAR_WINDOW_CLASS);
    m_wWindowClassAtom = 0;
}

intptr_t CKoProxyRegistrar::WindowProc(HWND window, uint32_t message, uintptr_t wParam,
                                       intptr_t lParam) {
    MSG posted;
    posted.window = window;
    posted.message = message;
    posted.wParam = wParam;
    posted.lParam = lParam;
    // Posted work is tried first; of the remaining messages only WM_DESTROY has an effect, ending
    // the thread's message loop.
    if (!KoDispatchWork(&posted) && message == WM_DESTROY) platform::PostQuit(0);
    return 0;
}

// ---- threads

DWORD CKoProxyRegistrar::AddThread(CKoThread* thread, int priority, bool waitForInit) {
    if (thread == nullptr) return 0;
    try {
        // Started before the lock is taken, so an infinite wait for initialisation does not block
        // other users of the registrar. A thread that fails to start is never listed.
        if (!thread->Start(waitForInit ? INFINITE : 0, priority)) return 0;
        // This reference belongs to the list and is dropped by StopThreads; the caller keeps its
        // own.
        thread->Reference();
        CKoSafeLock guard(&m_lock);
        m_threads.push_back(thread);
        return thread->GetThreadId();
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
        return 0;
    }
}

DWORD CKoProxyRegistrar::CreateQueueThread(int priority, bool waitForInit) {
    CKoQueueThread* thread = nullptr;
    try {
        thread = new CKoQueueThread;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    DWORD id = AddThread(thread, priority, waitForInit);
    thread->Unreference(); // the list owns it now (or nobody, on failure)
    return id;
}

HWND CKoProxyRegistrar::CreateWindowThread(DWORD* threadId, int priority) {
    // Cleared at once, so every early return reports thread id 0.
    if (threadId != nullptr) *threadId = 0;
    // The class must exist before the new thread's OnInit creates a window of it.
    if (!RegisterWindowClass()) return nullptr;
    CKoEvent* created = nullptr;
    CKoRegistrarQueueThread* thread = nullptr;
    try {
        created = new CKoEvent;
        if (!created->Create()) {
            created->Unreference();
            return nullptr;
        }
        thread = new CKoRegistrarQueueThread(created);
    } catch (const std::bad_alloc&) {
        // Still null if allocating the event itself failed.
        if (created != nullptr) created->Unreference();
        return nullptr;
    }
    HWND window = nullptr;
    DWORD id = AddThread(thread, priority, true);
    // Only a thread that started will ever signal; no registrar lock is held meanwhile.
    if (id != 0) {
        created->Wait(INFINITE);
        // Read while the creator's own reference still holds the thread object; that reference is
        // dropped just below.
        window = thread->GetWindow();
    }
    thread->Unreference();
    if (threadId != nullptr) *threadId = id;
    created->Close();
    created->Unreference();
    return window;
}

void CKoProxyRegistrar::WaitForThreadsReady() {
    std::vector<CKoThread*> threads;
    {
        CKoSafeLock guard(&m_lock);
        threads = m_threads;
        // The extra references keep the threads alive while they are waited for outside the lock,
        // even if StopThreads empties the list meanwhile.
        for (CKoThread* thread : threads)
            thread->Reference();
    }
    // The initialisation signals are auto-reset: set each again after taking it.
    for (CKoThread* thread : threads) {
        if (thread->WaitForInit(INFINITE) == WAIT_OBJECT_0) thread->SignalInit();
        thread->Unreference();
    }
}

void CKoProxyRegistrar::StopThreads(DWORD timeoutMs) {
    std::vector<CKoThread*> threads;
    {
        CKoSafeLock guard(&m_lock);
        // Swapping hands each thread to one caller and frees the lock, so a thread that still
        // needs the registrar can finish while it is being stopped.
        threads.swap(m_threads);
    }
    for (CKoThread* thread : threads) {
        // The timeout applies to each thread in turn: with three threads and 1000 ms the call may
        // take about 3000 ms.
        thread->Stop(timeoutMs);
        thread->Unreference();
    }
}

// ---- registrations

void CKoProxyRegistrar::Register(const char* key, HWND window, DWORD threadId,
                                 IKoReference* targetInterface, IKoReference* targetReference,
                                 CKoProxy* proxy, IKoReference* proxyFace, CKoLifeTime* lifeTime) {
    if (targetInterface == nullptr || targetReference == nullptr || proxy == nullptr ||
        proxyFace == nullptr || (window == nullptr && threadId == 0))
        return;
    try {
        // Bound before the entry is listed, so a proxy found by LookupProxy already has its
        // target.
        proxy->SetTarget(targetInterface, targetReference, window, threadId);
        if (key == nullptr) return;
        // Also references the component through the proxy; ReleaseNode gives both back.
        proxy->Reference();
        STKoManagerRegistrarObjectNode node;
        node.strKey = key;
        node.hWnd = window;
        node.dwThreadId = threadId;
        node.pTargetInterface = targetInterface;
        node.pTargetReference = targetReference;
        node.pProxy = proxy;
        node.pProxyFace = proxyFace;
        CKoSafeLock guard(&m_lock);
        // The node remembers the component only when this call returns true, so ReleaseNode drops
        // a lifetime reference only for such a node.
        if (RegisterLifeTime(lifeTime, window, threadId)) node.pLifeTime = lifeTime;
        // Duplicate keys are not refused. After two registrations of one key, lookups find the
        // first; one Unregister removes it and the second becomes visible.
        m_objects.push_back(node);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
}

// Under m_lock: whether the node's lifetime entry goes with it (then it leaves the list).
bool CKoProxyRegistrar::DetachLifeTime(STKoManagerRegistrarObjectNode& node) {
    // If the component has already left the list, its lifetime reference is not this node's to
    // drop. Clearing the pointer makes ReleaseNode skip it.
    if (node.pLifeTime == nullptr || !IsListedLifeTime(node.pLifeTime)) {
        node.pLifeTime = nullptr;
        return false;
    }
    std::erase(m_lifeTimes, node.pLifeTime);
    return true;
}

// Without m_lock: drops the references a removed node held.
void CKoProxyRegistrar::ReleaseNode(const STKoManagerRegistrarObjectNode& node) {
    // Balances RegisterLifeTime's reference, directly on the calling thread.
    if (node.pLifeTime != nullptr) node.pLifeTime->GetReferenceFace()->Unreference();
    // An embedded proxy posts the owner's release to the owner's thread.
    if (node.pProxy != nullptr) node.pProxy->Unreference();
}

void CKoProxyRegistrar::Unregister(const char* key) {
    if (key == nullptr) return;
    try {
        STKoManagerRegistrarObjectNode node;
        {
            CKoSafeLock guard(&m_lock);
            auto found = m_objects.begin();
            while (found != m_objects.end() && found->strKey.Compare(key, true) != 0)
                ++found;
            if (found == m_objects.end()) return;
            // Copied before the erase, which destroys the element; the copy carries the pointers
            // to ReleaseNode.
            node = *found;
            m_objects.erase(found);
            DetachLifeTime(node);
        }
        // Runs after the lock is released, because dropping a reference may destroy the component.
        // The proxy's reference goes last, since the proxy lives inside the component and that
        // reference keeps both alive until then.
        ReleaseNode(node);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
}

IKoReference* CKoProxyRegistrar::LookupProxy(const char* key) {
    if (key == nullptr) return nullptr;
    try {
        // No reference is added to the returned face. A caller that keeps it beyond the
        // registration must take its own.
        CKoSafeLock guard(&m_lock);
        for (const STKoManagerRegistrarObjectNode& node : m_objects)
            if (node.strKey.Compare(key, true) == 0) return node.pProxyFace;
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
    return nullptr;
}

void CKoProxyRegistrar::UnregisterAll() {
    try {
        std::vector<STKoManagerRegistrarObjectNode> nodes;
        {
            CKoSafeLock guard(&m_lock);
            // The list is empty from here on, so lookups find nothing while the old entries are
            // being released.
            nodes.swap(m_objects);
            for (STKoManagerRegistrarObjectNode& node : nodes)
                DetachLifeTime(node);
        }
        for (const STKoManagerRegistrarObjectNode& node : nodes)
            ReleaseNode(node);
    } catch (...) {
        KoRuntimeLogUnhandled(__FILE__, __LINE__);
    }
}
