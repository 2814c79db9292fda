// CDovSIPUI's element commands: what a press, release or value change of each element of the
// main window asks of the SIP component, the USB host and the window; the same presses made
// by other components through IDovSIPUI; the keys routed to the elements; the tooltips.
#include "DovSIPUI.h"

#include "DovHeadless.h"
#include "DovSoftdialModule.h"

#include <QCursor>

namespace {

// Keypad elements 0 to 11 stand for these characters; their DTMF code is the element id.
constexpr char kKeypadCharacters[] = "0123456789*#";
constexpr DWORD kKeypadLast = 11;
constexpr DWORD kLineFirst = 12, kLineLast = 17;
constexpr DWORD kCodecFirst = 45, kCodecLast = 52;
constexpr DWORD kExitElement = 57;

// The feature switches and the settings behind them.
struct STFeatureSwitch {
    DWORD id;
    const char* enabled;
    const char* rate;
};
constexpr STFeatureSwitch kFeatureSwitches[] = {
    {eDovButtonDND, "settings:DNDEnabled", "settings:DNDFlashingRateInMilliseconds"},
    {eDovButtonAutoAnswer, "settings:AutoAnswerEnabled",
     "settings:AutoAnswerFlashingRateInMilliseconds"},
    {eDovButtonAutoConference, "settings:AutoConferenceEnabled",
     "settings:AutoConferenceFlashingRateInMilliseconds"},
};

CDovSettingsStore* Codecs() {
    return DovGetSettingsStore();
}

} // namespace

void CDovSIPUI::PressAndRelease(DWORD elementId) {
    NotifyElementState(elementId, 1);
    NotifyElementState(elementId, 0);
}

void CDovSIPUI::NotifyElementState(DWORD elementId, DWORD value) {
    if (m_bShuttingDown || m_bExiting) return;
    const bool press = value == 1;
    if (elementId <= kKeypadLast) {
        if (press) OnKeypadElement(elementId);
        return;
    }
    if (elementId >= kLineFirst && elementId <= kLineLast) {
        OnLineElement(elementId - kDovLineElementOffset);
        return;
    }
    if (elementId >= kCodecFirst && elementId <= kCodecLast) {
        OnCodecElement(elementId, value);
        return;
    }
    switch (elementId) {
    case eDovButtonMute:
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestMute(press);
        if (m_pUSB != nullptr) m_pUSB->NotifyUpdateMute(press);
        return;
    case eDovButtonTransfer:
        if (press) OnTransferElement();
        return;
    case eDovButtonConference:
        OnConferenceElement(value);
        return;
    case eDovButtonAddress:
    case eDovButtonMenu: {
        // The two open the menu display in turn; only one of them is down.
        const DWORD other = elementId == eDovButtonMenu ? eDovButtonAddress : eDovButtonMenu;
        if (CDovButton* button = ButtonOf(other)) button->SetDown(false, false);
        OnMenuElementState(elementId, value);
        RequestRepaint(nullptr, false);
        UpdateCallButtons();
        return;
    }
    case eDovButtonDial:
    case 25: // call
        if (press) OnDialOrCallElement(elementId);
        return;
    case eDovButtonHangup:
        if (!press) return;
        if (CDovButton* hangup = ButtonOf(eDovButtonHangup); hangup && hangup->GetImageState() == 1)
            return;
        // With no line taken, End refuses the call that rings on the display.
        if (m_dwSelectedLine == kDovUINoLine && m_dwDisplayedIncomingLine != kDovUINoLine) {
            if (m_pSIPProtocol != nullptr)
                m_pSIPProtocol->RequestLineHangup(m_dwDisplayedIncomingLine);
            return;
        }
        Dial(false);
        return;
    case 26: // question
    case 58: // message_window_question
    case 62: // menu_display_question
        if (press) OpenURLFromSetting("question:href");
        return;
    case 27:
        if (press) OnMinimizeElement();
        return;
    case 28: // restore: the next tick raises the window
        if (!press) return;
        m_bBringToFront = true;
        if (CDovButton* restore = ButtonOf(28)) restore->SetDown(false, false);
        return;
    case 29:
        if (press) OnCloseElement();
        return;
    case 30:
        if (press) OnClearPressed();
        return;
    case 31:
        if (press) OnTabPressed();
        return;
    case 32: // settings: asked for by the user, so the reopening guard lets it through
        if (!press) return;
        m_qwLastSettingsDialogTick = 0;
        NotifyRequestSettingsDialog();
        return;
    case 33: // diagnostics_button
        if (press) ToggleDiagnostics();
        return;
    case 34: // audio_device: the tuning wizard, which the SIP protocol does not hear of
        if (!press) return;
        RunAudioTuningWizard();
        RequestRepaint(nullptr, false);
        return;
    case 35: // hyperlink
    case 36: // logo
    case 56: // hyperlink_2
        if (press) OpenURL(GetElementHref(elementId, nullptr));
        return;
    case eDovButtonPushToTalk:
        if (m_bPushToTalk && m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestTalkPushed(press);
        return;
    case 38: // microphone_button
        if (press) OnMeterSwitch();
        return;
    case eDovButtonDND:
    case eDovButtonAutoAnswer:
    case eDovButtonAutoConference:
        OnFeatureSwitch(elementId, value);
        return;
    case eDovButtonIgnore:
    case eDovButtonSendToVoiceMail:
        if (press) OnIncomingCallButton(elementId);
        return;
    case eDovButtonRedial:
        if (press) OnRedialElement();
        return;
    case 57: // exit
        if (!press) return;
        CloseOpenDialog();
        Exit();
        return;
    case kDovSliderMicrophone:
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestMicrophoneVolumeLevel(value);
        return;
    case kDovSliderSpeaker:
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestSpeakerVolumeLevel(value);
        return;
    case kDovMeterMicrophone:
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestSilenceDetectionLevel(value);
        return;
    default:
        // The server message window's elements, then the menu display's own buttons;
        // secure_button, keyboard_button and the speaker meter do nothing here.
        m_serverMessages.OnElementState(elementId, value);
        OnMenuElementState(elementId, value);
        return;
    }
}

void CDovSIPUI::OnKeypadElement(DWORD elementId) {
    if (m_bDialogOpen) return;
    AddDialCharacter(kKeypadCharacters[elementId]);
    if (m_dwSelectedLine == kDovUINoLine) return;
    const TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, false);
    if (record != nullptr && m_pSIPProtocol != nullptr)
        m_pSIPProtocol->RequestDTMF(m_dwSelectedLine, elementId, m_bAllowTones,
                                    record->m_bTransferMode);
}

void CDovSIPUI::OnLineElement(DWORD line) {
    if (DovGetSettingBool("settings:AllowTransfer", true) && m_dwSelectedLine != kDovUINoLine) {
        TLineInfo* selected = GetLineInfo(m_dwSelectedLine, true, false);
        if (selected == nullptr) return;
        // A second established call chosen while the first is in transfer mode: connect them.
        if (selected->m_bTransferMode && DovIsEstablishedLineState(selected->m_eState) &&
            line != m_dwSelectedLine) {
            TLineInfo* other = GetLineInfo(line, true, false);
            if (other == nullptr) return;
            if (DovIsEstablishedLineState(other->m_eState)) {
                selected->m_bTransferMode = false;
                other->m_bAttendedTransferPending = true;
                other->m_dwTransferWithLine = selected->m_dwLine;
                if (ProcessPendingTransfers(1, 1)) return;
            }
        }
    }
    SelectLine(line == m_dwSelectedLine ? kDovUINoLine : line);
}

void CDovSIPUI::OnTransferElement() {
    if (!DovGetSettingBool("settings:AllowTransfer", true)) return;
    if (m_dwSelectedLine == kDovUINoLine) return;
    TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, false);
    if (record == nullptr || !DovIsEstablishedLineState(record->m_eState)) return;
    if (record->m_bTransferMode && !record->m_cTransferTarget.IsEmpty()) {
        CKoString target = record->m_cTransferTarget;
        int account = -1;
        if (!ResolveDialTarget(target, account, static_cast<int>(record->m_dwProxyID))) return;
        record->m_bBlindTransferPending = true;
        record->m_cTransferURL = target;
    }
    record->m_bTransferMode = !record->m_bTransferMode;
    ProcessPendingTransfers(1, 1);
    UpdateCallButtons();
    RequestRepaint(m_pWindow.get(), false);
}

void CDovSIPUI::OnConferenceElement(DWORD value) {
    if (DovIsSettingPermanent("settings:AllowConferencing")) return;
    bool endedByAutoConference = false;
    if (value == 0)
        if (CDovButton* autoConference = ButtonOf(eDovButtonAutoConference);
            autoConference != nullptr && autoConference->IsDown()) {
            // Its own command switches auto conference off and ends the conference with it.
            autoConference->SetDown(false, true);
            endedByAutoConference = !DovIsSettingPermanent("settings:AutoConferenceEnabled");
        }
    // The element shows what the SIP component last reported until it answers.
    if (CDovButton* conference = ButtonOf(eDovButtonConference))
        conference->SetDown(m_bConferenceEnabled, false);
    if (m_pSIPProtocol != nullptr && !endedByAutoConference)
        m_pSIPProtocol->RequestEnableConferencing(value == 1);
}

// A line taken by typing a moment ago may not have had its dial tone reported yet (the SIP
// component answers the selection from its own thread): it counts as in dial tone, so what
// was typed is dialled rather than lost to a hook flash or a '#' typed into the number.
bool CDovSIPUI::InDialTone(const TLineInfo& record) {
    const bool dialToneComing = record.m_eState == 0 && record.m_bDialTone;
    return record.m_eState == 1 || record.m_eState == 2 || dialToneComing;
}

void CDovSIPUI::OnDialOrCallElement(DWORD elementId) {
    const bool dial = elementId == eDovButtonDial;
    if (dial)
        if (CDovButton* button = ButtonOf(eDovButtonDial); button && button->GetImageState() == 1)
            return;
    if (m_dwSelectedLine == kDovUINoLine) {
        // The entry the open menu display shows is dialled; else the off-hook handling
        // picks a line.
        if (!(m_pMenus && m_pMenus->CallSelectedEntry())) NotifyOffHook();
        return;
    }
    const TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, false);
    if (record == nullptr || record->m_bTransferMode) return;
    if (InDialTone(*record) && !(record->m_bDialTone && record->m_cDialString.IsEmpty())) {
        Dial(true);
        return;
    }
    // Nothing typed on a fresh line, or a call under way: the dial element flashes the hook.
    if (dial) {
        NotifyOnHook();
        NotifyOffHook();
    } else {
        Dial(false);
    }
}

void CDovSIPUI::OnMeterSwitch() {
    CDovMeterBar* microphone = m_view.m_skin.Meter(0);
    CDovMeterBar* speaker = m_view.m_skin.Meter(1);
    if (microphone == nullptr || speaker == nullptr) return;
    if (!DovIsSettingPermanent("settings:ShowMicrophoneAudioMeter")) {
        microphone->SetVisible(!microphone->IsVisible());
        microphone->Repaint();
    }
    if (!DovIsSettingPermanent("settings:ShowSpeakerAudioMeter")) {
        speaker->SetVisible(!speaker->IsVisible());
        speaker->Repaint();
    }
    if (!DovIsSettingPermanent("settings:ShowMicrophoneTriangle")) {
        microphone->SetKnobShown(microphone->IsVisible());
        microphone->Repaint();
    }
}

void CDovSIPUI::OnFeatureSwitch(DWORD elementId, DWORD value) {
    for (const STFeatureSwitch& feature : kFeatureSwitches) {
        if (feature.id != elementId) continue;
        if (DovIsSettingPermanent(feature.enabled)) return;
        const bool on = value == 1;
        if (m_pSIPProtocol != nullptr) {
            if (elementId == eDovButtonDND) m_pSIPProtocol->RequestDND(on);
            if (elementId == eDovButtonAutoAnswer) m_pSIPProtocol->RequestAutoAnswer(on);
            if (elementId == eDovButtonAutoConference) m_pSIPProtocol->RequestAutoConference(on);
            // Switching auto conference off ends the conference it keeps, once the SIP
            // component has stopped starting it again (the requests arrive in order): the
            // conference element may be hidden, and the user must get every line back.
            if (elementId == eDovButtonAutoConference && !on)
                m_pSIPProtocol->RequestEnableConferencing(0);
        }
        if (CDovButton* button = ButtonOf(elementId)) {
            const int32_t rate = DovGetSettingInt(feature.rate, 1000);
            button->SetBlink(on, static_cast<uint64_t>(rate < 0 ? 0 : rate));
            button->SetImageState(on ? 1 : 0);
        }
        DovSetSettingInt(feature.enabled, on ? 1 : 0, false);
        return;
    }
}

void CDovSIPUI::OnIncomingCallButton(DWORD elementId) {
    if (m_dwDisplayedIncomingLine == kDovUINoLine) return;
    if (m_pSIPProtocol != nullptr) {
        if (elementId == eDovButtonIgnore)
            m_pSIPProtocol->RequestIgnore(m_dwDisplayedIncomingLine);
        else
            m_pSIPProtocol->RequestSendToVoiceMail(m_dwDisplayedIncomingLine);
    }
    for (const DWORD id : {eDovButtonIgnore, eDovButtonSendToVoiceMail}) {
        CDovButton* button = ButtonOf(id);
        if (button == nullptr) continue;
        const bool wasVisible = button->IsVisible();
        button->SetVisible(false);
        if (wasVisible) button->Repaint(true);
        button->SetDown(false, false);
        UpdateElementToolTip(id, nullptr);
    }
}

void CDovSIPUI::OnCodecElement(DWORD elementId, DWORD value) {
    CDovSettingsStore* codecs = Codecs();
    if (codecs == nullptr) return;
    const int32_t index = CodecIndexOfElement(elementId);
    if (codecs->CanChangeCodecEnabled(index)) {
        if (m_pSIPProtocol != nullptr)
            m_pSIPProtocol->RequestAllowCodec(
                static_cast<DWORD>(codecs->GetCodecInternalMagicNumber(index)), value == 1);
    } else if (CDovButton* button = ButtonOf(elementId)) {
        button->SetDown(codecs->IsCodecEnabled(index), false); // put back
    }
    EnsureCodecAllowed();
}

int32_t CDovSIPUI::CodecIndexOfElement(DWORD elementId) const {
    CDovSettingsStore* codecs = Codecs();
    if (codecs == nullptr || m_codecElements.empty()) return 0;
    const int32_t count = codecs->GetCodecCount();
    for (int32_t n = 0; n < count && static_cast<size_t>(n) < m_codecElements.size(); ++n)
        if (m_codecElements[static_cast<size_t>(n)] == elementId) return n;
    return 0;
}

DWORD CDovSIPUI::ElementOfCodec(int32_t codecIndex) const {
    if (codecIndex < 0 || static_cast<size_t>(codecIndex) >= m_codecElements.size()) return 0;
    return m_codecElements[static_cast<size_t>(codecIndex)];
}

void CDovSIPUI::EnsureCodecAllowed() {
    CDovSettingsStore* codecs = Codecs();
    if (codecs == nullptr) return;
    const int32_t count = codecs->GetCodecCount();
    auto isDown = [&](int32_t n) {
        const CDovButton* button = ButtonOf(ElementOfCodec(n));
        return ElementOfCodec(n) != 0 && button != nullptr && button->IsDown();
    };
    bool anyDown = false;
    for (int32_t n = 0; n < count && !anyDown; ++n)
        anyDown = isDown(n);
    if (!anyDown) {
        // Rather a codec the user can see and press; any changeable one otherwise.
        int32_t chosen = -1;
        for (int pass = 0; pass < 2 && chosen < 0; ++pass)
            for (int32_t n = 0; n < count && chosen < 0; ++n) {
                const CDovButton* button = ButtonOf(ElementOfCodec(n));
                if (!codecs->CanChangeCodecEnabled(n) || ElementOfCodec(n) == 0 ||
                    button == nullptr)
                    continue;
                if (pass == 1 || (button->IsVisible() && button->IsEnabled())) chosen = n;
            }
        if (chosen >= 0) {
            ButtonOf(ElementOfCodec(chosen))->SetDown(true, false);
            if (m_pSIPProtocol != nullptr)
                m_pSIPProtocol->RequestAllowCodec(
                    static_cast<DWORD>(codecs->GetCodecInternalMagicNumber(chosen)), true);
        }
    }
    for (int32_t n = 0; n < count; ++n)
        codecs->SetCodecEnabled(n, isDown(n));
}

void CDovSIPUI::OnMinimizeElement() {
    if (!DovIsHeadless()) {
        ShowMinimizeTip();
        if (m_bMinimizeHides)
            HideMainWindow();
        else if (m_pWindow != nullptr)
            m_pWindow->showMinimized();
    }
    if (CDovButton* minimize = ButtonOf(27)) minimize->SetDown(false, false);
}

void CDovSIPUI::OnCloseElement() {
    if (m_bHideExits) {
        PressAndRelease(57);
        return;
    }
    ShowExitTip();
    HideMainWindow();
}

void CDovSIPUI::OnRedialElement() {
    if (IsConferenceActive() || m_dwSelectedLine != kDovUINoLine) return;
    const CKoString last = m_sLastDialledNumber; // a copy: dialling replaces it
    DialTarget(last);
}

// ---- elements pressed by other components

HRESULT CDovSIPUI::NotifyUIEvent(DWORD dwElement, DWORD dwValue) {
    if (m_bShuttingDown) return S_OK;
    if (dwElement == kExitElement) {
        // A quit signal: the exit's own path, whether or not a skin shows the button.
        NotifyElementState(dwElement, dwValue);
    } else if (dwElement < kDovButtonCount) {
        CDovButton* button = ButtonOf(dwElement);
        if (button != nullptr && button->IsEnabled()) button->SetDown(dwValue == 1, true);
    } else if (dwElement == kDovSliderMicrophone || dwElement == kDovSliderSpeaker) {
        if (CDovScrollBar* slider = m_view.m_skin.Slider(dwElement == kDovSliderSpeaker ? 1 : 0))
            slider->SetValue(dwValue, true);
    } else if (dwElement == kDovMeterMicrophone) {
        if (CDovMeterBar* meter = m_view.m_skin.Meter(0)) meter->SetValue(dwValue, true);
    }
    return S_OK;
}

HRESULT CDovSIPUI::NotifyDialIfCanDial(BYTE bFlag) {
    if (m_bShuttingDown) return S_OK;
    const TLineInfo* record =
        m_dwSelectedLine != kDovUINoLine ? GetLineInfo(m_dwSelectedLine, true, false) : nullptr;
    if (record != nullptr && InDialTone(*record))
        Dial(!record->m_cDialString.IsEmpty());
    else if (bFlag != 0)
        NotifyElementState(11, 1); // '#' pressed; no release follows
    return S_OK;
}

HRESULT CDovSIPUI::NotifyAllowTones(BYTE bAllow) {
    m_bAllowTones = bAllow != 0;
    return S_OK;
}

HRESULT CDovSIPUI::NotifyActivateMenuIfNotActive() {
    if (m_bShuttingDown) return S_OK;
    CDovButton* address = ButtonOf(eDovButtonAddress);
    CDovButton* menu = ButtonOf(eDovButtonMenu);
    if (menu != nullptr && !menu->IsDown() && (address == nullptr || !address->IsDown()))
        menu->SetDown(true, true);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyVirtualKeyDown(DWORD dwKey, DWORD dwModifiers, BYTE bToMenu) {
    if (m_bShuttingDown) return S_OK;
    // A handset's menu keys move in the menu view; the elements take the rest.
    if (bToMenu == 0)
        OnMainWindowKeyDown(dwKey, dwModifiers);
    else if (m_pMenus && !m_bDialogOpen)
        m_pMenus->ForwardKey(true, dwKey, dwModifiers);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyVirtualKeyUp(DWORD dwKey, DWORD dwModifiers, BYTE bToMenu) {
    if (m_bShuttingDown) return S_OK;
    if (bToMenu == 0)
        OnMainWindowKeyUp(dwKey, dwModifiers);
    else if (m_pMenus && !m_bDialogOpen)
        m_pMenus->ForwardKey(false, dwKey, dwModifiers);
    return S_OK;
}

// ---- keys

void CDovSIPUI::OnMainWindowKeyDown(DWORD key, DWORD modifiers) {
    if (m_bShuttingDown || m_bExiting || m_bDialogOpen) return;
    bool handled = false;
    m_view.m_skin.ForEachElement([&](IDovUIElement& element) {
        if (!handled) handled = element.OnKeyDown(key, modifiers);
    });
    if (!handled) PressUnplacedElementByKey(key, modifiers);
}

void CDovSIPUI::OnMainWindowKeyUp(DWORD key, DWORD modifiers) {
    if (key == m_dwUnplacedKeyHeld) m_dwUnplacedKeyHeld = 0;
    if (m_bShuttingDown || m_bExiting || m_bDialogOpen) return;
    m_view.m_skin.ForEachElement([&](IDovUIElement& element) { element.OnKeyUp(key, modifiers); });
}

// A skin may give an element no rectangle (the built-in one gives none to settings,
// diagnostics and audio devices): it is never drawn, so it cannot take its key itself, yet
// its key must still work its command. One press per key stroke: a held key repeats.
bool CDovSIPUI::PressUnplacedElementByKey(DWORD key, DWORD modifiers) {
    if (key == 0 || key == m_dwUnplacedKeyHeld) return false;
    for (DWORD id = 0; id < kDovButtonCount; ++id) {
        CDovButton* button = ButtonOf(id);
        if (button == nullptr || !button->IsEnabled() || !button->AnswersKey(key, modifiers))
            continue;
        const CDovRectangle& area = button->GetArea();
        if (area.m_width != 0 || area.m_height != 0) continue;
        m_dwUnplacedKeyHeld = key;
        PressAndRelease(id);
        return true;
    }
    return false;
}

// ---- links and tooltips

CKoString CDovSIPUI::GetElementHref(DWORD elementId, bool* isLink) {
    const char* key = elementId == 35   ? "hyperlink:href"
                      : elementId == 36 ? "logo:href"
                      : elementId == 56 ? "hyperlink_2:href"
                                        : nullptr;
    if (isLink != nullptr) *isLink = key != nullptr;
    return key != nullptr ? DovGetSetting(key, "") : CKoString();
}

int CDovSIPUI::GetElementCursor(DWORD elementId) {
    bool isLink = false;
    const CKoString target = GetElementHref(elementId, &isLink);
    return isLink && !target.IsEmpty() ? static_cast<int>(Qt::PointingHandCursor) : -1;
}

void CDovSIPUI::UpdateElementToolTip(DWORD elementId, const char* suffix) {
    if (elementId == eDovButtonG723) return; // the skin keeps it hidden
    CDovButton* button = ButtonOf(elementId);
    if (button == nullptr) return;
    const char* section = nullptr;
    for (size_t i = 0; i < kDovButtonTableSize; ++i)
        if (kDovButtonTable[i].id == elementId) section = kDovButtonTable[i].section;
    if (section == nullptr || m_pWindow == nullptr) return;
    const CKoString name(section);
    const CDovRectangle area = DovGetSettingRect(name);
    CKoString tip = DovGetSetting(name + ":ToolTip", "");
    if (area.m_width == 0 && area.m_height == 0) tip = CKoString();
    bool isLink = false;
    if (GetElementHref(elementId, &isLink).IsEmpty() && isLink) tip = CKoString();
    const CKoString keptSuffix = suffix != nullptr ? CKoString(suffix) : button->GetToolTipSuffix();
    if (button->IsVisible() && !tip.IsEmpty())
        button->SetToolTip(tip, keptSuffix);
    else
        button->SetToolTip(CKoString(), CKoString());
}
