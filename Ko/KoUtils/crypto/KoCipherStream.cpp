// Block buffering between a cipher and its attached stream.
#include "KoCipherStream.h"

#include "KoErrorSink.h"

#include <algorithm>
#include <cstring>

CKoCipherStream::~CKoCipherStream() {
    // The subclass has flushed (its key is gone by now); never keep a reference alive.
    IKoStream* stream = m_pStream;
    m_pStream = nullptr;
    if (stream != nullptr) stream->Unreference();
}

void CKoCipherStream::Attach(IKoStream* stream, bool reading, DWORD blockSize) {
    m_dwBlockSize = std::min(blockSize, kMaxBlock);
    m_dwBuffered = 0;
    m_bEnded = false;
    m_bReading = reading;
    stream->Reference();
    m_pStream = stream;
}

bool CKoCipherStream::WriteOut() {
    while (m_dwBuffered != 0) {
        DWORD accepted = 0;
        if (!m_pStream->Write(m_block, m_dwBuffered, &accepted) || accepted == 0) return false;
        accepted = std::min(accepted, m_dwBuffered);
        std::memmove(m_block, m_block + accepted, m_dwBuffered - accepted);
        m_dwBuffered -= accepted;
    }
    return true;
}

bool CKoCipherStream::Write(const void* data, DWORD length, DWORD* done) {
    try {
        if (m_pStream == nullptr || m_bReading || m_bEnded) return false;
        if (done != nullptr) *done = 0;
        if (length == 0) return true;
        if (data == nullptr) return false;
        const auto* in = static_cast<const BYTE*>(data);
        for (DWORD left = length; left != 0;) {
            DWORD n = std::min(m_dwBlockSize - m_dwBuffered, left);
            std::memcpy(m_block + m_dwBuffered, in, n);
            m_dwBuffered += n;
            in += n;
            left -= n;
            if (m_dwBuffered < m_dwBlockSize) break;
            CipherBlock(m_block);
            if (!WriteOut()) {
                m_bEnded = true;
                return false;
            }
        }
        if (done != nullptr) *done = length;
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

bool CKoCipherStream::Refill() {
    while (m_dwBuffered < m_dwBlockSize) {
        DWORD want = m_dwBlockSize - m_dwBuffered;
        DWORD got = 0;
        bool ok = m_pStream->Read(m_block + m_dwBuffered, want, &got);
        if (!ok) got = 0;
        m_dwBuffered += std::min(got, want);
        std::memset(m_block + m_dwBuffered, 0, m_dwBlockSize - m_dwBuffered);
        if (!ok) {
            m_bEnded = true;
            return false;
        }
        if (got == 0) break;
    }
    return true;
}

bool CKoCipherStream::Read(void* buffer, DWORD length, DWORD* done) {
    try {
        if (m_pStream == nullptr || !m_bReading) return false;
        if (buffer == nullptr && length != 0) return false;
        auto* out = static_cast<BYTE*>(buffer);
        DWORD delivered = 0;
        while (delivered < length) {
            DWORD n = std::min(m_dwBuffered, length - delivered);
            std::memcpy(out + delivered, m_block, n);
            std::memmove(m_block, m_block + n, m_dwBuffered - n);
            m_dwBuffered -= n;
            delivered += n;
            if (delivered == length) break;
            if (m_bEnded) {
                if (delivered == 0) return false;
                break;
            }
            bool sourceOk = Refill();
            if (m_dwBuffered == 0) {
                if (!sourceOk && delivered == 0) return false;
                break;
            }
            // A short last block is deciphered whole (zero-filled) but hands out only the
            // bytes that arrived.
            CipherBlock(m_block);
        }
        if (done != nullptr) *done = delivered;
        return true;
    } catch (...) {
        KO_LOG_FATAL();
        return false;
    }
}

void CKoCipherStream::Flush() {
    try {
        if (m_pStream != nullptr && !m_bReading && !m_bEnded && m_dwBuffered != 0) {
            std::memset(m_block + m_dwBuffered, 0, m_dwBlockSize - m_dwBuffered);
            m_dwBuffered = m_dwBlockSize;
            CipherBlock(m_block);
            WriteOut(); // a failing target only ends the output
        }
    } catch (...) {
        KO_LOG_FATAL();
    }
    Close();
}

void CKoCipherStream::Close() {
    std::memset(m_block, 0, sizeof m_block);
    m_dwBuffered = 0;
    m_bEnded = false;
    m_bReading = false;
    DropKey();
    IKoStream* stream = m_pStream;
    m_pStream = nullptr;
    if (stream != nullptr) {
        try {
            stream->Unreference();
        } catch (...) {
            KO_LOG_FATAL();
        }
    }
}
