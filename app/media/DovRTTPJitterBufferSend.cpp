// CDovRTTPJitterBuffer: what the session sends: audio packets, RFC 2833 key events paced
// by the caller's clock, keep-alives, and the RTCP reports with their SDES and NTP times.
#include "DovRTTPJitterBuffer.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"

#include <chrono>
#include <cstring>

namespace {
void Write16(BYTE* p, DWORD v) {
    p[0] = static_cast<BYTE>(v >> 8);
    p[1] = static_cast<BYTE>(v);
}
void Write32(BYTE* p, DWORD v) {
    Write16(p, v >> 16);
    Write16(p + 2, v);
}
constexpr DWORD kEventEnds = 3;    // RFC 2833 3.6: the final packet goes out three times
constexpr uint64_t kEventGap = 10; // [ms] between the end of one key and the next
} // namespace

void DovUnixMillisecondsToNTP(uint64_t unixMs, DWORD* seconds, DWORD* fraction) {
    // 70 years and 17 leap days lie between the NTP and the Unix epochs (RFC 868).
    constexpr uint64_t kEpochOffset = 2208988800ull;
    *seconds = static_cast<DWORD>(unixMs / 1000 + kEpochOffset);
    *fraction = static_cast<DWORD>(((unixMs % 1000) * 0x100000000ull + 500) / 1000);
}

uint64_t CDovRTTPJitterBuffer::WallClock() const {
    if (m_pfnWallClock != nullptr) return m_pfnWallClock();
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

BYTE* CDovRTTPJitterBuffer::NewPacket(DWORD size, DWORD payloadNumber, BYTE marker,
                                      DWORD timestamp) {
    auto* packet = static_cast<BYTE*>(KoAlloc(size));
    if (packet == nullptr) return nullptr;
    packet[0] = 0x80; // version 2, no padding, no extension, no CSRC
    packet[1] = static_cast<BYTE>((payloadNumber & 0x7F) | (marker != 0 ? 0x80 : 0));
    Write16(packet + 2, ++m_dwSequenceCounter);
    Write32(packet + 4, timestamp);
    Write32(packet + 8, m_dwSSRC);
    return packet;
}

// The media clock now: the last audio timestamp moved on by the time since it was sent, so
// that key events and keep-alives sent in a pause carry a time that fits the stream.
static DWORD CurrentTimestamp(DWORD lastTimestamp, uint64_t lastTime, uint64_t now) {
    return lastTimestamp + static_cast<DWORD>((now > lastTime ? now - lastTime : 0) * 8);
}

void CDovRTTPJitterBuffer::SendRTPPacket(DWORD dwPayloadType, DWORD dwTimestamp,
                                         const BYTE* pPayload, DWORD dwLength, BYTE bMarker,
                                         uint64_t now) {
    DWORD number = kNoPayload;
    if (!m_bSendAudio) return;
    if (!m_mapSend.Lookup(dwPayloadType, number) || number == kNoPayload) return;
    if (m_pSink == nullptr || m_dwSSRC == 0 || pPayload == nullptr || dwLength == 0) return;
    BYTE* packet = NewPacket(12 + dwLength, number, bMarker, dwTimestamp);
    if (packet == nullptr) return;
    std::memcpy(packet + 12, pPayload, dwLength);
    m_qwLastSendTime = m_qwLastAudioTime = now;
    m_dwLastWireTimestamp = dwTimestamp;
    m_pSink->NotifySendRTPPacket(m_dwLine, packet, 12 + dwLength);
    ++m_dwPacketsSent;
    m_dwOctetsSent += dwLength;
}

DWORD CDovRTTPJitterBuffer::EventStep() const {
    CDovSettingsStore* store = DovGetSettingsStore();
    if (store == nullptr || m_dwPreferredCodec == 0xFFFFFFFF) return 160;
    const int32_t codec =
        store->FindCodecByInternalMagicNumber(static_cast<int32_t>(m_dwPreferredCodec));
    const int32_t step = codec >= 0 ? store->GetCodecDTMFSamplesPerFrame(codec) : 0;
    return step > 0 ? static_cast<DWORD>(step) : 160;
}

void CDovRTTPJitterBuffer::SetSendAudio(bool send) {
    m_bSendAudio = send;
    if (send) return;
    // A key event under way is cut off with the rest of the audio.
    m_listEvents.RemoveAll();
    m_bEventRunning = false;
}

void CDovRTTPJitterBuffer::SendDTMFEvents(BYTE bEvent, uint64_t now) {
    DWORD number = kNoPayload;
    if (m_pSink == nullptr || m_dwSSRC == 0 || !m_bSendAudio) return;
    if (!m_mapSend.Lookup(kEventPayload, number) || number == kNoPayload) return;
    if (m_listEvents.GetCount() >= kMaxQueuedEvents) return;
    m_listEvents.AddTail(TEvent{bEvent});
    if (m_listEvents.GetCount() == 1 && m_qwEventDue < now) m_qwEventDue = now;
    PumpEvents(now);
}

bool CDovRTTPJitterBuffer::PumpEvents(uint64_t now) {
    while (!m_listEvents.IsEmpty() && m_qwEventDue <= now && m_dwSSRC != 0) {
        if (!m_bEventRunning) {
            m_dwEventLength =
                static_cast<DWORD>(DovGetSettingInt("settings:DTMFToneLengthInSamples", 800));
            m_dwEventStep = EventStep();
            m_dwEventTimestamp =
                CurrentTimestamp(m_dwLastWireTimestamp, m_qwLastAudioTime, m_qwEventDue);
            m_dwEventElapsed = 0;
            m_dwEventEnds = 0;
            m_bEventRunning = m_dwEventLength != 0;
            if (!m_bEventRunning) {
                m_listEvents.RemoveHead();
                m_qwEventDue += kEventGap;
                continue;
            }
        }
        SendEventPacket(m_qwEventDue);
    }
    return !m_listEvents.IsEmpty();
}

// One packet of the key event under way (RFC 2833 3.5), sent at its due time; then the due
// time of the next one, a packet interval later.
void CDovRTTPJitterBuffer::SendEventPacket(uint64_t now) {
    DWORD number = kNoPayload;
    if (!m_mapSend.Lookup(kEventPayload, number) || number == kNoPayload) {
        m_listEvents.RemoveAll(); // the mapping went away
        m_bEventRunning = false;
        return;
    }
    const DWORD step = m_dwEventStep;
    const bool end = m_dwEventElapsed + step >= m_dwEventLength;
    const DWORD duration = end ? m_dwEventLength : m_dwEventElapsed + step;
    BYTE* packet = NewPacket(16, number, m_dwEventElapsed == 0 ? 1 : 0, m_dwEventTimestamp);
    if (packet != nullptr) {
        packet[12] = m_listEvents.GetHead().bCode;
        packet[13] = end ? 0x8A : 0x0A; // end bit, volume 10 (-10 dBm0)
        Write16(packet + 14, duration > 0xFFFF ? 0xFFFF : duration);
        m_qwLastSendTime = now;
        m_pSink->NotifySendRTPPacket(m_dwLine, packet, 16);
    }
    m_dwEventElapsed += step;
    m_qwEventDue = now + (step / 8 > 0 ? step / 8 : 1);
    if (end && ++m_dwEventEnds >= kEventEnds) {
        m_listEvents.RemoveHead();
        m_bEventRunning = false;
        m_qwEventDue = now + kEventGap;
    }
}

BYTE* CDovRTTPJitterBuffer::NewKeepAlive(uint64_t now, DWORD* length) {
    if (m_dwKeepAlivePayload == kNoPayload) return nullptr;
    static const char kFiller[] = "rlrwh";
    BYTE* packet = NewPacket(17, m_dwKeepAlivePayload, 0,
                             CurrentTimestamp(m_dwLastWireTimestamp, m_qwLastAudioTime, now));
    if (packet == nullptr) return nullptr;
    std::memcpy(packet + 12, kFiller, 5);
    *length = 17;
    return packet;
}

void CDovRTTPJitterBuffer::SendRTPKeepAlive(uint64_t now) {
    if (m_pSink == nullptr || m_dwSSRC == 0) return;
    DWORD length = 0;
    BYTE* packet = NewKeepAlive(now, &length);
    if (packet == nullptr) return;
    m_qwLastSendTime = now;
    m_pSink->NotifySendRTPPacket(m_dwLine, packet, length);
}

void CDovRTTPJitterBuffer::OnTimer(uint64_t now) {
    if (m_pSink == nullptr || !m_bActive) return;
    ReleasePackets(now);
    PumpEvents(now);
    if (m_dwSSRC == 0) return;
    if (m_bKeepAlive && m_dwKeepAlivePayload != kNoPayload &&
        m_qwLastSendTime + m_dwKeepAliveInterval < now) {
        SendRTPKeepAlive(now);
        return;
    }
    // A session reports at once, then every 5 s, and names itself a tick later.
    if (m_qwLastReportTime == 0 || m_qwLastReportTime + kReportPeriod < now) {
        m_qwLastReportTime = now;
        SendRTCP(now);
        return;
    }
    if (m_qwLastSDESTime == 0 || m_qwLastSDESTime + kSDESPeriod < now) {
        m_qwLastSDESTime = now;
        SendRTCPWithSDES(now);
    }
}

BYTE* CDovRTTPJitterBuffer::BuildRTCPReport(uint64_t now, DWORD spare, DWORD* length) {
    *length = 0;
    auto* p = static_cast<BYTE*>(KoAlloc(kReportSize + spare));
    if (p == nullptr) return nullptr;
    DWORD seconds = 0, fraction = 0;
    DovUnixMillisecondsToNTP(WallClock(), &seconds, &fraction);
    // Sender report (RFC 3550 6.4.1). We never read the peer's reports, so the last-SR
    // fields stay 0 as RFC 3550 6.4.1 asks of a source without a received SR.
    p[0] = 0x81;
    p[1] = 200;
    Write16(p + 2, 12);
    Write32(p + 4, m_dwSSRC);
    Write32(p + 8, seconds);
    Write32(p + 12, fraction);
    Write32(p + 16, CurrentTimestamp(m_dwLastWireTimestamp, m_qwLastAudioTime, now));
    Write32(p + 20, m_dwPacketsSent);
    Write32(p + 24, m_dwOctetsSent);
    Write32(p + 28, m_dwSSRC);
    Write16(p + 36, m_dwSequenceCounter);
    Write16(p + 38, m_dwSequenceCounter);
    // Receiver report on the remote source (RFC 3550 6.4.2, A.3).
    p[52] = 0x81;
    p[53] = 201;
    Write16(p + 54, 7);
    Write32(p + 56, m_dwSSRC);
    if (m_bHaveRemote) {
        const DWORD highest = GetHighestReceived();
        const DWORD expected = highest - m_dwBaseSeq + 1;
        const auto lost = static_cast<int32_t>(expected - m_dwReceivedPackets);
        const DWORD expectedInterval = expected - m_dwExpectedPrior;
        const DWORD receivedInterval = m_dwReceivedPackets - m_dwReceivedPrior;
        m_dwExpectedPrior = expected;
        m_dwReceivedPrior = m_dwReceivedPackets;
        const auto lostInterval = static_cast<int32_t>(expectedInterval - receivedInterval);
        DWORD fractionLost = 0;
        if (expectedInterval != 0 && lostInterval > 0)
            fractionLost = (static_cast<DWORD>(lostInterval) << 8) / expectedInterval;
        const int32_t cumulative =
            lost > 0x7FFFFF ? 0x7FFFFF : (lost < -0x800000 ? -0x800000 : lost);
        Write32(p + 60, m_dwRemoteSSRC);
        Write32(p + 64, (static_cast<DWORD>(cumulative) & 0xFFFFFF) | (fractionLost << 24));
        Write32(p + 68, highest);
        Write32(p + 72, GetJitter());
    }
    *length = kReportSize;
    return p;
}

void CDovRTTPJitterBuffer::SendRTCP(uint64_t now) {
    if (m_pSink == nullptr) return;
    DWORD length = 0;
    BYTE* packet = BuildRTCPReport(now, 0, &length);
    if (packet != nullptr) m_pSink->NotifySendRTCPPacket(m_dwLine, packet, length);
}

DWORD CDovRTTPJitterBuffer::SDESSize(DWORD cnameLength) {
    // Header, SSRC, then type, length, text and at least one zero byte to a 32-bit boundary
    // (RFC 3550 6.5).
    return 8 + ((2 + cnameLength + 1 + 3) & ~3u);
}

void CDovRTTPJitterBuffer::WriteSDES(BYTE* out, const CKoString& cname) const {
    const DWORD n = cname.GetLength() > 255 ? 255 : cname.GetLength();
    const DWORD size = SDESSize(n);
    std::memset(out, 0, size);
    out[0] = 0x81;
    out[1] = 202;
    Write16(out + 2, size / 4 - 1);
    Write32(out + 4, m_dwSSRC);
    out[8] = 1; // CNAME
    out[9] = static_cast<BYTE>(n);
    std::memcpy(out + 10, cname.GetString(), n);
}

CKoString CDovRTTPJitterBuffer::CName() const {
    CKoString host = m_cCNameHost;
    if (host.GetLength() == 0) {
        CDovSoftdialModule* module = DovGetModule();
        host = module != nullptr
                   ? module->GetNetworkConfiguration().GetListenSIPAddress().ToString(false)
                   : CKoString("0.0.0.0");
    }
    return CKoString("unknown@") + host;
}

void CDovRTTPJitterBuffer::SendRTCPWithSDES(uint64_t now) {
    if (m_pSink == nullptr) return;
    const CKoString cname = CName();
    const DWORD sdes = SDESSize(cname.GetLength() > 255 ? 255 : cname.GetLength());
    DWORD length = 0;
    BYTE* packet = BuildRTCPReport(now, sdes, &length);
    if (packet == nullptr) return;
    WriteSDES(packet + length, cname);
    m_pSink->NotifySendRTCPPacket(m_dwLine, packet, length + sdes);
}
