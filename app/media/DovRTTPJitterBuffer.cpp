// CDovRTTPJitterBuffer: session life, the receive path (header checks, sequence tracking,
// jitter) and the reorder list that releases payloads in sequence order.
#include "DovRTTPJitterBuffer.h"
#include "DovSettings.h"
#include "KoAlloc.h"

#include <cstring>
#include <new>

namespace {
WORD Read16(const BYTE* p) {
    return static_cast<WORD>((p[0] << 8) | p[1]);
}
DWORD Read32(const BYTE* p) {
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
}
} // namespace

bool DovParseRTPHeader(const BYTE* data, DWORD length, TDovRTPHeader* header) {
    if (data == nullptr || length < 12 || (data[0] >> 6) != 2) return false;
    // RFC 3550 5.1: the last padding byte counts the padding, itself included, so a count
    // of 0 is malformed, and one reaching into the header leaves no packet.
    if ((data[0] & 0x20) != 0) {
        const DWORD padding = data[length - 1];
        if (padding == 0 || padding >= length) return false;
        length -= padding;
    }
    DWORD offset = 12 + 4u * (data[0] & 0x0F);
    if (length < offset) return false;
    if ((data[0] & 0x10) != 0) {
        // RFC 3550 5.3.1: a 4-byte extension header, then its length in 32-bit words.
        if (length < offset + 4) return false;
        offset += 4 + 4u * Read16(data + offset + 2);
        if (length < offset) return false;
    }
    if (length == offset) return false;
    header->bPayloadNumber = data[1] & 0x7F;
    header->bMarker = (data[1] & 0x80) != 0 ? 1 : 0;
    header->wSequence = Read16(data + 2);
    header->dwTimestamp = Read32(data + 4);
    header->dwSSRC = Read32(data + 8);
    header->dwPayloadOffset = offset;
    header->dwPayloadLength = length - offset;
    return true;
}

CDovRTTPJitterBuffer::CDovRTTPJitterBuffer() = default;

CDovRTTPJitterBuffer::~CDovRTTPJitterBuffer() {
    Flush();
}

void CDovRTTPJitterBuffer::Init(DWORD dwLine, IDovRTTPJitterBufferSink* sink) {
    m_dwLine = dwLine;
    m_pSink = sink;
    StopSession();
    m_dwPreferredCodec = 0xFFFFFFFF;
    m_dwHoldTime =
        static_cast<DWORD>(DovGetSettingInt("settings:HoldInJitterBufferInMilliseconds", 80));
    m_bKeepAlive = DovGetSettingBool("settings:SendRTPKeepAliveMessages", true);
    m_dwKeepAliveInterval = static_cast<DWORD>(
        DovGetSettingInt("settings:SendRTPKeepAliveMessagesFrequencyInMilliseconds", 10000));
    m_dwKeepAlivePayload =
        static_cast<DWORD>(DovGetSettingInt("settings:RTPKeepAliveBogusPayloadType", 13));
}

void CDovRTTPJitterBuffer::StartSession(uint64_t now) {
    StopSession();
    m_bActive = true;
    m_qwLastSendTime = now;
    m_qwLastAudioTime = now;
    // The SSRC is chosen at random so that two sessions are unlikely to collide (RFC 3550 8.1).
    while (m_dwSSRC == 0)
        KoRandomBytes(&m_dwSSRC, sizeof m_dwSSRC);
}

void CDovRTTPJitterBuffer::ClearCounters() {
    m_dwRemoteSSRC = 0;
    m_bHaveRemote = false;
    m_bTakeNextSource = false;
    m_dwProbationSSRC = 0;
    m_dwProbation = 0;
    m_wProbationNext = 0;
    m_dwReceivedPackets = m_dwPacketsSent = m_dwLostPackets = m_dwOctetsSent = 0;
    m_dwLastWireTimestamp = 0;
    m_qwLastAudioTime = 0;
    m_wMaxSequence = 0;
    m_dwCycles = m_dwBaseSeq = 0;
    m_dwBadSeq = 0x10001;
    m_bReleased = false;
    m_dwLastReleased = 0;
    m_dwExpectedPrior = m_dwReceivedPrior = 0;
    m_dwSequenceCounter = 0;
    m_dwJitter = 0;
    m_bHaveTransit = false;
    m_dwTransit = 0;
    m_qwLastSendTime = m_qwLastReportTime = m_qwLastSDESTime = 0;
    m_listEvents.RemoveAll();
    m_bEventRunning = false;
    m_qwEventDue = 0;
}

void CDovRTTPJitterBuffer::StopSession() {
    m_bActive = false;
    m_dwSSRC = 0;
    ClearCounters();
    Flush();
}

void CDovRTTPJitterBuffer::Flush() {
    while (!m_listReorder.IsEmpty()) {
        TJitterData* entry = m_listReorder.RemoveHead();
        KoFree(&entry->pPayload);
        delete entry;
    }
}

void CDovRTTPJitterBuffer::SetPayloadMapping(DWORD dwSend, DWORD dwInternal, DWORD dwReceive) {
    m_mapSend[dwInternal] = dwSend;
    // A codec the peer's SDP did not name (no send number) was not negotiated: its payloads
    // are not decoded, and a later offer that drops a codec stops its decoding too.
    if (dwSend == kNotNegotiated)
        m_mapReceive.Remove(dwReceive);
    else
        m_mapReceive[dwReceive] = static_cast<BYTE>(dwInternal);
}

bool CDovRTTPJitterBuffer::IsAcceptableRTP(const BYTE* data, DWORD length, DWORD* ssrc) const {
    TDovRTPHeader h;
    BYTE type = 0;
    if (!DovParseRTPHeader(data, length, &h) || !m_mapReceive.Lookup(h.bPayloadNumber, type))
        return false;
    *ssrc = h.dwSSRC;
    return true;
}

// RFC 3550 A.1: a source is valid once kMinSequential packets in sequence arrived. Here the
// run must also be unbroken by the current source, so a stray or spoofed stream that
// interleaves with the peer's never takes over.
bool CDovRTTPJitterBuffer::PassesProbation(const TDovRTPHeader& h) {
    if (m_dwProbation == 0 || h.dwSSRC != m_dwProbationSSRC || h.wSequence != m_wProbationNext) {
        m_dwProbationSSRC = h.dwSSRC;
        m_dwProbation = 0;
    }
    m_wProbationNext = static_cast<WORD>(h.wSequence + 1);
    return ++m_dwProbation >= kMinSequential;
}

void CDovRTTPJitterBuffer::ResetSequence(WORD sequence) {
    m_wMaxSequence = sequence;
    m_dwCycles = 0;
    m_dwBaseSeq = sequence;
    m_dwBadSeq = 0x10001;
    m_dwExpectedPrior = m_dwReceivedPrior = 0;
    m_dwReceivedPackets = 0;
    m_bReleased = false;
    m_bHaveTransit = false;
    m_dwJitter = 0;
    Flush();
}

bool CDovRTTPJitterBuffer::UpdateSequence(WORD sequence, DWORD* extended) {
    const auto delta = static_cast<WORD>(sequence - m_wMaxSequence);
    if (delta < kMaxDropout) {
        // In order, possibly with a gap (RFC 3550 A.1); a smaller number means a wrap.
        if (sequence < m_wMaxSequence) m_dwCycles += 0x10000;
        m_wMaxSequence = sequence;
        *extended = m_dwCycles | sequence;
        return true;
    }
    if (delta <= 0x10000 - kMaxMisorder) {
        // A large jump: the sender restarted, or the packet is stray. Only a second packet
        // that follows it on proves a restart.
        if (sequence != m_dwBadSeq) {
            m_dwBadSeq = (sequence + 1u) & 0xFFFF;
            return false;
        }
        ResetSequence(sequence);
        *extended = sequence;
        return true;
    }
    // Late or duplicate, at most kMaxMisorder behind the highest number.
    if (sequence > m_wMaxSequence && m_dwCycles == 0) return false; // before the first cycle
    *extended = (sequence > m_wMaxSequence ? m_dwCycles - 0x10000 : m_dwCycles) | sequence;
    return true;
}

void CDovRTTPJitterBuffer::UpdateJitter(DWORD timestamp, uint64_t now) {
    // RFC 3550 A.8, with the arrival time in units of the 8000 Hz media clock.
    const DWORD transit = static_cast<DWORD>(now * 8) - timestamp;
    if (m_bHaveTransit) {
        auto d = static_cast<int32_t>(transit - m_dwTransit);
        if (d < 0) d = -d;
        m_dwJitter += static_cast<DWORD>(d) - ((m_dwJitter + 8) >> 4);
    }
    m_dwTransit = transit;
    m_bHaveTransit = true;
}

void CDovRTTPJitterBuffer::ReceiveRTPPacket(const BYTE* data, DWORD length, uint64_t now) {
    if (m_pSink == nullptr || !m_bActive) return;
    TDovRTPHeader h;
    BYTE type = 0;
    if (!DovParseRTPHeader(data, length, &h) || !m_mapReceive.Lookup(h.bPayloadNumber, type))
        return;
    if (m_bHaveRemote && h.dwSSRC == m_dwRemoteSSRC) {
        // The current source is still there: a newcomer has not replaced it.
        m_dwProbation = 0;
    } else if (!m_bHaveRemote || m_bTakeNextSource || PassesProbation(h)) {
        // A new source starts its own numbering: nothing held from the old one applies.
        m_dwRemoteSSRC = h.dwSSRC;
        m_bHaveRemote = true;
        m_bTakeNextSource = false;
        m_dwProbation = 0;
        ResetSequence(h.wSequence);
    } else {
        return;
    }
    DWORD extended = 0;
    if (!UpdateSequence(h.wSequence, &extended)) return;
    ++m_dwReceivedPackets;
    UpdateJitter(h.dwTimestamp, now);
    if (!m_bReleased || extended == m_dwLastReleased + 1) {
        Deliver(h, type, data);
        m_bReleased = true;
        m_dwLastReleased = extended;
    } else if (extended > m_dwLastReleased) {
        Hold(h, type, data, extended, now);
    } else {
        return; // late or a duplicate of a released payload
    }
    ReleasePackets(now);
}

void CDovRTTPJitterBuffer::Deliver(const TDovRTPHeader& h, DWORD type, const BYTE* data) {
    auto* copy = static_cast<BYTE*>(KoAlloc(h.dwPayloadLength));
    if (copy == nullptr) return;
    std::memcpy(copy, data + h.dwPayloadOffset, h.dwPayloadLength);
    m_pSink->NotifyReceivedPayload(m_dwLine, type, h.dwTimestamp, copy, h.dwPayloadLength);
}

void CDovRTTPJitterBuffer::Hold(const TDovRTPHeader& h, DWORD type, const BYTE* data,
                                DWORD extended, uint64_t now) {
    auto* position = m_listReorder.GetHeadPosition();
    while (position != nullptr && m_listReorder.GetAt(position)->dwSequence < extended)
        m_listReorder.GetNext(position);
    if (position != nullptr && m_listReorder.GetAt(position)->dwSequence == extended) return;
    auto* entry = new (std::nothrow) TJitterData;
    if (entry == nullptr) return;
    entry->pPayload = static_cast<BYTE*>(KoAlloc(h.dwPayloadLength));
    if (entry->pPayload == nullptr) {
        delete entry;
        return;
    }
    std::memcpy(entry->pPayload, data + h.dwPayloadOffset, h.dwPayloadLength);
    entry->qwArrival = now;
    entry->bMarker = h.bMarker;
    entry->dwSequence = extended;
    entry->dwTimestamp = h.dwTimestamp;
    entry->dwPayloadType = type;
    entry->dwLength = h.dwPayloadLength;
    if (position != nullptr) {
        m_listReorder.InsertBefore(position, entry);
    } else {
        m_listReorder.AddTail(entry);
    }
    // A full list gives up waiting for its oldest gap.
    while (m_listReorder.GetCount() > kMaxReorder)
        HandOn(m_listReorder.RemoveHead());
}

// Hands a held payload on and counts the numbers it skips as lost; frees the entry.
void CDovRTTPJitterBuffer::HandOn(TJitterData* entry) {
    if (entry->dwSequence > m_dwLastReleased) {
        m_dwLostPackets += entry->dwSequence - m_dwLastReleased - 1;
        m_dwLastReleased = entry->dwSequence;
        m_pSink->NotifyReceivedPayload(m_dwLine, entry->dwPayloadType, entry->dwTimestamp,
                                       entry->pPayload, entry->dwLength);
        entry->pPayload = nullptr;
    }
    KoFree(&entry->pPayload);
    delete entry;
}

void CDovRTTPJitterBuffer::ReleasePackets(uint64_t now) {
    if (m_pSink == nullptr || m_listReorder.IsEmpty()) return;
    // Two or more consecutive held payloads mean the gap before them is not a reordering
    // but a loss: waiting longer would only add delay.
    bool run = m_listReorder.GetCount() >= 2;
    DWORD previous = 0;
    bool first = true;
    for (TJitterData* entry : m_listReorder) {
        if (!first && entry->dwSequence != previous + 1) run = false;
        previous = entry->dwSequence;
        first = false;
    }
    while (!m_listReorder.IsEmpty()) {
        TJitterData* entry = m_listReorder.GetHead();
        const bool next = entry->dwSequence <= m_dwLastReleased + 1;
        const bool waited = entry->qwArrival + m_dwHoldTime < now;
        if (!next && !waited && entry->bMarker == 0 && !run) break;
        HandOn(m_listReorder.RemoveHead());
    }
}
