// The configuration layers, the build check of the configuration file and the build numbers.
#include "DovSettingsLoad.h"

#include "DovBuffers.h"
#include "DovHTTPRequest.h"
#include "DovINIText.h"
#include "DovLogText.h"
#include "DovURLTemplate.h"
#include "KoAlloc.h"
#include "KoFile.h"
#include "KoGuards.h"
#include "KoLock.h"
#include "KoNumeric.h"
#include "KoSecret.h"
#include "PlatformFiles.h"
#include "PlatformProcess.h"

#include <cstring>

namespace {

constexpr int kLastLayer = 3;
constexpr const char kOutOfDateCaption[] = "Calderix INI file out of date";
constexpr const char kRemoveErrorCaption[] = "Calderix INI file error";

// A name that stays inside the program's folder: no separator of either kind, not a folder
// reference, not empty.
bool IsBareFileName(const CKoString& name) {
    if (name.IsEmpty() || name == "." || name == "..") return false;
    return name.Find(0, '/') < 0 && name.Find(0, '\\') < 0;
}

// "" without a program folder: a file name alone would be looked up wherever the process runs.
CKoString ProgramFilePath(const STDovSettingsLoad& load, const char* name) {
    if (load.strProgramFolder.IsEmpty()) return CKoString();
    CKoString path = load.strProgramFolder + "/" + name;
    return KoNormalizePath(path.GetString(), false, true);
}

// The whole file, zero-terminated, or null when it is missing or unreadable.
BYTE* ReadProgramFile(const STDovSettingsLoad& load, const char* name, DWORD* size) {
    CKoString path = ProgramFilePath(load, name);
    if (path.IsEmpty()) return nullptr;
    BYTE* block = nullptr;
    // The reader stops at its own limit anyway; reading more would only cost memory.
    if (!KoReadFile(path.GetString(), &block, size, static_cast<DWORD>(kDovINIMaxTextBytes)))
        return nullptr;
    return block;
}

BYTE* ReadLanguageFile(const STDovSettingsLoad& load, DWORD* size) {
    CKoString name = load.pStore->GetSetting(kDovLanguageFileKey, "", true);
    if (name.IsEmpty() || name.Compare("default", true) == 0) return nullptr;
    // The registry value is the user's own, but a path in it would read any file as settings.
    if (!IsBareFileName(name)) return nullptr;
    return ReadProgramFile(load, name.GetString(), size);
}

BYTE* DownloadSettings(const STDovSettingsLoad& load, DWORD* size) {
    CKoString url = load.pStore->GetSetting(kDovDownloadedSettingsKey, "", true);
    url = DovExpandCookies(url);
    if (url.IsEmpty()) return nullptr;
    if (load.pCancel != nullptr && load.pCancel->load()) return nullptr;
    // The host alone: the path and query may carry the user's name, password and cookies.
    CKoString line = "softdial: fetching settings from " + DovURLHostForLog(url.GetString());
    platform::DebugOutput(line.GetString());
    BYTE* block = nullptr;
    if (!DovHTTPRequest(url, nullptr, 0, &block, size, kDovHTTPDefaultTimeoutMs, false, nullptr,
                        nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, load.pCancel))
        return nullptr;
    return block;
}

// The configuration file may hold passwords in the clear: its text moves into secret memory
// (left out of core files, wiped when freed), and so does every key and value read from it.
BYTE* InSecretMemory(BYTE* block, DWORD size) {
    if (block == nullptr) return nullptr;
    auto* secret = static_cast<BYTE*>(KoSecretAlloc(size_t{size} + 1));
    if (secret != nullptr) std::memcpy(secret, block, size);
    KoWipe(block, size);
    KoFree(&block);
    return secret;
}

BYTE* LayerText(const STDovSettingsLoad& load, int layer, DWORD* size) {
    *size = 0;
    switch (layer) {
    case 0:
        return DovLoadINIResource(kDovBuiltinConfigResource, size);
    case 1: {
        BYTE* text = ReadProgramFile(load, kDovConfigFileName, size);
        return InSecretMemory(text, *size);
    }
    case 2:
        return ReadLanguageFile(load, size);
    case 3:
        return DownloadSettings(load, size);
    default:
        return nullptr;
    }
}

// The build named by the layers; a registry value of the same name does not count, so a
// value an older build left behind cannot stop every later start.
bool BuildMatches(CDovSettingsStore* store) {
    CKoString build = store->GetSetting(kDovBuildNumberKey, "0", false);
    return DovParseBuildNumber(build.GetString()) == DovParseBuildNumber(kDovBuildNumber);
}

int Ask(const STDovSettingsLoad& load, const CKoString& text, const char* caption, DWORD style) {
    if (!load.fnMessageBox) return (style & MB_YESNO) != 0 ? IDNO : IDOK;
    return load.fnMessageBox(text, CKoString(caption), style);
}

CKoString OutOfDateText(const CKoString& path) {
    return "Your local INI file \"" + path +
           "\" is out of date.\r\n"
           "Please remove this file or update to the latest INI file before continuing.\r\n"
           "\r\n"
           "Would you like to have this INI file automatically removed?";
}

} // namespace

DWORD DovParseBuildNumber(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    size_t length = std::strlen(text);
    size_t numberLength = length < 4 ? length : 4;
    uint32_t number = 0;
    if (!CKoNumeric(CKoString(text, static_cast<int>(numberLength))).GetUInt32(&number)) number = 0;
    DWORD letters[2] = {0, 0};
    for (size_t i = 0; i < 2 && 4 + i < length; ++i)
        letters[i] = static_cast<unsigned char>(KoAsciiToUpper(text[4 + i]));
    // Four characters hold at most 9999 (or 0xFF): the number never reaches the top bits.
    return number * 65536u + letters[0] * 256u + letters[1];
}

DWORD DovGetBuildNumberID(const char* text) {
    return DovParseBuildNumber(text) % 100000u;
}

void DovLoadSettingsLayer(const STDovSettingsLoad& load, int layer) {
    if (load.pStore == nullptr || layer < 0) return;
    CKoSafeLock lock(load.pStore->GetLock());
    for (int n = layer; n <= kLastLayer; ++n) {
        DWORD size = 0;
        BYTE* text = LayerText(load, n, &size);
        if (text == nullptr) continue;
        CKoEnsureFreeCalled guard(&text);
        load.pStore->LoadINIText(reinterpret_cast<const char*>(text), size, n == 0,
                                 n == kLastLayer);
    }
}

bool DovLoadSettings(const STDovSettingsLoad& load) {
    if (load.pStore == nullptr) return false;
    CKoSafeLock lock(load.pStore->GetLock());
    DovUpgradeRegistry(load.pStore);
    DovLoadSettingsLayer(load, 0);
    if (BuildMatches(load.pStore)) return true;

    CKoString path = ProgramFilePath(load, kDovConfigFileName);
    // Without a configuration file there is nothing the user could remove: the build of the
    // other layers is taken as it is. Anything at the path (even a folder) is asked about.
    if (path.IsEmpty() || platform::GetPathKind(path.GetString()) == platform::PathKind::Missing)
        return true;

    if (load.fnBeforeQuestion) load.fnBeforeQuestion();
    if (Ask(load, OutOfDateText(path), kOutOfDateCaption, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;

    KoDeleteFile(path.GetString());
    DovLoadSettingsLayer(load, 0);
    if (BuildMatches(load.pStore)) return true;
    Ask(load, "Could not remove INI file \"" + path + "\".", kRemoveErrorCaption, MB_ICONHAND);
    return false;
}
