// The nine components on the registrar's threads: each enters its key and binds its proxies
// to its own thread, acknowledges phases 1, 2, 5 and 6, frees every block handed to it, and
// is gone after the module's shutdown order.
#include "ComponentSet.h"
#include "DovHeadless.h"
#include "KoAlloc.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps the UI headless for the scope (no main window), as "-headless" does.
class ScopedHeadless {
public:
    ScopedHeadless() { DovSetHeadless(); }
    ~ScopedHeadless() { DovClearHeadless(); }
    ScopedHeadless(const ScopedHeadless&) = delete;
    ScopedHeadless& operator=(const ScopedHeadless&) = delete;
};

template <class T> T* NewBlock(size_t count) {
    return static_cast<T*>(KoAlloc(count * sizeof(T)));
}

size_t RegisteredKeys() {
    size_t count = 0;
    for (const STComponentRow& row : kComponentRows)
        count += KoGetProxyRegistrar()->LookupProxy(row.pszKey) != nullptr ? 1 : 0;
    return count;
}

} // namespace

TEST(Components, ConstructionGivesOneReferenceAndTheDeclarationsOfEachFace) {
    struct Case {
        size_t row;
        size_t declarations; // IKoLifeTime, IKoTimerSink, IKoConnectionSink, the component's own
    };
    const Case cases[] = {
        {kRowSIPProtocol, 4},  {kRowCodecManager, 3}, {kRowSIPUI, 3},
        {kRowAudioManager, 3}, {kRowHTTPCalls, 3},    {kRowRTPManager, 4},
        {kRowUSB, 3},          {kRowBurrow, 4},       {kRowMurmur, 4},
    };
    for (const Case& c : cases) {
        const STComponentRow& row = kComponentRows[c.row];
        STDovComponent component = row.pfnNew();
        ASSERT_FALSE(component.IsEmpty()) << row.pszName;
        EXPECT_EQ(component.pLifeTime->GetReferenceCount(), 1) << row.pszName;
        size_t count = 0;
        for (IKoRegisterProxyDeclare* d = component.pDeclarations; d != nullptr; d = d->m_pNext)
            ++count;
        EXPECT_EQ(count, c.declarations) << row.pszName;
        // The registrar's reports name it by its class.
        EXPECT_STREQ(component.pLifeTime->GetLifeTimeName(), row.pszName);
        // Nothing is bound before the declarations are registered.
        EXPECT_EQ(component.pLifeTime->GetLifeTimeProxy()->GetThreadId(), 0u) << row.pszName;
        EXPECT_NE(row.pfnKeyedProxy(component.pObject), nullptr) << row.pszName;
        component.pLifeTime->Unreference();
    }
    EXPECT_EQ(RegisteredKeys(), 0u);
}

TEST(Components, EachIsBoundToItsThreadEntersItsKeyAndAcknowledgesEveryPhase) {
    ScopedHeadless headless;
    {
        ComponentSet set;
        ASSERT_NE(set.Window(), nullptr);
        for (size_t i = 0; i < kComponentRows.size(); ++i) {
            const STComponentRow& row = kComponentRows[i];
            const STDovComponent& component = set.Component(i);
            CKoProxyIKoLifeTime* lifeTime = component.pLifeTime->GetLifeTimeProxy();
            if (row.nThread == 0) {
                // The UI is bound by the dispatcher window, with no thread id.
                EXPECT_EQ(lifeTime->GetWindow(), set.Window()) << row.pszName;
                EXPECT_EQ(lifeTime->GetThreadId(), 0u) << row.pszName;
            } else {
                EXPECT_EQ(lifeTime->GetWindow(), nullptr) << row.pszName;
                EXPECT_EQ(lifeTime->GetThreadId(), set.QueueThread(row.nThread)) << row.pszName;
                EXPECT_NE(set.QueueThread(row.nThread), 0u) << row.pszName;
            }
            EXPECT_EQ(KoGetProxyRegistrar()->LookupProxy(row.pszKey),
                      row.pfnKeyedProxy(component.pObject))
                << row.pszName;
        }
        EXPECT_EQ(RegisteredKeys(), 9u);

        ASSERT_TRUE(set.Start());
        EXPECT_EQ(KoGetProxyRegistrar()->GetPendingCount(), 0);
        for (size_t i = 0; i < kComponentRows.size(); ++i)
            EXPECT_EQ(set.Component(i).pLifeTime->PendingPhases().load(), 0)
                << kComponentRows[i].pszName;
        // Headless: a hidden window of its own class, never the published main window.
        EXPECT_NE(set.Get<CDovSIPUI>(kRowSIPUI)->GetMainWindow(), nullptr);
        EXPECT_EQ(platform::FindWindowByName(kDovMainWindowClass, nullptr), nullptr);

        ASSERT_TRUE(set.Stop());
        EXPECT_EQ(KoGetProxyRegistrar()->GetPendingCount(), 0);
    }
    // The shutdown took every key out again.
    EXPECT_EQ(RegisteredKeys(), 0u);
}

TEST(Components, EveryHandedOverBlockIsFreedByItsReceiver) {
    ScopedHeadless headless;
    ComponentSet set;
    ASSERT_TRUE(set.Start());
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
    // Peers call through what they look up by key, as in phase 1.
    auto* codec = static_cast<IDovCodecManager*>(registrar->LookupProxy(KEYTEXT_IDovCodecManager));
    auto* audio = static_cast<IDovAudioManager*>(registrar->LookupProxy(KEYTEXT_IDovAudioManager));
    auto* rtp = static_cast<IDovRTPManager*>(registrar->LookupProxy(KEYTEXT_IDovRTPManager));
    auto* sip = static_cast<IDovSIPProtocol*>(registrar->LookupProxy(KEYTEXT_IDovSIPProtocol));
    auto* burrow = static_cast<IDovBurrow*>(registrar->LookupProxy(KEYTEXT_IDovBurrow));
    auto* ui = static_cast<IDovSIPUI*>(registrar->LookupProxy(KEYTEXT_IDovSIPUI));
    ASSERT_TRUE(codec && audio && rtp && sip && burrow && ui);
    codec->Decode(1, 0, 160, NewBlock<BYTE>(160), 160);
    codec->Encode(1, NewBlock<short>(160), 160, 0);
    audio->Play(1, NewBlock<short>(160), 160);
    rtp->NotifyEncoded(1, 160, 0, NewBlock<BYTE>(160), 160, 0);
    sip->NotifyPacketArrivedFromBurrow(0x7F000001, 5060, NewBlock<BYTE>(400), 400);
    burrow->NotifySendPacket(5060, 0x7F000001, 5060, NewBlock<BYTE>(400), 400);
    ui->NotifyProvisioningSecurityJPG(NewBlock<STDovBitmap>(1), NewBlock<BYTE>(64));
    // The connection server's callbacks reach the four socket users through their own sinks.
    CKoProxyIKoConnectionSink* sinks[] = {
        &set.Get<CDovSIPProtocol>(kRowSIPProtocol)->m_proxyIKoConnectionSink,
        &set.Get<CDovRTPManager>(kRowRTPManager)->m_proxyIKoConnectionSink,
        &set.Get<CDovBurrow>(kRowBurrow)->m_proxyIKoConnectionSink,
        &set.Get<CDovMurmur>(kRowMurmur)->m_proxyIKoConnectionSink,
    };
    for (CKoProxyIKoConnectionSink* sink : sinks) {
        sink->OnListening(1);
        sink->OnDataArrived(1, NewBlock<BYTE>(100), 100);
        sink->OnPacketArrivedFrom(1, CKoIPAddress(0x7F000001, 5060), NewBlock<BYTE>(100), 100);
        sink->OnClose(1);
    }
    // Timer events of every component with a timer sink.
    IKoTimerSink* timers[] = {
        &set.Get<CDovSIPProtocol>(kRowSIPProtocol)->m_proxyIKoTimerSink,
        &set.Get<CDovCodecManager>(kRowCodecManager)->m_proxyIKoTimerSink,
        &set.Get<CDovSIPUI>(kRowSIPUI)->m_proxyIKoTimerSink,
        &set.Get<CDovAudioManager>(kRowAudioManager)->m_proxyIKoTimerSink,
        &set.Get<CDovHTTPCalls>(kRowHTTPCalls)->m_proxyIKoTimerSink,
        &set.Get<CDovRTPManager>(kRowRTPManager)->m_proxyIKoTimerSink,
        &set.Get<CDovBurrow>(kRowBurrow)->m_proxyIKoTimerSink,
        &set.Get<CDovMurmur>(kRowMurmur)->m_proxyIKoTimerSink,
    };
    for (IKoTimerSink* timer : timers)
        timer->NotifyTimeEvent(1, KO_TIMER_FIRED);
    // Phases run after everything posted before them, on the same threads: when they are
    // acknowledged every call above has run (and leak checking sees what was not freed).
    EXPECT_TRUE(set.Stop());
}

TEST(Components, QueryInterfaceFindsEachComponentsOwnInterface) {
    struct Case {
        size_t row;
        const IID& iid;
    };
    const Case cases[] = {
        {kRowSIPProtocol, IID_IDovSIPProtocol},
        {kRowCodecManager, IID_IDovCodecManager},
        {kRowSIPUI, IID_IDovSIPUI},
        {kRowAudioManager, IID_IDovAudioManager},
        {kRowHTTPCalls, IID_IDovHTTPCalls},
        {kRowRTPManager, IID_IDovRTPManager},
        {kRowUSB, IID_IDovUSB},
        {kRowBurrow, IID_IDovBurrow},
        {kRowMurmur, IID_IDovMurmur},
    };
    for (const Case& c : cases) {
        STDovComponent component = kComponentRows[c.row].pfnNew();
        const char* name = kComponentRows[c.row].pszName;
        void* out = nullptr;
        EXPECT_EQ(component.pLifeTime->QueryInterface(c.iid, &out), S_OK) << name;
        EXPECT_NE(out, nullptr) << name;
        out = nullptr;
        EXPECT_EQ(component.pLifeTime->QueryInterface(IID_IKoLifeTime, &out), S_OK) << name;
        EXPECT_EQ(out, static_cast<IKoLifeTime*>(component.pLifeTime)) << name;
        // Each has a timer sink (the USB host's runs its hidden window's poll timer).
        out = nullptr;
        EXPECT_EQ(component.pLifeTime->QueryInterface(IID_IKoTimerSink, &out), S_OK) << name;
        // A component answers for its own interface only.
        const IID& other = c.row == kRowSIPProtocol ? IID_IDovSIPUI : IID_IDovSIPProtocol;
        EXPECT_EQ(component.pLifeTime->QueryInterface(other, &out), E_NOINTERFACE) << name;
        EXPECT_EQ(component.pLifeTime->GetReferenceCount(), 1) << name;
        component.pLifeTime->Unreference();
    }
}
