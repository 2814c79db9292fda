// The menu display window on Qt's offscreen platform: its built-in placement and shape, the
// resize grip, resizing past the base size, dragging, closing, and the composed image with the
// menu view inside.
#include "MenuTestSupport.h"

#include "DovMenuWindow.h"
#include "DovSkin.h"
#include "UITestSupport.h"

namespace {

class MenuWindow : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        m_window = std::make_unique<CDovMenuWindow>(&m_elements, false);
        m_window->LoadSkin(kDesktop);
    }

    static constexpr RECT kDesktop{0, 0, 1920, 1080};
    RecordingSink m_elements;
    std::unique_ptr<CDovMenuWindow> m_window;
};

TEST_F(MenuWindow, OpensWithTheBuiltInPlacementAndShape) {
    EXPECT_EQ(m_window->geometry(), QRect(275, 0, 397, 331));
    const int32_t expected[] = {329, 350, 371};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(m_window->CaptionButton(i), nullptr);
        EXPECT_EQ(m_window->CaptionButton(i)->GetArea().m_x, expected[i]);
        EXPECT_EQ(m_window->CaptionButton(i)->GetArea().m_y, 28);
    }
    EXPECT_EQ(m_window->CaptionButton(2)->GetId(), kDovMenuDisplayClose);
    // The rounded outline cuts the corners off.
    EXPECT_FALSE(m_window->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(m_window->mask().contains(QPoint(200, 160)));
    EXPECT_FALSE(m_window->mask().contains(QPoint(396, 330)));
}

TEST_F(MenuWindow, GripTakesOnlyPointsStrictlyInsideTheCorner) {
    struct {
        int x, y;
        bool in;
    } rows[] = {
        {378, 317, true}, {377, 317, false}, {378, 316, false}, {396, 330, true}, {10, 330, false}};
    for (const auto& row : rows)
        EXPECT_EQ(m_window->IsInResizeHotSpot(row.x, row.y), row.in) << row.x << "," << row.y;
}

TEST_F(MenuWindow, ResizingStopsAtTheBaseSizeAndKeepsThePointerAnchored) {
    RecordingMenuSink sink;
    CDovRootMenu2 view(&sink);
    view.SetLayout(CDovRectangle(18, 28, 156, 16), CDovRectangle(18, 50, 198, 110),
                   CDovRectangle(0, 0, 16, 16), CDovRectangle(200, 0, 16, 16),
                   CDovRectangle(220, 50, 10, 110), 0, 0, 0, 0, 0);
    m_window->SetView(&view);
    const QPoint global(0, 0);
    m_window->PointerDown(QPoint(390, 325), global);
    ASSERT_TRUE(m_window->IsResizing());
    m_window->PointerMove(QPoint(190, 325), global); // 200 left: past the base width
    EXPECT_EQ(m_window->GetAddedSize().m_width, 0);
    m_window->ComposeMenuDisplay(); // the new size takes effect at the next paint
    EXPECT_EQ(m_window->width(), 247);
    EXPECT_EQ(m_window->CaptionButton(0)->GetArea().m_x, 179);
    EXPECT_EQ(view.GetVisibleRows(), 6u) << "the view lost no height";
    // Anchored 8 pixels inside the right edge: moving back right widens at once.
    m_window->PointerMove(QPoint(249, 325), global);
    EXPECT_EQ(m_window->GetAddedSize().m_width, 10);
    m_window->PointerMove(QPoint(249, 345), global);
    EXPECT_EQ(m_window->GetAddedSize().m_height, 150);
    m_window->PointerUp(QPoint(249, 345));
    EXPECT_FALSE(m_window->IsResizing());
    m_window->ComposeMenuDisplay();
    EXPECT_EQ(m_window->size(), QSize(257, 351));
    EXPECT_EQ(m_window->CaptionButton(2)->GetArea().m_x, 231);
    EXPECT_EQ(view.GetVisibleRows(), 7u) << "the view grew by the 20 pixels added";
    EXPECT_EQ(DovGetSettingInt("menu_display_resize:width", -1), 10);
    EXPECT_EQ(DovGetSettingInt("menu_display_resize:height", -1), 150);
}

TEST_F(MenuWindow, DragsByTheCaptionStripAndStoresThePosition) {
    m_window->PointerDown(QPoint(50, 10), QPoint(325, 10));
    m_window->PointerMove(QPoint(50, 10), QPoint(425, 60));
    m_window->PointerUp(QPoint(50, 10));
    EXPECT_EQ(m_window->pos(), QPoint(375, 50));
    EXPECT_EQ(DovGetSettingInt("menu_display:x", -1), 375);
    EXPECT_EQ(DovGetSettingInt("menu_display:y", -1), 50);
}

TEST_F(MenuWindow, CloseAndMinimizeOnlyHide) {
    m_window->ShowMenuDisplay(true);
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_FALSE(m_window->close()) << "closing is refused; the window hides instead";
    EXPECT_FALSE(m_window->isVisible());
    // Told as the close button, so the UI lets its menu and address buttons up.
    EXPECT_EQ(m_elements.m_reports, (std::vector<std::pair<DWORD, DWORD>>{
                                        {kDovMenuDisplayClose, 1}, {kDovMenuDisplayClose, 0}}));
    m_elements.m_reports.clear();
    m_window->ShowMenuDisplay(true);
    m_window->OnMenuDisplayElementCommand(kDovMenuDisplayMinimize, 0);
    EXPECT_TRUE(m_window->isVisible()) << "only the button's down report acts";
    m_window->OnMenuDisplayElementCommand(kDovMenuDisplayMinimize, 1);
    EXPECT_FALSE(m_window->isVisible());
    // The caption buttons report to the UI.
    m_window->ShowMenuDisplay(true);
    const QPoint close(375, 33);
    m_window->PointerDown(close, close);
    ASSERT_FALSE(m_elements.m_reports.empty());
    EXPECT_EQ(m_elements.m_reports.front(), std::make_pair(kDovMenuDisplayClose, DWORD{1}));
    m_window->hide();
}

TEST_F(MenuWindow, ComposesFrameButtonsAndViewAndGreysWhenInactive) {
    RecordingMenuSink sink;
    CDovRootMenu2 view(&sink);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    view.Init(m_window.get(), font, font, font, 2, 40);
    view.SetLayout(CDovRectangle(18, 28, 156, 16), CDovRectangle(18, 50, 348, 240),
                   CDovRectangle(0, 0, 16, 16), CDovRectangle(350, 0, 16, 16),
                   CDovRectangle(370, 50, 10, 240), 0x20160B, 0xFFFFFF, 0xF5EEE8, 0x20160B,
                   0x3E2E1F);
    ASSERT_TRUE(BuildMenu(view, "[menu_main]\nlabel=Main\nsubmenu1=a\n[a]\nlabel=Alpha\n"));
    view.SetReady();
    m_window->SetView(&view);
    const QImage image = m_window->ComposeMenuDisplay();
    ASSERT_EQ(image.size(), QSize(397, 331));
    // The selected row's bar in the entry colour, and the frame's stretched display around it.
    EXPECT_EQ(image.pixel(200, 51) & 0xFFFFFF, 0xE8EEF5u);
    const QImage frame = DovLoadSkinImage(240);
    EXPECT_EQ(image.pixel(5, 100), frame.pixel(5, 100)) << "the left edge keeps its look";
    // Greyed while another window is in front (none is active offscreen).
    m_window->SetInactiveGreyness(255);
    m_window->InvalidateMenuDisplay();
    const QImage grey = m_window->ComposeMenuDisplay();
    EXPECT_NE(grey.pixel(200, 51), image.pixel(200, 51));
}

} // namespace
