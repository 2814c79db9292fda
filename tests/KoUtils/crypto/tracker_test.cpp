// CKoNumberOccurranceTracker: seen/unseen per number, level layout, reset and the memory cap.
#include "KoNumberOccurranceTracker.h"

#include <gtest/gtest.h>

TEST(CKoNumberOccurranceTracker, FirstTestIsFalseThenTrue) {
    CKoNumberOccurranceTracker t;
    t.Init();
    EXPECT_FALSE(t.TestAndSet(0));
    EXPECT_TRUE(t.TestAndSet(0));
    EXPECT_EQ(t.Record(0), KoOccurrence::Seen);
    EXPECT_EQ(t.Record(1), KoOccurrence::New);
}

TEST(CKoNumberOccurranceTracker, NeighboursStayApart) {
    struct Row {
        DWORD a, b;
        uint32_t tables, leaves; // after recording both
        bool sameByte;
    } rows[] = {
        {0xFFFFFFFFu, 0, 2, 2, false}, // different root entries
        {4095, 4096, 1, 2, false},     // different leaves of one table
        {7, 8, 1, 1, false},           // different bytes of one leaf
        {8, 15, 1, 1, true},           // one byte, different bits
    };
    for (const Row& r : rows) {
        CKoNumberOccurranceTracker t;
        t.Init();
        EXPECT_FALSE(t.TestAndSet(r.a));
        EXPECT_FALSE(t.IsSet(r.b));
        EXPECT_FALSE(t.TestAndSet(r.b));
        EXPECT_TRUE(t.IsSet(r.a));
        EXPECT_EQ(t.GetTableCount(), r.tables) << r.a;
        EXPECT_EQ(t.GetLeafCount(), r.leaves) << r.a;
        EXPECT_EQ(t.FindByte(r.a) == t.FindByte(r.b), r.sameByte) << r.a;
    }
}

TEST(CKoNumberOccurranceTracker, TestingNeverAllocates) {
    CKoNumberOccurranceTracker t;
    t.Init();
    t.Set(100);
    for (DWORD n : {0u, 99u, 5000u, 0x12345678u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(t.IsSet(n));
        EXPECT_EQ(t.FindByte(n) == nullptr, n >= 4096);
    }
    EXPECT_EQ(t.GetTableCount(), 1u);
    EXPECT_EQ(t.GetLeafCount(), 1u);
}

TEST(CKoNumberOccurranceTracker, CountingUpUsesOneLeafPer4096) {
    CKoNumberOccurranceTracker t;
    t.Init();
    for (DWORD n = 1; n <= 10000; ++n)
        ASSERT_FALSE(t.TestAndSet(n)) << n;
    for (DWORD n = 1; n <= 10000; ++n)
        ASSERT_TRUE(t.TestAndSet(n)) << n;
    EXPECT_EQ(t.GetTableCount(), 1u);
    EXPECT_EQ(t.GetLeafCount(), 3u);
}

TEST(CKoNumberOccurranceTracker, ResetForgetsEverything) {
    CKoNumberOccurranceTracker t;
    t.Init();
    for (DWORD n : {1u, 2u, 0x80000000u})
        t.Set(n);
    t.Reset();
    for (DWORD n : {1u, 2u, 0x80000000u})
        EXPECT_FALSE(t.IsSet(n));
    EXPECT_EQ(t.GetLeafCount(), 0u);
    EXPECT_FALSE(t.TestAndSet(1));
}

TEST(CKoNumberOccurranceTracker, FreeIsHarmlessAndUninitialisedRefuses) {
    CKoNumberOccurranceTracker t;
    t.Free(); // before the first Init
    EXPECT_FALSE(t.IsSet(5));
    EXPECT_EQ(t.Record(5), KoOccurrence::Refused);
    EXPECT_TRUE(t.TestAndSet(5)); // cannot be recorded: the caller refuses the frame
    EXPECT_EQ(t.GetByte(5), nullptr);
    t.Init();
    t.Set(5);
    t.Free();
    t.Free();
    EXPECT_FALSE(t.IsSet(5));
    t.Init();
    t.Init(); // a second Init starts afresh without leaking
    EXPECT_FALSE(t.TestAndSet(5));
}

TEST(CKoNumberOccurranceTracker, TableCap) {
    CKoNumberOccurranceTracker t;
    t.Init();
    for (DWORD k = 0; k < CKoNumberOccurranceTracker::kMaxTables; ++k)
        ASSERT_EQ(t.Record(k << 24), KoOccurrence::New) << k;
    EXPECT_EQ(t.Record(DWORD(CKoNumberOccurranceTracker::kMaxTables) << 24), KoOccurrence::Refused);
    EXPECT_TRUE(t.TestAndSet(0xFF000000u));
    EXPECT_EQ(t.Record(1), KoOccurrence::New); // existing tables keep working
    EXPECT_EQ(t.GetTableCount(), CKoNumberOccurranceTracker::kMaxTables);
}

TEST(CKoNumberOccurranceTracker, LeafCap) {
    CKoNumberOccurranceTracker t;
    t.Init();
    for (DWORD k = 0; k < CKoNumberOccurranceTracker::kMaxLeaves; ++k)
        ASSERT_EQ(t.Record(k << 12), KoOccurrence::New) << k;
    EXPECT_EQ(t.Record(DWORD(CKoNumberOccurranceTracker::kMaxLeaves) << 12), KoOccurrence::Refused);
    EXPECT_EQ(t.Record(1), KoOccurrence::New); // existing leaves keep working
    EXPECT_EQ(t.Record(0), KoOccurrence::Seen);
    t.Reset();
    EXPECT_EQ(t.Record(DWORD(CKoNumberOccurranceTracker::kMaxLeaves) << 12), KoOccurrence::New);
}
