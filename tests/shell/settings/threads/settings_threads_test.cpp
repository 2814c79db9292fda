// The settings store from several threads: reads, memory overrides, undo and UI texts under
// the store's one lock, with every returned text a private copy.
#include "DovINIText.h"
#include "DovSettings.h"
#include "PlatformRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SettingsThreads, ConcurrentReadsAndMemoryWrites) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("softdial-settings-threads-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    setenv(platform::kRegistryFolderVariable, folder.c_str(), 1);
    CKoLock moduleLock;
    CDovSettingsStore store(&moduleLock);
    CDovSettingsStore* previous = DovSetSettingsStore(&store);
    store.LoadINIText("[s]\nShared=base\n[ui_messages]\nDialTone=tone\n", 44, true, false);

    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> wrongReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrongReads] {
            CKoString own = CKoString("s:Own") + static_cast<unsigned>(t);
            for (int i = 0; i < kRounds; ++i) {
                DovSetSettingInt(own, i + 1, true);
                if (DovGetSettingInt(own, -1) != i + 1) ++wrongReads;
                CKoString shared = DovGetSetting("s:Shared", "");
                if (shared.Compare("base") != 0 && shared.Compare("changed") != 0) ++wrongReads;
                if (DovGetUIMessage(0).Compare("tone") != 0) ++wrongReads;
                if (t == 0) {
                    DovSetSetting("s:Shared", "changed", true);
                    DovRemoveSettingOverride("s:Shared");
                }
            }
            DovRemoveSettingOverride(own);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrongReads.load(), 0);
    EXPECT_STREQ(DovGetSetting("s:Shared", "").GetString(), "base");
    EXPECT_STREQ(DovGetSetting("s:Own0", "gone").GetString(), "gone");
    DovSetSettingsStore(previous);
    unsetenv(platform::kRegistryFolderVariable);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace
