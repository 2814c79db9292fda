// Pictures of the main window in the states a user meets most, taken while the real phone
// works real calls from sipp: idle, a call ringing, a call connected, a call on hold, and a
// conference of two calls. Each picture is the window as it paints itself, cut to its
// shape, and must differ from the one before: the window showed each change.
//
// With SOFTDIAL_WINDOW_PICTURES naming a folder, the window shows on the display the
// environment names (scripts/window-pictures runs this under Xvfb) and the pictures are kept
// in that folder; otherwise the window stays offscreen and the pictures go to a temporary
// folder that is removed again.
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "HandPhone.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using journeys::HandPhone;
using journeys::kNoRecord;
using journeys::OnQt;
using journeys::Until;
using sipptest::ConferencedCaller;
using sipptest::kSippLimit;
using sipptest::SippPeer;

constexpr const char* kFolderVariable = "SOFTDIAL_WINDOW_PICTURES";

class WindowPictures : public journeys::HandCallFixture {
protected:
    void SetUp() override {
        HandCallFixture::SetUp();
        if (const char* folder = std::getenv(kFolderVariable); folder != nullptr && *folder) {
            m_folder = folder;
        } else {
            char pattern[] = "/tmp/softdial_picturesXXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            m_folder = pattern;
            m_temporary = true;
        }
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override {
        for (DWORD line : m_lines)
            if (m_phone.LineState(line) != kNoRecord && Pick(line)) m_phone.Click(eDovButtonHangup);
        if (m_phone.IsDown(eDovButtonConference)) m_phone.Click(eDovButtonConference);
        Until([&] { return m_phone.AllLinesFree(); });
        std::error_code ignored;
        if (m_temporary) std::filesystem::remove_all(m_folder, ignored);
    }

    // The window as it paints itself, outside its shape transparent; saved as name.png. Its
    // picture is composed afresh, as its next repaint would, not left to the repaint
    // throttle.
    QImage Picture(const std::string& name) {
        const QImage picture = OnQt([&] {
            QWidget* window = m_phone.UI()->GetSkinnedWindow();
            m_phone.UI()->GetView().Invalidate();
            const QImage painted = window->grab().toImage();
            QImage shaped(painted.size(), QImage::Format_ARGB32);
            shaped.fill(Qt::transparent);
            QPainter painter(&shaped);
            const QRegion& shape = m_phone.UI()->GetView().m_skin.m_windowRegion;
            if (!shape.isEmpty()) painter.setClipRegion(shape);
            painter.drawImage(0, 0, painted);
            return shaped;
        });
        EXPECT_TRUE(picture.save(QString::fromStdString((m_folder / (name + ".png")).string())))
            << name;
        return picture;
    }
    // Takes the picture and checks that it shows something else than the one before.
    void Next(const std::string& name) {
        SCOPED_TRACE(name);
        const QImage picture = Picture(name);
        ASSERT_FALSE(picture.isNull());
        const QSize size = OnQt([&] { return m_phone.UI()->GetSkinnedWindow()->size(); });
        EXPECT_EQ(picture.size(), size);
        if (!m_last.isNull()) {
            EXPECT_NE(picture, m_last);
        }
        m_last = picture;
    }

    // A call from sipp rings on a line, which is returned (kNoRecord: none rang).
    DWORD Calls() {
        m_callers.push_back(std::make_unique<SippPeer>(
            ConferencedCaller(Uri()), test_support::FreeLoopbackPort(),
            std::vector<std::string>{"-timeout", "240s", PhoneAddress()}));
        const DWORD line = Ringing();
        if (line != kNoRecord) m_lines.push_back(line);
        return line;
    }
    std::string Timer() const {
        return OnQt([&] { return std::string(m_phone.UI()->GetShownTexts().timer.GetString()); });
    }
    // Waits until the call timer moves on, so that a picture shows it counting.
    bool TimerMoves() {
        const std::string now = Timer();
        return Until([&] { return Timer() != now; });
    }
    // Every call is connected or on hold: no hold or resume is under way.
    bool Settled() const {
        for (DWORD line : m_lines) {
            const DWORD state = m_phone.LineState(line);
            if (state != LINE_STATE_CONNECTED && state != LINE_STATE_ON_HOLD) return false;
        }
        return true;
    }
    bool Member(DWORD line) const {
        return OnQt([&] {
            const CDovSIPUI::TLineInfo* record = m_phone.UI()->GetLineInfo(line, true, false);
            return record != nullptr && record->m_bInConference;
        });
    }
    // The user takes the line: clicks its element unless it is selected already.
    bool Pick(DWORD line) {
        if (m_phone.SelectedLine() != line && !m_phone.Click(line + kDovLineElementOffset))
            return false;
        return Until([&] { return m_phone.SelectedLine() == line; });
    }

    std::filesystem::path m_folder;
    bool m_temporary = false;
    QImage m_last;
    std::vector<std::unique_ptr<SippPeer>> m_callers;
    std::vector<DWORD> m_lines;
};

TEST_F(WindowPictures, IdleRingingConnectedHeldAndConference) {
    // The start-up's status texts have come: the phone can call.
    const std::string ready = DovGetSetting("ui_messages:Registered", "").GetString();
    ASSERT_TRUE(Until([&] { return m_phone.StatusText() == ready; })) << m_phone.StatusText();
    Next("main-window-idle");

    const DWORD first = Calls();
    ASSERT_NE(first, kNoRecord);
    ASSERT_TRUE(Until([&] { return m_phone.IncomingShown() == first; }));
    Next("main-window-ringing");

    // Answered by clicking its line.
    ASSERT_TRUE(m_phone.Click(first + kDovLineElementOffset));
    ASSERT_TRUE(Reaches(first, LINE_STATE_CONNECTED)) << m_phone.LineText(first);
    ASSERT_TRUE(TimerMoves());
    Next("main-window-connected");

    // Put down: the call goes on hold and the display stays with it.
    ASSERT_TRUE(m_phone.Click(first + kDovLineElementOffset));
    ASSERT_TRUE(Reaches(first, LINE_STATE_ON_HOLD)) << m_phone.LineText(first);
    ASSERT_TRUE(Until([&] { return m_phone.SelectedLine() == kDovUINoLine; }));
    ASSERT_TRUE(TimerMoves());
    Next("main-window-held");

    // A second call is answered, then the conference element joins both.
    const DWORD second = Calls();
    ASSERT_NE(second, kNoRecord);
    ASSERT_TRUE(m_phone.Click(second + kDovLineElementOffset));
    ASSERT_TRUE(Reaches(second, LINE_STATE_CONNECTED)) << m_phone.LineText(second);
    ASSERT_TRUE(Until([&] { return Settled(); }));
    ASSERT_TRUE(m_phone.Click(eDovButtonConference));
    ASSERT_TRUE(Until([&] {
        return OnQt([&] { return m_phone.UI()->IsConferenceEnabled(); }) &&
               m_phone.IsDown(eDovButtonConference) && Settled() && Member(first) && Member(second);
    }));
    ASSERT_TRUE(TimerMoves());
    Next("main-window-conference");

    // End ends each call in turn.
    for (DWORD line : {first, second}) {
        ASSERT_TRUE(Pick(line)) << "line " << line;
        ASSERT_TRUE(m_phone.Click(eDovButtonHangup)) << "line " << line;
        ASSERT_TRUE(Freed(line)) << "line " << line;
    }
    for (auto& caller : m_callers)
        EXPECT_EQ(caller->Wait(kSippLimit), 0) << caller->Log("_errors.log");
}

} // namespace

int main(int argc, char** argv) {
    HandPhone::Options options;
    // The conference element is shown (it is hidden unless conferencing is allowed).
    options.settings = "[settings]\nAllowConferencing=1\n";
    const char* folder = std::getenv(kFolderVariable);
    options.onDisplay = folder != nullptr && *folder != '\0';
    return journeys::RunHandPhoneTests(argc, argv, options);
}
