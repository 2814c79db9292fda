// The sipp scenario the whole-program runs use as registrar and callee: every REGISTER is
// accepted (each one is a sipp call of its own), after a digest challenge when asked; the
// INVITE is answered (with PCMU unless the test names other media) and its BYE accepted.
#pragma once

#include <string>

namespace softdial_test {

inline std::string SippSend(const std::string& lines) {
    return "  <send><![CDATA[\n\n" + lines + "\n    ]]></send>\n";
}

// The common header lines of an answer to the last request.
inline std::string SippAnswerHead(const std::string& status) {
    return "      SIP/2.0 " + status +
           "\n      [last_Via:]\n      [last_From:]\n      [last_To:];tag=[pid]sipp[call_number]\n"
           "      [last_Call-ID:]\n      [last_CSeq:]\n";
}

// The answer's SDP from its connection line on: PCMU to the media address sipp was given.
inline const std::string kSippPcmuMedia = "      c=IN IP4 [media_ip]\n      t=0 0\n"
                                          "      m=audio [media_port] RTP/AVP 0\n"
                                          "      a=rtpmap:0 PCMU/8000\n";

// With a realm, every REGISTER is first challenged (401, digest MD5) and the repeat accepted;
// media replaces the answer's SDP from its connection line on.
inline std::string RegistrarAndCallee(const std::string& name, const std::string& realm = {},
                                      const std::string& media = kSippPcmuMedia) {
    const std::string ok = SippAnswerHead("200 OK") + "      Content-Length: 0\n";
    const std::string challenge =
        realm.empty() ? std::string()
                      : SippSend(SippAnswerHead("401 Unauthorized") +
                                 "      WWW-Authenticate: Digest realm=\"" + realm +
                                 "\", nonce=\"4f1d2c\", algorithm=MD5\n      Content-Length: 0\n") +
                            "  <recv request=\"REGISTER\" />\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name +
           "\">\n"
           "  <recv request=\"REGISTER\" optional=\"true\" next=\"register\" />\n"
           "  <recv request=\"INVITE\" />\n" +
           SippSend(SippAnswerHead("100 Trying") + "      Content-Length: 0\n") +
           SippSend(SippAnswerHead("200 OK") +
                    "      Contact: <sip:callee@[local_ip]:[local_port]>\n"
                    "      Content-Type: application/sdp\n      Content-Length: [len]\n\n"
                    "      v=0\n      o=sipp 1 1 IN IP4 [local_ip]\n      s=-\n" +
                    media) +
           "  <recv request=\"ACK\" />\n  <recv request=\"BYE\" />\n" + SippSend(ok) +
           "  <nop next=\"done\" />\n  <label id=\"register\" />\n" + challenge +
           SippSend(SippAnswerHead("200 OK") + "      [last_Contact:];expires=300\n" +
                    "      Content-Length: 0\n") +
           "  <label id=\"done\" />\n</scenario>\n";
}

} // namespace softdial_test
