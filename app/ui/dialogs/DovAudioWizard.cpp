// The audio tuning wizard's page logic: which page shows, which buttons are on, what the
// status lines say, and what is asked of the audio manager, the mixer and the settings.
#include "DovAudioWizard.h"

#include "DovSettings.h"
#include "DovSettingsCommands.h"
#include "DovWizardMixer.h"
#include "KoString.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr int32_t kLevelFull = 3000;
constexpr DWORD kMixerMax = 65535;
constexpr DWORD kBandwidthBroadband = 20;

// Fills one device list: "(default)" first, then the devices; selects the preselected id and
// returns its name ("" when the default entry is selected).
CKoString FillDeviceList(STDovWizardList& list, const std::vector<STDovAudioDevice>& devices,
                         int32_t preselected) {
    list.items.push_back({"(default)", -1});
    list.selected = 0;
    CKoString kept;
    for (const STDovAudioDevice& device : devices) {
        const auto id = static_cast<int32_t>(device.dwDevice);
        list.items.push_back({device.sName, id});
        if (id == preselected) {
            list.selected = static_cast<int>(list.items.size()) - 1;
            kept = device.sName;
        }
    }
    return kept;
}

void SelectByData(STDovWizardList& list, int32_t data) {
    list.selected = -1;
    for (size_t n = 0; n < list.items.size(); ++n)
        if (list.items[n].lData == data) list.selected = static_cast<int>(n);
}

CKoString Trimmed(const CKoString& text) {
    CKoString copy = text;
    copy.TrimLeft(" \t\r\n", false);
    copy.TrimRight(" \t\r\n", false);
    return copy;
}

} // namespace

int32_t STDovWizardList::SelectedData(int32_t fallback) const {
    if (selected < 0 || static_cast<size_t>(selected) >= items.size()) return fallback;
    return items[static_cast<size_t>(selected)].lData;
}

STDovWizardDeviceLists DovBuildWizardDeviceLists(const STDovWizardDeviceInput& input) {
    STDovWizardDeviceLists lists;
    CKoString speakerName = FillDeviceList(lists.speakers, input.speakers, input.speakerId);
    CKoString microphoneName =
        FillDeviceList(lists.microphones, input.microphones, input.microphoneId);
    if (speakerName.IsEmpty()) speakerName = Trimmed(input.defaultSpeakerName);
    if (microphoneName.IsEmpty()) microphoneName = Trimmed(input.defaultMicrophoneName);
    lists.speakerMixerId = input.speakerMixerId;
    lists.microphoneMixerId = input.microphoneMixerId;
    // A mixer chosen earlier in the run stays; else the mixer named as the device, else the
    // first mixer.
    const bool speakerChosen = input.speakerMixerId != -1;
    const bool microphoneChosen = input.microphoneMixerId != -1;
    for (size_t n = 0; n < input.mixerNames.size(); ++n) {
        const CKoString& name = input.mixerNames[n];
        if (name.IsEmpty()) continue;
        const auto id = static_cast<int32_t>(n);
        if (lists.speakerMixerId == -1) lists.speakerMixerId = id;
        if (lists.microphoneMixerId == -1) lists.microphoneMixerId = id;
        if (!speakerChosen && KoStrICmp(name.GetString(), speakerName.GetString()) == 0)
            lists.speakerMixerId = id;
        if (!microphoneChosen && KoStrICmp(name.GetString(), microphoneName.GetString()) == 0)
            lists.microphoneMixerId = id;
        lists.speakerMixers.items.push_back({name, id});
        lists.microphoneMixers.items.push_back({name, id});
    }
    SelectByData(lists.speakerMixers, lists.speakerMixerId);
    SelectByData(lists.microphoneMixers, lists.microphoneMixerId);
    return lists;
}

int32_t DovWizardPreselection(const char* idKey, const char* overrideKey) {
    const int32_t id = DovGetSettingInt(idKey, -1);
    if (id != -1) return id;
    const CKoString value = DovGetSetting(overrideKey, "");
    if (value.IsEmpty()) return -1;
    return static_cast<int32_t>(std::strtoll(value.GetString(), nullptr, 10));
}

unsigned DovWizardMeterLevel(int32_t level) {
    if (level < 0 || level > kLevelFull) level = kLevelFull;
    return static_cast<unsigned>(level) / 30;
}

STDovMeterSegments DovWizardMeterSegments(int width) {
    const int n = width > 0 ? width / 10 : 0;
    STDovMeterSegments segments;
    segments.green = n / 2;
    segments.red = n / 4;
    segments.yellow = n - segments.red - segments.green;
    // Yellow is never shorter than red; a meter without red has nothing to move.
    if (segments.red == segments.yellow && segments.red > 0) {
        --segments.red;
        ++segments.yellow;
    }
    return segments;
}

int DovWizardLitSegments(int segments, unsigned level) {
    if (level > 100) level = 100;
    return segments * static_cast<int>(level) / 100;
}

STDovWizardColours DovLoadWizardColours() {
    STDovWizardColours colours;
    colours.foreground = DovGetSettingColour("audio_tuning_wizard_status_forground_colour", 0);
    colours.background = DovGetSettingColour("audio_tuning_wizard_status_background_colour", 0);
    colours.recordingForeground =
        DovGetSettingColour("audio_tuning_wizard_status_recording_forground_colour", 0);
    colours.recordingBackground =
        DovGetSettingColour("audio_tuning_wizard_status_recording_background_colour", 0);
    colours.shadow = DovGetSettingColour("audio_tuning_wizard_status_3D_shadow", 0);
    colours.hilite = DovGetSettingColour("audio_tuning_wizard_status_3D_hilite", 0);
    return colours;
}

CDovAudioWizard::CDovAudioWizard(STDovAudioWizardHooks hooks, CDovWizardMixer& mixer,
                                 IDovMenuCommandSink* sink)
    : m_hooks(std::move(hooks)), m_mixer(mixer), m_pSink(sink) {}

CKoString CDovAudioWizard::StatusKey(DWORD page) const {
    if (page < eDovWizardWelcome || page > eDovWizardFinished) return CKoString();
    return m_statusKeys[page - eDovWizardWelcome];
}

void CDovAudioWizard::Start() {
    GoTo(eDovWizardWelcome);
}

void CDovAudioWizard::Next() {
    const DWORD page = m_dwCurrentPage;
    if (m_bEnded || !m_buttons.next || m_buttons.finish) return;
    if (page == eDovWizardDevices) {
        CheckDevices(); // stays on the page until the audio state arrives
        return;
    }
    if (page == eDovWizardConnection) ApplyConnectionType();
    if (page >= eDovWizardFinished) return;
    GoTo(page + 1);
}

void CDovAudioWizard::Back() {
    const DWORD page = m_dwCurrentPage;
    if (m_bEnded || !m_buttons.back || page <= eDovWizardWelcome) return;
    DWORD target = page - 1;
    if (page == eDovWizardProblem) m_nWizardTestState = eDovWizardIdle;
    if (page == eDovWizardSpeaker) {
        // The problem page is only for a failed check: back to the devices.
        RequestTest(eDovAudioTestStop);
        target = eDovWizardDevices;
    }
    GoTo(target);
}

void CDovAudioWizard::Finish() {
    if (m_bEnded || !m_buttons.finish) return;
    RequestTest(eDovAudioTestStop);
    m_bEnded = true;
    Changed();
}

bool CDovAudioWizard::Cancel() {
    if (m_bEnded) return true;
    if (!m_buttons.cancel) return false;
    RequestTest(eDovAudioTestStop);
    m_bEnded = true;
    Changed();
    return true;
}

void CDovAudioWizard::StartCalibration() {
    if (m_bEnded || m_dwCurrentPage != eDovWizardCalibration) return;
    m_buttons.back = m_buttons.next = m_buttons.cancel = false;
    SetStatus(eDovWizardCalibration, "p6_status_do_not_talk", true);
    RequestTest(eDovAudioTestCalibrate);
    Changed();
}

void CDovAudioWizard::OnTrackBar(bool speaker, DWORD position) {
    m_dwPosition[speaker ? 0 : 1] = position;
    const DWORD value = position > 100 ? kMixerMax : position * kMixerMax / 100;
    if (speaker && m_dwCurrentPage == eDovWizardSpeaker) m_mixer.SetSpeakerVolume(value);
    if (!speaker && m_dwCurrentPage == eDovWizardMicrophone) m_mixer.SetMicrophoneVolume(value);
}

void CDovAudioWizard::SelectListEntry(int list, int entry) {
    STDovWizardList* lists[] = {&m_lists.speakers, &m_lists.microphones, &m_lists.speakerMixers,
                                &m_lists.microphoneMixers};
    if (list < 0 || list > 3) return;
    STDovWizardList& chosen = *lists[list];
    chosen.selected = entry >= 0 && static_cast<size_t>(entry) < chosen.items.size() ? entry : -1;
}

void CDovAudioWizard::OnAudioState(DWORD code) {
    if (m_bEnded) return;
    if (m_nWizardTestState == eDovWizardChecking) {
        m_nWizardTestState = code != 0 ? eDovWizardProblemShown : eDovWizardIdle;
        m_buttons.cancel = true;
        GoTo(code != 0 ? eDovWizardProblem : eDovWizardSpeaker);
    } else if (m_nWizardTestState == eDovWizardProblemShown && code == 0) {
        m_nWizardTestState = eDovWizardIdle;
        m_buttons.back = m_buttons.next = true;
        SetStatus(eDovWizardProblem, "p3_status_corrected", true);
        Changed();
    }
}

void CDovAudioWizard::OnMicrophoneTestState(bool recording) {
    if (m_bEnded || !IsPageMade(eDovWizardMicrophone)) return;
    m_nWizardTestState = recording ? eDovWizardRecording : eDovWizardPlayingBack;
    SetStatus(eDovWizardMicrophone, recording ? "p5_status_recording" : "p5_status_playing_back",
              recording);
    Changed();
}

void CDovAudioWizard::OnLevels(DWORD speaker, DWORD microphone) {
    if (m_bEnded || m_dwCurrentPage != eDovWizardMicrophone) return;
    DWORD level = 0;
    if (m_nWizardTestState == eDovWizardRecording) level = microphone;
    if (m_nWizardTestState == eDovWizardPlayingBack) level = speaker;
    m_nWizardMeterLevel = DovWizardMeterLevel(static_cast<int32_t>(level));
    Changed();
}

void CDovAudioWizard::OnCalibrationComplete() {
    if (m_bEnded) return;
    SetStatus(eDovWizardCalibration, "p6_status_complete", false);
    m_bWizardCalibrated = true;
    m_buttons.back = m_buttons.next = m_buttons.cancel = true;
    Changed();
}

void CDovAudioWizard::ShowPosition(bool speaker, DWORD position) {
    const DWORD page = speaker ? eDovWizardSpeaker : eDovWizardMicrophone;
    if (m_bEnded || !IsPageMade(page) || m_dwCurrentPage != page) return;
    m_dwPosition[speaker ? 0 : 1] = position > 100 ? 100 : position;
    Changed();
}

// The page that is left hears of it first, then the new page is made (once) and activated.
void CDovAudioWizard::GoTo(DWORD page) {
    if (m_dwCurrentPage != 0 && m_dwCurrentPage != page) KillActive(m_dwCurrentPage);
    m_dwCurrentPage = page;
    if (!IsPageMade(page)) MakePage(page);
    SetActive(page);
    Changed();
}

void CDovAudioWizard::MakePage(DWORD page) {
    m_madePages.insert(page);
    if (page == eDovWizardDevices) {
        STDovWizardDeviceInput input;
        if (m_hooks.devices) {
            input.speakers = m_hooks.devices(true);
            input.microphones = m_hooks.devices(false);
        }
        input.speakerId = DovWizardPreselection("settings:SpeakerAudioDeviceID",
                                                "settings:SpeakerTemporyAudioDeviceIDOverride");
        input.microphoneId = DovWizardPreselection(
            "settings:MicrophoneAudioDeviceID", "settings:MicrophoneTemporyAudioDeviceIDOverride");
        if (m_hooks.defaultDeviceName) {
            input.defaultSpeakerName = m_hooks.defaultDeviceName(true);
            input.defaultMicrophoneName = m_hooks.defaultDeviceName(false);
        }
        input.mixerNames = m_mixer.DeviceNames();
        input.speakerMixerId = m_nSpeakerMixerID;
        input.microphoneMixerId = m_nMicrophoneMixerID;
        m_lists = DovBuildWizardDeviceLists(input);
        m_nSpeakerMixerID = m_lists.speakerMixerId;
        m_nMicrophoneMixerID = m_lists.microphoneMixerId;
    } else if (page == eDovWizardConnection) {
        m_bDialUp =
            DovGetSettingInt("settings:Bandwidth", 0) != static_cast<int>(kBandwidthBroadband);
    }
}

void CDovAudioWizard::SetActive(DWORD page) {
    switch (page) {
    case eDovWizardWelcome:
        SetWizButtons(false, true, false);
        break;
    case eDovWizardDevices:
    case eDovWizardProblem:
        SetWizButtons(true, page == eDovWizardDevices, false);
        SetStatus(page, "", false);
        break;
    case eDovWizardSpeaker:
        SetWizButtons(true, true, false);
        SetStatus(page, "p4_status_you_should_hear", false);
        m_mixer.OpenSpeakerMixer(m_nSpeakerMixerID);
        RequestTest(eDovAudioTestSpeaker);
        break;
    case eDovWizardMicrophone:
        SetWizButtons(true, true, false);
        m_mixer.OpenMicrophoneMixer(m_nMicrophoneMixerID);
        RequestTest(eDovAudioTestMicrophone);
        break;
    case eDovWizardCalibration:
        // Once calibrated, the buttons stay as the page before left them.
        if (!m_bWizardCalibrated) SetWizButtons(true, false, false);
        SetStatus(page, "p6_status_waiting_to_begin", false);
        break;
    case eDovWizardConnection:
        SetWizButtons(true, true, false);
        break;
    case eDovWizardFinished:
        SetWizButtons(true, false, true);
        break;
    default:
        break;
    }
}

void CDovAudioWizard::KillActive(DWORD page) {
    if (page == eDovWizardSpeaker) m_mixer.CloseSpeakerMixer();
    if (page == eDovWizardMicrophone) {
        m_mixer.CloseMicrophoneMixer();
        RequestTest(eDovAudioTestMicrophoneEnd);
        m_nWizardTestState = eDovWizardIdle;
    }
}

void CDovAudioWizard::CheckDevices() {
    DovSetSettingInt("settings:SpeakerAudioDeviceID", m_lists.speakers.SelectedData(0), false);
    DovSetSettingInt("settings:MicrophoneAudioDeviceID", m_lists.microphones.SelectedData(0),
                     false);
    m_nSpeakerMixerID = m_lists.speakerMixers.SelectedData(-1);
    m_nMicrophoneMixerID = m_lists.microphoneMixers.SelectedData(-1);
    if (m_hooks.reloadAudioSettings) m_hooks.reloadAudioSettings();
    RequestTest(eDovAudioTestDevices);
    SetStatus(eDovWizardDevices, "p2_status_checking", false);
    m_buttons.back = m_buttons.next = m_buttons.cancel = false;
    m_nWizardTestState = eDovWizardChecking;
    Changed();
}

void CDovAudioWizard::ApplyConnectionType() {
    const DWORD bandwidth = m_bDialUp ? 0 : kBandwidthBroadband;
    DovApplySettingsCommands(m_bDialUp ? "apply_dialup_settings_" : "apply_broadband_settings_",
                             m_pSink);
    DovSetSettingInt("settings:Bandwidth", static_cast<int32_t>(bandwidth), false);
    if (m_hooks.openURLFromSetting)
        m_hooks.openURLFromSetting(m_bDialUp ? "audio_tuning_wizard:ATWizDialupURL"
                                             : "audio_tuning_wizard:ATWizBroadbandURL");
}

void CDovAudioWizard::SetWizButtons(bool back, bool next, bool finish) {
    m_buttons.back = back;
    m_buttons.next = next;
    m_buttons.finish = finish;
}

void CDovAudioWizard::SetStatus(DWORD page, const char* key, bool highlight) {
    if (page < eDovWizardWelcome || page > eDovWizardFinished) return;
    m_statusKeys[page - eDovWizardWelcome] = key;
    m_bWizardStatusHighlight = highlight;
}

void CDovAudioWizard::RequestTest(DWORD kind) {
    if (m_hooks.requestAudioTest) m_hooks.requestAudioTest(kind);
}

void CDovAudioWizard::Changed() {
    if (m_fnChanged) m_fnChanged();
}
