// CDovSIPURL: the value type of every SIP URI in the program (request URIs, URIs of From,
// To, Contact, Route and Record-Route, Via entries, server addresses and dialled numbers).
#pragma once
#include "DovSIPChars.h"
#include "DovSIPParamText.h"
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoListMap.h"
#include "KoString.h"

#include <string>

// Parts are stored unescaped; host and port keep the text as written. Parameter and header
// names are compared ignoring case and keep the case of their first insertion. A URI is
// empty when it has neither a host nor the text of another scheme. Parsed parameters are
// kept as the text they were read from until they are changed or written (const methods
// may then fill the map). Not thread-safe; one thread at a time, also for const methods.
class CDovSIPURL {
public:
    // The indexed parts (GetPart, SetPart) and the escape kinds of EscapeURLPart.
    enum EPart : int {
        ePartUser = 0,
        ePartPassword = 1,
        ePartHost = 2,
        ePartPort = 3,
        ePartTransport = 4,   // parameter "transport"
        ePartUserParam = 5,   // parameter "user"
        ePartMethod = 6,      // parameter "method"
        ePartTTL = 7,         // parameter "ttl"
        ePartTag = 8,         // parameter "tag"
        ePartMAddr = 9,       // parameter "maddr"
        ePartParameters = 10, // all parameters as text (read only)
        ePartHeaders = 11,    // all headers as text (read only)
    };
    using TMap = CKoListMap<CKoString, CKoString>;

    // A Via entry as it was received (RFC 3261 section 18.2.2: a response carries the Vias
    // back unchanged). Filled by the message parser; the writer writes text verbatim and
    // only adds the received and rport values (RFC 3581) when they differ from the ones
    // received.
    struct TViaOrigin {
        CKoString m_cText;     // "SIP/2.0/UDP host:port;params" as received
        CKoString m_cReceived; // the received parameter as received
        CKoString m_cRport;    // the rport value as received
        bool m_bHadReceived = false;
        bool m_bHadRport = false;
        // The entry could not be read (sent-by or parameters): host and parameters are
        // empty, and only the text above is kept, to be echoed byte-equal.
        bool m_bUnreadable = false;
    };

    CDovSIPURL(); // empty, with defaults (port "5060"; ttl reads "1" unless set)
    // Parses text; a text that is empty or not a sip URI leaves the URI cleared.
    explicit CDovSIPURL(const char* text);
    CDovSIPURL(const CDovSIPURL& other);
    CDovSIPURL& operator=(const CDovSIPURL& other);
    CDovSIPURL& operator=(const char* text);
    virtual ~CDovSIPURL() = default;

    // Clears this URI, copies every part of other in order, then SetDefaults.
    void Assign(const CDovSIPURL& other);

    // Parses [text, end) (end null: up to the NUL) and returns where parsing stopped. The
    // scheme "sip:" is compared ignoring case; a text without it leaves the URI cleared
    // (no defaults) and returns text. A malformed URI leaves it cleared with defaults and
    // returns text. With addrSpec set, parsing stops after host and port: parameters that
    // follow an addr-spec belong to the header (RFC 3261 section 20).
    const char* ParseSIPURL(const char* text, const char* end = nullptr, bool addrSpec = false);
    // As ParseSIPURL, and also takes "sips:" (parsed like sip, the scheme kept) and any other
    // scheme (RFC 3986 scheme ":" then the bytes a URI may hold), whose text after the colon
    // is kept as it stands and written back unchanged; none of its parts is parsed. The
    // text of another scheme stops at a blank, "<", ">", a double quote, a backslash or a
    // control byte, and with addrSpec also at ";", "," and "?" (RFC 3261 section 20).
    const char* ParseURI(const char* text, const char* end = nullptr, bool addrSpec = false);
    // Takes the via-params that fill the entry origin.m_cText from offset on (RFC 3261
    // section 20.42) as this URI's parameters, replacing any, followed by the transport of
    // the entry's sent-protocol as the transport parameter, and notes the received and rport
    // parameters in origin. Values are taken as they stand (no %-decoding). False, and
    // nothing changed, when the parameters or the sent-protocol are malformed. The text is
    // shared, not copied.
    bool ParseViaParameters(TViaOrigin& origin, int offset);

    // The scheme in lower case: "sip" (also for an empty URI), "sips" or another one that
    // ParseURI read. The phone itself only speaks sip; the rest is kept to be answered.
    CKoString GetScheme() const { return m_cScheme.IsEmpty() ? CKoString("sip") : m_cScheme; }
    bool IsSIP() const { return m_cScheme.IsEmpty(); } // the sip scheme, not sips
    // The text after "scheme:" of a URI of another scheme, escapes as received; empty for
    // sip and sips.
    const CKoString& GetOpaque() const { return m_cOpaque; }

    // "sip:" (or "sips:") and the escaped parts, or the scheme and text of another scheme;
    // empty for an empty URI.
    CKoString ToString() const;
    void AppendTo(std::string& out) const;

    // No host, and no text of another scheme.
    bool IsEmpty() const { return m_cHost.IsEmpty() && m_cOpaque.IsEmpty(); }
    void Clear();       // every part empty, no defaults
    void Reset();       // Clear, then SetDefaults
    void SetDefaults(); // port "5060" when empty (an absent or empty ttl reads "1")

    CKoString GetPart(int index) const;
    // Parts 0-3 store the text (the force-port flag stays); 4-9 set the named parameter
    // (an empty text removes it); other indexes are ignored.
    void SetPart(int index, const CKoString& text);
    void ClearPart(int index) { SetPart(index, CKoString()); }

    // The value, or empty when absent; "ttl" reads "1" when absent or empty.
    CKoString GetParameter(const char* name) const;
    bool HasParameter(const char* name, bool allowEmpty = false) const;
    // A non-empty value, or an empty one with keepEmpty (a bare "lr" or "rport"), replaces
    // the value in place or is appended; an empty value without keepEmpty removes it.
    void SetParameter(const char* name, const CKoString& value, bool keepEmpty = false);
    void ClearParameters();
    CKoString GetHeader(const char* name) const;
    void SetHeader(const char* name, const CKoString& value); // empty values are kept
    void ClearHeaders() { m_Headers.RemoveAll(); }

    // The UDP address to send to (RFC 3263 section 4.2, UDP only) for the maddr parameter or
    // the host, over dnsServers: a named port or an IP address is looked up directly; without
    // a port DNS SRV of "_sip._udp." is asked first (its port kept), then the name on 5060.
    // The host is tried when a maddr does not resolve. A null address (0.0.0.0, port 0) when
    // nothing resolves. Blocks the calling thread on DNS.
    CKoIPAddress Resolve(const CKoList<CKoIPAddress>& dnsServers) const;

    const TViaOrigin& GetViaOrigin() const { return m_Via; }
    void SetViaOrigin(const TViaOrigin& origin) { m_Via = origin; }
    void ClearViaOrigin() { m_Via = TViaOrigin(); }

    CKoString m_cUser;
    // m_cUser holds the user as escaped text: it carries an escaped NUL (%00), which
    // unescaped text cannot hold, and dropping it would make two users one.
    bool m_bUserEscaped = false;
    CKoString m_cPassword;
    CKoString m_cHost;
    CKoString m_cPort;          // decimal digits as written; "5060" after SetDefaults
    bool m_bForcePort = false;  // the text named a port: the writer writes it even if 5060
    TMap m_Headers{true, 7, 4}; // a handful per URI: small buckets and blocks

private:
    void ClearKeepingPort();
    void ClearForParse();
    const char* ParseSIPParts(const char* text, const char* p, const char* end, bool addrSpec);
    bool ParseUserInfo(const char*& p, const char* end);
    bool ParseHostPort(const char*& p, const char* end);
    bool ParsePort(const char*& p, const char* end);
    bool ParseParameters(const char*& p, const char* end);
    bool ParseHeaders(const char*& p, const char* end);
    void AppendParameters(std::string& out) const;
    void AppendHeaders(std::string& out) const;
    // The parameters read but not yet in the map, walked in order; a Via's transport comes
    // last, as the map would hold it.
    template <class F> void ForEachParameterText(F each) const;
    // The last parameter text called name (a later one replaces an earlier one).
    bool FindParameterText(const char* name, TDovSIPParamSpan& span,
                           EDovSIPParamSyntax& syntax) const;
    // Fills the map from the text, once; the map alone holds the parameters from then on.
    void TakeParameterText() const;

    // Parsed parameters: m_eParamText tells the grammar of m_cParamText from
    // m_nParamOffset on; none once they are in m_Parameters. Most parsed URIs are copied,
    // passed on or asked for one parameter; building a map of strings for each cost the
    // parser most of its allocations.
    mutable TMap m_Parameters{true, 7, 4};
    mutable CKoString m_cParamText;
    mutable int m_nParamOffset = 0;
    mutable EDovSIPParamSyntax m_eParamText = eDovParamsNone;
    TViaOrigin m_Via;
    CKoString m_cScheme; // lower case; empty for sip
    CKoString m_cOpaque; // the text after the colon of a scheme other than sip and sips
};

// IPv6reference = "[" IPv6address "]" (RFC 3261 section 25.1, RFC 4291 section 2.2) at p:
// the byte after the "]", or null when p does not stand at one.
const char* DovReadSIPIPv6Reference(const char* p, const char* end);

// Case-blind test that [p, end) begins with prefix.
bool DovSIPStartsWithNoCase(const char* p, const char* end, const char* prefix);
