// CDovRTTPJitterBuffer, the RTP session of one call line: it builds every packet the line
// sends (audio, RFC 2833 key events, keep-alives, RTCP with and without SDES) and parses,
// measures, reorders and releases what arrives. It owns no socket: packets and payloads
// leave through IDovRTTPJitterBufferSink.
#pragma once
#include "KoList.h"
#include "KoListMap.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>

// What the session hands out; implemented by the RTP manager. Plain slots, called directly on
// the session's thread. Every buffer passed is a KoAlloc block that belongs to the callee.
class IDovRTTPJitterBufferSink {
public:
    // A received payload in sequence order, with the codec manager's payload number.
    virtual void NotifyReceivedPayload(DWORD dwLine, DWORD dwPayloadType, DWORD dwTimestamp,
                                       BYTE* pPayload, DWORD dwLength) = 0;
    virtual void NotifySendRTPPacket(DWORD dwLine, BYTE* pPacket, DWORD dwLength) = 0;
    virtual void NotifySendRTCPPacket(DWORD dwLine, BYTE* pPacket, DWORD dwLength) = 0;
    // The secure-call state of the line: 0 off, 1 on at the remote party only, 2 off at the
    // remote party, 3 on at both ends.
    virtual void NotifySealwireMode(DWORD dwLine, DWORD dwMode) = 0;
    virtual DWORD GetSealwireAlgorithm() = 0;

protected:
    ~IDovRTTPJitterBufferSink() = default;
};

// The fields of an RTP header that the receive path reads (RFC 3550 section 5.1).
struct TDovRTPHeader {
    BYTE bPayloadNumber = 0; // 7 bits
    BYTE bMarker = 0;
    WORD wSequence = 0;
    DWORD dwTimestamp = 0;
    DWORD dwSSRC = 0;
    DWORD dwPayloadOffset = 0; // [bytes] behind the CSRCs and the header extension
    DWORD dwPayloadLength = 0; // [bytes] padding removed; > 0
};
// Checks a datagram as RTP version 2 with a non-empty payload; every length read from it is
// checked before use. False for anything else.
bool DovParseRTPHeader(const BYTE* data, DWORD length, TDovRTPHeader* header);

// Seconds since 1900-01-01 00:00 UTC (modulo 2^32) and the binary fraction of the second, for
// a time given in milliseconds since 1970-01-01 00:00 UTC (RFC 3550 section 4).
void DovUnixMillisecondsToNTP(uint64_t unixMs, DWORD* seconds, DWORD* fraction);

// One line's session. Created, driven and deleted by one thread (the RTP manager's); takes no
// lock. Times are milliseconds of the caller's 64-bit clock, passed in as now.
class CDovRTTPJitterBuffer {
public:
    static constexpr DWORD kEventPayload = 101;         // internal number of telephone events
    static constexpr DWORD kNoPayload = 0xFFFFFFFF;     // a mapping that sends nothing
    static constexpr DWORD kMaxDropout = 3000;          // RFC 3550 A.1
    static constexpr DWORD kMaxMisorder = 100;          // RFC 3550 A.1
    static constexpr DWORD kMaxReorder = 50;            // payloads held at most
    static constexpr DWORD kMaxQueuedEvents = 32;       // keys waiting to be sent
    static constexpr DWORD kReportPeriod = 5000;        // [ms]
    static constexpr DWORD kSDESPeriod = 14000;         // [ms]
    static constexpr DWORD kReportSize = 84;            // [bytes] SR + RR
    static constexpr DWORD kMinSequential = 3;          // [packets] that prove a new source
    static constexpr DWORD kNotNegotiated = 0xFFFFFFFF; // send number of an unnamed codec

    CDovRTTPJitterBuffer();
    virtual ~CDovRTTPJitterBuffer();
    CDovRTTPJitterBuffer(const CDovRTTPJitterBuffer&) = delete;
    CDovRTTPJitterBuffer& operator=(const CDovRTTPJitterBuffer&) = delete;

    // Stores the line and the sink (not owned) and reads the session settings.
    void Init(DWORD dwLine, IDovRTTPJitterBufferSink* sink);
    // A new stream: a fresh SSRC, sequence numbers from 1, every counter cleared.
    void StartSession(uint64_t now);
    void StopSession();
    void Flush();
    bool IsActive() const { return m_bActive; }

    // The periodic work: release of held payloads, key events due, keep-alive, reports.
    void OnTimer(uint64_t now);
    // Sends the key event packets due by now; true while events wait for a later time.
    bool PumpEvents(uint64_t now);
    bool HasPendingEvents() const { return !m_listEvents.IsEmpty(); }

    // One audio packet; the payload stays the caller's.
    void SendRTPPacket(DWORD dwPayloadType, DWORD dwTimestamp, const BYTE* pPayload, DWORD dwLength,
                       BYTE bMarker, uint64_t now);
    // Queues one RFC 2833 key event (code 0-15); its packets go out from PumpEvents.
    void SendDTMFEvents(BYTE bEvent, uint64_t now);
    void SendRTPKeepAlive(uint64_t now);
    // The keep-alive packet in a new KoAlloc block (the caller's), with the next sequence
    // number, for the manager to send itself before any session runs; null when keep-alives
    // are off (payload type 0xFFFFFFFF) or no block could be had. *length gets its size.
    BYTE* NewKeepAlive(uint64_t now, DWORD* length);
    void SendRTCP(uint64_t now);
    void SendRTCPWithSDES(uint64_t now);
    // The sender and receiver reports in a new KoAlloc block with spare zero bytes behind
    // them; *length is kReportSize. Null when memory ran out.
    BYTE* BuildRTCPReport(uint64_t now, DWORD spare, DWORD* length);
    // Writes the SDES packet with the CNAME text at out (room: SDESSize(cname length)).
    void WriteSDES(BYTE* out, const CKoString& cname) const;
    static DWORD SDESSize(DWORD cnameLength);

    // One received datagram; the data stays the caller's.
    void ReceiveRTPPacket(const BYTE* data, DWORD length, uint64_t now);
    // True when the datagram is RTP with a payload number this session receives; *ssrc then
    // holds its source. Changes nothing.
    bool IsAcceptableRTP(const BYTE* data, DWORD length, DWORD* ssrc) const;
    void ReleasePackets(uint64_t now);

    void SetSecurityKey(const char* key) { m_cSealwireKey = key != nullptr ? key : ""; }
    // dwSend kNotNegotiated: the peer did not name the codec, whose payloads are then not
    // taken.
    void SetPayloadMapping(DWORD dwSend, DWORD dwInternal, DWORD dwReceive);
    // The next packet of a new SSRC is taken at once, without probation: the RTP manager
    // has already proved its source.
    void TakeNextSource() { m_bTakeNextSource = true; }
    void SetPreferredCodec(DWORD dwInternal) { m_dwPreferredCodec = dwInternal; }
    void SetKeepAliveInterval(DWORD ms) { m_dwKeepAliveInterval = ms; }
    // Off while the peer takes none of our media (a hold, RFC 3264 5.1): audio and key
    // events are dropped; keep-alives and RTCP go on. Kept across sessions; on at first.
    void SetSendAudio(bool send);
    bool IsSendingAudio() const { return m_bSendAudio; }
    // The wall clock the NTP fields are made from [ms since 1970]; tests fix it.
    void SetWallClockForTest(uint64_t (*clock)()) { m_pfnWallClock = clock; }
    // The host part of the CNAME; by default the local SIP address.
    void SetCNameHostForTest(const char* host) { m_cCNameHost = host; }

    // State the tests and the RTP manager read.
    DWORD GetSSRC() const { return m_dwSSRC; }
    DWORD GetRemoteSSRC() const { return m_dwRemoteSSRC; }
    DWORD GetReceivedPackets() const { return m_dwReceivedPackets; }
    DWORD GetLostPackets() const { return m_dwLostPackets; }
    DWORD GetPacketsSent() const { return m_dwPacketsSent; }
    DWORD GetHeldCount() const { return m_listReorder.GetCount(); }
    DWORD GetJitter() const { return m_dwJitter >> 4; } // [samples]
    DWORD GetHoldTime() const { return m_dwHoldTime; }
    DWORD GetKeepAliveInterval() const { return m_dwKeepAliveInterval; }
    // Extended highest sequence number received (cycles in the top 16 bits).
    DWORD GetHighestReceived() const { return m_dwCycles | m_wMaxSequence; }

private:
    struct TJitterData {
        uint64_t qwArrival = 0; // [ms]
        BYTE bMarker = 0;
        DWORD dwSequence = 0; // extended
        DWORD dwTimestamp = 0;
        DWORD dwPayloadType = 0; // internal
        BYTE* pPayload = nullptr;
        DWORD dwLength = 0;
    };
    // One key event under way or waiting.
    struct TEvent {
        BYTE bCode = 0;
    };

    void ClearCounters();
    // Sequence checks of RFC 3550 A.1; false drops the packet. *extended is the sequence
    // number with its cycle count.
    bool UpdateSequence(WORD sequence, DWORD* extended);
    // Counts a packet of an SSRC other than the current one; true once it proved itself.
    bool PassesProbation(const TDovRTPHeader& h);
    void ResetSequence(WORD sequence);
    void UpdateJitter(DWORD timestamp, uint64_t now);
    void Deliver(const TDovRTPHeader& h, DWORD type, const BYTE* data);
    void Hold(const TDovRTPHeader& h, DWORD type, const BYTE* data, DWORD extended, uint64_t now);
    void HandOn(TJitterData* entry);
    BYTE* NewPacket(DWORD size, DWORD payloadNumber, BYTE marker, DWORD timestamp);
    void SendEventPacket(uint64_t now);
    DWORD EventStep() const;
    uint64_t WallClock() const;
    CKoString CName() const;

    IDovRTTPJitterBufferSink* m_pSink = nullptr;
    CKoString m_cSealwireKey;
    CKoString m_cCNameHost;
    DWORD m_dwLine = 0;
    bool m_bActive = false;
    DWORD m_dwSSRC = 0;
    DWORD m_dwRemoteSSRC = 0;
    bool m_bHaveRemote = false; // a packet was accepted since the start or the last SSRC change
    bool m_bTakeNextSource = false;
    DWORD m_dwProbationSSRC = 0; // a new SSRC on probation
    DWORD m_dwProbation = 0;     // [packets] of it in sequence so far
    WORD m_wProbationNext = 0;   // the sequence number its next packet must carry
    DWORD m_dwReceivedPackets = 0;
    DWORD m_dwPacketsSent = 0;
    DWORD m_dwLostPackets = 0;
    DWORD m_dwOctetsSent = 0;
    DWORD m_dwLastWireTimestamp = 0; // timestamp of the last audio packet sent
    uint64_t m_qwLastAudioTime = 0;  // [ms] when it was sent; 0 before the first
    // Receive sequence state (RFC 3550 A.1).
    WORD m_wMaxSequence = 0;
    DWORD m_dwCycles = 0;       // count of wraps << 16
    DWORD m_dwBaseSeq = 0;      // extended number of the first packet
    DWORD m_dwBadSeq = 0x10001; // a large jump waits for its successor here
    bool m_bReleased = false;
    DWORD m_dwLastReleased = 0;                         // extended
    DWORD m_dwExpectedPrior = 0, m_dwReceivedPrior = 0; // at the last report
    DWORD m_dwSequenceCounter = 0;
    // Interarrival jitter (RFC 3550 A.8), in 1/16 samples.
    DWORD m_dwJitter = 0;
    bool m_bHaveTransit = false;
    DWORD m_dwTransit = 0;
    uint64_t m_qwLastSendTime = 0, m_qwLastReportTime = 0, m_qwLastSDESTime = 0;
    DWORD m_dwPreferredCodec = 0xFFFFFFFF;
    DWORD m_dwHoldTime = 80;
    bool m_bKeepAlive = true;
    bool m_bSendAudio = true;
    DWORD m_dwKeepAliveInterval = 10000;
    DWORD m_dwKeepAlivePayload = 13;
    // Key events: the one under way is the head.
    CKoList<TEvent> m_listEvents{10};
    bool m_bEventRunning = false;
    DWORD m_dwEventTimestamp = 0, m_dwEventLength = 0, m_dwEventStep = 0;
    DWORD m_dwEventElapsed = 0, m_dwEventEnds = 0;
    uint64_t m_qwEventDue = 0;
    CKoList<TJitterData*> m_listReorder{10};
    CKoListMap<unsigned long, BYTE> m_mapReceive{17, 10};
    CKoListMap<unsigned long, DWORD> m_mapSend{17, 10};
    uint64_t (*m_pfnWallClock)() = nullptr;
};
