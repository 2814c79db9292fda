// CDovSIPUI's line records: creating, finding and dropping them, the selected line, the line
// notifications of the SIP component, the incoming-call rotation and the pending transfers.
// DovSIPUI.h first: Qt's "slots" macro must not meet the interface tables.
#include "DovSIPUI.h"

int DovLineStateMessage(DWORD) {
    return -1;
}
bool DovLineStateFlashes(DWORD) {
    return false;
}
DWORD DovIncomingDisplaySlot(uint64_t, uint64_t, DWORD) {
    return 0;
}
STDovCallButtonsLook DovCallButtonsLookFor(bool, bool, bool, bool, bool) {
    return {};
}
TDovLineInfo::TDovLineInfo(DWORD line, int32_t) : m_dwLine(line) {}

CDovSIPUI::TLineInfo* CDovSIPUI::GetLineInfo(DWORD, bool, bool) {
    return nullptr;
}
void CDovSIPUI::SelectLine(DWORD) {}
DWORD CDovSIPUI::FindFreeLine() const {
    return kDovUINoLine;
}
DWORD CDovSIPUI::FindIdleLine() const {
    return kDovUINoLine;
}
bool CDovSIPUI::IsConferenceActive() const {
    return false;
}
DWORD CDovSIPUI::GetConferenceSecureMode() const {
    return 0;
}
void CDovSIPUI::SetLineFlashing(DWORD, bool) {}
void CDovSIPUI::RotateIncomingDisplay(uint64_t, bool) {}
void CDovSIPUI::UpdateCallButtons() {}
void CDovSIPUI::RefreshCallTimer() {}
bool CDovSIPUI::ProcessPendingTransfers(DWORD, DWORD) {
    return false;
}
void CDovSIPUI::FreeLineInfos() {}
void CDovSIPUI::ClearMeters() {}
bool CDovSIPUI::MenuOffersDialEntry() const {
    return false;
}
HRESULT CDovSIPUI::NotifyLineState(DWORD, DWORD, DWORD, BYTE) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyLineMessage(DWORD, DWORD, const char*) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyLineHungUp(DWORD) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyLineCallerID(DWORD, const char*, const char*, const char*) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyRequestLineSelect(DWORD, BYTE) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyUsingCodec(DWORD, DWORD) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyEnableConferencing(BYTE) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyEnableConferencingForLine(DWORD, BYTE) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifySecureMode(DWORD, DWORD, const char*, const char*) {
    return S_OK;
}
HRESULT CDovSIPUI::NotifyCallRequested(DWORD, DWORD, const char*, const char*) {
    return S_OK;
}
