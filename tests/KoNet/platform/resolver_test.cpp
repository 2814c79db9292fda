// IPv4 literals, the replaceable host lookup, local addresses and nameserver lines.
#include "PlatformResolver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace platform;

// Forms with fewer than four parts, hexadecimal and octal are accepted as in inet_addr: "127.1"
// becomes the bytes 7F 00 00 01. The broadcast address is refused although it is well formed.
TEST(PlatformResolver, Ipv4LiteralsParseLikeInetAddr) {
    struct Row {
        const char* text;
        bool ok;
        uint32_t hostOrder;
    };
    const Row rows[] = {
        {"1.2.3.4", true, 0x01020304},
        {"10.0.0.5", true, 0x0A000005},
        {"0.0.0.0", true, 0},
        {"127.1", true, 0x7F000001},      // a.b: b fills the last 24 bits
        {"0x7f.0.0.1", true, 0x7F000001}, // hexadecimal part
        {"010.0.0.1", true, 0x08000001},  // octal part
        {"255.255.255.255", false, 0},    // the error value of inet_addr
        {"256.1.1.1", false, 0},
        {"1.2.3.4.5", false, 0},
        {"sipproxy", false, 0},
        {"", false, 0},
        {"1.2.3.", false, 0},
    };
    for (const Row& r : rows) {
        // Starts with a junk value, so a parse that reports success without writing the result
        // shows up.
        uint32_t a = 0xDEADBEEF;
        EXPECT_EQ(ParseIPv4Literal(r.text, &a), r.ok) << r.text;
        if (r.ok) {
            // The result is in network order; putting it together byte by byte gives the host
            // value on any machine.
            const auto* b = reinterpret_cast<const uint8_t*>(&a);
            uint32_t host =
                (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
            EXPECT_EQ(host, r.hostOrder) << r.text;
        }
    }
    // A null text must be refused before the output pointer is used, as that is null too.
    EXPECT_FALSE(ParseIPv4Literal(nullptr, nullptr));
}

// FormatIPv4 takes the same network-order value that ParseIPv4Literal writes, so the two can be
// chained without a swap.
TEST(PlatformResolver, FormatsDottedQuad) {
    uint32_t a = 0;
    ASSERT_TRUE(ParseIPv4Literal("192.168.0.1", &a));
    EXPECT_EQ(FormatIPv4(a), "192.168.0.1");
}

namespace {
// Two results, so that a dropped or reordered address is noticed.
bool FakeLookup(const char* host, std::vector<uint32_t>* out) {
    if (std::string(host) != "sipproxy") return false;
    out->push_back(0x0900000A); // 10.0.0.9
    out->push_back(0x0A00000A); // 10.0.0.10
    return true;
}
} // namespace

TEST(PlatformResolver, HostLookupCanBeReplaced) {
    SetHostLookup(FakeLookup);
    std::vector<uint32_t> out;
    EXPECT_TRUE(ResolveHostIPv4("sipproxy", &out));
    EXPECT_EQ(out, (std::vector<uint32_t>{0x0900000A, 0x0A00000A}));
    EXPECT_FALSE(ResolveHostIPv4("other", &out));
    // The list still held two addresses from the call before; a failed lookup must empty it.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ResolveHostIPv4("", &out));
    SetHostLookup(nullptr);
}

TEST(PlatformResolver, LocalhostResolvesFromTheHostsFile) {
    std::vector<uint32_t> out;
    ASSERT_TRUE(ResolveHostIPv4("localhost", &out));
    // In a network-order value read on a little-endian machine the low byte is the first octet, so
    // any 127.x.x.x address passes.
    EXPECT_EQ(out.front() & 0xFF, 127u);
}

// The list must hold the loopback interface too; callers that want outside addresses have to
// filter it themselves.
TEST(PlatformResolver, LocalAddressesIncludeLoopback) {
    std::vector<uint32_t> out;
    ASSERT_TRUE(LocalIPv4Addresses(&out));
    bool loopback = false;
    for (uint32_t a : out)
        loopback = loopback || (a & 0xFF) == 127;
    EXPECT_TRUE(loopback);
}

TEST(PlatformResolver, NameServerLinesOfResolverConfig) {
    std::string path = ::testing::TempDir() + "resolv_test.conf";
    {
        // The inner scope closes the stream, which flushes the text to disk before it is read
        // back.
        std::ofstream f(path);
        f << "# generated\n"
             "search example.com\n"
             "nameserver 192.0.2.1\n"
             "nameserver\t198.51.100.7   # second\n"
             "nameserver 2001:db8::1\n"
             "; nameserver 203.0.113.9\n"
             "nameservers 203.0.113.10\n"
             " nameserver 203.0.113.11\n"
             "nameserver 203.0.113.12;x\n"
             "nameserver\n"
             "options ndots:2\n"
             "nameserver 192.0.2.1\r\n";
    }
    std::vector<std::string> out;
    ASSERT_TRUE(ReadNameServers(path.c_str(), &out));
    // Order and duplicates are kept. A tab works as separator, and a trailing comment, a ";x" tail
    // and a carriage return are cut off. Skipped are the IPv6 server, the commented line, the
    // longer keyword "nameservers", the line with a leading blank and the one without an address.
    EXPECT_EQ(out,
              (std::vector<std::string>{"192.0.2.1", "198.51.100.7", "203.0.113.12", "192.0.2.1"}));

    // Points the system-wide reader at the test file, so both ways of reading must give the same
    // list.
    SetResolverConfigPath(path.c_str());
    std::vector<std::string> system;
    EXPECT_TRUE(SystemNameServers(&system));
    EXPECT_EQ(system, out);
    // The path is shared state as well; null drops it before the file is deleted.
    SetResolverConfigPath(nullptr);
    std::remove(path.c_str());
    EXPECT_FALSE(ReadNameServers(path.c_str(), &out));
    // A file that can't be opened must also clear the four entries left from the first read.
    EXPECT_TRUE(out.empty());
}
