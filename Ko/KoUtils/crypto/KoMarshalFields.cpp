// The wire forms of the marshalled message fields and the field walk of CKoMarshalMessage.
#include "KoMarshalFields.h"

#include "KoAlloc.h"

#include <cstring>
#include <new>

namespace {

// value's low bytes big-endian at p.
void PutNumber(BYTE* p, DWORD value, DWORD bytes) {
    // Fills from the last byte backwards: 0x1234 in 2 bytes puts 0x34 at p[1], then 0x12 at p[0].
    // Testing i before decrementing it lets the unsigned index end at 0 without wrapping.
    for (DWORD i = bytes; i-- > 0; value >>= 8)
        p[i] = BYTE(value);
}

DWORD GetNumber(const BYTE* p, DWORD bytes) {
    DWORD value = 0;
    for (DWORD i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// The bounds check behind every Validate() in this file. It compares before it subtracts, so the
// unsigned *length cannot wrap, and a refusal leaves both *cursor and *length untouched.
bool Skip(BYTE** cursor, DWORD* length, DWORD n) {
    if (*length < n) return false;
    *cursor += n;
    *length -= n;
    return true;
}

// A length prefix of prefix bytes, then as many bytes as it says.
bool SkipCounted(BYTE** cursor, DWORD* length, DWORD prefix) {
    if (*length < prefix) return false;
    DWORD n = GetNumber(*cursor, prefix);
    // The prefix is consumed first so that n is measured against what lies behind it: with 6 bytes
    // left and a 2-byte prefix saying 5, only 4 remain and the field is refused. The prefix then
    // stays consumed, one reason why callers pass copies.
    return Skip(cursor, length, prefix) && Skip(cursor, length, n);
}

} // namespace

// ---- the message

CKoMarshalField::CKoMarshalField(CKoMarshalMessage* owner) {
    // Without an owner the field stays outside any list, so no message sizes, writes or reads it.
    if (owner == nullptr) return;
    // The message base is constructed before the members of the derived class, so its head and
    // tail are already null when the first field links itself.
    if (owner->m_pTail == nullptr)
        owner->m_pHead = this;
    else
        owner->m_pTail->m_pNext = this;
    owner->m_pTail = this;
    ++owner->m_dwFieldCount;
}

// The fields are members of the derived class and gone by now; each freed what it owned.
CKoMarshalMessage::~CKoMarshalMessage() = default;

// A blob's Reset() drops its pointer without freeing, so a message that already holds data needs
// Free() instead.
void CKoMarshalMessage::Reset() {
    for (CKoMarshalField* f = m_pHead; f != nullptr; f = f->m_pNext)
        f->Reset();
}

// Numbers, flags and identifiers inherit an empty Free() and keep their values; only texts and
// blobs change.
void CKoMarshalMessage::Free() {
    for (CKoMarshalField* f = m_pHead; f != nullptr; f = f->m_pNext)
        f->Free();
}

DWORD CKoMarshalMessage::GetSize() {
    // Summed in 64 bits because large blobs could wrap a 32-bit total: two blobs of 0x80000000
    // bytes take 0x100000008 bytes, which would look like 8.
    uint64_t size = 0;
    for (CKoMarshalField* f = m_pHead; f != nullptr; f = f->m_pNext)
        size += f->GetSize();
    // No frame holds that much; the frame builder refuses the size.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : DWORD(size);
}

// No field checks for room, so the buffer must hold GetSize() bytes and the fields must not change
// between sizing and writing.
void CKoMarshalMessage::Write(BYTE** cursor) {
    for (CKoMarshalField* f = m_pHead; f != nullptr; f = f->m_pNext)
        f->Write(cursor);
}

// Each field starts where the one before it ended, and the first that does not fit stops the walk.
// Bytes left over behind the last field do not fail it; they remain counted in *length.
bool CKoMarshalMessage::Validate(BYTE** cursor, DWORD* length) {
    for (CKoMarshalField* f = m_pHead; f != nullptr; f = f->m_pNext)
        if (!f->Validate(cursor, length)) return false;
    return true;
}

// Takes no length: the same bytes must have passed Validate() first, or the fields would read past
// the end.
void CKoMarshalMessage::Read(BYTE** cursor) {
    for (CKoMarshalField* f = m_pHead; f != nullptr; f = f->m_pNext)
        f->Read(cursor);
}

// ---- numbers and flags

template <class T> void CKoMarshalNumber<T>::Write(BYTE** cursor) const {
    PutNumber(*cursor, m_value, sizeof(T));
    *cursor += sizeof(T);
}

template <class T> bool CKoMarshalNumber<T>::Validate(BYTE** cursor, DWORD* length) const {
    return Skip(cursor, length, sizeof(T));
}

template <class T> void CKoMarshalNumber<T>::Read(BYTE** cursor) {
    m_value = T(GetNumber(*cursor, sizeof(T)));
    *cursor += sizeof(T);
}

// The member bodies above are visible only in this file, so each width must be instantiated here
// to match the extern declarations in the header. A further width needs a line in both places.
template class CKoMarshalNumber<BYTE>;
template class CKoMarshalNumber<WORD>;
template class CKoMarshalNumber<DWORD>;

void CKoMarshalBool::Write(BYTE** cursor) const {
    *(*cursor)++ = m_byValue;
}

bool CKoMarshalBool::Validate(BYTE** cursor, DWORD* length) const {
    return Skip(cursor, length, 1);
}

void CKoMarshalBool::Read(BYTE** cursor) {
    // Kept as received, not reduced to 0 or 1, so a 5 is written out again as 5.
    m_byValue = *(*cursor)++;
}

// ---- identifiers

void CKoMarshalGuid::Write(BYTE** cursor) const {
    KoReverseBytes(*cursor, &m_value, 16);
    *cursor += 16;
}

bool CKoMarshalGuid::Validate(BYTE** cursor, DWORD* length) const {
    return Skip(cursor, length, 16);
}

void CKoMarshalGuid::Read(BYTE** cursor) {
    // Reversing a second time undoes the reversal made by Write(), which restores the in-memory
    // order.
    KoReverseBytes(&m_value, *cursor, 16);
    *cursor += 16;
}

// ---- texts

DWORD CKoMarshalText::Length() const {
    DWORD n = DWORD(m_value.GetLength());
    // GetSize() and Write() both take the length from here, so they agree on cut texts: 70000
    // bytes count as 65535, and the field takes 65537 with its prefix.
    return n > kMaxLength ? kMaxLength : n;
}

void CKoMarshalText::Write(BYTE** cursor) const {
    DWORD n = Length();
    PutNumber(*cursor, n, 2);
    if (n != 0) std::memcpy(*cursor + 2, m_value.GetString(), n);
    *cursor += 2 + n;
}

bool CKoMarshalText::Validate(BYTE** cursor, DWORD* length) const {
    return SkipCounted(cursor, length, 2);
}

void CKoMarshalText::Read(BYTE** cursor) {
    DWORD n = GetNumber(*cursor, 2);
    if (n == 0)
        m_value.Empty();
    else
        m_value = CKoString(reinterpret_cast<const char*>(*cursor + 2), int(n));
    *cursor += 2 + n;
}

// ---- blobs

void CKoMarshalBlob::Attach(BYTE* data, DWORD length) {
    // Since the held block is freed first, data must not be that same block.
    Free();
    m_pData = data;
    m_dwLength = data != nullptr ? length : 0;
}

bool CKoMarshalBlob::Assign(const void* data, DWORD length) {
    // The old block goes before the copy is made, so data must not point into it.
    Free();
    auto* block = static_cast<BYTE*>(KoAlloc(size_t(length) + 2));
    if (block == nullptr) return false;
    if (length != 0) std::memcpy(block, data, length);
    m_pData = block;
    m_dwLength = length;
    return true;
}

BYTE* CKoMarshalBlob::Detach() {
    // Both members are cleared so that the destructor no longer frees the block that the caller
    // now owns.
    BYTE* data = m_pData;
    m_pData = nullptr;
    m_dwLength = 0;
    return data;
}

void CKoMarshalBlob::Free() {
    KoFree(&m_pData);
    m_dwLength = 0;
}

void CKoMarshalBlob::Write(BYTE** cursor) const {
    // GetLength() is 0 when there is no block, so an empty blob writes four zero bytes and never
    // copies from null.
    DWORD n = GetLength();
    PutNumber(*cursor, n, 4);
    if (n != 0) std::memcpy(*cursor + 4, m_pData, n);
    *cursor += 4 + n;
}

bool CKoMarshalBlob::Validate(BYTE** cursor, DWORD* length) const {
    return SkipCounted(cursor, length, 4);
}

void CKoMarshalBlob::Read(BYTE** cursor) {
    // This length comes from the wire; only an earlier Validate() guarantees that n bytes really
    // follow.
    DWORD n = GetNumber(*cursor, 4);
    auto* block = static_cast<BYTE*>(KoAlloc(size_t(n) + 2));
    // The reader's catch-all turns this into a message that does not read.
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, *cursor + 4, n);
    Free();
    m_pData = block;
    m_dwLength = n;
    *cursor += 4 + n;
}
