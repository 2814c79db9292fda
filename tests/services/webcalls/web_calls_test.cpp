// The web-service calls against an HTTP server on 127.0.0.1: the exact URL and body each call
// sends, which URLs are expanded, how answers and failures reach the UI, the pauses after
// failed fetches, and the pages opened with a session key.
#include "../jpeg/JpegTestFiles.h"
#include "DovJPEGDecoder.h"
#include "KoAlloc.h"
#include "WebCallsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using webcalls_test::HttpReply;
using webcalls_test::HttpSeen;
using webcalls_test::Reply;
using webcalls_test::TestHttpServer;
using webcalls_test::WebCallsFixture;
using Texts = std::vector<std::string>;

// Drives the component through its proxy and checks both ends: the requests a local server saw and
// the texts, pictures, pauses or opened pages the fixture recorded. A test stores its settings and
// server URL, makes its calls, and then waits through Answers, Opened or Settle before it looks at
// the server, because the calls run on another thread. Failures come from an empty or unusable
// answer, an error status, or a URL of the wrong scheme, which shows as a missing request. The
// last tests call the form helpers directly, with no server or threads.
class WebCalls : public WebCallsFixture {
protected:
    // A server that answers every request with body (status 200).
    std::unique_ptr<TestHttpServer> Serve(const std::string& body) {
        // The body is captured by value because the handler outlives this call and its parameter.
        return std::make_unique<TestHttpServer>(
            [body](const HttpSeen&) { return Reply(200, body); });
    }
    // The NAT mode 7 in force, as the SIP protocol reports it after discovery.
    void NATMode7() {
        // The first argument tells whether discovery is running and the second is the mode. Later
        // tests expect 7, neither the 3 from before the end nor the 5 from the new run.
        Calls()->NotifyNATMode(1, 3);
        Calls()->NotifyNATMode(0, 7);
        Calls()->NotifyNATMode(1, 5); // discovery again: 7 stays until it ends
    }
};

// ---- messages

TEST_F(WebCalls, MessagesAreFetchedFromTheExpandedURLAndHandedOnAsTheyCame) {
    // The answer holds line ends and a section header so that parsing or trimming on the way to
    // the UI would show.
    auto server = Serve("Message=Hello\r\n[settings]\r\nx=1\r\n");
    Set("settings:User", "al ice");
    // Three placeholders are expanded: the user's space becomes %20, $NAT$ becomes 7, and
    // $language$ becomes default as the test sets no language.
    Set("message_window_settings:CheckForMessagesURL",
        server->Url("/messages?u=$string:settings:User$&nat=$NAT$&lang=$language$"));
    NATMode7();
    Calls()->CheckForMessages();
    EXPECT_EQ(Answers(),
              Texts({"NotifyMessagesAvailable(\"Message=Hello\r\n[settings]\r\nx=1\r\n\", 0)"}));
    auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].RequestLine(), "GET /messages?u=al%20ice&nat=7&lang=default HTTP/1.0");
}

// Three cases share one server, so its request count is cumulative: 0 with no URL, 1 after the
// empty answer, and still 1 after shutdown.
TEST_F(WebCalls, MessagesAreNotFetchedWithoutAURLOrAfterShutdownAndFailuresAreSilent) {
    std::string answer;
    TestHttpServer server([&](const HttpSeen&) { return Reply(200, ""); }); // empty: failure
    Calls()->CheckForMessages(); // the built-in URL is empty
    EXPECT_TRUE(Answers().empty());
    EXPECT_TRUE(server.Requests().empty());

    Set("message_window_settings:CheckForMessagesURL", server.Url("/m"));
    Calls()->CheckForMessages();
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(server.Requests().size(), 1u);

    // After phases 5 and 6 the message check does not even send its request, unlike the
    // provisioning calls in the lifetime test below.
    Stop();
    Calls()->CheckForMessages();
    Settle();
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(Answers().empty());
}

// ---- provisioning data

TEST_F(WebCalls, ProvisioningDataFromTheSettingIsFetchedWithoutExpansion) {
    auto server = Serve("[account]\nUser=1\n");
    Set("provisioning:ProvisioningURL", server->Url("/prov?nat=$NAT$"));
    NATMode7();
    // An empty argument falls back to the ProvisioningURL setting; a URL given by the caller is
    // used in its place. In both, $NAT$ reaches the server as it stands although mode 7 is in
    // force.
    Calls()->GetProvisioningIniData("");
    Calls()->GetProvisioningIniData(server->Url("/given?nat=$NAT$").c_str());
    EXPECT_EQ(Answers(), Texts({"NotifyProvisioningIniData(\"[account]\nUser=1\n\")",
                                "NotifyProvisioningIniData(\"[account]\nUser=1\n\")"}));
    auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].RequestLine(), "GET /prov?nat=$NAT$ HTTP/1.0");
    EXPECT_EQ(seen[1].RequestLine(), "GET /given?nat=$NAT$ HTTP/1.0");
    EXPECT_TRUE(Pauses().empty());
}

TEST_F(WebCalls, AFailedProvisioningFetchAnswersNullAndPauses) {
    TestHttpServer server([](const HttpSeen&) { return Reply(404, ""); });
    // A 404 and a scheme that is not fetched end alike: a null answer and a pause of 2000 ms each.
    // The server's count of 1 shows that the file URL went nowhere.
    Calls()->GetProvisioningIniData(server.Url("/p").c_str());
    Calls()->GetProvisioningIniData("file:///etc/hostname"); // never fetched
    EXPECT_EQ(Answers(),
              Texts({"NotifyProvisioningIniData(null)", "NotifyProvisioningIniData(null)"}));
    EXPECT_EQ(Pauses(), std::vector<DWORD>({2000, 2000}));
    EXPECT_EQ(server.Requests().size(), 1u);
}

// ---- the security picture

TEST_F(WebCalls, TheSecurityPictureReachesTheUIDecoded) {
    jpeg_test::Workspace files;
    const jpeg_test::Bytes jpeg = files.Compress(jpeg_test::Draw(40, 20), "");
    ASSERT_FALSE(jpeg.empty());
    // The handler refers to jpeg, which is declared before the server and so outlives it.
    TestHttpServer server([&](const HttpSeen&) {
        return Reply(200, std::string(jpeg.begin(), jpeg.end()), "Content-Type: image/jpeg\r\n");
    });
    NATMode7();
    // This URL is expanded, so the server sees nat=7, where the ini data call would send $NAT$
    // unchanged.
    Calls()->GetProvisioningSecurityJPG(server.Url("/pic?nat=$NAT$").c_str());
    Settle();
    auto pictures = m_pUI->Pictures();
    ASSERT_EQ(pictures.size(), 1u);
    ASSERT_FALSE(pictures[0].isNull);
    EXPECT_EQ(pictures[0].width, 40);
    EXPECT_EQ(pictures[0].height, 20);
    // JPEG loses detail, so the drawn picture is no yardstick. The same bytes are decoded here and
    // the two results compared.
    CDovJPEGDecoder same(jpeg.data(), jpeg.size());
    BYTE* pixels = nullptr;
    DWORD bytes = 0;
    same.TakePixels(&pixels, &bytes);
    // The sizes must agree before memcmp, which reads this many bytes from both buffers.
    ASSERT_EQ(bytes, pictures[0].pixels.size());
    EXPECT_EQ(0, std::memcmp(pixels, pictures[0].pixels.data(), bytes));
    // TakePixels hands the buffer to the caller, who frees it with KoFree.
    KoFree(&pixels);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].RequestLine(), "GET /pic?nat=7 HTTP/1.0");
    EXPECT_TRUE(Pauses().empty());
}

TEST_F(WebCalls, ASecurityPictureThatCannotBeHadAnswersNullAndPauses) {
    // Gives two of the three failures: a 200 whose body does not decode, and a 500. The third is
    // the ftp URL, which sends no request, hence three null pictures and three pauses of 500 ms
    // but two requests.
    TestHttpServer server([](const HttpSeen& seen) {
        if (seen.RequestLine().find("/text") != std::string::npos)
            return Reply(200, "not a picture");
        return Reply(500, "");
    });
    Calls()->GetProvisioningSecurityJPG(server.Url("/text").c_str());
    Calls()->GetProvisioningSecurityJPG(server.Url("/empty").c_str());
    Calls()->GetProvisioningSecurityJPG("ftp://127.0.0.1/pic.jpg");
    Settle();
    auto pictures = m_pUI->Pictures();
    ASSERT_EQ(pictures.size(), 3u);
    for (const auto& picture : pictures)
        EXPECT_TRUE(picture.isNull);
    EXPECT_EQ(Pauses(), std::vector<DWORD>({500, 500, 500}));
    EXPECT_EQ(server.Requests().size(), 2u);
}

// ---- account creation

TEST_F(WebCalls, AnAccountFormIsPostedWithTheQueryInFrontOfTheFields) {
    auto server = Serve("Result=OK\n");
    // The ampersand checks escaping during expansion: the brand arrives as x%26y and cannot begin
    // a field of its own.
    Set("settings:Brand", "x&y");
    NATMode7();
    Calls()->CreateProvisioningAccount(
        server->Url("/create?brand=$string:settings:Brand$&v=2").c_str(), "s 1/2", "Doe,  John ",
        "john@example.org", "44", "p&ss=w%rd");
    EXPECT_EQ(Answers(), Texts({"NotifyProvisioningAccountCreated(\"Result=OK\n\", 1)"}));
    auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].RequestLine(), "POST /create HTTP/1.0");
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // The URL's query comes first, with an & in front, then the form fields. "Doe,  John " is
    // split at the comma into John and Doe, while FirstNameLastName keeps both inner spaces and
    // the trailing one as %20. Escapes use lower-case hex, so / becomes %2f, and Address is sent
    // empty.
    EXPECT_EQ(seen[0].body, "&brand=x%26y&v=2"
                            "&SecurityID=s%201%2f2&FirstName=John&LastName=Doe"
                            "&FirstNameLastName=Doe%2c%20%20John%20&Email=john%40example.org"
                            "&Address=&CountryID=44&Password=p%26ss%3dw%25rd&NAT=7");
}

TEST_F(WebCalls, WithPostOffTheAccountFormRidesOnTheURL) {
    auto server = Serve("Result=OK\n");
    // The value 0 turns the POST into a GET: the fields are appended to the URL and the body stays
    // empty.
    Set("provisioning:ProvisioningPOST", "0");
    Calls()->CreateProvisioningAccount(server->Url("/create?v=2").c_str(), "9", "Anna Maria Lind",
                                       "a@b", "46", "pw");
    // With no query in the URL the fields still start with &, not ?, giving /create&SecurityID=. A
    // one-word name fills FirstName and leaves LastName empty.
    Calls()->CreateProvisioningAccount(server->Url("/create").c_str(), "", "Cher", "", "", "");
    EXPECT_EQ(Answers(), Texts({"NotifyProvisioningAccountCreated(\"Result=OK\n\", 1)",
                                "NotifyProvisioningAccountCreated(\"Result=OK\n\", 1)"}));
    auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 2u);
    // NAT is 0 here because this test reports no mode. "Anna Maria Lind" has no comma, so the last
    // word becomes the last name.
    EXPECT_EQ(seen[0].RequestLine(),
              "GET /create?v=2&SecurityID=9&FirstName=Anna%20Maria&LastName=Lind"
              "&FirstNameLastName=Anna%20Maria%20Lind&Email=a%40b&Address=&CountryID=46"
              "&Password=pw&NAT=0 HTTP/1.0");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_EQ(seen[1].RequestLine(),
              "GET /create&SecurityID=&FirstName=Cher&LastName=&FirstNameLastName=Cher&Email="
              "&Address=&CountryID=&Password=&NAT=0 HTTP/1.0");
}

TEST_F(WebCalls, AccountCreationFailuresAnswerNull) {
    // An empty body counts as a failure even with status 200. The form and the plain URL call both
    // reach the server; the javascript URL does not, so there are three null answers for two
    // requests. Unlike failed provisioning fetches, none of them pauses.
    TestHttpServer server([](const HttpSeen&) { return Reply(200, ""); });
    Calls()->CreateProvisioningAccount(server.Url("/c").c_str(), "", "", "", "", "");
    Calls()->CreateProvisioningAccountFromURL(server.Url("/d").c_str());
    Calls()->CreateProvisioningAccountFromURL("javascript:alert(1)");
    EXPECT_EQ(Answers(), Texts({"NotifyProvisioningAccountCreated(null, 1)",
                                "NotifyProvisioningAccountCreated(null, 1)",
                                "NotifyProvisioningAccountCreated(null, 1)"}));
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(Pauses().empty());
}

TEST_F(WebCalls, AnAccountFromAURLIsAnExpandedGet) {
    auto server = Serve("Created=1\n");
    NATMode7();
    // Foo is not set by the test, so its $dword$ placeholder expands to 0.
    Calls()->CreateProvisioningAccountFromURL(
        server->Url("/new?n=$NAT$&d=$dword:settings:Foo$").c_str());
    EXPECT_EQ(Answers(), Texts({"NotifyProvisioningAccountCreated(\"Created=1\n\", 1)"}));
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0].RequestLine(), "GET /new?n=7&d=0 HTTP/1.0");
}

// ---- custom login

TEST_F(WebCalls, CustomLoginPostsTheCredentialsToTheServerOfItsIndex) {
    auto server = Serve("[account]\nUser=bob\n");
    // Index 1 reads the key without a number, index 2 reads Server2, and index 3 looks for
    // Server3.
    Set("custom_login:Server", server->Url("/login1?t=1"));
    Set("custom_login:Server2", server->Url("/login2"));
    NATMode7();
    Calls()->LoadCustomLoginSettings(1, "Bob B", "bob", "bob-auth", "s3cr=t");
    Calls()->LoadCustomLoginSettings(2, "", "", "", "");
    Calls()->LoadCustomLoginSettings(3, "x", "y", "z", "w"); // no Server3: no request
    // A successful login is reported through the same UI call as a created account. A failure has
    // its own call, which carries the index.
    EXPECT_EQ(Answers(), Texts({"NotifyProvisioningAccountCreated(\"[account]\nUser=bob\n\", 1)",
                                "NotifyProvisioningAccountCreated(\"[account]\nUser=bob\n\", 1)",
                                "NotifyCustomLoginFailed(3)"}));
    auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].RequestLine(), "POST /login1 HTTP/1.0");
    // The first server's query t=1 is moved in front of the credentials. The second URL has no
    // query, so its body starts at DisplayName, and empty credentials are still sent as empty
    // fields.
    EXPECT_EQ(seen[0].body, "&t=1&DisplayName=Bob%20B&Username=bob&AuthorizationUser=bob-auth"
                            "&Password=s3cr%3dt&NAT=7");
    EXPECT_EQ(seen[1].RequestLine(), "POST /login2 HTTP/1.0");
    EXPECT_EQ(seen[1].body, "&DisplayName=&Username=&AuthorizationUser=&Password=&NAT=7");
}

TEST_F(WebCalls, CustomLoginFailsOnAnEmptyAnswerOrAURLThatIsNoWebPage) {
    TestHttpServer server([](const HttpSeen&) { return Reply(200, ""); });
    // Index 1 fails on the empty 200 and index 2 on its scheme, before a request is made; the
    // count of 1 tells them apart.
    Set("custom_login:Server", server.Url("/empty"));
    Set("custom_login:Server2", "file:///etc/passwd");
    Calls()->LoadCustomLoginSettings(1, "a", "b", "c", "d");
    Calls()->LoadCustomLoginSettings(2, "a", "b", "c", "d");
    EXPECT_EQ(Answers(), Texts({"NotifyCustomLoginFailed(1)", "NotifyCustomLoginFailed(2)"}));
    EXPECT_EQ(server.Requests().size(), 1u);
}

// ---- balance

TEST_F(WebCalls, TheBalanceIsPostedForAndOnlySuccessIsAnswered) {
    std::string body = "Balance=12.50\n";
    TestHttpServer server([&](const HttpSeen&) { return Reply(200, body); });
    Calls()->UpdateBalance("bob", "pw"); // no URL: nothing
    // Wait for the first call before the URL is set, or it could find the setting and send a
    // request.
    Settle();
    EXPECT_TRUE(server.Requests().empty());
    Set("balance_text:href", server.Url("/balance?c=$cookies$"));
    DovSetPasswordSetting("cookies:cookie1", "k=1", true);
    Calls()->UpdateBalance("bob smith", "p w");
    EXPECT_EQ(Answers(), Texts({"NotifyBalanceUpdated(\"Balance=12.50\n\")"}));
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].RequestLine(), "POST /balance HTTP/1.0");
    // $cookies$ expands to a field of its own, &cookie1=k%3d1, so the c before it stays empty. The
    // = inside the cookie is escaped, and the credentials follow the moved query.
    EXPECT_EQ(seen[0].body, "&c=&cookie1=k%3d1&Username=bob%20smith&Password=p%20w");
}

TEST_F(WebCalls, AFailedBalanceIsSilent) {
    TestHttpServer server([](const HttpSeen&) { return Reply(200, ""); });
    Set("balance_text:href", server.Url("/balance"));
    Calls()->UpdateBalance("bob", "pw");
    // Unlike a failed custom login, the UI hears nothing; the request count shows that the call
    // did run.
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(server.Requests().size(), 1u);
}

// ---- pages with a session key

TEST_F(WebCalls, APageOpensWithTheSessionKeyTheServerGave) {
    // Two SessionID lines: the one ahead of the section header must win, giving abc123 and not no.
    auto server = Serve("SessionID=abc123\r\n[other]\r\nSessionID=no\r\n");
    Set("custom_login:ObtainSessionIDURL", server->Url("/session?app=1"));
    NATMode7();
    // The placeholder's name matches in either case, and $NAT$ in the page is expanded as well.
    Calls()->OpenURLWithSessionKey("bob", "p&w",
                                   "https://example.org/acct?s=$sessionID$&t=$sessionid$&n=$NAT$");
    EXPECT_EQ(Opened(),
              std::vector<std::string>({"https://example.org/acct?s=abc123&t=abc123&n=7"}));
    auto seen = server->Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].RequestLine(), "POST /session HTTP/1.0");
    EXPECT_EQ(seen[0].body, "&app=1&Username=bob&Password=p%26w");
    // The result goes to the URL opener, so the UI gets no answer.
    EXPECT_TRUE(Answers().empty());
}

TEST_F(WebCalls, WithoutASessionKeyThePageOpensAsTheTemplateHasIt) {
    const std::string page = "http://example.org/acct?s=$sessionID$";
    // No session URL: the template as it stands (expanded when opened).
    Calls()->OpenURLWithSessionKey("bob", "pw", page.c_str());
    Settle(); // each call reads the settings as the test left them before it
    // An answer without the key: the key is empty.
    auto server = Serve("Other=1\n");
    // From here the session URL is set, so the next call makes a request; its answer lacks
    // SessionID, and the placeholder is replaced by nothing.
    Set("custom_login:ObtainSessionIDURL", server->Url("/session"));
    Calls()->OpenURLWithSessionKey("bob", "pw", page.c_str());
    Settle();
    // A failed request: the template unchanged.
    TestHttpServer failing([](const HttpSeen&) { return Reply(200, ""); });
    Set("custom_login:ObtainSessionIDURL", failing.Url("/session"));
    Calls()->OpenURLWithSessionKey("bob", "pw", page.c_str());
    // Nothing to open; and only web pages are opened.
    Calls()->OpenURLWithSessionKey("bob", "pw", "");
    Calls()->OpenURLWithSessionKey("bob", "pw", "file:///etc/passwd?$sessionID$");
    // Five calls open three pages: the template as it is, the page with an empty key, and the
    // template again after the failed request. The empty page and the file URL add nothing.
    EXPECT_EQ(Opened(), std::vector<std::string>({page, "http://example.org/acct?s=", page}));
}

TEST_F(WebCalls, ASessionKeyCannotPullAStoredPasswordIntoThePage) {
    DovSetPasswordSetting("account:Password", "secret", true);
    // The server's key has the form of a placeholder for the password stored above. Its dollar
    // signs must become %24, so that expanding the page finds no placeholder in it; the colons
    // stay.
    auto server = Serve("SessionID=$password:account:Password$\n");
    Set("custom_login:ObtainSessionIDURL", server->Url("/session"));
    Calls()->OpenURLWithSessionKey("bob", "pw", "http://example.org/?s=$sessionID$");
    EXPECT_EQ(Opened(),
              std::vector<std::string>({"http://example.org/?s=%24password:account:Password%24"}));
}

// ---- lifetime

TEST_F(WebCalls, AfterShutdownCallsStillRunButNothingIsAnswered) {
    auto server = Serve("text");
    Stop();
    // Both requests are still sent after phases 5 and 6, as the server's count of 2 shows, but
    // their answers no longer reach the UI.
    Calls()->CreateProvisioningAccountFromURL(server->Url("/x").c_str());
    Calls()->GetProvisioningIniData(server->Url("/y").c_str());
    Settle();
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(server->Requests().size(), 2u);
}

// ---- form helpers

TEST(WebForms, AFullNameSplitsIntoFirstAndLastName) {
    // With a comma, the part before it is the last name; without one, the last word is, and a
    // single word is a first name. Runs of spaces, tabs and line ends shrink to one space and the
    // ends are trimmed: "  \tvan  der   Berg,\n Jan  " gives Jan and van der Berg.
    const struct {
        const char* full;
        const char* first;
        const char* last;
    } cases[] = {
        {"Doe,  John ", "John", "Doe"},
        {"Anna Maria Lind", "Anna Maria", "Lind"},
        {"Cher", "Cher", ""},
        {"  \tvan  der   Berg,\n Jan  ", "Jan", "van der Berg"},
        {"Jean-Luc   Picard\n", "Jean-Luc", "Picard"},
        {"", "", ""},
        {",", "", ""},
        {"J\xC3\xBCrgen M\xC3\xBCller", "J\xC3\xBCrgen", "M\xC3\xBCller"},
    };
    for (const auto& c : cases) {
        // The starting values x and y show that both outputs are overwritten, also when the result
        // is empty.
        CKoString first("x");
        CKoString last("y");
        DovSplitFullName(c.full, &first, &last);
        EXPECT_STREQ(first.GetString(), c.first) << c.full;
        EXPECT_STREQ(last.GetString(), c.last) << c.full;
    }
}

// The URL is cut at its first ?, and & plus the query goes in front of the body. A bare ? has an
// empty query, so "&x=1" becomes "&&x=1"; a second ? is ordinary text and moves along. With no ?
// both strings stay as they were.
TEST(WebForms, TheQueryMovesInFrontOfTheBody) {
    const struct {
        const char* url;
        const char* body;
        const char* urlAfter;
        const char* bodyAfter;
    } cases[] = {
        {"http://h/p?a=1&b=2", "&x=1", "http://h/p", "&a=1&b=2&x=1"},
        {"http://h/p", "&x=1", "http://h/p", "&x=1"},
        {"http://h/p?", "&x=1", "http://h/p", "&&x=1"},
        {"http://h/p?a=1?b", "", "http://h/p", "&a=1?b"},
    };
    for (const auto& c : cases) {
        CKoString url(c.url);
        CKoString body(c.body);
        DovMoveQueryToBody(&url, &body);
        EXPECT_STREQ(url.GetString(), c.urlAfter);
        EXPECT_STREQ(body.GetString(), c.bodyAfter);
    }
}

// The scheme matches in either case but must stand at the very start and be followed by ://, so a
// leading space or a single slash is refused.
TEST(WebForms, OnlyHttpAndHttpsAreWebURLs) {
    EXPECT_TRUE(DovIsWebURL("http://a/"));
    EXPECT_TRUE(DovIsWebURL("HTTPS://a/"));
    EXPECT_FALSE(DovIsWebURL("file:///etc/passwd"));
    EXPECT_FALSE(DovIsWebURL("javascript:alert(1)"));
    EXPECT_FALSE(DovIsWebURL("http:/a"));
    EXPECT_FALSE(DovIsWebURL(""));
    EXPECT_FALSE(DovIsWebURL(" http://a/"));
}

} // namespace
