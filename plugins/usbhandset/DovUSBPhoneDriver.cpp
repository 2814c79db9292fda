// CDovUSBPhoneDriver: opening and closing the handset, synchronising it on the first poll,
// ring and mute towards it, and its events towards the host.
#include "DovUSBPhoneDriver.h"

#include "PlatformProcess.h"
#include "PlatformRegistry.h"

#include <cstring>
#include <new>

namespace {

constexpr const char* kHandsetSoftwareKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Telephony\\ALST - IPhone Compliant "
    "Apps\\Calderix";

// The handset's menu keys in the order of the host's menu keys: escape, up, enter, down.
constexpr DWORD kMenuKeyMap[4] = {kUSBPhoneMenuEscape, kUSBPhoneMenuUp, kUSBPhoneMenuEnter,
                                  kUSBPhoneMenuDown};
// A menu key the host has no value for: it only brings up the menu.
constexpr DWORD kUnknownMenuKey = 0xFFFFFFFF;

constexpr DWORD kKeyStar = 10;
constexpr DWORD kKeyHash = 11;

bool SetText(const char* name, const std::string& text) {
    return platform::RegSetValue(platform::RegHive::LocalMachine, kHandsetSoftwareKey, name,
                                 platform::kRegSz, text.data(), text.size());
}

} // namespace

void DovWriteHandsetSoftwareValues() {
    if (!platform::RegCreateKey(platform::RegHive::LocalMachine, kHandsetSoftwareKey)) return;
    if (!SetText("AppPath", platform::ProgramPath())) return;
    SetText("AppGUID", CDovUSBPhoneDriver::kAppGUID);
}

CDovUSBPhoneDriver::~CDovUSBPhoneDriver() {
    Disconnect();
}

// ---- the driver

bool CDovUSBPhoneDriver::Open(void* /*instance*/, platform::WindowHandle window) {
    CDovHandsetDevice& device = CDovHandsetDevice::Instance();
    if (m_pConnected != nullptr || !device.Create()) return false;
    m_pComponent = &device;
    if (!device.Advise(this, &m_dwAdviseCookie)) return false;
    m_pConnected = &device;
    device.SetWindow(window);
    device.RegisterApplication(kAppGUID, 1, &m_dwHandle, &m_dwRegistrationValue, &m_dwStatus);
    // A fresh registration has to be synchronised before the handset takes part.
    if (m_dwStatus != 0) m_bSynchronised = false;
    return true;
}

void CDovUSBPhoneDriver::Close() {
    if (m_pComponent == nullptr) return;
    if (m_bActive) m_pComponent->UnregisterApplication(m_dwHandle, &m_dwStatus);
    Disconnect();
    m_pComponent = nullptr;
    m_bActive = false;
}

void CDovUSBPhoneDriver::Disconnect() {
    if (m_pConnected == nullptr) return;
    m_pConnected->Unadvise(m_dwAdviseCookie);
    m_pConnected->Release();
    m_pConnected = nullptr;
    m_dwAdviseCookie = 0;
}

// The host's window messages are where the handset's queued events are delivered, so they
// come on the host's USB thread.
intptr_t CDovUSBPhoneDriver::OnHostMessage(const TDovUSBHostMessage* /*message*/,
                                           bool* /*passOn*/) {
    if (m_pConnected != nullptr) m_pConnected->DeliverEvents();
    return 0;
}

void CDovUSBPhoneDriver::Poll() {
    if (m_bSynchronised || m_pComponent == nullptr || m_pHost == nullptr) return;
    DWORD offHook = 0;
    m_pComponent->GetHookState(m_dwHandle, &offHook, &m_dwStatus);
    if (offHook != 0)
        m_pHost->NotifyOffHook();
    else
        m_pHost->NotifyOnHook();
    m_pComponent->Synchronise(m_dwHandle, 1, &m_dwStatus);
    bool mute = false;
    int32_t unused = 0, speaker = -1, microphone = -1;
    m_pComponent->GetMute(m_dwHandle, &mute, &m_dwStatus);
    m_pComponent->GetAudioDevices(m_dwHandle, &unused, &speaker, &microphone, &m_dwStatus);
    SendInt32Event(kUSBPhoneEventAudioDevice, speaker);
    SendInt32Event(kUSBPhoneEventAudioDevice, microphone);
    SendInt32Event(kUSBPhoneEventAudioDevice, -1); // the handset has no ring device of its own
    const BYTE muted = mute ? 1 : 0;
    SendEvent(kUSBPhoneEventMute, &muted, 1);
    m_bSynchronised = true;
    m_bActive = true;
    SendEvent(kUSBPhoneEventReady, nullptr, 0);
}

// A ring request before synchronisation is not remembered: the host asks again on a change.
void CDovUSBPhoneDriver::SetRinging(bool ring) {
    if (!m_bActive || ring == m_bRinging || m_pComponent == nullptr) return;
    m_bRinging = ring;
    if (ring)
        m_pComponent->StartRinging(m_dwHandle, kRingPattern, &m_dwStatus);
    else
        m_pComponent->StopRinging(m_dwHandle, &m_dwStatus);
}

void CDovUSBPhoneDriver::SendCommand(DWORD code, void* data) {
    if (m_pHost == nullptr) return;
    if (code == kUSBPhoneCommandMute && data != nullptr && m_bActive && m_pComponent != nullptr)
        m_pComponent->SetMute(m_dwHandle, *static_cast<const BYTE*>(data) != 0, &m_dwStatus);
    m_pHost->FreeCommandData(code, data);
}

void CDovUSBPhoneDriver::SendEvent(DWORD code, const void* value, size_t size) {
    if (m_pHost == nullptr) return;
    BYTE* block = nullptr;
    if (size != 0) {
        block = new (std::nothrow) BYTE[size];
        if (block == nullptr) return;
        std::memcpy(block, value, size);
    }
    m_pHost->NotifyEvent(code, block);
}

void CDovUSBPhoneDriver::FreeEventData(DWORD code, void* data) {
    switch (code) {
    case kUSBPhoneEventAudioDevice:
    case kUSBPhoneEventMute:
    case kUSBPhoneEventMenuKey:
    case kUSBPhoneEventVirtualKey:
        delete[] static_cast<BYTE*>(data);
        break;
    default:
        break;
    }
}

// ---- the handset's events

HRESULT CDovUSBPhoneDriver::OnHookState(DWORD, DWORD onHook) {
    if (m_pHost == nullptr) return S_OK;
    if (onHook != 0)
        m_pHost->NotifyOnHook();
    else
        m_pHost->NotifyOffHook();
    return S_OK;
}

// A button that takes the handset off hook while it lies on its cradle.
HRESULT CDovUSBPhoneDriver::OnOffHookButton(DWORD, DWORD pressed) {
    if (pressed == 0 || m_pComponent == nullptr) return S_OK;
    DWORD offHook = 0;
    m_pComponent->GetHookState(m_dwHandle, &offHook, &m_dwStatus);
    if (offHook == 0) {
        m_pComponent->SetOffHookByButton(m_dwHandle, true, &m_dwStatus);
        if (m_pHost != nullptr) m_pHost->NotifyOffHook();
    }
    return S_OK;
}

HRESULT CDovUSBPhoneDriver::OnMute(DWORD, DWORD state) {
    if (!m_bActive) return E_FAIL;
    const BYTE mute = state != 0 ? 1 : 0;
    SendEvent(kUSBPhoneEventMute, &mute, 1);
    return S_OK;
}

// Buttons act when they are let go.
HRESULT CDovUSBPhoneDriver::OnHangUpButton(DWORD, DWORD state) {
    if (!m_bActive) return E_FAIL;
    if (state == 1) return S_OK;
    SendEvent(kUSBPhoneEventHangUp, nullptr, 0);
    if (m_pComponent != nullptr) m_pComponent->SetOffHookByButton(m_dwHandle, false, &m_dwStatus);
    if (m_pHost != nullptr) m_pHost->NotifyOnHook();
    return S_OK;
}

HRESULT CDovUSBPhoneDriver::OnKey(DWORD, DWORD key, DWORD state) {
    if (!m_bActive) return E_FAIL;
    if (state == 1 || m_pHost == nullptr) return S_OK;
    if (key <= 9)
        m_pHost->NotifyKey(static_cast<BYTE>('0' + key), 1);
    else if (key == kKeyStar)
        m_pHost->NotifyKey('*', 1);
    else if (key == kKeyHash)
        m_pHost->NotifyKey('#', 1);
    return S_OK;
}

HRESULT CDovUSBPhoneDriver::OnDialButton(DWORD, DWORD state) {
    if (!m_bActive) return E_FAIL;
    if (state != 1) SendEvent(kUSBPhoneEventDial, nullptr, 0);
    return S_OK;
}

HRESULT CDovUSBPhoneDriver::OnMenuKey(DWORD, DWORD key, DWORD state) {
    if (!m_bActive) return E_FAIL;
    if (state == 1) return S_OK;
    const DWORD menuKey = key < 4 ? kMenuKeyMap[key] : kUnknownMenuKey;
    SendEvent(kUSBPhoneEventMenuKey, &menuKey, sizeof menuKey);
    return S_OK;
}
