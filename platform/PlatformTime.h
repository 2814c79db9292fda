// Clocks and randomness of the operating system.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock, truncated to 32 bits: it wraps after ~49.7 days,
// exactly as the tick counter the callers widen to 64 bits.
uint32_t TickCount32();

// Milliseconds of the monotonic clock, full width.
uint64_t MonotonicMs();

// Fills count bytes from the kernel's random source. Returns false only when the kernel
// cannot supply them (the buffer is then left as it was).
bool RandomBytes(void* buffer, size_t count);

} // namespace platform
