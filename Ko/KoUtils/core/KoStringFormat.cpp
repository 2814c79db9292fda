// CKoString: printf-style formatting, numbers and GUIDs as text, always in the C locale.
#include "KoAlloc.h"
#include "KoCLocale.h"
#include "KoString.h"

#include <cstdio>
#include <cstring>

locale_t KoCLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Measures first, then writes into a fresh buffer: the arguments may point into this
// string's own text.
void CKoString::FormatV(const char* format, va_list args) {
    if (format == nullptr) return;
    CKoCLocaleScope cLocale;
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    if (length == 0) {
        Empty();
        return;
    }
    TData* data = NewData(static_cast<uint32_t>(length));
    if (data == nullptr) return;
    std::vsnprintf(data->Text(), static_cast<size_t>(length) + 1, format, args);
    // A %c of 0 ends the text early.
    data->nDataLength = static_cast<uint32_t>(std::strlen(data->Text()));
    Empty();
    if (data->nDataLength == 0) {
        ReleaseData(data);
        return;
    }
    SetData(data);
}

void CKoString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// The format comes from a CKoString (a message text), so the compiler cannot check it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
#endif
void CKoString::FormatUnchecked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CKoString& CKoString::operator=(double value) {
    Format("%f", value);
    return *this;
}

// "{%08X-%04hX-%04hX-%02hX%02hX-%02hX%02hX%02hX%02hX%02hX%02hX}"
CKoString& CKoString::operator=(const GUID& guid) {
    static const char hex[] = "0123456789ABCDEF";
    char text[39] = {};
    char* out = text;
    auto put = [&out](uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = hex[(value >> shift) & 0xF];
    };
    *out++ = '{';
    put(guid.Data1, 8);
    *out++ = '-';
    put(guid.Data2, 4);
    *out++ = '-';
    put(guid.Data3, 4);
    *out++ = '-';
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *out++ = '-';
    for (int i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    *out++ = '}';
    AssignBytes(text, 38);
    return *this;
}
