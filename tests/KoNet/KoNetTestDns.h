// Builders of DNS messages for the network library's tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace konet_test {

using Bytes = std::vector<uint8_t>;

// Builds DNS responses byte by byte for tests. The Put functions append to a buffer in network
// order, high byte first, and Response::Build strings them together as header, question, SRV
// answers and additional A records. Owner names are set apart from qname, so a test can make them
// differ.
inline void PutU16(Bytes* b, uint16_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
inline void PutU32(Bytes* b, uint32_t v) {
    PutU16(b, static_cast<uint16_t>(v >> 16));
    PutU16(b, static_cast<uint16_t>(v));
}
// Uncompressed wire form of a dotted name; "" is the root.
inline void PutName(Bytes* b, const std::string& name) {
    // Each label goes out as a length byte and its characters: "a.bc" becomes 1 a 2 b c 0. A
    // trailing dot adds nothing, since the loop ends at the end of the string.
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        b->push_back(static_cast<uint8_t>(dot - start));
        b->insert(b->end(), name.begin() + static_cast<long>(start),
                  name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    b->push_back(0);
}

struct Srv {
    std::string owner;
    uint32_t ttl = 300;
    uint16_t priority = 10;
    uint16_t weight = 0;
    uint16_t port = 5060;
    std::string target;
};
struct A {
    std::string owner;
    uint32_t ttl = 300;
    uint32_t address = 0; // host order
};

// A response to the SRV query for qname with the given records.
struct Response {
    uint16_t id = 0;
    uint16_t flags = 0x8180; // response, recursion desired and available, no error
    std::string qname;
    std::vector<Srv> answers;
    std::vector<A> additional;
    uint16_t authorityCount = 0;

    Bytes Build() const {
        Bytes b;
        PutU16(&b, id);
        PutU16(&b, flags);
        PutU16(&b, 1);
        PutU16(&b, static_cast<uint16_t>(answers.size()));
        PutU16(&b, 0);
        PutU16(&b, static_cast<uint16_t>(additional.size()));
        PutName(&b, qname);
        // Type 33 is SRV and class 1 is IN.
        PutU16(&b, 33);
        PutU16(&b, 1);
        for (const Srv& s : answers) {
            PutName(&b, s.owner);
            PutU16(&b, 33);
            PutU16(&b, 1);
            PutU32(&b, s.ttl);
            // The record's length comes before its data, so the target is encoded first to learn
            // its size. The 6 covers priority, weight and port; a root target gives 6 + 1 = 7.
            Bytes target;
            PutName(&target, s.target);
            PutU16(&b, static_cast<uint16_t>(6 + target.size()));
            PutU16(&b, s.priority);
            PutU16(&b, s.weight);
            PutU16(&b, s.port);
            b.insert(b.end(), target.begin(), target.end());
        }
        for (const A& a : additional) {
            PutName(&b, a.owner);
            PutU16(&b, 1);
            PutU16(&b, 1);
            PutU32(&b, a.ttl);
            PutU16(&b, 4);
            // Host order 0x01020304 goes out as 1 2 3 4.
            PutU32(&b, a.address);
        }
        return b;
    }
};

} // namespace konet_test
