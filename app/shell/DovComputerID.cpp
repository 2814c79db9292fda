// The computer identifier: SHA-1 over the platform's machine identifier text.
#include "DovComputerID.h"
#include "KoSHA1.h"
#include "PlatformMachine.h"
#include "PlatformProcess.h"

#include <string>

CKoString DovGetComputerID() {
    std::string folder = platform::ProgramPath();
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
    std::string text = platform::MachineIdentifierText(folder.c_str());
    CKoSHA1 digest;
    digest.Reset();
    if (!text.empty()) digest.Write(text.data(), static_cast<DWORD>(text.size()), nullptr);
    digest.Flush();
    return digest.GetDigestString();
}
