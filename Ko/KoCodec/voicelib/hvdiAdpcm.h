// IMA (Intel/DVI) 4-bit ADPCM, voice-library codec id 4: 32 kbit/s at 8000 Hz, two samples
// per byte, the earlier sample in the high nibble.
#pragma once
#include <cstdint>

extern "C" {

struct AdpcmState {
    int16_t m_nValue = 0; // predicted value
    int8_t m_nIndex = 0;  // step index, 0..88
};

// Codes count samples into ceil(count / 2) bytes and moves the state on. Returns the byte
// count (0 for count <= 0). An odd count leaves the low nibble of the last byte 0.
int AdpcmEncode(const int16_t* samples, uint8_t* out, int count, AdpcmState* state);
// Decodes byteCount bytes into 2 * byteCount samples and moves the state on. Returns the
// sample count (0 for byteCount <= 0).
int AdpcmDecode(const uint8_t* in, int16_t* out, int byteCount, AdpcmState* state);
}
