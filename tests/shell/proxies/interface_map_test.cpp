// Interface maps: lookup objects answer QueryInterface with the component's faces, and the
// declarations bind the embedded proxies to the component's thread, enter the keyed one in
// the registrar (with the component's lifetime entry), and take it out again.
#include "AllInterfaces.h"
#include "DovInterfaceMap.h"
#include "ProxyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Stand-ins shaped as the system's components, each exposing what its original exposes.
class CTestSIPProtocol : public CKoLifeTime,
                         public CKoNothingIKoTimerSink,
                         public CKoNothingIKoConnectionSink,
                         public CKoRecordingIDovSIPProtocol {
public:
    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CTestSIPProtocol)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IKoConnectionSink)
    KO_INTERFACE_MAP_ENTRY(IDovSIPProtocol)

public:
    HRESULT Init(int phase) override {
        m_lPhases.fetch_add(phase);
        return CKoLifeTime::Init(phase);
    }
    std::atomic<int> m_lPhases{0};
};

class CTestUSB : public CKoLifeTime, public CKoNothingIDovUSB {
public:
    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CTestUSB)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IDovUSB)
};

class CTestRTPManager : public CKoLifeTime,
                        public CKoNothingIKoTimerSink,
                        public CKoNothingIKoConnectionSink,
                        public CKoNothingIDovRTPManager {
public:
    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CTestRTPManager)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IKoConnectionSink)
    KO_INTERFACE_MAP_ENTRY(IDovRTPManager)
};

// The module's shape: a reference base first, a timer sink second, no lifetime base.
class CTestModule : public CKoReference, public CKoNothingIKoTimerSink {
public:
    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CTestModule)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
};

class CTestEmpty : public CKoReference {
public:
    KO_INTERFACE_MAP(CTestEmpty)
};

const char* const kAllKeys[] = {
    KEYTEXT_IDovSIPProtocol,  KEYTEXT_IDovSIPUI,      KEYTEXT_IDovAudioManager,
    KEYTEXT_IDovCodecManager, KEYTEXT_IDovRTPManager, KEYTEXT_IDovHTTPCalls,
    KEYTEXT_IDovUSB,          KEYTEXT_IDovBurrow,     KEYTEXT_IDovMurmur,
};

size_t RegisteredKeys() {
    size_t count = 0;
    for (const char* key : kAllKeys)
        count += KoGetProxyRegistrar()->LookupProxy(key) != nullptr ? 1 : 0;
    return count;
}

template <class I, class C> IKoReference* Face(C* object) {
    return static_cast<I*>(object);
}

// Whether proxy is bound to object's face of I on thread.
template <class I, class C, class P> bool BoundTo(const P& proxy, C* object, DWORD thread) {
    return proxy.GetTargetInterface() == Face<I>(object) &&
           proxy.GetTargetReference() == static_cast<CKoReference*>(object) &&
           proxy.GetThreadId() == thread && proxy.GetWindow() == nullptr;
}

} // namespace

TEST(InterfaceMaps, DeclarationsRunFromTheLastDeclaredToTheFirst) {
    auto* sip = new CTestSIPProtocol;
    IKoRegisterProxyDeclare* d = sip->GetProxyDeclarations();
    EXPECT_EQ(d, &sip->m_declareIDovSIPProtocol);
    d = d->m_pNext;
    EXPECT_EQ(d, &sip->m_declareIKoConnectionSink);
    d = d->m_pNext;
    EXPECT_EQ(d, &sip->m_declareIKoTimerSink);
    d = d->m_pNext;
    EXPECT_EQ(d, &sip->m_declareIKoLifeTime);
    EXPECT_EQ(d->m_pNext, nullptr);
    sip->Unreference();
}

TEST(InterfaceMaps, RegisteringBindsEveryProxyAndEntersTheKeyedOneWithItsLifetime) {
    TestThread thread;
    auto* sip = new CTestSIPProtocol;
    sip->RegisterProxyDeclarations(nullptr, thread.Id(), sip);
    EXPECT_TRUE(BoundTo<IKoLifeTime>(sip->m_proxyIKoLifeTime, sip, thread.Id()));
    EXPECT_TRUE(BoundTo<IKoTimerSink>(sip->m_proxyIKoTimerSink, sip, thread.Id()));
    EXPECT_TRUE(BoundTo<IKoConnectionSink>(sip->m_proxyIKoConnectionSink, sip, thread.Id()));
    EXPECT_TRUE(BoundTo<IDovSIPProtocol>(sip->m_proxyIDovSIPProtocol, sip, thread.Id()));
    // One record, found by key without regard to case; the registrar holds the keyed proxy.
    EXPECT_EQ(RegisteredKeys(), 1u);
    EXPECT_EQ(KoGetProxyRegistrar()->LookupProxy("{9254d33b-d979-435F-a58e-9b3844e3b146}"),
              sip->m_proxyIDovSIPProtocol.GetInterfaceReference());
    EXPECT_EQ(sip->m_proxyIDovSIPProtocol.GetProxyCount(), 2);
    EXPECT_EQ(sip->m_proxyIKoTimerSink.GetProxyCount(), 1);

    // A peer calls through what it looked up; the call runs on the component's thread.
    auto* peer =
        static_cast<IDovSIPProtocol*>(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovSIPProtocol));
    ASSERT_NE(peer, nullptr);
    peer->RequestLineSelect(2);
    // The lifetime entry: a phase reaches the component once.
    EXPECT_TRUE(KoGetProxyRegistrar()->BroadcastLifeTime(1, true));
    thread.Drain();
    EXPECT_EQ(sip->Texts(), std::vector<std::string>{"RequestLineSelect(2)"});
    EXPECT_EQ(sip->Calls()[0].dwThreadId, thread.Id());
    EXPECT_EQ(sip->m_lPhases.load(), 1);

    sip->UnregisterProxyDeclarations();
    thread.Drain(); // the proxy's release runs on the component's thread
    EXPECT_EQ(RegisteredKeys(), 0u);
    EXPECT_EQ(sip->m_proxyIDovSIPProtocol.GetProxyCount(), 1);
    EXPECT_EQ(sip->GetReferenceCount(), 1);
    // Library-interface proxies stay bound until their object goes.
    EXPECT_TRUE(BoundTo<IKoTimerSink>(sip->m_proxyIKoTimerSink, sip, thread.Id()));
    EXPECT_TRUE(KoGetProxyRegistrar()->BroadcastLifeTime(2, true));
    EXPECT_EQ(sip->m_lPhases.load(), 1);
    sip->Unreference();
}

TEST(InterfaceMaps, TheUSBHostBindsTwoProxiesAndEntersOneRecord) {
    TestThread thread;
    auto* usb = new CTestUSB;
    usb->RegisterProxyDeclarations(nullptr, thread.Id(), usb);
    EXPECT_TRUE(BoundTo<IKoLifeTime>(usb->m_proxyIKoLifeTime, usb, thread.Id()));
    EXPECT_TRUE(BoundTo<IDovUSB>(usb->m_proxyIDovUSB, usb, thread.Id()));
    EXPECT_EQ(RegisteredKeys(), 1u);
    EXPECT_EQ(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovUSB),
              usb->m_proxyIDovUSB.GetInterfaceReference());
    usb->UnregisterProxyDeclarations();
    thread.Drain();
    EXPECT_EQ(RegisteredKeys(), 0u);
    EXPECT_EQ(usb->GetReferenceCount(), 1);
    usb->Unreference();
}

TEST(InterfaceMaps, TheModuleBindsItsTimerSinkButEntersNothingAndGetsNoPhase) {
    TestThread mainThread;
    auto* module = new CTestModule;
    module->RegisterProxyDeclarations(nullptr, mainThread.Id(), module);
    EXPECT_TRUE(BoundTo<IKoTimerSink>(module->m_proxyIKoTimerSink, module, mainThread.Id()));
    EXPECT_EQ(RegisteredKeys(), 0u);
    EXPECT_EQ(module->m_proxyIKoTimerSink.GetProxyCount(), 1);
    EXPECT_EQ(module->GetReferenceCount(), 1); // no lifetime entry took a reference
    EXPECT_TRUE(KoGetProxyRegistrar()->BroadcastLifeTime(1, true));
    module->UnregisterProxyDeclarations(); // nothing to remove
    module->Unreference();
}

TEST(InterfaceMaps, NoThreadNoObjectAndNoDeclarationsBindNothing) {
    auto* sip = new CTestSIPProtocol;
    sip->RegisterProxyDeclarations(nullptr, 0, sip); // a thread that failed to start
    TestThread thread;
    sip->RegisterProxyDeclarations(nullptr, thread.Id(), nullptr); // no object
    for (const CKoProxy* proxy : {static_cast<const CKoProxy*>(&sip->m_proxyIKoLifeTime),
                                  static_cast<const CKoProxy*>(&sip->m_proxyIKoTimerSink),
                                  static_cast<const CKoProxy*>(&sip->m_proxyIKoConnectionSink),
                                  static_cast<const CKoProxy*>(&sip->m_proxyIDovSIPProtocol)}) {
        EXPECT_EQ(proxy->GetTargetInterface(), nullptr);
        EXPECT_EQ(proxy->GetThreadId(), 0u);
    }
    EXPECT_EQ(RegisteredKeys(), 0u);
    EXPECT_EQ(sip->GetReferenceCount(), 1);
    sip->UnregisterProxyDeclarations(); // a key that is not registered: nothing happens
    sip->Unreference();

    auto* empty = new CTestEmpty;
    EXPECT_EQ(empty->GetProxyDeclarations(), nullptr);
    empty->RegisterProxyDeclarations(nullptr, thread.Id(), empty);
    empty->UnregisterProxyDeclarations();
    EXPECT_EQ(RegisteredKeys(), 0u);
    empty->Unreference();
}

TEST(InterfaceMaps, QueryInterfaceOnAComponentFindsItsOwnFacesOnly) {
    auto* rtp = new CTestRTPManager;
    struct Case {
        const char* pszWhat;
        const IID& iid;
        HRESULT hr;
        void* pFace;
    };
    const Case cases[] = {
        {"IKoConnectionSink", IID_IKoConnectionSink, S_OK, static_cast<IKoConnectionSink*>(rtp)},
        {"IDovRTPManager", IID_IDovRTPManager, S_OK, static_cast<IDovRTPManager*>(rtp)},
        {"IKoTimerSink", IID_IKoTimerSink, S_OK, static_cast<IKoTimerSink*>(rtp)},
        {"IKoLifeTime", IID_IKoLifeTime, S_OK, static_cast<IKoLifeTime*>(rtp)},
        {"IUnknown", IID_IUnknown, S_OK, static_cast<CKoReference*>(rtp)},
        {"IDovSIPProtocol", IID_IDovSIPProtocol, E_NOINTERFACE, nullptr},
        {"IDovSIPUI", IID_IDovSIPUI, E_NOINTERFACE, nullptr},
    };
    for (const Case& c : cases) {
        void* out = nullptr;
        EXPECT_EQ(rtp->QueryInterface(c.iid, &out), c.hr) << c.pszWhat;
        EXPECT_EQ(out, c.pFace) << c.pszWhat;
        // Through another face the answers are the same.
        out = nullptr;
        EXPECT_EQ(static_cast<IDovRTPManager*>(rtp)->QueryInterface(c.iid, &out), c.hr);
        EXPECT_EQ(out, c.pFace) << c.pszWhat;
    }
    // The lookup object answers IUnknown with itself and counts on the component.
    void* out = nullptr;
    EXPECT_EQ(rtp->m_lookupIDovRTPManager.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(&rtp->m_lookupIDovRTPManager));
    EXPECT_EQ(rtp->m_lookupIDovRTPManager.AddRef(), 2u);
    EXPECT_EQ(rtp->m_lookupIDovRTPManager.Release(), 1u);
    EXPECT_EQ(rtp->GetReferenceCount(), 1);
    rtp->Unreference();
}
