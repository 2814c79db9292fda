// Address books as comma-separated values: the phone book's own export text, and the reader
// that takes that text or the named-column exports of other address books back as entries.
#pragma once
#include "DovPhoneBookEntry.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Limits on what a file may make us hold: larger files are refused, further columns are
// ignored, further entries are dropped (and counted).
inline constexpr uint32_t kDovAddressBookMaxBytes = 16u * 1024u * 1024u;
inline constexpr uint32_t kDovAddressBookMaxColumns = 512;
inline constexpr uint32_t kDovAddressBookMaxEntries = 10000;

// What the import options dialog asks: text put around every imported number, and how first
// and last names are joined (0 "First Last", 1 "Last, First").
struct STDovImportOptions {
    CKoString sPrefix;
    CKoString sPostfix;
    DWORD dwNameOrder = 0;
};

// Reads the lines of a CSV text one by one. A byte-order mark at the start is skipped; the
// text ends at its last byte or at a zero byte. Fields are indexed by column; a quoted field
// runs to its closing quote (may span lines, "" inside is one quote), and text right after a
// closing quote in the same column is ignored. Control characters are removed from every field.
// The text must outlive the reader.
class CDovCsvReader {
public:
    CDovCsvReader(const char* text, size_t bytes);

    // The next line that has at least one field; columns without a field are empty. False at
    // the end of the text.
    bool NextLine(std::vector<CKoString>& fields);
    // Fields past kDovAddressBookMaxColumns were dropped on some line.
    bool DroppedColumns() const { return m_bDroppedColumns; }

private:
    CKoString ReadQuoted();
    CKoString ReadPlain();

    const char* m_p;
    const char* m_end;
    bool m_bDroppedColumns = false;
};

// The text with every control character (below 0x20, and 0x7F) removed.
CKoString DovStripControlCharacters(const CKoString& text);

// The phone book's export: header "Proxy ID,Name,SIP URL,Phone Type,Speed Dial", one CRLF line
// per entry (texts quoted, quotes inside doubled, control characters removed) and one more
// line end. Entries flagged nostore are left out.
CKoString DovWriteAddressBookCsv(const std::vector<STDovPhoneBookEntry>& entries);

struct STDovAddressBookImport {
    std::vector<STDovPhoneBookEntry> entries;
    uint32_t rowsRead = 0;       // lines after the header
    uint32_t rowsSkipped = 0;    // of those, lines that gave no entry
    uint32_t entriesDropped = 0; // past kDovAddressBookMaxEntries
    bool droppedColumns = false;
};

// The entries of a CSV text with a header line: the phone book's own format (a "Proxy ID"
// column), or named name and phone columns, one entry per phone value. proxy is given to
// entries of files that carry none.
STDovAddressBookImport DovReadAddressBookCsv(const char* text, size_t bytes,
                                             const STDovImportOptions& options, DWORD proxy);
