// References taken and dropped on eight threads at once end in exactly one destruction.
#include "KoReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_destroyed{0};

class CCounted : public CKoReference {
public:
    int payload = 42;

protected:
    ~CCounted() override {
        EXPECT_EQ(payload, 42);
        g_destroyed.fetch_add(1);
    }
};

} // namespace

TEST(CKoReferenceThreads, EightThreadsOneDestruction) {
    for (int round = 0; round < 20; ++round) {
        g_destroyed = 0;
        auto* object = new CCounted;
        constexpr int kThreads = 8;
        for (int t = 0; t < kThreads; ++t)
            object->Reference(); // one per thread
        std::atomic<int> zeros{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([object, &zeros, &go] {
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < 2000; ++i) {
                    object->Reference();
                    if (object->Unreference() == 0) zeros.fetch_add(1);
                }
                if (object->Unreference() == 0) zeros.fetch_add(1); // the thread's own
            });
        }
        go = true;
        if (object->Unreference() == 0) zeros.fetch_add(1); // the creator's
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(zeros.load(), 1);
        EXPECT_EQ(g_destroyed.load(), 1);
    }
}
