// CDigOutStimulatorFunction: on/off patterns on the digital outputs of an
// amplifier system, one pattern per channel, as a function object of the
// device it is made on. Commands travel on request 0x29 (wValue the
// command, wIndex the channel):
//   0x600 OUT clear the channel's pattern (no data)
//   0x601 OUT the pattern words (after a clear)
//   0x602 IN  the number of channels (wIndex 0)
//   0x604 IN / OUT global repeat (u32, non-zero = on)
//   0x605 IN / OUT start trigger slope, 0x606 stop trigger slope (u32,
//         DigitalStimulatorTriggerSlopeEnum)
//
// Patterns come as stimulus points {amplitude, duration in us}: duration 0
// with amplitude 0 opens a loop, duration 0 with amplitude n closes the
// innermost one (n passes in all); of a data point only bit 0 of the
// amplitude counts (the output state). Encoded words (32 bits):
//   data        bit 31 = 0, bits 1-24 ticks - 1, bit 0 the state;
//   loop start  0x80000000 | (passes - 1), passes at least 2;
//   loop end    0x80000000.
// The tick is 1,000,000 / r us, r the interface board's acquisition rate
// (InterfaceBoard_GetDacqSamplerate: 50000 when the board does not know the
// query); 20 us when the query fails or answers 0.
// A point of q ticks above 2^24 becomes a loop of 2^24-tick words and a
// word for the rest. At most 10 loops are open at once; the pattern takes at
// most 511 counts (data and loop-start words one each, loop ends two). A
// loop still open at the end keeps its start word 0, which the device plays
// as one tick with the output off.
//
// Encoder statuses (the words built so far stay the caller's):
//   0xA0230002 more than 10 open loops
//   0xA0230003 a loop end without a loop
//   0xA0230004 a loop count above 65535 or negative (as a signed number), a
//              point of more than 2^32 ticks
//   0xA0230006 a pattern of 512 counts or more
//   0xA0230007 a loop count of 1, a point shorter than one tick
//   0xA0230009 a board rate above 1 MHz (a tick under 1 us)
//   0xE0100100 no memory, or more than 2^31 - 1 unrolled points
//   0xE0100300 null arrays with a count
//
// Failures: the commands and PrepareChannelData record their status through
// the parent (CVekUsbFunction::SetStatusAndThrow); getters answer 0 (false)
// after a failure. Channels above 0xFFFF record 0xA010000D unsent.
//
// Contract: as CVekUsbFunction's; every operation blocks for its requests.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "stimulation/transport/StimGenTypes.h"

class CDigOutStimulatorFunction : public CVekUsbFunction {
public:
    static constexpr uint16_t kClearChannel = 0x600;
    static constexpr uint16_t kChannelData = 0x601;
    static constexpr uint16_t kNumberOfChannels = 0x602;
    static constexpr uint16_t kGlobalRepeat = 0x604;
    static constexpr uint16_t kStartTriggerSlope = 0x605;
    static constexpr uint16_t kStopTriggerSlope = 0x606;
    static constexpr uint32_t kMaxOpenLoops = 10;
    static constexpr uint32_t kMaxCounts = 512;
    static constexpr uint32_t kDefaultTickUs = 20;

    explicit CDigOutStimulatorFunction(CVekUsb* parent) : CVekUsbFunction(parent) {}
    ~CDigOutStimulatorFunction() override = default;

    void ClearChannel(uint32_t channel);
    // Clears the channel, then sends byteLength bytes of words (a failing
    // clear is recorded and nothing is sent).
    void SendChannelData(uint32_t channel, const uint32_t* words, uint32_t byteLength);
    uint32_t GetNumberOfChannels();
    bool GetGlobalRepeat(uint32_t channel);
    void SetGlobalRepeat(uint32_t channel, bool repeat);
    DigitalStimulatorTriggerSlopeEnum GetStartTriggerSlope(uint32_t channel);
    void SetStartTriggerSlope(uint32_t channel, DigitalStimulatorTriggerSlopeEnum slope);
    DigitalStimulatorTriggerSlopeEnum GetStopTriggerSlope(uint32_t channel);
    void SetStopTriggerSlope(uint32_t channel, DigitalStimulatorTriggerSlopeEnum slope);

    // Encodes count points (one request: the board's rate). Every output is
    // set to null / 0 first; the unrolled arrays are made only when all three
    // unrolled outputs are given. *byteLength = 4 x words, also after a
    // failure. The arrays are the caller's, freed with FreeChannelData.
    void PrepareChannelData(const int32_t* amplitude, const uint64_t* duration, uint32_t count, uint32_t** words,
                            uint32_t* byteLength, uint32_t** unrolledAmplitude, uint64_t** unrolledDuration,
                            uint32_t* unrolledLength);
    static void FreeChannelData(uint32_t** words, uint32_t** unrolledAmplitude, uint64_t** unrolledDuration);

    // The tick in us for a board rate r in Hz (0: the query failed), or 0
    // for a rate above 1 MHz.
    static uint32_t TickOfRate(uint32_t rate, bool queryOk);
    // The encoder alone, for a tick in us (see the statuses above).
    static uint32_t EncodePattern(const int32_t* amplitude, const uint64_t* duration, uint32_t count, uint64_t tickUs,
                                  uint32_t** words, uint32_t* byteLength);
    // The unrolled points alone.
    static uint32_t UnrollPattern(const int32_t* amplitude, const uint64_t* duration, uint32_t count, uint64_t tickUs,
                                  uint32_t** unrolledAmplitude, uint64_t** unrolledDuration, uint32_t* unrolledLength);

private:
    bool Record(uint32_t status);
    bool Channel(uint32_t channel);
    uint32_t GetOf(uint16_t command, uint32_t channel);
    void SetOf(uint16_t command, uint32_t channel, uint32_t value);
};
