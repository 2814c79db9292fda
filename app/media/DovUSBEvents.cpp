// CDovUSB: what passes between the UI and the handset: ring and mute towards the handset, and
// the handset's hook, keys and device events as calls on the UI and audio-device overrides.
#include "DovSettings.h"
#include "DovUSB.h"

#include <cstring>

namespace {

// The UI's element ids that handset keys and buttons press.
constexpr DWORD kElementStar = 10;
constexpr DWORD kElementHash = 11;
constexpr DWORD kElementMute = 18;
constexpr DWORD kElementDial = 23;
constexpr DWORD kElementHangUp = 24;
constexpr DWORD kElementCall = 25;

// Virtual keys of the handset's menu keys, by the key's number.
constexpr DWORD kMenuVirtualKeys[4] = {0x26 /* up */, 0x28 /* down */, 0x1B /* escape */,
                                       0x0D /* enter */};

} // namespace

HRESULT CDovUSB::NotifyRing(BYTE bRing) {
    KoAssertOwnerThread(this);
    m_bRingRequested = bRing != 0;
    return NotifyUpdateRinging();
}

// An off-hook handset never rings; ringing resumes when it goes back while a call still rings.
HRESULT CDovUSB::NotifyUpdateRinging() {
    KoAssertOwnerThread(this);
    const bool wanted = m_bRingRequested && m_bOnHook;
    if (wanted != m_bRingingSent) {
        m_bRingingSent = wanted;
        if (m_pDriver != nullptr) m_pDriver->SetRinging(wanted);
    }
    return S_OK;
}

// The handset's own mute change arrives first as event 1001; the UI's echo of it is not sent
// back.
HRESULT CDovUSB::NotifyUpdateMute(BYTE bMute) {
    KoAssertOwnerThread(this);
    const bool mute = bMute != 0;
    if (mute == m_bMute) return S_OK;
    m_bMute = mute;
    SendByteCommand(kUSBPhoneCommandMute, mute);
    return S_OK;
}

void CDovUSB::NotifyOnHook() {
    KoAssertOwnerThread(this);
    if (m_bShuttingDown || m_bOnHook) return;
    m_qwKeyTime = 0;
    m_bOnHook = true;
    if (m_pUI != nullptr) m_pUI->NotifyOnHook();
}

void CDovUSB::NotifyOffHook() {
    KoAssertOwnerThread(this);
    if (m_bShuttingDown || !m_bOnHook) return;
    m_bOnHook = false;
    m_qwKeyTime = 0;
    if (m_pUI != nullptr) m_pUI->NotifyOffHook();
}

// A number typed on the handset dials on '#' at once, or kKeyDialDelayMs after the last key.
// Each key presses its button and lets it go again, as a click does, so that a digit typed
// twice is not lost to a button still held down.
void CDovUSB::NotifyKey(BYTE key, BYTE /*flag*/) {
    KoAssertOwnerThread(this);
    if (m_bShuttingDown || m_pUI == nullptr) return;
    if (DovGetSettingInt("settings:USBAutoDialIfNotActive", 1) != 0) m_qwKeyTime = Now();
    if (key == '#') {
        if (DovGetSettingInt("settings:USBHashDials", 1) != 0)
            m_pUI->NotifyDialIfCanDial(1);
        else
            PressUIEvent(kElementHash);
    } else if (key == '*') {
        PressUIEvent(kElementStar);
    } else if (key >= '0' && key <= '9') {
        PressUIEvent(static_cast<DWORD>(key - '0'));
    }
}

void CDovUSB::NotifyEvent(DWORD code, void* data) {
    KoAssertOwnerThread(this);
    if (m_pDriver == nullptr) return;
    switch (code) {
    case kUSBPhoneEventAudioDevice:
        if (data == nullptr) return; // nothing to hand back
        int32_t deviceId;
        std::memcpy(&deviceId, data, sizeof deviceId);
        OnDeviceEvent(deviceId);
        break;
    case kUSBPhoneEventMute:
        if (data != nullptr) {
            m_bMute = *static_cast<const BYTE*>(data) != 0;
            if (m_pUI != nullptr) m_pUI->NotifyUIEvent(kElementMute, m_bMute ? 1 : 0);
        }
        break;
    case kUSBPhoneEventHangUp:
        PressUIEvent(kElementHangUp);
        break;
    case kUSBPhoneEventDial:
        PressUIEvent(kElementDial);
        break;
    case kUSBPhoneEventMenuKey: {
        DWORD key = 0xFFFFFFFF;
        if (data != nullptr) std::memcpy(&key, data, sizeof key);
        OnMenuKey(key);
        break;
    }
    case kUSBPhoneEventReady:
        if (m_pUI != nullptr) m_pUI->NotifyAllowTones(1);
        break;
    case kUSBPhoneEventVirtualKey:
        if (data != nullptr && m_pUI != nullptr) {
            TDovUSBVirtualKey record;
            std::memcpy(&record, data, sizeof record);
            if (record.bDown != 0)
                m_pUI->NotifyVirtualKeyDown(record.dwVirtualKey, 0, 0);
            else
                m_pUI->NotifyVirtualKeyUp(record.dwVirtualKey, 0, 1);
        }
        break;
    case kUSBPhoneEventCall:
        PressUIEvent(kElementCall);
        break;
    default:
        break;
    }
    // The block belongs to the plug-in's heap: only the plug-in frees it. The UI calls above
    // are posted, so the driver is still bound here.
    if (m_pDriver != nullptr) m_pDriver->FreeEventData(code, data);
}

// Three events in a row name the speaker, microphone and ring devices; a fourth starts again.
void CDovUSB::OnDeviceEvent(int32_t deviceId) {
    m_dwDeviceEventCount = m_dwDeviceEventCount % 3 + 1;
    const char* key = kOverrideKeys[m_dwDeviceEventCount - 1];
    if (deviceId == -1)
        DovRemoveSettingOverride(key);
    else
        WriteOverride(key, deviceId);
}

void CDovUSB::OnMenuKey(DWORD key) {
    if (m_pUI == nullptr) return;
    m_pUI->NotifyActivateMenuIfNotActive();
    if (key >= 4) return;
    m_pUI->NotifyVirtualKeyDown(kMenuVirtualKeys[key], 0, 1);
    m_pUI->NotifyVirtualKeyUp(kMenuVirtualKeys[key], 0, 1);
}

void CDovUSB::PressUIEvent(DWORD element) {
    if (m_pUI == nullptr) return;
    m_pUI->NotifyUIEvent(element, 1);
    m_pUI->NotifyUIEvent(element, 0);
}
