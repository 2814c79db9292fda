// IKoStream, the library's one byte-stream interface, and CKoMemoryStream, its growable
// in-memory implementation (cipher source and target, frame and blob building).
#pragma once
#include "KoReference.h"
#include "KoTypes.h"

// Something bytes are written into and, for some implementations, read out of. Digests and
// ciphers are streams too: they finish their work on Flush. A stream belongs to one thread
// at a time.
class IKoStream : public IKoReference {
public:
    // Copies up to length bytes into buffer; *done (when given) gets the count delivered.
    virtual bool Read(void* buffer, DWORD length, DWORD* done) = 0;
    // Takes up to length bytes; *done (when given) gets the count taken.
    virtual bool Write(const void* data, DWORD length, DWORD* done) = 0;
    // Completes pending output (a digest's last step, a cipher's last block).
    virtual void Flush() = 0;
    // Writes the text's bytes without the terminator. A null or empty text succeeds at once;
    // otherwise true when Write took every byte.
    virtual bool WriteString(const char* text);

protected:
    ~IKoStream() = default;
};

// A growable byte buffer with a write end (the size) and an independent read position.
// Reference counted (count 1 at construction); most users keep it as a local object.
class CKoMemoryStream : public IKoStream, public CKoReference {
public:
    // The capacity grows in whole multiples of growthStep bytes (0 is taken as 1).
    explicit CKoMemoryStream(DWORD growthStep = 1024);
    ~CKoMemoryStream() override;
    CKoMemoryStream(const CKoMemoryStream&) = delete;
    CKoMemoryStream& operator=(const CKoMemoryStream&) = delete;

    KO_REFERENCE_FACE()

    // True whenever buffer is non-null, also when nothing is left to read.
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    // Appends at the write end; false (done 0) for null data or when no room can be had.
    bool Write(const void* data, DWORD length, DWORD* done) override;
    void Flush() override {}

    // Makes the capacity at least bytes (rounded up to the growth step); never shrinks. On
    // failure the stream keeps its earlier buffer and contents.
    bool Reserve(DWORD bytes);
    // The stored bytes, lent out: valid until the next write or Reset. A shared empty buffer
    // when nothing was ever allocated.
    const BYTE* GetBuffer() const;
    // Bytes written so far (reading does not change it).
    DWORD GetSize() const { return m_dwSize; }
    DWORD GetCapacity() const { return m_dwCapacity; }
    DWORD GetReadPosition() const { return m_dwReadPosition; }
    // Frees the buffer; size, capacity and read position become 0.
    void Reset();

private:
    BYTE* m_pBuffer = nullptr;
    DWORD m_dwCapacity = 0;
    DWORD m_dwSize = 0;
    DWORD m_dwReadPosition = 0;
    DWORD m_dwGrowthStep = 1;
};
