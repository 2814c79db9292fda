// Address book CSV: the line reader as a table of quoting, byte-order mark and line-end cases,
// rows turned into entries, the export read back, the limits, and fixtures in the column
// styles of common address-book exports.
#include "DovAddressBookCsv.h"

#include "KoAlloc.h"
#include "KoFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Entries = std::vector<std::string>;

// Each line as its fields joined by '|'.
Lines ReadLines(const std::string& text) {
    // Pointer and length are passed, not a C string, so in the zero-byte case the reader really is
    // given the bytes after the zero and has to stop by itself.
    CDovCsvReader reader(text.data(), text.size());
    Lines lines;
    std::vector<CKoString> fields;
    while (reader.NextLine(fields)) {
        std::string line;
        // The bar goes before each field but the first, so empty fields stay visible: "a,,c"
        // becomes "a||c" and ",x" becomes "|x".
        for (size_t n = 0; n < fields.size(); ++n)
            line.append(n == 0 ? "" : "|").append(fields[n].GetString());
        lines.push_back(line);
    }
    return lines;
}

// The order is proxy, name, URI, type, speed dial. "7|Ann|555|1|" is an entry for proxy 7 with
// type 1, and its last bar shows an empty speed dial.
std::string Print(const STDovPhoneBookEntry& e) {
    return std::to_string(e.dwProxy) + "|" + e.sName.GetString() + "|" + e.sURI.GetString() + "|" +
           std::to_string(e.dwType) + "|" + e.sSpeedDial.GetString();
}

Entries Print(const std::vector<STDovPhoneBookEntry>& entries) {
    Entries out;
    for (const auto& e : entries)
        out.push_back(Print(e));
    return out;
}

// Order 0 puts the first name first, 1 the last name.
STDovImportOptions Options(const char* prefix, const char* postfix, DWORD order) {
    STDovImportOptions options;
    options.sPrefix = prefix;
    options.sPostfix = postfix;
    options.dwNameOrder = order;
    return options;
}

// Rows that name no proxy get the one passed here. The default of 7 appears in no test row as a
// proxy of its own, so a 7 in a result shows that the fallback was used.
STDovAddressBookImport Import(const std::string& text, const STDovImportOptions& options,
                              DWORD proxy = 7) {
    return DovReadAddressBookCsv(text.data(), text.size(), options, proxy);
}

// The cases fix rules that are easy to break: text between a closing quote and the next comma is
// dropped, line breaks inside quotes vanish instead of ending the line, and an open quote runs to
// the end of the text. Blanks go before a field but stay after it. A line with nothing but commas
// gives no line, yet ",x" does.
TEST(AddressBookCsv, ReaderSplitsLinesAndFields) {
    const struct {
        const char* name;
        // A std::string, because one case holds a zero byte and needs an explicit length. In the
        // control character case the literal is split after \x7f, as the hex escape would
        // otherwise take in the c that follows.
        std::string text;
        Lines expected;
    } cases[] = {
        {"plain", "a,b,c", {"a|b|c"}},
        {"quoted comma", "\"a,b\",c", {"a,b|c"}},
        {"doubled quote", "\"a\"\"b\",c", {"a\"b|c"}},
        {"only a doubled quote", "\"\"\"\"", {"\""}},
        {"empty quoted field", "\"\",x", {"|x"}},
        {"text after a closing quote", "\"ab\"cd,e", {"ab|e"}},
        {"newline inside quotes", "\"line1\r\nline2\",x\r\ny", {"line1line2|x", "y"}},
        {"byte-order mark", "\xEF\xBB\xBFName,Phone\r\nA,1", {"Name|Phone", "A|1"}},
        {"mark alone", "\xEF\xBB\xBF", {}},
        {"blanks before a field", "  a ,\tb", {"a |b"}},
        {"blank lines and commas only", "\r\n\r\n a\r\n,,\r\n\nb\n", {"a", "b"}},
        {"missing middle field", "a,,c", {"a||c"}},
        {"first column empty", ",x", {"|x"}},
        {"unterminated quote", "\"open,x\r\ny", {"open,xy"}},
        {"zero byte ends the text", std::string("a,b\r\nc\0d,e", 11), {"a|b", "c"}},
        {"control characters removed",
         "a\x01\x1b[1mb,\x7f"
         "c",
         {"a[1mb|c"}},
        {"lone carriage returns", "a\rb\rc", {"a", "b", "c"}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadLines(c.text), c.expected) << c.name;
}

TEST(AddressBookCsv, ColumnsPastTheLimitAreIgnored) {
    std::string text;
    for (uint32_t n = 0; n < kDovAddressBookMaxColumns + 5; ++n)
        text.append("c").append(std::to_string(n)).append(",");
    CDovCsvReader reader(text.data(), text.size());
    std::vector<CKoString> fields;
    ASSERT_TRUE(reader.NextLine(fields));
    EXPECT_EQ(fields.size(), kDovAddressBookMaxColumns);
    // Together with the size this shows that the columns from the front are kept: the last one is
    // numbered one below the limit.
    EXPECT_STREQ(fields.back().GetString(),
                 std::string("c").append(std::to_string(kDovAddressBookMaxColumns - 1)).c_str());
    EXPECT_TRUE(reader.DroppedColumns());
}

// A row gives one entry for each phone column that still holds a number after cleaning, and the
// column decides the type: 1 for Home Phone or Phone, 2 for Mobile Phone, 5 for Pager. All of them
// share the name joined from the name columns.
TEST(AddressBookCsv, RowsBecomeEntries) {
    const struct {
        const char* name;
        std::string text;
        STDovImportOptions options;
        // A filled Proxy ID column makes the row count as the program's own format, with its proxy
        // and type taken from the row. Numbers that do not read, such as "x", "-2" or 99999999999,
        // which is past 32 bits, become 0. With an empty Proxy ID the phone columns are used and
        // the proxy is 7 again.
        Entries expected;
    } cases[] = {
        {"first name first",
         "Title,First Name,Middle Name,Last Name,Phone\r\nDr,Ann,B,Lee,555",
         Options("", "", 0),
         {"7|Dr Ann B Lee|555|1|"}},
        {"last name first",
         "Title,First Name,Middle Name,Last Name,Phone\r\nDr,Ann,B,Lee,555",
         Options("", "", 1),
         {"7|Lee, Dr Ann B|555|1|"}},
        {"only a last name keeps its comma",
         "First Name,Last Name,Phone\r\n,Lee,555",
         Options("", "", 1),
         {"7|Lee,|555|1|"}},
        {"only a first name has none",
         "First Name,Last Name,Phone\r\nAnn,,555",
         Options("", "", 1),
         {"7|Ann|555|1|"}},
        {"two phones, cleaned and decorated",
         "Name,Home Phone,Mobile Phone\r\nAnn,+1 (555) 010-1000,{555}.010.2000",
         Options("9", "#", 0),
         {"7|Ann|915550101000#|1|", "7|Ann|95550102000#|2|"}},
        {"column names ignore case",
         "NAME,home phone\r\nAnn,555",
         Options("", "", 0),
         {"7|Ann|555|1|"}},
        {"a repeated column keeps the first",
         "Name,Phone,Phone\r\nAnn,111,222",
         Options("", "", 0),
         {"7|Ann|111|1|"}},
        {"a row without a name adds nothing",
         "Name,Phone\r\n,555\r\nBo,556",
         Options("", "", 0),
         {"7|Bo|556|1|"}},
        {"a number of punctuation only adds nothing",
         "Name,Phone,Pager\r\nAnn,( - ),1",
         Options("9", "", 0),
         {"7|Ann|91|5|"}},
        {"own format with a sip: URI",
         "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\n3,\"Ann\",\"sip:ann@example.org\",2,\"5\"",
         Options("9", "#", 0),
         {"3|Ann|sip:9ann@example.org#|2|5"}},
        {"own format, numbers that do not read",
         "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\nx,\"Ann\",\"1\",-2,\"\"\r\n"
         "99999999999,\"Bo\",\"2\",,\"\"",
         Options("", "", 0),
         {"0|Ann|1|0|", "0|Bo|2|0|"}},
        {"own format row without a proxy reads its phone columns",
         "Proxy ID,Name,Phone\r\n,Ann,555",
         Options("", "", 0),
         {"7|Ann|555|1|"}},
        {"a byte-order mark does not hide the first column",
         "\xEF\xBB\xBFName,Phone\r\nAnn,555",
         Options("", "", 0),
         {"7|Ann|555|1|"}},
        {"a header alone", "Name,Phone\r\n", Options("", "", 0), {}},
    };
    // Whole lists are compared, so an extra entry fails as much as a missing one.
    for (const auto& c : cases)
        EXPECT_EQ(Print(Import(c.text, c.options).entries), c.expected) << c.name;
}

TEST(AddressBookCsv, SkippedRowsAreCounted) {
    // The first row has no name and the second no number, so only Bo gives an entry. The header is
    // not counted as a row.
    const auto read = Import("Name,Phone\r\n,555\r\nAnn,\r\nBo,1\r\n", Options("", "", 0));
    EXPECT_EQ(read.rowsRead, 3u);
    EXPECT_EQ(read.rowsSkipped, 2u);
    EXPECT_EQ(read.entries.size(), 1u);
}

TEST(AddressBookCsv, ExportReadsBackAsTheSameEntries) {
    std::vector<STDovPhoneBookEntry> entries(5);
    // The values are picked to strain the quoting: quotes and a comma inside names, UTF-8 bytes, a
    // speed dial made of two quotes, and the largest DWORD as proxy.
    const struct {
        DWORD proxy;
        const char* name;
        const char* uri;
        DWORD type;
        const char* speed;
    } rows[] = {{0, "Front Desk", "100", 3, "1"},
                {4294967295u, "Ann \"Nan\" Lee", "ann@example.org", 2, ""},
                {2, "Lab, Bench 4", "sip:lab4@example.net", 0, "44"},
                {1, "Zo\xC3\xAB \xE6\x9D\x8E", "\"quoted\"", 5, "\"\""},
                {9, "Gone", "1", 0, ""}};
    for (size_t n = 0; n < entries.size(); ++n) {
        entries[n].dwProxy = rows[n].proxy;
        entries[n].sName = rows[n].name;
        entries[n].sURI = rows[n].uri;
        entries[n].dwType = rows[n].type;
        entries[n].sSpeedDial = rows[n].speed;
    }
    entries[4].bNoStore = true;
    const CKoString text = DovWriteAddressBookCsv(entries);
    // Text fields are always quoted and their inner quotes doubled, so the speed dial of two
    // quotes is written as six. Numbers stand bare, and an empty line ends the export.
    EXPECT_STREQ(text.GetString(),
                 "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\n"
                 "0,\"Front Desk\",\"100\",3,\"1\"\r\n"
                 "4294967295,\"Ann \"\"Nan\"\" Lee\",\"ann@example.org\",2,\"\"\r\n"
                 "2,\"Lab, Bench 4\",\"sip:lab4@example.net\",0,\"44\"\r\n"
                 "1,\"Zo\xC3\xAB \xE6\x9D\x8E\",\"\"\"quoted\"\"\",5,\"\"\"\"\"\"\r\n"
                 "\r\n");
    entries.pop_back(); // the nostore entry is not written
    // Empty prefix and postfix are needed here, since decorated URIs would no longer equal the
    // exported ones.
    const auto read = Import(text.GetString(), Options("", "", 0));
    EXPECT_EQ(Print(read.entries), Print(entries));
    // The empty line at the end of the export must not count as a skipped row.
    EXPECT_EQ(read.rowsSkipped, 0u);
}

TEST(AddressBookCsv, ControlCharactersNeverReachTheExport) {
    std::vector<STDovPhoneBookEntry> entries(1);
    // Written as it stands, the CR LF would break the entry into two rows. Only the control
    // characters go: of the escape sequence the printable "[2J" stays.
    entries[0].sName = "Evil\r\n9,\"x\",\"y\x1b[2J";
    entries[0].sURI = "1\t2";
    const CKoString text = DovWriteAddressBookCsv(entries);
    // Proxy 4294967295, type 0 and the empty speed dial are the defaults of a new entry, as the
    // test sets only name and URI.
    EXPECT_STREQ(text.GetString(), "Proxy ID,Name,SIP URL,Phone Type,Speed Dial\r\n"
                                   "4294967295,\"Evil9,\"\"x\"\",\"\"y[2J\",\"12\",0,\"\"\r\n\r\n");
    const auto read = Import(text.GetString(), Options("", "", 0));
    EXPECT_EQ(Print(read.entries), Entries{"4294967295|Evil9,\"x\",\"y[2J|12|0|"});
}

TEST(AddressBookCsv, EntriesPastTheLimitAreDropped) {
    std::string text = "Name,Home Phone,Mobile Phone\n";
    // Each row has two numbers, so half the limit plus 3 rows give the limit plus 6 entries, hence
    // the 6 dropped ones below. This holds for an even limit.
    for (uint32_t n = 0; n < kDovAddressBookMaxEntries / 2 + 3; ++n)
        text.append("P").append(std::to_string(n)).append(",1,2\n");
    const auto read = Import(text, Options("", "", 0));
    EXPECT_EQ(read.entries.size(), kDovAddressBookMaxEntries);
    EXPECT_EQ(read.entriesDropped, 6u);
}

// ---- fixtures written in the column styles of common address-book exports

Entries ImportFixture(const char* name, const STDovImportOptions& options) {
    const std::string path = std::string(SOFTDIAL_TEST_DATA) + "/addressbook/" + name;
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!KoReadFile(path.c_str(), &data, &size, 0)) {
        // The fatal ASSERT macros need a function that returns void, so the failure is recorded
        // and an empty list returned.
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    const auto read = DovReadAddressBookCsv(reinterpret_cast<const char*>(data), size, options, 7);
    // The buffer is released before the entries are printed, so they must not point into it.
    KoFree(&data);
    return Print(read.entries);
}

TEST(AddressBookCsv, FixturesInCommonColumnStyles) {
    // The first file is in the program's own format and keeps its own proxies, while the others
    // fall back to 7. In the last one "Jones," has no first name but three numbers, and two of its
    // columns lead to type 2.
    const struct {
        const char* file;
        STDovImportOptions options;
        Entries expected;
    } cases[] = {
        {"own_export.csv",
         Options("", "", 0),
         {"0|Front Desk|100|3|1", "4294967295|Ann \"Nan\" Lee|ann@example.org|2|",
          "2|Lab, Bench 4|sip:lab4@example.net|0|44"}},
        {"columns_title_first_last.csv",
         Options("", "", 0),
         {"7|Ann B. Lee|5550103000|1|", "7|Ann B. Lee|15550102000|0|",
          "7|Dr Carl Ortiz|5550104000|2|", "7|Dr Carl Ortiz|5550105000|5|"}},
        {"columns_name_bom.csv",
         Options("", "", 0),
         {"7|Dana Fox|5550107000|1|", "7|Dana Fox|5550107001|2|", "7|Eli Park|5550108000|2|"}},
        {"columns_unquoted_lf.csv",
         Options("9", "#", 1),
         {"7|Hale, Gus|95550109000#|3|", "7|Ida|95550109100#|2|", "7|Jones,|95550109200#|3|",
          "7|Jones,|95550109201#|2|", "7|Jones,|95550109202#|2|"}},
    };
    // The file name is attached to the message, because one loop covers all the fixtures.
    for (const auto& c : cases)
        EXPECT_EQ(ImportFixture(c.file, c.options), c.expected) << c.file;
}

} // namespace
