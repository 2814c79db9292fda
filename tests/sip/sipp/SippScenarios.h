// sipp scenarios of the call tests: the peer's side of calls, hold and resume, hang-ups,
// CANCEL and transfers, written with sipp's own keywords ([last_Via:], [len] ...).
#pragma once
#include <string>

namespace sipptest {

inline std::string Scenario(const std::string& name, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
           body + "</scenario>\n";
}

inline std::string Recv(const std::string& what, bool optional = false) {
    bool response = !what.empty() && what[0] >= '0' && what[0] <= '9';
    return std::string("  <recv ") + (response ? "response" : "request") + "=\"" + what + "\"" +
           (optional ? " optional=\"true\"" : "") + " />\n";
}

inline std::string SendText(const std::string& text) {
    return "  <send><![CDATA[\n\n" + text + "\n    ]]></send>\n";
}

// The SDP of sipp's side: PCMU and telephone events.
inline const char* kSippSDP = "      v=0\n"
                              "      o=sipp 1 1 IN IP4 [local_ip]\n"
                              "      s=-\n"
                              "      c=IN IP4 [media_ip]\n"
                              "      t=0 0\n"
                              "      m=audio [media_port] RTP/AVP 0 101\n"
                              "      a=rtpmap:0 PCMU/8000\n"
                              "      a=rtpmap:101 telephone-event/8000\n"
                              "      a=fmtp:101 0-15\n";

// A request that sipp sends again over UDP until an answer comes: sipp resends only a send
// that names its interval, and without it a request lost on the way (a full socket buffer
// under load) would leave the call waiting for ever. 500 ms is T1 (RFC 3261 17.1.1.2 Timer A,
// 17.1.2.2 Timer E); sipp gives the call up after its own count of resends.
inline std::string Resent(const std::string& send) {
    const std::string plain = "<send>";
    std::string text = send;
    const size_t at = text.find(plain);
    if (at != std::string::npos) text.replace(at, plain.size(), "<send retrans=\"500\">");
    return text;
}

// A response to the last request; sdp adds sipp's SDP body.
inline std::string Answer(const std::string& status, bool sdp = false,
                          const std::string& extra = "") {
    std::string text = "      SIP/2.0 " + status +
                       "\n      [last_Via:]\n      [last_From:]\n      "
                       "[last_To:];tag=[pid]sipp[call_number]\n      [last_Call-ID:]\n"
                       "      [last_CSeq:]\n      Contact: <sip:sipp@[local_ip]:[local_port]>\n" +
                       extra;
    if (!sdp) return SendText(text + "      Content-Length: 0\n");
    return SendText(text + "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
                    kSippSDP);
}

// The peer answers a call at once, takes a hold and a resume re-INVITE, then the BYE.
inline std::string AnsweringPeer() {
    return Scenario("answer", Recv("INVITE") + Answer("100 Trying") + Answer("180 Ringing") +
                                  Answer("200 OK", true) + Recv("ACK") + Recv("INVITE") +
                                  Answer("200 OK", true) + Recv("ACK") + Recv("INVITE") +
                                  Answer("200 OK", true) + Recv("ACK") + Recv("BYE") +
                                  Answer("200 OK"));
}

// The peer answers a call, refuses the hold re-INVITE with status and then behaves as RFC
// 3261 section 14.1 lets the phone go on: after 491 the hold comes again and is taken;
// after 481 or 408 the phone ends the dialog; after any other refusal the call stays up
// until the phone hangs up.
inline std::string RefusingPeer(int status) {
    std::string text = Recv("INVITE") + Answer("100 Trying") + Answer("200 OK", true) +
                       Recv("ACK") + Recv("INVITE") + Answer(std::to_string(status) + " Refused") +
                       Recv("ACK");
    if (status == 491) text += Recv("INVITE") + Answer("200 OK", true) + Recv("ACK");
    return Scenario("refusing", text + Recv("BYE") + Answer("200 OK"));
}

// The peer challenges the INVITE with 407 and answers 200 only to valid credentials (403
// otherwise), then takes the BYE.
inline std::string ChallengingPeer(const std::string& user, const std::string& password) {
    const std::string challenge = "      Proxy-Authenticate: Digest realm=\"127.0.0.1\", "
                                  "nonce=\"[pid]n[call_number]x\", qop=\"auth\"\n";
    return Scenario("challenge", Recv("INVITE") +
                                     Answer("407 Proxy Authentication Required", false, challenge) +
                                     Recv("ACK") +
                                     "  <recv request=\"INVITE\">\n    <action>\n      <verifyauth "
                                     "assign_to=\"authvalid\" username=\"" +
                                     user + "\" password=\"" + password +
                                     "\" />\n    </action>\n  </recv>\n"
                                     "  <nop hide=\"true\" test=\"authvalid\" next=\"good\" />\n" +
                                     Answer("403 Forbidden") + Recv("ACK") +
                                     "  <nop next=\"done\" />\n  <label id=\"good\" />\n" +
                                     Answer("200 OK", true) + Recv("ACK") + Recv("BYE") +
                                     Answer("200 OK") + "  <label id=\"done\" />\n");
}

// The peer rings until the caller gives up: CANCEL, 200, 487, ACK (RFC 3261 section 9.2).
inline std::string RingingPeer() {
    return Scenario("ringing",
                    Recv("INVITE") + Answer("100 Trying") + Answer("180 Ringing") + Recv("CANCEL") +
                        Answer("200 OK") +
                        SendText("      SIP/2.0 487 Request Terminated\n      [last_Via:]\n"
                                 "      [last_From:]\n      [last_To:];tag=[pid]sipp[call_number]\n"
                                 "      [last_Call-ID:]\n      CSeq: [last_cseq_number] INVITE\n"
                                 "      Content-Length: 0\n") +
                        Recv("ACK"));
}

// The branch of sipp's INVITE, which its CANCEL and the ACK of a failure share.
inline const char* kInviteBranch = "z9hG4bK[pid]inv[call_number]";

// A request of sipp's call; sdp adds the body (kSippSDP unless another is given); branch
// empty: a new one.
inline std::string Request(const std::string& method, const std::string& uri, bool sdp,
                           const std::string& extra = "", const std::string& cseq = "1",
                           const std::string& branch = "", bool toTag = true,
                           const char* body = kSippSDP) {
    std::string text =
        "      " + method + " " + uri +
        " SIP/2.0\n"
        "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=" +
        (branch.empty() ? std::string("[branch]") : branch) +
        "\n"
        "      From: \"Bob Peer\" <sip:bob@[local_ip]:[local_port]>;tag=[pid]b[call_number]\n"
        "      To: <" +
        uri + ">" + (toTag ? "[peer_tag_param]" : "") +
        "\n"
        "      Call-ID: [call_id]\n"
        "      CSeq: " +
        cseq + " " + method +
        "\n"
        "      Contact: <sip:bob@[local_ip]:[local_port]>\n"
        "      Max-Forwards: 70\n" +
        extra;
    if (!sdp) return SendText(text + "      Content-Length: 0\n");
    return SendText(text + "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
                    body);
}

// sipp calls the phone with the offer `body`, waits for its answer, ACKs and hangs up.
inline std::string CallingPeer(const std::string& uri, const char* body = kSippSDP) {
    return Scenario("call", Request("INVITE", uri, true, "", "1", kInviteBranch, true, body) +
                                Recv("100", true) + "  <recv response=\"180\" rrs=\"true\" />\n" +
                                "  <recv response=\"200\" rrs=\"true\" />\n" +
                                Request("ACK", uri, false) + "  <pause milliseconds=\"200\" />\n" +
                                Request("BYE", uri, false, "", "2") + Recv("200"));
}

// sipp calls the phone to take the place of one of its dialogs (RFC 3891), then hangs up.
inline std::string ReplacingPeer(const std::string& uri, const std::string& replaces) {
    return Scenario("replacing", Request("INVITE", uri, true, "      Replaces: " + replaces + "\n",
                                         "1", kInviteBranch) +
                                     Recv("100", true) + Recv("180", true) + Recv("200") +
                                     Request("ACK", uri, false) +
                                     "  <pause milliseconds=\"200\" />\n" +
                                     Request("BYE", uri, false, "", "2") + Recv("200"));
}

// sipp calls the phone and gives up while it rings; the phone sends the INVITE's 487 and
// then the CANCEL's 200 in one go.
inline std::string CancellingPeer(const std::string& uri) {
    return Scenario("cancel", Request("INVITE", uri, true, "", "1", kInviteBranch) +
                                  Recv("100", true) + Recv("180") +
                                  Request("CANCEL", uri, false, "", "1", kInviteBranch, false) +
                                  Recv("487") + Recv("200") +
                                  Request("ACK", uri, false, "", "1", kInviteBranch));
}

// sipp calls the phone and cancels a transaction that does not exist (a branch of its own)
// before it cancels the ringing INVITE.
inline std::string StrayCancellingPeer(const std::string& uri) {
    return Scenario(
        "stray-cancel",
        Request("INVITE", uri, true, "", "1", kInviteBranch) + Recv("100", true) + Recv("180") +
            Request("CANCEL", uri, false, "", "1", "z9hG4bK[pid]stray[call_number]", false) +
            Recv("481") + Request("CANCEL", uri, false, "", "1", kInviteBranch, false) +
            Recv("487") + Recv("200") + Request("ACK", uri, false, "", "1", kInviteBranch));
}

// A request sipp sends inside the dialog of a call the phone placed (sipp answered it and
// noted its From with CaptureCaller).
inline std::string DialogRequest(const std::string& method, const std::string& cseq,
                                 const std::string& extra, const std::string& body = "") {
    std::string text = "      " + method +
                       " [$contact] SIP/2.0\n"
                       "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
                       "      From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]sipp[call_number]\n"
                       "      To: [$caller]\n"
                       "      Call-ID: [call_id]\n"
                       "      CSeq: " +
                       cseq + " " + method +
                       "\n"
                       "      Contact: <sip:sipp@[local_ip]:[local_port]>\n"
                       "      Max-Forwards: 70\n" +
                       extra;
    if (body.empty()) return SendText(text + "      Content-Length: 0\n");
    return SendText(text + "      Content-Length: [len]\n\n" + body);
}

// Receives the phone's INVITE and notes its From and Contact for DialogRequest.
inline std::string RecvInviteNotingCaller() {
    return "  <recv request=\"INVITE\">\n    <action>\n"
           "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"caller\" />\n"
           "      <ereg regexp=\"sip:[^&gt;;]*\" search_in=\"hdr\" header=\"Contact:\" "
           "assign_to=\"contact\" />\n"
           "    </action>\n  </recv>\n";
}

inline std::string Notify(const std::string& cseq, const std::string& state,
                          const std::string& status) {
    return DialogRequest("NOTIFY", cseq,
                         "      Event: refer\n      Subscription-State: " + state +
                             "\n      Content-Type: message/sipfrag\n",
                         "      SIP/2.0 " + status + "\n");
}

// Blind transfer out: the phone's call is answered, then the peer accepts its REFER and
// reports the transfer's progress; the phone then hangs up.
inline std::string TransferredPeer() {
    return Scenario("transferred",
                    RecvInviteNotingCaller() + Answer("100 Trying") + Answer("200 OK", true) +
                        Recv("ACK") + Recv("REFER") + Answer("202 Accepted") +
                        Notify("1", "active;expires=60", "100 Trying") + Recv("200") +
                        Notify("2", "terminated;reason=noresource", "200 OK") + Recv("200") +
                        Recv("BYE") + Answer("200 OK"));
}

// Blind transfer in: the peer answers the phone's call and then asks it to call target;
// the phone holds this call, reports the new call's progress and hangs up once it is
// answered.
inline std::string TransferringPeer(const std::string& target) {
    std::string notify = Recv("NOTIFY") + Answer("200 OK");
    return Scenario("transferring",
                    RecvInviteNotingCaller() + Answer("100 Trying") + Answer("200 OK", true) +
                        Recv("ACK") + "  <pause milliseconds=\"300\" />\n" +
                        DialogRequest("REFER", "1", "      Refer-To: <" + target + ">\n") +
                        Recv("202") + Recv("INVITE") + Answer("200 OK", true) + Recv("ACK") +
                        notify + notify + notify + Recv("BYE") + Answer("200 OK"));
}

// Attended transfer out: the peer that receives the REFER (with Replaces) reports success
// at once; the phone then hangs up.
inline std::string ReferredPeer() {
    return Scenario("referred", RecvInviteNotingCaller() + Answer("100 Trying") +
                                    Answer("200 OK", true) + Recv("ACK") + Recv("REFER") +
                                    Answer("202 Accepted") +
                                    Notify("1", "terminated;reason=noresource", "200 OK") +
                                    Recv("200") + Recv("BYE") + Answer("200 OK"));
}

// A call that is put on hold and later ended by the phone.
inline std::string HeldPeer() {
    return Scenario("held", Recv("INVITE") + Answer("100 Trying") + Answer("200 OK", true) +
                                Recv("ACK") + Recv("INVITE") + Answer("200 OK", true) +
                                Recv("ACK") + Recv("BYE") + Answer("200 OK"));
}

// The phone's proxy redirects the call (302) to contact, then relays the INVITE that follows
// to a target that answers it and takes the BYE.
inline std::string RedirectingProxy(const std::string& contact) {
    return Scenario("redirecting",
                    Recv("INVITE") + Answer("100 Trying") +
                        SendText("      SIP/2.0 302 Moved Temporarily\n      [last_Via:]\n"
                                 "      [last_From:]\n      [last_To:];tag=[pid]sipp[call_number]\n"
                                 "      [last_Call-ID:]\n      [last_CSeq:]\n"
                                 "      Contact: <" +
                                 contact + ">\n      Content-Length: 0\n") +
                        Recv("ACK") + Recv("INVITE") + Answer("100 Trying") +
                        Answer("200 OK", true) + Recv("ACK") + Recv("BYE") + Answer("200 OK"));
}

// The target of a transfer: answers, then takes the BYE.
inline std::string TargetPeer() {
    return Scenario("target", Recv("INVITE") + Answer("100 Trying") + Answer("180 Ringing") +
                                  Answer("200 OK", true) + Recv("ACK") + Recv("BYE") +
                                  Answer("200 OK"));
}

// sipp calls the phone, takes its answer, answers every re-INVITE (hold, resume) and ends
// with the phone's BYE.
inline std::string ConferencedCaller(const std::string& uri) {
    const std::string inDialog = "      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
                                 "      [last_Call-ID:]\n      [last_CSeq:]\n";
    return Scenario(
        "conferenced",
        Request("INVITE", uri, true, "", "1", kInviteBranch) + Recv("100", true) +
            "  <recv response=\"180\" rrs=\"true\" />\n"
            "  <recv response=\"200\" rrs=\"true\" />\n" +
            Request("ACK", uri, false) +
            "  <label id=\"1\" />\n"
            "  <recv request=\"INVITE\" optional=\"true\" next=\"2\" />\n"
            "  <recv request=\"BYE\" next=\"3\" />\n"
            "  <label id=\"2\" />\n" +
            SendText("      SIP/2.0 200 OK\n" + inDialog +
                     "      Contact: <sip:bob@[local_ip]:[local_port]>\n"
                     "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
                     kSippSDP) +
            "  <recv request=\"ACK\" next=\"1\" />\n"
            "  <label id=\"3\" />\n" +
            SendText("      SIP/2.0 200 OK\n" + inDialog + "      Content-Length: 0\n"));
}

} // namespace sipptest
