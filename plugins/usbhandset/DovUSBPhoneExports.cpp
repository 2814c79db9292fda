// The plug-in library's exports: registering it where the host looks for handset plug-ins,
// and the factory that hands the host the driver.
#include "DovUSBPhoneDriver.h"

#include "PlatformLibrary.h"
#include "PlatformRegistry.h"

#include <new>
#include <string>

namespace {

constexpr const char* kRegistrationValue = "USBPhoneClarisys";

// The driver lives from the first factory call until the library is unloaded.
struct TPluginState {
    std::string strPath; // this library's own file, read when it is loaded
    CDovUSBPhoneDriver* pDriver = nullptr;
    ~TPluginState() { delete pDriver; }
};

TPluginState& State() {
    static TPluginState state;
    return state;
}

// Read as the library is loaded, as the design reads it when the library is attached.
[[maybe_unused]] const bool g_bPathRead = [] {
    State().strPath = platform::LibraryPathOf(reinterpret_cast<const void*>(&State));
    return true;
}();

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    const std::string& path = State().strPath;
    if (path.empty()) return E_UNEXPECTED;
    if (!platform::RegCreateKey(platform::RegHive::LocalMachine, kDovUSBPhonesKey))
        return E_UNEXPECTED;
    if (!platform::RegSetValue(platform::RegHive::LocalMachine, kDovUSBPhonesKey,
                               kRegistrationValue, platform::kRegSz, path.data(), path.size()))
        return E_UNEXPECTED;
    return S_OK;
}

// Unregistering succeeds when the value is gone afterwards, also when it was never written;
// a missing key means the handset was never registered on this machine and fails.
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    if (!platform::RegKeyExists(platform::RegHive::LocalMachine, kDovUSBPhonesKey))
        return E_UNEXPECTED;
    if (platform::RegDeleteValue(platform::RegHive::LocalMachine, kDovUSBPhonesKey,
                                 kRegistrationValue))
        return S_OK;
    // Not deleted: fine when the value was missing, a failure when it is still present.
    uint32_t type = 0;
    std::string data;
    if (!platform::RegGetValue(platform::RegHive::LocalMachine, kDovUSBPhonesKey,
                               kRegistrationValue, &type, &data))
        return S_OK;
    return E_UNEXPECTED;
}

extern "C" __attribute__((visibility("default"))) void
DovGetUSBPhoneInterface(IDovUSBPhone* host, IDovUSBPhoneDriver** driver) {
    if (host == nullptr || driver == nullptr) return;
    TPluginState& state = State();
    if (state.pDriver != nullptr) {
        state.pDriver->SetHost(host);
        *driver = state.pDriver->GetDriverFace();
        return;
    }
    state.pDriver = new (std::nothrow) CDovUSBPhoneDriver(host);
    if (state.pDriver == nullptr) {
        *driver = nullptr;
        return;
    }
    DovWriteHandsetSoftwareValues();
    *driver = state.pDriver->GetDriverFace();
}
