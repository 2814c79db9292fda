// Linux clocks (CLOCK_MONOTONIC) and the kernel random source (getrandom).
#include "PlatformTime.h"

#include <cerrno>
#include <ctime>
#include <sys/random.h>

namespace platform {

uint64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t TickCount32() {
    return static_cast<uint32_t>(MonotonicMs());
}

bool RandomBytes(void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t got = getrandom(p, count, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace platform
