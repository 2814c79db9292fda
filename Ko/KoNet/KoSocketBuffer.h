// CKoSocketBuffer: the byte store of one TCP connection, a receive area that collects
// bytes until whole messages can be parsed out of it and a send area of bytes the socket
// has not taken yet, each growing on demand up to a limit.
#pragma once
#include "KoReference.h"
#include "KoSocket.h"
#include "KoTypes.h"

#include <cstdint>

class CKoConnectionServer;

// No lock: one thread uses a buffer at a time (the connection server's thread for its own
// connections, the owning component's thread for a component's buffer). A limit bounds
// what one peer that stops reading, or one that sends without end, can cost; passing it
// fails the operation with the HUGE BUFFER line to the error sinks and changes nothing.
class CKoSocketBuffer : public CKoReference {
public:
    // The limits every buffer of the program is built with [bytes].
    static constexpr uint32_t kReceiveLimit = 92160;
    static constexpr uint32_t kSendLimit = 500000;

    CKoSocketBuffer(uint32_t receiveLimit = kReceiveLimit, uint32_t sendLimit = kSendLimit);
    // Public: connection records hold their buffer as a member.
    ~CKoSocketBuffer() override;

    // The unread bytes, with a NUL written right after them (an empty text when nothing
    // was ever received). Valid until the next change of the receive area.
    const char* GetRecvData();
    uint32_t GetRecvLength() const { return m_recv.length; }
    // Drops n unread (unsent) bytes; n = 0 moves the rest to the front of the block, which
    // may then shrink.
    void ConsumeRecv(uint32_t n);
    void ConsumeSend(uint32_t n);
    // Drops every unread and unsent byte; the blocks stay.
    void Clear();

    // Reads what the socket has into the receive area (chunk 0: the buffer's own read size,
    // which grows while data keeps piling up). received (may be null) gets the bytes read:
    // 0 with true when the peer has ended the stream. False on a read error, a read that
    // would block included, or over the limit.
    bool AsyncRecv(SOCKET socket, uint32_t chunk = 0, uint32_t* received = nullptr);
    // Appends bytes received elsewhere; null data or size 0 does nothing.
    bool ExternalAsyncRecv(const uint8_t* data, uint32_t size);
    // Appends data (may be none) and sends as much of the send area as the socket takes;
    // sent (may be null) gets the bytes sent. A send that would block is no failure.
    bool AsyncSend(SOCKET socket, const uint8_t* data, uint32_t size, uint32_t* sent);
    // With data: appends it and asks the server for a send-ready report. Without data: hands
    // up to maxChunk (at least 1) buffered bytes to the server as one write, asking for
    // another report while bytes remain. The owner calls it without data when the server
    // reports that the connection can take more.
    bool ExternalAsyncSend(CKoConnectionServer* server, uint32_t connectionId, const uint8_t* data,
                           uint32_t size, uint32_t maxChunk);
    // Hands every buffered byte to the server as one write.
    bool ExternalFlushSend(CKoConnectionServer* server, uint32_t connectionId);
    // Whether n more bytes may be queued now.
    bool CanSend(uint32_t n) const;
    bool IsSendEmpty() const { return m_send.length == 0; }

    // State for diagnostics and tests.
    uint32_t GetSendLength() const { return m_send.length; }
    uint32_t GetRecvPosition() const { return m_recv.position; }
    uint32_t GetRecvAllocated() const { return m_recv.allocated; }
    uint32_t GetSendAllocated() const { return m_send.allocated; }
    uint32_t GetRecvChunk() const { return m_dwRecvChunk; }

private:
    struct TArea {
        uint8_t* pData = nullptr;
        uint32_t length = 0;    // bytes held
        uint32_t allocated = 0; // usable size of the block
        uint32_t position = 0;  // offset of the first held byte
        uint32_t Free() const { return allocated - position - length; }
    };

    // What a failed make-room reports: the operation's text, and the number that follows
    // it (hasNumber false: none).
    struct TLogContext {
        const char* text = nullptr;
        bool hasNumber = false;
        int64_t number = 0;
    };

    static void Consume(TArea& area, uint32_t n);
    static bool MakeRoom(TArea& area, uint32_t limit, uint32_t wanted, const TLogContext& log);
    static bool Append(TArea& area, uint32_t limit, const uint8_t* data, uint32_t size,
                       const TLogContext& log);
    static void LogHugeBuffer(const TArea& area, uint32_t wanted, const TLogContext& log);
    // A KoAlloc copy of the first n unsent bytes; null when memory ran out.
    uint8_t* CopySendHead(uint32_t n) const;

    TArea m_recv;
    TArea m_send;
    uint32_t m_dwRecvLimit = kReceiveLimit;
    uint32_t m_dwSendLimit = kSendLimit;
    uint32_t m_dwRecvChunk = 0;
};
