/*
 * Sets up one variable-size block register on request 0x4A; the RegisterStore does the rest of the
 * work.
 */
#include "emulator/instruments/TesterModel.h"

namespace vek::emulator::instruments {

TesterModel::TesterModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity),
      m_registers(GetFirmware(), 0x4A, {RegisterStore::Register{kBlock, 0, true, true, uint32_t(kMaxBlock)}})
{
}

}  // namespace vek::emulator::instruments
