// Calls through Kamailio as registrar and record-routing proxy on 127.0.0.1: the phone
// registers alice with digest credentials, a sipp caller reaches that address of record
// through the proxy, and the phone calls bob, whose contact a second sipp registered. The
// INVITEs are challenged by the proxy (407); the ACK and BYE of either side follow the route
// set (RFC 3261 12.1.1, 12.1.2, 12.2.1.1, 16.12). Every peer is started on a free port and
// stopped by its pid.
#include "../driver/SipDriver.h"
#include "../kamailio/KamailioPeer.h"
#include "SippPeer.h"
#include "SippProxyScenarios.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using sipptest::SippPeer;

constexpr DWORD kNoLine = 0xFFFFFFFF;
using sipptest::kSippLimit;
constexpr const char* kRegister = "[general]\nShouldRegister=1\n";

std::string Header(const std::string& message, const std::string& name) {
    std::smatch match;
    std::regex pattern("\\n" + name + ":[ \\t]*([^\\r\\n]*)", std::regex::icase);
    return std::regex_search(message, match, pattern) ? match[1].str() : "";
}

std::string StartLine(const std::string& message) {
    return message.substr(0, message.find_first_of("\r\n"));
}

// The Via entries of a message, one header line or comma-separated entry each.
std::vector<std::string> Vias(const std::string& message) {
    std::vector<std::string> vias;
    std::regex line("\\nVia:[ \\t]*([^\\r\\n]*)", std::regex::icase);
    for (std::sregex_iterator it(message.begin(), message.end(), line), end; it != end; ++it) {
        std::string value = (*it)[1].str();
        for (size_t at = 0; at <= value.size();) {
            size_t comma = value.find(',', at);
            if (comma == std::string::npos) comma = value.size();
            vias.push_back(value.substr(at, comma - at));
            at = comma + 1;
        }
    }
    return vias;
}

class SippProxy : public sipdriver::SipDriverFixture {
protected:
    void SetUp() override {
        SipDriverFixture::SetUp();
        if (!kamailiotest::KamailioPeer::Available()) GTEST_SKIP() << "kamailio is not installed";
        proxyPort = test_support::FreeLoopbackPort();
        proxy = std::make_unique<kamailiotest::KamailioPeer>(
            proxyPort,
            std::vector<kamailiotest::KamailioPeer::TSubscriber>{{"alice", "secret"},
                                                                 {"bob", "bobsecret"}},
            "127.0.0.1", 60);
        ASSERT_TRUE(proxy->Answering()) << proxy->Log();
    }
    void TearDown() override {
        SipDriverFixture::TearDown();
        proxy.reset();
    }

    // The phone starts with alice's account at the proxy and registers.
    void StartRegistered() {
        Start(kRegister, true, proxyPort);
        ASSERT_TRUE(Until([&] { return !Calls(ui, "NotifyRegisterForProxyID(0, 2)").empty(); }))
            << proxy->Log();
    }
    DWORD IncomingLine() const {
        for (const CKoRecordedCall& call : ui->Calls())
            if (call.pszMethod == std::string("NotifyLineState") && call.args[2] == "3")
                return DWORD(std::stoul(call.args[0]));
        return kNoLine;
    }
    bool Reaches(DWORD line, int state) const {
        return Until(
            [&] {
                for (int s : UIStates(line))
                    if (s == state) return true;
                return false;
            },
            10000);
    }
    bool HungUp(DWORD line) const {
        return Until(
            [&] { return !Calls(ui, "NotifyLineHungUp(" + std::to_string(line) + ")").empty(); });
    }
    // The proxy's own hop as it record-routes: its address with loose routing.
    std::string ProxyHop() const { return "<sip:127.0.0.1:" + std::to_string(proxyPort) + ";lr"; }

    uint16_t proxyPort = 0;
    std::unique_ptr<kamailiotest::KamailioPeer> proxy;
};

// An in-dialog request of the phone as the peer behind the proxy received it: sent to the
// proxy (its Via under the proxy's), which took its own Route entry and passed it on to the
// peer's hop, the next one (RFC 3261 16.12); the Request-URI is the peer's contact.
void ExpectRoutedByTheProxy(const std::string& request, const std::string& method,
                            const std::string& contact, uint16_t proxyPort,
                            const std::string& peerHop) {
    SCOPED_TRACE(request);
    EXPECT_EQ(StartLine(request), method + " " + contact + " SIP/2.0");
    EXPECT_EQ(Header(request, "Route"), peerHop);
    std::vector<std::string> vias = Vias(request);
    ASSERT_EQ(vias.size(), 2u);
    EXPECT_NE(vias[0].find("127.0.0.1:" + std::to_string(proxyPort)), std::string::npos);
    EXPECT_NE(vias[1].find("127.0.0.1:" + std::to_string(sipdriver::Config().sipPort.load())),
              std::string::npos);
}

// sipp calls alice's address of record; the proxy finds the phone's registered contact and
// record-routes. The phone answers with the Record-Route list as it came (its order kept),
// and its BYE goes to the first hop of that list.
TEST_F(SippProxy, CallToTheAddressOfRecordFollowsTheRouteSet) {
    for (bool phoneHangsUp : {false, true}) {
        SCOPED_TRACE(phoneHangsUp ? "the phone hangs up" : "the caller hangs up");
        StartRegistered();
        const uint16_t port = test_support::FreeLoopbackPort();
        SippPeer caller(sipptest::ProxiedCaller("bobsecret", phoneHangsUp), port,
                        {"127.0.0.1:" + std::to_string(proxyPort)});
        ASSERT_TRUE(Until([&] { return IncomingLine() != kNoLine; }))
            << caller.Log("_errors.log") << proxy->Log();
        const DWORD line = IncomingLine();
        ASSERT_TRUE(Reaches(line, LINE_STATE_INCOMING_ALERTING));
        sip->RequestLineSelect(line);
        ASSERT_TRUE(Reaches(line, LINE_STATE_CONNECTED));
        if (phoneHangsUp) sip->RequestLineHangup(line);
        ASSERT_TRUE(HungUp(line));
        ASSERT_EQ(caller.Wait(kSippLimit), 0) << caller.Log("_errors.log") << proxy->Log();

        const std::string nearHop = "<sip:127.0.0.1:" + std::to_string(port) + ";lr;hop=near>";
        std::string answer, bye;
        for (const std::string& message : caller.Received()) {
            if (message.rfind("SIP/2.0 200", 0) == 0 && answer.empty()) answer = message;
            if (message.rfind("BYE ", 0) == 0) bye = message;
        }
        ASSERT_FALSE(answer.empty());
        // RFC 3261 12.1.1: the proxy's entry above the near hop's, as the INVITE had them.
        std::string recordRoute = Header(answer, "Record-Route");
        EXPECT_EQ(recordRoute.rfind(ProxyHop(), 0), 0u) << answer;
        EXPECT_EQ(recordRoute.substr(recordRoute.find(">,") + 2), nearHop) << answer;
        if (phoneHangsUp)
            ExpectRoutedByTheProxy(bye, "BYE", "sip:bob@127.0.0.1:" + std::to_string(port),
                                   proxyPort, nearHop);
        Stop();
    }
}

// The phone calls bob through the proxy: the INVITE is challenged (407, ACKed to the proxy)
// and sent again with credentials; the callee's 200 carries two Record-Route entries. The
// phone's route set is their reverse (RFC 3261 12.1.2): its ACK, the hold re-INVITE with
// its ACK, and the BYE go to the proxy with the proxy's entry first, and reach the callee
// through its own hop.
TEST_F(SippProxy, CallThroughTheProxyFollowsTheReversedRouteSet) {
    const uint16_t calleePort = test_support::FreeLoopbackPort();
    SippPeer callee(sipptest::ProxiedCallee(), calleePort);
    {
        SippPeer registering(sipptest::RegisteringPeer("bob", "bobsecret", calleePort),
                             test_support::FreeLoopbackPort(),
                             {"127.0.0.1:" + std::to_string(proxyPort)});
        ASSERT_EQ(registering.Wait(kSippLimit), 0)
            << registering.Log("_errors.log") << proxy->Log();
    }
    StartRegistered();
    sip->RequestLineSelect(1);
    sip->RequestCall(1, "sip:bob@127.0.0.1", 0, nullptr);
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << callee.Log("_errors.log") << proxy->Log();
    sip->RequestLineSelect(kNoLine);
    ASSERT_TRUE(Reaches(1, LINE_STATE_ON_HOLD)) << callee.Log("_errors.log");
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(callee.Wait(kSippLimit), 0) << callee.Log("_errors.log") << proxy->Log();

    std::vector<std::string> got = callee.Received();
    ASSERT_EQ(got.size(), 5u);
    const std::string contact = "sip:bob@127.0.0.1:" + std::to_string(calleePort);
    // The proxy's lookup put bob's contact in the Request-URI and took the credentials.
    EXPECT_EQ(StartLine(got[0]), "INVITE " + contact + " SIP/2.0");
    EXPECT_EQ(Header(got[0], "Record-Route").rfind(ProxyHop(), 0), 0u) << got[0];
    EXPECT_EQ(Header(got[0], "Proxy-Authorization"), "");
    const std::string farHop = "<sip:127.0.0.1:" + std::to_string(calleePort) + ";lr;hop=far>";
    const std::string sippContact = "sip:sipp@127.0.0.1:" + std::to_string(calleePort);
    const char* methods[] = {"ACK", "INVITE", "ACK", "BYE"};
    for (size_t i = 1; i < got.size(); ++i)
        ExpectRoutedByTheProxy(got[i], methods[i - 1], sippContact, proxyPort, farHop);
}

} // namespace
