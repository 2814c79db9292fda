// Encoder-side G.729 routines: LPC analysis, LSP quantisers, voice activity, pitch and
// codebook searches, gain quantisers and the taming of the pitch gain.
#pragma once

#include "g729Dsp.h"

namespace g729 {

void g729TamingInit(TamingMemory* mem);
int g729TamingTest(int t0, int frac, const TamingMemory* mem);
void g729TamingUpdate(float gain, int t0, TamingMemory* mem);

} // namespace g729
