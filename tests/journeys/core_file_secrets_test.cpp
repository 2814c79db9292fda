// A core file of a registered phone in a call holds none of its secrets: softdial registers
// with sipp (answering a digest challenge with the stored password), calls through it, and
// while the call runs it is made to dump core (SIGQUIT with its core limit raised; the
// kernel, like the program's own sanitizer, leaves out what is marked not to be dumped); the
// core is then searched for the stored password, the configuration file's passwords (the
// tunnel's one unused) and H(A1).
#include "../sip/sipp/SippPeer.h"
#include "DovSettingsStore.h"
#include "KoLock.h"
#include "KoMD5.h"
#include "RegistrarScenario.h"
#include "SoftdialProcess.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using sipptest::SippPeer;
using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;
namespace fs = softdial_test::fs;

constexpr char kStoredPassword[] = "Stored-9c41e7-quartz";
constexpr char kConfigPassword[] = "Config-52d8a0-walnut";
constexpr char kTunnelPassword[] = "Tunnel-e6b713-lantern";
constexpr char kRealm[] = "core.test";

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The texts of needles found in the file's data; its holes (pages never touched, which a core
// file leaves out as holes) are skipped.
std::vector<std::string> FoundIn(const std::string& path, const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {"(no file)"};
    size_t longest = 0;
    for (const std::string& needle : needles)
        longest = std::max(longest, needle.size());
    std::vector<char> buffer(size_t{1} << 20);
    off_t data = 0;
    while ((data = lseek(fd, data, SEEK_DATA)) >= 0) {
        const off_t hole = lseek(fd, data, SEEK_HOLE);
        // Each window overlaps the one before by a needle's length, so none is cut in two.
        for (off_t at = data; at < hole;) {
            const ssize_t got = pread(fd, buffer.data(), buffer.size(), at);
            if (got <= 0) break;
            const std::string_view window(buffer.data(), static_cast<size_t>(got));
            for (const std::string& needle : needles)
                if (window.find(needle) != std::string_view::npos &&
                    std::find(found.begin(), found.end(), needle) == found.end())
                    found.push_back(needle);
            if (static_cast<size_t>(got) <= longest) break;
            at += got - static_cast<off_t>(longest);
        }
        data = hole;
    }
    close(fd);
    return found;
}

// The user hive holds the digest password as the program stores it: enciphered.
void StorePassword(const SoftdialWorld& world) {
    setenv("SOFTDIAL_REGISTRY_DIR", world.RegistryFolder().c_str(), 1);
    CKoLock lock;
    CDovSettingsStore store(&lock);
    store.SetPasswordSetting("general:Password", kStoredPassword, false);
    unsetenv("SOFTDIAL_REGISTRY_DIR");
}

std::string HA1() {
    CKoMD5 md5;
    md5.Reset();
    md5.WriteString((std::string("alice:") + kRealm + ":" + kStoredPassword).c_str());
    md5.Flush();
    return md5.GetDigestString().GetString();
}

TEST(SecretsInCoreFiles, ACoreOfAPhoneInACallHoldsNoPassword) {
    const uint16_t port = SippPeer::FreePort();
    // sipp waits as long as the slowest start of a sanitized program on a loaded machine.
    SippPeer peer(softdial_test::RegistrarAndCallee("core", kRealm), port,
                  {"-m", "3", "-timeout", "600s"});
    SoftdialWorld world;
    StorePassword(world);
    ASSERT_EQ(world.RegistryText().find(kStoredPassword), std::string::npos);
    world.AddEnvironment("SOFTDIAL_AUDIO=null");
    // The sanitizer would turn core files off, and it leaves its own shadow memory out of them.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    world.AddEnvironment(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                         ":disable_coredump=0:use_madv_dontdump=1");
    world.WriteProgramFile(
        "Calderix.ini",
        "[general]\nUsername=alice\nDisplayName=Alice\nPassword=" + std::string(kConfigPassword) +
            "\nDomain=127.0.0.1\nProxyServer=127.0.0.1:" + std::to_string(port) +
            "\nProxyServerEnabled=1\n[burrow]\nBurrowPassword=\"" + kTunnelPassword +
            "\"\n[settings]\nSIPMessagesUseRPort=1\n[custom_login]\nServer=\n"
            "[audio_tuning_wizard]\nShownAudioTuningWizardOnce=1\n[STUN]\nForceFirewallType=0\n"
            "[hosts]\nListenSIPPort=" +
            std::to_string(SippPeer::FreePort()) +
            "\nListenRTTPBasePort=" + std::to_string(test_support::FreeMediaBasePort()) + "\n");
    SoftdialProcess run(world, {"-headless", "5551234"});
    ASSERT_TRUE(run.WaitForLine("line 1: Connected")) << run.Output();
    // The registration answered the challenge: the stored password was used.
    bool authorized = false;
    for (const std::string& message : peer.Received())
        authorized = authorized || (message.rfind("REGISTER ", 0) == 0 &&
                                    message.find("Authorization: Digest") != std::string::npos);
    EXPECT_TRUE(authorized);

    // The kernel writes "core" into the process's folder (the world's) unless the machine
    // sends cores elsewhere, which a test does not change.
    const std::string pattern = ReadWhole("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos ||
        pattern.find('%') != std::string::npos)
        GTEST_SKIP() << "core files go elsewhere on this machine: " << pattern;
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(run.Pid(), RLIMIT_CORE, &unlimited, nullptr), 0);
    run.Signal(SIGQUIT);
    EXPECT_EQ(run.Wait(), -1) << run.Output();
    std::string core = (world.Root() / "core").string();
    if (!fs::exists(core)) core += "." + std::to_string(run.Pid());
    ASSERT_TRUE(fs::exists(core)) << run.Output();
    const std::vector<std::string> found =
        FoundIn(core, {"UpgradedRegistryAtPrivateBuildNumber", kStoredPassword, kConfigPassword,
                       kTunnelPassword, HA1()});
    auto has = [&](const std::string& text) {
        return std::find(found.begin(), found.end(), text) != found.end();
    };
    // A core at all: its settings (from the heap) are in it.
    ASSERT_TRUE(has("UpgradedRegistryAtPrivateBuildNumber"));
    for (const std::string& secret : {std::string(kStoredPassword), std::string(kConfigPassword),
                                      std::string(kTunnelPassword), HA1()})
        EXPECT_FALSE(has(secret)) << secret;
}

} // namespace
