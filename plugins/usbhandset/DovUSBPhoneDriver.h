// CDovUSBPhoneDriver, the plug-in's one object: the driver the host calls and the receiver of
// the handset's events, which it turns into calls on the host.
#pragma once
#include "DovHandsetDevice.h"
#include "DovUSBPhoneInterface.h"

#include <cstddef>

// Created by the first factory call and destroyed when the library is unloaded. Every call,
// driver or event, comes on the host's USB thread (the handset delivers its events inside
// OnHostMessage), so nothing is locked. Event blocks are allocated here and freed only by
// FreeEventData; command blocks are the host's and go back through FreeCommandData.
class CDovUSBPhoneDriver final : public IDovUSBPhoneDriver, public IDovHandsetEvents {
public:
    explicit CDovUSBPhoneDriver(IDovUSBPhone* host) : m_pHost(host) {}
    ~CDovUSBPhoneDriver();

    // A later factory call: events go to the new host from now on.
    void SetHost(IDovUSBPhone* host) { m_pHost = host; }
    IDovUSBPhoneDriver* GetDriverFace() { return this; }

    bool IsPresent() override { return true; }
    void Shutdown() override {}
    DWORD GetPollInterval() override { return kPollIntervalMs; }
    int32_t MapAudioDeviceID(int32_t deviceId) override { return deviceId; }
    bool Open(void* instance, platform::WindowHandle window) override;
    void Close() override;
    intptr_t OnHostMessage(const TDovUSBHostMessage* message, bool* passOn) override;
    void Poll() override;
    void SetRinging(bool ring) override;
    void SendCommand(DWORD code, void* data) override;
    void FreeEventData(DWORD code, void* data) override;

    HRESULT OnHookState(DWORD handle, DWORD onHook) override;
    HRESULT OnOffHookButton(DWORD handle, DWORD pressed) override;
    HRESULT OnMute(DWORD handle, DWORD state) override;
    HRESULT OnHangUpButton(DWORD handle, DWORD state) override;
    HRESULT OnKey(DWORD handle, DWORD key, DWORD state) override;
    HRESULT OnDialButton(DWORD handle, DWORD state) override;
    HRESULT OnMenuKey(DWORD handle, DWORD key, DWORD state) override;

    bool IsActive() const { return m_bActive; }

    static constexpr DWORD kPollIntervalMs = 50;
    static constexpr DWORD kRingPattern = 115;
    // The application identifier the handset's software knows this program by.
    static constexpr const char* kAppGUID = "Qcd4U789RW3QN759er34U486LQ7X1BN17DK";

private:
    // Sends event code with a new block holding size bytes of value (no block for size 0);
    // a block that cannot be allocated drops the event.
    void SendEvent(DWORD code, const void* value, size_t size);
    void SendInt32Event(DWORD code, int32_t value) { SendEvent(code, &value, sizeof value); }
    void Disconnect();

    bool m_bRinging = false;
    bool m_bActive = false; // synchronised by Poll; events flow both ways
    DWORD m_dwAdviseCookie = 0;
    CDovHandsetDevice* m_pConnected = nullptr; // the component the connection holds
    IDovUSBPhone* m_pHost = nullptr;
    CDovHandsetDevice* m_pComponent = nullptr;
    DWORD m_dwHandle = 0;
    DWORD m_dwRegistrationValue = 0; // kept, not used
    DWORD m_dwStatus = 0;
    bool m_bSynchronised = true;
};

// Writes the values the handset maker's software reads to find this program: its executable
// and application identifier. Stops quietly at the first failure.
void DovWriteHandsetSoftwareValues();
