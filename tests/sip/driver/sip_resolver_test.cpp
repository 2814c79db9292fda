// Name lookups never hold the SIP component's thread: with DNS servers that read every
// query and answer none (plain loopback sockets), dialling on an account whose domain is a
// name, answering an incoming call and hanging up act at once; the lookups run on the
// resolver's own thread, and their failure is kept (a negative answer) instead of being
// asked again for every message.
#include "DovSIPDestinations.h"
#include "DovSIPResolver.h"
#include "SipDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using sipdriver::CUDPPeer;
using Clock = std::chrono::steady_clock;

// [ms] what one action may take on the component's thread. One blocking lookup against the
// three silent servers would take 4800 ms (two tries per server, 800 ms each).
constexpr int64_t kActsWithinMs = 1000;

class SipResolver : public sipdriver::SipDriverFixture {
protected:
    void SetUp() override {
        SipDriverFixture::SetUp();
        CKoList<CKoIPAddress> servers(10);
        for (const CUDPPeer* dns : {&m_dns[0], &m_dns[1], &m_dns[2]})
            servers.AddTail(CKoIPAddress(0x7F000001, dns->Port()));
        DovSetSIPDNSServers(&servers);
    }
    void TearDown() override {
        Stop();
        DovSetSIPDNSServers(nullptr);
        SipDriverFixture::TearDown();
    }
    // [ms] from an action of the UI until the component's thread has done it.
    template <class F> int64_t Timed(F action) {
        const auto start = Clock::now();
        action();
        OnSIPThread([] {});
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    // A query reached one of the silent servers.
    bool DNSAsked() const {
        for (const CUDPPeer& dns : m_dns)
            if (!dns.ReceiveBytes(0).empty()) return true;
        return false;
    }
    std::string Invite(uint16_t port) const {
        const std::string peer = "127.0.0.1:" + std::to_string(port);
        const std::string phone = "sip:alice@127.0.0.1:" + std::to_string(SIPPort());
        return "INVITE " + phone + " SIP/2.0\r\nVia: SIP/2.0/UDP " + peer +
               ";branch=z9hG4bKin1\r\nFrom: <sip:bob@" + peer + ">;tag=b1\r\nTo: <" + phone +
               ">\r\nCall-ID: in1@resolver\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@" + peer +
               ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    }

    CUDPPeer m_dns[3];
};

TEST_F(SipResolver, DialAnswerAndHangUpActAtOnceWhileDNSIsSilent) {
    CUDPPeer proxy;
    Start("[general]\nDomain=example.test\n", true, proxy.Port());

    // Dialling: the new call's outbound proxy service of the domain is looked up (SRV).
    EXPECT_LT(Timed([&] {
                  sip->RequestLineSelect(1);
                  sip->RequestCall(1, "sip:bob@example.test", 0, nullptr);
              }),
              kActsWithinMs);
    const std::string invite = proxy.Receive(20000);
    EXPECT_EQ(invite.rfind("INVITE sip:bob@example.test ", 0), 0u) << invite;
    EXPECT_TRUE(Until([&] { return DNSAsked(); }));
    EXPECT_LT(Timed([&] { sip->RequestLineHangup(1); }), kActsWithinMs);

    // An incoming call is answered 100 and 180 at once, and refused at once on hang-up.
    CUDPPeer caller;
    const auto start = Clock::now();
    caller.SendTo(SIPPort(), Invite(caller.Port()));
    std::string ringing;
    for (int i = 0; i < 3 && ringing.rfind("SIP/2.0 180", 0) != 0; ++i)
        ringing = caller.Receive(20000);
    ASSERT_EQ(ringing.rfind("SIP/2.0 180", 0), 0u) << ringing;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              kActsWithinMs);
    DWORD line = 0;
    ASSERT_TRUE(Until([&] {
        line = Read([&] {
            TLineInfo* record = protocol->FindLineByCallID(CKoString("in1@resolver"));
            return record != nullptr ? DWORD(record->m_dwLine) : DWORD(0);
        });
        return line != 0;
    }));
    EXPECT_LT(Timed([&] { sip->RequestLineHangup(line); }), kActsWithinMs);
    EXPECT_EQ(caller.Receive(20000).rfind("SIP/2.0 486", 0), 0u);
}

// A name that does not resolve is asked once and its failure kept: many lookups of it make
// one query, and the answer, once in, is the empty list.
TEST_F(SipResolver, AFailureIsKept) {
    CDovSIPResolver resolver;
    CKoList<CKoIPAddress> servers = DovGetSIPDNSServers();
    CKoList<CKoIPAddress> out(10);
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(
            resolver.Find(CKoString("nowhere.test"), 0, "_sip._udp.", false, servers, out));
    EXPECT_TRUE(Until([&] { return resolver.GetPending() == 0; }));
    EXPECT_TRUE(resolver.Find(CKoString("nowhere.test"), 0, "_sip._udp.", false, servers, out));
    EXPECT_TRUE(out.IsEmpty());
    // Two tries per server, one query each: six in all, not six hundred.
    int queries = 0;
    for (const CUDPPeer& dns : m_dns)
        while (!dns.ReceiveBytes(0).empty())
            ++queries;
    EXPECT_EQ(queries, 6);
}

} // namespace
