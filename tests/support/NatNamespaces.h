// A NAT made of network namespaces for the tests: a client (192.0.2.2), a router with an
// inside (192.0.2.1) and an outside (198.51.100.1) address, and a server with two addresses
// (198.51.100.10 and .11); documentation ranges only. The router's nftables rules make the
// kind of NAT or firewall a test wants. A thread enters a namespace for a while
// (CNamespaceScope): the threads and processes it starts meanwhile stay in it. Root, ip and
// nft are needed; Build says why not when it cannot be made. StartStund adds a STUN server on
// the server's two addresses for tests of NAT discovery.
#pragma once
#include "StundPeer.h"

#include <fcntl.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_conntrack.h>
#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

constexpr const char* kNatClientAddress = "192.0.2.2";
constexpr const char* kNatRouterInside = "192.0.2.1";
constexpr const char* kNatRouterOutside = "198.51.100.1";
constexpr const char* kNatServerPrimary = "198.51.100.10";
constexpr const char* kNatServerAlternate = "198.51.100.11";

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

// The calling thread in the named network namespace until the scope ends (the namespace is
// per thread, so the rest of the process stays where it is). Entered() tells whether it
// worked.
class CNamespaceScope {
public:
    explicit CNamespaceScope(const std::string& name) {
        m_previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int fd = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        m_entered = m_previous >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
    }
    ~CNamespaceScope() {
        if (m_entered) setns(m_previous, CLONE_NEWNET);
        if (m_previous >= 0) close(m_previous);
    }
    CNamespaceScope(const CNamespaceScope&) = delete;
    CNamespaceScope& operator=(const CNamespaceScope&) = delete;
    bool Entered() const { return m_entered; }

private:
    int m_previous = -1;
    bool m_entered = false;
};

// Runs fn on a thread of its own inside the named network namespace and waits for it.
inline bool InNamespace(const std::string& name, const std::function<void()>& fn) {
    bool entered = false;
    std::thread thread([&] {
        CNamespaceScope scope(name);
        entered = scope.Entered();
        if (entered) fn();
    });
    thread.join();
    return entered;
}

// The three namespaces and their links; removed by the destructor.
class CNatTopology {
public:
    CNatTopology() = default;
    CNatTopology(const CNatTopology&) = delete;
    CNatTopology& operator=(const CNatTopology&) = delete;
    ~CNatTopology() {
        m_stund.reset();
        for (const std::string& ns : m_created)
            Command({"ip", "netns", "del", ns});
    }

    // False, with the reason in why, when namespaces, links or rules cannot be made here.
    bool Build(std::string* why) {
        const std::string suffix = std::to_string(getpid());
        client = "sdc" + suffix;
        router = "sdr" + suffix;
        server = "sds" + suffix;
        if (geteuid() != 0) return Fail(why, "needs root for network namespaces");
        if (Command({"nft", "--version"}) != 0) return Fail(why, "nft (nftables) is not installed");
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
        const std::string inside = kNatRouterInside, outside = kNatRouterOutside;
        const bool configured =
            Exec(client,
                 {"ip", "addr", "add", std::string(kNatClientAddress) + "/24", "dev", "c0"}) &&
            Exec(client, {"ip", "link", "set", "c0", "up"}) &&
            Exec(client, {"ip", "route", "add", "default", "via", inside}) &&
            Exec(router, {"ip", "addr", "add", inside + "/24", "dev", "r0"}) &&
            Exec(router, {"ip", "addr", "add", outside + "/24", "dev", "r1"}) &&
            Exec(router, {"ip", "link", "set", "r0", "up"}) &&
            Exec(router, {"ip", "link", "set", "r1", "up"}) &&
            Exec(router, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
            Exec(server,
                 {"ip", "addr", "add", std::string(kNatServerPrimary) + "/24", "dev", "s0"}) &&
            Exec(server,
                 {"ip", "addr", "add", std::string(kNatServerAlternate) + "/24", "dev", "s0"}) &&
            Exec(server, {"ip", "link", "set", "s0", "up"}) &&
            Exec(server, {"ip", "route", "add", "default", "via", outside});
        if (!configured) return Fail(why, "cannot configure the namespaces");
        if (!Rules("", "", "")) return Fail(why, "nft rules cannot be loaded in a namespace");
        return true;
    }

    // The router's rules: prerouting NAT, postrouting NAT and forward filter statements, in one
    // table so that they share the set of contacted addresses and any sets of their own that
    // sets declares.
    bool Rules(const std::string& pre, const std::string& post, const std::string& forward,
               const std::string& sets = "") {
        const std::string text =
            "flush ruleset\n"
            "table ip router {\n"
            "  chain natpre { type nat hook prerouting priority -100; policy accept; " +
            pre +
            "\n  }\n"
            "  chain natpost { type nat hook postrouting priority 100; policy accept; " +
            post +
            "\n  }\n"
            "  set contacted { type ipv4_addr; flags dynamic,timeout; timeout 60s; }\n" +
            sets + "  chain forwarding { type filter hook forward priority 0; policy accept; " +
            forward +
            "\n  }\n"
            "}\n";
        const std::string path = std::filesystem::temp_directory_path() /
                                 ("softdial-nat-" + std::to_string(getpid()) + ".nft");
        std::ofstream(path) << text;
        const bool ok = Exec(router, {"nft", "-f", path});
        std::filesystem::remove(path);
        return ok && ForgetMappings();
    }
    // New rules make a new router: the mappings and filter states an earlier test left in its
    // connection tracking go, else that test's calls would open the next one's paths.
    bool ForgetMappings() {
        bool flushed = false;
        InNamespace(router, [&] {
            const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
            if (fd < 0) return;
            struct {
                nlmsghdr header;
                nfgenmsg body;
            } request{};
            request.header.nlmsg_len = sizeof request;
            request.header.nlmsg_type = (NFNL_SUBSYS_CTNETLINK << 8) | IPCTNL_MSG_CT_DELETE;
            request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
            request.body.nfgen_family = AF_INET;
            request.body.version = NFNETLINK_V0;
            sockaddr_nl kernel{};
            kernel.nl_family = AF_NETLINK;
            struct {
                nlmsghdr header;
                nlmsgerr error;
            } answer{};
            flushed =
                sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                       sizeof kernel) == ssize_t(sizeof request) &&
                recv(fd, &answer, sizeof answer, 0) >= ssize_t(sizeof answer) &&
                answer.header.nlmsg_type == NLMSG_ERROR && answer.error.error == 0;
            close(fd);
        });
        return flushed;
    }
    bool RouterSysctl(const std::string& setting) {
        return Exec(router, {"sysctl", "-q", "-w", setting});
    }

    // stund on the server's two addresses (port 3478), answering the client through the
    // router; false, with the reason in why, when it cannot run or does not answer.
    bool StartStund(std::string* why) {
        if (Command({"stund", "--help"}) == 127) return Fail(why, "stund (stun-server) is missing");
        m_stund = std::make_unique<stun_test::CStundPeer>(
            kNatServerPrimary, kNatServerAlternate,
            std::vector<std::string>{"ip", "netns", "exec", server});
        if (!StundAnswers()) return Fail(why, "stund does not answer inside the namespace");
        return true;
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

    bool StundAnswers() {
        bool answered = false;
        InNamespace(client, [&] {
            stun_test::CUdpSocket probe("0.0.0.0", 0);
            uint8_t request[20] = {0, 1, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 1};
            for (int i = 0; i < 1000 && !answered; ++i) { // 30 s at most
                probe.SendTo(stun_test::HostAddress(kNatServerPrimary), 3478, request,
                             sizeof request);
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

// The topology a test suite shares, built in its SetUpTestSuite and removed in its
// TearDownTestSuite; null, with the reason in why, when it cannot be made here.
inline std::unique_ptr<CNatTopology> BuildSuiteNat(bool withStund, std::string* why) {
    auto net = std::make_unique<CNatTopology>();
    if (!net->Build(why) || (withStund && !net->StartStund(why))) net.reset();
    return net;
}

} // namespace test_support
