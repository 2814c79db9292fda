// Windows as dispatch targets: a window belongs to the thread that created it, has a
// handler from its class, and posting to it queues on that thread. A destroyed window
// refuses posts. Also the registered message names.
#pragma once
#include "PlatformMessage.h"

#include <cstdint>

namespace platform {

// A window's handler: runs on the owner thread for every message dispatched to it.
using WindowHandler = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);

// Registers a class by name (compared ignoring ASCII case). Returns its atom, from 0xC000
// up; 0 when the name is null or empty, the handler null, or the class exists already.
uint16_t RegisterWindowClass(const char* className, WindowHandler handler);
// False when no such class exists or a window of it is still alive.
bool UnregisterWindowClass(const char* className);

// Creates a window of a registered class owned by the calling thread (its queue is made
// if needed). Null when the class is unknown.
WindowHandle CreateWindowOfClass(const char* className, const char* title);

// Owner thread only: sends kMessageDestroy to the handler, then the window is gone and
// refuses posts. False for another thread's window or an unknown handle.
bool DestroyWindowHandle(WindowHandle window);

bool IsLiveWindow(WindowHandle window);
// The owner's thread id; 0 for an unknown window.
ThreadId WindowThreadId(WindowHandle window);

// Appends to the owner thread's queue with the window as target. A null window posts to
// the calling thread itself. False when the window is gone or its thread has ended.
bool PostToWindow(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Runs the handler of message.window on the calling thread, which must own it; 0 when the
// message has no live window of this thread.
intptr_t DispatchToWindow(const Message& message);

// The first live window (oldest first) whose class and title match; a null argument
// matches anything. Null when none does.
WindowHandle FindWindowByName(const char* className, const char* title);

// A value the window's owner keeps with it (0 until set). False for an unknown window.
bool SetWindowUserData(WindowHandle window, uintptr_t value);
uintptr_t GetWindowUserData(WindowHandle window);

// The process-wide number of a message name (compared ignoring ASCII case): the same name
// always gives the same number, different names different numbers, from 0xC000 up to
// 0xFFFF. 0 for a null or empty name, or when the numbers are used up.
uint32_t RegisterMessageName(const char* name);

} // namespace platform
