// The emulated production tester: request 0x4A, wValue 0x0F01, wIndex 0. An
// OUT stores its block (at most 513 bytes, else it stalls); an IN answers the
// stored block, cut to what the host asks. Tests set the block.
//
// Contract: RegisterStore's.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class TesterModel : public InstrumentModel {
public:
    static constexpr uint16_t kBlock = 0x0F01;
    static constexpr size_t kMaxBlock = 513;

    explicit TesterModel(const devices::DeviceIdentity& identity);

    std::vector<uint8_t> Block() const { return m_registers.Bytes(kBlock); }
    void SetBlock(std::vector<uint8_t> bytes) { m_registers.SetBytes(kBlock, 0, std::move(bytes)); }
    uint32_t Writes() const { return m_registers.Writes(kBlock); }

private:
    RegisterStore m_registers;
};

}  // namespace vek::emulator::instruments
