// CDovWizardMixer: the system mixer behind the tuning wizard's volume pages. It opens the
// chosen mixer device, unmutes the playback path, makes the microphone the recording source
// and keeps a page's track bar and the mixer's volume in step both ways; a mixer without a
// usable control hands the volume to the main window's own knobs instead.
#pragma once
#include "KoString.h"
#include "KoTypes.h"
#include "PlatformMixer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// What the mixer asks of the user interface. All run on the UI thread.
struct STDovWizardMixerHooks {
    // The main window's speaker (true) or microphone (false) knob, 0 to 200.
    std::function<DWORD(bool speaker)> getKnob;
    // Moves that knob and lets its normal handling apply the level, as a drag would.
    std::function<void(bool speaker, DWORD value)> setKnob;
    // Moves the speaker (true) or microphone page's track bar to position (0 to 100); the
    // wizard ignores it unless that page exists and is the current one.
    std::function<void(bool speaker, DWORD position)> showPosition;
    // The window that receives the open mixer's change notices (the main window, whose
    // handler passes them to OnControlChanged); null: the track bars do not follow changes
    // made elsewhere.
    platform::WindowHandle noticeWindow = nullptr;
};

// One control of the open mixer: its id (-1 none), channel and item counts, owning line.
struct STDovMixerControl {
    int64_t id = -1;
    DWORD channels = 0;
    DWORD items = 0;
    DWORD lineId = 0;
};

// Lives on the UI thread; at most one mixer device is open at a time.
class CDovWizardMixer {
public:
    // system: the mixer devices (not owned; null: the machine's own).
    explicit CDovWizardMixer(STDovWizardMixerHooks hooks, platform::MixerSystem* system = nullptr);
    ~CDovWizardMixer();
    CDovWizardMixer(const CDovWizardMixer&) = delete;
    CDovWizardMixer& operator=(const CDovWizardMixer&) = delete;

    // The mixer devices' names in device order; a device's id is its position.
    std::vector<CKoString> DeviceNames() const;

    // The speaker and microphone volume pages were shown (mixerId: the chosen device, -1
    // none chosen) or left.
    void OpenSpeakerMixer(int32_t mixerId);
    void CloseSpeakerMixer();
    void OpenMicrophoneMixer(int32_t mixerId);
    void CloseMicrophoneMixer();

    // From a page's track bar: a mixer value 0 to 65535.
    void SetSpeakerVolume(DWORD value);
    void SetMicrophoneVolume(DWORD value);

    // A control of a mixer changed (the main window's mixer-change message): the track bar
    // follows. Ignored unless mixer is the open one.
    void OnControlChanged(uintptr_t mixer, int64_t controlId);

    // The open mixer's handle (0: none).
    uintptr_t OpenMixerHandle() const;
    const STDovMixerControl& SpeakerVolume() const { return m_ctlSpeakerVolume; }
    const STDovMixerControl& WaveOutVolume() const { return m_ctlWaveOutVolume; }
    const STDovMixerControl& MicrophoneVolume() const { return m_ctlMicrophoneVolume; }

    // A track bar position (0 to 100, 100 above) as a mixer value (0 to 65535), and back
    // (100 above 65535).
    static DWORD ValueOfPosition(DWORD position);
    static DWORD PositionOfValue(DWORD value);

private:
    // Closes any open mixer, then opens the preferred device or else the first that opens.
    void OpenMixer(int32_t preferred);
    void CloseMixer();
    // The first control of that type on the first line of the target (the destination
    // itself, or its first source of the component) that has one; id -1 when none has.
    STDovMixerControl FindControl(platform::MixerTarget target, platform::MixerComponent component,
                                  platform::MixerControlType type) const;
    bool ReadControl(const STDovMixerControl& control, DWORD* value) const;
    void WriteControl(const STDovMixerControl& control, DWORD value) const;
    void SetRecordingSource() const;
    // The track bar follows the knob when the mixer has no volume of its own.
    void ShowKnob(bool speaker) const;

    STDovWizardMixerHooks m_hooks;
    platform::MixerSystem* m_pSystem = nullptr;
    platform::MixerHandle m_hMixer = 0;
    STDovMixerControl m_ctlSpeakerVolume;
    STDovMixerControl m_ctlWaveOutVolume;
    STDovMixerControl m_ctlMicrophoneVolume;
};
