// The mixer model and its handles on hand-built devices, the mapping of ALSA simple-mixer
// elements onto lines and controls, and the ALSA family on the machine at hand.
#include "../support/MixerTestCard.h"
#include "PlatformMixerAlsa.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The card of the mixer tests with a family of its own.
struct CardSystem {
    ManualMixerSystem system;
};
struct Card : CardSystem, MixerTestCard {
    Card() : MixerTestCard(system, "Card") {}
};

} // namespace

TEST(PlatformMixerModel, ListsLinesControlsAndItems) {
    Card card;
    MixerHandle mixer = 0;
    ASSERT_EQ(card.system.Open(card.device, nullptr, &mixer), MixerResult::kOk);
    std::vector<MixerLine> lines;
    ASSERT_EQ(card.system.GetDestinations(mixer, &lines), MixerResult::kOk);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].lineId, card.speakers);
    EXPECT_EQ(lines[1].target, MixerTarget::kWaveIn);
    ASSERT_EQ(card.system.GetSources(mixer, card.recording, &lines), MixerResult::kOk);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].component, MixerComponent::kSourceMicrophone);
    EXPECT_EQ(lines[1].target, MixerTarget::kWaveIn); // a source carries its destination's
    EXPECT_EQ(card.system.GetSources(mixer, card.line, &lines), MixerResult::kInvalidLine);
    std::vector<MixerControl> controls;
    ASSERT_EQ(card.system.GetControls(mixer, card.speakers, &controls), MixerResult::kOk);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_FALSE(controls[0].uniform);
    EXPECT_EQ(controls[1].type, MixerControlType::kMute);
    EXPECT_EQ(card.system.GetControls(mixer, 99, &controls), MixerResult::kInvalidLine);
    std::vector<MixerItem> items;
    ASSERT_EQ(card.system.GetItems(mixer, card.mux, &items), MixerResult::kOk);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].text, "Mic");
    EXPECT_EQ(items[1].lineId, card.microphone);
    EXPECT_EQ(card.system.GetItems(mixer, 99, &items), MixerResult::kInvalidControl);
    EXPECT_EQ(card.system.Close(mixer), MixerResult::kOk);
}

TEST(PlatformMixerModel, ValuesAcrossChannelCounts) {
    Card card;
    MixerHandle mixer = 0;
    ASSERT_EQ(card.system.Open(card.device, nullptr, &mixer), MixerResult::kOk);
    card.system.SetValuesByHand(card.device, card.volume, {40000, 20000});
    std::vector<uint32_t> values;
    ASSERT_EQ(card.system.GetValues(mixer, card.volume, 2, 0, &values), MixerResult::kOk);
    EXPECT_EQ(values, (std::vector<uint32_t>{40000, 20000}));
    ASSERT_EQ(card.system.GetValues(mixer, card.volume, 1, 0, &values), MixerResult::kOk);
    EXPECT_EQ(values, (std::vector<uint32_t>{30000}));
    // One channel for all; volumes above the range are clamped, switches become 0 or 1.
    ASSERT_EQ(card.system.SetValues(mixer, card.volume, 1, 0, {70000}), MixerResult::kOk);
    EXPECT_EQ(card.system.Values(card.device, card.volume), (std::vector<uint32_t>{65535, 65535}));
    ASSERT_EQ(card.system.SetValues(mixer, card.mute, 2, 0, {7, 7}), MixerResult::kOk);
    EXPECT_EQ(card.system.Values(card.device, card.mute), (std::vector<uint32_t>{1}));
    ASSERT_EQ(card.system.GetValues(mixer, card.mute, 2, 0, &values), MixerResult::kOk);
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 1}));
    ASSERT_EQ(card.system.GetValues(mixer, card.mux, 1, 3, &values), MixerResult::kOk);
    EXPECT_EQ(values.size(), 3u);

    struct Bad {
        uint32_t control, channels, items;
        size_t size;
    } bad[] = {
        {card.volume, 3, 0, 3}, // neither 1 nor the line's count
        {card.volume, 2, 0, 1}, // too few entries
        {card.mux, 1, 2, 2},    // wrong item count
        {card.mux, 1, 0, 1},
    };
    for (const Bad& row : bad) {
        EXPECT_EQ(card.system.SetValues(mixer, row.control, row.channels, row.items,
                                        std::vector<uint32_t>(row.size, 1)),
                  MixerResult::kInvalidValue)
            << row.control << " " << row.channels << " " << row.items;
        if (row.size == row.channels * std::max(row.items, 1u)) {
            EXPECT_EQ(card.system.GetValues(mixer, row.control, row.channels, row.items, &values),
                      MixerResult::kInvalidValue);
        }
    }
    EXPECT_EQ(card.system.GetValues(mixer, 0, 1, 0, &values), MixerResult::kInvalidControl);
    EXPECT_EQ(card.system.Close(mixer), MixerResult::kOk);
}

TEST(PlatformMixerModel, HandlesAreUniqueAndDieWithClose) {
    Card card;
    const uint32_t second = card.system.AddDevice("Second");
    card.system.SetOpenFailure(second, true);
    MixerHandle a = 0, b = 0, c = 0;
    ASSERT_EQ(card.system.Open(card.device, nullptr, &a), MixerResult::kOk);
    ASSERT_EQ(card.system.Open(card.device, nullptr, &b), MixerResult::kOk);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(card.system.Open(second, nullptr, &c), MixerResult::kError);
    EXPECT_EQ(card.system.Open(7, nullptr, &c), MixerResult::kBadDeviceId);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(card.system.OpenAttempts(), (std::vector<uint32_t>{0, 0, 1, 7}));
    EXPECT_EQ(card.system.OpenMixers(), 2u);
    EXPECT_EQ(card.system.Close(a), MixerResult::kOk);
    EXPECT_EQ(card.system.Close(a), MixerResult::kInvalidHandle);
    std::vector<MixerLine> lines;
    EXPECT_EQ(card.system.GetDestinations(a, &lines), MixerResult::kInvalidHandle);
    EXPECT_EQ(card.system.GetDestinations(b, &lines), MixerResult::kOk);
    EXPECT_EQ(card.system.Close(b), MixerResult::kOk);
    EXPECT_EQ(card.system.OpenMixers(), 0u);
}

TEST(PlatformMixerModel, ChangeNoticesReachTheWindowUntilClose) {
    static std::vector<std::pair<uintptr_t, intptr_t>> seen;
    seen.clear();
    ASSERT_NE(RegisterWindowClass("MixerNoticeTestClass",
                                  [](WindowHandle, uint32_t message, uintptr_t w, intptr_t l) {
                                      if (message == kMessageMixerControlChange)
                                          seen.emplace_back(w, l);
                                      return intptr_t(0);
                                  }),
              0);
    WindowHandle window = CreateWindowOfClass("MixerNoticeTestClass", "notices");
    ASSERT_NE(window, nullptr);
    auto drain = [] {
        Message message;
        while (PeekNextMessage(&message))
            DispatchToWindow(message);
    };
    Card card;
    MixerHandle mixer = 0, silent = 0;
    ASSERT_EQ(card.system.Open(card.device, window, &mixer), MixerResult::kOk);
    ASSERT_EQ(card.system.Open(card.device, nullptr, &silent), MixerResult::kOk);
    EXPECT_EQ(card.system.FireChange(card.device, card.volume), 1u);
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, mixer);
    EXPECT_EQ(seen[0].second, intptr_t(card.volume));
    EXPECT_EQ(card.system.Close(mixer), MixerResult::kOk);
    EXPECT_EQ(card.system.FireChange(card.device, card.volume), 0u);
    drain();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(card.system.Close(silent), MixerResult::kOk);
    EXPECT_TRUE(DestroyWindowHandle(window));
    EXPECT_TRUE(UnregisterWindowClass("MixerNoticeTestClass"));
}

// ---- ALSA's elements as lines and controls

namespace {

AlsaElementFacts Playback(const char* name, uint32_t channels = 2) {
    AlsaElementFacts facts;
    facts.name = name;
    facts.playbackVolume = facts.playbackSwitch = true;
    facts.playbackChannels = channels;
    return facts;
}

AlsaElementFacts Capture(const char* name, bool volume = true, bool onOff = true) {
    AlsaElementFacts facts;
    facts.name = name;
    facts.captureVolume = volume;
    facts.captureSwitch = onOff;
    facts.captureVolumeJoined = true;
    facts.captureChannels = 2;
    return facts;
}

AlsaElementFacts Selector(std::vector<std::string> items) {
    AlsaElementFacts facts;
    facts.name = "Input Source";
    facts.captureEnum = true;
    facts.items = std::move(items);
    return facts;
}

// The layout as text: per line "name:component[controls]", controls by type letter
// (v volume, m mute, x mux, s mixer) with their items' line names.
std::string Describe(const AlsaMixerLayout& layout) {
    const MixerModel& model = layout.model;
    std::vector<MixerLine> destinations, all;
    model.GetDestinations(&destinations);
    std::string text;
    auto describeLine = [&](const MixerLine& line) {
        std::vector<MixerControl> controls;
        model.GetControls(line.lineId, &controls);
        text += line.name + ":" + std::to_string(int(line.component)) + "[";
        for (const MixerControl& control : controls) {
            text += "vmxs"[int(control.type)];
            std::vector<MixerItem> items;
            model.GetItems(control.controlId, &items);
            for (const MixerItem& item : items) {
                text += "(" + item.text + "=";
                for (const MixerLine& known : all)
                    if (known.lineId == item.lineId) text += known.name;
                text += ")";
            }
        }
        text += "] ";
    };
    for (const MixerLine& destination : destinations) {
        std::vector<MixerLine> sources;
        model.GetSources(destination.lineId, &sources);
        all.push_back(destination);
        all.insert(all.end(), sources.begin(), sources.end());
    }
    for (const MixerLine& destination : destinations) {
        describeLine(destination);
        std::vector<MixerLine> sources;
        model.GetSources(destination.lineId, &sources);
        for (const MixerLine& source : sources)
            describeLine(source);
    }
    return text;
}

} // namespace

TEST(PlatformMixerAlsa, ElementsBecomeLinesAndControls) {
    // Component numbers: 1 speakers, 2 wave in, 3 wave out, 4 microphone, 5 line.
    struct Row {
        const char* what;
        std::vector<AlsaElementFacts> elements;
        const char* expected;
    } rows[] = {
        {"laptop codec with a source selector",
         {Playback("Headphone"), Playback("Master"), Playback("PCM"), Capture("Capture"),
          Capture("Mic", true, false), Selector({"Line", "Mic", "Internal Mic"})},
         "Master:1[vm] PCM:3[vm] Capture:2[vmx(Line=)(Mic=Mic)(Internal Mic=)] Mic:4[v] "},
        {"no Master: the first playback volume",
         {Capture("Capture"), Playback("Speaker"), Playback("PCM")},
         "Speaker:1[vm] PCM:3[vm] Capture:2[vm] "},
        {"PCM alone is the destination, not also its source", {Playback("PCM")}, "PCM:1[vm] "},
        {"capture switches choose the sources",
         {Playback("Master"), Capture("Capture"), Capture("Line"), Capture("Front Mic")},
         "Master:1[vm] Capture:2[vms(Line=Line)(Front Mic=Front Mic)] Line:5[v] Front Mic:4[v] "},
        {"USB microphone without a Capture element",
         {Capture("Mic")},
         "Capture:2[s(Mic=Mic)] Mic:4[v] "},
        {"nothing usable", {Selector({})}, "Capture:2[x] "},
        {"no elements", {}, ""},
    };
    for (const Row& row : rows) {
        AlsaMixerLayout layout = BuildAlsaMixerLayout(row.elements);
        EXPECT_EQ(Describe(layout), row.expected) << row.what;
        EXPECT_EQ(layout.bindings.size(), layout.model.Controls().size()) << row.what;
    }
}

TEST(PlatformMixerAlsa, ControlsKnowTheirElements) {
    std::vector<AlsaElementFacts> elements = {Playback("Master", 1), Capture("Capture"),
                                              Capture("Line"), Capture("Mic")};
    elements[0].playbackVolumeJoined = false;
    AlsaMixerLayout layout = BuildAlsaMixerLayout(elements);
    const auto& controls = layout.model.Controls();
    ASSERT_EQ(controls.size(), 7u);
    EXPECT_TRUE(controls[0].control.uniform); // a mono element has one value
    EXPECT_EQ(layout.bindings[0].kind, AlsaBindingKind::kPlaybackVolume);
    EXPECT_EQ(layout.bindings[1].kind, AlsaBindingKind::kPlaybackMute);
    EXPECT_EQ(layout.bindings[3].kind, AlsaBindingKind::kCaptureMute);
    EXPECT_EQ(layout.bindings[3].element, 1u);
    EXPECT_EQ(layout.bindings[4].kind, AlsaBindingKind::kCaptureSwitches);
    EXPECT_EQ(layout.bindings[4].itemElements, (std::vector<size_t>{2, 3}));
    EXPECT_EQ(layout.bindings[6].element, 3u);
}

TEST(PlatformMixerAlsa, MachineWithoutCardsHasNoMixers) {
    MixerSystem* system = GetMixerSystem();
    ASSERT_NE(system, nullptr);
    const uint32_t count = system->DeviceCount();
    MixerHandle mixer = 0;
    EXPECT_EQ(system->Open(count, nullptr, &mixer), MixerResult::kBadDeviceId);
    EXPECT_EQ(mixer, 0u);
    EXPECT_EQ(system->DeviceName(count), "");
    EXPECT_EQ(system->Close(mixer), MixerResult::kInvalidHandle);
    std::vector<MixerLine> lines;
    EXPECT_EQ(system->GetDestinations(mixer, &lines), MixerResult::kInvalidHandle);
    if (count == 0) {
        EXPECT_EQ(system->Open(0, nullptr, &mixer), MixerResult::kBadDeviceId);
    }
}
