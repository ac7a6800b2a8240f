// The emulated generator set: request 0x4A, wValue 0x0701, an OUT of the
// 8-byte pair record {u32 first, u32 second}; nothing to read.
//
// Contract: RegisterStore's.
#pragma once

#include <cstdint>
#include <utility>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class GeneratorModel : public InstrumentModel {
public:
    static constexpr uint16_t kValues = 0x0701;

    explicit GeneratorModel(const devices::DeviceIdentity& identity);

    // The last pair written.
    std::pair<uint32_t, uint32_t> Values() const;
    uint32_t Writes() const { return m_registers.Writes(kValues); }

private:
    RegisterStore m_registers;
};

// The pair record's two words (zeros for fewer than 8 bytes).
std::pair<uint32_t, uint32_t> PairOf(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> PairBytes(uint32_t first, uint32_t second);

}  // namespace vek::emulator::instruments
