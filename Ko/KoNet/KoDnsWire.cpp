// DNS message primitives of CKoDns: the SRV query writer and the bounded readers of
// numbers and (compressed) names.
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoNetInternal.h"

#include <cstring>

namespace {

constexpr uint32_t kHeaderLength = 12;
constexpr uint16_t kFlagRecursionDesired = 0x0100;
constexpr uint16_t kTypeSRV = 33;
constexpr uint16_t kClassIN = 1;
constexpr uint32_t kMaxLabel = 63;     // RFC 1035 2.3.4
constexpr uint32_t kMaxWireName = 255; // RFC 1035 2.3.4, length bytes included
constexpr uint32_t kMaxTextName = 255; // longest name text taken from a message
constexpr int kMaxNameSteps = 255;     // labels plus pointers read for one name

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The wire form of name (RFC 1035 3.1) into out; false for an empty or long label or a
// long name. out holds kMaxWireName bytes.
bool EncodeName(const CKoString& name, uint8_t* out, uint32_t* written) {
    const char* text = name.GetString();
    const uint32_t length = static_cast<uint32_t>(name.GetLength());
    uint32_t n = 0;
    uint32_t start = 0;
    while (start < length) {
        const char* dot = static_cast<const char*>(std::memchr(text + start, '.', length - start));
        uint32_t end = dot != nullptr ? static_cast<uint32_t>(dot - text) : length;
        uint32_t label = end - start;
        // An empty label would end the name early for the server: refuse it.
        if (label == 0 || label > kMaxLabel) return false;
        if (n + 1 + label + 1 > kMaxWireName) return false;
        out[n++] = static_cast<uint8_t>(label);
        std::memcpy(out + n, text + start, label);
        n += label;
        start = end + 1;
        if (dot != nullptr && start == length) return false; // trailing dot: empty label
    }
    if (n == 0) return false;
    out[n++] = 0;
    *written = n;
    return true;
}

} // namespace

bool CKoDns::ReadU16(const uint8_t** pos, uint32_t* remaining, uint16_t* value) {
    if (*remaining < 2) return false;
    const uint8_t* p = *pos;
    *value = static_cast<uint16_t>((p[0] << 8) | p[1]);
    *pos = p + 2;
    *remaining -= 2;
    return true;
}

bool CKoDns::ReadU32(const uint8_t** pos, uint32_t* remaining, uint32_t* value) {
    if (*remaining < 4) return false;
    const uint8_t* p = *pos;
    *value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    *pos = p + 4;
    *remaining -= 4;
    return true;
}

CKoString CKoDns::ReadName(const uint8_t* message, uint32_t messageLength, const uint8_t** pos,
                           uint32_t* remaining) {
    char text[kMaxTextName + 1] = {};
    uint32_t textLength = 0;
    const uint8_t* p = *pos;
    uint32_t left = *remaining;
    bool atCaller = true; // still reading at the caller's position (no pointer taken yet)
    auto settle = [&] {
        if (atCaller) {
            *pos = p;
            *remaining = left;
        }
    };
    for (int steps = 0;; ++steps) {
        if (left < 2) {
            // Only a last byte that is the terminator completes the name.
            const bool complete = left == 1 && *p == 0;
            if (complete) ++p, --left;
            settle();
            return complete ? CKoString(text, static_cast<int>(textLength)) : CKoString();
        }
        const uint8_t b = *p;
        if (b == 0) {
            ++p, --left;
            settle();
            return CKoString(text, static_cast<int>(textLength));
        }
        if (steps >= kMaxNameSteps || (b & 0xC0) == 0x40 || (b & 0xC0) == 0x80) {
            settle();
            return CKoString();
        }
        if ((b & 0xC0) == 0xC0) {
            uint16_t pointer = 0;
            ReadU16(&p, &left, &pointer);
            const uint32_t offset = pointer & 0x3FFFu;
            settle();
            // A pointer outside the message makes the whole name malformed.
            if (offset >= messageLength) return CKoString();
            atCaller = false;
            p = message + offset;
            left = messageLength - offset;
            continue;
        }
        ++p, --left; // the label's length byte
        if (textLength > 0) {
            if (textLength >= kMaxTextName) {
                settle();
                return CKoString();
            }
            text[textLength++] = '.';
        }
        // A zero byte inside a label ends the label early and then the name; the last
        // remaining byte is kept for the terminator.
        for (uint32_t i = 0; i < b && left > 1 && *p != 0; ++i) {
            if (textLength >= kMaxTextName) {
                settle();
                return CKoString();
            }
            text[textLength++] = static_cast<char>(*p);
            ++p, --left;
        }
    }
}

bool CKoDns::BuildSRVQuery(uint16_t id, const CKoString& name, uint8_t** packet, uint32_t* length) {
    try {
        *packet = nullptr;
        *length = 0;
        uint8_t wireName[kMaxWireName] = {};
        uint32_t nameLength = 0;
        if (!EncodeName(name, wireName, &nameLength)) return false;
        const uint32_t total = kHeaderLength + nameLength + 4;
        auto* p = static_cast<uint8_t*>(KoAlloc(total));
        if (p == nullptr) return false;
        PutU16(p + 0, id);
        PutU16(p + 2, kFlagRecursionDesired);
        PutU16(p + 4, 1); // one question; no answer, authority or additional records
        std::memcpy(p + kHeaderLength, wireName, nameLength);
        PutU16(p + kHeaderLength + nameLength, kTypeSRV);
        PutU16(p + kHeaderLength + nameLength + 2, kClassIN);
        *packet = p;
        *length = total;
        return true;
    }
    KONET_CATCH_ALL(false)
}
