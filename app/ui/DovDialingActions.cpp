// CDovSIPUI's dialling actions: typing into a line, the clear and tab actions, placing and
// hanging up calls, dialling a target from outside, keyboard characters and the clipboard.
#include "DovSIPUI.h"

void CDovSIPUI::AddDialCharacter(char) {}
void CDovSIPUI::UpdateSuggestion(TLineInfo&) {}
void CDovSIPUI::Dial(bool) {}
bool CDovSIPUI::ResolveDialTarget(CKoString&, int& account, int) {
    account = 0;
    return false;
}
void CDovSIPUI::DialTarget(const CKoString&) {}
void CDovSIPUI::OnMainWindowChar(DWORD) {}
void CDovSIPUI::HandleClipboardKeys(DWORD, DWORD) {}
bool CDovSIPUI::CopyDialStringToClipboard() {
    return false;
}
bool CDovSIPUI::PasteFromClipboard() {
    return false;
}
void CDovSIPUI::OnClearPressed() {}
void CDovSIPUI::OnTabPressed() {}
