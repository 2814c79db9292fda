// The keyboard as the skinned elements see it: Qt keys mapped to the virtual-key codes the
// skin's bindings use, the modifier mask, which key presses also type characters, and the
// held-key state that the push-to-talk poll reads.
#pragma once
#include "KoTypes.h"

#include <Qt>

// The virtual-key code of a Qt key, 0 when the key has none. keypad: the key came from the
// numeric keypad (its digits and operators have codes of their own). The punctuation keys
// are those of a US layout, where Qt reports the shifted symbol as the key.
DWORD DovVirtualKeyOf(int qtKey, bool keypad = false);
// 1 Shift, 2 Control, 4 Alt, or-ed.
DWORD DovModifierMaskOf(Qt::KeyboardModifiers modifiers);
// Whether a key press also types its text: not while Control or Meta is held, so shortcuts
// such as Control+1 select a line without typing a 1.
bool DovKeyTypesCharacters(Qt::KeyboardModifiers modifiers);

// Keys held down while one of our windows has the focus (UI thread only). The windows
// report presses and releases; losing the focus forgets them all, as the key-up then goes
// elsewhere.
void DovNoteKeyDown(DWORD key);
void DovNoteKeyUp(DWORD key);
void DovForgetHeldKeys();
// Whether the key is held: asked of the X server when the program runs on X11 (so the key
// works while another program has the focus), else as our windows saw it.
bool DovIsKeyHeld(DWORD key);
