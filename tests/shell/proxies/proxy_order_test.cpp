// The generated proxies in use: calls from two threads keep each caller's order across
// methods, a method without arguments queued three times runs three times with no stub
// allocated, and texts keep null apart from empty.
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "ProxyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

template <class Recording> struct Bound {
    TestThread thread;
    CKoReferenced<Recording> target;
    typename KoInterfaceInfo<typename Recording::Interface>::Proxy proxy;
    Bound() {
        proxy.SetTarget(target.GetInterfaceReference(), target.GetReferenceFace(), nullptr,
                        thread.Id());
    }
};

// Holds the target thread until Open, so calls pile up in its queue.
class Gate {
public:
    explicit Gate(DWORD threadId) : m_stub(&m_event) {
        KoPostWork(nullptr, threadId, &m_stub, nullptr);
    }
    void Open() { m_event.Set(); }

private:
    class Wait final : public IKoStub {
    public:
        explicit Wait(platform::Event* event) : m_pEvent(event) {}
        void Invoke(IKoReference*) override { m_pEvent->Wait(platform::kWaitForever); }

    private:
        platform::Event* m_pEvent = nullptr;
    };
    platform::Event m_event{true};
    Wait m_stub;
};

} // namespace

TEST(GeneratedProxies, EachCallersOrderHoldsAcrossMethodsFromTwoThreads) {
    Bound<CKoRecordingIDovSIPUI> bound;
    IDovSIPUI* ui = bound.proxy.GetInterfaceFace();
    constexpr DWORD kEach = 400;
    auto produce = [ui](DWORD producer) {
        for (DWORD seq = 0; seq < kEach; ++seq) {
            switch (seq % 5) {
            case 0:
                ui->NotifyLineState(producer, seq, 3, 1);
                break;
            case 1:
                ui->NotifyLineMessage(producer, seq, "message");
                break;
            case 2:
                ui->NotifyMenuLoaded(); // embedded stub, mixed in
                ui->NotifyLevels(producer, seq);
                break;
            case 3:
                ui->NotifyCallRequested(producer, seq, nullptr, "sip:a@b");
                break;
            default:
                ui->NotifyUIEvent(producer, seq);
                break;
            }
        }
    };
    std::thread first(produce, 1);
    std::thread second(produce, 2);
    first.join();
    second.join();
    bound.thread.Drain();

    DWORD next[3] = {0, 0, 0};
    size_t menus = 0;
    for (const CKoRecordedCall& call : bound.target.Calls()) {
        EXPECT_EQ(call.dwThreadId, bound.thread.Id());
        if (call.args.empty()) {
            ++menus;
            continue;
        }
        auto producer = static_cast<DWORD>(std::strtoul(call.args[0].c_str(), nullptr, 10));
        auto seq = static_cast<DWORD>(std::strtoul(call.args[1].c_str(), nullptr, 10));
        ASSERT_TRUE(producer == 1 || producer == 2) << call.Text();
        EXPECT_EQ(seq, next[producer]) << call.Text();
        next[producer] = seq + 1;
    }
    EXPECT_EQ(next[1], kEach);
    EXPECT_EQ(next[2], kEach);
    EXPECT_EQ(menus, 2 * kEach / 5);
}

TEST(GeneratedProxies, AMethodWithoutArgumentsQueuedThreeTimesRunsThreeTimesWithoutAllocating) {
    Bound<CKoRecordingIDovSIPUI> bound;
    Gate gate(bound.thread.Id());
    // Any stub allocation would now fail and lose its call.
    KoFailStubAllocations(3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bound.proxy.NotifyReloadSettings(), S_OK);
    EXPECT_EQ(g_nKoFailingStubAllocations, 3); // none was asked for
    KoFailStubAllocations(0);
    EXPECT_EQ(bound.target.CallCount(), 0u); // still queued
    gate.Open();
    bound.thread.Drain();
    EXPECT_EQ(bound.target.Texts(),
              (std::vector<std::string>{"NotifyReloadSettings()", "NotifyReloadSettings()",
                                        "NotifyReloadSettings()"}));
}

TEST(GeneratedProxies, RequestCallKeepsNullApartFromEmptyAndTheCallerMayFreeItsTexts) {
    Bound<CKoRecordingIDovSIPProtocol> bound;
    char* target = KoStrDup("sip:alice@example.com");
    EXPECT_EQ(bound.proxy.RequestCall(1, target, 2, nullptr), S_OK);
    KoFree(&target);
    EXPECT_EQ(bound.proxy.RequestCall(3, "", 4, ""), S_OK);
    EXPECT_EQ(bound.proxy.RequestCall(5, nullptr, 6, "sip:bob@example.com;tag=1"), S_OK);
    bound.thread.Drain();
    EXPECT_EQ(bound.target.Texts(), (std::vector<std::string>{
                                        "RequestCall(1, \"sip:alice@example.com\", 2, null)",
                                        "RequestCall(3, \"\", 4, \"\")",
                                        "RequestCall(5, null, 6, \"sip:bob@example.com;tag=1\")",
                                    }));
}

TEST(GeneratedProxies, TheDoNothingImplementationFreesWhatItIsHanded) {
    TestThread thread;
    CKoReferenced<CKoNothingIDovSIPUI> target;
    CKoProxyIDovSIPUI proxy;
    proxy.SetTarget(target.GetInterfaceReference(), target.GetReferenceFace(), nullptr,
                    thread.Id());
    auto* bitmap = new STDovBitmap;
    bitmap->lWidth = 4;
    auto* pixels = static_cast<BYTE*>(KoAlloc(64));
    EXPECT_EQ(proxy.NotifyProvisioningSecurityJPG(bitmap, pixels), S_OK);
    EXPECT_EQ(proxy.NotifyRingTone(IID_IDovSIPUI, "ring"), S_OK);
    EXPECT_EQ(proxy.NotifyOnHook(), S_OK);
    thread.Drain();
    // Both blocks were freed by the receiver (LeakSanitizer watches).
}
