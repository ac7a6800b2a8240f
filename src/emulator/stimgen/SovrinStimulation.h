// The stimulation unit of an emulated SOVRIN device: handlers for request
// 0x29 on an emulated MEA amplifier (mea/MeaDeviceModel.h, made with the
// SOVRIN product id). OUT 0x18 stores the 4-byte value of the DAC channel in
// wIndex, IN 0x19 reads it back (0 for a channel never set); 0x22 writes and
// reads the 4-byte stimulation mode. A payload of another length stalls.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and this object's own lock. The state lives as long as the
// handlers or this object, whichever is longer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::stimgen {

class SovrinStimulation {
public:
    explicit SovrinStimulation(EmulatedDevice& device);

    int32_t DacValue(uint16_t channel) const;
    uint32_t Mode() const;

    struct State {
        mutable std::mutex mutex;
        std::map<uint16_t, int32_t> dac;
        uint32_t mode = 0;
    };

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::stimgen
