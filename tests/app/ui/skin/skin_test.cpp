// The built-in skin: every element with images has a place, every image the tables name is
// embedded at the size of its place, and loading applies the skin's keys and the settings.
#include "DovDialogTexts.h"
#include "DovSkin.h"
#include "DovSkinTables.h"
#include "UITestSupport.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

class SkinTest : public BuiltinSettingsFixture {
protected:
    // This name hides the Load of the base classes, which takes settings text. Tests that need
    // that one call it as SettingsFixture::Load.
    void Load(DWORD visibleLines = 6) {
        RECT desktop;
        desktop.right = 1920;
        desktop.bottom = 1080;
        m_skin.LoadSkin(&m_sink, nullptr, visibleLines, desktop);
    }
    CKoString Key(const char* section, const char* key) { return CKoString(section) + ":" + key; }

    RecordingSink m_sink;
    CDovMainSkin m_skin;
};

TEST_F(SkinTest, EveryButtonWithImagesHasAPlace) {
    for (size_t i = 0; i < kDovButtonTableSize; ++i) {
        const STDovButtonRecord& r = kDovButtonTable[i];
        // A button with neither look draws nothing, so its section need not give a size.
        if (r.normal == 0 && r.pressed == 0) continue;
        const CDovRectangle area = DovGetSettingRect(r.section);
        EXPECT_GT(area.m_width, 0) << r.section;
        EXPECT_GT(area.m_height, 0) << r.section;
    }
    for (const STDovSliderRecord& s : kDovSliderTable) {
        EXPECT_GT(DovGetSettingRect(s.area).m_height, 0) << s.area;
        EXPECT_GT(DovGetSettingRect(s.knob).m_width, 0) << s.knob;
    }
    // Both LED tables are read as ten entries, the count that the loop below takes for granted.
    for (const auto* leds : {kDovMicrophoneLEDs, kDovSpeakerLEDs})
        for (int i = 0; i < 10; ++i)
            EXPECT_GT(DovGetSettingRect(leds[i].section).m_height, 0) << leds[i].section;
}

TEST_F(SkinTest, EveryReferencedImageIsEmbeddedAtTheSizeOfItsPlace) {
    // The set starts with the images that no table names and then collects the rest. An image used
    // by several records is checked once in the final loop.
    std::set<int> ids = {kDovIconApp, kDovBitmapBackground, kDovBitmapShape,
                         kDovBitmapAlternativeBackground, kDovBitmapPictureFrame};
    for (size_t i = 0; i < kDovButtonTableSize; ++i) {
        const STDovButtonRecord& r = kDovButtonTable[i];
        const CDovRectangle area = DovGetSettingRect(r.section);
        for (int id : {r.normal, r.pressed, r.normalMask, r.pressedMask}) {
            if (id == 0) continue;
            ids.insert(id);
            // The looks and their masks must match the area exactly. Changing a section's size
            // without its images, or the other way round, fails here.
            EXPECT_EQ(DovLoadSkinImage(id).size(), QSize(area.m_width, area.m_height))
                << r.section << " " << id;
        }
        // Hot-spot images are only collected, so they are checked for being there and loading but
        // not for their size.
        if (r.hotSpot != 0) ids.insert(r.hotSpot);
    }
    for (size_t i = 0; i < kDovExtraImagesSize; ++i)
        for (int id : {kDovExtraImages[i].normal, kDovExtraImages[i].pressed,
                       kDovExtraImages[i].normalMask, kDovExtraImages[i].pressedMask})
            if (id != 0) ids.insert(id);
    for (const STDovSliderRecord& s : kDovSliderTable)
        if (s.knobBitmap != 0) ids.insert(s.knobBitmap);
    for (const auto* leds : {kDovMicrophoneLEDs, kDovSpeakerLEDs})
        for (int i = 0; i < 10; ++i)
            ids.insert(leds[i].bitmap);
    for (int id : ids) {
        // The first check asks whether the id is embedded, the second whether its data really
        // turns into an image.
        EXPECT_TRUE(DovHasSkinImage(id)) << id;
        EXPECT_FALSE(DovLoadSkinImage(id).isNull()) << id;
    }
    const CDovRectangle window = DovGetSettingRect("background");
    EXPECT_EQ(DovLoadSkinImage(kDovBitmapBackground).size(),
              QSize(window.m_width, window.m_height));
    EXPECT_EQ(DovLoadSkinImage(kDovBitmapShape).size(), QSize(window.m_width, window.m_height));
    const CDovRectangle alternative = DovGetSettingRect("background_alternative");
    EXPECT_EQ(DovLoadSkinImage(kDovBitmapAlternativeBackground).size(),
              QSize(alternative.m_width, alternative.m_height));
    // An unknown id is reported as absent. Id 0 stands for no image in the tables and must load as
    // a null image.
    EXPECT_FALSE(DovHasSkinImage(99999));
    EXPECT_TRUE(DovLoadSkinImage(0).isNull());
}

TEST_F(SkinTest, LoadingBuildsEveryElementAndHidesWhatTheSkinHides) {
    Load();
    for (size_t i = 0; i < kDovButtonTableSize; ++i)
        EXPECT_NE(m_skin.Button(kDovButtonTable[i].id), nullptr) << kDovButtonTable[i].section;
    // An id that has no button gives a null pointer.
    EXPECT_EQ(m_skin.Button(55), nullptr);
    for (DWORD id = 45; id <= 52; ++id)
        EXPECT_FALSE(m_skin.Button(id)->IsVisible()) << id; // codecs: Hide 1, g723 and evrc by code
    for (DWORD id : {eDovButtonIgnore, eDovButtonSendToVoiceMail, eDovButtonKeyboard,
                     eDovButtonRedial, eDovButtonSecure, eDovButtonConference})
        EXPECT_FALSE(m_skin.Button(id)->IsVisible()) << id;
    EXPECT_FALSE(m_skin.Button(eDovButtonConference)->IsEnabled()); // conferencing not allowed
    EXPECT_TRUE(m_skin.Button(eDovButtonDial)->IsVisible());
    EXPECT_TRUE(m_skin.Button(eDovButtonDial)->HasStateImages(2));
    EXPECT_STREQ(m_skin.Button(eDovButtonDial)->GetToolTipText().GetString(), "Dial");
    // The levels went to the sliders and meters, and were reported like user changes.
    EXPECT_EQ(m_skin.Slider(0)->GetValue(), 100u);
    EXPECT_EQ(m_skin.Meter(0)->GetValue(), 75u);
    // The pair is searched for anywhere in the list, so other reports made while loading, and
    // their order, do not matter.
    EXPECT_NE(std::find(m_sink.m_reports.begin(), m_sink.m_reports.end(),
                        std::make_pair(DWORD(kDovMeterMicrophone), DWORD(75))),
              m_sink.m_reports.end());
    // The meter ranges: the microphone's from its section, the speaker's from the table.
    EXPECT_EQ(m_skin.Meter(0)->Travel().maximum, 3000u);
    EXPECT_EQ(m_skin.Meter(1)->Travel().minimum, 0u);
    EXPECT_EQ(m_skin.Meter(1)->Travel().maximum, 7000u);
    // The window's shape: the rounded outline of the background.
    EXPECT_FALSE(m_skin.m_windowRegion.isEmpty());
    EXPECT_STREQ(m_skin.m_sWindowTitle.GetString(), "Calderix");
}

TEST_F(SkinTest, LinesBeyondTheVisibleOnesStayHiddenOnReload) {
    Load(2);
    for (DWORD line = 1; line <= 6; ++line)
        EXPECT_EQ(m_skin.Button(11 + line)->IsVisible(), line <= 2) << line;
    // Applying the settings again goes through the visibility of each button once more. The line
    // limit must win there too, which is why the count is passed again.
    m_skin.ApplySkinSettings(2);
    for (DWORD line = 1; line <= 6; ++line)
        EXPECT_EQ(m_skin.Button(11 + line)->IsVisible(), line <= 2) << line;
}

TEST_F(SkinTest, HideInALaterLayerWinsAndAnAbsentHideLeavesTheButtonAsItIs) {
    Load();
    // This text is laid over the built-in settings: button 45, hidden by them, comes into view,
    // and the mute button disappears.
    SettingsFixture::Load("[g711u_button]\nHide=0\n[mute]\nHide=1\n");
    m_skin.ApplySkinSettings(6);
    EXPECT_TRUE(m_skin.Button(45)->IsVisible());
    EXPECT_FALSE(m_skin.Button(eDovButtonMute)->IsVisible());
    // A Hide of -1 counts as not given. The button was hidden by the previous call and must stay
    // so, neither shown again nor reset to a default.
    SettingsFixture::Load("[mute]\nHide=-1\n");
    m_skin.ApplySkinSettings(6);
    EXPECT_FALSE(m_skin.Button(eDovButtonMute)->IsVisible());
}

TEST_F(SkinTest, ASwitchedOnFeatureBlinksBetweenItsOnLooks) {
    // Both settings are written before Load, because loading reads them and sets the button's
    // state from them.
    DovSetSettingInt("settings:AutoAnswerEnabled", 1, true);
    DovSetSettingInt("settings:AutoAnswerFlashingRateInMilliseconds", 700, true);
    Load();
    CDovButton* button = m_skin.Button(eDovButtonAutoAnswer);
    EXPECT_TRUE(button->IsDown());
    EXPECT_TRUE(button->IsBlinking());
    // Image state 1 holds the looks for the switched-on feature, and the blinking alternates
    // within that pair.
    EXPECT_EQ(button->GetImageState(), 1u);
    // Only the feature that is switched on may blink.
    EXPECT_FALSE(m_skin.Button(eDovButtonAutoConference)->IsBlinking());
    DovSetSettingInt("settings:AutoAnswerEnabled", 0, true);
    // Applying the settings must also undo the on state: the button goes up and its looks return
    // to key 0.
    m_skin.ApplySkinSettings(6);
    EXPECT_FALSE(button->IsDown());
    EXPECT_EQ(button->GetImageState(), 0u);
}

TEST_F(SkinTest, AButtonWithoutItsUpLookShowsOnlyWhenPressed) {
    Load();
    CDovButton* key = m_skin.Button(5); // PaintNormalState 0: the background carries it
    const CDovRectangle area = key->GetArea();
    QImage canvas(300, 400, QImage::Format_RGB32);
    // Magenta serves as a marker: a pixel that keeps it was not painted. The first painting must
    // leave it alone, the second, with the button down, must cover it.
    canvas.fill(Qt::magenta);
    {
        QPainter painter(&canvas);
        key->Paint(painter);
    }
    EXPECT_EQ(canvas.pixel(area.m_x + 3, area.m_y + 3), QColor(Qt::magenta).rgb());
    key->SetDown(true, false);
    {
        QPainter painter(&canvas);
        key->Paint(painter);
    }
    EXPECT_NE(canvas.pixel(area.m_x + 3, area.m_y + 3), QColor(Qt::magenta).rgb());
}

TEST_F(SkinTest, RoundButtonsAreHotOnlyInsideTheirCircle) {
    Load();
    CDovButton* close = m_skin.Button(29);
    const CDovRectangle area = close->GetArea();
    EXPECT_TRUE(close->HitTest(QPoint(area.m_x + area.m_width / 2, area.m_y + area.m_height / 2)));
    // The corner lies inside the rectangle but outside the circle, so only the hot-spot mask can
    // refuse it. The dial button has no such cut and accepts its own corner.
    EXPECT_FALSE(close->HitTest(QPoint(area.m_x, area.m_y)));
    CDovButton* dial = m_skin.Button(eDovButtonDial);
    EXPECT_TRUE(dial->HitTest(QPoint(dial->GetArea().m_x, dial->GetArea().m_y)));
}

TEST_F(SkinTest, FontsComeFromTheSections) {
    const QFont digits = DovCreateFontFromSettings("digits_text");
    EXPECT_EQ(digits.pixelSize(), 15);
    EXPECT_TRUE(digits.bold());
    // A section that does not exist still gives a usable font: 12 pixels high, neither bold nor
    // italic.
    const QFont fallback = DovCreateFontFromSettings("no_such_section");
    EXPECT_EQ(fallback.pixelSize(), 12);
    EXPECT_FALSE(fallback.bold());
    EXPECT_FALSE(fallback.italic());
}

} // namespace

namespace {

// The mean colour of an image.
QColor MeanColour(const QImage& image) {
    double r = 0, g = 0, b = 0;
    const int n = image.width() * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red(), g += c.green(), b += c.blue();
        }
    return QColor(int(r / n), int(g / n), int(b / n));
}

// Sums the differences of the three channels, so the result runs from 0 for equal colours to 765
// between black and white. Pure red and pure blue are 510 apart.
int Distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

TEST_F(SkinTest, AWaitingLineLooksClearlyUnlikeTheLineTalkedOn) {
    for (size_t i = 0; i < kDovExtraImagesSize; ++i) {
        const STDovExtraImages& e = kDovExtraImages[i];
        // The extra images also serve other buttons. Only the ids of the six lines, Line1 to Line1
        // + 5, are compared.
        if (e.id < eDovButtonLine1 || e.id > eDovButtonLine1 + 5) continue;
        // A waiting line blinks between its in-use look and the down look.
        const QColor waiting = MeanColour(DovLoadSkinImage(e.normal));
        const QColor down = MeanColour(DovLoadSkinImage(e.pressed));
        // The button table is indexed by id here, so the record of a button must stand at the
        // position equal to its id. Reordering the table would compare the wrong images.
        const QColor idle = MeanColour(DovLoadSkinImage(kDovButtonTable[e.id].normal));
        // The two looks that alternate must differ more, by over 120, than either differs from the
        // idle look, where over 80 is enough.
        EXPECT_GT(Distance(waiting, down), 120) << e.id;
        EXPECT_GT(Distance(waiting, idle), 80) << e.id;
        EXPECT_GT(Distance(down, idle), 80) << e.id;
    }
}

TEST_F(SkinTest, TheSelectedRowsIconsShowOnTheDisplaysDarkGround) {
    // Icon 1 (the check mark) and 3 (the phone book), selected forms: drawn beside the bar.
    for (int id : {288, 283}) {
        // Converting first gives each icon the same pixel format with an alpha channel, whatever
        // format it was stored in.
        const QImage icon = DovLoadSkinImage(id).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(icon.isNull()) << id;
        // Starting at 0 makes an icon with no clearly opaque pixel fail the check below.
        int brightest = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                // Pixels that are at most half opaque are skipped, because a light colour there
                // would hardly be seen on the display.
                if (c.alpha() > 128) brightest = std::max(brightest, c.lightness());
            }
        EXPECT_GT(brightest, 110) << id;
    }
}

TEST_F(SkinTest, ALinkWithoutATargetIsNotShown) {
    constexpr DWORD kQuestion = 26, kHyperlink = 35;
    DovSetSetting("question:href", "https://help.example/", true);
    DovSetSetting("hyperlink:href", "https://account.example/", true);
    Load();
    // Both buttons are seen visible first, so the hiding checked below must come from the changed
    // settings.
    EXPECT_TRUE(m_skin.Button(kQuestion)->IsVisible());
    EXPECT_TRUE(m_skin.Button(kHyperlink)->IsVisible());
    // The built-in configuration gives neither a target.
    DovSetSetting("question:href", "", true);
    DovSetSetting("hyperlink:href", "", true);
    // The buttons are already built, and this second pass brings their visibility into line with
    // the new values without loading the skin again.
    m_skin.ApplySkinSettings(6);
    EXPECT_FALSE(m_skin.Button(kQuestion)->IsVisible());
    EXPECT_FALSE(m_skin.Button(kHyperlink)->IsVisible());
}

TEST(DialogTexts, MnemonicMarksAreTakenOut) {
    // A single mark before a letter is dropped, wherever it stands in the word. A doubled mark
    // stands for a real ampersand and leaves one behind, and a mark at the very end has no letter
    // to belong to and is kept.
    EXPECT_EQ(DovWithoutMnemonic("&Speakers:"), QStringLiteral("Speakers:"));
    EXPECT_EQ(DovWithoutMnemonic("Speaker mi&xer:"), QStringLiteral("Speaker mixer:"));
    EXPECT_EQ(DovWithoutMnemonic("Tom && Jerry"), QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(DovWithoutMnemonic("plain"), QStringLiteral("plain"));
    EXPECT_EQ(DovWithoutMnemonic("end&"), QStringLiteral("end&"));
}

} // namespace
