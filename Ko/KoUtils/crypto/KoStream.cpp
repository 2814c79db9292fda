// IKoStream's default string write and the growable memory stream.
#include "KoStream.h"

#include "KoAlloc.h"

#include <cstdint>
#include <cstring>

// Provides the text write that streams share and a memory buffer with separate write and read
// ends. Write asks Reserve for room and appends, and Read copies from the read position up to the
// size. The read position never passes the size, nor the size the capacity, and consumed bytes
// stay stored until Reset.
bool IKoStream::WriteString(const char* text) {
    if (text == nullptr || text[0] == '\0') return true;
    size_t length = std::strlen(text);
    if (length > UINT32_MAX) return false;
    DWORD done = 0;
    return Write(text, DWORD(length), &done) && done == length;
}

CKoMemoryStream::CKoMemoryStream(DWORD growthStep)
    : m_dwGrowthStep(growthStep == 0 ? 1 : growthStep) {}

CKoMemoryStream::~CKoMemoryStream() {
    Reset();
}

bool CKoMemoryStream::Read(void* buffer, DWORD length, DWORD* done) {
    if (done != nullptr) *done = 0;
    if (buffer == nullptr) return false;
    // Cannot wrap, because the read position only advances by bytes that were there.
    DWORD n = m_dwSize - m_dwReadPosition;
    if (n > length) n = length;
    if (n != 0) std::memcpy(buffer, m_pBuffer + m_dwReadPosition, n);
    m_dwReadPosition += n;
    if (done != nullptr) *done = n;
    return true;
}

bool CKoMemoryStream::Write(const void* data, DWORD length, DWORD* done) {
    if (done != nullptr) *done = 0;
    if (data == nullptr) return false;
    if (length == 0) return true;
    // The length is tested first because the 32-bit sum passed to Reserve could otherwise wrap to
    // a small request.
    if (length > UINT32_MAX - m_dwSize || !Reserve(m_dwSize + length)) return false;
    std::memcpy(m_pBuffer + m_dwSize, data, length);
    m_dwSize += length;
    if (done != nullptr) *done = length;
    return true;
}

bool CKoMemoryStream::Reserve(DWORD bytes) {
    // Computed in 64 bits so that rounding up cannot wrap. With a step of 1024, 1025 bytes become
    // 2048. The constructor keeps the step above 0, which this division needs.
    uint64_t rounded = (uint64_t(bytes) + m_dwGrowthStep - 1) / m_dwGrowthStep * m_dwGrowthStep;
    if (rounded > UINT32_MAX) return false;
    if (rounded == 0 || (m_pBuffer != nullptr && rounded <= m_dwCapacity)) return true;
    void* grown = KoRealloc(m_pBuffer, size_t(rounded)); // a null buffer makes a new block
    if (grown == nullptr) return false;
    m_pBuffer = static_cast<BYTE*>(grown);
    m_dwCapacity = DWORD(rounded);
    return true;
}

const BYTE* CKoMemoryStream::GetBuffer() const {
    static const BYTE kEmpty[4] = {};
    return m_pBuffer != nullptr ? m_pBuffer : kEmpty;
}

void CKoMemoryStream::Reset() {
    KoFree(&m_pBuffer);
    m_dwCapacity = 0;
    m_dwSize = 0;
    m_dwReadPosition = 0;
}
