// CKoSHA1: the SHA-1 core behind the stream interface, and its keyed digest.
#include "KoSHA1.h"

#include <cstring>

// Adapts the C-style SHA-1 core to the byte-stream interface. Reset loads the starting hash
// values, Write feeds message bytes into the context, and Flush stores the finished digest in
// m_digest, from which GetDigestString makes its text. The keyed digest goes straight to the core
// and touches no object state.
void CKoSHA1::Reset() {
    Clear();
    KoSHA1Reset(&m_context);
}

void CKoSHA1::Clear() {
    m_context = KoSHA1Context{};
    std::memset(m_digest, 0, sizeof m_digest);
}

bool CKoSHA1::Read(void*, DWORD, DWORD*) {
    return false;
}

bool CKoSHA1::Write(const void* data, DWORD length, DWORD* done) {
    if (data == nullptr || length == 0) return false;
    if (done != nullptr) *done = 0;
    if (KoSHA1Input(&m_context, data, length) != KO_SHA1_SUCCESS) return false;
    if (done != nullptr) *done = length;
    return true;
}

void CKoSHA1::Flush() {
    KoSHA1Result(&m_context, m_digest);
    // Zeroing also removes the starting hash values, so a second Flush without Reset would
    // overwrite m_digest with a meaningless result.
    m_context = KoSHA1Context{};
}

CKoString CKoSHA1::GetDigestString() const {
    CKoString text;
    text.Format("%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x",
                m_digest[0], m_digest[1], m_digest[2], m_digest[3], m_digest[4], m_digest[5],
                m_digest[6], m_digest[7], m_digest[8], m_digest[9], m_digest[10], m_digest[11],
                m_digest[12], m_digest[13], m_digest[14], m_digest[15], m_digest[16], m_digest[17],
                m_digest[18], m_digest[19]);
    return text;
}

void CKoSHA1::HMAC(const void* text, size_t textLength, const void* key, size_t keyLength,
                   BYTE* digest) {
    KoSHA1HMAC(text, textLength, key, keyLength, digest);
}
