// The emulated fluid controller (family 13): a lab device with the
// fluid-control commands of request 0x31 (robotics/FluidControlFirmware.h)
// and a bus master (request 0x66) with a voltage-mode board at bus 0,
// address 1.
//
// Contract: as the parts' (any thread; the state lives as long as the
// device).
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/instruments/InstrumentModel.h"
#include "emulator/robotics/Boards.h"
#include "emulator/robotics/BusMaster.h"
#include "emulator/robotics/FluidControlFirmware.h"

namespace vek::emulator::instruments {

class FluidControlModel : public InstrumentModel {
public:
    static constexpr uint8_t kVoltageModeBus = 0;
    static constexpr uint8_t kVoltageModeAddress = 1;

    explicit FluidControlModel(const devices::DeviceIdentity& identity);

    robotics::FluidControlFirmware& Fluid() { return m_fluid; }
    robotics::BusMaster& Master() { return m_master; }
    robotics::VoltageModeBoard& VoltageMode() { return *m_voltageMode; }

private:
    robotics::FluidControlFirmware m_fluid;
    robotics::BusMaster m_master;
    std::shared_ptr<robotics::VoltageModeBoard> m_voltageMode;
};

}  // namespace vek::emulator::instruments
