// CKoMemoryStream and IKoStream's default string write.
#include "KoStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(CKoMemoryStream, NewStreamIsEmpty) {
    CKoMemoryStream s(1024);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_NE(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetCapacity(), 0u);
    char buf[4];
    DWORD done = 99;
    EXPECT_TRUE(s.Read(buf, 4, &done));
    EXPECT_EQ(done, 0u);
    CKoMemoryStream other;
    EXPECT_EQ(other.GetBuffer(), s.GetBuffer()); // the shared empty buffer
}

TEST(CKoMemoryStream, GrowsInWholeSteps) {
    struct Row {
        DWORD step;
        DWORD first, second; // write sizes
        DWORD capAfterFirst, capAfterSecond;
    } rows[] = {
        {1024, 1, 1024, 1024, 2048},
        {1024, 1024, 1, 1024, 2048}, // an exact multiple needs no rounding
        {1024, 1023, 1, 1024, 1024},
        {0, 3, 4, 3, 7}, // a step of 0 is taken as 1
        {100, 250, 51, 300, 400},
    };
    for (const Row& r : rows) {
        CKoMemoryStream s(r.step);
        std::string a(r.first, 'a'), b(r.second, 'b');
        DWORD done = 0;
        ASSERT_TRUE(s.Write(a.data(), r.first, &done));
        EXPECT_EQ(done, r.first);
        EXPECT_EQ(s.GetCapacity(), r.capAfterFirst) << r.step << "/" << r.first;
        ASSERT_TRUE(s.Write(b.data(), r.second, &done));
        EXPECT_EQ(s.GetCapacity(), r.capAfterSecond) << r.step << "/" << r.second;
        EXPECT_EQ(s.GetSize(), r.first + r.second);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetSize()), a + b);
    }
}

TEST(CKoMemoryStream, ReadWalksIndependentlyOfWrites) {
    CKoMemoryStream s;
    ASSERT_TRUE(s.Write("0123456789", 10, nullptr));
    char buf[16] = {};
    DWORD done = 0;
    EXPECT_TRUE(s.Read(buf, 4, &done));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_TRUE(s.Read(buf, 10, &done));
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_TRUE(s.Read(buf, 10, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s.GetSize(), 10u); // reading does not shrink the stream
    ASSERT_TRUE(s.Write("ab", 2, nullptr));
    EXPECT_TRUE(s.Read(buf, 10, &done));
    EXPECT_EQ(std::string(buf, done), "ab");
    EXPECT_TRUE(s.Read(buf, 0, &done));
    EXPECT_EQ(done, 0u);
}

TEST(CKoMemoryStream, NullArguments) {
    CKoMemoryStream s;
    DWORD done = 7;
    EXPECT_FALSE(s.Read(nullptr, 4, &done));
    EXPECT_EQ(done, 0u);
    done = 7;
    EXPECT_FALSE(s.Write(nullptr, 4, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(s.Write("x", 0, &done)); // a zero length succeeds without change
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
}

TEST(CKoMemoryStream, WriteString) {
    CKoMemoryStream s;
    EXPECT_TRUE(s.WriteString(nullptr));
    EXPECT_TRUE(s.WriteString(""));
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_TRUE(s.WriteString("hello"));
    EXPECT_EQ(s.GetSize(), 5u);
    EXPECT_EQ(std::memcmp(s.GetBuffer(), "hello", 5), 0);
}

TEST(CKoMemoryStream, ResetStartsAfresh) {
    CKoMemoryStream s(16);
    s.Write("abcdef", 6, nullptr);
    char buf[4];
    s.Read(buf, 3, nullptr);
    s.Reset();
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetReadPosition(), 0u);
    s.Write("xy", 2, nullptr);
    EXPECT_EQ(s.GetCapacity(), 16u); // the growth step stays
    EXPECT_EQ(std::memcmp(s.GetBuffer(), "xy", 2), 0);
}

TEST(CKoMemoryStream, RefusesToWrapTheSize) {
    CKoMemoryStream s(1024);
    EXPECT_FALSE(s.Reserve(0xFFFFFFFFu)); // rounding up would pass 32 bits
    EXPECT_EQ(s.GetCapacity(), 0u);
    s.Write("abc", 3, nullptr);
    DWORD done = 5;
    EXPECT_FALSE(s.Write("abc", 0xFFFFFFFEu, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s.GetSize(), 3u);
}

TEST(CKoMemoryStream, HeapObjectLivesByItsCount) {
    auto* s = new CKoMemoryStream;
    EXPECT_EQ(s->Reference(), 2);
    EXPECT_EQ(s->Unreference(), 1);
    EXPECT_EQ(s->Unreference(), 0); // deleted here; the leak checker notices otherwise
}
