// The wizard's mixer: finds the playback and recording controls of the chosen mixer device,
// unmutes playback, selects the microphone for recording and keeps the track bars and the
// mixer in step; without a usable control the main window's knobs take the volume.
#include "DovWizardMixer.h"

#include <algorithm>
#include <utility>

using platform::MixerComponent;
using platform::MixerControlType;
using platform::MixerResult;
using platform::MixerTarget;

namespace {
// Three scales meet here: the mixer's 0 to 65535, the knobs' 0 to 200 and the track bars' 0 to
// 100. Values are clamped before they are multiplied; the largest product, 65535 * 200 = 13107000,
// fits a DWORD.
constexpr DWORD kMixerMax = 65535;
constexpr DWORD kKnobMax = 200;
constexpr DWORD kPositionMax = 100;
} // namespace

CDovWizardMixer::CDovWizardMixer(STDovWizardMixerHooks hooks, platform::MixerSystem* system)
    : m_hooks(std::move(hooks)),
      m_pSystem(system != nullptr ? system : platform::GetMixerSystem()) {}

CDovWizardMixer::~CDovWizardMixer() {
    CloseMixer();
}

DWORD CDovWizardMixer::ValueOfPosition(DWORD position) {
    // The division rounds down, so position 50 gives 32767.
    return position > kPositionMax ? kMixerMax : position * kMixerMax / kPositionMax;
}

DWORD CDovWizardMixer::PositionOfValue(DWORD value) {
    // This rounds down as well: 32767 gives 49, one less than the position it came from, while
    // 65535 gives exactly 100.
    return value > kMixerMax ? kPositionMax : value * kPositionMax / kMixerMax;
}

std::vector<CKoString> CDovWizardMixer::DeviceNames() const {
    std::vector<CKoString> names;
    // The index of a name is the device number that OpenMixer takes, so the list must not skip or
    // sort devices.
    const uint32_t count = m_pSystem->DeviceCount();
    for (uint32_t device = 0; device < count; ++device)
        names.emplace_back(m_pSystem->DeviceName(device).c_str());
    return names;
}

uintptr_t CDovWizardMixer::OpenMixerHandle() const {
    return m_hMixer;
}

// ---- opening and closing

void CDovWizardMixer::OpenMixer(int32_t preferred) {
    // Closing first keeps one mixer open at a time and empties the control records, so controls
    // must be looked up after this call.
    CloseMixer();
    platform::MixerHandle mixer = 0;
    // A negative number means no preference. If the preferred device does not open, the first one
    // that does is taken; if none does, the handle stays 0, FindControl finds nothing and the
    // knobs take over.
    if (preferred >= 0 && m_pSystem->Open(static_cast<uint32_t>(preferred), m_hooks.noticeWindow,
                                          &mixer) == MixerResult::kOk) {
        m_hMixer = mixer;
        return;
    }
    const uint32_t count = m_pSystem->DeviceCount();
    for (uint32_t device = 0; device < count; ++device) {
        if (m_pSystem->Open(device, m_hooks.noticeWindow, &mixer) == MixerResult::kOk) {
            m_hMixer = mixer;
            return;
        }
    }
}

// Every record belongs to the one open mixer, so none outlives it.
void CDovWizardMixer::CloseMixer() {
    if (m_hMixer != 0) m_pSystem->Close(m_hMixer);
    m_hMixer = 0;
    m_ctlSpeakerVolume = {};
    m_ctlWaveOutVolume = {};
    m_ctlMicrophoneVolume = {};
}

// ---- controls

STDovMixerControl CDovWizardMixer::FindControl(MixerTarget target, MixerComponent component,
                                               MixerControlType type) const {
    STDovMixerControl found;
    // The record returned unfilled has a negative id, which the callers read as no such control; a
    // failed query ends the same way.
    if (m_hMixer == 0) return found;
    std::vector<platform::MixerLine> destinations;
    if (m_pSystem->GetDestinations(m_hMixer, &destinations) != MixerResult::kOk) return found;
    for (const platform::MixerLine& destination : destinations) {
        if (destination.target != target) continue;
        platform::MixerLine line = destination;
        // kUndefined asks for the destination line itself, another component for its first source
        // of that kind. A destination lacking the source or the control is passed over for the
        // next one with the same target.
        if (component != MixerComponent::kUndefined) {
            std::vector<platform::MixerLine> sources;
            if (m_pSystem->GetSources(m_hMixer, destination.lineId, &sources) != MixerResult::kOk)
                continue;
            auto source = std::find_if(sources.begin(), sources.end(),
                                       [&](const auto& s) { return s.component == component; });
            if (source == sources.end()) continue;
            line = *source;
        }
        std::vector<platform::MixerControl> controls;
        if (m_pSystem->GetControls(m_hMixer, line.lineId, &controls) != MixerResult::kOk) continue;
        auto control = std::find_if(controls.begin(), controls.end(),
                                    [&](const auto& c) { return c.type == type; });
        if (control == controls.end()) continue;
        found.id = control->controlId;
        // A uniform control has one value for all channels; otherwise a stereo line gives 2.
        // Reading and writing size their value lists by this.
        found.channels = control->uniform ? 1 : line.channels;
        found.items = control->items;
        // The line is kept because SetRecordingSource compares it with the lines of the selector's
        // items.
        found.lineId = line.lineId;
        return found;
    }
    return found;
}

bool CDovWizardMixer::ReadControl(const STDovMixerControl& control, DWORD* value) const {
    // Zero channels must be refused, as the sum is divided by them below. On failure value is left
    // untouched.
    if (m_hMixer == 0 || control.id < 0 || control.channels == 0) return false;
    std::vector<uint32_t> values;
    if (m_pSystem->GetValues(m_hMixer, static_cast<uint32_t>(control.id), control.channels,
                             control.items, &values) != MixerResult::kOk)
        return false;
    // The channels are averaged: 40000 on one and 20000 on the other read as 30000.
    uint64_t sum = 0;
    for (uint32_t entry : values)
        sum += entry;
    *value = static_cast<DWORD>(sum / control.channels);
    return true;
}

void CDovWizardMixer::WriteControl(const STDovMixerControl& control, DWORD value) const {
    if (m_hMixer == 0 || control.id < 0) return;
    // Every entry gets the same value, so channels that differed are evened out. A control without
    // items still needs one entry per channel: 2 channels and 0 items give 2 entries.
    const std::vector<uint32_t> values(size_t(control.channels) * std::max<DWORD>(control.items, 1),
                                       value);
    m_pSystem->SetValues(m_hMixer, static_cast<uint32_t>(control.id), control.channels,
                         control.items, values);
}

// Makes the microphone's line the one recorded from: its selector items on, every other off.
// A selector without an item for that line is left as the user set it.
void CDovWizardMixer::SetRecordingSource() const {
    STDovMixerControl selector =
        FindControl(MixerTarget::kWaveIn, MixerComponent::kUndefined, MixerControlType::kMux);
    if (selector.id < 0)
        selector =
            FindControl(MixerTarget::kWaveIn, MixerComponent::kUndefined, MixerControlType::kMixer);
    // This relies on the microphone record, so OpenMicrophoneMixer has to fill it before the call.
    if (m_ctlMicrophoneVolume.id < 0 || selector.id < 0 || selector.items == 0) return;
    std::vector<uint32_t> values;
    std::vector<platform::MixerItem> items;
    const auto id = static_cast<uint32_t>(selector.id);
    if (m_pSystem->GetValues(m_hMixer, id, selector.channels, selector.items, &values) !=
            MixerResult::kOk ||
        m_pSystem->GetItems(m_hMixer, id, &items) != MixerResult::kOk)
        return;
    bool matched = false;
    for (size_t item = 0; item < items.size() && item < selector.items; ++item) {
        const bool microphone = items[item].lineId == m_ctlMicrophoneVolume.lineId;
        matched = matched || microphone;
        for (DWORD channel = 0; channel < selector.channels; ++channel) {
            // The values lie item by item: with 2 channels, item 2 and channel 1 is entry 5.
            // Entries beyond the listed items go back as they were read.
            const size_t entry = item * selector.channels + channel;
            if (entry < values.size()) values[entry] = microphone ? 1 : 0;
        }
    }
    if (matched) m_pSystem->SetValues(m_hMixer, id, selector.channels, selector.items, values);
}

void CDovWizardMixer::ShowKnob(bool speaker) const {
    if (!m_hooks.getKnob || !m_hooks.showPosition) return;
    // The knob passes through the mixer's scale so that PositionOfValue can be used: 200 gives
    // 65535 and then 100.
    const DWORD knob = std::min(m_hooks.getKnob(speaker), kKnobMax);
    m_hooks.showPosition(speaker, PositionOfValue(knob * kMixerMax / kKnobMax));
}

// ---- the pages

void CDovWizardMixer::OpenSpeakerMixer(int32_t mixerId) {
    OpenMixer(mixerId);
    m_ctlSpeakerVolume =
        FindControl(MixerTarget::kWaveOut, MixerComponent::kUndefined, MixerControlType::kVolume);
    // Writing 0 to the mute control turns the sound on; WriteControl ignores a control that was
    // not found.
    WriteControl(
        FindControl(MixerTarget::kWaveOut, MixerComponent::kUndefined, MixerControlType::kMute), 0);
    m_ctlWaveOutVolume = FindControl(MixerTarget::kWaveOut, MixerComponent::kSourceWaveOut,
                                     MixerControlType::kVolume);
    WriteControl(
        FindControl(MixerTarget::kWaveOut, MixerComponent::kSourceWaveOut, MixerControlType::kMute),
        0);
    if (m_ctlSpeakerVolume.id < 0 && m_ctlWaveOutVolume.id < 0) {
        ShowKnob(true);
        return;
    }
    // The opening position is shown as if the mixer had reported a change; either id leads to the
    // average of both volumes.
    OnControlChanged(m_hMixer,
                     m_ctlSpeakerVolume.id >= 0 ? m_ctlSpeakerVolume.id : m_ctlWaveOutVolume.id);
}

void CDovWizardMixer::CloseSpeakerMixer() {
    // The one mixer is shared, so this empties the microphone's record too.
    CloseMixer();
}

void CDovWizardMixer::OpenMicrophoneMixer(int32_t mixerId) {
    OpenMixer(mixerId);
    m_ctlMicrophoneVolume = FindControl(MixerTarget::kWaveIn, MixerComponent::kSourceMicrophone,
                                        MixerControlType::kVolume);
    // Without a usable microphone line the volume of the recording destination itself is taken.
    if (m_ctlMicrophoneVolume.id < 0)
        m_ctlMicrophoneVolume = FindControl(MixerTarget::kWaveIn, MixerComponent::kUndefined,
                                            MixerControlType::kVolume);
    SetRecordingSource();
    if (m_ctlMicrophoneVolume.id < 0) {
        ShowKnob(false);
        return;
    }
    OnControlChanged(m_hMixer, m_ctlMicrophoneVolume.id);
}

void CDovWizardMixer::CloseMicrophoneMixer() {
    CloseMixer();
}

// ---- volumes both ways

void CDovWizardMixer::SetSpeakerVolume(DWORD value) {
    value = std::min(value, kMixerMax);
    if (m_ctlSpeakerVolume.id < 0 && m_ctlWaveOutVolume.id < 0) {
        if (m_hooks.setKnob) m_hooks.setKnob(true, value * kKnobMax / kMixerMax);
        return;
    }
    // Both get the value so that their average, which OnControlChanged shows, agrees with it; a
    // missing one is skipped.
    WriteControl(m_ctlSpeakerVolume, value);
    WriteControl(m_ctlWaveOutVolume, value);
}

void CDovWizardMixer::SetMicrophoneVolume(DWORD value) {
    value = std::min(value, kMixerMax);
    if (m_ctlMicrophoneVolume.id < 0) {
        if (m_hooks.setKnob) m_hooks.setKnob(false, value * kKnobMax / kMixerMax);
        return;
    }
    WriteControl(m_ctlMicrophoneVolume, value);
}

void CDovWizardMixer::OnControlChanged(uintptr_t mixer, int64_t controlId) {
    // Notices of another mixer are dropped. Negative ids must go too, since a control that was not
    // found has one and would match.
    if (m_hMixer == 0 || mixer != m_hMixer || controlId == 0 || controlId < 0) return;
    if (!m_hooks.showPosition) return;
    if (controlId == m_ctlSpeakerVolume.id || controlId == m_ctlWaveOutVolume.id) {
        // Only volumes that can be read count: 60000 and 40000 average to 50000, shown as 76. With
        // none readable the track bar stays where it is.
        uint64_t sum = 0;
        DWORD count = 0;
        for (const STDovMixerControl* control : {&m_ctlSpeakerVolume, &m_ctlWaveOutVolume}) {
            DWORD value = 0;
            if (control->id >= 0 && ReadControl(*control, &value)) {
                sum += value;
                ++count;
            }
        }
        if (count > 0) m_hooks.showPosition(true, PositionOfValue(DWORD(sum / count)));
        return;
    }
    DWORD value = 0;
    if (controlId == m_ctlMicrophoneVolume.id && ReadControl(m_ctlMicrophoneVolume, &value))
        m_hooks.showPosition(false, PositionOfValue(value));
}
