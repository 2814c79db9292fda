// Address changes for tests that run in a network namespace of their own: "ip -batch" over a
// list of commands, so a test can add and remove addresses without touching the machine's.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace test_support {

inline constexpr const char* kIP = "/usr/sbin/ip";

// Runs "ip -batch" over commands (one per line) in the calling thread's network namespace;
// its exit status, -1 when it could not run.
inline int RunIPBatch(const std::string& commands) {
    char path[] = "/tmp/softdial-ip-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    const bool written = write(fd, commands.data(), commands.size()) == ssize_t(commands.size());
    close(fd);
    int status = -1;
    if (written) {
        pid_t child = fork();
        if (child == 0) {
            execl(kIP, "ip", "-batch", path, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
            status = WEXITSTATUS(status);
    }
    unlink(path);
    return status;
}

} // namespace test_support
