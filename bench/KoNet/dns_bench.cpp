// Reading SRV answers: a typical two-target response and compressed names.
#include "../../tests/KoNet/KoNetTestDns.h"
#include "KoDns.h"

#include <benchmark/benchmark.h>

namespace {

constexpr const char* kName = "_sip._udp.example.com";

// The id 7 set here is the key that BM_ParseSRVResponse enters in its sent map, so the two must
// change together.
konet_test::Bytes TwoTargets() {
    konet_test::Response r;
    r.id = 7;
    r.qname = kName;
    r.answers = {konet_test::Srv{kName, 0, 10, 60, 5060, "sip1.example.com"},
                 konet_test::Srv{kName, 0, 20, 40, 5060, "sip2.example.com"}};
    r.additional = {konet_test::A{"sip1.example.com", 300, 0x0A000001},
                    konet_test::A{"sip2.example.com", 300, 0x0A000002}};
    return r.Build(); // TTL 0: nothing stays in the cache
}

void BM_ParseSRVResponse(benchmark::State& state) {
    const konet_test::Bytes message = TwoTargets();
    CKoListMap<unsigned short, unsigned long> sent(17, 10);
    sent[7] = 0;
    const CKoString name(kName);
    for (auto _ : state) {
        bool ignored = false;
        bool failed = false;
        // A fresh list in each pass keeps addresses from piling up across passes; building and
        // freeing it is part of the measured time.
        CKoList<CKoIPAddress> out(10);
        CKoDns::ParseSRVResponse(name, message.data(), static_cast<uint32_t>(message.size()), &sent,
                                 &ignored, &failed, &out);
        benchmark::DoNotOptimize(out.GetCount());
    }
}
BENCHMARK(BM_ParseSRVResponse);

void BM_ReadCompressedName(benchmark::State& state) {
    konet_test::Bytes m;
    konet_test::PutName(&m, "example.com");
    // Length byte 3 with "sip", then a compression pointer: the top two bits of 0xC0 mark it and
    // the other 14 give offset 0, where example.com starts.
    m.insert(m.end(), {3, 's', 'i', 'p', 0xC0, 0});
    for (auto _ : state) {
        // In wire form example.com takes 1+7+1+3+1 = 13 bytes, so the compressed name starts at
        // offset 13 with 6 of the 19 bytes left.
        const uint8_t* pos = m.data() + 13;
        uint32_t left = static_cast<uint32_t>(m.size()) - 13;
        CKoString n = CKoDns::ReadName(m.data(), static_cast<uint32_t>(m.size()), &pos, &left);
        benchmark::DoNotOptimize(n.GetLength());
    }
}
BENCHMARK(BM_ReadCompressedName);

} // namespace
