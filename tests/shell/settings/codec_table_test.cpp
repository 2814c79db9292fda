// Codec table accessors over a fixture list and edits of it.
#include "SettingsFixture.h"

namespace {

const char kCodecs[] =
    "[codecs]\ncodec1=alpha\ncodec2=beta\ncodec3=gamma\n"
    "[alpha]\nEnabled=1\nOrder=2\nMagicNumber=0\nRTPMap=pcmu/8000\nDTMFSamplesPerFrame=160\n"
    "InternalMagicNumber=0\nDialPrefixesForceOn=011\nDialPrefixesForceOff=\n"
    "[beta]\nEnabled=0\nOrder=1\nMagicNumber=18\nRTPMap=g729/8000\nInternalMagicNumber=18\n"
    "[gamma]\nEnabled=1\nMagicNumber=97\nInternalMagicNumber=18\nDialPrefixesForceOff=1900\n";

class CodecTable : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        Load(kCodecs);
    }
};

TEST_F(CodecTable, CountAndLookups) {
    EXPECT_EQ(m_store->GetCodecCount(), 3);
    EXPECT_EQ(m_store->GetCodecInternalMagicNumber(1), 18);
    EXPECT_EQ(m_store->GetCodecInternalMagicNumber(3), 0);
    EXPECT_EQ(m_store->GetCodecInternalMagicNumber(-1), 0);
    EXPECT_EQ(m_store->FindCodecByInternalMagicNumber(0), 0);
    EXPECT_EQ(m_store->FindCodecByInternalMagicNumber(18), 2); // the later codec wins
    EXPECT_EQ(m_store->FindCodecByInternalMagicNumber(97), -1);
}

TEST_F(CodecTable, Properties) {
    EXPECT_TRUE(m_store->IsCodecEnabled(0));
    EXPECT_FALSE(m_store->IsCodecEnabled(1));
    EXPECT_EQ(m_store->GetCodecOrder(0), 2);
    EXPECT_EQ(m_store->GetCodecMagicNumber(2), 97);
    EXPECT_EQ(m_store->GetCodecDTMFSamplesPerFrame(0), 160);
    EXPECT_EQ(m_store->ReadCodecInternalMagicNumber(1), 18);
    EXPECT_STREQ(m_store->GetCodecRTPMap(1).GetString(), "g729/8000");
    EXPECT_STREQ(m_store->GetCodecDialPrefixesForceOn(0).GetString(), "011");
    EXPECT_STREQ(m_store->GetCodecDialPrefixesForceOff(2).GetString(), "1900");
    // Beyond the list: an empty codec.
    EXPECT_FALSE(m_store->IsCodecEnabled(3));
    EXPECT_EQ(m_store->GetCodecMagicNumber(5), 0);
    EXPECT_STREQ(m_store->GetCodecRTPMap(-1).GetString(), "");
    EXPECT_FALSE(m_store->CanChangeCodecEnabled(3));
}

TEST_F(CodecTable, AnEmptyEntryEndsTheList) {
    Load("[codecs]\ncodec2=\ncodec4=delta\n");
    EXPECT_EQ(m_store->GetCodecCount(), 1);
    EXPECT_STREQ(m_store->GetCodecRTPMap(3).GetString(), "");
}

TEST_F(CodecTable, CountAndMapsAreKeptWhilePropertiesFollowTheSettings) {
    EXPECT_EQ(m_store->GetCodecCount(), 3);
    Load("[codecs]\ncodec4=delta\n[alpha]\nRTPMap=x/1\nInternalMagicNumber=5\n");
    EXPECT_EQ(m_store->GetCodecCount(), 3);
    EXPECT_EQ(m_store->GetCodecInternalMagicNumber(0), 0);
    EXPECT_EQ(m_store->ReadCodecInternalMagicNumber(0), 5);
    EXPECT_STREQ(m_store->GetCodecRTPMap(0).GetString(), "x/1");
}

TEST_F(CodecTable, EnablingGoesToTheRegistryUnlessPermanent) {
    EXPECT_TRUE(m_store->CanChangeCodecEnabled(0));
    m_store->SetCodecEnabled(1, true);
    uint32_t type = 0;
    EXPECT_EQ(HiveValue("beta:Enabled", &type), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(type, platform::kRegDword);
    EXPECT_TRUE(m_store->IsCodecEnabled(1));
    m_store->SetCodecEnabled(7, true);
    Load("[permanent]\nalpha:Enabled=1\n");
    EXPECT_FALSE(m_store->CanChangeCodecEnabled(0));
    // A registry override of the list itself is honoured.
    WriteRegString("codecs:codec1", "");
    EXPECT_FALSE(m_store->CanChangeCodecEnabled(0));
}

} // namespace
