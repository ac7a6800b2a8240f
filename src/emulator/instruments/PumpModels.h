// The emulated perfusion and pressure devices. Each is a lab device with a
// bus master (request 0x66, robotics/BusMaster.h); the pump and pressure
// devices carry a motor controller at bus 0, address 2 and a sensor board
// with pressure curves (PressureCurveBoard.h) at bus 0, address 4; the
// peristaltic pump the motor controller alone.
//
// Request 0x4A (RegisterStore: values per wValue and wIndex, reads of read
// registers, writes of write registers, in their sizes; anything else
// stalls):
// - GlkModel: 0x0C02 (2 bytes), 0x0C03-0x0C06, 0x0C10-0x0C13 (4), 0x0C14
//   (2), 0x0C21, 0x0C22 (4); read-only 0x0C30-0x0C33 (2 bytes, as set).
// - BvtModel: 0x1203-0x1205 (4), 0x1220 (4), 0x1221 (8); read-only 0x1209
//   (4) and 0x1230-0x1232 (2); write-only 0x1206 and 0x1208 (8 bytes): a
//   load or a pulse makes the device busy for the busy time (library clock,
//   SetBusyTime), and 0x1207 answers {i16 busy 1 or 0, i16 the last of them:
//   1 load, 2 pulse, 0 none}; 0x1299 without data counts the pressure-offset
//   commands.
// - both: the Pemrith pump parameters 0x3601-0x3606, write-only, 4 bytes.
//
// Contract: as the parts' (any thread; the state lives as long as the
// device).
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/instruments/InstrumentModel.h"
#include "emulator/instruments/PressureCurveBoard.h"
#include "emulator/robotics/BusMaster.h"
#include "emulator/robotics/MotorController.h"
#include "platform/Clock.h"

namespace vek::emulator::instruments {

// A device with a bus master and a motor controller at (0, 2).
class MotorBusModel : public InstrumentModel {
public:
    static constexpr uint8_t kBus = 0;
    static constexpr uint8_t kMotorAddress = 2;

    explicit MotorBusModel(const devices::DeviceIdentity& identity);

    robotics::BusMaster& Master() { return m_master; }
    robotics::MotorController& Motor() { return *m_motor; }

private:
    robotics::BusMaster m_master;
    std::shared_ptr<robotics::MotorController> m_motor;
};

// The peristaltic pump (family 35): the motor controller alone.
using PeristalticPumpModel = MotorBusModel;

// A pump or pressure device: the motor controller and the curve sensor
// board at (0, 4).
class PumpModel : public MotorBusModel {
public:
    static constexpr uint8_t kSensorAddress = 4;

    explicit PumpModel(const devices::DeviceIdentity& identity);

    PressureCurveBoard& Sensor() { return *m_sensor; }

private:
    std::shared_ptr<PressureCurveBoard> m_sensor;
};

class GlkModel : public PumpModel {
public:
    explicit GlkModel(const devices::DeviceIdentity& identity);
    RegisterStore& Registers() { return m_registers; }

private:
    RegisterStore m_registers;
};

class BvtModel : public PumpModel {
public:
    static constexpr platform::Millis kDefaultBusyMs = 500;

    explicit BvtModel(const devices::DeviceIdentity& identity);
    RegisterStore& Registers() { return m_registers; }
    void SetBusyTime(platform::Millis ms);
    uint32_t PressureOffsets() const;

    struct Busy;

private:
    RegisterStore m_registers;
    std::shared_ptr<Busy> m_busy;
};

}  // namespace vek::emulator::instruments
