// libFuzzer target over the receiving path of the message frame: header check, decryption,
// check word, replay tracking and the message read, frame after frame. The first input byte
// picks the key text; the rest is the received byte stream.
#include "KoMarshal.h"
#include "KoNumberOccurranceTracker.h"
#include "TestMessage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0xFFFFFFFFu) return 0;
    static const char* const kKeys[] = {"", "k", "shared key", nullptr};
    const char* key = kKeys[data[0] % 4];
    const BYTE* p = data + 1;
    DWORD left = DWORD(size - 1);

    CKoNumberOccurranceTracker tracker;
    tracker.Init();
    while (left > 0) {
        CKoReceivedFrame frame;
        if (frame.Open(p, left, key) != KoFrameStatus::Complete) break;
        if (frame.GetFrameLength() == 0 || frame.GetFrameLength() > left) __builtin_trap();
        tracker.TestAndSet(frame.GetSequence());
        CTestMessage message;
        if (frame.ReadMessage(&message)) {
            // What was read must build again into a frame of at least the fields' size.
            BYTE* rebuilt = nullptr;
            DWORD length = 0;
            if (CKoMarshal::BuildFrame(&message, &rebuilt, &length, frame.GetSequence(), 0,
                                       nullptr) &&
                length != message.GetSize() + 16)
                __builtin_trap();
            KoFree(&rebuilt);
        }
        p += frame.GetFrameLength();
        left -= frame.GetFrameLength();
    }

    // The decryption step on its own, over whatever follows the first byte.
    BYTE* body = nullptr;
    DWORD bodyLength = 0;
    CKoMarshal::DecryptPayload(key, data + 1, DWORD(size - 1), 8, &body, &bodyLength);
    KoFree(&body);
    return 0;
}
