// The emulated path identification device: request 0x4A, wValue 0x0501 an
// OUT of the pair record of set values, 0x0502 an IN of the measured pair
// (set by tests).
//
// Contract: RegisterStore's.
#pragma once

#include <cstdint>
#include <utility>

#include "emulator/instruments/GeneratorModel.h"
#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class PathIdentModel : public InstrumentModel {
public:
    static constexpr uint16_t kValues = 0x0501;
    static constexpr uint16_t kMeasure = 0x0502;

    explicit PathIdentModel(const devices::DeviceIdentity& identity);

    std::pair<uint32_t, uint32_t> Values() const { return PairOf(m_registers.Bytes(kValues)); }
    void SetMeasurement(uint32_t first, uint32_t second) { m_registers.SetBytes(kMeasure, 0, PairBytes(first, second)); }
    RegisterStore& Registers() { return m_registers; }

private:
    RegisterStore m_registers;
};

}  // namespace vek::emulator::instruments
