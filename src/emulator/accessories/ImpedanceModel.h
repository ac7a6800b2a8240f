// The emulated impedance tester: a lab device of the maker with request
// 0x4A (wIndex any):
//   0x0207 the u32 test frequency, IN and OUT (another size stalls);
//   OUT 0x0208 starts a measurement with its u16 value (another size
//       stalls); starts are counted and restart the ready count;
//   IN 0x0209 answers 0 until the k-th poll after a start, then the ready
//       value (u16; k and the value settable, k = 1 by default); without a
//       start it answers 0;
//   IN 0x020A the array size (u16, 0-65535, settable);
//   IN 0x020B the results as u16 values (settable, any number: the answer
//       is cut to what the host asks);
//   IN 0x020C the adapter code (u16, settable).
//
// Contract: any thread may call any operation; the handlers run under the
// firmware's lock and the model's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::accessories {

class ImpedanceModel : public instruments::InstrumentModel {
public:
    explicit ImpedanceModel(const devices::DeviceIdentity& identity);

    uint32_t Frequency() const;
    void SetFrequency(uint32_t frequency);
    // The k-th poll after a start answers `value` (k at least 1).
    void SetReadyAfter(uint32_t k, uint16_t value = 1);
    void SetArraySize(uint16_t size);
    void SetResults(std::vector<uint16_t> results);
    void SetAdapterCode(uint16_t code);
    uint32_t Starts() const;
    uint16_t StartValue() const;
    // Polls since the last start.
    uint32_t Polls() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::accessories
