// Shared pieces of the menu tests: a sink that records what the tree and view report, a
// printed form of a tree, and a root built from a definition text.
#pragma once
#include "DovInterfaceMap.h"
#include "DovMenuRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Records every call; filters refuse the texts in m_refused and upper-case for "upper".
class RecordingMenuSink final : public IDovMenu2Sink {
public:
    CKoString GetProxyDisplayText(DWORD proxy) override {
        return proxy == 0xFFFFFFFF ? CKoString("Automatic") : CKoString("Proxy ") + proxy;
    }
    CKoString GetPhoneTypeDisplayText(DWORD type) override {
        static const char* names[] = {"Work", "Home", "Mobile", "Main", "Fax", "Pager"};
        return type < 6 ? CKoString(names[type]) : CKoString();
    }
    void NotifyMenuCommand(CDovMenu2*, const CKoString& command) override {
        Log("command " + std::string(command.GetString()));
    }
    bool FilterMenuValue(CKoString& value, const CKoString& command) override {
        Log("filter " + std::string(command.GetString()) + " " + value.GetString());
        for (const auto& refused : m_refused)
            if (value == refused.c_str()) return false;
        if (command == "upper") value.MakeUpper();
        return true;
    }
    void NotifyMenuSettingChanged() override { Log("setting changed"); }
    void NotifyMenuBoundaryChanged(CDovMenu2* item) override {
        Log("boundary " + std::string(item->m_cSection.GetString()));
    }
    void NotifyMenuRepaint() override { ++m_nRepaints; }
    void NotifyMenuCall(CDovMenu2* item) override {
        Log("call " + std::string(item->m_cValue.GetString()));
    }
    void NotifyMenuAdd(CDovMenu2* item) override {
        Log("add " + std::string(item->m_cValue.GetString()));
    }
    void NotifyMenuValueChanged(CDovMenu2* item) override {
        Log("value " + std::string(item->m_cSection.GetString()));
    }

    void Log(const std::string& line) { m_log.push_back(line); }
    std::string Joined() const {
        std::string text;
        for (const auto& line : m_log)
            text += (text.empty() ? "" : "; ") + line;
        return text;
    }

    std::vector<std::string> m_log;
    std::vector<std::string> m_refused;
    int m_nRepaints = 0;
};

// One line per item in pre-order, indented two spaces per level:
// section "label" [flags] key=... value=... match=... limits=l..u/s cf=... icons=l/r
inline void DumpMenu(CDovMenu2* item, int depth, std::string& out) {
    static const struct {
        DWORD bit;
        const char* word;
    } kWords[] = {{MENU_DWORD, "dword"},
                  {MENU_STRING, "string"},
                  {MENU_PASSWORD, "password"},
                  {MENU_EDIT, "edit"},
                  {MENU_ADD, "add"},
                  {MENU_DELETE, "delete"},
                  {MENU_COMMAND, "command"},
                  {MENU_PARENTMATCH, "parentmatch"},
                  {MENU_CHECKED, "checked"},
                  {MENU_CHILDMATCH, "childmatch"},
                  {MENU_EDITSELECT, "editselect"},
                  {MENU_NEW, "new"},
                  {MENU_PUSHTYPE, "pushtype"},
                  {MENU_PUSHSTOP, "pushstop"},
                  {MENU_PUSHVALUE, "pushvalue"},
                  {MENU_BOUNDRY, "boundry"},
                  {MENU_NOCE, "noce"},
                  {MENU_NOMAC, "nomac"},
                  {MENU_NOLINUX, "nolinux"},
                  {MENU_DISPLAYPROXY, "displayproxy"},
                  {MENU_DISPLAYPHONE, "displayphone"},
                  {MENU_DISPLAYNUMBERED, "displaynumbered"},
                  {MENU_RELOAD, "reload"},
                  {MENU_NOSTORE, "nostore"},
                  {MENU_FILTER, "filter"}};
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += item->m_cSection.GetString();
    line += " \"" + std::string(item->m_cLabel.GetString()) + "\"";
    std::string flags;
    for (const auto& w : kWords)
        if (item->Has(w.bit)) flags += (flags.empty() ? "" : ",") + std::string(w.word);
    if (!flags.empty()) line += " [" + flags + "]";
    if (!item->m_cIniSetting.IsEmpty())
        line += " key=" + std::string(item->m_cIniSetting.GetString());
    if (item->Has(MENU_DWORD)) line += " value=" + std::to_string(item->m_dwValue);
    if (item->Has(MENU_STRING | MENU_PASSWORD) && !item->m_cValue.IsEmpty())
        line += " value=\"" + std::string(item->m_cValue.GetString()) + "\"";
    if (item->Has(MENU_PARENTMATCH))
        line += " match=\"" + std::string(item->m_cMatch.GetString()) + "\"";
    if (item->m_dwLowerLimit != 0 || item->m_dwUpperLimit != 0xFFFFFFFF || item->m_dwStep != 1)
        line += " limits=" + std::to_string(item->m_dwLowerLimit) + ".." +
                std::to_string(item->m_dwUpperLimit) + "/" + std::to_string(item->m_dwStep);
    if (!item->m_cCommandFilter.IsEmpty())
        line += " cf=" + std::string(item->m_cCommandFilter.GetString());
    if (item->m_byLeftIcon || item->m_byRightIcon)
        line += " icons=" + std::to_string(item->m_byLeftIcon) + "/" +
                std::to_string(item->m_byRightIcon);
    out += line + "\n";
    for (CDovMenu2* child : item->GetChildren())
        DumpMenu(child, depth + 1, out);
}

inline std::string DumpMenu(CDovMenu2* item) {
    std::string out;
    DumpMenu(item, 0, out);
    return out;
}

inline bool BuildMenu(CDovRootMenu2& root, const char* text) {
    return root.BuildFromText(text, std::strlen(text), nullptr);
}

// The UI's side of the loader's notification.
class NotifiedUI final : public CKoReference, public CKoNothingIDovSIPUI {
public:
    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(NotifiedUI)
    KO_INTERFACE_MAP_ENTRY(IDovSIPUI)
    HRESULT NotifyMenuLoaded() override {
        loaded.store(true);
        return S_OK;
    }
    // Waits up to 30 s for the notification.
    bool WaitLoaded() {
        for (int i = 0; i < 3000 && !loaded.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return loaded.exchange(false);
    }
    std::atomic<bool> loaded{false};
};
