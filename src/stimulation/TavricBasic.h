// CTavricBasic: the device class of the stimulus generators (device family
// 4, VEK_PVG_DEVICE). It carries every query and setting of the command
// library (transport/StimGenCommands.h); the download and streaming classes
// build on it. Each operation gets the device handle, runs one command
// function and records its status (SetStatusAndThrow: CUsbException when
// exceptions are enabled; the value returned after a failure is 0, false or
// empty). Connect claims lock mask 1.
//
// Composite operations stop at their first failing request, so that its
// status stays the recorded one: the range lists return the ranges read so
// far, the all-channel mode setters leave the later channels unchanged.
// Counts the device reports are checked before they drive requests: more
// range indexes than one index byte addresses (256), or more analog
// channels than wIndex addresses (65536), record 0xA010000D and send no
// further request.
//
// Contract: as CVekUsb's: not internally locked; commands may come from
// several threads (each request takes the device's request lock); every
// command blocks for its requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/device/VekUsb.h"
#include "stimulation/transport/StimGenTypes.h"

class CTavricBasic : public CVekUsb {
public:
    CTavricBasic() = default;
    ~CTavricBasic() override = default;

    uint32_t GetDefaultLockMask() override { return 1; }
    DeviceEnum GetDeviceEnum() override { return VEK_PVG_DEVICE; }

    // ---- virtual operations, in slot order ----
    virtual void SendStart(uint32_t triggermap);
    // options: its low 16 bits travel in wIndex.
    virtual void SendStop(uint32_t triggermap, int32_t options);
    virtual void SendValuePair38(uint32_t a, uint32_t b);
    virtual void SendValue37(uint32_t value);
    virtual uint32_t GetDACResolution();
    virtual uint32_t GetTimeResolutionInNanoSeconds();
    virtual bool GetOutputIsUnipolar(uint32_t channel);
    virtual int32_t GetVoltageRangeInMicroVolt(uint32_t channel);
    virtual int32_t GetVoltageResolutionInMicroVolt(uint32_t channel);
    virtual int32_t GetCurrentRangeInNanoAmp(uint32_t channel);
    virtual int32_t GetCurrentResolutionInNanoAmp(uint32_t channel);
    virtual int32_t GetCurrentResolutionInPicoAmp(uint32_t channel);
    virtual uint32_t GetCanDisableCalibration(uint32_t channel);
    virtual uint32_t GetCanDisableCurrentswitch(uint32_t channel);
    virtual uint32_t GetHasLowCurrentswitchLatency(uint32_t channel);
    virtual void SetChannelValue57(uint32_t channel, uint32_t value);
    virtual void SetChannelValue59(uint32_t channel, uint32_t value);
    virtual void SetChannelValue56(uint32_t channel, uint32_t value);
    virtual void SetChannelValue58(uint32_t channel, uint32_t value);
    virtual void SetCanDisableCalibration(uint32_t channel, uint32_t value);
    virtual void SetCanDisableCurrentswitch(uint32_t channel, uint32_t value);
    virtual void SetHasLowCurrentswitchLatency(uint32_t channel, uint32_t value);
    virtual void SendChannelCommand60(uint32_t channel);
    virtual bool GetDarkmode();
    virtual void SetDarkmode(bool enable);
    virtual void ResetOvercurrent();
    virtual uint32_t GetSupplyCurrent();
    virtual std::vector<int32_t> GetVoltageRangeListInMicroVolt(uint32_t channel);
    virtual uint32_t GetNumberOfVoltageRangeIndexes();
    virtual uint32_t GetVoltageRangeInMicroVoltByIndex(uint32_t channel, uint32_t index);
    virtual uint32_t GetVoltageRangeSelectedIndex(uint32_t channel);
    virtual void SetVoltageRangeSelectedIndex(uint32_t channel, uint32_t rangeIndex);
    virtual std::vector<int32_t> GetCurrentRangeListInNanoAmp(uint32_t channel);
    virtual uint32_t GetNumberOfCurrentRangeIndexes();
    virtual uint32_t GetCurrentRangeInNanoAmpByIndex(uint32_t channel, uint32_t index);
    virtual uint32_t GetCurrentRangeSelectedIndex(uint32_t channel);
    virtual void SetCurrentRangeSelectedIndex(uint32_t channel, uint32_t rangeIndex);
    virtual void SetDigoutMode(TavricDigoutModeEnum mode);
    virtual TavricDigoutModeEnum GetDigoutMode();
    virtual void SetDigoutValue(uint32_t value);
    virtual uint32_t GetDigoutValue();
    virtual uint32_t GetDiginValue();
    virtual void SetSyncoutMap(uint32_t channel, uint32_t syncoutMap);
    virtual uint32_t GetSyncoutMap(uint32_t channel);
    // The 512-byte program record: isProgrammed = timestamp != 0 (the
    // identity bytes are not compared); fileName receives the stored 260
    // bytes with byte 259 always 0. After a failure: false, 0, "", zeros.
    virtual void GetPvgProgramInfo(bool& isProgrammed, int64_t& timestamp, char fileName[260], vekusb_uuid_t& guid);
    // Identity "VEKPVG", the timestamp (seconds since 1970, UTC), the file
    // name cut to 259 characters (null: empty), the identifier, zeros.
    virtual void SetPvgProgramInfo(int64_t timestamp, const char* fileName, const vekusb_uuid_t& guid);
    // CVekUsb::GetVersionInfo, its status recorded.
    virtual void GetPvgVersionInfo(std::string& software, std::string& hardware);
    virtual uint32_t GetAvailableMemory();
    virtual uint32_t GetNumberOfSegments();
    virtual uint32_t GetTotalMemory();
    virtual uint32_t GetNumberOfAnalogChannels();
    virtual uint32_t GetNumberOfSyncoutChannels();
    virtual uint32_t GetNumberOfTriggerInputs();
    virtual uint32_t GetNumberOfHWDACPaths();
    virtual uint32_t GetNumberOfStimulationSourcesPerElectrode();
    // The channel's voltage (current) range is not 0.
    virtual bool HasVoltageMode(uint32_t channel);
    virtual bool HasCurrentMode(uint32_t channel);
    // All channels: the number of analog channels (72), then 103 (104) for
    // channels 0 ... n - 1.
    virtual void SetVoltageMode();
    virtual void SetVoltageMode(uint32_t channel);
    virtual void SetCurrentMode();
    virtual void SetCurrentMode(uint32_t channel);
    virtual void SetMeasurementMode(uint32_t channel);
    virtual void SetFAAmplification(DunvarFilterAmpAmplificationEnum gain);
    virtual DunvarFilterAmpAmplificationEnum GetFAAmplification();
    virtual void SetAutocalibrationDisabled(uint32_t channel, bool disable);
    virtual bool GetAutocalibrationDisabled(uint32_t channel);
    // Array setters: n values from electrode (channel) on, in one request; a
    // negative n records 0xA010000D. The single-value forms use n = 1.
    virtual void SetElectrodeModeHsOnIfb(uint32_t electrode, const ElectrodeModeEnum* modes, int32_t n);
    virtual void SetElectrodeModeHsOnIfb(uint32_t electrode, ElectrodeModeEnum mode);
    virtual void SetElectrodeModeHsOnKyu(uint32_t kyuHs, uint32_t electrode, const ElectrodeModeEnum* modes,
                                         int32_t n);
    virtual void SetElectrodeModeHsOnKyu(uint32_t kyuHs, uint32_t electrode, ElectrodeModeEnum mode);
    virtual uint32_t GetElectrodeModeHsOnIfb(uint32_t electrode);
    virtual uint32_t GetElectrodeModeHsOnKyu(uint32_t kyuHs, uint32_t electrode);
    virtual void SetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex,
                                           const ElectrodeDacMuxEnum* values, int32_t n);
    virtual void SetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, ElectrodeDacMuxEnum value);
    virtual void SetElectrodeDacMuxHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t listmodeIndex,
                                           const ElectrodeDacMuxEnum* values, int32_t n);
    virtual void SetElectrodeDacMuxHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t listmodeIndex,
                                           ElectrodeDacMuxEnum value);
    virtual ElectrodeDacMuxEnum GetElectrodeDacMuxHsOnIfb(uint32_t electrode, uint32_t listmodeIndex);
    virtual ElectrodeDacMuxEnum GetElectrodeDacMuxHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t listmodeIndex);
    virtual void SetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, const uint32_t* enable,
                                           int32_t n);
    virtual void SetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex, uint32_t enable);
    virtual void SetElectrodeEnableHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t listmodeIndex,
                                           const uint32_t* enable, int32_t n);
    virtual void SetElectrodeEnableHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t listmodeIndex,
                                           uint32_t enable);
    virtual uint32_t GetElectrodeEnableHsOnIfb(uint32_t electrode, uint32_t listmodeIndex);
    virtual uint32_t GetElectrodeEnableHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t listmodeIndex);
    virtual void SetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex, const uint32_t* enable,
                                            int32_t n);
    virtual void SetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex, uint32_t enable);
    virtual uint32_t GetExternalElectrodeEnable(uint32_t pvgChannel, uint32_t listmodeIndex);
    virtual void SetBlankingEnableHsOnIfb(uint32_t electrode, const uint32_t* enable, int32_t n);
    virtual void SetBlankingEnableHsOnIfb(uint32_t electrode, uint32_t enable);
    virtual void SetBlankingEnableHsOnKyu(uint32_t kyuHs, uint32_t electrode, const uint32_t* enable, int32_t n);
    virtual void SetBlankingEnableHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t enable);
    virtual uint32_t GetBlankingEnableHsOnIfb(uint32_t electrode);
    virtual uint32_t GetBlankingEnableHsOnKyu(uint32_t kyuHs, uint32_t electrode);
    virtual void SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode, const uint32_t* enable, int32_t n);
    virtual void SetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode, uint32_t enable);
    virtual void SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t kyuHs, uint32_t electrode,
                                                           const uint32_t* enable, int32_t n);
    virtual void SetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t kyuHs, uint32_t electrode, uint32_t enable);
    virtual uint32_t GetEnableAmplifierProtectionSwitchHsOnIfb(uint32_t electrode);
    virtual uint32_t GetEnableAmplifierProtectionSwitchHsOnKyu(uint32_t kyuHs, uint32_t electrode);
    virtual uint32_t GetNumberOfStimulationElectrodes();
    // The device stores source + bitnumOffset.
    virtual void SetTriggerSource(uint32_t triggernum, TriggerSourceEnum source, int32_t bitnumOffset);
    virtual TriggerSourceEnum GetTriggerSource(uint32_t triggernum);
    virtual void SetListmodeIndexRange(uint32_t electrodeGroup, uint32_t startIndex, uint32_t endIndex,
                                       uint32_t mode);
    virtual void GetListmodeIndexRange(uint32_t electrodeGroup, uint32_t& startIndex, uint32_t& endIndex,
                                       uint32_t& mode);
    virtual void SetListmodeTriggerSource(uint32_t electrodeGroup, TriggerSourceEnum source, int32_t bitnumOffset);
    virtual TriggerSourceEnum GetListmodeTriggerSource(uint32_t electrodeGroup);
    virtual void ListModeSendStart(uint32_t electrodeGroupMask);
    virtual void ListModeSendStop(uint32_t electrodeGroupMask);
    virtual void SetHeadstage(uint32_t headstage);
    virtual uint32_t GetHeadstage();
    // 16.16 fixed point: NaN or |factor| >= 32768 records 0xA010000D.
    virtual void SetDacAmplificationFactor(uint32_t dacNumber, double factor);
    virtual double GetDacAmplificationFactor(uint32_t dacNumber);
    virtual bool HasDigitalPort();
    virtual bool HasFilterAmp();
    virtual bool LegacyHasOutputMap();

    // ---- non-virtual ----
    void SetOutputRate(uint32_t rate);  // Hz
    uint32_t GetOutputRate();           // Hz

    static constexpr uint32_t kFileNameSize = 260;

protected:
    // Records the status; true when it is 0.
    bool Record(uint32_t status);

private:
    std::vector<int32_t> RangeList(bool voltage, uint32_t channel);
    void ModeOnAllChannels(bool voltage);
};
