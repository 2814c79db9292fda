// Test peers run as child processes (sipp, stund): one child started with its output silenced,
// reaped or stopped by its pid (FreePorts.h gives the ports to start them on).
#pragma once
#include "FreePorts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// One child process. Stopped (SIGKILL, then reaped) by Stop or the destructor. Not copyable.
class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess() { Stop(); }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Runs args (args[0] looked up in PATH unless it holds a '/') with stdin, stdout and stderr
    // on /dev/null, in folder when given (the child exits 126 when it cannot go there, 127
    // when args[0] cannot be run). False when no process could be made.
    bool Start(std::vector<std::string> args, const std::filesystem::path& folder = {}) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }

    // Waits up to limit for the child to end by itself, looking every step. Its exit status
    // (also once it has ended before), or -1 while it runs or when it ended by a signal.
    int Wait(std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (m_pid <= 0) return m_status;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= end) return -1;
            std::this_thread::sleep_for(step);
        }
    }

    bool Running() const { return m_pid > 0; }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace test_support
