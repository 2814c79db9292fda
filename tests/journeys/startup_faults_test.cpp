// Whole runs of softdial under faults: a second instance started while the first is not yet
// ready, hostile call targets, a bad settings file, a runtime folder that is not private, an
// over-long lock name, and SIGTERM while the settings download stalls.
#include "SoftdialProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

namespace {

using softdial_test::SoftdialProcess;
using softdial_test::SoftdialWorld;
namespace fs = softdial_test::fs;

constexpr char kStarted[] = "softdial: components started";
constexpr char kInstanceLock[] = "DovSoftdialF0446FF90C2C4f479BADDD7B959E0E55.lock";
constexpr int kEndedEarly = 255; // exit code of a program that returned -1

bool LockIsHeld(const fs::path& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

// A loopback HTTP server that takes connections (the kernel's backlog does) and never answers.
class StalledServer {
public:
    StalledServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback listener";
        port_ = ntohs(address.sin_port);
    }
    ~StalledServer() { close(fd_); }
    StalledServer(const StalledServer&) = delete;
    StalledServer& operator=(const StalledServer&) = delete;
    std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace

// The first instance holds its lock long before its window is published: a second one started
// in between waits for the window, and says truthfully what became of its target, which the
// log shows without its password or terminal escapes.
TEST(StartupFaults, ASecondInstanceStartedEarlyStillHandsOver) {
    SoftdialWorld world;
    SoftdialProcess first(world, {});
    const fs::path lock = world.RuntimeFolder() / kInstanceLock;
    for (int i = 0; i < 120000 && !LockIsHeld(lock); ++i) // 60 s at most
        usleep(500);
    ASSERT_TRUE(LockIsHeld(lock)) << first.Output();
    SoftdialProcess second(world, {"sip:bob:hunter2@example.org\x1b]0;owned\x07\x9b"
                                   "2J\xe9"});
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    EXPECT_NE(second.Find("call target sip:bob:***@example.org]0;owned2J\\xE9 handed over"),
              std::string::npos)
        << second.Output();
    EXPECT_TRUE(first.WaitForLine("call target: sip:bob:***@example.org]0;owned2J\\xE9"))
        << first.Output();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    for (const std::string& out : {first.Output(), second.Output()}) {
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
        EXPECT_EQ(out.find('\x9b'), std::string::npos) << out;
    }
}

TEST(StartupFaults, ABadSettingsFileIsKeptAsideAndTheRunGoesOn) {
    SoftdialWorld world;
    const fs::path hive = world.RegistryFolder() / "user.reg";
    std::ofstream(hive, std::ios::binary) << "\x01\x02 not a settings file";
    SoftdialProcess run(world, {"-headless"});
    ASSERT_TRUE(run.WaitForLine(kStarted)) << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    EXPECT_NE(run.Find("softdial: settings file " + hive.string() + " cannot be read (line 1"),
              std::string::npos)
        << run.Output();
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(world.RegistryFolder()))
        aside += entry.path().filename().string().rfind("user.reg.bad-", 0) == 0;
    EXPECT_EQ(aside, 1);
    // This run's settings were saved in the fresh file.
    std::ifstream in(hive);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("UpgradedRegistryAtPrivateBuildNumber"), std::string::npos) << text;
}

// The settings file cannot be locked (its lock file's name is taken by a folder, which even
// root cannot open for writing): the run goes on with its changes in memory, and the user is
// told once, on standard error and on the status line (echoed on the terminal when headless).
TEST(StartupFaults, ChangesThatCannotBeSavedAreToldOnce) {
    SoftdialWorld world;
    const fs::path hive = world.RegistryFolder() / "user.reg";
    fs::create_directory(world.RegistryFolder() / "user.reg.lock");
    SoftdialProcess run(world, {"-headless"});
    ASSERT_TRUE(run.WaitForLine(kStarted)) << run.Output();
    const std::string told = "settings file " + hive.string() + " cannot be saved (" +
                             hive.string() + ".lock cannot be opened: Is a directory)";
    // The status line takes it on its next tick.
    ASSERT_TRUE(run.WaitForLine(" " + told)) << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    const std::string out = run.Output();
    size_t lines = 0;
    for (size_t at = out.find(told); at != std::string::npos; at = out.find(told, at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << out; // the line on standard error and the status line's echo
    EXPECT_NE(out.find("softdial: " + told), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(hive));
}

TEST(StartupFaults, NoStartWithoutAPrivateRuntimeFolderOrWithAnOverlongLockName) {
    SoftdialWorld world;
    std::ofstream(world.RuntimeFolder()) << "a file where the folder belongs";
    SoftdialProcess blocked(world, {"-headless"});
    EXPECT_EQ(blocked.Wait(), kEndedEarly) << blocked.Output();
    EXPECT_NE(blocked.Find("no private folder to tell running copies apart: " +
                           world.RuntimeFolder().string() + " is not a folder"),
              std::string::npos)
        << blocked.Output();
    fs::remove(world.RuntimeFolder());

    SoftdialProcess overlong(world, {"-headless", "-m=" + std::string(300, 'n')});
    EXPECT_EQ(overlong.Wait(), kEndedEarly) << overlong.Output();
    EXPECT_NE(overlong.Find("the name given with -m= is too long"), std::string::npos)
        << overlong.Output();
}

TEST(StartupFaults, SigtermEndsAStalledSettingsDownload) {
    SoftdialWorld world;
    StalledServer server;
    world.WriteProgramFile("Calderix.ini",
                           "[message_window_settings]\nBackupCheckForMessagesURL=http://" +
                               server.HostAndPort() + "/settings?user=alice&password=opensesame\n");
    SoftdialProcess run(world, {"-headless"});
    ASSERT_TRUE(run.WaitForLine("softdial: fetching settings from " + server.HostAndPort()))
        << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    // Ended at once: nothing was started after the download gave up.
    EXPECT_NE(run.Find("quit before start-up ended"), std::string::npos) << run.Output();
    EXPECT_EQ(run.Find(kStarted), std::string::npos) << run.Output();
    EXPECT_EQ(run.Find("opensesame"), std::string::npos) << run.Output();
    EXPECT_EQ(run.Find("/settings"), std::string::npos) << run.Output();
}
