// How a sound card's ALSA simple-mixer elements become mixer lines and controls. Kept apart
// from the ALSA calls so that the mapping can be checked on machines without a sound card.
#pragma once
#include "PlatformMixerModel.h"

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// What the mapping needs of one simple-mixer element.
struct AlsaElementFacts {
    std::string name;
    uint32_t index = 0; // the element's index among elements of that name
    bool playbackVolume = false;
    bool playbackSwitch = false;
    bool captureVolume = false;
    bool captureSwitch = false;
    bool playbackVolumeJoined = false; // one value for all channels
    bool playbackSwitchJoined = false;
    bool captureVolumeJoined = false;
    bool captureSwitchJoined = false;
    uint32_t playbackChannels = 0;
    uint32_t captureChannels = 0;
    bool captureEnum = false;       // an enumerated element choosing the capture source
    std::vector<std::string> items; // its item names
};

// What a control does to its element(s).
enum class AlsaBindingKind {
    kPlaybackVolume,
    kPlaybackMute, // the inverted playback switch
    kCaptureVolume,
    kCaptureMute,     // the inverted capture switch
    kCaptureSelect,   // the enumerated capture source, as a mux
    kCaptureSwitches, // the sources' capture switches, as a mixer
};

struct AlsaBinding {
    AlsaBindingKind kind = AlsaBindingKind::kPlaybackVolume;
    size_t element = 0;               // index into the facts
    std::vector<size_t> itemElements; // kCaptureSwitches: the element of each item
};

struct AlsaMixerLayout {
    MixerModel model;
    std::vector<AlsaBinding> bindings; // by control id - 1
};

// The playback destination is "Master" (else the first element with a playback volume),
// with "PCM" as its wave-out source; the recording destination is "Capture", with every
// other capture element as a source (a microphone when its name holds "Mic"); the
// recording source is chosen by the enumerated capture element (a mux whose items find
// their lines by name) or, without one, by the sources' capture switches (a mixer).
AlsaMixerLayout BuildAlsaMixerLayout(const std::vector<AlsaElementFacts>& elements);

} // namespace platform
