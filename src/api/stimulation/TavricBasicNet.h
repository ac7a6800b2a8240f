// CTavricBasicNet: the object API of a stimulus generator (device family 4)
// over a native CTavricBasic (stimulation/TavricBasic.h): identity answers,
// time resolution, ranges and range lists, counts, memory, program
// information and versions, modes, electrodes, list mode, trigger sources,
// DAC factors and trigger start and stop.
//
// Failures: every method runs a native operation that records its status;
// a failing one throws CUsbExceptionNet (status and text) while exceptions
// are enabled (EnableExceptions), and otherwise returns 0, false or an empty
// value with the status kept as GetStatusOfLastCommand(). Arguments that do
// not fit the request (channels or electrodes above 0xFFFF, electrodes above
// 0xFFF or headstages above 15 on a signal-collector headstage, channels or
// range indexes above 255 in the by-index range queries, list-mode indexes
// above 255, DAC factors that are NaN or of magnitude 32768 or more) fail
// with 0xA010000D "Parameter out of Range" without a request. A wrapper
// without its native device answers 0xE0100013 (CVekUsbNet's rules).
//
// Threads: every method runs on the caller's thread and blocks for its
// requests; no events. Thread rules as CVekUsbNet's.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "api/acquisition/DigitalSourceNet.h"
#include "api/core/VekUsbNet.h"
#include "api/stimulation/StimulationEnumsNet.h"
#include "stimulation/TavricBasic.h"

namespace Vek::Usb {

/// A stimulus generator (device family 4).
class CTavricBasicNet : public CVekUsbNet {
public:
    /// Adopts the container's native device, which should be a CTavricBasic
    /// (or derived); the wrapper owns and deletes it. With any other device
    /// every stimulation method throws 0xE0100013.
    explicit CTavricBasicNet(CVekUsbPointerContainer container);

    // ---- output rate, triggers, versions ----
    /// Sets the output rate in Hz (command 35).
    void SetOutputRate(uint32_t rate);
    /// The output rate in Hz (command 70).
    uint32_t GetOutputRate();
    /// Starts the triggers whose bits are set (bit n = trigger n).
    void SendStart(uint32_t triggermap);
    /// Stops the triggers whose bits are set; the low 16 bits of options
    /// travel with the request.
    void SendStop(uint32_t triggermap, int32_t options);
    /// SendStop with options 0.
    void SendStop(uint32_t triggermap);
    /// Firmware version ("major.minor") and hardware revision text.
    void GetPvgVersionInfo(std::string& SwVersion, std::string& HwVersion);

    // ---- resolution and ranges ----
    /// DAC resolution in bits.
    uint32_t GetDACResolution();
    /// Duration of one output sample in ns: 10000 for the list-word family,
    /// the device's answer for the segment family, otherwise 1e9 / output
    /// rate (a device without the rate query counts as 50 kHz; a rate of 0
    /// fails with 0xA0230008).
    uint32_t GetTimeResolutionInNanoSeconds();
    /// Whether the channel's output is unipolar (devices that do not know
    /// the query answer their family's default).
    bool GetOutputIsUnipolar(uint32_t channel);
    /// Voltage range of the channel in uV (0: no voltage mode).
    int32_t GetVoltageRangeInMicroVolt(uint32_t channel);
    /// One voltage step in uV.
    int32_t GetVoltageResolutionInMicroVolt(uint32_t channel);
    /// Current range of the channel in nA (0: no current mode).
    int32_t GetCurrentRangeInNanoAmp(uint32_t channel);
    /// One current step in nA, as the device reports it.
    int32_t GetCurrentResolutionInNanoAmp(uint32_t channel);
    /// One current step in pA: range / (steps + 1); a value beyond int32
    /// fails with 0xA010000D.
    int32_t GetCurrentResolutionInPicoAmp(uint32_t channel);
    /// The voltage ranges (uV) the channel can select, by index.
    std::vector<int32_t> GetVoltageRangeListInMicroVolt(uint32_t channel);
    /// How many voltage ranges there are (0 when the device has no list).
    uint32_t GetNumberOfVoltageRangeIndexes();
    /// The voltage range (uV) of an index; channel and index 0-255.
    uint32_t GetVoltageRangeInMicroVoltByIndex(uint32_t channel, uint32_t index);
    /// The channel's selected range index (shared by voltage and current).
    uint32_t GetVoltageRangeSelectedIndex(uint32_t channel);
    /// Selects the channel's range by index (291).
    void SetVoltageRangeSelectedIndex(uint32_t channel, uint32_t rangeIndex);
    /// The current ranges (nA) the channel can select, by index.
    std::vector<int32_t> GetCurrentRangeListInNanoAmp(uint32_t channel);
    /// How many current ranges there are (0 when the device has no list).
    uint32_t GetNumberOfCurrentRangeIndexes();
    /// The current range (nA) of an index; channel and index 0-255.
    uint32_t GetCurrentRangeInNanoAmpByIndex(uint32_t channel, uint32_t index);
    /// The channel's selected range index (the same as the voltage one).
    uint32_t GetCurrentRangeSelectedIndex(uint32_t channel);
    /// Selects the channel's range by index (291).
    void SetCurrentRangeSelectedIndex(uint32_t channel, uint32_t rangeIndex);

    // ---- program information ----
    /// The stored program: IsProgrammed is false when its timestamp is 0;
    /// the time as a point in time (a stored time beyond what
    /// system_clock holds throws std::out_of_range), the file name, the
    /// identifier.
    void GetPvgProgramInfo(bool& IsProgrammed, std::chrono::system_clock::time_point& timestamp,
                           std::string& filename, GuidNet& guid);
    /// The same with the time as a file time (100 ns units since 1601).
    void GetPvgProgramInfo(bool& IsProgrammed, uint64_t& fileTime, std::string& filename, GuidNet& guid);
    /// Stores program information: the time in whole seconds (rounded down;
    /// a time before 1601 throws std::out_of_range), the file name cut to
    /// 259 characters, the identifier.
    void SetPvgProgramInfo(std::chrono::system_clock::time_point timestamp, const std::string& filename,
                           const GuidNet& guid);

    // ---- memory and counts ----
    /// Stimulus memory still free, in the device's units (command 23).
    uint32_t GetAvailableMemory();
    /// Stimulus memory in all, in the device's units (command 132).
    uint32_t GetTotalMemory();
    /// Number of analog outputs (72; 0 after a failure).
    uint32_t GetNumberOfAnalogChannels();
    /// Number of sync outputs (73).
    uint32_t GetNumberOfSyncoutChannels();
    /// Number of triggers (74).
    uint32_t GetNumberOfTriggerInputs();
    /// Number of DAC paths in the hardware (76).
    uint32_t GetNumberOfHWDACPaths();
    /// How many stimulators one electrode can be switched to (77).
    uint32_t GetNumberOfStimulationSourcesPerElectrode();
    /// Number of stimulation electrodes (168).
    uint32_t GetNumberOfStimulationElectrodes();

    // ---- modes ----
    /// Whether the channel has a voltage (current) range.
    bool HasVoltageMode(uint32_t channel);
    bool HasCurrentMode(uint32_t channel);
    /// Voltage mode on every analog channel (one request per channel; stops
    /// at the first failure).
    void SetVoltageMode();
    /// Voltage mode on one channel (103).
    void SetVoltageMode(uint32_t channel);
    /// Current mode on every analog channel.
    void SetCurrentMode();
    /// Current mode on one channel (104).
    void SetCurrentMode(uint32_t channel);
    /// Measurement mode of the channel (105).
    void SetMeasurementMode(uint32_t channel);
    /// The filter amplifier's gain (162).
    void SetFAAmplification(DunvarFilterAmpAmplificationEnumNet gain);
    DunvarFilterAmpAmplificationEnumNet GetFAAmplification();
    /// Capabilities of the channel (192, 194, 193): true when the device
    /// answers non-zero.
    bool GetCanDisableCalibration(uint32_t channel);
    bool GetCanDisableCurrentswitch(uint32_t channel);
    bool GetHasLowCurrentswitchLatency(uint32_t channel);
    /// Turns the channel's automatic calibration off (on) (163).
    void SetAutocalibrationDisabled(uint32_t channel, bool disable);
    bool GetAutocalibrationDisabled(uint32_t channel);
    /// Dark mode: the device's indicators off (304).
    bool GetDarkmode();
    void SetDarkmode(bool enable);
    /// Clears an overcurrent shutdown (305).
    void ResetOvercurrent();
    /// Supply current as the device reports it.
    uint32_t GetSupplyCurrent();

    // ---- electrodes: "HsOnIfb" addresses an electrode on the interface
    // board (0-65535), "HsOnKyu" one on a signal-collector headstage (Kyu_HS
    // 0-15, electrode 0-4095). Array forms set consecutive electrodes from
    // the given one in one request (true = 1; an empty array sends nothing).
    /// Switching mode of an electrode on the interface board (command 164).
    void SetElectrodeModeHsOnIfb(uint32_t electrode, ElectrodeModeEnumNet mode);
    void SetElectrodeModeHsOnIfb(uint32_t electrode, const std::vector<ElectrodeModeEnumNet>& modes);
    /// Switching mode of an electrode on a signal-collector headstage (169).
    void SetElectrodeModeHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, ElectrodeModeEnumNet mode);
    void SetElectrodeModeHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, const std::vector<ElectrodeModeEnumNet>& modes);
    ElectrodeModeEnumNet GetElectrodeModeHsOnIfb(uint32_t electrode);
    ElectrodeModeEnumNet GetElectrodeModeHsOnKyu(uint32_t Kyu_HS, uint32_t electrode);
    /// Which stimulator drives the electrode in list-mode entry
    /// listmodeIndex (0-255; commands 0x200 + index, 0xA00 + index).
    void SetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, ElectrodeDacMuxEnumNet value);
    void SetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex,
                                   const std::vector<ElectrodeDacMuxEnumNet>& values);
    void SetElectrodeDacMuxHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex,
                                   ElectrodeDacMuxEnumNet value);
    void SetElectrodeDacMuxHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex,
                                   const std::vector<ElectrodeDacMuxEnumNet>& values);
    /// The stimulator of the electrode in a list-mode entry.
    ElectrodeDacMuxEnumNet GetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex);
    ElectrodeDacMuxEnumNet GetElectrodeDacMuxHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex);
    /// Whether the electrode stimulates in a list-mode entry (commands
    /// 0x300 + index, 0xE00 + index).
    void SetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, bool enable);
    void SetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, const std::vector<bool>& enable);
    void SetElectrodeEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex, bool enable);
    void SetElectrodeEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex,
                                   const std::vector<bool>& enable);
    /// Whether the electrode stimulates in a list-mode entry.
    bool GetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex);
    bool GetElectrodeEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex);
    /// Whether the external electrode of a stimulator channel (0-65535) is
    /// on in a list-mode entry (command 0x700 + index).
    void SetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex, bool enable);
    void SetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex, const std::vector<bool>& enable);
    /// Whether the external electrode is on in a list-mode entry.
    bool GetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex);
    /// Blanking of the electrode's amplifier during stimulation (165, 170).
    void SetBlankingEnableHsOnIfb(uint32_t electrode, bool enable);
    void SetBlankingEnableHsOnIfb(uint32_t electrode, const std::vector<bool>& enable);
    void SetBlankingEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, bool enable);
    void SetBlankingEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, const std::vector<bool>& enable);
    /// Whether blanking is on for the electrode.
    bool GetBlankingEnableHsOnIfb(uint32_t electrode);
    bool GetBlankingEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode);
    /// The switch that protects the electrode's amplifier (167, 171).
    void SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode, bool enable);
    void SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode, const std::vector<bool>& enable);
    void SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, bool enable);
    void SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t Kyu_HS, uint32_t electrode,
                                                   const std::vector<bool>& enable);
    /// Whether the protection switch is on for the electrode.
    bool GetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode);
    bool GetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t Kyu_HS, uint32_t electrode);

    // ---- trigger sources and list mode ----
    /// The source of a trigger, bit offset 0.
    void SetTriggerSource(uint32_t triggernum, TriggerSourceEnumNet triggersource);
    /// The device stores source + bitnum_offset.
    void SetTriggerSource(uint32_t triggernum, TriggerSourceEnumNet triggersource, int32_t bitnum_offset);
    /// A digital source of an amplifier family as the trigger source (its
    /// Source() value), with the bit offset.
    template <typename T>
    void SetTriggerSource(uint32_t triggernum, DigitalSource<T> triggersource, int32_t bitnum_offset)
    {
        SetTriggerSource(triggernum, static_cast<TriggerSourceEnumNet>(static_cast<int32_t>(triggersource.Source())),
                         bitnum_offset);
    }
    /// The stored value (source + bit offset).
    TriggerSourceEnumNet GetTriggerSource(uint32_t triggernum);
    /// The list-mode entries an electrode group runs through and how
    /// (command 224, wIndex the group).
    void SetListmodeIndexRange(uint32_t electrodeGroup, uint32_t startIndex, uint32_t endIndex, uint32_t mode);
    void GetListmodeIndexRange(uint32_t electrodeGroup, uint32_t& startIndex, uint32_t& endIndex, uint32_t& mode);
    /// What starts an electrode group (command 225; bit offset 0 in the
    /// first form).
    void SetListmodeTriggerSource(uint32_t electrodeGroup, TriggerSourceEnumNet triggersource);
    void SetListmodeTriggerSource(uint32_t electrodeGroup, TriggerSourceEnumNet triggersource, int32_t bitnum_offset);
    /// The stored value (source + bit offset).
    TriggerSourceEnumNet GetListmodeTriggerSource(uint32_t electrodeGroup);
    /// Starts (stops) the electrode groups whose bits are set (226, 227).
    void ListModeSendStart(uint32_t electrodeGroupMask);
    void ListModeSendStop(uint32_t electrodeGroupMask);
    /// The time slot (headstage) the device serves (208).
    void SetHeadstage(uint32_t headstage);
    uint32_t GetHeadstage();
    /// The DAC's amplification factor, 16.16 fixed point on the device
    /// (truncated toward zero).
    void SetDacAmplificationFactor(uint32_t DacNumber, double factor);
    double GetDacAmplificationFactor(uint32_t DacNumber);

    // ---- digital ports, sync outputs, identity ----
    /// What the digital outputs show (command 137).
    void SetDigoutMode(TavricDigoutModeEnumNet mode);
    TavricDigoutModeEnumNet GetDigoutMode();
    /// The digital outputs' value in manual mode (138), bit n = output n.
    void SetDigoutValue(uint32_t value);
    uint32_t GetDigoutValue();
    /// The digital inputs, bit n = input n (139).
    uint32_t GetDiginValue();
    /// The sync outputs that follow an analog channel, bit n = output n (140).
    void SetSyncoutMap(uint32_t channel, uint32_t syncoutMap);
    uint32_t GetSyncoutMap(uint32_t channel);
    /// True for product 0xC243 with 8 analog channels (the channel count is
    /// its only request; a failing one answers false, status 0).
    bool HasDigitalPort();
    /// True for product 0xC24B.
    bool HasFilterAmp();
    /// True for product 0xC204 with bcdDevice 0x0800 and for product 0xC502.
    bool LegacyHasOutputMap();

    /// Internal: the native device (null without one or when it is no CTavricBasic).
    CTavricBasic* GetTavric() const { return dynamic_cast<CTavricBasic*>(m_pVekUsb); }

protected:
    // The native device; throws CUsbExceptionNet (0xE0100013) without one.
    CTavricBasic& Tavric() const;
};

}  // namespace Vek::Usb
