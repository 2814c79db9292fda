// The table from Qt keys to virtual-key codes (and to the X key symbols the X server knows
// them by), the modifier mask, and the held-key state of the push-to-talk poll.
#include "DovKeys.h"

#include <QGuiApplication>

#if defined(SOFTDIAL_HAVE_X11) && QT_CONFIG(xcb)
#include <X11/Xlib.h>
#define DOV_KEYS_X11 1
#endif

#include <set>

namespace {

// One key: Qt's code, the virtual-key code, and the X key symbol (0: not asked of X).
struct STKeyRow {
    int qtKey;
    DWORD vk;
    unsigned long keysym;
};

// Keys away from the keypad. Letters, digits and F1 to F24 are ranges handled in code.
constexpr STKeyRow kKeys[] = {
    {Qt::Key_Backspace, 0x08, 0xFF08},
    {Qt::Key_Tab, 0x09, 0xFF09},
    {Qt::Key_Backtab, 0x09, 0xFF09}, // Shift+Tab: Qt names it apart, the key is Tab
    {Qt::Key_Clear, 0x0C, 0xFF0B},
    {Qt::Key_Return, 0x0D, 0xFF0D},
    {Qt::Key_Enter, 0x0D, 0xFF8D},
    {Qt::Key_Shift, 0x10, 0xFFE1},
    {Qt::Key_Control, 0x11, 0xFFE3},
    {Qt::Key_Alt, 0x12, 0xFFE9},
    {Qt::Key_Pause, 0x13, 0xFF13},
    {Qt::Key_CapsLock, 0x14, 0xFFE5},
    {Qt::Key_Escape, 0x1B, 0xFF1B},
    {Qt::Key_Space, 0x20, 0x20},
    {Qt::Key_PageUp, 0x21, 0xFF55},
    {Qt::Key_PageDown, 0x22, 0xFF56},
    {Qt::Key_End, 0x23, 0xFF57},
    {Qt::Key_Home, 0x24, 0xFF50},
    {Qt::Key_Left, 0x25, 0xFF51},
    {Qt::Key_Up, 0x26, 0xFF52},
    {Qt::Key_Right, 0x27, 0xFF53},
    {Qt::Key_Down, 0x28, 0xFF54},
    {Qt::Key_Print, 0x2C, 0xFF61},
    {Qt::Key_Insert, 0x2D, 0xFF63},
    {Qt::Key_Delete, 0x2E, 0xFFFF},
    {Qt::Key_Help, 0x2F, 0xFF6A},
    {Qt::Key_Meta, 0x5B, 0xFFEB},
    {Qt::Key_Menu, 0x5D, 0xFF67},
    {Qt::Key_NumLock, 0x90, 0xFF7F},
    {Qt::Key_ScrollLock, 0x91, 0xFF14},
    {Qt::Key_VolumeMute, 0xAD, 0},
    {Qt::Key_VolumeDown, 0xAE, 0},
    {Qt::Key_VolumeUp, 0xAF, 0},
    {Qt::Key_MediaNext, 0xB0, 0},
    {Qt::Key_MediaPrevious, 0xB1, 0},
    {Qt::Key_MediaStop, 0xB2, 0},
    {Qt::Key_MediaPlay, 0xB3, 0},
    // Punctuation of a US layout; the shifted symbols are the same keys.
    {Qt::Key_Semicolon, 0xBA, ';'},
    {Qt::Key_Colon, 0xBA, 0},
    {Qt::Key_Equal, 0xBB, '='},
    {Qt::Key_Plus, 0xBB, 0},
    {Qt::Key_Comma, 0xBC, ','},
    {Qt::Key_Less, 0xBC, 0},
    {Qt::Key_Minus, 0xBD, '-'},
    {Qt::Key_Underscore, 0xBD, 0},
    {Qt::Key_Period, 0xBE, '.'},
    {Qt::Key_Greater, 0xBE, 0},
    {Qt::Key_Slash, 0xBF, '/'},
    {Qt::Key_Question, 0xBF, 0},
    {Qt::Key_QuoteLeft, 0xC0, '`'},
    {Qt::Key_AsciiTilde, 0xC0, 0},
    {Qt::Key_BracketLeft, 0xDB, '['},
    {Qt::Key_BraceLeft, 0xDB, 0},
    {Qt::Key_Backslash, 0xDC, '\\'},
    {Qt::Key_Bar, 0xDC, 0},
    {Qt::Key_BracketRight, 0xDD, ']'},
    {Qt::Key_BraceRight, 0xDD, 0},
    {Qt::Key_Apostrophe, 0xDE, '\''},
    {Qt::Key_QuoteDbl, 0xDE, 0},
    // Shifted digits of a US layout are their digit keys.
    {Qt::Key_Exclam, '1', 0},
    {Qt::Key_At, '2', 0},
    {Qt::Key_NumberSign, '3', 0},
    {Qt::Key_Dollar, '4', 0},
    {Qt::Key_Percent, '5', 0},
    {Qt::Key_AsciiCircum, '6', 0},
    {Qt::Key_Ampersand, '7', 0},
    {Qt::Key_Asterisk, '8', 0},
    {Qt::Key_ParenLeft, '9', 0},
    {Qt::Key_ParenRight, '0', 0},
};

// The keypad's own keys (Qt reports them with the keypad modifier).
constexpr STKeyRow kKeypadKeys[] = {
    {Qt::Key_Asterisk, 0x6A, 0xFFAA}, {Qt::Key_Plus, 0x6B, 0xFFAB},  {Qt::Key_Minus, 0x6D, 0xFFAD},
    {Qt::Key_Period, 0x6E, 0xFFAE},   {Qt::Key_Comma, 0x6E, 0xFFAC}, {Qt::Key_Slash, 0x6F, 0xFFAF},
};

constexpr DWORD kVkF1 = 0x70, kVkNumpad0 = 0x60;

// Held keys as our windows saw them.
std::set<DWORD>& HeldKeys() {
    static std::set<DWORD> keys;
    return keys;
}

#ifdef DOV_KEYS_X11
// The X key symbol of a virtual key; 0 when we have none.
unsigned long KeySymOf(DWORD vk) {
    if (vk >= 'A' && vk <= 'Z') return 'a' + (vk - 'A');
    if (vk >= '0' && vk <= '9') return vk;
    if (vk >= kVkF1 && vk < kVkF1 + 24) return 0xFFBE + (vk - kVkF1);
    if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) return 0xFFB0 + (vk - kVkNumpad0);
    for (const STKeyRow& row : kKeypadKeys)
        if (row.vk == vk) return row.keysym;
    for (const STKeyRow& row : kKeys)
        if (row.vk == vk && row.keysym != 0) return row.keysym;
    return 0;
}

// The X server's answer; -1 when the program does not run on X11.
int HeldOnXServer(DWORD vk) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) return -1;
    const unsigned long keysym = KeySymOf(vk);
    if (keysym == 0) return 0;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return 0;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    return (keys[code / 8] >> (code % 8)) & 1;
}
#endif

} // namespace

DWORD DovVirtualKeyOf(int qtKey, bool keypad) {
    if (keypad) {
        if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
            return kVkNumpad0 + static_cast<DWORD>(qtKey - Qt::Key_0);
        for (const STKeyRow& row : kKeypadKeys)
            if (row.qtKey == qtKey) return row.vk;
        // Enter and the cursor keys of the keypad are the ordinary ones.
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return kVkF1 + static_cast<DWORD>(qtKey - Qt::Key_F1);
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return static_cast<DWORD>(qtKey); // the same codes as the virtual keys
    for (const STKeyRow& row : kKeys)
        if (row.qtKey == qtKey) return row.vk;
    return 0;
}

DWORD DovModifierMaskOf(Qt::KeyboardModifiers modifiers) {
    DWORD mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= 1;
    if (modifiers & Qt::ControlModifier) mask |= 2;
    if (modifiers & Qt::AltModifier) mask |= 4;
    return mask;
}

bool DovKeyTypesCharacters(Qt::KeyboardModifiers modifiers) {
    return !(modifiers & (Qt::ControlModifier | Qt::MetaModifier));
}

void DovNoteKeyDown(DWORD key) {
    if (key != 0) HeldKeys().insert(key);
}

void DovNoteKeyUp(DWORD key) {
    HeldKeys().erase(key);
}

void DovForgetHeldKeys() {
    HeldKeys().clear();
}

bool DovIsKeyHeld(DWORD key) {
#ifdef DOV_KEYS_X11
    if (const int held = HeldOnXServer(key); held >= 0) return held != 0;
#endif
    return HeldKeys().count(key) != 0;
}
