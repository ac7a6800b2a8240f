// The sensor board of the pump and pressure devices: the bus's SensorBoard
// (robotics/SensorBoard.h) that also assembles a pressure curve per channel
// 0-31 from the commands channel x 256 + code of group 0x10:
//   0x65 pressures, 0x66 steps: writes of {u32 index, 1-10 u32 values}
//   0x67 durations:             writes of {u16 index, 1-10 u16 values}
//   0x68 point count:           2 bytes, written and read
//   0x69 repeats:               4 bytes, written and read
// A block stores its values from its index on (the curve's arrays grow to
// hold them; values already there stay until overwritten). A block of
// another shape, one past 65545 values, or a read of a block answers
// 0xA011003F "VekBus: Unknown command".
//
// Contract: as RegisterSlave's.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "emulator/robotics/SensorBoard.h"

namespace vek::emulator::instruments {

class PressureCurveBoard : public robotics::SensorBoard {
public:
    static constexpr uint16_t kChannels = 32;

    struct Curve {
        std::vector<int32_t> pressures;
        std::vector<int32_t> steps;
        std::vector<int16_t> durations;
        uint16_t count = 0;
        uint32_t repeats = 0;
        uint32_t blocks = 0;  // blocks written, of all three arrays
    };

    PressureCurveBoard();

    Curve CurveOf(uint16_t channel) const;
    void SetCurve(uint16_t channel, Curve curve);

private:
    robotics::BusReply ServeCurve(const robotics::BusMessage& m, uint16_t channel, uint16_t code);

    std::map<uint16_t, Curve> m_curves;
};

}  // namespace vek::emulator::instruments
