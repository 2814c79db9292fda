// Typed-text editing with the multi-tap letters, the last dialled numbers and their
// completion, and the dial plan that turns typed text into a URL and an account.
#include "DovDialing.h"
#include "DovSIPUI.h"
#include "UITestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Types every character of keys into a fresh text.
std::string Type(const char* keys, STDovLetterEntry& entry) {
    // The text is new on each call while entry belongs to the caller, so letter mode and a pending
    // escape carry over from one call to the next.
    CKoString text;
    for (const char* key = keys; *key != '\0'; ++key)
        DovEditDialText(text, *key, entry);
    return text.GetString();
}

// Letter mode is set directly instead of by typing ##00, so the keys under test are the first ones
// the entry sees.
std::string TypeInLetters(const char* keys) {
    STDovLetterEntry entry;
    entry.lettersMode = true;
    return Type(keys, entry);
}

// A first press appends the digit and each further press of that key replaces the last character
// with the next of its group: 7, p, q, r, s, and the sixth press is back at 7. A hash after a
// letter closes the group without being typed, which is how "22#22" gives "aa" and not another
// step. A star removes the last character and does nothing on an empty text, but directly after a
// typed hash it takes the hash's place. Zero has no letters, so it is simply appended.
TEST(DialTextTest, LetterModeStepsThroughTheKeysGroup) {
    struct Case {
        const char* keys;
        const char* text;
    } const cases[] = {
        {"2", "2"},   {"22", "a"},     {"222", "b"},    {"7", "7"},      {"77", "p"},
        {"777", "q"}, {"7777", "r"},   {"77777", "s"},  {"777777", "7"}, {"1111", "-"},
        {"23", "23"}, {"22#22", "aa"}, {"22#2", "a2"},  {"##", "##"},    {"25*", "2"},
        {"*", ""},    {"99999", "z"},  {"999999", "9"}, {"00", "00"},    {"#*", "*"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TypeInLetters(c.keys), c.text) << c.keys;
}

// The entry is fresh and has seen no key, so the step from A to B is decided by the last character
// of the text. A lower-case a lies in another row than B and therefore starts a new character.
TEST(DialTextTest, CapitalsStepThroughTheirOwnRows) {
    STDovLetterEntry entry;
    entry.lettersMode = true;
    CKoString text("A");
    DovEditDialText(text, 'A', entry);
    EXPECT_STREQ(text.GetString(), "B");
    DovEditDialText(text, 'a', entry); // another row: appended
    EXPECT_STREQ(text.GetString(), "Ba");
}

// A default entry has letter mode off. Star and hash are then plain characters: the star deletes
// nothing and the repeated 2 does not step.
TEST(DialTextTest, DigitsAreAppendedWithoutLetterMode) {
    STDovLetterEntry entry;
    EXPECT_EQ(Type("222*#", entry), "222*#");
    EXPECT_FALSE(entry.lettersMode);
}

// The four keys of the sequence take effect once the last zero arrives, and all four leave the
// text, so "12##00" ends as "12". The same sequence switches the mode on and off, and it must also
// work while letter mode gives the hash another meaning, as in the "5##00" typed here.
TEST(DialTextTest, HashHashZeroZeroFlipsTheModeAndIsRemoved) {
    STDovLetterEntry entry;
    EXPECT_EQ(Type("12##00", entry), "12");
    EXPECT_TRUE(entry.lettersMode);
    // The mode belongs to the entry, not to one text: the next text is typed in letters.
    EXPECT_EQ(Type("22", entry), "a");
    EXPECT_EQ(Type("5##00", entry), "5");
    EXPECT_FALSE(entry.lettersMode);
    EXPECT_FALSE(entry.escapePending);
}

TEST(DialTextTest, KeypadDigitsOfLetters) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const std::string digits = "22233344455566677778889999";
    // The two strings run in parallel, letter i belonging to digit i. Keys 7 and 9 carry four
    // letters and the others three, so computing the digit as the letter's position divided by
    // three would go wrong from s onwards.
    for (size_t i = 0; i < letters.size(); ++i) {
        EXPECT_EQ(DovKeypadDigit(letters[i]), digits[i]) << letters[i];
        EXPECT_EQ(DovKeypadDigit(static_cast<char>(letters[i] - 'a' + 'A')), digits[i]);
    }
    // The result for a character without a keypad letter is the number 0, not the character '0'.
    // Digits count as such characters too: '1' gives 0 and not itself.
    for (char other : {'1', '#', '*', '@', ' ', '\0'})
        EXPECT_EQ(DovKeypadDigit(other), 0) << static_cast<int>(other);
}

// Index 0 is a real group, so a missing group has to be tested as -1 and not as false. Lower-case
// and capital rows have separate indexes, which is what keeps a typed a from stepping a capital B.
TEST(DialTextTest, LetterGroupsSearchCharactersNotKeyDigits) {
    EXPECT_EQ(DovLetterGroup('@'), 0);
    EXPECT_EQ(DovLetterGroup('2'), 1); // found in "abc2" before "ABC2"
    EXPECT_EQ(DovLetterGroup('Z'), 16);
    EXPECT_EQ(DovLetterGroup('0'), -1);
    EXPECT_EQ(DovLetterGroup('#'), -1);
}

// ---- last dialled numbers

class LastDialedTest : public BuiltinSettingsFixture {};

// Copies the entries in list order, the most recently dialled number first.
std::vector<std::string> Entries(const CDovLastDialed& list) {
    std::vector<std::string> out;
    for (const CKoString& entry : list.Entries())
        out.emplace_back(entry.GetString());
    return out;
}

TEST_F(LastDialedTest, TheFiftyFirstNumberPushesTheOldestOut) {
    CDovLastDialed list;
    // The numbers run from "1001" to "10051". The list holds 50, so remembering the last one drops
    // "1001" and leaves "1002" at the end.
    for (int n = 1; n <= 51; ++n)
        list.Remember(CKoString("100") + static_cast<unsigned>(n));
    const std::vector<std::string> entries = Entries(list);
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front(), "10051");
    EXPECT_EQ(entries.back(), "1002");
}

// After the loop the list reads bob, Bob, 333, 222, 111: the comparison is case-sensitive, so both
// spellings stay. Remembering 222 again moves it instead of adding a second copy, and an empty
// number is ignored.
TEST_F(LastDialedTest, DiallingAKnownNumberMovesItToTheFront) {
    CDovLastDialed list;
    for (const char* number : {"111", "222", "333", "Bob", "bob"})
        list.Remember(number);
    list.Remember("222");
    list.Remember("");
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"222", "bob", "Bob", "333", "111"}));
}

TEST_F(LastDialedTest, SuggestionIsTheFirstLongerEntryWithTheTypedBeginning) {
    CDovLastDialed list;
    for (const char* number : {"5551234", "555", "alice@example.org", "5559"})
        list.Remember(number);
    EXPECT_STREQ(list.Suggest("555").GetString(), "5559");
    EXPECT_STREQ(list.Suggest("5551").GetString(), "5551234");
    EXPECT_STREQ(list.Suggest("ALI").GetString(), "alice@example.org");
    EXPECT_STREQ(list.Suggest("5551234").GetString(), "");
    EXPECT_STREQ(list.Suggest("").GetString(), "");
    EXPECT_STREQ(list.Suggest("7").GetString(), "");
}

TEST_F(LastDialedTest, SavedAndLoadedInOrder) {
    CDovLastDialed list;
    // Remembered in reverse, so that "1" is the newest and is saved as Number1; the key numbers
    // start at 1, not 0.
    for (const char* number : {"3", "2", "1"})
        list.Remember(number);
    DovSetSetting("last_dialed:Number4", "stale", false);
    list.Save();
    EXPECT_STREQ(DovGetSetting("last_dialed:Number1", "").GetString(), "1");
    EXPECT_STREQ(DovGetSetting("last_dialed:Number3", "").GetString(), "3");
    // Keys past the list stay as they were.
    EXPECT_STREQ(DovGetSetting("last_dialed:Number4", "").GetString(), "stale");
    // Emptying Number4 leaves a gap before Number7. Loading skips empty keys instead of stopping
    // at the first one, so "7" still arrives, directly behind "3".
    DovSetSetting("last_dialed:Number4", "", false);
    DovSetSetting("last_dialed:Number7", "7", false);
    CDovLastDialed loaded;
    loaded.Load();
    EXPECT_EQ(Entries(loaded), (std::vector<std::string>{"1", "2", "3", "7"}));
}

TEST_F(LastDialedTest, KeyboardLettersAreKeptUnlessTheyBecomeDigitPresses) {
    for (int32_t toDigits : {0, 1}) {
        // The setting is stored before the component is made, because its start-up has to pick it
        // up; the reload must then come to the same answer.
        DovSetSettingInt("settings:LettersToDigitMode", toDigits, true);
        CDovSIPUI* ui = new CDovSIPUI();
        ui->SetStatusStreamForTest(nullptr);
        ui->CreateSkinnedWindow();
        EXPECT_EQ(ui->AreLettersKept(), toDigits == 0);
        ui->NotifyReloadSettings();
        EXPECT_EQ(ui->AreLettersKept(), toDigits == 0);
        ui->Unreference();
    }
}

// ---- dial plan

// Accounts of the test, by index; an index without entry does not exist.
class DialPlanTest : public BuiltinSettingsFixture {
protected:
    // Fills in the names an ordinary account needs to be valid, so that a test states just the
    // domain and prefixes. The returned reference points into the map and stays good while other
    // accounts are added, which lets a test go on to change the record.
    CDovProxyInfo& Account(int index, const char* domain, const char* prefixes) {
        CDovProxyInfo& record = m_accounts[index];
        record.SetDisplayName("Test");
        record.SetUsername("user");
        record.SetDomain(domain);
        record.SetDialPrefixes(prefixes);
        return record;
    }
    // The URL and account of text, or "refused".
    std::string Resolve(const char* text, int preferred = -1) {
        CKoString target(text);
        // No test has an account -7, so the check for 0 after a refusal proves that the resolver
        // wrote the value itself.
        int account = -7;
        // The resolver asks for accounts by index, and false means there is none at that index. It
        // gets a copy of the record, so nothing it does changes the test's accounts.
        auto accounts = [this](int index, CDovProxyInfo& record) {
            auto found = m_accounts.find(index);
            if (found == m_accounts.end()) return false;
            record = found->second;
            return true;
        };
        // A hit replaces both the typed text and the account; a miss must leave the two untouched,
        // since resolving goes on with them.
        auto speedDial = [this](CKoString& typed, int& entryAccount) {
            auto found = m_speedDial.find(typed.GetString());
            if (found == m_speedDial.end()) return false;
            typed = found->second.first.c_str();
            entryAccount = found->second.second;
            return true;
        };
        // A refusal sets the account to 0, which is also a real index. Callers therefore have to
        // go by the return value and not by the account.
        if (!DovResolveDialTarget(target, account, preferred, accounts, speedDial)) {
            EXPECT_EQ(account, 0) << text;
            return "refused";
        }
        return std::string(target.GetString()) + " #" + std::to_string(account);
    }

    std::map<int, CDovProxyInfo> m_accounts;
    std::map<std::string, std::pair<std::string, int>> m_speedDial;
};

// The matched prefix is cut off before the call: "#25551234" reaches account 2 as 5551234. "#3555"
// matches no prefix, so it goes whole, hash included, to the account without prefixes.
TEST_F(DialPlanTest, BuiltInPrefixesPickTheAccount) {
    Account(0, "zero.example", "");
    Account(1, "one.example", "#1");
    Account(2, "two.example", "#2");
    EXPECT_EQ(Resolve("#25551234"), "sip:5551234@two.example #2");
    EXPECT_EQ(Resolve("#1555"), "sip:555@one.example #1");
    EXPECT_EQ(Resolve("5551234"), "sip:5551234@zero.example #0");
    EXPECT_EQ(Resolve("#3555"), "sip:#3555@zero.example #0");
    EXPECT_EQ(Resolve(""), "refused");
}

// Both prefixes fit "#125", and the longer one wins although its account has the higher index.
// Without an account that has no prefixes there is nothing to catch "555".
TEST_F(DialPlanTest, TheLongerPrefixWins) {
    Account(3, "short.example", "#1");
    Account(4, "long.example", "#12");
    EXPECT_EQ(Resolve("#125"), "sip:5@long.example #4");
    EXPECT_EQ(Resolve("#135"), "sip:35@short.example #3");
    EXPECT_EQ(Resolve("555"), "refused"); // no account without prefixes
}

// The entry reads prefix, replacement, length, and the length counts the whole typed text with its
// prefix. "95551234567" has 11 characters and loses its 9; the text of 10 characters does not
// match and needs an account without prefixes.
TEST_F(DialPlanTest, LengthEntriesMatchOnlyTheirLength) {
    Account(0, "trunk.example", "9,,11");
    EXPECT_EQ(Resolve("95551234567"), "sip:5551234567@trunk.example #0");
    EXPECT_EQ(Resolve("9555123456"), "refused");
    Account(1, "local.example", "");
    EXPECT_EQ(Resolve("9555123456"), "sip:9555123456@local.example #1");
}

// The first entry swaps a leading 0 for +44 at any length. The second has no prefix and takes any
// text of four characters, putting 00 in front. "0207" fits both and goes to the second.
TEST_F(DialPlanTest, ReplacementsAndLengthOnlyEntries) {
    Account(0, "a.example", "0,+44,");
    Account(1, "b.example", ",00,4");
    EXPECT_EQ(Resolve("02071234"), "sip:+442071234@a.example #0");
    // A length match outranks an earlier prefix match.
    EXPECT_EQ(Resolve("0207"), "sip:000207@b.example #1");
    EXPECT_EQ(Resolve("1234"), "sip:001234@b.example #1");
}

// With a preferred account the prefixes of the others are not consulted, so "#5777" keeps its #5
// on account 0. A speed dial entry brings its own account along. A preferred account that is
// missing refuses the call even though account 0 could take it.
TEST_F(DialPlanTest, PreferredAndSpeedDialAccounts) {
    Account(0, "zero.example", "");
    Account(5, "five.example", "#5");
    EXPECT_EQ(Resolve("#5777", 0), "sip:#5777@zero.example #0");
    // The preferred account is taken even when none of its prefixes is typed.
    EXPECT_EQ(Resolve("777", 5), "sip:777@five.example #5");
    m_speedDial["12"] = {"sip:carol@five.example", 5};
    EXPECT_EQ(Resolve("12"), "sip:carol@five.example #5");
    EXPECT_EQ(Resolve("4", 8), "refused"); // a preferred account that does not exist
}

TEST_F(DialPlanTest, DisabledAndInvalidAccountsAreSkipped) {
    Account(0, "zero.example", "").SetEnabled(false);
    Account(1, "", ""); // no domain: not valid
    Account(2, "two.example", "");
    EXPECT_EQ(Resolve("555"), "sip:555@two.example #2");
    // What remains is a disabled account and one without a domain; neither serves as a last
    // resort.
    m_accounts.erase(2);
    EXPECT_EQ(Resolve("555"), "refused");
}

// The scheme is recognised in any case and not doubled. The strip characters are removed from
// anywhere in the text, not just its ends. With URIs allowed, an address at a foreign domain keeps
// that domain and account 0 merely places the call; with them disallowed the same text is refused.
TEST_F(DialPlanTest, SchemeStrippedCharactersAndURIs) {
    Account(0, "home.example", "");
    EXPECT_EQ(Resolve("SIP:555"), "sip:555@home.example #0");
    DovSetSetting("settings:DialStripCharacters", "()- ", true);
    EXPECT_EQ(Resolve("(555) 123-45 67"), "sip:5551234567@home.example #0");
    DovSetSettingInt("settings:AllowDialURI", 1, true);
    EXPECT_EQ(Resolve("bob@far.example"), "sip:bob@far.example #0");
    EXPECT_EQ(Resolve("sip:bob@far.example"), "sip:bob@far.example #0");
    DovSetSettingInt("settings:AllowDialURI", 0, true);
    EXPECT_EQ(Resolve("bob@far.example"), "refused");
}

TEST_F(DialPlanTest, DirectDialAccountsCallTheAddress) {
    // Filled by hand because Account() would set a user name and domain. A direct-dial account is
    // valid without them, and the typed address becomes the host of a URL with an empty user part.
    CDovProxyInfo& direct = m_accounts[0];
    direct.SetDisplayName("Direct");
    direct.SetDirectDialIP(true);
    EXPECT_EQ(Resolve("192.168.0.10"), "sip:@192.168.0.10 #0");
}

TEST_F(DialPlanTest, AccountsFromTheSettings) {
    // The empty suffix stores account 0 and "2" stores account 2. No prefixes are stored, so "#2"
    // leading to account 2 comes from the built-in ones.
    for (const char* suffix : {"", "2"}) {
        const CKoString general = CKoString("general:");
        DovSetSetting(general + "DisplayName" + suffix, "Me", true);
        DovSetSetting(general + "Username" + suffix, "me", true);
        DovSetSetting(general + "Domain" + suffix, CKoString("d") + suffix + ".example", true);
    }
    CKoString target("#2555");
    int account = -1;
    ASSERT_TRUE(DovResolveDialTarget(target, account, -1, DovLoadDialAccount, nullptr));
    EXPECT_STREQ(target.GetString(), "sip:555@d2.example");
    EXPECT_EQ(account, 2);
    // The target is input and output at once and now holds the finished URL, so it has to be set
    // anew before the next call.
    target = "555";
    ASSERT_TRUE(DovResolveDialTarget(target, account, -1, DovLoadDialAccount, nullptr));
    EXPECT_STREQ(target.GetString(), "sip:555@d.example");
    EXPECT_EQ(account, 0);
}

} // namespace
