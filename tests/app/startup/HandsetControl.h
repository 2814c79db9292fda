// The test's end of a running program's handset control socket (the handset plug-in's, in
// the program's private runtime folder): one text command per line, one answer line each.
#pragma once
#include <cstdio>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace softdial_test {

// The test's end of the handset's control socket.
class HandsetControl {
public:
    explicit HandsetControl(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~HandsetControl() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }
    // Sends one command and returns its answer line.
    std::string Command(const std::string& command) {
        const std::string line = command + "\n";
        if (send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return "";
        std::string answer;
        char c = 0;
        while (recv(m_fd, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        return answer;
    }

private:
    int m_fd = -1;
};

} // namespace softdial_test
