// SDP offers and answers: the written text against golden bodies, the o= version, answers
// with the offer's m-lines (RFC 3264 section 6), the reading of peers' bodies and the codec
// choice, and bodies a hostile peer might send.
#include "DovSDP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The codec table of the built-in configuration.
TDovSDPCodecTable BuiltInCodecs() {
    return {{0, 0, "pcmu/8000", 1},   {8, 8, "pcma/8000", 2},   {3, 3, "gsm/8000", 3},
            {18, 18, "g729/8000", 4}, {98, 98, "iLBC/8000", 5}, {97, 97, "speex/8000", 6}};
}

const uint8_t kAllAllowed[6] = {1, 1, 1, 1, 1, 1};

TDovSDPWriteInput Input() {
    TDovSDPWriteInput input;
    input.m_cUser = "alice";
    input.m_dwSessionID = 1234;
    input.m_addrMedia = CKoIPAddress(0xC000020A, 5060); // 192.0.2.10; the port is not written
    input.m_wPort = 40000;
    input.m_pAllowed = kAllAllowed;
    return input;
}

std::string Build(const TDovSDPWriteInput& input) {
    return DovBuildSDP(input, BuiltInCodecs()).GetString();
}

std::string MediaLine(const std::string& sdp) {
    size_t at = sdp.find("m=audio ");
    return at == std::string::npos ? "" : sdp.substr(at, sdp.find("\r\n", at) - at);
}

TEST(SipSdp, OfferOfTheBuiltInTable) {
    const std::string expected = "v=0\r\n"
                                 "o=alice 1234 {F9739D6C-6B4E-4e7f-8141-2E0A18B09CAD} IN IP4 "
                                 "192.0.2.10\r\n"
                                 "s=Calderix\r\n"
                                 "c=IN IP4 192.0.2.10\r\n"
                                 "t=0 0\r\n"
                                 "m=audio 40000 RTP/AVP 0 8 3 18 98 97 101\r\n"
                                 "a=rtpmap:0 pcmu/8000\r\n"
                                 "a=rtpmap:8 pcma/8000\r\n"
                                 "a=rtpmap:3 gsm/8000\r\n"
                                 "a=rtpmap:18 g729/8000\r\n"
                                 "a=rtpmap:98 iLBC/8000\r\n"
                                 "a=fmtp:98 mode=30\r\n"
                                 "a=rtpmap:97 speex/8000\r\n"
                                 "a=rtpmap:101 telephone-event/8000\r\n"
                                 "a=fmtp:101 0-15\r\n"
                                 "a=sendrecv\r\n";
    EXPECT_EQ(Build(Input()), expected);
}

TEST(SipSdp, PayloadListTable) {
    struct TCase {
        const char* name;
        int32_t chosen;
        bool preferredFirst;
        bool basic;
        uint8_t allowed[6];
        const char* media;
    };
    const TCase cases[] = {
        {"chosen GSM first",
         3,
         true,
         false,
         {1, 1, 1, 1, 1, 1},
         "m=audio 40000 RTP/AVP 3 0 8 18 98 97 101"},
        {"chosen codec not first without the setting",
         3,
         false,
         false,
         {1, 1, 1, 1, 1, 1},
         "m=audio 40000 RTP/AVP 0 8 3 18 98 97 101"},
        {"chosen codec not allowed",
         3,
         true,
         false,
         {1, 1, 0, 1, 1, 1},
         "m=audio 40000 RTP/AVP 0 8 18 98 97 101"},
        {"basic: one codec", -1, true, true, {0, 1, 1, 1, 1, 1}, "m=audio 40000 RTP/AVP 8"},
        {"basic with a chosen codec",
         18,
         true,
         true,
         {1, 1, 1, 1, 1, 1},
         "m=audio 40000 RTP/AVP 18"},
        {"nothing allowed", -1, true, false, {0, 0, 0, 0, 0, 0}, "m=audio 40000 RTP/AVP 101"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDovSDPWriteInput input = Input();
        input.m_nChosen = c.chosen;
        input.m_bRemotePreferredFirst = c.preferredFirst;
        input.m_bBasic = c.basic;
        input.m_pAllowed = c.allowed;
        EXPECT_EQ(MediaLine(Build(input)), c.media);
    }
}

TEST(SipSdp, BasicBodyHasOneRtpmapAndNoTelephoneEvents) {
    TDovSDPWriteInput input = Input();
    input.m_bBasic = true;
    std::string sdp = Build(input);
    EXPECT_EQ(sdp.find("a=rtpmap:0 pcmu/8000\r\n"), sdp.find("a=rtpmap:"));
    EXPECT_EQ(sdp.find("a=rtpmap:", sdp.find("a=rtpmap:") + 1), std::string::npos);
    EXPECT_EQ(sdp.find("telephone-event"), std::string::npos);
    EXPECT_EQ(sdp.find("a=fmtp"), std::string::npos);
}

TEST(SipSdp, OrdersOutsideTheTableAreDescribedButNotListed) {
    TDovSDPCodecTable codecs = BuiltInCodecs();
    codecs[1].m_nOrder = 0;
    codecs[2].m_nOrder = 7;
    std::string sdp = DovBuildSDP(Input(), codecs).GetString();
    EXPECT_EQ(MediaLine(sdp), "m=audio 40000 RTP/AVP 0 18 98 97 101");
    EXPECT_NE(sdp.find("a=rtpmap:8 pcma/8000"), std::string::npos);
    EXPECT_NE(sdp.find("a=rtpmap:3 gsm/8000"), std::string::npos);
}

TEST(SipSdp, HoldKeepsTheOriginAddress) {
    TDovSDPWriteInput input = Input();
    input.m_bHold = true;
    std::string sdp = Build(input);
    EXPECT_NE(sdp.find("IN IP4 192.0.2.10\r\ns="), std::string::npos);
    EXPECT_NE(sdp.find("c=IN IP4 0.0.0.0\r\n"), std::string::npos);
}

// RFC 3264 section 8.4: a hold offer says sendonly beside the connection address 0.0.0.0
// that older peers look for, inactive when the peer already holds us; a resume, sendrecv.
TEST(SipSdp, OfferDirection) {
    const struct {
        bool hold;
        bool peerTakesMedia;
        const char* attribute;
    } rows[] = {{false, true, "a=sendrecv\r\n"},
                {false, false, "a=sendrecv\r\n"},
                {true, true, "a=sendonly\r\n"},
                {true, false, "a=inactive\r\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attribute);
        TDovSDPWriteInput input = Input();
        input.m_bHold = row.hold;
        input.m_bPeerTakesMedia = row.peerTakesMedia;
        const std::string sdp = Build(input);
        EXPECT_EQ(sdp.substr(sdp.size() - std::strlen(row.attribute)), row.attribute) << sdp;
        EXPECT_EQ(sdp.find("a=sendrecv") != std::string::npos, !row.hold);
    }
}

// What a description says of its sender (RFC 3264 section 5.1): the audio section's own
// attribute, else the session's; the connection address 0.0.0.0 of an RFC 2543 hold takes no
// media.
TEST(SipSdp, DirectionOfADescription) {
    const struct {
        const char* name;
        const char* sdp;
        EDovSDPDirection direction;
    } rows[] = {
        {"no attribute", "c=IN IP4 10.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\n", eDovSDPSendRecv},
        {"media level", "c=IN IP4 10.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\na=sendonly\r\n",
         eDovSDPSendOnly},
        {"session level", "a=inactive\r\nc=IN IP4 10.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\n",
         eDovSDPInactive},
        {"media over session",
         "a=inactive\r\nc=IN IP4 10.0.0.1\r\nm=audio 5000 RTP/AVP 0\r\na=recvonly\r\n",
         eDovSDPRecvOnly},
        {"another stream's attribute",
         "m=audio 5000 RTP/AVP 0\nm=video 5002 RTP/AVP 31\na=sendonly\n", eDovSDPSendRecv},
        {"case and blanks", "m=audio 5000 RTP/AVP 0\r\na=SendOnly \r\n", eDovSDPSendOnly},
        {"not an attribute", "m=audio 5000 RTP/AVP 0\r\na=sendonlyx\r\ni=a=inactive\r\n",
         eDovSDPSendRecv},
        {"RFC 2543 hold", "c=IN IP4 0.0.0.0\r\nm=audio 5000 RTP/AVP 0\r\n", eDovSDPInactive},
        {"0.0.0.0 with a TTL", "c=IN IP4 0.0.0.0/127\r\nm=audio 5000 RTP/AVP 0\r\n",
         eDovSDPInactive},
        {"0.0.0.0 that still sends", "c=IN IP4 0.0.0.0\r\nm=audio 5000 RTP/AVP 0\r\na=sendonly\r\n",
         eDovSDPSendOnly},
        {"0.0.0.0 that wants to receive",
         "c=IN IP4 0.0.0.0\r\nm=audio 5000 RTP/AVP 0\r\na=recvonly\r\n", eDovSDPInactive},
        {"the stream's own address wins",
         "c=IN IP4 0.0.0.0\r\nm=audio 5000 RTP/AVP 0\r\nc=IN IP4 10.0.0.1\r\n", eDovSDPSendRecv},
        {"an address that only starts with zeros",
         "c=IN IP4 0.0.0.01\r\nm=audio 5000 RTP/AVP 0\r\n", eDovSDPSendRecv},
        {"empty", "", eDovSDPSendRecv},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DovReadSDPDirection(row.sdp, std::strlen(row.sdp)), row.direction);
        // The reader of a usable body gives the same.
        TDovSDPMedia media;
        if (DovReadSDPMedia(row.sdp, std::strlen(row.sdp), BuiltInCodecs(), kAllAllowed, media)) {
            EXPECT_EQ(media.m_eDirection, row.direction);
        }
    }
}

// RFC 3264 section 6.1: the answer sends only where the offer receives and receives only
// where it sends; while this side holds the call it receives nothing.
TEST(SipSdp, AnswerDirection) {
    const struct {
        const char* offered; // the offer's attribute line, or its connection line for 0.0.0.0
        bool hold;
        const char* answered;
    } rows[] = {
        {"a=sendrecv", false, "a=sendrecv"}, {"a=sendonly", false, "a=recvonly"},
        {"a=recvonly", false, "a=sendonly"}, {"a=inactive", false, "a=inactive"},
        {"c=0", false, "a=inactive"},        {"a=sendrecv", true, "a=sendonly"},
        {"a=sendonly", true, "a=inactive"},  {"a=recvonly", true, "a=sendonly"},
        {"a=inactive", true, "a=inactive"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.offered) + (row.hold ? " on hold" : ""));
        const bool nullAddress = std::string(row.offered) == "c=0";
        std::string offer = std::string("v=0\r\nc=IN IP4 ") +
                            (nullAddress ? "0.0.0.0" : "1.2.3.4") +
                            "\r\nm=audio 5000 RTP/AVP 0\r\n" +
                            (nullAddress ? "" : std::string(row.offered) + "\r\n");
        TDovSDPWriteInput input = Input();
        input.m_bHold = row.hold;
        input.m_pOffer = offer.data();
        input.m_nOfferLength = offer.size();
        const std::string sdp = Build(input);
        EXPECT_NE(sdp.find(std::string("\r\n") + row.answered + "\r\n"), std::string::npos) << sdp;
        int attributes = 0;
        for (const char* name : {"a=sendrecv", "a=sendonly", "a=recvonly", "a=inactive"})
            attributes += sdp.find(name) != std::string::npos ? 1 : 0;
        EXPECT_EQ(attributes, 1) << sdp;
    }
}

TEST(SipSdp, OriginUserIsOneToken) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "o=anonymous 1234 "},
        {"bob smith", "o=bobsmith 1234 "},
        {"ev\r\nil", "o=evil 1234 "},
        {" \t", "o=anonymous 1234 "},
    };
    for (const auto& [user, origin] : cases) {
        TDovSDPWriteInput input = Input();
        input.m_cUser = user;
        EXPECT_NE(Build(input).find(origin), std::string::npos) << origin;
    }
}

TEST(SipSdp, VersionGoesUpByOneOnEveryChange) {
    CKoString hash;
    uint32_t version = 4000000000u;
    TDovSDPWriteInput input = Input();
    auto stamp = [&] {
        return std::string(
            DovStampSDPVersion(DovBuildSDP(input, BuiltInCodecs()), hash, version).GetString());
    };
    std::string first = stamp();
    EXPECT_EQ(version, 4000000001u);
    EXPECT_NE(first.find("o=alice 1234 4000000001 IN IP4 192.0.2.10\r\n"), std::string::npos);
    EXPECT_EQ(hash.GetLength(), 40);
    EXPECT_EQ(stamp(), first); // the same description keeps its version
    input.m_bHold = true;
    EXPECT_NE(stamp().find(" 4000000002 IN IP4"), std::string::npos);
    input.m_bHold = false;
    EXPECT_NE(stamp().find(" 4000000003 IN IP4"), std::string::npos);
    input.m_wPort = 40002;
    stamp();
    input.m_nChosen = 18;
    stamp();
    EXPECT_EQ(version, 4000000005u);
    EXPECT_EQ(stamp().find(kDovSDPVersionMark), std::string::npos);
}

// RFC 3264 section 6: as many m-lines as the offer, in its order; streams not taken are
// refused with port 0 and keep the offer's transport and formats.
TEST(SipSdp, AnswerKeepsTheOffersMediaLines) {
    struct TCase {
        const char* name;
        const char* offer;
        std::vector<std::string> lines;
    };
    const TCase cases[] = {
        {"one audio line",
         "v=0\r\nc=IN IP4 1.2.3.4\r\nm=audio 5000 RTP/AVP 0 101\r\n",
         {"m=audio 40000 RTP/AVP 0 8 3 18 98 97 101"}},
        {"video first, a second audio line",
         "v=0\r\nm=video 5002 RTP/AVP 31 34\r\nm=audio 5000 RTP/AVP 0\r\na=rtpmap:0 "
         "PCMU/8000\r\nm=audio 5004 RTP/AVP 8\r\n",
         {"m=video 0 RTP/AVP 31 34", "m=audio 40000 RTP/AVP 0 8 3 18 98 97 101",
          "m=audio 0 RTP/AVP 8"}},
        {"secure audio refused",
         "m=audio 5000 RTP/SAVP 0\nm=audio 5002 rtp/avp 0\n",
         {"m=audio 0 RTP/SAVP 0", "m=audio 40000 RTP/AVP 0 8 3 18 98 97 101"}},
        {"broken m-lines still answered",
         "m=\r\nm=image 9 udptl\r\n",
         {"m=audio 0 RTP/AVP 0", "m=image 0 udptl 0"}},
        {"no m-line: an offer of our own", "v=0\r\n", {"m=audio 40000 RTP/AVP 0 8 3 18 98 97 101"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDovSDPWriteInput input = Input();
        std::string offer = c.offer;
        input.m_pOffer = offer.data();
        input.m_nOfferLength = offer.size();
        std::string sdp = Build(input);
        std::vector<std::string> lines;
        for (size_t at = sdp.find("\r\nm="); at != std::string::npos;
             at = sdp.find("\r\nm=", at + 2))
            lines.push_back(sdp.substr(at + 2, sdp.find("\r\n", at + 2) - at - 2));
        EXPECT_EQ(lines, c.lines);
    }
}

struct TReadCase {
    const char* name;
    const char* sdp;
    uint8_t allowed[6];
    int32_t chosenIndex;
    int32_t telephoneEvent;
};

std::string Lines(const std::string& media) {
    return "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n" + media;
}

TEST(SipSdp, ReaderChoosesInThePeersOrder) {
    const std::string g729First = Lines("m=audio 7078 RTP/AVP 18 0 101\r\na=rtpmap:18 "
                                        "G729/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 "
                                        "telephone-event/8000\r\n");
    const std::string speexOnly = Lines("m=audio 7078 RTP/AVP 97\r\na=rtpmap:97 speex/8000\r\n");
    const std::string noRtpmap = Lines("m=audio 7078 RTP/AVP 98 3\r\n");
    const std::string peerNumbers = Lines("m=audio 7078 RTP/AVP 96 8\r\na=rtpmap:96 iLBC/8000\r\n");
    const std::string unknown = Lines("m=audio 7078 RTP/AVP 99\r\n");
    const TReadCase cases[] = {
        {"G.729 allowed", g729First.c_str(), {1, 1, 1, 1, 1, 1}, 3, 101},
        {"G.729 not allowed", g729First.c_str(), {1, 1, 1, 0, 1, 1}, 0, 101},
        {"only a codec not allowed", speexOnly.c_str(), {1, 1, 1, 1, 1, 0}, 5, -1},
        {"dynamic without rtpmap unknown, static by number",
         noRtpmap.c_str(),
         {1, 1, 1, 1, 1, 1},
         2,
         -1},
        {"the peer's own dynamic number", peerNumbers.c_str(), {1, 1, 1, 1, 1, 1}, 4, -1},
        {"nothing known", unknown.c_str(), {1, 1, 1, 1, 1, 1}, -1, -1},
    };
    for (const TReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDovSDPMedia media;
        ASSERT_TRUE(DovReadSDPMedia(c.sdp, strlen(c.sdp), BuiltInCodecs(), c.allowed, media));
        EXPECT_EQ(media.m_nChosenIndex, c.chosenIndex);
        EXPECT_EQ(media.m_nTelephoneEvent, c.telephoneEvent);
        EXPECT_EQ(media.m_addrPeer, CKoIPAddress(0x0A000001, 7078));
    }
}

TEST(SipSdp, ReaderPeerPayloadsAndFrames) {
    std::string sdp = Lines("m=audio 7078 RTP/AVP 96 0\r\na=rtpmap:96 iLBC/8000\r\n"
                            "a=fmtp:96 mode=30; frame=2\r\n");
    TDovSDPMedia media;
    ASSERT_TRUE(DovReadSDPMedia(sdp.data(), sdp.size(), BuiltInCodecs(), kAllAllowed, media));
    ASSERT_EQ(media.m_Codecs.size(), 6u);
    EXPECT_EQ(media.m_Codecs[4].m_nPeerPayload, 96);
    EXPECT_TRUE(media.m_Codecs[4].m_bOffered);
    EXPECT_EQ(media.m_Codecs[4].m_dwFrames, 2u);
    EXPECT_TRUE(media.m_Codecs[0].m_bOffered);
    EXPECT_EQ(media.m_Codecs[0].m_dwFrames, 0u);
    EXPECT_FALSE(media.m_Codecs[1].m_bOffered);
    EXPECT_EQ(media.m_Codecs[1].m_nPeerPayload, 8);
    EXPECT_EQ(media.m_Codecs[5].m_nPeerPayload, -1);
    EXPECT_EQ(media.m_nChosenIndex, 4);
}

// RFC 3952 section 5: the two sides use the lower-bandwidth mode, 30 ms, as soon as the offer
// or the answer names it, and a body without a mode means 30 ms. Our offers and answers name
// 30 ms, the only mode built, so iLBC can be chosen with any peer that names 20 or 30 ms or
// none; a mode that cannot be agreed on leaves iLBC out of the choice.
TEST(SipSdp, IlbcModeOfThePeer) {
    struct TCase {
        const char* name;
        const char* fmtp; // the peer's fmtp line of its iLBC payload 96
        bool ilbcOnly;    // iLBC alone on the peer's media line, else iLBC before PCMA
        int32_t chosenIndex;
    };
    const TCase cases[] = {
        {"no mode: 30 ms", "", false, 4},
        {"30 ms", "a=fmtp:96 mode=30\r\n", false, 4},
        {"20 ms offered: our mode=30 has both use 30 ms", "a=fmtp:96 mode=20\r\n", false, 4},
        {"spaces and further parameters", "a=fmtp:96 mode = 20 ; x=1\r\n", false, 4},
        {"another payload's mode", "a=fmtp:97 mode=25\r\n", false, 4},
        {"a mode of neither: PCMA instead", "a=fmtp:96 mode=25\r\n", false, 1},
        {"an empty mode: PCMA instead", "a=fmtp:96 mode=\r\n", false, 1},
        {"a mode of neither and nothing else", "a=fmtp:96 mode=60\r\n", true, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sdp =
            Lines(std::string("m=audio 7078 RTP/AVP ") + (c.ilbcOnly ? "96" : "96 8") +
                  "\r\na=rtpmap:96 iLBC/8000\r\n" + c.fmtp);
        TDovSDPMedia media;
        ASSERT_TRUE(DovReadSDPMedia(sdp.data(), sdp.size(), BuiltInCodecs(), kAllAllowed, media));
        EXPECT_EQ(media.m_nChosenIndex, c.chosenIndex);
    }

    // The answer to an offer of 20 ms names 30 ms, which both sides then use.
    TDovSDPWriteInput input = Input();
    std::string offer = Lines("m=audio 7078 RTP/AVP 96\r\na=rtpmap:96 iLBC/8000\r\n"
                              "a=fmtp:96 mode=20\r\n");
    input.m_pOffer = offer.data();
    input.m_nOfferLength = offer.size();
    input.m_nChosen = 98;
    input.m_bBasic = true;
    std::string answer = Build(input);
    EXPECT_NE(answer.find("m=audio 40000 RTP/AVP 98\r\na=rtpmap:98 iLBC/8000\r\n"
                          "a=fmtp:98 mode=30\r\n"),
              std::string::npos)
        << answer;
}

TEST(SipSdp, FindPayloadAndFrameCount) {
    const std::string sdp = "v=0\r\na=rtpmap: 98 ilbc/8000\r\na = rtpmap:\t97 speex/8000\r\n"
                            "x a=rtpmap:3 gsm/8000\r\na=rtpmap:abc pcma/8000\r\n"
                            "a=fmtp:98 mode=20;frame=3\r\na=fmtp:97 frame=x\r\n";
    EXPECT_EQ(DovFindSDPPayloadByRTPMap(sdp, "iLBC/8000", -1), 98);
    EXPECT_EQ(DovFindSDPPayloadByRTPMap(sdp, "speex/8000", -1), 97);
    EXPECT_EQ(DovFindSDPPayloadByRTPMap(sdp, "gsm/8000", -1), -1); // not an rtpmap line
    EXPECT_EQ(DovFindSDPPayloadByRTPMap(sdp, "pcma/8000", -1), 0); // not a number
    EXPECT_EQ(DovFindSDPPayloadByRTPMap(sdp, "v=0", 5), 5);        // the first line
    EXPECT_EQ(DovFindSDPFrameCount(sdp, 98, 9), 3u);
    EXPECT_EQ(DovFindSDPFrameCount(sdp, 97, 9), 0u);
    EXPECT_EQ(DovFindSDPFrameCount(sdp, 96, 9), 9u);
}

TEST(SipSdp, ConnectionAddressForms) {
    struct TCase {
        const char* c;
        uint32_t address; // 0: null
    };
    const TCase cases[] = {
        {"c=IN IP4 10.1.2.3/127\r\n", 0x0A010203}, // a TTL after the slash is cut
        {"C=in ip4 10.1.2.3\n", 0x0A010203},
        {"c=IN IP4 10.1.2.3:9\r\n", 0x0A010203},
        {"c=IN IP4 0.0.0.0\r\n", 0},           // on hold: an address all the same
        {"c=IN IP4 media.example.com\r\n", 0}, // names are never looked up
        {"c=IN IP4 10.1.2.3.4\r\n", 0},
        {"c=IN IP4 256.1.2.3\r\n", 0},
        {"c=IN IP4 0010.1.2.3\r\n", 0},
        {"c=IN IP4 \r\n", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.c);
        std::string sdp = std::string("v=0\r\n") + c.c + "m=audio 4000 RTP/AVP 0\r\n";
        TDovSDPMedia media;
        ASSERT_TRUE(DovReadSDPMedia(sdp.data(), sdp.size(), BuiltInCodecs(), kAllAllowed, media));
        EXPECT_EQ(media.m_addrPeer.GetAddress(), c.address);
        EXPECT_EQ(media.m_addrPeer.GetPort(), 4000);
        // What is not an address is taken as a name, for which the signalling source stands.
        const bool hold = std::string(c.c).find("0.0.0.0") != std::string::npos;
        EXPECT_EQ(media.m_bNamedHost, c.address == 0 && !hold);
    }
}

TEST(SipSdp, UnusableBodiesChangeNothing) {
    const char* const cases[] = {
        "",
        "v=0\r\nm=audio 4000 RTP/AVP 0\r\n",           // no c=
        "v=0\r\nc=IN IP4 1.2.3.4",                     // address without an end
        "v=0\r\nc=IN IP4 1.2.3.4\r\n",                 // no m=audio
        "c=IN IP4 1.2.3.4\r\nm=audio 4000",            // no SP after the port
        "c=IN IP4 1.2.3.4\r\nm=audio 65536 RTP/AVP 0", // port out of range
        "c=IN IP4 1.2.3.4\r\nm=audio -1 RTP/AVP 0",
        "c=IN IP4 1.2.3.4\r\nm=audio 99999999999999999999 RTP/AVP 0",
        "c=IN IP4 1.2.3.4\r\nm=audio  RTP/AVP 0",
    };
    for (const char* sdp : cases) {
        SCOPED_TRACE(sdp);
        TDovSDPMedia media;
        media.m_nChosenIndex = 77;
        EXPECT_FALSE(DovReadSDPMedia(sdp, strlen(sdp), BuiltInCodecs(), kAllAllowed, media));
        EXPECT_EQ(media.m_nChosenIndex, 77);
    }
}

TEST(SipSdp, HostileBodies) {
    // A huge payload list, huge numbers and a NUL byte inside the body.
    std::string list;
    for (int i = 0; i < 20000; ++i)
        list.append(" ").append(std::to_string(i % 128));
    std::string sdp = "c=IN IP4 1.2.3.4\r\nm=audio 4000 RTP/AVP" + list +
                      "\r\na=rtpmap:4294967296 pcma/8000\r\na=fmtp:0 frame=99999999999\r\n";
    sdp += std::string("\0\r\na=rtpmap:96 iLBC/8000\r\n", 26);
    TDovSDPMedia media;
    ASSERT_TRUE(DovReadSDPMedia(sdp.data(), sdp.size(), BuiltInCodecs(), kAllAllowed, media));
    EXPECT_EQ(media.m_Codecs[1].m_nPeerPayload, 0);  // a number past 32 bits reads as 0
    EXPECT_EQ(media.m_Codecs[0].m_dwFrames, 0u);     // so does an overlong frame count
    EXPECT_EQ(media.m_Codecs[4].m_nPeerPayload, 96); // found past the NUL byte
    EXPECT_EQ(media.m_nChosenIndex, 0);              // " 0 " stands first

    // An answer to an offer of many m-lines has one line for each.
    std::string offer;
    for (int i = 0; i < 300; ++i)
        offer += "m=video " + std::to_string(i) + " RTP/AVP 31\r\n";
    TDovSDPWriteInput input = Input();
    input.m_pOffer = offer.data();
    input.m_nOfferLength = offer.size();
    std::string answer = Build(input);
    size_t count = 0;
    for (size_t at = answer.find("m=video 0 RTP/AVP 31\r\n"); at != std::string::npos;
         at = answer.find("m=video 0 RTP/AVP 31\r\n", at + 1))
        ++count;
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(answer.find("m=audio"), std::string::npos);
}

} // namespace
