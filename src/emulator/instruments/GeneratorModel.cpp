/*
 * Declares one write-only register in a RegisterStore and converts its eight bytes to and from two
 * little-endian words.
 */
#include "emulator/instruments/GeneratorModel.h"

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::instruments {

std::pair<uint32_t, uint32_t> PairOf(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < 8)
        return {0, 0};
    return {le::Get32(bytes.data()), le::Get32(bytes.data() + 4)};
}

std::vector<uint8_t> PairBytes(uint32_t first, uint32_t second)
{
    std::vector<uint8_t> b(8);
    le::Put32(b.data(), first);
    le::Put32(b.data() + 4, second);
    return b;
}

// Size 8, not readable, writable: an IN stalls, and so does an OUT of any other length. Before the
// first write, Values gets eight zero bytes and returns {0, 0}.
GeneratorModel::GeneratorModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_registers(GetFirmware(), 0x4A, {RegisterStore::Register{kValues, 8, false, true}})
{
}

std::pair<uint32_t, uint32_t> GeneratorModel::Values() const { return PairOf(m_registers.Bytes(kValues)); }

}  // namespace vek::emulator::instruments
