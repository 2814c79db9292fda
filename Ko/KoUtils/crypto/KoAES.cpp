// CKoAES: the pass-phrase key (SHA-1 then MD5 of the text) and the stream filter over AES.
#include "KoAES.h"

#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoMD5.h"
#include "KoSHA1.h"

#include <cstring>
#include <new>
#include <string.h> // explicit_bzero

bool CKoAES::MakeKeyState(KoAESKeyState* state, const char* passPhrase, bool encrypt,
                          DWORD keyBits) {
    (void)encrypt; // both round-key sets are always built
    if (state == nullptr) return false;
    *state = KoAESKeyState{};
    if (passPhrase == nullptr) passPhrase = "";

    // Key material: SHA-1 digest (20 bytes) then MD5 digest (16 bytes) of all the text's bytes.
    BYTE material[36];
    CKoSHA1 sha1;
    sha1.Reset();
    sha1.WriteString(passPhrase);
    sha1.Flush();
    std::memcpy(material, sha1.GetDigest(), 20);
    CKoMD5 md5;
    md5.Reset();
    md5.WriteString(passPhrase);
    md5.Flush();
    std::memcpy(material + 20, md5.GetDigest(), 16);
    sha1.Reset();
    md5.Reset();

    bool ok = KoAESSetKey(material, keyBits, &state->keys);
    explicit_bzero(material, sizeof material);
    if (!ok) return false;
    state->keyBits = keyBits;
    state->blockSize = 16;
    return true;
}

void CKoAES::EncryptBlock(const KoAESKeyState* state, BYTE* block) {
    KoAESEncryptBlock(state->keys, block);
}

void CKoAES::DecryptBlock(const KoAESKeyState* state, BYTE* block) {
    KoAESDecryptBlock(state->keys, block);
}

void CKoAES::OpenRead(const char* passPhrase, IKoStream* source, DWORD keyBits) {
    Open(passPhrase, source, keyBits, false);
}

void CKoAES::OpenWrite(const char* passPhrase, IKoStream* target, DWORD keyBits) {
    Open(passPhrase, target, keyBits, true);
}

void CKoAES::Open(const char* passPhrase, IKoStream* stream, DWORD keyBits, bool encrypt) {
    OpenWithKey(stream, encrypt, m_pKeyState, [&](KoAESKeyState* state) {
        return MakeKeyState(state, passPhrase, encrypt, keyBits);
    });
}

void CKoAES::CipherBlock(BYTE* block) {
    if (IsReading())
        DecryptBlock(m_pKeyState, block);
    else
        EncryptBlock(m_pKeyState, block);
}

void CKoAES::DropKey() {
    if (m_pKeyState == nullptr) return;
    explicit_bzero(m_pKeyState, sizeof *m_pKeyState); // no key material in freed memory
    KoFree(&m_pKeyState);
}
