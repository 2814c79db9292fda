// CDovSTUNMessage: one classic STUN message (RFC 3489) held as a plain value, with the
// parser of received datagrams, the checks of a message's members and the encoder.
#pragma once
#include "KoIpAddress.h"
#include "KoList.h"
#include "KoString.h"

#include <cstdint>

// A message is built, used and dropped by one thread (the SIP thread, an RTP thread or the
// tunnel client's thread); it owns no socket, timer or thread. Not copyable: it owns the
// USERNAME and PASSWORD buffers.
class CDovSTUNMessage {
public:
    enum EType : uint32_t {
        eBindingRequest = 0x0001,
        eBindingResponse = 0x0101,
        eBindingErrorResponse = 0x0111,
        eSharedSecretRequest = 0x0002,
        eSharedSecretResponse = 0x0102,
        eSharedSecretErrorResponse = 0x0112,
        eNoMessage = 0xFFFF, // after Reset; never on the wire
    };
    enum EAttribute : uint16_t {
        eMappedAddress = 1,
        eResponseAddress = 2,
        eChangeRequest = 3,
        eSourceAddress = 4,
        eChangedAddress = 5,
        eUsername = 6,
        ePassword = 7,
        eMessageIntegrity = 8,
        eErrorCode = 9,
        eUnknownAttributes = 10,
        eReflectedFrom = 11,
        eXorMappedAddress = 0x0020, // RFC 5389, sent by newer servers
    };
    static constexpr uint32_t kHeaderSize = 20;
    static constexpr uint32_t kMagicCookie = 0x2112A442; // XOR-MAPPED-ADDRESS (RFC 5389 15.2)
    static constexpr uint32_t kChangeIP = 0x4;
    static constexpr uint32_t kChangePort = 0x2;

    CDovSTUNMessage(); // Init: empty, type 0xFFFF, a fresh transaction id
    ~CDovSTUNMessage();
    CDovSTUNMessage(const CDovSTUNMessage&) = delete;
    CDovSTUNMessage& operator=(const CDovSTUNMessage&) = delete;

    void Init();
    // Back to the empty state: type 0xFFFF, a fresh random transaction id, no attributes.
    void Reset();

    // Reads one datagram into the members (parse into a newly built message: only the
    // attributes present are set). On success *consumed = length. False for a datagram that
    // is not a STUN message, a malformed attribute or a MESSAGE-INTEGRITY that does not
    // match; the members are then not to be used.
    bool Parse(const uint8_t* data, uint32_t length, uint32_t* consumed);
    // A new KoAlloc buffer with the message, owned by the caller (KoFree, or hand it to
    // CKoConnectionServer::WriteTo). Null and 0 when the message is not valid or cannot be
    // encoded (an attribute beyond 65535 bytes).
    void Encode(uint8_t** data, uint32_t* length) const;
    // The bytes Encode writes.
    uint32_t GetEncodedSize() const;

    bool IsValid() const;
    bool IsErrorResponse() const;
    bool HasChangeRequest() const { return m_bChangeIP || m_bChangePort; }

    // The MESSAGE-INTEGRITY key of the process (RFC 3489 section 11.2.8 keys it with a shared
    // secret; this program keys every message with one key that its peers hold too). The
    // default is the program's built-in key; the owner of the settings replaces it at
    // start-up. Thread-safe.
    static void SetIntegrityKey(const char* key);
    static CKoString GetIntegrityKey();
    static const char* DefaultIntegrityKey();

    uint32_t m_dwType = eNoMessage;
    uint8_t m_TransactionID[16] = {}; // sent and compared in stored order
    CKoIPAddress m_MappedAddress;     // absent while 0.0.0.0
    CKoIPAddress m_ResponseAddress;
    bool m_bChangeIP = false;
    bool m_bChangePort = false;
    CKoIPAddress m_ChangedAddress;
    CKoIPAddress m_SourceAddress;
    uint8_t* m_pUsername = nullptr; // KoAlloc buffer, owned
    uint32_t m_dwUsernameLength = 0;
    uint8_t* m_pPassword = nullptr; // KoAlloc buffer, owned
    uint32_t m_dwPasswordLength = 0;
    bool m_bIntegrity = false; // present after Parse, wanted before Encode
    uint8_t m_Integrity[20] = {};
    uint32_t m_dwErrorCode = 0; // class * 100 + number; 0: none
    CKoString m_cReasonPhrase;
    CKoList<uint16_t> m_UnknownAttributes{10};
    CKoIPAddress m_ReflectedFrom;
    // XOR-MAPPED-ADDRESS as received; when present it is also the MAPPED-ADDRESS, since NAT
    // boxes that rewrite addresses in packets do not touch the XORed form.
    CKoIPAddress m_XorMappedAddress;

private:
    bool ParseAttribute(uint16_t type, const uint8_t* value, uint32_t length,
                        const uint8_t* message, uint32_t offset);
    bool ParseUnknownAttributes(const uint8_t* value, uint32_t length);
    bool ComputeSize(uint64_t& size) const;
};
