// CKoCipherStream: the block buffering shared by the cipher stream filters CKoDES and CKoAES.
// Opened for writing it enciphers whole blocks into a target stream and Flush fills the last
// block with zero bytes; opened for reading it deciphers whole blocks pulled from a source.
#pragma once
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoSecret.h"
#include "KoStream.h"

#include <new>
#include <type_traits>

// Every block is enciphered on its own (ECB, no initial vector): the tunnel server's wire
// format depends on it. The plain length is not recorded; readers must know it.
// An object belongs to one thread from open to Flush.
class CKoCipherStream : public CKoReference, public IKoStream {
public:
    static constexpr DWORD kMaxBlock = 24;

    CKoCipherStream(const CKoCipherStream&) = delete;
    CKoCipherStream& operator=(const CKoCipherStream&) = delete;

    KO_REFERENCE_FACE()

    // Deciphers into buffer; *done = plain bytes delivered (a short last block gives only the
    // bytes that arrived). False when not open for reading, or when the source failed before
    // anything was delivered.
    bool Read(void* buffer, DWORD length, DWORD* done) override;
    // Enciphers every completed block into the target; *done = length. False (done 0) when not
    // open for writing or once the target failed or refused bytes.
    bool Write(const void* data, DWORD length, DWORD* done) override;
    // Writing: fills the pending block with zero bytes and writes it out. Then closes: the key
    // is wiped and freed and the attached stream released.
    void Flush() override;

    bool IsOpen() const { return m_pStream != nullptr; }
    bool IsReading() const { return m_bReading; }

protected:
    CKoCipherStream() = default;
    // Subclasses Flush in their own destructors, while their key still exists.
    ~CKoCipherStream() override;

    // Attaches the stream once the key is made; takes one reference on it.
    void Attach(IKoStream* stream, bool reading, DWORD blockSize);
    // Flushes what was open, then makes a key state with make(state) (false: no key) and
    // attaches stream to it; without a key the stream stays closed.
    template <class State, class Make>
    void OpenWithKey(IKoStream* stream, bool encrypt, State*& keyState, Make make) {
        Flush();
        if (stream == nullptr) return;
        try {
            // The key schedule is the key itself: it lives in secret memory (KoSecret.h).
            static_assert(std::is_trivially_destructible_v<State>);
            void* room = KoSecretAlloc(sizeof(State));
            if (room == nullptr) return;
            auto* state = new (room) State;
            if (!make(state)) {
                KoFree(&room);
                return;
            }
            keyState = state;
            Attach(stream, !encrypt, state->blockSize);
        } catch (...) {
            KO_LOG_FATAL();
            DropKey();
        }
    }
    // Enciphers or deciphers one block in place (the direction lies in the key).
    virtual void CipherBlock(BYTE* block) = 0;
    // Wipes and frees the key state.
    virtual void DropKey() = 0;

private:
    bool WriteOut();
    // Pulls cipher text until the block is full or the source has no more; false when the
    // source failed.
    bool Refill();
    void Close();

    IKoStream* m_pStream = nullptr;
    bool m_bReading = false;
    bool m_bEnded = false; // the attached stream failed: no more reading or writing
    DWORD m_dwBlockSize = 0;
    DWORD m_dwBuffered = 0;
    BYTE m_block[kMaxBlock] = {};
};
