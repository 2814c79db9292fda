// The skinned elements without a window: hit masks, the value <-> pixel travel of sliders
// and meters, the button's press, release, key and blink behaviour, the meter's LEDs, grey
// arithmetic, keeping a window on the desktop, and the safe UI text formatting.
#include "DovMainView.h"
#include "DovSkin.h"
#include "DovUISliders.h"
#include "UITestSupport.h"

#include <QPainter>

namespace {

using Reports = std::vector<std::pair<DWORD, DWORD>>;

// ---- hit-area mask

TEST(HotSpotMask, AnswersByBitCollapsedValueAndOutsideValue) {
    CDovHotSpotBitmapMask fresh;
    EXPECT_TRUE(fresh.Test(0, 0)) << "a reset mask is all outside, and outside is hot";

    // A 1 x 1 set pixel collapses: the whole rectangle is hot.
    CDovHotSpotBitmapMask one;
    // The third argument is the answer for points outside the mask. It is true here, so (20, 7) is
    // hot although the mask covers one pixel.
    one.Init(1, 1, true);
    one.SetPixel(0, 0, true);
    one.Collapse();
    EXPECT_FALSE(one.HasBits());
    EXPECT_TRUE(one.Test(0, 0));
    EXPECT_TRUE(one.Test(20, 7));

    // A 10 x 3 ring: the spare bits of each row's second byte do not count.
    CDovHotSpotBitmapMask ring;
    // Points outside answer false this time, which the last three rows rely on. Ten pixels take
    // two bytes per row and leave six spare bits; the middle row has only x 0 and x 9 set, so
    // Collapse finds mixed pixels and must keep the bits.
    ring.Init(10, 3, false);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            ring.SetPixel(x, y, !(y == 1 && x > 0 && x < 9));
    ring.Collapse();
    EXPECT_TRUE(ring.HasBits());
    struct {
        int x, y;
        bool hot;
    } rows[] = {{0, 0, true}, {9, 0, true}, {1, 1, false},  {8, 1, false},  {0, 1, true},
                {9, 1, true}, {5, 2, true}, {10, 1, false}, {-1, 0, false}, {0, 3, false}};
    for (const auto& row : rows)
        EXPECT_EQ(ring.Test(row.x, row.y), row.hot) << row.x << "," << row.y;

    // All set collapses to no bits answering 1 inside.
    CDovHotSpotBitmapMask full;
    // Nine columns again leave spare bits in each row. All 18 real pixels are set, so the bits can
    // go, yet (9, 1) must still get the outside answer and not the collapsed one.
    full.Init(9, 2, false);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 9; ++x)
            full.SetPixel(x, y, true);
    full.Collapse();
    EXPECT_FALSE(full.HasBits());
    EXPECT_TRUE(full.Test(8, 1));
    EXPECT_FALSE(full.Test(9, 1));
    full.SetPixel(100, 100, false); // outside: ignored
    EXPECT_TRUE(full.Test(3, 0));
}

TEST(HotSpotMask, MadeFromAnImageWhoseBlackPixelsAreHot) {
    TestApplication();
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    image.setPixel(1, 0, qRgb(0, 0, 0));
    image.setPixel(2, 1, qRgb(0, 255, 255)); // red 0 is hot too
    // The red channel alone decides: white has red 255 and is cold, black and cyan have red 0 and
    // are hot. Points beyond the image count as hot, and a null image gives no mask at all.
    auto mask = DovCreateHotSpotMask(image);
    ASSERT_NE(mask, nullptr);
    EXPECT_FALSE(mask->Test(0, 0));
    EXPECT_TRUE(mask->Test(1, 0));
    EXPECT_TRUE(mask->Test(2, 1));
    EXPECT_TRUE(mask->Test(4, 0)); // outside
    EXPECT_EQ(DovCreateHotSpotMask(QImage()), nullptr);
}

// ---- value travel

TEST(ValueTravel, ValuesAndPixelsMapBothWays) {
    // A meter 54 pixels tall at y 241 with 0 to 3000; a slider travel of 84 - 8 with 1 to 200.
    const STDovValueTravel meter{241, 295, 0, 3000};
    // The first two numbers are the pixels of the maximum and the minimum, so a larger value lies
    // at a smaller y. The last two are the value range.
    const STDovValueTravel slider{214, 290, 1, 200};
    // With equal limits the value range is 0, so it cannot serve as a divisor. Each value then
    // maps to the bottom pixel 150, and each pixel to 7.
    const STDovValueTravel flat{100, 150, 7, 7};
    struct {
        const STDovValueTravel* travel;
        DWORD value;
        int32_t pixel;
    } toPixel[] = {
        {&meter, 0, 295},    {&meter, 3000, 241}, {&meter, 1500, 268}, {&meter, 100, 293},
        {&meter, 9999, 241}, {&slider, 1, 290},   {&slider, 200, 214}, {&slider, 0, 290},
        {&slider, 100, 252}, {&flat, 7, 150},     {&flat, 0, 150},
    };
    // Meter value 100 lies 54 * 100 / 3000 = 1.8 pixels above 295, which gives 293. Slider value
    // 100 lies 76 * 99 / 199 = 37.8 above 290, which gives 252. Values beyond the range, such as
    // 9999, stop at the end of the travel.
    for (const auto& row : toPixel)
        EXPECT_EQ(row.travel->ValueToPixel(row.value), row.pixel) << row.value;
    struct {
        const STDovValueTravel* travel;
        int32_t pixel;
        DWORD value;
    } toValue[] = {
        {&meter, 241, 3000}, {&meter, 295, 0},  {&meter, 268, 1500}, {&meter, 100, 3000},
        {&meter, 400, 0},    {&meter, 294, 55}, {&slider, 214, 200}, {&slider, 290, 1},
        {&slider, 252, 100}, {&flat, 120, 7},
    };
    // The fraction is cut off: pixel 294 is 1 of 54 above the bottom, and 3000 / 54 = 55.6 becomes
    // 55. Slider pixel 252 gives 1 + 38 * 199 / 76 = 100.5, hence 100. Pixels past either end give
    // the limit there.
    for (const auto& row : toValue)
        EXPECT_EQ(row.travel->PixelToValue(row.pixel), row.value) << row.pixel;
}

TEST(ValueTravel, StepsAreFivePercentAndStayInRange) {
    // The range is 199, and a twentieth of it, 9.95, is cut to 9. From 195 a full step would reach
    // 204, so it stops at 200; from 5 it would fall below zero, which a DWORD cannot hold, so it
    // stops at 1.
    const STDovValueTravel slider{0, 100, 1, 200}; // step 9
    EXPECT_EQ(slider.Step(), 9u);
    EXPECT_EQ(slider.StepUp(100), 109u);
    EXPECT_EQ(slider.StepUp(195), 200u);
    EXPECT_EQ(slider.StepDown(100), 91u);
    EXPECT_EQ(slider.StepDown(5), 1u);
    const STDovValueTravel narrow{0, 100, 10, 29}; // a range below 20 steps by 0
    EXPECT_EQ(narrow.Step(), 0u);
    EXPECT_EQ(narrow.StepUp(15), 15u);
    // The step here is 214748364, and adding it to 0xFFFFFFF0 would wrap around in 32 bits. The
    // result must be the maximum and not a small number.
    const STDovValueTravel wide{0, 100, 0, 0xFFFFFFFFu};
    EXPECT_EQ(wide.StepUp(0xFFFFFFF0u), 0xFFFFFFFFu);
}

// ---- button

class ButtonTest : public ::testing::Test {
protected:
    std::unique_ptr<CDovButton> Make(bool toggle, DWORD keyMode, bool autoRelease,
                                     std::unique_ptr<CDovHotSpotBitmapMask> mask = nullptr) {
        // The button has id 7, the first number of each report below. Its area covers x 10 to 39
        // and y 20 to 35, so m_inside hits it and m_outside lies to its left.
        auto button = std::make_unique<CDovButton>(&m_sink, nullptr, 7, std::move(mask), toggle,
                                                   keyMode, autoRelease, true);
        button->SetArea(CDovRectangle(10, 20, 30, 16));
        return button;
    }
    // Handing the list out also empties it, so each comparison covers just the reports since the
    // previous Take.
    Reports Take() { return std::exchange(m_sink.m_reports, {}); }

    RecordingSink m_sink;
    const QPoint m_inside{15, 25};
    const QPoint m_outside{5, 25};
};

TEST_F(ButtonTest, AutoReleaseLetsGoAtTheFirstTickAndTheButtonUpReportsNothing) {
    auto button = Make(false, 0, true);
    EXPECT_TRUE(button->OnLButtonDown(m_inside));
    EXPECT_EQ(Take(), (Reports{{7, 1}}));
    // The clock moves only when a test advances it, and the release waits for OnTimer to look at
    // it.
    m_sink.m_qwNow += 450;
    button->OnTimer();
    EXPECT_EQ(Take(), (Reports{{7, 0}}));
    EXPECT_FALSE(button->IsDown());
    EXPECT_TRUE(button->OnLButtonUp(m_inside)); // the capture lasted until now
    EXPECT_EQ(Take(), Reports{});
}

TEST_F(ButtonTest, WithoutAutoReleaseTheButtonStaysDownUntilTheButtonUp) {
    auto button = Make(false, 0, false);
    button->OnLButtonDown(m_inside);
    m_sink.m_qwNow += 5000;
    button->OnTimer();
    EXPECT_TRUE(button->IsDown());
    // The captured button goes up wherever the mouse button is let go.
    button->OnLButtonUp(m_outside); // the point is not tested
    EXPECT_EQ(Take(), (Reports{{7, 1}, {7, 0}}));
}

TEST_F(ButtonTest, MovingOffACapturedButtonReleasesItForGood) {
    auto button = Make(false, 0, false);
    button->OnLButtonDown(m_inside);
    // Leaving the area sends the up report and ends the capture. Coming back therefore does not
    // press again, and the later button-up is neither handled nor reported a second time.
    button->OnMouseMove(m_outside);
    button->OnMouseMove(m_inside);
    EXPECT_FALSE(button->IsDown());
    EXPECT_FALSE(button->OnLButtonUp(m_inside));
    EXPECT_EQ(Take(), (Reports{{7, 1}, {7, 0}}));
}

TEST_F(ButtonTest, AToggleFlipsOnEachPressAndNeverCaptures) {
    auto button = Make(true, 0, true);
    EXPECT_TRUE(button->OnLButtonDown(m_inside));
    // No capture was taken at the press, so the button-up is not this button's to handle.
    EXPECT_FALSE(button->OnLButtonUp(m_inside));
    m_sink.m_qwNow += 1000;
    button->OnTimer(); // a toggle is not released by the tick
    EXPECT_TRUE(button->IsDown());
    EXPECT_TRUE(button->OnLButtonDown(m_inside));
    // Only the two hits flip the state. The press beside the button is refused and adds nothing to
    // the reports.
    EXPECT_FALSE(button->OnLButtonDown(m_outside));
    EXPECT_EQ(Take(), (Reports{{7, 1}, {7, 0}}));
}

TEST_F(ButtonTest, KeyBindingsMatchTheWholeModifierMask) {
    auto button = Make(false, 0, false);
    button->SetKey1(dovkey::F(1), 0);
    // Each of the two bindings has its own modifier mask, and the mask must be equal, not merely
    // contained: Control+Alt+1 does not match the Control+1 binding, and a plain 1 does not
    // either.
    button->SetKey2('1', kDovModControl);
    struct {
        DWORD key, modifiers;
        bool handled;
    } rows[] = {{dovkey::F(1), 0, true},
                {dovkey::F(1), kDovModShift, false},
                {'1', kDovModControl, true},
                {'1', kDovModControl | kDovModAlt, false},
                {'1', 0, false}};
    for (const auto& row : rows) {
        EXPECT_EQ(button->OnKeyDown(row.key, row.modifiers), row.handled) << row.key;
        EXPECT_EQ(button->OnKeyUp(row.key, row.modifiers), row.handled) << row.key;
        // This holds for the refused keys as well, which must not have pressed anything.
        EXPECT_FALSE(button->IsDown());
    }
    // Two of the five rows match, and each gives one press and one release.
    EXPECT_EQ(Take(), (Reports{{7, 1}, {7, 0}, {7, 1}, {7, 0}}));
}

TEST_F(ButtonTest, AHeldCharacterKeyPressesOnceUntilAKeyUpOrAnotherKey) {
    auto button = Make(false, 1, true);
    button->SetKey1('5', 0);
    EXPECT_TRUE(button->OnChar('5'));
    m_sink.m_qwNow += 50;
    button->OnTimer(); // not yet 100 ms
    EXPECT_TRUE(button->IsDown());
    EXPECT_FALSE(button->OnChar('5')); // auto-repeat
    // That makes 110 ms since the press, so the tick releases the button. The guard still
    // remembers the character, and the next OnChar is refused because no key-up or other key has
    // come between.
    m_sink.m_qwNow += 60;
    button->OnTimer();
    EXPECT_FALSE(button->IsDown());
    EXPECT_FALSE(button->OnChar('5'));
    button->OnKeyDown('6', kDovModShift); // another key: modifiers do not matter for characters
    EXPECT_TRUE(button->OnChar('5'));
    // The second press has no matching release, since no tick follows it.
    EXPECT_EQ(Take(), (Reports{{7, 1}, {7, 0}, {7, 1}}));
    // With the guard cleared first, the refusal on the next line can come only from the key mode.
    button->ClearRepeatGuard();
    EXPECT_FALSE(button->OnKeyDown('5', 0)); // key mode 1 ignores key-down bindings
}

TEST_F(ButtonTest, BlinkingAlternatesTheLooksAtTheInterval) {
    auto button = Make(true, 0, true);
    // The second argument false keeps the change silent, which the empty report list at the end
    // confirms.
    button->SetDown(true, false);
    button->SetBlink(true, 500);
    EXPECT_TRUE(button->ShowsPressedLook());
    m_sink.m_qwNow = 10000;
    button->OnTimer(); // first flip: the last blink time was reset to 0
    EXPECT_FALSE(button->ShowsPressedLook());
    m_sink.m_qwNow += 500;
    button->OnTimer(); // not past the interval
    EXPECT_FALSE(button->ShowsPressedLook());
    // The flip needs more than the interval: at exactly 500 ms nothing changes, at 501 it does.
    m_sink.m_qwNow += 1;
    button->OnTimer();
    EXPECT_TRUE(button->ShowsPressedLook());
    // Blinking inverts the look and leaves the state alone. The phase has just returned to the
    // plain look, so the up button shows as up until the next flip makes it look pressed.
    button->SetDown(false, false);
    m_sink.m_qwNow += 501;
    button->OnTimer();
    EXPECT_TRUE(button->ShowsPressedLook()) << "an up button in its blink phase shows pressed";
    EXPECT_EQ(Take(), Reports{});
}

TEST_F(ButtonTest, DisabledButtonsIgnoreInputHiddenOnesAlsoGiveNoTooltip) {
    auto button = Make(false, 0, false);
    button->SetToolTip("Dial", " (Enter)");
    EXPECT_STREQ(button->GetToolTip(m_inside).GetString(), "Dial (Enter)");
    EXPECT_TRUE(button->GetToolTip(m_outside).IsEmpty());
    button->OnLButtonDown(m_inside);
    // Disabling a held button sends its up report. The list below therefore has a release even
    // though no button-up was sent, and nothing from the refused press.
    button->SetEnabled(false); // a push button without auto-release goes up
    EXPECT_FALSE(button->OnLButtonDown(m_inside));
    button->OnMouseMove(m_inside);
    // A move over the disabled button must not ask the sink for a cursor.
    EXPECT_EQ(m_sink.m_nCursorAsks, 0);
    EXPECT_EQ(Take(), (Reports{{7, 1}, {7, 0}}));
    button->SetVisible(false);
    EXPECT_TRUE(button->GetToolTip(m_inside).IsEmpty());
}

TEST_F(ButtonTest, TheHotSpotMaskLimitsHits) {
    auto mask = std::make_unique<CDovHotSpotBitmapMask>();
    // The mask counts from the button's own corner, not the window's. Only the left 15 of 30
    // columns are set.
    mask->Init(30, 16, false);
    for (int x = 0; x < 15; ++x)
        for (int y = 0; y < 16; ++y)
            mask->SetPixel(x, y, true);
    auto button = Make(false, 0, false, std::move(mask));
    // Window x 24 is mask column 14, the last one set, and x 25 is column 15. At x 9 the point is
    // already off the rectangle.
    EXPECT_TRUE(button->HitTest(QPoint(10 + 14, 25)));
    EXPECT_FALSE(button->HitTest(QPoint(10 + 15, 25)));
    EXPECT_FALSE(button->HitTest(QPoint(9, 25)));
    // Column 20 is inside the rectangle but off the mask, so a press there is refused like a miss.
    EXPECT_FALSE(button->OnLButtonDown(QPoint(30, 25)));
}

TEST_F(ButtonTest, ImagesAddedTwiceUnderOneKeyKeepTheFirst) {
    TestApplication();
    QImage red(30, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(30, 16, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    auto button = Make(false, 0, false);
    button->AddStateImages(red, blue, QImage(), QImage(), 0);
    // Same key 0, but with blue as the up look. Had this call replaced the first pair, the pixel
    // read below would be blue instead of red.
    button->AddStateImages(blue, blue, QImage(), QImage(), 0);
    QImage canvas(60, 60, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        // The block ends the painter before the canvas is read. The same holds for the two further
        // blocks.
        QPainter painter(&canvas);
        button->Paint(painter);
    }
    EXPECT_EQ(canvas.pixel(12, 22), qRgb(255, 0, 0));
    button->SetDown(true, false);
    {
        QPainter painter(&canvas);
        button->Paint(painter);
    }
    EXPECT_EQ(canvas.pixel(12, 22), qRgb(0, 0, 255));
    button->SetImageState(3); // no images under key 3: nothing drawn
    // The blue of the last painting must go first, or the pixel would not show whether something
    // was drawn.
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        button->Paint(painter);
    }
    EXPECT_EQ(canvas.pixel(12, 22), qRgb(0, 0, 0));
}

TEST(ElementImages, AMaskTurnsIntoAlphaOnce) {
    TestApplication();
    QImage bitmap(2, 1, QImage::Format_RGB32);
    bitmap.fill(Qt::green);
    QImage mask(2, 1, QImage::Format_Mono);
    // A Mono image stores colour table indices, so both entries are set here to make index 0 black
    // and index 1 white.
    mask.setColor(0, qRgb(0, 0, 0));
    mask.setColor(1, qRgb(255, 255, 255));
    mask.setPixel(0, 0, 0); // black: opaque
    mask.setPixel(1, 0, 1); // white: transparent
    const QImage image = DovImageFromBitmapMask(bitmap, mask);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
    // Without a mask the picture comes back with no alpha channel, not as fully transparent.
    EXPECT_FALSE(DovImageFromBitmapMask(bitmap, QImage()).hasAlphaChannel());
}

// ---- meter and slider

TEST(MeterBar, LitLEDsFollowTheLevel) {
    RecordingSink sink;
    CDovMeterBar meter(&sink, nullptr, 102);
    // The bar gives the knob a travel from y 241 (3000) down to y 295 (0). The 0 and -4 move the
    // drawn knob away from its rectangle.
    meter.Setup(CDovRectangle(71, 241, 8, 54), CDovRectangle(62, 241, 8, 8), 0, -4, QImage(),
                QImage(), 0, 3000);
    // The LEDs are added from the bottom up, the first at y 290 and the tenth at y 245.
    for (int i = 0; i < 10; ++i)
        meter.AddLED(CDovRectangle(71, 290 - i * 5, 8, 4), QImage(), QImage());
    struct {
        DWORD level, lit;
    } rows[] = {{0, 0}, {299, 0}, {300, 1}, {1500, 5}, {2999, 9}, {3000, 10}, {90000, 10}};
    // Ten LEDs over 3000 make 300 each, and a LED lights only when its share is full: 299 lights
    // none, 2999 lights nine. Levels above the maximum stop at ten.
    for (const auto& row : rows)
        EXPECT_EQ(meter.LitCount(row.level), row.lit) << row.level;
    EXPECT_EQ(meter.GetKnob().m_y, 295) << "the knob starts at the minimum, at the bottom";
}

TEST(MeterBar, ClickingTheBarSetsTheMarkerAndDraggingTheKnobReportsEveryMove) {
    RecordingSink sink;
    CDovMeterBar meter(&sink, nullptr, 102);
    meter.Setup(CDovRectangle(71, 241, 8, 54), CDovRectangle(62, 241, 8, 8), 0, -4, QImage(),
                QImage(), 0, 3000);
    // Pixel 268 is 27 of 54 above the bottom, hence 1500. The knob jumps there and the value is
    // reported at once.
    EXPECT_TRUE(meter.OnLButtonDown(QPoint(74, 268)));
    EXPECT_EQ(meter.GetValue(), 1500u);
    EXPECT_EQ(meter.GetKnob().m_y, 268);
    // The knob is drawn 4 above its rectangle: grab it there and drag to the top.
    EXPECT_TRUE(meter.OnLButtonDown(QPoint(65, 266)));
    // A y far above the bar is held at the top of the travel, which gives 3000.
    meter.OnMouseMove(QPoint(65, 100));
    EXPECT_TRUE(meter.OnLButtonUp(QPoint(65, 100)));
    EXPECT_EQ(meter.GetValue(), 3000u);
    // The grab reports 1500 again: the pointer at y 266 would stand for 1611, so taking hold of
    // the knob does not shift it. The move and the release then report 3000 each.
    EXPECT_EQ(sink.m_reports, (Reports{{102, 1500}, {102, 1500}, {102, 3000}, {102, 3000}}));
    // With its knob hidden the meter no longer takes clicks, even on the bar that worked above.
    meter.SetKnobShown(false);
    EXPECT_FALSE(meter.OnLButtonDown(QPoint(74, 268)));
}

TEST(MeterBar, EqualRangeKeepsTheKnobAtTheBottom) {
    RecordingSink sink;
    CDovMeterBar meter(&sink, nullptr, 103);
    meter.Setup(CDovRectangle(0, 10, 8, 50), CDovRectangle(0, 0, 8, 8), 0, 0, QImage(), QImage(),
                40, 40);
    // The value is pulled back to the only one allowed, 40, and the knob stays at 10 + 50 = 60. No
    // position can be worked out from a range of 0.
    meter.SetValue(99, true);
    EXPECT_EQ(meter.GetKnob().m_y, 60);
    EXPECT_EQ(meter.GetValue(), 40u);
}

TEST(ScrollBar, KeysStepAndThePageClicksStepTowardThePoint) {
    RecordingSink sink;
    CDovScrollBar slider(&sink, nullptr, 101);
    // The area is 84 tall and the thumb 8, so the thumb's top travels from y 214 to y 290.
    slider.Setup(CDovRectangle(222, 214, 12, 84), CDovRectangle(222, 214, 12, 8), QImage(),
                 QImage(), 1, 200);
    slider.SetUpKey(dovkey::kUp, 0);
    slider.SetDownKey(dovkey::kDown, 0);
    // Unlike the meter, a new slider starts at its maximum.
    EXPECT_EQ(slider.GetValue(), 200u);
    // This silent change is missing from the reports at the end, which begin with the first key
    // step.
    slider.SetValue(100, false);
    EXPECT_EQ(slider.GetThumb().m_y, 252);
    EXPECT_FALSE(slider.OnKeyDown(dovkey::kUp, 0)); // steps, yet reports not handled
    EXPECT_EQ(slider.GetValue(), 109u);
    slider.OnKeyDown(dovkey::kDown, kDovModShift); // modifiers are not compared
    EXPECT_EQ(slider.GetValue(), 100u);
    // A click beside the thumb moves the value by one step of 9 toward the point. It does not jump
    // to the value under the pointer.
    EXPECT_TRUE(slider.OnLButtonDown(QPoint(225, 216))); // above the thumb: up
    EXPECT_EQ(slider.GetValue(), 109u);
    EXPECT_TRUE(slider.OnLButtonDown(QPoint(225, 296))); // below: down
    EXPECT_EQ(slider.GetValue(), 100u);
    EXPECT_FALSE(slider.OnLButtonDown(QPoint(100, 100)));
    EXPECT_EQ(sink.m_reports, (Reports{{101, 109}, {101, 100}, {101, 109}, {101, 100}}));
}

// ---- window helpers

TEST(SkinServices, GreyBlendsEveryChannelHalfwayToTheLevel) {
    TestApplication();
    struct {
        QRgb in;
        DWORD level;
        QRgb out;
    } rows[] = {{qRgb(255, 255, 255), 128, qRgb(191, 191, 191)},
                {qRgb(0, 0, 0), 128, qRgb(64, 64, 64)},
                {qRgb(10, 200, 99), 50, qRgb(30, 125, 74)},
                {qRgb(255, 0, 255), 1000, qRgb(255, 127, 255)}}; // the level is capped at 255
    // Each channel becomes the mean of itself and the level, with the fraction cut off: (255 +
    // 128) / 2 = 191 and (99 + 50) / 2 = 74. Level 1000 counts as 255, so a channel at 0 becomes
    // 127.
    for (const auto& row : rows) {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, row.in);
        EXPECT_TRUE(DovBlendImageTowardsGrey(image, row.level));
        EXPECT_EQ(image.pixel(0, 0), row.out) << std::hex << row.in;
    }
    QImage none;
    EXPECT_FALSE(DovBlendImageTowardsGrey(none, 50));
}

TEST(SkinServices, WindowsAreKeptOnTheDesktop) {
    RECT desktop;
    desktop.right = 1024;
    desktop.bottom = 768;
    struct {
        CDovRectangle in;
        int32_t x, y;
    } rows[] = {
        {{100, 100, 275, 379}, 100, 100}, // inside: unchanged
        {{900, 100, 275, 379}, 749, 100}, // past the right edge: ends at it
        {{-273, 50, 275, 379}, 0, 50},    // right edge at x 2
        {{-272, 50, 275, 379}, -272, 50}, // right edge at x 3 stays
        {{10, 500, 275, 379}, 10, 389},   // past the bottom
        {{10, -377, 275, 379}, 10, 0},    // bottom edge at y 2
        {{749, 389, 275, 379}, 749, 389}, // touching neither limit
        {{750, 389, 275, 379}, 749, 389}, // right edge on the limit
    };
    // The largest positions that fit are 1024 - 275 = 749 and 768 - 379 = 389. On the left and top
    // the window moves back only when 2 pixels or fewer remain visible: -273 + 275 = 2 goes to 0,
    // while -272 + 275 = 3 is left alone.
    for (const auto& row : rows) {
        // The clamp changes its argument in place, so it works on a copy and the messages can name
        // the original position.
        CDovRectangle r = row.in;
        DovClampRectToDesktop(r, desktop);
        EXPECT_EQ(r.m_x, row.x) << row.in.m_x << "," << row.in.m_y;
        EXPECT_EQ(r.m_y, row.y) << row.in.m_x << "," << row.in.m_y;
    }
}

TEST(SkinServices, ARegionFromAnAllCutOutShapeIsEmpty) {
    TestApplication();
    QImage white(20, 10, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_TRUE(DovCreateRegionFromImage(white, qRgb(255, 255, 255)).isEmpty());
    // One pixel that differs from the cut-out colour must give a region of just that pixel.
    white.setPixel(3, 4, qRgb(0, 0, 0));
    const QRegion one = DovCreateRegionFromImage(white, qRgb(255, 255, 255));
    EXPECT_EQ(one, QRegion(3, 4, 1, 1));
}

TEST(UIText, PlaceholdersAreFilledWithoutPrintf) {
    struct {
        const char* pattern;
        const char* out;
    } rows[] = {
        {"Call time: %u:%02u:%02u", "Call time: 1:02:03"},
        {"%s%s%s%s%n%x", "123%s%n%x"}, // missing arguments and unknown conversions stay
        {"100%% done %u", "100% done 1"},
        {"no placeholder", "no placeholder"},
    };
    // Each pattern gets the same arguments 1, 2 and 3. The width in %02u pads 2 to 02. In the
    // second row the first three %s use up the arguments, so the fourth stays as text, as do %n
    // and %x. Arguments left over are ignored.
    for (const auto& row : rows)
        EXPECT_STREQ(
            DovFormatUIText(row.pattern, {uint64_t(1), uint64_t(2), uint64_t(3)}).GetString(),
            row.out)
            << row.pattern;
    // Text is accepted as an argument as well as numbers.
    EXPECT_STREQ(DovFormatUIText("Your number is %s", {"5551234"}).GetString(),
                 "Your number is 5551234");
}

} // namespace
