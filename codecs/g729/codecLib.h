// codecLib: the codec manager library. A table of codec entry points (row 0 is G.729), one
// handle per stream and direction, and buffering of input that does not fill a whole frame.
// Plain functions; a handle is used by one thread at a time.
#pragma once

#include <cstdint>

// Result codes (0 is success).
constexpr int32_t kCodecLibNoOpenEntry = -100;     // codecLibOpen: index has no codec
constexpr int32_t kCodecLibNoMemory = -101;        // codecLibOpen: handle not allocated
constexpr int32_t kCodecLibNoQueryEntry = -1;      // codecLibQuery: index has no codec
constexpr int32_t kCodecLibOutputTooSmall = -110;  // codecLibEncode: no room for one frame
constexpr int32_t kCodecLibInputTooLarge = -111;   // codecLibEncode: input would overflow
constexpr int32_t kCodecLibDecodeOverflow = -211;  // codecLibDecode: more than 8192 bytes held
constexpr int32_t kCodecLibDecodeNoRoom = -210;    // codecLibDecode: no room for one frame
constexpr int32_t kCodecLibDecodeFull = -10;       // codecLibDecode: output filled first

constexpr int kCodecLibSlots = 31;
constexpr int kCodecLibFrameBufferBytes = 8192;
constexpr uint32_t kCodecLibInitMarker = 0xdef100;

struct codecLibInfo {
    const char* Name = nullptr;
    int32_t RateCount = 0;
    const char* const* RateNames = nullptr;
    int32_t FormatCount = 0;
    const char* const* FormatNames = nullptr;
    const char* MimeType = nullptr;
    int32_t Value = 0;
    int32_t Zero = 0;
    const int32_t* ValueList = nullptr;
    int32_t InChannels = 0;
    int32_t InBytesPerSecond = 0;
    int32_t InBytesPerFrame = 0;
    int32_t InSampleRate = 0;
    int32_t InBitsPerSample = 0;
    int32_t InSamplesPerFrame = 0;
    int32_t InFrameMs = 0;
    int32_t InFrameBytes = 0;
    int32_t InMaxFrameBytes = 0;
    int32_t OutChannels = 0;
    int32_t OutBytesPerSecond = 0;
    int32_t OutBytesPerFrame = 0;
    int32_t OutSampleRate = 0;
    int32_t OutBitsPerSample = 0;
    int32_t OutSamplesPerFrame = 0;
    int32_t OutFrameMs = 0;
    int32_t OutFrameBytes = 0;
    int32_t OutMaxFrameBytes = 0;
};

// Per-stream options (68 bytes); only bad_frame is read, by the G.729 decoder.
struct codecLibOptions {
    uint16_t Option1 = 0;
    uint16_t Option2 = 0;
    uint16_t bad_frame = 0;
    uint16_t Option4 = 0;
    uint16_t Option5 = 0;
    int32_t Option6 = 0;
    int32_t Option7 = 0;
    uint16_t Option8 = 0;
    uint16_t Option9 = 0;
    int32_t Option10 = 0;
    int32_t Option11 = 0;
    int32_t Option12 = 0;
    uint16_t Option13 = 0;
    int32_t Option14 = 0;
    int32_t Option15 = 0;
    int32_t Option16 = 0;
    int32_t Option17 = 0;
    int32_t Option18 = 0;
    int32_t Option19 = 0;
    int32_t Option20 = 0;
};

struct codecLibHandle {
    void* state = nullptr;  // the codec's own state
    int32_t index = 0;      // table row
    int32_t mode = 0;       // 0 encoder, 1 decoder
    uint16_t flags = 0;
    uint8_t* frameBuffer = nullptr;  // kCodecLibFrameBufferBytes of input not yet consumed
    int32_t buffered = 0;            // bytes held in frameBuffer
};

// The six entry points of a table row.
struct codecLibSlot {
    int32_t (*open)(codecLibHandle* h, int16_t debug) = nullptr;
    int32_t (*close)(codecLibHandle* h, int16_t debug) = nullptr;
    int32_t (*reset)(codecLibHandle* h, int16_t debug) = nullptr;
    int32_t (*encode)(codecLibHandle* h, const int16_t* in, uint8_t* out, int32_t* produced,
                      codecLibOptions* opt, int16_t debug) = nullptr;
    int32_t (*decode)(codecLibHandle* h, const uint8_t* in, int32_t available, int32_t* used,
                      int16_t* out, int32_t* produced, codecLibOptions* opt,
                      int16_t debug) = nullptr;
    int32_t (*query)(int32_t index, int32_t mode, codecLibInfo* info, codecLibOptions* opt,
                     int16_t debug) = nullptr;
};

int32_t CodecMngInit(int16_t debug);
int32_t codecLibOpen(codecLibHandle** handle, int32_t index, int32_t mode, uint16_t flags,
                     int16_t debug);
int32_t codecLibClose(codecLibHandle* handle, int16_t debug);
int32_t codecLibReset(codecLibHandle* handle, int16_t debug);
// inCount [samples] is only read; outCount [bytes] is the capacity in, bytes produced out.
int32_t codecLibEncode(codecLibHandle* handle, const int16_t* in, const int32_t* inCount,
                       uint8_t* out, int32_t* outCount, codecLibOptions* opt, int16_t debug);
// inCount [bytes] is only read; outCount [samples] is the capacity in, samples produced out.
int32_t codecLibDecode(codecLibHandle* handle, const uint8_t* in, const int32_t* inCount,
                       int16_t* out, int32_t* outCount, codecLibOptions* opt, int16_t debug);
int32_t codecLibQuery(int32_t index, int32_t mode, codecLibInfo* info, codecLibOptions* opt,
                      int16_t debug);

// The G.729 row.
int32_t g729Open(codecLibHandle* h, int16_t debug);
int32_t g729Close(codecLibHandle* h, int16_t debug);
int32_t g729Reset(codecLibHandle* h, int16_t debug);
int32_t g729Encode(codecLibHandle* h, const int16_t* in, uint8_t* out, int32_t* produced,
                   codecLibOptions* opt, int16_t debug);
int32_t g729Decode(codecLibHandle* h, const uint8_t* in, int32_t available, int32_t* used,
                   int16_t* out, int32_t* produced, codecLibOptions* opt, int16_t debug);
int32_t g729Query(int32_t index, int32_t mode, codecLibInfo* info, codecLibOptions* opt,
                  int16_t debug);
