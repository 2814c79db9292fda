// The SHA-1 message digest (FIPS 180-1) as a C-style core with the context layout and result
// codes of RFC 3174, CKoSHA1, the digest as a byte stream, and HMAC-SHA1 (RFC 2104).
#pragma once
#include "KoStream.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstddef>
#include <cstdint>

// Result codes of the core functions.
constexpr int KO_SHA1_SUCCESS = 0;
constexpr int KO_SHA1_NULL = 1;        // null argument, or the message bit length overflowed
constexpr int KO_SHA1_STATE_ERROR = 3; // input offered after the result was taken

struct KoSHA1Context {
    uint32_t hash[5] = {};  // intermediate hash H0-H4
    uint32_t lengthLow = 0; // message length [bits]
    uint32_t lengthHigh = 0;
    uint32_t blockIndex = 0; // bytes in block [0, 63]
    uint8_t block[64] = {};
    uint32_t computed = 0;  // non-zero once the result was taken
    uint32_t corrupted = 0; // 0 or the code that made the context unusable
};

int KoSHA1Reset(KoSHA1Context* context);
// A length of 0 succeeds at once; else null arguments give KO_SHA1_NULL.
int KoSHA1Input(KoSHA1Context* context, const void* data, size_t length);
// Pads on the first call, then writes H0-H4 big-endian; later calls only rewrite the digest.
int KoSHA1Result(KoSHA1Context* context, uint8_t digest[20]);

// HMAC-SHA1 (RFC 2104, 64-byte block): the 20-byte keyed digest of text under key. A null
// digest does nothing; a null text or key gives 20 zero bytes.
void KoSHA1HMAC(const void* text, size_t textLength, const void* key, size_t keyLength,
                uint8_t digest[20]);

// The SHA-1 digest as a stream: Reset, write the message, Flush, then GetDigest or
// GetDigestString. Flush zeroes the context, so Reset comes before every message.
class CKoSHA1 : public CKoReference, public IKoStream {
public:
    CKoSHA1() { Reset(); }
    ~CKoSHA1() override { Clear(); }
    CKoSHA1(const CKoSHA1&) = delete;
    CKoSHA1& operator=(const CKoSHA1&) = delete;

    KO_REFERENCE_FACE()

    // Zeroes context and digest and starts a new message.
    void Reset();
    // Zeroes context and digest without starting a message.
    void Clear();
    // A digest cannot be read back: always false.
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    // Null data or a length of 0 fail without touching *done; a core error fails with done 0
    // and sticks until Reset.
    bool Write(const void* data, DWORD length, DWORD* done) override;
    // Finishes the digest, then zeroes the context.
    void Flush() override;

    const BYTE* GetDigest() const { return m_digest; }
    // 40 lower-case hexadecimal digits (all zeros before Flush).
    CKoString GetDigestString() const;

    // HMAC-SHA1 of text under key into digest[20] (see KoSHA1HMAC).
    static void HMAC(const void* text, size_t textLength, const void* key, size_t keyLength,
                     BYTE* digest);

private:
    KoSHA1Context m_context;
    BYTE m_digest[20] = {};
};
