// The menu view on Qt's offscreen platform: navigation by keys as a table of presses, the edit
// field that opens on editable rows, the on-screen buttons with their repeat, the added
// message, boundary notices, and what a paint draws.
#include "MenuTestSupport.h"

#include "UITestSupport.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

uint64_t g_now = 100000;
uint64_t TestNow() {
    return g_now;
}

const char kViewTree[] =
    "[menu_main]\nlabel=Main\nsubmenu1=alpha\nsubmenu2=beta\nsubmenu3=gamma\nsubmenu4=delta\n"
    "submenu5=epsilon\nsubmenu6=zeta\n"
    "[alpha]\nlabel=Alpha\nsubmenu1=port\nsubmenu2=name\nsubmenu3=choice\n"
    "[port]\nlabel=Port\nflags=\"dword,edit\"\nLowerLimit=1\nUpperLimit=100\nvalue=5\n"
    "[name]\nlabel=Name\nflags=\"string,edit,editselect\"\nvalue=Ann\n"
    "[choice]\nlabel=Choice\nflags=\"dword,edit,childmatch\"\nsubmenu1=yes\nsubmenu2=no\n"
    "[yes]\nlabel=Yes\nflags=parentmatch\nmatch=1\n[no]\nlabel=No\nflags=parentmatch\nmatch=0\n"
    "[beta]\nlabel=Beta\nflags=command\ncommand_filter=run\n"
    "[gamma]\nlabel=Gamma\nflags=\"string,add,command\"\nvalue=g\ncommand_filter=call\n"
    "[delta]\nlabel=Delta\nflags=\"boundry\"\nsubmenu1=inner\n"
    "[inner]\nlabel=Inner\nflags=\"dword,edit\"\n"
    "[epsilon]\nlabel=Epsilon\n[zeta]\nlabel=Zeta\n";

class MenuView : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        MakeView();
    }

    // A fresh view of a tree (the test tree unless another definition is given; hidden: with
    // the hidden settings) on a fresh host, ready, with nothing selected yet.
    void MakeView(const char* definition = kViewTree, bool hidden = false) {
        m_root.reset();
        m_sink.m_log.clear();
        g_now = 100000;
        m_host = std::make_unique<QWidget>();
        m_host->resize(247, 201);
        m_root = std::make_unique<CDovRootMenu2>(&m_sink);
        m_root->SetClock(TestNow);
        QFont font("DejaVu Sans");
        font.setPixelSize(11);
        m_root->Init(m_host.get(), font, font, font, 2, 40);
        // Rows of 16 pixels 2 apart in an area of 52: three rows shown.
        m_root->SetLayout(CDovRectangle(18, 28, 150, 16), CDovRectangle(18, 50, 198, 52),
                          CDovRectangle(0, 0, 16, 16), CDovRectangle(200, 0, 16, 16),
                          CDovRectangle(220, 50, 10, 52), 0xECE2D6, 0xFFFFFF, 0x302010, 0xFFFFFF,
                          0xF0FFFF);
        m_root->AddButton(eMenuActionUp, QImage(), QImage(), CDovRectangle(48, 168, 24, 18));
        m_root->AddButton(eMenuActionDown, QImage(), QImage(), CDovRectangle(76, 168, 24, 18));
        if (hidden) {
            DovSetSettingInt("menu_settings:LoadHiddenSettings", 1, false);
            m_root->Load(nullptr, nullptr, 0); // takes the flag; the build runs below
        }
        ASSERT_TRUE(BuildMenu(*m_root, definition));
        m_root->SetReady();
    }

    // Presses keys given as words: Up Down Left Right Home End PgUp PgDn Tab S-Tab Enter Esc
    // Space Ins Del, or a character as 'c.
    void Press(const std::string& keys) {
        static const std::map<std::string, DWORD> kKeys = {
            {"Up", kDovVKUp},        {"Down", kDovVKDown},  {"Left", kDovVKLeft},
            {"Right", kDovVKRight},  {"Home", kDovVKHome},  {"End", kDovVKEnd},
            {"PgUp", kDovVKPrior},   {"PgDn", kDovVKNext},  {"Tab", kDovVKTab},
            {"Enter", kDovVKReturn}, {"Esc", kDovVKEscape}, {"Space", kDovVKSpace},
            {"Ins", kDovVKInsert},   {"Del", kDovVKDelete}};
        std::stringstream words(keys);
        std::string word;
        while (words >> word) {
            if (word[0] == '\'') {
                m_root->OnChar(static_cast<unsigned char>(word[1]));
            } else if (word == "S-Tab") {
                m_root->OnKeyDown(kDovVKTab, kDovModShift);
            } else {
                ASSERT_TRUE(kKeys.count(word)) << word;
                m_root->OnKeyDown(kKeys.at(word), 0);
            }
        }
    }
    static std::string Name(CDovMenu2* item) { return item ? item->m_cSection.GetString() : "-"; }
    std::string State() {
        return Name(m_root->GetCurrent()) + "/" + Name(m_root->GetCurrent()->m_pSelected) +
               " edit " + Name(m_root->GetEditing());
    }

    RecordingMenuSink m_sink;
    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<CDovRootMenu2> m_root;
};

TEST_F(MenuView, KeysMoveThroughTheMenus) {
    struct {
        const char* keys;
        const char* state;   // menu shown / selected row, and the row being edited
        const char* actions; // commands and adds the sink got
    } rows[] = {
        {"", "menu_main/alpha edit -", ""},
        {"Down Down", "menu_main/gamma edit -", ""},
        {"Up", "menu_main/zeta edit -", ""}, // keys wrap at the top
        {"Down Down Down Down Down Down", "menu_main/alpha edit -", ""},
        {"End Home", "menu_main/alpha edit -", ""},
        {"PgDn", "menu_main/gamma edit -", ""}, // three rows shown: a page moves two
        {"PgDn PgDn PgDn PgUp", "menu_main/delta edit -", ""},
        {"'e", "menu_main/epsilon edit -", ""}, // type-ahead ignores case
        {"'Z 'q", "menu_main/zeta edit -", ""},
        {"Right", "alpha/port edit port", ""}, // an editable row opens its edit field
        {"Enter", "alpha/port edit port", ""},
        {"Right Down", "alpha/name edit name", ""},
        {"Right Down Down", "alpha/choice edit -", ""},
        {"Right Down Down Right", "choice/yes edit -", ""},
        {"Right Esc", "menu_main/alpha edit -", ""},
        {"Right Left", "menu_main/alpha edit -", ""},
        {"Down Enter", "menu_main/beta edit -", "command run"},
        {"Down Space", "menu_main/beta edit -", "command run"},
        {"Tab", "alpha/port edit port", ""},       // tab walks the tree in pre-order
        {"End Tab", "menu_main/alpha edit -", ""}, // past the last item, the first
        {"Tab Tab Tab Tab", "choice/yes edit -", ""},
        {"Tab S-Tab", "menu_main/alpha edit -", ""},
        {"Down Down Ins", "menu_main/gamma edit -", "add g"},
        {"Down Del", "menu_main/beta edit -", ""}, // rows without delete stay
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.keys);
        MakeView();
        Press(row.keys);
        EXPECT_EQ(State(), row.state);
        std::string actions;
        for (const auto& line : m_sink.m_log)
            if (line.rfind("command", 0) == 0 || line.rfind("add", 0) == 0)
                actions += (actions.empty() ? "" : "; ") + line;
        EXPECT_EQ(actions, row.actions);
    }
}

// The program's own definition, loaded with the hidden settings: the user walks its menus
// with the keys. Rows of features this build has come up, rows of those it lacks never do.
TEST_F(MenuView, TheBuiltInMenusShowTheRowsOfFeaturesThisBuildHasAndNoOthers) {
    const SoftdialResource* menu = FindResource("INI", 100);
    ASSERT_NE(menu, nullptr);
    const std::string definition(reinterpret_cast<const char*>(menu->data), menu->size);
    MakeView(definition.c_str(), true);

    // Opens the rows of a path of labels from the main menu, as the user does: down to
    // the row, then Right; then lists the rows the menu shows, once round.
    auto selected = [&] {
        const CDovMenu2* item = m_root->GetCurrent()->m_pSelected;
        return std::string(item != nullptr ? item->m_cLabel.GetString() : "");
    };
    auto rowsOf = [&](const std::vector<std::string>& path) {
        Press("Esc Esc Esc Esc Home");
        for (const std::string& label : path) {
            for (int n = 0; n < 60 && selected() != label; ++n)
                Press("Down");
            EXPECT_EQ(selected(), label);
            Press("Right");
        }
        std::set<std::string> rows;
        Press("Home");
        const CDovMenu2* first = m_root->GetCurrent()->m_pSelected;
        do {
            rows.insert(selected());
            Press("Down");
        } while (m_root->GetCurrent()->m_pSelected != first && rows.size() < 200);
        return rows;
    };
    struct {
        std::vector<std::string> menu;
        const char* row;
        bool shown;
    } rows[] = {
        // Written as an autostart entry of the desktop session.
        {{"User Settings", "Features"}, "Launch the Application when Windows Starts", true},
        // The handset plug-in.
        {{"System Settings"}, "USB Settings", true},
        {{"System Settings", "USB Settings"}, "Preferred USB Phone", true},
        {{"Advanced System Settings", "Display Settings"},
         "Minimize button ( _ ) hides the application",
         true},
        {{"Advanced System Settings", "Display Settings"},
         "Hide button ( x ) closes the application",
         true},
        {{"Advanced System Settings", "Codec Settings"}, "g729", true},
        // No codec of this build.
        {{"Advanced System Settings", "Codec Settings"}, "evrc", false},
        {{"Advanced System Settings", "Codec Settings"}, "g723", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const std::set<std::string> shown = rowsOf(row.menu);
        EXPECT_EQ(shown.count(row.row) == 1, row.shown);
        EXPECT_GT(shown.size(), 1u); // the menu was reached
    }
}

TEST_F(MenuView, EditFieldCommitsOnLeavingAndEscapeCancels) {
    Press("Right");
    QLineEdit* edit = m_root->GetEditControl();
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(edit->isVisibleTo(m_host.get()));
    EXPECT_EQ(edit->text(), "5");
    EXPECT_EQ(m_root->RowText(m_root->GetEditing()), "Port:") << "the value is in the field";
    edit->setText(" 250 ");
    Press("Down"); // moving on commits the typed text, clamped
    CDovMenu2* port = m_root->FindBySection("port");
    EXPECT_EQ(port->m_dwValue, 100u);
    EXPECT_EQ(m_root->GetEditing()->m_cSection, "name");
    EXPECT_TRUE(edit->hasSelectedText()) << "editselect selects the whole text";
    // Escape in the field leaves the value as it was. (The field hands its keys to the view;
    // a synthetic Qt key event would create an input device that Qt cannot free at exit.)
    edit->setText("Bob");
    EXPECT_TRUE(m_root->OnEditKey(kDovVKEscape, 0));
    EXPECT_EQ(m_root->GetEditing(), nullptr);
    EXPECT_FALSE(edit->isVisibleTo(m_host.get()));
    EXPECT_EQ(m_root->FindBySection("name")->m_cValue, "Ann");
    // Enter in the field commits.
    Press("Up");
    edit->setText("42");
    EXPECT_TRUE(m_root->OnEditKey(kDovVKReturn, 0));
    EXPECT_FALSE(m_root->OnEditKey('A', 0)) << "other keys go on to the field";
    EXPECT_EQ(port->m_dwValue, 42u);
}

TEST_F(MenuView, OnScreenUpStopsAtTheTopAndRepeatsWhileHeld) {
    // First delay 400 ms, then every 100 ms (the built-in configuration).
    Press("Down Down");
    const QPoint up(50, 170);
    EXPECT_FALSE(m_root->OnLButtonDown(up));
    EXPECT_EQ(Name(m_root->GetCurrent()->m_pSelected), "beta");
    EXPECT_TRUE(m_root->IsButtonHeld());
    g_now += 400;
    m_root->Tick(g_now);
    EXPECT_EQ(Name(m_root->GetCurrent()->m_pSelected), "beta") << "not before the first delay";
    g_now += 1;
    m_root->Tick(g_now);
    EXPECT_EQ(Name(m_root->GetCurrent()->m_pSelected), "alpha");
    g_now += 101;
    m_root->Tick(g_now);
    EXPECT_EQ(Name(m_root->GetCurrent()->m_pSelected), "alpha") << "the button does not wrap";
    m_root->OnLButtonUp(up);
    EXPECT_FALSE(m_root->IsButtonHeld());
    // A click on a row selects it; the wheel moves without wrapping.
    EXPECT_TRUE(m_root->OnLButtonDown(QPoint(40, 50 + 18 * 2 + 3)));
    EXPECT_EQ(Name(m_root->GetCurrent()->m_pSelected), "gamma");
    m_root->OnMouseWheel(120);
    m_root->OnMouseWheel(120);
    m_root->OnMouseWheel(120);
    EXPECT_EQ(Name(m_root->GetCurrent()->m_pSelected), "alpha");
    // A double click enters.
    m_root->OnDoubleClick(QPoint(40, 52));
    EXPECT_EQ(State(), "alpha/port edit port");
}

TEST_F(MenuView, AddedMessageBlocksInputUntilItsTimeIsOver) {
    Press("Down Down Ins");
    EXPECT_TRUE(m_root->IsAddedMessageShown());
    EXPECT_FALSE(m_root->OnLButtonDown(QPoint(40, 52)));
    EXPECT_FALSE(m_root->OnKeyDown(kDovVKUp, 0));
    EXPECT_EQ(Name(m_root->GetCurrent()->m_pSelected), "gamma");
    g_now += 3000;
    m_root->Tick(g_now);
    EXPECT_TRUE(m_root->IsAddedMessageShown());
    g_now += 1;
    m_root->Tick(g_now);
    EXPECT_FALSE(m_root->IsAddedMessageShown());
    EXPECT_TRUE(m_root->CanCall());
    m_root->Call();
    EXPECT_EQ(m_sink.m_log.back(), "call g");
}

TEST_F(MenuView, LeavingAModifiedBoundaryReportsOnce) {
    Press("Down Down Down Right");
    EXPECT_EQ(State(), "delta/inner edit inner");
    m_root->GetEditControl()->setText("3");
    m_root->CommitEdit();
    EXPECT_TRUE(m_root->FindBySection("delta")->Has(MENU_MODIFIED));
    Press("Left");
    EXPECT_EQ(m_sink.Joined(), "value inner; boundary delta");
    Press("Right Left");
    EXPECT_EQ(m_sink.Joined(), "value inner; boundary delta") << "no change, no notice";
}

TEST_F(MenuView, RowsAreCutWithAnEllipsis) {
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    QFontMetrics metrics(font);
    EXPECT_EQ(DovElideMenuText(metrics, "Short", 200), "Short");
    const QString cut = DovElideMenuText(metrics, "A rather long row of the menu", 80);
    EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), 80);
    EXPECT_GT(metrics.horizontalAdvance(DovElideMenuText(metrics, "A rather long row of the menu",
                                                         81 + metrics.horizontalAdvance("W"))),
              80);
    EXPECT_EQ(DovElideMenuText(metrics, "W", 0), "...");
}

TEST_F(MenuView, PaintsCaptionRowsAndTheSelectionBar) {
    QImage image(247, 201, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        m_root->Paint(painter);
    }
    // The selected first row's bar in the entry colour (0x302010 is r 0x10, g 0x20, b 0x30).
    EXPECT_EQ(image.pixel(100, 51) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(image.pixel(100, 70) & 0xFFFFFF, 0x000000u) << "other rows have no bar";
    EXPECT_EQ(m_root->CaptionText(), "Main");
    EXPECT_EQ(m_root->GetVisibleRows(), 3u);
    // Not ready: only the loading text.
    CDovRootMenu2 loading(&m_sink);
    QImage blank(247, 201, QImage::Format_RGB32);
    blank.fill(Qt::black);
    QPainter painter(&blank);
    loading.Paint(painter);
}

TEST_F(MenuView, TheScrollColumnKeepsToTheRightEdgeOfAWidenedDisplay) {
    QImage arrow(10, 6, QImage::Format_RGB32);
    arrow.fill(QColor(0xd0, 0x10, 0x10));
    m_root->SetScrollBitmaps(arrow, arrow, arrow, QImage(), QImage(), QImage());
    m_root->Resize(100, 0);
    QImage image(347, 201, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        m_root->Paint(painter);
    }
    // Rows below the three shown: the down arrow ends the column, now 100 pixels further right.
    EXPECT_EQ(image.pixel(325, 99) & 0xFFFFFF, 0xd01010u);
    for (int x = 220; x < 230; ++x)
        EXPECT_NE(image.pixel(x, 99) & 0xFFFFFF, 0xd01010u) << x;
}

TEST_F(MenuView, ValuesStandInOneColumnAndAPortLeftAtZeroReadsDefault) {
    DovSetSetting("hosts:ListenRTTPBasePort", "4000", true);
    ASSERT_TRUE(BuildMenu(*m_root,
                          "[menu_main]\nlabel=Main\nsubmenu1=sip\nsubmenu2=rtp\nsubmenu3=other\n"
                          "[sip]\nlabel=\"Listen SIP Port\"\nflags=\"dword,edit\"\n"
                          "IniSettingToProcess=hosts:ListenSIPPort\n"
                          "[rtp]\nlabel=RTP\nflags=\"dword,edit\"\n"
                          "IniSettingToProcess=hosts:ListenRTTPBasePort\n"
                          "[other]\nlabel=Count\nflags=\"dword,edit\"\nvalue=0\n"));
    m_root->SetReady();
    CDovMenu2* main = m_root->GetCurrent();
    ASSERT_EQ(main->GetChildCount(), 3u);
    EXPECT_STREQ(DovMenuShownValue(main->GetChild(0)).GetString(), "default");
    EXPECT_STREQ(m_root->RowText(main->GetChild(0)).GetString(), "Listen SIP Port: default");
    EXPECT_STREQ(DovMenuShownValue(main->GetChild(1)).GetString(), "4000");
    EXPECT_STREQ(DovMenuShownValue(main->GetChild(2)).GetString(), "0"); // no port: a number
    QImage image(247, 201, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        m_root->Paint(painter);
    }
    // The rows not selected: each value's last ink ends at the text column's right edge.
    for (int row = 1; row < 3; ++row) {
        int right = -1;
        for (int y = 50 + row * 18; y < 66 + row * 18; ++y)
            for (int x = 18; x < 216; ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) != 0) right = std::max(right, x);
        EXPECT_GE(right, 195) << row;
        EXPECT_LE(right, 200) << row;
    }
}

TEST_F(MenuView, ARowCutShortShowsWholeAsTheTooltip) {
    ASSERT_TRUE(BuildMenu(*m_root,
                          "[menu_main]\nlabel=Main\nsubmenu1=a\nsubmenu2=b\n"
                          "[a]\nlabel=\"A row whose label is far too long for the display\"\n"
                          "[b]\nlabel=Short\n"));
    m_root->SetReady();
    QImage image(247, 201, QImage::Format_RGB32);
    QPainter painter(&image);
    m_root->Paint(painter);
    EXPECT_STREQ(m_root->GetToolTip(QPoint(100, 58)).GetString(),
                 "A row whose label is far too long for the display");
    EXPECT_TRUE(m_root->GetToolTip(QPoint(100, 76)).IsEmpty());
}

} // namespace
