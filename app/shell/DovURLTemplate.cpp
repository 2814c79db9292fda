// Expansion of URL templates and the cookie parameters.
#include "DovURLTemplate.h"

#include "DovComputerID.h"
#include "DovSIPChars.h"
#include "DovSettings.h"

#include <string>

namespace {

constexpr const char* kLanguagePrefix = "Language_";

// Replaces each complete opening...'$' placeholder, searching from the start again each time.
// Every round removes two '$' and inserts none, so the loop ends.
template <class Reader> void ExpandKeyed(CKoString* url, const char* opening, Reader read) {
    const int openingLength = static_cast<int>(std::char_traits<char>::length(opening));
    for (;;) {
        int start = url->Find(0, opening);
        if (start < 0) return;
        int close = url->Find(start + openingLength, '$');
        if (close < 0) return;
        CKoString key = url->Mid(start + openingLength, close - start - openingLength);
        CKoString value = DovEscapeURLValue(read(key));
        value.Replace("$", "%24");
        *url = url->Left(start) + value + url->Mid(close + 1);
    }
}

template <class Producer>
void ExpandSimple(CKoString* url, const char* placeholder, Producer produce) {
    if (url->Find(0, placeholder) < 0) return;
    CKoString value = DovEscapeURLValue(produce());
    url->Replace(placeholder, value.GetString());
}

} // namespace

CKoString DovEscapeURLValue(const CKoString& text) {
    return EscapeURLPart(text, eDovEscapeParameter);
}

CKoString DovBuildCookieParameters() {
    CKoString prefix = DovGetSetting("settings:plugin", "");
    if (prefix.IsEmpty()) prefix = "cookies:cookie";
    CKoString parameters;
    for (unsigned n = 1;; ++n) {
        CKoString value = DovGetPasswordSetting(prefix + n, "");
        if (value.IsEmpty()) break;
        parameters += CKoString("&cookie") + n + "=" + DovEscapeURLValue(value);
    }
    return parameters;
}

CKoString DovExpandCookies(const CKoString& urlTemplate) {
    CKoString url = urlTemplate;
    if (url.Find(0, "$cookies$") >= 0)
        url.Replace("$cookies$", DovBuildCookieParameters().GetString());
    return url;
}

CKoString DovExpandURLTemplate(const CKoString& urlTemplate, DWORD natMode) {
    CKoString url = urlTemplate;
    if (url.IsEmpty()) return url;
    ExpandSimple(&url, "$NAT$", [natMode] { return CKoString(static_cast<unsigned>(natMode)); });
    ExpandKeyed(&url, "$dword:", [](const CKoString& key) {
        return CKoString(static_cast<unsigned>(DovGetSettingInt(key, 0)));
    });
    ExpandKeyed(&url, "$string:", [](const CKoString& key) { return DovGetSetting(key, ""); });
    ExpandKeyed(&url,
                "$password:", [](const CKoString& key) { return DovGetPasswordSetting(key, ""); });
    ExpandSimple(&url, "$language$", [] { return DovGetLanguageName(); });
    ExpandSimple(&url, "$computerid$", [] { return DovGetComputerID(); });
    return url;
}

CKoString DovGetLanguageName() {
    CKoString file = DovGetSetting("language:ini_file", "");
    if (file.IsEmpty() || file.Compare("default", true) == 0) return "default";
    int slash = file.Find(-2, '\\', false, false);
    int other = file.Find(-2, '/', false, false);
    if (other > slash) slash = other;
    CKoString name = file.Mid(slash + 1);
    int dot = name.Find(-2, '.', false, false);
    if (dot >= 0) name.Truncate(dot);
    const int prefixLength = static_cast<int>(std::char_traits<char>::length(kLanguagePrefix));
    if (name.GetLength() < prefixLength ||
        name.Left(prefixLength).Compare(kLanguagePrefix, true) != 0)
        return "default";
    return name.Mid(prefixLength);
}
