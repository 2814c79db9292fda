// The NAT discovery through real NATs: the test builds three network namespaces (client,
// router, server with two addresses; documentation ranges only), runs stund in the server's,
// gives the router nftables rules for each kind of NAT or firewall, and runs the engine over
// real sockets in the client's. The port-lifetime probe meets a conntrack timeout set in the
// router. Skipped, with a message, where namespaces, nft or stund are not available.
#include "../shell/services/ServicesFixture.h"
#include "../support/StundPeer.h"
#include "DovDiscoverFirewallType.h"
#include "KoAlloc.h"

#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using stun_test::CUdpSocket;
using stun_test::HostAddress;

const char kClientAddress[] = "192.0.2.2";
const char kRouterOutside[] = "198.51.100.1";
const char kServerPrimary[] = "198.51.100.10";
const char kServerAlternate[] = "198.51.100.11";

// Runs a program (no shell) and waits; its exit status, -1 when it could not run.
int Command(const std::vector<std::string>& args) {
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
bool InNamespace(const std::string& name, const std::function<void()>& fn) {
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

// The engine's owner in the client namespace: two real sockets and the real clock.
class CRealSink final : public IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    explicit CRealSink(uint16_t port)
        : sockets{CUdpSocket("0.0.0.0", port), CUdpSocket("0.0.0.0", uint16_t(port + 1))} {}
    void NotifyFirewallType(DWORD mode, const CKoIPAddress&) override { modes.push_back(mode); }
    void RequestTimer(DWORD periodMs) override {
        period = periodMs == 0 || periodMs > 5000 ? 5000 : periodMs;
    }
    void RequestSendTo(const CKoIPAddress& to, BYTE* buffer, DWORD length,
                       bool fromSecond) override {
        sockets[fromSecond ? 1 : 0].SendTo(to.GetAddress(), to.GetPort(), buffer, length);
        KoFree(&buffer);
    }
    void NotifyPortOpenDurationOkay(DWORD milliseconds) override {
        durations.push_back(milliseconds);
    }
    void NotifyExternalAddressChanged() override {}

    CUdpSocket sockets[2];
    DWORD period = 5000;
    std::vector<DWORD> modes;
    std::vector<DWORD> durations;
};

class CClientEngine final : public CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN {
public:
    using CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::
        CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN;

protected:
    CKoList<CKoIPAddress> GetDNSServers() override { return CKoList<CKoIPAddress>(10); }
    void GetLocalAddresses(CKoList<CKoIPAddress>* out) override {
        out->AddTail(CKoIPAddress(HostAddress(kClientAddress), 0));
    }
};

struct TOutcome {
    std::vector<DWORD> modes;
    std::vector<DWORD> durations;
    DWORD step = 99;
};

uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// One discovery from the client's ports port and port + 1, until done says so or limitMs.
TOutcome Discover(const CTopology& net, uint16_t port, uint64_t limitMs,
                  const std::function<bool(const CRealSink&, const CClientEngine&)>& done) {
    TOutcome outcome;
    InNamespace(net.client, [&] {
        CRealSink sink(port);
        CClientEngine engine(&sink);
        engine.ReadSettings();
        engine.Start();
        const uint64_t end = NowMs() + limitMs;
        uint64_t nextTick = 0;
        while (NowMs() < end && !done(sink, engine)) {
            uint64_t now = NowMs();
            if (now >= nextTick) {
                engine.OnTimer(now);
                nextTick = now + sink.period;
            }
            for (int i = 0; i < 2; ++i) {
                std::vector<uint8_t> data;
                uint32_t address = 0;
                uint16_t from = 0;
                while (sink.sockets[i].Receive(&data, &address, &from, i == 0 ? 5 : 0)) {
                    const CKoIPAddress source(address, from);
                    if (engine.IsServerAddress(source))
                        engine.OnResponse(
                            CKoIPAddress(HostAddress(kClientAddress), uint16_t(port + i)),
                            data.data(), DWORD(data.size()), NowMs());
                }
            }
        }
        outcome.modes = sink.modes;
        outcome.durations = sink.durations;
        outcome.step = engine.GetStep();
    });
    return outcome;
}

class STUNNatNamespaces : public services_test::ServicesFixture {
protected:
    static void SetUpTestSuite() {
        s_net = new CTopology;
        if (!s_net->Build(&s_why)) {
            delete s_net;
            s_net = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete s_net;
        s_net = nullptr;
    }
    void SetUp() override {
        services_test::ServicesFixture::SetUp();
        if (s_net == nullptr) GTEST_SKIP() << "NAT namespaces not available: " << s_why;
        // Short steps: a request every 50 ms, four per step.
        Load("[STUN]\nPrimarySTUNServer=198.51.100.10:3478\n"
             "ResendSTUNMessagesFrequencyInMilliseconds=50\nMaxSTUNMessageRetries=4\n");
    }

    static CTopology* s_net;
    static std::string s_why;
};

CTopology* STUNNatNamespaces::s_net = nullptr;
std::string STUNNatNamespaces::s_why;

struct TKind {
    const char* name;
    const char* pre;
    const char* post;
    const char* forward;
    DWORD mode;
};

TEST_F(STUNNatNamespaces, EachKindOfNATGivesItsMode) {
    const TKind kinds[] = {
        {"no NAT, no filter", "", "", "", 0},
        {"full cone: every source reaches the mapping",
         R"(iif "r1" ip daddr 198.51.100.1 dnat to 192.0.2.2)", R"(oif "r1" snat to 198.51.100.1)",
         "", 1},
        {"restricted cone: sources from contacted addresses",
         R"(iif "r1" ip daddr 198.51.100.1 ip saddr @contacted dnat to 192.0.2.2)",
         R"(oif "r1" snat to 198.51.100.1)", R"(iif "r0" oif "r1" update @contacted { ip daddr })",
         2},
        {"port-restricted cone: conntrack only", "", R"(oif "r1" snat to 198.51.100.1)", "", 3},
        {"symmetric: a random port per destination", "",
         R"(oif "r1" meta l4proto udp snat to 198.51.100.1:20000-30000 fully-random)", "", 4},
        {"restricted firewall: answers only", "", "",
         R"(iif "r1" ct state established,related accept; iif "r1" drop)", 5},
        {"symmetric firewall: the address kept, a random port per destination", "",
         R"(oif "r1" meta l4proto udp snat to 192.0.2.2:20000-30000 fully-random)", "", 6},
        {"UDP blocked", "", "", R"(iif "r0" oif "r1" meta l4proto udp drop)", 7},
    };
    uint16_t port = 11000;
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(s_net->Rules(kind.pre, kind.post, kind.forward));
        // Fresh ports for every kind: connections of the kind before stay in conntrack.
        port = uint16_t(port + 10);
        const TOutcome outcome = Discover(
            *s_net, port, 5000, [](const CRealSink& sink, auto&) { return !sink.modes.empty(); });
        EXPECT_EQ(outcome.modes, std::vector<DWORD>{kind.mode});
    }
}

// The router forgets an idle UDP mapping after 3 s: a 1 s interval is proven, a 5 s one is not
// and the cycle stops.
TEST_F(STUNNatNamespaces, PortLifetimeMeetsTheConntrackTimeout) {
    ASSERT_TRUE(s_net->Rules("", R"(oif "r1" snat to 198.51.100.1)", ""));
    ASSERT_TRUE(s_net->RouterSysctl("net.netfilter.nf_conntrack_udp_timeout=3"));
    ASSERT_TRUE(s_net->RouterSysctl("net.netfilter.nf_conntrack_udp_timeout_stream=3"));

    Load("[settings]\nFrequencySendUDPKeepAliveMessagesToProxy=1000\n");
    TOutcome proven = Discover(
        *s_net, 12000, 6000, [](const CRealSink& sink, auto&) { return !sink.durations.empty(); });
    EXPECT_EQ(proven.modes, std::vector<DWORD>{3});
    EXPECT_EQ(proven.durations, std::vector<DWORD>{1000});

    Load("[settings]\nFrequencySendUDPKeepAliveMessagesToProxy=5000\n");
    TOutcome lapsed = Discover(*s_net, 12010, 12000, [](const CRealSink& sink, auto& engine) {
        return !sink.modes.empty() && engine.GetStep() == 0;
    });
    EXPECT_EQ(lapsed.modes, std::vector<DWORD>{3});
    EXPECT_TRUE(lapsed.durations.empty());
    EXPECT_EQ(lapsed.step, 0u);
}

} // namespace
