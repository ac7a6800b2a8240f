// The emulated development board: the default descriptors of the maker's
// device (interrupt IN 0x81, bulk OUT 0x02, bulk IN 0x86) with a loopback
// from 0x02 to 0x86 (what the host writes comes back in packets of at most
// 512 bytes, one per read), and the development request 0x70: an OUT stores
// its data per (wValue, wIndex) (none: a value without data), an IN answers
// what is stored there (nothing until then), cut to what the host asks.
// Other requests go to the generic model or stall; tests script them.
//
// Contract: RegisterStore's. The loopback is installed by Plug on the
// machine's kernel driver and works while the device is plugged there.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"

namespace vek::emulator::instruments {

class DevelopBoardModel : public InstrumentModel {
public:
    static constexpr uint8_t kLoopOut = 0x02;
    static constexpr uint8_t kLoopIn = 0x86;

    explicit DevelopBoardModel(const std::string& serialNumber);

    bool Plug(kdriver::KernelDriverMachine& machine) override;
    bool Unplug(kdriver::KernelDriverMachine& machine) override;

    std::vector<uint8_t> Buffer(uint16_t wValue, uint16_t wIndex) const;
    void SetBuffer(uint16_t wValue, uint16_t wIndex, std::vector<uint8_t> bytes);
    // 0x70 OUT requests seen for (wValue, wIndex).
    uint32_t BufferWrites(uint16_t wValue, uint16_t wIndex) const;
    // Packets the loopback could not queue on 0x86.
    uint64_t LoopbackRefused() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::instruments
