// CKoString: substrings, search, replacement, case and trimming.
#include "KoAlloc.h"
#include "KoString.h"

#include <cstring>

namespace {

bool SameBytes(const char* a, const char* b, size_t n, bool ignoreCase) {
    return ignoreCase ? KoStrNICmp(a, b, n) == 0 : std::strncmp(a, b, n) == 0;
}

bool InSet(char c, const char* set, bool ignoreCase) {
    for (; *set != '\0'; ++set) {
        if (*set == c || (ignoreCase && KoAsciiToLower(*set) == KoAsciiToLower(c))) return true;
    }
    return false;
}

// Counts the non-overlapping matches of find (length n) from the left, up to maxCount
// unless maxCount is -1.
int CountMatches(const char* text, size_t length, const char* find, size_t n, bool ignoreCase,
                 int maxCount) {
    int count = 0;
    if (!ignoreCase) {
        for (size_t i = 0; i + n <= length && (maxCount == -1 || count < maxCount); ++count) {
            const void* hit = memmem(text + i, length - i, find, n);
            if (hit == nullptr) break;
            i = static_cast<size_t>(static_cast<const char*>(hit) - text) + n;
        }
        return count;
    }
    for (size_t i = 0; i + n <= length && (maxCount == -1 || count < maxCount);) {
        if (SameBytes(text + i, find, n, ignoreCase)) {
            ++count;
            i += n;
        } else {
            ++i;
        }
    }
    return count;
}

} // namespace

// ---- substrings

CKoString CKoString::Mid(int start, int count) const {
    int length = GetLength();
    if (start < 0) start = 0;
    if ((count < 0 && count != -1) || count == 0 || length == 0 || start >= length)
        return CKoString();
    bool toEnd = count == -1 || static_cast<long long>(start) + count >= length;
    if (start == 0 && toEnd) return *this;
    if (toEnd) return CKoString(m_pszData + start);
    return CKoString(m_pszData + start, count);
}

CKoString CKoString::Left(int n) const {
    return Mid(0, n < 0 ? 0 : n);
}

CKoString CKoString::Right(int n) const {
    int length = GetLength();
    if (n <= 0) return CKoString();
    if (n >= length) return *this;
    return Mid(length - n, -1);
}

// Characters are counted on the text itself, one per UTF-8 sequence, so the bytes of the
// result are exactly those of this string.
CKoString CKoString::MidChars(int start, int count) const {
    if (GetLength() == 0 || count == 0 || (count < 0 && count != -1)) return CKoString();
    if (start < 0) start = 0;
    const char* p = m_pszData;
    for (int i = 0; i < start && *p != '\0'; ++i)
        KoUtf8SkipChar(&p);
    if (*p == '\0') return CKoString();
    const char* begin = p;
    if (count == -1) return begin == m_pszData ? *this : CKoString(begin);
    for (int i = 0; i < count && *p != '\0'; ++i)
        KoUtf8SkipChar(&p);
    if (*p == '\0' && begin == m_pszData) return *this;
    return CKoString(begin, static_cast<int>(p - begin));
}

CKoString CKoString::RightChars(int n) const {
    if (n <= 0) return CKoString();
    int count = GetCharCount();
    if (n >= count) return *this;
    return MidChars(count - n, -1);
}

// ---- search and replace

int CKoString::Find(int start, const char* text, bool ignoreCase, bool forward) const {
    if (start < 0 && start != -2) return -1;
    int length = GetLength();
    if (text == nullptr || *text == '\0' || length == 0) return -1;
    if (start == -2) start = forward ? 0 : length;
    if (start > length) start = length;
    auto n = static_cast<long long>(std::strlen(text));
    if (forward && !ignoreCase) {
        const void* hit = memmem(m_pszData + start, static_cast<size_t>(length - start), text,
                                 static_cast<size_t>(n));
        return hit ? static_cast<int>(static_cast<const char*>(hit) - m_pszData) : -1;
    }
    if (forward) {
        for (int i = start; i + n <= length; ++i)
            if (SameBytes(m_pszData + i, text, static_cast<size_t>(n), ignoreCase)) return i;
    } else {
        for (int i = start; i >= 0; --i)
            if (i + n <= length &&
                SameBytes(m_pszData + i, text, static_cast<size_t>(n), ignoreCase))
                return i;
    }
    return -1;
}

int CKoString::Find(int start, char c, bool ignoreCase, bool forward) const {
    const char text[2] = {c, '\0'};
    return Find(start, text, ignoreCase, forward);
}

int CKoString::Replace(const char* find, const char* replacement, bool ignoreCase, int maxCount) {
    if (maxCount == 0 || maxCount < -1 || find == nullptr || *find == '\0' || GetLength() == 0)
        return 0;
    if (replacement == nullptr) replacement = "";
    size_t findLength = std::strlen(find);
    size_t replacementLength = std::strlen(replacement);
    auto length = static_cast<size_t>(GetLength());
    int count = CountMatches(m_pszData, length, find, findLength, ignoreCase, maxCount);
    if (count == 0) return 0;
    long long newLength =
        static_cast<long long>(length) +
        static_cast<long long>(count) *
            (static_cast<long long>(replacementLength) - static_cast<long long>(findLength));
    if (newLength > 0x7FFF0000) return 0;
    if (newLength == 0) {
        Empty();
        return count;
    }
    // The scan reads the old text while the new one is written into a fresh buffer; find and
    // replacement may point into this string's own text.
    CKoString source(*this);
    source.MakeUnique();
    CKoString target;
    char* out = target.AllocBuffer(static_cast<int>(newLength), source.IsSecret());
    if (out == nullptr || source.m_pszData == nullptr) return 0;
    const char* in = source.m_pszData;
    int done = 0;
    for (size_t i = 0; i < length;) {
        if (done < count && i + findLength <= length &&
            SameBytes(in + i, find, findLength, ignoreCase)) {
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the text goes on after it
            std::memcpy(out, replacement, replacementLength);
            out += replacementLength;
            i += findLength;
            ++done;
        } else {
            *out++ = in[i++];
        }
    }
    target.GetData()->nDataLength = static_cast<uint32_t>(newLength);
    *this = static_cast<CKoString&&>(target);
    return count;
}

int CKoString::Remove(const char* text, bool ignoreCase, int maxCount) {
    return Replace(text, "", ignoreCase, maxCount);
}

int CKoString::ReplaceChar(char from, char to, bool ignoreCase, int maxCount) {
    if (maxCount == 0 || maxCount < -1 || from == '\0' || to == '\0' || from == to ||
        GetLength() == 0)
        return 0;
    if (!MakeUnique()) return 0;
    int count = 0;
    for (char* p = m_pszData; *p != '\0' && (maxCount == -1 || count < maxCount); ++p) {
        if (*p == from || (ignoreCase && KoAsciiToLower(*p) == KoAsciiToLower(from))) {
            *p = to;
            ++count;
        }
    }
    return count;
}

// ---- case and trimming

void CKoString::MakeUpper() {
    if (GetLength() == 0 || !MakeUnique()) return;
    for (char* p = m_pszData; *p != '\0'; ++p)
        *p = KoAsciiToUpper(*p);
}

void CKoString::MakeLower() {
    if (GetLength() == 0 || !MakeUnique()) return;
    for (char* p = m_pszData; *p != '\0'; ++p)
        *p = KoAsciiToLower(*p);
}

void CKoString::TrimLeft(const char* set, bool ignoreCase) {
    if (set == nullptr || GetLength() == 0) return;
    size_t skip = 0;
    while (m_pszData[skip] != '\0' && InSet(m_pszData[skip], set, ignoreCase))
        ++skip;
    if (skip == 0 || !MakeUnique()) return;
    TData* data = GetData();
    size_t rest = data->nDataLength - skip;
    std::memmove(m_pszData, m_pszData + skip, rest + 1);
    data->nDataLength = static_cast<uint32_t>(rest);
}

void CKoString::TrimRight(const char* set, bool ignoreCase) {
    if (set == nullptr || GetLength() == 0) return;
    size_t keep = GetData()->nDataLength;
    while (keep > 0 && InSet(m_pszData[keep - 1], set, ignoreCase))
        --keep;
    if (keep == GetData()->nDataLength || !MakeUnique()) return;
    m_pszData[keep] = '\0';
    GetData()->nDataLength = static_cast<uint32_t>(keep);
}
