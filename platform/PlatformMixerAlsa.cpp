// The machine's mixers through ALSA's simple mixer: one device per sound card, the card's
// elements mapped onto lines and controls, volumes scaled to 0-65535 from each element's
// range, and a watcher thread per open mixer that turns the card's events into notices.
#include "PlatformMixerAlsa.h"

#include "PlatformWindow.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Builds a plain description of a card's elements, turns it into a model of lines and controls
// plus a parallel list of bindings, and uses those bindings to move values between the model and
// ALSA. Load fills three lists that must stay in step: a binding names elements by their position
// in m_elements, and control id n belongs to binding n - 1. Read and Write look up the binding
// under m_lock and convert values on the way. The watcher thread shares that lock while it
// collects changes, but waits and posts notices without it. Shutdown must stop the watcher before
// the ALSA handle is closed.
constexpr uint32_t kMaxVolume = 65535;

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Matches the three letters anywhere and in any case, so "Front Mic Boost" counts. Writing the
// bound as i + 3 keeps names shorter than three bytes from wrapping the unsigned size.
bool HoldsMic(const std::string& name) {
    for (size_t i = 0; i + 3 <= name.size(); ++i)
        if (SameName(name.substr(i, 3), "mic")) return true;
    return false;
}

// The element of that name and index 0 that passes the test; SIZE_MAX when none does.
template <typename Test>
size_t FindElement(const std::vector<AlsaElementFacts>& elements, const char* name, Test test) {
    // The first match in list order wins. Further elements of the same name carry a higher index
    // and are passed over here.
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].index == 0 && SameName(elements[i].name, name) && test(elements[i]))
            return i;
    return SIZE_MAX;
}

// A binding is stored only when the model hands out a nonzero id. This keeps bindings[id - 1] the
// binding of control id, which Read, Write and HandleEvents rely on; a binding pushed for a
// refused control would shift those after it.
void AddControl(AlsaMixerLayout* layout, uint32_t line, MixerControlType type, bool uniform,
                AlsaBinding binding, std::vector<MixerItem> items, const std::string& name) {
    if (layout->model.AddControl(line, type, uniform, std::move(items), name) != 0)
        layout->bindings.push_back(std::move(binding));
}

// A playback line's volume and mute.
void AddPlaybackControls(AlsaMixerLayout* layout, uint32_t line, const AlsaElementFacts& facts,
                         size_t element) {
    if (facts.playbackVolume)
        AddControl(layout, line, MixerControlType::kVolume, facts.playbackVolumeJoined,
                   {AlsaBindingKind::kPlaybackVolume, element, {}}, {}, facts.name + " Volume");
    if (facts.playbackSwitch)
        AddControl(layout, line, MixerControlType::kMute, facts.playbackSwitchJoined,
                   {AlsaBindingKind::kPlaybackMute, element, {}}, {}, facts.name + " Mute");
}

// Picks the element that acts as the playback destination: "Master" if it has a volume or a
// switch, else the first element with a playback volume. With neither, the card gets no playback
// lines at all.
void AddPlayback(AlsaMixerLayout* layout, const std::vector<AlsaElementFacts>& elements) {
    auto playable = [](const AlsaElementFacts& e) { return e.playbackVolume || e.playbackSwitch; };
    size_t master = FindElement(elements, "Master", playable);
    if (master == SIZE_MAX)
        for (size_t i = 0; i < elements.size() && master == SIZE_MAX; ++i)
            if (elements[i].playbackVolume) master = i;
    if (master == SIZE_MAX) return;
    const AlsaElementFacts& destination = elements[master];
    const uint32_t line =
        layout->model.AddDestination(MixerTarget::kWaveOut, MixerComponent::kDestinationSpeakers,
                                     destination.playbackChannels, destination.name);
    AddPlaybackControls(layout, line, destination, master);
    const size_t pcm = FindElement(elements, "PCM", playable);
    // Without a "Master", the fallback may have picked PCM itself as the destination; it must not
    // then appear a second time as its own source.
    if (pcm == SIZE_MAX || pcm == master) return;
    const uint32_t source = layout->model.AddSource(
        line, MixerComponent::kSourceWaveOut, elements[pcm].playbackChannels, elements[pcm].name);
    AddPlaybackControls(layout, source, elements[pcm], pcm);
}

// The recording selector of the recording destination: the enumerated capture element as a
// mux, else the sources' capture switches as a mixer.
void AddSelector(AlsaMixerLayout* layout, const std::vector<AlsaElementFacts>& elements,
                 uint32_t line, const std::vector<std::pair<size_t, uint32_t>>& sources) {
    // Only the first enumerated capture element becomes the mux. When there is one, the function
    // returns before the capture switches are looked at, so a card gets a mux or a mixer control,
    // not both.
    for (size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i].captureEnum) continue;
        std::vector<MixerItem> items;
        for (const std::string& text : elements[i].items) {
            // Item order follows the element's own enumeration, so an item's position is also the
            // number ALSA uses for it. Texts that match no source element keep line id 0 but still
            // take their place.
            MixerItem item{text, 0};
            for (const auto& [element, source] : sources)
                if (item.lineId == 0 && SameName(elements[element].name, text))
                    item.lineId = source;
            items.push_back(item);
        }
        AddControl(layout, line, MixerControlType::kMux, true,
                   {AlsaBindingKind::kCaptureSelect, i, {}}, std::move(items), elements[i].name);
        return;
    }
    AlsaBinding binding{AlsaBindingKind::kCaptureSwitches, 0, {}};
    std::vector<MixerItem> items;
    for (const auto& [element, source] : sources) {
        if (!elements[element].captureSwitch) continue;
        // Both lists grow together, so item i of the control is the switch of itemElements[i].
        binding.itemElements.push_back(element);
        items.push_back({elements[element].name, source});
    }
    if (!items.empty())
        AddControl(layout, line, MixerControlType::kMixer, true, std::move(binding),
                   std::move(items), "Capture Sources");
}

// Creates the recording destination, then its source lines, then the selector, then the source
// volumes. The sources must exist before AddSelector runs, because the selector's items carry
// their line ids.
void AddRecording(AlsaMixerLayout* layout, const std::vector<AlsaElementFacts>& elements) {
    auto capturable = [](const AlsaElementFacts& e) { return e.captureVolume || e.captureSwitch; };
    const size_t capture = FindElement(elements, "Capture", capturable);
    std::vector<size_t> sourceElements;
    bool selector = false;
    for (size_t i = 0; i < elements.size(); ++i) {
        // An enumerated capture element chooses among sources and is not one itself. If "Capture"
        // was not found, capture is SIZE_MAX, which equals no index, so every other capturable
        // element becomes a source.
        if (elements[i].captureEnum)
            selector = true;
        else if (i != capture && capturable(elements[i]))
            sourceElements.push_back(i);
    }
    if (capture == SIZE_MAX && sourceElements.empty() && !selector) return;
    // A card may have sources or a selector but no "Capture" element. The destination is still
    // needed to hang them on, so it gets one channel and a made-up name, and no volume or mute of
    // its own.
    const uint32_t channels = capture == SIZE_MAX ? 1 : elements[capture].captureChannels;
    const uint32_t line = layout->model.AddDestination(
        MixerTarget::kWaveIn, MixerComponent::kDestinationWaveIn, channels,
        capture == SIZE_MAX ? "Capture" : elements[capture].name);
    if (capture != SIZE_MAX) {
        const AlsaElementFacts& facts = elements[capture];
        if (facts.captureVolume)
            AddControl(layout, line, MixerControlType::kVolume, facts.captureVolumeJoined,
                       {AlsaBindingKind::kCaptureVolume, capture, {}}, {}, facts.name + " Volume");
        if (facts.captureSwitch)
            AddControl(layout, line, MixerControlType::kMute, facts.captureSwitchJoined,
                       {AlsaBindingKind::kCaptureMute, capture, {}}, {}, facts.name + " Mute");
    }
    std::vector<std::pair<size_t, uint32_t>> sources; // element, line id
    for (size_t element : sourceElements) {
        const AlsaElementFacts& facts = elements[element];
        const MixerComponent component =
            HoldsMic(facts.name) ? MixerComponent::kSourceMicrophone : MixerComponent::kSourceLine;
        sources.emplace_back(
            element, layout->model.AddSource(line, component, facts.captureChannels, facts.name));
    }
    AddSelector(layout, elements, line, sources);
    // Sources get a volume here but no mute: their capture switches are offered, if at all,
    // through the mixer control made by AddSelector.
    for (const auto& [element, source] : sources)
        if (elements[element].captureVolume)
            AddControl(layout, source, MixerControlType::kVolume,
                       elements[element].captureVolumeJoined,
                       {AlsaBindingKind::kCaptureVolume, element, {}}, {},
                       elements[element].name + " Volume");
}

} // namespace

// Works on facts alone and touches no ALSA handle. The element numbers in the bindings are
// positions in the given vector, so the caller must keep its handles in the same order. Playback
// controls are added first and come first in the bindings.
AlsaMixerLayout BuildAlsaMixerLayout(const std::vector<AlsaElementFacts>& elements) {
    AlsaMixerLayout layout;
    AddPlayback(&layout, elements);
    AddRecording(&layout, elements);
    return layout;
}

namespace {

// Does nothing with the report; it exists to replace the library's default error printer.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The channels an element has in one direction, in ALSA's order.
std::vector<snd_mixer_selem_channel_id_t> ChannelsOf(snd_mixer_elem_t* element, bool playback) {
    std::vector<snd_mixer_selem_channel_id_t> channels;
    // The last channel id is itself valid, hence the inclusive bound. The position in the result,
    // not the ALSA id, is the channel number that stored values use.
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (playback ? snd_mixer_selem_has_playback_channel(element, channel)
                     : snd_mixer_selem_has_capture_channel(element, channel))
            channels.push_back(channel);
    }
    return channels;
}

// Copies what the layout needs out of an element, so that the layout can be built from plain data.
AlsaElementFacts FactsOf(snd_mixer_elem_t* element) {
    AlsaElementFacts facts;
    facts.name = snd_mixer_selem_get_name(element);
    facts.index = snd_mixer_selem_get_index(element);
    facts.playbackVolume = snd_mixer_selem_has_playback_volume(element) != 0;
    facts.playbackSwitch = snd_mixer_selem_has_playback_switch(element) != 0;
    facts.captureVolume = snd_mixer_selem_has_capture_volume(element) != 0;
    facts.captureSwitch = snd_mixer_selem_has_capture_switch(element) != 0;
    facts.playbackVolumeJoined = snd_mixer_selem_has_playback_volume_joined(element) != 0;
    facts.playbackSwitchJoined = snd_mixer_selem_has_playback_switch_joined(element) != 0;
    facts.captureVolumeJoined = snd_mixer_selem_has_capture_volume_joined(element) != 0;
    facts.captureSwitchJoined = snd_mixer_selem_has_capture_switch_joined(element) != 0;
    facts.playbackChannels = static_cast<uint32_t>(ChannelsOf(element, true).size());
    facts.captureChannels = static_cast<uint32_t>(ChannelsOf(element, false).size());
    if (snd_mixer_selem_is_enumerated(element) && snd_mixer_selem_is_enum_capture(element)) {
        facts.captureEnum = true;
        const int count = snd_mixer_selem_get_enum_items(element);
        for (int i = 0; i < count; ++i) {
            // The size passed is one less than the buffer, which leaves the last byte zero. If a
            // name cannot be read, an empty text is still added, since dropping it would shift the
            // later items away from their ALSA numbers.
            char text[128] = {};
            if (snd_mixer_selem_get_enum_item_name(element, unsigned(i), sizeof text - 1, text) < 0)
                text[0] = '\0';
            facts.items.emplace_back(text);
        }
    }
    return facts;
}

// The card numbers in ALSA's order.
std::vector<int> Cards() {
    std::vector<int> cards;
    // Starting from -1 asks for the first card, and ALSA sets -1 again after the last. Card
    // numbers may have gaps: with cards 0 and 2 present, device 1 is card 2.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0)
        cards.push_back(card);
    return cards;
}

// One open card. Load is called once before use; after that Read and Write may run beside the
// watcher. Shutdown can be repeated, and once it has run Read and Write return kError.
class AlsaMixerDevice final : public MixerDevice {
public:
    AlsaMixerDevice(WindowHandle notify, MixerHandle handle)
        : m_hNotify(notify), m_hMixer(handle) {}
    // Also cleans up after a Load that failed halfway. Destroying a thread object that is still
    // joinable would end the program, so the watcher must be joined here at the latest.
    ~AlsaMixerDevice() override { Shutdown(); }

    MixerResult Load(int card);
    MixerResult Read(const MixerModelControl& control, std::vector<uint32_t>* stored) override;
    MixerResult Write(const MixerModelControl& control,
                      const std::vector<uint32_t>& stored) override;
    void Shutdown() override;

private:
    // Static because ALSA takes a plain function pointer; the device comes back through the
    // element's private pointer.
    static int OnElement(snd_mixer_elem_t* element, unsigned int mask);
    void Watch();
    // Under m_lock: runs the card's pending events; the controls whose elements changed.
    bool HandleEvents(pollfd* fds, int count, std::vector<uint32_t>* controls);
    MixerResult ReadSwitchOrVolume(const AlsaBinding& binding, uint32_t storedChannels,
                                   std::vector<uint32_t>* stored);
    MixerResult WriteSwitchOrVolume(const AlsaBinding& binding,
                                    const std::vector<uint32_t>& stored);

    const WindowHandle m_hNotify;
    const MixerHandle m_hMixer;
    // Guards the ALSA handle: the caller's thread and the watcher both use it.
    std::mutex m_lock;
    snd_mixer_t* m_pMixer = nullptr;
    // Active elements in the order Load met them; owned by m_pMixer and invalid once it is closed.
    std::vector<snd_mixer_elem_t*> m_elements;
    // Entry i serves control id i + 1.
    std::vector<AlsaBinding> m_bindings;
    std::vector<size_t> m_changed; // elements changed by the events being handled
    // Set by OnElement and not cleared again; from then on Read and Write fail, because a removed
    // element's pointer in m_elements is no longer valid.
    bool m_bGone = false;          // the card went away
    // An eventfd that wakes the watcher out of its poll; -1 when there is none.
    int m_nStopEvent = -1;
    std::thread m_watcher;
};

MixerResult AlsaMixerDevice::Load(int card) {
    const std::string name = "hw:" + std::to_string(card);
    if (snd_mixer_open(&m_pMixer, 0) < 0) return MixerResult::kError;
    // Errors from here on leave the mixer open; the destructor closes it through Shutdown.
    if (snd_mixer_attach(m_pMixer, name.c_str()) < 0 ||
        snd_mixer_selem_register(m_pMixer, nullptr, nullptr) < 0 || snd_mixer_load(m_pMixer) < 0)
        return MixerResult::kError;
    std::vector<AlsaElementFacts> facts;
    for (snd_mixer_elem_t* element = snd_mixer_first_elem(m_pMixer); element != nullptr;
         element = snd_mixer_elem_next(element)) {
        // Skipped elements go into neither list, so m_elements and facts keep the same positions.
        if (!snd_mixer_selem_is_active(element)) continue;
        m_elements.push_back(element);
        facts.push_back(FactsOf(element));
        // ALSA keeps this raw pointer until the mixer is closed, so the device must stay at one
        // address while it is open.
        snd_mixer_elem_set_callback_private(element, this);
        snd_mixer_elem_set_callback(element, OnElement);
    }
    AlsaMixerLayout layout = BuildAlsaMixerLayout(facts);
    m_model = std::move(layout.model);
    m_bindings = std::move(layout.bindings);
    m_nStopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nStopEvent < 0) return MixerResult::kError;
    // Started last, because the thread reads the elements, bindings and stop event without waiting
    // for Load. With no window to notify there is nothing to post, so no thread is made.
    if (m_hNotify != nullptr) m_watcher = std::thread([this] { Watch(); });
    return MixerResult::kOk;
}

// The watcher is joined before m_lock is taken: it takes that lock itself, and joining while
// holding it could deadlock. After the join no further notice can be posted, and the descriptor
// and mixer can be closed without the thread still using them. A second call finds no thread, -1
// and null, and does nothing.
void AlsaMixerDevice::Shutdown() {
    if (m_watcher.joinable()) {
        uint64_t one = 1;
        // The event only needs to become readable; a full counter is readable already.
        [[maybe_unused]] ssize_t n = write(m_nStopEvent, &one, sizeof one);
        m_watcher.join();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_nStopEvent >= 0) close(m_nStopEvent);
    m_nStopEvent = -1;
    if (m_pMixer != nullptr) snd_mixer_close(m_pMixer);
    m_pMixer = nullptr;
    m_elements.clear();
}

int AlsaMixerDevice::OnElement(snd_mixer_elem_t* element, unsigned int mask) {
    auto* device = static_cast<AlsaMixerDevice*>(snd_mixer_elem_get_callback_private(element));
    if (device == nullptr) return 0;
    // Runs inside snd_mixer_handle_events, with m_lock held by the watcher.
    if (mask == SND_CTL_EVENT_MASK_REMOVE) {
        // The remove mask has every bit set, so it must be compared whole and before the value bit
        // is tested; otherwise a removal would pass for a value change.
        device->m_bGone = true;
        return 0;
    }
    if ((mask & SND_CTL_EVENT_MASK_VALUE) == 0) return 0;
    auto found = std::find(device->m_elements.begin(), device->m_elements.end(), element);
    if (found != device->m_elements.end())
        device->m_changed.push_back(size_t(found - device->m_elements.begin()));
    return 0;
}

// Needs fds as the last poll filled them, without the stop event's slot. False tells Watch to end:
// the card reported an error, or an element was removed.
bool AlsaMixerDevice::HandleEvents(pollfd* fds, int count, std::vector<uint32_t>* controls) {
    unsigned short revents = 0;
    if (m_pMixer == nullptr || m_bGone ||
        snd_mixer_poll_descriptors_revents(m_pMixer, fds, unsigned(count), &revents) < 0 ||
        (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return false;
    // OnElement appends to this list during snd_mixer_handle_events, so the previous round's
    // entries must go first.
    m_changed.clear();
    if ((revents & POLLIN) != 0 && snd_mixer_handle_events(m_pMixer) < 0) return false;
    // One element can serve several controls: if the volume is binding 0 and the mute is binding 1
    // on the same element, a change reports ids 1 and 2. The break keeps a control from being
    // reported twice in one round.
    for (size_t i = 0; i < m_bindings.size(); ++i) {
        const AlsaBinding& binding = m_bindings[i];
        for (size_t element : m_changed)
            if (binding.element == element ||
                std::count(binding.itemElements.begin(), binding.itemElements.end(), element)) {
                controls->push_back(static_cast<uint32_t>(i + 1));
                break;
            }
    }
    return !m_bGone;
}

void AlsaMixerDevice::Watch() {
    for (;;) {
        // Slot 0 is kept for the stop event and the card's descriptors follow it. The list is
        // rebuilt each round, under the lock because it reads the mixer.
        std::vector<pollfd> fds(1);
        {
            std::lock_guard<std::mutex> hold(m_lock);
            const int count = m_pMixer == nullptr ? 0 : snd_mixer_poll_descriptors_count(m_pMixer);
            if (count > 0) {
                fds.resize(size_t(count) + 1);
                if (snd_mixer_poll_descriptors(m_pMixer, fds.data() + 1, unsigned(count)) < 0)
                    fds.resize(1);
            }
        }
        fds[0] = {m_nStopEvent, POLLIN, 0};
        // Waits without m_lock, so Read, Write and other callers are not held up while the card is
        // quiet.
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request wins over card events that arrived with it. With no card descriptors the
        // stop event is all there is to wait for.
        if (fds[0].revents != 0 || fds.size() == 1) return;
        std::vector<uint32_t> controls;
        bool alive = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            alive = HandleEvents(fds.data() + 1, int(fds.size() - 1), &controls);
        }
        // Posted after the lock is released, and before the alive test, so changes gathered in the
        // same round as a removal are still reported.
        for (uint32_t control : controls)
            PostToWindow(m_hNotify, kMessageMixerControlChange, m_hMixer, intptr_t(control));
        if (!alive) return;
    }
}

// Scales down by truncation: in a range of 0 to 87, level 43 gives 43 * 65535 / 87 = 32390. An
// empty range gives 0 rather than a division by zero, and the 64-bit product holds where long has
// 32 bits.
uint32_t ToStored(long value, long minimum, long maximum) {
    if (maximum <= minimum) return 0;
    value = std::clamp(value, minimum, maximum);
    return static_cast<uint32_t>(int64_t(value - minimum) * kMaxVolume / (maximum - minimum));
}

// Rounds to the nearest level to undo the truncation in ToStored: 32390 in a range of 0 to 87
// gives (32390 * 87 + 32767) / 65535 = 43 again, where plain division would give 42. Values above
// 65535 count as 65535.
long FromStored(uint32_t value, long minimum, long maximum) {
    if (maximum <= minimum) return minimum;
    const int64_t span = int64_t(maximum) - minimum;
    return static_cast<long>(
        minimum + (int64_t(std::min(value, kMaxVolume)) * span + kMaxVolume / 2) / kMaxVolume);
}

// The caller holds m_lock. For a switch the range stays 0 to 0 and is not used.
MixerResult AlsaMixerDevice::ReadSwitchOrVolume(const AlsaBinding& binding, uint32_t storedChannels,
                                                std::vector<uint32_t>* stored) {
    snd_mixer_elem_t* element = m_elements[binding.element];
    const bool playback = binding.kind == AlsaBindingKind::kPlaybackVolume ||
                          binding.kind == AlsaBindingKind::kPlaybackMute;
    const bool volume = binding.kind == AlsaBindingKind::kPlaybackVolume ||
                        binding.kind == AlsaBindingKind::kCaptureVolume;
    std::vector<snd_mixer_selem_channel_id_t> channels = ChannelsOf(element, playback);
    // Besides having nothing to read, an empty list would make the size() - 1 below wrap.
    if (channels.empty()) return MixerResult::kError;
    long minimum = 0, maximum = 0;
    if (volume &&
        (playback ? snd_mixer_selem_get_playback_volume_range(element, &minimum, &maximum)
                  : snd_mixer_selem_get_capture_volume_range(element, &minimum, &maximum)) < 0)
        return MixerResult::kError;
    stored->clear();
    // If more entries are wanted than the element has channels, the last channel is repeated; a
    // single entry reads the first channel alone.
    for (uint32_t i = 0; i < storedChannels; ++i) {
        const snd_mixer_selem_channel_id_t channel =
            channels[std::min<size_t>(i, channels.size() - 1)];
        long value = 0;
        int on = 0;
        int error = volume
                        ? (playback ? snd_mixer_selem_get_playback_volume(element, channel, &value)
                                    : snd_mixer_selem_get_capture_volume(element, channel, &value))
                        : (playback ? snd_mixer_selem_get_playback_switch(element, channel, &on)
                                    : snd_mixer_selem_get_capture_switch(element, channel, &on));
        if (error < 0) return MixerResult::kError;
        // An ALSA switch is on when sound passes, while a mute control is 1 when it does not, so
        // the value is turned round.
        stored->push_back(volume ? ToStored(value, minimum, maximum) : (on != 0 ? 0u : 1u));
    }
    return MixerResult::kOk;
}

MixerResult AlsaMixerDevice::Read(const MixerModelControl& control, std::vector<uint32_t>* stored) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pMixer == nullptr || m_bGone) return MixerResult::kError;
    const AlsaBinding& binding = m_bindings[control.control.controlId - 1];
    if (binding.kind == AlsaBindingKind::kCaptureSelect) {
        unsigned int chosen = 0;
        if (snd_mixer_selem_get_enum_item(m_elements[binding.element], SND_MIXER_SCHN_FRONT_LEFT,
                                          &chosen) < 0)
            return MixerResult::kError;
        // A chosen item 2 out of 4 becomes 0, 0, 1, 0. A number beyond the list leaves zeros
        // throughout.
        stored->assign(control.StoredCount(), 0);
        if (chosen < stored->size()) (*stored)[chosen] = 1;
        return MixerResult::kOk;
    }
    if (binding.kind == AlsaBindingKind::kCaptureSwitches) {
        // Unlike a mute, these are stored as ALSA has them: 1 means the source is being recorded.
        // The front left channel speaks for the whole element.
        stored->clear();
        for (size_t element : binding.itemElements) {
            int on = 0;
            if (snd_mixer_selem_get_capture_switch(m_elements[element], SND_MIXER_SCHN_FRONT_LEFT,
                                                   &on) < 0)
                return MixerResult::kError;
            stored->push_back(on != 0 ? 1 : 0);
        }
        return MixerResult::kOk;
    }
    return ReadSwitchOrVolume(binding, control.StoredChannels(), stored);
}

// The caller holds m_lock and has made sure stored is not empty. Channels are set one after
// another, so an error leaves the earlier ones changed.
MixerResult AlsaMixerDevice::WriteSwitchOrVolume(const AlsaBinding& binding,
                                                 const std::vector<uint32_t>& stored) {
    snd_mixer_elem_t* element = m_elements[binding.element];
    const bool playback = binding.kind == AlsaBindingKind::kPlaybackVolume ||
                          binding.kind == AlsaBindingKind::kPlaybackMute;
    const bool volume = binding.kind == AlsaBindingKind::kPlaybackVolume ||
                        binding.kind == AlsaBindingKind::kCaptureVolume;
    std::vector<snd_mixer_selem_channel_id_t> channels = ChannelsOf(element, playback);
    long minimum = 0, maximum = 0;
    if (volume &&
        (playback ? snd_mixer_selem_get_playback_volume_range(element, &minimum, &maximum)
                  : snd_mixer_selem_get_capture_volume_range(element, &minimum, &maximum)) < 0)
        return MixerResult::kError;
    // One stored entry stands for every channel; else entry i for channel i.
    for (size_t i = 0; i < channels.size(); ++i) {
        // When stored is shorter than the channel list, its last entry is repeated: two entries on
        // three channels are used as 0, 1, 1.
        const uint32_t value = stored[stored.size() == 1 ? 0 : std::min(i, stored.size() - 1)];
        // For a switch the range is still 0 to 0, so this yields 0 and goes unused.
        const long level = FromStored(value, minimum, maximum);
        const int on = value != 0 ? 0 : 1;
        int error =
            volume ? (playback ? snd_mixer_selem_set_playback_volume(element, channels[i], level)
                               : snd_mixer_selem_set_capture_volume(element, channels[i], level))
                   : (playback ? snd_mixer_selem_set_playback_switch(element, channels[i], on)
                               : snd_mixer_selem_set_capture_switch(element, channels[i], on));
        if (error < 0) return MixerResult::kError;
    }
    return MixerResult::kOk;
}

MixerResult AlsaMixerDevice::Write(const MixerModelControl& control,
                                   const std::vector<uint32_t>& stored) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pMixer == nullptr || m_bGone || stored.empty()) return MixerResult::kError;
    const AlsaBinding& binding = m_bindings[control.control.controlId - 1];
    if (binding.kind == AlsaBindingKind::kCaptureSelect) {
        // The first entry equal to 1 decides; later ones are ignored. Its position is the item
        // number to set.
        auto chosen = std::find(stored.begin(), stored.end(), 1u);
        if (chosen == stored.end()) return MixerResult::kInvalidValue; // a mux always has one
        const auto item = static_cast<unsigned int>(chosen - stored.begin());
        snd_mixer_elem_t* element = m_elements[binding.element];
        unsigned int ignored = 0;
        for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
            const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
            // Reading first probes whether the channel exists: the first one that cannot be read
            // ends the loop without an error, while a failed write is reported.
            if (snd_mixer_selem_get_enum_item(element, channel, &ignored) < 0) break;
            if (snd_mixer_selem_set_enum_item(element, channel, item) < 0)
                return MixerResult::kError;
        }
        return MixerResult::kOk;
    }
    if (binding.kind == AlsaBindingKind::kCaptureSwitches) {
        // The shorter of the two lists sets the limit. Each switch is set on all its channels, and
        // those set before a failure stay set.
        for (size_t i = 0; i < binding.itemElements.size() && i < stored.size(); ++i)
            if (snd_mixer_selem_set_capture_switch_all(m_elements[binding.itemElements[i]],
                                                       stored[i] != 0 ? 1 : 0) < 0)
                return MixerResult::kError;
        return MixerResult::kOk;
    }
    return WriteSwitchOrVolume(binding, stored);
}

// Device numbers are positions in the card list, which is read afresh on each call, so a card that
// comes or goes can change which device a number means.
class AlsaMixerSystem final : public ModelMixerSystem {
public:
    uint32_t DeviceCount() override {
        Initialise();
        return static_cast<uint32_t>(Cards().size());
    }

    std::string DeviceName(uint32_t device) override {
        Initialise();
        const std::vector<int> cards = Cards();
        if (device >= cards.size()) return {};
        char* name = nullptr;
        if (snd_card_get_name(cards[device], &name) < 0 || name == nullptr) return {};
        std::string text(name);
        // ALSA allocates the name with malloc and leaves it to the caller, so it is copied and
        // then freed.
        free(name);
        return text;
    }

protected:
    MixerResult OpenDevice(uint32_t device, WindowHandle notify, MixerHandle handle,
                           std::shared_ptr<MixerDevice>* opened) override {
        Initialise();
        const std::vector<int> cards = Cards();
        if (device >= cards.size()) return MixerResult::kBadDeviceId;
        // If Load fails, dropping this pointer runs the destructor, which closes whatever was
        // opened, and *opened is left untouched.
        auto mixer = std::make_shared<AlsaMixerDevice>(notify, handle);
        MixerResult result = mixer->Load(cards[device]);
        if (result != MixerResult::kOk) return result;
        *opened = std::move(mixer);
        return MixerResult::kOk;
    }

private:
    // ALSA reports on stderr every control it cannot open; that is not the user's business.
    void Initialise() {
        // The handler applies to the whole process, so once is enough. The public calls run this
        // before their first ALSA call, so that no report gets out earlier.
        std::call_once(m_once, [] { snd_lib_error_set_handler(QuietAlsa); });
    }
    std::once_flag m_once;
};

} // namespace

// Created on the first call, which the language makes thread-safe for a local static. The caller
// does not own the object and must not delete it.
MixerSystem* GetMixerSystem() {
    static AlsaMixerSystem system;
    return &system;
}

} // namespace platform
