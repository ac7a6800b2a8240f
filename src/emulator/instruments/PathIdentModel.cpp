/*
 * Declares two 8-byte registers: a pair the host can only write and a pair it can only read.
 */
#include "emulator/instruments/PathIdentModel.h"

namespace vek::emulator::instruments {

PathIdentModel::PathIdentModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity),
      m_registers(GetFirmware(), 0x4A,
                  {RegisterStore::Register{kValues, 8, false, true}, RegisterStore::Register{kMeasure, 8, true, false}})
{
}

}  // namespace vek::emulator::instruments
