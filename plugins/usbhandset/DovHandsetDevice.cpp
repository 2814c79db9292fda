// The handset device layer: the handset's state, its component calls and the queue that
// carries scripted handset actions to the component's thread as events.
#include "DovHandsetDevice.h"

#include "DovHandsetControl.h"

#include <utility>

CDovHandsetDevice& CDovHandsetDevice::Instance() {
    static CDovHandsetDevice device;
    return device;
}

void CDovHandsetDevice::Log(std::string call) {
    m_calls.push_back(std::move(call));
}

void CDovHandsetDevice::Queue(int slot, DWORD arg1, DWORD arg2) {
    TEvent event;
    event.nSlot = slot;
    event.dwArg1 = arg1;
    event.dwArg2 = arg2;
    m_events.push_back(event);
}

// ---- the component

bool CDovHandsetDevice::Create() {
    DovStartHandsetControl();
    std::lock_guard guard(m_lock);
    Log(m_bPlugged ? "Create" : "Create(unplugged)");
    return m_bPlugged;
}

bool CDovHandsetDevice::Advise(IDovHandsetEvents* events, DWORD* cookie) {
    std::lock_guard guard(m_lock);
    *cookie = 0;
    if (events == nullptr || m_pReceiver != nullptr) return false;
    m_pReceiver = events;
    m_dwCookie = m_dwNextCookie++;
    *cookie = m_dwCookie;
    Log("Advise");
    return true;
}

void CDovHandsetDevice::Unadvise(DWORD cookie) {
    std::lock_guard guard(m_lock);
    if (cookie == 0 || cookie != m_dwCookie) return;
    m_pReceiver = nullptr;
    m_dwCookie = 0;
    Log("Unadvise");
}

void CDovHandsetDevice::Release() {
    std::lock_guard guard(m_lock);
    m_hWindow = nullptr;
    Log("Release");
}

void CDovHandsetDevice::RegisterApplication(const char* appId, DWORD flag, DWORD* handle,
                                            DWORD* value, DWORD* status) {
    std::lock_guard guard(m_lock);
    m_dwHandle = m_dwNextHandle++;
    *handle = m_dwHandle;
    *value = 0;
    *status = m_dwRegistrationStatus;
    Log("Register(" + std::string(appId != nullptr ? appId : "") + "," + std::to_string(flag) +
        ")");
}

void CDovHandsetDevice::UnregisterApplication(DWORD handle, DWORD* status) {
    std::lock_guard guard(m_lock);
    *status = handle == m_dwHandle ? 0 : 1;
    if (handle == m_dwHandle) m_dwHandle = 0;
    Log("Unregister");
}

void CDovHandsetDevice::SetMute(DWORD, bool mute, DWORD* status) {
    std::lock_guard guard(m_lock);
    m_bMute = mute;
    *status = 0;
    Log("SetMute(" + std::to_string(mute ? 1 : 0) + ")");
}

void CDovHandsetDevice::SetOffHookByButton(DWORD, bool offHook, DWORD* status) {
    std::lock_guard guard(m_lock);
    m_bOffHookByButton = offHook;
    *status = 0;
    Log("SetOffHookByButton(" + std::to_string(offHook ? 1 : 0) + ")");
}

void CDovHandsetDevice::GetAudioDevices(DWORD, int32_t* a, int32_t* speaker, int32_t* microphone,
                                        DWORD* status) {
    std::lock_guard guard(m_lock);
    *a = 0;
    *speaker = m_lSpeaker;
    *microphone = m_lMicrophone;
    *status = 0;
}

void CDovHandsetDevice::GetMute(DWORD, bool* mute, DWORD* status) {
    std::lock_guard guard(m_lock);
    *mute = m_bMute;
    *status = 0;
}

void CDovHandsetDevice::StartRinging(DWORD, DWORD pattern, DWORD* status) {
    std::lock_guard guard(m_lock);
    m_dwRingPattern = pattern;
    *status = 0;
    Log("StartRinging(" + std::to_string(pattern) + ")");
}

void CDovHandsetDevice::StopRinging(DWORD, DWORD* status) {
    std::lock_guard guard(m_lock);
    m_dwRingPattern = 0;
    *status = 0;
    Log("StopRinging");
}

void CDovHandsetDevice::GetHookState(DWORD, DWORD* offHook, DWORD* status) {
    std::lock_guard guard(m_lock);
    *offHook = (m_bLifted || m_bOffHookByButton) ? 1 : 0;
    *status = 0;
}

void CDovHandsetDevice::SetWindow(platform::WindowHandle window) {
    std::lock_guard guard(m_lock);
    m_hWindow = window;
    Log("SetWindow");
}

void CDovHandsetDevice::Synchronise(DWORD, DWORD value, DWORD* status) {
    std::lock_guard guard(m_lock);
    *status = 0;
    Log("Synchronise(" + std::to_string(value) + ")");
}

// The receiver may call back into the component, so it runs without the lock, one event at a
// time; events queued meanwhile run in the same delivery.
void CDovHandsetDevice::DeliverEvents() {
    for (;;) {
        TEvent event;
        IDovHandsetEvents* receiver = nullptr;
        DWORD handle = 0;
        {
            std::lock_guard guard(m_lock);
            if (m_events.empty()) return;
            event = m_events.front();
            m_events.pop_front();
            receiver = m_pReceiver;
            handle = m_dwHandle;
        }
        if (receiver == nullptr) continue; // nobody listens: the event is lost, as on the wire
        switch (event.nSlot) {
        case 3:
            receiver->OnHookState(handle, event.dwArg1);
            break;
        case 4:
            receiver->OnOffHookButton(handle, event.dwArg1);
            break;
        case 5:
            receiver->OnMute(handle, event.dwArg1);
            break;
        case 6:
            receiver->OnHangUpButton(handle, event.dwArg1);
            break;
        case 7:
            receiver->OnKey(handle, event.dwArg1, event.dwArg2);
            break;
        case 8:
            receiver->OnDialButton(handle, event.dwArg1);
            break;
        case 9:
            receiver->OnMenuKey(handle, event.dwArg1, event.dwArg2);
            break;
        default:
            break;
        }
    }
}

// ---- the script side

void CDovHandsetDevice::Lift() {
    std::lock_guard guard(m_lock);
    m_bLifted = true;
    Queue(3, 0);
}

void CDovHandsetDevice::PutDown() {
    std::lock_guard guard(m_lock);
    m_bLifted = false;
    m_bOffHookByButton = false;
    Queue(3, 1);
}

void CDovHandsetDevice::PressOffHookButton() {
    std::lock_guard guard(m_lock);
    Queue(4, 1);
    Queue(4, 0);
}

void CDovHandsetDevice::PressHangUpButton() {
    std::lock_guard guard(m_lock);
    Queue(6, 1);
    Queue(6, 0);
}

void CDovHandsetDevice::PressDialButton() {
    std::lock_guard guard(m_lock);
    Queue(8, 1);
    Queue(8, 0);
}

void CDovHandsetDevice::PressKey(DWORD key) {
    std::lock_guard guard(m_lock);
    Queue(7, key, 1);
    Queue(7, key, 0);
}

void CDovHandsetDevice::PressMenuKey(DWORD key) {
    std::lock_guard guard(m_lock);
    Queue(9, key, 1);
    Queue(9, key, 0);
}

void CDovHandsetDevice::SetHandsetMute(bool mute) {
    std::lock_guard guard(m_lock);
    m_bMute = mute;
    Queue(5, mute ? 1 : 0);
}

void CDovHandsetDevice::SetAudioDevices(int32_t speaker, int32_t microphone) {
    std::lock_guard guard(m_lock);
    m_lSpeaker = speaker;
    m_lMicrophone = microphone;
}

void CDovHandsetDevice::SetPlugged(bool plugged) {
    std::lock_guard guard(m_lock);
    m_bPlugged = plugged;
}

void CDovHandsetDevice::SetRegistrationStatus(DWORD status) {
    std::lock_guard guard(m_lock);
    m_dwRegistrationStatus = status;
}

void CDovHandsetDevice::Reset() {
    std::lock_guard guard(m_lock);
    m_events.clear();
    m_calls.clear();
    m_dwRegistrationStatus = 1;
    m_dwRingPattern = 0;
    m_bPlugged = true;
    m_bLifted = false;
    m_bOffHookByButton = false;
    m_bMute = false;
    m_lSpeaker = 3;
    m_lMicrophone = 4;
}

DWORD CDovHandsetDevice::GetRingPattern() {
    std::lock_guard guard(m_lock);
    return m_dwRingPattern;
}

bool CDovHandsetDevice::IsMuted() {
    std::lock_guard guard(m_lock);
    return m_bMute;
}

bool CDovHandsetDevice::IsOffHook() {
    std::lock_guard guard(m_lock);
    return m_bLifted || m_bOffHookByButton;
}

bool CDovHandsetDevice::HasReceiver() {
    std::lock_guard guard(m_lock);
    return m_pReceiver != nullptr;
}

std::vector<std::string> CDovHandsetDevice::TakeCalls() {
    std::lock_guard guard(m_lock);
    std::vector<std::string> calls;
    calls.swap(m_calls);
    return calls;
}
