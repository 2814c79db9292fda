// G.729 encoder entry points (the encoder itself is not built yet: creation fails).
#include "g729.h"

namespace g729 {

g729EncoderState* g729EncoderCreate()
{
    return nullptr;
}

void g729EncoderFree(g729EncoderState* /*st*/) {}

int g729EncodeFrame(int /*dtx*/, const int16_t* /*pcm*/, int* /*prm*/, uint8_t* /*out*/,
                    g729EncoderState* /*st*/, int /*payloadMode*/)
{
    return 0;
}

} // namespace g729
