// Digest credentials checked by a real server: sipp (Debian's sip-tester) challenges a
// REGISTER with 401 and an INVITE with 407, with qop "auth" and without qop, and verifies
// the repeated request with its verifyauth action. Each test starts sipp on a free port of
// 127.0.0.1 and stops it by its pid.
#include "../SipEngineFixture.h"
#include "PlatformSocket.h"
#include "SippPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

uint64_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint16_t PortOf(platform::SocketHandle socket) {
    platform::SockAddrIn name;
    platform::SocketGetName(socket, &name);
    CKoIPAddress address;
    *address.GetSockAddr() = name;
    return address.GetPort();
}

platform::SocketHandle BoundLoopbackSocket() {
    platform::SocketHandle socket = platform::SocketCreate(true);
    platform::SockAddrIn any;
    any.address = 0x0100007F; // 127.0.0.1, network order
    platform::SocketBind(socket, &any);
    return socket;
}

// The scenario: challenge, then verify the credentials of the repeated request and answer
// 200 when they hold, 403 when not.
std::string Scenario(const std::string& method, int code, bool qop) {
    std::string header = code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    std::string challenge = header +
                            ": Digest realm=\"example.com\", nonce=\"[pid]n[call_number]x\"" +
                            (qop ? ", qop=\"auth\"" : "") + ", opaque=\"op1\"";
    auto answer = [](const std::string& status, const std::string& extra) {
        return "  <send><![CDATA[\n\n      SIP/2.0 " + status +
               "\n      [last_Via:]\n      [last_From:]\n      "
               "[last_To:];tag=[pid]sipp[call_number]\n"
               "      [last_Call-ID:]\n      [last_CSeq:]\n" +
               extra + "      Content-Length: 0\n\n    ]]></send>\n";
    };
    bool invite = method == "INVITE";
    std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"digest\">\n";
    text += "  <recv request=\"" + method + "\" />\n";
    text += answer(std::to_string(code) + " Challenge", "      " + challenge + "\n");
    if (invite) text += "  <recv request=\"ACK\" />\n";
    text += "  <recv request=\"" + method +
            "\">\n    <action>\n"
            "      <verifyauth assign_to=\"authvalid\" username=\"alice\" password=\"secret\" />\n"
            "    </action>\n  </recv>\n";
    text += "  <nop hide=\"true\" test=\"authvalid\" next=\"good\" />\n";
    text += answer("403 Forbidden", "");
    text += "  <nop next=\"done\" />\n  <label id=\"good\" />\n";
    text += answer("200 OK", "      Contact: <sip:sipp@[local_ip]:[local_port]>\n");
    text += "  <label id=\"done\" />\n";
    if (invite) text += "  <recv request=\"ACK\" />\n";
    text += "</scenario>\n";
    return text;
}

using sipptest::SippPeer;

// The fake component with a real UDP socket and the real clock.
class UdpHost : public sipengine::FakeHost {
public:
    UdpHost() {
        socket = BoundLoopbackSocket();
        local.SetAddress(0x7F000001, PortOf(socket));
        now = MonotonicMs();
    }
    ~UdpHost() override { platform::SocketClose(socket); }
    uint64_t GetNow() override { return now = MonotonicMs(); }
    // sipp's verifyauth reads only the Authorization header; the Proxy-Authorization
    // credentials of a 407 are computed the same way, so they are handed over under that name.
    void SendMessage(CDovSIPMessage& message, const CKoIPAddress& destination) override {
        FakeHost::SendMessage(message, destination);
        std::string text = sent.back().text;
        size_t at = text.find("\r\nProxy-Authorization: ");
        if (at != std::string::npos) text.erase(at + 2, 6);
        platform::SocketSendTo(socket, text.data(), text.size(), destination.GetSockAddr(), 0);
    }
    // Hands every datagram that arrives within span [ms] to call and ticks it.
    void Pump(CDovSIPCall& call, uint64_t span) {
        for (uint64_t end = MonotonicMs() + span; MonotonicMs() < end;) {
            if (platform::SocketWaitRead(socket, 20) == 1) {
                char buffer[4096];
                platform::SockAddrIn from;
                int n = platform::SocketRecvFrom(socket, buffer, sizeof buffer - 1, &from, 0);
                if (n > 0) {
                    CDovSIPMessage message;
                    message.Parse(buffer, static_cast<size_t>(n));
                    CKoIPAddress source;
                    *source.GetSockAddr() = from;
                    if (message.IsValid()) call.OnMessage(message, source);
                }
            }
            call.Tick(GetNow(), true);
        }
    }

    platform::SocketHandle socket;
};

struct TSippCase {
    const char* method;
    int code;
    bool qop;
    const char* password = "secret";
    uint32_t expected = 200; // sipp answers 403 when verifyauth refuses the credentials
};

class SippDigest : public ::testing::TestWithParam<TSippCase> {};

TEST_P(SippDigest, VerifyAuthChecksTheCredentials) {
    const TSippCase& c = GetParam();
    platform::SocketHandle probe = BoundLoopbackSocket();
    uint16_t port = PortOf(probe);
    platform::SocketClose(probe);
    SippPeer sipp(Scenario(c.method, c.code, c.qop), port);

    UdpHost host;
    host.account.SetPassword(c.password);
    host.account.SetProxyServer(CKoString("127.0.0.1:") + CKoString(static_cast<unsigned>(port)));
    CDovSIPCall call(&host, 0, CKoString("digest-1@example.com"));
    CDovSIPCommand command;
    command.m_dwKind =
        std::string(c.method) == "INVITE" ? SIP_COMMAND_INVITE : SIP_COMMAND_REGISTER;
    command.m_dwExpires = 60;
    command.m_URL[CDovSIPCommand::eURLTarget] = "sip:bob@example.com";
    call.PostCommand(command);
    for (int i = 0; i < 300 && (host.results.empty() || host.results.back().status < 200); ++i)
        host.Pump(call, 100);
    host.Pump(call, 200); // the ACK of the answer
    ASSERT_FALSE(host.results.empty());
    EXPECT_EQ(host.results.back().status, c.expected);
    std::string header = c.code == 401 ? "Authorization" : "Proxy-Authorization";
    std::string credentials = host.sent.back().Header(header);
    if (host.sent.back().Method() == "ACK")
        credentials = host.sent[host.sent.size() - 2].Header(header);
    EXPECT_EQ(credentials.find("qop=auth") != std::string::npos, c.qop) << credentials;
    EXPECT_NE(credentials.find("opaque=\"op1\""), std::string::npos) << credentials;
    EXPECT_EQ(sipp.Wait(std::chrono::seconds(60)), 0);
}

INSTANTIATE_TEST_SUITE_P(Challenges, SippDigest,
                         ::testing::Values(TSippCase{"REGISTER", 401, true},
                                           TSippCase{"REGISTER", 401, false},
                                           TSippCase{"INVITE", 407, true},
                                           TSippCase{"INVITE", 407, false},
                                           TSippCase{"INVITE", 401, true},
                                           TSippCase{"REGISTER", 401, true, "wrong", 403}));

} // namespace
