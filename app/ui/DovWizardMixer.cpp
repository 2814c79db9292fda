// The wizard's mixer. Until the system mixer is wired in, every volume goes to the main
// window's knobs, which is what a machine without a usable mixer gets.
#include "DovWizardMixer.h"

#include <utility>

namespace {
constexpr DWORD kMixerMax = 65535;
constexpr DWORD kKnobMax = 200;

DWORD PositionOfValue(DWORD value) {
    return value > kMixerMax ? 100 : value * 100 / kMixerMax;
}
} // namespace

CDovWizardMixer::CDovWizardMixer(STDovWizardMixerHooks hooks, platform::MixerSystem* system)
    : m_hooks(std::move(hooks)), m_pSystem(system) {}

CDovWizardMixer::~CDovWizardMixer() = default;

std::vector<CKoString> CDovWizardMixer::DeviceNames() const {
    return {};
}

void CDovWizardMixer::OpenSpeakerMixer(int32_t) {
    if (m_hooks.getKnob && m_hooks.showPosition)
        m_hooks.showPosition(true, PositionOfValue(m_hooks.getKnob(true) * kMixerMax / kKnobMax));
}

void CDovWizardMixer::CloseSpeakerMixer() {}

void CDovWizardMixer::OpenMicrophoneMixer(int32_t) {
    if (m_hooks.getKnob && m_hooks.showPosition)
        m_hooks.showPosition(false, PositionOfValue(m_hooks.getKnob(false) * kMixerMax / kKnobMax));
}

void CDovWizardMixer::CloseMicrophoneMixer() {}

void CDovWizardMixer::SetSpeakerVolume(DWORD value) {
    if (m_hooks.setKnob) m_hooks.setKnob(true, value * kKnobMax / kMixerMax);
}

void CDovWizardMixer::SetMicrophoneVolume(DWORD value) {
    if (m_hooks.setKnob) m_hooks.setKnob(false, value * kKnobMax / kMixerMax);
}

void CDovWizardMixer::OnControlChanged(uintptr_t, int64_t) {}

uintptr_t CDovWizardMixer::OpenMixerHandle() const {
    return 0;
}
