// libFuzzer target: any bytes as a hive file. A file that parses must write back to a text
// that parses to the same hive and writes back identically.
#include "PlatformRegistryHive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::reg::Hive hive;
    if (!hive.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
    std::string text = hive.Serialize();
    platform::reg::Hive again;
    if (!again.Parse(text) || !(again == hive) || again.Serialize() != text) std::abort();
    return 0;
}
