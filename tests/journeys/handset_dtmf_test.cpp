// Digits typed on a USB handset during a call reach the far end as RFC 2833 telephone events,
// each key once, with the program headless and with its window (Qt's offscreen platform):
// sipp is registrar and callee, and its SDP points the media at a socket of this test, which
// reads the events off the wire.
#include "../sip/sipp/SippPeer.h"
#include "../support/LoopbackUDP.h"
#include "../support/PollUntil.h"
#include "HandsetControl.h"
#include "RegistrarScenario.h"
#include "SoftdialProcess.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using sipptest::SippPeer;
using softdial_test::HandsetControl;
using softdial_test::PrepareHandsetWorld;
using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;

constexpr int kWaitMs = 60000;
constexpr uint8_t kEventPayload = 101;

bool Until(const std::function<bool()>& pred) {
    return test_support::PollUntil(pred, kWaitMs, 20);
}

// Registrar and callee whose answer offers PCMU and telephone events on mediaPort.
std::string RegistrarAndEventCallee(uint16_t mediaPort) {
    return softdial_test::RegistrarAndCallee(
        "events", {},
        "      c=IN IP4 127.0.0.1\n      t=0 0\n      m=audio " + std::to_string(mediaPort) +
            " RTP/AVP 0 101\n      a=rtpmap:0 PCMU/8000\n"
            "      a=rtpmap:101 telephone-event/8000\n      a=fmtp:101 0-15\n");
}

// The telephone events seen on the media socket: one per event timestamp (RFC 4733 section
// 2.5.1.1: every packet of one event carries its start timestamp), in the order they began.
struct SEventLog {
    std::vector<int> codes;
    std::map<uint32_t, int> byTimestamp;

    void Take(const std::vector<uint8_t>& packet) {
        if (packet.size() < 16 || (packet[0] >> 6) != 2 || (packet[1] & 0x7F) != kEventPayload)
            return;
        const uint32_t timestamp = uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 |
                                   uint32_t(packet[6]) << 8 | packet[7];
        if (byTimestamp.emplace(timestamp, packet[12]).second) codes.push_back(packet[12]);
    }
};

class HandsetDTMF : public ::testing::TestWithParam<bool> {};

TEST_P(HandsetDTMF, EveryKeySendsItsDigitOnceAsATelephoneEvent) {
    const bool headless = GetParam();
    test_support::CLoopbackUDP media;
    ASSERT_TRUE(media.Bound());
    const uint16_t port = SippPeer::FreePort();
    SippPeer peer(RegistrarAndEventCallee(media.Port()), port, {"-m", "3"});
    SoftdialWorld world;
    std::string socketPath;
    ASSERT_NO_FATAL_FAILURE(PrepareHandsetWorld(world, port, &socketPath));
    SoftdialProcess run(world, headless ? std::vector<std::string>{"-headless"}
                                        : std::vector<std::string>{});
    ASSERT_TRUE(run.WaitForLine("Registered")) << run.Output();
    struct stat st {};
    ASSERT_TRUE(Until([&] { return lstat(socketPath.c_str(), &st) == 0; })) << run.Output();
    HandsetControl handset(socketPath);
    ASSERT_TRUE(handset.Connected());
    EXPECT_EQ(handset.Command("hook"), "hook on");

    // Dialled on the handset's keys, so those keys were pressed once before the call.
    EXPECT_EQ(handset.Command("lift"), "ok");
    for (int key : {5, 5, 5, 1, 2, 3, 4, 11})
        EXPECT_EQ(handset.Command("key " + std::to_string(key)), "ok");
    ASSERT_TRUE(run.WaitForLine("line 1: Connected")) << run.Output();

    // Every key of the pad, then one key twice: 10 is '*' and 11 '#', which are also their
    // RFC 4733 event codes.
    const std::vector<int> keys = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 11, 5, 5};
    for (int key : keys)
        EXPECT_EQ(handset.Command("key " + std::to_string(key)), "ok");
    SEventLog events;
    ASSERT_TRUE(Until([&] {
        for (;;) {
            const std::vector<uint8_t> packet = media.ReceiveBytes(0);
            if (packet.empty()) break;
            events.Take(packet);
        }
        return events.codes.size() >= keys.size();
    })) << events.codes.size()
        << " events\n"
        << run.Output();
    EXPECT_EQ(events.codes, keys);

    EXPECT_EQ(handset.Command("down"), "ok");
    EXPECT_TRUE(Until([&] {
        const std::vector<std::string> received = peer.Received();
        for (const std::string& message : received)
            if (message.rfind("BYE ", 0) == 0) return true;
        return false;
    })) << run.Output();
    // No event came after the last key.
    for (std::vector<uint8_t> packet = media.ReceiveBytes(200); !packet.empty();
         packet = media.ReceiveBytes(0))
        events.Take(packet);
    EXPECT_EQ(events.codes, keys);
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(HeadlessAndWindowed, HandsetDTMF, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Headless" : "Windowed";
                         });

} // namespace
