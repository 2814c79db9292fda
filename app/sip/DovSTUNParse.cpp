// CDovSTUNMessage::Parse: the attributes of RFC 3489, every read bounded by the datagram and
// by the attribute's own length.
#include "DovSTUNMessage.h"

#include "KoAlloc.h"
#include "KoSHA1.h"

#include <cstring>

namespace {

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool IsMessageType(uint32_t type) {
    switch (type) {
    case CDovSTUNMessage::eBindingRequest:
    case CDovSTUNMessage::eBindingResponse:
    case CDovSTUNMessage::eBindingErrorResponse:
    case CDovSTUNMessage::eSharedSecretRequest:
    case CDovSTUNMessage::eSharedSecretResponse:
    case CDovSTUNMessage::eSharedSecretErrorResponse:
        return true;
    default:
        return false;
    }
}

// An address attribute: 1 byte ignored, family 1 (IPv4), port, address; neither may be 0.
// xorMask (RFC 5389 XOR-MAPPED-ADDRESS) is 0 for the plain attributes.
bool ReadAddress(const uint8_t* value, uint32_t length, uint32_t xorMask, CKoIPAddress& address) {
    address.Clear();
    if (length < 8 || value[1] != 1) return false;
    uint16_t port = static_cast<uint16_t>(Read16(value + 2) ^ (xorMask >> 16));
    uint32_t ip = Read32(value + 4) ^ xorMask;
    if (ip == 0 || port == 0) return false;
    address.SetAddress(ip, port);
    return true;
}

// A copy of the attribute's value for USERNAME and PASSWORD.
bool TakeBytes(const uint8_t* value, uint32_t length, uint8_t*& buffer, uint32_t& size) {
    if (length == 0) return false;
    uint8_t* copy = static_cast<uint8_t*>(KoAlloc(length));
    if (copy == nullptr) return false;
    std::memcpy(copy, value, length);
    KoFree(&buffer);
    buffer = copy;
    size = length;
    return true;
}

} // namespace

bool CDovSTUNMessage::Parse(const uint8_t* data, uint32_t length, uint32_t* consumed) {
    if (consumed != nullptr) *consumed = 0;
    if (data == nullptr || length == 0) return false;
    if (length < 2 || !IsMessageType(Read16(data))) {
        Reset();
        return false;
    }
    m_dwType = Read16(data);
    if (length < kHeaderSize) return false;
    uint32_t declared = Read16(data + 2);
    std::memcpy(m_TransactionID, data + 4, sizeof m_TransactionID);
    uint32_t offset = kHeaderSize;
    // A length field larger than the bytes present is read over the bytes present.
    if (declared < length - kHeaderSize) return false;
    while (offset < length) {
        if (length - offset < 4) {
            Reset();
            return false;
        }
        uint16_t type = Read16(data + offset);
        uint32_t attributeLength = Read16(data + offset + 2);
        uint32_t valueOffset = offset + 4;
        if (attributeLength > length - valueOffset ||
            !ParseAttribute(type, data + valueOffset, attributeLength, data, offset)) {
            Reset();
            return false;
        }
        // Attributes start at 4-byte boundaries (RFC 5389 section 15): a value whose length
        // is not a multiple of 4 is followed by padding.
        uint32_t next = valueOffset + ((attributeLength + 3) & ~3u);
        offset = next < length ? next : length;
    }
    if (!m_XorMappedAddress.IsNull()) m_MappedAddress = m_XorMappedAddress;
    if (consumed != nullptr) *consumed = length;
    return true;
}

bool CDovSTUNMessage::ParseAttribute(uint16_t type, const uint8_t* value, uint32_t length,
                                     const uint8_t* message, uint32_t offset) {
    switch (type) {
    case eMappedAddress:
        return ReadAddress(value, length, 0, m_MappedAddress);
    case eResponseAddress:
        return ReadAddress(value, length, 0, m_ResponseAddress);
    case eSourceAddress:
        return ReadAddress(value, length, 0, m_SourceAddress);
    case eChangedAddress:
        return ReadAddress(value, length, 0, m_ChangedAddress);
    case eReflectedFrom:
        return ReadAddress(value, length, 0, m_ReflectedFrom);
    case eXorMappedAddress:
        // The mask is the first 4 bytes of the transaction id: the magic cookie in a message
        // of RFC 5389 (section 15.2), and the id's own leading bytes in the earlier draft form
        // that servers such as stund send in answer to a classic request.
        return ReadAddress(value, length, Read32(message + 4), m_XorMappedAddress);
    case eChangeRequest: {
        uint32_t flags = length >= 4 ? Read32(value) : 0;
        m_bChangeIP = (flags & kChangeIP) != 0;
        m_bChangePort = (flags & kChangePort) != 0;
        return flags != 0;
    }
    case eUsername:
        return TakeBytes(value, length, m_pUsername, m_dwUsernameLength);
    case ePassword:
        return TakeBytes(value, length, m_pPassword, m_dwPasswordLength);
    case eMessageIntegrity: {
        if (length != sizeof m_Integrity) return false;
        m_bIntegrity = true;
        std::memcpy(m_Integrity, value, sizeof m_Integrity);
        CKoString key = GetIntegrityKey();
        uint8_t digest[20] = {};
        CKoSHA1::HMAC(message, offset, key.GetString(), static_cast<size_t>(key.GetLength()),
                      digest);
        return std::memcmp(digest, m_Integrity, sizeof digest) == 0;
    }
    case eErrorCode: {
        if (length < 4) return false;
        uint32_t errorClass = value[2] & 7;
        uint32_t number = value[3];
        if (errorClass > 6 || number > 99) return false;
        m_dwErrorCode = errorClass * 100 + number;
        // The reason is read by its length, up to a zero byte of padding.
        const uint8_t* reason = value + 4;
        size_t size = 0;
        while (size < length - 4 && reason[size] != 0)
            ++size;
        m_cReasonPhrase = CKoString(reinterpret_cast<const char*>(reason), static_cast<int>(size));
        return true;
    }
    case eUnknownAttributes:
        return ParseUnknownAttributes(value, length);
    default:
        return true; // other attributes are skipped whatever their type
    }
}

bool CDovSTUNMessage::ParseUnknownAttributes(const uint8_t* value, uint32_t length) {
    m_UnknownAttributes.RemoveAll();
    if (length % 2 != 0) return false;
    for (uint32_t i = 0; i < length; i += 2) {
        uint16_t type = Read16(value + i);
        // RFC 3489 pads an odd list by repeating an entry.
        uint16_t last = m_UnknownAttributes.IsEmpty() ? 0 : m_UnknownAttributes.GetTail();
        if (type != last) m_UnknownAttributes.AddTail(type);
    }
    return true;
}
