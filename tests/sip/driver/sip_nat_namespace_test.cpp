// Registration and an incoming call through a real NAT without STUN: the phone runs in the
// client namespace of the test NAT, Kamailio (registrar and proxy) and a calling sipp in the
// server's. The router maps the phone's datagrams to its outside address and lets in only
// what answers them, so a call reaches the phone only at the address the registrar saw
// (RFC 3581). Skipped, with a message, where namespaces, nft, Kamailio or sipp are missing.
#include "../../support/NatNamespaces.h"
#include "../kamailio/KamailioPeer.h"
#include "../sipp/SippPeer.h"
#include "../sipp/SippProxyScenarios.h"
#include "SipDriver.h"
#include "SippRunner.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using test_support::CNamespaceScope;
using test_support::kNatRouterOutside;
using test_support::kNatServerPrimary;

constexpr uint16_t kRegistrarPort = 5070; // the namespaces are the test's own
using sipptest::kSippLimit;

uint32_t HostOrder(const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return ntohl(address.s_addr);
}

// A header of one of sipp's logged messages ("" when absent).
std::string Header(const std::string& message, const std::string& name) {
    size_t at = message.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return message.substr(at, message.find('\n', at) - at);
}

class SipNatNamespace : public sipdriver::SipDriverFixture {
protected:
    static void SetUpTestSuite() { s_net = test_support::BuildSuiteNat(false, &s_why); }
    static void TearDownTestSuite() { s_net.reset(); }
    void SetUp() override {
        SipDriverFixture::SetUp();
        if (s_net == nullptr) GTEST_SKIP() << "NAT namespaces not available: " << s_why;
        if (!kamailiotest::KamailioPeer::Available()) GTEST_SKIP() << "kamailio is not installed";
        if (!sipdriver::CSippRunner::Available()) GTEST_SKIP() << "sipp is not installed";
    }

    // What the test reads of account 0's registration record.
    struct TRecordView {
        std::string contact; // the contact of the binding
        std::string seen;    // where the registrar saw the phone
    };
    TRecordView Record() {
        return Read([&] {
            TRecordView view;
            TRegistrationInfo* record = nullptr;
            if (!protocol->m_mapRegistrations.Lookup(0u, record)) return view;
            view.contact = record->m_BoundContact.ToString().GetString();
            view.seen = record->m_addrSeenAs.ToString(true).GetString();
            return view;
        });
    }
    DWORD IncomingLine() const {
        for (const CKoRecordedCall& call : ui->Calls())
            if (call.pszMethod == std::string("NotifyLineState") && call.args[2] == "3")
                return DWORD(std::stoul(call.args[0]));
        return kDovNoLine;
    }
    bool Reaches(DWORD line, int state) const {
        return Until([&] {
            for (int s : UIStates(line))
                if (s == state) return true;
            return false;
        });
    }

    static inline std::unique_ptr<test_support::CNatTopology> s_net;
    static inline std::string s_why;
};

TEST_F(SipNatNamespace, TheRegistrarsViewBecomesTheContactAndACallArrives) {
    ASSERT_TRUE(s_net->Rules("", R"(oif "r1" snat to 198.51.100.1)",
                             R"(iif "r1" ct state established,related accept; iif "r1" drop)"));
    std::unique_ptr<kamailiotest::KamailioPeer> registrar;
    {
        CNamespaceScope server(s_net->server);
        ASSERT_TRUE(server.Entered());
        registrar = std::make_unique<kamailiotest::KamailioPeer>(
            kRegistrarPort,
            std::vector<kamailiotest::KamailioPeer::TSubscriber>{{"alice", "secret"},
                                                                 {"bob", "bobsecret"}},
            "127.0.0.1", 60, kNatServerPrimary);
    }
    ASSERT_TRUE(registrar->Started());
    sipdriver::Config().hostAddress = HostOrder(test_support::kNatClientAddress);
    {
        // The phone's threads and sockets are made in the client's namespace and stay there.
        CNamespaceScope client(s_net->client);
        ASSERT_TRUE(client.Entered());
        Start("[general]\nShouldRegister=1\nProxyServer=" + std::string(kNatServerPrimary) + ":" +
                  std::to_string(kRegistrarPort) + "\n[settings]\nReregisterProxyInSeconds=1800\n",
              true, kRegistrarPort);
    }
    // The router keeps the port where it can; the address is its outside one.
    const std::string outside = std::string(kNatRouterOutside) + ":";
    ASSERT_TRUE(Until([&] {
        TRecordView view = Record();
        return view.seen.rfind(outside, 0) == 0 && view.contact == "sip:alice@" + view.seen;
    })) << Record().contact
        << " " << registrar->Log();
    const std::string seen = Record().seen;

    std::unique_ptr<sipptest::SippPeer> caller;
    {
        CNamespaceScope server(s_net->server);
        caller = std::make_unique<sipptest::SippPeer>(
            sipptest::ProxiedCaller("bobsecret", false), test_support::FreeLoopbackPort(),
            std::vector<std::string>{std::string(kNatServerPrimary) + ":" +
                                     std::to_string(kRegistrarPort)});
    }
    ASSERT_TRUE(Until([&] { return IncomingLine() != kDovNoLine; }))
        << caller->Log("_errors.log") << registrar->Log();
    const DWORD line = IncomingLine();
    ASSERT_TRUE(Reaches(line, LINE_STATE_INCOMING_ALERTING));
    sip->RequestLineSelect(line);
    ASSERT_TRUE(Reaches(line, LINE_STATE_CONNECTED));
    ASSERT_EQ(caller->Wait(kSippLimit), 0) << caller->Log("_errors.log");
    std::string answer;
    for (const std::string& message : caller->Received())
        if (message.rfind("SIP/2.0 200", 0) == 0 && answer.empty()) answer = message;
    EXPECT_EQ(Header(answer, "Contact"), "<sip:alice@" + seen + ">") << answer;
    EXPECT_NE(answer.find("\nc=IN IP4 " + std::string(kNatRouterOutside) + "\n"), std::string::npos)
        << answer;
}

} // namespace
