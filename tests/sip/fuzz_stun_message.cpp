// libFuzzer target: any bytes as a STUN datagram. What parses and is valid is encoded, and
// the encoding reads back.
#include "DovSTUNMessage.h"

#include "KoAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDovSTUNMessage message;
    uint32_t consumed = 0;
    if (!message.Parse(data, static_cast<uint32_t>(size), &consumed) || !message.IsValid())
        return 0;
    if (consumed != size) std::abort();
    uint8_t* first = nullptr;
    uint32_t firstLength = 0;
    message.Encode(&first, &firstLength);
    if (first == nullptr) return 0; // an attribute too long to encode
    if (firstLength != message.GetEncodedSize()) std::abort();
    CDovSTUNMessage again;
    if (!again.Parse(first, firstLength, &consumed)) std::abort();
    if (message.m_XorMappedAddress.IsNull()) {
        uint8_t* second = nullptr;
        uint32_t secondLength = 0;
        again.Encode(&second, &secondLength);
        // The first encoding pads USERNAME and PASSWORD; from then on nothing changes.
        CDovSTUNMessage third;
        if (second == nullptr || !third.Parse(second, secondLength, &consumed)) std::abort();
        uint8_t* fourth = nullptr;
        uint32_t fourthLength = 0;
        third.Encode(&fourth, &fourthLength);
        if (fourthLength != secondLength || std::memcmp(second, fourth, secondLength) != 0)
            std::abort();
        KoFree(&second);
        KoFree(&fourth);
    }
    KoFree(&first);
    return 0;
}
