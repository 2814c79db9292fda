// The handset device layer the plug-in drives: the handset's main interface (the calls the
// driver makes, by the slot numbers of the maker's component), its outgoing event interface,
// and a script side through which tests and the control socket work the handset.
#pragma once
#include "KoTypes.h"
#include "PlatformMessage.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

// The handset's outgoing events (slots 3-9 of the maker's event interface). handle is the
// registration handle; a button's state is 1 while pressed and 0 when let go. Each returns
// E_FAIL while the receiver does not take events yet, else S_OK.
class IDovHandsetEvents {
public:
    virtual HRESULT OnHookState(DWORD handle, DWORD onHook) = 0;         // slot 3
    virtual HRESULT OnOffHookButton(DWORD handle, DWORD pressed) = 0;    // slot 4
    virtual HRESULT OnMute(DWORD handle, DWORD state) = 0;               // slot 5
    virtual HRESULT OnHangUpButton(DWORD handle, DWORD state) = 0;       // slot 6
    virtual HRESULT OnKey(DWORD handle, DWORD key, DWORD state) = 0;     // slot 7: 10 '*', 11 '#'
    virtual HRESULT OnDialButton(DWORD handle, DWORD state) = 0;         // slot 8
    virtual HRESULT OnMenuKey(DWORD handle, DWORD key, DWORD state) = 0; // slot 9

protected:
    IDovHandsetEvents() = default;
    ~IDovHandsetEvents() = default;
    IDovHandsetEvents(const IDovHandsetEvents&) = default;
    IDovHandsetEvents& operator=(const IDovHandsetEvents&) = default;
};

// The one handset of the process. The main interface and DeliverEvents are called on the
// thread that created the component (the host's USB thread); the script side may be called
// from any thread: what it makes the handset do is queued and reaches the event receiver
// only inside DeliverEvents, on the component's thread. Every member is under m_lock, which
// is never held while the receiver runs.
class CDovHandsetDevice {
public:
    static CDovHandsetDevice& Instance();

    // ---- the component, on its thread
    // Stands for creating the maker's component: false while the handset is unplugged.
    bool Create();
    // One receiver at a time: false (cookie 0) when one is connected already.
    bool Advise(IDovHandsetEvents* events, DWORD* cookie);
    void Unadvise(DWORD cookie);
    void Release(); // the component is let go

    void RegisterApplication(const char* appId, DWORD flag, DWORD* handle, DWORD* value,
                             DWORD* status);                            // slot 7
    void UnregisterApplication(DWORD handle, DWORD* status);            // slot 8
    void SetMute(DWORD handle, bool mute, DWORD* status);               // slot 11
    void SetOffHookByButton(DWORD handle, bool offHook, DWORD* status); // slot 12
    void GetAudioDevices(DWORD handle, int32_t* a, int32_t* speaker, int32_t* microphone,
                         DWORD* status);                            // slot 23
    void GetMute(DWORD handle, bool* mute, DWORD* status);          // slot 31
    void StartRinging(DWORD handle, DWORD pattern, DWORD* status);  // slot 34
    void StopRinging(DWORD handle, DWORD* status);                  // slot 35
    void GetHookState(DWORD handle, DWORD* offHook, DWORD* status); // slot 36
    void SetWindow(platform::WindowHandle window);                  // slot 56
    void Synchronise(DWORD handle, DWORD value, DWORD* status);     // slot 58

    // Runs the queued handset events on the connected receiver, oldest first.
    void DeliverEvents();

    // ---- the script side, any thread
    void Lift();
    void PutDown();
    void PressOffHookButton();
    void PressHangUpButton();
    void PressDialButton();
    void PressKey(DWORD key);       // 0-9, 10 '*', 11 '#'
    void PressMenuKey(DWORD key);   // the handset's menu keys 0-3
    void SetHandsetMute(bool mute); // the handset's own mute key: its state and an event
    void SetAudioDevices(int32_t speaker, int32_t microphone);
    void SetPlugged(bool plugged);
    void SetRegistrationStatus(DWORD status); // what the next registration reports
    // Back to a fresh handset: on hook, unplugged state cleared, nothing queued or logged.
    void Reset();

    DWORD GetRingPattern(); // 0 while silent
    bool IsMuted();
    bool IsOffHook();
    bool HasReceiver();
    // The component calls since the last take, e.g. "Register(<id>,1)", "StartRinging(115)".
    std::vector<std::string> TakeCalls();

private:
    struct TEvent {
        int nSlot = 0;
        DWORD dwArg1 = 0;
        DWORD dwArg2 = 0;
    };
    CDovHandsetDevice() = default;
    void Queue(int slot, DWORD arg1, DWORD arg2 = 0);
    void Log(std::string call);

    std::mutex m_lock;
    std::deque<TEvent> m_events;
    std::vector<std::string> m_calls;
    IDovHandsetEvents* m_pReceiver = nullptr;
    DWORD m_dwCookie = 0;
    DWORD m_dwNextCookie = 1;
    DWORD m_dwHandle = 0;
    DWORD m_dwNextHandle = 0x100;
    DWORD m_dwRegistrationStatus = 1;
    DWORD m_dwRingPattern = 0;
    bool m_bPlugged = true;
    bool m_bLifted = false;
    bool m_bOffHookByButton = false;
    bool m_bMute = false;
    int32_t m_lSpeaker = 3;
    int32_t m_lMicrophone = 4;
    platform::WindowHandle m_hWindow = nullptr;
};
