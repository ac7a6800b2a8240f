// The emulated MEA amplifier's small functions and its signal processor's
// feedback blocks: firmware handlers that MeaDeviceModel installs on its
// firmware under keys of their own (more specific than the model's catch-all
// handlers of the same bRequest, so they win), and what the host wrote, for
// tests to look at.
//
// Requests served (u32 little-endian unless stated; a record of the wrong
// size stalls with the last USB error 0xE0100004, as do the requests below
// in the direction they lack):
//   0x59-0x5F OUT transformers 0-6: wValue 48, wIndex 1 on, 0 off, no data;
//   0x4E IN 0x120: the number of audio channels, set apart from the audio
//        entries held (SetAudioChannelCount; 0xDEADBEEF for "unknown");
//   0x2E property 59 {value, mask}: OUT merges value into the digital data
//        word under mask, IN answers {word, 0};
//   0x2E 112, 113 (u32) and 114 ({mode, digital channel}) per pulse
//        generator (wIndex);
//   0x2E 208, 209, 224: the interface board's acquisition rate, output rate
//        (both 50000 until written) and I/O voltage (0);
//   0x29 wValue 78: the stimulation layout (1 until written);
//   0x2A wValue 16 per DAC channel (wIndex) the offset, 17 OUT (no data) burns
//        it; 32 potential, 33 clear ramps, 34 add a ramp {i32, u32}, 35
//        cycles, 36 pre-ramp and 37 post-ramp {i32, u32}, 38 start, 39 break,
//        40 stop (no data), 41 IN the state word: 0 stopped, 1 running (after
//        38), 2 interrupted (after 39);
//   0x58 OUT 160 the product id to report (u16), 161 the name (its bytes);
//   0x4A IN 0xF001 temperature (i32, thousandths of a degree Celsius) and
//        0xF002 humidity (SetClimate);
//   0x68 feedback blocks, wIndex 0: OUT records kept per wValue with their
//        sizes checked (0x000: 5, 0x002: 6, 0x100 + filter: whole words of
//        the filter's format, 0x200: 4 or 8, 0x300/0x400/0x410/0x500/0x600:
//        2, 0x301: 16 on a fixed-adapter product (0xC504-0xC508, 0xC540),
//        20 on any other, 0x401: 6, 0x411: 18, 0x501: 18, 0x601: 10,
//        0x700-0x702: 8, 0x800: 4); IN 0x001 the 12-byte sample timer
//        {current, last known, on, 0, 0, 0} (SetSampleTimer), IN 0x880 the
//        factors last written to 0x800 (zeros before).
// Filter indices of no coefficient format (bits 0-6 not 8-15, and not
// 16-31) stall. Tests script faults in front of any of these (Firmware::
// Script), and short answers with Answer::Pass().Short(n).
//
// Coefficient sets are decoded back to numbers from the formats themselves:
// 16-bit words (filters with bits 0-6 of 8-15) as word / 2^15 and 32-bit
// words (16-23) as word / 2^31, both relative to the set's normalisation;
// mixed words (24-31) as word / 2^30, each word's unused low bits required
// to be 0 (the first half of a set carries 16 fraction bits in bits 14-31,
// the second of exactly six coefficients 15 in bits 15-31, the second half
// 30 in the whole word).
//
// Contract: any thread; handlers run under this object's lock and never
// block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/Firmware.h"

namespace vek::emulator::mea {

class MeaAmplifierFunctions {
public:
    // fixedAdapter: the product takes the 16-byte spike-detector record.
    explicit MeaAmplifierFunctions(bool fixedAdapter) : m_fixedAdapter(fixedAdapter) {}

    // Installs the handlers; they hold the object weakly (a firmware that
    // outlives it stalls them).
    static void Install(const std::shared_ptr<MeaAmplifierFunctions>& self, Firmware& firmware);
    // Whether a product id takes the 16-byte spike-detector record.
    static bool IsFixedAdapterProduct(uint16_t productId);

    // ---- what the host wrote (and settings of the answers) ----
    // Transformer 0-6 on, off, or never switched.
    std::optional<bool> Transformer(uint32_t index) const;
    void SetAudioChannelCount(uint32_t count);
    uint32_t DigitalWord() const;
    void SetDigitalWord(uint32_t word);

    struct PulseGenerator {
        uint32_t period = 0;
        uint32_t length = 0;
        uint32_t mode = 0;
        uint32_t channel = 0;
        bool operator==(const PulseGenerator&) const = default;
    };
    PulseGenerator Pulse(uint16_t generator) const;

    uint32_t BoardDacqRate() const;
    uint32_t BoardPvgRate() const;
    uint32_t IoVoltage() const;
    uint32_t Layout() const;
    int32_t DacOffset(uint16_t channel) const;
    std::optional<int32_t> BurnedOffset(uint16_t channel) const;

    struct Ramp {
        int32_t dac = 0;
        uint32_t duration = 0;
        bool operator==(const Ramp&) const = default;
    };
    struct Voltammetry {
        int32_t potential = 0;
        std::vector<Ramp> ramps;
        uint32_t cycles = 0;
        Ramp pre, post;
        int32_t state = 0;
        bool operator==(const Voltammetry&) const = default;
    };
    Voltammetry CyclicVoltammetry() const;

    std::optional<uint16_t> ConfiguredProductId() const;
    std::optional<std::string> ConfiguredName() const;
    void SetClimate(int32_t milliDegreeCelsius, uint32_t humidity);

    // The last record written to a feedback wValue (empty: none).
    std::vector<uint8_t> FeedbackRecord(uint16_t wValue) const;
    void SetSampleTimer(uint32_t current, uint32_t lastKnown, uint8_t on);

    // The coefficient set last loaded into a filter, decoded (nullopt: none
    // loaded, or a mixed word with low bits set that no coefficient fills).
    std::optional<std::vector<double>> Coefficients(uint8_t filter) const;
    // The decoding on its own, for a filter's words (16-bit words as
    // int16 values).
    static std::optional<std::vector<double>> Decode(uint8_t filter, const std::vector<int32_t>& words);

private:
    ControlReply Serve(const SetupPacket& s, std::span<const uint8_t> data);
    ControlReply Feedback(const SetupPacket& s, std::span<const uint8_t> data);
    ControlReply Dac(const SetupPacket& s, std::span<const uint8_t> data);
    ControlReply Property(const SetupPacket& s, std::span<const uint8_t> data);

    const bool m_fixedAdapter;
    mutable std::mutex m_mutex;
    std::map<uint32_t, bool> m_transformers;
    uint32_t m_audioCount = 0;
    uint32_t m_digitalWord = 0;
    std::map<uint16_t, PulseGenerator> m_pulse;
    uint32_t m_boardDacqRate = 50000;
    uint32_t m_boardPvgRate = 50000;
    uint32_t m_ioVoltage = 0;
    uint32_t m_layout = 1;
    std::map<uint16_t, int32_t> m_dacOffsets;
    std::map<uint16_t, int32_t> m_burned;
    Voltammetry m_cv;
    std::optional<uint16_t> m_productId;
    std::optional<std::string> m_name;
    int32_t m_temperature = 21500;
    uint32_t m_humidity = 45;
    std::map<uint16_t, std::vector<uint8_t>> m_feedback;
    uint32_t m_timerCurrent = 0, m_timerLast = 0;
    uint8_t m_timerOn = 0;
};

}  // namespace vek::emulator::mea
