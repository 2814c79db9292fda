// CDovSTUNMessage::Encode: the members as an RFC 3489 datagram, attributes in a fixed order
// and MESSAGE-INTEGRITY last.
#include "DovSTUNMessage.h"

#include "KoAlloc.h"
#include "KoSHA1.h"

#include <cstring>

namespace {

constexpr uint32_t kAddressAttribute = 12; // type, length, 8 value bytes
constexpr uint32_t kIntegrityAttribute = 24;

uint32_t Padded(uint64_t length) {
    return static_cast<uint32_t>((length + 3) & ~uint64_t{3});
}

class CWriter {
public:
    explicit CWriter(uint8_t* buffer) : m_pBuffer(buffer) {}
    void Put16(uint32_t value) {
        m_pBuffer[m_nOffset++] = static_cast<uint8_t>(value >> 8);
        m_pBuffer[m_nOffset++] = static_cast<uint8_t>(value);
    }
    void Put32(uint32_t value) {
        Put16(value >> 16);
        Put16(value & 0xFFFF);
    }
    void PutBytes(const void* bytes, uint32_t length) {
        if (length) std::memcpy(m_pBuffer + m_nOffset, bytes, length);
        m_nOffset += length;
    }
    void Skip(uint32_t length) { m_nOffset += length; } // the buffer is zero-filled
    void PutAddress(uint16_t type, const CKoIPAddress& address) {
        if (address.IsNull()) return;
        Put16(type);
        Put16(8);
        Put16(1); // a zero byte, then family 1 (IPv4)
        Put16(address.GetPort());
        Put32(address.GetAddress());
    }
    void PutBlob(uint16_t type, const uint8_t* bytes, uint32_t length) {
        if (bytes == nullptr || length == 0) return;
        Put16(type);
        Put16(Padded(length));
        PutBytes(bytes, length);
        Skip(Padded(length) - length);
    }
    uint32_t Offset() const { return m_nOffset; }

private:
    uint8_t* m_pBuffer = nullptr;
    uint32_t m_nOffset = 0;
};

} // namespace

bool CDovSTUNMessage::ComputeSize(uint64_t& size) const {
    size = kHeaderSize;
    for (const CKoIPAddress* address : {&m_MappedAddress, &m_ResponseAddress, &m_ChangedAddress,
                                        &m_SourceAddress, &m_ReflectedFrom})
        if (!address->IsNull()) size += kAddressAttribute;
    if (HasChangeRequest()) size += 8;
    bool fits = true;
    auto blob = [&](const uint8_t* bytes, uint64_t length) {
        if (bytes == nullptr || length == 0) return;
        fits = fits && Padded(length) <= 0xFFFF;
        size += 4 + Padded(length);
    };
    blob(m_pUsername, m_dwUsernameLength);
    blob(m_pPassword, m_dwPasswordLength);
    if (m_dwErrorCode != 0) {
        uint64_t value = 4 + Padded(static_cast<uint64_t>(m_cReasonPhrase.GetLength()));
        fits = fits && value <= 0xFFFF;
        size += 4 + value;
    }
    if (!m_UnknownAttributes.IsEmpty()) {
        uint64_t value = Padded(2ull * m_UnknownAttributes.GetCount());
        fits = fits && value <= 0xFFFF;
        size += 4 + value;
    }
    if (m_bIntegrity) size += kIntegrityAttribute;
    return fits && size - kHeaderSize <= 0xFFFF;
}

uint32_t CDovSTUNMessage::GetEncodedSize() const {
    uint64_t size = 0;
    ComputeSize(size);
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

void CDovSTUNMessage::Encode(uint8_t** data, uint32_t* length) const {
    if (data == nullptr || length == nullptr) return;
    *data = nullptr;
    *length = 0;
    uint64_t size = 0;
    if (!IsValid() || !ComputeSize(size)) return;
    auto* buffer = static_cast<uint8_t*>(KoAlloc(static_cast<size_t>(size)));
    if (buffer == nullptr) return;
    CWriter out(buffer);
    out.Put16(m_dwType);
    out.Put16(static_cast<uint32_t>(size) - kHeaderSize);
    out.PutBytes(m_TransactionID, sizeof m_TransactionID);
    out.PutAddress(eMappedAddress, m_MappedAddress);
    out.PutAddress(eResponseAddress, m_ResponseAddress);
    if (HasChangeRequest()) {
        out.Put16(eChangeRequest);
        out.Put16(4);
        out.Put32((m_bChangeIP ? kChangeIP : 0) | (m_bChangePort ? kChangePort : 0));
    }
    out.PutAddress(eChangedAddress, m_ChangedAddress);
    out.PutAddress(eSourceAddress, m_SourceAddress);
    out.PutBlob(eUsername, m_pUsername, m_dwUsernameLength);
    out.PutBlob(ePassword, m_pPassword, m_dwPasswordLength);
    if (m_dwErrorCode != 0) {
        uint32_t reason = static_cast<uint32_t>(m_cReasonPhrase.GetLength());
        out.Put16(eErrorCode);
        out.Put16(4 + Padded(reason));
        out.Put16(0);
        out.Put16(((m_dwErrorCode / 100) & 7) << 8 | m_dwErrorCode % 100); // class, number
        out.PutBytes(m_cReasonPhrase.GetString(), reason);
        out.Skip(Padded(reason) - reason);
    }
    if (!m_UnknownAttributes.IsEmpty()) {
        // RFC 3489 section 11.2.10: an odd count repeats one entry to fill 4 bytes.
        uint32_t count = m_UnknownAttributes.GetCount();
        out.Put16(eUnknownAttributes);
        out.Put16(Padded(2ull * count));
        for (uint16_t type : m_UnknownAttributes)
            out.Put16(type);
        if (count % 2) out.Put16(m_UnknownAttributes.GetTail());
    }
    out.PutAddress(eReflectedFrom, m_ReflectedFrom);
    if (m_bIntegrity) {
        CKoString key = GetIntegrityKey();
        uint8_t digest[20] = {};
        CKoSHA1::HMAC(buffer, out.Offset(), key.GetString(), static_cast<size_t>(key.GetLength()),
                      digest);
        out.Put16(eMessageIntegrity);
        out.Put16(sizeof digest);
        out.PutBytes(digest, sizeof digest);
    }
    *data = buffer;
    *length = static_cast<uint32_t>(size);
}
