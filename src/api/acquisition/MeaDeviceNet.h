// CMeaDeviceNet: the object API of an MEA amplifier over a native CMeaDevice,
// with its nested CHWInfo (the hardware lists); CMeaUSBDeviceNet over a
// native CMeaUSBDevice; CQX_CardDeviceNet over the PCI card's native device.
//
// CMeaDeviceNet publishes the six function objects of its native device
// (MeFunctionNet ... MeaFeedbackFunctionNet) through wrappers made with
// ExternalCppFunction set: disposing such a wrapper leaves the function to
// the native device, which deletes it; once the device wrapper is disposed
// they reach nothing (0xE0100013). A device without function objects (the
// PCI card, a wrapper without a native device) publishes wrappers without a
// native function. The devices these classes make themselves (USB) get their
// function objects: the functions' factory is installed before the first.
//
// Failures and threads: as CVekUsbDacqNet's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/mea/MeaDevice.h"
#include "api/acquisition/VekUsbDacqNet.h"
#include "api/functions/MeaFunctionsNet.h"

namespace Vek::Usb {

class CMeaDeviceNet : public CVekUsbDacqNet {
public:
    class CHWInfo {
    public:
        struct CVoltageRangeInfoNet {
            int32_t VoltageRangeInMicroVolt = 0;
            std::string VoltageRangeDisplayStringMilliVolt;
        };
        explicit CHWInfo(CMeaDeviceNet* device) : m_device(device) {}
        uint32_t GetNumberOfHWADCChannels(int32_t& numberOfChannels);
        uint32_t GetNumberOfHWDigitalChannels(int32_t& numberOfChannels);
        bool IsDigitalChannelDedicated();
        // 0 when the list has entries, 1 when it is empty.
        uint32_t GetAvailableSampleRates(std::vector<int32_t>& sampleRates);
        std::vector<int32_t> GetAvailableVoltageRangesInMicroVolt(int32_t milliGain);
        std::vector<CVoltageRangeInfoNet> GetAvailableVoltageRangesInMicroVoltAndStringsInMilliVolt(int32_t milliGain);

    private:
        ::CHWInfo& Native();
        CMeaDeviceNet* m_device;
    };

    // A native device of the bus type (CMeaDevice::CreateInstance); none
    // leaves the wrapper without one.
    explicit CMeaDeviceNet(VekBusTypeEnumNet bustype);
    CMeaDeviceNet(VekBusTypeEnumNet bustype, OnChannelData channelData, OnError error);
    /// Ends a running acquisition before the function wrappers go (see
    /// CVekUsbDacqNet::Dispose); not from the object's own event handlers.
    ~CMeaDeviceNet() override;

    CHWInfo& HWInfo() { return _HWInfo; }
    // The device's own function objects.
    CMeFunctionNet& MeFunctionNet() { return *m_pMeFunctionNet; }
    CSelvicFunctionNet& SelvicFunctionNet() { return *m_pSelvicFunctionNet; }
    CVorlan_FunctionNet& Vorlan_FunctionNet() { return *m_pVorlan_FunctionNet; }
    CMeaAudioFunctionNet& MeaAudioFunctionNet() { return *m_pMeaAudioFunctionNet; }
    CMeaDigitalDataFunctionNet& MeaDigitalDataFunctionNet() { return *m_pMeaDigitalDataFunctionNet; }
    CMeaFeedbackFunctionNet& MeaFeedbackFunctionNet() { return *m_pMeaFeedbackFunctionNet; }
    int32_t Gain() { return GetGain(); }
    int32_t AnalogGain() { return GetAnalogGain(); }

    int32_t GetGain();
    int32_t GetAnalogGain();
    uint32_t GetEnumerationSpeed();
    uint32_t EnableDigitalIn(DigitalDatastreamEnableEnumNet enable, uint32_t vd);
    uint32_t EnableDigitalIn(bool enable, uint32_t vd);
    uint32_t EnableTimestamp(bool enable, uint32_t vd);
    uint32_t EnableChecksum(bool enable, uint32_t vd);
    void SetDigitalOut(uint32_t digout_value, uint32_t pulselength);
    uint32_t SetNumberOfChannels(uint32_t NumberOfChannels, uint32_t vd);
    uint32_t SetNumberOfChannels(uint32_t NumberOfChannels) { return SetNumberOfChannels(NumberOfChannels, 0); }
    uint32_t SetNumberOfAnalogChannels(uint32_t NumberOfChannels_HS1, uint32_t NumberOfChannels_HS2,
                                       uint32_t NumberOfChannels_DSP, uint32_t NumberOfChannels_IF, uint32_t vd);
    uint32_t SetTriggerPeriod(uint32_t samples, uint32_t vd);
    uint32_t SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd);
    bool HasSwitchForInternalReference(uint32_t Kyu_HS);
    void DisableInternalReference(uint32_t Kyu_HS, bool disableInternalReference);
    void DisableInternalReference(bool disableInternalReference);

    CMeaDevice* GetMea() const { return static_cast<CMeaDevice*>(m_pVekUsb); }

protected:
    explicit CMeaDeviceNet(CVekUsbPointerContainer container);
    CMeaDeviceNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error);
    CMeaDevice& Mea() const;

private:
    // Wraps the native device's six functions (null pointers without them).
    void CreateFunctionClasses();

    CHWInfo _HWInfo{this};
    std::unique_ptr<CMeFunctionNet> m_pMeFunctionNet;
    std::unique_ptr<CSelvicFunctionNet> m_pSelvicFunctionNet;
    std::unique_ptr<CVorlan_FunctionNet> m_pVorlan_FunctionNet;
    std::unique_ptr<CMeaAudioFunctionNet> m_pMeaAudioFunctionNet;
    std::unique_ptr<CMeaDigitalDataFunctionNet> m_pMeaDigitalDataFunctionNet;
    std::unique_ptr<CMeaFeedbackFunctionNet> m_pMeaFeedbackFunctionNet;
};

class CMeaUSBDeviceNet : public CMeaDeviceNet {
public:
    CMeaUSBDeviceNet();
    CMeaUSBDeviceNet(OnChannelData channelData, OnError error);
    void SetVoltageRangeForIndex(uint16_t index, uint32_t range);

protected:
    explicit CMeaUSBDeviceNet(CVekUsbPointerContainer container) : CMeaDeviceNet(container) {}
    CMeaUSBDeviceNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error)
        : CMeaDeviceNet(container, std::move(channelData), std::move(error))
    {
    }
};

class CQX_CardDeviceNet : public CMeaDeviceNet {
public:
    CQX_CardDeviceNet();
    CQX_CardDeviceNet(OnChannelData channelData, OnError error);
};

}  // namespace Vek::Usb
