// The main window's element tables.
#include "DovSkinTables.h"

namespace {
// CDovButton::KeyMatches compares the whole modifier value for equality, so a key-mode 0 binding
// with 0 here matches only without modifiers, and one with this mask only with exactly this mask.
constexpr uint32_t kDovCtrl = 2; // the Control modifier
} // namespace

// Columns follow STDovButtonRecord. Row 12, for instance, answers F1 alone or '1' with Control,
// shows image 179 when up and 121 when down, has no masks and takes its hot spots from image 422.
// Keys may repeat as long as the modifiers differ: F1 with Control belongs to row 26, and F23
// serves both 27 and 28. Rows 0 to 11 use key mode 1, so OnChar compares their keys with
// characters; the letters and digits of mode 0 rows are virtual-key codes. Each id must be unique
// and below kDovButtonCount. Because 55 is skipped, id 56 sits at position 55, so position and id
// are not interchangeable.
const STDovButtonRecord kDovButtonTable[] = {
    {0, "button0", false, 1, '0', 0, 0, 0, 166, 120, 0, 0, 410},
    {1, "button1", false, 1, '1', 0, 0, 0, 167, 106, 0, 0, 411},
    {2, "button2", false, 1, '2', 0, 0, 0, 168, 107, 0, 0, 412},
    {3, "button3", false, 1, '3', 0, 0, 0, 169, 108, 0, 0, 413},
    {4, "button4", false, 1, '4', 0, 0, 0, 170, 109, 0, 0, 414},
    {5, "button5", false, 1, '5', 0, 0, 0, 171, 110, 0, 0, 415},
    {6, "button6", false, 1, '6', 0, 0, 0, 172, 111, 0, 0, 416},
    {7, "button7", false, 1, '7', 0, 0, 0, 173, 112, 0, 0, 417},
    {8, "button8", false, 1, '8', 0, 0, 0, 174, 113, 0, 0, 418},
    {9, "button9", false, 1, '9', 0, 0, 0, 175, 114, 0, 0, 419},
    {10, "button_star", false, 1, '*', 0, 0, 0, 165, 128, 0, 0, 420},
    {11, "button_hash", false, 1, '#', 0, 0, 0, 176, 104, 0, 0, 421},
    {12, "line1", true, 0, dovkey::F(1), 0, '1', kDovCtrl, 179, 121, 0, 0, 422},
    {13, "line2", true, 0, dovkey::F(2), 0, '2', kDovCtrl, 178, 122, 0, 0, 423},
    {14, "line3", true, 0, dovkey::F(3), 0, '3', kDovCtrl, 177, 123, 0, 0, 424},
    {15, "line4", true, 0, dovkey::F(4), 0, '4', kDovCtrl, 195, 196, 0, 0, 425},
    {16, "line5", true, 0, dovkey::F(5), 0, '5', kDovCtrl, 197, 198, 0, 0, 426},
    {17, "line6", true, 0, dovkey::F(6), 0, '6', kDovCtrl, 199, 200, 0, 0, 427},
    {18, "mute", true, 0, dovkey::F(11), 0, 'U', kDovCtrl, 180, 125, 0, 0, 428},
    {19, "transfer", false, 0, 'T', kDovCtrl, 0, 0, 182, 105, 0, 0, 429},
    {20, "conference", true, 0, 'N', kDovCtrl, 0, 0, 181, 161, 0, 0, 430},
    {21, "address", true, 0, 'B', kDovCtrl, 0, 0, 275, 274, 0, 0, 431},
    {22, "menu", true, 0, 'M', kDovCtrl, 0, 0, 241, 230, 0, 0, 432},
    {23, "dial", false, 0, dovkey::kReturn, 0, 0, 0, 228, 141, 0, 0, 433},
    {24, "hangup", false, 0, 'H', kDovCtrl, 0, 0, 229, 143, 0, 0, 434},
    {25, "call", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {26, "question", false, 0, dovkey::F(1), kDovCtrl, 0, 0, 190, 160, 0, 0, 435},
    {27, "minimize", false, 0, dovkey::F(23), 0, 0, 0, 189, 124, 0, 0, 436},
    {28, "restore", false, 0, dovkey::F(23), kDovCtrl, 0, 0, 0, 0, 0, 0, 0},
    {29, "close", false, 0, 0, 0, 0, 0, 188, 116, 0, 0, 437},
    {30, "clear", false, 0, dovkey::kBack, 0, 0, 0, 184, 145, 0, 0, 438},
    {31, "tab", false, 0, dovkey::kTab, 0, 0, 0, 0, 0, 0, 0, 0},
    {32, "settings", false, 0, dovkey::F(8), 0, '8', kDovCtrl, 0, 0, 0, 0, 0},
    {33, "diagnostics_button", false, 0, dovkey::F(9), 0, '9', kDovCtrl, 0, 0, 0, 0, 0},
    {34, "audio_device", false, 0, dovkey::F(7), 0, '7', kDovCtrl, 0, 0, 0, 0, 0},
    {35, "hyperlink", false, 0, 0, 0, 0, 0, 185, 186, 0, 0, 439},
    {36, "logo", false, 0, 0, 0, 0, 0, 335, 334, 0, 0, 440},
    {37, "push_to_talk", false, 0, dovkey::F(12), 0, 'K', kDovCtrl, 0, 0, 0, 0, 0},
    {38, "microphone_button", false, 0, 0, 0, 0, 0, 187, 183, 0, 0, 441},
    {39, "dnd_button", true, 0, 'D', kDovCtrl, 0, 0, 163, 162, 346, 347, 442},
    {40, "secure_button", false, 0, 0, 0, 0, 0, 209, 260, 0, 0, 443},
    {41, "auto_answer_button", true, 0, 'A', kDovCtrl, 0, 0, 210, 204, 340, 341, 444},
    {42, "auto_conference_button", true, 0, 'F', kDovCtrl, 0, 0, 206, 207, 343, 344, 445},
    {43, "ignore_button", false, 0, 'I', kDovCtrl, 0, 0, 194, 192, 361, 362, 446},
    {44, "send_to_voice_mail_button", false, 0, 'S', kDovCtrl, 0, 0, 193, 191, 368, 369, 447},
    {45, "g711u_button", true, 0, 0, 0, 0, 0, 150, 151, 353, 354, 448},
    {46, "g711a_button", true, 0, 0, 0, 0, 0, 147, 148, 350, 351, 449},
    {47, "g723_button", true, 0, 0, 0, 0, 0, 153, 154, 356, 357, 450},
    {48, "g729_button", true, 0, 0, 0, 0, 0, 376, 377, 379, 380, 451},
    {49, "speex_button", true, 0, 0, 0, 0, 0, 215, 211, 371, 372, 452},
    {50, "ilbc_button", true, 0, 0, 0, 0, 0, 212, 213, 364, 365, 453},
    {51, "gsm_button", true, 0, 0, 0, 0, 0, 156, 157, 360, 359, 454},
    {52, "evrc_button", true, 0, 0, 0, 0, 0, 473, 474, 477, 476, 478},
    {53, "keyboard_button", true, 0, 0, 0, 0, 0, 158, 146, 367, 366, 455},
    {54, "redial_button", false, 0, 'R', kDovCtrl, 0, 0, 405, 407, 406, 408, 456},
    {56, "hyperlink_2", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {57, "exit", false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};
// The header declares the array without a bound, so the count can only be taken here, where the
// rows are visible. It gives 57, one less than kDovButtonCount because of the unused id.
const size_t kDovButtonTableSize = sizeof(kDovButtonTable) / sizeof(kDovButtonTable[0]);

// Each row adds one look, found by id and state key. Button 12 in state 1 replaces its normal
// image 179 with 276 but keeps 121 for pressed, while button 23 has two further states. Rows 45 to
// 52 name the same image twice, so pressing does not change the look in that state. A pair must
// appear once, since AddStateImages ignores a key it already has, and Paint draws nothing for a
// state key without images.
const STDovExtraImages kDovExtraImages[] = {
    {12, 1, 276, 121, 0, 0},     {13, 1, 277, 122, 0, 0},     {14, 1, 278, 123, 0, 0},
    {15, 1, 279, 196, 0, 0},     {16, 1, 280, 198, 0, 0},     {17, 1, 281, 200, 0, 0},
    {23, 1, 140, 141, 0, 0},     {23, 2, 144, 139, 0, 0},     {24, 1, 142, 143, 0, 0},
    {40, 1, 298, 299, 0, 0},     {40, 2, 203, 261, 0, 0},     {39, 1, 162, 164, 347, 348},
    {41, 1, 204, 205, 341, 342}, {42, 1, 207, 208, 344, 345}, {45, 1, 149, 149, 352, 352},
    {46, 1, 159, 159, 349, 349}, {47, 1, 152, 152, 355, 355}, {48, 1, 375, 375, 378, 378},
    {49, 1, 214, 214, 370, 370}, {50, 1, 216, 216, 363, 363}, {51, 1, 155, 155, 358, 358},
    {52, 1, 472, 472, 475, 475},
};
// Loops over the extra images depend on this count, because the header's declaration carries no
// bound.
const size_t kDovExtraImagesSize = sizeof(kDovExtraImages) / sizeof(kDovExtraImages[0]);

// The sliders run from 1 to 200, which makes STDovValueTravel::Step 9 (199 * 0.05, truncated). The
// meters run from 0 to 7000 and have both key flags false, so their key columns hold no binding.
// Only the speaker meter has no knob bitmap.
const STDovSliderRecord kDovSliderTable[4] = {
    {100, "microphone_area", "microphone_knob", 0, dovkey::kRight, 0, dovkey::kLeft, true, true,
     272, 0, 1, 200, false},
    {101, "speaker_area", "speaker_knob", 0, dovkey::kUp, 0, dovkey::kDown, true, true, 273, 0, 1,
     200, false},
    {102, "microphone_meter_area", "microphone_meter_triangle", 1, 0, 1, 0, false, false, 137, 0, 0,
     7000, true},
    {103, "speaker_meter_area", "speaker_meter_triangle", 1, 0, 1, 0, false, false, 0, 0, 0, 7000,
     true},
};

// The bitmaps do not follow the position: the first LED uses 251 but the tenth uses 250. Take the
// id from the row rather than adding an index to a base.
const STDovLEDRecord kDovMicrophoneLEDs[10] = {
    {"microphone_led_1", 251},  {"microphone_led_2", 252}, {"microphone_led_3", 253},
    {"microphone_led_4", 254},  {"microphone_led_5", 255}, {"microphone_led_6", 256},
    {"microphone_led_7", 257},  {"microphone_led_8", 258}, {"microphone_led_9", 259},
    {"microphone_led_10", 250},
};
// The order is the meaning here too: index 0 is the lowest LED, so rows must not be sorted by
// name, which would put "speaker_led_10" second.
const STDovLEDRecord kDovSpeakerLEDs[10] = {
    {"speaker_led_1", 262}, {"speaker_led_2", 263},  {"speaker_led_3", 264}, {"speaker_led_4", 265},
    {"speaker_led_5", 266}, {"speaker_led_6", 267},  {"speaker_led_7", 268}, {"speaker_led_8", 269},
    {"speaker_led_9", 270}, {"speaker_led_10", 271},
};
