/// @file
/// The plain types of the wireless recording system's object API: the
/// enumerations of headstage kinds, trigger events and motion sensors, a
/// headstage stimulator's parameters, an audio output entry and a battery
/// reading with its texts.
///
/// Contract: plain values; any thread, never blocks, never fails.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "api/acquisition/DacqEnumsNet.h"
#include "functions/wireless/VorlanFunction.h"

namespace Vek::Usb {

/// What a wireless headstage does, by its stimulator kind (entry bits 24-27).
enum class HeadstageTypeEnum : int32_t {
    Unknown = 0,                ///< any kind not listed
    MeasuringOnly = 1,          ///< kind 0
    OpticalStimulation = 2,     ///< kinds 4 and 5
    ElectricalStimulation = 3,  ///< kinds 8 and 9
};

/// The event a headstage stimulator's trigger input starts or stops.
enum class DigitalStimulatorTriggerEventEnumNet : int32_t {
    Start = static_cast<int32_t>(::DigitalStimulatorTriggerEventEnum::Start),  ///< 0
    Stop = static_cast<int32_t>(::DigitalStimulatorTriggerEventEnum::Stop),    ///< 1
};

/// The motion sensors a headstage runs.
enum class Vorlan_Accel_Gyro_Select_EnumNet : int32_t {
    Off = static_cast<int32_t>(::Vorlan_Accel_Gyro_Select_Enum::Off),              ///< 0
    GyroOnly = static_cast<int32_t>(::Vorlan_Accel_Gyro_Select_Enum::GyroOnly),    ///< 1
    AccelOnly = static_cast<int32_t>(::Vorlan_Accel_Gyro_Select_Enum::AccelOnly),  ///< 2
    Both = static_cast<int32_t>(::Vorlan_Accel_Gyro_Select_Enum::Both),            ///< 3
};

/// What a headstage's stimulator offers.
struct Vorlan_StimulusParametersNet {
    /// All zero.
    Vorlan_StimulusParametersNet() = default;
    /// A copy of the native record.
    explicit Vorlan_StimulusParametersNet(const ::CVorlan_Function::StimulusParameters& p)
        : DACResolution(p.DACResolution),
          TimeResolutionInNanoSeconds(p.TimeResolutionInNanoSeconds),
          VoltageRangeInMicroVolt(p.VoltageRangeInMicroVolt),
          VoltageResolutionInMicroVolt(p.VoltageResolutionInMicroVolt),
          CurrentRangeInNanoAmp(p.CurrentRangeInNanoAmp),
          CurrentResolutionInNanoAmp(p.CurrentResolutionInNanoAmp)
    {
    }
    /// Field by field.
    bool operator==(const Vorlan_StimulusParametersNet&) const = default;

    int32_t DACResolution = 0;                 ///< bits of the DAC
    int32_t TimeResolutionInNanoSeconds = 0;   ///< one time step, ns
    int32_t VoltageRangeInMicroVolt = 0;       ///< uV
    int32_t VoltageResolutionInMicroVolt = 0;  ///< one voltage step, uV
    int32_t CurrentRangeInNanoAmp = 0;         ///< nA
    int32_t CurrentResolutionInNanoAmp = 0;    ///< one current step, nA
};

/// One audio output of the receiver: a channel of an acquisition group and
/// its amplification.
struct AudioChannelsNet {
    VorlanDacqGroupChannelEnumNet dacqgroup{};  ///< the acquisition group (8 bits on the wire)
    int32_t channel = 0;                        ///< the channel within the group (8 bits on the wire)
    int32_t amplification = 0;                  ///< the amplification code
    /// Field by field.
    bool operator==(const AudioChannelsNet&) const = default;
};

/// A headstage's battery as the receiver reports it.
class BatteryState {
public:
    /// charge: percent x 256; voltage: units of 1/16 x 1.25 mV.
    BatteryState(uint32_t charge, uint32_t voltage) : m_charge(charge), m_voltage(voltage) {}

    /// The charge, percent x 256.
    uint32_t Charge() const { return m_charge; }
    /// The voltage, units of 0.078125 mV.
    uint32_t Voltage() const { return m_voltage; }
    /// The charge in whole percent (rounded half away from zero, at most 100)
    /// followed by "%": 25600 and 26000 both give "100%".
    std::string ChargeString() const
    {
        const long percent = std::min<long>(std::lround(double(m_charge) / 256.0), 100);
        return std::to_string(percent) + "%";
    }
    /// The quarter the charge lies in: "0 - 25%", "25 - 50%", "50 - 75%",
    /// "75 - 100%" (also above 100 percent).
    std::string ChargeRegionString() const
    {
        switch ((m_charge >> 8) / 25) {
        case 0:
            return "0 - 25%";
        case 1:
            return "25 - 50%";
        case 2:
            return "50 - 75%";
        default:
            return "75 - 100%";
        }
    }
    /// The voltage in volts with two decimals (half away from zero) followed
    /// by "V": 48000 gives "3.75V".
    std::string VoltageString() const
    {
        const long long hundredths = std::llround(double(m_voltage) * 0.0625 * 1.25 / 1000.0 * 100.0);
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%02lldV", hundredths / 100, hundredths % 100);
        return text;
    }

private:
    uint32_t m_charge;
    uint32_t m_voltage;
};

}  // namespace Vek::Usb
