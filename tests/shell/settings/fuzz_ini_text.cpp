// libFuzzer target: the INI reader over arbitrary bytes (never reading past them), then the
// settings commands over what it read, into a store whose registry lives in a temporary folder.
#include "DovINIText.h"
#include "DovSettingsCommands.h"
#include "PlatformRegistry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {
class NullMenuSink : public IDovMenuCommandSink {
public:
    void ApplyMenuCommand(const CKoString& command) override { m_bytes += command.GetLength(); }
    size_t m_bytes = 0;
};

void UseTemporaryRegistry() {
    static bool done = false;
    if (done) return;
    done = true;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "softdial-fuzz-ini";
    std::filesystem::create_directories(folder);
    setenv(platform::kRegistryFolderVariable, folder.c_str(), 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UseTemporaryRegistry();
    // An exact-size copy, so reading one byte too far is caught.
    std::vector<char> text(data, data + size);
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText(text.data(), text.size(), &map, false, false);
    DovParseINIText(text.data(), text.size(), &map, false, true);
    // Commands without registry writes, which would slow the run down and pile up.
    CDovSettingsMap commands{true, 17, 10};
    for (const auto& entry : map)
        if (entry.key.Find(0, "registry", true) < 0) commands[entry.key] = entry.value;
    CDovSettingsStore store;
    NullMenuSink sink;
    DovExecuteSettingsCommandsOn(&store, "fuzz", commands, &sink, true);
    DovExecuteSettingsCommandsOn(&store, "", commands, &sink, false);
    return 0;
}
