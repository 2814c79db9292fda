// Program path from /proc, ids from the kernel, local time from the C library, debugger lines
// on standard error.
#include "PlatformProcess.h"

#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace platform {

std::string ProgramPath() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        if (path.size() >= 65536) return {};
        path.resize(path.size() * 2);
    }
}

uint32_t ProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint32_t SystemThreadId() {
    return static_cast<uint32_t>(gettid());
}

LocalTime GetLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    LocalTime t;
    if (!localtime_r(&ts.tv_sec, &parts)) return t;
    t.year = static_cast<uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<uint16_t>(parts.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    t.day = static_cast<uint16_t>(parts.tm_mday);
    t.hour = static_cast<uint16_t>(parts.tm_hour);
    t.minute = static_cast<uint16_t>(parts.tm_min);
    t.second = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return t;
}

void DebugOutput(const char* text) {
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // Control characters never reach a terminal: line ends and tabs become spaces, the rest
    // (escape sequences from peers' texts, C1 controls in UTF-8 too) question marks.
    std::string clean;
    clean.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == '\n' || c == '\r' || c == '\t') {
            clean.push_back(' ');
        } else if (c < 0x20 || c == 0x7F) {
            clean.push_back('?');
        } else if (c == 0xC2 && i + 1 < line.size() &&
                   static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
            clean.push_back('?');
            ++i;
        } else {
            clean.push_back(line[i]);
        }
    }
    line = std::move(clean);
    line.push_back('\n');
    // One write, so lines of several threads do not interleave.
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t put = write(STDERR_FILENO, p, left);
        if (put <= 0) return;
        p += put;
        left -= static_cast<size_t>(put);
    }
}

} // namespace platform
