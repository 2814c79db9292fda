// CDovSIPProtocol: the conference of the lines in a call. Turning it on makes every line in a
// call a member (only the secure ones while a secure call exists), and the UI and the audio
// manager mix the members.
#include "DovSIPProtocol.h"

namespace {

constexpr uint32_t kSecure = 2;

} // namespace

HRESULT CDovSIPProtocol::RequestEnableConferencing(BYTE enable) {
    KoAssertOwnerThread(this);
    const bool peers = m_pUI != nullptr && m_pAudio != nullptr;
    const bool secure = HasSecureLine();
    int members = 0;
    int candidates = 0;
    // A secure call is joined to others only when the settings allow it, and then only to
    // other secure calls: the conference mixes everyone's audio.
    if (peers && enable != 0 && (!secure || m_bAutoConferenceSecureLines)) {
        for (const auto& node : m_mapLinesByNumber) {
            const TLineInfo* line = node.value;
            if (line->m_bReleased) continue;
            if (line->m_bConferenceMember)
                ++members;
            else if (DovIsLineStateInCall(line->m_dwState) &&
                     (!secure || line->m_dwSecureState == kSecure))
                ++candidates;
        }
    }
    bool on = false;
    bool dropSelection = false;
    if (peers && members + candidates >= 2 && candidates >= 1) {
        on = true;
        dropSelection = true;
    } else if (peers && members >= 2 && m_bConferencing) {
        return S_OK; // nothing to add: the conference stays as it is
    } else if (peers) {
        dropSelection = IsSelectionInConference();
    }

    if (dropSelection) {
        // No line is selected while the conference runs: the audio manager mixes the members
        // itself, so it is not focused on one of them.
        m_dwSelectedLine = kDovNoLine;
        if (on) {
            m_pUI->NotifyEnableConferencing(1);
            m_pAudio->RequestEnableConferencing(1);
        }
    }
    for (const auto& node : m_mapLinesByNumber) {
        TLineInfo* line = node.value;
        if (line->m_bReleased || !DovIsLineStateInCall(line->m_dwState)) {
            line->m_bConferenceMember = false;
            continue;
        }
        line->m_bConferenceMember = on && (!secure || line->m_dwSecureState == kSecure);
        if (!line->m_bConferenceMember) continue;
        m_pUI->NotifyEnableConferencingForLine(line->m_dwLine, 1);
        m_pAudio->RequestEnableConferencingForLine(line->m_dwLine, 1);
    }
    if (on) {
        m_bConferencing = true;
        return S_OK;
    }
    if (m_pUI != nullptr) m_pUI->NotifyEnableConferencing(0);
    if (m_pAudio != nullptr) m_pAudio->RequestEnableConferencing(0);
    m_bConferencing = false;
    return S_OK;
}
