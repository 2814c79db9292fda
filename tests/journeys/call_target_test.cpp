// The call target of the command line: softdial registers with sipp as its registrar and
// proxy, and once the registration is reported it calls the target through the same sipp,
// which answers; headless and with the window (on Qt's offscreen platform).
#include "../sip/sipp/SippPeer.h"
#include "RegistrarScenario.h"
#include "SoftdialProcess.h"

#include <string>
#include <vector>

namespace {

using sipptest::SippPeer;
using softdial_test::RegistrarAndCallee;
using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;

// The request line of the first INVITE sipp received, and whether a REGISTER came first.
struct TReceived {
    std::string inviteLine;
    bool registeredFirst = false;
};

TReceived Received(const SippPeer& peer) {
    TReceived received;
    bool registered = false;
    for (const std::string& message : peer.Received()) {
        if (message.rfind("REGISTER ", 0) == 0) registered = true;
        if (message.rfind("INVITE ", 0) == 0 && received.inviteLine.empty()) {
            received.inviteLine = message.substr(0, message.find('\n'));
            received.registeredFirst = registered;
        }
    }
    return received;
}

class CallTarget : public ::testing::TestWithParam<bool> {};

TEST_P(CallTarget, IsDialledOnceTheRegistrationIsReported) {
    const bool headless = GetParam();
    const uint16_t port = SippPeer::FreePort();
    // Registration, call, and the REGISTER that ends the registration at the exit.
    SippPeer peer(RegistrarAndCallee("target"), port, {"-m", "3"});
    SoftdialWorld world;
    world.AddEnvironment("SOFTDIAL_AUDIO=null");
    world.WriteProgramFile(
        "Calderix.ini", "[general]\nUsername=alice\nDisplayName=Alice\nPassword=secret\n"
                        "Domain=127.0.0.1\nProxyServer=127.0.0.1:" +
                            std::to_string(port) +
                            "\nProxyServerEnabled=1\n[settings]\nSIPMessagesUseRPort=1\n"
                            "[custom_login]\nServer=\n[audio_tuning_wizard]\n"
                            "ShownAudioTuningWizardOnce=1\n[STUN]\nForceFirewallType=0\n[hosts]\n"
                            "ListenSIPPort=" +
                            std::to_string(SippPeer::FreePort()) + "\nListenRTTPBasePort=" +
                            std::to_string(test_support::FreeMediaBasePort()) + "\n");
    std::vector<std::string> args = {"5551234"};
    if (headless) args.insert(args.begin(), "-headless");
    SoftdialProcess run(world, args);
    // The phone tells its line states on the terminal while nobody sees a window.
    ASSERT_TRUE(run.WaitForLine("line 1: Connected")) << run.Output();
    const TReceived received = Received(peer);
    EXPECT_EQ(received.inviteLine, "INVITE sip:5551234@127.0.0.1 SIP/2.0");
    EXPECT_TRUE(received.registeredFirst);
    EXPECT_LT(run.Find("Registered"), run.Find("line 1: Connected")) << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
}

INSTANTIATE_TEST_SUITE_P(HeadlessAndWindowed, CallTarget, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Headless" : "Windowed";
                         });

} // namespace
