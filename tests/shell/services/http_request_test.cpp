// DovHTTPRequest against an HTTP server the test runs on 127.0.0.1: methods, headers, bodies,
// time-outs and the schemes it refuses.
#include "DovHTTPRequest.h"
#include "KoAlloc.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using services_test::HttpReply;
using services_test::HttpSeen;
using services_test::Reply;
using services_test::TestHttpServer;

struct TAnswer {
    bool ok = false;
    std::string body;
    DWORD length = 0;
    bool terminated = false; // the two bytes after the body are zero
    bool blockNull = true;
};

TAnswer Request(const std::string& url, const char* post = nullptr, DWORD postLength = 0,
                bool form = true, DWORD timeoutMs = 0, const char* agent = nullptr,
                const char16_t* const* accept = nullptr) {
    TAnswer a;
    BYTE* block = reinterpret_cast<BYTE*>(1);
    a.length = 77;
    a.ok = DovHTTPRequest(CKoString(url.c_str()), post, postLength, &block, &a.length, timeoutMs,
                          form, agent, accept, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE);
    a.blockNull = block == nullptr;
    if (block != nullptr) {
        a.body.assign(reinterpret_cast<const char*>(block), a.length);
        a.terminated = block[a.length] == 0 && block[a.length + 1] == 0;
        KoFree(&block);
    }
    return a;
}

TEST(HttpRequest, GetReturnsTheBodyWithTwoZeroBytesAfterIt) {
    TestHttpServer server([](const HttpSeen&) { return Reply(200, "0123456789"); });
    TAnswer a = Request(server.Url("/list?user=a%40b&n=1"));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.length, 10u);
    EXPECT_EQ(a.body, "0123456789");
    EXPECT_TRUE(a.terminated);

    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].RequestLine(), "GET /list?user=a%40b&n=1 HTTP/1.0");
    EXPECT_EQ(seen[0].Header("User-Agent"), "DOVHTTP");
    EXPECT_EQ(seen[0].Header("Accept"), "*/*");
    EXPECT_EQ(seen[0].Header("Pragma"), "no-cache");
    EXPECT_EQ(seen[0].Header("Cache-Control"), "no-cache");
    EXPECT_EQ(seen[0].Header("Content-Type"), "<none>");
    EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
}

struct PostCase {
    const char* name;
    const char* data;
    DWORD length;
    bool form;
    const char* contentType;
};

TEST(HttpRequest, PostsCarryTheirDataAndTheFormTypeOnlyWhenAsked) {
    const PostCase cases[] = {
        {"form", "a=1&b=x%20y", 11, true, "application/x-www-form-urlencoded"},
        {"not a form", "raw bytes", 9, false, "<none>"},
        {"empty form post", "", 0, true, "application/x-www-form-urlencoded"},
        {"only the given length", "abcdef", 3, true, "application/x-www-form-urlencoded"},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server([](const HttpSeen&) { return Reply(200, "ok"); });
        TAnswer a = Request(server.Url("/post"), c.data, c.length, c.form);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.body, "ok");
        auto seen = server.Requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].RequestLine(), "POST /post HTTP/1.0");
        EXPECT_EQ(seen[0].Header("Content-Type"), c.contentType);
        EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(seen[0].body, std::string(c.data, c.length));
    }
}

TEST(HttpRequest, AgentAndAcceptTypesCanBeGiven) {
    TestHttpServer server([](const HttpSeen&) { return Reply(200, "x"); });
    const char16_t* accept[] = {u"text/html", u"text/plain", nullptr};
    TAnswer a = Request(server.Url("/"), nullptr, 0, true, 0, "Probe/2", accept);
    EXPECT_TRUE(a.ok);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("User-Agent"), "Probe/2");
    EXPECT_EQ(seen[0].Header("Accept"), "text/html, text/plain");
}

TEST(HttpRequest, AnEmptyBodyIsAFailure) {
    TestHttpServer server([](const HttpSeen&) { return Reply(200, ""); });
    TAnswer a = Request(server.Url("/empty"));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.blockNull);
    EXPECT_EQ(a.length, 0u);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpRequest, AnErrorStatusStillReturnsItsBody) {
    TestHttpServer server([](const HttpSeen&) { return Reply(404, "no such page"); });
    TAnswer a = Request(server.Url("/missing"));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.body, "no such page");
}

TEST(HttpRequest, ALargeBodyArrivesWhole) {
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    TestHttpServer server([&big](const HttpSeen&) { return Reply(200, big); });
    TAnswer a = Request(server.Url("/big"));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.length, big.size());
    EXPECT_TRUE(a.body == big);
    EXPECT_TRUE(a.terminated);
}

TEST(HttpRequest, ABodyAnnouncedOverTheLimitIsRefused) {
    TestHttpServer server([](const HttpSeen&) {
        HttpReply r;
        r.raw = "HTTP/1.0 200 OK\r\nContent-Length: " +
                std::to_string(uint64_t(kDovHTTPMaxResponseBytes) + 1) + "\r\n\r\nstart";
        return r;
    });
    TAnswer a = Request(server.Url("/huge"));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.blockNull);
}

TEST(HttpRequest, AStalledServerTimesOut) {
    TestHttpServer server([](const HttpSeen&) {
        HttpReply r;
        r.stall = true;
        return r;
    });
    TAnswer a = Request(server.Url("/slow"), nullptr, 0, true, 1000);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.blockNull);
    EXPECT_EQ(a.length, 0u);
}

TEST(HttpRequest, ARefusedConnectionIsAFailure) {
    std::string url;
    {
        TestHttpServer server([](const HttpSeen&) { return Reply(200, "x"); });
        url = server.Url("/gone"); // nothing listens there once the server has stopped
    }
    TAnswer a = Request(url);
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.blockNull);
}

TEST(HttpRequest, OnlyHttpAndHttpsAreFetchedRedirectsIncluded) {
    TestHttpServer server([](const HttpSeen& seen) {
        if (seen.RequestLine().find("/to-file") != std::string::npos)
            return Reply(302, "moved", "Location: file:///etc/hostname\r\n");
        if (seen.RequestLine().find("/to-http") != std::string::npos)
            return Reply(302, "moved", "Location: /final\r\n");
        return Reply(200, "final page");
    });
    EXPECT_FALSE(Request("file:///etc/hostname").ok);
    EXPECT_FALSE(Request("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/x").ok);
    TAnswer refused = Request(server.Url("/to-file"));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.blockNull);

    TAnswer followed = Request(server.Url("/to-http"));
    ASSERT_TRUE(followed.ok);
    EXPECT_EQ(followed.body, "final page");
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].RequestLine(), "GET /final HTTP/1.0");
}

TEST(HttpRequest, HttpsIsSpokenOnHttpsUrls) {
    // A plain HTTP server cannot complete the TLS handshake that an https URL starts.
    TestHttpServer server([](const HttpSeen&) { return Reply(200, "plain"); });
    EXPECT_FALSE(Request("https://127.0.0.1:" + std::to_string(server.Port()) + "/").ok);
    EXPECT_TRUE(Request(server.Url("/")).ok);
}

TEST(HttpRequest, TheEnvironmentsProxyIsNotUsed) {
    std::string deadProxy;
    {
        TestHttpServer gone([](const HttpSeen&) { return Reply(200, "x"); });
        deadProxy = gone.Url("");
    }
    TestHttpServer server([](const HttpSeen&) { return Reply(200, "direct"); });
    setenv("http_proxy", deadProxy.c_str(), 1);
    setenv("HTTP_PROXY", deadProxy.c_str(), 1);
    TAnswer a = Request(server.Url("/"));
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.body, "direct");
}

TEST(HttpRequest, UnsafeUrlBytesAreEscapedSoNoHeaderCanBeInjected) {
    TestHttpServer server([](const HttpSeen&) { return Reply(200, "x"); });
    TAnswer a = Request(server.Url("/a b?n=1\r\nX-Injected: 1"));
    ASSERT_TRUE(a.ok);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].RequestLine(), "GET /a%20b?n=1%0D%0AX-Injected:%201 HTTP/1.0");
    EXPECT_EQ(seen[0].Header("X-Injected"), "<none>");
}

TEST(HttpRequest, OutPointersAreRequired) {
    BYTE* block = nullptr;
    DWORD length = 5;
    EXPECT_FALSE(DovHTTPRequest("http://127.0.0.1:9/", nullptr, 0, &block, nullptr, 0, true,
                                nullptr, nullptr, 0));
    EXPECT_FALSE(DovHTTPRequest("http://127.0.0.1:9/", nullptr, 0, nullptr, &length, 0, true,
                                nullptr, nullptr, 0));
    EXPECT_EQ(length, 0u);
}

} // namespace
