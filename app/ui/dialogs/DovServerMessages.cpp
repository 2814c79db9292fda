// Server messages: reading the records of an answer through its filters, the queue, the
// message tick with the show-again question, and the actions of the window's elements.
#include "DovServerMessages.h"

#include "DovDiagnostics.h"
#include "DovINIText.h"
#include "DovServerMessageWindow.h"
#include "DovSettings.h"
#include "DovSettingsLoad.h"
#include "KoNumeric.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// Element ids of the server message window.
constexpr DWORD kQuestion = 58, kMinimize = 59, kClose = 60, kMessageArea = 61;

// "_no_section:" + name + n, with "-" + m for the further filter sets (m > 1).
CKoString RecordKey(const char* name, uint32_t n, uint32_t m = 1) {
    // With the name MessageID and n = 2 the key ends in MessageID2, and with m = 3 in
    // MessageID2-3; the first set carries no suffix.
    CKoString key;
    if (m > 1)
        key.Format("_no_section:%s%u-%u", name, n, m);
    else
        key.Format("_no_section:%s%u", name, n);
    return key;
}

// A signed offset; anything that does not parse counts as 0.
int32_t MapOffset(const CDovSettingsMap& map, const char* name, uint32_t n) {
    int32_t value = 0;
    if (!CKoNumeric(GetMapString(map, RecordKey(name, n), "")).GetInt32(&value)) value = 0;
    return value;
}

CKoString ShownKey(const CKoString& id) {
    return CKoString("displayed_message:") + id;
}

// Setting with the user's answer for a category: 0 shows its messages again, -1 or no entry means
// not asked yet, and another value makes PutUpHead drop them unless the message is forced.
CKoString IgnoreKey(const CKoString& category) {
    return CKoString("displayed_message_category_ignore:") + category;
}

CDovMessageWindowInfo ReadRecord(const CDovSettingsMap& map, uint32_t n) {
    CDovMessageWindowInfo info;
    // The 10 is for an absent key alone: a value that is no number comes back as 0, and Tick then
    // closes the message at its first call with a later clock.
    info.m_nDisplaySeconds = GetMapNumber(map, RecordKey("MessageDisplayInSeconds", n), 10);
    info.m_cID = GetMapString(map, RecordKey("MessageID", n), "");
    // Texts from the server are drawn, so no control character but the line breaks stays.
    info.m_cText =
        DovDiagnosticText(GetMapString(map, RecordKey("MessageText", n), "").GetString());
    info.m_cURL = GetMapString(map, RecordKey("MessageURL", n), "");
    // The key is spelled so by the services.
    info.m_nDrawStyle =
        GetMapNumber(map, RecordKey("MessageDrawStlye", n), kDovDefaultMessageDrawStyle);
    info.m_rcOverride = CDovRectangle(
        MapOffset(map, "MessageOverrideX", n), MapOffset(map, "MessageOverrideY", n),
        MapOffset(map, "MessageOverrideWidth", n), MapOffset(map, "MessageOverrideHeight", n));
    info.m_cQuestionText = DovDiagnosticText(
        GetMapString(map, RecordKey("MessageShowAgainQuestionText", n), "").GetString());
    info.m_cQuestionTitle = DovDiagnosticText(
        GetMapString(map, RecordKey("MessageShowAgainQuestionTitle", n), "").GetString());
    info.m_cCategory = GetMapString(map, RecordKey("MessageShowAgainQuestionCategory", n), "");
    info.m_bShowAgainForce = GetMapNumber(map, RecordKey("MessageShowAgainForce", n), 0) != 0;
    return info;
}

} // namespace

// ---- answer maps

CKoString GetMapString(const CDovSettingsMap& map, const CKoString& key,
                       const CKoString& defaultText) {
    CKoString value;
    return map.Lookup(key, value) ? value : defaultText;
}

uint32_t GetMapNumber(const CDovSettingsMap& map, const CKoString& key, uint32_t defaultValue) {
    CKoString value;
    if (!map.Lookup(key, value)) return defaultValue;
    uint32_t number = 0;
    if (!CKoNumeric(value).GetUInt32(&number)) number = 0;
    return number;
}

void DovParseAnswerText(const char* text, CDovSettingsMap* map) {
    DovParseINIText(text, map, true, true);
}

// ---- filters

bool DovMessagePassesBuildFilter(const CDovSettingsMap& map, uint32_t n, DWORD ownBuild) {
    static const char* const kNames[3] = {"MessageAllVersionsOlderThanPrivateBuild",
                                          "MessageAllVersionsNewerThanPrivateBuild",
                                          "MessageAllVersionsEqualToPrivateBuild"};
    // The map holds finitely many keys, so the sets end; each set needs at least one key.
    for (uint32_t m = 1;; ++m) {
        // For record 3 the first pass reads keys ending in 3, the second those ending in 3-2. A
        // set without values ends the search, so the sets must be numbered without a gap.
        CKoString values[3];
        bool any = false;
        for (int k = 0; k < 3; ++k) {
            values[k] = GetMapString(map, RecordKey(kNames[k], n, m), "");
            any = any || !values[k].IsEmpty();
        }
        if (!any) return m == 1; // no filter at all passes; filters none of which matched fail
        const DWORD wanted[3] = {DovParseBuildNumber(values[0].GetString()),
                                 DovParseBuildNumber(values[1].GetString()),
                                 DovParseBuildNumber(values[2].GetString())};
        // One match is enough, and the bound itself is excluded: with 500 as the older-than value
        // alone, build 499 passes and build 500 does not. The empty tests are needed because
        // absent values were parsed above as well.
        if (!values[0].IsEmpty() && ownBuild < wanted[0]) return true;
        if (!values[1].IsEmpty() && ownBuild > wanted[1]) return true;
        if (!values[2].IsEmpty() && ownBuild == wanted[2]) return true;
    }
}

bool DovMessagePassesPlatformFilter(const CKoString& platform) {
    return platform.IsEmpty() || platform.Compare("All", true) == 0 ||
           platform.Compare(kDovMessagePlatform, true) == 0;
}

std::vector<CDovMessageWindowInfo> DovReadServerMessages(const char* text, const char* ownBuild) {
    std::vector<CDovMessageWindowInfo> passed;
    CDovSettingsMap map{true, 17, 10};
    DovParseAnswerText(text, &map);
    const DWORD build = DovParseBuildNumber(ownBuild);
    // A record that a filter rejects still counts, so the loop goes on to the next number; records
    // behind a gap in the numbering are not read.
    for (uint32_t n = 1;; ++n) {
        const CKoString id = GetMapString(map, RecordKey("MessageID", n), "");
        if (id.IsEmpty() && GetMapString(map, RecordKey("MessageText", n), "").IsEmpty()) break;
        if (!DovMessagePassesBuildFilter(map, n, build)) continue;
        if (!DovMessagePassesPlatformFilter(
                GetMapString(map, RecordKey("MessagePlatform", n), "All")))
            continue;
        // The mark must go before the next test reads it. It goes after the build and platform
        // filters, so a record meant for another build leaves it alone.
        if (GetMapNumber(map, RecordKey("MessageIgnorePreviouslyShown", n), 0) != 0)
            DovRemoveSettingOverride(ShownKey(id));
        if (DovGetSettingInt(ShownKey(id), 0) != 0) continue;
        passed.push_back(ReadRecord(map, n));
    }
    return passed;
}

CKoString DovMessageTitle(const CKoString& text) {
    int start = 0;
    const int length = text.GetLength();
    // If a line of blanks precedes Hello, the first pass trims to nothing, start moves behind the
    // line break and the second pass returns Hello. An empty text gives an empty title.
    while (start <= length) {
        int end = text.Find(start, '\n');
        if (end < 0) end = length;
        CKoString line = text.Mid(start, end - start);
        // The carriage return goes first: left at the end, it would keep TrimRight from reaching
        // the blanks before it.
        line.Remove("\r");
        line.Remove("\n");
        line.TrimLeft(" \t", false);
        line.TrimRight(" \t", false);
        if (!line.IsEmpty()) return line;
        start = end + 1;
    }
    return CKoString();
}

// ---- the queue

CDovServerMessages::CDovServerMessages(IDovUIElementSink* sink, STDovServerMessageHooks hooks)
    : m_pSink(sink), m_hooks(std::move(hooks)) {}

// Defined here because deleting the window through the unique_ptr needs its complete class, which
// the header only declares.
CDovServerMessages::~CDovServerMessages() = default;

void CDovServerMessages::LoadSettings() {
    m_nCheckPeriodSeconds = static_cast<uint32_t>(
        DovGetSettingInt("message_window_settings:CheckForMessagesEveryInSeconds", 3600));
    if (m_pWindow) m_pWindow->LoadMessageFont();
}

void CDovServerMessages::CreateMessageWindow(const RECT& desktop) {
    // Qt widgets may be made only on the application's thread. Messages queued earlier need no
    // step here, as PutUpHead hands over the head before showing the window.
    const QCoreApplication* application = QCoreApplication::instance();
    if (m_pWindow || application == nullptr || QThread::currentThread() != application->thread())
        return;
    m_pWindow = std::make_unique<CDovServerMessageWindow>(m_pSink);
    m_pWindow->LoadSkin(desktop);
}

void CDovServerMessages::DestroyMessageWindow() {
    m_pWindow.reset();
}

void CDovServerMessages::TakeMessages(const char* text, bool inFront, bool headless) {
    if (headless) return;
    // Inserting each record before this same position keeps their order: X and Y put ahead of A
    // and B give X, Y, A, B. An empty queue has no position, so its records are appended.
    auto* const earlierHead = m_lstMessages.GetHeadPosition();
    for (const CDovMessageWindowInfo& info : DovReadServerMessages(text, kDovBuildNumber)) {
        if (inFront && earlierHead != nullptr)
            m_lstMessages.InsertBefore(earlierHead, info);
        else
            m_lstMessages.AddTail(info);
    }
    ShowHeadInWindow();
}

void CDovServerMessages::Tick(uint64_t now) {
    if (!m_pWindow) return;
    m_pWindow->TickElements();
    // A last check of 0 makes the first tick ask at once. With a period of 3600 s and a check at
    // 1000000 ms, the next is due once now passes 4600000. The product is taken in 64 bits because
    // a long period would overflow 32.
    if (m_qwLastMessageCheckTick == 0 ||
        now > m_qwLastMessageCheckTick + uint64_t{m_nCheckPeriodSeconds} * 1000) {
        if (m_hooks.checkForMessages) m_hooks.checkForMessages();
        m_qwLastMessageCheckTick = now;
    }
    if (m_lstMessages.IsEmpty()) return;
    CDovMessageWindowInfo& head = m_lstMessages.GetAt(m_lstMessages.GetHeadPosition());
    if (head.m_qwShownTick == 0) {
        PutUpHead(now);
        return;
    }
    // A message of 10 s put up at 5000 ms closes at the first tick after 15000; the next one goes
    // up a tick later.
    if (now > head.m_qwShownTick + uint64_t{head.m_nDisplaySeconds} * 1000) CloseHead();
}

void CDovServerMessages::PutUpHead(uint64_t now) {
    CDovMessageWindowInfo& head = m_lstMessages.GetAt(m_lstMessages.GetHeadPosition());
    if (!head.m_cCategory.IsEmpty() && !head.m_bShowAgainForce) {
        // -1 is the mark of no answer yet, as is its absence.
        const int32_t ignore = DovGetSettingInt(IgnoreKey(head.m_cCategory), 0);
        if (ignore != 0 && ignore != -1) {
            // Removed without CloseHead, so no shown mark is written. From here on head refers to
            // a removed entry and must not be used.
            m_lstMessages.RemoveHead();
            ShowHeadInWindow();
            return;
        }
    }
    ShowHeadInWindow();
    m_pWindow->PutUp();
    // Set before the question, because a tick inside its loop would otherwise find 0 and put the
    // same message up again. Nothing may touch head after the question, as the entry may be closed
    // by then.
    head.m_qwShownTick = now;
    // The question may run a modal loop: the message is copied before it is asked.
    if (!head.m_cCategory.IsEmpty()) AskShowAgain(CDovMessageWindowInfo(head));
}

void CDovServerMessages::AskShowAgain(const CDovMessageWindowInfo& message) {
    if (m_hooks.isDialogOpen && m_hooks.isDialogOpen()) return;
    if (DovGetSettingInt(IgnoreKey(message.m_cCategory), -1) != -1) return;
    if (!m_hooks.askShowAgain) return;
    if (m_hooks.setDialogOpen) m_hooks.setDialogOpen(true);
    const bool yes =
        m_hooks.askShowAgain(m_pWindow.get(), message.m_cQuestionText, message.m_cQuestionTitle);
    // Yes is stored as 0 and No as 1, since the setting says whether to ignore. The answer affects
    // later messages; the one on display keeps its time.
    DovSetSettingInt(IgnoreKey(message.m_cCategory), yes ? 0 : 1, false);
    if (m_hooks.setDialogOpen) m_hooks.setDialogOpen(false);
}

void CDovServerMessages::CloseHead() {
    if (m_pWindow) m_pWindow->TakeDown();
    if (m_lstMessages.IsEmpty()) return;
    // Copied out because the ID is still needed for the mark. A message that was put up but not
    // closed stays unmarked and can return with a later answer.
    const CDovMessageWindowInfo head = m_lstMessages.RemoveHead();
    if (!head.m_cID.IsEmpty()) DovSetSettingInt(ShownKey(head.m_cID), 1, false);
    ShowHeadInWindow();
}

void CDovServerMessages::ShowHeadInWindow() {
    // The window keeps a bare pointer to the entry, so this call has to follow each change of the
    // head, or the window would draw from a removed entry.
    if (!m_pWindow) return;
    if (m_lstMessages.IsEmpty())
        m_pWindow->SetMessage(nullptr);
    else
        m_pWindow->SetMessage(&m_lstMessages.GetAt(m_lstMessages.GetHeadPosition()));
}

bool CDovServerMessages::OnElementState(DWORD elementId, DWORD value) {
    // True says that the id belongs here, not that something happened: values other than 1 and
    // presses of the question button return true without effect.
    if (elementId < kQuestion || elementId > kMessageArea) return false;
    if (value != 1 || !m_pWindow) return true;
    switch (elementId) {
    case kMinimize:
        m_pWindow->MinimizeToTaskbar(
            m_lstMessages.IsEmpty()
                ? CKoString()
                : DovMessageTitle(m_lstMessages.GetAt(m_lstMessages.GetHeadPosition()).m_cText),
            !m_lstMessages.IsEmpty());
        return true;
    case kMessageArea:
        if (!m_lstMessages.IsEmpty() && m_hooks.openURL) {
            // A copy, so the text stays valid if the hook's work changes the queue. The message
            // closes below with or without a URL.
            const CKoString url = m_lstMessages.GetAt(m_lstMessages.GetHeadPosition()).m_cURL;
            if (!url.IsEmpty()) m_hooks.openURL(url);
        }
        CloseHead();
        return true;
    case kClose:
        CloseHead();
        return true;
    default:
        return true;
    }
}

void CDovServerMessages::Repaint() {
    if (m_pWindow) m_pWindow->InvalidateMessageWindow();
}
