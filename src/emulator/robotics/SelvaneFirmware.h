// The switch matrix, ADC sampling and stimulation DAC of a robot-based
// measuring system, as firmware: request 0x4A OUT, wIndex 0, on any
// emulated device. 0x801 switches (2 bytes), 0x802 ADC channels (1), 0x803
// ADC sample positions (2 bytes each), 0x804 DAC mode (1), 0x805 DAC pulse
// form (2 bytes each), 0x806 DAC period (4). Each keeps the data last
// written; a wrong size (an odd one for the lists) stalls.
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and this model's lock and never block. The state lives as
// long as the handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::robotics {

class SelvaneFirmware {
public:
    explicit SelvaneFirmware(EmulatedDevice& device);
    SelvaneFirmware(const SelvaneFirmware&) = delete;
    SelvaneFirmware& operator=(const SelvaneFirmware&) = delete;

    // The bytes last written at wValue (empty: none yet) and the writes.
    std::vector<uint8_t> Data(uint16_t wValue) const;
    uint32_t Writes(uint16_t wValue) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
