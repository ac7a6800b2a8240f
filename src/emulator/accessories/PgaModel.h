// The emulated programmable-gain amplifier: a lab device of the maker with
// request 0x27, every table kept in its wire form:
//   OUT 0x01 / IN 0x85 the 8-byte gain record of the channel in wIndex;
//   OUT 0x02 (no data) applies the gains: counted, and the applied gains
//       become a copy of the set ones;
//   OUT 0x21 / IN 0x81 the u32 number of frequency ranges;
//   OUT 0x22 / IN 0x82 the 16-byte frequency range of the index in wIndex
//       (four u32 words as they travel, frequencies coded);
//   OUT 0x23 / IN 0x83 the u32 number of amplifications;
//   OUT 0x24 / IN 0x84 the 8-byte amplification record of the index.
// Entries never written read as zeros; an OUT of another size stalls.
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::accessories {

class PgaModel : public instruments::InstrumentModel {
public:
    using Words = std::array<uint32_t, 4>;
    using Bytes = std::vector<uint8_t>;

    explicit PgaModel(const devices::DeviceIdentity& identity);

    uint32_t NumFrequencyRanges() const;
    uint32_t NumAmplifications() const;
    // The four words of a frequency range as they travel.
    Words FrequencyRange(uint16_t index) const;
    void SetFrequencyRange(uint16_t index, const Words& words);
    // The 8-byte records as they travel.
    Bytes Amplification(uint16_t index) const;
    Bytes Gain(uint16_t channel) const;
    Bytes AppliedGain(uint16_t channel) const;
    void SetGainRecord(uint16_t channel, Bytes record);
    uint32_t Applies() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::accessories
