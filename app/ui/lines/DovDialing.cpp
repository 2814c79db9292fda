// The dialling rules of the UI: typed-text editing, the last dialled numbers and the dial
// plan that picks the account and builds the URL.
#include "DovDialing.h"

#include "DovSettings.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Each row: the key digit, then the characters the key steps through, in order.
struct TLetterRow {
    char digit;
    const char* characters;
};

// Order matters: DovLetterGroup returns the first row that matches, so a digit is found in its
// lower-case row, and DovKeypadDigit relies on the capitals starting at row 9.
constexpr TLetterRow kLetterRows[] = {
    {'1', "@.-_1"}, {'2', "abc2"}, {'3', "def3"},  {'4', "ghi4"}, {'5', "jkl5"},  {'6', "mno6"},
    {'7', "pqrs7"}, {'8', "tuv8"}, {'9', "wxyz9"}, {'2', "ABC2"}, {'3', "DEF3"},  {'4', "GHI4"},
    {'5', "JKL5"},  {'6', "MNO6"}, {'7', "PQRS7"}, {'8', "TUV8"}, {'9', "WXYZ9"},
};

// Ignores case; an empty prefix matches every text, so callers test for emptiness where that
// matters.
bool BeginsWith(const CKoString& text, const CKoString& prefix) {
    return text.GetLength() >= prefix.GetLength() &&
           text.Left(prefix.GetLength()).Compare(prefix, true) == 0;
}

// The length of the UTF-8 sequence that begins with lead (1 for a stray byte).
int SequenceLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// text without every character (a whole UTF-8 sequence) that occurs in strip.
CKoString StripCharacters(const CKoString& text, const CKoString& strip) {
    if (strip.IsEmpty()) return text;
    CKoString out;
    const int length = text.GetLength();
    for (int at = 0; at < length;) {
        int size = SequenceLength(static_cast<unsigned char>(text.GetAt(at)));
        // A sequence cut off at the end of the text is shortened to the bytes that are left.
        if (at + size > length) size = length - at;
        const CKoString character = text.Mid(at, size);
        if (strip.Find(0, character.GetString()) < 0) out += character;
        at += size;
    }
    return out;
}

// A dial-prefix entry: the prefix to strip, the text to put in front, the exact length.
struct TDialPrefix {
    CKoString prefix;
    CKoString replacement;
    CKoString length;
};

// What the walk over the accounts has found so far.
struct TDialPlanChoice {
    // Starts as the preferred account and is overwritten by each accepted entry, so the last one
    // accepted wins.
    int best = -1;
    int bestPrefixLength = 0;
    // The first usable account without any dial-prefix entries; it is used only when best is still
    // -1 after the walk.
    int fallback = -1;
    bool lengthSeen = false;
    CKoString strip;
    CKoString add;
};

// Applies one entry of account to the choice (the entry may be skipped).
void ConsiderEntry(const TDialPrefix& entry, int account, int textChars, const CKoString& text,
                   TDialPlanChoice& choice) {
    // Taken before the update below, to tell the first entry with a matching length from later
    // ones.
    const bool seenBefore = choice.lengthSeen;
    bool ownLength = false;
    // Text that is not a number gives 0, which counts as no length condition.
    const unsigned long wanted = std::strtoul(entry.length.GetString(), nullptr, 10);
    if (!entry.length.IsEmpty() && wanted != 0) {
        if (static_cast<unsigned long>(textChars) != wanted) return;
        ownLength = true;
        // From here on, entries without a length of their own are refused, in this account and in
        // those after it.
        choice.lengthSeen = true;
    }
    // Only a strictly longer prefix replaces an earlier one. For "0049", prefix "0" is accepted
    // first and "00" then replaces it; in the opposite order "0" is skipped, since 1 <= 2.
    if (!entry.prefix.IsEmpty() &&
        (entry.prefix.GetLength() <= choice.bestPrefixLength || !BeginsWith(text, entry.prefix)))
        return;
    if (choice.lengthSeen) {
        if (!ownLength) return;
        // An entry with a matching length but no prefix is accepted only as the first length
        // match; it then displaces even a prefix match that had no length.
        if (entry.prefix.IsEmpty() && seenBefore) return;
    } else if (entry.prefix.IsEmpty() && (choice.bestPrefixLength != 0 || choice.fallback != -1)) {
        // An entry with neither prefix nor length gives way to any prefix match and to an earlier
        // account held as fallback.
        return;
    }
    choice.strip = entry.prefix;
    choice.add = entry.replacement;
    if (!entry.prefix.IsEmpty()) choice.bestPrefixLength = entry.prefix.GetLength();
    choice.best = account;
}

void ConsiderAccount(const CDovProxyInfo& record, int account, const CKoString& text,
                     TDialPlanChoice& choice) {
    const CKoList<CKoString>& fields = record.GetDialPrefixes();
    if (fields.GetCount() == 0) {
        if (choice.fallback == -1) choice.fallback = account;
        return;
    }
    // Counted in characters, not bytes, because the length field is compared with what the user
    // typed.
    const int textChars = text.GetCharCount();
    // The fields come in threes: prefix, replacement, length.
    for (auto* node = fields.GetHeadPosition(); node != nullptr;) {
        TDialPrefix entry;
        entry.prefix = fields.GetNext(node);
        // The list may end within a group of three; the missing fields stay empty, and an empty
        // length sets no condition.
        if (node != nullptr) entry.replacement = fields.GetNext(node);
        if (node != nullptr) entry.length = fields.GetNext(node);
        ConsiderEntry(entry, account, textChars, text, choice);
    }
}

bool UsableAccount(const DovDialAccountLookup& accounts, int index, CDovProxyInfo& record) {
    return accounts(index, record) && record.IsValid() && record.IsEnabled();
}

} // namespace

int DovLetterGroup(char c) {
    // strchr also finds the terminating zero, so without this test '\0' would match the first row.
    if (c == '\0') return -1;
    for (size_t row = 0; row < std::size(kLetterRows); ++row)
        if (std::strchr(kLetterRows[row].characters, c) != nullptr) return static_cast<int>(row);
    return -1;
}

char DovKeypadDigit(char c) {
    // Folding to capitals lets one set of rows serve both cases: 's' becomes 'S', is found in
    // "PQRS7" and gives '7'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return 0;
    // Row 9 onwards holds the capitals.
    for (size_t row = 9; row < std::size(kLetterRows); ++row)
        if (std::strchr(kLetterRows[row].characters, c) != nullptr) return kLetterRows[row].digit;
    return 0;
}

void DovEditDialText(CKoString& text, char ch, STDovLetterEntry& entry) {
    if (!entry.lettersMode) {
        text += ch;
    } else if (entry.escapePending) {
        if (ch == '#') text += '#'; // "##" types one '#' more
        text += ch;
        entry.escapePending = false;
    } else if (ch == '*') {
        if (!text.IsEmpty()) text.Truncate(text.GetLength() - 1);
    } else if (ch == '#') {
        entry.escapePending = true;
    } else {
        const int group = DovLetterGroup(ch);
        const int last = text.GetLength() - 1;
        // The group >= 0 test keeps characters outside the table, such as '0', from matching each
        // other at -1 and indexing before the first row. It also lets "00" be typed in letters
        // mode, which the "##00" switch needs.
        if (last >= 0 && group >= 0 && DovLetterGroup(text.GetAt(last)) == group) {
            const char* row = kLetterRows[group].characters;
            const char* at = std::strchr(row, text.GetAt(last));
            // Steps to the next character and wraps at the end of the row: with 'a' pressed
            // repeatedly, "a" becomes "b", "c", "2" and then "a" again.
            const char next = at[1] != '\0' ? at[1] : row[0];
            text.GetAt(last) = next;
        } else {
            text += ch;
        }
    }
    const int length = text.GetLength();
    // Runs after every character in both modes. In letters mode the first '#' only sets the
    // escape, the second adds "##", and the two zeros are appended, so the same four keys switch
    // back.
    if (length >= 4 && std::strcmp(text.GetString() + length - 4, "##00") == 0) {
        text.Truncate(length - 4);
        entry.lettersMode = !entry.lettersMode;
        entry.escapePending = false;
    }
}

// ---- last dialled numbers

void CDovLastDialed::Load() {
    m_entries.RemoveAll();
    for (uint32_t n = 1; n <= kMaxEntries; ++n) {
        CKoString key("last_dialed:Number");
        key += n;
        const CKoString number = DovGetSetting(key, CKoString());
        if (!number.IsEmpty()) m_entries.AddTail(number);
    }
}

void CDovLastDialed::Save() const {
    uint32_t n = 0;
    for (const CKoString& number : m_entries) {
        // Counted before the empty test, so the key number always equals the position in the list.
        ++n;
        if (number.IsEmpty()) continue;
        CKoString key("last_dialed:Number");
        key += n;
        DovSetSetting(key, number, false);
    }
}

void CDovLastDialed::Remember(const CKoString& number) {
    if (number.IsEmpty()) return;
    bool found = false;
    for (auto* node = m_entries.GetHeadPosition(); node != nullptr; node = node->pNext) {
        if (node->data.Compare(number) == 0) {
            m_entries.RemoveAt(node);
            found = true;
            // Leaving at once keeps the loop from reading pNext of the node just removed.
            break;
        }
    }
    // Room is made before the insertion, so the list does not grow past kMaxEntries; a number that
    // was found has already freed its own place.
    if (!found && m_entries.GetCount() >= kMaxEntries) m_entries.RemoveTail();
    m_entries.AddHead(number);
}

CKoString CDovLastDialed::Suggest(const CKoString& text) const {
    if (text.IsEmpty()) return CKoString();
    for (const CKoString& entry : m_entries)
        if (entry.GetLength() != text.GetLength() && BeginsWith(entry, text)) return entry;
    return CKoString();
}

// ---- dial plan

bool DovLoadDialAccount(int index, CDovProxyInfo& record) {
    return DovLoadProxyInfo(index, record, true, nullptr);
}

bool DovResolveDialTarget(CKoString& text, int& account, int preferred,
                          const DovDialAccountLookup& accounts,
                          const DovSpeedDialLookup& speedDial) {
    account = 0;
    if (text.IsEmpty()) return false;
    int speedAccount = -1;
    // The speed-dial entry's account replaces the caller's preference, even when it is -1 and so
    // opens the choice to all accounts.
    if (speedDial && speedDial(text, speedAccount)) preferred = speedAccount;
    // The scheme is taken off so that prefixes and lengths are judged on the bare number; it is
    // put back when the URL is built.
    if (BeginsWith(text, "sip:")) text = text.Mid(4);
    // Must come before the walk, as the length conditions count what remains: with "-" stripped,
    // "12-34" has 4 characters.
    text = StripCharacters(text, DovGetSetting("settings:DialStripCharacters", CKoString()));

    TDialPlanChoice choice;
    // With a preferred account, this keeps the call on it with the text unchanged even when none
    // of its entries match.
    choice.best = preferred;
    for (int index = 0; index <= 9; ++index) {
        if (preferred != -1 && index != preferred) continue;
        CDovProxyInfo record;
        if (UsableAccount(accounts, index, record)) ConsiderAccount(record, index, text, choice);
    }
    // The prefix comes off before the replacement goes on: with prefix "0" and replacement "+49",
    // "0301234" becomes "301234" and then "+49301234".
    if (!choice.strip.IsEmpty() && BeginsWith(text, choice.strip))
        text = text.Mid(choice.strip.GetLength());
    if (!choice.add.IsEmpty()) text = choice.add + text;
    int chosen = choice.best != -1 ? choice.best : choice.fallback;
    if (chosen == -1) return false;

    CDovProxyInfo record;
    // Checked again because a preferred account reaches this point even if the walk found it
    // unusable or its index is out of range.
    if (chosen < 0 || chosen > 9 || !UsableAccount(accounts, chosen, record)) return false;
    CKoString url("sip:");
    // Text with its own '@' already names a host, so the account's domain is added only to text
    // without one.
    if (text.Find(0, '@') < 0) {
        if (record.IsDirectDialIP()) {
            url += "@";
            url += text;
        } else {
            const CKoString domain = record.GetDomain();
            url += text;
            url += "@";
            url += domain.IsEmpty() ? CKoString(kDovPlaceholderDomain) : domain;
        }
    } else if (DovGetSettingInt("settings:AllowDialURI", 1) != 0) {
        url += text;
    } else {
        return false;
    }
    text = url;
    account = chosen;
    return true;
}
