// The phone of the journeys run inside the test program: the module's nine components with
// the real SIP component and the real user interface (its skinned window on the Qt thread,
// offscreen) beside the SIP driver's recording stand-ins for media, started once for the
// program inside the user-interface host. Keys and clicks reach the window through Qt's test
// tools as a user's would; what the phone shows is read on the Qt thread.
#pragma once
#include "../sip/driver/SipDriver.h"
#include "../sip/sipp/SippPeer.h"
#include "../support/PollUntil.h"
#include "DovHeadless.h"
#include "DovMenuHost.h"
#include "DovSIPUI.h"
#include "DovSkinTables.h"
#include "DovUIHost.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace journeys {

using sipdriver::Config;

inline const STDovComponentFactory kHandPhoneComponents = {
    DovNewComponent<sipdriver::CDriverSIPProtocol>,
    DovNewComponent<sipdriver::CDriverCodecManager>,
    DovNewComponent<CDovSIPUI>,
    DovNewComponent<sipdriver::CDriverAudioManager>,
    DovNewComponent<sipdriver::CDriverHTTPCalls>,
    DovNewComponent<sipdriver::CDriverRTPManager>,
    DovNewComponent<sipdriver::CDriverUSB>,
    DovNewComponent<sipdriver::CDriverBurrow>,
    DovNewComponent<sipdriver::CDriverMurmur>,
};

// No record for the line (the line is free).
constexpr DWORD kNoRecord = 0xFFFFFFFF;

// Runs fn on the Qt thread, where the user interface and its window live, and returns its
// value. From any other thread.
template <class F> auto OnQt(F fn) -> decltype(fn()) {
    QObject* application = QCoreApplication::instance();
    if constexpr (std::is_void_v<decltype(fn())>) {
        QMetaObject::invokeMethod(application, fn, Qt::BlockingQueuedConnection);
    } else {
        decltype(fn()) value{};
        QMetaObject::invokeMethod(
            application, [&] { value = fn(); }, Qt::BlockingQueuedConnection);
        return value;
    }
}

// Polls pred until it holds, timeoutMs [ms] at most.
inline bool Until(const std::function<bool()>& pred, int timeoutMs = 30000) {
    return test_support::PollUntil(pred, timeoutMs, 10);
}

// The first line of each message sipp received.
inline std::vector<std::string> StartLines(const sipptest::SippPeer& peer) {
    std::vector<std::string> lines;
    for (const std::string& message : peer.Received())
        lines.push_back(message.substr(0, message.find('\n')));
    return lines;
}

// How the phone starts: settings (INI text) over the harness's own, headless (the module's
// flag set before the components exist), whether the window must show at once, and whether
// it shows on the display the environment names (a real X server) instead of offscreen.
struct HandPhoneOptions {
    std::string settings;
    bool headless = false;
    bool shown = true;
    bool onDisplay = false;
};

// One phone for the program (the host serves one window thread per process). Start and Stop
// run on the module's thread, which is the thread of the tests.
class HandPhone {
public:
    static HandPhone& Get() {
        static HandPhone phone;
        return phone;
    }

    using Options = HandPhoneOptions;

    // The account "alice" at domain 127.0.0.1 with its proxy at ProxyPort(), not registering.
    bool Start(const Options& options = Options()) {
        char pattern[] = "/tmp/softdial_journeysXXXXXX";
        if (mkdtemp(pattern) == nullptr) return false;
        m_folder = pattern;
        setenv(platform::kRegistryFolderVariable, m_folder.c_str(), 1);
        sipdriver::CSipDriver::ResetConfig();
        m_proxyPort = sipdriver::FreeUDPPort();

        m_module = new CDovSoftdialModule(&kHandPhoneComponents);
        Config().server = m_module->GetConnectionServer();
        Config().module = m_module;
        CDovSettingsStore& store = m_module->GetSettingsStore();
        const SoftdialResource* builtin = FindResource("INI", 130);
        if (builtin == nullptr) return false;
        store.LoadINIText(reinterpret_cast<const char*>(builtin->data), builtin->size, false,
                          false);
        const std::string settings =
            "[settings]\nSIPMessagesUseRPort=1\n[custom_login]\nServer=\n"
            "[audio_tuning_wizard]\nShownAudioTuningWizardOnce=1\n"
            "[general]\nUsername=alice\nDisplayName=Alice\nPassword=secret\nDomain=127.0.0.1\n"
            "ProxyServer=127.0.0.1:" +
            std::to_string(m_proxyPort) + "\nProxyServerEnabled=1\nShouldRegister=0\n";
        store.LoadINIText(settings.data(), settings.size(), false, false);
        store.LoadINIText(options.settings.data(), options.settings.size(), false, false);
        if (options.headless) DovSetHeadless();
        if (!m_module->CreateComponents()) return false;
        m_protocol = static_cast<sipdriver::CDriverSIPProtocol*>(m_module->GetComponent(0).pObject);
        m_ui = static_cast<CDovSIPUI*>(m_module->GetComponent(3).pObject);
        const bool listening = Until([&] {
            bool value = false;
            test_support::RunOnThread(m_protocol->GetOwnerThreadId(),
                                      [&] { value = m_protocol->m_bListening; });
            return value;
        });
        m_status = std::tmpfile();
        const bool shown = OnQt([&] {
            m_ui->SetStatusStreamForTest(m_status);
            const QWidget* window = m_ui->GetSkinnedWindow();
            return window != nullptr &&
                   (window->isVisible() && !window->isMinimized()) == options.shown;
        });
        return listening && shown && m_status != nullptr;
    }

    void Stop() {
        if (m_module == nullptr) return;
        m_module->DestroyComponents();
        m_module->Release();
        m_module = nullptr;
        m_ui = nullptr;
        m_protocol = nullptr;
        Config().server = nullptr;
        Config().module = nullptr;
        if (m_status != nullptr) std::fclose(m_status);
        m_status = nullptr;
        DovClearHeadless();
        unsetenv(platform::kRegistryFolderVariable);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    uint16_t SIPPort() const { return Config().sipPort; }
    // Where the account's proxy is: the sipp peers of the tests listen there.
    uint16_t ProxyPort() const { return m_proxyPort; }
    CDovSIPUI* UI() const { return m_ui; }
    sipdriver::CDriverSIPProtocol* Protocol() const { return m_protocol; }
    // What the status line shows.
    std::string StatusText() const {
        return OnQt([&] { return std::string(m_ui->GetStatusText().GetString()); });
    }

    // ---- the user's hands (each waits until the window handled it)

    // Types text on the keyboard, one key press and release per character.
    void Type(const char* text) {
        OnQt([&] { QTest::keyClicks(Window(), QString::fromUtf8(text)); });
    }
    // Types text and presses key in one go, before the phone has handled anything else (as
    // when keys are typed ahead of a busy window).
    void TypeAhead(const char* text, Qt::Key key) {
        OnQt([&] {
            QTest::keyClicks(Window(), QString::fromUtf8(text));
            QTest::keyClick(Window(), key);
        });
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        OnQt([&] { QTest::keyClick(Window(), key, modifiers); });
    }
    // Clicks the left button on the element (a point its hit area takes); false when the
    // element is hidden or has no such point.
    bool Click(DWORD element) {
        return OnQt([&] {
            CDovButton* button = m_ui->GetView().m_skin.Button(element);
            if (button == nullptr || !button->IsVisible()) return false;
            QPoint point;
            if (!HotPoint(*button, point)) return false;
            QTest::mouseClick(Window(), Qt::LeftButton, Qt::NoModifier, point);
            return true;
        });
    }

    // ---- what the phone shows

    // The line's last state (kNoRecord: the line is free).
    DWORD LineState(DWORD line) const {
        return OnQt([&] {
            const CDovSIPUI::TLineInfo* record = m_ui->GetLineInfo(line, true, false);
            return record != nullptr ? record->m_eState : kNoRecord;
        });
    }
    std::string LineText(DWORD line) const {
        return OnQt([&] {
            const CDovSIPUI::TLineInfo* record = m_ui->GetLineInfo(line, true, false);
            return std::string(record != nullptr ? record->m_cStateText.GetString() : "");
        });
    }
    std::string DialString(DWORD line) const {
        return OnQt([&] {
            const CDovSIPUI::TLineInfo* record = m_ui->GetLineInfo(line, true, false);
            return std::string(record != nullptr ? record->m_cDialString.GetString() : "");
        });
    }
    DWORD SelectedLine() const {
        return OnQt([&] { return m_ui->GetSelectedLine(); });
    }
    bool IsDown(DWORD element) const {
        return OnQt([&] {
            const CDovButton* button = m_ui->GetView().m_skin.Button(element);
            return button != nullptr && button->IsDown();
        });
    }
    bool IsEnabled(DWORD element) const {
        return OnQt([&] {
            const CDovButton* button = m_ui->GetView().m_skin.Button(element);
            return button != nullptr && button->IsEnabled();
        });
    }
    // The first line with a record in one of the states first to last, else kNoRecord.
    DWORD LineIn(DWORD first, DWORD last) const {
        return OnQt([&] {
            for (const auto& entry : m_ui->GetLineInfos())
                if (entry.value->m_eState >= first && entry.value->m_eState <= last)
                    return entry.key;
            return kNoRecord;
        });
    }
    bool IsBlinking(DWORD element) const {
        return OnQt([&] {
            const CDovButton* button = m_ui->GetView().m_skin.Button(element);
            return button != nullptr && button->IsBlinking();
        });
    }
    // The line the incoming-call area shows (kDovUINoLine: none).
    DWORD IncomingShown() const {
        return OnQt([&] { return m_ui->GetDisplayedIncomingLine(); });
    }
    bool AnyPadKeyDown() const {
        return OnQt([&] {
            for (DWORD id = 0; id <= 11; ++id)
                if (const CDovButton* button = m_ui->GetView().m_skin.Button(id);
                    button != nullptr && button->IsDown())
                    return true;
            return false;
        });
    }
    bool AllLinesFree() const {
        return OnQt([&] { return m_ui->GetLineInfos().GetCount() == 0; });
    }

    // ---- the menus

    bool MenuLoaded() const {
        return OnQt(
            [&] { return m_ui->GetMenus() != nullptr && m_ui->GetMenus()->IsMenuLoaded(); });
    }
    // A key pressed and released on the menu display window, as a user types there.
    void MenuKey(Qt::Key key) {
        OnQt([&] { QTest::keyClick(m_ui->GetMenus()->GetWindow(), key); });
    }
    // What the menu display shows selected: an entry's text, else the item's label.
    std::string MenuSelected() const {
        return OnQt([&] {
            const CDovRootMenu2* root = m_ui->GetMenus()->GetRoot();
            const CDovMenu2* item = root != nullptr ? root->GetCurrent()->m_pSelected : nullptr;
            if (item == nullptr) return std::string();
            const bool entry = item->Has(MENU_STRING) && !item->m_cValue.IsEmpty();
            return std::string(entry ? item->m_cValue.GetString() : item->m_cLabel.GetString());
        });
    }
    // Presses key (the menus wrap round) until the display shows label selected, as a user
    // does who watches it; false when it never does.
    bool SelectInMenu(const std::string& label, const std::function<void()>& key) {
        for (int n = 0; n < 40 && MenuSelected() != label; ++n)
            key();
        return MenuSelected() == label;
    }
    bool MenuOffersCall() const {
        return OnQt([&] { return m_ui->GetMenus()->CanCallSelectedEntry(); });
    }
    // Entry n (from 1) of the received or the dialled calls; false when there is none.
    bool RecentCall(bool received, uint32_t n, STDovRecentCall& call) const {
        return OnQt([&] { return m_ui->GetMenus()->GetRecentCall(received, n, call); });
    }

    // The texts about lines the phone told since the last call (the window is unseen
    // offscreen, so the terminal gets them), without their time stamps. The start-up's
    // status texts may come at any time and are left out.
    std::vector<std::string> ToldOfLines() {
        return OnQt([&] {
            std::vector<std::string> lines;
            std::fflush(m_status);
            std::fseek(m_status, m_readOffset, SEEK_SET);
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, m_status) != nullptr) {
                std::string line(buffer);
                if (!line.empty() && line.back() == '\n') line.pop_back();
                line = line.size() >= 13 ? line.substr(13) : ""; // after "HH:MM:SS.mmm "
                if (line.rfind("line ", 0) == 0) lines.push_back(line);
            }
            m_readOffset = std::ftell(m_status);
            return lines;
        });
    }

private:
    HandPhone() = default;

    QWidget* Window() const { return m_ui->GetSkinnedWindow(); }

    // The middle of the button's area when its hit area takes it, else the first point of
    // the area that it takes.
    static bool HotPoint(const CDovButton& button, QPoint& point) {
        const CDovRectangle& area = button.GetArea();
        point = QPoint(area.m_x + area.m_width / 2, area.m_y + area.m_height / 2);
        if (button.HitTest(point)) return true;
        for (int y = area.m_y; y < area.m_y + area.m_height; ++y)
            for (int x = area.m_x; x < area.m_x + area.m_width; ++x)
                if (button.HitTest(QPoint(x, y))) {
                    point = QPoint(x, y);
                    return true;
                }
        return false;
    }

    std::filesystem::path m_folder;
    uint16_t m_proxyPort = 0;
    CDovSoftdialModule* m_module = nullptr;
    sipdriver::CDriverSIPProtocol* m_protocol = nullptr;
    CDovSIPUI* m_ui = nullptr;
    std::FILE* m_status = nullptr;
    long m_readOffset = 0;
};

// The tests' base: an idle phone at the start of each test, and waits on what it shows.
class HandCallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_phone.UI(), nullptr);
        // Each test starts with an idle phone whose dial pad keys typed before are up again
        // (the tick releases them), as a user's hand moves from the keyboard to the mouse.
        ASSERT_TRUE(Until([&] { return m_phone.AllLinesFree() && !m_phone.AnyPadKeyDown(); }));
        m_phone.ToldOfLines();
    }

    // Waits until the line reaches state.
    bool Reaches(DWORD line, DWORD state) {
        return Until([&] { return m_phone.LineState(line) == state; });
    }
    // Waits until the line's record is gone (hung up).
    bool Freed(DWORD line) {
        return Until([&] { return m_phone.LineState(line) == kNoRecord; });
    }
    // Waits until a line rings and returns it (kNoRecord: none did).
    DWORD Ringing() {
        DWORD line = kNoRecord;
        Until([&] {
            line = m_phone.LineIn(LINE_STATE_INCOMING_ALERTING, LINE_STATE_INCOMING_ALERTING);
            return line != kNoRecord;
        });
        return line;
    }
    std::string Uri() const { return "sip:alice@127.0.0.1:" + std::to_string(m_phone.SIPPort()); }
    std::string PhoneAddress() const { return "127.0.0.1:" + std::to_string(m_phone.SIPPort()); }

    HandPhone& m_phone = HandPhone::Get();
};

// The main of such a journey's program: its tests run inside the user-interface host, as the
// phone's module runs (the tests are the module), against one phone started with options.
inline int RunHandPhoneTests(int argc, char** argv, const HandPhone::Options& options) {
    class Environment final : public ::testing::Environment {
    public:
        explicit Environment(HandPhone::Options options) : m_options(std::move(options)) {}
        void SetUp() override { ASSERT_TRUE(HandPhone::Get().Start(m_options)); }
        void TearDown() override { HandPhone::Get().Stop(); }

    private:
        HandPhone::Options m_options;
    };
    testing::InitGoogleTest(&argc, argv);
    // Offscreen whatever display the machine has, unless asked: the window is worked by the
    // test's hands.
    if (!options.onDisplay) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testing::AddGlobalTestEnvironment(new Environment(options));
    char* hostArguments[] = {argv[0], nullptr};
    return DovRunUserInterfaceHost(1, hostArguments, options.headless,
                                   [] { return RUN_ALL_TESTS(); });
}

} // namespace journeys
