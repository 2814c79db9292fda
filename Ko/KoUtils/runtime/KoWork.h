// Work posting and dispatch: a call to a component becomes a stub posted to the component's
// thread or window with the registered work message, and runs there in posting order.
#pragma once
#include "KoTypes.h"
#include "PlatformMessage.h"

#include <cstdint>

// The message and handle types the runtime speaks.
using HWND = platform::WindowHandle;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using MSG = platform::Message;

constexpr UINT WM_DESTROY = platform::kMessageDestroy;
constexpr UINT WM_QUIT = platform::kMessageQuit;
constexpr UINT WM_TIMER = 0x0113; // a window's timer is due (wParam: the timer's id)
constexpr DWORD INFINITE = platform::kWaitForever;

class IKoReference;

// One piece of posted work. Invoke runs on the target thread with the target that travelled
// with it and disposes of the stub as its kind requires (a per-call stub frees its argument
// copies and itself; an embedded or shared stub frees nothing, so it may be queued several
// times). Discard disposes of a stub that will never run (it was still queued when its
// thread ended) the same way, without the call.
class IKoStub {
public:
    virtual void Invoke(IKoReference* target) = 0;
    virtual void Discard() {}

protected:
    IKoStub() = default;
    ~IKoStub() = default;
    IKoStub(const IKoStub&) = default;
    IKoStub& operator=(const IKoStub&) = default;
};

// The process-wide number of the message "KoCWMWorkDispatcher"; registered during static
// initialisation, before any library thread starts.
extern UINT KoCWMWorkDispatcher;
// Registers the work message (idempotent) and returns its number.
UINT KoRegisterWorkMessage();

// Posts stub with target to window when window is non-null, else to thread threadId; the
// caller does not wait. When the post fails (the window is destroyed, the thread ended or
// threadId names none) the DEAD WINDOW or DEAD THREAD line goes to the debugger output and
// the stub runs at once on the calling thread, with whatever locks the caller holds. A null
// stub is posted as it is (the target ignores it) and never run. Any thread; no lock.
void KoPostWork(HWND window, DWORD threadId, IKoStub* stub, IKoReference* target);
// True while the calling thread runs such a stub in place of its dead target thread.
bool KoIsRunningDeadWork();

// Runs the stub of a work message on the calling thread, then hands the thread's error stack
// to the sinks and empties it. False when message is not a work message or carries no stub.
// An exception escaping the stub is logged (with a sink loaded) and the stack is then left
// as it is; the result is still true.
bool KoDispatchWork(const MSG* message);

// Disposes of the work a message carries without running it (see IKoStub::Discard). Other
// messages are ignored.
void KoDiscardWork(const MSG* message);
