/* The voice library's C interface, exported by softdial (exports.list): codec states, the
 * voice packet format, bare codec frames, voice detection, gain control, rate conversion and
 * packet encryption. Usable from C and C++. */
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Voice-library codec ids. An id travels as one byte; only the low 8 bits of an int count. */
enum {
    HVDI_CODEC_NONE = 0,
    HVDI_CODEC_LPC10 = 1,     /* LPC-10 2.4 kbit/s: 180 samples -> 7 bytes */
    HVDI_CODEC_LPC = 2,       /* LPC 4.8 kbit/s: 160 samples -> 12 bytes */
    HVDI_CODEC_GSM = 3,       /* GSM 06.10 full rate: 160 samples -> 33 bytes */
    HVDI_CODEC_ADPCM = 4,     /* IMA ADPCM: any count, 3-byte state prefix, 2 samples per byte */
    HVDI_CODEC_ULAW = 5,      /* G.711 µ-law: any count, 1 byte per sample */
    HVDI_CODEC_OPENLPC14 = 6, /* OpenLPC 1.4 kbit/s: 320 samples -> 7 bytes */
    HVDI_CODEC_OPENLPC18 = 7, /* OpenLPC 1.8 kbit/s: 250 samples -> 7 bytes */
    HVDI_CODEC_CELP45 = 8,    /* CELP 4.5 kbit/s: 240 samples -> 17 bytes */
    HVDI_CODEC_CELP30 = 9,    /* CELP 3.0 kbit/s: 360 samples -> 17 bytes */
    HVDI_CODEC_CELP23 = 10,   /* CELP 2.3 kbit/s: 480 samples -> 17 bytes */
    HVDI_CODEC_ALAW = 11,     /* G.711 A-law: any count, 1 byte per sample */
    HVDI_CODEC_LAST = 11
};

/* One encoder or decoder (the same record serves both). Belongs to one thread at a time. */
typedef struct hvdiCodecState hvdiCodecState;
/* A packet encryption key; read-only once made, may be shared between states. The cipher is
 * obfuscation, not security (see hvdiBlowfish.h). */
typedef struct hvdiEncryptionKey hvdiEncryptionKey;
typedef struct hvdiVoxState hvdiVoxState;
typedef struct hvdiAgcState hvdiAgcState;
typedef struct hvdiRateState hvdiRateState;

/* Codec states. New: a state without a codec, null when out of memory. Delete: null ignored;
 * use the function of the side the state was used for. */
hvdiCodecState* hvdiNewEncState(void);
hvdiCodecState* hvdiNewDecState(void);
void hvdiDeleteEncState(hvdiCodecState* state);
void hvdiDeleteDecState(hvdiCodecState* state);

/* Selects the encoder's codec. Returns the samples per frame (0 for a codec that takes any
 * count, and for an id outside 1..11, which selects no coder), or -1 when the coder cannot be
 * set up (out of memory, or a coder this build does not have); the state then has no codec. */
int hvdiEncStateSetCodec(hvdiCodecState* state, int codecId);
/* The decoder's current codec id (the codec of the last packet it took), 0 when none. */
int hvdiDecStateGetCodec(const hvdiCodecState* state);

/* Voice packets: 2-byte sequence number, codec byte (bit 7: payload encrypted), 2-byte total
 * length, then a 2-byte sample count and the coded block; all fields big-endian.
 * Encode: codes sampleCount samples (frame codecs: whole frames only) into out; with a key the
 * payload is encrypted and bit 7 of the codec byte set. Returns the packet length, 0 when out
 * is too small or the state has no usable codec (nothing written, sequence unchanged).
 * Decode: an encrypted payload is decrypted when a key is given (decoded as it stands
 * otherwise). Returns the samples written into out (at most outCapacity), 0 for a packet that
 * is short, older than the last one taken, of an unknown codec or malformed. The packet is
 * never written to. */
int hvdiPacketEncode(uint8_t* out, int sampleCount, const int16_t* samples, int outSize,
                     const hvdiEncryptionKey* key, hvdiCodecState* state);
int hvdiPacketDecode(const uint8_t* packet, int length, int16_t* out, int outCapacity,
                     const hvdiEncryptionKey* key, hvdiCodecState* state);
/* True when the buffer is a whole voice packet: at least 5 bytes, codec 1..11 (bit 7 aside),
 * and the total-length field equal to length. */
bool hvdiPacketIsVoice(const uint8_t* buffer, int length);

/* Bare frames: the coded block alone, with no header and no sample count.
 * Encode: the room needed in outSize is (count / frame) x frame bytes for GSM, LPC and OpenLPC,
 * 2 bytes more for CELP, count + 2 for G.711 and 3 + ceil(count / 2) for ADPCM. With a key
 * the output is encrypted; nothing marks it. Returns the bytes written, 0 when the room is
 * missing or nothing was coded.
 * Decode: with reset set the decoder first returns to its initial state (after lost packets);
 * with a key the input is taken as encrypted. Decodes the whole frames of the input in order
 * (a GSM frame with a bad signature is skipped) as far as outCapacity allows; a trailing part
 * shorter than a frame is ignored; an ADPCM block under 3 bytes gives nothing. Returns the
 * samples written. The input is never written to. */
int KoSinglePacketEncode(uint8_t* out, int sampleCount, const int16_t* samples, int outSize,
                         const hvdiEncryptionKey* key, hvdiCodecState* state);
int KoSinglePacketDecode(bool reset, const uint8_t* in, int length, int16_t* out, int outCapacity,
                         const hvdiEncryptionKey* key, hvdiCodecState* state);

/* Speed hints, process-wide, meant for start-up: 1: CELP search 256, GSM LTP cut off;
 * 2: 128 and on; 3: 32 and on; 4: CELP search = value. Other hints change nothing. */
void hvdiHint(int hint, int value);

/* out[i] = sum of inputs[k][i] over the inputCount inputs, clamped to -32768..32767; 0 with no
 * inputs. A sampleCount below 1 does nothing. */
void hvdiMix(int16_t* out, const int16_t* inputs[], int inputCount, int sampleCount);

/* Voice detection with a hangover [samples]. hvdiVOX: 1 voice, 0 silence; *level (when not
 * null) receives the measured level. hvdiVOXSilence: counts a block the caller treats as
 * silence; 1 while the hangover runs. ForceLastWasVoice: voice true runs count samples of
 * hangover (0: the full hangover), false ends it. Delete: null ignored. */
hvdiVoxState* hvdiNewVOX(int hangover, int threshold);
int hvdiVOX(hvdiVoxState* state, const int16_t* samples, int count, int* level);
int hvdiVOXSilence(hvdiVoxState* state, int count);
void KohvdiVOX_ForceLastWasVoice(hvdiVoxState* state, bool voice, int count);
void hvdiDeleteVOX(hvdiVoxState* state);

/* Gain control towards a target peak of level (0.5..1.0) of full scale, in place. */
hvdiAgcState* hvdiNewAGC(float level);
void hvdiAGC(hvdiAgcState* state, int16_t* samples, int count);
void hvdiDeleteAGC(hvdiAgcState* state);

/* Rate conversion between positive integer rates [Hz]. On entry *inputCount samples are in
 * `in` and *outputCount fit in `out`; on return they hold the samples consumed and written. */
hvdiRateState* hvdiNewRate(int inputRate, int outputRate);
void hvdiRateFlow(hvdiRateState* state, const int16_t* in, int16_t* out, int* inputCount,
                  int* outputCount);
void hvdiDeleteRate(hvdiRateState* state);

/* A packet key from a pass phrase (null for a null phrase or when out of memory). */
hvdiEncryptionKey* hvdiNewEncryptionKey(const char* passPhrase);
void hvdiDeleteEncryptionKey(hvdiEncryptionKey* key);

#ifdef __cplusplus
}
#endif
