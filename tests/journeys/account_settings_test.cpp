// Account settings changed while the phone runs, against Kamailio as registrar on 127.0.0.1:
// the settings are saved and the user interface told, as the menus and dialogs do, and the
// real SIP component acts at once. A refused password shows why on the status line and a
// corrected one registers without a restart; a new SIP port leaves exactly one binding at
// the registrar.
#include "../sip/driver/SipDriver.h"
#include "../sip/kamailio/KamailioPeer.h"
#include "DovSettings.h"
#include "HandPhone.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using journeys::HandPhone;
using journeys::OnQt;
using journeys::Until;

constexpr const char* kRefused = "Registration failed: wrong user name or password";

class AccountSettings : public journeys::HandCallFixture {
protected:
    void SetUp() override {
        HandCallFixture::SetUp();
        if (!kamailiotest::KamailioPeer::Available()) GTEST_SKIP() << "kamailio is not installed";
        m_registrar = std::make_unique<kamailiotest::KamailioPeer>(m_phone.ProxyPort(), "alice",
                                                                   "127.0.0.1", "secret", 60);
        ASSERT_TRUE(m_registrar->Answering()) << m_registrar->Log();
    }
    void TearDown() override {
        // The account stops registering, so the next test starts from a new registration.
        DovSetSettingInt("general:ShouldRegister", 0, false);
        Saved(1);
        m_registrar.reset();
    }

    // The user interface is told that settings of kind were saved (1: the accounts, 0: the
    // network), as the menus tell it.
    void Saved(DWORD kind) {
        OnQt([&] { m_phone.UI()->NotifyReloadSettingsByType(kind); });
    }
    void Register(const char* password) {
        DovSetPasswordSetting("general:Password", password, false);
        DovSetSettingInt("general:ShouldRegister", 1, false);
        Saved(1);
    }
    bool Shows(const std::string& text) {
        return Until([&] { return m_phone.StatusText() == text; });
    }
    // The contact of the account's binding, as the phone holds it.
    std::string BoundContact() {
        std::string contact;
        test_support::RunOnThread(m_phone.Protocol()->GetOwnerThreadId(), [&] {
            TRegistrationInfo* record = nullptr;
            if (m_phone.Protocol()->m_mapRegistrations.Lookup(0u, record))
                contact = record->m_BoundContact.ToString().GetString();
        });
        return contact;
    }
    // How many bindings alice has at the registrar (-1: no answer).
    int Bindings() {
        sipdriver::CUDPPeer asker;
        const std::string port = std::to_string(asker.Port());
        asker.SendTo(m_phone.ProxyPort(),
                     "OPTIONS sip:bindings@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
                         port + ";branch=z9hG4bKcount" + port +
                         "\r\nFrom: <sip:test@127.0.0.1>;tag=1\r\nTo: <sip:bindings@127.0.0.1>\r\n"
                         "Call-ID: count" +
                         port +
                         "\r\nCSeq: 1 OPTIONS\r\nX-AOR: sip:alice@127.0.0.1\r\nMax-Forwards: 70\r\n"
                         "Content-Length: 0\r\n\r\n");
        const std::string answer = asker.Receive(10000);
        const size_t at = answer.find("\r\nX-Bindings: ");
        return at == std::string::npos ? -1 : std::stoi(answer.substr(at + 14));
    }

    std::unique_ptr<kamailiotest::KamailioPeer> m_registrar;
};

TEST_F(AccountSettings, ARefusedPasswordShowsWhyAndTheCorrectedOneRegistersAtOnce) {
    Register("wrong");
    ASSERT_TRUE(Shows(kRefused)) << m_phone.StatusText() << m_registrar->Log();
    EXPECT_EQ(Bindings(), 0);
    Register("secret");
    ASSERT_TRUE(Shows("Registered")) << m_phone.StatusText() << m_registrar->Log();
    EXPECT_EQ(Bindings(), 1);
}

TEST_F(AccountSettings, ANewSIPPortLeavesExactlyOneBindingAtTheRegistrar) {
    Register("secret");
    ASSERT_TRUE(Until([&] { return Bindings() == 1; })) << m_registrar->Log();
    const std::string before = BoundContact();
    ASSERT_NE(before.find(":" + std::to_string(m_phone.SIPPort())), std::string::npos) << before;

    // The user gives the phone another SIP port: the network settings are read again.
    const uint16_t moved = sipdriver::FreeUDPPort();
    sipdriver::Config().sipPort = moved;
    Saved(0);
    ASSERT_TRUE(Until([&] {
        return BoundContact().find(":" + std::to_string(moved)) != std::string::npos;
    })) << BoundContact();
    EXPECT_EQ(Bindings(), 1);
    // The window hears of the registration after the SIP component took the binding.
    EXPECT_TRUE(Shows("Registered")) << m_phone.StatusText();
}

} // namespace

int main(int argc, char** argv) {
    return journeys::RunHandPhoneTests(argc, argv, HandPhone::Options());
}
