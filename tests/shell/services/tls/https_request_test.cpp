// DovHTTPRequest over HTTPS: certificates are verified (authority and host name) and a trusted
// server's body comes back as over HTTP.
#include "../TestHttpServer.h"
#include "DovHTTPRequest.h"
#include "KoAlloc.h"
#include "PlatformHttp.h"
#include "PlatformSocket.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A certificate for subject CN name with the given extensions, signed by issuer's key (its
// own key when issuer is null).
X509* MakeCertificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey,
                      const char* basicConstraints, const char* altName) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert),
                     static_cast<long>(std::random_device{}() & 0x7FFFFFFF));
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, basicConstraints);
    if (altName != nullptr) add(NID_subject_alt_name, altName);
    if (issuer == nullptr) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256());
    return cert;
}

// A TLS server on 127.0.0.1 that answers every request with one fixed page.
class TestTlsServer {
public:
    TestTlsServer(X509* cert, EVP_PKEY* key, std::string page) : m_page(std::move(page)) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_ctx, cert);
        SSL_CTX_use_PrivateKey(m_ctx, key);
        m_listener = services_test::OpenLoopbackListener(&m_address);
        m_thread = std::thread([this] { Run(); });
    }
    ~TestTlsServer() {
        m_stop = true;
        m_thread.join();
        platform::SocketClose(m_listener);
        SSL_CTX_free(m_ctx);
    }
    TestTlsServer(const TestTlsServer&) = delete;
    TestTlsServer& operator=(const TestTlsServer&) = delete;

    std::string Url(const char* host) const {
        int port = (m_address.port >> 8 | m_address.port << 8) & 0xFFFF;
        return std::string("https://") + host + ":" + std::to_string(port) + "/secure";
    }
    std::string LastRequestLine() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requestLine;
    }

private:
    // Runs one TLS call on the non-blocking socket until it completes or fails.
    template <class Call> int Retry(SSL* ssl, platform::SocketHandle s, Call call) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            int r = call();
            if (r > 0) return r;
            int e = SSL_get_error(ssl, r);
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || m_stop ||
                std::chrono::steady_clock::now() > deadline)
                return r;
            if (e == SSL_ERROR_WANT_READ)
                platform::SocketWaitRead(s, 10);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void Serve(platform::SocketHandle s) {
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, s);
        if (Retry(ssl, s, [&] { return SSL_accept(ssl); }) > 0) {
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = Retry(ssl, s, [&] { return SSL_read(ssl, buffer, sizeof buffer); });
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requestLine = request.substr(0, request.find("\r\n"));
            }
            std::string reply =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(m_page.size()) + "\r\n\r\n" +
                m_page;
            Retry(ssl, s,
                  [&] { return SSL_write(ssl, reply.data(), static_cast<int>(reply.size())); });
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ERR_clear_error();
    }

    void Run() {
        while (!m_stop) {
            if (platform::SocketWaitRead(m_listener, 10) != 1) continue;
            platform::SocketHandle s = platform::SocketAccept(m_listener, nullptr);
            if (s == platform::kInvalidSocket) continue;
            Serve(s);
            platform::SocketClose(s);
        }
    }

    std::string m_page;
    SSL_CTX* m_ctx = nullptr;
    platform::SocketHandle m_listener = platform::kInvalidSocket;
    platform::SockAddrIn m_address;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::string m_requestLine;
    std::thread m_thread;
};

class HttpsRequest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder =
            fs::temp_directory_path() / ("softdial-tls-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_folder);
        m_caKey = EVP_EC_gen("P-256");
        m_ca = MakeCertificate(m_caKey, "softdial test authority", nullptr, nullptr,
                               "critical,CA:TRUE", nullptr);
        m_key = EVP_EC_gen("P-256");
        m_cert = MakeCertificate(m_key, "127.0.0.1", m_ca, m_caKey, "CA:FALSE", "IP:127.0.0.1");
        m_caFile = (m_folder / "ca.pem").string();
        FILE* f = std::fopen(m_caFile.c_str(), "w");
        PEM_write_X509(f, m_ca);
        std::fclose(f);
    }
    void TearDown() override {
        platform::SetHttpCAFile(nullptr);
        X509_free(m_cert);
        X509_free(m_ca);
        EVP_PKEY_free(m_key);
        EVP_PKEY_free(m_caKey);
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

    static bool Fetch(const std::string& url, std::string* body) {
        BYTE* block = nullptr;
        DWORD length = 0;
        bool ok =
            DovHTTPRequest(CKoString(url.c_str()), nullptr, 0, &block, &length, 5000, true, nullptr,
                           nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE);
        if (block != nullptr) body->assign(reinterpret_cast<const char*>(block), length);
        KoFree(&block);
        return ok;
    }

    fs::path m_folder;
    EVP_PKEY* m_caKey = nullptr;
    EVP_PKEY* m_key = nullptr;
    X509* m_ca = nullptr;
    X509* m_cert = nullptr;
    std::string m_caFile;
};

TEST_F(HttpsRequest, AnUntrustedCertificateIsRefused) {
    TestTlsServer server(m_cert, m_key, "secret page");
    std::string body;
    EXPECT_FALSE(Fetch(server.Url("127.0.0.1"), &body));
    EXPECT_EQ(body, "");
}

TEST_F(HttpsRequest, ATrustedServerAnswers) {
    platform::SetHttpCAFile(m_caFile.c_str());
    TestTlsServer server(m_cert, m_key, "secret page");
    std::string body;
    ASSERT_TRUE(Fetch(server.Url("127.0.0.1"), &body));
    EXPECT_EQ(body, "secret page");
    EXPECT_EQ(server.LastRequestLine(), "GET /secure HTTP/1.0");
}

TEST_F(HttpsRequest, ACertificateForAnotherHostIsRefused) {
    platform::SetHttpCAFile(m_caFile.c_str());
    X509* other = MakeCertificate(m_key, "elsewhere.example", m_ca, m_caKey, "CA:FALSE",
                                  "DNS:elsewhere.example");
    {
        TestTlsServer server(other, m_key, "secret page");
        std::string body;
        EXPECT_FALSE(Fetch(server.Url("127.0.0.1"), &body));
    }
    X509_free(other);
}

} // namespace
