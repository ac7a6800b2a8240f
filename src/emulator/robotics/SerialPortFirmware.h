// The serial port a robot tunnels through its USB controller, as firmware:
// request 0x4A, wIndex 0, on any emulated device.
//   0x401 OUT: the bytes go out on the serial line (kept, Sent());
//   0x402 IN: up to wLength bytes the peripheral sent (Feed), oldest first,
//        taken from the receive buffer (an empty buffer answers no bytes);
//   0x403 IN: 4 bytes, the number of bytes in the receive buffer (or the
//        count set with SetReportedAvailable).
// The handlers sit on these wValues alone, so other handler sets of request
// 0x4A live on the same device.
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and this model's lock and never block. The state lives as
// long as the handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "emulator/EmulatedDevice.h"

namespace vek::emulator::robotics {

inline constexpr uint8_t kInstrumentRequest = 0x4A;

class SerialPortFirmware {
public:
    explicit SerialPortFirmware(EmulatedDevice& device);
    SerialPortFirmware(const SerialPortFirmware&) = delete;
    SerialPortFirmware& operator=(const SerialPortFirmware&) = delete;

    // What the peripheral sends (appended to the receive buffer).
    void Feed(const std::vector<uint8_t>& bytes);
    // Everything the host sent, in order.
    std::vector<uint8_t> Sent() const;
    // Bytes still in the receive buffer.
    size_t Available() const;
    // 0x403 answers this count instead of the buffer's (nullopt: the buffer's).
    void SetReportedAvailable(std::optional<uint32_t> count);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
