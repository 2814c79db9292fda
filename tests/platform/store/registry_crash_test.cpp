// The registry store under concurrent writers (threads and processes) and under writers killed
// at any moment: nothing written is lost and the file always parses.
#include "../../support/PollUntil.h"
#include "PlatformRegistry.h"
#include "PlatformRegistryHive.h"
#include "RegTestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Name(int writer, int i) {
    return std::string("w").append(std::to_string(writer)).append("_").append(std::to_string(i));
}

// A value whose every byte is the low byte of k, and whose length depends on k, so a file
// mixing two versions could not pass for either.
std::string State(uint32_t k) {
    std::string s(2048 + k % 512, static_cast<char>(k & 0xFF));
    s.append(reinterpret_cast<const char*>(&k), 4);
    return s;
}

bool StateNumber(const std::string& data, uint32_t* k) {
    if (data.size() < 4) return false;
    std::memcpy(k, data.data() + data.size() - 4, 4);
    return data == State(*k);
}

void WriteValues(int writer, int count) {
    for (int i = 0; i < count; ++i) {
        std::string n = Name(writer, i);
        if (!RegSetValue(RegHive::CurrentUser, "Shared\\Key", n, kRegSz, n.data(), n.size())) {
            ADD_FAILURE() << n;
        }
    }
}

} // namespace

using RegistryConcurrency = RegTestFolder;

TEST_F(RegistryConcurrency, ThreadsAndProcessesWritingAtOnceLoseNothing) {
    constexpr int kThreads = 8;
    constexpr int kProcesses = 2;
    constexpr int kEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                std::string n = Name(100 + p, i);
                if (!RegSetValue(RegHive::CurrentUser, "Shared\\Key", n, kRegSz, n.data(),
                                 n.size()))
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(WriteValues, t, kEach);
    for (auto& t : threads)
        t.join();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<RegValueInfo> values;
    ASSERT_TRUE(RegEnumValues(RegHive::CurrentUser, "Shared\\Key", &values));
    EXPECT_EQ(values.size(), static_cast<size_t>((kThreads + kProcesses) * kEach));
    auto check = [&](int writer) {
        for (int i = 0; i < kEach; ++i) {
            std::string data;
            ASSERT_TRUE(
                RegGetValue(RegHive::CurrentUser, "Shared\\Key", Name(writer, i), nullptr, &data));
            EXPECT_EQ(data, Name(writer, i));
        }
    };
    for (int t = 0; t < kThreads; ++t)
        check(t);
    for (int p = 0; p < kProcesses; ++p)
        check(100 + p);
}

TEST_F(RegistryConcurrency, AnotherProcessesChangeIsSeenWithinATick) {
    ASSERT_TRUE(RegSetValue(RegHive::LocalMachine, "K", "v", kRegSz, "before", 6));
    std::string data;
    ASSERT_TRUE(RegGetValue(RegHive::LocalMachine, "K", "v", nullptr, &data));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(RegSetValue(RegHive::LocalMachine, "K", "v", kRegSz, "after", 5) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Reads are served from memory for a moment; then the store looks at the file again.
    EXPECT_TRUE(test_support::PollUntil(
        [&] {
            return RegGetValue(RegHive::LocalMachine, "K", "v", nullptr, &data) && data == "after";
        },
        30000));
    // A write never starts from a stale copy: the other process's value is kept beside it.
    ASSERT_TRUE(RegSetValue(RegHive::LocalMachine, "K", "w", kRegSz, "mine", 4));
    ASSERT_TRUE(RegGetValue(RegHive::LocalMachine, "K", "v", nullptr, &data));
    EXPECT_EQ(data, "after");
}

TEST_F(RegistryConcurrency, AWriterKilledAtAnyMomentLeavesOldOrNewContents) {
    std::mt19937 random(12345);
    uint32_t last = 0;
    const std::string file = RegHiveFile(RegHive::CurrentUser);
    for (int round = 0; round < 60; ++round) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            bool told = false;
            for (uint32_t k = last + 1;; ++k) {
                std::string s = State(k);
                if (!RegSetValue(RegHive::CurrentUser, "Crash", "state", kRegBinary, s.data(),
                                 s.size()))
                    _exit(1);
                // A second value, so a kill may also land between two writes.
                if (!RegSetValue(RegHive::CurrentUser, "Crash", "count", kRegDword, &k, 4))
                    _exit(1);
                if (!told) {
                    told = write(ready[1], "r", 1) == 1;
                }
            }
        }
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        usleep(std::uniform_int_distribution<unsigned>(0, 4000)(random));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;

        reg::Hive hive;
        ASSERT_TRUE(hive.Parse(ReadText(file))) << "round " << round;
        const reg::Key* key = hive.FindKey("Crash");
        ASSERT_NE(key, nullptr);
        const reg::Value* state = reg::Hive::FindValue(*key, "state");
        const reg::Value* count = reg::Hive::FindValue(*key, "count");
        ASSERT_NE(state, nullptr);
        ASSERT_NE(count, nullptr);
        uint32_t k = 0;
        uint32_t n = 0;
        ASSERT_TRUE(StateNumber(state->data, &k)) << "round " << round;
        ASSERT_EQ(count->data.size(), 4u);
        std::memcpy(&n, count->data.data(), 4);
        // The count follows the state, one write behind at most; the writer confirmed its
        // first pair before it was killed, so both moved on.
        EXPECT_TRUE(n == k || n + 1 == k) << "state " << k << " count " << n;
        EXPECT_GT(n, last);
        last = n;
    }
    // The store is still usable after all those deaths, and cleans up after them.
    ASSERT_TRUE(RegSetValue(RegHive::CurrentUser, "Crash", "after", kRegSz, "ok", 2));
    EXPECT_NE(access((file + ".tmp").c_str(), F_OK), 0);
}
