// The numbers of SIP header values: unsigned 32-bit counts and the decimal fraction of q.
#pragma once
#include "KoString.h"

#include <cstdint>

// The text as an unsigned 32-bit number (blanks around it allowed, a leading "0x" read as
// hexadecimal); 0 when it is not one or does not fit.
uint32_t DovSIPParseUInt32(const CKoString& text);
// False (value untouched) when the text is not an unsigned 32-bit number.
bool DovSIPReadUInt32(const CKoString& text, uint32_t& value);
// A decimal fraction such as a q value, read as the C library reads one (C locale); 0 when
// the text does not start with a number. The result may be NaN or infinite: callers clamp.
double DovSIPParseFraction(const CKoString& text);
