// The registry functions over the store: types, type mismatches, listing and appending.
#include "KoAlloc.h"
#include "KoRegistry.h"
#include "SysTestUtil.h"

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture object for each test, so each one works with its own TempFolder
// and does not depend on the order in which the tests run.
class KoReg : public ::testing::Test {
protected:
    TempFolder m_folder;
    const CKoString m_key = "Software\\Norvane\\Test";
};

// Copies the list into a vector, which GoogleTest can compare as a whole and print element by
// element on failure.
template <class T> std::vector<T> Items(const CKoList<T>& list) {
    std::vector<T> out;
    for (const T& item : list)
        out.push_back(item);
    return out;
}

// Converts each entry to std::string as well, so names are compared by content and appear readable
// in a failure message.
std::vector<std::string> Names(const CKoList<CKoString>& list) {
    std::vector<std::string> out;
    for (const CKoString& item : list)
        out.emplace_back(item.GetString());
    return out;
}

} // namespace

// The values are read back as "text" and "NUMBER", so value names match without regard to case.
// The data sits at the edges: the largest DWORD, bytes that start with a zero, and a value with no
// bytes at all.
TEST_F(KoReg, EveryTypeRoundTrips) {
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows; unsplit, "\x9Fe" would be read as one escape that is too large for a char.
    ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, m_key, "Text",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e"));
    ASSERT_TRUE(KoRegWriteDWORD(HKEY_CURRENT_USER, m_key, "Number", 0xFFFFFFFFu));
    const BYTE bytes[] = {0, 1, 2, 0xFF};
    ASSERT_TRUE(KoRegWriteBinary(HKEY_CURRENT_USER, m_key, "Bytes", bytes, 4));
    ASSERT_TRUE(KoRegWriteBinary(HKEY_CURRENT_USER, m_key, "NoBytes", nullptr, 0));

    CKoString text;
    ASSERT_TRUE(KoRegReadString(HKEY_CURRENT_USER, m_key, "text", &text));
    EXPECT_STREQ(text.GetString(), "Gr\xC3\xBC\xC3\x9F"
                                   "e");
    DWORD number = 0;
    ASSERT_TRUE(KoRegReadDWORD(HKEY_CURRENT_USER, m_key, "NUMBER", &number));
    EXPECT_EQ(number, 0xFFFFFFFFu);
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(KoRegReadBinary(HKEY_CURRENT_USER, m_key, "Bytes", &data, &size));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(data, bytes, 4), 0);
    // The reader puts two zero bytes after the data and leaves them out of the size, so a 4-byte
    // value can be read up to data[5].
    EXPECT_EQ(data[4], 0);
    EXPECT_EQ(data[5], 0);
    // The caller owns the buffer. It has to be freed before the next read, which overwrites the
    // pointer.
    KoFree(&data);
    // A value without bytes is still a value: the read succeeds with size 0, unlike a missing one.
    ASSERT_TRUE(KoRegReadBinary(HKEY_CURRENT_USER, m_key, "NoBytes", &data, &size));
    EXPECT_EQ(size, 0u);
    KoFree(&data);
}

// These types are written through the platform layer because the KoRegWrite functions used in this
// file cover only text, DWORD and binary. The text reader also accepts expandable strings, and the
// byte reader also accepts string lists.
TEST_F(KoReg, OtherTextAndByteTypesAreRead) {
    const char* expand = "%APPDATA%\\x";
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, m_key.GetString(), "Expand",
                                      platform::kRegExpandSz, expand, strlen(expand)));
    // The length is given by hand because strlen would stop at the first inner zero and count 1
    // instead of 4.
    ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, m_key.GetString(), "Multi",
                                      platform::kRegMultiSz, "a\0b\0", 4));
    CKoString text;
    ASSERT_TRUE(KoRegReadString(HKEY_LOCAL_MACHINE, m_key, "Expand", &text));
    EXPECT_STREQ(text.GetString(), expand); // never expanded
    BYTE* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(KoRegReadBinary(HKEY_LOCAL_MACHINE, m_key, "Multi", &data, &size));
    EXPECT_EQ(size, 4u);
    // Compares six bytes, the four stored plus the two zeros added by the reader. The explicit
    // lengths keep the inner zeros from ending either string early.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), std::string("a\0b\0\0\0", 6));
    KoFree(&data);
}

// Each output starts with a recognisable value, so a write on the failure path would show. The
// text and DWORD readers leave theirs alone, which lets a caller preset a default; the byte reader
// does not.
TEST_F(KoReg, ATypeMismatchLeavesTheOutputsUntouched) {
    // The text looks like a number on purpose: the DWORD reader goes by the stored type and does
    // not convert it.
    ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, m_key, "Text", "12"));
    ASSERT_TRUE(KoRegWriteDWORD(HKEY_CURRENT_USER, m_key, "Number", 12));
    DWORD number = 77;
    EXPECT_FALSE(KoRegReadDWORD(HKEY_CURRENT_USER, m_key, "Text", &number));
    EXPECT_EQ(number, 77u);
    CKoString text = "keep";
    EXPECT_FALSE(KoRegReadString(HKEY_CURRENT_USER, m_key, "Number", &text));
    EXPECT_STREQ(text.GetString(), "keep");
    // A made-up non-null pointer, so that finding null afterwards proves the reader wrote to it.
    // It must never be dereferenced or freed.
    BYTE* data = reinterpret_cast<BYTE*>(1);
    DWORD size = 5;
    EXPECT_FALSE(KoRegReadBinary(HKEY_CURRENT_USER, m_key, "Text", &data, &size));
    EXPECT_EQ(data, nullptr); // the byte reader clears its outputs first
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(KoRegReadString(HKEY_CURRENT_USER, m_key, "Missing", &text));
    EXPECT_FALSE(KoRegReadString(HKEY_CURRENT_USER, "No\\Such\\Key", "Text", &text));
    EXPECT_STREQ(text.GetString(), "keep");
    // Only the two roots exist.
    EXPECT_FALSE(KoRegWriteDWORD(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)), m_key,
                                 "x", 1));
}

// Writing creates every missing level of the path. Deleting ignores case, so "V" removes "v"; the
// second delete then fails because the value is gone, and deleting below a missing key fails too.
TEST_F(KoReg, WritingCreatesTheKeyAndDeleteNeedsTheValue) {
    ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, "New\\Deep\\Key", "v", "x"));
    CKoList<CKoString> names;
    // Only direct children are listed: "Deep" appears, but "Key" beneath it does not.
    ASSERT_TRUE(KoRegEnumSubKeys(HKEY_CURRENT_USER, "New", &names));
    EXPECT_EQ(Names(names), std::vector<std::string>{"Deep"});
    EXPECT_TRUE(KoRegDeleteValue(HKEY_CURRENT_USER, "New\\Deep\\Key", "V"));
    EXPECT_FALSE(KoRegDeleteValue(HKEY_CURRENT_USER, "New\\Deep\\Key", "v"));
    EXPECT_FALSE(KoRegDeleteValue(HKEY_CURRENT_USER, "Nowhere", "v"));
}

TEST_F(KoReg, Listing) {
    ASSERT_TRUE(KoRegWriteDWORD(HKEY_CURRENT_USER, m_key, "n", 1));
    ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, m_key, "s1", "a"));
    ASSERT_TRUE(
        KoRegWriteBinary(HKEY_CURRENT_USER, m_key, "b", reinterpret_cast<const BYTE*>("x"), 1));
    ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, m_key, "s2", "b"));

    CKoList<CKoString> names;
    CKoList<DWORD> types;
    // The two lists run in parallel, so entry n of one belongs to entry n of the other. Values
    // come in the order they were written, not sorted by name, which is why "b" stands third.
    ASSERT_TRUE(KoRegEnumValues(HKEY_CURRENT_USER, m_key, &names, &types));
    EXPECT_EQ(Names(names), (std::vector<std::string>{"n", "s1", "b", "s2"}));
    EXPECT_EQ(Items(types), (std::vector<DWORD>{REG_DWORD, REG_SZ, REG_BINARY, REG_SZ}));

    CKoList<CKoString> texts;
    ASSERT_TRUE(KoRegEnumValueNamesOfType(HKEY_CURRENT_USER, m_key, REG_SZ, &texts));
    ASSERT_TRUE(KoRegEnumValueNamesOfType(HKEY_CURRENT_USER, m_key, REG_SZ, &texts));
    EXPECT_EQ(Names(texts), (std::vector<std::string>{"s1", "s2", "s1", "s2"})); // appended

    // A key without values lists nothing and fails; without sub-keys it lists none and succeeds.
    ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, "Empty\\Child", "v", "x"));
    CKoList<CKoString> none;
    CKoList<DWORD> noTypes;
    // "Empty" exists only because writing to its child created it, so this failure is about a key
    // without values and not about a missing key.
    EXPECT_FALSE(KoRegEnumValues(HKEY_CURRENT_USER, "Empty", &none, &noTypes));
    EXPECT_FALSE(KoRegEnumValueNamesOfType(HKEY_CURRENT_USER, "Empty", REG_SZ, &none));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_TRUE(KoRegEnumSubKeys(HKEY_CURRENT_USER, "Empty\\Child", &none));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_FALSE(KoRegEnumSubKeys(HKEY_CURRENT_USER, "Missing", &none));
}

// No flush or close is called between the write and the copy, so the value must already be in the
// hive file when KoRegWriteString returns.
TEST_F(KoReg, PersistsAcrossReopen) {
    ASSERT_TRUE(KoRegWriteString(HKEY_CURRENT_USER, m_key, "Kept", "value"));
    // What another process starting now would read: the file alone.
    std::string file = platform::RegHiveFile(platform::RegHive::CurrentUser);
    std::string copy = m_folder.Path("copy");
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(file, copy + "/user.reg");
    // Must come before the read: it points the store at the folder with the copy, so the value has
    // to come from that file and not from what is already loaded. The last argument replaces a
    // setting that already exists.
    setenv(platform::kRegistryFolderVariable, copy.c_str(), 1);
    CKoString text;
    ASSERT_TRUE(KoRegReadString(HKEY_CURRENT_USER, m_key, "Kept", &text));
    EXPECT_STREQ(text.GetString(), "value");
}
