// Address books as comma-separated values: the export text and the reader of our own and other
// address books' exports.
#include "DovAddressBookCsv.h"

#include "KoNumeric.h"

#include <cstring>
#include <string>

namespace {

// Turns phone book entries into CSV text and CSV text back into entries. On import, the reader
// cuts the text into lines of fields, the first line becomes a lookup of column names, and later
// lines are turned into entries up to a limit. A row that carries its own proxy number is taken as
// our export; other rows give one entry for each known phone column with something left to dial.
// Fields read and texts written pass through the same removal of control characters. The header
// has to be read first, because a row's values are found through its names.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Values are taken without control characters: a newline inside a quoted field, or a peer's
// escape sequence, must not reach the menus or a later export.
CKoString Clean(const std::string& bytes) {
    std::string kept;
    kept.reserve(bytes.size());
    // Bytes are judged as unsigned, so UTF-8 bytes from 0x80 up are kept; as negative signed
    // values they would fall below 0x20 and be lost.
    for (const char c : bytes)
        if (!IsControl(static_cast<unsigned char>(c))) kept += c;
    // A zero byte counts as a control character and is already gone, so c_str() cannot cut the
    // value short.
    return CKoString(kept.c_str());
}

} // namespace

CKoString DovStripControlCharacters(const CKoString& text) {
    return Clean(text.GetString());
}

// ---- reading

CDovCsvReader::CDovCsvReader(const char* text, size_t bytes)
    : m_p(text != nullptr ? text : ""), m_end(text != nullptr ? text + bytes : m_p) {
    // A zero byte ends the text.
    if (const void* zero = std::memchr(m_p, 0, static_cast<size_t>(m_end - m_p)))
        m_end = static_cast<const char*>(zero);
    // A UTF-8 byte-order mark would otherwise become part of the first column's name.
    if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0) m_p += 3;
}

// Expects m_p on the opening quote and leaves it after the closing one. A field that is never
// closed runs to the end of the text. For example, "a ""b""" gives a "b".
CKoString CDovCsvReader::ReadQuoted() {
    std::string value;
    ++m_p; // the opening quote
    while (m_p < m_end) {
        if (*m_p == '"') {
            // The length test comes first, so a quote that is the last byte of the text is taken
            // as the closing one without reading past m_end.
            if (m_end - m_p >= 2 && m_p[1] == '"') {
                value += '"';
                m_p += 2;
                continue;
            }
            ++m_p; // the closing quote
            break;
        }
        value += *m_p++;
    }
    return Clean(value);
}

// Stops on the comma or line end without consuming it, since NextLine needs to see it to move on a
// column or finish the line. Trailing blanks stay in the value, and a quote after the first
// character is ordinary text.
CKoString CDovCsvReader::ReadPlain() {
    const char* start = m_p;
    while (m_p < m_end && *m_p != ',' && *m_p != '\r' && *m_p != '\n')
        ++m_p;
    return Clean(std::string(start, m_p));
}

bool CDovCsvReader::NextLine(std::vector<CKoString>& fields) {
    for (;;) {
        fields.clear();
        // Skips the line end left by the previous call together with blank lines.
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
            ++m_p;
        if (m_p >= m_end) return false;
        uint32_t column = 0;
        std::vector<bool> filled;
        bool any = false;
        // Each pass consumes a comma or at least one byte of a field, so the loop always ends. The
        // line a,,"b"x,c gives the four fields a, empty, b and c.
        while (m_p < m_end) {
            while (m_p < m_end && (*m_p == ' ' || *m_p == '\t'))
                ++m_p;
            if (m_p >= m_end || *m_p == '\r' || *m_p == '\n') break;
            if (*m_p == ',') {
                ++m_p;
                // The column stops counting at the limit, so whatever follows on the line is seen
                // as past it.
                if (column < kDovAddressBookMaxColumns) ++column;
                continue;
            }
            // The field is read even when it will be discarded: this moves m_p past it, and a line
            // break inside its quotes does not end the line.
            CKoString value = *m_p == '"' ? ReadQuoted() : ReadPlain();
            any = true;
            if (column >= kDovAddressBookMaxColumns) {
                m_bDroppedColumns = true;
                continue;
            }
            if (fields.size() <= column) {
                fields.resize(column + 1);
                filled.resize(column + 1, false);
            }
            // Text right after a closing quote is a second field of the column: the first stays.
            if (filled[column]) continue;
            filled[column] = true;
            fields[column] = value;
        }
        // A line of only commas has no field, so the loop goes on to the next line instead of
        // returning an empty row.
        if (any) return true;
    }
}

// ---- writing

CKoString DovWriteAddressBookCsv(const std::vector<STDovPhoneBookEntry>& entries) {
    // Quotes inside a value are doubled so that the reader gets them back.
    auto quoted = [](const CKoString& value) {
        // Cleaning comes before the doubling and the outer quotes, so the value stays on one line
        // in the file.
        CKoString text = DovStripControlCharacters(value);
        text.Replace("\"", "\"\"");
        return "\"" + text + "\"";
    };
    // ImportRow looks up these same column names; changing one here breaks reading our own exports
    // back.
    CKoString out("Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\n");
    for (const STDovPhoneBookEntry& entry : entries) {
        if (entry.bNoStore) continue;
        out += static_cast<unsigned>(entry.dwProxy);
        out += ",";
        out += quoted(entry.sName);
        out += ",";
        out += quoted(entry.sURI);
        out += ",";
        out += static_cast<unsigned>(entry.dwType);
        out += ",";
        out += quoted(entry.sSpeedDial);
        out += "\r\n";
    }
    out += "\r\n";
    return out;
}

// ---- importing rows

namespace {

constexpr char kTrimSet[] = " \n\t";

void Trim(CKoString& text) {
    text.TrimLeft(kTrimSet, true);
    text.TrimRight(kTrimSet, true);
}

// Columns by name, compared ignoring case; a repeated name keeps its first column.
class CHeader {
public:
    explicit CHeader(const std::vector<CKoString>& names) : m_names(names) {}
    bool Has(const char* name) const { return IndexOf(name) >= 0; }
    // Gives an empty string both for a column the header lacks and for a row that ends early. A
    // row's vector reaches only to its last filled column, so the size test is needed.
    CKoString Value(const std::vector<CKoString>& row, const char* name) const {
        const int index = IndexOf(name);
        return index >= 0 && static_cast<size_t>(index) < row.size() ? row[index] : CKoString();
    }
    bool Empty() const { return m_names.empty(); }

private:
    int IndexOf(const char* name) const {
        for (size_t n = 0; n < m_names.size(); ++n)
            if (m_names[n].Compare(name, true) == 0) return static_cast<int>(n);
        return -1;
    }
    std::vector<CKoString> m_names;
};

CKoString NameOf(const CHeader& header, const std::vector<CKoString>& row, DWORD order) {
    CKoString name;
    if (order == 1) {
        static const struct {
            const char* column;
            const char* separator;
        } kParts[] = {{"Last Name", ", "},
                      {"Title", " "},
                      {"First Name", " "},
                      {"Middle Name", " "},
                      {"Name", " "}};
        // Last name Doe, title Dr and first name Jane become "Doe, Dr Jane "; the trim below
        // removes the separator's final space.
        for (const auto& part : kParts) {
            const CKoString value = header.Value(row, part.column);
            if (!value.IsEmpty()) name += value + part.separator;
        }
    } else {
        for (const char* column : {"Title", "First Name", "Middle Name", "Last Name", "Name"}) {
            const CKoString value = header.Value(row, column);
            if (value.IsEmpty()) continue;
            if (!name.IsEmpty()) name += " ";
            name += value;
        }
    }
    Trim(name);
    return name;
}

// The dialing prefix goes after a "sip:" scheme, not in front of it.
CKoString Decorate(const CKoString& number, const STDovImportOptions& options) {
    // With prefix 9 and no postfix, sip:5550100 becomes sip:95550100 and 5550100 becomes 95550100.
    // The scheme is matched ignoring case and always written in lower case.
    CKoString text;
    if (number.GetLength() >= 4 && KoStrNICmp(number.GetString(), "sip:", 4) == 0)
        text = "sip:" + options.sPrefix + number.Mid(4) + options.sPostfix;
    else
        text = options.sPrefix + number + options.sPostfix;
    Trim(text);
    return text;
}

// Text that does not parse as a number gives 0, so a bad type or proxy does not reject the row.
DWORD UnsignedOf(const CKoString& text) {
    uint32_t number = 0;
    return CKoNumeric(text).GetUInt32(&number) ? number : 0;
}

// The order here, not that of the file's columns, is the order of a row's entries. The type goes
// into dwType unchanged.
const struct {
    const char* column;
    DWORD type;
} kPhoneColumns[] = {
    {"Home Phone", 1},      {"Home Phone2", 1},        {"Business Phone", 0},
    {"Business Phone2", 0}, {"Mobile Phone", 2},       {"Mobile Phone2", 2},
    {"Phone", 1},           {"Residential Phone", 1},  {"Assistant's Phone", 0},
    {"Car Phone", 2},       {"Company Main Phone", 3}, {"Other Phone", 1},
    {"Pager", 5},           {"Primary Phone", 3},      {"Radio Phone", 2},
    {"TTY/TDD Phone", 2},
};

// The entries one row gives (none for a row without a name).
void ImportRow(const CHeader& header, const std::vector<CKoString>& row,
               const STDovImportOptions& options, DWORD proxy,
               std::vector<STDovPhoneBookEntry>& out) {
    const CKoString name = NameOf(header, row, options.dwNameOrder);
    if (name.IsEmpty()) return;
    const CKoString ownProxy = header.Value(row, "Proxy ID");
    // The row's value decides, not the header: a row whose Proxy ID is empty goes on to the phone
    // columns.
    if (!ownProxy.IsEmpty()) {
        STDovPhoneBookEntry entry;
        entry.dwProxy = UnsignedOf(ownProxy);
        entry.sName = name;
        entry.sURI = Decorate(header.Value(row, "SIP URL"), options);
        entry.dwType = UnsignedOf(header.Value(row, "Phone Type"));
        entry.sSpeedDial = header.Value(row, "Speed Dial");
        out.push_back(entry);
        return;
    }
    for (const auto& phone : kPhoneColumns) {
        CKoString number = header.Value(row, phone.column);
        for (const char* punctuation : {"-", "{", "}", ".", "(", ")", "+", " "})
            number.Remove(punctuation);
        if (number.IsEmpty()) continue; // nothing is left to dial
        STDovPhoneBookEntry entry;
        entry.dwProxy = proxy;
        entry.sName = name;
        entry.sURI = Decorate(number, options);
        entry.dwType = phone.type;
        if (!entry.sURI.IsEmpty()) out.push_back(entry);
    }
}

} // namespace

STDovAddressBookImport DovReadAddressBookCsv(const char* text, size_t bytes,
                                             const STDovImportOptions& options, DWORD proxy) {
    STDovAddressBookImport result;
    CDovCsvReader reader(text, bytes);
    std::vector<CKoString> line;
    if (!reader.NextLine(line)) return result;
    // The header keeps its own copy of the names, because line is overwritten by the next read.
    const CHeader header(line);
    std::vector<STDovPhoneBookEntry> rowEntries;
    while (!header.Empty() && reader.NextLine(line)) {
        ++result.rowsRead;
        rowEntries.clear();
        ImportRow(header, line, options, proxy, rowEntries);
        // Counted before the limit is applied, so a row whose entries are all dropped for lack of
        // room is not also counted as skipped.
        if (rowEntries.empty()) ++result.rowsSkipped;
        for (const STDovPhoneBookEntry& entry : rowEntries) {
            if (result.entries.size() >= kDovAddressBookMaxEntries)
                ++result.entriesDropped;
            else
                result.entries.push_back(entry);
        }
    }
    // Taken after the loop, since the flag may be set by the header or by any later line.
    result.droppedColumns = reader.DroppedColumns();
    return result;
}
