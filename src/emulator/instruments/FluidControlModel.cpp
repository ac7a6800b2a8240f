/*
 * Composes the fluid commands and a bus master on one lab device, whose firmware the base class
 * creates before these members use it.
 */
#include "emulator/instruments/FluidControlModel.h"

namespace vek::emulator::instruments {

FluidControlModel::FluidControlModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity),
      m_fluid(GetFirmware()),
      m_master(Device()),
      m_voltageMode(std::make_shared<robotics::VoltageModeBoard>())
{
    m_master.Attach(kVoltageModeBus, kVoltageModeAddress, m_voltageMode);
}

}  // namespace vek::emulator::instruments
