// The emulated battery charger (family 42): request 0x4A with the channel
// in wIndex, channels below the channel count (0x1007, SetChannels; 8
// unless set) - a per-channel request of any other channel stalls.
//
// Stored per channel (4 bytes, written and read): 0x1003, 0x1008, 0x100C,
// 0x100F; 0x100E is written only; 0x100D is the device's (wIndex 0).
// Read-only, as a test set them (0 unless set): 0x1001, 0x1002, 0x1004,
// 0x1005, 0x100B.
//
// Channel state (0x100A) on the library clock: each channel walks a
// sequence of {state, milliseconds} steps and stays in its last step. A
// capacity test (OUT 0x1009, no data) starts the capacity-test sequence, a
// reset (OUT 0x1006, no data) the reset sequence, a charging mode written
// (0x1008) the charge sequence; SetSequence replaces them. Before any, a
// channel is csIdleNoBattery (0). Defaults:
//   capacity test: precharge 2 s, discharge 3 s, charge 2 s, charge finished
//   reset:         no battery
//   charge:        charge 2 s, charge finished
//
// Contract: any thread may call any operation, concurrently; the handlers
// run under the firmware's lock and the model's own lock. The state lives
// as long as the device.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"
#include "platform/Clock.h"

namespace vek::emulator::instruments {

class ChargerModel : public InstrumentModel {
public:
    static constexpr uint32_t kDefaultChannels = 8;

    enum class Trigger { CapacityTest, Reset, Charge };
    struct Step {
        int32_t state = 0;  // MbcChannelStateEnum's value
        platform::Millis ms = 0;
    };

    explicit ChargerModel(const devices::DeviceIdentity& identity);

    void SetChannels(uint32_t channels);
    void SetSequence(Trigger trigger, std::vector<Step> steps);
    int32_t State(uint16_t channel) const;
    // The stored word of (wValue, channel), and its setter.
    uint32_t Word(uint16_t wValue, uint16_t channel = 0) const;
    void SetWord(uint16_t wValue, uint16_t channel, uint32_t value);
    // OUT requests of (wValue, channel) served.
    uint32_t Writes(uint16_t wValue, uint16_t channel = 0) const;

    struct ChargerState;

private:
    std::shared_ptr<ChargerState> m_state;
};

}  // namespace vek::emulator::instruments
