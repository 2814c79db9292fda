// Registration of the SIP component against real registrars on 127.0.0.1: sipp (Debian's
// sip-tester) answering with digest challenges checked by its verifyauth, 423, 403 and 200,
// a plain socket that answers by hand or not at all, and Kamailio with a subscriber table.
// The component's clock is injected, so refresh and back-off times are checked exactly.
#include "../kamailio/KamailioPeer.h"
#include "../sipp/SippPeer.h"
#include "SipDriver.h"
#include "SippRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using sipdriver::CUDPPeer;

constexpr uint64_t kT0 = 1000000; // [ms] the injected clock at start
constexpr const char* kRegister =
    "[general]\nShouldRegister=1\n[settings]\nReregisterProxyInSeconds=1800\n";

// What the test reads of account 0's registration record.
struct TRecordView {
    bool exists = false;
    bool outstanding = false;
    bool registered = false;
    uint64_t lastAttempt = 0;
    uint32_t expires = 0;
    uint32_t minExpires = 0;
};

// One exchange of a sipp registrar scenario: the REGISTER it waits for and its answer.
//   "401", "407": a digest challenge (qop "auth");
//   "auth:N": credentials checked, then 200 with Expires N (403 when they do not hold);
//   "ok:N": 200 with Expires N; "slow:N": the same after 700 ms; "423:N": 423 with
//   Min-Expires N; "500": 500; "403": 403; "heard": no answer; "others:N": 200 listing
//   another device's binding with expires N, not ours.
std::string Registrar(const std::vector<std::string>& steps) {
    auto answer = [](const std::string& status, const std::string& extra) {
        return "  <send><![CDATA[\n\n      SIP/2.0 " + status +
               "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]reg\n"
               "      [last_Call-ID:]\n      [last_CSeq:]\n" +
               extra + "      Content-Length: 0\n\n    ]]></send>\n";
    };
    std::string text =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"registrar\">\n";
    int n = 0;
    for (const std::string& step : steps) {
        std::string kind = step.substr(0, step.find(':'));
        std::string value =
            step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
        if (kind == "auth") {
            std::string ok = "ok" + std::to_string(n), end = "end" + std::to_string(n);
            text += "  <recv request=\"REGISTER\">\n    <action>\n      <verifyauth "
                    "assign_to=\"valid\" username=\"alice\" password=\"secret\" />\n"
                    "    </action>\n  </recv>\n";
            text += "  <nop hide=\"true\" test=\"valid\" next=\"" + ok + "\" />\n";
            text += answer("403 Forbidden", "");
            text += "  <nop next=\"" + end + "\" />\n  <label id=\"" + ok + "\" />\n";
            text += answer("200 OK", "      Expires: " + value + "\n");
            text += "  <label id=\"" + end + "\" />\n";
        } else {
            text += "  <recv request=\"REGISTER\" />\n";
            if (kind == "401" || kind == "407")
                text += answer(kind + " Challenge",
                               std::string("      ") +
                                   (kind == "401" ? "WWW-Authenticate" : "Proxy-Authenticate") +
                                   ": Digest realm=\"127.0.0.1\", nonce=\"[pid]n" +
                                   std::to_string(n) + "\", qop=\"auth\"\n");
            else if (kind == "ok")
                text += answer("200 OK", "      Expires: " + value + "\n");
            else if (kind == "others")
                // RFC 3261 10.3 step 8: every binding of the address of record, here a
                // second device's only.
                text += answer("200 OK",
                               "      Contact: <sip:alice@10.9.9.9:5062>;expires=" + value + "\n");
            else if (kind == "heard")
                ; // no answer
            else if (kind == "slow")
                text += "  <pause milliseconds=\"700\" />\n" +
                        answer("200 OK", "      Expires: " + value + "\n");
            else if (kind == "423")
                text += answer("423 Interval Too Brief", "      Min-Expires: " + value + "\n");
            else if (kind == "500")
                text += answer("500 Server Internal Error", "");
            else
                text += answer("403 Forbidden", "");
        }
        ++n;
    }
    return text + "</scenario>\n";
}

// The value of a header in one of sipp's logged messages ("" when absent).
std::string HeaderOf(const std::string& message, const std::string& name) {
    size_t at = message.find("\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 3;
    return message.substr(at, message.find('\n', at) - at);
}

class SipRegistration : public sipdriver::SipDriverFixture {
protected:
    void SetUp() override {
        SipDriverFixture::SetUp();
        sipdriver::Config().clock = kT0;
    }
    void SetClock(uint64_t at) { sipdriver::Config().clock = at; }

    TRecordView Record() {
        return Read([&] {
            TRecordView view;
            TRegistrationInfo* record = nullptr;
            if (!protocol->m_mapRegistrations.Lookup(0u, record)) return view;
            view.exists = true;
            view.outstanding = record->m_bRequestOutstanding;
            view.registered = record->m_bRegistered;
            view.lastAttempt = record->m_qwLastAttempt;
            view.expires = record->m_dwExpires;
            view.minExpires = record->m_dwMinExpires;
            return view;
        });
    }
    // The states the UI was told for account 0, in order.
    std::vector<int> AccountStates() const {
        std::vector<int> states;
        for (const CKoRecordedCall& call : ui->Calls())
            if (call.pszMethod == std::string("NotifyRegisterForProxyID") && call.args[0] == "0")
                states.push_back(std::stoi(call.args[1]));
        return states;
    }
    bool ShutdownAnswered() const { return !Calls(ui, "NotifyProtocolShutdownOk(").empty(); }
    // Waits until the record's REGISTER has its answer, sent at lastAttempt [ms].
    bool AnsweredAt(uint64_t lastAttempt, int timeoutMs = 30000) {
        return Until(
            [&] {
                TRecordView view = Record();
                return !view.outstanding && view.lastAttempt == lastAttempt;
            },
            timeoutMs);
    }
    // Several 250 ms ticks pass at the injected time; the record must not send.
    void ExpectQuietAt(uint64_t at) {
        TRecordView before = Record();
        SetClock(at);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        TRecordView after = Record();
        EXPECT_FALSE(after.outstanding) << at;
        EXPECT_EQ(after.lastAttempt, before.lastAttempt) << at;
    }
};

// A challenge by a registrar (401, credentials checked by sipp's verifyauth) or by a proxy
// in front of it (407: sipp checks only credentials in Authorization, so the test reads them).
struct TChallenge {
    const char* code;
    const char* answered; // the step that takes the answer to the challenge
    const char* header;   // the credentials header of that answer
};

class SipRegistrationChallenge : public SipRegistration,
                                 public ::testing::WithParamInterface<TChallenge> {};

// Challenge, refresh of a 60 s binding at half its life, unregistration at close.
TEST_P(SipRegistrationChallenge, RegistersRefreshesAndUnregistersWithCredentials) {
    if (!sipdriver::CSippRunner::Available()) GTEST_SKIP() << "sipp is not installed";
    const TChallenge& c = GetParam();
    std::string answered = c.answered;
    uint16_t port = sipptest::SippPeer::FreePort();
    sipptest::SippPeer registrar(
        Registrar({c.code, answered + ":60", c.code, answered + ":60", c.code, answered + ":0"}),
        port);
    Start(kRegister, true, port);
    ASSERT_TRUE(AnsweredAt(kT0));
    EXPECT_TRUE(Record().registered);
    EXPECT_EQ(Record().expires, 60u);
    // The challenge itself is answered without a report: under way, then registered.
    ASSERT_TRUE(Until([&] { return !Calls(ui, "NotifyRegister(2)").empty(); }));
    EXPECT_EQ(AccountStates(), (std::vector<int>{1, 2}));

    ExpectQuietAt(kT0 + 30000);
    SetClock(kT0 + 30001);
    ASSERT_TRUE(AnsweredAt(kT0 + 30001));
    EXPECT_TRUE(Record().registered);

    sip->NotifyApplicationClose();
    ASSERT_TRUE(Until([&] { return ShutdownAnswered(); }));
    EXPECT_EQ(registrar.Wait(std::chrono::seconds(30)), 0) << registrar.Log("_errors.log");

    std::vector<std::string> got = registrar.Received();
    ASSERT_EQ(got.size(), 6u);
    std::string callID = HeaderOf(got[0], "Call-ID");
    uint32_t cseq = std::stoul(HeaderOf(got[0], "CSeq"));
    const char* expires[] = {"1800", "1800", "1800", "1800", "0", "0"};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].substr(0, got[i].find('\n')), "REGISTER sip:127.0.0.1 SIP/2.0");
        EXPECT_EQ(HeaderOf(got[i], "Call-ID"), callID);
        EXPECT_EQ(HeaderOf(got[i], "CSeq"), std::to_string(cseq + i) + " REGISTER");
        EXPECT_EQ(HeaderOf(got[i], "Expires"), expires[i]);
        // Every second REGISTER answers the challenge of the one before.
        std::string credentials = HeaderOf(got[i], c.header);
        EXPECT_EQ(credentials.empty(), i % 2 == 0) << credentials;
        if (i % 2 == 1) {
            EXPECT_NE(credentials.find("realm=\"127.0.0.1\""), std::string::npos);
            EXPECT_NE(credentials.find("uri=\"sip:127.0.0.1\""), std::string::npos);
            EXPECT_NE(credentials.find("qop=auth"), std::string::npos);
        }
    }
    EXPECT_EQ(callID.size(), 32 + 1 + 9u); // 32 hex digits "@127.0.0.1"
}

INSTANTIATE_TEST_SUITE_P(Challenges, SipRegistrationChallenge,
                         ::testing::Values(TChallenge{"401", "auth", "Authorization"},
                                           TChallenge{"407", "ok", "Proxy-Authorization"}));

// 423: the next REGISTER goes on the next tick and asks for Min-Expires; no failure shows.
TEST_F(SipRegistration, IntervalTooBriefRegistersAgainWithMinExpires) {
    if (!sipdriver::CSippRunner::Available()) GTEST_SKIP() << "sipp is not installed";
    uint16_t port = sipptest::SippPeer::FreePort();
    sipptest::SippPeer registrar(Registrar({"423:3700", "ok:3700"}), port);
    Start(kRegister, true, port);
    ASSERT_TRUE(AnsweredAt(kT0));
    EXPECT_EQ(Record().minExpires, 3700u);
    EXPECT_FALSE(Record().registered);
    SetClock(kT0 + 1);
    ASSERT_TRUE(AnsweredAt(kT0 + 1));
    EXPECT_TRUE(Record().registered);
    EXPECT_EQ(registrar.Wait(std::chrono::seconds(30)), 0) << registrar.Log("_errors.log");
    std::vector<std::string> got = registrar.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(HeaderOf(got[0], "Expires"), "1800");
    EXPECT_EQ(HeaderOf(got[1], "Expires"), "3700");
    EXPECT_EQ(AccountStates(), (std::vector<int>{1, 2}));
}

// Server errors back off 20 s, then 40 s after their answers; the error shows until a 200.
TEST_F(SipRegistration, ServerErrorsBackOff) {
    if (!sipdriver::CSippRunner::Available()) GTEST_SKIP() << "sipp is not installed";
    uint16_t port = sipptest::SippPeer::FreePort();
    sipptest::SippPeer registrar(Registrar({"500", "500", "ok:1800"}), port);
    Start(kRegister, true, port);
    ASSERT_TRUE(AnsweredAt(kT0));
    ExpectQuietAt(kT0 + 20000);
    SetClock(kT0 + 20001);
    ASSERT_TRUE(AnsweredAt(kT0 + 20001));
    ExpectQuietAt(kT0 + 60001);
    SetClock(kT0 + 60002);
    ASSERT_TRUE(AnsweredAt(kT0 + 60002));
    EXPECT_TRUE(Record().registered);
    EXPECT_EQ(Record().expires, 1800u);
    EXPECT_EQ(registrar.Wait(std::chrono::seconds(30)), 0) << registrar.Log("_errors.log");
    ASSERT_TRUE(Until([&] { return AccountStates().size() == 3; }));
    EXPECT_EQ(AccountStates(), (std::vector<int>{1, 4, 2}));
}

// A wrong password: refused, tried once more after the back-off, refused again, and then
// nothing more however long the phone runs (a registrar that locks accounts out counts
// such attempts); the reason shows. A corrected password registers at once.
TEST_F(SipRegistration, RefusedCredentialsStopUntilTheSettingsChange) {
    if (!sipdriver::CSippRunner::Available()) GTEST_SKIP() << "sipp is not installed";
    uint16_t port = sipptest::SippPeer::FreePort();
    sipptest::SippPeer registrar(
        Registrar({"401", "auth:1800", "401", "auth:1800", "401", "auth:1800"}), port);
    Start(std::string(kRegister) + "[general]\nPassword=wrong\n", true, port);
    ASSERT_TRUE(AnsweredAt(kT0));
    ASSERT_TRUE(Until([&] { return !Calls(ui, "NotifyRegister(6)").empty(); }));
    ExpectQuietAt(kT0 + 20000);
    SetClock(kT0 + 20001);
    ASSERT_TRUE(AnsweredAt(kT0 + 20001));
    const uint64_t later = kT0 + 20001 + 24 * 3600 * 1000ull;
    ExpectQuietAt(later);
    ASSERT_TRUE(Until([&] { return AccountStates().back() == 6; })) << AccountStates().size();

    DovSetPasswordSetting("general:Password", "secret", false);
    sip->NotifySettingsChanged();
    ASSERT_TRUE(AnsweredAt(later));
    EXPECT_TRUE(Record().registered);
    ASSERT_TRUE(Until([&] { return !Calls(ui, "NotifyRegister(2)").empty(); }));
    EXPECT_EQ(registrar.Wait(std::chrono::seconds(30)), 0) << registrar.Log("_errors.log");
    // Three REGISTERs carried credentials: two with the wrong password, one with the right.
    std::vector<std::string> got = registrar.Received();
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(HeaderOf(got[i], "Authorization").empty(), i % 2 == 0) << i;
}

// A REGISTER still unanswered at the close: its 200 made a binding, which is removed too.
TEST_F(SipRegistration, ARegisterUnderWayAtTheCloseIsFollowedByItsUnregistration) {
    if (!sipdriver::CSippRunner::Available()) GTEST_SKIP() << "sipp is not installed";
    uint16_t port = sipptest::SippPeer::FreePort();
    sipptest::SippPeer registrar(Registrar({"slow:1800", "ok:0"}), port);
    Start(kRegister, true, port);
    ASSERT_TRUE(Until([&] { return Record().outstanding; }));
    sip->NotifyApplicationClose();
    ASSERT_TRUE(Until([&] { return ShutdownAnswered(); }));
    EXPECT_EQ(registrar.Wait(std::chrono::seconds(30)), 0) << registrar.Log("_errors.log");
    std::vector<std::string> got = registrar.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(HeaderOf(got[0], "Expires"), "1800");
    EXPECT_EQ(HeaderOf(got[1], "Expires"), "0");
}

// Two devices on one account: the 200 to our Expires 0 lists the other device's binding,
// which says nothing of ours. One unregistration goes out and the close ends at once.
TEST_F(SipRegistration, UnregistrationEndsWhateverOtherDevicesKeep) {
    if (!sipdriver::CSippRunner::Available()) GTEST_SKIP() << "sipp is not installed";
    uint16_t port = sipptest::SippPeer::FreePort();
    sipptest::SippPeer registrar(Registrar({"ok:1800", "others:3600"}), port);
    Start(kRegister, true, port);
    ASSERT_TRUE(Until([&] { return Record().registered; }));
    sip->NotifyApplicationClose();
    ASSERT_TRUE(Until([&] { return ShutdownAnswered(); }));
    EXPECT_EQ(registrar.Wait(std::chrono::seconds(5)), 0) << registrar.Log("_errors.log");
    std::vector<std::string> got = registrar.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(HeaderOf(got[1], "Expires"), "0");
}

// The answer to a REGISTER written by hand from the request's own headers.
std::string Answer(const std::string& request, const std::string& status,
                   const std::string& extra) {
    auto header = [&](const std::string& name) {
        size_t at = request.find("\r\n" + name + ": ");
        if (at == std::string::npos) return std::string();
        at += name.size() + 4;
        return request.substr(at, request.find("\r\n", at) - at);
    };
    return "SIP/2.0 " + status + "\r\nVia: " + header("Via") + "\r\nFrom: " + header("From") +
           "\r\nTo: " + header("To") + ";tag=plain\r\nCall-ID: " + header("Call-ID") +
           "\r\nCSeq: " + header("CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// A header of a message as the phone wrote it (CR LF line ends), "" when absent.
std::string Header(const std::string& message, const std::string& name) {
    size_t at = message.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return message.substr(at, message.find("\r\n", at) - at);
}

// The next request of method that the plain peer receives (each datagram within timeoutMs
// [ms]), other datagrams
// (keep-alives, other requests) passed over; from: the port it came from.
std::string NextRequest(CUDPPeer& peer, const std::string& method, uint16_t* from = nullptr,
                        int timeoutMs = 30000) {
    for (int i = 0; i < 50; ++i) {
        std::string text = peer.Receive(timeoutMs, from);
        if (text.empty() || text.rfind(method + " ", 0) == 0) return text;
    }
    return "";
}

// The answer's top Via as a registrar behind a NAT fills it (RFC 3581 section 4).
std::string SeenAt(std::string answer, const std::string& address, uint16_t port) {
    const size_t at = answer.find(";rport");
    if (at != std::string::npos)
        answer.replace(at, 6, ";rport=" + std::to_string(port) + ";received=" + address);
    return answer;
}

// A new local address: the old binding is removed first (its contact, Expires 0), then the
// new contact registers, at once and on the same dialog.
TEST_F(SipRegistration, ANewLocalAddressRemovesTheOldBindingFirst) {
    CUDPPeer proxy;
    Start(kRegister, true, proxy.Port());
    const uint16_t old = SIPPort();
    uint16_t from = 0;
    std::string first = NextRequest(proxy, "REGISTER", &from);
    ASSERT_FALSE(first.empty());
    proxy.SendTo(from, Answer(first, "200 OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(Until([&] { return Record().registered; }));

    const uint16_t moved = sipdriver::FreeUDPPort();
    sipdriver::Config().sipPort = moved;
    SetClock(kT0 + 5);
    sip->NotifySettingsChanged();
    std::string removal = NextRequest(proxy, "REGISTER", &from);
    EXPECT_EQ(from, moved);
    EXPECT_EQ(Header(removal, "Expires"), "0");
    EXPECT_NE(Header(removal, "Contact").find(":" + std::to_string(old) + ">"), std::string::npos)
        << removal;
    proxy.SendTo(from, Answer(removal, "200 OK", ""));
    std::string fresh = NextRequest(proxy, "REGISTER", &from);
    EXPECT_EQ(Header(fresh, "Expires"), "1800");
    EXPECT_NE(Header(fresh, "Contact").find(":" + std::to_string(moved) + ">"), std::string::npos)
        << fresh;
    EXPECT_EQ(Header(fresh, "Call-ID"), Header(first, "Call-ID"));
    proxy.SendTo(from, Answer(fresh, "200 OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(Until([&] { return Record().registered; }));
    EXPECT_EQ(Record().lastAttempt, kT0 + 5);
}

// An account setting changed and the settings read again (as the menus have them read):
// the account registers again at once, on its dialog.
TEST_F(SipRegistration, AChangedAccountRegistersAgainWhenTheSettingsAreRead) {
    CUDPPeer proxy;
    Start(kRegister, true, proxy.Port());
    uint16_t from = 0;
    std::string first = NextRequest(proxy, "REGISTER", &from);
    proxy.SendTo(from, Answer(first, "200 OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(Until([&] { return Record().registered; }));
    DovSetSettingInt("general:SendInternalIP", 1, false);
    SetClock(kT0 + 7);
    sip->NotifyReloadSettings();
    std::string again = NextRequest(proxy, "REGISTER", &from);
    EXPECT_EQ(Header(again, "Expires"), "1800");
    EXPECT_EQ(Header(again, "Call-ID"), Header(first, "Call-ID"));
    EXPECT_EQ(Header(again, "Contact"), Header(first, "Contact")); // no binding to remove
    proxy.SendTo(from, Answer(again, "200 OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(Until([&] { return Record().registered; }));
    EXPECT_EQ(Record().lastAttempt, kT0 + 7);
}

// Every copy of a REGISTER that waits for its answer is the first one byte for byte: the
// same branch, the same credentials with the same client nonce (RFC 3261 17.1.2.2).
TEST_F(SipRegistration, RetransmissionsRepeatTheRequestByteForByte) {
    CUDPPeer proxy;
    Start(kRegister, true, proxy.Port());
    uint16_t from = 0;
    std::string plain = NextRequest(proxy, "REGISTER", &from);
    proxy.SendTo(from, Answer(plain, "401 Unauthorized",
                              "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"n1\", "
                              "qop=\"auth\"\r\n"));
    const std::string first = NextRequest(proxy, "REGISTER");
    ASSERT_NE(Header(first, "Authorization").find("cnonce="), std::string::npos) << first;
    // The clock moves on in steps; each copy goes once its interval, doubled at every send,
    // has passed (1.5 s, 3 s, 6 s), before the request gives up.
    uint64_t at = kT0;
    for (int copy = 1; copy <= 3; ++copy) {
        std::string again;
        while (again.empty() && at < kT0 + 30000) {
            at += 250;
            SetClock(at);
            again = NextRequest(proxy, "REGISTER", nullptr, 300);
        }
        EXPECT_EQ(again, first) << copy;
    }
}

// From names the address of record, the same in REGISTER and INVITE, without a port of the
// phone's; the Contact carries where the phone is.
TEST_F(SipRegistration, FromIsTheAddressOfRecordInEveryRequest) {
    CUDPPeer proxy;
    Start(kRegister, true, proxy.Port());
    uint16_t from = 0;
    std::string reg = NextRequest(proxy, "REGISTER", &from);
    proxy.SendTo(from, Answer(reg, "200 OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(Until([&] { return Record().registered; }));
    sip->RequestCall(1, ("sip:bob@127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 0, nullptr);
    std::string invite = NextRequest(proxy, "INVITE");
    ASSERT_FALSE(invite.empty());
    auto untagged = [](const std::string& value) { return value.substr(0, value.find(";tag=")); };
    EXPECT_NE(Header(reg, "From").find("<sip:alice@127.0.0.1>;tag="), std::string::npos) << reg;
    EXPECT_EQ(untagged(Header(invite, "From")), untagged(Header(reg, "From")));
    EXPECT_EQ(Header(invite, "Contact"), "<sip:alice@127.0.0.1:" + std::to_string(SIPPort()) + ">");
}

// Behind a NAT without STUN: the registrar's answer shows another address and port than our
// contact (received, rport). The old binding goes, the contact the registrar saw registers,
// and calls carry it in their Contact, Via and SDP.
TEST_F(SipRegistration, TheAddressTheRegistrarSawBecomesTheContact) {
    CUDPPeer proxy;
    Start(kRegister, true, proxy.Port());
    const std::string local = "127.0.0.1:" + std::to_string(SIPPort());
    uint16_t from = 0;
    std::string reg = NextRequest(proxy, "REGISTER", &from);
    EXPECT_NE(Header(reg, "Contact").find("@" + local + ">"), std::string::npos) << reg;
    proxy.SendTo(from, SeenAt(Answer(reg, "200 OK", "Expires: 1800\r\n"), "192.0.2.77", 40000));
    ASSERT_TRUE(Until([&] { return !Record().outstanding; }));
    SetClock(kT0 + 1); // the next tick registers again
    std::string removal = NextRequest(proxy, "REGISTER", &from);
    EXPECT_EQ(Header(removal, "Expires"), "0");
    EXPECT_NE(Header(removal, "Contact").find("@" + local + ">"), std::string::npos) << removal;
    proxy.SendTo(from, SeenAt(Answer(removal, "200 OK", ""), "192.0.2.77", 40000));
    std::string fresh = NextRequest(proxy, "REGISTER", &from);
    EXPECT_EQ(Header(fresh, "Expires"), "1800");
    EXPECT_NE(Header(fresh, "Contact").find("@192.0.2.77:40000>"), std::string::npos) << fresh;
    proxy.SendTo(from, SeenAt(Answer(fresh, "200 OK", "Expires: 1800\r\n"), "192.0.2.77", 40000));
    ASSERT_TRUE(Until([&] { return Record().registered; }));

    sip->RequestCall(1, ("sip:bob@127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 0, nullptr);
    std::string invite = NextRequest(proxy, "INVITE");
    EXPECT_EQ(Header(invite, "Contact"), "<sip:alice@192.0.2.77:40000>");
    EXPECT_NE(Header(invite, "Via").find(" 192.0.2.77:40000;"), std::string::npos) << invite;
    EXPECT_NE(invite.find("\r\nc=IN IP4 192.0.2.77\r\n"), std::string::npos) << invite;
    // Registered as the registrar sees it: no further REGISTER.
    EXPECT_EQ(NextRequest(proxy, "REGISTER", nullptr, 2000), "");
}

// No answer: 408 and the time-out state; a plain socket then sees the keep-alives.
TEST_F(SipRegistration, SilentRegistrarTimesOutAndKeepAlivesFollowTheirPeriod) {
    CUDPPeer proxy;
    Start(std::string(kRegister) +
              "SendUDPKeepAliveMessagesToProxy=1\nFrequencySendUDPKeepAliveMessagesToProxy=10000\n",
          true, proxy.Port());
    std::string first = proxy.Receive();
    ASSERT_EQ(first.rfind("REGISTER ", 0), 0u) << first;
    // The clock moves on in steps past every transaction timer until the REGISTER gives up.
    for (uint64_t at = kT0 + 10000; Record().outstanding && at <= kT0 + 120000; at += 10000) {
        SetClock(at);
        Until([&] { return !Record().outstanding; }, 300);
    }
    ASSERT_FALSE(Record().outstanding);
    ASSERT_TRUE(Until([&] { return !Calls(ui, "NotifyRegisterForProxyID(0, 5)").empty(); }));
    EXPECT_EQ(AccountStates(), (std::vector<int>{1, 5}));
    // 10 s on, a keep-alive is due whatever the last one was.
    SetClock(sipdriver::Config().clock + 10001);
    std::string keepAlive;
    for (int i = 0; i < 30 && keepAlive != "\r\n"; ++i)
        keepAlive = proxy.Receive(1000);
    EXPECT_EQ(keepAlive, "\r\n");

    // The retry 20 s after the time-out is answered: registered again.
    uint64_t answered = Record().lastAttempt;
    SetClock(answered + 20001);
    std::string retry;
    while (retry.rfind("REGISTER ", 0) != 0) {
        retry = proxy.Receive();
        ASSERT_FALSE(retry.empty());
    }
    proxy.SendTo(SIPPort(), Answer(retry, "200 OK", "Expires: 1800\r\n"));
    ASSERT_TRUE(Until([&] { return Record().registered; }));
    // The state reaches the UI after the record changes: wait for it, then read them all.
    ASSERT_TRUE(Until([&] { return AccountStates().size() == 3; }));
    EXPECT_EQ(AccountStates(), (std::vector<int>{1, 5, 2}));
}

// A real registrar with digest authentication: registered with the right password, refused
// with a wrong one; Min-Expires above what the phone asks for is met at once.
TEST_F(SipRegistration, KamailioRegistersAndUnregisters) {
    if (!kamailiotest::KamailioPeer::Available()) GTEST_SKIP() << "kamailio is not installed";
    SetClock(0); // the registrar's own clock runs
    const struct {
        const char* password;
        uint32_t minExpires;
        int state;
    } cases[] = {{"secret", 60, 2}, {"secret", 2000, 2}, {"wrong", 60, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.password) + " " + std::to_string(c.minExpires));
        uint16_t port = test_support::FreeLoopbackPort();
        kamailiotest::KamailioPeer registrar(port, "alice", "127.0.0.1", c.password, c.minExpires);
        ASSERT_TRUE(registrar.Answering()) << registrar.Log();
        Start(kRegister, true, port);
        std::string told = "NotifyRegisterForProxyID(0, " + std::to_string(c.state) + ")";
        ASSERT_TRUE(Until([&] { return !Calls(ui, told).empty(); })) << registrar.Log();
        if (c.state == 2) {
            EXPECT_EQ(Record().expires, std::max(c.minExpires, 1800u));
            sip->NotifyApplicationClose();
            ASSERT_TRUE(Until([&] { return ShutdownAnswered(); }));
        }
        Stop();
    }
}

} // namespace
