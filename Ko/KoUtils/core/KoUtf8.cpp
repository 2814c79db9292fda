// UTF-8/UTF-16 conversion of the program's text and the two hashes of string map keys.
#include "KoAlloc.h"
#include "KoString.h"

#include <cstring>

namespace {

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Bytes a sequence starting with b0 takes, 1 when b0 does not start a complete sequence.
// The overlong forms of 0 (C0 80, E0 80 80) are not sequences: a 0 unit inside the text
// would cut its UTF-16 copy short.
int SequenceLength(const unsigned char* p) {
    unsigned char b0 = p[0];
    if ((b0 & 0xF8) == 0xF0) {
        if (IsContinuation(p[1]) && IsContinuation(p[2]) && IsContinuation(p[3])) return 4;
    } else if ((b0 & 0xF0) == 0xE0) {
        if (IsContinuation(p[1]) && IsContinuation(p[2]) &&
            !(b0 == 0xE0 && p[1] == 0x80 && p[2] == 0x80))
            return 3;
    } else if ((b0 & 0xE0) == 0xC0) {
        if (IsContinuation(p[1]) && !(b0 == 0xC0 && p[1] == 0x80)) return 2;
    }
    return 1;
}

} // namespace

char16_t KoUtf8DecodeChar(const char** p) {
    if (p == nullptr || *p == nullptr) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(*p);
    // The continuation tests stop at a NUL (never 10xxxxxx), so nothing past it is read.
    int length = SequenceLength(b);
    *p += length;
    switch (length) {
    case 2:
        return static_cast<char16_t>(((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
    case 3:
        return static_cast<char16_t>(((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F));
    case 4:
        return u'\uFFFD'; // beyond one UTF-16 unit; our encoder never writes these
    default:
        return b[0];
    }
}

void KoUtf8SkipChar(const char** p) {
    if (p == nullptr || *p == nullptr) return;
    *p += SequenceLength(reinterpret_cast<const unsigned char*>(*p));
}

void KoUtf8EncodeChar(char16_t unit, char** p) {
    if (p == nullptr || *p == nullptr) return;
    auto* out = reinterpret_cast<unsigned char*>(*p);
    if (unit < 0x80) {
        *out++ = static_cast<unsigned char>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | (unit >> 6));
        *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    } else {
        // A surrogate is written on its own like any other unit: one unit, one sequence.
        *out++ = static_cast<unsigned char>(0xE0 | (unit >> 12));
        *out++ = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (unit & 0x3F));
    }
    *p = reinterpret_cast<char*>(out);
}

char16_t* KoUtf8ToWide(const char* text) {
    if (text == nullptr || *text == '\0') return nullptr;
    size_t bytes = std::strlen(text);
    auto* wide = static_cast<char16_t*>(KoAlloc(bytes * 2 + 2));
    if (wide == nullptr) return nullptr;
    char16_t* out = wide;
    while (*text != '\0')
        *out++ = KoUtf8DecodeChar(&text);
    *out = 0;
    return wide;
}

size_t KoWideLength(const char16_t* text) {
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

char* KoWideToUtf8(const char16_t* text) {
    if (text == nullptr) return nullptr;
    size_t units = KoWideLength(text);
    auto* utf8 = static_cast<char*>(KoAlloc(units * 4 + 1));
    if (utf8 == nullptr) return nullptr;
    char* out = utf8;
    for (size_t i = 0; i < units; ++i)
        KoUtf8EncodeChar(text[i], &out);
    *out = '\0';
    return utf8;
}

// ---- key hashes

namespace {

uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Mixes the first and the last (up to) 8 bytes of the key; nothing in between is read.
uint32_t HashKey(const CKoString& key, bool upperCase) {
    unsigned char first[8] = {};
    unsigned char last[8] = {};
    auto length = static_cast<size_t>(key.GetLength());
    size_t n = length < 8 ? length : 8;
    const char* text = key.GetString();
    std::memcpy(first, text, n);
    std::memcpy(last, text + length - n, n);
    if (upperCase) {
        for (size_t i = 0; i < 8; ++i) {
            first[i] = static_cast<unsigned char>(KoAsciiToUpper(static_cast<char>(first[i])));
            last[i] = static_cast<unsigned char>(KoAsciiToUpper(static_cast<char>(last[i])));
        }
    }
    uint32_t a0 = ReadLe32(first), a1 = ReadLe32(first + 4);
    uint32_t b0 = ReadLe32(last), b1 = ReadLe32(last + 4);
    uint32_t h = (a0 << 8) ^ a1 ^ a0;
    h = h ^ ((h << 8) ^ b0);
    return (h << 8) ^ b1 ^ h;
}

} // namespace

uint32_t KoHashString(const CKoString& key) {
    return HashKey(key, false);
}
uint32_t KoHashStringNoCase(const CKoString& key) {
    return HashKey(key, true);
}
