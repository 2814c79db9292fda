// Calls through a NAT between two whole softdial programs in network namespaces: alice behind
// the router (which her own STUN discovery measures against stund), bob outside it; alice calls
// bob directly, and bob calls alice through a registrar. Each microphone is a tone of its own;
// each side must hear the other's. Skipped, with a message, where namespaces, nft or stund (or,
// for the call through the registrar, Kamailio) are not available.
#include "../sip/kamailio/KamailioPeer.h"
#include "../support/NatNamespaces.h"
#include "SoftdialProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;
using test_support::kNatClientAddress;
using test_support::kNatServerPrimary;
namespace fs = std::filesystem;

constexpr double kRate = 8000;
constexpr auto kTalkTime = std::chrono::milliseconds(3000);
constexpr uint16_t kAliceSIPPort = 15060, kBobSIPPort = 25060;
constexpr uint16_t kAliceRTPPort = 16000, kBobRTPPort = 26000;
constexpr uint16_t kRegistrarPort = 5070;

void WriteToneWav(const fs::path& path, double frequency) {
    const uint32_t count = 20 * uint32_t(kRate); // longer than any call here
    std::vector<int16_t> samples(count);
    for (uint32_t i = 0; i < count; ++i)
        samples[i] = int16_t(8000 * std::sin(2 * M_PI * frequency * i / kRate));
    const uint32_t bytes = count * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(kRate));
    u32(uint32_t(kRate) * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::vector<int16_t> ReadSpeaker(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2)
        samples.push_back(int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8));
    return samples;
}

// The 20 ms frames of out in which the tone at frequency carries most of the sound.
int FramesOfTone(const std::vector<int16_t>& out, double frequency) {
    int frames = 0;
    for (size_t at = 0; at + 160 <= out.size(); at += 160) {
        const double c = 2 * std::cos(2 * M_PI * frequency / kRate);
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t i = at; i < at + 160; ++i) {
            const double x = out[i] / 32768.0;
            const double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += x * x;
        }
        const double power = (s1 * s1 + s2 * s2 - c * s1 * s2) / 160.0 * 2;
        frames += energy > 1e-3 * 160 && power > 0.5 * energy;
    }
    return frames;
}

// One program in a namespace, at a fixed address, with a tone for its microphone and its
// speaker recorded.
class NatPhone {
public:
    // account: the [general] lines of an account at a registrar; empty, one that dials
    // addresses directly.
    NatPhone(const std::string& user, const std::string& ns, const std::string& address,
             uint16_t sipPort, uint16_t rtpPort, const std::string& extra,
             const std::string& account = "") {
        fs::create_directories(m_world.Root() / "audio");
        m_world.SetNetworkNamespace(ns);
        m_world.AddEnvironment("SOFTDIAL_AUDIO=wav");
        m_world.AddEnvironment("SOFTDIAL_AUDIO_IN=" + Microphone().string());
        m_world.AddEnvironment("SOFTDIAL_AUDIO_OUT=" + (m_world.Root() / "audio").string());
        m_world.WriteProgramFile(
            "Calderix.ini",
            "[general]\nUsername=" + user + "\nDisplayName=" + user + "\n" +
                (account.empty() ? "Domain=" + address + "\nDirectDialIP=1\n" : account) +
                "[settings]\nAutoAnswerEnabled=1\nSecondsUntilAutoAnswer=0\n"
                "SIPMessagesUseRPort=1\n[custom_login]\nServer=\n[audio_tuning_wizard]\n"
                "ShownAudioTuningWizardOnce=1\n[burrow]\nBurrowHost=\n[hosts]\n"
                "AutoDetectNetworkSettings=0\nListenSIPAddress=" +
                address + "\nListenRTTPAddress=" + address + "\nListenSIPPort=" +
                std::to_string(sipPort) + "\nListenRTTPBasePort=" + std::to_string(rtpPort) +
                "\n[g711u]\nEnabled=1\n" + extra);
    }
    // A run with the microphone's tone at frequency.
    void Start(double frequency, const std::vector<std::string>& args) {
        WriteToneWav(Microphone(), frequency);
        std::vector<std::string> all = {"-headless"};
        all.insert(all.end(), args.begin(), args.end());
        m_process = std::make_unique<SoftdialProcess>(m_world, all);
    }
    SoftdialProcess& Process() { return *m_process; }
    // Ends the run (hanging up on the way out) and gives what its speaker played.
    std::vector<int16_t> Stop() {
        m_process->Signal(SIGTERM);
        EXPECT_EQ(m_process->Wait(), 0) << m_process->Output();
        return ReadSpeaker(m_world.Root() / "audio" / "speaker.wav");
    }

private:
    fs::path Microphone() const { return m_world.Root() / "microphone.wav"; }

    SoftdialWorld m_world;
    std::unique_ptr<SoftdialProcess> m_process;
};

struct TNat {
    const char* name;
    const char* pre;
    const char* post;
};

void PrintTo(const TNat& nat, std::ostream* out) {
    *out << nat.name;
}

class NatCall : public ::testing::TestWithParam<TNat> {
protected:
    static void SetUpTestSuite() { s_net = test_support::BuildSuiteNat(true, &s_why); }
    static void TearDownTestSuite() { s_net.reset(); }
    void SetUp() override {
        if (s_net == nullptr) GTEST_SKIP() << "NAT namespaces not available: " << s_why;
    }
    static inline std::unique_ptr<test_support::CNatTopology> s_net;
    static inline std::string s_why;
};

const char kFullConePre[] = R"(iif "r1" ip daddr 198.51.100.1 dnat to 192.0.2.2)";
const char kSnat[] = R"(oif "r1" snat to 198.51.100.1)";

// alice measures her NAT with stund; bob, outside, has none to measure.
std::string AliceNetwork() {
    return std::string("[STUN]\nPrimarySTUNServer=") + kNatServerPrimary +
           ":3478\nResendSTUNMessagesFrequencyInMilliseconds=100\nDiscoverLocalIPServer=\n";
}
std::string BobNetwork(bool latches) {
    return std::string(latches ? "" : "[settings]\nObeyReverseUDPMappingRules=0\n") +
           "[STUN]\nForceFirewallType=0\nDiscoverLocalIPServer=\n";
}

// A second of the three-second call at least, each way.
void ExpectEachHeardTheOther(const TNat& nat, const std::vector<int16_t>& aliceHeard,
                             const std::vector<int16_t>& bobHeard, const std::string& aliceLog) {
    const int toBob = FramesOfTone(bobHeard, 500);
    const int toAlice = FramesOfTone(aliceHeard, 900);
    std::cout << nat.name << ": frames heard by bob " << toBob << ", by alice " << toAlice
              << std::endl;
    EXPECT_GE(toBob, 50);
    EXPECT_GE(toAlice, 50) << aliceLog;
}

// alice calls bob. bob answers and his media leaves at once, so on a port-restricted NAT it
// reaches the router before alice (who learns bob's address from the answer) has sent any:
// the router drops it and gives alice's media to bob another public port than the one she
// advertised. bob hears her from there and sends back to where her media comes from, as a
// phone with a public address does (symmetric RTP, RFC 4961).
TEST_P(NatCall, EachSideHearsTheOther) {
    const TNat& nat = GetParam();
    ASSERT_TRUE(s_net->Rules(nat.pre, nat.post, ""));
    NatPhone alice("alice", s_net->client, kNatClientAddress, kAliceSIPPort, kAliceRTPPort,
                   AliceNetwork());
    NatPhone bob("bob", s_net->server, kNatServerPrimary, kBobSIPPort, kBobRTPPort,
                 BobNetwork(true));

    bob.Start(900, {});
    ASSERT_TRUE(bob.Process().WaitForLine("Registered")) << bob.Process().Output();
    alice.Start(500, {std::string("bob@") + kNatServerPrimary + ":" + std::to_string(kBobSIPPort)});
    ASSERT_TRUE(alice.Process().WaitForLine("line 1: Connected")) << alice.Process().Output();
    ASSERT_TRUE(bob.Process().WaitForLine(": Connected")) << bob.Process().Output();
    std::this_thread::sleep_for(kTalkTime);
    const std::vector<int16_t> bobHeard = bob.Stop();
    ASSERT_TRUE(alice.Process().WaitForLine(": Hung up")) << alice.Process().Output();
    const std::vector<int16_t> aliceHeard = alice.Stop();
    ExpectEachHeardTheOther(nat, aliceHeard, bobHeard, alice.Process().Output());
}

// In the incoming call alice's media starts a second after her answer, as that of a phone
// whose sound device is slow to start does: the router drops what she sends to bob's media
// ports meanwhile, so bob's media reaches the NAT first. On a port-restricted NAT only what
// alice sent before answering can have opened the port she advertised; bob sends only there
// (no latching) and hears her only from there.
const char kAnsweredSet[] = "set answered { type ipv4_addr; flags dynamic,timeout; }\n";
const char kSlowSoundDevice[] =
    R"(iif "r0" udp dport 5070 @th,64,96 0x5349502f322e302032303020 )" // "SIP/2.0 200 "
    R"(add @answered { ip daddr timeout 1s }; )"
    R"(iif "r0" ip daddr @answered udp dport != { 3478, 5070 } drop)";

// bob calls alice through Kamailio, where both have registered: the INVITE reaches alice on
// the binding her registration keeps open in the NAT.
TEST_P(NatCall, IncomingThroughARegistrar) {
    const TNat& nat = GetParam();
    if (!kamailiotest::KamailioPeer::Available()) GTEST_SKIP() << "kamailio is not installed";
    ASSERT_TRUE(s_net->Rules(nat.pre, nat.post, kSlowSoundDevice, kAnsweredSet));
    std::unique_ptr<kamailiotest::KamailioPeer> registrar;
    {
        test_support::CNamespaceScope server(s_net->server);
        ASSERT_TRUE(server.Entered());
        registrar = std::make_unique<kamailiotest::KamailioPeer>(
            kRegistrarPort,
            std::vector<kamailiotest::KamailioPeer::TSubscriber>{{"alice", "secret"},
                                                                 {"bob", "bobsecret"}},
            kNatServerPrimary, 60, kNatServerPrimary);
    }
    ASSERT_TRUE(registrar->Started());
    auto account = [](const char* password) {
        return std::string("Password=") + password + "\nDomain=" + kNatServerPrimary +
               "\nProxyServer=" + kNatServerPrimary + ":" + std::to_string(kRegistrarPort) +
               "\nProxyServerEnabled=1\nShouldRegister=1\n";
    };
    NatPhone alice("alice", s_net->client, kNatClientAddress, kAliceSIPPort, kAliceRTPPort,
                   AliceNetwork(), account("secret"));
    NatPhone bob("bob", s_net->server, kNatServerPrimary, kBobSIPPort, kBobRTPPort,
                 BobNetwork(false), account("bobsecret"));

    alice.Start(500, {});
    ASSERT_TRUE(alice.Process().WaitForLine("Registered")) << alice.Process().Output();
    bob.Start(900, {"alice"});
    ASSERT_TRUE(bob.Process().WaitForLine("line 1: Connected"))
        << bob.Process().Output() << alice.Process().Output() << registrar->Log();
    ASSERT_TRUE(alice.Process().WaitForLine(": Connected")) << alice.Process().Output();
    std::this_thread::sleep_for(kTalkTime);
    const std::vector<int16_t> aliceHeard = alice.Stop();
    ASSERT_TRUE(bob.Process().WaitForLine(": Hung up")) << bob.Process().Output();
    const std::vector<int16_t> bobHeard = bob.Stop();
    ExpectEachHeardTheOther(nat, aliceHeard, bobHeard, alice.Process().Output());
}

INSTANTIATE_TEST_SUITE_P(Nats, NatCall,
                         ::testing::Values(TNat{"FullCone", kFullConePre, kSnat},
                                           TNat{"PortRestrictedCone", "", kSnat}),
                         [](const ::testing::TestParamInfo<TNat>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
