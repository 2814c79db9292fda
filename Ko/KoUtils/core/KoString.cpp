// CKoString: the shared buffer, construction, assignment, access and concatenation.
#include "KoString.h"

#include "KoAlloc.h"
#include "KoSecret.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

// The zero byte GetAt hands out for an index past the text: per thread and reset on every
// use, so a caller that writes through it harms nobody.
thread_local char t_zeroByte = 0;
char s_emptyText[1] = {0};
const char16_t s_emptyWide[1] = {0};

// Rounds a text size up to the growth step of its size class: every 8 bytes up to 64,
// every 64 up to 256, every 256 up to 1024, then every 1024.
uint64_t RoundTextSize(uint64_t n) {
    uint64_t step = n <= 64 ? 8 : n <= 256 ? 64 : n <= 1024 ? 256 : 1024;
    return (n + step - 1) / step * step;
}

constexpr uint64_t kMaxText = INT_MAX - 2048; // keeps every rounded capacity an int

size_t BlockSize(uint64_t capacity) {
    return sizeof(CKoString::TData) + capacity + 4;
}

} // namespace

// ---- the buffer

CKoString::TData* CKoString::NewData(uint32_t textBytes, bool secret) {
    if (textBytes > kMaxText) return nullptr;
    uint64_t capacity = RoundTextSize(textBytes) + 1;
    void* block = secret ? KoSecretAlloc(BlockSize(capacity)) : KoAlloc(BlockSize(capacity));
    if (block == nullptr) return nullptr;
    auto* data = new (block) TData{};
    data->nAllocLength = static_cast<uint32_t>(capacity);
    return data;
}

void CKoString::ReleaseData(TData* data) {
    if (data == nullptr) return;
    if (data->nRefs > 1) {
        --data->nRefs;
        return;
    }
    KoFree(&data->pWide);
    data->~TData();
    KoFree(&data);
}

bool CKoString::MakeUnique() {
    TData* data = GetData();
    if (data == nullptr) return true;
    if (data->nRefs > 1) {
        const size_t size = BlockSize(data->nAllocLength);
        void* block = KoIsSecret(data) ? KoSecretAlloc(size) : KoAlloc(size);
        if (block == nullptr) return false;
        auto* copy = new (block) TData{};
        copy->nAllocLength = data->nAllocLength;
        copy->nDataLength = data->nDataLength;
        std::memcpy(copy->Text(), data->Text(), data->nDataLength + 1);
        --data->nRefs;
        SetData(copy);
        return true;
    }
    // About to be written: the cached wide copy goes stale.
    data->bWideStale = 1;
    KoFree(&data->pWide);
    return true;
}

// Private buffer holding at least n text bytes, terminator written at n, earlier bytes kept.
// The caller sets the length. Null when the heap refuses (the string is then unchanged).
// A secret buffer is asked for when secret bytes are to be written into it.
char* CKoString::AllocBuffer(int n, bool secret) {
    if (n < 0) return nullptr;
    if (secret) MakeSecret();
    TData* data = GetData();
    if (data == nullptr) {
        data = NewData(static_cast<uint32_t>(n), secret);
        if (data == nullptr) return nullptr;
        SetData(data);
    } else {
        if (!MakeUnique()) return nullptr;
        data = GetData();
        if (static_cast<uint32_t>(n) + 1 > data->nAllocLength) {
            if (static_cast<uint64_t>(n) > kMaxText) return nullptr;
            uint64_t capacity = RoundTextSize(static_cast<uint64_t>(n)) + 1;
            void* grown = KoRealloc(data, BlockSize(capacity));
            if (grown == nullptr) return nullptr;
            data = static_cast<TData*>(grown);
            data->nAllocLength = static_cast<uint32_t>(capacity);
            SetData(data);
        }
    }
    data->Text()[n] = '\0';
    return data->Text();
}

// Reallocates to the rounded size of n (it may shrink), cuts the text at n and sets the
// length to the first NUL. n == 0 empties the string.
void CKoString::ResizeBuffer(int n) {
    if (n <= 0) {
        Empty();
        return;
    }
    if (m_pszData == nullptr || !MakeUnique()) return;
    TData* data = GetData();
    uint64_t capacity = RoundTextSize(static_cast<uint64_t>(n)) + 1;
    if (capacity != data->nAllocLength) {
        void* resized = KoRealloc(data, BlockSize(capacity));
        if (resized != nullptr) {
            data = static_cast<TData*>(resized);
            data->nAllocLength = static_cast<uint32_t>(capacity);
            SetData(data);
        } else if (static_cast<uint32_t>(n) >= data->nAllocLength) {
            n = static_cast<int>(data->nAllocLength - 1);
        }
    }
    data->Text()[n] = '\0';
    data->nDataLength = static_cast<uint32_t>(std::strlen(data->Text()));
}

void CKoString::MakeSecret() {
    TData* data = GetData();
    if (data == nullptr || KoIsSecret(data)) return;
    TData* copy = NewData(data->nDataLength, true);
    if (copy == nullptr) return;
    std::memcpy(copy->Text(), data->Text(), data->nDataLength + 1);
    copy->nDataLength = data->nDataLength;
    if (data->nRefs == 1) {
        KoWipe(data->Text(), data->nAllocLength);
        if (data->pWide != nullptr)
            KoWipe(data->pWide, KoWideLength(data->pWide) * sizeof(char16_t));
    }
    ReleaseData(data);
    SetData(copy);
}

bool CKoString::IsSecret() const {
    return m_pszData != nullptr && KoIsSecret(GetData());
}

bool CKoString::AliasesBuffer(const char* text) const {
    TData* data = GetData();
    if (data == nullptr || text == nullptr) return false;
    auto p = reinterpret_cast<uintptr_t>(text);
    auto begin = reinterpret_cast<uintptr_t>(data->Text());
    return p >= begin && p < begin + data->nAllocLength;
}

// A private copy of the bytes; keeps a private buffer that is large enough.
void CKoString::AssignBytes(const char* text, size_t bytes) {
    if (bytes == 0) {
        Empty();
        return;
    }
    if (bytes > kMaxText) return;
    if (AliasesBuffer(text)) {
        CKoString copy(text, static_cast<int>(bytes));
        AssignShared(copy);
        return;
    }
    TData* data = GetData();
    if (data != nullptr && data->nRefs > 1) Empty();
    char* buffer = AllocBuffer(static_cast<int>(bytes), KoIsSecret(text));
    if (buffer == nullptr) return;
    std::memcpy(buffer, text, bytes);
    GetData()->nDataLength = static_cast<uint32_t>(bytes);
}

// ---- construction and assignment

CKoString::CKoString(const char* text) {
    if (text != nullptr) AssignBytes(text, std::strlen(text));
}

CKoString::CKoString(const char* text, int bytes) {
    if (text == nullptr || bytes <= 0) return;
    AssignBytes(text, strnlen(text, static_cast<size_t>(bytes)));
}

CKoString::CKoString(const char16_t* text) {
    Assign(text);
}

CKoString::CKoString(const CKoString& other) : m_pszData(other.m_pszData) {
    if (m_pszData != nullptr) ++GetData()->nRefs;
}

CKoString::CKoString(CKoString&& other) noexcept : m_pszData(other.m_pszData) {
    other.m_pszData = nullptr;
}

CKoString::CKoString(char c, int count) {
    if (count < 1 || c == '\0') return;
    char* buffer = AllocBuffer(count);
    if (buffer == nullptr) return;
    std::memset(buffer, c, static_cast<size_t>(count));
    GetData()->nDataLength = static_cast<uint32_t>(count);
}

CKoString::CKoString(char16_t c, int count) {
    if (count < 1 || c == 0) return;
    char unit[4] = {};
    char* end = unit;
    KoUtf8EncodeChar(c, &end);
    auto width = static_cast<uint64_t>(end - unit);
    if (width * static_cast<uint64_t>(count) > kMaxText) return;
    int bytes = static_cast<int>(width) * count;
    char* buffer = AllocBuffer(bytes);
    if (buffer == nullptr) return;
    for (int i = 0; i < count; ++i)
        std::memcpy(buffer + i * width, unit, width);
    GetData()->nDataLength = static_cast<uint32_t>(bytes);
}

CKoString::CKoString(int value) {
    *this = value;
}
CKoString::CKoString(unsigned value) {
    AssignUnsigned(value, false);
}
CKoString::CKoString(unsigned long value) {
    AssignUnsigned(value, false);
}
CKoString::CKoString(unsigned long long value) {
    AssignUnsigned(value, false);
}
CKoString::CKoString(double value) {
    *this = value;
}
CKoString::CKoString(const GUID& guid) {
    *this = guid;
}

CKoString& CKoString::operator=(const CKoString& other) {
    if (this != &other) AssignShared(other);
    return *this;
}

CKoString& CKoString::operator=(const char* text) {
    if (text == nullptr)
        Empty();
    else
        AssignBytes(text, std::strlen(text));
    return *this;
}

CKoString& CKoString::operator=(const char16_t* text) {
    if (text == nullptr)
        Empty();
    else
        Assign(text);
    return *this;
}

CKoString& CKoString::operator=(char c) {
    AssignBytes(&c, c == '\0' ? 0 : 1);
    return *this;
}

CKoString& CKoString::operator=(char16_t c) {
    char unit[4] = {};
    char* end = unit;
    if (c != 0) KoUtf8EncodeChar(c, &end);
    AssignBytes(unit, static_cast<size_t>(end - unit));
    return *this;
}

CKoString& CKoString::operator=(int value) {
    bool negative = value < 0;
    unsigned long long magnitude =
        negative ? 0ull - static_cast<unsigned long long>(static_cast<long long>(value))
                 : static_cast<unsigned long long>(value);
    AssignUnsigned(magnitude, negative);
    return *this;
}

CKoString& CKoString::operator=(unsigned value) {
    AssignUnsigned(value, false);
    return *this;
}

CKoString& CKoString::operator=(unsigned long value) {
    AssignUnsigned(value, false);
    return *this;
}

CKoString& CKoString::operator=(unsigned long long value) {
    AssignUnsigned(value, false);
    return *this;
}

void CKoString::Assign(const char* text) {
    if (text != nullptr) AssignBytes(text, std::strlen(text));
}

void CKoString::Assign(const char16_t* text) {
    if (text == nullptr) return;
    char* utf8 = KoWideToUtf8(text);
    if (utf8 == nullptr) return;
    Assign(utf8);
    KoFree(&utf8);
}

void CKoString::AssignShared(const CKoString& other) {
    if (other.m_pszData == m_pszData) return;
    TData* data = other.GetData();
    if (data != nullptr) ++data->nRefs;
    Empty();
    SetData(data);
}

// Digits by repeated division by 10, least significant first, then reversed.
void CKoString::AssignUnsigned(unsigned long long value, bool negative) {
    char digits[24] = {};
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative) digits[n++] = '-';
    for (int i = 0; i < n / 2; ++i) {
        char t = digits[i];
        digits[i] = digits[n - 1 - i];
        digits[n - 1 - i] = t;
    }
    AssignBytes(digits, static_cast<size_t>(n));
}

// ---- access

int CKoString::GetCharCount() const {
    TData* data = GetData();
    if (data == nullptr) return 0;
    if (!data->bWideStale && data->pWide != nullptr)
        return static_cast<int>(KoWideLength(data->pWide));
    int count = 0;
    for (const char* p = data->Text(); *p != '\0'; ++count)
        KoUtf8SkipChar(&p);
    return count;
}

const char16_t* CKoString::GetWide() const {
    TData* data = GetData();
    if (data == nullptr) return s_emptyWide;
    if (data->bWideStale) {
        KoFree(&data->pWide);
        data->pWide = KoUtf8ToWide(data->Text());
        if (data->pWide != nullptr && KoIsSecret(data)) {
            const size_t bytes = (KoWideLength(data->pWide) + 1) * sizeof(char16_t);
            void* secret = KoSecretAlloc(bytes);
            if (secret != nullptr) std::memcpy(secret, data->pWide, bytes);
            KoWipe(data->pWide, bytes);
            KoFree(&data->pWide);
            data->pWide = static_cast<char16_t*>(secret);
        }
        if (data->pWide != nullptr) data->bWideStale = 0;
    }
    return data->pWide != nullptr ? data->pWide : s_emptyWide;
}

const char16_t* CKoString::GetCachedWide() const {
    TData* data = GetData();
    return (data != nullptr && !data->bWideStale) ? data->pWide : nullptr;
}

char& CKoString::GetAt(int index) {
    if (index < 0) index = 0;
    if (index >= GetLength() || !MakeUnique()) {
        t_zeroByte = '\0';
        return t_zeroByte;
    }
    return m_pszData[index];
}

char CKoString::GetAt(int index) const {
    if (index < 0) index = 0;
    return index < GetLength() ? m_pszData[index] : '\0';
}

char* CKoString::GetBuffer(int n) {
    if (n < 1) return s_emptyText;
    char* buffer = AllocBuffer(n);
    return buffer != nullptr ? buffer : s_emptyText;
}

void CKoString::ReleaseBuffer(int n) {
    TData* data = GetData();
    if (data == nullptr) return;
    auto limit = static_cast<int>(data->nAllocLength - 1);
    if (n < 0 || n > limit) n = static_cast<int>(strnlen(data->Text(), static_cast<size_t>(limit)));
    ResizeBuffer(n);
}

void CKoString::Truncate(int n) {
    int length = GetLength();
    if (n < 0 || n > length) n = length;
    ResizeBuffer(n);
}

void CKoString::TruncateChars(int n) {
    if (n < 0 || m_pszData == nullptr) return;
    const char* p = m_pszData;
    for (int i = 0; i < n && *p != '\0'; ++i)
        KoUtf8SkipChar(&p);
    Truncate(static_cast<int>(p - m_pszData));
}

// ---- concatenation

CKoString& CKoString::AppendBytes(const char* text, size_t bytes) {
    if (bytes == 0) return *this;
    if (AliasesBuffer(text)) {
        CKoString copy(text, static_cast<int>(bytes));
        return AppendBytes(copy.GetString(), static_cast<size_t>(copy.GetLength()));
    }
    auto length = static_cast<size_t>(GetLength());
    if (length + bytes > kMaxText) return *this;
    char* buffer = AllocBuffer(static_cast<int>(length + bytes), KoIsSecret(text));
    if (buffer == nullptr) return *this;
    std::memcpy(buffer + length, text, bytes);
    GetData()->nDataLength = static_cast<uint32_t>(length + bytes);
    return *this;
}

CKoString& CKoString::Append(const CKoString& other) {
    if (&other == this) {
        CKoString copy(*this);
        copy.MakeUnique();
        return Append(copy);
    }
    if (m_pszData == nullptr) {
        AssignShared(other);
        return *this;
    }
    return AppendBytes(other.GetString(), static_cast<size_t>(other.GetLength()));
}

CKoString& CKoString::operator+=(const char* text) {
    return text != nullptr ? AppendBytes(text, std::strlen(text)) : *this;
}
CKoString& CKoString::operator+=(const char16_t* text) {
    return Append(CKoString(text));
}
CKoString& CKoString::operator+=(char c) {
    return AppendBytes(&c, c == '\0' ? 0 : 1);
}
CKoString& CKoString::operator+=(char16_t c) {
    return Append(CKoString(c, 1));
}
CKoString& CKoString::operator+=(int value) {
    return Append(CKoString(value));
}
CKoString& CKoString::operator+=(unsigned value) {
    return Append(CKoString(value));
}
CKoString& CKoString::operator+=(unsigned long value) {
    return Append(CKoString(value));
}
CKoString& CKoString::operator+=(unsigned long long value) {
    return Append(CKoString(value));
}
CKoString& CKoString::operator+=(double value) {
    return Append(CKoString(value));
}

CKoString operator+(const CKoString& a, const CKoString& b) {
    CKoString result(a);
    result += b;
    return result;
}
CKoString operator+(const CKoString& a, const char* b) {
    CKoString result(a);
    result += b;
    return result;
}
CKoString operator+(const CKoString& a, const char16_t* b) {
    CKoString result(a);
    result += b;
    return result;
}
CKoString operator+(const char* a, const CKoString& b) {
    CKoString result(a);
    result += b;
    return result;
}
CKoString operator+(const CKoString& a, unsigned b) {
    CKoString result(a);
    result += b;
    return result;
}
CKoString operator+(const CKoString& a, char b) {
    CKoString result(a);
    result += b;
    return result;
}

// ---- comparison

int CKoString::Compare(const char* other, bool ignoreCase) const {
    const char* mine = GetString();
    if (other == nullptr) other = "";
    int r = ignoreCase ? KoStrICmp(mine, other) : std::strcmp(mine, other);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CKoString::Compare(const CKoString& other, bool ignoreCase) const {
    if (m_pszData == other.m_pszData) return 0;
    return Compare(other.GetString(), ignoreCase);
}

int KoStrICmp(const char* a, const char* b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (;; ++a, ++b) {
        auto x = static_cast<unsigned char>(KoAsciiToLower(*a));
        auto y = static_cast<unsigned char>(KoAsciiToLower(*b));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

int KoStrNICmp(const char* a, const char* b, size_t n) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(KoAsciiToLower(a[i]));
        auto y = static_cast<unsigned char>(KoAsciiToLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}
