// The proxy base: a proxy stands for one interface of a component on another thread; each
// call on it becomes a stub posted to the component's thread or window. References taken
// through a proxy reach the component on the caller's thread; releases run on the
// component's own thread.
#pragma once
#include "KoReference.h"
#include "KoStub.h"
#include "KoTypes.h"
#include "KoWork.h"

#include <atomic>
#include <cstdint>

class IKoProxy : public IKoReference {
public:
    // Binds the proxy (see CKoProxy::SetTarget). Always 0.
    virtual HRESULT SetTarget(IKoReference* targetInterface, IKoReference* targetReference,
                              HWND window, DWORD threadId) = 0;

protected:
    ~IKoProxy() = default;
};

// Every proxy of this system is embedded in the component it stands for and lives as long
// as the component. Methods may be called from any thread; the binding is written by the
// registrar before any peer can reach the proxy.
class CKoProxy : public IKoProxy {
public:
    CKoProxy() = default;
    virtual ~CKoProxy();
    CKoProxy(const CKoProxy&) = delete;
    CKoProxy& operator=(const CKoProxy&) = delete;

    // IID_IUnknown gives the proxy's CKoProxy face; another IID is offered to the lookup
    // objects linked into the proxy (first non-negative answer wins). No reference added.
    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Raises the proxy count and references the component on the calling thread.
    LONG Reference() override;
    // Lowers the proxy count and posts the component's release to its thread. Always 1.
    LONG Unreference() override;
    // Posts the component's SelfDelete to its thread. Always 0.
    LONG SelfDelete() override;
    // targetInterface is the component's face of the proxied interface I, converted to
    // IKoReference* through I* (stubs convert it back). A null interface, a null reference
    // and a thread id of 0 each keep what is bound; the window is always taken, null too.
    HRESULT SetTarget(IKoReference* targetInterface, IKoReference* targetReference, HWND window,
                      DWORD threadId) override;

    // Posts stub with the bound interface (or reference) as its target. A null stub is
    // posted too: the target drops it.
    void PostStub(IKoStub* stub);
    void PostStubToReference(IKoStub* stub);

    // Makes the call stub of Method with args and posts it; for the generated methods.
    template <auto Method, class... P> HRESULT PostCall(P&&... args) {
        PostStub(CKoMethodStub<Method>::Create(std::forward<P>(args)...));
        return S_OK;
    }

    // Links a lookup node at the front of the proxy's list (lookup objects do this).
    void LinkLookup(CKoReference::TLookupNode* node);

    IKoReference* GetTargetInterface() const {
        return m_pTargetInterface.load(std::memory_order_acquire);
    }
    IKoReference* GetTargetReference() const {
        return m_pTargetReference.load(std::memory_order_acquire);
    }
    HWND GetWindow() const { return m_hWnd.load(std::memory_order_acquire); }
    DWORD GetThreadId() const { return m_dwThreadId.load(std::memory_order_acquire); }
    int32_t GetProxyCount() const { return m_lProxyCount.load(std::memory_order_relaxed); }

private:
    CKoReference::TLookupNode m_lookupHead{};
    std::atomic<IKoReference*> m_pTargetInterface{nullptr};
    std::atomic<IKoReference*> m_pTargetReference{nullptr};
    std::atomic<HWND> m_hWnd{nullptr};
    std::atomic<DWORD> m_dwThreadId{0};
    BYTE m_bOwned = 0;
    std::atomic<int32_t> m_lProxyCount{1}; // decides nothing
};

// The interface lookup object of a proxy: answers QueryInterface for the interface whose
// IID has the given GUID text with the proxy's face of it (IID_IUnknown: itself), without
// adding a reference. AddRef and Release reach the proxy.
class CKoProxyInterfaceLookup : public IUnknown {
public:
    // iidText must outlive the object (a string literal or constant).
    CKoProxyInterfaceLookup(CKoProxy* proxy, void* face, const char* iidText);
    CKoProxyInterfaceLookup(const CKoProxyInterfaceLookup&) = delete;
    CKoProxyInterfaceLookup& operator=(const CKoProxyInterfaceLookup&) = delete;
    virtual ~CKoProxyInterfaceLookup() = default;

    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

private:
    CKoProxy* m_pProxy = nullptr;
    void* m_pFace = nullptr;
    const char* m_pszIID = nullptr;
    CKoReference::TLookupNode m_node{};
};

// The base of a generated proxy of interface I: the CKoProxy face and the I face, whose
// reference slots both land on the proxy (one override serves both faces).
template <class I> class CKoProxyOf : public CKoProxy, public I {
public:
    // iidText: the interface's identifier, answered by the proxy's lookup object.
    explicit CKoProxyOf(const char* iidText) : m_lookup(this, static_cast<I*>(this), iidText) {}

    HRESULT QueryInterface(const IID& iid, void** out) override {
        return CKoProxy::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return CKoProxy::AddRef(); }
    ULONG Release() override { return CKoProxy::Release(); }
    LONG Reference() override { return CKoProxy::Reference(); }
    LONG Unreference() override { return CKoProxy::Unreference(); }
    LONG SelfDelete() override { return CKoProxy::SelfDelete(); }

    // What lookups hand out: the I face, as I and as its IKoReference base.
    I* GetInterfaceFace() { return this; }
    IKoReference* GetInterfaceReference() { return static_cast<I*>(this); }
    CKoProxy* GetProxy() { return this; }

private:
    CKoProxyInterfaceLookup m_lookup;
};
