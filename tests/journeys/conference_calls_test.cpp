// Conferences worked by hand on the real skinned window: two or three sipp callers are
// answered one after the other, then the user presses the conference and auto-conference
// elements in every order. After each press the phone shows the conference as the SIP
// component runs it, and every line can still be picked and ended with End; at the end each
// call is hung up with End, one after the other.
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "HandPhone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using journeys::HandPhone;
using journeys::kNoRecord;
using journeys::OnQt;
using journeys::Until;
using sipptest::SippPeer;

using sipptest::ConferencedCaller;
using sipptest::kSippLimit;

// What the user presses: the conference element (Conf) or the auto-conference one (AConf).
enum class Press { Conf, AConf };

struct Walk {
    const char* name;
    std::vector<Press> presses;
};

// Every order in which the two elements turn a conference on and off again.
const Walk kWalks[] = {
    {"AConfOnOff", {Press::AConf, Press::AConf}},
    {"ConfOnOff", {Press::Conf, Press::Conf}},
    {"AConfOnConfOff", {Press::AConf, Press::Conf}},
    {"ConfOnAConfOnAConfOff", {Press::Conf, Press::AConf, Press::AConf}},
    {"ConfOnAConfOnConfOff", {Press::Conf, Press::AConf, Press::Conf}},
    {"AConfOnOffOnOff", {Press::AConf, Press::AConf, Press::AConf, Press::AConf}},
};

class ConferenceCalls : public journeys::HandCallFixture,
                        public ::testing::WithParamInterface<std::tuple<Walk, int>> {
protected:
    void SetUp() override {
        HandCallFixture::SetUp();
        ASSERT_FALSE(m_phone.IsDown(eDovButtonAutoConference));
        ASSERT_FALSE(Conference());
    }

    bool Conference() const {
        return OnQt([&] { return m_phone.UI()->IsConferenceEnabled(); });
    }
    bool Member(DWORD line) const {
        return OnQt([&] {
            const CDovSIPUI::TLineInfo* record = m_phone.UI()->GetLineInfo(line, true, false);
            return record != nullptr && record->m_bInConference;
        });
    }
    size_t Members() const {
        size_t members = 0;
        for (DWORD line : m_lines)
            if (Member(line)) ++members;
        return members;
    }
    // Every call is connected or on hold: no hold or resume is under way.
    bool Settled() const {
        for (DWORD line : m_lines) {
            const DWORD state = m_phone.LineState(line);
            if (state != LINE_STATE_CONNECTED && state != LINE_STATE_ON_HOLD) return false;
        }
        return true;
    }
    void TearDown() override {
        // A walk that failed half-way leaves the next one an idle phone all the same.
        for (DWORD line : m_lines)
            if (m_phone.LineState(line) != kNoRecord && Pick(line)) m_phone.Click(eDovButtonHangup);
        if (m_phone.IsDown(eDovButtonAutoConference)) m_phone.Click(eDovButtonAutoConference);
        Until([&] { return m_phone.AllLinesFree(); });
    }
    // The user takes the line: clicks its element unless it is selected already.
    bool Pick(DWORD line) {
        if (m_phone.SelectedLine() != line && !m_phone.Click(line + kDovLineElementOffset))
            return false;
        return Until([&] { return m_phone.SelectedLine() == line; });
    }
    // The user puts the line down again (a second click of its element unselects it).
    bool PutDown(DWORD line) {
        if (!m_phone.Click(line + kDovLineElementOffset)) return false;
        return Until([&] { return m_phone.SelectedLine() == kDovUINoLine; });
    }

    std::vector<std::unique_ptr<SippPeer>> m_callers;
    std::vector<DWORD> m_lines; // of the calls, in the order they came
};

TEST_P(ConferenceCalls, EveryLineCanBeEndedAfterEachPress) {
    const auto& [walk, calls] = GetParam();
    // The calls come in one after the other; each is answered by clicking its line, which
    // puts the one before on hold.
    for (int n = 1; n <= calls; ++n) {
        m_callers.push_back(std::make_unique<SippPeer>(
            ConferencedCaller(Uri()), test_support::FreeLoopbackPort(),
            std::vector<std::string>{"-timeout", "240s", PhoneAddress()}));
        const DWORD line = Ringing();
        ASSERT_NE(line, kNoRecord);
        m_lines.push_back(line);
        ASSERT_TRUE(m_phone.Click(line + kDovLineElementOffset));
        ASSERT_TRUE(Reaches(line, LINE_STATE_CONNECTED)) << m_phone.LineText(line);
        ASSERT_TRUE(Until([&] { return Settled(); }));
    }
    ASSERT_TRUE(PutDown(m_lines.back()));

    bool autoConference = false;
    bool conference = false;
    for (size_t step = 0; step < walk.presses.size(); ++step) {
        SCOPED_TRACE("press " + std::to_string(step + 1));
        if (walk.presses[step] == Press::AConf) {
            autoConference = !autoConference;
            conference = autoConference;
            ASSERT_TRUE(m_phone.Click(eDovButtonAutoConference));
        } else {
            // Releasing the conference switches auto conference off with it.
            conference = !conference;
            if (!conference) autoConference = false;
            ASSERT_TRUE(m_phone.Click(eDovButtonConference));
        }
        ASSERT_TRUE(Until([&] {
            return Conference() == conference &&
                   m_phone.IsDown(eDovButtonConference) == conference &&
                   m_phone.IsDown(eDovButtonAutoConference) == autoConference && Settled() &&
                   Members() == (conference ? m_lines.size() : 0);
        })) << Members()
            << " members";
        // Each line, picked by the user, offers End.
        for (DWORD line : m_lines) {
            ASSERT_TRUE(Pick(line)) << "line " << line;
            EXPECT_TRUE(m_phone.IsEnabled(eDovButtonHangup)) << "line " << line;
            ASSERT_TRUE(Until([&] { return Settled(); }));
        }
        ASSERT_TRUE(PutDown(m_lines.back()));
        ASSERT_TRUE(Until([&] { return Settled(); }));
    }

    // End ends each call in turn.
    for (DWORD line : m_lines) {
        ASSERT_TRUE(Pick(line)) << "line " << line;
        ASSERT_TRUE(m_phone.Click(eDovButtonHangup)) << "line " << line;
        ASSERT_TRUE(Freed(line)) << "line " << line;
    }
    for (auto& caller : m_callers)
        EXPECT_EQ(caller->Wait(kSippLimit), 0) << caller->Log("_errors.log");
    EXPECT_FALSE(Conference());
}

std::string WalkName(const ::testing::TestParamInfo<std::tuple<Walk, int>>& info) {
    return std::string(std::get<0>(info.param).name) + "With" +
           std::to_string(std::get<1>(info.param)) + "Calls";
}

INSTANTIATE_TEST_SUITE_P(Walks, ConferenceCalls,
                         ::testing::Combine(::testing::ValuesIn(kWalks), ::testing::Values(2, 3)),
                         WalkName);

} // namespace

int main(int argc, char** argv) {
    HandPhone::Options options;
    // The conference element is shown (it is hidden unless conferencing is allowed).
    options.settings = "[settings]\nAllowConferencing=1\n";
    return journeys::RunHandPhoneTests(argc, argv, options);
}
