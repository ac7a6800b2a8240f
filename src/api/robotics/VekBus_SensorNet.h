/// @file
/// CVekBus_SensorNet: the object API of the sensor boards
/// (robotics/bus/BusSensor.h), long form in group 0x10, axis 0. Every method
/// takes (busnumber 0-7, busaddress 0-31) first. Indexed commands take the
/// index as uint16_t: 0-31 (a higher index would leave the 13-bit command
/// field), the DAC runs 0-9; refused arguments are 0xA010000D with nothing
/// sent. Failures and threads as BusFunctionNet.h says.
///
/// Arrays come back as new vectors of the asked length; elements that did
/// not arrive stay 0 (the count received is not passed on). A negative count
/// is refused with 0xA010000D and a count beyond one control transfer with
/// 0xE0100300, both before anything is allocated or sent; count 0 sends
/// nothing and answers an empty vector.
#pragma once

#include <cstdint>
#include <vector>

#include "api/robotics/BusFunctionNet.h"
#include "robotics/bus/BusSensor.h"

namespace Vek::Usb {

/// The mode of the four-channel ADC.
enum class RudizIvedAdcModeEnumNet : uint32_t {
    Normal = uint32_t(RudizIvedAdcModeEnum::Normal),
    HoldAmp = uint32_t(RudizIvedAdcModeEnum::HoldAmp),
};

/// The sensor boards of the pump, pressure and clamp systems.
class CVekBus_SensorNet : public BusFunctionNet<CVekBus_Sensor> {
public:
    /// (device): makes and owns a new native CVekBus_Sensor on the device's native
    /// object; (device, container): adopts one (BusFunctionNet.h).
    using BusFunctionNet::BusFunctionNet;

    /// Sets the minimal threshold (command 1).
    void SetMinimalThreshold(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    /// The minimal threshold (0 when the read failed, as every getter here).
    uint16_t GetMinimalThreshold(uint8_t busnumber, uint8_t busaddress);
    /// Sets the detection threshold (command 2).
    void SetDetectionThreshold(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    /// The detection threshold.
    uint16_t GetDetectionThreshold(uint8_t busnumber, uint8_t busaddress);
    /// Sets the latency (command 3).
    void SetLatency(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    /// The latency.
    uint16_t GetLatency(uint8_t busnumber, uint8_t busaddress);
    /// The bubble detector's status (command 10).
    uint16_t GetBubbleStatus(uint8_t busnumber, uint8_t busaddress);
    /// The latency counter (command 11).
    uint16_t GetLatencyCounter(uint8_t busnumber, uint8_t busaddress);
    /// The detector value (command 13).
    uint16_t GetDetectorValue(uint8_t busnumber, uint8_t busaddress);

    /// The pressure of channel index (command index * 256 + 20). Pass the
    /// index as uint16_t: an int argument selects the count overload below.
    int32_t GetPressure(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// The pressures of channels 0 .. count - 1 in one read (command 20, 4
    /// bytes each).
    std::vector<int32_t> GetPressure(uint8_t busnumber, uint8_t busaddress, int32_t count);
    /// Sets the target pressure of a channel (command index * 256 + 22).
    void SetSollPressure(uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value);
    /// The target pressure of a channel.
    int32_t GetSollPressure(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// Switches a channel's regulator (command index * 256 + 23, 1 byte).
    void SetRegulatorOnOff(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint8_t value);
    /// The regulator switch of a channel.
    uint8_t GetRegulatorOnOff(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// Sets a channel's regulator factor (command index * 256 + 24).
    void SetRegulatorFactor(uint8_t busnumber, uint8_t busaddress, uint16_t index, int32_t value);
    /// The regulator factor of a channel.
    int32_t GetRegulatorFactor(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// Takes a channel's pressure offset (command index * 256 + 25 without
    /// data).
    void SetPressureOffset(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// The pressure offset of a channel (4 bytes).
    int32_t GetPressureOffset(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// The four pressure offsets (command 25, 8 bytes): four values.
    std::vector<uint16_t> GetPressureOffset(uint8_t busnumber, uint8_t busaddress);
    /// The regulator status of a channel (command index * 256 + 26).
    uint32_t GetRegulatorStatus(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// Turns a pump at speed (command index * 256 + 27).
    void SetRotatePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, int16_t speed);
    /// The rotation speed of a pump.
    int16_t GetRotatePump(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// Moves a pump to a position at speed (command index * 256 + 28, the
    /// bytes {u16 speed, 0, 0, i32 position}).
    void SetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t speed, int32_t position);
    /// The move of a pump: speed and position (both 0 when the read failed).
    void GetMovePump(uint8_t busnumber, uint8_t busaddress, uint16_t index, uint16_t& speed, int32_t& position);
    /// Sets the regulation time-outs (command 29, {MaxSpeedWait, MaxSignChange}).
    void SetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t MaxSpeedWait, uint16_t MaxSignChange);
    /// The regulation time-outs (both 0 when the read failed).
    void GetRegulationTimeouts(uint8_t busnumber, uint8_t busaddress, uint16_t& MaxSpeedWait, uint16_t& MaxSignChange);

    /// The four ADC channels (command 30): four values.
    std::vector<int32_t> Get4ADC(uint8_t busnumber, uint8_t busaddress);
    /// Sets the four DAC channels from the array's first four values
    /// (command 31); fewer than four values are refused with 0xA010000D.
    void Set4DAC(uint8_t busnumber, uint8_t busaddress, const std::vector<uint16_t>& values);
    /// The four DAC channels: four values.
    std::vector<uint16_t> Get4DAC(uint8_t busnumber, uint8_t busaddress);
    /// Sets the ADC mode (command 32).
    void Set4ADCMode(uint8_t busnumber, uint8_t busaddress, RudizIvedAdcModeEnumNet mode);
    /// The ADC mode.
    RudizIvedAdcModeEnumNet Get4ADCMode(uint8_t busnumber, uint8_t busaddress);
    /// The four ADC averages (command 33): four values.
    std::vector<int32_t> Get4ADCAverage(uint8_t busnumber, uint8_t busaddress);
    /// Sets the hold amplifier's averaging shift (command 34).
    void Set4ADCHoldampAverageShift(uint8_t busnumber, uint8_t busaddress, uint32_t value);
    /// The hold amplifier's averaging shift.
    uint32_t Get4ADCHoldampAverageShift(uint8_t busnumber, uint8_t busaddress);
    /// The two analog inputs (command 35): two values.
    std::vector<uint16_t> Get2AnalogInput(uint8_t busnumber, uint8_t busaddress);
    /// The digital inputs (command 36).
    uint16_t Get2DigitalInput(uint8_t busnumber, uint8_t busaddress);

    /// count ADC samples in one read (command 40, 2 bytes each).
    std::vector<uint16_t> GetADCs(uint8_t busnumber, uint8_t busaddress, int32_t count);
    /// count ADC samples collected in pieces of at most 32 (command 40): "DACQ
    /// not ready" (0xA0110015) is retried every 10 ms on the library clock for
    /// at most 5 s of consecutive such answers (then 0xA0110015 with the
    /// samples so far); "No more data" and a piece without samples end it
    /// with status 0; any other failure ends it with that status. Blocks
    /// the caller for the pieces and pauses.
    std::vector<uint16_t> GetADCsLoop(uint8_t busnumber, uint8_t busaddress, int32_t count);

    /// Sets the piezo state (command 41).
    void SetPiezoState(uint8_t busnumber, uint8_t busaddress, int32_t state);
    /// The piezo state and the reason of it (both 0 when the read failed).
    void GetPiezoState(uint8_t busnumber, uint8_t busaddress, int32_t& state, int32_t& reason);
    /// Sends all values of the array to DAC run index (command 50 + index,
    /// index 0-9).
    void SetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index, const std::vector<uint16_t>& values);
    /// The first four values of DAC run index: four values.
    std::vector<uint16_t> GetDACs(uint8_t busnumber, uint8_t busaddress, uint16_t index);
    /// Sets the sample period (command 60).
    void SetSamplePeriode(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    /// The sample period.
    uint16_t GetSamplePeriode(uint8_t busnumber, uint8_t busaddress);
    /// Starts the sync (command 61 without data).
    void StartSync(uint8_t busnumber, uint8_t busaddress);
    /// The sync state (command 61).
    uint16_t GetSyncState(uint8_t busnumber, uint8_t busaddress);

    /// Sets the hold amplifier's DAC amplitude (command 70).
    void HoldAmpSetDacAmplitude(uint8_t busnumber, uint8_t busaddress, uint16_t value);
    /// The hold amplifier's DAC amplitude.
    uint16_t HoldAmpGetDacAmplitude(uint8_t busnumber, uint8_t busaddress);
    /// Sets the hold amplifier's DAC offset (command 71).
    void HoldAmpSetDacOffset(uint8_t busnumber, uint8_t busaddress, int16_t value);
    /// The hold amplifier's DAC offset.
    int16_t HoldAmpGetDacOffset(uint8_t busnumber, uint8_t busaddress);
    /// The hold amplifier's ADC mean (command 72).
    int32_t HoldAmpGetAdcMean(uint8_t busnumber, uint8_t busaddress);
    /// The hold amplifier's ADC value (command 73).
    int32_t HoldAmpGetAdcValue(uint8_t busnumber, uint8_t busaddress);
    /// The hold amplifier's high ADC value (command 74).
    int32_t HoldAmpGetAdcValueH(uint8_t busnumber, uint8_t busaddress);
    /// The hold amplifier's low ADC value (command 75).
    int32_t HoldAmpGetAdcValueL(uint8_t busnumber, uint8_t busaddress);
    /// Enables the hold amplifier's PWM (command 76, sent as 0 or 1).
    void HoldAmpSetPwmEnable(uint8_t busnumber, uint8_t busaddress, bool on);
    /// Whether the PWM is enabled (a non-zero answer).
    bool HoldAmpGetPwmEnable(uint8_t busnumber, uint8_t busaddress);
    /// Enables the hold amplifier's DAC (command 77, sent as 0 or 1).
    void HoldAmpSetDacEnable(uint8_t busnumber, uint8_t busaddress, bool on);
    /// Whether the DAC is enabled (a non-zero answer).
    bool HoldAmpGetDacEnable(uint8_t busnumber, uint8_t busaddress);
    /// The tact switch's state (command 90).
    int32_t TactSwitchGetState(uint8_t busnumber, uint8_t busaddress);
    /// Shows a melody on the tact switch's display (command 91).
    void TactSwitchSetDisplay(uint8_t busnumber, uint8_t busaddress, int32_t Melody);

private:
    // The vector for an array read of count values of size bytes; false (a
    // refusal recorded) when the count cannot be read.
    template <class T>
    bool Prepare(int32_t count, std::vector<T>& values, bool oneTransfer = true);
};

}  // namespace Vek::Usb
