// Streams with controllable behaviour for the cipher filter tests: a target that takes a few
// bytes per call or fails after a budget, and a source that trickles or fails.
#pragma once
#include "KoStream.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

class CTestStream : public IKoStream, public CKoReference {
public:
    KO_REFERENCE_FACE()

    // Reading hands out data; writing appends to it.
    bool Read(void* buffer, DWORD length, DWORD* done) override {
        ++reads;
        if (done != nullptr) *done = 0;
        if (throwOnRead) throw std::runtime_error("source broke");
        if (failReadAt >= 0 && reads > failReadAt) return false;
        DWORD n = std::min<DWORD>({length, perCall, DWORD(data.size() - readAt)});
        std::copy_n(data.begin() + long(readAt), n, static_cast<BYTE*>(buffer));
        readAt += n;
        if (done != nullptr) *done = n;
        return true;
    }
    bool Write(const void* bytes, DWORD length, DWORD* done) override {
        ++writes;
        if (done != nullptr) *done = 0;
        if (throwOnWrite) throw std::runtime_error("target broke");
        if (failWriteAt >= 0 && writes > failWriteAt) return false;
        DWORD n = std::min(length, perCall);
        const auto* p = static_cast<const BYTE*>(bytes);
        data.insert(data.end(), p, p + n);
        if (done != nullptr) *done = n;
        return true;
    }
    void Flush() override {}

    LONG Count() const { return GetReferenceCount(); }

    std::vector<BYTE> data;
    DWORD readAt = 0;
    DWORD perCall = 0xFFFFFFFFu; // most bytes taken or given per call
    int failReadAt = -1;         // calls after this many fail (-1: never)
    int failWriteAt = -1;
    bool throwOnRead = false;
    bool throwOnWrite = false;
    int reads = 0;
    int writes = 0;
};
