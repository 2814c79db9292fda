// A call held by the far end, through the whole softdial program: sipp calls it, it answers
// by itself, and sipp names a socket of the test as its media address. When sipp holds the
// call (sendonly) the phone answers recvonly and its audio stops, leaving keep-alives only;
// when sipp takes the call back the audio comes again.
#include "../sip/sipp/SippMessages.h"
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "../support/FreePorts.h"
#include "../support/LoopbackUDP.h"
#include "SoftdialProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;

constexpr int kPCMU = 0;
constexpr int kKeepAlive = 13; // the payload number of the phone's keep-alives

// sipp's offer with its media at 127.0.0.1:port and a direction line (empty: none).
std::string Offer(uint16_t port, const std::string& attribute) {
    std::string body = "      v=0\n      o=sipp 1 1 IN IP4 [local_ip]\n      s=-\n"
                       "      c=IN IP4 127.0.0.1\n      t=0 0\n      m=audio " +
                       std::to_string(port) + " RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n";
    if (!attribute.empty()) body += "      " + attribute + "\n";
    return body;
}

// sipp calls the phone, holds the call after a while, takes it back and hangs up.
std::string HoldingCaller(const std::string& uri, uint16_t mediaPort) {
    using namespace sipptest;
    const std::string plain = Offer(mediaPort, "");
    const std::string held = Offer(mediaPort, "a=sendonly");
    auto reinvite = [&](const std::string& cseq, const std::string& body) {
        return Request("INVITE", uri, true, "", cseq, "", true, body.c_str()) + Recv("100", true) +
               Recv("200") + Request("ACK", uri, false, "", cseq);
    };
    auto pause = [](int ms) { return "  <pause milliseconds=\"" + std::to_string(ms) + "\" />\n"; };
    return Scenario("holding",
                    Request("INVITE", uri, true, "", "1", kInviteBranch, true, plain.c_str()) +
                        Recv("100", true) + "  <recv response=\"180\" optional=\"true\" />\n" +
                        "  <recv response=\"200\" rrs=\"true\" />\n" +
                        Request("ACK", uri, false, "", "1") + pause(1500) + reinvite("2", held) +
                        pause(4000) + reinvite("3", plain) + pause(1500) +
                        Request("BYE", uri, false, "", "4") + Recv("200"));
}

TEST(HeldCall, AudioStopsWhileTheFarEndHoldsAndComesBack) {
    const uint16_t sipPort = test_support::FreeLoopbackPort();
    SoftdialWorld world;
    world.AddEnvironment("SOFTDIAL_AUDIO=null");
    // Loopback only, no registration; the call is answered at once; the silent microphone
    // is sent as audio, and a keep-alive goes after 500 ms without a packet, so that a hold
    // shows them.
    world.WriteProgramFile(
        "Calderix.ini",
        "[general]\nUsername=alice\nDisplayName=alice\nDomain=127.0.0.69\nDirectDialIP=1\n"
        "[settings]\nAutoAnswerEnabled=1\nSecondsUntilAutoAnswer=0\n"
        "SendRTPKeepAliveMessagesFrequencyInMilliseconds=500\nTransmitSilence=1\n"
        "[custom_login]\nServer=\n[audio_tuning_wizard]\nShownAudioTuningWizardOnce=1\n"
        "[STUN]\nForceFirewallType=0\nDiscoverLocalIPServer=\n[burrow]\nBurrowHost=\n"
        "[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=127.0.0.69\n"
        "ListenRTTPAddress=127.0.0.69\nListenSIPPort=" +
            std::to_string(sipPort) +
            "\nListenRTTPBasePort=" + std::to_string(test_support::FreeLoopbackPortPair()) +
            "\n[g711a]\nEnabled=0\n[gsm]\nEnabled=0\n[g729]\nEnabled=0\n[iLBC]\nEnabled=0\n"
            "[Speex]\nEnabled=0\n");
    SoftdialProcess phone(world, {"-headless"});
    ASSERT_TRUE(phone.WaitForLine("Registered")) << phone.Output();

    test_support::CLoopbackUDP media;
    ASSERT_TRUE(media.Bound());
    const std::string address = "127.0.0.69:" + std::to_string(sipPort);
    sipptest::SippPeer peer(HoldingCaller("sip:alice@" + address, media.Port()),
                            test_support::FreeLoopbackPort(), {address, "-timeout", "60s"});
    // The payload numbers of what reached the media socket, in order.
    std::vector<int> payloads;
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status == -1 && std::chrono::steady_clock::now() < end) {
        const std::vector<uint8_t> packet = media.ReceiveBytes(20);
        if (packet.size() >= 12) payloads.push_back(packet[1] & 0x7F);
        if (packet.empty()) status = peer.Wait(std::chrono::milliseconds(0));
    }
    ASSERT_EQ(status, 0) << peer.Log("_errors.log") << phone.Output();
    phone.Signal(SIGTERM);
    EXPECT_EQ(phone.Wait(), 0) << phone.Output();

    std::vector<std::string> answers;
    for (const std::string& message : peer.Received())
        if (message.rfind("SIP/2.0 200", 0) == 0 &&
            sipptest::Header(message, "CSeq").find("INVITE") != std::string::npos)
            answers.push_back(message);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(sipptest::HasLine(answers[1], "a=recvonly")) << answers[1];
    EXPECT_TRUE(sipptest::HasLine(answers[2], "a=sendrecv")) << answers[2];

    // The hold is the longest run of keep-alives: several of them (each after 500 ms without
    // a packet), and no audio among them; audio before it and after it.
    size_t runStart = 0, runLength = 0;
    for (size_t i = 0, start = 0; i < payloads.size(); ++i) {
        if (payloads[i] != kKeepAlive) {
            start = i + 1;
            continue;
        }
        if (i + 1 - start > runLength) runStart = start, runLength = i + 1 - start;
    }
    const auto audio = [&](size_t from, size_t to) {
        return std::count(payloads.begin() + static_cast<long>(from),
                          payloads.begin() + static_cast<long>(to), kPCMU);
    };
    EXPECT_GE(runLength, 3u);
    EXPECT_GE(audio(0, runStart), 25) << "before the hold";
    EXPECT_GE(audio(runStart + runLength, payloads.size()), 25) << "after the resume";
    EXPECT_EQ(audio(0, payloads.size()) +
                  static_cast<long>(std::count(payloads.begin(), payloads.end(), kKeepAlive)),
              static_cast<long>(payloads.size()))
        << "only audio and keep-alives";
}

} // namespace
