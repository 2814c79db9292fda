// The codec library's signal objects for the media engine: voice detection (IKoVox), gain
// control (IKoAgc) and loss concealment (IKoConcealment), each reference counted and made
// active by its factory. Each object belongs to its owner's thread.
#pragma once
#include "KoReference.h"

#include <cstdint>

class IKoVox : public IKoReference {
public:
    // True for voice (and while the hangover runs); *level (when given) gets the measured
    // mean magnitude.
    virtual bool IsVoice(const int16_t* samples, int count, int* level) = 0;
    // Counts a block the caller treats as silence against the hangover; true while it runs.
    virtual bool Silence(int count) = 0;
    // voice false ends the hangover; voice true runs count samples of it (0: all of it).
    virtual void ForceLastWasVoice(bool voice, int count) = 0;

protected:
    ~IKoVox() = default;
};

class IKoAgc : public IKoReference {
public:
    // Scales the samples in place towards the target peak; returns true.
    virtual bool Process(int16_t* samples, int count) = 0;

protected:
    ~IKoAgc() = default;
};

class IKoConcealment : public IKoReference {
public:
    // Keeps the newest samples of a played block as history.
    virtual void Store(const int16_t* samples, uint32_t count) = 0;
    // Writes count samples that continue the history across a lost block.
    virtual void Conceal(int16_t* out, uint32_t count) = 0;

protected:
    ~IKoConcealment() = default;
};

// Each returns a new active object (the caller owns its one reference and ends it with
// Release), or null when memory runs out.
IKoVox* KoCreateVox(int hangover, int threshold); // hangover [samples]
IKoAgc* KoCreateAgc(float level);                 // target peak, 0.5 .. 1.0 of full scale
IKoConcealment* KoCreateConcealment(uint32_t history, uint32_t limit); // history [samples]
