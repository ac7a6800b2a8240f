// The emulated MEA cleaning (family 39) and coating (family 40) devices:
// request 0x4A, a run on the library clock.
//
// Run: OUT at the run wValue (0x0E01 cleaning, 0x0E81 coating) without data,
// wIndex 1 starts a run (again from its start when one is going on), wIndex
// 0 stops it; other wIndex values or data stall. A run lasts cycles
// (0x0E03 / 0x0E8A, read at the start) x the period (SetPeriod, library
// clock) and ends by itself; the IN of the run wValue answers 1 while it
// goes on. The current cycle (0x0E07 / 0x0E8B) counts from 1 during a run
// and keeps its last value after it (0 before the first).
//
// Cleaning: 0x0E02-0x0E05 stored (4 bytes each); the output voltage (0x0E06)
// runs from the minimum (0x0E04) up to the maximum (0x0E05) in the first
// half of each cycle and back down in the second, 0 without a run.
// Coating: 0x0E82-0x0E85, 0x0E88 and 0x0E8A stored; each cycle is a plateau
// (its first half: output current 0x0E86 the maximum current 0x0E84, time
// in plateau 0x0E87 counting milliseconds) and a pause (its second half: the
// offset current 0x0E85, time in pause 0x0E89 counting), 0 without a run.
//
// Contract: as RegisterStore's; the run state lives as long as the device.
#pragma once

#include <cstdint>
#include <memory>

#include "emulator/instruments/InstrumentModel.h"
#include "platform/Clock.h"

namespace vek::emulator::instruments {

class MeaRunModel : public InstrumentModel {
public:
    static constexpr platform::Millis kDefaultPeriodMs = 1000;

    RegisterStore& Registers() { return m_registers; }
    void SetPeriod(platform::Millis ms);
    bool Running() const;
    uint32_t Starts() const;
    uint32_t Stops() const;

    // Where the run is now.
    struct Phase {
        bool running = false;
        uint32_t cycle = 0;
        platform::Millis inCycle = 0;
        platform::Millis period = 0;
    };
    struct Run;

protected:
    MeaRunModel(const devices::DeviceIdentity& identity, uint16_t runValue, uint16_t cyclesValue,
                std::vector<RegisterStore::Register> registers);

    RegisterStore m_registers;
    std::shared_ptr<Run> m_run;
};

class MeaCleanModel : public MeaRunModel {
public:
    explicit MeaCleanModel(const devices::DeviceIdentity& identity);
};

class MeaCoatModel : public MeaRunModel {
public:
    explicit MeaCoatModel(const devices::DeviceIdentity& identity);
};

}  // namespace vek::emulator::instruments
