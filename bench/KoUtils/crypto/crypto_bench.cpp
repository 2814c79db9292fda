// MD5, SHA-1 and AES throughput of the Ko cores side by side with OpenSSL's in the same run;
// after the table, one line per algorithm gives Ko's speed as a ratio of OpenSSL's.
// OpenSSL uses the CPU's AES and SHA instructions where it finds them; to compare software
// with software run with OPENSSL_ia32cap="~0x200000200000000:~0x20000000".
#include "KoAES.h"
#include "KoMD5.h"
#include "KoSHA1.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kSize = 64 * 1024;

std::vector<uint8_t>& Data() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kSize);
        // A fixed pattern, the same in every run. As 131 is odd, the bytes go through all 256
        // values before repeating: 7, 138, 13 and so on.
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = uint8_t(i * 131 + 7);
        return d;
    }();
    return data;
}

void KoMD5(benchmark::State& state) {
    uint8_t digest[16];
    for (auto _ : state) {
        // The context is set up anew for each message, so one iteration is a complete digest:
        // init, update over 64 KiB, final.
        KoMD5Context c;
        KoMD5Init(&c);
        KoMD5Update(&c, Data().data(), kSize);
        KoMD5Final(digest, &c);
        benchmark::DoNotOptimize(digest);
    }
    // This produces the bytes_per_second counter that RatioReporter reads; a benchmark without it
    // would be missing from the ratios.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void KoSHA1(benchmark::State& state) {
    uint8_t digest[20];
    for (auto _ : state) {
        KoSHA1Context c;
        KoSHA1Reset(&c);
        KoSHA1Input(&c, Data().data(), kSize);
        KoSHA1Result(&c, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

template <bool Encrypt> void KoAES(benchmark::State& state) {
    const uint32_t bits = uint32_t(state.range(0));
    KoAESRoundKeys keys;
    // The key is the first bits / 8 bytes of the test data, as in OpenSSLAES. Expanding it before
    // the loop keeps the key schedule out of the measured time.
    KoAESSetKey(Data().data(), bits, &keys);
    // A private copy, because the blocks are changed in place and Data() is shared by the other
    // benchmarks. Each iteration therefore works on the output of the one before.
    std::vector<uint8_t> buffer = Data();
    for (auto _ : state) {
        // 4096 independent blocks of 16 bytes without chaining, which is the same work as the ECB
        // ciphers chosen in OpenSSLAES.
        for (size_t at = 0; at < kSize; at += 16) {
            if constexpr (Encrypt)
                KoAESEncryptBlock(keys, buffer.data() + at);
            else
                KoAESDecryptBlock(keys, buffer.data() + at);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void OpenSSLDigest(benchmark::State& state, const EVP_MD* md) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(Data().data(), kSize, digest, &n, md, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

void OpenSSLMD5(benchmark::State& state) {
    OpenSSLDigest(state, EVP_md5());
}
void OpenSSLSHA1(benchmark::State& state) {
    OpenSSLDigest(state, EVP_sha1());
}

template <bool Encrypt> void OpenSSLAES(benchmark::State& state) {
    const int64_t bits = state.range(0);
    const EVP_CIPHER* cipher = bits == 128   ? EVP_aes_128_ecb()
                               : bits == 192 ? EVP_aes_192_ecb()
                                             : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, Data().data(), nullptr, Encrypt ? 1 : 0);
    // With padding on, decryption would hold back the last block for a final call. The input is a
    // multiple of 16 bytes, so without padding each update handles it completely.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One block more than the input, the most that an update may write.
    std::vector<uint8_t> out(kSize + 16);
    int n = 0;
    for (auto _ : state) {
        EVP_CipherUpdate(ctx, out.data(), &n, Data().data(), int(kSize));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}

BENCHMARK(KoMD5);
BENCHMARK(OpenSSLMD5);
BENCHMARK(KoSHA1);
BENCHMARK(OpenSSLSHA1);
// The key size becomes part of the run's name, as in "KoAESEncrypt/128", so each Ko line needs the
// same Arg list as its OpenSSL line to find partners.
BENCHMARK(KoAES<true>)->Name("KoAESEncrypt")->Arg(128)->Arg(192)->Arg(256);
BENCHMARK(OpenSSLAES<true>)->Name("OpenSSLAESEncrypt")->Arg(128)->Arg(192)->Arg(256);
BENCHMARK(KoAES<false>)->Name("KoAESDecrypt")->Arg(128)->Arg(256);
BENCHMARK(OpenSSLAES<false>)->Name("OpenSSLAESDecrypt")->Arg(128)->Arg(256);

// Keeps each run's bytes per second so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            // Runs without the counter are left out rather than stored as zero.
            if (it != run.counters.end()) m_rates[run.benchmark_name()] = it->second.value;
        }
    }

    void PrintRatios() const {
        std::printf("\nKo / OpenSSL throughput (1.0 = as fast as OpenSSL):\n");
        for (const auto& [name, rate] : m_rates) {
            if (name.rfind("Ko", 0) != 0) continue;
            // "KoAESDecrypt/256" looks for "OpenSSLAESDecrypt/256". Without a partner or with a
            // zero rate there, no line is printed.
            auto ref = m_rates.find("OpenSSL" + name.substr(2));
            if (ref == m_rates.end() || ref->second <= 0) continue;
            // Rates are divided, not times, so here a higher ratio is better: 300 MB/s against 600
            // MB/s prints 0.50.
            std::printf("  %-22s %8.1f MB/s vs %8.1f MB/s  ratio %.2f\n", name.c_str() + 2,
                        rate / 1e6, ref->second / 1e6, rate / ref->second);
        }
    }

private:
    std::map<std::string, double> m_rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Only after the run are the rates collected, so the ratios can't be printed earlier.
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
