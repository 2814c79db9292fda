// SDP stream directions (RFC 3264 sections 5.1, 6.1 and 8.4): what a description says of who
// sends, and the direction of our offers and answers, on hold and off.
#include "DovSDP.h"

#include <optional>
#include <string_view>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (KoAsciiToLower(text[i]) != KoAsciiToLower(prefix[i])) return false;
    return true;
}

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

std::optional<EDovSDPDirection> DirectionAttribute(std::string_view line) {
    static constexpr EDovSDPDirection kAll[] = {eDovSDPSendRecv, eDovSDPSendOnly, eDovSDPRecvOnly,
                                                eDovSDPInactive};
    if (!StartsWithNoCase(line, "a=")) return std::nullopt;
    line = TrimSpaces(line.substr(2));
    for (EDovSDPDirection direction : kAll) {
        std::string_view name = DovSDPDirectionName(direction);
        if (line.size() == name.size() && StartsWithNoCase(line, name)) return direction;
    }
    return std::nullopt;
}

// Whether a "c=" line names the address 0.0.0.0 (with or without a TTL); nullopt for a line
// that is not a connection line.
std::optional<bool> ConnectionIsNull(std::string_view line) {
    if (!StartsWithNoCase(line, "c=")) return std::nullopt;
    std::string_view rest = TrimSpaces(line.substr(2));
    size_t space = rest.rfind(' ');
    std::string_view address = space == std::string_view::npos ? rest : rest.substr(space + 1);
    address = address.substr(0, address.find('/'));
    return address == "0.0.0.0";
}

// What one level of the description (the session or a media section) says.
struct TLevel {
    std::optional<EDovSDPDirection> m_Direction;
    std::optional<bool> m_NullConnection;
};

} // namespace

const char* DovSDPDirectionName(EDovSDPDirection direction) {
    switch (direction) {
    case eDovSDPSendOnly:
        return "sendonly";
    case eDovSDPRecvOnly:
        return "recvonly";
    case eDovSDPInactive:
        return "inactive";
    default:
        return "sendrecv";
    }
}

EDovSDPDirection DovReadSDPDirection(const char* text, size_t length) {
    std::string_view sdp(text, text != nullptr ? length : 0);
    TLevel session, audio;
    enum { kSession, kAudio, kOther } level = kSession;
    bool audioSeen = false;
    for (size_t at = 0; at < sdp.size();) {
        size_t end = sdp.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = sdp.size();
        std::string_view line = sdp.substr(at, end - at);
        at = end + 1;
        if (StartsWithNoCase(line, "m=")) {
            // The first audio stream is the one the call uses.
            level = !audioSeen && StartsWithNoCase(line, "m=audio ") ? kAudio : kOther;
            audioSeen = audioSeen || level == kAudio;
            continue;
        }
        if (level == kOther) continue;
        TLevel& target = level == kAudio ? audio : session;
        if (auto direction = DirectionAttribute(line)) target.m_Direction = direction;
        if (auto null = ConnectionIsNull(line)) target.m_NullConnection = null;
    }
    // A media section's own lines win over the session's (RFC 4566 sections 5.7 and 6).
    EDovSDPDirection direction =
        audio.m_Direction.value_or(session.m_Direction.value_or(eDovSDPSendRecv));
    if (audio.m_NullConnection.value_or(session.m_NullConnection.value_or(false)))
        return direction == eDovSDPSendOnly ? eDovSDPSendOnly : eDovSDPInactive;
    return direction;
}

EDovSDPDirection DovOfferDirection(bool hold, bool peerTakesMedia) {
    if (!hold) return eDovSDPSendRecv;
    return peerTakesMedia ? eDovSDPSendOnly : eDovSDPInactive;
}

EDovSDPDirection DovAnswerDirection(EDovSDPDirection offered, bool hold) {
    unsigned answer = 0;
    if (DovSDPDirectionReceives(offered)) answer |= eDovSDPSendOnly;
    if (DovSDPDirectionSends(offered) && !hold) answer |= eDovSDPRecvOnly;
    return static_cast<EDovSDPDirection>(answer);
}
