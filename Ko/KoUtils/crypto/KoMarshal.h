// The Ko message frame: IKoMarshal, the interface of a marshalled message, and CKoMarshal,
// which builds frames, checks headers, decrypts bodies and reads messages from them.
//
// Frame (all words 32-bit big-endian): type (bit 31: encrypted), payload length L, then
//   plain:     check word, sequence number, fields                      (L = 8 + fields)
//   encrypted: algorithm, plain length P, cipher text of the plain body (L = 8 + cipher)
// A frame is 8 + L bytes and never more than KO_MARSHAL_MAX_FRAME.
#pragma once
#include "KoReference.h"
#include "KoTypes.h"

constexpr DWORD KO_MARSHAL_HEADER_LENGTH = 8;
constexpr DWORD KO_MARSHAL_MAX_FRAME = 102400; // [bytes], header included
constexpr DWORD KO_MARSHAL_ENCRYPTED = 0x80000000u;
// The fixed word that starts every frame body, in both directions.
constexpr DWORD KO_MARSHAL_CHECK_WORD = 0x4B6F4672u;

// Algorithm numbers: 0 and 1 plain; 2 three-key triple DES over 24-byte blocks; 3, 4, 5 AES
// with 128-, 192- and 256-bit keys. The key comes from a key text both ends share.
constexpr DWORD KO_MARSHAL_PLAIN = 0;
constexpr DWORD KO_MARSHAL_DES3 = 2;
constexpr DWORD KO_MARSHAL_AES128 = 3;
constexpr DWORD KO_MARSHAL_AES192 = 4;
constexpr DWORD KO_MARSHAL_AES256 = 5;

// A message with typed fields that it writes and reads in declaration order. Field wire forms
// (big-endian): by/b 1 byte, w 2, dw 4, t a GUID's 16 bytes reversed, c a 2-byte length and
// UTF-8 text, p a 4-byte length and bytes.
class IKoMarshal : public IKoReference {
public:
    // Every field to zero or empty without releasing anything.
    virtual void Reset() = 0;
    // Releases what the fields own (texts, blobs).
    virtual void Free() = 0;
    // The frame's message type (bit 31 clear).
    virtual DWORD GetType() = 0;
    // Bytes the fields take on the wire.
    virtual DWORD GetSize() = 0;
    // Writes GetSize() bytes at *cursor and advances it.
    virtual void Write(BYTE** cursor) = 0;
    // True when the fields can be read from the *length bytes at *cursor; advances *cursor and
    // reduces *length past the fields checked (callers pass copies). Never reads beyond them.
    virtual bool Validate(BYTE** cursor, DWORD* length) = 0;
    // Reads the fields at *cursor (validated before) and advances it.
    virtual void Read(BYTE** cursor) = 0;

protected:
    ~IKoMarshal() = default;
};

enum class KoFrameStatus {
    Complete,   // a whole frame is at hand
    Incomplete, // wait for more bytes
    Invalid,    // the connection must be closed
};

// Stateless frame operations; any thread, each call on its own arguments.
class CKoMarshal {
public:
    // A new KoAlloc block holding the whole frame (the caller frees it with KoFree). Fails,
    // with both outputs 0, for an algorithm above 5, a frame over maxFrame (at most
    // KO_MARSHAL_MAX_FRAME) or a failed allocation. A null key text counts as empty.
    static bool BuildFrame(IKoMarshal* message, BYTE** frame, DWORD* frameLength, DWORD sequence,
                           DWORD algorithm, const char* keyText,
                           DWORD maxFrame = KO_MARSHAL_MAX_FRAME);

    // Complete: type (without bit 31), header length 8, payload length L and the flag are
    // delivered. Invalid: L below 8, or 8 + L over maxFrame. Outputs are 0 unless Complete.
    static KoFrameStatus ExamineHeader(const BYTE* data, DWORD dataLength, DWORD* type,
                                       DWORD* headerLength, DWORD* payloadLength, bool* encrypted,
                                       DWORD maxFrame = KO_MARSHAL_MAX_FRAME);
    // ExamineHeader() == Complete; false both for "wait" and for "refuse" (ExamineHeader tells).
    static bool ParseHeader(const BYTE* data, DWORD dataLength, DWORD* type, DWORD* headerLength,
                            DWORD* payloadLength, bool* encrypted);

    // Deciphers the body of an encrypted frame from its payload (the L bytes behind the
    // header, and no more). True with a new KoAlloc block of P bytes (P + 8 allocated, the
    // rest zero) that the caller frees; true with no block when P is 0. False for an algorithm
    // other than 2-5, P over KO_MARSHAL_MAX_FRAME, or cipher text that is shorter than P or
    // not whole blocks. A wrong key is not detected here: the check word then differs.
    static bool DecryptPayload(const char* keyText, const BYTE* payload, DWORD payloadLength,
                               DWORD headerLength, BYTE** plainBody, DWORD* plainLength);

    // Validates the message's fields on copies of *cursor and *length, then reads them and
    // advances *cursor. On failure nothing is read and *cursor stays. *length is not changed.
    static bool ReadMessage(IKoMarshal* message, BYTE** cursor, DWORD* length);
};

// One frame opened from received bytes: header checked, body decrypted when encrypted, check
// word checked, sequence number taken. The fields point into the received bytes (which must
// outlive their use) or into the decrypted body, which this object owns. Replay checks stay
// with the caller.
class CKoReceivedFrame {
public:
    CKoReceivedFrame() = default;
    ~CKoReceivedFrame() { Clear(); }
    CKoReceivedFrame(const CKoReceivedFrame&) = delete;
    CKoReceivedFrame& operator=(const CKoReceivedFrame&) = delete;

    // Opens the frame at the start of data. Invalid for a refused header, a body that cannot
    // be decrypted, a body shorter than 8 bytes or a wrong check word. keyText serves
    // encrypted frames (null counts as empty).
    KoFrameStatus Open(const BYTE* data, DWORD dataLength, const char* keyText,
                       DWORD maxFrame = KO_MARSHAL_MAX_FRAME);
    // Reads the message from the fields; the frame's own bytes are all it may see.
    bool ReadMessage(IKoMarshal* message);
    void Clear();

    DWORD GetType() const { return m_dwType; }
    bool IsEncrypted() const { return m_bEncrypted; }
    // Bytes the frame occupies in the received data (8 + L): what to consume.
    DWORD GetFrameLength() const { return m_dwFrameLength; }
    DWORD GetSequence() const { return m_dwSequence; }
    BYTE* GetFields() const { return m_pFields; }
    DWORD GetFieldsLength() const { return m_dwFieldsLength; }

private:
    DWORD m_dwType = 0;
    bool m_bEncrypted = false;
    DWORD m_dwFrameLength = 0;
    DWORD m_dwSequence = 0;
    BYTE* m_pFields = nullptr;
    DWORD m_dwFieldsLength = 0;
    BYTE* m_pPlainBody = nullptr; // KoAlloc block of a decrypted body
};
