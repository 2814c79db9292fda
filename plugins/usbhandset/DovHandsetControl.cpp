// The handset's control socket: a Unix-domain listener in the private runtime folder, on a
// thread of its own, that turns text commands into the scripted handset's actions. A path
// that only its user can reach, not a loopback port that every local user could.
#include "DovHandsetControl.h"

#include "DovHandsetDevice.h"
#include "PlatformInstance.h"
#include "PlatformSocket.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr size_t kMaxLine = 127;
constexpr uint32_t kStopCheckMs = 100; // how soon the thread sees the library go

// A whole decimal number no larger than limit; false for anything else.
bool ParseNumber(const char* text, unsigned limit, DWORD* value) {
    if (*text == '\0' || std::strlen(text) > 3) return false;
    unsigned number = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        number = number * 10 + static_cast<unsigned>(*c - '0');
    }
    if (number > limit) return false;
    *value = number;
    return true;
}

class CHandsetControl {
public:
    ~CHandsetControl() { Stop(); }

    void Start(const std::string& path) {
        std::lock_guard guard(m_lock);
        if (m_thread.joinable()) return;
        platform::SocketsStart();
        m_listener = platform::SocketListenLocal(path.c_str(), 1);
        if (m_listener == platform::kInvalidSocket) return;
        m_path = path;
        m_thread = std::thread([this] { Serve(); });
    }

    void Stop() {
        std::lock_guard guard(m_lock);
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener != platform::kInvalidSocket) platform::SocketClose(m_listener);
        m_listener = platform::kInvalidSocket;
        if (!m_path.empty()) std::remove(m_path.c_str());
        m_path.clear();
    }

private:
    void Serve() {
        while (!m_bStop) {
            if (platform::SocketWaitRead(m_listener, kStopCheckMs) != 1) continue;
            platform::SocketHandle peer = platform::SocketAccept(m_listener, nullptr);
            if (peer == platform::kInvalidSocket) continue;
            if (platform::SocketPeerIsSameUser(peer)) ServePeer(peer);
            platform::SocketClose(peer);
        }
    }

    void ServePeer(platform::SocketHandle peer) {
        std::string line;
        bool overlong = false;
        while (!m_bStop) {
            const int ready = platform::SocketWaitRead(peer, kStopCheckMs);
            if (ready == 0) continue;
            char buffer[256];
            const int received =
                ready == 1 ? platform::SocketRecv(peer, buffer, sizeof buffer, 0) : -1;
            if (received <= 0) return;
            for (int i = 0; i < received; ++i) {
                const char c = buffer[i];
                if (c == '\r') continue;
                if (c != '\n') {
                    if (line.size() < kMaxLine)
                        line += c;
                    else
                        overlong = true;
                    continue;
                }
                char answer[64];
                std::string reply =
                    overlong ? "error" : DovRunHandsetCommand(line.c_str(), answer, sizeof answer);
                reply += '\n';
                if (platform::SocketSend(peer, reply.data(), reply.size(), 0) < 0) return;
                line.clear();
                overlong = false;
            }
        }
    }

    std::mutex m_lock;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    platform::SocketHandle m_listener = platform::kInvalidSocket;
    std::string m_path;
};

CHandsetControl& Control() {
    static CHandsetControl control;
    return control;
}

} // namespace

void DovStartHandsetControl() {
    const char* on = std::getenv(kDovHandsetControlVariable);
    if (on == nullptr || *on == '\0') return;
    const std::string folder = platform::PrivateRuntimeFolder();
    if (folder.empty()) return;
    Control().Start(folder + "/" + kDovHandsetControlSocket);
}

const char* DovRunHandsetCommand(const char* line, char* answer, unsigned size) {
    CDovHandsetDevice& device = CDovHandsetDevice::Instance();
    const char* space = std::strchr(line, ' ');
    const std::string verb = space != nullptr ? std::string(line, space) : std::string(line);
    const char* argument = space != nullptr ? space + 1 : "";
    DWORD value = 0;
    const char* result = "ok";
    if (verb == "lift" && !space) {
        device.Lift();
    } else if (verb == "down" && !space) {
        device.PutDown();
    } else if (verb == "offhook-button" && !space) {
        device.PressOffHookButton();
    } else if (verb == "hangup" && !space) {
        device.PressHangUpButton();
    } else if (verb == "dial" && !space) {
        device.PressDialButton();
    } else if (verb == "key" && ParseNumber(argument, 11, &value)) {
        device.PressKey(value);
    } else if (verb == "menu" && ParseNumber(argument, 255, &value)) {
        device.PressMenuKey(value);
    } else if (verb == "mute" && ParseNumber(argument, 1, &value)) {
        device.SetHandsetMute(value != 0);
    } else if (verb == "ring" && !space) {
        std::snprintf(answer, size, "ring %u", static_cast<unsigned>(device.GetRingPattern()));
        return answer;
    } else if (verb == "hook" && !space) {
        result = device.IsOffHook() ? "hook off" : "hook on";
    } else if (verb == "muted" && !space) {
        result = device.IsMuted() ? "muted 1" : "muted 0";
    } else {
        result = "error";
    }
    std::snprintf(answer, size, "%s", result);
    return answer;
}
