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
    void SetVoltageRangeSelectedIndex(uint32_t channel, uint32_t rangeIndex);
    /// The current ranges (nA) the channel can select, by index.
    std::vector<int32_t> GetCurrentRangeListInNanoAmp(uint32_t channel);
    uint32_t GetNumberOfCurrentRangeIndexes();
    /// The current range (nA) of an index; channel and index 0-255.
    uint32_t GetCurrentRangeInNanoAmpByIndex(uint32_t channel, uint32_t index);
    uint32_t GetCurrentRangeSelectedIndex(uint32_t channel);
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
    uint32_t GetAvailableMemory();
    uint32_t GetTotalMemory();
    uint32_t GetNumberOfAnalogChannels();
    uint32_t GetNumberOfSyncoutChannels();
    uint32_t GetNumberOfTriggerInputs();
    uint32_t GetNumberOfHWDACPaths();
    uint32_t GetNumberOfStimulationSourcesPerElectrode();
    uint32_t GetNumberOfStimulationElectrodes();

    // ---- modes ----
    /// Whether the channel has a voltage (current) range.
    bool HasVoltageMode(uint32_t channel);
    bool HasCurrentMode(uint32_t channel);
    /// Voltage mode on every analog channel (one request per channel; stops
    /// at the first failure).
    void SetVoltageMode();
    void SetVoltageMode(uint32_t channel);
    /// Current mode on every analog channel.
    void SetCurrentMode();
    void SetCurrentMode(uint32_t channel);
    void SetMeasurementMode(uint32_t channel);
    void SetFAAmplification(DunvarFilterAmpAmplificationEnumNet gain);
    DunvarFilterAmpAmplificationEnumNet GetFAAmplification();
    bool GetCanDisableCalibration(uint32_t channel);
    bool GetCanDisableCurrentswitch(uint32_t channel);
    bool GetHasLowCurrentswitchLatency(uint32_t channel);
    void SetAutocalibrationDisabled(uint32_t channel, bool disable);
    bool GetAutocalibrationDisabled(uint32_t channel);
    bool GetDarkmode();
    void SetDarkmode(bool enable);
    void ResetOvercurrent();
    /// Supply current as the device reports it.
    uint32_t GetSupplyCurrent();

    // ---- electrodes (array forms: consecutive electrodes from the first,
    // in one request; true = 1) ----
    void SetElectrodeModeHsOnIfb(uint32_t electrode, ElectrodeModeEnumNet mode);
    void SetElectrodeModeHsOnIfb(uint32_t electrode, const std::vector<ElectrodeModeEnumNet>& modes);
    /// Kyu_HS 0-15, electrode 0-4095.
    void SetElectrodeModeHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, ElectrodeModeEnumNet mode);
    void SetElectrodeModeHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, const std::vector<ElectrodeModeEnumNet>& modes);
    ElectrodeModeEnumNet GetElectrodeModeHsOnIfb(uint32_t electrode);
    ElectrodeModeEnumNet GetElectrodeModeHsOnKyu(uint32_t Kyu_HS, uint32_t electrode);
    /// listmodeIndex 0-255.
    void SetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, ElectrodeDacMuxEnumNet value);
    void SetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex,
                                   const std::vector<ElectrodeDacMuxEnumNet>& values);
    void SetElectrodeDacMuxHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex,
                                   ElectrodeDacMuxEnumNet value);
    void SetElectrodeDacMuxHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex,
                                   const std::vector<ElectrodeDacMuxEnumNet>& values);
    ElectrodeDacMuxEnumNet GetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex);
    ElectrodeDacMuxEnumNet GetElectrodeDacMuxHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex);
    void SetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, bool enable);
    void SetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, const std::vector<bool>& enable);
    void SetElectrodeEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex, bool enable);
    void SetElectrodeEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex,
                                   const std::vector<bool>& enable);
    bool GetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex);
    bool GetElectrodeEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, uint32_t listmodeIndex);
    void SetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex, bool enable);
    void SetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex, const std::vector<bool>& enable);
    bool GetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex);
    void SetBlankingEnableHsOnIfb(uint32_t electrode, bool enable);
    void SetBlankingEnableHsOnIfb(uint32_t electrode, const std::vector<bool>& enable);
    void SetBlankingEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, bool enable);
    void SetBlankingEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, const std::vector<bool>& enable);
    bool GetBlankingEnableHsOnIfb(uint32_t electrode);
    bool GetBlankingEnableHsOnKyu(uint32_t Kyu_HS, uint32_t electrode);
    void SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode, bool enable);
    void SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode, const std::vector<bool>& enable);
    void SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t Kyu_HS, uint32_t electrode, bool enable);
    void SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t Kyu_HS, uint32_t electrode,
                                                   const std::vector<bool>& enable);
    bool GetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode);
    bool GetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t Kyu_HS, uint32_t electrode);

    // ---- trigger sources and list mode ----
    /// The source of a trigger, bit offset 0.
    void SetTriggerSource(uint32_t triggernum, TriggerSourceEnumNet triggersource);
    /// The device stores source + bitnum_offset.
    void SetTriggerSource(uint32_t triggernum, TriggerSourceEnumNet triggersource, int32_t bitnum_offset);
    /// A digital source of an amplifier family as the trigger source.
    template <typename T>
    void SetTriggerSource(uint32_t triggernum, DigitalSource<T> triggersource, int32_t bitnum_offset)
    {
        SetTriggerSource(triggernum, static_cast<TriggerSourceEnumNet>(static_cast<int32_t>(triggersource.Source())),
                         bitnum_offset);
    }
    /// The stored value (source + bit offset).
    TriggerSourceEnumNet GetTriggerSource(uint32_t triggernum);
    void SetListmodeIndexRange(uint32_t electrodeGroup, uint32_t startIndex, uint32_t endIndex, uint32_t mode);
    void GetListmodeIndexRange(uint32_t electrodeGroup, uint32_t& startIndex, uint32_t& endIndex, uint32_t& mode);
    void SetListmodeTriggerSource(uint32_t electrodeGroup, TriggerSourceEnumNet triggersource);
    void SetListmodeTriggerSource(uint32_t electrodeGroup, TriggerSourceEnumNet triggersource, int32_t bitnum_offset);
    TriggerSourceEnumNet GetListmodeTriggerSource(uint32_t electrodeGroup);
    void ListModeSendStart(uint32_t electrodeGroupMask);
    void ListModeSendStop(uint32_t electrodeGroupMask);
    /// The time slot (headstage) the device serves.
    void SetHeadstage(uint32_t headstage);
    uint32_t GetHeadstage();
    /// The DAC's amplification factor, 16.16 fixed point on the device
    /// (truncated toward zero).
    void SetDacAmplificationFactor(uint32_t DacNumber, double factor);
    double GetDacAmplificationFactor(uint32_t DacNumber);

    // ---- digital ports, sync outputs, identity ----
    void SetDigoutMode(TavricDigoutModeEnumNet mode);
    TavricDigoutModeEnumNet GetDigoutMode();
    void SetDigoutValue(uint32_t value);
    uint32_t GetDigoutValue();
    uint32_t GetDiginValue();
    void SetSyncoutMap(uint32_t channel, uint32_t syncoutMap);
    uint32_t GetSyncoutMap(uint32_t channel);
    /// From the product id (no request but the channel count of product
    /// 0xC243, whose failure answers false).
    bool HasDigitalPort();
    bool HasFilterAmp();
    bool LegacyHasOutputMap();

    /// Internal: the native device (null without one or when it is no CTavricBasic).
    CTavricBasic* GetTavric() const { return dynamic_cast<CTavricBasic*>(m_pVekUsb); }

protected:
    // The native device; throws CUsbExceptionNet (0xE0100013) without one.
    CTavricBasic& Tavric() const;
};

}  // namespace Vek::Usb
