// The binary interface between softdial and a USB handset plug-in library: the exported
// factory, the driver the plug-in hands out, the host callback it talks back through, and the
// event and command codes with the data each carries. Slot order is the interface: do not
// reorder, add or remove a method.
#pragma once
#include "KoTypes.h"
#include "PlatformMessage.h"

#include <cstdint>

// Events, plug-in to host through IDovUSBPhone::NotifyEvent. The plug-in allocates every data
// block from its own heap; the host hands each one back through
// IDovUSBPhoneDriver::FreeEventData after acting on it.
enum EUSBPhoneEvent : DWORD {
    kUSBPhoneEventAudioDevice = 1000, // int32_t device id; three in a row: speaker, microphone,
                                      // ring; -1 = no device for that role
    kUSBPhoneEventMute = 1001,        // BYTE bool: the handset's mute state
    kUSBPhoneEventHangUp = 1002,      // no data: hang-up button
    kUSBPhoneEventDial = 1003,        // no data: dial button
    kUSBPhoneEventMenuKey = 1004,     // DWORD: 0 up, 1 down, 2 escape, 3 enter
    kUSBPhoneEventReady = 1005,       // no data: call-progress tones may play again
    kUSBPhoneEventReserved6 = 1006,   // ignored by the host
    kUSBPhoneEventReserved7 = 1007,   // ignored by the host
    kUSBPhoneEventVirtualKey = 1008,  // TDovUSBVirtualKey
    kUSBPhoneEventCall = 1009,        // no data: call button
};

// Commands, host to plug-in through IDovUSBPhoneDriver::SendCommand. The host allocates every
// data block from its heap; the plug-in hands each one back through
// IDovUSBPhone::FreeCommandData, whatever the code.
enum EUSBPhoneCommand : DWORD {
    kUSBPhoneCommandMute = 2000,              // BYTE bool: mute the handset
    kUSBPhoneCommandClickAfterOffHook = 2001, // BYTE bool: the host's click-is-dial setting
};

// Menu keys of event 1004.
constexpr DWORD kUSBPhoneMenuUp = 0;
constexpr DWORD kUSBPhoneMenuDown = 1;
constexpr DWORD kUSBPhoneMenuEscape = 2;
constexpr DWORD kUSBPhoneMenuEnter = 3;

// The data of event 1008.
struct TDovUSBVirtualKey {
    BYTE bDown = 0; // 1: the key went down, 0: up
    DWORD dwVirtualKey = 0;
};

// A message of the host's hidden window as OnHostMessage sees it.
struct TDovUSBHostMessage {
    platform::WindowHandle hWnd = nullptr;
    UINT message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    DWORD time = 0;
    LONG ptX = 0;
    LONG ptY = 0;
};

// The host callback, implemented by the host. The plug-in calls it only from inside a driver
// call, so on the host's USB thread. Never deleted through this interface.
class IDovUSBPhone {
public:
    virtual void NotifyOnHook() = 0;                          // slot 0
    virtual void NotifyOffHook() = 0;                         // slot 1
    virtual void NotifyKey(BYTE key, BYTE flag) = 0;          // slot 2: '0'-'9', '*', '#'
    virtual void NotifyEvent(DWORD code, void* data) = 0;     // slot 3: data stays the plug-in's
    virtual void FreeCommandData(DWORD code, void* data) = 0; // slot 4: frees a command block

protected:
    IDovUSBPhone() = default;
    ~IDovUSBPhone() = default;
    IDovUSBPhone(const IDovUSBPhone&) = default;
    IDovUSBPhone& operator=(const IDovUSBPhone&) = default;
};

// The driver, implemented by the plug-in and called by the host on its USB thread only. It
// lives as long as the library; the host never deletes it.
class IDovUSBPhoneDriver {
public:
    virtual bool IsPresent() = 0;                           // slot 0
    virtual void Shutdown() = 0;                            // slot 1: the last call before unload
    virtual DWORD GetPollInterval() = 0;                    // slot 2: [ms]
    virtual int32_t MapAudioDeviceID(int32_t deviceId) = 0; // slot 3: wave device id to use
    virtual bool Open(void* instance, platform::WindowHandle window) = 0; // slot 4
    virtual void Close() = 0;                                             // slot 5
    // slot 6: every message of the host's hidden window; *passOn false keeps the host's
    // default handling from running, and the result is then the window's answer.
    virtual intptr_t OnHostMessage(const TDovUSBHostMessage* message, bool* passOn) = 0;
    virtual void Poll() = 0;                                // slot 7: every GetPollInterval ms
    virtual void SetRinging(bool ring) = 0;                 // slot 8
    virtual void SendCommand(DWORD code, void* data) = 0;   // slot 9: data stays the host's
    virtual void FreeEventData(DWORD code, void* data) = 0; // slot 10: frees an event block

protected:
    IDovUSBPhoneDriver() = default;
    ~IDovUSBPhoneDriver() = default;
    IDovUSBPhoneDriver(const IDovUSBPhoneDriver&) = default;
    IDovUSBPhoneDriver& operator=(const IDovUSBPhoneDriver&) = default;
};

// The plug-in's one export the host binds: hands out the driver for host (null when it cannot).
// Both pointers must be non-null.
using PFNDovGetUSBPhoneInterface = void (*)(IDovUSBPhone* host, IDovUSBPhoneDriver** driver);
inline constexpr const char* kDovGetUSBPhoneInterfaceName = "DovGetUSBPhoneInterface";

// Where plug-ins register themselves: one text value per plug-in under this machine key, the
// value's data being the library's full path.
inline constexpr const char* kDovUSBPhonesKey = "SOFTWARE\\Norvane\\Calderix\\USBPhones";
