// The built handset plug-in library, loaded as the host loads it: registration and removal
// of its value in the machine hive, the values for the handset's software, and the factory.
#include "../../support/PollUntil.h"
#include "DovUSBPhoneInterface.h"
#include "PlatformLibrary.h"
#include "PlatformProcess.h"
#include "PlatformRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using PFNRegister = HRESULT (*)();

constexpr const char* kSoftwareKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Telephony\\ALST - IPhone Compliant "
    "Apps\\Calderix";

// A host that takes nothing: the factory tests never open the handset.
class CIdleHost final : public IDovUSBPhone {
public:
    void NotifyOnHook() override {}
    void NotifyOffHook() override {}
    void NotifyKey(BYTE, BYTE) override {}
    void NotifyEvent(DWORD, void*) override {}
    void FreeCommandData(DWORD, void*) override {}
};

// Each test writes its machine hive in a fresh folder of its own.
class USBPhoneExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::filesystem::temp_directory_path() /
                   ("softdial-usbhandset-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(m_folder);
        setenv(platform::kRegistryFolderVariable, m_folder.c_str(), 1);
        m_library = platform::LibraryLoad(USBHANDSET_PATH);
        ASSERT_NE(m_library, nullptr) << platform::LastLibraryError();
    }
    void TearDown() override {
        platform::LibraryFree(m_library);
        unsetenv(platform::kRegistryFolderVariable);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    template <class F> F Export(const char* name) {
        return reinterpret_cast<F>(platform::LibrarySymbol(m_library, name));
    }
    static std::string MachineText(const char* key, const char* name) {
        uint32_t type = 0;
        std::string data;
        if (!platform::RegGetValue(platform::RegHive::LocalMachine, key, name, &type, &data))
            return "<none>";
        return type == platform::kRegSz ? data : "<not text>";
    }
    // The value once it reads expected, or what it reads after 30 s: the library keeps its own
    // copy of the hive, which this process's copy sees within its refresh interval.
    static std::string MachineTextOnce(const char* key, const char* name,
                                       const std::string& expected) {
        test_support::PollUntil([&] { return MachineText(key, name) == expected; }, 30000);
        return MachineText(key, name);
    }

    std::filesystem::path m_folder;
    platform::LibraryHandle m_library = nullptr;
};

TEST_F(USBPhoneExportsTest, RegisterWritesTheLibraryPathAndUnregisterRemovesIt) {
    auto registerServer = Export<PFNRegister>("DllRegisterServer");
    auto unregisterServer = Export<PFNRegister>("DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    // Without the key there is nothing to unregister from.
    EXPECT_EQ(unregisterServer(), E_UNEXPECTED);
    EXPECT_EQ(registerServer(), S_OK);
    test_support::PollUntil(
        [&] { return MachineText(kDovUSBPhonesKey, "USBPhoneClarisys") != "<none>"; }, 30000);
    const std::string path = MachineText(kDovUSBPhonesKey, "USBPhoneClarisys");
    EXPECT_EQ(std::filesystem::canonical(path), std::filesystem::canonical(USBHANDSET_PATH));
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_EQ(MachineTextOnce(kDovUSBPhonesKey, "USBPhoneClarisys", "<none>"), "<none>");
    EXPECT_EQ(unregisterServer(), S_OK);
}

TEST_F(USBPhoneExportsTest, TheFactoryHandsOutOneDriverAndWritesTheSoftwareValues) {
    auto factory = Export<PFNDovGetUSBPhoneInterface>(kDovGetUSBPhoneInterfaceName);
    ASSERT_NE(factory, nullptr);
    CIdleHost host, otherHost;
    IDovUSBPhoneDriver* driver = nullptr;
    factory(nullptr, &driver);
    EXPECT_EQ(driver, nullptr);
    factory(&host, nullptr);
    EXPECT_EQ(MachineText(kSoftwareKey, "AppPath"), "<none>");
    factory(&host, &driver);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(MachineTextOnce(kSoftwareKey, "AppPath", platform::ProgramPath()),
              platform::ProgramPath());
    EXPECT_EQ(MachineTextOnce(kSoftwareKey, "AppGUID", "Qcd4U789RW3QN759er34U486LQ7X1BN17DK"),
              "Qcd4U789RW3QN759er34U486LQ7X1BN17DK");
    IDovUSBPhoneDriver* again = nullptr;
    factory(&otherHost, &again);
    EXPECT_EQ(again, driver);
    EXPECT_TRUE(driver->IsPresent());
    EXPECT_EQ(driver->GetPollInterval(), 50u);
    driver->Shutdown();
}

} // namespace
