// DES (FIPS 46) and the triple forms built on it: the block core over key schedules, and
// CKoDES, a stream filter that enciphers what is written into it or deciphers what it reads.
#pragma once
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
