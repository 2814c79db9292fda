// The fixed tables of the main window's skin: which buttons, sliders, meters and LEDs exist,
// the sections that place them, their keys, and the image resources each look shows. Plain
// data, shared by the skin loader and the build's skin image generator.
#pragma once
#include <cstddef>
#include <cstdint>

// Virtual-key codes of the key bindings.
namespace dovkey {
inline constexpr uint32_t kBack = 0x08, kTab = 0x09, kReturn = 0x0D;
inline constexpr uint32_t kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;
inline constexpr uint32_t kF1 = 0x70; // F1 to F24 follow in order
inline constexpr uint32_t F(uint32_t n) {
    return kF1 + n - 1;
}
} // namespace dovkey

// The buttons are numbered 0 to 57 (id 55 is not used).
inline constexpr uint32_t kDovButtonCount = 58;

// One button: its id (the index among the buttons), section, toggle flag, key mode (1: the
// keys are characters), two bindings (key, modifier mask), the resource ids of the normal
// and pressed bitmaps and their masks, and of the hot-spot bitmap (0: none).
struct STDovButtonRecord {
    uint32_t id;
    const char* section;
    bool toggle;
    uint32_t keyMode;
    uint32_t key1, modifiers1, key2, modifiers2;
    int normal, pressed, normalMask, pressedMask, hotSpot;
};
extern const STDovButtonRecord kDovButtonTable[];
extern const size_t kDovButtonTableSize;

// Further image sets of a button, by state key (the table's images are state key 0).
struct STDovExtraImages {
    uint32_t id;
    uint32_t stateKey;
    int normal, pressed, normalMask, pressedMask;
};
extern const STDovExtraImages kDovExtraImages[];
extern const size_t kDovExtraImagesSize;

// Sliders (ids 100, 101) and meters (102, 103): area and knob sections, keys (with their
// modes), the knob's images and the value range.
struct STDovSliderRecord {
    uint32_t id;
    const char* area;
    const char* knob;
    uint32_t upKeyMode, upKey, downKeyMode, downKey;
    bool hasUpKey, hasDownKey;
    int knobBitmap, knobMask;
    uint32_t minimum, maximum;
    bool meter;
};
extern const STDovSliderRecord kDovSliderTable[4];

// The ten LEDs of each meter from the lowest: section and bitmap.
struct STDovLEDRecord {
    const char* section;
    int bitmap;
};
extern const STDovLEDRecord kDovMicrophoneLEDs[10];
extern const STDovLEDRecord kDovSpeakerLEDs[10];

// The window's own images.
inline constexpr int kDovIconApp = 129;
inline constexpr int kDovBitmapBackground = 115;
inline constexpr int kDovBitmapAlternativeBackground = 338;
inline constexpr int kDovBitmapShape = 201;
inline constexpr int kDovBitmapPictureFrame = 223;

// Element ids of the buttons the UI core handles by name.
enum EDovButtonId : uint32_t {
    eDovButtonLine1 = 12,
    eDovButtonMute = 18,
    eDovButtonTransfer = 19,
    eDovButtonConference = 20,
    eDovButtonAddress = 21,
    eDovButtonMenu = 22,
    eDovButtonDial = 23,
    eDovButtonHangup = 24,
    eDovButtonG723 = 47,
    eDovButtonEvrc = 52,
    eDovButtonPushToTalk = 37,
    eDovButtonDND = 39,
    eDovButtonSecure = 40,
    eDovButtonAutoAnswer = 41,
    eDovButtonAutoConference = 42,
    eDovButtonIgnore = 43,
    eDovButtonSendToVoiceMail = 44,
    eDovButtonKeyboard = 53,
    eDovButtonRedial = 54,
};
inline constexpr uint32_t kDovSliderMicrophone = 100;
inline constexpr uint32_t kDovSliderSpeaker = 101;
inline constexpr uint32_t kDovMeterMicrophone = 102;
inline constexpr uint32_t kDovMeterSpeaker = 103;
