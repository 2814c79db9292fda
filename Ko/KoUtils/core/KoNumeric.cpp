// CKoNumeric: the strict number reader.
#include "KoNumeric.h"

#include "KoCLocale.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace {

// Turns text into integers, floating-point values and GUIDs. The 32-bit and 16-bit getters share
// one path: a position moves over sign or blanks, then the radix prefix, then the digits, and last
// the trailing blanks, and the result is written only once the whole text has been accepted. The
// floating-point getters leave the reading to strtod, while the 64-bit and GUID getters walk the
// characters themselves and clear the result on failure. The getters are const and keep no state
// between calls.
int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double ReadDouble(const char* text) {
    // strtod takes its decimal point from the current locale, so the scope must be alive during
    // the call; under a comma locale "1.5" would read as 1. With no end pointer requested,
    // trailing text goes unnoticed, and a text without a number gives 0.
    CKoCLocaleScope cLocale;
    return std::strtod(text, nullptr);
}

} // namespace

int CKoNumeric::DigitValue(unsigned char c, uint32_t radix) {
    // A hexadecimal letter is refused in a decimal number: 'a' has value 10, which is not below
    // radix 10.
    int value = HexValue(c);
    return (value >= 0 && static_cast<uint32_t>(value) < radix) ? value : -1;
}

// Not at end: skips blanks up to the next byte. At end: only blanks may remain.
bool CKoNumeric::SkipWhitespace(int& position, bool atEnd) const {
    const char* text = m_strText.GetString();
    int length = m_strText.GetLength();
    while (position < length && KoAsciiIsSpace(text[position]))
        ++position;
    // Without atEnd the answer is true whatever was skipped, which is why ParseUnsigned ignores
    // it.
    return !atEnd || position == length;
}

bool CKoNumeric::ParseSign(int& position, bool& negative) const {
    const char* text = m_strText.GetString();
    int length = m_strText.GetLength();
    negative = false;
    if (position >= length) return false;
    if (KoAsciiIsDigit(text[position])) return true;
    // A sign is consumed only when a digit follows it directly, so "-", "+ 5" and "--5" all fail
    // here and position stays put.
    if ((text[position] == '+' || text[position] == '-') && position + 1 < length &&
        KoAsciiIsDigit(text[position + 1])) {
        negative = text[position] == '-';
        ++position;
        return true;
    }
    return false;
}

// "0x" counts only at the very first byte of the text (no blank or sign before it).
uint32_t CKoNumeric::GetRadix(int& position) const {
    const char* text = m_strText.GetString();
    // The length test asks for at least one byte after the prefix, so a bare "0x" is read as
    // decimal and fails at the 'x'. The prefix is looked for at index 0, not at position, so
    // "-0x10" is decimal too and fails the same way.
    if (m_strText.GetLength() >= position + 3 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        position += 2;
        return 16;
    }
    return 10;
}

// Digits up to a blank or the end. Leading zeros are free; an 11th significant decimal or
// 9th significant hexadecimal digit, or a magnitude past limit, fails.
bool CKoNumeric::ParseDigits(int& position, uint32_t radix, uint64_t limit,
                             uint64_t& magnitude) const {
    const char* text = m_strText.GetString();
    int length = m_strText.GetLength();
    int maxDigits = radix == 16 ? 8 : 10;
    int digits = 0;
    int significant = 0;
    magnitude = 0;
    for (; position < length && !KoAsciiIsSpace(text[position]); ++position, ++digits) {
        int value = DigitValue(static_cast<unsigned char>(text[position]), radix);
        if (value < 0) return false;
        // Counting starts at the first nonzero digit: "000000000042" has two significant digits.
        if (magnitude != 0 || value != 0) ++significant;
        if (significant > maxDigits) return false;
        magnitude = magnitude * radix + static_cast<uint64_t>(value);
        // Checked after every digit. Since the digit cap keeps magnitude at or below 9999999999,
        // the 64-bit arithmetic cannot overflow before this test.
        if (magnitude > limit) return false;
    }
    // "0x" with no digit behind it is no number.
    return radix == 10 || digits > 0;
}

bool CKoNumeric::ParseSigned(int32_t* result, uint64_t maximum, uint64_t negativeLimit) const {
    if (result == nullptr) return false;
    int position = 0;
    bool negative = false;
    if (!ParseSign(position, negative)) return false;
    uint32_t radix = GetRadix(position);
    uint64_t magnitude = 0;
    // The negative side reaches one further, so "-2147483648" passes and "2147483648" does not. A
    // hexadecimal text is never negative, which makes "0x7FFFFFFF" its largest value.
    if (!ParseDigits(position, radix, negative ? negativeLimit : maximum, magnitude)) return false;
    // ParseDigits also stops at a blank, so this is what rejects "12 34".
    if (!SkipWhitespace(position, true)) return false;
    *result = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                       : static_cast<int32_t>(magnitude);
    return true;
}

bool CKoNumeric::ParseUnsigned(uint32_t* result, uint32_t maximum) const {
    if (result == nullptr) return false;
    int position = 0;
    SkipWhitespace(position, false);
    uint32_t radix = GetRadix(position);
    // Must come before ParseDigits, which would accept an empty decimal text but not tell it apart
    // from a number.
    if (position >= m_strText.GetLength()) {
        *result = 0; // empty or blank text
        return true;
    }
    uint64_t magnitude = 0;
    if (!ParseDigits(position, radix, maximum, magnitude)) return false;
    if (!SkipWhitespace(position, true)) return false;
    *result = static_cast<uint32_t>(magnitude);
    return true;
}

bool CKoNumeric::GetInt32(int32_t* result) const {
    return ParseSigned(result, 2147483647u, 2147483648u);
}

bool CKoNumeric::GetUInt32(uint32_t* result) const {
    return ParseUnsigned(result, 0xFFFFFFFFu);
}

bool CKoNumeric::GetUInt16(uint16_t* result) const {
    // Parsed into a 32-bit local so that the caller's value is touched only on success; "65536"
    // exceeds the limit at its last digit.
    uint32_t value = 0;
    if (result == nullptr || !ParseUnsigned(&value, 0xFFFF)) return false;
    *result = static_cast<uint16_t>(value);
    return true;
}

bool CKoNumeric::GetDouble(double* result) const {
    if (result == nullptr) return false;
    *result = ReadDouble(m_strText.GetString());
    return true;
}

bool CKoNumeric::GetFloat(float* result) const {
    if (result == nullptr) return false;
    // A text such as "1e39" fits a double but not a float, and becomes infinity below.
    double value = ReadDouble(m_strText.GetString());
    // Narrowing a finite double beyond float's range is undefined: saturate to infinity.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        *result = value > 0 ? HUGE_VALF : -HUGE_VALF;
    else
        *result = static_cast<float>(value);
    return true;
}

bool CKoNumeric::GetUInt64(uint64_t* result) const {
    if (result == nullptr) return false;
    uint64_t value = 0;
    for (const char* p = m_strText.GetString(); *p != '\0' && !KoAsciiIsSpace(*p); ++p) {
        auto digit = static_cast<uint64_t>(*p - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 a next digit 5
        // just fits and gives 2^64 - 1, while 6 lowers the bound to 1844674407370955160 and fails.
        // An empty text, or one starting with a blank, never gets here and yields 0 with true.
        if (!KoAsciiIsDigit(*p) || value > (UINT64_MAX - digit) / 10) {
            *result = 0;
            return false;
        }
        value = value * 10 + digit;
    }
    *result = value;
    return true;
}

bool ParseHexDigits(const char*& text, uint32_t& result, int count) {
    result = 0;
    for (int i = 0; i < count; ++i) {
        int value = HexValue(static_cast<unsigned char>(text[i]));
        if (value < 0) return false; // a NUL or any other byte
        // Each digit shifts the earlier ones up by four bits, so "1aF" gives 0x1, 0x1A, 0x1AF. A
        // count above 8 would push the first digits out of the 32 bits.
        result = result << 4 | static_cast<uint32_t>(value);
    }
    // Moves only on success, so a failed read leaves text at the start of its group.
    text += count;
    return true;
}

bool CKoNumeric::GetGUID(GUID* result) const {
    if (result == nullptr) return false;
    const char* p = m_strText.GetString();
    auto dash = [&p] {
        if (*p == '-') ++p;
    };
    GUID guid{};
    uint32_t value = 0;
    bool ok = true;
    if (*p == '{') ++p;
    // Once one group fails, ok short-circuits the later reads; the stale value still copied into
    // guid is discarded at the end.
    ok = ok && ParseHexDigits(p, value, 8);
    guid.Data1 = value;
    dash();
    ok = ok && ParseHexDigits(p, value, 4);
    guid.Data2 = static_cast<uint16_t>(value);
    dash();
    ok = ok && ParseHexDigits(p, value, 4);
    guid.Data3 = static_cast<uint16_t>(value);
    dash();
    for (int i = 0; ok && i < 8; ++i) {
        // The last 16 digits are read as eight pairs, with a dash allowed after the second pair,
        // where the 4-digit group ends.
        if (i == 2) dash();
        ok = ParseHexDigits(p, value, 2);
        guid.Data4[i] = static_cast<uint8_t>(value);
    }
    *result = ok ? guid : GUID{};
    return ok;
}
