// CDovContact: one name-addr or addr-spec with its header parameters (the value of a From,
// To, Contact, Route, Record-Route, Refer-To or Referred-By header), and the quoting rules
// the SIP writer uses for header values.
#pragma once
#include "DovSIPURL.h"
#include "KoString.h"

#include <cstdint>
#include <string>

class CDovContact {
public:
    enum EAction : uint32_t { eActionProxy = 1, eActionRedirect = 2 };

    CDovContact() = default;
    CDovContact(const CDovContact& other);
    CDovContact& operator=(const CDovContact& other);
    virtual ~CDovContact() = default;

    // q 0.5, no action, no expires, name-addr form, display name not quoted.
    void InitDefaults();
    // Empties display name, URI, expires text and tag, then InitDefaults.
    void Clear();

    // Parses one entry at p (up to end) and moves p past the next "," that follows it.
    // False for a malformed entry or an empty text (the contact is then cleared). True with
    // taken false for an entry that parsed but is not to be used (no host, a parameter
    // without a name or value; with wholeEntry, bytes left over before the next ",").
    bool Parse(const char*& p, const char* end, bool& taken, bool wholeEntry = false);

    void GetURL(CDovSIPURL& url) const { url = m_URL; }
    // Empties the URI's port part and clears its force-port flag.
    void ClearURLPort();

    // The header text: display name, URI in angle brackets when needed, then q, action,
    // expires and tag.
    CKoString ToString() const;
    void AppendTo(std::string& out) const;

    CKoString m_cDisplayName; // without quotes, quoted pairs unescaped
    CDovSIPURL m_URL;
    double m_dQ = 0.5;
    bool m_bHasAction = false;
    uint32_t m_dwAction = 0; // EAction
    bool m_bHasExpires = false;
    uint32_t m_dwExpires = 0;
    CKoString m_cExpires; // the expires parameter as received
    CKoString m_cTag;
    bool m_bNameAddr = true;           // 0 when parsed from a bare addr-spec
    bool m_bDisplayNameQuoted = false; // the display name was quoted where it was parsed
    // An entry of a Contact, Route or Record-Route list that could not be read: only its
    // text is kept, in its place, and written back as it stands.
    bool m_bUnreadable = false;
    CKoString m_cRawText;

private:
    bool ParseNameAddr(const char*& p, const char* end, bool& taken);
    bool ParseParameters(const char*& p, const char* end, bool& taken);
    void SetParameter(const CKoString& name, const CKoString& value);
};

// The next "," at or after p that is not inside a quoted string (the end of one entry of a
// comma-separated header value), or end.
const char* DovFindSIPEntryEnd(const char* p, const char* end);

// Reads a quoted string at p (p at the opening quote) into value, quoted pairs unescaped
// (a NUL byte is dropped). False for a byte that is not quoted text (CR and LF among them)
// or a missing closing quote.
bool DovReadSIPQuotedString(const char*& p, const char* end, std::string& value);

// The value made safe for a header: quoted when force is set, when it is empty or when it
// holds a byte that is not quoted text; inside the quotes such bytes get a backslash, and
// CR and LF become SP (a quoted pair cannot carry them, and they would end the header).
CKoString DovQuoteSIPValue(const CKoString& value, bool force);
void DovAppendQuotedSIPValue(std::string& out, const CKoString& value, bool force);
// Appends a free-text header value (Call-ID, Subject, Event ...) as it stands, with CR and
// LF turned into SP: the value stays the same value (a quoted Call-ID would be another
// Call-ID) and cannot end its line.
void DovAppendSIPText(std::string& out, const CKoString& value);
// A parameter value: as it stands when it is a token, else quoted.
void DovAppendSIPParameterValue(std::string& out, const CKoString& value);
// Appends ",name=value" (first: " name=value") unless value is empty; quote forces quotes,
// and a value that is not a token is quoted anyway.
void DovWriteSIPAuthParam(CKoString& text, const char* name, const CKoString& value, bool& first,
                          bool quote);
void DovAppendSIPAuthParam(std::string& out, const char* name, const CKoString& value, bool& first,
                           bool quote);
// True when the name holds a byte that is neither a token character nor SP, HT, CR or LF.
bool DovNeedsQuotedDisplayName(const CKoString& displayName);
