// The MD5 message digest (RFC 1321): a C-style core over a context record, and CKoMD5, the
// digest as a byte stream (write the message, flush, read the digest).
#pragma once
#include "KoStream.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstddef>
#include <cstdint>

// MD5 running state. Host byte order; the chaining words are A, B, C, D of RFC 1321.
struct KoMD5Context {
    uint32_t state[4] = {};
    uint8_t buffer[64] = {};
    uint32_t buffered = 0;  // bytes waiting in buffer [0, 63]
    uint32_t countLow = 0;  // bytes hashed so far, low word
    uint32_t countHigh = 0; // and high word
};

void KoMD5Init(KoMD5Context* context);
// Hashes length bytes of data; whole blocks are taken where they lie, only a tail is copied.
void KoMD5Update(KoMD5Context* context, const void* data, size_t length);
// Pads, appends the bit length and writes the 16-byte digest. The context is left finished.
void KoMD5Final(uint8_t digest[16], KoMD5Context* context);

// The MD5 digest as a stream: Reset, write the message, Flush, then GetDigest or
// GetDigestString. Reset again before the next message. Nothing is allocated while hashing.
class CKoMD5 : public CKoReference, public IKoStream {
public:
    CKoMD5() { Reset(); }
    ~CKoMD5() override { Reset(); }
    CKoMD5(const CKoMD5&) = delete;
    CKoMD5& operator=(const CKoMD5&) = delete;

    KO_REFERENCE_FACE()

    // Zeroes context and digest and starts a new message.
    void Reset();
    // A digest cannot be read back: always false.
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    // Hashes the bytes; *done = length. A length of 0 succeeds; null data with a length fails.
    bool Write(const void* data, DWORD length, DWORD* done) override;
    // Finishes the digest.
    void Flush() override;

    const BYTE* GetDigest() const { return m_digest; }
    // 32 lower-case hexadecimal digits, first byte first (all zeros before Flush).
    CKoString GetDigestString() const;

private:
    BYTE m_digest[16] = {};
    KoMD5Context m_context;
};
