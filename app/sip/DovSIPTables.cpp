// The fixed tables of the SIP text layer: method names and the phone's reason phrases.
#include "DovSIPMessage.h"

namespace {

const char* const kMethodNames[] = {"UNKNOWN", "REGISTER", "INVITE", "ACK",       "OPTIONS",
                                    "CANCEL",  "BYE",      "REFER",  "SUBSCRIBE", "NOTIFY",
                                    "PING",    "PRESENCE", "INCALL"};

struct TReason {
    uint32_t code;
    const char* phrase;
};

// Letter for letter as the phone has always written them.
const TReason kReasons[] = {
    {100, "Trying"},
    {180, "Ringing"},
    {181, "Call forwarding"},
    {182, "Call queued"},
    {183, "Session Progess"},
    {199, "Thank you"},
    {200, "Ok"},
    {202, "Accepted"},
    {299, "Ok"},
    {300, "Redirecting"},
    {301, "Redirecting"},
    {302, "Redirecting"},
    {303, "Redirecting"},
    {305, "Redirecting"},
    {380, "Redirecting"},
    {399, "Redirecting"},
    {400, "Bad request"},
    {401, "Unauthorized"},
    {402, "Payment required"},
    {403, "Forbidden"},
    {404, "Not found"},
    {405, "Method Not Allowed"},
    {406, "Not acceptable"},
    {407, "Authorization required"},
    {408, "Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length required"},
    {414, "Entity too large"},
    {415, "Unsupported media"},
    {420, "Bad extension"},
    {480, "Temporarily not available"},
    {481, "Call leg/transaction does not exist"},
    {482, "Loop detected"},
    {483, "Too many hops"},
    {484, "Address incomplete"},
    {485, "Ambiguous"},
    {486, "Busy"},
    {487, "Request Terminated"},
    {499, "Unknown error"},
    {500, "Internal server failure"},
    {501, "Not implemented"},
    {502, "Bad gateway"},
    {503, "Service unavailable"},
    {504, "Gateway timeout"},
    {505, "Incompatible SIP versions"},
    {599, "Unknown server failure"},
    {600, "Service busy"},
    {603, "Service declined"},
    {604, "Service does not exist anywhere"},
    {606, "Service not acceptable"},
    {699, "Unknown service failure"},
};
static_assert(sizeof(kReasons) / sizeof(kReasons[0]) == 52);

const TReason* FindReason(uint32_t status) {
    for (const TReason& reason : kReasons)
        if (reason.code == status) return &reason;
    return nullptr;
}

} // namespace

CKoString DovSIPMethodName(uint32_t method) {
    return method <= eSIPMethodInCall ? CKoString(kMethodNames[method]) : CKoString();
}

uint32_t DovSIPMethodFromName(const CKoString& name) {
    for (uint32_t method = eSIPMethodRegister; method <= eSIPMethodInCall; ++method)
        if (name.Compare(kMethodNames[method]) == 0) return method;
    return eSIPMethodUnknown;
}

CKoString DovSIPReasonPhrase(uint32_t status) {
    const TReason* reason = FindReason(status);
    return reason ? CKoString(reason->phrase) : CKoString();
}

uint32_t DovNormalizeSIPStatus(uint32_t status) {
    if (FindReason(status) != nullptr) return status;
    if (status >= 100 && status <= 699) return status / 100 * 100 + 99;
    return 0;
}
