// codecLib manager: the codec table, handles with their frame buffers, and the buffering
// encode and decode loops that feed whole frames to a codec's entries.
#include "codecLib.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Row 0 is G.729; the other rows stay empty. The rows never change, so the table is
// constant and CodecMngInit only (re)marks it as ready.
constexpr codecLibSlot kG729Row{g729Open, g729Close, g729Reset, g729Encode, g729Decode, g729Query};
std::atomic<uint32_t> g_initMarker{0};

const codecLibSlot* slotOf(int32_t index)
{
    if (index != 0)
        return nullptr;  // rows 1 to 30 are empty
    return &kG729Row;
}

void trace(int16_t debug, const char* text)
{
    if (debug > 3)
        std::printf("%s", text);
}

void ensureInit(int16_t debug)
{
    if (g_initMarker.load(std::memory_order_acquire) != kCodecLibInitMarker)
        CodecMngInit(debug);
}

// The opening step encode and decode share: the call's pointers, the handle's row and the
// row's frame sizes for the handle's mode. Null when any of them is missing.
const codecLibSlot* beginCoding(const codecLibHandle* handle, const int32_t* inCount,
                                const int32_t* outCount, codecLibInfo* info, codecLibOptions* opt,
                                int16_t debug)
{
    if (handle == nullptr || inCount == nullptr || outCount == nullptr)
        return nullptr;
    const codecLibSlot* slot = slotOf(handle->index);
    if (slot == nullptr || slot->query(handle->index, handle->mode, info, opt, debug) != 0)
        return nullptr;
    return slot;
}

constexpr int kEncodeWorkSamples = 8192;  // the encode work area [samples]

}  // namespace

int32_t CodecMngInit(int16_t debug)
{
    g_initMarker.store(kCodecLibInitMarker, std::memory_order_release);
    trace(debug, "In CodecMngInit\n");
    return 0;
}

int32_t codecLibOpen(codecLibHandle** handle, int32_t index, int32_t mode, uint16_t flags,
                     int16_t debug)
{
    trace(debug, "In codecLibOpen\n");
    if (handle == nullptr)
        return kCodecLibNoOpenEntry;
    *handle = nullptr;
    ensureInit(debug);
    const codecLibSlot* slot = slotOf(index);
    if (slot == nullptr || slot->open == nullptr)
        return kCodecLibNoOpenEntry;
    void* mem = std::malloc(sizeof(codecLibHandle));
    auto* buffer = static_cast<uint8_t*>(std::malloc(kCodecLibFrameBufferBytes));
    if (mem == nullptr || buffer == nullptr) {
        std::free(mem);
        std::free(buffer);
        return kCodecLibNoMemory;
    }
    auto* h = new (mem) codecLibHandle();
    h->index = index;
    h->mode = mode;
    h->flags = flags;
    h->frameBuffer = buffer;
    h->buffered = 0;
    if (debug > 3)
        std::printf("codecLibOpen:pointer=%p\n", reinterpret_cast<void*>(slot->open));
    *handle = h;
    return slot->open(h, debug);
}

int32_t codecLibClose(codecLibHandle* handle, int16_t debug)
{
    trace(debug, "In codecLibClose\n");
    if (handle == nullptr)
        return kCodecLibNoOpenEntry;
    const codecLibSlot* slot = slotOf(handle->index);
    int32_t result = slot != nullptr ? slot->close(handle, debug) : kCodecLibNoOpenEntry;
    std::free(handle->frameBuffer);
    std::free(handle);
    return result;
}

int32_t codecLibReset(codecLibHandle* handle, int16_t debug)
{
    if (handle == nullptr)
        return kCodecLibNoOpenEntry;
    const codecLibSlot* slot = slotOf(handle->index);
    return slot != nullptr ? slot->reset(handle, debug) : kCodecLibNoOpenEntry;
}

int32_t codecLibQuery(int32_t index, int32_t mode, codecLibInfo* info, codecLibOptions* opt,
                      int16_t debug)
{
    ensureInit(debug);
    trace(debug, "In codecLibQuery\n");
    const codecLibSlot* slot = slotOf(index);
    if (slot == nullptr || slot->query == nullptr)
        return kCodecLibNoQueryEntry;
    return slot->query(index, mode, info, opt, debug);
}

int32_t codecLibEncode(codecLibHandle* handle, const int16_t* in, const int32_t* inCount,
                       uint8_t* out, int32_t* outCount, codecLibOptions* opt, int16_t debug)
{
    trace(debug, "In codecLibEncode\n");
    codecLibInfo info;
    const codecLibSlot* slot = beginCoding(handle, inCount, outCount, &info, opt, debug);
    if (slot == nullptr)
        return kCodecLibNoOpenEntry;
    int32_t frame = info.InFrameBytes / 2;
    int32_t outFrame = info.OutFrameBytes;
    if (debug > 3)
        std::printf("codecLibEncode:InSamplesPerFrame=%d OutBytesPerFrame=%d\n", frame, outFrame);
    auto* held = reinterpret_cast<int16_t*>(handle->frameBuffer);
    int32_t b = handle->buffered / 2;
    int32_t n = *inCount;
    if (n < 0 || (n > 0 && in == nullptr) || frame <= 0 || b + n > kEncodeWorkSamples)
        return kCodecLibInputTooLarge;
    if (b + n < frame) {
        trace(debug, "In codecLibEncode:not enough data\n");
        std::memcpy(held + b, in, sizeof(int16_t) * static_cast<size_t>(n));
        handle->buffered = (b + n) * 2;
        *outCount = 0;
        return 0;
    }
    trace(debug, "In codecLibEncode:enough data\n");
    int32_t capacity = *outCount;
    if (outFrame > capacity)
        return kCodecLibOutputTooSmall;
    // Everything left over must fit the frame buffer again.
    int32_t frames = (b + n) / frame;
    if (frames > capacity / outFrame)
        frames = capacity / outFrame;
    if ((b + n - frames * frame) * 2 > kCodecLibFrameBufferBytes)
        return kCodecLibInputTooLarge;

    int16_t work[kEncodeWorkSamples];
    std::memcpy(work, held, sizeof(int16_t) * static_cast<size_t>(b));
    std::memcpy(work + b, in, sizeof(int16_t) * static_cast<size_t>(n));
    if (debug > 3)
        std::printf("codecLibEncode:InsideInBufSz=%d TmpInputSz=%d\n", b, n);
    int32_t pos = 0;
    int32_t left = b + n;
    int32_t produced = 0;
    while (left >= frame && produced + outFrame <= capacity) {
        int32_t bytes = 0;
        slot->encode(handle, work + pos, out + produced, &bytes, opt, debug);
        pos += frame;
        left -= frame;
        produced += bytes;
        if (debug > 3)
            std::printf("In codecLibEncode:2SumOutputSz=%d TmpInputSz = %d\n", produced, left);
    }
    std::memcpy(held, work + pos, sizeof(int16_t) * static_cast<size_t>(left));
    handle->buffered = left * 2;
    *outCount = produced;
    if (debug > 3)
        std::printf("In codecLibEncode:InputLeftOverSize = %d\n", left * 2);
    return 0;
}

int32_t codecLibDecode(codecLibHandle* handle, const uint8_t* in, const int32_t* inCount,
                       int16_t* out, int32_t* outCount, codecLibOptions* opt, int16_t debug)
{
    trace(debug, "In codecLibDecode\n");
    codecLibInfo info;
    const codecLibSlot* slot = beginCoding(handle, inCount, outCount, &info, opt, debug);
    if (slot == nullptr)
        return kCodecLibNoOpenEntry;
    int32_t outFrame = info.OutFrameBytes / 2;
    int32_t n = *inCount;
    if (n < 0 || (n > 0 && in == nullptr) || n + handle->buffered > kCodecLibFrameBufferBytes)
        return kCodecLibDecodeOverflow;
    trace(debug, "codecLibDecode:enough data\n");
    int32_t capacity = *outCount;
    if (outFrame > capacity)
        return kCodecLibDecodeNoRoom;
    uint8_t work[kCodecLibFrameBufferBytes];
    std::memcpy(work, handle->frameBuffer, static_cast<size_t>(handle->buffered));
    std::memcpy(work + handle->buffered, in, static_cast<size_t>(n));
    if (debug > 3)
        std::printf("codecLibDecode:InsideInBufSz=%d TmpInputSz=%d\n", handle->buffered, n);
    int32_t result = 0;
    int32_t used = 1;
    int32_t pos = 0;
    int32_t left = handle->buffered + n;
    int32_t produced = 0;
    while (used > 0 && left > 0) {
        if (produced + outFrame > capacity) {
            result = kCodecLibDecodeFull;
            break;
        }
        int32_t samples = 0;
        used = 0;
        int32_t r =
            slot->decode(handle, work + pos, left, &used, out + produced, &samples, opt, debug);
        if (r != 0)
            result = r;
        if (used > left)
            used = left;
        pos += used;
        left -= used;
        produced += samples;
        if (debug > 3)
            std::printf("codecLibDecode:2SumOutputSz=%d TmpInputSz = %d inputUsed=%d\n", produced,
                        left, used);
    }
    std::memcpy(handle->frameBuffer, work + pos, static_cast<size_t>(left));
    handle->buffered = left;
    *outCount = produced;
    if (debug > 3)
        std::printf("codecLibDecode:InputLeftOverSize = %d\n", left);
    return result;
}
