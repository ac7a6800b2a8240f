// The bridge to a liquid handler on a robot's serial bus, as firmware:
// request 0x4A, wIndex 0, on any emulated device.
//   0x901 OUT 1 byte: connects the slave with that id;
//   0x902 OUT 1 byte: an immediate command character;
//   0x903 OUT: a buffered command text (any length); while refusals are
//        set (RefuseBuffered) the next ones stall with that last error
//        (0xA0110011 "command pending" by default), then they are accepted;
//        every attempt is kept with its time on the library clock;
//   0x904 IN: up to wLength bytes of the last answer (SetLastAnswer; at most
//        32 bytes as a liquid handler gives them, no zero byte added).
// A wrong data size stalls. The handlers sit on these wValues alone, so
// other handler sets of request 0x4A live on the same device.
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and this model's lock and never block. The state lives as
// long as the handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "platform/Clock.h"

namespace vek::emulator::robotics {

inline constexpr uint32_t kBridgeCommandPending = 0xA0110011;

class SerialBridgeFirmware {
public:
    struct Attempt {
        platform::Millis at = 0;
        std::string text;
        bool accepted = false;
    };

    explicit SerialBridgeFirmware(EmulatedDevice& device);
    SerialBridgeFirmware(const SerialBridgeFirmware&) = delete;
    SerialBridgeFirmware& operator=(const SerialBridgeFirmware&) = delete;

    // The next n buffered commands stall with lastError.
    void RefuseBuffered(uint32_t n, uint32_t lastError = kBridgeCommandPending);
    void SetLastAnswer(std::vector<uint8_t> bytes);

    // Slave ids connected, immediate characters, buffered attempts, in order.
    std::vector<uint8_t> Slaves() const;
    std::vector<uint8_t> Immediates() const;
    std::vector<Attempt> Attempts() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
