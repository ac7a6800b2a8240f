/*
 * Describes the positioning registers in one table and hands it to the register store, which then
 * serves the requests.
 */
#include "emulator/instruments/PositioningModel.h"

namespace vek::emulator::instruments {

namespace {

std::vector<RegisterStore::Register> PositioningRegisters()
{
    using R = RegisterStore::Register;
    // The fields are wValue, size in bytes, host may read, host may write. Size 0 marks a list of
    // any length; entries with just a wValue are 4-byte words open both ways.
    return {
        // implant positioning device
        R{0x3000}, R{0x3001}, R{0x3002}, R{0x3003},
        // radio link
        R{0x3301}, R{0x3302}, R{0x3303, 0, true, false}, R{0x3304}, R{0x3305, 4, true, false}, R{0x3306},
        R{0x3307, 0, true, false},
        // positioning system
        R{0x3401, 4, true, false}, R{0x3402}, R{0x3403, 4, true, false}, R{0x3404}, R{0x3405},
        R{0x3406, 4, true, false}, R{0x3407, 6}, R{0x3408}, R{0x3409, 8, true, false}, R{0x340A},
        R{0x340B, 14, true, false},
    };
}

}  // namespace

PositioningModel::PositioningModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_registers(GetFirmware(), 0x4A, PositioningRegisters())
{
}

// Joins the entries in order, so two entries give 8 bytes and none gives an empty list.
std::vector<uint8_t> PositioningModel::ListBytes(const std::vector<uint32_t>& entries)
{
    std::vector<uint8_t> bytes;
    for (uint32_t e : entries) {
        const auto w = WordBytes(e);
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    return bytes;
}

}  // namespace vek::emulator::instruments
