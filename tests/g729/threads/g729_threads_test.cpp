// Every G.729 encoder and decoder keeps its own state: coders running on several threads at
// once produce exactly what each produces alone.
#include "codecLib.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// Encodes then decodes 100 frames of a tone through codecLib; returns the decoded samples.
std::vector<int16_t> roundTrip(int seed)
{
    std::vector<int16_t> pcm(8000);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] =
            static_cast<int16_t>(5000.0 * std::sin(0.01 * (seed + 3) * static_cast<double>(i)));
    codecLibHandle* enc = nullptr;
    codecLibHandle* dec = nullptr;
    codecLibOptions opt;
    codecLibQuery(0, 1, nullptr, &opt, 0);
    EXPECT_EQ(codecLibOpen(&enc, 0, 0, 0, 0), 0);
    EXPECT_EQ(codecLibOpen(&dec, 0, 1, 0, 0), 0);
    std::vector<int16_t> out;
    for (size_t f = 0; f + 80 <= pcm.size(); f += 80) {
        uint8_t bits[10];
        int32_t n = 80;
        int32_t cap = 10;
        codecLibEncode(enc, &pcm[f], &n, bits, &cap, &opt, 0);
        int16_t samples[80];
        int32_t bytes = cap;
        int32_t room = 80;
        codecLibDecode(dec, bits, &bytes, samples, &room, &opt, 0);
        out.insert(out.end(), samples, samples + room);
    }
    codecLibClose(enc, 0);
    codecLibClose(dec, 0);
    return out;
}

}  // namespace

TEST(G729Threads, CodersOnSeveralThreadsMatchTheirSingleThreadRuns)
{
    constexpr int kThreads = 4;
    std::vector<std::vector<int16_t>> alone;
    for (int t = 0; t < kThreads; t++)
        alone.push_back(roundTrip(t));
    std::vector<std::vector<int16_t>> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t, &together] { together[static_cast<size_t>(t)] = roundTrip(t); });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(together[static_cast<size_t>(t)], alone[static_cast<size_t>(t)]) << t;
}
