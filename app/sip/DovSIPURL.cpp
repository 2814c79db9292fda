// CDovSIPURL: construction, copying, defaults, indexed parts, parameters and headers.
#include "DovSIPURL.h"

namespace {

const char* const kPartParameter[] = {"transport", "user", "method", "ttl", "tag", "maddr"};

void CopyMap(CDovSIPURL::TMap& to, const CDovSIPURL::TMap& from) {
    for (const auto& node : from)
        to[node.key] = node.value;
}

// A URI holds a handful of parameters and headers: walking them in order finds a name
// without building a key string and hashing it, which cost every lookup an allocation.
// Names compare ignoring ASCII case, as the map's own keys do.
const CDovSIPURL::TMap::TNode* FindNode(const CDovSIPURL::TMap& map, const char* name) {
    for (const CDovSIPURL::TMap::TNode* node = map.GetHeadPosition(); node != nullptr;
         node = node->pOrderNext) {
        if (KoStrICmp(node->key.GetString(), name) == 0) return node;
    }
    return nullptr;
}

CKoString MapValue(const CDovSIPURL::TMap& map, const char* name) {
    const CDovSIPURL::TMap::TNode* node = FindNode(map, name);
    return node != nullptr ? node->value : CKoString();
}

// The value reads empty: no value, or one that decodes to nothing.
bool IsEmptyValue(EDovSIPParamSyntax syntax, const TDovSIPParamSpan& span) {
    if (span.value == span.valueEnd) return true;
    bool plain = syntax == eDovParamsURI ? *span.value != '%' : *span.value != '"';
    return !plain && DovSIPParamValue(syntax, span).IsEmpty();
}

const char kTransport[] = "transport";

} // namespace

bool DovSIPStartsWithNoCase(const char* p, const char* end, const char* prefix) {
    for (; *prefix; ++prefix, ++p) {
        if (p >= end || KoAsciiToLower(*p) != KoAsciiToLower(*prefix)) return false;
    }
    return true;
}

CDovSIPURL::CDovSIPURL() {
    SetDefaults();
}

CDovSIPURL::CDovSIPURL(const char* text) {
    ParseSIPURL(text);
}

CDovSIPURL::CDovSIPURL(const CDovSIPURL& other) {
    Assign(other);
}

CDovSIPURL& CDovSIPURL::operator=(const CDovSIPURL& other) {
    if (this != &other) Assign(other);
    return *this;
}

CDovSIPURL& CDovSIPURL::operator=(const char* text) {
    ParseSIPURL(text);
    return *this;
}

void CDovSIPURL::Assign(const CDovSIPURL& other) {
    if (this == &other) return;
    Clear();
    m_cUser = other.m_cUser;
    m_bUserEscaped = other.m_bUserEscaped;
    m_cPassword = other.m_cPassword;
    m_cHost = other.m_cHost;
    m_cPort = other.m_cPort;
    m_bForcePort = other.m_bForcePort;
    CopyMap(m_Parameters, other.m_Parameters);
    m_cParamText = other.m_cParamText; // shared: the text is never changed in place
    m_nParamOffset = other.m_nParamOffset;
    m_eParamText = other.m_eParamText;
    CopyMap(m_Headers, other.m_Headers);
    m_Via = other.m_Via;
    m_cScheme = other.m_cScheme;
    m_cOpaque = other.m_cOpaque;
    SetDefaults();
}

void CDovSIPURL::Clear() {
    m_cPort.Empty();
    ClearKeepingPort();
}

// Clears every part but the port, member by member: a parse starts with it, so it builds no
// temporaries and leaves empty maps alone.
void CDovSIPURL::ClearKeepingPort() {
    m_cUser.Empty();
    m_bUserEscaped = false;
    m_cPassword.Empty();
    m_cHost.Empty();
    m_bForcePort = false;
    ClearParameters();
    if (!m_Headers.IsEmpty()) m_Headers.RemoveAll();
    m_Via.m_cText.Empty();
    m_Via.m_cReceived.Empty();
    m_Via.m_cRport.Empty();
    m_Via.m_bHadReceived = m_Via.m_bHadRport = m_Via.m_bUnreadable = false;
    m_cScheme.Empty();
    m_cOpaque.Empty();
}

void CDovSIPURL::Reset() {
    Clear();
    SetDefaults();
}

// The ttl of 1 every URI has is not stored: it is what GetParameter gives for an absent or
// empty ttl, and the writer leaves it out anyway. Storing it cost every URI a map entry.
void CDovSIPURL::SetDefaults() {
    if (m_cPort.IsEmpty()) m_cPort = "5060";
}

CKoString CDovSIPURL::GetPart(int index) const {
    std::string text;
    switch (index) {
    case ePartUser:
        return m_cUser;
    case ePartPassword:
        return m_cPassword;
    case ePartHost:
        return m_cHost;
    case ePartPort:
        return m_cPort;
    case ePartParameters:
        AppendParameters(text);
        return DovMakeSIPString(text);
    case ePartHeaders:
        AppendHeaders(text);
        return DovMakeSIPString(text);
    default:
        if (index >= ePartTransport && index <= ePartMAddr)
            return GetParameter(kPartParameter[index - ePartTransport]);
        return CKoString();
    }
}

void CDovSIPURL::SetPart(int index, const CKoString& text) {
    switch (index) {
    case ePartUser:
        m_cUser = text;
        m_bUserEscaped = false;
        break;
    case ePartPassword:
        m_cPassword = text;
        break;
    case ePartHost:
        m_cHost = text;
        break;
    case ePartPort:
        m_cPort = text;
        break;
    default:
        if (index >= ePartTransport && index <= ePartMAddr)
            SetParameter(kPartParameter[index - ePartTransport], text, false);
        break;
    }
}

CKoString CDovSIPURL::GetParameter(const char* name) const {
    CKoString value;
    TDovSIPParamSpan span;
    EDovSIPParamSyntax syntax = eDovParamsNone;
    if (m_eParamText == eDovParamsNone)
        value = MapValue(m_Parameters, name);
    else if (FindParameterText(name, span, syntax))
        value = DovSIPParamValue(syntax, span);
    if (value.IsEmpty() && name != nullptr && KoStrNICmp(name, "ttl", 4) == 0) value = "1";
    return value;
}

bool CDovSIPURL::HasParameter(const char* name, bool allowEmpty) const {
    if (m_eParamText != eDovParamsNone) {
        TDovSIPParamSpan span;
        EDovSIPParamSyntax syntax = eDovParamsNone;
        return FindParameterText(name, span, syntax) && (allowEmpty || !IsEmptyValue(syntax, span));
    }
    const TMap::TNode* node = FindNode(m_Parameters, name);
    return node != nullptr && (allowEmpty || !node->value.IsEmpty());
}

void CDovSIPURL::SetParameter(const char* name, const CKoString& value, bool keepEmpty) {
    if (name == nullptr || *name == 0) return;
    TakeParameterText();
    CKoString key(name);
    if (!value.IsEmpty() || keepEmpty)
        m_Parameters[key] = value;
    else
        m_Parameters.Remove(key);
}

CKoString CDovSIPURL::GetHeader(const char* name) const {
    return MapValue(m_Headers, name);
}

void CDovSIPURL::SetHeader(const char* name, const CKoString& value) {
    if (name == nullptr || *name == 0) return;
    m_Headers[CKoString(name)] = value;
}

void CDovSIPURL::ClearParameters() {
    if (!m_Parameters.IsEmpty()) m_Parameters.RemoveAll();
    m_cParamText.Empty();
    m_nParamOffset = 0;
    m_eParamText = eDovParamsNone;
}

template <class F> void CDovSIPURL::ForEachParameterText(F each) const {
    if (m_eParamText == eDovParamsNone) return;
    const char* text = m_cParamText.GetString();
    const char* end = text + m_cParamText.GetLength();
    CDovSIPParamReader reader(m_eParamText, text + m_nParamOffset, end);
    TDovSIPParamSpan span;
    while (reader.Next(span))
        each(span, m_eParamText);
    if (m_eParamText != eDovParamsVia) return;
    // The transport of the sent-protocol, set after the Via's own parameters.
    span.name = kTransport;
    span.nameEnd = kTransport + sizeof(kTransport) - 1;
    if (DovReadSIPViaProtocol(text, end, span.value, span.valueEnd)) each(span, eDovParamsVia);
}

bool CDovSIPURL::FindParameterText(const char* name, TDovSIPParamSpan& span,
                                   EDovSIPParamSyntax& syntax) const {
    bool found = false;
    ForEachParameterText([&](const TDovSIPParamSpan& each, EDovSIPParamSyntax eachSyntax) {
        if (!DovSIPParamNameIs(eachSyntax, each, name)) return;
        found = true;
        span = each;
        syntax = eachSyntax;
    });
    return found;
}

// The map's operator[] keeps an entry's place and takes the later value, as it did when
// the parser filled the map directly.
void CDovSIPURL::TakeParameterText() const {
    if (m_eParamText == eDovParamsNone) return;
    ForEachParameterText([this](const TDovSIPParamSpan& span, EDovSIPParamSyntax syntax) {
        m_Parameters[DovSIPParamName(syntax, span)] = DovSIPParamValue(syntax, span);
    });
    m_cParamText.Empty();
    m_nParamOffset = 0;
    m_eParamText = eDovParamsNone;
}

bool CDovSIPURL::ParseViaParameters(TViaOrigin& origin, int offset) {
    const CKoString& entry = origin.m_cText;
    const char* text = entry.GetString();
    const char* end = text + entry.GetLength();
    const char* transport = nullptr;
    const char* transportEnd = nullptr;
    if (offset < 0 || offset > entry.GetLength() ||
        !DovReadSIPViaProtocol(text, end, transport, transportEnd))
        return false;
    // One walk checks the list and finds the two values a response must echo.
    CDovSIPParamReader reader(eDovParamsVia, entry.GetString() + offset, end);
    TDovSIPParamSpan span;
    TDovSIPParamSpan received;
    TDovSIPParamSpan rport;
    bool hadReceived = false;
    bool hadRport = false;
    while (reader.Next(span)) {
        if (DovSIPParamNameIs(eDovParamsVia, span, "received")) {
            received = span;
            hadReceived = true;
        } else if (DovSIPParamNameIs(eDovParamsVia, span, "rport")) {
            rport = span;
            hadRport = true;
        }
    }
    if (reader.IsBad()) return false;
    origin.m_bHadReceived = hadReceived;
    origin.m_cReceived = hadReceived ? DovSIPParamValue(eDovParamsVia, received) : CKoString();
    origin.m_bHadRport = hadRport;
    origin.m_cRport = hadRport ? DovSIPParamValue(eDovParamsVia, rport) : CKoString();
    ClearParameters();
    m_cParamText = entry;
    m_nParamOffset = offset;
    m_eParamText = eDovParamsVia;
    return true;
}
