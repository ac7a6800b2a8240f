// The measuring unit of a TEER machine, as firmware: request 0x4A, wIndex 0,
// wValues 0x3101-0x311E, on any emulated device (u32 little-endian).
//   kept, IN and OUT: 0x3101 period (us), 0x3102 amplitude (nA), 0x3103
//     waveform, 0x3105 clamp mode, 0x3113 current enable, 0x3118 liquid
//     resistance; 0x3108 the controller parameters {P, I, D} (12 bytes);
//   read only (SetValue): 0x3110 adapter code, 0x3111 rotary switch, 0x3114
//     uptime, 0x3116 DAC zero, 0x3119-0x311C scale factors and ADC offsets,
//     0x311D frame errors, 0x311E sample rate;
//   write only: 0x3112 external LED (4), 0x310F the buffer index (4);
//   0x3106 OUT 4: starts sampling that many cycles; 0x3107 IN: 1 once the
//     sampling time (SetSamplingTime, library clock) has passed since the
//     start, or after a stop (0x3109 OUT without data), 0 before; 1 when
//     nothing was started;
//   0x3115 OUT without data: starts the internal calibration; IN: 1 once
//     the calibration time has passed, 0 before (a cancel, 0x3117 OUT
//     without data, ends it unfinished: 0 until the next start);
//   the sample buffer: 0x310E answers n, 0x310D b (bytes per sample), 0x310C
//     c (the largest chunk in bytes), each as set, freely (0, not multiples,
//     huge); 0x310A IN answers wLength bytes: the buffer's samples as int32
//     from the buffer index on (zeros past the end), and the index moves on
//     by wLength / 4 samples. Firmware scripts cut a chunk short.
// A wrong data size stalls.
//
// Contract: any thread may call any operation; handlers run under the
// firmware's lock and this model's lock and never block. The state lives as
// long as the handlers (the device) or this object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/EmulatedDevice.h"
#include "platform/Clock.h"

namespace vek::emulator::robotics {

class TeerFirmware {
public:
    explicit TeerFirmware(EmulatedDevice& device);
    TeerFirmware(const TeerFirmware&) = delete;
    TeerFirmware& operator=(const TeerFirmware&) = delete;

    // The buffer; n follows its size unless SetSizes set it.
    void SetSamples(std::vector<int32_t> samples);
    // What 0x310E, 0x310D and 0x310C answer.
    void SetSizes(uint32_t n, uint32_t bytesPerSample, uint32_t maxChunkBytes);
    uint32_t BufferIndex() const;
    // Chunk reads served so far and the bytes each one asked for.
    std::vector<uint32_t> ChunkAsks() const;

    uint32_t Value(uint16_t wValue) const;
    void SetValue(uint16_t wValue, uint32_t value);
    std::vector<uint32_t> ControllerParams() const;
    uint32_t StartedCycles() const;

    void SetSamplingTime(platform::Millis ms);
    void SetCalibrationTime(platform::Millis ms);
    uint32_t CalibrationsStarted() const;
    uint32_t CalibrationsCancelled() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace vek::emulator::robotics
