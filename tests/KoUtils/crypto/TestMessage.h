// A marshalled message with one field of every wire form, for the frame tests and the fuzzer.
#pragma once
#include "KoAlloc.h"
#include "KoMarshal.h"

#include <cstring>
#include <string>

class CTestMessage : public IKoMarshal, public CKoReference {
public:
    static constexpr DWORD kType = 18;
    static constexpr DWORD kFixedSize = 1 + 1 + 2 + 4 + 16 + 2 + 4; // every field empty

    CTestMessage() { Reset(); }
    ~CTestMessage() override { Free(); }

    KO_REFERENCE_FACE()

    void Reset() override {
        byKind = 0;
        bFlag = 0;
        wPort = 0;
        dwAddress = 0;
        tId = GUID{};
        cName.clear();
        pBlob = nullptr;
        dwBlobLength = 0;
    }
    void Free() override {
        cName.clear();
        KoFree(&pBlob);
        dwBlobLength = 0;
    }
    DWORD GetType() override { return kType; }
    DWORD GetSize() override { return kFixedSize + DWORD(cName.size()) + dwBlobLength; }

    void Write(BYTE** cursor) override {
        BYTE* p = *cursor;
        *p++ = byKind;
        *p++ = bFlag;
        p = Put(p, wPort, 2);
        p = Put(p, dwAddress, 4);
        KoReverseBytes(p, &tId, 16);
        p += 16;
        p = Put(p, DWORD(cName.size()), 2);
        std::memcpy(p, cName.data(), cName.size());
        p += cName.size();
        p = Put(p, pBlob != nullptr ? dwBlobLength : 0, 4);
        if (pBlob != nullptr) std::memcpy(p, pBlob, dwBlobLength);
        p += pBlob != nullptr ? dwBlobLength : 0;
        *cursor = p;
    }

    bool Validate(BYTE** cursor, DWORD* length) override {
        return Skip(cursor, length, 1 + 1 + 2 + 4 + 16) && SkipCounted(cursor, length, 2) &&
               SkipCounted(cursor, length, 4);
    }

    void Read(BYTE** cursor) override {
        BYTE* p = *cursor;
        byKind = *p++;
        bFlag = *p++;
        wPort = WORD(Get(p, 2));
        p += 2;
        dwAddress = Get(p, 4);
        p += 4;
        KoReverseBytes(&tId, p, 16);
        p += 16;
        DWORD n = Get(p, 2);
        p += 2;
        cName.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        n = Get(p, 4);
        p += 4;
        KoFree(&pBlob);
        pBlob = static_cast<BYTE*>(KoAlloc(n + 2));
        dwBlobLength = n;
        std::memcpy(pBlob, p, n);
        *cursor = p + n;
    }

    BYTE byKind = 0;
    BYTE bFlag = 0;
    WORD wPort = 0;
    DWORD dwAddress = 0;
    GUID tId;
    std::string cName;
    BYTE* pBlob = nullptr; // KoAlloc block, owned
    DWORD dwBlobLength = 0;

private:
    static BYTE* Put(BYTE* p, DWORD v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i, v >>= 8)
            p[i] = BYTE(v);
        return p + bytes;
    }
    static DWORD Get(const BYTE* p, int bytes) {
        DWORD v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | p[i];
        return v;
    }
    static bool Skip(BYTE** cursor, DWORD* length, DWORD n) {
        if (*length < n) return false;
        *cursor += n;
        *length -= n;
        return true;
    }
    // A length prefix of prefixBytes, then that many bytes.
    static bool SkipCounted(BYTE** cursor, DWORD* length, int prefixBytes) {
        if (*length < DWORD(prefixBytes)) return false;
        DWORD n = Get(*cursor, prefixBytes);
        return Skip(cursor, length, DWORD(prefixBytes)) && Skip(cursor, length, n);
    }
};
