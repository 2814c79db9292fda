// Building, checking, decrypting and reading Ko message frames.
#include "KoMarshal.h"

#include "KoAES.h"
#include "KoAlloc.h"
#include "KoDES.h"
#include "KoErrorSink.h"
#include "KoStream.h"

#include <cstring>
#include <string.h> // explicit_bzero

namespace {

inline void PutWord(BYTE* p, DWORD v) {
    p[0] = BYTE(v >> 24);
    p[1] = BYTE(v >> 16);
    p[2] = BYTE(v >> 8);
    p[3] = BYTE(v);
}

inline DWORD GetWord(const BYTE* p) {
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}

// Cipher block of an algorithm number; 0 for the plain and unknown numbers.
DWORD CipherBlock(DWORD algorithm) {
    if (algorithm == KO_MARSHAL_DES3) return 24;
    if (algorithm >= KO_MARSHAL_AES128 && algorithm <= KO_MARSHAL_AES256) return 16;
    return 0;
}

DWORD AESKeyBits(DWORD algorithm) {
    return 128 + 64 * (algorithm - KO_MARSHAL_AES128);
}

// Enciphers length bytes into out with the algorithm's cipher (flushed: whole blocks).
bool Encipher(DWORD algorithm, const char* keyText, const BYTE* body, DWORD length,
              CKoMemoryStream* out) {
    DWORD done = 0;
    bool ok = false;
    if (algorithm == KO_MARSHAL_DES3) {
        CKoDES des;
        des.OpenWrite(keyText, out, 3, 3);
        ok = des.IsOpen() && des.Write(body, length, &done) && done == length;
        des.Flush();
    } else {
        CKoAES aes;
        aes.OpenWrite(keyText, out, AESKeyBits(algorithm));
        ok = aes.IsOpen() && aes.Write(body, length, &done) && done == length;
        aes.Flush();
    }
    return ok;
}

bool Decipher(DWORD algorithm, const char* keyText, CKoMemoryStream* in, BYTE* plain,
              DWORD length) {
    DWORD done = 0;
    bool ok = false;
    if (algorithm == KO_MARSHAL_DES3) {
        CKoDES des;
        des.OpenRead(keyText, in, 3, 3);
        ok = des.IsOpen() && des.Read(plain, length, &done) && done == length;
        des.Flush();
    } else {
        CKoAES aes;
        aes.OpenRead(keyText, in, AESKeyBits(algorithm));
        ok = aes.IsOpen() && aes.Read(plain, length, &done) && done == length;
        aes.Flush();
    }
    return ok;
}

// Encrypted frame from the plain body: the cipher text behind a 16-byte header.
bool SealBody(DWORD type, DWORD algorithm, const char* keyText, const BYTE* body, DWORD bodyLength,
              DWORD maxFrame, BYTE** frame, DWORD* frameLength) {
    CKoMemoryStream cipher(1024);
    if (!Encipher(algorithm, keyText, body, bodyLength, &cipher)) return false;
    DWORD c = cipher.GetSize();
    if (c == 0 || c > maxFrame - 16) return false;
    auto* out = static_cast<BYTE*>(KoAlloc(c + 16));
    if (out == nullptr) return false;
    std::memcpy(out + 16, cipher.GetBuffer(), c);
    PutWord(out, type | KO_MARSHAL_ENCRYPTED);
    PutWord(out + 4, c + 8);
    PutWord(out + 8, algorithm);
    PutWord(out + 12, bodyLength);
    *frame = out;
    *frameLength = c + 16;
    return true;
}

} // namespace

bool CKoMarshal::BuildFrame(IKoMarshal* message, BYTE** frame, DWORD* frameLength, DWORD sequence,
                            DWORD algorithm, const char* keyText, DWORD maxFrame) {
    if (frame != nullptr) *frame = nullptr;
    if (frameLength != nullptr) *frameLength = 0;
    if (message == nullptr || frame == nullptr || frameLength == nullptr) return false;
    if (maxFrame > KO_MARSHAL_MAX_FRAME) maxFrame = KO_MARSHAL_MAX_FRAME;
    BYTE* buffer = nullptr;
    DWORD size = 0;
    try {
        DWORD type = message->GetType() & ~KO_MARSHAL_ENCRYPTED;
        DWORD fields = message->GetSize();
        if (algorithm > KO_MARSHAL_AES256) return false;
        bool encrypted = algorithm >= KO_MARSHAL_DES3;
        uint64_t first = uint64_t(fields) + 16 + (encrypted ? 8 : 0);
        if (first > maxFrame) return false;
        size = DWORD(first);
        buffer = static_cast<BYTE*>(KoAlloc(size));
        if (buffer == nullptr) return false;

        BYTE* body = buffer + (encrypted ? 16 : 8);
        PutWord(body, KO_MARSHAL_CHECK_WORD);
        PutWord(body + 4, sequence);
        BYTE* cursor = body + 8;
        message->Write(&cursor);
        if (cursor != body + 8 + fields) { // a message that wrote other than its size
            KoFree(&buffer);
            return false;
        }
        if (!encrypted) {
            PutWord(buffer, type);
            PutWord(buffer + 4, size - 8);
            *frame = buffer;
            *frameLength = size;
            return true;
        }
        bool ok = SealBody(type, algorithm, keyText != nullptr ? keyText : "", body, fields + 8,
                           maxFrame, frame, frameLength);
        explicit_bzero(buffer, size); // the plain body does not outlive its encryption
        KoFree(&buffer);
        return ok;
    } catch (...) {
        KO_LOG_FATAL();
        if (buffer != nullptr) explicit_bzero(buffer, size);
        KoFree(&buffer);
        KoFree(frame);
        *frameLength = 0;
        return false;
    }
}

KoFrameStatus CKoMarshal::ExamineHeader(const BYTE* data, DWORD dataLength, DWORD* type,
                                        DWORD* headerLength, DWORD* payloadLength, bool* encrypted,
                                        DWORD maxFrame) {
    if (type != nullptr) *type = 0;
    if (headerLength != nullptr) *headerLength = 0;
    if (payloadLength != nullptr) *payloadLength = 0;
    if (encrypted != nullptr) *encrypted = false;
    if (data == nullptr || dataLength < KO_MARSHAL_HEADER_LENGTH) return KoFrameStatus::Incomplete;
    if (maxFrame > KO_MARSHAL_MAX_FRAME) maxFrame = KO_MARSHAL_MAX_FRAME;
    if (maxFrame < KO_MARSHAL_HEADER_LENGTH + 8) return KoFrameStatus::Invalid;
    DWORD first = GetWord(data);
    DWORD length = GetWord(data + 4);
    // A body holds at least the check word and the sequence number; a frame that could never
    // fit is refused now rather than waited for.
    if (length < 8 || length > maxFrame - KO_MARSHAL_HEADER_LENGTH) return KoFrameStatus::Invalid;
    if (length > dataLength - KO_MARSHAL_HEADER_LENGTH) return KoFrameStatus::Incomplete;
    if (type != nullptr) *type = first & ~KO_MARSHAL_ENCRYPTED;
    if (headerLength != nullptr) *headerLength = KO_MARSHAL_HEADER_LENGTH;
    if (payloadLength != nullptr) *payloadLength = length;
    if (encrypted != nullptr) *encrypted = (first & KO_MARSHAL_ENCRYPTED) != 0;
    return KoFrameStatus::Complete;
}

bool CKoMarshal::ParseHeader(const BYTE* data, DWORD dataLength, DWORD* type, DWORD* headerLength,
                             DWORD* payloadLength, bool* encrypted) {
    return ExamineHeader(data, dataLength, type, headerLength, payloadLength, encrypted) ==
           KoFrameStatus::Complete;
}

bool CKoMarshal::DecryptPayload(const char* keyText, const BYTE* payload, DWORD payloadLength,
                                DWORD headerLength, BYTE** plainBody, DWORD* plainLength) {
    (void)headerLength;
    if (plainBody != nullptr) *plainBody = nullptr;
    if (plainLength != nullptr) *plainLength = 0;
    if (payload == nullptr || plainBody == nullptr || plainLength == nullptr || payloadLength < 8)
        return false;
    BYTE* plain = nullptr;
    try {
        DWORD algorithm = GetWord(payload);
        DWORD p = GetWord(payload + 4);
        if (p == 0) return true; // no body: the receiver finds no check word
        if (p > KO_MARSHAL_MAX_FRAME) return false;
        DWORD block = CipherBlock(algorithm);
        DWORD c = payloadLength - 8;
        if (block == 0 || c < p || c % block != 0) return false;

        plain = static_cast<BYTE*>(KoAlloc(p + 8));
        if (plain == nullptr) return false;
        CKoMemoryStream source(1024);
        if (!source.Write(payload + 8, c, nullptr) ||
            !Decipher(algorithm, keyText != nullptr ? keyText : "", &source, plain, p)) {
            KoFree(&plain);
            return false;
        }
        *plainBody = plain;
        *plainLength = p;
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        KoFree(&plain);
        return false;
    }
}

bool CKoMarshal::ReadMessage(IKoMarshal* message, BYTE** cursor, DWORD* length) {
    if (message == nullptr || cursor == nullptr || length == nullptr) return false;
    try {
        BYTE* probe = *cursor;
        DWORD left = *length;
        if (!message->Validate(&probe, &left)) return false;
        message->Read(cursor);
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}
