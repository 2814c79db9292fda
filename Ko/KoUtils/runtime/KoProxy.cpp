// CKoProxy: binding, posting, and references that reach the component on its own thread;
// the two shared reference stubs.
#include "KoProxy.h"

// ---- the shared reference stubs

void CKoStubCKoReference_Unreference::Invoke(IKoReference* target) {
    // The target is null when the proxy was posted through before SetTarget gave it a reference.
    if (target != nullptr) target->Unreference();
}

CKoStubCKoReference_Unreference* CKoStubCKoReference_Unreference::Instance() {
    static CKoStubCKoReference_Unreference stub;
    return &stub;
}

void CKoStubCKoReference_SelfDelete::Invoke(IKoReference* target) {
    if (target != nullptr) target->SelfDelete();
}

CKoStubCKoReference_SelfDelete* CKoStubCKoReference_SelfDelete::Instance() {
    static CKoStubCKoReference_SelfDelete stub;
    return &stub;
}

namespace {
// Built during static initialisation, before any library thread runs.
[[maybe_unused]] const bool g_sharedStubsBuilt =
    CKoStubCKoReference_Unreference::Instance() != nullptr &&
    CKoStubCKoReference_SelfDelete::Instance() != nullptr;
} // namespace

// ---- CKoProxy

CKoProxy::~CKoProxy() {
    m_pTargetInterface.store(nullptr);
    m_pTargetReference.store(nullptr);
    m_hWnd.store(nullptr);
    m_dwThreadId.store(0);
    m_bOwned = 0;
    m_lProxyCount.store(1);
}

HRESULT CKoProxy::QueryInterface(const IID& iid, void** out) {
    if (out == nullptr) return E_NOINTERFACE;
    if (iid == IID_IUnknown) {
        *out = static_cast<CKoProxy*>(this);
        return S_OK;
    }
    for (CKoReference::TLookupNode* node = m_lookupHead.pNext; node != nullptr;
         node = node->pNext) {
        if (node->pLookup == nullptr) continue;
        // Lookups are asked newest first, because LinkLookup inserts at the front.
        HRESULT result = node->pLookup->QueryInterface(iid, out);
        if (SUCCEEDED(result)) return result;
    }
    return E_NOINTERFACE;
}

ULONG CKoProxy::AddRef() {
    return static_cast<ULONG>(Reference());
}

ULONG CKoProxy::Release() {
    return static_cast<ULONG>(Unreference());
}

LONG CKoProxy::Reference() {
    LONG count = m_lProxyCount.fetch_add(1, std::memory_order_relaxed) + 1;
    IKoReference* reference = GetTargetReference();
    // Taken directly, not posted, so the component already holds the reference when this returns
    // and a release posted later cannot overtake it.
    if (reference != nullptr) reference->Reference();
    return count;
}

LONG CKoProxy::Unreference() {
    // Lowered before the post: once the release is posted, the component and the proxy embedded in
    // it may be destroyed on the other thread, so no member is touched afterwards.
    m_lProxyCount.fetch_sub(1, std::memory_order_relaxed);
    PostStubToReference(CKoStubCKoReference_Unreference::Instance());
    return 1;
}

LONG CKoProxy::SelfDelete() {
    PostStubToReference(CKoStubCKoReference_SelfDelete::Instance());
    return 0;
}

HRESULT CKoProxy::SetTarget(IKoReference* targetInterface, IKoReference* targetReference,
                            HWND window, DWORD threadId) {
    // The targets are stored before the window and thread id, so a thread that loads a new window
    // and then a target also sees the target that belongs to it.
    if (targetInterface != nullptr)
        m_pTargetInterface.store(targetInterface, std::memory_order_release);
    if (targetReference != nullptr)
        m_pTargetReference.store(targetReference, std::memory_order_release);
    m_hWnd.store(window, std::memory_order_release);
    // Rebinding from thread 7 to a null window with id 0 therefore leaves thread 7 bound, while a
    // null window with id 9 moves the proxy to thread 9.
    if (threadId != 0) m_dwThreadId.store(threadId, std::memory_order_release);
    return S_OK;
}

void CKoProxy::PostStub(IKoStub* stub) {
    KoPostWork(GetWindow(), GetThreadId(), stub, GetTargetInterface());
}

void CKoProxy::PostStubToReference(IKoStub* stub) {
    KoPostWork(GetWindow(), GetThreadId(), stub, GetTargetReference());
}

void CKoProxy::LinkLookup(CKoReference::TLookupNode* node) {
    if (node == nullptr) return;
    // The list is changed without a lock; lookups link themselves while the proxy is being
    // constructed, before other threads can use it.
    node->pNext = m_lookupHead.pNext;
    m_lookupHead.pNext = node;
}

// ---- CKoProxyInterfaceLookup

CKoProxyInterfaceLookup::CKoProxyInterfaceLookup(CKoProxy* proxy, void* face, const char* iidText)
    : m_pProxy(proxy), m_pFace(face), m_pszIID(iidText) {
    // The node is a member of the lookup, so linking allocates nothing, but the lookup must stay
    // at its address for as long as the proxy's list is walked.
    m_node.pLookup = this;
    if (m_pProxy != nullptr) m_pProxy->LinkLookup(&m_node);
}

HRESULT CKoProxyInterfaceLookup::QueryInterface(const IID& iid, void** out) {
    if (out == nullptr) return E_NOINTERFACE;
    if (iid == IID_IUnknown) {
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    if (KoMatchIIDText(iid, m_pszIID) != S_OK) return E_NOINTERFACE;
    *out = m_pFace;
    // The face was converted to the interface type before it was stored as void*, so the caller
    // can cast it straight back to that interface.
    return S_OK;
}

ULONG CKoProxyInterfaceLookup::AddRef() {
    // Counting goes to the proxy and from there to the component; the lookup has no count of its
    // own.
    return m_pProxy != nullptr ? static_cast<ULONG>(m_pProxy->Reference()) : 0;
}

ULONG CKoProxyInterfaceLookup::Release() {
    return m_pProxy != nullptr ? static_cast<ULONG>(m_pProxy->Unreference()) : 0;
}
