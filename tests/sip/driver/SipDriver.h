// The SIP test driver as a GoogleTest fixture: the driver's core (SipDriverCore.h) over the
// services fixture's settings store, scratch registry and scripted host lookup. Tests call
// IDovSIPProtocol through its proxy, as the UI does, and read what the UI was told.
#pragma once
#include "../../shell/services/ServicesFixture.h"
#include "SipDriverCore.h"

#include <gtest/gtest.h>

#include <string>

namespace sipdriver {

// One test: Start(settings) brings the module's nine components up (the SIP component real),
// sip is its proxy; the destructor of the test (TearDown) shuts them down in order.
class SipDriverFixture : public services_test::ServicesFixture, public CSipDriver {
protected:
    void SetUp() override {
        services_test::ServicesFixture::SetUp();
        ResetConfig();
    }
    void TearDown() override {
        Stop();
        services_test::ServicesFixture::TearDown();
    }

    // CSipDriver::Start, failing the test when the components do not come up.
    void Start(const std::string& settings = "", bool account = true, uint16_t peerPort = 5060,
               const STDovComponentFactory* factory = &kDriverFactory) {
        ASSERT_TRUE(CSipDriver::Start(settings, account, peerPort, factory));
    }
};

} // namespace sipdriver
