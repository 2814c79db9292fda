// sipp scenarios of the calls through Kamailio as proxy: a client that registers a contact
// with digest credentials, a callee behind the proxy, and a caller that reaches the phone's
// address of record through it. Each of the peers also plays one more record-routing proxy
// on its own side (";hop=far", ";hop=near"), so that the order of the route set shows.
#pragma once
#include "SippScenarios.h"

#include <string>

namespace sipptest {

// Registers user's contact on contactPort of 127.0.0.1 with the registrar sipp is pointed
// at, answering its 401 with the user's credentials (RFC 3261 22.2).
inline std::string RegisteringPeer(const std::string& user, const std::string& password,
                                   uint16_t contactPort) {
    auto registerRequest = [&](const std::string& cseq, const std::string& credentials) {
        return "  <send retrans=\"500\"><![CDATA[\n\n"
               "      REGISTER sip:127.0.0.1 SIP/2.0\n"
               "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:" +
               user + "@127.0.0.1>;tag=[pid]r[call_number]\n      To: <sip:" + user +
               "@127.0.0.1>\n      Call-ID: [call_id]\n      CSeq: " + cseq +
               " REGISTER\n      Contact: <sip:" + user +
               "@127.0.0.1:" + std::to_string(contactPort) +
               ">\n      Expires: 300\n      Max-Forwards: 70\n" + credentials +
               "      Content-Length: 0\n\n    ]]></send>\n";
    };
    return Scenario("register", registerRequest("1", "") +
                                    "  <recv response=\"401\" auth=\"true\" />\n" +
                                    registerRequest("2", "      [authentication username=" + user +
                                                             " password=" + password + "]\n") +
                                    Recv("200"));
}

// The record-routing hop that sipp plays beside itself (RFC 3261 16.6 step 4).
inline std::string OwnHop(const std::string& name) {
    return "      Record-Route: <sip:127.0.0.1:[local_port];lr;hop=" + name + ">\n";
}

// The callee behind the proxy: its answers carry the Record-Route list of the INVITE as a
// hop next to it would have made it, its own entry first (RFC 3261 12.1.1); then the ACK, a
// re-INVITE (hold) with its ACK, and the BYE.
inline std::string ProxiedCallee() {
    const std::string routes = OwnHop("far") + "      [last_Record-Route:]\n";
    return Scenario("callee",
                    Recv("INVITE") + Answer("100 Trying") + Answer("180 Ringing", false, routes) +
                        Answer("200 OK", true, routes) + Recv("ACK") + Recv("INVITE") +
                        Answer("200 OK", true) + Recv("ACK") + Recv("BYE") + Answer("200 OK"));
}

// One request of the caller to the phone's address of record, through the proxy that sipp
// is pointed at; uri and route for requests inside the dialog.
inline std::string CallerRequest(const std::string& method, const std::string& uri,
                                 const std::string& cseq, const std::string& branch,
                                 const std::string& extra, bool sdp) {
    std::string text = "      " + method + " " + uri +
                       " SIP/2.0\n"
                       "      Via: SIP/2.0/UDP [local_ip]:[local_port];branch=" +
                       branch +
                       "\n"
                       "      From: \"Bob Peer\" <sip:bob@127.0.0.1>;tag=[pid]b[call_number]\n"
                       "      To: <sip:alice@127.0.0.1>" +
                       (method == "INVITE" ? "" : "[peer_tag_param]") +
                       "\n      Call-ID: [call_id]\n      CSeq: " + cseq + " " + method +
                       "\n      Contact: <sip:bob@[local_ip]:[local_port]>\n"
                       "      Max-Forwards: 70\n" +
                       extra;
    if (!sdp) return SendText(text + "      Content-Length: 0\n");
    return SendText(text + "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
                    kSippSDP);
}

// The caller: INVITE to sip:alice@127.0.0.1, challenged by the proxy with 407 (its ACK on
// the INVITE's branch, RFC 3261 17.1.1.3), again with the credentials of bob; the answer's
// first Record-Route entry (the proxy's) and its Contact make the ACK and the BYE (RFC 3261
// 12.2.1.1), as the near hop would forward them. With phoneHangsUp the phone's BYE comes
// instead and is answered.
inline std::string ProxiedCaller(const std::string& password, bool phoneHangsUp) {
    const std::string aor = "sip:alice@127.0.0.1";
    const std::string route = "      Route: [$proxy]\n";
    std::string text =
        CallerRequest("INVITE", aor, "1", kInviteBranch, OwnHop("near"), true) + Recv("100", true) +
        "  <recv response=\"407\" auth=\"true\" />\n" +
        CallerRequest("ACK", aor, "1", kInviteBranch, "", false) +
        CallerRequest("INVITE", aor, "2", "z9hG4bK[pid]auth[call_number]",
                      OwnHop("near") + "      [authentication username=bob password=" + password +
                          "]\n",
                      true) +
        Recv("100", true) + Recv("180", true) +
        "  <recv response=\"200\">\n    <action>\n"
        "      <ereg regexp=\"&lt;[^&gt;]*&gt;\" search_in=\"hdr\" header=\"Record-Route:\" "
        "assign_to=\"proxy\" />\n"
        "      <ereg regexp=\"sip:[^&gt;;]*\" search_in=\"hdr\" header=\"Contact:\" "
        "assign_to=\"contact\" />\n"
        "    </action>\n  </recv>\n" +
        CallerRequest("ACK", "[$contact]", "2", "[branch]", route, false);
    if (phoneHangsUp)
        text +=
            Recv("BYE") + SendText("      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n"
                                   "      [last_To:]\n      [last_Call-ID:]\n      [last_CSeq:]\n"
                                   "      Content-Length: 0\n");
    else
        text += "  <pause milliseconds=\"200\" />\n" +
                CallerRequest("BYE", "[$contact]", "3", "[branch]", route, false) + Recv("200");
    return Scenario("caller", text);
}

} // namespace sipptest
