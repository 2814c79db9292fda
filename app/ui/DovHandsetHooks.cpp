// Placeholders of the handset hook logic and the tooltip refresh that the line display
// calls; the element commands replace this file with the real bodies.
#include "DovSIPUI.h"

void CDovSIPUI::OnOffHook(bool) {}
void CDovSIPUI::OnOnHook(bool) {}
void CDovSIPUI::UpdateHandsetRing() {}
void CDovSIPUI::UpdateElementToolTip(DWORD, const char*) {}
