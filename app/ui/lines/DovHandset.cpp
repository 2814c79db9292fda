// CDovSIPUI's hook: off hook and on hook from the window or a USB handset, the hook flash
// that moves to the next call or hangs up after a second, the handset's ring, and the
// push-to-talk key polled by the tick.
#include "DovSIPUI.h"

#include "DovKeys.h"

namespace {
constexpr uint64_t kHookFlashMs = 1000;
} // namespace

HRESULT CDovSIPUI::NotifyOffHook() {
    if (!m_bShuttingDown) OnOffHook(true);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyOnHook() {
    if (!m_bShuttingDown) OnOnHook(true);
    return S_OK;
}

void CDovSIPUI::OnOffHook(bool fromHandset) {
    if (m_bOffHook) {
        UpdateHandsetRing();
        return;
    }
    m_bOffHook = true;
    if (DovGetSettingInt("settings:USBOffHookPopToTop", 0) != 0) m_bBringToFront = true;
    SendHandsetRing(false);
    if (!fromHandset) {
        UpdateHandsetRing();
        return;
    }
    // Lifting the handset answers the lowest ringing line.
    for (DWORD line = 1; line <= m_dwTotalLines; ++line) {
        const TLineInfo* record = GetLineInfo(line, true, false);
        if (record != nullptr && DovIsIncomingLineState(record->m_eState)) {
            SelectLine(line);
            m_qwHookFlashTime = 0;
            UpdateHandsetRing();
            return;
        }
    }
    if (m_qwHookFlashTime != 0) {
        // A hook flash: on to the next line with a call, else to an idle line.
        m_qwHookFlashTime = 0;
        if (m_dwActiveLine != kDovUINoLine) {
            for (DWORD step = 1; step < m_dwTotalLines; ++step) {
                const DWORD line = (m_dwActiveLine - 1 + step) % m_dwTotalLines + 1;
                if (GetLineInfo(line, true, false) != nullptr) {
                    SelectLine(line);
                    UpdateHandsetRing();
                    return;
                }
            }
        }
        if (const DWORD idle = FindIdleLine(); idle != kDovUINoLine) {
            GetLineInfo(idle, false, true);
            UpdateHandsetRing();
            return;
        }
    }
    if (m_dwSelectedLine == kDovUINoLine) {
        if (GetLineInfo(m_dwActiveLine, true, false) == nullptr)
            SelectLine(m_dwActiveLine);
        else if (const DWORD idle = FindIdleLine(); idle != kDovUINoLine)
            GetLineInfo(idle, false, true);
    }
    UpdateHandsetRing();
}

void CDovSIPUI::OnOnHook(bool fromHandset) {
    if (m_bOffHook) {
        m_bOffHook = false;
        SendHandsetRing(false);
        if (fromHandset) {
            if (DovGetSettingInt("settings:USBHangUpInsteadOfFlash", 0) == 0) {
                // Maybe a hook flash: the tick hangs up if the handset stays down.
                m_qwHookFlashTime = GetNow();
                if (m_dwSelectedLine != kDovUINoLine) {
                    if (TLineInfo* record = GetLineInfo(m_dwSelectedLine, true, false)) {
                        record->m_bHangUpOnFlashTimeout = true;
                        SelectLine(kDovUINoLine);
                    }
                }
            } else if (m_dwSelectedLine != kDovUINoLine) {
                if (DovGetSettingInt("settings:USBOnHookMinimize", 0) != 0 && m_pWindow != nullptr)
                    m_pWindow->hide();
                if (GetLineInfo(m_dwSelectedLine, true, false) != nullptr &&
                    m_pSIPProtocol != nullptr)
                    m_pSIPProtocol->RequestLineHangup(m_dwActiveLine);
            }
        }
    }
    UpdateHandsetRing();
}

void CDovSIPUI::CheckHookFlash(uint64_t now) {
    if (m_bShuttingDown) return;
    UpdateHandsetRing();
    if (m_qwHookFlashTime == 0 || now <= m_qwHookFlashTime + kHookFlashMs) return;
    if (m_dwActiveLine != kDovUINoLine) {
        if (DovGetSettingInt("settings:USBOnHookMinimize", 0) != 0 && m_pWindow != nullptr)
            m_pWindow->hide();
        const TLineInfo* record = GetLineInfo(m_dwActiveLine, true, false);
        if (record != nullptr && record->m_bHangUpOnFlashTimeout && m_pSIPProtocol != nullptr)
            m_pSIPProtocol->RequestLineHangup(m_dwActiveLine);
    }
    m_qwHookFlashTime = 0;
}

void CDovSIPUI::UpdateHandsetRing() {
    if (m_pUSB == nullptr) return;
    bool ring = false;
    if (!m_bOffHook)
        for (DWORD line = 1; line <= m_dwTotalLines && !ring; ++line) {
            const TLineInfo* record = GetLineInfo(line, true, false);
            ring = record != nullptr && DovIsIncomingLineState(record->m_eState);
        }
    SendHandsetRing(ring);
}

// Every tick works the ring state out again; the handset's component, on a thread of its
// own, hears of it only when it changed, so an idle phone does not wake it every tick.
void CDovSIPUI::SendHandsetRing(bool ring) {
    if (m_pUSB == nullptr || m_nHandsetRingSent == int(ring)) return;
    m_nHandsetRingSent = int(ring);
    m_pUSB->NotifyRing(ring);
}

void CDovSIPUI::PollPushToTalkKey() {
    const DWORD key = m_view.m_skin.m_dwPushToTalkKey;
    const bool held = DovIsKeyHeld(key);
    if (!m_bPushToTalkKeyDown && held) {
        m_bPushToTalkKeyDown = true;
        OnMainWindowKeyDown(key, 0);
    } else if (m_bPushToTalkKeyDown && !held) {
        m_bPushToTalkKeyDown = false;
        OnMainWindowKeyUp(key, 0);
    }
}
