// SDP offers and answers of one audio stream (RFC 4566, RFC 3264, telephone events by RFC
// 2833): the text a call line sends and the reading of the peer's, apart from the component.
#pragma once
#include "KoIpAddress.h"
#include "KoString.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One codec of the codec table, by codec index (codecs:codec1 is index 0).
struct TDovSDPCodec {
    int32_t m_nInternalMagicNumber = -1; // the codec identity of the codec and RTP managers
    int32_t m_nMagicNumber = -1;         // the RTP payload type offered for it
    CKoString m_cRTPMap;                 // encoding name and rate, "pcmu/8000"
    int32_t m_nOrder = 0;                // 1 = first; outside 1..count: not on the media line
};
using TDovSDPCodecTable = std::vector<TDovSDPCodec>;

// The codec table of the settings.
TDovSDPCodecTable DovLoadSDPCodecTable();

// The place holder of the o= version until the text is hashed (DovStampSDPVersion).
inline constexpr const char* kDovSDPVersionMark = "{F9739D6C-6B4E-4e7f-8141-2E0A18B09CAD}";

// The direction of an audio stream as the side that describes it sees it (RFC 3264 section
// 5.1): one bit for sending, one for receiving; a description without the attribute is
// sendrecv.
enum EDovSDPDirection : uint8_t {
    eDovSDPInactive = 0,
    eDovSDPSendOnly = 1,
    eDovSDPRecvOnly = 2,
    eDovSDPSendRecv = 3,
};
inline bool DovSDPDirectionSends(EDovSDPDirection direction) {
    return (direction & eDovSDPSendOnly) != 0;
}
inline bool DovSDPDirectionReceives(EDovSDPDirection direction) {
    return (direction & eDovSDPRecvOnly) != 0;
}
// The attribute name: "sendrecv", "sendonly", "recvonly" or "inactive".
const char* DovSDPDirectionName(EDovSDPDirection direction);

// The direction of the first audio stream of text (length bytes, no NUL needed): its own
// attribute, else the session's, else sendrecv. A connection address of 0.0.0.0 (the hold of
// RFC 2543) takes no media: the stream is inactive, or sendonly when it says so.
EDovSDPDirection DovReadSDPDirection(const char* text, size_t length);
// Our offer (RFC 3264 section 8.4): sendrecv; on hold sendonly, or inactive when the peer's
// last description already takes none of our media.
EDovSDPDirection DovOfferDirection(bool hold, bool peerTakesMedia);
// Our answer to an offer of that direction (RFC 3264 section 6.1): we send only where the
// offer receives and receive only where it sends; on hold we receive nothing.
EDovSDPDirection DovAnswerDirection(EDovSDPDirection offered, bool hold);

// What the writer puts into one offer or answer.
struct TDovSDPWriteInput {
    CKoString m_cUser;                   // the account's user name; "anonymous" when empty
    uint32_t m_dwSessionID = 0;          // constant for the call
    CKoIPAddress m_addrMedia;            // written as a dotted quad, without port
    uint16_t m_wPort = 0;                // RTP port of the media line
    bool m_bHold = false;                // "c=IN IP4 0.0.0.0"; the o= line keeps the address
    bool m_bPeerTakesMedia = true;       // the peer's last description receives our media
    const uint8_t* m_pAllowed = nullptr; // one flag per codec index; null: none allowed
    int32_t m_nChosen = -1;              // InternalMagicNumber of the line's codec, or -1
    bool m_bBasic = false;               // one codec, no telephone events
    bool m_bRemotePreferredFirst = true; // the chosen codec heads the payload list
    int32_t m_nDTMFPayload = 101;
    // The peer's offer when an answer is written (RFC 3264 section 6), else null: the
    // answer repeats every m-line of the offer in order and refuses all but the first audio
    // line over RTP/AVP with port 0; its direction answers the offer's.
    const char* m_pOffer = nullptr;
    size_t m_nOfferLength = 0;
};

// The SDP text with kDovSDPVersionMark in place of the o= version.
CKoString DovBuildSDP(const TDovSDPWriteInput& input, const TDovSDPCodecTable& codecs);

// Hashes text (SHA-1); when the hash differs from storedHash, stores it and raises version
// by one. Returns text with the mark replaced by version in decimal.
CKoString DovStampSDPVersion(const CKoString& text, CKoString& storedHash, uint32_t& version);

// What the peer's SDP says of the audio stream, per codec index of the table.
struct TDovSDPCodecOffer {
    int32_t m_nPeerPayload = -1; // the peer's payload number, -1 when it names none
    bool m_bOffered = false;
    uint32_t m_dwFrames = 0; // fmtp "frame=" of the peer payload, 0 when none
    int m_nPosition = -1;    // where it stands in the payload list (lower is preferred)
};

struct TDovSDPMedia {
    CKoIPAddress m_addrPeer;        // the peer's RTP address; null for a name
    bool m_bNamedHost = false;      // the connection address is a name, not looked up
    int32_t m_nTelephoneEvent = -1; // the peer's telephone-event payload, -1 when none
    EDovSDPDirection m_eDirection = eDovSDPSendRecv; // as the peer sees it
    std::vector<TDovSDPCodecOffer> m_Codecs;
    int32_t m_nChosenIndex = -1; // codec index of the choice, -1 when none survives
};

// Reads the first "c=IN IP4 " and "m=audio " of text (length bytes, no NUL needed) and
// chooses a codec in the peer's order of preference among the allowed ones (allowed: one
// flag per codec index). False, with media untouched, when either line is missing or
// unusable (no end of the address, a port that is not a number below 65536).
bool DovReadSDPMedia(const char* text, size_t length, const TDovSDPCodecTable& codecs,
                     const uint8_t* allowed, TDovSDPMedia& media);

// The payload number of an "a=rtpmap:" line for the encoding name (first occurrence of the
// name only), else def. lowerSDP is the lower-cased SDP.
int32_t DovFindSDPPayloadByRTPMap(const std::string& lowerSDP, const char* name, int32_t def);
// The "frame=" value of the "a=fmtp:" line of payload, else def.
uint32_t DovFindSDPFrameCount(const std::string& lowerSDP, int32_t payload, uint32_t def);

// A dotted-quad IPv4 address and nothing else ("1.2.3.4"): false for names, which the
// signalling thread never looks up for a peer.
bool DovParseDottedQuad(const char* text, size_t length, uint32_t& address);
