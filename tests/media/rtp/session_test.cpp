// The RTP session with a recording sink and an injected clock: reordering and release of
// received payloads, header checks, and the exact bytes of what it sends.
#include "../codecs/CodecTestSupport.h"
#include "DovRTTPJitterBuffer.h"
#include "KoAlloc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

struct Received {
    DWORD type = 0;
    DWORD timestamp = 0;
    Bytes payload;
};

class RecordingSink final : public IDovRTTPJitterBufferSink {
public:
    void NotifyReceivedPayload(DWORD, DWORD type, DWORD timestamp, BYTE* payload,
                               DWORD length) override {
        received.push_back({type, timestamp, Bytes(payload, payload + length)});
        KoFree(&payload);
    }
    void NotifySendRTPPacket(DWORD, BYTE* packet, DWORD length) override {
        rtp.emplace_back(packet, packet + length);
        KoFree(&packet);
    }
    void NotifySendRTCPPacket(DWORD, BYTE* packet, DWORD length) override {
        rtcp.emplace_back(packet, packet + length);
        KoFree(&packet);
    }
    void NotifySealwireMode(DWORD, DWORD) override {}
    DWORD GetSealwireAlgorithm() override { return 0; }

    // The sequence numbers of the received payloads (each payload carries its own).
    std::vector<int> Sequences() const {
        std::vector<int> out;
        for (const Received& r : received)
            out.push_back(r.payload[0] << 8 | r.payload[1]);
        return out;
    }
    std::vector<Received> received;
    std::vector<Bytes> rtp, rtcp;
};

void Put16(Bytes& b, size_t at, DWORD v) {
    b[at] = static_cast<BYTE>(v >> 8);
    b[at + 1] = static_cast<BYTE>(v);
}
void Put32(Bytes& b, size_t at, DWORD v) {
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v);
}

// An RTP packet of payload number 0 whose payload is its own sequence number.
Bytes Packet(int sequence, DWORD ssrc = 0x1234, bool marker = false) {
    Bytes b(14);
    b[0] = 0x80;
    b[1] = marker ? 0x80 : 0x00;
    Put16(b, 2, static_cast<DWORD>(sequence));
    Put32(b, 4, static_cast<DWORD>(sequence) * 160);
    Put32(b, 8, ssrc);
    Put16(b, 12, static_cast<DWORD>(sequence));
    return b;
}

class Session : public codectest::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        m_session.Init(3, &m_sink);
        m_session.SetPayloadMapping(0, 0, 0);
        m_session.SetPayloadMapping(101, 101, 101);
        m_session.StartSession(1000);
    }
    void Receive(const Bytes& b, uint64_t now) {
        m_session.ReceiveRTPPacket(b.data(), static_cast<DWORD>(b.size()), now);
    }
    RecordingSink m_sink;
    CDovRTTPJitterBuffer m_session;
};

// One step of a receive case: a packet arriving at a time, or a tick (sequence -1).
struct Step {
    uint64_t at;
    int sequence;
    DWORD ssrc = 0x1234;
    bool marker = false;
};
struct ReceiveCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> delivered;
    DWORD lost;
    DWORD held;
};

TEST_F(Session, ReceivedPayloadsAreReleasedInOrder) {
    // The hold time is 80 ms: a gap is waited out until the next tick after arrival + 80.
    const ReceiveCase cases[] = {
        {"reorder", {{0, 5}, {1, 7}, {2, 6}}, {5, 6, 7}, 0, 0},
        {"waits", {{0, 5}, {10, 7}, {90, -1}}, {5}, 0, 1},
        {"waited out", {{0, 5}, {10, 7}, {91, -1}}, {5, 7}, 1, 0},
        {"run", {{0, 5}, {1, 7}, {2, 8}}, {5, 7, 8}, 1, 0},
        {"marker", {{0, 5}, {1, 7, 0x1234, true}}, {5, 7}, 1, 0},
        {"wrap", {{0, 65534}, {1, 65535}, {2, 1}, {3, 0}}, {65534, 65535, 0, 1}, 0, 0},
        {"duplicates", {{0, 5}, {1, 6}, {2, 6}, {3, 5}, {4, 7}}, {5, 6, 7}, 0, 0},
        {"held duplicate", {{0, 5}, {1, 7}, {2, 7}, {3, 6}}, {5, 6, 7}, 0, 0},
        // RFC 3550 A.1: a new SSRC is taken after a probation of packets in sequence.
        {"source change",
         {{0, 5}, {1, 7}, {2, 100, 0x99}, {3, 101, 0x99}, {4, 102, 0x99}, {5, 103, 0x99}},
         {5, 102, 103},
         0,
         0},
        {"one stray packet", {{0, 5}, {1, 100, 0x99}, {2, 6}, {3, 7}}, {5, 6, 7}, 0, 0},
        {"interleaved source",
         {{0, 5},
          {1, 100, 0x99},
          {2, 6},
          {3, 101, 0x99},
          {4, 7},
          {5, 102, 0x99},
          {6, 8},
          {7, 103, 0x99}},
         {5, 6, 7, 8},
         0,
         0},
        {"probation out of sequence",
         {{0, 5}, {1, 100, 0x99}, {2, 102, 0x99}, {3, 104, 0x99}, {4, 6}},
         {5, 6},
         0,
         0},
        {"stray jump", {{0, 5}, {1, 5000}, {2, 6}}, {5, 6}, 0, 0},
        {"repeated jump", {{0, 5}, {1, 9000}, {2, 9001}, {3, 9002}}, {5, 9001, 9002}, 0, 0},
        {"far behind", {{0, 200}, {1, 50}, {2, 201}}, {200, 201}, 0, 0},
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.received.clear();
        m_session.StartSession(0);
        for (const Step& s : c.steps) {
            if (s.sequence < 0) {
                m_session.OnTimer(s.at);
            } else {
                Receive(Packet(s.sequence, s.ssrc, s.marker), s.at);
            }
        }
        EXPECT_EQ(m_sink.Sequences(), c.delivered);
        EXPECT_EQ(m_session.GetLostPackets(), c.lost);
        EXPECT_EQ(m_session.GetHeldCount(), c.held);
    }
}

TEST_F(Session, TheWrapCountsCycles) {
    for (int s : {65534, 65535, 0, 1})
        Receive(Packet(s), 0);
    EXPECT_EQ(m_session.GetHighestReceived(), 0x10001u);
    EXPECT_EQ(m_session.GetReceivedPackets(), 4u);
}

TEST_F(Session, TheReorderListIsCapped) {
    Receive(Packet(5), 0);
    for (int s = 7; s < 7 + 2 * 60; s += 2) // every other number: never a run
        Receive(Packet(s), 1);
    EXPECT_EQ(m_session.GetHeldCount(), CDovRTTPJitterBuffer::kMaxReorder);
    EXPECT_EQ(m_sink.received.size(), 11u);
    EXPECT_EQ(m_session.GetLostPackets(), 10u);
}

TEST_F(Session, HeadersAreCheckedBeforeTheirLengthsAreUsed) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        DWORD offset, length;
    };
    Bytes base = Packet(1);
    auto with = [&](BYTE first, Bytes tail) {
        Bytes b(12 + tail.size());
        std::copy_n(base.begin(), 12, b.begin());
        std::copy(tail.begin(), tail.end(), b.begin() + 12);
        b[0] = first;
        return b;
    };
    const Case cases[] = {
        {"plain", base, true, 12, 2},
        {"short", Bytes(base.begin(), base.begin() + 11), false, 0, 0},
        {"version 1", with(0x40, {1, 2}), false, 0, 0},
        {"no payload", with(0x80, {}), false, 0, 0},
        {"extension cut short", with(0x90, {0xBE, 0xDE}), false, 0, 0},
        {"extension header only", with(0x90, {0xBE, 0xDE, 0x00, 0x00}), false, 0, 0},
        {"extension longer than packet", with(0x90, {0xBE, 0xDE, 0xFF, 0xFF, 1, 2, 3, 4, 5}), false,
         0, 0},
        {"CSRCs beyond packet", with(0x8F, Bytes(20, 0)), false, 0, 0},
        {"CSRCs and extension",
         with(0x92, {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9, 7, 8, 9}), true, 28, 3},
        {"padding", with(0xA0, {7, 8, 2}), true, 12, 1},
        {"padding covers all", with(0xA0, {7, 8, 15}), false, 0, 0},
        {"padding beyond length", with(0xA0, {7, 8, 200}), false, 0, 0},
        // RFC 3550 5.1: the count includes itself, so 0 is never valid.
        {"padding count 0", with(0xA0, {7, 8, 0}), false, 0, 0},
        {"padding into the header", with(0xA0, {7, 8, 4}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDovRTPHeader h;
        ASSERT_EQ(DovParseRTPHeader(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &h), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(h.dwPayloadOffset, c.offset);
        EXPECT_EQ(h.dwPayloadLength, c.length);
    }
}

// Spoofed packets of another SSRC at the peer's own rate cost the peer's stream nothing.
TEST_F(Session, AnotherSSRCInterleavedAtFullRateIsRefused) {
    for (int i = 0; i < 50; ++i) {
        Receive(Packet(10 + i), static_cast<uint64_t>(i) * 20);
        Receive(Packet(500 + i, 0x6666), static_cast<uint64_t>(i) * 20 + 10);
    }
    EXPECT_EQ(m_sink.received.size(), 50u);
    EXPECT_EQ(m_session.GetRemoteSSRC(), 0x1234u);
}

// A codec the peer's SDP left out has no send number: its payloads are not decoded, also
// when an earlier offer had named it.
TEST_F(Session, PayloadsOfACodecTheSDPLeftOutAreDropped) {
    m_session.SetPayloadMapping(8, 8, 8);
    Bytes b = Packet(1);
    b[1] = 8;
    Receive(b, 0);
    ASSERT_EQ(m_sink.received.size(), 1u);
    m_session.SetPayloadMapping(CDovRTTPJitterBuffer::kNotNegotiated, 8, 8);
    b = Packet(2);
    b[1] = 8;
    Receive(b, 1);
    Receive(Packet(3), 2);
    m_session.OnTimer(200); // the gap the dropped packet left is waited out
    EXPECT_EQ(m_sink.Sequences(), (std::vector<int>{1, 3}));
}

TEST_F(Session, UnmappedPayloadNumbersAreDropped) {
    Bytes b = Packet(1);
    b[1] = 8;
    Receive(b, 0);
    EXPECT_TRUE(m_sink.received.empty());
    DWORD ssrc = 0;
    EXPECT_FALSE(m_session.IsAcceptableRTP(b.data(), static_cast<DWORD>(b.size()), &ssrc));
}

// The header every packet of the session starts with.
Bytes Header(BYTE second, DWORD sequence, DWORD timestamp, DWORD ssrc) {
    Bytes b(12);
    b[0] = 0x80;
    b[1] = second;
    Put16(b, 2, sequence);
    Put32(b, 4, timestamp);
    Put32(b, 8, ssrc);
    return b;
}

TEST_F(Session, AudioPacketCarriesTheMappedNumber) {
    m_session.SetPayloadMapping(96, 18, 96);
    const BYTE payload[] = {1, 2, 3};
    m_session.SendRTPPacket(18, 480, payload, 3, 1, 1000);
    m_session.SendRTPPacket(8, 480, payload, 3, 0, 1000); // no mapping: nothing
    ASSERT_EQ(m_sink.rtp.size(), 1u);
    Bytes want = Header(0x80 | 96, 1, 480, m_session.GetSSRC());
    want.insert(want.end(), {1, 2, 3});
    EXPECT_EQ(m_sink.rtp[0], want);
}

// One key with the tone length of 800 samples: seven packets paced 20 ms apart, the last three
// with the end bit; the audio timestamps go on unchanged.
TEST_F(Session, KeyEventGoldenBytes) {
    const BYTE payload[] = {0xD5};
    m_session.SendRTPPacket(0, 160, payload, 1, 1, 1000);
    m_session.SendDTMFEvents(11, 1000);
    EXPECT_EQ(m_sink.rtp.size(), 2u);
    EXPECT_TRUE(m_session.PumpEvents(1019));
    EXPECT_EQ(m_sink.rtp.size(), 2u);
    EXPECT_FALSE(m_session.PumpEvents(1120));
    ASSERT_EQ(m_sink.rtp.size(), 8u);
    const DWORD ssrc = m_session.GetSSRC();
    const DWORD durations[] = {160, 320, 480, 640, 800, 800, 800};
    for (DWORD i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        Bytes want = Header(i == 0 ? 0x80 | 101 : 101, 2 + i, 160, ssrc);
        want.insert(want.end(), {11, BYTE(i >= 4 ? 0x8A : 0x0A), BYTE(durations[i] >> 8),
                                 BYTE(durations[i] & 0xFF)});
        EXPECT_EQ(m_sink.rtp[1 + i], want);
    }
    m_session.SendRTPPacket(0, 320, payload, 1, 0, 1140);
    Bytes next = Header(0, 9, 320, ssrc);
    next.push_back(0xD5);
    EXPECT_EQ(m_sink.rtp.back(), next);
}

TEST_F(Session, KeyEventWithoutTelephoneEventMappingSendsNothing) {
    m_session.SetPayloadMapping(CDovRTTPJitterBuffer::kNoPayload, 101, 101);
    m_session.SendDTMFEvents(1, 1000);
    m_session.PumpEvents(5000);
    EXPECT_TRUE(m_sink.rtp.empty());
}

TEST_F(Session, KeepAliveGoldenBytes) {
    const BYTE payload[] = {0xD5};
    m_session.SendRTPPacket(0, 160, payload, 1, 1, 1000);
    m_session.OnTimer(1001);  // report
    m_session.OnTimer(1002);  // report with SDES
    m_session.OnTimer(11000); // not yet: 10 000 ms must have passed
    EXPECT_EQ(m_sink.rtp.size(), 1u);
    m_session.OnTimer(11001);
    ASSERT_EQ(m_sink.rtp.size(), 2u);
    Bytes want = Header(13, 2, 160 + 10001 * 8, m_session.GetSSRC());
    want.insert(want.end(), {'r', 'l', 'r', 'w', 'h'});
    EXPECT_EQ(m_sink.rtp[1], want);
}

// A peer that holds the call takes none of our media (RFC 3264 5.1): audio and key events
// stop, a key under way is cut off, keep-alives and reports go on; audio comes back with
// the sequence numbers running on when the peer takes media again.
TEST_F(Session, AHoldingPeerGetsKeepAlivesOnly) {
    const BYTE payload[] = {0xD5};
    m_session.SendRTPPacket(0, 160, payload, 1, 1, 1000);
    m_session.SendDTMFEvents(4, 1000);
    ASSERT_EQ(m_sink.rtp.size(), 2u);
    m_session.SetSendAudio(false);
    EXPECT_FALSE(m_session.PumpEvents(1100));
    m_session.SendRTPPacket(0, 320, payload, 1, 0, 1020);
    m_session.SendDTMFEvents(5, 1020);
    EXPECT_EQ(m_sink.rtp.size(), 2u);
    m_session.OnTimer(1030); // report
    m_session.OnTimer(11021);
    ASSERT_EQ(m_sink.rtp.size(), 3u);
    EXPECT_EQ(m_sink.rtp[2][1], 13); // the keep-alive's payload number
    EXPECT_FALSE(m_sink.rtcp.empty());
    m_session.SetSendAudio(true);
    m_session.SendRTPPacket(0, 480, payload, 1, 0, 11040);
    ASSERT_EQ(m_sink.rtp.size(), 4u);
    Bytes want = Header(0, 4, 480, m_session.GetSSRC());
    want.push_back(0xD5);
    EXPECT_EQ(m_sink.rtp[3], want);
}

uint64_t FixedWallClock() {
    return 1700000000123ull;
}

TEST_F(Session, ReportGoldenBytes) {
    m_session.SetWallClockForTest(FixedWallClock);
    const BYTE payload[] = {1, 2};
    m_session.SendRTPPacket(0, 1600, payload, 2, 1, 1000);
    m_session.SendRTPPacket(0, 1760, payload, 2, 0, 1020);
    // 10, 11 and 13 arrive on time (13 opens a talk spurt): one of four lost.
    Receive(Packet(10, 0xABCD), 1600);
    Receive(Packet(11, 0xABCD), 1620);
    Receive(Packet(13, 0xABCD, true), 1660);
    m_session.SendRTCP(1020);
    ASSERT_EQ(m_sink.rtcp.size(), 1u);
    const DWORD ssrc = m_session.GetSSRC();
    Bytes want(84, 0);
    want[0] = 0x81, want[1] = 200, Put16(want, 2, 12), Put32(want, 4, ssrc);
    Put32(want, 8, 0xE8FE6F80), Put32(want, 12, 528280977), Put32(want, 16, 1760);
    Put32(want, 20, 2), Put32(want, 24, 4), Put32(want, 28, ssrc);
    Put16(want, 36, 2), Put16(want, 38, 2);
    want[52] = 0x81, want[53] = 201, Put16(want, 54, 7), Put32(want, 56, ssrc);
    Put32(want, 60, 0xABCD), Put32(want, 64, (64u << 24) | 1), Put32(want, 68, 13);
    EXPECT_EQ(m_sink.rtcp[0], want);
    // The next report's fraction covers only what came since.
    Receive(Packet(14, 0xABCD), 1680);
    m_session.SendRTCP(1040);
    EXPECT_EQ(m_sink.rtcp[1][64], 0);
    EXPECT_EQ(m_sink.rtcp[1][67], 1);
}

TEST_F(Session, ReportOfASilentPeerShowsNoLoss) {
    DWORD length = 0;
    BYTE* report = m_session.BuildRTCPReport(1000, 0, &length);
    ASSERT_EQ(length, 84u);
    for (DWORD i = 60; i < 84; ++i)
        EXPECT_EQ(report[i], 0) << i;
    KoFree(&report);
}

TEST_F(Session, SDESGoldenBytes) {
    struct Case {
        const char* host;
        DWORD size;
    };
    for (const Case& c : {Case{"192.168.1.10", 32}, Case{"192.168.100.10", 36}}) {
        m_sink.rtcp.clear();
        m_session.SetCNameHostForTest(c.host);
        m_session.SendRTCPWithSDES(1000);
        ASSERT_EQ(m_sink.rtcp.size(), 1u);
        const Bytes& p = m_sink.rtcp[0];
        ASSERT_EQ(p.size(), 84u + c.size);
        const std::string cname = std::string("unknown@") + c.host;
        Bytes want(c.size, 0);
        want[0] = 0x81, want[1] = 202, Put16(want, 2, c.size / 4 - 1);
        Put32(want, 4, m_session.GetSSRC());
        want[8] = 1, want[9] = static_cast<BYTE>(cname.size());
        std::copy(cname.begin(), cname.end(), want.begin() + 10);
        EXPECT_EQ(Bytes(p.begin() + 84, p.end()), want) << c.host;
    }
}

TEST_F(Session, PeriodicWorkSendsOneThingPerTick) {
    m_session.OnTimer(1060);
    m_session.OnTimer(1120);
    m_session.OnTimer(1180);
    ASSERT_EQ(m_sink.rtcp.size(), 2u);
    EXPECT_EQ(m_sink.rtcp[0].size(), 84u);
    EXPECT_GT(m_sink.rtcp[1].size(), 84u);
    m_session.OnTimer(6061); // 5 s after the first report
    EXPECT_EQ(m_sink.rtcp.size(), 3u);
}

TEST(NTPTime, FromUnixMilliseconds) {
    struct Case {
        uint64_t ms;
        DWORD seconds, fraction;
    };
    const Case cases[] = {
        {0, 2208988800u, 0},
        {1, 2208988800u, 4294967},
        {500, 2208988800u, 2147483648u},
        {999, 2208988800u, 4290672329u},
        {1700000000123ull, 0xE8FE6F80, 528280977},
        {2085978496000ull, 0, 0}, // 2036-02-07 06:28:16: the NTP era wraps
    };
    for (const Case& c : cases) {
        DWORD s = 0, f = 0;
        DovUnixMillisecondsToNTP(c.ms, &s, &f);
        EXPECT_EQ(s, c.seconds) << c.ms;
        EXPECT_EQ(f, c.fraction) << c.ms;
    }
}

TEST_F(Session, ARestartedSessionStartsAgain) {
    const BYTE payload[] = {1};
    m_session.SendRTPPacket(0, 160, payload, 1, 1, 1000);
    Receive(Packet(5), 1000);
    Receive(Packet(7), 1000);
    const DWORD first = m_session.GetSSRC();
    m_session.StartSession(2000);
    EXPECT_NE(m_session.GetSSRC(), first); // a new source
    EXPECT_EQ(m_session.GetHeldCount(), 0u);
    EXPECT_EQ(m_session.GetReceivedPackets(), 0u);
    m_session.SendRTPPacket(0, 160, payload, 1, 1, 2000);
    EXPECT_EQ(m_sink.rtp.back()[3], 1); // sequence numbers from 1 again
    Receive(Packet(40), 2000);          // any number is taken first
    EXPECT_EQ(m_sink.Sequences().back(), 40);
}

} // namespace
