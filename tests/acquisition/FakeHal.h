// A recording stand-in for the handle API under the acquisition context: it
// answers the device queries from its fields, records every start, stop,
// alternate-setting and FIFO call, and collects the messages pushed to the
// loop's error queue. One instance is installed at a time (Scoped).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/DacqContext.h"

namespace vek::test {

class FakeHal {
public:
    // Answers.
    uint8_t speed = 2;
    std::vector<uint8_t> endpoints{0x82};
    vek::Status interfaceStatus = 0;
    uint8_t interfaceIndex = 0;
    uint8_t currentAlternate = 0;
    vek::Status preferredStatus = 0;
    uint32_t preferredAlternate = 0;
    vek::Status setAlternateStatus = 0;
    vek::Status startStatus = 0;
    vek::Status stopStatus = 0;
    vek::Status popStatus = 0;

    // Records.
    struct AltCall {
        uint8_t iface, alternate;
        uint32_t force;
    };
    std::vector<AltCall> altCalls;
    std::vector<uint32_t> fifoResets;
    std::vector<std::pair<uint8_t, DacqLoopStart>> starts;
    int stops = 0;
    std::vector<std::pair<std::string, uint32_t>> messages;

    // The loop handle the fake hands out.
    vekusb_hal_isoch_loop_t* LoopHandle() { return reinterpret_cast<vekusb_hal_isoch_loop_t*>(&m_loopToken); }

    class Scoped {
    public:
        explicit Scoped(FakeHal& hal);
        ~Scoped();
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;
    };

private:
    int m_loopToken = 0;
};

}  // namespace vek::test
