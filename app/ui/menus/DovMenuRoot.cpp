// Loading the menu tree: the definition's sections become items on the loader thread, which
// then posts NotifyMenuLoaded; and the root's queue of menu commands ("hide:<section>").
#include "DovMenuRoot.h"

#include "DovINIText.h"
#include "DovSettings.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"

#include <QLineEdit>

#include <new>

namespace {

// Builds the menu tree from a definition text and takes items out of it again on command. Load
// hands the text to the loader thread, whose OnRun calls BuildFromText; that fills m_mapMenuText,
// and Parse and ParseChildren then call each other down the sections to make the items. One
// STDovMenuBuild travels through the recursion with the item count and the failure state, so a
// failure at any depth unwinds the whole build. Commands queued before SetReady wait in
// m_lCommands and run once it is called.
constexpr DWORD kLoaderStopWaitMs = 5000;
constexpr DWORD kLoaderStartWaitMs = 60000;

// The definition's value of section:key ("" when missing).
CKoString MenuText(const CDovSettingsMap& map, const CKoString& section, const char* key) {
    CKoString value;
    map.Lookup(section + ":" + key, value);
    return value;
}

// A number of the definition, read as settings flags are; a missing or empty key gives the
// default.
DWORD MenuNumber(const CDovSettingsMap& map, const CKoString& section, const char* key,
                 DWORD defaultValue) {
    CKoString text = MenuText(map, section, key);
    return text.IsEmpty() ? defaultValue : DovParseFlagValue(text);
}

} // namespace

// ---- building an item

bool CDovMenu2::Parse(STDovMenuBuild& build, const CKoString& section, uint32_t depth) {
    // A false return has two meanings: with bFailed set the whole build is over, without it only
    // this item is left out and the caller goes on with the next one. The stop request is looked
    // at once per item, so a stopped load ends between two items.
    if (build.bFailed || build.pMap == nullptr) return false;
    if (build.pThread != nullptr && build.pThread->IsStopRequested()) {
        build.bFailed = true;
        build.sError = "menu loading was stopped";
        return false;
    }
    // The depth limit also ends a definition whose sections list each other in a circle, which
    // would otherwise recurse without end.
    if (depth > kDovMenuMaxDepth) {
        build.bFailed = true;
        build.sError.Format("menu definition nests deeper than %u levels at section \"%s\"",
                            kDovMenuMaxDepth, section.GetString());
        return false;
    }
    // Counted before the load and platform tests, so sections that are then left out use up the
    // limit too.
    if (++build.nItems > kDovMenuMaxItems) {
        build.bFailed = true;
        build.sError.Format("menu definition builds more than %u items", kDovMenuMaxItems);
        return false;
    }
    const CDovSettingsMap& map = *build.pMap;
    if (!build.bLoadHidden && MenuNumber(map, section, "load", 1) == 0) return false;
    m_cSection = section;
    m_dwFlags = DovParseMenuFlags(MenuText(map, section, "flags"));
    // This system counts as the platform the definition calls Win32, and a row marked not
    // for Linux stands for a feature this build lacks: neither is built, so neither shows.
    if (Has(MENU_NOWIN32) || Has(MENU_NOLINUX)) return false;
    m_cLabel = MenuText(map, section, "label");
    m_cIniSetting = MenuText(map, section, "IniSettingToProcess");
    m_cMatch = MenuText(map, section, "match");
    if (Has(MENU_DWORD))
        m_dwValue = MenuNumber(map, section, "value", 0);
    else if (Has(MENU_STRING | MENU_PASSWORD))
        m_cValue = MenuText(map, section, "value");
    m_dwLowerLimit = MenuNumber(map, section, "LowerLimit", 0);
    // Without the key the upper limit is the largest DWORD, so together with a lower limit of 0
    // the whole range is allowed.
    m_dwUpperLimit = MenuNumber(map, section, "UpperLimit", 0xFFFFFFFF);
    m_dwStep = MenuNumber(map, section, "Step", 1);
    m_cCommandFilter = MenuText(map, section, "command_filter");
    // The icon numbers keep only their low 8 bits: 300 would become 44.
    m_byLeftIcon = static_cast<BYTE>(MenuNumber(map, section, "lefticon", 0));
    m_byRightIcon = static_cast<BYTE>(MenuNumber(map, section, "righticon", 0));
    ReloadOwnSetting();
    return ParseChildren(build, depth);
}

bool CDovMenu2::ParseChildren(STDovMenuBuild& build, uint32_t depth) {
    const CDovSettingsMap& map = *build.pMap;
    // The child list may live in another section named by "submenulist", which lets several menus
    // share one list; without it the item's own section holds the list.
    CKoString list = MenuText(map, m_cSection, "submenulist");
    if (list.IsEmpty()) list = m_cSection;
    // The list ends at the first missing entry, so it never runs past the map's entries.
    for (uint32_t n = 1;; ++n) {
        // Entries are numbered from 1 without gaps: submenu1, submenu2 and so on. "skip" fills a
        // number without building anything, so a later entry is still reached; an empty value
        // would end the list there.
        CKoString name = MenuText(map, list, (CKoString("submenu") + n).GetString());
        if (name.Compare("skip", true) == 0) continue;
        if (name.IsEmpty()) return true;
        if (MenuNumber(map, list, (CKoString("submenu_skip_") + name).GetString(), 0) != 0)
            continue;
        auto* child = new (std::nothrow) CDovMenu2;
        if (child == nullptr) return false;
        if (!child->Parse(build, name, depth + 1)) {
            delete child;
            // Nothing of a child that was merely left out stays behind, and its siblings are still
            // built.
            if (build.bFailed) return false;
            continue;
        }
        AddTail(child);
        if (child->Has(MENU_PUSHTYPE)) PushTypeIcon(child->m_dwValue);
        // The child is completely parsed by now, including values pushed up from its own children,
        // so a value can climb several levels. If several children push, the last one wins.
        if (child->Has(MENU_PUSHVALUE)) {
            if (Has(MENU_DWORD) && child->Has(MENU_DWORD))
                m_dwValue = child->m_dwValue;
            else if ((Has(MENU_STRING) && child->Has(MENU_STRING)) ||
                     (Has(MENU_PASSWORD) && child->Has(MENU_PASSWORD)))
                m_cValue = child->m_cValue;
        }
    }
}

// ---- the root

CDovRootMenu2::CDovRootMenu2(IDovMenu2Sink* sink) : m_pSink(sink) {}

CDovRootMenu2::~CDovRootMenu2() {
    // The loader builds into this object, so it is stopped before the root gives up its reference
    // and its members go.
    if (m_pLoader != nullptr) {
        m_pLoader->Stop(kLoaderStopWaitMs);
        m_pLoader->Unreference();
    }
    StopRepeat();
    delete m_pEdit;
}

void CDovRootMenu2::ReloadSettings() {
    CDovMenu2::ReloadSettings();
    if (m_pSink != nullptr) m_pSink->NotifyMenuRepaint();
}

bool CDovRootMenu2::Load(IDovSIPUI* sink, BYTE* text, DWORD size) {
    m_bReady = false;
    // Kept in a member because the setting is cleared at once, while the loader reads the choice
    // later.
    m_bLoadHidden = DovGetSettingInt("menu_settings:LoadHiddenSettings", 0) != 0;
    if (m_bLoadHidden) {
        // Hidden items appear for this one load only.
        DovSetSettingInt("menu_settings:LoadHiddenSettings", 0, false);
        DovRemoveSettingOverride("menu_settings:LoadHiddenSettings");
    }
    if (m_pLoader == nullptr) m_pLoader = new (std::nothrow) CDovLoadMenuThread2;
    if (m_pLoader == nullptr) {
        KoFree(&text);
        return false;
    }
    // Prepare replaces the text and sink the thread works on, so an earlier run has to be stopped
    // first.
    m_pLoader->Stop(kLoaderStopWaitMs);
    m_pLoader->Prepare(sink, text, size, this);
    return m_pLoader->Start(kLoaderStartWaitMs, 0);
}

bool CDovRootMenu2::BuildFromText(const char* text, size_t size, CKoThread* thread) {
    // The selection, current menu and edited row may point into the old tree, so they are reset
    // together with it.
    for (CDovMenu2* child : m_lChildren)
        delete child;
    m_lChildren.RemoveAll();
    m_pSelected = nullptr;
    m_pCurrent = this;
    m_pEditing = nullptr;
    m_sLoadError.Empty();
    STDovMenuBuild build;
    build.pMap = &m_mapMenuText;
    build.bLoadHidden = m_bLoadHidden;
    build.pThread = thread;
    bool built = false;
    try {
        DovParseINIText(text, size, &m_mapMenuText, true, true);
        // The root itself is parsed as the item of "menu_main" at depth 0. If that section is left
        // out without an error, the general message below is used.
        built = Parse(build, "menu_main", 0) && !build.bFailed;
        if (built) EnsureSelectionVisible(true);
    } catch (const std::bad_alloc&) {
        build.sError = "out of memory while building the menus";
    }
    // The items have copied what they need, so the map is emptied after success and failure alike.
    m_mapMenuText.RemoveAll();
    if (!built) {
        for (CDovMenu2* child : m_lChildren)
            delete child;
        m_lChildren.RemoveAll();
        m_pSelected = nullptr;
        m_sLoadError =
            build.sError.IsEmpty() ? CKoString("menu definition not built") : build.sError;
        KoErrorSinkLog("Menu: ", m_sLoadError.GetString(), 0);
    }
    return built;
}

void CDovRootMenu2::SetReady() {
    // Set before RunCommands, which returns at once while the flag is false.
    m_bReady = true;
    if (m_pSink != nullptr) m_pSink->NotifyMenuRepaint();
    RunCommands();
}

void CDovRootMenu2::QueueCommand(const CKoString& command) {
    m_lCommands.AddTail(command);
    RunCommands();
}

void CDovRootMenu2::RunCommands() {
    if (!m_bReady) return;
    while (!m_lCommands.IsEmpty()) {
        // "hide:abc" has its colon at 4, giving the verb "hide" and the argument "abc"; further
        // colons stay in the argument. The command leaves the queue before it is examined, so a
        // malformed or unknown one is dropped.
        CKoString text = m_lCommands.RemoveHead();
        const int colon = text.Find(0, ':');
        if (colon < 0) continue;
        CKoString verb = text.Left(colon);
        CKoString argument = text.Mid(colon + 1);
        if (verb.IsEmpty() || argument.IsEmpty()) continue;
        if (verb.Compare("hide", true) == 0) HideRemove(argument);
    }
}

// The same section can be built in several places, so the search starts again after each removal
// until none is left. It begins at the root's children; the root itself is never removed.
void CDovRootMenu2::HideRemove(const CKoString& section) {
    for (;;) {
        CDovMenu2* item = nullptr;
        for (CDovMenu2* child : m_lChildren)
            if ((item = child->FindBySection(section)) != nullptr) break;
        if (item == nullptr) return;
        if (m_pEditing != nullptr) {
            for (CDovMenu2* p = m_pEditing; p != nullptr; p = p->m_pParent)
                if (p == item) CancelEdit();
        }
        // The menu shown (or one it lies under) goes: its parent is shown first.
        for (CDovMenu2* p = m_pCurrent; p != nullptr; p = p->m_pParent)
            if (p == item) ShowMenu(item->m_pParent);
        CDovMenu2* parent = item->m_pParent;
        // The selection moves to the next sibling, or the previous one if the item was last, while
        // the item is still linked to its siblings.
        if (parent == m_pCurrent && parent->m_pSelected == item) {
            CDovMenu2* next = item->GetNextSibling();
            parent->m_pSelected = next ? next : item->GetPrevSibling();
        }
        item->RemoveFromParent();
        m_pCurrent->EnsureSelectionVisible(false);
        delete item;
    }
}

// ---- the loader thread

CDovLoadMenuThread2::~CDovLoadMenuThread2() {
    // The run must be over before Forget frees the text it parses.
    Stop(kLoaderStopWaitMs);
    Forget();
}

void CDovLoadMenuThread2::Forget() {
    KoFree(&m_pText);
    m_pText = nullptr;
    m_dwSize = 0;
    if (m_pSink != nullptr) m_pSink->Release();
    m_pSink = nullptr;
}

void CDovLoadMenuThread2::Prepare(IDovSIPUI* sink, BYTE* text, DWORD size, CDovRootMenu2* root) {
    Forget();
    // This reference is given back by Forget, at the end of a run, at the next Prepare or in the
    // destructor.
    if (sink != nullptr) sink->AddRef();
    m_pSink = sink;
    m_pText = text;
    m_dwSize = size;
    m_pRoot = root;
}

int32_t CDovLoadMenuThread2::OnRun() {
    if (m_pRoot != nullptr && m_pText != nullptr) {
        // The sink hears of a successful build only; the reason for a failed one stays in the
        // root's load error.
        if (m_pRoot->BuildFromText(reinterpret_cast<const char*>(m_pText), m_dwSize, this) &&
            m_pSink != nullptr)
            m_pSink->NotifyMenuLoaded();
    }
    Forget();
    return GetStopCount();
}
