// The emulated positioning devices: the firmware of request 0x4A with the
// three register sets of the positioning system and its radio link
// (0x3301-0x3307, 0x3401-0x340B) and of the implant positioning device
// (0x3000-0x3003), every value kept per wValue and wIndex
// (RegisterStore). Words are 4 bytes; the clock record 6 (0x3407), the
// debug-data record 8 (0x3409) and the event-data record 14 (0x340B); the
// device and state lists (0x3303, 0x3307) are u32 lists of any byte length
// a test sets (the answer is cut to what the host asks). Read-only values
// (0x3401, 0x3403, 0x3406, 0x3409, 0x340B, 0x3305, the lists) are set by
// tests.
//
// Contract: RegisterStore's.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class PositioningModel : public InstrumentModel {
public:
    explicit PositioningModel(const devices::DeviceIdentity& identity);

    RegisterStore& Registers() { return m_registers; }
    // A list of u32 entries as bytes (any length, a partial entry too).
    void SetList(uint16_t wValue, std::vector<uint8_t> bytes) { m_registers.SetBytes(wValue, 0, std::move(bytes)); }
    static std::vector<uint8_t> ListBytes(const std::vector<uint32_t>& entries);

private:
    RegisterStore m_registers;
};

}  // namespace vek::emulator::instruments
