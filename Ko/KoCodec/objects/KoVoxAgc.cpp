// CVoxImpl and CAgcImpl: the voice library's VOX and AGC states behind reference-counted
// objects for the media engine. While inactive, a VOX reports voice and an AGC passes
// samples unchanged, so a failed activation never silences a call.
#include "KoErrorSink.h"
#include "KoObjectControl.h"
#include "KoSignalObjects.h"
#include "hvdiVox.h"

namespace {

// The constructor only stores the settings; Activate allocates the detector. The detection calls
// test m_bInactive first, so they pass m_pVox on only between a successful Activate and
// Deactivate.
class CVoxImpl : public CKoReference, public IKoVox, public IObjectControl {
public:
    CVoxImpl(int hangover, int threshold) : m_nHangover(hangover), m_nThreshold(threshold) {}
    CVoxImpl(const CVoxImpl&) = delete;
    CVoxImpl& operator=(const CVoxImpl&) = delete;

    KO_REFERENCE_FACE()

    bool IsVoice(const int16_t* samples, int count, int* level) override {
        try {
            // While inactive the call returns true without touching *level, so a caller that reads
            // the level must initialise it.
            return m_bInactive || hvdiVOX(m_pVox, samples, count, level) > 0;
        } catch (...) {
            KO_LOG_FATAL();
            return true;
        }
    }
    bool Silence(int count) override { return m_bInactive || hvdiVOXSilence(m_pVox, count) > 0; }
    void ForceLastWasVoice(bool voice, int count) override {
        if (!m_bInactive) KohvdiVOX_ForceLastWasVoice(m_pVox, voice, count);
    }
    int Activate() override {
        m_pVox = hvdiNewVOX(m_nHangover, m_nThreshold);
        // A non-zero result makes KoMakeActiveObject discard the object; m_bInactive is still true
        // at this point.
        if (m_pVox == nullptr) return 255;
        m_bInactive = false;
        return 0;
    }
    // Runs twice when activation fails, once from the factory and once from the destructor.
    // Clearing the pointer makes the second call a harmless delete of null.
    void Deactivate() override {
        hvdiDeleteVOX(m_pVox);
        m_pVox = nullptr;
        m_bInactive = true;
    }

protected:
    ~CVoxImpl() override { Deactivate(); }

private:
    hvdiVoxState* m_pVox = nullptr;
    int m_nHangover = 0;
    int m_nThreshold = 0;
    bool m_bInactive = true;
};

// Follows the same life cycle as CVoxImpl: the level is stored first, and the gain state exists
// only once Activate has succeeded.
class CAgcImpl : public CKoReference, public IKoAgc, public IObjectControl {
public:
    explicit CAgcImpl(float level) : m_fLevel(level) {}
    CAgcImpl(const CAgcImpl&) = delete;
    CAgcImpl& operator=(const CAgcImpl&) = delete;

    KO_REFERENCE_FACE()

    bool Process(int16_t* samples, int count) override {
        try {
            if (!m_bInactive) hvdiAGC(m_pAgc, samples, count);
        } catch (...) {
            KO_LOG_FATAL();
        }
        // The result is true even while inactive or after a logged exception, so it does not tell
        // whether gain was applied.
        return true;
    }
    int Activate() override {
        m_pAgc = hvdiNewAGC(m_fLevel);
        if (m_pAgc == nullptr) return 255;
        m_bInactive = false;
        return 0;
    }
    void Deactivate() override {
        hvdiDeleteAGC(m_pAgc);
        m_pAgc = nullptr;
        m_bInactive = true;
    }

protected:
    ~CAgcImpl() override { Deactivate(); }

private:
    float m_fLevel = 0;
    hvdiAgcState* m_pAgc = nullptr;
    bool m_bInactive = true;
};

} // namespace

IKoVox* KoCreateVox(int hangover, int threshold) {
    return KoMakeActiveObject<CVoxImpl, IKoVox>(hangover, threshold);
}

// The caller receives only the IKoAgc face, which has no Activate or Deactivate, so the gain state
// lasts until the object is destroyed.
IKoAgc* KoCreateAgc(float level) {
    return KoMakeActiveObject<CAgcImpl, IKoAgc>(level);
}
