// A USB handset drives a whole run: the handset plug-in registers itself in the program's
// machine hive, softdial loads it, and through the handset's control socket the test lifts
// the handset, types a number on its keys, which is dialled after 4 s without a key, and puts
// it down again, which hangs the call up at sipp.
#include "../sip/sipp/SippPeer.h"
#include "../support/PollUntil.h"
#include "HandsetControl.h"
#include "RegistrarScenario.h"
#include "SoftdialProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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
using softdial_test::RegistrarAndCallee;
using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;

constexpr auto kWait = std::chrono::seconds(60);

// Waits for pred to hold, checking every 20 ms, for kWait at most.
bool Until(const std::function<bool()>& pred) {
    return test_support::PollUntil(pred, int(std::chrono::milliseconds(kWait).count()), 20);
}

int Count(const std::vector<std::string>& messages, const std::string& start) {
    int n = 0;
    for (const std::string& message : messages)
        n += message.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

TEST(HandsetCall, LiftDialOnTheKeysAndPutDownHangsUp) {
    const uint16_t port = SippPeer::FreePort();
    SippPeer peer(RegistrarAndCallee("handset"), port, {"-m", "3"});
    SoftdialWorld world;
    std::string socketPath;
    ASSERT_NO_FATAL_FAILURE(PrepareHandsetWorld(world, port, &socketPath));
    SoftdialProcess run(world, {});
    ASSERT_TRUE(run.WaitForLine("Registered")) << run.Output();
    struct stat st {};
    ASSERT_TRUE(Until([&] { return lstat(socketPath.c_str(), &st) == 0; })) << run.Output();
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    HandsetControl handset(socketPath);
    ASSERT_TRUE(handset.Connected());

    // The handset is synchronised at the host's first poll: it answers on hook.
    EXPECT_EQ(handset.Command("hook"), "hook on");
    EXPECT_EQ(handset.Command("lift"), "ok");
    for (int key : {5, 5, 5, 1, 2, 3, 4})
        EXPECT_EQ(handset.Command("key " + std::to_string(key)), "ok");
    ASSERT_TRUE(run.WaitForLine("line 1: Connected")) << run.Output();
    const std::vector<std::string> received = peer.Received();
    ASSERT_EQ(Count(received, "INVITE "), 1);
    for (const std::string& message : received) {
        if (message.rfind("INVITE ", 0) == 0) {
            EXPECT_EQ(message.substr(0, message.find('\n')),
                      "INVITE sip:5551234@127.0.0.1 SIP/2.0");
        }
    }

    // Put down, the handset hangs up (no hook flash is waited for).
    EXPECT_EQ(handset.Command("down"), "ok");
    EXPECT_TRUE(Until([&] { return Count(peer.Received(), "BYE ") == 1; })) << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
}

} // namespace
