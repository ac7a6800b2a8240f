// The emulated MEA switch and channel tester: lab devices of the maker
// (instruments::InstrumentModel) with request 0x4A.
//
// Switch: IN 0x0101 the device's number (u16, settable); IN 0x0103 the
// 16-byte pattern of 128 switches; OUT 0x0104 a pattern of any length, which
// changes only the bytes it carries (bytes beyond the 16th are ignored; no
// data changes nothing). Pattern writes are counted.
// Channel tester (ChannelTesterModel, the switch plus): OUT 0x0130, 0x0132,
// 0x0133 keep their wIndex (waveform, amplitude, attenuation; a data stage
// stalls), OUT 0x0131 keeps its u32 frequency (another size stalls).
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock. The state lives as long as the
// device's handlers or the model.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::accessories {

class SwitchModel : public instruments::InstrumentModel {
public:
    using Pattern = std::array<uint8_t, 16>;

    explicit SwitchModel(const devices::DeviceIdentity& identity);

    Pattern GetPattern() const;
    void SetPattern(const Pattern& pattern);
    uint16_t Number() const;
    void SetNumber(uint16_t number);
    // OUT 0x0104 requests served.
    uint32_t PatternWrites() const;

    struct State;

protected:
    std::shared_ptr<State> m_state;
};

class ChannelTesterModel : public SwitchModel {
public:
    explicit ChannelTesterModel(const devices::DeviceIdentity& identity);

    // The last value of 0x0130-0x0133 (none before the first).
    std::optional<uint32_t> Value(uint16_t wValue) const;
};

}  // namespace vek::emulator::accessories
