// CKoSocketBuffer: consuming and making room in the two areas, reading from and sending to
// a socket, and handing buffered bytes to the connection server.
#include "KoSocketBuffer.h"

#include "KoAlloc.h"
#include "KoConnectionServer.h"
#include "KoErrorSink.h"
#include "KoNetInternal.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kFirstReadChunk = 500;
constexpr uint32_t kReadChunkStep = 1024;
constexpr uint32_t kLargestReadChunk = 20000;
// The held bytes move to the front once the read position passes this, and a block shrinks
// once more than this is free behind them [bytes].
constexpr uint32_t kSlack = 10240;
// Every block has room for a NUL (and one spare byte) after its usable size.
constexpr size_t kSpare = 2;

// Stands for a receive area that never had a block: an empty text. Never written.
constexpr char kEmptyArea[10] = {};

const char kRecvText[] = "CKoSocketBuffer::AsyncRecv(...) failed - HUGE BUFFER -  SOCKET=";
const char kExternalRecvText[] = "CKoSocketBuffer::ExternalAsyncRecv(...) failed - HUGE BUFFER - ";
const char kSendText[] = "CKoSocketBuffer::AsyncSend(...) failed - HUGE BUFFER -  SOCKET=";
const char kExternalSendText[] =
    "CKoSocketBuffer::ExternalAsyncSend(...) failed - HUGE BUFFER -  ConnectionID=";

} // namespace

CKoSocketBuffer::CKoSocketBuffer(uint32_t receiveLimit, uint32_t sendLimit)
    : m_dwRecvLimit(receiveLimit), m_dwSendLimit(sendLimit) {}

CKoSocketBuffer::~CKoSocketBuffer() {
    KoFree(&m_recv.pData);
    KoFree(&m_send.pData);
}

// ---- the areas

void CKoSocketBuffer::Consume(TArea& area, uint32_t n) {
    if (area.pData == nullptr) return;
    if (n >= area.length) {
        area.length = 0;
        area.position = 0;
        return;
    }
    if (area.position > kSlack || n == 0) {
        std::memmove(area.pData, area.pData + area.position + n, area.length - n);
        area.position = 0;
    } else {
        area.position += n;
    }
    area.length -= n;
    const uint32_t used = area.position + area.length;
    if (uint64_t{used} + kSlack < area.allocated) {
        void* shrunk = KoRealloc(area.pData, used + kSpare);
        if (shrunk != nullptr) {
            area.pData = static_cast<uint8_t*>(shrunk);
            area.allocated = used;
        }
    }
}

bool CKoSocketBuffer::MakeRoom(TArea& area, uint32_t limit, uint32_t wanted,
                               const TLogContext& log) {
    if (area.pData == nullptr) {
        // The first block is not held to the limit.
        auto* block = static_cast<uint8_t*>(KoAlloc(size_t{wanted} + kSpare));
        if (block == nullptr) return false;
        area.pData = block;
        area.length = 0;
        area.position = 0;
        area.allocated = wanted;
        return true;
    }
    if (area.Free() >= wanted) return true;
    Consume(area, 0);
    const uint64_t total = uint64_t{area.length} + area.position + wanted;
    if (total > limit) {
        LogHugeBuffer(area, wanted, log);
        return false;
    }
    void* grown = KoRealloc(area.pData, static_cast<size_t>(total) + kSpare);
    if (grown == nullptr) return false;
    area.pData = static_cast<uint8_t*>(grown);
    area.allocated = static_cast<uint32_t>(total);
    return true;
}

bool CKoSocketBuffer::Append(TArea& area, uint32_t limit, const uint8_t* data, uint32_t size,
                             const TLogContext& log) {
    if (!MakeRoom(area, limit, size, log)) return false;
    std::memcpy(area.pData + area.position + area.length, data, size);
    area.length += size;
    return true;
}

void CKoSocketBuffer::LogHugeBuffer(const TArea& area, uint32_t wanted, const TLogContext& log) {
    if (!KoErrorSinkIsLogging()) return;
    std::string line = log.text;
    if (log.hasNumber) line += std::to_string(log.number);
    line += " ALLOC=" + std::to_string(area.allocated) + " SEND=" + std::to_string(wanted) +
            " POS=" + std::to_string(area.position) + " FILL=" + std::to_string(area.length);
    KoErrorSinkLog(line.c_str(), "", 0);
}

uint8_t* CKoSocketBuffer::CopySendHead(uint32_t n) const {
    auto* block = static_cast<uint8_t*>(KoAlloc(n));
    if (block != nullptr) std::memcpy(block, m_send.pData + m_send.position, n);
    return block;
}

// ---- receiving

const char* CKoSocketBuffer::GetRecvData() {
    if (m_recv.pData == nullptr) return kEmptyArea;
    m_recv.pData[m_recv.position + m_recv.length] = 0;
    return reinterpret_cast<const char*>(m_recv.pData + m_recv.position);
}

void CKoSocketBuffer::ConsumeRecv(uint32_t n) {
    try {
        Consume(m_recv, n);
    }
    KONET_CATCH_ALL()
}

void CKoSocketBuffer::ConsumeSend(uint32_t n) {
    try {
        Consume(m_send, n);
    }
    KONET_CATCH_ALL()
}

void CKoSocketBuffer::Clear() {
    m_recv.length = m_recv.position = 0;
    m_send.length = m_send.position = 0;
}

bool CKoSocketBuffer::AsyncRecv(SOCKET socket, uint32_t chunk, uint32_t* received) {
    try {
        if (received != nullptr) *received = 0;
        if (chunk == 0) {
            m_dwRecvChunk = std::max(m_dwRecvChunk, kFirstReadChunk);
            chunk = m_dwRecvChunk;
        }
        if (!MakeRoom(m_recv, m_dwRecvLimit, chunk, TLogContext{kRecvText, true, socket}))
            return false;
        uint32_t got = 0;
        CKoSocket reader(socket);
        if (!reader.Recv(m_recv.pData + m_recv.position + m_recv.length, m_recv.Free(), &got, 0))
            return false;
        m_recv.length += got;
        // Data keeps piling up: read in larger pieces.
        if (m_recv.length >= m_dwRecvChunk)
            m_dwRecvChunk = std::min(m_dwRecvChunk + kReadChunkStep, kLargestReadChunk);
        if (received != nullptr) *received = got;
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocketBuffer::ExternalAsyncRecv(const uint8_t* data, uint32_t size) {
    try {
        if (data == nullptr || size == 0) return true;
        return Append(m_recv, m_dwRecvLimit, data, size, TLogContext{kExternalRecvText, false, 0});
    }
    KONET_CATCH_ALL(false)
}

// ---- sending

bool CKoSocketBuffer::AsyncSend(SOCKET socket, const uint8_t* data, uint32_t size, uint32_t* sent) {
    try {
        if (sent != nullptr) *sent = 0;
        const bool hasData = data != nullptr && size != 0;
        if (m_send.pData == nullptr && !hasData) return true;
        if (hasData &&
            !Append(m_send, m_dwSendLimit, data, size, TLogContext{kSendText, true, socket}))
            return false;
        if (m_send.length == 0) return true;
        uint32_t n = 0;
        CKoSocket writer(socket);
        if (!writer.Send(m_send.pData + m_send.position, m_send.length, &n, 0)) return false;
        Consume(m_send, n);
        if (sent != nullptr) *sent = n;
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocketBuffer::ExternalAsyncSend(CKoConnectionServer* server, uint32_t connectionId,
                                        const uint8_t* data, uint32_t size, uint32_t maxChunk) {
    try {
        const bool hasData = data != nullptr && size != 0;
        if (m_send.pData == nullptr && !hasData) return true;
        if (hasData) {
            if (!Append(m_send, m_dwSendLimit, data, size,
                        TLogContext{kExternalSendText, true, connectionId}))
                return false;
            if (server != nullptr) server->CheckSendReady(connectionId);
            return true;
        }
        if (m_send.length == 0) return true;
        if (server == nullptr) return false;
        const uint32_t n = maxChunk == 0 ? 1 : std::min(m_send.length, maxChunk);
        uint8_t* block = CopySendHead(n);
        if (block == nullptr) return false;
        server->Write(connectionId, block, n);
        Consume(m_send, n);
        if (m_send.length != 0) server->CheckSendReady(connectionId);
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocketBuffer::ExternalFlushSend(CKoConnectionServer* server, uint32_t connectionId) {
    try {
        if (m_send.length == 0) return true;
        if (server == nullptr) return false;
        const uint32_t n = m_send.length;
        uint8_t* block = CopySendHead(n);
        if (block == nullptr) return false;
        server->Write(connectionId, block, n);
        Consume(m_send, n);
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocketBuffer::CanSend(uint32_t n) const {
    if (m_send.pData != nullptr && m_send.Free() >= n) return true;
    // What making room allows: the held bytes moved to the front, plus n, within the send
    // limit.
    return uint64_t{m_send.length} + n <= m_dwSendLimit;
}
