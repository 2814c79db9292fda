// A mixer's lines and controls as plain records, the open-mixer bookkeeping that every
// mixer family shares (handles, lookups, channel and item checks), and the hand-built
// family that tests use.
#pragma once
#include "PlatformMixer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// A control and what the value calls need of its line. A device keeps its values as
// StoredChannels() x max(items, 1) entries, item by item.
struct MixerModelControl {
    MixerControl control;
    uint32_t lineId = 0;
    uint32_t lineChannels = 1;
    std::vector<MixerItem> items;
    uint32_t StoredChannels() const { return control.uniform ? 1 : lineChannels; }
    size_t StoredCount() const;
};

// The lines and controls of one mixer. Line and control ids are given in order from 1;
// destinations and sources are listed in the order they were added.
class MixerModel {
public:
    uint32_t AddDestination(MixerTarget target, MixerComponent component, uint32_t channels,
                            std::string name);
    // 0 when destinationLineId names no destination.
    uint32_t AddSource(uint32_t destinationLineId, MixerComponent component, uint32_t channels,
                       std::string name);
    // items: the mux's or mixer's items (ignored for the other types). 0 when the line
    // does not exist.
    uint32_t AddControl(uint32_t lineId, MixerControlType type, bool uniform,
                        std::vector<MixerItem> items, std::string name);

    const MixerModelControl* FindControl(uint32_t controlId) const;
    const std::vector<MixerModelControl>& Controls() const { return m_controls; }
    MixerResult GetDestinations(std::vector<MixerLine>* lines) const;
    MixerResult GetSources(uint32_t destinationLineId, std::vector<MixerLine>* lines) const;
    MixerResult GetControls(uint32_t lineId, std::vector<MixerControl>* controls) const;
    MixerResult GetItems(uint32_t controlId, std::vector<MixerItem>* items) const;

private:
    struct Line {
        MixerLine line;
        uint32_t destination = 0; // the destination's line id; 0 for a destination
    };
    const Line* FindLine(uint32_t lineId) const;

    std::vector<Line> m_lines;
    std::vector<MixerModelControl> m_controls;
};

// The stored entries of a control as a caller asked for them (channels, items), and back;
// kInvalidValue when the counts do not fit the control. Writes clamp volumes to 65535 and
// make every other value 0 or 1.
MixerResult MixerValuesForCaller(const MixerModelControl& control, uint32_t channels,
                                 uint32_t items, const std::vector<uint32_t>& stored,
                                 std::vector<uint32_t>* values);
MixerResult MixerValuesForDevice(const MixerModelControl& control, uint32_t channels,
                                 uint32_t items, const std::vector<uint32_t>& values,
                                 std::vector<uint32_t>* stored);

// One open mixer of a model-based family: its lines and controls, and how values reach
// the device. Read and Write may be called from any thread and guard the device themselves.
class MixerDevice {
public:
    virtual ~MixerDevice() = default;
    const MixerModel& Model() const { return m_model; }
    virtual MixerResult Read(const MixerModelControl& control, std::vector<uint32_t>* stored) = 0;
    virtual MixerResult Write(const MixerModelControl& control,
                              const std::vector<uint32_t>& stored) = 0;
    // Called by Close: no notice may be posted once it returns.
    virtual void Shutdown() {}

protected:
    MixerModel m_model;
};

// The MixerSystem calls on top of a family's devices: handles, lookups and checks.
class ModelMixerSystem : public MixerSystem {
public:
    MixerResult Open(uint32_t device, WindowHandle notify, MixerHandle* mixer) final;
    MixerResult Close(MixerHandle mixer) final;
    MixerResult GetDestinations(MixerHandle mixer, std::vector<MixerLine>* lines) final;
    MixerResult GetSources(MixerHandle mixer, uint32_t destinationLineId,
                           std::vector<MixerLine>* lines) final;
    MixerResult GetControls(MixerHandle mixer, uint32_t lineId,
                            std::vector<MixerControl>* controls) final;
    MixerResult GetItems(MixerHandle mixer, uint32_t controlId,
                         std::vector<MixerItem>* items) final;
    MixerResult GetValues(MixerHandle mixer, uint32_t controlId, uint32_t channels, uint32_t items,
                          std::vector<uint32_t>* values) final;
    MixerResult SetValues(MixerHandle mixer, uint32_t controlId, uint32_t channels, uint32_t items,
                          const std::vector<uint32_t>& values) final;

protected:
    // Opens a device as the mixer that handle will name (its notices carry it).
    virtual MixerResult OpenDevice(uint32_t device, WindowHandle notify, MixerHandle handle,
                                   std::shared_ptr<MixerDevice>* opened) = 0;

private:
    std::shared_ptr<MixerDevice> Find(MixerHandle mixer);

    std::mutex m_lock;
    std::map<MixerHandle, std::shared_ptr<MixerDevice>> m_open;
};

// Test devices: the test builds each device's lines and controls, makes opens fail, reads
// what was written, changes values as another program would and fires change notices.
// Thread-safe; build a device's model before the first open of it.
class ManualMixerSystem final : public ModelMixerSystem {
public:
    ManualMixerSystem();
    ~ManualMixerSystem() override;
    uint32_t DeviceCount() override;
    std::string DeviceName(uint32_t device) override;

    // A new device at the next number; returns the number.
    uint32_t AddDevice(std::string name);
    // The device's lines and controls (a device that does not exist is an error).
    MixerModel& Model(uint32_t device);
    void SetOpenFailure(uint32_t device, bool fail);
    // Every device number an open asked for, in order, failed ones included.
    std::vector<uint32_t> OpenAttempts();
    uint32_t OpenMixers();
    // The control's entries as the device keeps them (MixerModelControl); zeros until set.
    std::vector<uint32_t> Values(uint32_t device, uint32_t controlId);
    // Sets them as another program would (no notice; FireChange tells).
    void SetValuesByHand(uint32_t device, uint32_t controlId, std::vector<uint32_t> stored);
    // Posts the change notice of the control to the window of every open mixer of the
    // device; returns how many were posted.
    uint32_t FireChange(uint32_t device, uint32_t controlId);

protected:
    MixerResult OpenDevice(uint32_t device, WindowHandle notify, MixerHandle handle,
                           std::shared_ptr<MixerDevice>* opened) override;

private:
    class Device;
    struct State;
    std::shared_ptr<State> m_pState;
};

} // namespace platform
