// A hand-built sound card for the mixer tests: a stereo playback path with its wave-out
// source, and a recording path whose mux chooses among line, microphone and a CD without a
// line of its own.
#pragma once
#include "PlatformMixerModel.h"

#include <cstdint>

struct MixerTestCard {
    uint32_t device = 0;
    uint32_t speakers = 0, waveOut = 0, recording = 0, line = 0, microphone = 0;
    uint32_t volume = 0, mute = 0, waveVolume = 0, waveMute = 0, mux = 0, micVolume = 0;

    MixerTestCard(platform::ManualMixerSystem& system, const char* name) {
        using namespace platform;
        device = system.AddDevice(name);
        MixerModel& model = system.Model(device);
        speakers = model.AddDestination(MixerTarget::kWaveOut, MixerComponent::kDestinationSpeakers,
                                        2, "Master");
        waveOut = model.AddSource(speakers, MixerComponent::kSourceWaveOut, 2, "PCM");
        recording = model.AddDestination(MixerTarget::kWaveIn, MixerComponent::kDestinationWaveIn,
                                         2, "Capture");
        line = model.AddSource(recording, MixerComponent::kSourceLine, 2, "Line");
        microphone = model.AddSource(recording, MixerComponent::kSourceMicrophone, 1, "Mic");
        volume = model.AddControl(speakers, MixerControlType::kVolume, false, {}, "Volume");
        mute = model.AddControl(speakers, MixerControlType::kMute, true, {}, "Mute");
        waveVolume = model.AddControl(waveOut, MixerControlType::kVolume, true, {}, "Volume");
        waveMute = model.AddControl(waveOut, MixerControlType::kMute, true, {}, "Mute");
        mux = model.AddControl(recording, MixerControlType::kMux, true,
                               {{"Line", line}, {"Mic", microphone}, {"CD", 0}}, "Source");
        micVolume = model.AddControl(microphone, MixerControlType::kVolume, true, {}, "Volume");
    }
};
