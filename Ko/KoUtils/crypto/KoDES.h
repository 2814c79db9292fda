// DES (FIPS 46) and the triple forms built on it: the block core over key schedules, and
// CKoDES, a stream filter that enciphers what is written into it or deciphers what it reads.
#pragma once
#include "KoCipherStream.h"
#include "KoTypes.h"

#include <cstdint>

// One DES key schedule: the 16 round keys in the order a pass applies them (so the schedule
// itself fixes the direction), each as its eight 6-bit groups. All zero: a pass that is its own
// inverse.
struct KoDESSchedule {
    uint8_t round[16][8] = {};
};

// The schedule of an 8-byte key (parity bits ignored) for enciphering or deciphering.
void KoDESSetKey(const uint8_t key[8], bool encrypt, KoDESSchedule* schedule);
// One DES pass over an 8-byte block in place; byte 0 is the most significant.
void KoDESPass(const KoDESSchedule& schedule, uint8_t block[8]);

// The three schedules of the triple forms, applied first to third.
struct KoDESKeySet {
    KoDESSchedule first;
    KoDESSchedule second;
    KoDESSchedule third;
};

// Two-key set-up of key[0..15] in the given direction: first = key[0..7], second = key[8..15]
// in the opposite direction, third = first.
void KoDESSetKey2(const uint8_t key[16], bool encrypt, KoDESKeySet* keys);
// Three-key set-up of key[0..23] (encrypt-decrypt-encrypt); deciphering runs the keys in
// reverse, so the two set-ups of one key undo each other.
void KoDESSetKey3(const uint8_t key[24], bool encrypt, KoDESKeySet* keys);

// The block forms, in place. Mode 1: 8 bytes, three passes. Mode 2: 16 bytes, mode 3: 24 bytes,
// each 8-byte part passed under every schedule with the halves exchanged between neighbouring
// parts between the passes. The direction lies in the schedules.
void KoDESBlock8(const KoDESKeySet& keys, uint8_t block[8]);
void KoDESBlock16(const KoDESKeySet& keys, uint8_t block[16]);
void KoDESBlock24(const KoDESKeySet& keys, uint8_t block[24]);

// What an open CKoDES holds: the three schedules and the block form in use.
struct KoDESKeyState {
    KoDESKeySet keys;
    BYTE defaultKey[24] = {}; // the key the pass-phrase derivation starts from
    DWORD blockMode = 0;      // 1, 2 or 3
    DWORD blockSize = 0;      // 8 * blockMode
};

// DES as a stream filter with the key derived from a pass phrase. Key modes: 1 single DES
// (an 8-byte key), 2 two-key and 3 three-key triple DES. Block modes 1, 2, 3: 8-, 16- and
// 24-byte blocks. Every user passes 3 and 3. Calling order: open, writes (or reads), Flush.
class CKoDES : public CKoCipherStream {
public:
    CKoDES() = default;
    ~CKoDES() override { Flush(); }

    // Flushes any earlier use, then opens for deciphering what source delivers. A null
    // source, an unknown mode (or single DES with a wide block, which cannot be deciphered) or
    // a failed allocation leave the object closed. A null pass phrase counts as empty.
    void OpenRead(const char* passPhrase, IKoStream* source, int keyMode, int blockMode);
    // The same for enciphering into target.
    void OpenWrite(const char* passPhrase, IKoStream* target, int keyMode, int blockMode);

    // Derives the key from the pass phrase (7 bits of every byte) and builds the schedules for
    // the direction. False for the mode combinations OpenRead refuses.
    static bool MakeKeyState(KoDESKeyState* state, const char* passPhrase, bool encrypt,
                             int keyMode, int blockMode);

private:
    void Open(const char* passPhrase, IKoStream* stream, int keyMode, int blockMode, bool encrypt);
    void CipherBlock(BYTE* block) override;
    void DropKey() override;

    KoDESKeyState* m_pKeyState = nullptr;
};
