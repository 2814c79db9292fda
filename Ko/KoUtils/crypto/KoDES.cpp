// CKoDES: the pass-phrase key derivation and the stream filter over the DES block forms.
#include "KoDES.h"

#include "KoAlloc.h"
#include "KoErrorSink.h"

#include <cstring>
#include <new>
#include <string.h> // explicit_bzero

namespace {

// The 24-byte key the d3des package derives pass-phrase keys from (an algorithm constant).
constexpr BYTE kDerivationKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
                                     0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};

void BlockForm(const KoDESKeySet& keys, BYTE* block, int width) {
    if (width == 8)
        KoDESBlock8(keys, block);
    else if (width == 16)
        KoDESBlock16(keys, block);
    else
        KoDESBlock24(keys, block);
}

// An n-byte key (n = 8 * keyMode): starting from the derivation key, XOR in up to n pass-phrase
// bytes (top bits cleared) and encipher the key with itself as one block under the derivation
// key, at least once and until the pass phrase is used up.
void DeriveKey(const BYTE* derivationKey, const char* passPhrase, int keyMode, BYTE* key) {
    const int n = 8 * keyMode;
    KoDESKeySet derivation;
    if (keyMode == 3)
        KoDESSetKey3(derivationKey, true, &derivation);
    else
        KoDESSetKey2(derivationKey, true, &derivation);
    std::memcpy(key, derivationKey, size_t(n));
    const auto* p = reinterpret_cast<const BYTE*>(passPhrase);
    bool first = true;
    while (*p != 0 || first) {
        for (int i = 0; i < n && *p != 0; ++i)
            key[i] ^= *p++ & 0x7F;
        BlockForm(derivation, key, n);
        first = false;
    }
    explicit_bzero(&derivation, sizeof derivation);
}

} // namespace

bool CKoDES::MakeKeyState(KoDESKeyState* state, const char* passPhrase, bool encrypt, int keyMode,
                          int blockMode) {
    if (state == nullptr || keyMode < 1 || keyMode > 3 || blockMode < 1 || blockMode > 3)
        return false;
    // With one key the middle passes cancel only in the 8-byte form; a wide block under a
    // single key could not be deciphered.
    if (keyMode == 1 && blockMode != 1) return false;
    *state = KoDESKeyState{};
    std::memcpy(state->defaultKey, kDerivationKey, sizeof kDerivationKey);

    BYTE key[24] = {};
    DeriveKey(state->defaultKey, passPhrase != nullptr ? passPhrase : "", keyMode, key);
    if (keyMode == 1)
        KoDESSetKey(key, encrypt, &state->keys.first);
    else if (keyMode == 2)
        KoDESSetKey2(key, encrypt, &state->keys);
    else
        KoDESSetKey3(key, encrypt, &state->keys);
    explicit_bzero(key, sizeof key);

    state->blockMode = DWORD(blockMode);
    state->blockSize = 8 * DWORD(blockMode);
    return true;
}

void CKoDES::OpenRead(const char* passPhrase, IKoStream* source, int keyMode, int blockMode) {
    Open(passPhrase, source, keyMode, blockMode, false);
}

void CKoDES::OpenWrite(const char* passPhrase, IKoStream* target, int keyMode, int blockMode) {
    Open(passPhrase, target, keyMode, blockMode, true);
}

void CKoDES::Open(const char* passPhrase, IKoStream* stream, int keyMode, int blockMode,
                  bool encrypt) {
    OpenWithKey(stream, encrypt, m_pKeyState, [&](KoDESKeyState* state) {
        return MakeKeyState(state, passPhrase, encrypt, keyMode, blockMode);
    });
}

void CKoDES::CipherBlock(BYTE* block) {
    BlockForm(m_pKeyState->keys, block, int(m_pKeyState->blockSize));
}

void CKoDES::DropKey() {
    if (m_pKeyState == nullptr) return;
    explicit_bzero(m_pKeyState, sizeof *m_pKeyState); // no key material in freed memory
    KoFree(&m_pKeyState);
}
