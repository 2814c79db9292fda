// A stand-in handset plug-in for the host tests, built as A and B (working), NULL (the
// factory hands out no driver) and NOEXPORT (no factory). It reports every driver call to the
// test program and, at each poll, sends what the test program's script asks for.
#include "DovUSBPhoneInterface.h"
#include "USBStandIn.h"

#include <set>
#include <string>

namespace {

#if defined(STANDIN_A)
constexpr const char* kName = "A";
#elif defined(STANDIN_B)
constexpr const char* kName = "B";
#elif defined(STANDIN_NULL)
constexpr const char* kName = "NULL";
#else
constexpr const char* kName = "NOEXPORT";
#endif

void Record(const std::string& what) {
    SoftdialUSBTestRecord((std::string(kName) + ":" + what).c_str());
}

class CStandInDriver final : public IDovUSBPhoneDriver {
public:
    IDovUSBPhone* m_pHost = nullptr;
    std::set<void*> m_blocks; // event blocks out with the host

    bool IsPresent() override {
        Record("IsPresent");
        return SoftdialUSBTestScript()->bPresent;
    }
    void Shutdown() override { Record("Shutdown"); }
    DWORD GetPollInterval() override { return 50; }
    int32_t MapAudioDeviceID(int32_t id) override {
        Record("MapAudioDeviceID(" + std::to_string(id) + ")");
        return id + SoftdialUSBTestScript()->lMapOffset;
    }
    bool Open(void*, platform::WindowHandle window) override {
        Record(window != nullptr ? "Open" : "Open(no window)");
        return !SoftdialUSBTestScript()->bOpenFails;
    }
    void Close() override { Record("Close"); }
    intptr_t OnHostMessage(const TDovUSBHostMessage*, bool*) override { return 0; }
    void Poll() override {
        Record("Poll");
        TStandInScript* script = SoftdialUSBTestScript();
        const int count = script->nActions;
        script->nActions = 0;
        for (int i = 0; i < count; ++i)
            Run(script->actions[i]);
    }
    void SetRinging(bool ring) override { Record("SetRinging(" + std::to_string(ring) + ")"); }
    void SendCommand(DWORD code, void* data) override {
        Record("SendCommand(" + std::to_string(code) + "," +
               std::to_string(*static_cast<BYTE*>(data)) + ")");
        m_pHost->FreeCommandData(code, data);
    }
    void FreeEventData(DWORD code, void* data) override {
        Record("FreeEventData(" + std::to_string(code) + ")");
        if (data == nullptr) return;
        TStandInScript* script = SoftdialUSBTestScript();
        if (m_blocks.erase(data) == 0) {
            ++script->nForeign;
            return;
        }
        ++script->nFreed;
        delete[] static_cast<BYTE*>(data);
    }

private:
    void Run(const TStandInAction& action) {
        switch (action.eKind) {
        case EStandInAction::Key:
            m_pHost->NotifyKey(static_cast<BYTE>(action.dwCode), 1);
            return;
        case EStandInAction::OnHook:
            m_pHost->NotifyOnHook();
            return;
        case EStandInAction::OffHook:
            m_pHost->NotifyOffHook();
            return;
        case EStandInAction::Event:
            break;
        }
        BYTE* block = nullptr;
        if (action.bWithData) {
            block = new BYTE[8]();
            if (action.dwCode == 1001) {
                block[0] = static_cast<BYTE>(action.lValue);
            } else if (action.dwCode == 1008) {
                TDovUSBVirtualKey key;
                key.bDown = (action.lValue >> 16) != 0 ? 1 : 0;
                key.dwVirtualKey = static_cast<DWORD>(action.lValue & 0xFFFF);
                static_assert(sizeof key == 8);
                __builtin_memcpy(block, &key, sizeof key);
            } else {
                __builtin_memcpy(block, &action.lValue, 4);
            }
            m_blocks.insert(block);
            ++SoftdialUSBTestScript()->nAllocated;
        }
        m_pHost->NotifyEvent(action.dwCode, block);
    }
};

CStandInDriver g_driver;

// Reports that the library left the process.
struct TUnloadReport {
    ~TUnloadReport() { Record("unloaded"); }
} g_unloadReport;

} // namespace

#if !defined(STANDIN_NOEXPORT)
extern "C" __attribute__((visibility("default"))) void
DovGetUSBPhoneInterface(IDovUSBPhone* host, IDovUSBPhoneDriver** driver) {
    Record("factory");
#if defined(STANDIN_NULL)
    (void)host;
    *driver = nullptr;
#else
    g_driver.m_pHost = host;
    *driver = &g_driver;
#endif
}
#endif
