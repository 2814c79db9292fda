// The SIP messages the speed programs parse: an INVITE with SDP, a 200 that crossed three
// proxies (three Via, three Record-Route), a 401 challenge, and the other messages of a call.
#pragma once
#include <string>
#include <vector>

namespace sipbench {

inline std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline const std::string kSdp =
    Crlf("v=0\no=- 1393262183 1393262183 IN IP4 192.168.1.10\ns=-\nc=IN IP4 192.168.1.10\nt=0 0\n"
         "m=audio 13928 RTP/AVP 0 8 3 18 101\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n"
         "a=rtpmap:3 GSM/8000\na=rtpmap:18 G729/8000\na=fmtp:18 annexb=no\n"
         "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16\na=ptime:20\na=sendrecv\n");

inline const std::string kInvite =
    Crlf("INVITE sip:201@192.168.1.20:5060 SIP/2.0\n"
         "Via: SIP/2.0/UDP "
         "192.168.1.10:5060;rport;branch=z9hG4bKPj5d4c1f8e-6b2a-4c9e-8f7d-1a2b3c4d5e6f\n"
         "From: \"Front Desk\" <sip:100@192.168.1.10>;tag=0b3f4e8a-2c1d-4e6f-9a8b-7c6d5e4f3a2b\n"
         "To: <sip:201@192.168.1.20>\n"
         "Contact: <sip:asterisk@192.168.1.10:5060>\n"
         "Call-ID: 9d8c7b6a-5f4e-3d2c-1b0a-f9e8d7c6b5a4\n"
         "CSeq: 18392 INVITE\n"
         "Allow: OPTIONS, REGISTER, SUBSCRIBE, NOTIFY, INVITE, ACK, BYE, CANCEL, UPDATE, REFER\n"
         "Supported: 100rel, timer, replaces, norefersub\n"
         "Max-Forwards: 70\n"
         "User-Agent: PBX 20.5.0\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " +
         std::to_string(kSdp.size()) + "\n\n") +
    kSdp;

inline const std::string k200 =
    Crlf("SIP/2.0 200 OK\n"
         "Via: SIP/2.0/UDP "
         "192.168.1.20:5060;branch=z9hG4bK1E2D3C4B5A69788796A5B4C3D2E1F0A9;rport=5060;received=203."
         "0.113.7\n"
         "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKc0a8.9f1e2d3c.0\n"
         "Via: SIP/2.0/TCP 10.0.0.9:5060;branch=z9hG4bKsr-X2Qf7;alias\n"
         "Record-Route: <sip:203.0.113.50;lr=on;ftag=1234567890>\n"
         "Record-Route: <sip:10.0.0.5;lr;ftag=1234567890;did=e81.1c1>\n"
         "Record-Route: <sip:10.0.0.9;transport=tcp;lr>\n"
         "From: \"Alice\" <sip:alice@example.org>;tag=1234567890\n"
         "To: <sip:bob@example.net>;tag=a73kszlfl\n"
         "Call-ID: 2F3E4D5C6B7A89908F7E6D5C4B3A2918@192.168.1.20\n"
         "CSeq: 2 INVITE\n"
         "Contact: <sip:bob@198.51.100.23:5062;ob>\n"
         "Content-Type: application/sdp\n"
         "Content-Length: " +
         std::to_string(kSdp.size()) + "\n\n") +
    kSdp;

inline const std::string k401 =
    Crlf("SIP/2.0 401 Unauthorized\n"
         "Via: SIP/2.0/UDP "
         "192.168.1.20:5060;rport=40123;received=203.0.113.7;branch="
         "z9hG4bK6A1F0C9D2E4B4A8C9F3E2D1C0B7A6958\n"
         "From: \"Alice\" <sip:alice@example.org>;tag=2788135742\n"
         "To: \"Alice\" <sip:alice@example.org>;tag=2cd84e3ff66a2c5fd5a3de4ee3f1d1c9.7f3e\n"
         "Call-ID: 3C9F1E8A27B04D1B9E6F5A4C3B2D1E0F@192.168.1.20\n"
         "CSeq: 18733 REGISTER\n"
         "WWW-Authenticate: Digest realm=\"example.org\", "
         "nonce=\"ZV9xTWVfcE1kdHVmQ1ZnSXNYb2U0d0g1dGhCcmVn\", qop=\"auth\"\n"
         "Server: kamailio (5.6.4 (x86_64/linux))\n"
         "Content-Length: 0\n\n");

inline const std::string k180 =
    Crlf("SIP/2.0 180 Ringing\n"
         "Via: SIP/2.0/UDP "
         "192.168.1.10:5060;rport=5060;branch=z9hG4bKPj5d4c1f8e-6b2a-4c9e-8f7d-1a2b3c4d5e6f\n"
         "From: \"Front Desk\" <sip:100@192.168.1.10>;tag=0b3f4e8a-2c1d-4e6f-9a8b-7c6d5e4f3a2b\n"
         "To: <sip:201@192.168.1.20>;tag=as6c1e5b2f\n"
         "Call-ID: 9d8c7b6a-5f4e-3d2c-1b0a-f9e8d7c6b5a4\n"
         "CSeq: 18392 INVITE\n"
         "Contact: <sip:201@192.168.1.20:5060>\n"
         "Content-Length: 0\n\n");

inline const std::string kAck =
    Crlf("ACK sip:bob@198.51.100.23:5062;ob SIP/2.0\n"
         "Via: SIP/2.0/UDP 192.168.1.20:5060;rport;branch=z9hG4bK7F6E5D4C3B2A19080F1E2D3C4B5A6978\n"
         "Route: <sip:203.0.113.50;lr=on;ftag=1234567890>\n"
         "Route: <sip:10.0.0.5;lr;ftag=1234567890;did=e81.1c1>\n"
         "Max-Forwards: 70\n"
         "From: \"Alice\" <sip:alice@example.org>;tag=1234567890\n"
         "To: <sip:bob@example.net>;tag=a73kszlfl\n"
         "Call-ID: 2F3E4D5C6B7A89908F7E6D5C4B3A2918@192.168.1.20\n"
         "CSeq: 2 ACK\n"
         "Content-Length: 0\n\n");

inline const std::string kBye =
    Crlf("BYE sip:alice@203.0.113.7:40123 SIP/2.0\n"
         "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bKc0a8.ab12cd34.0\n"
         "Via: SIP/2.0/UDP 198.51.100.23:5062;rport=5062;branch=z9hG4bKPjq0Yx3a\n"
         "Max-Forwards: 69\n"
         "From: <sip:bob@example.net>;tag=a73kszlfl\n"
         "To: \"Alice\" <sip:alice@example.org>;tag=1234567890\n"
         "Call-ID: 2F3E4D5C6B7A89908F7E6D5C4B3A2918@192.168.1.20\n"
         "CSeq: 7 BYE\n"
         "Content-Length: 0\n\n");

// A realistic mix: what a phone receives over one call with a registration.
inline std::vector<std::string> Mix() {
    return {k401, kInvite, k180, k200, kAck, kBye};
}

} // namespace sipbench
