// The codec library's module object: its start step sets the voice library's speed hints, and
// the application stores it with KoCodecSetModule along with the library's empty tables.
#include "KoCodec.h"
#include "KoCodecModule.h"
#include "hvdiInternal.h"

#include <gtest/gtest.h>

TEST(KoCodecModule, StartSetsTheSpeedHints) {
    auto* module = new CKoCodecModule;
    hvdiHint(3, 0);
    EXPECT_TRUE(module->OnStart());
    EXPECT_EQ(hvdiGetCelpSearchSize(), 256);
    EXPECT_EQ(hvdiGetGsmLtpCut(), 0);
    module->OnStop(); // the base's: nothing
    EXPECT_EQ(hvdiGetCelpSearchSize(), 256);

    // As the application module sets it up.
    module->SetErrorTables(KoCodecGetErrorCodeMap(), KoCodecGetErrorMessages());
    EXPECT_EQ(module->GetErrorCodeMap(), KoCodecGetErrorCodeMap());
    EXPECT_EQ(module->GetErrorMessageTable()[0].m_pszText, nullptr);
    EXPECT_EQ(KoCodecSetModule(module), module);
    EXPECT_EQ(KoCodecGetModule(), module);
    EXPECT_EQ(KoCodecSetModule(nullptr), nullptr);
    EXPECT_EQ(KoCodecGetModule(), nullptr);
    module->Unreference();
}
