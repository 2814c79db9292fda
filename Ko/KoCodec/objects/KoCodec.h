// The codec library's public face: the codec table and its lookup, G.711, the saturating mix
// and the module hooks. The codec object and its factory are in KoAudioCodec.h.
#pragma once
#include "KoErrorTexts.h"
#include "KoTypes.h"

#include <cstdint>

// One record of the codec table. Records are constant for the life of the process.
struct STKoCodecDescriptor {
    const char* m_pszName = nullptr;
    uint32_t m_dwCodecID = 0; // voice-library codec id (hvdi.h); 0 in the closing record
    const char* m_pszDescription = nullptr;
    uint8_t m_bAvailable = 0; // 1 for every codec, 0 in the closing record
};

// The table's record for a voice-library codec id; ids outside the table give the "Unknown"
// record (m_bAvailable 0). Never null. Id 5 gives the "u-law" record, never the "G.711" one.
const STKoCodecDescriptor* KoGetCodecDescriptor(int codecId);

// out[i] = a[i] + b[i] clamped to -32768..32767; out may alias a or b.
void KoMixSamples(int16_t out[], const int16_t a[], const int16_t b[], unsigned count);

// ITU-T G.711 on 16-bit linear samples. The array forms convert count items and return count;
// a count below 1 converts nothing and is returned unchanged. Any thread, no state.
uint8_t KoLinearToALaw(int16_t sample);
int16_t KoALawToLinear(uint8_t code);
uint8_t KoLinearToULaw(int16_t sample);
int16_t KoULawToLinear(uint8_t code);
int KoALawEncode(const int16_t in[], uint8_t out[], int count);
int KoALawDecode(const uint8_t in[], int16_t out[], int count);
int KoULawEncode(const int16_t in[], uint8_t out[], int count);
int KoULawDecode(const uint8_t in[], int16_t out[], int count);
// Index of the first of the n ascending segment ends that is >= value; n when none is.
int KoSearchSegment(int value, const int16_t ends[], int n);

// The library's start step: fixes the voice library's speed hints (hvdiHint 1) under the
// library's lock. Returns true.
bool KoCodecStart();

// The codec library's module object (KoCodecModule.h), owned by the application module, which
// stores it here after creating it and clears it (null) after stopping it. Set returns what it
// stored.
class CKoCodecModule;
CKoCodecModule* KoCodecGetModule();
CKoCodecModule* KoCodecSetModule(CKoCodecModule* module);

// The library's error-code map and message table in the module tables' shape: the codec
// library describes no code of its own, so each holds only its closing entry.
const STKoErrorCodeMapEntry* KoCodecGetErrorCodeMap();
const STKoErrorMessageEntry* KoCodecGetErrorMessages();
