// The NAT discovery engine with a stand-in sink, an injected clock and a simulated NAT in
// front of a simulated STUN server: the mode each kind of NAT gives, the request spacing, the
// port-lifetime cycle, and the public-address echo page as the fallback.
#include "../shell/services/ServicesFixture.h"
#include "../shell/services/TestHttpServer.h"
#include "DovDiscoverFirewallType.h"
#include "DovSTUNMessage.h"
#include "KoAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Resolve parses the dotted text, and the dummy port 0 is dropped because GetAddress returns the
// address part alone. Endpoints built from the result get their port from the caller.
uint32_t Ip(const char* dotted) {
    CKoIPAddress address;
    address.Resolve(dotted, 0);
    return address.GetAddress();
}

// One recorded request. Here `at` is the sink's clock when the engine asked for the send, and
// CNetwork later measures mapping idle time from it.
struct TSend {
    CKoIPAddress to;
    TBytes bytes;
    bool fromSecond;
    uint64_t at;
};

// The owner as the engine sees it: everything recorded.
class CSink final : public IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    // Both vectors grow together, so entry i of one belongs to entry i of the other. The test
    // loops use a non-empty `modes` as their sign that discovery has finished.
    void NotifyFirewallType(DWORD mode, const CKoIPAddress& mapped) override {
        modes.push_back(mode);
        mappedAddresses.push_back(mapped.ToString(true).GetString());
    }
    void RequestTimer(DWORD periodMs) override { timers.push_back(periodMs); }
    // Nothing goes out here: the request waits in `sends` until CNetwork::Deliver picks it up, so
    // the engine never gets an answer while it is still inside its own send. The buffer belongs to
    // the sink from this call on, which is why it is copied first and then released with KoFree.
    void RequestSendTo(const CKoIPAddress& to, BYTE* buffer, DWORD length,
                       bool fromSecond) override {
        sends.push_back({to, TBytes(buffer, buffer + length), fromSecond, now});
        KoFree(&buffer);
    }
    void NotifyPortOpenDurationOkay(DWORD milliseconds) override {
        durations.push_back(milliseconds);
    }
    void NotifyExternalAddressChanged() override { ++addressChanges; }

    // The simulated clock. Tests must advance it before calling OnTimer, because RequestSendTo
    // stamps requests with it and the engine is handed the same value.
    uint64_t now = 0;
    std::vector<DWORD> modes;
    std::vector<std::string> mappedAddresses;
    std::vector<DWORD> timers;
    std::vector<TSend> sends;
    std::vector<DWORD> durations;
    int addressChanges = 0;
};

// The engine with this machine's addresses, the DNS list and the echo page given by the test.
class CTestEngine final : public CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN {
public:
    explicit CTestEngine(CSink* sink)
        : CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN(sink) {}
    std::vector<uint32_t> local;
    std::string echoBody;
    bool echoUsed = false;
    bool realHTTP = false;

protected:
    // A fixed loopback entry replaces the machine's own DNS configuration, so results don't depend
    // on where the test runs.
    CKoList<CKoIPAddress> GetDNSServers() override {
        CKoList<CKoIPAddress> dns(10);
        dns.AddTail(CKoIPAddress(Ip("127.0.0.1"), 53));
        return dns;
    }
    void GetLocalAddresses(CKoList<CKoIPAddress>* out) override {
        for (uint32_t address : local)
            out->AddTail(CKoIPAddress(address, 0));
    }
    // Notes the call first, so echoUsed is set even when the fetch fails. With realHTTP the base
    // class does a genuine fetch; otherwise an empty echoBody stands for a failed fetch, and any
    // other text is returned in a KoAlloc buffer that this class does not keep. The two extra
    // bytes allocated are not counted in *length.
    bool FetchURL(const CKoString& url, BYTE** body, DWORD* length) override {
        echoUsed = true;
        if (realHTTP)
            return CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::FetchURL(url, body,
                                                                                  length);
        if (echoBody.empty()) return false;
        *length = DWORD(echoBody.size());
        *body = static_cast<BYTE*>(KoAlloc(echoBody.size() + 2));
        std::memcpy(*body, echoBody.data(), echoBody.size());
        return true;
    }
};

// A STUN server with two addresses and two ports behind a simulated NAT or firewall.
struct TNat {
    bool mappedIsLocal;  // no NAT on the address
    bool keepsPort;      // the mapping keeps the local port
    // Takes precedence over keepsPort, which MappedPort then doesn't look at.
    bool perDestination; // a new mapping for every destination
    int filter;          // inbound: 0 anything, 1 from addresses sent to, 2 from endpoints
                         // sent to, 3 nothing
};

// Each request taken from the sink is parsed, given a mapped address by the NAT rules, and
// answered straight into the engine's OnResponse unless the filter or an expired mapping drops it.
// The destinations, ports and last traffic time build up over a run, so an instance must stay with
// one sink and one engine.
class CNetwork {
public:
    const CKoIPAddress server{Ip("198.51.100.1"), 3478};
    const CKoIPAddress changed{Ip("198.51.100.2"), 3479};
    const CKoIPAddress local{Ip("192.0.2.10"), 5000};
    const CKoIPAddress second{Ip("192.0.2.10"), 5001};
    // Not const, so that a test can change it in mid-run and act out a NAT that gets a new public
    // address.
    uint32_t publicIp = Ip("203.0.113.5");
    TNat nat{};
    // The default is the largest 64-bit value, which no idle gap can exceed, so mappings don't
    // expire unless a test sets a lifetime.
    uint64_t lifetimeMs = ~0ull; // how long a mapping stays open without traffic [ms]

    // Hands the requests sent since the last call to the server and the answers that pass
    // the NAT to the engine.
    void Deliver(CSink& sink, CTestEngine& engine) {
        // The size is read again on each pass because OnResponse can make the engine send its next
        // request at once. Such a request is answered in the same call, so several steps may
        // complete within one tick.
        while (m_next < sink.sends.size()) {
            // This has to be a copy: a send made during Answer appends to sink.sends, which may
            // reallocate and would leave a reference dangling.
            const TSend send = sink.sends[m_next++];
            Answer(send, sink, engine);
        }
    }

private:
    uint16_t MappedPort(const CKoIPAddress& to) {
        if (nat.perDestination) {
            auto it = m_ports.find(Key(to));
            if (it != m_ports.end()) return it->second;
            return m_ports[Key(to)] = uint16_t(40000 + m_ports.size());
        }
        return nat.keepsPort ? local.GetPort() : 40000;
    }
    static std::string Key(const CKoIPAddress& a) { return a.ToString(true).GetString(); }
    // Swaps the server's two addresses. The overload below does the same for ports, and the
    // argument's width alone (32 or 16 bits) picks between them.
    uint32_t Other(uint32_t ip) const {
        return ip == server.GetAddress() ? changed.GetAddress() : server.GetAddress();
    }
    uint16_t Other(uint16_t port) const {
        return port == server.GetPort() ? changed.GetPort() : server.GetPort();
    }

    void Answer(const TSend& send, CSink& sink, CTestEngine& engine) {
        CDovSTUNMessage request;
        uint32_t consumed = 0;
        // A failed ASSERT leaves only this function, so Deliver would go on with the next request
        // while the test is already marked as failed.
        ASSERT_TRUE(request.Parse(send.bytes.data(), uint32_t(send.bytes.size()), &consumed));
        const CKoIPAddress mapped(nat.mappedIsLocal ? local.GetAddress() : publicIp,
                                  MappedPort(send.to));
        // The first socket's mapping is refreshed by its own traffic only.
        if (!send.fromSecond) {
            // Must happen before Passes is asked: with filter 2, the answer to the very first
            // request gets through only because its destination is already listed.
            m_sentTo.push_back(send.to);
            m_lastTraffic = send.at;
        }
        const CKoIPAddress from(
            request.m_bChangeIP ? Other(send.to.GetAddress()) : send.to.GetAddress(),
            request.m_bChangePort ? Other(send.to.GetPort()) : send.to.GetPort());
        CKoIPAddress target = send.fromSecond ? request.m_ResponseAddress : mapped;
        // The gap is measured from the first socket's last request. With a lifetime of 20000 ms, a
        // test about 10 s later is answered and one about 25 s later is lost; a gap of exactly
        // 20000 would still pass. Port 0 means there is no usable response address to send to.
        if (send.fromSecond) {
            // Only through the first socket's mapping, while it is open.
            if (send.at - m_lastTraffic > lifetimeMs || target.GetPort() == 0) return;
        }
        if (!Passes(from)) return;
        CDovSTUNMessage answer;
        answer.m_dwType = CDovSTUNMessage::eBindingResponse;
        // The engine matches answers by this id, so a reply without the request's own 16 bytes
        // would be ignored.
        std::memcpy(answer.m_TransactionID, request.m_TransactionID, 16);
        answer.m_MappedAddress = send.fromSecond ? target : mapped;
        answer.m_ChangedAddress = changed;
        answer.m_SourceAddress = from;
        uint8_t* data = nullptr;
        uint32_t length = 0;
        answer.Encode(&data, &length);
        ASSERT_NE(data, nullptr);
        // OnResponse is called only for a source the engine recognises as a server address. The
        // receiving endpoint is `local` even for a request from the second socket, since that
        // answer comes in through the first socket's mapping.
        if (engine.IsServerAddress(from)) engine.OnResponse(local, data, length, sink.now);
        KoFree(&data);
    }
    bool Passes(const CKoIPAddress& from) const {
        // Case 1 compares the address alone, so a reply from another port of a contacted host gets
        // in. Case 2 also needs the port to match. Value 3 lands in the default branch and drops
        // everything.
        switch (nat.filter) {
        case 0:
            return true;
        case 1:
            return std::any_of(m_sentTo.begin(), m_sentTo.end(), [&](const CKoIPAddress& a) {
                return a.GetAddress() == from.GetAddress();
            });
        case 2:
            return std::find(m_sentTo.begin(), m_sentTo.end(), from) != m_sentTo.end();
        default:
            return false;
        }
    }

    // Index of the first request in sink.sends not yet handled. It never goes back, so no request
    // is answered twice.
    size_t m_next = 0;
    std::map<std::string, uint16_t> m_ports;
    std::vector<CKoIPAddress> m_sentTo;
    uint64_t m_lastTraffic = 0;
};

class STUNDiscovery : public services_test::ServicesFixture {
protected:
    // `extra` is appended after the last line of the [STUN] section, so plain key lines land in
    // that section. Call this before engine.Start.
    void Configure(const std::string& extra = "") {
        Load(("[STUN]\nPrimarySTUNServer=198.51.100.1:"
              "3478\nResendSTUNMessagesFrequencyInMilliseconds=200\n"
              "MaxSTUNMessageRetries=5\n" +
              extra)
                 .c_str());
        engine.local = {network.local.GetAddress()};
        engine.ReadSettings();
    }
    // Ticks every 50 ms from now on, delivering answers, until a mode is decided or limit ms
    // have passed.
    void RunUntilMode(uint64_t limit = 20000) {
        // The limit counts from the current clock, not from zero. Running out of time raises no
        // failure here, so callers must check sink.modes themselves.
        const uint64_t end = sink.now + limit;
        while (sink.modes.empty() && sink.now < end)
            Tick();
    }
    // The order matters: the clock moves first so that requests sent by OnTimer carry the new
    // time, and delivery comes last so that those requests are answered in the same tick, with no
    // simulated network delay.
    void Tick(uint64_t step = 50) {
        sink.now += step;
        engine.OnTimer(sink.now);
        network.Deliver(sink, engine);
    }

    // Declared before the engine, which takes its address on construction. Members are destroyed
    // in reverse order, so the sink also outlives the engine.
    CSink sink;
    CTestEngine engine{&sink};
    CNetwork network;
};

struct TNatCase {
    const char* name;
    TNat nat;
    DWORD mode;
};

TEST_F(STUNDiscovery, EachKindOfNATGivesItsMode) {
    const TNatCase cases[] = {
        {"open", {true, true, false, 0}, 0},
        {"full cone", {false, true, false, 0}, 1},
        {"restricted cone", {false, true, false, 1}, 2},
        {"port-restricted cone", {false, true, false, 2}, 3},
        {"symmetric NAT", {false, false, true, 2}, 4},
        {"restricted firewall", {true, true, false, 2}, 5},
        {"symmetric firewall", {true, false, true, 0}, 6},
        {"blocked", {false, true, false, 3}, 7},
        {"single mapped port NAT", {false, false, false, 0}, 10},
        {"port-restricted single mapped port NAT", {false, false, false, 2}, 11},
        {"single mapped port firewall", {true, false, false, 0}, 12},
        {"port-restricted single mapped port firewall", {true, false, false, 2}, 13},
    };
    for (const TNatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New sink, engine and network for each row, since recorded modes, contacted endpoints and
        // port mappings would otherwise carry over into the next case.
        CSink caseSink;
        CTestEngine caseEngine(&caseSink);
        CNetwork caseNetwork;
        caseNetwork.nat = c.nat;
        Load("[STUN]\nPrimarySTUNServer=198.51.100.1:3478\n", true);
        caseEngine.local = {caseNetwork.local.GetAddress()};
        caseEngine.ReadSettings();
        caseSink.now = 100000;
        caseEngine.Start();
        EXPECT_EQ(caseSink.timers, std::vector<DWORD>{50});
        // The upper bound allows 100 simulated seconds, so an engine that never decides fails the
        // size check below instead of hanging the test.
        while (caseSink.modes.empty() && caseSink.now < 200000) {
            caseSink.now += 50;
            caseEngine.OnTimer(caseSink.now);
            caseNetwork.Deliver(caseSink, caseEngine);
        }
        // An ASSERT, because the next line reads modes[0] and must not run on an empty vector.
        ASSERT_EQ(caseSink.modes.size(), 1u);
        EXPECT_EQ(caseSink.modes[0], c.mode);
        // The port-lifetime cycle follows: refreshing (13), or waiting once refreshed (14).
        EXPECT_EQ(caseEngine.GetStep(), c.mode == 7 ? 13u : 14u);
    }
}

TEST_F(STUNDiscovery, RequestsAreSpacedAndTheNextServerFollowsAtOnce) {
    Load("[STUN]\nPrimarySTUNServer=198.51.100.1:3478\nSecondarySTUNServer=198.51.100.7:3478\n");
    engine.ReadSettings(); // defaults: 200 ms, 5 requests per step
    network.nat.filter = 3;
    sink.now = 1000;
    engine.Start();
    // Stops at 3500, exactly 200 ms after the tenth request at 3300. The period must be exceeded,
    // not just reached, so no mode is known yet, and the further tick to 3550 decides it.
    while (sink.now < 3500)
        Tick(50);
    EXPECT_TRUE(sink.modes.empty());
    std::vector<uint64_t> times;
    std::vector<std::string> to;
    for (const TSend& s : sink.sends) {
        times.push_back(s.at);
        to.push_back(s.to.ToString(true).GetString());
    }
    // A request only once more than the period has passed: every 250 ms on a 50 ms tick.
    ASSERT_GE(times.size(), 6u);
    EXPECT_EQ(std::vector<uint64_t>(times.begin(), times.begin() + 6),
              (std::vector<uint64_t>{1050, 1300, 1550, 1800, 2050, 2300}));
    EXPECT_EQ(std::count(to.begin(), to.end(), "198.51.100.1:3478"), 5);
    EXPECT_EQ(to[5], "198.51.100.7:3478");
    // All five requests of a step carry one transaction id.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(TBytes(sink.sends[i].bytes.begin() + 4, sink.sends[i].bytes.begin() + 20),
                  TBytes(sink.sends[0].bytes.begin() + 4, sink.sends[0].bytes.begin() + 20));
    // Bytes 4 to 19 hold the 16-byte transaction id, after the message type and length. Moving to
    // the second server draws a new one.
    EXPECT_NE(TBytes(sink.sends[5].bytes.begin() + 4, sink.sends[5].bytes.begin() + 20),
              TBytes(sink.sends[0].bytes.begin() + 4, sink.sends[0].bytes.begin() + 20));
    // Both silent: mode 7 one period after the second server's fifth request (at 3300); the
    // lifetime cycle sends nothing without a CHANGED-ADDRESS.
    ASSERT_EQ(sink.sends.size(), 10u);
    EXPECT_EQ(sink.sends[9].at, 3300u);
    Tick(50);
    EXPECT_EQ(sink.modes, std::vector<DWORD>{7});
    EXPECT_EQ(sink.sends.size(), 10u);
}

TEST_F(STUNDiscovery, NoServerGivesMode14AtTheFirstTick) {
    Load("[STUN]\nPrimarySTUNServer=\n");
    engine.ReadSettings();
    EXPECT_EQ(engine.GetServerCount(), 0u);
    sink.now = 5000;
    engine.Start();
    // One tick is enough, because with an empty server list there are no retries to wait out.
    Tick();
    EXPECT_EQ(sink.modes, std::vector<DWORD>{14});
    EXPECT_TRUE(sink.sends.empty());
}

TEST_F(STUNDiscovery, AForcedModeIsFinishedAtTheFirstAnswerOrAfterSilence) {
    Configure("ForceFirewallType=3\n");
    // This NAT is a full cone, which detection would report as mode 1. Getting 3 therefore shows
    // that the setting decided the result, not the network.
    network.nat = {false, true, false, 0};
    sink.now = 1000;
    engine.Start();
    RunUntilMode();
    EXPECT_EQ(sink.modes, std::vector<DWORD>{3});
    EXPECT_EQ(sink.mappedAddresses, std::vector<std::string>{"203.0.113.5:5000"});
    EXPECT_EQ(sink.sends.size(), 2u); // step 1's request, then the first refresh

    // The second half uses a sink that no CNetwork reads, so its requests stay unanswered. It
    // reads the settings loaded above, including the forced mode.
    CSink silentSink;
    CTestEngine silent(&silentSink);
    silent.ReadSettings();
    silentSink.now = 1000;
    silent.Start();
    // Forty ticks cover 2000 ms, up to 3000 on the clock. Five requests 250 ms apart from 1050 end
    // at 2050, and the silence is noticed at 2300, well inside the loop.
    for (int i = 0; i < 40 && silentSink.modes.empty(); ++i)
        silent.OnTimer(silentSink.now += 50);
    EXPECT_EQ(silentSink.modes, std::vector<DWORD>{3});
}

TEST_F(STUNDiscovery, TheEchoPageGivesTheAddressWhenNoServerAnswers) {
    Configure("BackupDiscoverNATIPServer=http://echo.example/ip\n");
    network.nat.filter = 3;
    engine.echoBody = "<html>Your ip is   203.0.113.7<br></html>";
    sink.now = 1000;
    engine.Start();
    RunUntilMode();
    EXPECT_TRUE(engine.echoUsed);
    EXPECT_EQ(sink.modes, std::vector<DWORD>{7});
    // The page supplies an address but no port, so the expected text has no port part. The mode is
    // still 7: the page fills in the address and doesn't change the verdict.
    EXPECT_EQ(sink.mappedAddresses, std::vector<std::string>{"203.0.113.7"});
}

TEST_F(STUNDiscovery, EchoBodies) {
    // Gives the host name in the fourth row an address from the test's own table, so that row
    // needs no real lookup.
    services_test::Hosts()["echo-host.example"] = {"198.51.100.44"};
    struct TCase {
        // A std::string so that a body can contain a zero byte. The row with one passes its
        // length, 16, explicitly: 11 characters of address, the zero and 4 more. Built from a
        // plain literal it would end at the zero and look like a valid address.
        std::string body;
        // An empty text means that parsing must give a null address.
        const char* address;
    } cases[] = {
        {"<html>Your ip is   203.0.113.7<br></html>", "203.0.113.7"},
        {"203.0.113.8", "203.0.113.8"},
        {"  203.0.113.9\r\n", "203.0.113.9"},
        {"echo-host.example", "198.51.100.44"},
        {"Your ip is <b>", ""},
        {"no address here", ""},
        {std::string("203.0.113.1\0junk", 16), ""},
        {std::string(300, '1'), ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.body);
        const CKoIPAddress address =
            CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::ParseEchoBody(
                c.body.data(), DWORD(c.body.size()));
        EXPECT_EQ(std::string(address.IsNull() ? "" : address.ToString(false).GetString()),
                  c.address);
    }
}

// The echo page fetched over HTTP from a server of the test on loopback.
TEST_F(STUNDiscovery, TheEchoPageIsFetchedOverHTTP) {
    services_test::TestHttpServer http([](const services_test::HttpSeen&) {
        return services_test::Reply(200, "Your ip is 198.51.100.99\n");
    });
    Configure("BackupDiscoverNATIPServer=" + http.Url("/ip") + "\n");
    // Sends FetchURL to the base class, so the request really goes to the loopback server above.
    // That server must stay alive until RunUntilMode returns.
    engine.realHTTP = true;
    network.nat.filter = 3;
    sink.now = 1000;
    engine.Start();
    RunUntilMode();
    EXPECT_EQ(sink.mappedAddresses, std::vector<std::string>{"198.51.100.99"});
}

TEST_F(STUNDiscovery, IntervalGrowth) {
    // The rows pin both sides of several thresholds: 59999 grows by 15000 but 60000 by 30000, and
    // 86399999 by 1800000 but 86400000 by a whole day. Growth stops at 4233600000 ms, which is 49
    // days and still fits the DWORD that NotifyPortOpenDurationOkay takes; one day more would not.
    // The type is 64 bits wide because the sum before capping can pass 32 bits.
    const std::pair<uint64_t, uint64_t> rows[] = {
        {10000, 25000},
        {59999, 74999},
        {60000, 90000},
        {299999, 329999},
        {300000, 360000},
        {600000, 900000},
        {1800000, 3600000},
        {86399999, 88199999},
        {86400000, 172800000},
        {4233600000ull - 1, 4233600000ull},
        {4233600000ull, 4233600000ull},
    };
    for (const auto& [interval, next] : rows)
        EXPECT_EQ(CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::GrowInterval(interval),
                  next)
            << interval;
}

// The lifetime cycle: refresh (13), wait the interval (14), test from the second socket (15).
// A mapping that lives 20 s proves 10 s, then fails the 25 s test and the engine stops.
TEST_F(STUNDiscovery, PortLifetimeIsProvenThenTheCycleStops) {
    // The keep-alive period becomes the first interval under test, which is why 10000 is expected
    // once the mode is known.
    Load("[settings]\nFrequencySendUDPKeepAliveMessagesToProxy=10000\n");
    Configure();
    network.nat = {false, true, false, 2}; // port-restricted: only the mapping lets step 15 in
    network.lifetimeMs = 20000;
    sink.now = 1000;
    engine.Start();
    RunUntilMode();
    ASSERT_EQ(sink.modes, std::vector<DWORD>{3});
    EXPECT_EQ(engine.GetIntervalUnderTest(), 10000u);
    // The first lifetime test comes about 10 s after the refresh and is answered, so 10000 is
    // reported and GrowInterval(10000) gives 25000. After another refresh the next test exceeds
    // the 20 s lifetime, stays unanswered and takes the engine to step 0. The clock bound keeps a
    // cycle that never stops from looping forever.
    while (engine.GetStep() != 0 && sink.now < 200000)
        Tick();
    EXPECT_EQ(sink.durations, std::vector<DWORD>{10000});
    EXPECT_EQ(engine.GetLastProvenInterval(), 10000u);
    EXPECT_EQ(engine.GetIntervalUnderTest(), 25000u);
    EXPECT_EQ(engine.GetStep(), 0u);
    // The last timer request has period 0, which goes with the stopped engine.
    EXPECT_EQ(sink.timers.back(), 0u);
    // Step 15 goes from the second socket with RESPONSE-ADDRESS and change IP, to the other
    // address with the server's port.
    const TSend* lifetimeTest = nullptr;
    // There is no break, so this ends on the latest request from the second socket, the one for
    // the 25 s interval. The pointer into sink.sends holds because the engine isn't ticked again.
    for (const TSend& s : sink.sends)
        if (s.fromSecond) lifetimeTest = &s;
    ASSERT_NE(lifetimeTest, nullptr);
    EXPECT_EQ(lifetimeTest->to.ToString(true), CKoString("198.51.100.2:3478"));
    CDovSTUNMessage request;
    uint32_t consumed = 0;
    ASSERT_TRUE(
        request.Parse(lifetimeTest->bytes.data(), uint32_t(lifetimeTest->bytes.size()), &consumed));
    EXPECT_TRUE(request.m_bChangeIP);
    EXPECT_FALSE(request.m_bChangePort);
    // The response address is the first socket's public endpoint: the NAT's address with local
    // port 5000 kept. It directs the server's answer at the mapping being tested.
    EXPECT_EQ(request.m_ResponseAddress.ToString(true), CKoString("203.0.113.5:5000"));
    EXPECT_EQ(sink.addressChanges, 0);
}

// A refresh (step 13) whose answer names another public address tells the owner.
TEST_F(STUNDiscovery, ANewPublicAddressSeenByTheRefreshIsReported) {
    Configure();
    network.nat = {false, true, false, 2};
    sink.now = 1000;
    engine.Start();
    RunUntilMode();
    ASSERT_EQ(sink.modes, std::vector<DWORD>{3});
    network.publicIp = Ip("203.0.113.6");
    while (sink.addressChanges == 0 && sink.now < 20000)
        Tick();
    EXPECT_EQ(sink.addressChanges, 1);
    EXPECT_EQ(sink.durations, std::vector<DWORD>{1000}); // the keep-alive default proven first
    EXPECT_EQ(engine.GetStep(), 14u);
    EXPECT_EQ(sink.timers.back(), 1000u);
}

TEST_F(STUNDiscovery, AnswersThatDoNotMatchAreIgnored) {
    Configure();
    network.nat = {false, true, false, 3}; // the network drops everything; the test answers
    sink.now = 1000;
    engine.Start();
    Tick();
    ASSERT_EQ(sink.sends.size(), 1u);
    // Refers into sink.sends, which may reallocate when the engine sends again. The accepted
    // answer is therefore built before it is handed over, and `request` isn't used after that.
    const TBytes& request = sink.sends[0].bytes;
    auto answer = [&](bool changed, uint32_t type, bool sameId) {
        CDovSTUNMessage message;
        message.m_dwType = type;
        std::memcpy(message.m_TransactionID, request.data() + 4, 16);
        // Flipping all bits of one byte guarantees a different id, whatever the engine drew.
        if (!sameId) message.m_TransactionID[0] ^= 0xFF;
        message.m_MappedAddress = CKoIPAddress(Ip("203.0.113.5"), 5000);
        if (changed) message.m_ChangedAddress = network.changed;
        if (type == CDovSTUNMessage::eBindingErrorResponse) message.m_dwErrorCode = 500;
        uint8_t* data = nullptr;
        uint32_t length = 0;
        message.Encode(&data, &length);
        TBytes bytes(data, data + length);
        KoFree(&data);
        return bytes;
    };
    // In order: a wrong id, an error response with the right id, a response of another type, and a
    // message cut off at 12 bytes, inside the 20-byte header.
    const TBytes refused[] = {
        answer(true, CDovSTUNMessage::eBindingResponse, false),
        answer(true, CDovSTUNMessage::eBindingErrorResponse, true),
        answer(true, CDovSTUNMessage::eSharedSecretResponse, true),
        TBytes(request.begin(), request.begin() + 12),
    };
    for (const TBytes& bytes : refused) {
        engine.OnResponse(network.local, bytes.data(), DWORD(bytes.size()), sink.now);
        // Still in step 1 after each one, so a refused message neither advances the engine nor
        // ends its wait for the real answer.
        EXPECT_EQ(engine.GetStep(), 1u);
    }
    EXPECT_TRUE(engine.IsServerAddress(network.server));
    // The alternate address counts as a server address only once an accepted answer has named it,
    // as the last check shows. The port must match too, so the right host with port 0 is refused.
    EXPECT_FALSE(engine.IsServerAddress(network.changed));
    EXPECT_FALSE(engine.IsServerAddress(CKoIPAddress(network.server.GetAddress(), 0)));
    const TBytes good = answer(true, CDovSTUNMessage::eBindingResponse, true);
    engine.OnResponse(network.local, good.data(), DWORD(good.size()), sink.now);
    EXPECT_EQ(engine.GetStep(), 5u); // mapped port kept, address not local
    EXPECT_TRUE(engine.IsServerAddress(network.changed));
}

} // namespace
