// A settings read (the permanent-mark and value registry reads, then one map lookup) with the
// full built-in configuration loaded; also reports how the real keys spread over the buckets.
#include "DovSettings.h"
#include "KoRegistry.h"
#include "PlatformRegistry.h"
#include "ResourceTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

struct BuiltinStore {
    BuiltinStore() {
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() / "softdial-bench-settings";
        std::filesystem::create_directories(folder);
        setenv(platform::kRegistryFolderVariable, folder.c_str(), 1);
        const SoftdialResource* builtin = FindResource("INI", 130);
        if (builtin != nullptr)
            store.LoadINIText(reinterpret_cast<const char*>(builtin->data), builtin->size, true,
                              false);
        for (const auto& entry : store.GetSettingsMap())
            keys.push_back(DovPrivateCopy(entry.key));
        // One user override, so the user hive file exists and every read parses it.
        KoRegWriteString(HKEY_CURRENT_USER, CDovSettingsStore::kDefaultSettingsRoot, "bench:Value",
                         "1");
    }
    CDovSettingsStore store;
    std::vector<CKoString> keys;
};

BuiltinStore& Builtin() {
    static BuiltinStore instance;
    return instance;
}

void BM_GetSettingWithRegistry(benchmark::State& state) {
    BuiltinStore& b = Builtin();
    size_t i = 0;
    for (auto _ : state) {
        CKoString value = b.store.GetSetting(b.keys[i], CKoString(), true);
        benchmark::DoNotOptimize(value.GetString());
        i = (i + 1) % b.keys.size();
    }
    state.counters["keys"] = static_cast<double>(b.keys.size());
}
BENCHMARK(BM_GetSettingWithRegistry);

void BM_GetSettingMapOnly(benchmark::State& state) {
    BuiltinStore& b = Builtin();
    size_t i = 0;
    for (auto _ : state) {
        CKoString value = b.store.GetSetting(b.keys[i], CKoString(), false);
        benchmark::DoNotOptimize(value.GetString());
        i = (i + 1) % b.keys.size();
    }
}
BENCHMARK(BM_GetSettingMapOnly);

// The hash reads only the first and last 8 bytes of a key, so keys of one section with a
// shared ending land together: the counters show the longest chain and the buckets in use.
void BM_BucketSpread(benchmark::State& state) {
    BuiltinStore& b = Builtin();
    std::vector<int> chains(CDovSettingsStore::kSettingsBuckets, 0);
    for (const CKoString& key : b.keys)
        ++chains[KoHashStringNoCase(key) % chains.size()];
    for (auto _ : state)
        benchmark::DoNotOptimize(chains.data());
    int used =
        static_cast<int>(std::count_if(chains.begin(), chains.end(), [](int n) { return n > 0; }));
    state.counters["keys"] = static_cast<double>(b.keys.size());
    state.counters["buckets_used"] = used;
    state.counters["longest_chain"] = *std::max_element(chains.begin(), chains.end());
    state.counters["mean_chain"] = used ? static_cast<double>(b.keys.size()) / used : 0.0;
}
BENCHMARK(BM_BucketSpread)->Iterations(1);

} // namespace
