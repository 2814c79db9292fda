// Number reading for SIP header values, through the library's number reader.
#include "DovSIPNumbers.h"

#include "KoNumeric.h"

bool DovSIPReadUInt32(const CKoString& text, uint32_t& value) {
    uint32_t result = 0;
    if (!CKoNumeric(text).GetUInt32(&result)) return false;
    value = result;
    return true;
}

uint32_t DovSIPParseUInt32(const CKoString& text) {
    uint32_t value = 0;
    return DovSIPReadUInt32(text, value) ? value : 0;
}

double DovSIPParseFraction(const CKoString& text) {
    double value = 0;
    CKoNumeric(text).GetDouble(&value);
    return value;
}
