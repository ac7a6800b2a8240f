// The emulated electrode coating device (listed in family 43): request
// 0x4A, wValue 0x1401, one 4-byte register per command number (wIndex),
// written and read; other wValues stall.
//
// Contract: RegisterStore's.
#pragma once

#include <cstdint>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class LumbrelModel : public InstrumentModel {
public:
    static constexpr uint16_t kCommand = 0x1401;

    explicit LumbrelModel(const devices::DeviceIdentity& identity)
        : InstrumentModel(identity), m_registers(GetFirmware(), 0x4A, {RegisterStore::Register{kCommand}})
    {
    }
    RegisterStore& Registers() { return m_registers; }

private:
    RegisterStore m_registers;
};

}  // namespace vek::emulator::instruments
