// The audio tuning wizard on the UI component's side: when it may run, what its pages ask of
// the audio manager, the sound devices and the main window's knobs, and what follows a run.
#include "DovSIPUI.h"

#include "DovAudioManager.h"
#include "DovAudioWizardDialog.h"
#include "DovHeadless.h"
#include "PlatformAudio.h"

#include <QPointer>

HRESULT CDovSIPUI::NotifyRequestAudioTuningWizard() {
    RunAudioTuningWizard();
    // The SIP protocol waits for this whether the wizard ran or not.
    if (m_pSIPProtocol != nullptr) m_pSIPProtocol->NotifyDoneAudioTuningWizard();
    return S_OK;
}

HRESULT CDovSIPUI::NotifyMicrophoneTestState(BYTE bState) {
    if (m_pAudioWizard != nullptr && !m_bShuttingDown)
        m_pAudioWizard->OnMicrophoneTestState(bState != 0);
    return S_OK;
}

void CDovSIPUI::RunAudioTuningWizard() {
    if (m_bShuttingDown || DovIsHeadless() || m_bDialogOpen) return;
    m_bDialogOpen = true;
    CDovAudioWizard* running = nullptr;
    // Without a usable system mixer the volumes are the main window's volume sliders (101 the
    // speaker's, 100 the microphone's); a slider moved as by a drag applies its level.
    STDovWizardMixerHooks mixerHooks;
    mixerHooks.getKnob = [this](bool speaker) -> DWORD {
        const CDovScrollBar* knob = m_view.m_skin.Slider(speaker ? 1 : 0);
        return knob != nullptr ? knob->GetValue() : 0;
    };
    mixerHooks.setKnob = [this](bool speaker, DWORD value) {
        if (CDovScrollBar* knob = m_view.m_skin.Slider(speaker ? 1 : 0))
            knob->SetValue(value, true);
    };
    mixerHooks.showPosition = [&running](bool speaker, DWORD position) {
        if (running != nullptr) running->ShowPosition(speaker, position);
    };
    // The main window's handler passes the mixer's change notices on to the running wizard.
    mixerHooks.noticeWindow = m_hMainWindow.load(std::memory_order_acquire);
    CDovWizardMixer mixer(std::move(mixerHooks), m_pMixerSystem);

    STDovAudioWizardHooks hooks;
    hooks.requestAudioTest = [this](DWORD kind) {
        if (m_pAudioManager != nullptr) m_pAudioManager->RequestAudioTest(kind);
    };
    hooks.reloadAudioSettings = [this] {
        if (m_pAudioManager != nullptr) m_pAudioManager->NotifyReloadSettings();
    };
    auto backend = [this] {
        return m_pAudioBackend != nullptr ? m_pAudioBackend : DovGetConfiguredAudioBackend();
    };
    hooks.devices = [backend](bool output) {
        platform::AudioBackend* devices = backend();
        return devices != nullptr ? DovListAudioDevices(*devices, output)
                                  : std::vector<STDovAudioDevice>{};
    };
    hooks.defaultDeviceName = [backend](bool output) {
        platform::AudioBackend* devices = backend();
        if (devices == nullptr) return CKoString();
        const std::string name = devices->DeviceName(output ? platform::AudioDirection::kOutput
                                                            : platform::AudioDirection::kInput,
                                                     platform::kAudioDefaultDevice);
        return CKoString(name.c_str());
    };
    hooks.openURLFromSetting = [this](const char* key) { OpenURLFromSetting(key); };
    CDovAudioWizard wizard(std::move(hooks), mixer, this);
    running = &wizard;
    m_pActiveWizardMixer = &mixer;
    m_pAudioWizard = &wizard;
    {
        // Posted calls run inside the dialog's loop; the window (its owner) may go meanwhile.
        QPointer<CDovAudioWizardDialog> dialog =
            new CDovAudioWizardDialog(wizard, m_wizardColours, m_pWindow.get());
        wizard.Start();
        RunModalDialog(*dialog, kDovWizardSheet);
        delete dialog.data();
    }
    running = nullptr;
    m_pAudioWizard = nullptr;
    m_pActiveWizardMixer = nullptr;
    // Devices, bandwidth and the settings the connection type applied take effect now.
    NotifyReloadSettingsByType(0);
    NotifyReloadSettingsByType(3);
    m_qwLastSettingsDialogTick = 0;
    m_customLogin.m_qwCustomLoginClosedTick = 0;
    m_bDialogOpen = false;
}
