// Damaged Speex packets are counted through a call and reported to the error sinks once, when
// the decoder stops, instead of one line per packet.
#include "../../KoUtils/sys/SinkRecorder.h"
#include "CodecTestSupport.h"
#include "KoErrorSink.h"

using namespace codectest;

namespace {
constexpr const char* kSinkKey = "SOFTWARE\\Test\\SpeexErrorSink";

class SpeexReport : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        const char* path = TEST_SINK_A_PATH;
        ASSERT_TRUE(platform::RegSetValue(platform::RegHive::LocalMachine, kSinkKey, "a",
                                          platform::kRegSz, path, strlen(path)));
        KoSetErrorSinkKey(kSinkKey);
        KoLoadErrorSinks();
        ASSERT_TRUE(KoErrorSinkIsLogging());
        SinkLines(true);
    }
    void TearDown() override {
        KoUnloadErrorSinks();
        SettingsTest::TearDown();
    }
};
} // namespace

TEST_F(SpeexReport, DamagedPacketsAreReportedOncePerCall) {
    const std::vector<uint8_t> damaged = {0x50, 0x00, 0x00}; // mode 10: no such mode
    const std::vector<uint8_t> cut = {0x20, 0xFF, 0xFF};     // mode 4 running past the end
    const std::vector<uint8_t> silence = {0x00, 0x00};       // mode 0, then padding: good
    DecodeSink sink;
    Decoder decoder = StartedDecoder(eDovPayloadSpeex, &sink);
    DWORD timestamp = 1000;
    for (int i = 0; i < 40; ++i) {
        const std::vector<uint8_t>& packet = i % 4 == 0 ? cut : (i % 2 == 0 ? silence : damaged);
        decoder->Decode(timestamp, packet.data(), static_cast<DWORD>(packet.size()));
        timestamp += 160;
    }
    EXPECT_TRUE(SinkLines(false).empty()); // nothing while the call goes on
    decoder->Stop();
    // 20 packets of mode 10 and 10 cut short.
    EXPECT_EQ(SinkLines(true), (std::vector<std::string>{
                                   "A:message:Speex: damaged packets concealed in the call||30"}));
    decoder->Stop();
    EXPECT_TRUE(SinkLines(true).empty());

    // The next call counts afresh; a call without damage reports nothing.
    decoder->Start();
    decoder->Decode(5000, damaged.data(), static_cast<DWORD>(damaged.size()));
    decoder->Start();
    EXPECT_EQ(SinkLines(true), (std::vector<std::string>{
                                   "A:message:Speex: damaged packets concealed in the call||1"}));
    decoder->Decode(9000, silence.data(), static_cast<DWORD>(silence.size()));
    decoder->Stop();
    EXPECT_TRUE(SinkLines(true).empty());
}
