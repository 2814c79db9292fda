// The component lifetime base: receives the numbered lifetime phases the registrar
// broadcasts, acknowledges each, and carries the component's own IKoLifeTime proxy and the
// declaration that binds it. Also the proxy declaration interface every component uses.
#pragma once
#include "KoInterfaceTable.h"
#include "KoProxy.h"
#include "KoReference.h"
#include "KoTypes.h"
#include "KoWork.h"

#include <atomic>
#include <cstdint>

// Phases 0-3 arrive at Init, 4-7 at Done, every other value at Custom. Each returns 0.
// The proxy CKoProxyIKoLifeTime posts each phase to the component's thread.
#define KO_INTERFACE_TABLE_IKoLifeTime(METHOD)                                                     \
    METHOD(6, Init, (int, phase))                                                                  \
    METHOD(7, Done, (int, phase))                                                                  \
    METHOD(8, Custom, (int, phase))

KO_DEFINE_INTERFACE(IKoLifeTime, "{6870DA88-619D-44c3-A987-F8A6980C7ED8}", nullptr);

// The declaration of one embedded proxy of an object: Register binds the proxy to the
// object's window or thread (and, with a key, enters it in the registrar); Unregister
// removes what the keyed registration entered. Declarations link into their object's list
// at the front as they are constructed. Main thread only.
class IKoRegisterProxyDeclare {
public:
    // object: the object that declares the proxy (of the declaration's own class).
    virtual void Register(HWND window, DWORD threadId, void* object) = 0;
    virtual void Unregister() = 0;

    IKoRegisterProxyDeclare* m_pNext = nullptr;

protected:
    IKoRegisterProxyDeclare() = default;
    ~IKoRegisterProxyDeclare() = default;
    IKoRegisterProxyDeclare(const IKoRegisterProxyDeclare&) = delete;
    IKoRegisterProxyDeclare& operator=(const IKoRegisterProxyDeclare&) = delete;
};

class CKoLifeTime;

// Debug builds: aborts with a report naming the object's class and both threads when the
// calling thread is not the one object is bound to. An object that is not bound yet passes,
// and so does work the runtime runs on the poster's thread because the owner's thread has
// ended (KoPostWork). Release builds: nothing. Every component method and notification
// starts with it; the lifetime phases of this base check it for every component.
#ifdef NDEBUG
inline void KoAssertOwnerThread(const CKoLifeTime*) {}
#else
void KoAssertOwnerThread(const CKoLifeTime* object);
#endif

// The base of every component. Constructed on the main thread; bound to its thread by the
// registrar on its first keyed registration; its phases then run on that thread.
class CKoLifeTime : public IKoLifeTime, public CKoReference {
public:
    CKoLifeTime();

    KO_REFERENCE_FACE()

    // Each acknowledges the phase to the registrar. An override does its own work for the
    // phase first and then calls the base, so every delivered phase is acknowledged once.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;
    HRESULT Custom(int phase) override;

    IKoLifeTime* GetLifeTimeFace() { return this; }
    CKoReference* GetReferenceFace() { return this; }
    CKoProxyIKoLifeTime* GetLifeTimeProxy() { return &m_proxyLifeTime; }
    IKoRegisterProxyDeclare* GetLifeTimeDeclarations() const { return m_pLifeTimeDeclarations; }

    // Phases delivered to this object and not yet acknowledged (the registrar's reports).
    std::atomic<int32_t>& PendingPhases() { return m_lPendingPhases; }
    // How the registrar's reports name this object: its class name.
    virtual const char* GetLifeTimeName();
    // The thread the object is bound to (its window's thread for a window binding); 0 while
    // it is not bound. Any thread.
    DWORD GetOwnerThreadId() const;

protected:
    ~CKoLifeTime() override;

private:
    // Binds the embedded IKoLifeTime proxy to the object's thread; it has no key.
    class CKoProxy_RegisterIKoLifeTime final : public IKoRegisterProxyDeclare {
    public:
        explicit CKoProxy_RegisterIKoLifeTime(CKoLifeTime* owner);
        void Register(HWND window, DWORD threadId, void* object) override;
        void Unregister() override;
    };

    IKoRegisterProxyDeclare* m_pLifeTimeDeclarations = nullptr;
    CKoInterfaceLookup m_lookupLifeTime{this, static_cast<IKoLifeTime*>(this), IIDTEXT_IKoLifeTime};
    CKoProxyIKoLifeTime m_proxyLifeTime;
    CKoProxy_RegisterIKoLifeTime m_declareLifeTime{this};
    std::atomic<int32_t> m_lPendingPhases{0};
    char m_szName[96] = {};
};
