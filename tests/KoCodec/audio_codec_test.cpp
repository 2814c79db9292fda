// The codec object: packets through its stream face, frame-by-frame coding, activation and
// the factory's refusals, reference counting of the object and its sink.
#include "KoAudioCodec.h"
#include "KoAudioCodecImpl.h"
#include "hvdi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
// A sink that keeps every write as one record.
class CRecordingSink : public IKoStream, public CKoReference {
public:
    KO_REFERENCE_FACE()
    bool Read(void*, DWORD, DWORD* done) override {
        if (done != nullptr) *done = 0;
        return true;
    }
    bool Write(const void* data, DWORD length, DWORD* done) override {
        const auto* p = static_cast<const uint8_t*>(data);
        m_writes.emplace_back(p, p + length);
        if (done != nullptr) *done = length;
        return true;
    }
    void Flush() override { ++m_nFlushes; }

    std::vector<std::vector<uint8_t>> m_writes;
    int m_nFlushes = 0;

protected:
    ~CRecordingSink() override = default;
};

// Holds one reference and drops it at the end of the scope.
template <class T> struct Ref {
    T* p = nullptr;
    explicit Ref(T* object) : p(object) {}
    ~Ref() {
        if (p != nullptr) p->Release();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return p; }
    T* get() const { return p; }
};

std::vector<uint8_t> Pcm(int samples) {
    std::vector<uint8_t> bytes(static_cast<size_t>(samples) * 2);
    for (int i = 0; i < samples; ++i) {
        auto v = static_cast<int16_t>(8000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31));
        bytes[static_cast<size_t>(2 * i)] = static_cast<uint8_t>(v);
        bytes[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
    return bytes;
}

CAudioCodecImpl* Impl(IKoAudioCodec* codec) {
    return static_cast<CAudioCodecImpl*>(codec);
}
} // namespace

TEST(KoAudioCodec, PacketSizeByCodec) {
    struct Row {
        int codec;
        uint32_t samples;
    };
    const Row rows[] = {{3, 160}, {4, 240}, {5, 240}, {11, 240}, {2, 160}, {8, 240}};
    for (const Row& r : rows) {
        Ref<IKoAudioCodec> enc(KoCreateAudioCodec(KoGetCodecDescriptor(r.codec), true, nullptr));
        ASSERT_NE(enc.get(), nullptr) << r.codec;
        EXPECT_EQ(Impl(enc.get())->GetFrameSamples(), r.samples) << r.codec;
        EXPECT_EQ(enc->GetCodecDescriptor(), KoGetCodecDescriptor(r.codec));
    }
}

TEST(KoAudioCodec, GsmEncoderStream) {
    Ref<CRecordingSink> sink(new CRecordingSink);
    Ref<IKoAudioCodec> enc(KoCreateAudioCodec(KoGetCodecDescriptor(3), true, sink.get()));
    ASSERT_NE(enc.get(), nullptr);
    EXPECT_EQ(sink->GetReferenceCount(), 2); // the object holds one
    std::vector<uint8_t> pcm = Pcm(1000);
    DWORD written = 99;
    ASSERT_TRUE(enc->Write(pcm.data(), 500, &written));
    EXPECT_EQ(written, 500u);
    ASSERT_EQ(sink->m_writes.size(), 1u);
    EXPECT_EQ(sink->m_writes[0].size(), 40u); // 5 + 2 + 33
    EXPECT_TRUE(hvdiPacketIsVoice(sink->m_writes[0].data(), 40));
    EXPECT_EQ(Impl(enc.get())->GetBufferedBytes(), 180u);
    ASSERT_TRUE(enc->Write(pcm.data() + 500, 140, nullptr));
    ASSERT_EQ(sink->m_writes.size(), 2u);
    EXPECT_EQ(Impl(enc.get())->GetBufferedBytes(), 0u);
    EXPECT_EQ(sink->m_writes[1][1], 1); // sequence number 1

    // Odd, empty and null writes are refused and leave *written at 0.
    written = 7;
    EXPECT_FALSE(enc->Write(pcm.data(), 3, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(enc->Write(pcm.data(), 0, &written));
    EXPECT_FALSE(enc->Write(nullptr, 4, &written));

    // The packets decode with the voice library.
    hvdiCodecState* dec = hvdiNewDecState();
    int16_t out[160];
    for (const auto& p : sink->m_writes) {
        EXPECT_EQ(hvdiPacketDecode(p.data(), static_cast<int>(p.size()), out, 160, nullptr, dec),
                  160);
    }
    hvdiDeleteDecState(dec);
}

TEST(KoAudioCodec, FlushCompletesTheLastPacketAndDeactivates) {
    Ref<CRecordingSink> sink(new CRecordingSink);
    Ref<IKoAudioCodec> enc(KoCreateAudioCodec(KoGetCodecDescriptor(3), true, sink.get()));
    ASSERT_NE(enc.get(), nullptr);
    std::vector<uint8_t> pcm = Pcm(50);
    ASSERT_TRUE(enc->Write(pcm.data(), 100, nullptr));
    EXPECT_TRUE(sink->m_writes.empty());
    enc->Flush();
    ASSERT_EQ(sink->m_writes.size(), 1u);
    EXPECT_EQ(sink->m_writes[0].size(), 40u);
    EXPECT_EQ(sink->m_nFlushes, 1);
    EXPECT_FALSE(Impl(enc.get())->IsActive());
    EXPECT_EQ(sink->GetReferenceCount(), 1); // released by the flush
    EXPECT_FALSE(enc->Write(pcm.data(), 100, nullptr));
    uint8_t frame[33];
    int16_t samples[160] = {};
    EXPECT_EQ(enc->EncodeSingle(samples, 160, frame, 33), 0);
    // A flushed object can be activated again (without its sink).
    EXPECT_EQ(Impl(enc.get())->Activate(), 0);
    EXPECT_EQ(enc->EncodeSingle(samples, 160, frame, 33), 33);
    EXPECT_EQ(Impl(enc.get())->Activate(), 2); // already active
}

TEST(KoAudioCodec, DecoderStreamFollowsThePackets) {
    // An "Unknown" decoder takes its codec from the first packet.
    Ref<CRecordingSink> pcmSink(new CRecordingSink);
    Ref<IKoAudioCodec> dec(KoCreateAudioCodec(KoGetCodecDescriptor(0), false, pcmSink.get()));
    ASSERT_NE(dec.get(), nullptr);
    Ref<CRecordingSink> packets(new CRecordingSink);
    Ref<IKoAudioCodec> enc(KoCreateAudioCodec(KoGetCodecDescriptor(3), true, packets.get()));
    std::vector<uint8_t> pcm = Pcm(320);
    ASSERT_TRUE(enc->Write(pcm.data(), 640, nullptr));
    ASSERT_EQ(packets->m_writes.size(), 2u);
    DWORD written = 0;
    ASSERT_TRUE(dec->Write(packets->m_writes[0].data(), 40, &written));
    EXPECT_EQ(written, 40u);
    ASSERT_EQ(pcmSink->m_writes.size(), 1u);
    EXPECT_EQ(pcmSink->m_writes[0].size(), 320u);
    // A packet that decodes to nothing is dropped with false.
    std::vector<uint8_t> bad = packets->m_writes[1];
    bad[7] = 0x00; // frame signature
    EXPECT_FALSE(dec->Write(bad.data(), 40, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(dec->Write(bad.data(), 3, nullptr));
    EXPECT_EQ(pcmSink->m_writes.size(), 1u);
}

TEST(KoAudioCodec, SingleFrames) {
    Ref<IKoAudioCodec> enc(KoCreateAudioCodec(KoGetCodecDescriptor(3), true, nullptr));
    Ref<IKoAudioCodec> dec(KoCreateAudioCodec(KoGetCodecDescriptor(3), false, nullptr));
    ASSERT_NE(enc.get(), nullptr);
    ASSERT_NE(dec.get(), nullptr);
    std::vector<uint8_t> bytes = Pcm(160);
    int16_t samples[160];
    std::memcpy(samples, bytes.data(), sizeof samples);
    uint8_t frame[33];
    ASSERT_EQ(enc->EncodeSingle(samples, 160, frame, 33), 33);
    EXPECT_EQ(frame[0] >> 4, 0xD);
    int16_t out[160];
    EXPECT_EQ(dec->DecodeSingle(false, frame, 33, out, 160), 160);
    EXPECT_EQ(dec->DecodeSingle(true, frame, 33, out, 160), 160);
    // Each side does only its own work; without a sink the stream face refuses.
    EXPECT_EQ(enc->DecodeSingle(false, frame, 33, out, 160), 0);
    EXPECT_EQ(dec->EncodeSingle(samples, 160, frame, 33), 0);
    EXPECT_FALSE(enc->Write(bytes.data(), 320, nullptr));
    DWORD done = 5;
    EXPECT_TRUE(enc->Read(out, 10, &done));
    EXPECT_EQ(done, 0u);
}

TEST(KoAudioCodec, FactoryRefusals) {
    Ref<CRecordingSink> sink(new CRecordingSink);
    // An encoder needs an available codec.
    EXPECT_EQ(KoCreateAudioCodec(KoGetCodecDescriptor(0), true, sink.get()), nullptr);
    EXPECT_EQ(KoCreateAudioCodec(nullptr, false, sink.get()), nullptr);
    EXPECT_EQ(sink->GetReferenceCount(), 1); // every failed object let go of the sink
    // Every codec of the table has its coder, LPC-10 (id 1) included.
    Ref<IKoAudioCodec> enc(KoCreateAudioCodec(KoGetCodecDescriptor(1), true, nullptr));
    Ref<IKoAudioCodec> dec(KoCreateAudioCodec(KoGetCodecDescriptor(1), false, nullptr));
    EXPECT_NE(enc.get(), nullptr);
    EXPECT_NE(dec.get(), nullptr);
}

TEST(KoAudioCodec, QueryInterfaceAndCounting) {
    Ref<IKoAudioCodec> enc(KoCreateAudioCodec(KoGetCodecDescriptor(5), true, nullptr));
    ASSERT_NE(enc.get(), nullptr);
    void* out = nullptr;
    EXPECT_EQ(enc->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<CKoReference*>(Impl(enc.get())));
    const IID other = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    EXPECT_EQ(enc->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(enc->AddRef(), 2u);
    EXPECT_EQ(enc->Release(), 1u);
}
