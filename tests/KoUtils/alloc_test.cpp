// Allocator, clock widening, random numbers, GUIDs and byte reversal.
#include "KoAlloc.h"
#include "KoLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

TEST(KoAlloc, ZeroSizeGivesDistinctBlocks) {
    void* a = KoAlloc(0);
    void* b = KoAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    KoFree(&a);
    KoFree(&b);
}

TEST(KoAlloc, FreeNullsTheCallersPointer) {
    char* p = static_cast<char*>(KoAlloc(10));
    EXPECT_EQ(KoFree(&p), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(KoFree(&p), 0);
    EXPECT_EQ(p, nullptr);
}

TEST(KoAlloc, BlocksAreZeroFilledAndGrowthToo) {
    auto* p = static_cast<unsigned char*>(KoAlloc(100));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p[i], 0);
    std::memset(p, 0xAB, 100);
    // Shrink, then grow well past the original size: the old tail must not come back.
    p = static_cast<unsigned char*>(KoRealloc(p, 10));
    p = static_cast<unsigned char*>(KoRealloc(p, 5000));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(p[i], 0xAB);
    for (int i = 10; i < 5000; ++i)
        ASSERT_EQ(p[i], 0) << i;
    KoFree(&p);
    void* q = KoRealloc(nullptr, 7);
    ASSERT_NE(q, nullptr);
    KoFree(&q);
}

TEST(KoAlloc, CallocRefusesOverflow) {
    EXPECT_EQ(KoCalloc(SIZE_MAX / 2, 4), nullptr);
    void* p = KoCalloc(4, 8);
    ASSERT_NE(p, nullptr);
    KoFree(&p);
}

TEST(KoAlloc, StrDup) {
    EXPECT_EQ(KoStrDup(nullptr), nullptr);
    char* e = KoStrDup("");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], '\0');
    KoFree(&e);
    char* s = KoStrDup("sip:alice");
    EXPECT_STREQ(s, "sip:alice");
    delete[] s; // receivers free KoAlloc blocks with operator delete: one heap
}

TEST(KoAlloc, NewIsZeroFilledAndThrowsOnExhaustion) {
    struct Plain {
        int a;
        char b[32];
    };
    auto* p = new Plain; // default-initialised: the heap's zeros show through
    EXPECT_EQ(p->a, 0);
    delete p;
    EXPECT_THROW((void)operator new(SIZE_MAX / 2), std::bad_alloc);
}

TEST(KoTickWidener, WrapAndBackwardSteps) {
    struct Row {
        uint32_t last;
        uint64_t base;
        uint32_t now;
        uint64_t expected;
    } rows[] = {
        {0xFFFFFF00u, 0, 0x00000100u, 0x100000100ull},         // wrap
        {0xFFFFFF00u, 0x100000000ull, 0x100u, 0x200000100ull}, // second wrap
        {5000, 0, 4000, 4000},                                 // 1000 ms back: no wrap
        {0x10000000u, 0, 0x00000001u, 0x00000001ull},          // exactly 0x0FFFFFFF back
        {0x10000001u, 0, 0x00000001u, 0x100000001ull},         // one more: a wrap
        {100, 0, 200, 200},
    };
    for (const Row& r : rows) {
        KoTickWidener w{r.last, r.base};
        EXPECT_EQ(w.Widen(r.now), r.expected) << std::hex << r.last << " -> " << r.now;
        EXPECT_EQ(w.last, r.now);
    }
}

TEST(KoTick, Rises) {
    uint64_t a = KoGetTickCount64();
    uint64_t b = KoGetTickCount64();
    EXPECT_LE(a, b);
    EXPECT_EQ(KoGetWindowsVersion(), 0);
}

TEST(KoRandom, Bounds) {
    EXPECT_EQ(KoRandom(10, 10), 10u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t v = KoRandom(10, 0);
        ASSERT_LT(v, 10u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 10u);
}

TEST(KoCreateGuid, Version4AndDistinct) {
    GUID a, b;
    ASSERT_EQ(KoCreateGuid(&a), S_OK);
    ASSERT_EQ(KoCreateGuid(&b), S_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.Data3 >> 12, 4);
    EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

TEST(KoReverseBytes, Cases) {
    const unsigned char src[4] = {1, 2, 3, 4};
    unsigned char dst[4] = {9, 9, 9, 9};
    KoReverseBytes(dst, src, 4);
    EXPECT_EQ(std::memcmp(dst, "\x04\x03\x02\x01", 4), 0);
    unsigned char untouched[4] = {9, 9, 9, 9};
    KoReverseBytes(untouched, src, 0);
    KoReverseBytes(nullptr, src, 4);
    KoReverseBytes(untouched, nullptr, 4);
    EXPECT_EQ(std::memcmp(untouched, "\x09\x09\x09\x09", 4), 0);
}

TEST(KoInterlocked, EightThreads) {
    int32_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                KoInterlockedIncrement(&counter);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(KoInterlockedDecrement(&counter), 79999);
}

TEST(CKoSafeLock, HoldsUntilFullyUnlocked) {
    CKoLock lock;
    std::atomic<bool> entered{false};
    {
        CKoSafeLock guard(&lock, false);
        EXPECT_EQ(lock.GetLockCount(), 0); // constructed unlocked: untouched
        guard.Lock();
        guard.Lock();
        guard.Unlock();
        EXPECT_EQ(lock.GetLockCount(), 1); // entered once, still held
        lock.Lock();                       // recursive on the holding thread
        EXPECT_EQ(lock.GetLockCount(), 2);
        lock.Unlock();
        std::thread other([&] {
            lock.Lock();
            entered = true;
            lock.Unlock();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(entered.load());
        guard.Unlock(); // the last hold releases
        other.join();
    }
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(lock.GetLockCount(), 0);
}
