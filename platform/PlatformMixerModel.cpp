// The mixer model, the handle bookkeeping shared by the mixer families, and the manual
// family for tests.
#include "PlatformMixerModel.h"

#include "PlatformWindow.h"

#include <algorithm>
#include <stdexcept>

namespace platform {

namespace {

// Keeps a mixer's lines and controls as flat lists addressed by id, converts control values
// between the caller's channel count and the device's, and maps handles to open devices. A value
// call finds the device by handle, then the control in that device's model; a read fetches the
// stored entries and then fits them to the caller, while a write checks and converts before the
// device is touched. The manual family plugs in at the bottom through OpenDevice and a
// MixerDevice, with its units, values and open list in one State behind one mutex. That mutex and
// the handle table's are not held together, because opening and shutting down a device happen
// outside the table's lock.
constexpr uint32_t kMaxVolume = 65535;

// Process-wide, so that no two mixers of any family ever share a handle.
std::atomic<MixerHandle> g_nextHandle{1};

// True when the caller's counts fit the control: channels 1 or the line's count, items the
// control's, and size entries in all.
bool CountsFit(const MixerModelControl& control, uint32_t channels, uint32_t items, size_t size) {
    // The item count must match exactly, so a control without items accepts only 0.
    if (items != control.control.items) return false;
    // The line's count is accepted even for a uniform control, which stores one channel; Rechannel
    // bridges the difference. Zero channels fail here, because AddDestination gives each line at
    // least one, and that keeps Rechannel from dividing by zero.
    if (channels != 1 && channels != control.lineChannels) return false;
    return size == size_t(channels) * std::max<uint32_t>(items, 1);
}

// Converts entries between channel counts item by item: copies when the counts agree,
// averages down to one channel, repeats one channel over many.
std::vector<uint32_t> Rechannel(const std::vector<uint32_t>& from, uint32_t fromChannels,
                                uint32_t toChannels, uint32_t slots) {
    std::vector<uint32_t> to(size_t(toChannels) * slots, 0);
    for (uint32_t item = 0; item < slots; ++item) {
        // Entries lie item by item with the channels of one item together, so with two channels
        // item 1 starts at entry 2. Nothing checks bounds here; the callers compare the length
        // first.
        const uint32_t* in = from.data() + size_t(item) * fromChannels;
        uint32_t* out = to.data() + size_t(item) * toChannels;
        if (fromChannels == toChannels) {
            std::copy(in, in + fromChannels, out);
        } else if (toChannels == 1) {
            // Summed in 64 bits because entries are arbitrary 32-bit numbers when a caller's
            // values come through here, ahead of clamping.
            uint64_t sum = 0;
            for (uint32_t c = 0; c < fromChannels; ++c)
                sum += in[c];
            // The division rounds down: 10000 and 20001 give 15000, and a switch pair of 1 and 0
            // gives 0.
            out[0] = static_cast<uint32_t>(sum / fromChannels);
        } else {
            // Reached only with one source channel, since both counts are either 1 or the line's
            // own count, so in[0] is the item's whole value.
            std::fill(out, out + toChannels, in[0]);
        }
    }
    return to;
}

} // namespace

// The length that a device's entries must have, and the one MixerValuesForCaller insists on. A
// uniform mute on a stereo line has 1 entry, the same control without uniform 2.
size_t MixerModelControl::StoredCount() const {
    return size_t(StoredChannels()) * std::max<uint32_t>(control.items, 1);
}

// ---- the model

uint32_t MixerModel::AddDestination(MixerTarget target, MixerComponent component, uint32_t channels,
                                    std::string name) {
    Line line;
    // The id is the position plus one, which lets FindLine index directly. Lines must therefore
    // never be removed or reordered.
    line.line.lineId = static_cast<uint32_t>(m_lines.size() + 1);
    line.line.target = target;
    line.line.component = component;
    line.line.channels = std::max<uint32_t>(channels, 1);
    line.line.name = std::move(name);
    m_lines.push_back(std::move(line));
    return m_lines.back().line.lineId;
}

// Adds the line as if it were a destination and then ties it to its parent, so sources and
// destinations share one run of ids.
uint32_t MixerModel::AddSource(uint32_t destinationLineId, MixerComponent component,
                               uint32_t channels, std::string name) {
    const Line* destination = FindLine(destinationLineId);
    // A source cannot be the parent of another source; the tree is two levels deep.
    if (destination == nullptr || destination->destination != 0) return 0;
    // Copied out before AddDestination appends to m_lines, which may move the lines and leave the
    // destination pointer dangling.
    const MixerTarget target = destination->line.target;
    const uint32_t id = AddDestination(target, component, channels, std::move(name));
    m_lines.back().destination = destinationLineId;
    return id;
}

uint32_t MixerModel::AddControl(uint32_t lineId, MixerControlType type, bool uniform,
                                std::vector<MixerItem> items, std::string name) {
    const Line* line = FindLine(lineId);
    if (line == nullptr) return 0;
    MixerModelControl control;
    control.control.controlId = static_cast<uint32_t>(m_controls.size() + 1);
    control.control.type = type;
    // With one channel there is nothing to set apart, so the control counts as uniform whatever
    // the caller passed.
    control.control.uniform = uniform || line->line.channels == 1;
    control.control.name = std::move(name);
    control.lineId = lineId;
    // A copy of the line's count, so that the value conversions need only the control and not the
    // model.
    control.lineChannels = line->line.channels;
    if (type == MixerControlType::kMux || type == MixerControlType::kMixer) {
        control.items = std::move(items);
        // The published count comes from the list itself, so the two agree; for other types both
        // stay empty and the value code treats them as one slot.
        control.control.items = static_cast<uint32_t>(control.items.size());
    }
    m_controls.push_back(std::move(control));
    return m_controls.back().control.controlId;
}

const MixerModel::Line* MixerModel::FindLine(uint32_t lineId) const {
    // Id 0 is refused before the subtraction below, where it would wrap around. It also serves as
    // the "no such line" answer of AddSource.
    if (lineId == 0 || lineId > m_lines.size()) return nullptr;
    return &m_lines[lineId - 1];
}

const MixerModelControl* MixerModel::FindControl(uint32_t controlId) const {
    if (controlId == 0 || controlId > m_controls.size()) return nullptr;
    return &m_controls[controlId - 1];
}

MixerResult MixerModel::GetDestinations(std::vector<MixerLine>* lines) const {
    lines->clear();
    for (const Line& line : m_lines)
        if (line.destination == 0) lines->push_back(line.line);
    return MixerResult::kOk;
}

MixerResult MixerModel::GetSources(uint32_t destinationLineId,
                                   std::vector<MixerLine>* lines) const {
    // Cleared before the lookup, so a failed call leaves an empty list and not the caller's old
    // one.
    lines->clear();
    const Line* destination = FindLine(destinationLineId);
    // Id 0 has to fail here: each destination carries 0 as its parent, so the loop below would
    // otherwise list the destinations as sources.
    if (destination == nullptr || destination->destination != 0) return MixerResult::kInvalidLine;
    for (const Line& line : m_lines)
        if (line.destination == destinationLineId) lines->push_back(line.line);
    return MixerResult::kOk;
}

MixerResult MixerModel::GetControls(uint32_t lineId, std::vector<MixerControl>* controls) const {
    controls->clear();
    if (FindLine(lineId) == nullptr) return MixerResult::kInvalidLine;
    for (const MixerModelControl& control : m_controls)
        if (control.lineId == lineId) controls->push_back(control.control);
    return MixerResult::kOk;
}

// A control that is neither a mux nor a mixer succeeds with an empty list; only an unknown id is
// an error.
MixerResult MixerModel::GetItems(uint32_t controlId, std::vector<MixerItem>* items) const {
    items->clear();
    const MixerModelControl* control = FindControl(controlId);
    if (control == nullptr) return MixerResult::kInvalidControl;
    *items = control->items;
    return MixerResult::kOk;
}

MixerResult MixerValuesForCaller(const MixerModelControl& control, uint32_t channels,
                                 uint32_t items, const std::vector<uint32_t>& stored,
                                 std::vector<uint32_t>* values) {
    const uint32_t slots = std::max<uint32_t>(control.control.items, 1);
    // The size handed to CountsFit is computed from the same counts, so it tests only channels and
    // items. The device's own entries are measured separately, because Rechannel would read past a
    // short vector.
    if (!CountsFit(control, channels, items, size_t(channels) * slots) ||
        stored.size() != control.StoredCount())
        return MixerResult::kInvalidValue;
    *values = Rechannel(stored, control.StoredChannels(), channels, slots);
    return MixerResult::kOk;
}

MixerResult MixerValuesForDevice(const MixerModelControl& control, uint32_t channels,
                                 uint32_t items, const std::vector<uint32_t>& values,
                                 std::vector<uint32_t>* stored) {
    if (!CountsFit(control, channels, items, values.size())) return MixerResult::kInvalidValue;
    const uint32_t slots = std::max<uint32_t>(control.control.items, 1);
    *stored = Rechannel(values, channels, control.StoredChannels(), slots);
    // Limits apply after the channel conversion, so the average uses the caller's raw numbers:
    // 100000 and 0 on a uniform volume become 50000, whereas clamping first would give 32767.
    for (uint32_t& value : *stored)
        value = control.control.type == MixerControlType::kVolume ? std::min(value, kMaxVolume)
                                                                  : (value != 0 ? 1 : 0);
    return MixerResult::kOk;
}

// ---- handles

std::shared_ptr<MixerDevice> ModelMixerSystem::Find(MixerHandle mixer) {
    // The returned shared pointer keeps the device alive after the lock is released, so a Close on
    // another thread cannot destroy it in the middle of a call.
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_open.find(mixer);
    return found == m_open.end() ? nullptr : found->second;
}

MixerResult ModelMixerSystem::Open(uint32_t device, WindowHandle notify, MixerHandle* mixer) {
    // Drawn before the device exists because the device needs it for its notices. A failed open
    // uses the number up, so handles may have gaps, and 0 is not handed out first since counting
    // starts at 1.
    const MixerHandle handle = g_nextHandle.fetch_add(1);
    std::shared_ptr<MixerDevice> opened;
    // Runs without m_lock, so a slow open does not hold up calls on other mixers. The caller's
    // handle is written only once the device is in the table.
    MixerResult result = OpenDevice(device, notify, handle, &opened);
    if (result != MixerResult::kOk) return result;
    if (opened == nullptr) return MixerResult::kError;
    std::lock_guard<std::mutex> hold(m_lock);
    m_open[handle] = std::move(opened);
    *mixer = handle;
    return MixerResult::kOk;
}

MixerResult ModelMixerSystem::Close(MixerHandle mixer) {
    std::shared_ptr<MixerDevice> device;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_open.find(mixer);
        if (found == m_open.end()) return MixerResult::kInvalidHandle;
        // Taking the entry out under the lock means that of two concurrent closes one gets the
        // device and the other kInvalidHandle, so Shutdown runs once per handle.
        device = std::move(found->second);
        m_open.erase(found);
    }
    // Called outside the lock, since a family may take its own lock here. A call that found the
    // device earlier may still be reading or writing it.
    device->Shutdown();
    return MixerResult::kOk;
}

MixerResult ModelMixerSystem::GetDestinations(MixerHandle mixer, std::vector<MixerLine>* lines) {
    std::shared_ptr<MixerDevice> device = Find(mixer);
    if (device == nullptr) return MixerResult::kInvalidHandle;
    return device->Model().GetDestinations(lines);
}

MixerResult ModelMixerSystem::GetSources(MixerHandle mixer, uint32_t destinationLineId,
                                         std::vector<MixerLine>* lines) {
    std::shared_ptr<MixerDevice> device = Find(mixer);
    if (device == nullptr) return MixerResult::kInvalidHandle;
    return device->Model().GetSources(destinationLineId, lines);
}

MixerResult ModelMixerSystem::GetControls(MixerHandle mixer, uint32_t lineId,
                                          std::vector<MixerControl>* controls) {
    std::shared_ptr<MixerDevice> device = Find(mixer);
    if (device == nullptr) return MixerResult::kInvalidHandle;
    return device->Model().GetControls(lineId, controls);
}

MixerResult ModelMixerSystem::GetItems(MixerHandle mixer, uint32_t controlId,
                                       std::vector<MixerItem>* items) {
    std::shared_ptr<MixerDevice> device = Find(mixer);
    if (device == nullptr) return MixerResult::kInvalidHandle;
    return device->Model().GetItems(controlId, items);
}

MixerResult ModelMixerSystem::GetValues(MixerHandle mixer, uint32_t controlId, uint32_t channels,
                                        uint32_t items, std::vector<uint32_t>* values) {
    std::shared_ptr<MixerDevice> device = Find(mixer);
    if (device == nullptr) return MixerResult::kInvalidHandle;
    // The pointer leads into the device's model and stays usable because the local shared pointer
    // holds the device.
    const MixerModelControl* control = device->Model().FindControl(controlId);
    if (control == nullptr) return MixerResult::kInvalidControl;
    std::vector<uint32_t> stored;
    // The device hands over all entries in its own layout; the caller's counts are checked only
    // afterwards, so a device error is reported ahead of a bad count.
    MixerResult result = device->Read(*control, &stored);
    if (result != MixerResult::kOk) return result;
    return MixerValuesForCaller(*control, channels, items, stored, values);
}

MixerResult ModelMixerSystem::SetValues(MixerHandle mixer, uint32_t controlId, uint32_t channels,
                                        uint32_t items, const std::vector<uint32_t>& values) {
    std::shared_ptr<MixerDevice> device = Find(mixer);
    if (device == nullptr) return MixerResult::kInvalidHandle;
    const MixerModelControl* control = device->Model().FindControl(controlId);
    if (control == nullptr) return MixerResult::kInvalidControl;
    std::vector<uint32_t> stored;
    // Counts are checked and values limited before Write, so a refused call changes nothing and
    // the device receives a full set of entries in its own layout.
    MixerResult result = MixerValuesForDevice(*control, channels, items, values, &stored);
    if (result != MixerResult::kOk) return result;
    return device->Write(*control, stored);
}

// ---- the manual family

struct ManualMixerSystem::State {
    struct Unit {
        std::string name;
        MixerModel model;
        bool failOpen = false;
        std::map<uint32_t, std::vector<uint32_t>> values; // by control id
    };
    struct Opened {
        MixerHandle handle = 0;
        uint32_t device = 0;
        WindowHandle notify = nullptr;
    };
    // Guards all the members below. UnitOf and ValuesOf do not take it themselves; their callers
    // must already hold it.
    std::mutex lock;
    std::vector<Unit> units;
    std::vector<uint32_t> attempts;
    std::vector<Opened> opened;

    Unit& UnitOf(uint32_t device) {
        if (device >= units.size()) throw std::out_of_range("no such manual mixer device");
        return units[device];
    }
    // Zeros until the control was first set.
    std::vector<uint32_t>& ValuesOf(Unit& unit, const MixerModelControl& control) {
        std::vector<uint32_t>& values = unit.values[control.control.controlId];
        // A missing entry and one of the wrong length are treated alike and become zeros, so
        // readers can rely on StoredCount entries. The reference returned points into the unit's
        // map, which lets Write assign through it.
        if (values.size() != control.StoredCount()) values.assign(control.StoredCount(), 0);
        return values;
    }
};

class ManualMixerSystem::Device final : public MixerDevice {
public:
    Device(std::shared_ptr<State> state, uint32_t device, MixerHandle handle)
        : m_pState(std::move(state)), m_nDevice(device), m_hMixer(handle) {
        // Takes no lock because OpenDevice already holds it, and locking a std::mutex twice on one
        // thread is not allowed. The model is copied, so later additions to the unit's model do
        // not show in mixers already open.
        m_model = m_pState->units[device].model;
    }
    MixerResult Read(const MixerModelControl& control, std::vector<uint32_t>* stored) override {
        // Values belong to the unit and not to this object, so all open mixers of one device see
        // each other's writes.
        std::lock_guard<std::mutex> hold(m_pState->lock);
        *stored = m_pState->ValuesOf(m_pState->units[m_nDevice], control);
        return MixerResult::kOk;
    }
    MixerResult Write(const MixerModelControl& control,
                      const std::vector<uint32_t>& stored) override {
        std::lock_guard<std::mutex> hold(m_pState->lock);
        m_pState->ValuesOf(m_pState->units[m_nDevice], control) = stored;
        return MixerResult::kOk;
    }
    void Shutdown() override {
        std::lock_guard<std::mutex> hold(m_pState->lock);
        auto& opened = m_pState->opened;
        // Matched by handle, as several mixers may be open on the same device. FireChange calls
        // that start later no longer find this one.
        opened.erase(std::remove_if(opened.begin(), opened.end(),
                                    [&](const State::Opened& o) { return o.handle == m_hMixer; }),
                     opened.end());
    }

private:
    // Shared with the system, so the units stay valid for a device that outlives it.
    std::shared_ptr<State> m_pState;
    uint32_t m_nDevice;
    MixerHandle m_hMixer;
};

ManualMixerSystem::ManualMixerSystem() : m_pState(std::make_shared<State>()) {}
ManualMixerSystem::~ManualMixerSystem() = default;

uint32_t ManualMixerSystem::DeviceCount() {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    return static_cast<uint32_t>(m_pState->units.size());
}

std::string ManualMixerSystem::DeviceName(uint32_t device) {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    // An unknown number gives an empty name here, unlike the calls that go through UnitOf and
    // throw.
    return device < m_pState->units.size() ? m_pState->units[device].name : std::string();
}

uint32_t ManualMixerSystem::AddDevice(std::string name) {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    m_pState->units.push_back({});
    m_pState->units.back().name = std::move(name);
    // Units are only ever appended, so a device number remains its index for good.
    return static_cast<uint32_t>(m_pState->units.size() - 1);
}

MixerModel& ManualMixerSystem::Model(uint32_t device) {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    // The reference is used after the lock is released, and a later AddDevice can move the units,
    // so fetch it again after adding a device.
    return m_pState->UnitOf(device).model;
}

void ManualMixerSystem::SetOpenFailure(uint32_t device, bool fail) {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    m_pState->UnitOf(device).failOpen = fail;
}

std::vector<uint32_t> ManualMixerSystem::OpenAttempts() {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    return m_pState->attempts;
}

uint32_t ManualMixerSystem::OpenMixers() {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    return static_cast<uint32_t>(m_pState->opened.size());
}

std::vector<uint32_t> ManualMixerSystem::Values(uint32_t device, uint32_t controlId) {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    // An unknown device throws, while an unknown control yields an empty list. The result is a
    // copy that later writes do not change.
    State::Unit& unit = m_pState->UnitOf(device);
    const MixerModelControl* control = unit.model.FindControl(controlId);
    if (control == nullptr) return {};
    return m_pState->ValuesOf(unit, *control);
}

void ManualMixerSystem::SetValuesByHand(uint32_t device, uint32_t controlId,
                                        std::vector<uint32_t> stored) {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    // Stored as given, without clamping or a count check. A list of the wrong length is replaced
    // by zeros at the next read: one entry for a non-uniform stereo volume reads back as 0, 0.
    m_pState->UnitOf(device).values[controlId] = std::move(stored);
}

uint32_t ManualMixerSystem::FireChange(uint32_t device, uint32_t controlId) {
    std::vector<State::Opened> targets;
    {
        std::lock_guard<std::mutex> hold(m_pState->lock);
        for (const State::Opened& opened : m_pState->opened)
            if (opened.device == device && opened.notify != nullptr) targets.push_back(opened);
    }
    // Counts posts that succeeded. Mixers opened without a window were left out above, so two open
    // mixers of which one has no window give at most 1.
    uint32_t posted = 0;
    for (const State::Opened& target : targets)
        if (PostToWindow(target.notify, kMessageMixerControlChange, target.handle,
                         static_cast<intptr_t>(controlId)))
            ++posted;
    return posted;
}

MixerResult ManualMixerSystem::OpenDevice(uint32_t device, WindowHandle notify, MixerHandle handle,
                                          std::shared_ptr<MixerDevice>* opened) {
    std::lock_guard<std::mutex> hold(m_pState->lock);
    // Recorded ahead of both checks, so that refused opens appear in OpenAttempts too.
    m_pState->attempts.push_back(device);
    if (device >= m_pState->units.size()) return MixerResult::kBadDeviceId;
    if (m_pState->units[device].failOpen) return MixerResult::kError;
    *opened = std::make_shared<Device>(m_pState, device, handle);
    // Entered only after the device has been built, so a failed open leaves nothing for OpenMixers
    // to count or FireChange to notify.
    m_pState->opened.push_back({handle, device, notify});
    return MixerResult::kOk;
}

} // namespace platform
