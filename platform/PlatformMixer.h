// The system mixer as destination lines (the playback and recording paths), their source
// lines and the controls of each line, with unsigned control values and change notices
// posted to a window. One family of devices; the machine's own is ALSA's simple mixer.
#pragma once
#include "PlatformMessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Posted to the window named at Open whenever a control of that mixer changes, by this
// program or any other: wParam the mixer handle, lParam the control id.
constexpr uint32_t kMessageMixerControlChange = 0x03D1;

// An open mixer; never 0 and never reused within a run, so a stale handle only misses.
using MixerHandle = uintptr_t;

enum class MixerResult : uint32_t {
    kOk = 0,
    kError,          // anything else (the device went away, the driver refused)
    kBadDeviceId,    // no device with that number
    kInvalidHandle,  // no open mixer with that handle
    kInvalidLine,    // no line with that id
    kInvalidControl, // no control with that id
    kInvalidValue,   // wrong channel or item count, or a value the control cannot take
};

// Where a destination line's signal goes: the wave output (playback) or the wave input
// (recording). Source lines carry their destination's.
enum class MixerTarget : uint32_t { kNone, kWaveOut, kWaveIn };

enum class MixerComponent : uint32_t {
    kUndefined,
    kDestinationSpeakers, // the playback destination
    kDestinationWaveIn,   // the recording destination
    kSourceWaveOut,       // what the program plays, as a source of the playback destination
    kSourceMicrophone,
    kSourceLine, // any other recording source
};

enum class MixerControlType : uint32_t {
    kVolume, // 0 to 65535
    kMute,   // 1 muted, 0 not
    kMux,    // one item set to 1 (the chosen source), the others 0
    kMixer,  // any items set to 1 (the sources that are mixed in)
};

// Line ids are never 0: an item with line id 0 belongs to no line.
struct MixerLine {
    uint32_t lineId = 0;
    MixerTarget target = MixerTarget::kNone;
    MixerComponent component = MixerComponent::kUndefined;
    uint32_t channels = 1;
    std::string name;
};

// Control ids are never 0.
struct MixerControl {
    uint32_t controlId = 0;
    MixerControlType type = MixerControlType::kVolume;
    bool uniform = true; // one value for all channels
    uint32_t items = 0;  // the number of items of a mux or mixer control, else 0
    std::string name;
};

// One item of a mux or mixer control: the source line it stands for.
struct MixerItem {
    std::string text;
    uint32_t lineId = 0; // 0: no line of this mixer
};

// A family of mixer devices numbered from 0. Calls may come from any thread; each open
// mixer is guarded on its own. Values travel as channels x max(items, 1) entries, item by
// item (all channels of item 0 first); channels is 1 (every channel as one: reads give
// the channels' average, writes set them all) or the control's line's channel count, and
// items the control's item count.
class MixerSystem {
public:
    virtual ~MixerSystem() = default;
    virtual uint32_t DeviceCount() = 0;
    // Empty for a device that does not exist.
    virtual std::string DeviceName(uint32_t device) = 0;
    // Opens a device; its change notices go to notify (null: none). *mixer is set on kOk.
    virtual MixerResult Open(uint32_t device, WindowHandle notify, MixerHandle* mixer) = 0;
    // After the return no notice of that mixer is posted any more.
    virtual MixerResult Close(MixerHandle mixer) = 0;
    virtual MixerResult GetDestinations(MixerHandle mixer, std::vector<MixerLine>* lines) = 0;
    virtual MixerResult GetSources(MixerHandle mixer, uint32_t destinationLineId,
                                   std::vector<MixerLine>* lines) = 0;
    virtual MixerResult GetControls(MixerHandle mixer, uint32_t lineId,
                                    std::vector<MixerControl>* controls) = 0;
    virtual MixerResult GetItems(MixerHandle mixer, uint32_t controlId,
                                 std::vector<MixerItem>* items) = 0;
    virtual MixerResult GetValues(MixerHandle mixer, uint32_t controlId, uint32_t channels,
                                  uint32_t items, std::vector<uint32_t>* values) = 0;
    virtual MixerResult SetValues(MixerHandle mixer, uint32_t controlId, uint32_t channels,
                                  uint32_t items, const std::vector<uint32_t>& values) = 0;
};

// The machine's mixers: one device per sound card, named after the card (none without a
// card). A process-wide object.
MixerSystem* GetMixerSystem();

} // namespace platform
