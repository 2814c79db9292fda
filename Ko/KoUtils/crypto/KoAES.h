// AES (FIPS 197) with 128-, 192- and 256-bit keys: the block core over expanded round keys,
// and CKoAES, a stream filter that enciphers what is written into it or deciphers what it reads.
#pragma once
#include "KoCipherStream.h"
#include "KoTypes.h"

#include <cstdint>

// Both round-key sets of one key; rounds is 0 until a key was set.
struct KoAESRoundKeys {
    uint32_t rounds = 0;       // 10, 12 or 14
    uint32_t encrypt[64] = {}; // FIPS 197 key expansion, 4 * (rounds + 1) words used
    uint32_t decrypt[64] = {}; // the same in reverse order, prepared for the equivalent
                               // inverse cipher
};

// Expands a key of keyBits (128, 192 or 256) bits; any other size fails and leaves keys unset.
bool KoAESSetKey(const uint8_t* key, uint32_t keyBits, KoAESRoundKeys* keys);
// The cipher and the inverse cipher on one 16-byte block in place. Keys must be set.
void KoAESEncryptBlock(const KoAESRoundKeys& keys, uint8_t block[16]);
void KoAESDecryptBlock(const KoAESRoundKeys& keys, uint8_t block[16]);

// What an open CKoAES holds.
struct KoAESKeyState {
    KoAESRoundKeys keys;
    DWORD keyBits = 0;
    DWORD blockSize = 16;
};

// AES as a stream filter with the key derived from a pass phrase: the first keyBits / 8 bytes
// of SHA-1(pass phrase) followed by MD5(pass phrase). Calling order: open, writes (or
// reads), Flush.
class CKoAES : public CKoCipherStream {
public:
    CKoAES() = default;
    ~CKoAES() override { Flush(); }

    // Flushes any earlier use, then opens for deciphering what source delivers. A null
    // source, key bits other than 128, 192 and 256 or a failed allocation leave the object
    // closed. A null pass phrase counts as empty.
    void OpenRead(const char* passPhrase, IKoStream* source, DWORD keyBits);
    // The same for enciphering into target.
    void OpenWrite(const char* passPhrase, IKoStream* target, DWORD keyBits);

    // Derives the key and expands both round-key sets (whatever the direction).
    static bool MakeKeyState(KoAESKeyState* state, const char* passPhrase, bool encrypt,
                             DWORD keyBits);
    static void EncryptBlock(const KoAESKeyState* state, BYTE* block);
    static void DecryptBlock(const KoAESKeyState* state, BYTE* block);

private:
    void Open(const char* passPhrase, IKoStream* stream, DWORD keyBits, bool encrypt);
    void CipherBlock(BYTE* block) override;
    void DropKey() override;

    KoAESKeyState* m_pKeyState = nullptr;
};
