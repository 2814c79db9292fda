// CKoReceivedFrame: the receiving steps of a frame up to the message read, bounded to the
// frame's own bytes.
#include "KoAlloc.h"
#include "KoMarshal.h"

namespace {
inline DWORD GetWord(const BYTE* p) {
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}
} // namespace

void CKoReceivedFrame::Clear() {
    KoFree(&m_pPlainBody);
    m_dwType = 0;
    m_bEncrypted = false;
    m_dwFrameLength = 0;
    m_dwSequence = 0;
    m_pFields = nullptr;
    m_dwFieldsLength = 0;
}

KoFrameStatus CKoReceivedFrame::Open(const BYTE* data, DWORD dataLength, const char* keyText,
                                     DWORD maxFrame) {
    // Opening again frees the previous decrypted body, so field pointers taken from that frame
    // must no longer be used.
    Clear();
    DWORD type = 0, header = 0, payload = 0;
    bool encrypted = false;
    KoFrameStatus status =
        CKoMarshal::ExamineHeader(data, dataLength, &type, &header, &payload, &encrypted, maxFrame);
    if (status != KoFrameStatus::Complete) return status;

    // IKoMarshal reads through BYTE** cursors without writing; the received bytes stay as
    // they are.
    BYTE* body = const_cast<BYTE*>(data) + header;
    DWORD bodyLength = payload;
    if (encrypted) {
        if (!CKoMarshal::DecryptPayload(keyText, body, payload, header, &m_pPlainBody, &bodyLength))
            return KoFrameStatus::Invalid;
        body = m_pPlainBody;
    }
    // The order matters: an empty decrypted body arrives as null, and the length must be known
    // before the word is read. A wrong key also shows up here.
    if (body == nullptr || bodyLength < 8 || GetWord(body) != KO_MARSHAL_CHECK_WORD) {
        Clear();
        return KoFrameStatus::Invalid;
    }
    m_dwType = type;
    m_bEncrypted = encrypted;
    // Counts the bytes received, not the decrypted ones: 24 bytes of cipher text with a plain
    // length of 20 give a frame of 40 bytes but only 12 bytes of fields.
    m_dwFrameLength = header + payload;
    m_dwSequence = GetWord(body + 4);
    m_pFields = body + 8;
    m_dwFieldsLength = bodyLength - 8;
    return KoFrameStatus::Complete;
}

bool CKoReceivedFrame::ReadMessage(IKoMarshal* message) {
    // An opened frame is at least 8 bytes long, so 0 means that none is open.
    if (m_dwFrameLength == 0) return false;
    BYTE* cursor = m_pFields;
    DWORD length = m_dwFieldsLength;
    return CKoMarshal::ReadMessage(message, &cursor, &length);
}
