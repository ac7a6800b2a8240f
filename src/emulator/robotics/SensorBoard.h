// The sensor board of the device bus (group 0x10, axis 0): thresholds,
// detector values, pressure channels with their regulators and pumps, the
// four-channel ADC/DAC with its hold amplifier, the ADC sample run, piezo,
// sync, tact switch. Indexed commands (index * 256 + code) answer for
// indexes below the board's pressure channels; other commands for index 0.
//
// Pressures: command 20 + index * 256 reads the channel's pressure (4
// bytes); command 20 read with 4 n bytes answers the first n channels (fewer
// when the board has fewer). SetPressureOffset (25 without data) takes the
// channel's pressure as its offset; 25 read with 4 bytes answers a channel's
// offset, with 8 bytes (index 0) the first four offsets as 16-bit words.
//
// ADC samples (command 40, 2 bytes per value): the k-th value the board
// delivers is AdcValue(k). Without a script a read gets every value it asks
// for; ScriptAdcs queues pieces served in order, one per read: n values (a
// read asking for fewer takes what it asks, the rest stays for the next
// read), an error (a stall with that code: 0xA0110015 "DACQ not ready",
// 0xA0110016 "No more data", any other), optionally forever; Values(0) is a
// read that succeeds without a value.
//
// Other rows are stored values (Bytes / Value / SetValue of RegisterSlave,
// group 0x10); read-only rows (10, 11, 13, 26, 35, 36, 72-75, 90) answer what
// a test set. 30 and 33 answer the ADC and ADC-average channels, 31 stores
// four DAC words, 41 writes a piezo state and reads {state, reason}, 50-59
// store DAC runs of any even length and read their first four words, 61
// counts sync starts (write) and reads the sync state.
//
// Contract: as RegisterSlave's.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "emulator/robotics/RegisterSlave.h"

namespace vek::emulator::robotics {

inline constexpr uint32_t kDacqNotReady = 0xA0110015;
inline constexpr uint32_t kNoMoreData = 0xA0110016;

struct AdcPiece {
    uint32_t values = 0;
    uint32_t error = 0;  // non-zero: a stall with this code
    bool forever = false;

    static AdcPiece Values(uint32_t n) { return {n, 0, false}; }
    static AdcPiece Error(uint32_t code, bool forever = false) { return {0, code, forever}; }
};

class SensorBoard : public RegisterSlave {
public:
    explicit SensorBoard(uint16_t pressureChannels = 4);

    static uint16_t AdcValue(uint32_t k) { return uint16_t(0x4000 + k); }

    void SetPressure(uint16_t channel, int32_t pressure);
    int32_t PressureOffset(uint16_t channel) const;
    void SetAdc(uint8_t channel, int32_t value);
    void SetAdcAverage(uint8_t channel, int32_t value);
    std::array<uint16_t, 4> Dac() const;
    std::vector<uint16_t> Dacs(uint16_t index) const;
    void SetPiezoReason(int32_t reason);
    int32_t PiezoState() const;
    uint32_t SyncStarts() const;

    void ScriptAdcs(std::vector<AdcPiece> pieces);
    // Values delivered so far (k of the next one).
    uint32_t AdcsDelivered() const;
    // Reads of command 40 served so far.
    uint32_t AdcReads() const;

private:
    BusReply ServeAdcs(const BusMessage& m);

    uint16_t m_channels;
    std::map<uint16_t, int32_t> m_pressures;
    std::map<uint16_t, int32_t> m_offsets;
    std::array<int32_t, 4> m_adc{};
    std::array<int32_t, 4> m_adcAverage{};
    std::map<uint16_t, std::vector<uint16_t>> m_dacs;
    int32_t m_piezoState = 0;
    int32_t m_piezoReason = 0;
    uint32_t m_syncStarts = 0;
    std::deque<AdcPiece> m_adcScript;
    uint32_t m_adcDelivered = 0;
    uint32_t m_adcReads = 0;
};

}  // namespace vek::emulator::robotics
