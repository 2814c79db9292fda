// CKoDns::ParseSRVResponse: ordering, additional addresses, TTL caching, error codes and
// malformed responses, with the cache's clock injected.
#include "KoDns.h"
#include "KoNetTestDns.h"
#include "PlatformResolver.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using konet_test::A;
using konet_test::Bytes;
using konet_test::Response;
using konet_test::Srv;

namespace {

constexpr const char* kName = "_sip._udp.example.com";
uint64_t g_now = 1000000;
uint64_t FakeClock() {
    return g_now;
}

bool FakeLookup(const char* host, std::vector<uint32_t>* out) {
    if (std::string(host) != "byname.example.com") return false;
    out->push_back(0x0700000A); // 10.0.0.7
    return true;
}

struct Parsed {
    bool ignored = false;
    bool failed = false;
    std::vector<std::string> addresses; // "a.b.c.d:port/host"
};

class KoDnsParse : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000000;
        CKoNetDNSSRVCache::SetClock(FakeClock);
        platform::SetHostLookup(FakeLookup);
        Forget();
        m_sent[0x4242] = 0;
    }
    void TearDown() override {
        Forget();
        CKoNetDNSSRVCache::SetClock(nullptr);
        platform::SetHostLookup(nullptr);
    }
    static void Forget() {
        KoNetGetDNSSRVCache()->Insert(CKoString(kName), 0, CKoList<CKoIPAddress>(10));
    }

    Parsed Parse(const Bytes& message, const char* name = kName) {
        Parsed p;
        CKoList<CKoIPAddress> out(10);
        CKoDns::ParseSRVResponse(CKoString(name), message.data(),
                                 static_cast<uint32_t>(message.size()), &m_sent, &p.ignored,
                                 &p.failed, &out);
        for (const CKoIPAddress& a : out)
            p.addresses.push_back(std::string(a.ToString(true).GetString()) + "/" +
                                  a.GetHostName().GetString());
        return p;
    }
    static bool Cached(std::vector<std::string>* addresses = nullptr) {
        CKoList<CKoIPAddress> out(10);
        if (!KoNetGetDNSSRVCache()->Lookup(CKoString(kName), &out)) return false;
        if (addresses != nullptr) {
            addresses->clear();
            for (const CKoIPAddress& a : out)
                addresses->push_back(a.ToString(true).GetString());
        }
        return true;
    }
    static Response Basic() {
        Response r;
        r.id = 0x4242;
        r.qname = kName;
        r.answers = {Srv{kName, 300, 10, 0, 5060, "sip1.example.com"}};
        r.additional = {A{"sip1.example.com", 300, 0x0A000001}};
        return r;
    }

    CKoListMap<unsigned short, unsigned long> m_sent{17, 10};
};

} // namespace

TEST_F(KoDnsParse, AddressFromTheAdditionalSection) {
    Parsed p = Parse(Basic().Build());
    EXPECT_FALSE(p.ignored);
    EXPECT_FALSE(p.failed);
    EXPECT_EQ(p.addresses, std::vector<std::string>{"10.0.0.1:5060/"});
}

TEST_F(KoDnsParse, PriorityOrderWhateverTheWeights) {
    for (int run = 0; run < 50; ++run) {
        Response r = Basic();
        r.answers = {Srv{kName, 300, 20, 65535, 5062, "b.example.com"},
                     Srv{kName, 300, 10, 0, 5061, "a.example.com"}};
        r.additional = {A{"a.example.com", 300, 0x0A000001}, A{"B.EXAMPLE.COM", 300, 0x0A000002}};
        Forget();
        Parsed p = Parse(r.Build());
        EXPECT_EQ(p.addresses, (std::vector<std::string>{"10.0.0.1:5061/", "10.0.0.2:5062/"}));
    }
}

TEST_F(KoDnsParse, WeightsFavourHeavierTargetsWithinAPriority) {
    int heavyFirst = 0;
    int lightFirst = 0;
    const int runs = 2000;
    for (int run = 0; run < runs; ++run) {
        Response r = Basic();
        r.answers = {Srv{kName, 300, 10, 0, 5060, "light.example.com"},
                     Srv{kName, 300, 10, 90, 5060, "heavy.example.com"}};
        r.additional = {A{"light.example.com", 300, 0x0A000001},
                        A{"heavy.example.com", 300, 0x0A000002}};
        Forget();
        Parsed p = Parse(r.Build());
        ASSERT_EQ(p.addresses.size(), 2u);
        (p.addresses[0] == "10.0.0.2:5060/" ? heavyFirst : lightFirst)++;
    }
    // Keys below 10 and below 100: the light target leads only when its key beats the
    // heavy one's, about 5.5% of the time; it must still get its chance.
    EXPECT_GT(heavyFirst, runs * 85 / 100);
    EXPECT_GT(lightFirst, 0);
}

TEST_F(KoDnsParse, TargetWithoutAdditionalAddressIsResolvedByName) {
    Response r = Basic();
    r.answers.push_back(Srv{kName, 300, 20, 0, 5070, "byname.example.com"});
    r.answers.push_back(Srv{kName, 300, 30, 0, 5080, "nowhere.example.com"});
    Parsed p = Parse(r.Build());
    EXPECT_EQ(p.addresses,
              (std::vector<std::string>{"10.0.0.1:5060/", "10.0.0.7:5070/byname.example.com"}));
}

TEST_F(KoDnsParse, SeveralAddressesOfOneTargetAreAllKept) {
    Response r = Basic();
    r.additional.push_back(A{"sip1.example.com", 300, 0x0A000002});
    r.additional.push_back(A{"other.example.com", 300, 0x0A000003}); // no such target
    r.additional.push_back(A{"sip1.example.com", 300, 0});           // null address skipped
    Parsed p = Parse(r.Build());
    std::sort(p.addresses.begin(), p.addresses.end());
    EXPECT_EQ(p.addresses, (std::vector<std::string>{"10.0.0.1:5060/", "10.0.0.2:5060/"}));
}

TEST_F(KoDnsParse, RecordsForOtherNamesOrWithoutTargetAreSkipped) {
    Response r = Basic();
    r.answers = {Srv{"_sip._udp.other.com", 300, 1, 0, 1, "sip1.example.com"},
                 Srv{kName, 300, 1, 0, 2, ""},
                 Srv{"_SIP._UDP.EXAMPLE.COM", 300, 5, 0, 5060, "sip1.example.com"}};
    Parsed p = Parse(r.Build());
    EXPECT_EQ(p.addresses, std::vector<std::string>{"10.0.0.1:5060/"});
}

TEST_F(KoDnsParse, LifetimeIsTheSmallestTtlCapped) {
    struct Row {
        uint32_t srvTtl;
        uint32_t aTtl;
        uint64_t lifetime; // 0: not cached
    };
    const Row rows[] = {
        {3600, 3600, 1440000}, {300, 3600, 300000}, {3600, 120, 120000},
        {0, 300, 0},           {300, 0, 0},         {0xFFFFFFFF, 0xFFFFFFFF, 1440000},
    };
    for (const Row& row : rows) {
        Forget();
        g_now = 5000000;
        Response r = Basic();
        r.answers[0].ttl = row.srvTtl;
        r.additional[0].ttl = row.aTtl;
        Parse(r.Build());
        if (row.lifetime == 0) {
            EXPECT_FALSE(Cached()) << row.srvTtl << "/" << row.aTtl;
            continue;
        }
        std::vector<std::string> cached;
        g_now = 5000000 + row.lifetime;
        EXPECT_TRUE(Cached(&cached)) << row.srvTtl << "/" << row.aTtl;
        EXPECT_EQ(cached, std::vector<std::string>{"10.0.0.1:5060"});
        g_now += 1;
        EXPECT_FALSE(Cached()) << row.srvTtl << "/" << row.aTtl;
    }
}

TEST_F(KoDnsParse, TtlZeroRemovesAnEarlierEntry) {
    Parse(Basic().Build());
    ASSERT_TRUE(Cached());
    Response r = Basic();
    r.answers[0].ttl = 0;
    Parse(r.Build());
    EXPECT_FALSE(Cached());
}

TEST_F(KoDnsParse, ErrorCodesFailAndAreCachedForAMinute) {
    struct Row {
        uint16_t rcode;
        bool failed;
    };
    const Row rows[] = {{1, true}, {2, true}, {3, true}, {5, true}, {4, false}};
    for (const Row& row : rows) {
        Forget();
        g_now = 2000000;
        Response r = Basic();
        r.flags = static_cast<uint16_t>(0x8180 | row.rcode);
        r.answers.clear();
        r.additional.clear();
        Parsed p = Parse(r.Build());
        EXPECT_EQ(p.failed, row.failed) << row.rcode;
        EXPECT_FALSE(p.ignored);
        EXPECT_TRUE(p.addresses.empty());
        if (!row.failed) continue;
        std::vector<std::string> cached{"x"};
        g_now = 2060000;
        EXPECT_TRUE(Cached(&cached));
        EXPECT_TRUE(cached.empty());
        g_now = 2060001;
        EXPECT_FALSE(Cached());
    }
}

TEST_F(KoDnsParse, ResponsesToIgnore) {
    Response unknownId = Basic();
    unknownId.id = 0x1111;
    Response query = Basic();
    query.flags = 0x0100;
    Response opcode = Basic();
    opcode.flags = 0x8180 | 0x1000;
    for (const Bytes& b :
         {unknownId.Build(), query.Build(), opcode.Build(), Bytes{0x42, 0x42, 0x81}}) {
        Parsed p = Parse(b);
        EXPECT_TRUE(p.ignored);
        EXPECT_FALSE(p.failed);
        EXPECT_TRUE(p.addresses.empty());
    }
    EXPECT_FALSE(Cached());
    Parsed empty = Parse(Basic().Build(), "");
    EXPECT_FALSE(empty.ignored);
    EXPECT_TRUE(empty.addresses.empty());
}

TEST_F(KoDnsParse, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
    const Bytes whole = Basic().Build();
    for (size_t cut = 12; cut < whole.size(); ++cut) {
        // A copy of exactly cut bytes, so that the sanitizer sees any read past it.
        Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
        Parsed p = Parse(part);
        EXPECT_TRUE(p.ignored || p.addresses.empty()) << cut;
    }
}

TEST_F(KoDnsParse, RecordDataLongerThanTheMessageIsRefused) {
    Bytes b = Basic().Build();
    // The SRV record's data length sits right before its 6 fixed bytes and the target:
    // find it by building the message without the additional record.
    Response noExtra = Basic();
    noExtra.additional.clear();
    Bytes plain = noExtra.Build();
    const size_t target = 1 + 4 + 1 + 7 + 1 + 3 + 1; // "sip1.example.com" in wire form
    const size_t lengthAt = plain.size() - target - 6 - 2;
    ASSERT_EQ(plain[lengthAt + 1], 6 + target);
    plain[lengthAt] = 0x10;
    EXPECT_TRUE(Parse(plain).ignored);
    // SRV data shorter than its fixed fields.
    plain[lengthAt] = 0;
    plain[lengthAt + 1] = 4;
    EXPECT_TRUE(Parse(plain).ignored);
    (void)b;
}

TEST_F(KoDnsParse, CompressedNamesAndAHostilePointerInTheTarget) {
    // Owner and target names written as pointers into the question.
    Bytes m;
    konet_test::PutU16(&m, 0x4242);
    konet_test::PutU16(&m, 0x8180);
    for (uint16_t c : {1, 2, 0, 1})
        konet_test::PutU16(&m, c);
    konet_test::PutName(&m, kName); // at 12; "example.com" starts at 12 + 10
    konet_test::PutU16(&m, 33);
    konet_test::PutU16(&m, 1);
    auto srv = [&m](uint16_t port, std::vector<uint8_t> target) {
        m.insert(m.end(), {0xC0, 12});
        konet_test::PutU16(&m, 33);
        konet_test::PutU16(&m, 1);
        konet_test::PutU32(&m, 60);
        konet_test::PutU16(&m, static_cast<uint16_t>(6 + target.size()));
        konet_test::PutU16(&m, 10);
        konet_test::PutU16(&m, 0);
        konet_test::PutU16(&m, port);
        m.insert(m.end(), target.begin(), target.end());
    };
    srv(5060, {3, 's', 'i', 'p', 0xC0, 22}); // sip.example.com
    const size_t loopAt = m.size() + 12 + 6;
    srv(5061, {0xC0, static_cast<uint8_t>(loopAt)}); // a pointer to itself
    m.insert(m.end(), {3, 's', 'i', 'p', 0xC0, 22});
    konet_test::PutU16(&m, 1);
    konet_test::PutU16(&m, 1);
    konet_test::PutU32(&m, 60);
    konet_test::PutU16(&m, 4);
    konet_test::PutU32(&m, 0x0A000009);
    Parsed p = Parse(m);
    EXPECT_FALSE(p.ignored);
    EXPECT_EQ(p.addresses, std::vector<std::string>{"10.0.0.9:5060/"});
}

TEST_F(KoDnsParse, ExpiredEntriesGoWhenAnotherIsStored) {
    CKoNetDNSSRVCache* cache = KoNetGetDNSSRVCache();
    CKoList<CKoIPAddress> one(10);
    one.AddTail(CKoIPAddress(0x0A000001, 5060));
    const uint32_t base = cache->GetCount();
    cache->Insert(CKoString("_a._udp.example.com"), g_now + 10, one);
    cache->Insert(CKoString("_b._udp.example.com"), g_now + 1000, one);
    EXPECT_EQ(cache->GetCount(), base + 2);
    g_now += 11;
    CKoList<CKoIPAddress> out(10);
    EXPECT_FALSE(cache->Lookup(CKoString("_a._udp.example.com"), &out));
    EXPECT_EQ(cache->GetCount(), base + 2); // still held, not returned
    cache->Insert(CKoString("_C._UDP.example.com"), g_now + 1000, one);
    EXPECT_EQ(cache->GetCount(), base + 2); // _a went, _c came
    EXPECT_TRUE(cache->Lookup(CKoString("_c._udp.EXAMPLE.com"), &out));
    EXPECT_EQ(out.GetCount(), 1u);
    cache->Insert(CKoString("_b._udp.example.com"), 0, one);
    cache->Insert(CKoString("_c._udp.example.com"), 0, one);
    EXPECT_EQ(cache->GetCount(), base);
}
