// Shared pieces of the dialog tests: a UI component whose modal dialogs are run by a script
// instead of their own event loop, with its menus loaded from the built-in definition.
#pragma once
#include "DovSIPUI.h"
#include "MenuTestSupport.h"
#include "UITestSupport.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <vector>

inline uint64_t g_dialogNow = 100000;
inline uint64_t DialogTestClock() {
    return g_dialogNow;
}

// What the script does with each dialog, and the templates it was shown, in order.
inline std::function<int(QDialog&, DWORD)> g_dialogScript;
inline std::vector<DWORD> g_dialogsShown;
inline int ScriptedDialog(QDialog& dialog, DWORD templateId) {
    g_dialogsShown.push_back(templateId);
    return g_dialogScript ? g_dialogScript(dialog, templateId) : 0;
}

template <class T> T* Control(QDialog& dialog, const char* name) {
    T* control = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}
inline void Tick(QDialog& dialog, const char* box, bool on = true) {
    if (auto* control = Control<QCheckBox>(dialog, box)) control->setChecked(on);
}
// Clicks a button as the user would; the dialog's result is what the button ended it with.
inline int Click(QDialog& dialog, const char* button) {
    if (auto* control = Control<QPushButton>(dialog, button)) control->click();
    return dialog.result();
}

class DialogFixture : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_dialogNow = 100000;
        g_dialogScript = nullptr;
        g_dialogsShown.clear();
        m_notified = new NotifiedUI;
    }
    void TearDown() override {
        if (m_ui != nullptr) m_ui->Unreference();
        m_notified->Unreference();
        g_dialogScript = nullptr;
        BuiltinSettingsFixture::TearDown();
    }
    void MakeUI() {
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(DialogTestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->SetDialogRunnerForTest(ScriptedDialog);
        m_ui->CreateSkinnedWindow();
        m_ui->GetSkinnedWindow()->show();
    }
    // The built-in menus, loaded and filled.
    void LoadMenus() {
        m_ui->CreateMenusForTest(m_notified);
        ASSERT_TRUE(m_notified->WaitLoaded());
        m_ui->NotifyMenuLoaded();
        ASSERT_TRUE(m_ui->GetMenus()->IsMenuLoaded());
    }

    CDovSIPUI* m_ui = nullptr;
    NotifiedUI* m_notified = nullptr;
};
