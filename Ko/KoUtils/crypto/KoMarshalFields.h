// Typed fields of marshalled messages and the message base that walks them: a message class
// declares its fields as members in wire order, and the base writes, sizes, validates and
// reads them in that order inside the Ko message frame.
#pragma once
#include "KoMarshal.h"
#include "KoString.h"
#include "KoTypes.h"

class CKoMarshalMessage;

// One field of a message. Constructed as a member of its message, it links itself at the tail
// of the message's field list, so declaration order is wire order. Not copyable.
class CKoMarshalField {
public:
    CKoMarshalField(const CKoMarshalField&) = delete;
    CKoMarshalField& operator=(const CKoMarshalField&) = delete;

    virtual void Reset() = 0;
    virtual void Free() {}
    virtual DWORD GetSize() const = 0;
    virtual void Write(BYTE** cursor) const = 0;
    // True when the field fits in *length bytes at *cursor; then moves both past it.
    virtual bool Validate(BYTE** cursor, DWORD* length) const = 0;
    virtual void Read(BYTE** cursor) = 0;

    CKoMarshalField* m_pNext = nullptr;

protected:
    explicit CKoMarshalField(CKoMarshalMessage* owner);
    ~CKoMarshalField() = default;
};

// The base of every message class: its type number and its field list. Messages live on the
// stack or the heap of the code that sends or receives them; each field frees what it owns
// when it is destroyed.
class CKoMarshalMessage : public IKoMarshal, public CKoReference {
public:
    explicit CKoMarshalMessage(DWORD type) : m_dwType(type) {}
    ~CKoMarshalMessage() override;
    CKoMarshalMessage(const CKoMarshalMessage&) = delete;
    CKoMarshalMessage& operator=(const CKoMarshalMessage&) = delete;

    KO_REFERENCE_FACE()

    void Reset() override;
    void Free() override;
    DWORD GetType() override { return m_dwType; }
    DWORD GetSize() override;
    void Write(BYTE** cursor) override;
    bool Validate(BYTE** cursor, DWORD* length) override;
    void Read(BYTE** cursor) override;

    DWORD GetFieldCount() const { return m_dwFieldCount; }

private:
    friend class CKoMarshalField;
    DWORD m_dwType = 0;
    CKoMarshalField* m_pHead = nullptr;
    CKoMarshalField* m_pTail = nullptr;
    DWORD m_dwFieldCount = 0;
};

// An unsigned number of 1 (by, and b for a flag), 2 (w) or 4 (dw) bytes, big-endian on the
// wire and host order in memory.
template <class T> class CKoMarshalNumber final : public CKoMarshalField {
public:
    explicit CKoMarshalNumber(CKoMarshalMessage* owner) : CKoMarshalField(owner) {}
    CKoMarshalNumber& operator=(T value) {
        m_value = value;
        return *this;
    }
    operator T() const { return m_value; } // NOLINT(google-explicit-constructor)
    T Get() const { return m_value; }

    void Reset() override { m_value = 0; }
    DWORD GetSize() const override { return sizeof(T); }
    void Write(BYTE** cursor) const override;
    bool Validate(BYTE** cursor, DWORD* length) const override;
    void Read(BYTE** cursor) override;

private:
    T m_value = 0;
};

using CKoMarshalByte = CKoMarshalNumber<BYTE>;
using CKoMarshalWord = CKoMarshalNumber<WORD>;
using CKoMarshalDword = CKoMarshalNumber<DWORD>;

// A flag: one byte, 0 false and anything else true.
class CKoMarshalBool final : public CKoMarshalField {
public:
    explicit CKoMarshalBool(CKoMarshalMessage* owner) : CKoMarshalField(owner) {}
    CKoMarshalBool& operator=(bool value) {
        m_byValue = value ? 1 : 0;
        return *this;
    }
    operator bool() const { return m_byValue != 0; } // NOLINT(google-explicit-constructor)
    // The byte as it came (any non-zero value is true).
    BYTE GetByte() const { return m_byValue; }

    void Reset() override { m_byValue = 0; }
    DWORD GetSize() const override { return 1; }
    void Write(BYTE** cursor) const override;
    bool Validate(BYTE** cursor, DWORD* length) const override;
    void Read(BYTE** cursor) override;

private:
    BYTE m_byValue = 0;
};

// A 16-byte identifier: its in-memory bytes in reverse order on the wire.
class CKoMarshalGuid final : public CKoMarshalField {
public:
    explicit CKoMarshalGuid(CKoMarshalMessage* owner) : CKoMarshalField(owner) {}
    CKoMarshalGuid& operator=(const GUID& value) {
        m_value = value;
        return *this;
    }
    const GUID& Get() const { return m_value; }

    void Reset() override { m_value = GUID{}; }
    DWORD GetSize() const override { return 16; }
    void Write(BYTE** cursor) const override;
    bool Validate(BYTE** cursor, DWORD* length) const override;
    void Read(BYTE** cursor) override;

private:
    GUID m_value{};
};

// UTF-8 text behind a 16-bit byte length, no terminator. Text over 65535 bytes is written cut
// to 65535 bytes (the length field cannot say more).
class CKoMarshalText final : public CKoMarshalField {
public:
    static constexpr DWORD kMaxLength = 0xFFFF;

    explicit CKoMarshalText(CKoMarshalMessage* owner) : CKoMarshalField(owner) {}
    CKoMarshalText& operator=(const CKoString& value) {
        m_value = value;
        return *this;
    }
    CKoMarshalText& operator=(const char* value) {
        m_value = value;
        return *this;
    }
    const CKoString& Get() const { return m_value; }
    const char* GetString() const { return m_value.GetString(); }

    void Reset() override { m_value.Empty(); }
    void Free() override { m_value.Empty(); }
    DWORD GetSize() const override { return 2 + Length(); }
    void Write(BYTE** cursor) const override;
    bool Validate(BYTE** cursor, DWORD* length) const override;
    void Read(BYTE** cursor) override;

private:
    DWORD Length() const;
    CKoString m_value;
};

// Bytes behind a 32-bit length, held as an owned KoAlloc block. A received blob is always
// followed by two zero bytes in its block.
class CKoMarshalBlob final : public CKoMarshalField {
public:
    explicit CKoMarshalBlob(CKoMarshalMessage* owner) : CKoMarshalField(owner) {}
    ~CKoMarshalBlob() { Free(); }

    // Takes ownership of data (a KoAlloc block, or null) of length bytes; what was held is
    // freed first.
    void Attach(BYTE* data, DWORD length);
    // A new KoAlloc copy of length bytes (length + 2 allocated, zero tail); false when memory
    // ran out (the field is then empty).
    bool Assign(const void* data, DWORD length);
    // Hands the block to the caller (who frees it with KoFree); the field is empty after.
    BYTE* Detach();
    BYTE* GetData() const { return m_pData; }
    DWORD GetLength() const { return m_pData != nullptr ? m_dwLength : 0; }

    // Forgets the block without freeing it (a fresh message only).
    void Reset() override {
        m_pData = nullptr;
        m_dwLength = 0;
    }
    void Free() override;
    DWORD GetSize() const override { return 4 + GetLength(); }
    void Write(BYTE** cursor) const override;
    bool Validate(BYTE** cursor, DWORD* length) const override;
    // A block that cannot be allocated leaves the field empty.
    void Read(BYTE** cursor) override;

private:
    BYTE* m_pData = nullptr;
    DWORD m_dwLength = 0;
};

extern template class CKoMarshalNumber<BYTE>;
extern template class CKoMarshalNumber<WORD>;
extern template class CKoMarshalNumber<DWORD>;
