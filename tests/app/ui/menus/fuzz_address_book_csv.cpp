// libFuzzer target: the address book reader over arbitrary bytes (never reading past them),
// with both name orders and a prefix, then the export of what it read read back whole.
#include "DovAddressBookCsv.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    STDovImportOptions options;
    options.sPrefix = "9";
    options.sPostfix = "#";
    options.dwNameOrder = size % 2;
    const STDovAddressBookImport read = DovReadAddressBookCsv(text, size, options, 3);
    if (read.entries.size() > kDovAddressBookMaxEntries) std::abort();
    // What we write, we read back as the same number of entries.
    const CKoString written = DovWriteAddressBookCsv(read.entries);
    const STDovAddressBookImport again = DovReadAddressBookCsv(
        written.GetString(), static_cast<size_t>(written.GetLength()), STDovImportOptions(), 0);
    size_t named = 0;
    for (const STDovPhoneBookEntry& entry : read.entries)
        named += entry.sName.IsEmpty() ? 0 : 1;
    if (again.entries.size() != named) std::abort();
    return 0;
}
