// The emulated radio-control receiver: request 0x65, wIndex 0, 16-bit
// values: wValue 1 has radio control (set by tests, default 1), 2 the device
// names (a u16 list of any byte length a test sets, odd too; cut to what the
// host asks), 3 connect (the connected device; still connected (5) becomes
// 1), 4 disconnect (no data; still connected becomes 0), 6 sets and 7 reads
// the frequency.
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and the model's own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class RadioControlModel : public InstrumentModel {
public:
    explicit RadioControlModel(const devices::DeviceIdentity& identity);

    void SetHasRadioControl(bool on);
    void SetNames(std::vector<uint8_t> bytes);
    static std::vector<uint8_t> NameBytes(const std::vector<uint16_t>& names);
    // The device last connected (0 before any), whether it is connected now.
    uint16_t ConnectedDevice() const;
    bool Connected() const;
    uint16_t Frequency() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::instruments
