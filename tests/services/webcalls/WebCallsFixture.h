// The web-calls component on a registrar thread of its own, as the module binds it, with a
// recording UI registered under the UI's key, a settings store over temporary hives and an
// HTTP server on 127.0.0.1 that records every request.
#pragma once
#include "../../shell/proxies/ProxyTestSupport.h"
#include "../../shell/services/ServicesFixture.h"
#include "../../shell/services/TestHttpServer.h"
#include "DovHTTPCalls.h"
#include "DovWebForms.h"
#include "KoProxyRegistrar.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace webcalls_test {

using services_test::HttpReply;
using services_test::HttpSeen;
using services_test::Reply;
using services_test::TestHttpServer;

// Records the UI's calls; a security picture's bitmap and pixels are kept for a look.
class RecordingUI : public CKoRecordingIDovSIPUI {
public:
    struct Picture {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<BYTE> pixels;
        bool isNull = true;
    };
    // The pixels are copied during the call, at four bytes each: a 40 by 20 picture gives 40 * 20
    // * 4 = 3200 bytes. If either pointer is null, a default Picture with isNull still true is
    // stored, so a failed fetch counts as an entry too.
    HRESULT NotifyProvisioningSecurityJPG(STDovBitmap* pBitmap, BYTE* pPixels) override {
        Picture picture;
        if (pBitmap != nullptr && pPixels != nullptr) {
            picture.isNull = false;
            picture.width = pBitmap->lWidth;
            picture.height = pBitmap->lHeight;
            picture.pixels.assign(pPixels,
                                  pPixels + size_t(pBitmap->lWidth) * pBitmap->lHeight * 4);
        }
        {
            // The test thread reads m_pictures through Pictures() while calls arrive on the UI's
            // queue thread. The block ends before the base class records the call, so m_lock is
            // not held there.
            std::lock_guard<std::mutex> guard(m_lock);
            m_pictures.push_back(picture);
        }
        return CKoRecordingIDovSIPUI::NotifyProvisioningSecurityJPG(pBitmap, pPixels);
    }
    std::vector<Picture> Pictures() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pictures;
    }

private:
    std::mutex m_lock;
    std::vector<Picture> m_pictures;
};

// The component and the UI each get a queue thread, so a call crosses from the test to the
// component and its answer goes on to the recorder. SetUp and TearDown mirror each other:
// register, phases 1 and 2, then phases 5 and 6, unregister, release.
class WebCallsFixture : public services_test::ServicesFixture {
protected:
    void SetUp() override {
        ServicesFixture::SetUp();
        CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
        m_dwThread = registrar->CreateQueueThread(0, true);
        m_dwUIThread = registrar->CreateQueueThread(0, true);
        ASSERT_NE(m_dwThread, 0u);
        ASSERT_NE(m_dwUIThread, 0u);
        m_pUI = new CKoReferenced<RecordingUI>;
        registrar->Register(KEYTEXT_IDovSIPUI, nullptr, m_dwUIThread,
                            m_pUI->GetInterfaceReference(), m_pUI->GetReferenceFace(), &m_uiProxy,
                            m_uiProxy.GetInterfaceReference(), nullptr);
        m_pCalls = new CDovHTTPCalls;
        // Records the pause asked for instead of sleeping, so tests of failures run fast and can
        // compare the exact milliseconds.
        m_pCalls->SetPauseFunction([this](DWORD ms) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_pauses.push_back(ms);
        });
        // Keeps the final URL instead of opening it; the text is copied, under the same lock as
        // the pauses.
        m_pCalls->SetURLOpener([this](const CKoString& url) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_opened.emplace_back(url.GetString());
        });
        // The component must be registered before the broadcasts below, or phases 1 and 2 would
        // not reach it.
        m_pCalls->RegisterProxyDeclarations(nullptr, m_dwThread, m_pCalls);
        ASSERT_TRUE(registrar->BroadcastLifeTime(1, true));
        ASSERT_TRUE(registrar->BroadcastLifeTime(2, true));
    }

    void TearDown() override {
        CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
        // A test that has already called Stop must not send phases 5 and 6 a second time.
        if (!m_bStopped) Stop();
        m_pCalls->UnregisterProxyDeclarations();
        registrar->Unregister(KEYTEXT_IDovSIPUI);
        m_pCalls->Unreference();
        registrar->StopThreads(INFINITE);
        // The recorder goes after StopThreads, so it outlives the thread its calls run on.
        m_pUI->Unreference();
        ServicesFixture::TearDown();
    }

    // Phases 5 and 6, as at shutdown.
    void Stop() {
        m_bStopped = true;
        EXPECT_TRUE(KoGetProxyRegistrar()->BroadcastLifeTime(5, true));
        EXPECT_TRUE(KoGetProxyRegistrar()->BroadcastLifeTime(6, true));
    }

    // The component's interface as its callers reach it.
    IDovHTTPCalls* Calls() { return m_pCalls->m_proxyIDovHTTPCalls.GetInterfaceFace(); }

    // Waits until every call made so far has run and its answer has reached the UI.
    void Settle() {
        // The order matters: the component's thread queues the answers for the UI's thread.
        // Draining the UI first could return before an answer was queued.
        DrainThread(m_dwThread);
        DrainThread(m_dwUIThread);
    }
    std::vector<std::string> Answers() {
        Settle();
        return m_pUI->Texts();
    }
    // Unlike Answers and Opened, this does not settle; call one of them or Settle first, or a
    // pause still to come is missed.
    std::vector<DWORD> Pauses() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pauses;
    }
    std::vector<std::string> Opened() {
        Settle();
        std::lock_guard<std::mutex> guard(m_lock);
        return m_opened;
    }
    void Set(const char* key, const std::string& value) { DovSetSetting(key, value.c_str(), true); }

    DWORD m_dwThread = 0;
    DWORD m_dwUIThread = 0;
    CKoReferenced<RecordingUI>* m_pUI = nullptr;
    CKoProxyIDovSIPUI m_uiProxy;
    CDovHTTPCalls* m_pCalls = nullptr;
    bool m_bStopped = false;
    std::mutex m_lock;
    std::vector<DWORD> m_pauses;
    std::vector<std::string> m_opened;
};

} // namespace webcalls_test
