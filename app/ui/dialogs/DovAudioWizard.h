// CDovAudioWizard: the pages, buttons and test states of the audio tuning wizard without its
// widgets. The dialog shows what this holds and passes the user's clicks here; the UI component
// passes what the audio manager reports.
#pragma once
#include "DovMenuHost.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

class CDovWizardMixer;
class IDovMenuCommandSink;

// The wizard's sheet (the id its pages are run under) and its pages, in page order.
inline constexpr DWORD kDovWizardSheet = 382;
enum EDovWizardPage : DWORD {
    eDovWizardWelcome = 383,
    eDovWizardDevices = 384,
    eDovWizardProblem = 385,
    eDovWizardSpeaker = 386,
    eDovWizardMicrophone = 387,
    eDovWizardCalibration = 388,
    eDovWizardConnection = 389,
    eDovWizardFinished = 390,
};
// The section of the wizard's texts.
inline constexpr char kDovWizardTexts[] = "audio_tuning_wizard_dialog";

// The tests the wizard asks of the audio manager.
enum EDovAudioTest : DWORD {
    eDovAudioTestStop = 0,
    eDovAudioTestDevices = 1,
    eDovAudioTestSpeaker = 2,
    eDovAudioTestMicrophone = 3,
    eDovAudioTestMicrophoneEnd = 4,
    eDovAudioTestCalibrate = 5,
};

// m_nWizardTestState values.
enum EDovWizardTestState : unsigned {
    eDovWizardIdle = 0,
    eDovWizardChecking = 1,
    eDovWizardProblemShown = 2,
    eDovWizardRecording = 3,
    eDovWizardPlayingBack = 4,
};

// One drop-down list: its entries (text, item data) and the selected entry (-1 none).
struct STDovWizardList {
    struct Item {
        CKoString sText;
        int32_t lData = -1;
    };
    std::vector<Item> items;
    int selected = -1;
    // The selected entry's item data, fallback when nothing is selected.
    int32_t SelectedData(int32_t fallback) const;
};

// What the device page's lists are filled from.
struct STDovWizardDeviceInput {
    std::vector<STDovAudioDevice> speakers; // output devices, by device id
    std::vector<STDovAudioDevice> microphones;
    int32_t speakerId = -1; // preselection (-1: the default device)
    int32_t microphoneId = -1;
    CKoString defaultSpeakerName; // the system's default devices' names
    CKoString defaultMicrophoneName;
    std::vector<CKoString> mixerNames; // a mixer's id is its position
    int32_t speakerMixerId = -1;       // chosen earlier in this run (-1: none)
    int32_t microphoneMixerId = -1;
};

struct STDovWizardDeviceLists {
    STDovWizardList speakers, microphones, speakerMixers, microphoneMixers;
    int32_t speakerMixerId = -1;
    int32_t microphoneMixerId = -1;
};

// The device page's four lists with their selections and the mixers chosen: a mixer named
// as the selected (else the default) device is that device's mixer, else the first mixer.
STDovWizardDeviceLists DovBuildWizardDeviceLists(const STDovWizardDeviceInput& input);
// The device preselected for the list of idKey: its setting, else (when that is -1) a
// non-empty override setting as a number.
int32_t DovWizardPreselection(const char* idKey, const char* overrideKey);

// The meter position 0 to 100 of a level 0 to 3000; outside that range it counts as 3000.
unsigned DovWizardMeterLevel(int32_t level);

// The level meter's segments for an item width [pixels]: green, yellow and red counts; the
// meter is 10 x total + 1 pixels wide.
struct STDovMeterSegments {
    int green = 0, yellow = 0, red = 0;
    int Total() const { return green + yellow + red; }
};
STDovMeterSegments DovWizardMeterSegments(int width);
// How many segments show in full colour at level 0 to 100.
int DovWizardLitSegments(int segments, unsigned level);

// The status lines' colours (0x00bbggrr), read from the settings when the UI is made.
struct STDovWizardColours {
    DWORD foreground = 0;
    DWORD background = 0;
    DWORD recordingForeground = 0;
    DWORD recordingBackground = 0;
    DWORD shadow = 0;
    DWORD hilite = 0;
};
STDovWizardColours DovLoadWizardColours();

// The sheet's buttons. Finish replaces Next while it is asked for.
struct STDovWizardButtons {
    bool back = false;
    bool next = false;
    bool finish = false;
    bool cancel = true;
    bool operator==(const STDovWizardButtons&) const = default;
};

// What the wizard asks of the rest of the program. All run on the UI thread.
struct STDovAudioWizardHooks {
    std::function<void(DWORD kind)> requestAudioTest; // the audio manager's tests
    std::function<void()> reloadAudioSettings;        // the audio manager rereads its devices
    std::function<std::vector<STDovAudioDevice>(bool output)> devices;
    std::function<CKoString(bool output)> defaultDeviceName;
    std::function<void(const char* key)> openURLFromSetting;
};

// One run of the wizard, on the UI thread. The mixer and the sink (settings commands of
// the connection type) must outlive it.
class CDovAudioWizard {
public:
    CDovAudioWizard(STDovAudioWizardHooks hooks, CDovWizardMixer& mixer, IDovMenuCommandSink* sink);

    // Called after every change of what the dialog shows (set by the dialog).
    void SetChangedHandler(std::function<void()> changed) { m_fnChanged = std::move(changed); }

    // ---- the user
    void Start(); // shows the welcome page
    void Next();
    void Back();
    void Finish();
    // False while Cancel is disabled: the wizard stays.
    bool Cancel();
    void StartCalibration();
    // A track bar moved to position (0 to 100).
    void OnTrackBar(bool speaker, DWORD position);
    void SelectListEntry(int list, int entry); // list 0 speakers, 1 microphones, 2 and 3 mixers
    void SetDialUp(bool dialUp) { m_bDialUp = dialUp; }

    // ---- the audio manager and the mixer
    void OnAudioState(DWORD code);
    void OnMicrophoneTestState(bool recording);
    void OnLevels(DWORD speaker, DWORD microphone);
    void OnCalibrationComplete();
    // The mixer moves a track bar; ignored unless that page is made and current.
    void ShowPosition(bool speaker, DWORD position);

    // ---- what the dialog shows
    DWORD CurrentPage() const { return m_dwCurrentPage; }
    bool IsPageMade(DWORD page) const { return m_madePages.count(page) != 0; }
    const STDovWizardButtons& Buttons() const { return m_buttons; }
    // The page's status key ("" none) and whether status lines draw highlighted.
    CKoString StatusKey(DWORD page) const;
    bool IsStatusHighlighted() const { return m_bWizardStatusHighlight; }
    unsigned TestState() const { return m_nWizardTestState; }
    bool IsCalibrated() const { return m_bWizardCalibrated; }
    unsigned MeterLevel() const { return m_nWizardMeterLevel; }
    DWORD TrackBarPosition(bool speaker) const { return m_dwPosition[speaker ? 0 : 1]; }
    const STDovWizardDeviceLists& Lists() const { return m_lists; }
    bool IsDialUp() const { return m_bDialUp; }
    int32_t SpeakerMixerId() const { return m_nSpeakerMixerID; }
    int32_t MicrophoneMixerId() const { return m_nMicrophoneMixerID; }
    bool IsEnded() const { return m_bEnded; }

private:
    void GoTo(DWORD page);
    void MakePage(DWORD page);
    void SetActive(DWORD page);
    void KillActive(DWORD page);
    void CheckDevices();
    void ApplyConnectionType();
    void SetWizButtons(bool back, bool next, bool finish);
    void SetStatus(DWORD page, const char* key, bool highlight);
    void RequestTest(DWORD kind);
    void Changed();

    STDovAudioWizardHooks m_hooks;
    CDovWizardMixer& m_mixer;
    IDovMenuCommandSink* m_pSink = nullptr;
    std::function<void()> m_fnChanged;
    std::set<DWORD> m_madePages;
    DWORD m_dwCurrentPage = 0;
    STDovWizardButtons m_buttons;
    CKoString m_statusKeys[8];
    unsigned m_nWizardTestState = eDovWizardIdle;
    bool m_bWizardCalibrated = false;
    bool m_bWizardStatusHighlight = false;
    unsigned m_nWizardMeterLevel = 0;
    DWORD m_dwPosition[2] = {0, 0};
    STDovWizardDeviceLists m_lists;
    int32_t m_nSpeakerMixerID = -1;
    int32_t m_nMicrophoneMixerID = -1;
    bool m_bDialUp = true;
    bool m_bEnded = false;
};
