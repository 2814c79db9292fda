// CDovUSB: the lifetime phases, loading and binding the handset plug-in, the hidden window
// that carries its poll timer, and unloading in the order the plug-in relies on.
#include "DovUSB.h"

#include "DovSettings.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoList.h"
#include "KoProxyRegistrar.h"
#include "KoRegistry.h"
#include "PlatformWindow.h"

#include <new>

namespace {

template <class I> I* LookUpPeer(const char* key) {
    auto* peer = static_cast<I*>(KoGetProxyRegistrar()->LookupProxy(key));
    if (peer != nullptr) peer->Reference();
    return peer;
}

template <class I> void LetGo(I** peer) {
    if (*peer != nullptr) (*peer)->Unreference();
    *peer = nullptr;
}

// Per role (speaker, microphone, ring), the device setting and its default.
struct TDeviceRole {
    const char* pszSetting;
    int32_t lDefault;
};
constexpr TDeviceRole kRoles[3] = {
    {"settings:SpeakerAudioDeviceID", -1},
    {"settings:MicrophoneAudioDeviceID", -1},
    {"settings:RingAudioDeviceID", -2},
};

} // namespace

CDovUSB::CDovUSB() = default;

CDovUSB::~CDovUSB() {
    LetGo(&m_pSIPProtocol);
    LetGo(&m_pUI);
}

void CDovUSB::SetUIForTest(IDovSIPUI* ui) {
    if (ui != nullptr) ui->Reference();
    LetGo(&m_pUI);
    m_pUI = ui;
}

HRESULT CDovUSB::Init(int phase) {
    if (phase == 1) {
        if (KoErrorSinkIsLogging()) KoErrorSinkLog("CDovUSB thread starting...", "", 0);
        m_pSIPProtocol = LookUpPeer<IDovSIPProtocol>(KEYTEXT_IDovSIPProtocol);
        m_pUI = LookUpPeer<IDovSIPUI>(KEYTEXT_IDovSIPUI);
    } else if (phase == 2) {
        Start();
    }
    return CKoLifeTime::Init(phase);
}

HRESULT CDovUSB::Done(int phase) {
    if (phase == 5) {
        Stop();
        LetGo(&m_pSIPProtocol);
        LetGo(&m_pUI);
    }
    return CKoLifeTime::Done(phase);
}

void CDovUSB::Start() {
    KoAssertOwnerThread(this);
    // A second host in one process (tests) finds the class registered already.
    platform::RegisterWindowClass(kWindowClass, &CDovUSB::WindowProc);
    Load();
}

void CDovUSB::Stop() {
    KoAssertOwnerThread(this);
    m_bShuttingDown = true;
    Unload();
    platform::UnregisterWindowClass(kWindowClass);
}

HRESULT CDovUSB::NotifyReloadSettings() {
    KoAssertOwnerThread(this);
    Unload();
    if (!m_bShuttingDown) Load();
    return S_OK;
}

// ---- loading

void CDovUSB::Load() {
    if (!CreateHiddenWindow()) {
        RemoveOverrides();
        return;
    }
    const CKoString preferred = DovGetSetting("settings:PreferredUSBPhone", "");
    if (preferred.Compare("none", true) == 0) {
        RemoveOverrides();
        return;
    }
    CKoList<CKoString> names;
    KoRegEnumValueNamesOfType(HKEY_LOCAL_MACHINE, kDovUSBPhonesKey, REG_SZ, &names);
    for (const CKoString& name : names) {
        if (!preferred.IsEmpty() && name.Compare(preferred, true) != 0) continue;
        CKoString path;
        if (!KoRegReadString(HKEY_LOCAL_MACHINE, kDovUSBPhonesKey, name, &path) || path.IsEmpty())
            continue;
        // The first library that binds ends the search, whether or not its handset is there.
        if (LoadUSBPhonePlugin(path)) {
            OpenDriver();
            break;
        }
    }
    if (m_pDriver == nullptr) {
        RemoveOverrides();
        return;
    }
    SendByteCommand(kUSBPhoneCommandClickAfterOffHook,
                    DovGetSettingInt("settings:USBClickAfterOffHookIsDial", 0) != 0);
    ApplyDeviceMapping();
}

bool CDovUSB::CreateHiddenWindow() {
    m_hWindow = platform::CreateWindowOfClass(kWindowClass, "");
    if (m_hWindow == nullptr) return false;
    // The window holds a reference to its component until it is destroyed.
    Reference();
    platform::SetWindowUserData(m_hWindow, reinterpret_cast<uintptr_t>(this));
    return true;
}

bool CDovUSB::LoadUSBPhonePlugin(const CKoString& path) {
    platform::LibraryHandle module = platform::LibraryLoad(path.GetString());
    if (module == nullptr) return false;
    auto factory = reinterpret_cast<PFNDovGetUSBPhoneInterface>(
        platform::LibrarySymbol(module, kDovGetUSBPhoneInterfaceName));
    IDovUSBPhoneDriver* driver = nullptr;
    if (factory != nullptr) factory(static_cast<IDovUSBPhone*>(this), &driver);
    if (driver == nullptr) {
        platform::LibraryFree(module);
        return false;
    }
    m_hModule = module;
    m_pDriver = driver;
    return true;
}

// A bound library whose handset is missing or fails to open stays loaded until the next
// unload, but its driver is not used.
void CDovUSB::OpenDriver() {
    IDovUSBPhoneDriver* driver = m_pDriver;
    m_pDriver = nullptr;
    if (m_pUI != nullptr) m_pUI->NotifyAllowTones(0);
    if (!driver->IsPresent()) {
        if (m_pUI != nullptr) m_pUI->NotifyAllowTones(1);
        return;
    }
    if (!driver->Open(nullptr, m_hWindow)) {
        driver->Shutdown();
        if (m_pUI != nullptr) m_pUI->NotifyAllowTones(1);
        return;
    }
    m_pDriver = driver;
    m_dwPollInterval = driver->GetPollInterval();
    StartPollTimer();
}

// The poll has a timer of its own: the shared timer is served every 250 ms while no sound
// device is open, which would leave the handset's keys and hook waiting that long.
void CDovUSB::StartPollTimer() {
    CKoTimer* timer = m_pTimer;
    if (timer == nullptr) {
        m_pOwnTimer = new (std::nothrow) CKoTimer;
        if (m_pOwnTimer == nullptr) return;
        m_pPollThread = m_pOwnTimer->StartThread(kPollResolutionMs, platform::kPriorityNormal);
        timer = m_pOwnTimer;
    }
    m_dwKoTimerID = timer->SetTimer(&m_proxyIKoTimerSink, m_dwPollInterval, true);
    if (m_dwKoTimerID != 0) m_dwPollTimerID = platform::RegisterMessageName(kTimerMessageName);
}

void CDovUSB::StopPollTimer() {
    CKoTimer* timer = m_pTimer != nullptr ? m_pTimer : m_pOwnTimer;
    if (timer != nullptr && m_dwKoTimerID != 0) timer->KillTimer(m_dwKoTimerID);
    m_dwKoTimerID = 0;
    m_dwPollTimerID = 0;
    if (m_pOwnTimer == nullptr) return;
    if (m_pPollThread != nullptr) m_pOwnTimer->StopThread(m_pPollThread);
    m_pPollThread = nullptr;
    m_pOwnTimer->Unreference();
    m_pOwnTimer = nullptr;
}

void CDovUSB::ApplyDeviceMapping() {
    for (int role = 0; role < 3; ++role) {
        const int32_t id = DovGetSettingInt(kRoles[role].pszSetting, kRoles[role].lDefault);
        const int32_t mapped = m_pDriver->MapAudioDeviceID(id);
        if (mapped != id)
            WriteOverride(kOverrideKeys[role], mapped);
        else
            DovRemoveSettingOverride(kOverrideKeys[role]);
    }
}

void CDovUSB::RemoveOverrides() {
    for (const char* key : kOverrideKeys)
        DovRemoveSettingOverride(key);
}

void CDovUSB::WriteOverride(const char* key, int32_t deviceId) {
    CKoString text;
    text.Format("%d", deviceId);
    DovSetSetting(key, text, false);
}

// The plug-in is closed while its window still exists and shut down before its library goes.
void CDovUSB::Unload() {
    RemoveOverrides();
    if (m_hWindow != nullptr) StopPollTimer();
    if (m_pDriver != nullptr) m_pDriver->Close();
    if (m_hWindow != nullptr) {
        HWND window = m_hWindow;
        m_hWindow = nullptr;
        platform::DestroyWindowHandle(window);
    }
    if (m_pDriver != nullptr) {
        m_pDriver->Shutdown();
        m_pDriver = nullptr;
    }
    if (m_hModule != nullptr) {
        platform::LibraryFree(m_hModule);
        m_hModule = nullptr;
    }
}

void CDovUSB::SendByteCommand(DWORD code, bool value) {
    if (m_pDriver == nullptr) return;
    auto* block = static_cast<BYTE*>(KoAlloc(1));
    if (block == nullptr) return;
    *block = value ? 1 : 0;
    m_pDriver->SendCommand(code, block);
}

void CDovUSB::FreeCommandData(DWORD code, void* data) {
    KoAssertOwnerThread(this);
    if (code == kUSBPhoneCommandMute || code == kUSBPhoneCommandClickAfterOffHook) KoFree(&data);
}

// ---- the hidden window and its timer

HRESULT CDovUSB::NotifyTimeEvent(DWORD timerId, DWORD reason) {
    KoAssertOwnerThread(this);
    if (reason != KO_TIMER_FIRED || timerId != m_dwKoTimerID || m_hWindow == nullptr) return S_OK;
    platform::Message message;
    message.window = m_hWindow;
    message.message = WM_TIMER;
    message.wParam = m_dwPollTimerID;
    platform::DispatchToWindow(message);
    return S_OK;
}

intptr_t CDovUSB::WindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* self = reinterpret_cast<CDovUSB*>(platform::GetWindowUserData(window));
    if (message == WM_DESTROY) {
        platform::SetWindowUserData(window, 0);
        if (self != nullptr) self->Unreference();
        return 0;
    }
    if (self == nullptr) return 0;
    return self->OnWindowMessage(window, message, wParam, lParam);
}

intptr_t CDovUSB::OnWindowMessage(HWND window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
    bool passOn = true;
    intptr_t result = 0;
    if (m_pDriver != nullptr) {
        if (message == WM_TIMER) PollTick(Now());
        // The poll may have met a shutdown; the driver is then gone.
        if (m_pDriver != nullptr) {
            TDovUSBHostMessage record;
            record.hWnd = window;
            record.message = message;
            record.wParam = wParam;
            record.lParam = lParam;
            result = m_pDriver->OnHostMessage(&record, &passOn);
        }
    }
    // The default handling of a hidden window answers 0.
    return passOn ? 0 : result;
}

void CDovUSB::PollTick(uint64_t now) {
    if (m_bShuttingDown || m_pDriver == nullptr) return;
    NotifyUpdateRinging();
    // A tick due after exactly one interval polls: waiting for more than the interval would
    // skip every other tick of the timer and poll at twice the plug-in's interval.
    if (now - m_qwLastPoll >= m_dwPollInterval) {
        m_pDriver->Poll();
        m_qwLastPoll = now;
    }
    if (m_qwKeyTime != 0 && m_qwKeyTime + kKeyDialDelayMs < now) {
        m_qwKeyTime = 0;
        if (m_pUI != nullptr) m_pUI->NotifyDialIfCanDial(0);
    }
}
