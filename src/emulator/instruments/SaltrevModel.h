// The emulated stimulator: request 0x4A with the channel (or DAC offset
// index) in wIndex: pulse form 0x0601 (16 bytes), maximum power 0x0603,
// maximum voltage 0x0604, check voltage 0x0606, voltage 0x0607 (read only),
// DAC offset 0x0608, clock 0x0609 (6 bytes), status 0x0610 (12 bytes, read
// only), current factor 0x0611; every value kept per wValue and wIndex.
//
// Clock record: second, minute, hour, day, month, year - 2000. A record that
// names a real time keeps running on the library clock from when it was
// written (whole seconds); any other record (a test's, or a host's with
// fields no calendar has) is answered as it was stored.
//
// Contract: RegisterStore's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class SaltrevModel : public InstrumentModel {
public:
    using ClockRecord = std::array<uint8_t, 6>;

    explicit SaltrevModel(const devices::DeviceIdentity& identity);

    RegisterStore& Registers() { return m_registers; }
    // What a clock read answers now.
    ClockRecord Clock() const;
    // A record answered as stored (it does not run).
    void SetClockRecord(const ClockRecord& record);

    struct ClockState;

private:
    RegisterStore m_registers;
    std::shared_ptr<ClockState> m_clock;
};

}  // namespace vek::emulator::instruments
