// The machine's address changes under a running component: inside a network namespace of its
// own (the test process leaves the machine's namespace, so no real address is touched) the
// component listens on the port derived from 10.9.8.1; when that address gives way to
// 10.9.8.2 the address-change watcher reports it, the module reads its addresses again, the
// SIP socket listens again on the new derived port.
// Skipped where no network namespace can be made.
#include "../../support/IPBatch.h"
#include "DovNATPorts.h"
#include "SipDriver.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using sipdriver::Config;
using sipdriver::kLoopback;

using test_support::kIP;
using test_support::RunIPBatch;

CKoIPAddress Address(const char* text) {
    CKoIPAddress address;
    address.Resolve(text, 0);
    return address;
}

class SipAddressChange : public sipdriver::SipDriverFixture {
protected:
    // An OPTIONS to port of 127.0.0.1 is answered with 200.
    bool Answers(uint16_t port) {
        sipdriver::CUDPPeer peer;
        const std::string p = std::to_string(peer.Port());
        peer.SendTo(port,
                    "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\n"
                    "Via: SIP/2.0/UDP 127.0.0.1:" +
                        p + ";branch=z9hG4bK" + p + "o" + std::to_string(port) +
                        "\r\nFrom: <sip:bob@127.0.0.1>;tag=1\r\n"
                        "To: <sip:alice@127.0.0.1>\r\nCall-ID: options-" +
                        std::to_string(port) +
                        "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        return peer.Receive(3000).rfind("SIP/2.0 200", 0) == 0;
    }
    // Where the component listens, for failure messages.
    std::string Where() {
        return Read([&] {
            return std::string(protocol->m_addrLocalSIP.ToString(true).GetString()) +
                   (protocol->m_bListening ? " listening" : " not listening");
        });
    }
    // Waits until the component has opened its socket at address (the port derived from it):
    // the listening flag alone may still tell of the socket being closed.
    bool ListensAt(const CKoIPAddress& address) {
        const std::string established = "Established SIP protocol listen on: " +
                                        std::string(address.ToString(true).GetString()) +
                                        "\r\n\r\n";
        return Until([&] {
            for (const std::string& text : Diagnostics())
                if (text == established)
                    return Read([&] {
                        return protocol->m_bListening && protocol->m_addrLocalSIP == address;
                    });
            return false;
        });
    }
};

TEST_F(SipAddressChange, ListensAgainAndRegistersAgain) {
    if (access(kIP, X_OK) != 0) GTEST_SKIP() << "no " << kIP << " (iproute2) to change addresses";
    // Namespaces belong to the thread: every thread the module starts from here on, and every
    // socket they open, lives in the new one.
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNET) refused";
    ASSERT_EQ(RunIPBatch("link set lo up\naddress add 10.9.8.1/32 dev lo\n"), 0);

    Config().moduleAddress = true;
    Config().watcher = true;
    Config().natMode = 1; // full cone: ports derive from the address
    Start("[hosts]\nListenSIPPort=" + std::to_string(SIPPort()) + "\n");
    // The tunnel client's NAT discovery reports the mode.
    sip->NotifyNATMode(1);
    CKoIPAddress first = Address("10.9.8.1");
    first.SetPort(DovDerivePortFromAddress(first, 0));
    ASSERT_TRUE(ListensAt(first)) << Where();
    ASSERT_TRUE(Answers(first.GetPort()));
    ui->Clear();

    ASSERT_EQ(RunIPBatch("address del 10.9.8.1/32 dev lo\naddress add 10.9.8.2/32 dev lo\n"), 0);
    CKoIPAddress second = Address("10.9.8.2");
    second.SetPort(DovDerivePortFromAddress(second, 0));
    ASSERT_NE(second.GetPort(), first.GetPort());
    ASSERT_TRUE(ListensAt(second)) << Where();
    EXPECT_TRUE(Answers(second.GetPort()));
    // A new NAT discovery was announced (the unit tests check that every account registers
    // again).
    EXPECT_FALSE(Calls(ui, "NotifyNATMode(1, 0)").empty());
}

} // namespace
