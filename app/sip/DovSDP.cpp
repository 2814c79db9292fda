// SDP offers and answers: the writer of a line's audio description, its o= version, and the
// reader that takes the peer's RTP address and payload numbers and chooses the codec.
#include "DovSDP.h"

#include "DovSettings.h"
#include "DovSettingsStore.h"
#include "KoSHA1.h"

#include <string>
#include <string_view>

namespace {

// Payload types 96 to 127 are bound by rtpmap only (RFC 3551 section 6).
bool IsDynamicPayload(int32_t payload) {
    return payload >= 96 && payload <= 127;
}

// An unsigned decimal number filling text; false for anything else or past 32 bits.
bool ParseUnsigned(std::string_view text, uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (!KoAsciiIsDigit(c)) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

std::string_view Trim(std::string_view text, std::string_view set) {
    size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

std::string WithoutSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

size_t LineEnd(std::string_view text, size_t from) {
    size_t end = text.find_first_of("\r\n", from);
    return end == std::string_view::npos ? text.size() : end;
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = KoAsciiToLower(c);
    return out;
}

// Case-blind search of needle in haystack from from; npos when missing.
size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from = 0) {
    if (needle.empty() || haystack.size() < needle.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && KoAsciiToLower(haystack[i + k]) == KoAsciiToLower(needle[k]))
            ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// The user of the o= line: one token without blanks or control characters (RFC 4566
// section 5.2), so that an odd account name cannot break the line.
CKoString OriginUser(const CKoString& user) {
    CKoString out;
    for (const char* p = user.GetString(); *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) > ' ' && *p != 0x7F) out += *p;
    return out.IsEmpty() ? CKoString("anonymous") : out;
}

// iLBC by its encoding name (RFC 3952 section 4.2), whatever the table's payload number.
bool IsIlbc(const TDovSDPCodec& codec) {
    return FindNoCase(codec.m_cRTPMap.GetString(), "ilbc/") == 0;
}

bool IsAllowed(const uint8_t* allowed, size_t index) {
    return allowed != nullptr && allowed[index] != 0;
}

// The payload list of the media line (the entries after the port).
std::vector<int32_t> PayloadList(const TDovSDPWriteInput& input, const TDovSDPCodecTable& codecs) {
    std::vector<int32_t> list;
    size_t first = codecs.size();
    if (input.m_bRemotePreferredFirst && input.m_nChosen != -1) {
        for (size_t i = 0; i < codecs.size() && first == codecs.size(); ++i)
            if (IsAllowed(input.m_pAllowed, i) &&
                codecs[i].m_nInternalMagicNumber == input.m_nChosen)
                first = i;
        if (first != codecs.size()) list.push_back(codecs[first].m_nMagicNumber);
    }
    int32_t count = static_cast<int32_t>(codecs.size());
    for (int32_t order = 1; order <= count; ++order)
        for (size_t i = 0; i < codecs.size(); ++i)
            if (i != first && IsAllowed(input.m_pAllowed, i) && codecs[i].m_nOrder == order)
                list.push_back(codecs[i].m_nMagicNumber);
    // erase, not resize(1): g++ 12 at -O3 reports a false out-of-bounds write in resize.
    if (input.m_bBasic && list.size() > 1) list.erase(list.begin() + 1, list.end());
    if (!input.m_bBasic) list.push_back(input.m_nDTMFPayload);
    return list;
}

// The audio media line and its attributes, each line ended by CR LF.
CKoString AudioLines(const TDovSDPWriteInput& input, const TDovSDPCodecTable& codecs,
                     EDovSDPDirection direction) {
    CKoString text = "m=audio ";
    text += static_cast<unsigned>(input.m_wPort);
    text += " RTP/AVP";
    std::vector<int32_t> list = PayloadList(input, codecs);
    for (int32_t payload : list) {
        text += ' ';
        text += payload;
    }
    text += "\r\n";
    for (size_t i = 0; i < codecs.size(); ++i) {
        if (!IsAllowed(input.m_pAllowed, i)) continue;
        // With basic messages only the one codec of the media line is described.
        if (input.m_bBasic && (list.empty() || list[0] != codecs[i].m_nMagicNumber)) continue;
        text += "a=rtpmap:";
        text += codecs[i].m_nMagicNumber;
        text += ' ';
        text += codecs[i].m_cRTPMap;
        text += "\r\n";
        // Only the 30 ms mode is built. Offered, it is what we want; answered, it makes both
        // sides use 30 ms whatever mode the offer named (RFC 3952 section 5).
        if (IsIlbc(codecs[i])) {
            text += "a=fmtp:";
            text += codecs[i].m_nMagicNumber;
            text += " mode=30\r\n";
        }
    }
    if (!input.m_bBasic) {
        CKoString dtmf(input.m_nDTMFPayload);
        text += "a=rtpmap:" + dtmf + " telephone-event/8000\r\n";
        text += "a=fmtp:" + dtmf + " 0-15\r\n";
    }
    // Written even for sendrecv: a resume must undo a hold the peer took from the attribute.
    text += CKoString("a=") + DovSDPDirectionName(direction) + "\r\n";
    return text;
}

struct TOfferLine {
    std::string_view m_Media;   // "audio", "video" ...
    std::string_view m_Proto;   // "RTP/AVP" ...
    std::string_view m_Formats; // the rest of the line
};

// The m-lines of an offer, in order. A line that does not have the three fields of RFC 4566
// section 5.14 is kept with what it has, so the answer still has one line for it.
std::vector<TOfferLine> OfferMediaLines(std::string_view offer) {
    std::vector<TOfferLine> lines;
    size_t at = 0;
    while (at < offer.size()) {
        size_t end = LineEnd(offer, at);
        std::string_view line = offer.substr(at, end - at);
        if (line.size() >= 2 && line[0] == 'm' && line[1] == '=') {
            TOfferLine entry;
            std::string_view rest = line.substr(2);
            size_t sp = rest.find(' ');
            entry.m_Media = rest.substr(0, sp);
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
            sp = rest.find(' ');
            rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
            sp = rest.find(' ');
            entry.m_Proto = rest.substr(0, sp);
            entry.m_Formats =
                sp == std::string_view::npos ? std::string_view() : Trim(rest.substr(sp + 1), " ");
            lines.push_back(entry);
        }
        at = end + 1;
    }
    return lines;
}

// A refused stream of an answer: port 0 with the offer's media, transport and formats
// (RFC 3264 section 6).
CKoString RefusedLine(const TOfferLine& line) {
    std::string text = "m=";
    text += line.m_Media.empty() ? std::string_view("audio") : line.m_Media;
    text += " 0 ";
    text += line.m_Proto.empty() ? std::string_view("RTP/AVP") : line.m_Proto;
    text += ' ';
    text += line.m_Formats.empty() ? std::string_view("0") : line.m_Formats;
    text += "\r\n";
    return CKoString(text.c_str(), static_cast<int>(text.size()));
}

// The media part of an answer: one m-line per offered m-line, in the offer's order.
CKoString AnswerMediaLines(const TDovSDPWriteInput& input, const TDovSDPCodecTable& codecs) {
    std::vector<TOfferLine> offered =
        OfferMediaLines(std::string_view(input.m_pOffer, input.m_nOfferLength));
    if (offered.empty())
        return AudioLines(input, codecs, DovOfferDirection(input.m_bHold, input.m_bPeerTakesMedia));
    const EDovSDPDirection direction = DovAnswerDirection(
        DovReadSDPDirection(input.m_pOffer, input.m_nOfferLength), input.m_bHold);
    CKoString text;
    bool audioTaken = false;
    for (const TOfferLine& line : offered) {
        bool audio = !audioTaken && line.m_Media == "audio" &&
                     FindNoCase(line.m_Proto, "RTP/AVP") == 0 && line.m_Proto.size() == 7;
        if (audio) {
            text += AudioLines(input, codecs, direction);
            audioTaken = true;
        } else {
            text += RefusedLine(line);
        }
    }
    return text;
}

// A dotted quad or a dotted quad with ":port" (the port is replaced by the media port).
bool ParseConnectionHost(std::string_view text, uint32_t& address) {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) text = text.substr(0, colon);
    text = Trim(text, " \t");
    return DovParseDottedQuad(text.data(), text.size(), address);
}

// The peer's preferred order: the position of " payload " in the payload list, or -1.
int PositionOf(const std::string& payloadList, int32_t payload) {
    if (payload < 0) return -1;
    std::string needle(1, ' ');
    needle.append(std::to_string(payload)).append(1, ' ');
    size_t at = payloadList.find(needle);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

} // namespace

TDovSDPCodecTable DovLoadSDPCodecTable() {
    TDovSDPCodecTable table;
    CDovSettingsStore* store = DovGetSettingsStore();
    if (store == nullptr) return table;
    int32_t count = store->GetCodecCount();
    for (int32_t i = 0; i < count; ++i) {
        TDovSDPCodec codec;
        codec.m_nInternalMagicNumber = store->GetCodecInternalMagicNumber(i);
        codec.m_nMagicNumber = store->GetCodecMagicNumber(i);
        codec.m_cRTPMap = store->GetCodecRTPMap(i);
        codec.m_nOrder = store->GetCodecOrder(i);
        table.push_back(codec);
    }
    return table;
}

CKoString DovBuildSDP(const TDovSDPWriteInput& input, const TDovSDPCodecTable& codecs) {
    CKoString address = input.m_addrMedia.ToString(false);
    CKoString text = "v=0\r\n";
    text += "o=" + OriginUser(input.m_cUser) + " " + CKoString(input.m_dwSessionID) + " " +
            kDovSDPVersionMark + " IN IP4 " + address + "\r\n";
    text += "s=Calderix\r\n";
    text += "c=IN IP4 " + (input.m_bHold ? CKoString("0.0.0.0") : address) + "\r\n";
    text += "t=0 0\r\n";
    text +=
        input.m_pOffer != nullptr
            ? AnswerMediaLines(input, codecs)
            : AudioLines(input, codecs, DovOfferDirection(input.m_bHold, input.m_bPeerTakesMedia));
    return text;
}

CKoString DovStampSDPVersion(const CKoString& text, CKoString& storedHash, uint32_t& version) {
    CKoSHA1 sha;
    DWORD done = 0;
    if (text.GetLength() > 0)
        sha.Write(text.GetString(), static_cast<DWORD>(text.GetLength()), &done);
    sha.Flush();
    CKoString hash = sha.GetDigestString();
    // The version goes up by one on every change of the description (RFC 4566 section 5.2,
    // RFC 3264 section 8): peers compare it to tell a new offer from a repeated one.
    if (hash.Compare(storedHash) != 0) {
        storedHash = hash;
        ++version;
    }
    CKoString out = text;
    out.Replace(kDovSDPVersionMark, CKoString(version).GetString());
    return out;
}

bool DovParseDottedQuad(const char* text, size_t length, uint32_t& address) {
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= length || text[at] != '.') return false;
            ++at;
        }
        size_t start = at;
        uint32_t octet = 0;
        while (at < length && KoAsciiIsDigit(text[at]) && at - start < 3)
            octet = octet * 10 + static_cast<uint32_t>(text[at++] - '0');
        if (at == start || octet > 255) return false;
        value = (value << 8) | octet;
    }
    if (at != length) return false;
    address = value;
    return true;
}

int32_t DovFindSDPPayloadByRTPMap(const std::string& lowerSDP, const char* name, int32_t def) {
    std::string lowerName = ToLower(name);
    size_t at = lowerName.empty() ? std::string::npos : lowerSDP.find(lowerName);
    if (at == std::string::npos) return def;
    size_t lineStart = lowerSDP.find_last_of("\r\n", at);
    // The name must stand on a line after a line break, never on the first line.
    if (lineStart == std::string::npos) return def;
    std::string head =
        WithoutSpaces(std::string_view(lowerSDP).substr(lineStart + 1, at - lineStart - 1));
    if (head.compare(0, 9, "a=rtpmap:") != 0) return def;
    std::string_view number = Trim(std::string_view(head).substr(9), " \n\t");
    uint32_t value = 0;
    if (!ParseUnsigned(number, value) || value > 0x7FFFFFFF) return 0;
    return static_cast<int32_t>(value);
}

namespace {

// The value of the parameter `name` ("frame=") on the "a=fmtp:" line of payload, without
// spaces; false when the line or the parameter is missing.
bool FindFmtpParameter(const std::string& lowerSDP, int32_t payload, std::string_view name,
                       std::string& value) {
    std::string key = "a=fmtp:" + std::to_string(payload);
    size_t at = lowerSDP.find(key);
    // The attribute must begin a line.
    while (at != std::string::npos &&
           (at == 0 || (lowerSDP[at - 1] != '\r' && lowerSDP[at - 1] != '\n')))
        at = lowerSDP.find(key, at + 1);
    if (at == std::string::npos) return false;
    size_t end = LineEnd(lowerSDP, at);
    std::string rest =
        WithoutSpaces(std::string_view(lowerSDP).substr(at + key.size(), end - at - key.size()));
    size_t found = rest.find(name);
    if (found == std::string::npos) return false;
    std::string_view v = std::string_view(rest).substr(found + name.size());
    value = std::string(v.substr(0, v.find(';')));
    return true;
}

// Whether both sides can use iLBC's 30 ms mode, the only one built, with a peer whose offer
// or answer names `mode` for the payload: RFC 3952 section 5 has the two sides use the
// lower-bandwidth mode, 30 ms, as soon as either names it, and 30 ms is the mode of a body
// that names none. A mode other than 20 or 30 cannot be agreed on.
bool IlbcModeAgrees(const std::string& lowerSDP, int32_t payload) {
    std::string mode;
    if (!FindFmtpParameter(lowerSDP, payload, "mode=", mode)) return true;
    return mode == "30" || mode == "20";
}

} // namespace

uint32_t DovFindSDPFrameCount(const std::string& lowerSDP, int32_t payload, uint32_t def) {
    std::string value;
    if (!FindFmtpParameter(lowerSDP, payload, "frame=", value)) return def;
    uint32_t count = 0;
    return ParseUnsigned(value, count) ? count : 0;
}

bool DovReadSDPMedia(const char* text, size_t length, const TDovSDPCodecTable& codecs,
                     const uint8_t* allowed, TDovSDPMedia& media) {
    std::string_view sdp(text, length);
    size_t c = FindNoCase(sdp, "c=IN IP4 ");
    if (c == std::string_view::npos) return false;
    c += 9;
    size_t cEnd = sdp.find_first_of("/\n\r", c);
    if (cEnd == std::string_view::npos) return false;
    size_t m = FindNoCase(sdp, "m=audio ");
    if (m == std::string_view::npos) return false;
    m += 8;
    size_t portEnd = sdp.find(' ', m);
    if (portEnd == std::string_view::npos) return false;
    uint32_t port = 0;
    if (!ParseUnsigned(sdp.substr(m, portEnd - m), port) || port > 65535) return false;

    TDovSDPMedia out;
    uint32_t address = 0;
    // Names are not looked up for a peer: the address stays null.
    if (ParseConnectionHost(sdp.substr(c, cEnd - c), address))
        out.m_addrPeer.SetAddress(address, 0);
    else
        out.m_bNamedHost = true;
    out.m_addrPeer.SetPort(static_cast<uint16_t>(port));
    std::string payloadList(sdp.substr(m, LineEnd(sdp, m) - m));
    payloadList = ToLower(payloadList) + " ";

    std::string lower = ToLower(sdp);
    out.m_nTelephoneEvent = DovFindSDPPayloadByRTPMap(lower, "telephone-event/8000", -1);
    out.m_eDirection = DovReadSDPDirection(text, length);
    out.m_Codecs.resize(codecs.size());
    for (size_t i = 0; i < codecs.size(); ++i) {
        TDovSDPCodecOffer& offer = out.m_Codecs[i];
        int32_t def = IsDynamicPayload(codecs[i].m_nMagicNumber) ? -1 : codecs[i].m_nMagicNumber;
        offer.m_nPeerPayload =
            DovFindSDPPayloadByRTPMap(lower, codecs[i].m_cRTPMap.GetString(), def);
        // G.723 (internal number 4 in the settings) is never used.
        if (codecs[i].m_nInternalMagicNumber != 4)
            offer.m_nPosition = PositionOf(payloadList, offer.m_nPeerPayload);
        if (IsIlbc(codecs[i]) && !IlbcModeAgrees(lower, offer.m_nPeerPayload))
            offer.m_nPosition = -1;
        offer.m_bOffered = offer.m_nPosition >= 0;
        if (offer.m_bOffered)
            offer.m_dwFrames = DovFindSDPFrameCount(lower, offer.m_nPeerPayload, 0);
    }

    // Among the offered codecs the allowed ones are preferred; when the peer offers nothing
    // allowed, the last offered codec stays, so the call still has a codec.
    int best = -1;
    for (size_t i = 0; i < codecs.size(); ++i) {
        TDovSDPCodecOffer& offer = out.m_Codecs[i];
        if (offer.m_bOffered && !IsAllowed(allowed, i)) {
            size_t still = 0;
            for (const TDovSDPCodecOffer& o : out.m_Codecs)
                still += o.m_bOffered ? 1 : 0;
            if (still >= 2) offer.m_bOffered = false;
        }
        if (offer.m_bOffered && (best == -1 || offer.m_nPosition < best)) {
            best = offer.m_nPosition;
            out.m_nChosenIndex = static_cast<int32_t>(i);
        }
    }
    media = std::move(out);
    return true;
}
