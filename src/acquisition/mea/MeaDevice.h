// The MEA amplifier family over CVekUsbDacq: the abstract CMeaDevice with the
// amplifier operations, the hardware information (CHWInfo) and six function
// objects; CMeaUSBDevice, its implementation over the MEA commands; and
// CHWInfo_MeaUSBDevice, the lists of sample rates and voltage ranges a USB
// device offers.
//
// The six function objects belong to the amplifier-function component; it
// installs their factory (VekUsb_SetMeaFunctionFactory) when it is linked.
// Without one a CMeaUSBDevice has no function objects (null pointers).
//
// Contract: as CVekUsbDacq's. Failure styles per operation: "records" or
// "returns" as there; the digital-source range errors throw in any case.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/usb/VekUsbDacq.h"

class CMeFunction;
class CSelvicFunction;
class CVorlan_Function;
class CMeaAudioFunction;
class CMeaDigitalDataFunction;
class CMeaFeedbackFunction;
class CVekUsbFunction;
class CMeaUSBDevice;

using DigitalDatastreamEnableEnum = uint32_t;

class CHWInfo {
public:
    virtual ~CHWInfo() = default;
    virtual uint32_t GetNumberOfHWADCChannels(int32_t* n) = 0;
    virtual uint32_t GetNumberOfHWDigitalChannels(int32_t* n) = 0;
    virtual bool IsDigitalChannelDedicated() = 0;
    // Index 0, 1, ... while the value is at least 1 (at most kMaxListEntries).
    virtual std::vector<int32_t> GetAvailableSampleRates();
    // value x 1000 / milliGain (64-bit); a milliGain of 0 or below gives an
    // empty list. A fixed range keeps only the largest entry.
    virtual std::vector<int32_t> GetAvailableVoltageRangesInMicroVolt(int32_t milliGain);
    virtual std::vector<int32_t> GetAvailableVoltageRangesInMilliVolt(int32_t milliGain);
    // "-4096.0 to 4096.0 mV" per entry of the uV list.
    virtual std::vector<std::string> GetAvailableVoltageRangeStringsInMilliVolt(int32_t milliGain);
    virtual std::vector<std::pair<int32_t, std::string>> GetAvailableVoltageRangesInMicroVoltAndStringsInMilliVolt(
        int32_t milliGain);
    virtual int32_t GetVoltageRangeInMilliVoltForIndex(uint32_t index) = 0;
    virtual bool HasMultipleVoltageRanges();
    virtual int32_t GetVoltageRangeInMicroVoltForIndex(uint32_t index) = 0;
    virtual bool IsVoltageRangeFixed() = 0;
    virtual int32_t GetSampleRateForIndex(uint32_t index) = 0;

    // A device that ignores the index would answer forever: lists end here.
    static constexpr uint32_t kMaxListEntries = 64;

private:
    std::vector<int32_t> Ranges(int32_t milliGain, bool micro);
};

class CMeaDevice : public CVekUsbDacq {
public:
    // Takes ownership of the hardware information.
    explicit CMeaDevice(CHWInfo* info);
    ~CMeaDevice() override;
    DeviceEnum GetDeviceEnum() override;

    virtual int32_t GetGain() = 0;
    virtual int32_t GetAnalogGain() = 0;
    virtual uint32_t EnableDigitalIn(DigitalDatastreamEnableEnum mask, uint32_t vd) = 0;
    virtual uint32_t EnableDigitalIn(bool enable, uint32_t vd) = 0;
    virtual uint32_t EnableTimestamp(bool enable, uint32_t vd) = 0;
    virtual uint32_t EnableChecksum(bool enable, uint32_t vd) = 0;
    virtual void SetDigitalOut(uint32_t value, uint32_t pulseLength) = 0;
    virtual uint32_t SetNumberOfChannels(uint32_t count, uint32_t vd) = 0;
    virtual uint32_t SetNumberOfAnalogChannels(uint32_t headstage1, uint32_t headstage2, uint32_t signalProcessor,
                                               uint32_t interfaceBoard, uint32_t vd) = 0;
    virtual uint32_t SetTriggerPeriod(uint32_t samples, uint32_t vd) = 0;
    virtual uint32_t SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd) = 0;
    virtual bool HasSwitchForInternalReference(uint32_t headstage) = 0;
    virtual void DisableInternalReference(uint32_t headstage, bool disable) = 0;
    virtual void DisableInternalReference(bool disable) = 0;

    // 1 (USB) -> a CMeaUSBDevice; 2 (PCI) -> the PCI card once its factory is
    // installed (SetPciFactory); any other value -> null.
    static CMeaDevice* CreateInstance(VekBusTypeEnum bus);
    using PciFactory = CMeaDevice* (*)();
    static void SetPciFactory(PciFactory factory);

    CHWInfo* GetHWInfo() { return m_hwInfo; }
    CMeFunction* GetMeFunction() { return m_meFunction; }
    CSelvicFunction* GetSelvicFunction() { return m_selvicFunction; }
    CVorlan_Function* GetVorlanFunction() { return m_vorlanFunction; }
    CMeaAudioFunction* GetAudioFunction() { return m_audioFunction; }
    CMeaDigitalDataFunction* GetDigitalDataFunction() { return m_digitalDataFunction; }
    CMeaFeedbackFunction* GetFeedbackFunction() { return m_feedbackFunction; }

protected:
    CMeFunction* m_meFunction = nullptr;
    CSelvicFunction* m_selvicFunction = nullptr;
    CVorlan_Function* m_vorlanFunction = nullptr;
    CMeaAudioFunction* m_audioFunction = nullptr;
    CMeaDigitalDataFunction* m_digitalDataFunction = nullptr;
    CMeaFeedbackFunction* m_feedbackFunction = nullptr;
    CHWInfo* m_hwInfo;
};

// The six function objects of a CMeaUSBDevice, made in this order with the
// device as parent; `all` holds the same objects as their common base.
struct MeaFunctionSet {
    CMeFunction* me = nullptr;
    CSelvicFunction* selvic = nullptr;
    CVorlan_Function* vorlan = nullptr;
    CMeaAudioFunction* audio = nullptr;
    CMeaDigitalDataFunction* digitalData = nullptr;
    CMeaFeedbackFunction* feedback = nullptr;
    CVekUsbFunction* all[6] = {};
};
// Makes all six or none (false; nothing left behind).
using MeaFunctionFactory = bool (*)(CMeaUSBDevice* parent, MeaFunctionSet& out);
void VekUsb_SetMeaFunctionFactory(MeaFunctionFactory factory);

class CMeaUSBDevice : public CMeaDevice {
public:
    class CHWInfo_MeaUSBDevice : public CHWInfo {
    public:
        explicit CHWInfo_MeaUSBDevice(CMeaUSBDevice* owner) : m_owner(owner) {}
        uint32_t GetNumberOfHWADCChannels(int32_t* n) override;
        uint32_t GetNumberOfHWDigitalChannels(int32_t* n) override;
        bool IsDigitalChannelDedicated() override { return true; }
        int32_t GetVoltageRangeInMilliVoltForIndex(uint32_t index) override;
        int32_t GetVoltageRangeInMicroVoltForIndex(uint32_t index) override;
        bool IsVoltageRangeFixed() override;
        int32_t GetSampleRateForIndex(uint32_t index) override;

    private:
        CMeaUSBDevice* m_owner;
    };

    CMeaUSBDevice();
    ~CMeaUSBDevice() override;

    uint32_t GetDefaultLockMask() override { return 2; }

    void SetVoltageRangeByIndex(uint32_t index, uint32_t vd) override;  // records
    uint32_t GetVoltageRangeIndex(uint32_t vd) override;                // records
    uint32_t GetVoltageRangeInMicroVolt(uint32_t vd) override;          // records
    uint32_t GetVoltageRangeInMilliVolt(uint32_t vd) override;          // records
    void SetDataMode(DataModeEnum mode, uint32_t vd) override;          // records
    DataModeEnum GetDataMode(uint32_t vd) override;                     // records
    // Bit offset not below the bits left of the source: 0xA0100010 thrown
    // whatever the exceptions setting; else the command, recorded.
    void SetDigitalSource(DigitalTargetEnum target, uint32_t channel, const DigitalSourceRow* table, int32_t rows,
                          int32_t source, int32_t bitOffset) override;
    void GetDigitalSource(DigitalTargetEnum target, uint32_t channel, const DigitalSourceRow* table, int32_t rows,
                          int32_t* source, int32_t* bitOffset) override;
    AdapterTypeEnum GetAdapterType() override;   // records
    MeaLayoutEnum GetMeaLayout() override;       // records
    uint32_t GetAdcDataFormat(uint32_t vd) override;  // records

    int32_t GetGain() override;        // records
    int32_t GetAnalogGain() override;  // records
    uint32_t EnableDigitalIn(DigitalDatastreamEnableEnum mask, uint32_t vd) override;
    uint32_t EnableDigitalIn(bool enable, uint32_t vd) override;
    uint32_t EnableTimestamp(bool enable, uint32_t vd) override;
    uint32_t EnableChecksum(bool enable, uint32_t vd) override;
    void SetDigitalOut(uint32_t value, uint32_t pulseLength) override;  // records
    uint32_t SetNumberOfChannels(uint32_t count, uint32_t vd) override;
    uint32_t SetNumberOfAnalogChannels(uint32_t headstage1, uint32_t headstage2, uint32_t signalProcessor,
                                       uint32_t interfaceBoard, uint32_t vd) override;
    uint32_t SetTriggerPeriod(uint32_t samples, uint32_t vd) override;
    uint32_t SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd) override;
    // A stall (no switch) is false without recording; else recorded.
    bool HasSwitchForInternalReference(uint32_t headstage) override;
    void DisableInternalReference(uint32_t headstage, bool disable) override;  // records
    void DisableInternalReference(bool disable) override;

    void SetVoltageRangeForIndex(uint16_t index, uint32_t range);  // records

private:
    CVekUsbFunction* m_functions[6] = {};
};
