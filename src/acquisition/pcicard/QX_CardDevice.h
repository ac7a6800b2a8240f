// CQX_CardDevice: the MEA device of the PCI acquisition card. It talks to
// the card's own driver through its card record (PciCard.h) instead of the
// handle API; the record's threads run from the connect on and feed the
// device's acquisition context, so StartLoop and StopLoop have nothing to do
// and StartDacq / StopDacq reduce to the card's start and stop of sampling.
//
// Failure styles: as CMeaDevice's. The card layer reports its failures by
// text to the error callback of the context (InitCont); the operations then
// return (or record, where marked) 1. Connect refuses an unknown serial with
// 0xA0100002 ("Device with this Serial Number not found").
//
// Contract: as CVekUsbDacq's; the settings calls come from the owner's
// thread while the card's threads may run. CreateInstance(PCI) of CVekUsb and
// CMeaDevice makes one once this component is loaded
// (QX_Card_InstallFactories).
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/mea/MeaDevice.h"
#include "acquisition/pcicard/PciCard.h"

class CQX_CardDevice : public CMeaDevice {
public:
    class CHWInfo_QX_CardDevice : public CHWInfo {
    public:
        explicit CHWInfo_QX_CardDevice(CQX_CardDevice* owner) : m_owner(owner) {}
        // Channels of the card information (64 when unreadable).
        uint32_t GetNumberOfHWADCChannels(int32_t* n) override;
        uint32_t GetNumberOfHWDigitalChannels(int32_t* n) override;
        bool IsDigitalChannelDedicated() override { return false; }
        int32_t GetVoltageRangeInMilliVoltForIndex(uint32_t index) override;
        int32_t GetVoltageRangeInMicroVoltForIndex(uint32_t index) override;
        bool IsVoltageRangeFixed() override { return false; }
        int32_t GetSampleRateForIndex(uint32_t index) override;

    private:
        CQX_CardDevice* m_owner;
    };

    CQX_CardDevice();
    ~CQX_CardDevice() override;

    vek::acquisition::pcicard::PciCardRecord* GetCardRecord() { return m_card; }

    bool IsConnected() override;
    uint32_t Connect(const CVekUsbListEntry& entry, uint32_t lockMask) override;
    uint32_t Connect(const CVekUsbListEntry& entry) override;
    using CVekUsb::Connect;
    void Disconnect() override;
    uint32_t ResetEndpointFifo(uint32_t endpoint) override;
    void GetVersion(DriverVersion_t& list, CFirmwareDestination destination) override;
    void GetVersion(DriverVersion_t& list) override;
    // 0 when the card information was read, else 0xE0100500.
    uint32_t GetVersionInfo(std::string& firmwareVersion, std::string& hardwareRevision) override;
    // 0, or 0xFFFFFFFF with every field -1 when the card information is unreadable.
    uint32_t GetDeviceId(DeviceId& id) override;
    // User memory: the destination's code is the block, at most 8 bytes; 0 or 1.
    uint32_t ReadGeneric(CFirmwareDestination destination, void* buffer, uint32_t length) override;
    uint32_t WriteGeneric(CFirmwareDestination destination, const void* data, uint32_t length) override;

    void SetSamplerate(int32_t rate, int32_t oversample, uint32_t vd) override;  // records 0 or 1
    int32_t GetSamplerate(uint32_t vd) override;                                 // records
    uint32_t GetEnumerationSpeed() override;
    uint32_t GetMaxSamplingFrequency(uint32_t* value, uint32_t vd) override;
    uint32_t GetChannelsInBlock(uint32_t vd) override;  // records
    uint32_t GetChannelLayout(uint32_t* analog, uint32_t* digital, uint32_t* checksum, uint32_t* timestamp,
                              uint32_t* channelsInBlock, uint32_t vd) override;
    void SetVoltageRangeByIndex(uint32_t index, uint32_t vd) override;  // records 0 or 1
    uint32_t GetVoltageRangeIndex(uint32_t vd) override;
    uint32_t GetVoltageRangeInMicroVolt(uint32_t vd) override;
    uint32_t GetVoltageRangeInMilliVolt(uint32_t vd) override;
    uint32_t GetAnalogValueUnit(uint32_t vd, uint32_t group, AnalogUnitEnum* unit) override;
    uint32_t GetResolutionPerDigit(uint32_t vd, uint32_t group, uint32_t* resolution, int32_t* exponent) override;
    uint32_t GetNumberOfDataBits(uint32_t vd, uint32_t group, uint32_t* bits) override;
    uint32_t GetAdcZero(uint32_t vd, uint32_t group, uint32_t* zero) override;
    uint32_t GetHardwareMinRange(uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent) override;
    uint32_t GetHardwareMaxRange(uint32_t vd, uint32_t group, int32_t* range, int32_t* exponent) override;
    uint32_t GetDataFormat(uint32_t vd, uint32_t group, uint32_t* bits) override;
    uint32_t GetAdcDataFormat(uint32_t vd) override;
    uint32_t SendStartDacq(uint32_t dacqMap) override;
    uint32_t SendStopDacq(uint32_t dacqMap) override;
    uint32_t StartLoop(int32_t timeout, int32_t numSubmittedUsbBuffers, int32_t numUsbBuffers, int32_t packetsInUrb,
                       uint32_t vd) override;
    uint32_t StopLoop() override;
    uint32_t SendString(const std::string& text) override;

    int32_t GetGain() override;  // records
    int32_t GetAnalogGain() override;
    // Only the mask value 1 enables the digital input.
    uint32_t EnableDigitalIn(DigitalDatastreamEnableEnum mask, uint32_t vd) override;
    uint32_t EnableDigitalIn(bool enable, uint32_t vd) override;
    uint32_t EnableTimestamp(bool enable, uint32_t vd) override;
    uint32_t EnableChecksum(bool enable, uint32_t vd) override;
    void SetDigitalOut(uint32_t value, uint32_t pulseLength) override;
    uint32_t SetNumberOfChannels(uint32_t count, uint32_t vd) override;
    uint32_t SetNumberOfAnalogChannels(uint32_t headstage1, uint32_t headstage2, uint32_t signalProcessor,
                                       uint32_t interfaceBoard, uint32_t vd) override;
    uint32_t SetTriggerPeriod(uint32_t samples, uint32_t vd) override;
    uint32_t SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd) override;
    bool HasSwitchForInternalReference(uint32_t headstage) override;
    void DisableInternalReference(uint32_t headstage, bool disable) override;
    void DisableInternalReference(bool disable) override;

private:
    vek::acquisition::pcicard::PciCardRecord* m_card;
};

// Installs the card as what CVekUsb::CreateInstance and
// CMeaDevice::CreateInstance make for the PCI bus, and its entries in the
// device lists (done when the library loads; again for programs that link
// the components statically).
void QX_Card_InstallFactories();
