// CKoString copy/append/find and CKoListMap insert/lookup of 3000 "section:key" settings
// keys, side by side with std::string and std::unordered_map in the same run. After the
// table, one line per pair gives Ko's time as a ratio of the standard library's (below 1.0
// is faster), and the bucket spread of the keys in the settings store's 3607 buckets.
#include "KoListMap.h"
#include "KoString.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kBuckets = 3607; // the settings store's table

// 30 sections of 100 keys each, shaped like the configuration's names.
const std::vector<std::string>& SettingKeys() {
    // Built on the first call and kept for the whole run, so later calls return the same vector
    // and the references stay valid.
    static const std::vector<std::string> keys = [] {
        const char* sections[] = {
            "settings", "audio",  "sip",   "network", "ui_messages", "codecs", "proxy0", "proxy1",
            "proxy2",   "proxy3", "line1", "line2",   "line3",       "line4",  "line5",  "line6",
            "line7",    "line8",  "stun",  "burrow",  "murmur",      "skin",   "menu",   "contacts",
            "http",     "urls",   "ring",  "usb",     "permanent",   "debug"};
        const char* heads[] = {"Total", "Mic",    "Speaker", "Ring", "Proxy", "Register", "Dial",
                               "Auto",  "Use",    "Show",    "Max",  "Min",   "Default",  "Last",
                               "Echo",  "Jitter", "Codec",   "Port", "Local", "Remote"};
        const char* tails[] = {"Lines", "Volume", "Address", "Timeout", "Enabled"};
        std::vector<std::string> out;
        // k % 20 picks the head and k / 20 the tail, so k = 0..99 runs through the 20 x 5 pairs
        // without a repeat. For example k = 47 takes heads[7] and tails[2] and gives
        // "settings:AutoAddress".
        for (const char* section : sections)
            for (int k = 0; k < 100; ++k)
                out.push_back(std::string(section) + ":" + heads[k % 20] + tails[k / 20]);
        return out;
    }();
    return keys;
}

// The same keys in the same order as SettingKeys(), converted once, so that both libraries do the
// same work and the lookup loops don't pay for building keys.
const std::vector<CKoString>& KoKeys() {
    static const std::vector<CKoString> keys = [] {
        std::vector<CKoString> out;
        for (const auto& k : SettingKeys())
            out.emplace_back(k.c_str());
        return out;
    }();
    return keys;
}

// Must agree with NoCaseEqual: keys that compare equal have to hash alike, or the map would search
// the wrong bucket. Folding a copy to lower case first ensures this for ASCII letters, and the
// cost of that copy counts in the measured time.
struct NoCaseHash {
    size_t operator()(const std::string& s) const {
        std::string folded(s);
        for (char& c : folded)
            c = KoAsciiToLower(c);
        return std::hash<std::string>()(folded);
    }
};
struct NoCaseEqual {
    bool operator()(const std::string& a, const std::string& b) const {
        // The length test comes first, so the comparison runs over a count that is valid for both
        // strings, and a key never equals its own prefix.
        return a.size() == b.size() && KoStrNICmp(a.c_str(), b.c_str(), a.size()) == 0;
    }
};
using StdMap = std::unordered_map<std::string, std::string>;
using StdNoCaseMap = std::unordered_map<std::string, std::string, NoCaseHash, NoCaseEqual>;
using KoMap = CKoListMap<CKoString, CKoString>;

// The searched header stands near the end, behind near misses: "Contact" shares its first four
// letters and "Content-Type" its first eight characters, so a search has to drop partial matches
// on the way.
const char kText[] = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK776asdhds\r\n"
                     "To: Bob <sip:bob@example.com>;tag=a6c85cf\r\nFrom: Alice <sip:alice@example."
                     "com>;tag=1928301774\r\nCall-ID: a84b4c76e66710@pc33.example.com\r\nCSeq: 3"
                     "14159 INVITE\r\nContact: <sip:bob@192.0.2.4>\r\nContent-Type: application/s"
                     "dp\r\nContent-Length: 131\r\n\r\n";

void Ko_StringCopy(benchmark::State& state) {
    // At 43 characters the text is too long for the usual in-object buffer of std::string, so the
    // standard side has to allocate for its copy as well.
    CKoString source("settings:TotalLines=some value of a setting");
    for (auto _ : state) {
        CKoString copy(source);
        benchmark::DoNotOptimize(copy.GetString());
    }
}
void Std_StringCopy(benchmark::State& state) {
    std::string source("settings:TotalLines=some value of a setting");
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

void Ko_StringAppend(benchmark::State& state) {
    for (auto _ : state) {
        // Starts empty in each pass, so the measured time covers the growth from nothing to 400
        // characters, including whatever reallocation that takes.
        CKoString s;
        for (int i = 0; i < 100; ++i)
            s += "abc;";
        benchmark::DoNotOptimize(s.GetString());
    }
}
void Std_StringAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 100; ++i)
            s += "abc;";
        benchmark::DoNotOptimize(s.data());
    }
}

void Ko_StringFind(benchmark::State& state) {
    CKoString text(kText);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.Find(0, "Content-Length:"));
}
void Std_StringFind(benchmark::State& state) {
    std::string text(kText);
    for (auto _ : state)
        benchmark::DoNotOptimize(text.find("Content-Length:"));
}

template <bool IgnoreCase> void FillKo(KoMap& map) {
    for (const CKoString& key : KoKeys())
        map[key] = "value";
}
// operator[] first creates the entry with an empty value and then assigns to it. The keys differ
// even without regard to case, so both kinds of map end up with 3000 entries.
template <class Map> void FillStd(Map& map) {
    for (const std::string& key : SettingKeys())
        map[key] = "value";
}

template <bool IgnoreCase> void Ko_MapInsert(benchmark::State& state) {
    for (auto _ : state) {
        // Constructed inside the loop: setting up the table and destroying the filled map are
        // timed along with the inserts, as in Std_MapInsert.
        KoMap map(IgnoreCase, kBuckets, 10);
        FillKo<IgnoreCase>(map);
        benchmark::DoNotOptimize(map.GetCount());
    }
}
template <class Map> void Std_MapInsert(benchmark::State& state) {
    for (auto _ : state) {
        // The argument is a minimum bucket count. With the default maximum load factor of 1, 3000
        // keys fit without a rehash, so growth of the table doesn't distort the comparison.
        Map map(kBuckets);
        FillStd(map);
        benchmark::DoNotOptimize(map.size());
    }
}

template <bool IgnoreCase> void Ko_MapLookup(benchmark::State& state) {
    // Filled before the loop, so only lookups are timed. One iteration looks up the whole key set,
    // which makes the reported time that of 3000 successful lookups, not of one.
    KoMap map(IgnoreCase, kBuckets, 10);
    FillKo<IgnoreCase>(map);
    for (auto _ : state)
        for (const CKoString& key : KoKeys())
            benchmark::DoNotOptimize(map.GetNodeAt(key));
}
template <class Map> void Std_MapLookup(benchmark::State& state) {
    Map map(kBuckets);
    FillStd(map);
    for (auto _ : state)
        for (const std::string& key : SettingKeys())
            benchmark::DoNotOptimize(map.find(key));
}

// PrintRatios pairs runs by name: what follows "Ko_" must be the same as what follows "Std_". The
// templates get explicit names for this, since their default names would carry the template
// arguments and find no partner.
BENCHMARK(Ko_StringCopy);
BENCHMARK(Std_StringCopy);
BENCHMARK(Ko_StringAppend);
BENCHMARK(Std_StringAppend);
BENCHMARK(Ko_StringFind);
BENCHMARK(Std_StringFind);
BENCHMARK(Ko_MapInsert<false>)->Name("Ko_MapInsert");
BENCHMARK(Std_MapInsert<StdMap>)->Name("Std_MapInsert");
BENCHMARK(Ko_MapInsert<true>)->Name("Ko_MapInsertNoCase");
BENCHMARK(Std_MapInsert<StdNoCaseMap>)->Name("Std_MapInsertNoCase");
BENCHMARK(Ko_MapLookup<false>)->Name("Ko_MapLookup");
BENCHMARK(Std_MapLookup<StdMap>)->Name("Std_MapLookup");
BENCHMARK(Ko_MapLookup<true>)->Name("Ko_MapLookupNoCase");
BENCHMARK(Std_MapLookup<StdNoCaseMap>)->Name("Std_MapLookupNoCase");

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // A later run with the same name replaces the earlier one. The time is in the run's own
        // unit, so the "ns" that PrintRatios prints holds as long as the benchmarks keep the
        // default unit.
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }

    void PrintRatios() const {
        std::printf("\nKo time / standard library time (below 1.0 = Ko faster):\n");
        for (const auto& [name, time] : m_times) {
            if (name.rfind("Ko_", 0) != 0) continue;
            // Swaps the prefix to find the partner: "Ko_MapInsert" looks for "Std_MapInsert". A
            // partner can be absent when a filter selects only some benchmarks; such a pair is
            // skipped, as is a zero time, which can't be divided by.
            auto ref = m_times.find("Std_" + name.substr(3));
            if (ref == m_times.end() || ref->second <= 0) continue;
            std::printf("  %-20s %10.1f ns vs %10.1f ns  ratio %.2f\n", name.c_str() + 3, time,
                        ref->second, time / ref->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

// How the key hash spreads the 3000 keys over the settings store's buckets.
void PrintSpread() {
    std::vector<int> chains(kBuckets);
    for (const CKoString& key : KoKeys())
        ++chains[KoHashStringNoCase(key) % kBuckets];
    int used = 0, longest = 0;
    double probes = 0;
    for (int n : chains) {
        used += n > 0;
        longest = std::max(longest, n);
        // Finding each key of a chain once visits 1 + 2 + ... + n nodes, so a chain of 3 adds 6.
        // The sum divided by the number of keys is the average for a successful lookup.
        probes += n * (n + 1) / 2.0;
    }
    std::printf("\nKoHashStringNoCase over %zu keys, %u buckets: %d buckets used, longest chain "
                "%d, %.2f nodes visited per successful lookup\n",
                KoKeys().size(), kBuckets, used, longest, probes / double(KoKeys().size()));
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes the flags it knows out of argv; whatever is left counts as an error and
    // ends the program before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, because ReportRuns fills the table of times while the benchmarks
    // execute.
    reporter.PrintRatios();
    PrintSpread();
    benchmark::Shutdown();
    return 0;
}
