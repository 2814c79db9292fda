// CKoString, the program's one string type: UTF-8 text in a shared, reference-counted
// buffer (copy-on-write) with a cached UTF-16 copy; the UTF-8/UTF-16 codec and key hashes.
#pragma once
#include "KoTypes.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// Not thread-safe: a string and every copy sharing its buffer belong to one thread at a time.
// Text crosses threads as a KoStrDup copy. Offsets and counts are bytes unless a name says
// Chars (UTF-16 units, one per UTF-8 sequence).
class CKoString {
public:
    // The buffer: one KoAlloc block, this header followed by the text (capacity bytes,
    // NUL-terminated) and 4 spare zero bytes.
    struct TData {
        uint32_t nRefs = 1;        // strings pointing at this buffer
        uint32_t nAllocLength = 0; // capacity [bytes], terminator included
        uint32_t nDataLength = 0;  // text bytes before the terminator
        int32_t bWideStale = 1;    // 1 while pWide does not match the text
        char16_t* pWide = nullptr; // cached UTF-16 copy (KoAlloc), or null

        char* Text() { return reinterpret_cast<char*>(this + 1); }
    };

    CKoString() = default;
    CKoString(const char* text);            // NOLINT(google-explicit-constructor): UTF-8 text
    CKoString(const char* text, int bytes); // at most bytes bytes, up to a NUL
    CKoString(const char16_t* text);        // NOLINT(google-explicit-constructor)
    CKoString(const CKoString& other);
    CKoString(CKoString&& other) noexcept;
    CKoString(char c, int count);     // count copies; count < 1 or c == 0 gives ""
    CKoString(char16_t c, int count); // count copies of the unit's UTF-8 form
    explicit CKoString(int value);    // decimal, "-" for negatives
    explicit CKoString(unsigned value);
    explicit CKoString(unsigned long value);      // uint64_t
    explicit CKoString(unsigned long long value); // no leading zeros; 0 gives "0"
    explicit CKoString(double value);             // "%f" in the C locale
    explicit CKoString(const GUID& guid); // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" upper case
    ~CKoString() { Empty(); }

    CKoString& operator=(const CKoString& other);
    CKoString& operator=(CKoString&& other) noexcept {
        if (this != &other) {
            Empty();
            m_pszData = other.m_pszData;
            other.m_pszData = nullptr;
        }
        return *this;
    }
    CKoString& operator=(const char* text); // null gives ""; reuses a private buffer
    CKoString& operator=(const char16_t* text);
    CKoString& operator=(char c);     // c == 0 gives ""
    CKoString& operator=(char16_t c); // c == 0 gives ""
    CKoString& operator=(int value);
    CKoString& operator=(unsigned value);
    CKoString& operator=(unsigned long value);
    CKoString& operator=(unsigned long long value);
    CKoString& operator=(double value);
    CKoString& operator=(const GUID& guid);

    // Null leaves the string unchanged; "" empties it; else a private copy of the text.
    void Assign(const char* text);
    void Assign(const char16_t* text);
    // Drops the own buffer and shares other's.
    void AssignShared(const CKoString& other);
    // Drops the reference to the buffer; the string becomes "" without a buffer. Inline:
    // strings are emptied and destroyed far more often than they hold a buffer.
    void Empty() {
        if (m_pszData == nullptr) return;
        TData* data = GetData();
        m_pszData = nullptr;
        ReleaseData(data);
    }

    int GetLength() const { return m_pszData ? static_cast<int>(GetData()->nDataLength) : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    int GetCharCount() const;
    // The UTF-8 text; "" without a buffer. Valid until the string changes.
    const char* GetString() const { return m_pszData ? m_pszData : ""; }
    // The UTF-16 copy, built on demand and cached until the text changes; u"" when empty.
    const char16_t* GetWide() const;
    // The cached UTF-16 copy when it is current, else null.
    const char16_t* GetCachedWide() const;
    // The byte at index (negative taken as 0), after making the buffer private; an index at
    // or past the length gives a reference to a zero byte that belongs to no string.
    char& GetAt(int index);
    char GetAt(int index) const;

    // Room for n bytes to write directly (n < 1 gives a static "" that must not be written);
    // ReleaseBuffer(n) afterwards: n < 0 means up to the first NUL; the block is shrunk.
    char* GetBuffer(int n);
    void ReleaseBuffer(int n = -1);
    void Truncate(int n);      // keeps the first n bytes; n < 0: all
    void TruncateChars(int n); // keeps the first n characters

    CKoString& operator+=(const CKoString& other) { return Append(other); }
    CKoString& Append(const CKoString& other);
    CKoString& operator+=(const char* text);
    CKoString& operator+=(const char16_t* text);
    CKoString& operator+=(char c);
    CKoString& operator+=(char16_t c);
    CKoString& operator+=(int value);
    CKoString& operator+=(unsigned value);
    CKoString& operator+=(unsigned long value);
    CKoString& operator+=(unsigned long long value);
    CKoString& operator+=(double value);

    // -1, 0 or 1; a missing text compares as "". ignoreCase folds ASCII letters only.
    int Compare(const CKoString& other, bool ignoreCase = false) const;
    int Compare(const char* other, bool ignoreCase = false) const;

    CKoString Mid(int start, int count = -1) const; // count -1: to the end
    CKoString Left(int n) const;
    CKoString Right(int n) const;
    CKoString MidChars(int start, int count = -1) const;
    CKoString RightChars(int n) const;

    // Byte index of the first match from start, or -1. start must be >= 0, or -2 for "from
    // the beginning" (forward) or "from the end" (backward).
    int Find(int start, const char* text, bool ignoreCase = false, bool forward = true) const;
    int Find(int start, char c, bool ignoreCase = false, bool forward = true) const;
    // Non-overlapping, left to right; maxCount -1 for all. Returns the number replaced.
    int Replace(const char* find, const char* replacement, bool ignoreCase = false,
                int maxCount = -1);
    int Remove(const char* text, bool ignoreCase = false, int maxCount = -1);
    int ReplaceChar(char from, char to, bool ignoreCase = false, int maxCount = -1);

    void MakeUpper(); // ASCII letters only, whatever the process locale
    void MakeLower();
    // Remove leading / trailing bytes found in the NUL-terminated set (callers usually pass
    // " \n\t\t" with ignoreCase true: carriage return is kept).
    void TrimLeft(const char* set, bool ignoreCase);
    void TrimRight(const char* set, bool ignoreCase);

    // printf-style, always in the C locale. Wide text (%ls, %S) is not supported: convert it
    // to CKoString first.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    template <class F, class... Args>
    requires std::is_same_v<F, CKoString>
    void Format(const F& format, Args... args) { FormatUnchecked(format.GetString(), args...); }
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Moves the text into the secret arena (KoSecret.h): memory that core files leave out,
    // wiped when freed; a private buffer it leaves is wiped first. Every copy, part or
    // extension of the text made later stays there (Format's output does not).
    void MakeSecret();
    // True when the text lies in the secret arena.
    bool IsSecret() const;

    // The buffer header, or null when the string has none.
    TData* GetData() const { return m_pszData ? reinterpret_cast<TData*>(m_pszData) - 1 : nullptr; }

private:
    static TData* NewData(uint32_t textBytes, bool secret = false);
    static void ReleaseData(TData* data);
    void SetData(TData* data) { m_pszData = data ? data->Text() : nullptr; }
    bool MakeUnique();
    char* AllocBuffer(int n, bool secret = false);
    void ResizeBuffer(int n);
    void AssignBytes(const char* text, size_t bytes);
    CKoString& AppendBytes(const char* text, size_t bytes);
    void AssignUnsigned(unsigned long long value, bool negative);
    bool AliasesBuffer(const char* text) const;
    void FormatUnchecked(const char* format, ...);

    char* m_pszData = nullptr;
};
static_assert(sizeof(CKoString) == sizeof(void*));
static_assert(sizeof(CKoString::TData) % alignof(CKoString::TData) == 0);

CKoString operator+(const CKoString& a, const CKoString& b);
CKoString operator+(const CKoString& a, const char* b);
CKoString operator+(const CKoString& a, const char16_t* b);
CKoString operator+(const char* a, const CKoString& b);
CKoString operator+(const CKoString& a, unsigned b); // decimal
CKoString operator+(const CKoString& a, char b);     // the character, not its number

inline bool operator==(const CKoString& a, const CKoString& b) {
    return a.Compare(b) == 0;
}
inline bool operator==(const CKoString& a, const char* b) {
    return a.Compare(b) == 0;
}

// ASCII-only, locale-independent character helpers shared by the text code of the program.
inline char KoAsciiToUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline char KoAsciiToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline bool KoAsciiIsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool KoAsciiIsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Case-blind comparisons (ASCII letters folded to lower case); null reads as "".
int KoStrICmp(const char* a, const char* b);
int KoStrNICmp(const char* a, const char* b, size_t n);

// UTF-8 codec. The decoder is tolerant: a byte that does not start a complete 2- or 3-byte
// sequence stands for itself (0x00-0xFF); a complete 4-byte sequence gives U+FFFD. The
// encoder writes standard UTF-8, each UTF-16 unit on its own (1 to 3 bytes).
char16_t KoUtf8DecodeChar(const char** p); // advances *p; null *p gives 0
void KoUtf8SkipChar(const char** p);
void KoUtf8EncodeChar(char16_t unit, char** p); // writes 1-3 bytes, advances *p
// New KoAlloc copies the caller frees with KoFree. KoUtf8ToWide: null for null or "".
// KoWideToUtf8: null for null; "" gives a one-byte block.
char16_t* KoUtf8ToWide(const char* text);
char* KoWideToUtf8(const char16_t* text);
size_t KoWideLength(const char16_t* text); // units before the 0 unit; 0 for null

// Hashes of map keys: they read only the first and the last 8 bytes of the text.
uint32_t KoHashString(const CKoString& key);
uint32_t KoHashStringNoCase(const CKoString& key); // ASCII letters upper-cased first
