// The header text of a contact, and the quoting of header values: nothing the writer emits
// can carry CR or LF, so no value can add a header line of its own.
#include "DovContact.h"

namespace {

bool NeedsEscaping(const CKoString& value) {
    const char* p = value.GetString();
    for (int i = 0; i < value.GetLength(); ++i)
        if (!DovIsSIPQuotedText(p[i])) return true;
    return false;
}

// RFC 3261 section 20: a URI holding a comma, question mark or semicolon goes in brackets.
bool NeedsBrackets(const std::string& uri) {
    return uri.find_first_of(",;?") != std::string::npos;
}

} // namespace

// A parameter value goes in quotes unless it is a token, so that a value holding a comma or
// a semicolon cannot split the header (the expires date of RFC 2543, for one).
void DovAppendSIPParameterValue(std::string& out, const CKoString& value) {
    const char* p = value.GetString();
    bool token = !value.IsEmpty();
    for (int i = 0; i < value.GetLength() && token; ++i)
        token = DovIsSIPTokenChar(p[i]);
    DovAppendQuotedSIPValue(out, value, !token);
}

void DovAppendSIPText(std::string& out, const CKoString& value) {
    const char* p = value.GetString();
    for (int i = 0; i < value.GetLength(); ++i)
        out += (p[i] == '\r' || p[i] == '\n') ? ' ' : p[i];
}

void DovAppendQuotedSIPValue(std::string& out, const CKoString& value, bool force) {
    bool escape = NeedsEscaping(value);
    bool quote = force || escape || value.IsEmpty();
    if (quote) out += '"';
    const char* p = value.GetString();
    for (int i = 0; i < value.GetLength(); ++i) {
        char c = p[i];
        if (escape && (c == '\r' || c == '\n')) {
            out += ' ';
            continue;
        }
        if (escape && !DovIsSIPQuotedText(c)) out += '\\';
        out += c;
    }
    if (quote) out += '"';
}

CKoString DovQuoteSIPValue(const CKoString& value, bool force) {
    std::string out;
    DovAppendQuotedSIPValue(out, value, force);
    return DovMakeSIPString(out);
}

void DovAppendSIPAuthParam(std::string& out, const char* name, const CKoString& value, bool& first,
                           bool quote) {
    if (value.IsEmpty()) return;
    out += first ? " " : ",";
    first = false;
    out += name;
    out += '=';
    if (quote)
        DovAppendQuotedSIPValue(out, value, true);
    else
        DovAppendSIPParameterValue(out, value); // unquoted only when it is a token
}

void DovWriteSIPAuthParam(CKoString& text, const char* name, const CKoString& value, bool& first,
                          bool quote) {
    std::string out;
    DovAppendSIPAuthParam(out, name, value, first, quote);
    if (!out.empty()) text += DovMakeSIPString(out);
}

bool DovNeedsQuotedDisplayName(const CKoString& displayName) {
    const char* p = displayName.GetString();
    for (int i = 0; i < displayName.GetLength(); ++i) {
        char c = p[i];
        if (!DovIsSIPTokenChar(c) && c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
    }
    return false;
}

CKoString CDovContact::ToString() const {
    std::string out;
    AppendTo(out);
    return DovMakeSIPString(out);
}

void CDovContact::AppendTo(std::string& out) const {
    if (m_bUnreadable) {
        DovAppendSIPText(out, m_cRawText); // as received; it came from one header line
        return;
    }
    if (!m_cDisplayName.IsEmpty()) {
        bool force = m_bDisplayNameQuoted || DovNeedsQuotedDisplayName(m_cDisplayName);
        DovAppendQuotedSIPValue(out, m_cDisplayName, force);
        out += ' ';
    }
    std::string uri;
    m_URL.AppendTo(uri);
    bool brackets = m_bNameAddr || !m_cDisplayName.IsEmpty() || !m_cTag.IsEmpty() ||
                    m_bHasExpires || m_bHasAction || m_dQ != 0.5 || NeedsBrackets(uri);
    if (brackets) out += '<';
    out += uri;
    if (brackets) out += '>';
    if (m_dQ != 0.5) {
        out += ";q=";
        out += CKoString(m_dQ).GetString();
    }
    if (m_bHasAction) out += m_dwAction == eActionProxy ? ";action=proxy" : ";action=redirect";
    if (m_bHasExpires) {
        out += ";expires=";
        if (m_dwExpires != 0)
            out += CKoString(m_dwExpires).GetString();
        else if (!m_cExpires.IsEmpty())
            DovAppendSIPParameterValue(out, m_cExpires);
        else
            out += '0';
    }
    if (!m_cTag.IsEmpty()) {
        out += ";tag=";
        DovAppendSIPParameterValue(out, m_cTag);
    }
}
