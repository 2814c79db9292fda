// Arbitrary bytes through CKoString's character operations, the UTF-8 codec and CKoNumeric.
#include "KoAlloc.h"
#include "KoNumeric.h"
#include "KoString.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    CKoString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    int chars = text.GetCharCount();
    const char16_t* wide = text.GetWide();
    if (static_cast<int>(KoWideLength(wide)) != chars) std::abort();
    CKoString back(wide);
    if (back.GetCharCount() != chars) std::abort();
    CKoString middle = text.MidChars(chars / 3, chars / 2);
    CKoString right = text.RightChars(chars / 4);
    (void)middle;
    (void)right;

    CKoNumeric number(text);
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    uint64_t u64 = 0;
    double d = 0;
    float f = 0;
    GUID guid{};
    number.GetInt32(&i32);
    number.GetUInt32(&u32);
    number.GetUInt16(&u16);
    number.GetUInt64(&u64);
    number.GetDouble(&d);
    number.GetFloat(&f);
    if (number.GetGUID(&guid)) {
        GUID again{};
        if (!CKoNumeric(CKoString(guid)).GetGUID(&again) || !(again == guid)) std::abort();
    }

    CKoString edited(text);
    edited.Replace("a", "bb", true, -1);
    edited.TrimLeft(" \n\t\t", true);
    edited.TrimRight(" \n\t\t", true);
    if (edited.GetLength() != static_cast<int>(std::strlen(edited.GetString()))) std::abort();
    return 0;
}
