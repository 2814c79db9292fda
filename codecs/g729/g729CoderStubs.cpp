// Temporary: Annex B/E encoder steps not built yet.
#include "g729EncoderParts.h"

namespace g729 {

int g729DetectVoice(int, FrameAnalysis*, g729EncoderState*) { return 1; }
void g729BackwardAnalysis(const float*, float*, g729EncoderState*) {}
int g729LpcModeDecision(const FrameAnalysis*, const float*, const float*, g729EncoderState*) { return 0; }
void g729CodebookSearchE(int, const float*, const float*, int, float, float* code, float* y, int* p,
                         g729EncoderState*)
{
    g729Zero(code, kSubframe);
    g729Zero(y, kSubframe);
    for (int i = 0; i < 5; i++)
        p[i] = 0;
}
void codeInactiveFrame(int* prm, FrameAnalysis*, float*, g729EncoderState*) { prm[0] = 0; }

} // namespace g729
