// The test's end of a running program's handset control socket (the handset plug-in's, in
// the program's private runtime folder): one text command per line, one answer line each.
#pragma once
#include "../support/FreePorts.h"
#include "SoftdialProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dlfcn.h>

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

#ifdef USBHANDSET_PATH
// A world whose program drives the handset plug-in through its control socket: the plug-in
// registered in the program's machine hive (as its installer would), null audio, and alice's
// account at the proxy on 127.0.0.1:proxyPort. *socketPath gets where the control socket will be.
inline void PrepareHandsetWorld(SoftdialWorld& world, uint16_t proxyPort, std::string* socketPath) {
    setenv("SOFTDIAL_REGISTRY_DIR", world.RegistryFolder().c_str(), 1);
    void* plugin = dlopen(USBHANDSET_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<int32_t (*)()>(dlsym(plugin, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    EXPECT_EQ(registerServer(), 0);
    dlclose(plugin);
    unsetenv("SOFTDIAL_REGISTRY_DIR");

    // The control socket lives in the program's private runtime folder, for its user only.
    *socketPath = (world.Root() / "runtime" / "softdial" / "handset.sock").string();
    world.AddEnvironment("SOFTDIAL_AUDIO=null");
    world.AddEnvironment("SOFTDIAL_HANDSET_CONTROL=1");
    world.WriteProgramFile(
        "Calderix.ini",
        "[general]\nUsername=alice\nDisplayName=Alice\nPassword=secret\n"
        "Domain=127.0.0.1\nProxyServer=127.0.0.1:" +
            std::to_string(proxyPort) +
            "\nProxyServerEnabled=1\n[settings]\nSIPMessagesUseRPort=1\n"
            "USBHangUpInsteadOfFlash=1\n"
            "[custom_login]\nServer=\n[audio_tuning_wizard]\n"
            "ShownAudioTuningWizardOnce=1\n[STUN]\nForceFirewallType=0\n[hosts]\n"
            "ListenSIPPort=" +
            std::to_string(test_support::FreeLoopbackPort()) +
            "\nListenRTTPBasePort=" + std::to_string(test_support::FreeMediaBasePort()) + "\n");
}
#endif

} // namespace softdial_test
