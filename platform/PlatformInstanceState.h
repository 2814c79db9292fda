// Private to platform/: messages sent to a window and waited for, the window service's
// notice that a window is gone, and what the publishing and requesting sides share.
#pragma once
#include "PlatformMessage.h"
#include "PlatformWindow.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::detail {

// ---- sent messages

// The message number that carries a sent message through the owner's queue (a registered
// name); wParam holds the record's id.
uint32_t SentMessageNumber();

// Posts message to window and waits until its owner thread has run the handler, at most
// timeoutMs [ms]. keep owns whatever lParam points into; it is released only after the
// handler returned (or never ran). False when the post failed, the time ran out, the window
// went away, *stop (may be null) became true before a CancelSendsTo for the window, or
// CancelSendsTo was called for it; the handler then does not run later.
bool SendAndWait(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                 std::shared_ptr<void> keep, uint32_t timeoutMs, const std::atomic<bool>* stop,
                 intptr_t* result);

// Ends every wait of SendAndWait for window with failure (and wakes the waits whose stop
// flag was set before).
void CancelSendsTo(WindowHandle window);

// Called by DispatchToWindow on the owner thread for a SentMessageNumber message: runs the
// handler with the record's message when it is still waited for; 0 otherwise.
intptr_t RunSentMessage(WindowHandle window, uintptr_t id, WindowHandler handler);

// ---- windows going away

// Called by the window service after a window was destroyed or dropped with its thread
// (no window lock held): sends to it fail, and its publication ends.
void WindowGone(WindowHandle window);
// The publication's part of WindowGone.
void UnpublishGoneWindow(WindowHandle window);

// ---- the wire between instances

// Request: u32 kind, u32 name length, name, u32 data length, data; answer: u32 status,
// u32 high and u32 low half of the handler's result. Network byte order throughout.
constexpr uint32_t kKindShowRaise = 1;
constexpr uint32_t kKindCopyData = 2;
constexpr uint32_t kStatusRefused = 0;
constexpr uint32_t kStatusDone = 1;
constexpr size_t kAnswerSize = 12;

using Deadline = std::chrono::steady_clock::time_point;
Deadline DeadlineAfterMs(uint32_t ms);

// Exact reads and writes on a non-blocking socket: false on an error, the end of the stream,
// the deadline, or when stopFd (-1: none) becomes readable.
bool ReadFull(int fd, void* buffer, size_t length, Deadline deadline, int stopFd);
bool WriteFull(int fd, const void* buffer, size_t length, Deadline deadline, int stopFd);

// A name as a file name: bytes outside [A-Za-z0-9_-] become %XX. The result never holds a
// dot, so the service's own suffixes cannot meet a user's name.
std::string EscapedFileName(const char* name);

// The socket path of a published class in the private folder; "" when the folder is
// missing, the class name empty, or the path longer than a Unix socket address takes.
std::string PublishedSocketPath(const char* className);

// The listeners' limits [ms] (SetRemoteTimeLimits).
uint32_t IoLimitMs();
uint32_t SendLimitMs();

} // namespace platform::detail
