// CKoNumeric: strict reading of a number from the whole of a text (settings values, SIP and
// SDP fields, ports, GUID texts). Build one over the text and call one getter.
#pragma once
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>

// Every getter takes the result by pointer and returns true on success; on failure the
// result is left as it was unless stated.
class CKoNumeric {
public:
    explicit CKoNumeric(const CKoString& text) : m_strText(text) {}
    virtual ~CKoNumeric() = default;

    // Decimal, or hexadecimal after "0x" at the very first byte; an optional sign right at
    // the start (no blank before it); blanks may only follow.
    bool GetInt32(int32_t* result) const;
    // Blanks may lead and follow; "0x" is hexadecimal only at the very first byte; no sign;
    // an empty or blank text gives 0. At most 10 significant decimal (8 hexadecimal) digits.
    bool GetUInt32(uint32_t* result) const;
    bool GetUInt16(uint16_t* result) const; // as GetUInt32, at most 65535
    // The C library's decimal reading (C locale) of the leading number; always true.
    bool GetFloat(float* result) const;
    bool GetDouble(double* result) const;
    // Decimal digits up to the end or the first blank; anything after a blank is ignored.
    // On failure (another byte, or a value past 2^64 - 1) the result is set to 0.
    bool GetUInt64(uint64_t* result) const;
    // 8-4-4-4-12 hexadecimal digits with optional braces and dashes; what follows the last
    // digit is not examined. On failure the GUID is zeroed.
    bool GetGUID(GUID* result) const;

private:
    bool SkipWhitespace(int& position, bool atEnd) const;
    bool ParseSign(int& position, bool& negative) const;
    uint32_t GetRadix(int& position) const;
    static int DigitValue(unsigned char c, uint32_t radix);
    bool ParseDigits(int& position, uint32_t radix, uint64_t limit, uint64_t& magnitude) const;
    bool ParseSigned(int32_t* result, uint64_t maximum, uint64_t negativeLimit) const;
    bool ParseUnsigned(uint32_t* result, uint32_t maximum) const;

    CKoString m_strText;
};

// Reads exactly count hexadecimal digits at *text (most significant first) and advances.
bool ParseHexDigits(const char*& text, uint32_t& result, int count);
