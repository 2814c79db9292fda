// CDovSIPURL::ToString: the URI text with every part escaped by the character set of its part.
#include "DovSIPURL.h"

namespace {

void AppendEscaped(std::string& out, const CKoString& text, int kind) {
    DovAppendEscapedURLPart(out, text.GetString(), static_cast<size_t>(text.GetLength()), kind);
}

// A user kept escaped (it holds %00): its triplets stay as they are, any other byte that
// needs one gets one.
void AppendEscapedUser(std::string& out, const CKoString& user) {
    const char* p = user.GetString();
    const char* end = p + user.GetLength();
    while (p < end) {
        if (DovIsSIPEscaped(p, end)) {
            out.append(p, 3);
            p += 3;
        } else {
            DovAppendEscapedURLPart(out, p, 1, eDovEscapeUser);
            ++p;
        }
    }
}

// A host that is an IPv6 reference is written with its brackets and colons.
bool IsIPv6Reference(const CKoString& host) {
    const char* end = host.GetString() + host.GetLength();
    return DovReadSIPIPv6Reference(host.GetString(), end) == end;
}

} // namespace

CKoString CDovSIPURL::ToString() const {
    std::string out;
    AppendTo(out);
    return DovMakeSIPString(out);
}

void CDovSIPURL::AppendTo(std::string& out) const {
    if (IsEmpty()) return;
    if (!m_cOpaque.IsEmpty()) {
        out += m_cScheme.GetString();
        out += ':';
        out += m_cOpaque.GetString();
        return;
    }
    out += m_cScheme.IsEmpty() ? "sip:" : "sips:";
    if (!m_cUser.IsEmpty() || !m_cPassword.IsEmpty()) {
        if (m_cUser.IsEmpty())
            out += "guest";
        else if (m_bUserEscaped)
            AppendEscapedUser(out, m_cUser);
        else
            AppendEscaped(out, m_cUser, eDovEscapeUser);
        if (!m_cPassword.IsEmpty()) {
            out += ':';
            AppendEscaped(out, m_cPassword, eDovEscapePassword);
        }
        out += '@';
    }
    if (!m_cHost.IsEmpty() && m_cHost.GetString()[0] == '[' && IsIPv6Reference(m_cHost))
        out += m_cHost.GetString();
    else
        AppendEscaped(out, m_cHost, eDovEscapeHost);
    if (!m_cPort.IsEmpty() && (m_bForcePort || m_cPort.Compare("5060") != 0)) {
        out += ':';
        AppendEscaped(out, m_cPort, eDovEscapePort);
    }
    AppendParameters(out);
    AppendHeaders(out);
}

void CDovSIPURL::AppendParameters(std::string& out) const {
    TakeParameterText();
    for (const auto& node : m_Parameters) {
        // ttl=1 is the default every URI carries; it is never written.
        if (node.key.Compare("ttl", true) == 0 && node.value.Compare("1", true) == 0) continue;
        out += ';';
        AppendEscaped(out, node.key, eDovEscapeParameter);
        if (!node.value.IsEmpty()) {
            out += '=';
            AppendEscaped(out, node.value, eDovEscapeParameter);
        }
    }
}

void CDovSIPURL::AppendHeaders(std::string& out) const {
    bool first = true;
    for (const auto& node : m_Headers) {
        out += first ? '?' : '&';
        first = false;
        AppendEscaped(out, node.key, eDovEscapeHeader);
        out += '=';
        AppendEscaped(out, node.value, eDovEscapeHeader);
    }
}
