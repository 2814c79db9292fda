// CDovSIPUI's dialling actions: typing into a line, the clear and tab actions, placing and
// hanging up calls, dialling a target from outside, keyboard characters and the clipboard.
#include "DovSIPUI.h"

#include "DovSettings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

namespace {

// Virtual-key codes of the clipboard keys and the modifier masks.
constexpr DWORD kKeyInsert = 0x2D, kKeyC = 'C', kKeyV = 'V';
constexpr DWORD kShift = 1, kControl = 2;
// UI message codes of the line messages shown for the hidden number and a refused call.
constexpr DWORD kMsgCommandExecuted = 14, kMsgCallNotApproved = 15;

// The clipboard of the Qt application when called on its thread, else null.
QClipboard* Clipboard() {
    const QCoreApplication* application = QCoreApplication::instance();
    if (qobject_cast<const QGuiApplication*>(application) == nullptr ||
        QThread::currentThread() != application->thread())
        return nullptr;
    return QGuiApplication::clipboard();
}

// text without its last character (a whole UTF-8 sequence).
void RemoveLastCharacter(CKoString& text) {
    const int count = text.GetCharCount();
    if (count > 0) text.TruncateChars(count - 1);
}

} // namespace

// ---- typing

void CDovSIPUI::AddDialCharacter(char ch) {
    TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, false);
    if (record == nullptr) {
        const DWORD line = FindIdleLine();
        if (line == kDovUINoLine) return;
        record = GetLineInfo(line, false, true);
        if (record == nullptr) return;
    }
    // A call in progress takes no typed text; its digits go out as DTMF instead.
    if (record->m_bTransferMode || record->m_eState <= 2)
        DovEditDialText(record->m_bTransferMode ? record->m_cTransferTarget : record->m_cDialString,
                        ch, m_letterEntry);
    if (!record->m_bTransferMode && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestDigitDialed(record->m_dwLine,
                                           record->m_cDialString.IsEmpty() ? 0 : 1);
    UpdateSuggestion(*record);
    UpdateCallButtons();
    RequestRepaint(m_pWindow.get(), false);
}

void CDovSIPUI::UpdateSuggestion(TLineInfo& record) {
    record.m_cSuggestion = m_lastDialed.Suggest(record.m_bTransferMode ? record.m_cTransferTarget
                                                                       : record.m_cDialString);
}

void CDovSIPUI::OnClearPressed() {
    TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, true);
    if (record == nullptr) {
        delete m_pKeptLineInfo;
        m_pKeptLineInfo = nullptr;
    } else if (record->m_bTransferMode) {
        RemoveLastCharacter(record->m_cTransferTarget);
        if (record->m_cTransferTarget.IsEmpty()) record->m_bTransferMode = false;
        UpdateSuggestion(*record);
    } else if (record->m_bDialTone) {
        RemoveLastCharacter(record->m_cDialString);
        if (m_pSIPProtocol != nullptr)
            m_pSIPProtocol->RequestDigitDialed(record->m_dwLine,
                                               record->m_cDialString.IsEmpty() ? 0 : 1);
        UpdateSuggestion(*record);
    }
    UpdateCallButtons();
    RequestRepaint(m_pWindow.get(), false);
}

void CDovSIPUI::OnTabPressed() {
    TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, true);
    if (record == nullptr) return;
    if (!record->m_cSuggestion.IsEmpty()) {
        if (record->m_bTransferMode)
            record->m_cTransferTarget = record->m_cSuggestion;
        else if (record->m_bDialTone)
            record->m_cDialString = record->m_cSuggestion;
        UpdateSuggestion(*record);
    }
    UpdateCallButtons();
    RequestRepaint(m_pWindow.get(), false);
}

// ---- placing calls

bool CDovSIPUI::ResolveDialTarget(CKoString& text, int& account, int preferred) {
    const DovSpeedDialLookup speedDial = [this](CKoString& target, int& speedAccount) {
        DWORD proxy = 0;
        CKoString uri;
        if (!m_pMenus || !m_pMenus->FindSpeedDial(target, proxy, uri)) return false;
        target = uri;
        // The automatic account (4294967295) leaves the choice to the dial plan.
        speedAccount = proxy < 10 ? static_cast<int>(proxy) : -1;
        return true;
    };
    return DovResolveDialTarget(text, account, preferred, DovLoadDialAccount, speedDial);
}

void CDovSIPUI::CallPhoneBookEntry(DWORD proxy, const CKoString& uri) {
    if (m_bShuttingDown || uri.IsEmpty()) return;
    // The selected line takes the call only while it waits in dial tone with nothing typed;
    // a line in a call keeps its account and its text, and the entry goes to a free line.
    DWORD line = kDovUINoLine;
    const TLineInfo* selected = GetLineInfo(m_dwSelectedLine, true, false);
    if (selected != nullptr && !IsConferenceActive() && selected->m_bDialTone &&
        !selected->m_bTransferMode && selected->m_cDialString.IsEmpty())
        line = m_dwSelectedLine;
    else
        line = FindFreeLine();
    if (line == kDovUINoLine) return;
    TLineInfo* record = GetLineInfo(line, false, true);
    if (record == nullptr) return;
    record->m_dwProxyID = proxy;
    record->m_cDialString = uri;
    Dial(true);
}

void CDovSIPUI::Dial(bool useText) {
    if (m_bShuttingDown || m_dwSelectedLine == kDovUINoLine) return;
    // Nothing is dialled into a conference, but its selected member may be hung up.
    if (useText && IsConferenceActive()) return;
    TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, false);
    if (record == nullptr || record->m_bTransferMode) return;
    const DWORD line = m_dwSelectedLine;
    CKoString text;
    bool hangUp = false;
    if (record->m_bDialTone) {
        if (useText && !record->m_cDialString.IsEmpty()) {
            text = record->m_cDialString;
        } else if (useText && m_pMenus && m_pMenus->CallSelectedEntry()) {
            // The open menu display's entry was dialled through the phone book.
            return;
        } else {
            hangUp = true;
        }
    } else {
        hangUp = !useText;
    }
    if (!text.IsEmpty()) {
        const CKoString hidden =
            DovGetSetting("special_dial_numbers:LoadHiddenMenuSettings", CKoString());
        if (!hidden.IsEmpty() && hidden.Compare(text, true) == 0) {
            // The menu loader reads and clears it.
            DovSetSettingInt("menu_settings:LoadHiddenSettings", 1, false);
            NotifyLineMessage(line, kMsgCommandExecuted,
                              DovGetSetting("ui_messages:CommandExecuted", "").GetString());
            hangUp = true;
        } else {
            CKoString url = text;
            int account = 0;
            if (ResolveDialTarget(url, account, static_cast<int>(record->m_dwProxyID))) {
                SelectLine(line);
                record->m_dwProxyID = static_cast<DWORD>(account);
                if (m_pSIPProtocol != nullptr)
                    m_pSIPProtocol->RequestCall(line, url.GetString(), static_cast<DWORD>(account),
                                                nullptr);
                m_sLastDialledNumber = text;
                if (CDovButton* redial = ButtonOf(eDovButtonRedial))
                    redial->SetVisible(true); // repaints when it was hidden
                UpdateElementToolTip(eDovButtonRedial, nullptr);
            } else {
                NotifyLineMessage(line, kMsgCallNotApproved,
                                  DovGetSetting("ui_messages:CallNotApproved", "").GetString());
                hangUp = true;
            }
        }
    }
    if (hangUp && m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestLineHangup(line);
    m_lastDialed.Remember(m_sLastDialledNumber);
    RequestRepaint(m_pWindow.get(), false);
}

void CDovSIPUI::DialTarget(const CKoString& target) {
    if (target.IsEmpty()) return;
    CKoString url = target;
    int account = 0;
    if (!ResolveDialTarget(url, account, -1)) return;
    const DWORD line = FindFreeLine();
    if (line == kDovUINoLine) return;
    TLineInfo* record = GetLineInfo(line, false, true);
    if (record == nullptr) return;
    record->m_dwProxyID = static_cast<DWORD>(account);
    if (!record->m_bDialTone || !record->m_cDialString.IsEmpty()) return;
    record->m_cDialString = target;
    if (m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestCall(line, url.GetString(), static_cast<DWORD>(account), nullptr);
}

// ---- keyboard and clipboard

void CDovSIPUI::OnMainWindowChar(DWORD ch) {
    if (m_bExiting || m_bDialogOpen) return;
    bool handled = false;
    m_view.m_skin.ForEachElement([&](IDovUIElement& element) {
        if (!handled) handled = element.OnChar(ch);
    });
    if (handled) return;
    if (DovGetSettingInt("settings:AllowDialURI", 1) != 0) {
        if (ch == ' ') {
            if (!DovIsSettingPermanent("settings:LettersToDigitMode")) {
                m_bLettersKept = !m_bLettersKept;
                DovSetSettingInt("settings:LettersToDigitMode", m_bLettersKept ? 0 : 1, false);
            }
            return;
        }
        if (m_bLettersKept) {
            // Typed text is a SIP URI or a number: printable ASCII only.
            if (ch > ' ' && ch < 0x7F) AddDialCharacter(static_cast<char>(ch));
            return;
        }
    }
    if (ch >= 0x80) return;
    const char digit = DovKeypadDigit(static_cast<char>(ch));
    if (digit == 0) return;
    NotifyElementState(static_cast<DWORD>(digit - '0'), 1);
    NotifyElementState(static_cast<DWORD>(digit - '0'), 0);
}

void CDovSIPUI::HandleClipboardKeys(DWORD key, DWORD modifiers) {
    if ((key == kKeyInsert && modifiers == kShift) || (key == kKeyV && modifiers == kControl))
        PasteFromClipboard();
    else if ((key == kKeyInsert || key == kKeyC) && modifiers == kControl)
        CopyDialStringToClipboard();
}

bool CDovSIPUI::CopyDialStringToClipboard() {
    QClipboard* clipboard = Clipboard();
    if (clipboard == nullptr) return false;
    TLineInfo* record = nullptr;
    if (!m_lineInfos.Lookup(m_dwActiveLine, record) && m_pKeptLineInfo != nullptr &&
        m_pKeptLineInfo->m_dwLine == m_dwActiveLine)
        record = m_pKeptLineInfo;
    CKoString text;
    if (record != nullptr)
        text = record->m_bTransferMode ? record->m_cTransferTarget : record->m_cDialString;
    clipboard->setText(QString::fromUtf8(text.GetString(), text.GetLength()));
    return true;
}

bool CDovSIPUI::PasteFromClipboard() {
    QClipboard* clipboard = Clipboard();
    if (clipboard == nullptr) return false;
    const QList<uint> characters = clipboard->text().toUcs4();
    for (uint ch : characters) {
        OnMainWindowChar(ch);
        // A repeated digit presses its button again.
        for (DWORD id = 0; id < kDovButtonCount; ++id)
            if (CDovButton* button = ButtonOf(id)) button->ClearRepeatGuard();
    }
    return !characters.isEmpty();
}
