// CKoMD5: the MD5 core behind the stream interface.
#include "KoMD5.h"

#include <cstring>

void CKoMD5::Reset() {
    m_context = KoMD5Context{};
    std::memset(m_digest, 0, sizeof m_digest);
    KoMD5Init(&m_context);
}

bool CKoMD5::Read(void*, DWORD, DWORD*) {
    return false;
}

bool CKoMD5::Write(const void* data, DWORD length, DWORD* done) {
    if (done != nullptr) *done = 0;
    if (length == 0) return true;
    if (data == nullptr) return false;
    KoMD5Update(&m_context, data, length);
    if (done != nullptr) *done = length;
    return true;
}

void CKoMD5::Flush() {
    KoMD5Final(m_digest, &m_context);
}

CKoString CKoMD5::GetDigestString() const {
    CKoString text;
    text.Format("%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", m_digest[0],
                m_digest[1], m_digest[2], m_digest[3], m_digest[4], m_digest[5], m_digest[6],
                m_digest[7], m_digest[8], m_digest[9], m_digest[10], m_digest[11], m_digest[12],
                m_digest[13], m_digest[14], m_digest[15]);
    return text;
}
