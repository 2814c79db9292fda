// CDovUSB, the USB handset host component: finds a handset plug-in through the machine hive,
// loads and polls it, and turns its hook, key and device events into calls on the UI and
// temporary audio-device settings; the UI's ring and mute state goes back to the handset.
#pragma once
#include "DovIfaceIDovSIPProtocol.h"
#include "DovIfaceIDovSIPUI.h"
#include "DovIfaceIDovUSB.h"
#include "DovInterfaceMap.h"
#include "DovUSBPhoneInterface.h"
#include "KoLifeTime.h"
#include "KoString.h"
#include "KoTimer.h"
#include "KoWork.h"
#include "PlatformLibrary.h"

#include <cstdint>

// Constructed on the main thread before any component thread exists, with no arguments and
// without calling another component; its proxy declarations then bind it to its thread,
// where every call, lifetime phase, window message and plug-in call runs. No lock.
// Released with Unreference.
class CDovUSB : public CKoLifeTime, public IDovUSB, public IDovUSBPhone, public IKoTimerSink {
public:
    CDovUSB();

    KO_REFERENCE_FACE()
    KO_INTERFACE_MAP(CDovUSB)
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)
    KO_INTERFACE_MAP_ENTRY(IKoTimerSink)
    KO_INTERFACE_MAP_ENTRY(IDovUSB)

    // Phase 1 looks up the SIP and UI proxies, phase 2 starts; phase 5 stops and lets them go.
    HRESULT Init(int phase) override;
    HRESULT Done(int phase) override;

    // IDovUSB, called by the UI.
    HRESULT NotifyReloadSettings() override;
    HRESULT NotifyRing(BYTE bRing) override;
    HRESULT NotifyUpdateRinging() override;
    HRESULT NotifyUpdateMute(BYTE bMute) override;

    // The poll timer: each event runs the hidden window's timer message.
    HRESULT NotifyTimeEvent(DWORD timerId, DWORD reason) override;

    // IDovUSBPhone, called by the plug-in from inside the driver calls made here.
    void NotifyOnHook() override;
    void NotifyOffHook() override;
    void NotifyKey(BYTE key, BYTE flag) override;
    void NotifyEvent(DWORD code, void* data) override;
    void FreeCommandData(DWORD code, void* data) override;

    // Registers the hidden window's class and loads a plug-in (phase 2).
    void Start();
    // Shutting down from here on: unloads and unregisters the window class (phase 5).
    void Stop();

    // Stand-ins for tests, set before Start: the UI (referenced), the clock [ms] and the timer.
    void SetUIForTest(IDovSIPUI* ui);
    void SetClockForTest(uint64_t (*clock)()) { m_pfnClock = clock; }
    void SetTimerForTest(CKoTimer* timer) { m_pTimer = timer; }
    HWND GetWindowForTest() const { return m_hWindow; }
    bool HasDriverForTest() const { return m_pDriver != nullptr; }

    static constexpr const char* kWindowClass =
        "DovUSBWndProcClassD4C1D2391B284edeA47C4406AE0258EA";
    static constexpr const char* kTimerMessageName =
        "DovUSBTimerID84FC535D1D424457BAACC60145A0416B";
    static constexpr uint64_t kKeyDialDelayMs = 4000; // a typed number dials after this
    static constexpr DWORD kPollResolutionMs = 10;    // [ms] the poll timer's own thread
    // The temporary device overrides this component writes for the audio manager, which
    // reads them when it opens its devices: speaker, microphone, ring.
    static constexpr const char* kOverrideKeys[3] = {
        "settings:SpeakerTemporyAudioDeviceIDOverride",
        "settings:MicrophoneTemporyAudioDeviceIDOverride",
        "settings:RingTemporyAudioDeviceIDOverride"};

protected:
    ~CDovUSB() override;

private:
    void Load();
    void Unload();
    bool CreateHiddenWindow();
    // Binds the library at path: true with a driver, the library then kept.
    bool LoadUSBPhonePlugin(const CKoString& path);
    void OpenDriver();
    void ApplyDeviceMapping();
    void RemoveOverrides();
    static void WriteOverride(const char* key, int32_t deviceId); // signed decimal
    void StartPollTimer();
    void StopPollTimer();
    void SendByteCommand(DWORD code, bool value);
    void PollTick(uint64_t now);
    void OnDeviceEvent(int32_t deviceId);
    void OnMenuKey(DWORD key);
    void PressUIEvent(DWORD element);
    static intptr_t WindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    intptr_t OnWindowMessage(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
    uint64_t Now() const { return m_pfnClock(); }

    IDovSIPProtocol* m_pSIPProtocol = nullptr; // held, not called
    IDovSIPUI* m_pUI = nullptr;
    platform::LibraryHandle m_hModule = nullptr; // the loaded plug-in library
    IDovUSBPhoneDriver* m_pDriver = nullptr;     // the plug-in's driver while one is bound
    HWND m_hWindow = nullptr;
    bool m_bShuttingDown = false;
    bool m_bRingRequested = false;
    bool m_bRingingSent = false;
    bool m_bOnHook = true;
    bool m_bMute = false;
    DWORD m_dwPollTimerID = 0;      // id of the window's poll timer, 0 when none
    DWORD m_dwKoTimerID = 0;        // the shared timer's id behind it
    uint64_t m_qwKeyTime = 0;       // [ms] last handset key; 0 = no number pending
    DWORD m_dwPollInterval = 0;     // [ms] from the driver
    uint64_t m_qwLastPoll = 0;      // [ms]
    DWORD m_dwDeviceEventCount = 0; // 1 speaker, 2 microphone, 3 ring: role of the last 1000
    uint64_t (*m_pfnClock)() = KoGetTickCount64;
    CKoTimer* m_pTimer = nullptr;    // set by a test; null: the poll's own timer
    CKoTimer* m_pOwnTimer = nullptr; // the poll's own timer and its thread, while bound
    CKoTimer::CKoTimerThread* m_pPollThread = nullptr;
};
