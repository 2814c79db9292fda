// Three network namespaces joined by a router for tests of NAT traversal: a client
// (192.0.2.2) behind the router, and a server with two addresses (198.51.100.10 and .11)
// running stund on the router's outside; the router's nftables rules make it whichever kind of
// NAT or firewall a test asks for. Documentation address ranges only.
#pragma once
#include "StundPeer.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nat_test {

using stun_test::CUdpSocket;
using stun_test::HostAddress;

inline constexpr char kClientAddress[] = "192.0.2.2";
inline constexpr char kRouterOutside[] = "198.51.100.1";
inline constexpr char kServerPrimary[] = "198.51.100.10";
inline constexpr char kServerAlternate[] = "198.51.100.11";

// Runs a program (no shell) and waits; its exit status, -1 when it could not run.
inline int Command(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs fn on a thread of its own inside the named network namespace (the namespace is per
// thread, so the rest of the process stays where it is) and waits for it.
inline bool InNamespace(const std::string& name, const std::function<void()>& fn) {
    bool entered = false;
    std::thread thread([&] {
        int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) fn();
    });
    thread.join();
    return entered;
}

// The three namespaces, their links and stund; built once for the suite, removed at its end.
class CTopology {
public:
    bool Build(std::string* why) {
        const std::string suffix = std::to_string(getpid());
        client = "sdc" + suffix;
        router = "sdr" + suffix;
        server = "sds" + suffix;
        if (geteuid() != 0) return Fail(why, "needs root for network namespaces");
        if (Command({"nft", "--version"}) != 0) return Fail(why, "nft (nftables) is not installed");
        if (Command({"stund", "--help"}) == 127) return Fail(why, "stund (stun-server) is missing");
        for (const std::string* ns : {&client, &router, &server}) {
            if (Command({"ip", "netns", "add", *ns}) != 0)
                return Fail(why, "cannot create network namespaces");
            m_created.push_back(*ns);
            Exec(*ns, {"ip", "link", "set", "lo", "up"});
        }
        const bool linked = Command({"ip", "link", "add", "c0", "netns", client, "type", "veth",
                                     "peer", "name", "r0", "netns", router}) == 0 &&
                            Command({"ip", "link", "add", "s0", "netns", server, "type", "veth",
                                     "peer", "name", "r1", "netns", router}) == 0;
        if (!linked) return Fail(why, "cannot create veth links");
        const bool configured =
            Exec(client, {"ip", "addr", "add", std::string(kClientAddress) + "/24", "dev", "c0"}) &&
            Exec(client, {"ip", "link", "set", "c0", "up"}) &&
            Exec(client, {"ip", "route", "add", "default", "via", "192.0.2.1"}) &&
            Exec(router, {"ip", "addr", "add", "192.0.2.1/24", "dev", "r0"}) &&
            Exec(router, {"ip", "addr", "add", std::string(kRouterOutside) + "/24", "dev", "r1"}) &&
            Exec(router, {"ip", "link", "set", "r0", "up"}) &&
            Exec(router, {"ip", "link", "set", "r1", "up"}) &&
            Exec(router, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
            Exec(server, {"ip", "addr", "add", std::string(kServerPrimary) + "/24", "dev", "s0"}) &&
            Exec(server,
                 {"ip", "addr", "add", std::string(kServerAlternate) + "/24", "dev", "s0"}) &&
            Exec(server, {"ip", "link", "set", "s0", "up"}) &&
            Exec(server, {"ip", "route", "add", "default", "via", kRouterOutside});
        if (!configured) return Fail(why, "cannot configure the namespaces");
        if (!Rules("", "", "")) return Fail(why, "nft rules cannot be loaded in a namespace");
        m_stund = std::make_unique<stun_test::CStundPeer>(
            kServerPrimary, kServerAlternate,
            std::vector<std::string>{"ip", "netns", "exec", server});
        if (!WaitForStund()) return Fail(why, "stund does not answer inside the namespace");
        return true;
    }

    ~CTopology() {
        m_stund.reset();
        for (const std::string& ns : m_created)
            Command({"ip", "netns", "del", ns});
    }

    // The router's rules: prerouting NAT, postrouting NAT and forward filter statements, in one
    // table so that they share the set of contacted addresses.
    bool Rules(const std::string& pre, const std::string& post, const std::string& forward) {
        const std::string text =
            "flush ruleset\n"
            "table ip router {\n"
            "  chain natpre { type nat hook prerouting priority -100; policy accept; " +
            pre +
            "\n  }\n"
            "  chain natpost { type nat hook postrouting priority 100; policy accept; " +
            post +
            "\n  }\n"
            "  set contacted { type ipv4_addr; flags dynamic,timeout; timeout 60s; }\n"
            "  chain forwarding { type filter hook forward priority 0; policy accept; " +
            forward +
            "\n  }\n"
            "}\n";
        const std::string path = std::filesystem::temp_directory_path() /
                                 ("softdial-nat-" + std::to_string(getpid()) + ".nft");
        std::ofstream(path) << text;
        const bool ok = Exec(router, {"nft", "-f", path});
        std::filesystem::remove(path);
        return ok;
    }
    bool RouterSysctl(const std::string& setting) {
        return Exec(router, {"sysctl", "-q", "-w", setting});
    }

    std::string client, router, server;

private:
    static bool Fail(std::string* why, const char* text) {
        *why = text;
        return false;
    }
    static bool Exec(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "netns", "exec", ns});
        return Command(args) == 0;
    }
    bool WaitForStund() {
        bool answered = false;
        InNamespace(client, [&] {
            CUdpSocket probe("0.0.0.0", 0);
            uint8_t request[20] = {0, 1, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1};
            for (int i = 0; i < 1000 && !answered; ++i) { // 30 s at most
                probe.SendTo(HostAddress(kServerPrimary), 3478, request, sizeof request);
                std::vector<uint8_t> answer;
                uint32_t address = 0;
                uint16_t port = 0;
                answered = probe.Receive(&answer, &address, &port, 30);
            }
        });
        return answered;
    }

    std::vector<std::string> m_created;
    std::unique_ptr<stun_test::CStundPeer> m_stund;
};

} // namespace nat_test
