// Cleaning texts of peers and users before they are logged.
#include "DovLogText.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Bytes a user part ends at, looking back from '@'.
bool EndsToken(char c) {
    return c == ' ' || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' || c == '/' ||
           c == '\'' || c == '(' || c == ')';
}

size_t SchemeLength(std::string_view token) {
    for (const char* scheme : {"sips:", "sip:", "tel:", "https://", "http://"}) {
        size_t n = std::strlen(scheme);
        if (token.size() >= n) {
            bool same = true;
            for (size_t i = 0; i < n && same; ++i)
                same = (token[i] | 0x20) == scheme[i];
            if (same) return n;
        }
    }
    return 0;
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629 section 4: no overlong forms,
// no surrogates, nothing above U+10FFFF) and its code point; 0 when p starts none.
size_t Utf8Sequence(const unsigned char* p, uint32_t* codePoint) {
    const unsigned char c = p[0];
    size_t length = 0;
    uint32_t value = 0;
    uint32_t low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        value = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        value = c & 0x0Fu;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        value = c & 0x07u;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = p[i]; // a NUL ends the text and fails the range test
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
        value = value << 6 | (next & 0x3Fu);
    }
    *codePoint = value;
    return length;
}

// A terminal acts on C0 and C1 controls whether they come as UTF-8 (U+0080 to U+009F) or as
// the single 8-bit bytes 0x80 to 0x9F (0x9B is a CSI): both are dropped, and every byte that
// is not part of well-formed UTF-8 is written as \xNN.
std::string WithoutControls(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        if (*p < 0x80) {
            if (*p >= 0x20 && *p != 0x7F) out.push_back(static_cast<char>(*p));
            ++p;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = Utf8Sequence(p, &codePoint);
        if (length == 0) {
            if (*p > 0x9F) out += {'\\', 'x', kHex[*p >> 4], kHex[*p & 0xF]};
            ++p;
            continue;
        }
        if (codePoint > 0x9F) out.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return out;
}

std::string WithoutPasswords(std::string text) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        size_t start = at;
        while (start > 0 && !EndsToken(text[start - 1]))
            --start;
        std::string_view token(text.data() + start, at - start);
        size_t user = start + SchemeLength(token);
        size_t colon = text.find(':', user);
        if (colon == std::string::npos || colon >= at) continue;
        text.replace(colon + 1, at - colon - 1, "***");
        at = colon + 4;
    }
    return text;
}

} // namespace

CKoString DovTextForLog(const char* text) {
    if (text == nullptr) return CKoString();
    return CKoString(WithoutPasswords(WithoutControls(text)).c_str());
}

CKoString DovURLHostForLog(const char* url) {
    if (url == nullptr) return CKoString();
    std::string_view text(url);
    size_t slashes = text.find("//");
    if (slashes == std::string_view::npos) return CKoString();
    std::string_view authority = text.substr(slashes + 2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    return DovTextForLog(std::string(authority).c_str());
}
