// What the component is told about its surroundings: the NAT mode (ports derived from the
// address or not, the SIP socket's STUN run, the diagnostics lines), a new local address
// (registered again), the application's close, the tunnel's readiness, SIP port and relayed
// datagrams, and the keep-alive interval measured by the NAT discovery.
#include "KoAlloc.h"
#include "SipUnit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

class SipNotify : public sipunit::SipUnitFixture {
protected:
    bool UIWasTold(const std::string& text) {
        for (const std::string& t : ui->Texts())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SipNotify, NATModeDecidesWhetherPortsDerive) {
    const struct {
        const char* varn; // "hosts:UseVarnNAT"; null: -1, the table decides
        DWORD mode;
        bool derive;
        uint16_t port;
    } cases[] = {
        {nullptr, 1, true, 6000}, // 127.0.0.1: the first per-host port
        {nullptr, 9, false, 5070}, {nullptr, 4, false, 5070},
        {"1", 4, true, 6000}, // the setting overrides the table
        {"0", 1, false, 5070},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (sip != nullptr) {
            sip->ShutdownPhase5();
            sip->Unreference();
            sip = nullptr;
        }
        Load(c.varn != nullptr ? (std::string("[hosts]\nUseVarnNAT=") + c.varn + "\n").c_str()
                               : "[hosts]\nUseVarnNAT=4294967295\n");
        Start();
        rtp->Clear();
        sip->NotifyNATMode(c.mode);
        EXPECT_EQ(sip->m_bDerivePorts, c.derive);
        EXPECT_EQ(sip->m_addrLocalSIP.GetPort(), c.port);
        EXPECT_EQ(rtp->Texts(),
                  (Texts{"NotifyNATMode(" + std::to_string(c.mode) + ")",
                         std::string("NotifyUseVarnNAT(") + (c.derive ? "1" : "0") + ")"}));
        EXPECT_TRUE(sip->m_bNATModeKnown);
    }
}

TEST_F(SipNotify, SingleMappedPortModesRunSTUNOnlyWithDNSServers) {
    Start();
    // No DNS server is known here: the binding client stays idle and says nothing.
    sip->NotifyNATMode(11);
    EXPECT_FALSE(UIWasTold("Discovering external SIP port"));
}

TEST_F(SipNotify, TunnelPortZeroAsksAgain) {
    Start();
    sip->NotifyBurrowSIPPort(0);
    EXPECT_EQ(burrow->Texts(), Texts{"NotifyRequestSIPPort()"});
    sip->NotifyBurrowReady(0x7F000005, 0);
    sip->NotifyBurrowSIPPort(7000);
    EXPECT_TRUE(UIWasTold("Burrow: 127.0.0.5:7000\r\n\r\n"));
}

TEST_F(SipNotify, KeepAliveIntervalFromTheMeasuredDuration) {
    Start("[settings]\nFrequencySendUDPKeepAliveMessagesToProxy=10000\n");
    sip->NotifyKeepAliveDurationOkay(30000);
    EXPECT_EQ(sip->m_dwKeepAliveInterval, 22500u);
    sip->NotifyKeepAliveDurationOkay(8000);
    EXPECT_EQ(sip->m_dwKeepAliveInterval, 10000u);
}

// Over a run of modes with "hosts:UseVarnNAT" unset: modes above 14 leave the flag as it was.
TEST_F(SipNotify, DerivePortsTableOverAllModes) {
    Start();
    const struct {
        DWORD mode;
        bool derive;
    } steps[] = {{1, true}, {15, true},  {0, false}, {16, false}, {2, true}, {4, false},
                 {3, true}, {5, false},  {8, true},  {6, false},  {8, true}, {7, false},
                 {1, true}, {9, false},  {1, true},  {10, false}, {1, true}, {11, false},
                 {1, true}, {12, false}, {1, true},  {13, false}, {1, true}, {14, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.mode);
        sip->NotifyNATMode(step.mode);
        EXPECT_EQ(sip->m_bDerivePorts, step.derive);
    }
}

TEST_F(SipNotify, NATModeDiagnosticsLines) {
    Start();
    ui->Clear();
    sip->NotifyNATMode(0);
    const Texts texts = ui->Texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "NotifyNATMode(0, 0)");
    EXPECT_EQ(texts[1], "NotifyAddDiagnosticInformation(\"SIP: 127.0.0.1:5070\r\n\")");
    EXPECT_EQ(texts[2].rfind("NotifyAddDiagnosticInformation(\"RTP: ", 0), 0u);
    // The public address without a port is written without one.
    EXPECT_EQ(texts[3], "NotifyAddDiagnosticInformation(\"NAT: 127.0.0.1\r\n\r\n\")");
}

class SipNotifyAccount : public SipNotify {
protected:
    void SetUp() override {
        SipNotify::SetUp();
        Start("[general]\nUsername=alice\nDisplayName=Alice\nPassword=secret\nDomain=127.0.0.1\n"
              "ProxyServer=127.0.0.1\nProxyServerEnabled=1\n");
        ASSERT_EQ(sip->GetRegistrationCount(), 1u);
        Registered();
    }
    TRegistrationInfo* Record() {
        TRegistrationInfo* record = nullptr;
        sip->m_mapRegistrations.Lookup(0u, record);
        return record;
    }
    // The account registered a while ago.
    void Registered() {
        TRegistrationInfo* record = Record();
        record->m_bRegistered = true;
        record->m_qwLastAttempt = 500;
        record->m_qwRetryInterval = 40000;
    }
    // The next tick starts a new registration cycle.
    bool Due() {
        TRegistrationInfo* record = Record();
        return record != nullptr && record->m_qwLastAttempt == 0;
    }
};

// A new local address means a new contact: the registrar must learn it at once.
TEST_F(SipNotifyAccount, NewLocalAddressRegistersAgain) {
    sip->NotifySettingsChanged(); // same address: the registration stands
    EXPECT_FALSE(Due());
    sip->listen = CKoIPAddress(0x7F000002, 5070);
    sip->NotifySettingsChanged();
    EXPECT_EQ(sip->m_addrLocalSIP, sip->listen);
    EXPECT_TRUE(Due());
    Registered();
    sip->listen = CKoIPAddress(0x7F000003, 5070);
    ui->Clear();
    sip->NotifyIPAddressChanged();
    EXPECT_TRUE(Due());
    EXPECT_FALSE(sip->m_bNATModeKnown);
    EXPECT_EQ(ui->Texts(), Texts{"NotifyNATMode(1, 0)"}); // a new discovery is under way
}

TEST_F(SipNotifyAccount, ApplicationCloseOnce) {
    sip->NotifyApplicationClose();
    EXPECT_TRUE(sip->IsApplicationClosing());
    EXPECT_TRUE(Due());
    Registered();
    sip->NotifyApplicationClose(); // a second close changes nothing
    EXPECT_FALSE(Due());
}

TEST_F(SipNotify, TunnelReadyKeepsOrAsksForItsPort) {
    Start();
    sip->NotifyNATMode(8); // SIP through the tunnel
    burrow->Clear();
    sip->NotifyBurrowReady(0x7F000005, 0);
    EXPECT_EQ(burrow->Texts(), Texts{"NotifyRequestSIPPort()"});
    sip->NotifyBurrowSIPPort(7000);
    burrow->Clear();
    sip->NotifyBurrowReady(0x7F000006, 0); // the port stays
    EXPECT_TRUE(burrow->Texts().empty());
    sip->NotifyBurrowSIPPort(0);
    sip->NotifyBurrowReady(0x7F000006, 1); // reopened: a new port is asked for
    EXPECT_EQ(burrow->Texts(), (Texts{"NotifyRequestSIPPort()", "NotifyRequestSIPPort()"}));
}

// A relayed datagram is the method's to free, read or not (the leak check sees to it).
TEST_F(SipNotify, RelayedDatagramsAreFreed) {
    Start();
    const char text[] = "garbage";
    for (int closing = 0; closing < 2; ++closing) {
        if (closing == 1) sip->ShutdownPhase5();
        auto* data = static_cast<BYTE*>(KoAlloc(sizeof text));
        memcpy(data, text, sizeof text);
        sip->NotifyPacketArrivedFromBurrow(0x7F000005, 5060, data, sizeof text - 1);
    }
}

} // namespace
