// Shared pieces of the user-interface tests: one Qt application on the offscreen platform, a
// sink that records what the elements report, and the built-in configuration installed in a
// settings store of the test's own.
#pragma once
#include "../../shell/settings/SettingsFixture.h"
#include "DovUIElement.h"
#include "ResourceTable.h"

#include <QApplication>
#include <QInputDevice>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The Qt application every UI test needs (created on first use, kept for the program).
inline QApplication& TestApplication() {
    static int argc = 1;
    static char name[] = "softdial-ui-test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's list of input devices must outlive the application, whose children the devices
    // of the key and mouse events are: made first, it is destroyed last at exit.
    static const bool devicesFirst = !QInputDevice::devices().isEmpty();
    (void)devicesFirst;
    static QApplication application(argc, argv);
    return application;
}

// The pages the UI handed to the browser, in order: RecordOpenedURL is the tests' opener.
inline std::vector<std::string>& OpenedURLs() {
    static std::vector<std::string> urls;
    return urls;
}
inline void RecordOpenedURL(const CKoString& url) {
    OpenedURLs().push_back(url.GetString());
}

// Records the reports and repaint requests of the elements; the clock is set by the test.
class RecordingSink final : public IDovUIElementSink {
public:
    void RequestRepaint(QWidget*, bool) override { ++m_nRepaints; }
    void InvalidateElement(const CDovRectangle&, QWidget*) override { ++m_nRepaints; }
    void NotifyElementState(DWORD id, DWORD value) override { m_reports.emplace_back(id, value); }
    int GetElementCursor(DWORD) override {
        ++m_nCursorAsks;
        return -1;
    }
    uint64_t GetNow() override { return m_qwNow; }

    std::vector<std::pair<DWORD, DWORD>> m_reports;
    int m_nRepaints = 0;
    int m_nCursorAsks = 0;
    uint64_t m_qwNow = 10000;
};

// A settings store holding the built-in configuration.
class BuiltinSettingsFixture : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        TestApplication();
        const SoftdialResource* builtin = FindResource("INI", 130);
        ASSERT_NE(builtin, nullptr);
        m_store->LoadINIText(reinterpret_cast<const char*>(builtin->data), builtin->size, false,
                             false);
    }
};
