// The message record that travels through thread queues, and the handle types that name
// its targets: our own 32-bit thread ids and opaque window handles.
#pragma once
#include <cstdint>

namespace platform {

// Ids are ours, not the kernel's: every thread gets one from a process-wide counter the first
// time it asks (threads started by StartThread before they run). 0 never names a thread.
using ThreadId = uint32_t;

// A window handle is an opaque value from a counter; it is never dereferenced and never
// reused within a run, so a stale handle can only miss, never reach another window.
struct WindowTag;
using WindowHandle = WindowTag*;

struct Message {
    WindowHandle window = nullptr; // null for a message posted to the thread itself
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// Message numbers the queues and windows give meaning to.
constexpr uint32_t kMessageDestroy = 0x0002; // sent to a window's handler as it is destroyed
constexpr uint32_t kMessageQuit = 0x0012;    // ends a GetNextMessage loop
// Registered names are numbered from here up to 0xFFFF.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// Wait without a time limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

} // namespace platform
