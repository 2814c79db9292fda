// The dialling rules of the UI: editing typed text (digits, multi-tap letters, the escape
// character), the last dialled numbers with their completion, and turning typed text into a
// SIP URL and an account through speed dial, stripped characters and the dial prefixes.
#pragma once
#include "DovProxyInfo.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>
#include <functional>

// The entry mode of typed text; it belongs to the component, not to a line, so it carries
// over from one line to the next.
struct STDovLetterEntry {
    bool lettersMode = false;   // multi-tap letter entry is on
    bool escapePending = false; // a '#' waits for the character to type literally
};

// The row of the letter groups holding c (the rows' key digits are not searched), or -1.
int DovLetterGroup(char c);

// The keypad digit of a letter ('2' for a, b, c ... '9' for w, x, y, z), or 0 for others.
char DovKeypadDigit(char c);

// One typed character applied to text. Letters mode off appends; on, a repeated key steps
// through its group, '*' deletes, '#' escapes the next character. In either mode "##00" at
// the end is removed and flips the letters mode.
void DovEditDialText(CKoString& text, char ch, STDovLetterEntry& entry);

// Up to 50 dialled texts, most recent first, compared exactly.
class CDovLastDialed {
public:
    static constexpr uint32_t kMaxEntries = 50;

    // From "last_dialed:Number1" (the front) to "last_dialed:Number50"; empty values skipped.
    void Load();
    // Each non-empty entry n (counting from 1 at the front) to "last_dialed:Number<n>";
    // keys past the list are left as they are.
    void Save() const;
    // number moves to the front: an equal entry is taken out first, else the oldest entry
    // drops out of a full list. An empty number changes nothing.
    void Remember(const CKoString& number);
    // The first entry that begins with text (case-insensitive) and is longer or shorter than
    // it; empty for an empty text or when none does.
    CKoString Suggest(const CKoString& text) const;
    const CKoList<CKoString>& Entries() const { return m_entries; }

private:
    CKoList<CKoString> m_entries{10};
};

// Fills record with account index (0 to 9); false when the account does not exist.
using DovDialAccountLookup = std::function<bool(int index, CDovProxyInfo& record)>;
// Speed dial: when text equals an entry's speed-dial value, text becomes the entry's SIP
// URL, account its account, and the answer true.
using DovSpeedDialLookup = std::function<bool(CKoString& text, int& account)>;

// The accounts as the settings hold them.
bool DovLoadDialAccount(int index, CDovProxyInfo& record);

// Host of the URL when the chosen account has no domain.
inline constexpr char kDovPlaceholderDomain[] = "domain.invalid";

// Turns text in place into the SIP URL to call and gives the account to call it through.
// preferred: the account to use (-1 any). False, with text changed part-way, for an empty
// text, when no valid enabled account matches, or for a URI with '@' while
// "settings:AllowDialURI" is off.
bool DovResolveDialTarget(CKoString& text, int& account, int preferred,
                          const DovDialAccountLookup& accounts,
                          const DovSpeedDialLookup& speedDial);
