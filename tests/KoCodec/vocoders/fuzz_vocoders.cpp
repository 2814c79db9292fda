// Fuzz target: any bytes fed as frames to every vocoder decoder, in every frame size.
#include "hvdiCelp.h"
#include "hvdiLpc.h"
#include "hvdiOpenLpc.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

// Feeds the same bytes to three decoders in turn. The first byte picks the frame sizes: CELP gets
// 240, 360 or 480 samples, OpenLPC 250 or 320. Each loop takes whole frames only and drops a short
// tail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int variant = data[0] % 3;
    data++;
    size--;
    std::vector<int16_t> out(480);
    LpcDecoderState* lpc = LpcNewDecoder();
    LpcInitDecoder(lpc);
    for (size_t i = 0; i + 12 <= size; i += 12)
        LpcDecodeFrame(data + i, out.data(), lpc);
    std::free(lpc);

    OpenLpcDecoderState* open = OpenLpcNewDecoder();
    OpenLpcInitDecoder(open, variant == 0 ? 250 : 320);
    for (size_t i = 0; i + 7 <= size; i += 7)
        OpenLpcDecodeFrame(data + i, out.data(), open);
    std::free(open);

    CelpDecoderState* celp = CelpNewDecoder();
    CelpInitDecoder(celp, 240 + 120 * variant);
    for (size_t i = 0; i + 17 <= size; i += 17)
        CelpDecodeFrame(data + i, out.data(), celp);
    // A non-finite value need not crash by itself, so abort turns it into a failure the fuzzer
    // reports.
    for (float m : celp->acb) {
        if (!std::isfinite(m)) std::abort();
    }
    CelpFree(celp);
    return 0;
}
