// The skin services and the main window's skin loader.
#include "DovSkin.h"

#include "ResourceTable.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// The table ends with an entry whose type is null. FindSkinImage has no other stop, so that entry
// must stay last.
extern const SoftdialResource kSoftdialSkinImages[];

namespace {

// Searches from the start on every call; if an id occurs twice, the first entry wins.
const SoftdialResource* FindSkinImage(int id) {
    for (const SoftdialResource* r = kSoftdialSkinImages; r->type != nullptr; ++r)
        if (r->id == id) return r;
    return nullptr;
}

// Settings are addressed as section, colon, key: "message_text" and "Bold" give
// "message_text:Bold".
CKoString Key(const char* section, const char* key) {
    CKoString name(section);
    name += ":";
    name += key;
    return name;
}

// A text read as a number the way the skin's offsets are: leading digits, else 0.
int32_t NumberOf(const CKoString& text) {
    // strtol also takes leading blanks and a sign: "12px" gives 12, "-4" gives -4, and an empty
    // text gives 0.
    return static_cast<int32_t>(std::strtol(text.GetString(), nullptr, 10));
}

int32_t SectionInt(const char* section, const char* key, int32_t fallback) {
    return DovGetSettingInt(Key(section, key), fallback);
}

// The codec indicator of a codec's magic number; 0 for a codec without one.
DWORD CodecElement(int32_t magic) {
    switch (magic) {
    case 0:
        return 45;
    case 3:
        return 51;
    case 4:
        return 47;
    case 8:
        return 46;
    case 18:
        return 48;
    case 97:
        return 49;
    case 98:
        return 50;
    case 99:
        return 52;
    default:
        // Codec indicators have ids other than 0, so ApplyFeatureButtons can test for 0 and pass
        // over a codec that has no indicator.
        return 0;
    }
}

} // namespace

// ---- skin services

QImage DovLoadSkinImage(int id) {
    // Id 0, an unknown id and data that does not decode all end in a null image, so callers need
    // no separate error path.
    const SoftdialResource* resource = id != 0 ? FindSkinImage(id) : nullptr;
    if (resource == nullptr) return QImage();
    QImage image;
    image.loadFromData(resource->data, static_cast<int>(resource->size), "PNG");
    return image;
}

bool DovHasSkinImage(int id) {
    // Tells only that the table has an entry; the data is not decoded, so loading it could still
    // give a null image.
    return FindSkinImage(id) != nullptr;
}

QRegion DovCreateRegionFromImage(const QImage& image, QRgb cutOut) {
    if (image.isNull()) return QRegion();
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The top byte is set on both sides of the comparison, so only red, green and blue decide.
    const QRgb cut = cutOut | 0xFF000000u;
    // Runs of kept pixels, row by row: a few rectangles a row for a rounded outline.
    QRegion region;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width();) {
            if ((row[x] | 0xFF000000u) == cut) {
                ++x;
                continue;
            }
            // In a row of 6 pixels with the cut-out colour at 0 and 5, the run starts at 1 and
            // stops at 5, which adds a rectangle 4 wide at x 1.
            const int start = x;
            while (x < rgb.width() && (row[x] | 0xFF000000u) != cut)
                ++x;
            region += QRect(start, y, x - start, 1);
        }
    }
    // If every pixel has the cut-out colour the region is empty, which ApplyMenuDisplayShape takes
    // to mean no mask at all.
    return region;
}

std::unique_ptr<CDovHotSpotBitmapMask> DovCreateHotSpotMask(const QImage& image) {
    // An element without a hot spot image gets no mask object, so whoever receives the result has
    // to accept null.
    if (image.isNull()) return nullptr;
    auto mask = std::make_unique<CDovHotSpotBitmapMask>();
    mask->Init(image.width(), image.height(), true);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        // Red alone decides: a pixel with red 0 is set in the mask, whatever its green and blue.
        // Black is set and white is not.
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            mask->SetPixel(x, y, qRed(row[x]) == 0);
    }
    mask->Collapse();
    return mask;
}

QFont DovCreateFontFromSettings(const char* section) {
    QFont font(QString::fromUtf8(DovGetSetting(Key(section, "FontFace"), "Arial").GetString()));
    // Qt does not accept a pixel size of 0 or less, so such a setting becomes 1.
    font.setPixelSize(std::max(1, SectionInt(section, "FontSize", 12)));
    font.setBold(SectionInt(section, "Bold", 0) != 0);
    font.setItalic(SectionInt(section, "Italic", 0) != 0);
    return font;
}

// Changes only the position, not the size. The left and top are corrected first, then the right
// and bottom, so the second pair has the last word.
void DovClampRectToDesktop(CDovRectangle& rect, const RECT& desktop) {
    // With fewer than 3 pixels left inside, the rectangle returns to 0: at width 400, x -398
    // leaves 2 and is reset, while -397 leaves 3 and stays. The sum is made in 64 bits so that
    // extreme settings cannot overflow it.
    if (static_cast<int64_t>(rect.m_x) + rect.m_width < 3) rect.m_x = 0;
    if (static_cast<int64_t>(rect.m_y) + rect.m_height < 3) rect.m_y = 0;
    // On a desktop ending at 1920, x 1700 with width 300 reaches 2000 and moves back to 1620. A
    // rectangle that ends exactly at 1920 gets the position it already has.
    if (static_cast<int64_t>(rect.m_x) + rect.m_width >= desktop.right)
        rect.m_x = desktop.right - rect.m_width;
    if (static_cast<int64_t>(rect.m_y) + rect.m_height >= desktop.bottom)
        rect.m_y = desktop.bottom - rect.m_height;
}

// Each channel becomes the average of itself and the level: with level 128, 200 turns into 164 and
// 0 into 64. Level 0 still halves the brightness, so a caller that wants no effect must not call,
// as ComposeMenuDisplay takes care of.
bool DovBlendImageTowardsGrey(QImage& image, DWORD level) {
    if (image.isNull()) return false;
    const int g = static_cast<int>(std::min<DWORD>(level, 255));
    // The loop reads each pixel as a 32-bit QRgb, so other formats are converted first. The
    // caller's image then changes its format.
    if (image.format() != QImage::Format_RGB32 && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        // scanLine detaches the image from copies sharing its data, so those keep their colours.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgba((qRed(row[x]) + g) / 2, (qGreen(row[x]) + g) / 2,
                           (qBlue(row[x]) + g) / 2, qAlpha(row[x]));
    }
    return true;
}

QColor DovColourOf(COLORREF colour) {
    // A COLORREF has red in its lowest byte, the reverse of QRgb: 0x00FF8000 is red 0, green 128
    // and blue 255.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

// ---- main window skin

DWORD DovCodecIndicatorElement(int32_t magic) {
    return CodecElement(magic);
}

// Reads images, rectangles and colours first, then builds the buttons, sliders and meters. The
// settings come after them because ApplySkinSettings works on those elements.
void CDovMainSkin::LoadSkin(IDovUIElementSink* sink, QWidget* host, DWORD visibleLines,
                            const RECT& desktop) {
    m_appIcon = DovLoadSkinImage(kDovIconApp);
    m_background = DovLoadSkinImage(kDovBitmapBackground).convertToFormat(QImage::Format_RGB32);
    m_alternativeBackground = DovLoadSkinImage(kDovBitmapAlternativeBackground);
    m_backgroundShape = DovLoadSkinImage(kDovBitmapShape);
    m_rcBackground = DovGetSettingRect("background");
    m_rcAlternativeBackground = DovGetSettingRect("background_alternative");
    DovClampRectToDesktop(m_rcBackground, desktop);
    m_sWindowTitle = DovGetSetting("general:WindowTitle", "");
    m_crBackground = DovGetSettingColour("background", 0);
    const QColor cut = DovColourOf(m_crBackground);
    // Without a shape image the region stays empty.
    m_windowRegion = DovCreateRegionFromImage(m_backgroundShape, cut.rgb());
    m_rcDragWindow = DovGetSettingRect("drag_window");
    const char* areas[] = {"message_text", "digits_text", "timer_text", "caller_id_text",
                           "balance_text"};
    // The sections are matched to m_rcText by position, so the list needs at least as many names
    // as that array has places, in the same order.
    for (size_t i = 0; i < m_rcText.size(); ++i)
        m_rcText[i] = DovGetSettingRect(areas[i]);
    m_crMessageText = DovGetSettingColour("message_text", 0);
    m_crDigitsText = DovGetSettingColour("digits_text", 0);
    m_crLastDialed = DovGetSettingColour("last_dialed", 0);
    m_crTimerText = DovGetSettingColour("timer_text", 0);
    m_crCallerIdText = DovGetSettingColour("caller_id_text", 0);
    m_crIncomingCallerIdText = DovGetSettingColour("incoming_caller_id_text", 0);
    m_crBalanceText = DovGetSettingColour("balance_text", 0);
    LoadButtons(sink, host, visibleLines);
    LoadSlidersAndMeters(sink, host);
    ApplySkinSettings(visibleLines);
    // Done last, because the layout that runs inside ApplySkinSettings may show a button according
    // to its section's Hide value.
    if (CDovButton* redial = Button(eDovButtonRedial)) redial->SetVisible(false);
}

void CDovMainSkin::LoadButtons(IDovUIElementSink* sink, QWidget* host, DWORD visibleLines) {
    for (size_t i = 0; i < kDovButtonTableSize; ++i) {
        const STDovButtonRecord& r = kDovButtonTable[i];
        auto button = std::make_unique<CDovButton>(
            sink, host, r.id, DovCreateHotSpotMask(DovLoadSkinImage(r.hotSpot)), r.toggle,
            r.keyMode, true, true);
        const bool paintNormal = SectionInt(r.section, "PaintNormalState", 1) != 0;
        const bool paintPressed = SectionInt(r.section, "PaintPressedState", 1) != 0;
        // A state that is switched off gets neither image nor mask, so the two go together.
        button->AddStateImages(paintNormal ? DovLoadSkinImage(r.normal) : QImage(),
                               paintPressed ? DovLoadSkinImage(r.pressed) : QImage(),
                               paintNormal ? DovLoadSkinImage(r.normalMask) : QImage(),
                               paintPressed ? DovLoadSkinImage(r.pressedMask) : QImage(), 0);
        // A button already kept under this id is destroyed here, so pointers to it must not
        // outlive a reload.
        m_apButtons[r.id] = std::move(button);
    }
    for (size_t i = 0; i < kDovExtraImagesSize; ++i) {
        const STDovExtraImages& e = kDovExtraImages[i];
        // The extra sets go to buttons made by the loop above, each under its own state key beside
        // set 0; an entry whose button does not exist is passed over.
        if (CDovButton* button = Button(e.id))
            button->AddStateImages(DovLoadSkinImage(e.normal), DovLoadSkinImage(e.pressed),
                                   DovLoadSkinImage(e.normalMask), DovLoadSkinImage(e.pressedMask),
                                   e.stateKey);
    }
    // The layout can change visibility through Hide, so it comes before the buttons that are
    // hidden below.
    ApplyButtonLayout(visibleLines);
    for (DWORD id : {DWORD(eDovButtonG723), DWORD(eDovButtonEvrc), DWORD(eDovButtonIgnore),
                     DWORD(eDovButtonSendToVoiceMail), DWORD(eDovButtonKeyboard)})
        Button(id)->SetVisible(false);
    Button(eDovButtonPushToTalk)->SetAutoRelease(false);
}

// Rectangle, keys, flags and visibility of every button from its section.
void CDovMainSkin::ApplyButtonLayout(DWORD visibleLines) {
    // This runs while the buttons are built and again with each ApplySkinSettings, so its steps
    // set values outright instead of adding to them.
    for (size_t i = 0; i < kDovButtonTableSize; ++i) {
        const STDovButtonRecord& r = kDovButtonTable[i];
        CDovButton* button = Button(r.id);
        if (button == nullptr) continue;
        button->SetArea(DovGetSettingRect(r.section));
        button->SetKey1(r.key1, r.modifiers1);
        button->SetKey2(r.key2, r.modifiers2);
        button->SetShowWhenMenuActive(SectionInt(r.section, "ShowWhenMenuActive", 1) != 0);
        // Read as text: "-1" written out must leave the button as it is, like no key at all.
        const CKoString hideText = DovGetSetting(Key(r.section, "Hide"), "-1");
        const int32_t hide = hideText.IsEmpty() ? -1 : NumberOf(hideText);
        // A missing, empty or "-1" value leaves the visibility alone, 0 shows the button and other
        // numbers hide it. A word such as "yes" reads as 0 and so shows it.
        if (hide != -1) button->SetVisible(hide == 0);
        const bool isLine = r.id >= eDovButtonLine1 && r.id < eDovButtonLine1 + 6;
        // For line buttons the number of lines overrides Hide: with 2 visible lines, the first two
        // are shown and the other four hidden.
        if (isLine) button->SetVisible(r.id - eDovButtonLine1 + 1 <= visibleLines);
        // A value other than 1 disables the button, but 1 does not enable it again, so a button
        // disabled elsewhere stays so.
        if (SectionInt(r.section, "Enabled", 1) != 1) button->SetEnabled(false);
        // A line's caller suffix stays; the UI applies its tooltip rules after a reload.
        button->SetToolTip(DovGetSetting(Key(r.section, "ToolTip"), ""),
                           button->GetToolTipSuffix());
    }
}

void CDovMainSkin::LoadSlidersAndMeters(IDovUIElementSink* sink, QWidget* host) {
    // Sliders and meters share one table. The meter flag decides which class is built, and the
    // slider branch ends with continue.
    for (const STDovSliderRecord& s : kDovSliderTable) {
        const CDovRectangle area = DovGetSettingRect(s.area);
        const CDovRectangle knob = DovGetSettingRect(s.knob);
        const CKoString tip = DovGetSetting(Key(s.area, "ToolTip"), "");
        // An element whose area has no width or no height gets no tooltip.
        const bool hasTip = !tip.IsEmpty() && area.m_width != 0 && area.m_height != 0;
        if (!s.meter) {
            auto slider = std::make_unique<CDovScrollBar>(sink, host, s.id);
            slider->Setup(area, knob, DovLoadSkinImage(s.knobBitmap), DovLoadSkinImage(s.knobMask),
                          s.minimum, s.maximum);
            slider->SetUpKey(s.upKey, s.upKeyMode);
            slider->SetDownKey(s.downKey, s.downKeyMode);
            if (hasTip) slider->SetToolTip(tip);
            // The first slider's id is subtracted to get the index, so slider ids must follow one
            // another without gaps. The meters do the same from their own first id.
            m_apSliders[s.id - kDovSliderMicrophone] = std::move(slider);
            continue;
        }
        auto meter = std::make_unique<CDovMeterBar>(sink, host, s.id);
        // A limit of 0 counts as not set and gives way to the table's own, so a section cannot ask
        // for 0 unless the table has it.
        const int32_t minValue = SectionInt(s.area, "MinValue", 0);
        const int32_t maxValue = SectionInt(s.area, "MaxValue", 0);
        // The offsets are read as text through NumberOf, so a missing one is 0 and a negative one
        // keeps its sign.
        meter->Setup(area, knob, NumberOf(DovGetSetting(Key(s.knob, "OffsetX"), "")),
                     NumberOf(DovGetSetting(Key(s.knob, "OffsetY"), "")),
                     DovLoadSkinImage(s.knobBitmap), DovLoadSkinImage(s.knobMask),
                     minValue != 0 ? static_cast<DWORD>(minValue) : s.minimum,
                     maxValue != 0 ? static_cast<DWORD>(maxValue) : s.maximum);
        // The loop below takes ten entries from whichever table is chosen, so both must have at
        // least ten.
        const STDovLEDRecord* leds =
            s.id == kDovMeterMicrophone ? kDovMicrophoneLEDs : kDovSpeakerLEDs;
        for (int i = 0; i < 10; ++i)
            meter->AddLED(DovGetSettingRect(leds[i].section), DovLoadSkinImage(leds[i].bitmap),
                          QImage());
        if (s.hasUpKey) meter->SetUpKey(s.upKey, s.upKeyMode);
        if (s.hasDownKey) meter->SetDownKey(s.downKey, s.downKeyMode);
        if (hasTip) meter->SetToolTip(tip);
        m_apMeters[s.id - kDovMeterMicrophone] = std::move(meter);
    }
    // The saved levels are set after Setup has given the elements their ranges. These lines use
    // both places of each array untested, so the table must contain two sliders and two meters.
    m_apSliders[0]->SetValue(static_cast<DWORD>(DovGetSettingInt("settings:MicrophoneLevel", 100)),
                             true);
    m_apSliders[1]->SetValue(static_cast<DWORD>(DovGetSettingInt("settings:SpeakerLevel", 100)),
                             true);
    m_apMeters[0]->SetValue(
        static_cast<DWORD>(DovGetSettingInt("settings:SilenceDetectionLevel", 75)), true);
    m_apMeters[1]->SetValue(
        static_cast<DWORD>(DovGetSettingInt("settings:SpeakerSilenceDetectionLevel", 75)), true);
}

void CDovMainSkin::ApplyFeatureButtons() {
    struct SFeature {
        DWORD id;
        const char* enabled;
        const char* rate;
    };
    const SFeature features[] = {
        {eDovButtonDND, "settings:DNDEnabled", "settings:DNDFlashingRateInMilliseconds"},
        {eDovButtonAutoAnswer, "settings:AutoAnswerEnabled",
         "settings:AutoAnswerFlashingRateInMilliseconds"},
        {eDovButtonAutoConference, "settings:AutoConferenceEnabled",
         "settings:AutoConferenceFlashingRateInMilliseconds"},
    };
    for (const SFeature& f : features) {
        CDovButton* button = Button(f.id);
        // The button is put in its state first, because the blinking and the image below are taken
        // from IsDown. It blinks only while the feature is on.
        button->SetDown(DovGetSettingInt(f.enabled, 0) != 0, false);
        // A negative rate is raised to 0 before the cast, since -1 as an unsigned 64-bit number
        // would be an enormous interval.
        button->SetBlink(button->IsDown(),
                         static_cast<uint64_t>(std::max(0, DovGetSettingInt(f.rate, 1000))));
        button->SetImageState(button->IsDown() ? 1 : 0);
    }
    // Without a settings store the codec indicators stay as they are.
    if (CDovSettingsStore* store = DovGetSettingsStore()) {
        for (int32_t n = 0; n < store->GetCodecCount(); ++n)
            if (const DWORD id = CodecElement(store->GetCodecInternalMagicNumber(n)); id != 0)
                Button(id)->SetDown(store->IsCodecEnabled(n), false);
    }
    // Hidden here again, because ApplyButtonLayout may have shown it from its section's Hide
    // value.
    Button(eDovButtonG723)->SetVisible(false);
}

void CDovMainSkin::ApplySkinSettings(DWORD visibleLines) {
    // Before the skin is loaded the buttons and meters used below do not exist, and most lines use
    // them without a test.
    if (!IsLoaded()) return;
    // The layout sets keys and visibility from the table and the sections, so it runs first and
    // the rules below override it.
    ApplyButtonLayout(visibleLines);
    m_bUseAlternativeColour = DovGetSettingInt("settings:UseAlternativeColour", 0) != 0;
    ApplyFeatureButtons();
    m_dwPushToTalkKey =
        static_cast<DWORD>(DovGetSettingInt("settings:PushToTalkVirtualScanCode", 123));
    // This replaces the first key that the layout has just set from the table, so the order of the
    // two matters.
    Button(eDovButtonPushToTalk)->SetKey1(m_dwPushToTalkKey, 0);
    // Only the button goes; the state that ApplyFeatureButtons gave it from the setting stays.
    if (DovIsSettingPermanent("settings:DNDEnabled")) Button(eDovButtonDND)->SetVisible(false);
    Button(eDovButtonSecure)->SetVisible(false);
    if (DovIsSettingPermanent("settings:AutoAnswerEnabled"))
        Button(eDovButtonAutoAnswer)->SetVisible(false);
    if (DovIsSettingPermanent("settings:AutoConferenceEnabled"))
        Button(eDovButtonAutoConference)->SetVisible(false);
    // The two features default differently: conferencing is off until a setting allows it,
    // transfer is on until one forbids it. Each button is disabled as well as hidden.
    if (!DovGetSettingBool("settings:AllowConferencing", false)) {
        Button(eDovButtonConference)->SetVisible(false);
        Button(eDovButtonConference)->SetEnabled(false);
    }
    if (!DovGetSettingBool("settings:AllowTransfer", true)) {
        Button(eDovButtonTransfer)->SetVisible(false);
        Button(eDovButtonTransfer)->SetEnabled(false);
    }
    // A link that leads nowhere is not shown as a link: the help and account links appear
    // once the configuration gives them a target.
    for (const auto& [id, target] : {std::pair<DWORD, const char*>{26, "question:href"},
                                     {35, "hyperlink:href"},
                                     {56, "hyperlink_2:href"}})
        if (CDovButton* link = Button(id); link != nullptr && DovGetSetting(target, "").IsEmpty())
            link->SetVisible(false);
    m_apMeters[0]->SetVisible(DovGetSettingInt("settings:ShowMicrophoneAudioMeter", 1) != 0);
    m_apMeters[1]->SetVisible(DovGetSettingInt("settings:ShowSpeakerAudioMeter", 1) != 0);
    m_apMeters[0]->SetKnobShown(DovGetSettingInt("settings:ShowMicrophoneTriangle", 1) != 0);
    // The meters are repainted once visibility and knob are settled, so the new state shows
    // without waiting for a change of level.
    m_apMeters[0]->Repaint();
    m_apMeters[1]->Repaint();
}
