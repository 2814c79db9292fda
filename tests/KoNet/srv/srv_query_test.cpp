// CKoDns::QuerySRV against scripted DNS servers on 127.0.0.1: round robin, ids and
// sources, caching, failures and refusals, and lookups on several threads at once.
#include "../KoNetTestDns.h"
#include "KoDns.h"
#include "KoNetTestDnsServer.h"
#include "PlatformResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using konet_test::A;
using konet_test::DnsQuery;
using konet_test::DnsReply;
using konet_test::Response;
using konet_test::Srv;
using konet_test::TestDnsServer;

namespace {

// Milliseconds for the cache's clock, so expiry is tested by setting a value instead of waiting.
// Atomic because lookups on several threads read it.
std::atomic<uint64_t> g_now{1000000};
uint64_t FakeClock() {
    return g_now.load();
}

// Host lookups fail in these tests, so a target's address has to come from the reply itself.
bool NoLookup(const char*, std::vector<uint32_t>*) {
    return false;
}

// The answer to q: one target with one address from the additional section.
Response AnswerTo(const DnsQuery& q, uint32_t address = 0x0A000001, uint32_t ttl = 300) {
    // The id and name are copied from the query, so the reply matches it unless a test changes
    // them. Addresses are in host order: 0x0A000001 is 10.0.0.1. The record has priority 10,
    // weight 0 and port 5060.
    Response r;
    r.id = q.id;
    r.qname = q.name;
    r.answers = {Srv{q.name, ttl, 10, 0, 5060, "sip1.example.com"}};
    r.additional = {A{"sip1.example.com", ttl, address}};
    return r;
}

std::vector<DnsReply> Reply(const Response& r, bool fromOther = false) {
    return {DnsReply{r.Build(), fromOther}};
}

// Runs each test against two local servers with a fake clock. The SRV cache is shared by the whole
// process, so TearDown has to undo what a test stored.
class KoDnsQuery : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 1000000;
        CKoNetDNSSRVCache::SetClock(FakeClock);
        platform::SetHostLookup(NoLookup);
        a = std::make_unique<TestDnsServer>(&sequence);
        b = std::make_unique<TestDnsServer>(&sequence);
    }
    void TearDown() override {
        // Stops the server threads first, then overwrites the two names used here with an empty
        // entry of lifetime 0, so that the next test asks its servers again. This happens before
        // the real clock is restored.
        a.reset();
        b.reset();
        for (const char* name : {"_sip._udp.example.com", "_stun._udp.example.com"})
            KoNetGetDNSSRVCache()->Insert(CKoString(name), 0, CKoList<CKoIPAddress>(10));
        CKoNetDNSSRVCache::SetClock(nullptr);
        platform::SetHostLookup(nullptr);
    }
    // The order of the list is the order in which QuerySRV asks the servers.
    CKoList<CKoIPAddress> Servers(std::initializer_list<TestDnsServer*> list) {
        CKoList<CKoIPAddress> servers(10);
        for (TestDnsServer* s : list)
            servers.AddTail(s->Address());
        return servers;
    }
    static std::vector<std::string> Texts(const CKoList<CKoIPAddress>& list) {
        std::vector<std::string> out;
        for (const CKoIPAddress& x : list)
            out.push_back(x.ToString(true).GetString());
        return out;
    }
    // tries = 0 leaves the number of tries to QuerySRV, which comes to four queries for two
    // servers. waitMs is the wait for one try. out is replaced on failure too, so a test can check
    // that nothing was returned.
    bool Query(const CKoList<CKoIPAddress>& servers, std::vector<std::string>* out,
               uint32_t tries = 0, uint32_t waitMs = 2000, const char* service = "_sip._udp.",
               const char* domain = "example.com") {
        CKoList<CKoIPAddress> list(10);
        bool result = CKoDns::QuerySRV(service, domain, &servers, &list, tries, waitMs);
        *out = Texts(list);
        return result;
    }

    // Declared before the servers, which keep a pointer to it, and therefore destroyed after them.
    std::atomic<int> sequence{0};
    std::unique_ptr<TestDnsServer> a;
    std::unique_ptr<TestDnsServer> b;
};

} // namespace

TEST_F(KoDnsQuery, AnswerWithAdditionalAddress) {
    a->SetResponder([](const DnsQuery& q) { return Reply(AnswerTo(q)); });
    std::vector<std::string> out;
    EXPECT_TRUE(Query(Servers({a.get()}), &out));
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.1:5060"});
    std::vector<DnsQuery> queries = a->Queries();
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].name, "_sip._udp.example.com");
    // 33 is the SRV record type, 1 the Internet class, and flags 0x0100 ask for recursion.
    EXPECT_EQ(queries[0].type, 33);
    EXPECT_EQ(queries[0].klass, 1);
    EXPECT_EQ(queries[0].flags, 0x0100);
}

TEST_F(KoDnsQuery, RoundRobinOverTwoServersWithNewIds) {
    std::vector<std::string> out;
    // Neither server has a responder, so the tries run out after 30 ms each. The order must be a,
    // b, a, b, as the sequence numbers 1 to 4 show.
    EXPECT_FALSE(Query(Servers({a.get(), b.get()}), &out, 0, 30));
    EXPECT_TRUE(out.empty());
    // Waits for the count, because the client may give up before the server thread has read the
    // last query.
    std::vector<DnsQuery> qa = a->Queries(2);
    std::vector<DnsQuery> qb = b->Queries(2);
    ASSERT_EQ(qa.size(), 2u);
    ASSERT_EQ(qb.size(), 2u);
    EXPECT_EQ(qa[0].sequence, 1);
    EXPECT_EQ(qb[0].sequence, 2);
    EXPECT_EQ(qa[1].sequence, 3);
    EXPECT_EQ(qb[1].sequence, 4);
    std::vector<uint16_t> ids = {qa[0].id, qb[0].id, qa[1].id, qb[1].id};
    std::sort(ids.begin(), ids.end());
    // On sorted ids, unique returns the end only if no two are equal; a fresh id per try lets a
    // late reply be matched to its own query.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST_F(KoDnsQuery, AllTriesSilentCachesAFailureForAMinute) {
    std::vector<std::string> out;
    EXPECT_FALSE(Query(Servers({a.get()}), &out, 1, 20));
    ASSERT_EQ(a->Queries(1).size(), 1u); // read before the server learns to answer
    a->SetResponder([](const DnsQuery& q) { return Reply(AnswerTo(q)); });
    // Exactly 60 s after the failure at 1000000 the entry still counts; one millisecond later it
    // has expired and the server is asked again. The first failure returns false, but the cached
    // one returns true with an empty list, so callers must look at the list as well.
    g_now = 1060000;
    EXPECT_TRUE(Query(Servers({a.get()}), &out)); // the cached failure: true and empty
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(a->Queries().size(), 1u);
    g_now = 1060001;
    EXPECT_TRUE(Query(Servers({a.get()}), &out));
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.1:5060"});
    EXPECT_EQ(a->Queries().size(), 2u);
}

TEST_F(KoDnsQuery, UnknownIdIsIgnoredAndCostsATry) {
    a->SetResponder([](const DnsQuery& q) {
        Response r = AnswerTo(q);
        // The cast wraps id 65535 to 0, so the changed id remains valid yet differs from the one
        // sent.
        if (q.sequence <= 2) r.id = static_cast<uint16_t>(q.id + 1);
        return Reply(r);
    });
    std::vector<std::string> out;
    // The single try is used up by the reply with the wrong id, and the failure is cached. The
    // Insert below removes it, or the next lookup would send nothing. That lookup spends one try
    // on the second wrong id and succeeds with query 3.
    EXPECT_FALSE(Query(Servers({a.get()}), &out, 1, 2000));
    KoNetGetDNSSRVCache()->Insert(CKoString("_sip._udp.example.com"), 0, CKoList<CKoIPAddress>(10));
    EXPECT_TRUE(Query(Servers({a.get()}), &out, 2, 2000));
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.1:5060"});
    EXPECT_EQ(a->Queries().size(), 3u);
}

TEST_F(KoDnsQuery, ReplyFromAnotherPortIsIgnored) {
    // The first reply has the right id and content and differs just in its source port, so its
    // refusal rests on the source check. The second try gets the same answer from the right port.
    a->SetResponder([](const DnsQuery& q) { return Reply(AnswerTo(q), q.sequence == 1); });
    std::vector<std::string> out;
    EXPECT_TRUE(Query(Servers({a.get()}), &out, 2, 2000));
    EXPECT_EQ(a->Queries().size(), 2u);
}

TEST_F(KoDnsQuery, EarlierIdOfTheSameServerIsAcceptedLate) {
    // The server answers the first query only when the second arrives.
    std::atomic<uint16_t> firstId{0};
    a->SetResponder([&firstId](const DnsQuery& q) {
        if (q.sequence == 1) {
            firstId = q.id;
            // The type is spelled out because the return statements of a lambda without a declared
            // return type must agree.
            return std::vector<DnsReply>{};
        }
        DnsQuery old = q;
        old.id = firstId;
        return Reply(AnswerTo(old, 0x0A000005));
    });
    std::vector<std::string> out;
    // The first try has to run out after 50 ms before the second query goes out. The reply to that
    // one carries the first id, which is still accepted because the first query went to this same
    // server.
    EXPECT_TRUE(Query(Servers({a.get()}), &out, 2, 50));
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.5:5060"});
}

TEST_F(KoDnsQuery, AnswerMustComeFromTheServerItsIdWentTo) {
    // Query 1 goes to a (silent); b answers query 2 with query 1's id: refused. a then
    // answers query 3 properly.
    std::atomic<uint16_t> firstId{0};
    // a's thread writes firstId and b's thread reads it, hence the atomic.
    a->SetResponder([&firstId](const DnsQuery& q) {
        if (q.sequence == 1) {
            firstId = q.id;
            return std::vector<DnsReply>{};
        }
        return Reply(AnswerTo(q, 0x0A000003));
    });
    b->SetResponder([&firstId](const DnsQuery& q) {
        DnsQuery forged = q;
        forged.id = firstId;
        return Reply(AnswerTo(forged, 0x0A000066));
    });
    std::vector<std::string> out;
    EXPECT_TRUE(Query(Servers({a.get(), b.get()}), &out, 0, 200));
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.3:5060"});
}

TEST_F(KoDnsQuery, ErrorAnswerEndsAtOnceAndIsCached) {
    a->SetResponder([](const DnsQuery& q) {
        Response r;
        r.id = q.id;
        r.flags = 0x8183; // NXDOMAIN
        r.qname = q.name;
        return Reply(r);
    });
    std::vector<std::string> out;
    // An error answer is final: b is not asked and no further try is made, so the two servers
    // together see one query.
    EXPECT_FALSE(Query(Servers({a.get(), b.get()}), &out, 0, 2000));
    EXPECT_EQ(a->Queries().size() + b->Queries().size(), 1u);
    // One millisecond short of the 60 s for which a failure is kept, so the lookup returns true
    // with an empty list and sends nothing.
    g_now = 1000000 + 59999;
    EXPECT_TRUE(Query(Servers({a.get(), b.get()}), &out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(a->Queries().size() + b->Queries().size(), 1u);
}

TEST_F(KoDnsQuery, CacheIsCaseBlindAndDotsAreTrimmed) {
    a->SetResponder([](const DnsQuery& q) { return Reply(AnswerTo(q, 0x0A000001, 3600)); });
    std::vector<std::string> out;
    // The dots around both parts are trimmed before they are joined, and the query keeps the
    // letter case as given. The second lookup uses other dots and lower case but must find the
    // same cache entry.
    EXPECT_TRUE(Query(Servers({a.get()}), &out, 0, 2000, "_sip._udp.", ".Example.COM"));
    ASSERT_EQ(a->Queries().size(), 1u);
    EXPECT_EQ(a->Queries()[0].name, "_sip._udp.Example.COM");
    g_now = 1000000 + 1440000; // TTL 3600 is capped at 1440 s
    EXPECT_TRUE(Query(Servers({a.get()}), &out, 0, 2000, "_sip._udp", "example.com."));
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.1:5060"});
    EXPECT_EQ(a->Queries().size(), 1u);
    // The entry is still good at exactly 1440 s and gone one millisecond later; an uncapped TTL
    // would have lasted until 3600 s.
    g_now = 1000000 + 1440001;
    EXPECT_TRUE(Query(Servers({a.get()}), &out));
    EXPECT_EQ(a->Queries().size(), 2u);
}

TEST_F(KoDnsQuery, PriorityOrderAndWeightsOverManyRuns) {
    a->SetResponder([](const DnsQuery& q) {
        Response r;
        r.id = q.id;
        r.qname = q.name;
        // The record with priority 20 is listed first in the reply but has to come last in the
        // result, since lower values go first. The two with priority 10 are ordered by a weighted
        // draw.
        r.answers = {Srv{q.name, 60, 20, 0, 5063, "backup.example.com"},
                     Srv{q.name, 60, 10, 5, 5061, "light.example.com"},
                     Srv{q.name, 60, 10, 200, 5062, "heavy.example.com"}};
        r.additional = {A{"light.example.com", 60, 0x0A000001},
                        A{"heavy.example.com", 60, 0x0A000002},
                        A{"backup.example.com", 60, 0x0A000003}};
        return Reply(r);
    });
    int heavyFirst = 0;
    const int runs = 300;
    for (int run = 0; run < runs; ++run) {
        // Drops the entry so that each run asks the server again.
        KoNetGetDNSSRVCache()->Insert(CKoString("_sip._udp.example.com"), 0,
                                      CKoList<CKoIPAddress>(10));
        std::vector<std::string> out;
        ASSERT_TRUE(Query(Servers({a.get()}), &out));
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[2], "10.0.0.3:5063");
        heavyFirst += out[0] == "10.0.0.2:5062";
    }
    // With draws in proportion to weight, heavy comes first in 200 of 205 cases, about 293 of 300
    // runs. The lower bound of 240 leaves room for chance; the upper one requires that light wins
    // at least once, so the order is not fixed.
    EXPECT_GT(heavyFirst, runs * 80 / 100);
    EXPECT_LT(heavyFirst, runs);
}

TEST_F(KoDnsQuery, RefusedWithoutSendingAnything) {
    a->SetResponder([](const DnsQuery& q) { return Reply(AnswerTo(q)); });
    CKoList<CKoIPAddress> servers = Servers({a.get()});
    CKoList<CKoIPAddress> none(10);
    // DNS limits a label to 63 bytes, so 64 is the shortest that must be refused.
    const std::string label64(64, 'x');
    struct Row {
        const char* service;
        std::string domain;
        const CKoList<CKoIPAddress>* servers;
    };
    // The refused inputs: an address literal, a domain with a port, an empty service or domain, no
    // servers, a label that is too long, an empty label, and a service that is empty once its dots
    // are trimmed.
    const Row rows[] = {
        {"_sip._udp.", "10.0.0.1", &servers}, {"_sip._udp.", "example.com:5060", &servers},
        {"", "example.com", &servers},        {"_sip._udp.", "", &servers},
        {"_sip._udp.", "example.com", &none}, {"_sip._udp.", label64 + ".com", &servers},
        {"_sip._udp.", "a..com", &servers},   {"...", "example.com", &servers},
    };
    const uint32_t cached = KoNetGetDNSSRVCache()->GetCount();
    for (const Row& r : rows) {
        CKoList<CKoIPAddress> out(10);
        // An entry the call has to remove: the output list is emptied on refusal too.
        out.AddTail(CKoIPAddress(1, 1));
        EXPECT_FALSE(CKoDns::QuerySRV(r.service, r.domain.c_str(), r.servers, &out, 0, 2000))
            << r.domain;
        EXPECT_EQ(out.GetCount(), 0u);
    }
    EXPECT_TRUE(a->Queries().empty());
    // A refusal is not stored as a failure, so the cache keeps its size.
    EXPECT_EQ(KoNetGetDNSSRVCache()->GetCount(), cached);
}

TEST_F(KoDnsQuery, OversizedOrMalformedRepliesAreRefused) {
    a->SetResponder([](const DnsQuery& q) {
        if (q.sequence == 1)
            return std::vector<DnsReply>{DnsReply{konet_test::Bytes(1500, 0), false}};
        if (q.sequence == 2) {
            konet_test::Bytes loop = AnswerTo(q).Build();
            // Keeps the 12-byte header, with the right id, so the refusal rests on the name alone.
            // The pointer 0xC0 12 leads to offset 12, its own position; a reader that followed it
            // without a limit would not end.
            loop.resize(12);
            loop.insert(loop.end(), {0xC0, 12}); // a question name that points at itself
            return std::vector<DnsReply>{DnsReply{loop, false}};
        }
        return Reply(AnswerTo(q));
    });
    std::vector<std::string> out;
    // Each bad reply costs one try, so three are needed to reach the proper answer.
    EXPECT_TRUE(Query(Servers({a.get()}), &out, 3, 2000));
    EXPECT_EQ(out, std::vector<std::string>{"10.0.0.1:5060"});
    EXPECT_EQ(a->Queries().size(), 3u);
}

TEST_F(KoDnsQuery, LookupsOnSeveralThreadsShareTheCache) {
    a->SetResponder([](const DnsQuery& q) { return Reply(AnswerTo(q)); });
    CKoList<CKoIPAddress> servers = Servers({a.get()});
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&servers, &good, t] {
            // Each thread works on its own copy of the server list.
            CKoList<CKoIPAddress> mine = servers;
            for (int i = 0; i < 20; ++i) {
                CKoList<CKoIPAddress> out(10);
                // Alternates between two names so that threads use the same and different cache
                // entries at once: thread 0 starts with _stun, thread 1 with _sip.
                const char* service = (t + i) % 2 ? "_sip._udp." : "_stun._udp.";
                if (CKoDns::QuerySRV(service, "example.com", &mine, &out, 0, 2000) &&
                    out.GetCount() == 1)
                    ++good;
                // At i = 0, 5, 10 and 15 each thread drops the _stun entry while others may be
                // using it. They must then ask again or use their copy, but not fail or get an
                // empty list.
                if (i % 5 == 0)
                    KoNetGetDNSSRVCache()->Insert(CKoString("_stun._udp.example.com"), 0,
                                                  CKoList<CKoIPAddress>(10));
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    // 4 threads times 20 lookups, and each must have returned true with exactly one address.
    EXPECT_EQ(good.load(), 80);
}
