// A UI component with its skinned window (not shown), the built-in configuration, a clock of
// the test's own and a recording SIP protocol in place of the real one, for the line display
// and dialling tests.
#pragma once
#include "DovIfaceIDovSIPProtocol.h"
#include "DovSIPUI.h"
#include "UITestSupport.h"

#include <string>
#include <vector>

inline uint64_t g_lineTestNow = 100000;
inline uint64_t LineTestClock() {
    return g_lineTestNow;
}

using CRecordingSIP = CKoReferenced<CKoRecordingIDovSIPProtocol>;

class UILineFixture : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_lineTestNow = 100000;
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(LineTestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->CreateSkinnedWindow();
        m_ui->SetSIPProtocolForTest(m_sip);
    }
    void TearDown() override {
        m_ui->Unreference();
        m_sip->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    // The calls the UI made of the SIP component since the last look, as "Method(args)".
    std::vector<std::string> SipCalls() {
        std::vector<std::string> calls = m_sip->Texts();
        m_sip->Clear();
        return calls;
    }
    CDovButton* Button(DWORD id) { return m_ui->GetView().m_skin.Button(id); }
    CDovButton* LineButton(DWORD line) { return Button(line + kDovLineElementOffset); }
    CDovSIPUI::TLineInfo* Record(DWORD line) { return m_ui->GetLineInfo(line, true, false); }
    std::string StateText(DWORD line) {
        CDovSIPUI::TLineInfo* record = Record(line);
        return record != nullptr ? record->m_cStateText.GetString() : "(none)";
    }

    CRecordingSIP* m_sip = new CRecordingSIP;
    CDovSIPUI* m_ui = nullptr;
};
