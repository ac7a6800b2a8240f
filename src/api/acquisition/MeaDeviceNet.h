/// @file
/// CMeaDeviceNet: the object API of an MEA amplifier over a native CMeaDevice,
/// with its nested CHWInfo (the hardware lists); CMeaUSBDeviceNet over a
/// native CMeaUSBDevice; CQX_CardDeviceNet over the PCI card's native device.
///
/// CMeaDeviceNet publishes the six function objects of its native device
/// (MeFunctionNet ... MeaFeedbackFunctionNet) through wrappers made with
/// ExternalCppFunction set: disposing such a wrapper leaves the function to
/// the native device, which deletes it; once the device wrapper is disposed
/// they reach nothing (0xE0100013). A device without function objects (the
/// PCI card, a wrapper without a native device) publishes wrappers without a
/// native function. The devices these classes make themselves (USB) get their
/// function objects: the functions' factory is installed before the first.
///
/// The wireless receiver's wrapper (CVorlan_FunctionNet,
/// api/functions/wireless/VorlanFunctionNet.h) makes stimulation wrappers, so
/// it lives in the functions' API component, above this one: that component
/// installs its publisher (VekUsb_api_SetVorlanFunctionNetPublisher) when it
/// is linked, and defines Vorlan_FunctionNet, so that a program using the
/// accessor always links it.
///
/// Failures and threads: as CVekUsbDacqNet's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/mea/MeaDevice.h"
#include "api/acquisition/VekUsbDacqNet.h"
#include "api/functions/MeaFunctionsNet.h"

namespace Vek::Usb {

/// An MEA amplifier system: the acquisition device with the MEA family's
/// own commands, its hardware lists and its six function objects.
class CMeaDeviceNet : public CVekUsbDacqNet {
public:
    /// What the hardware offers: channel counts, sample rates and voltage
    /// ranges (through its device's requests).
    class CHWInfo {
    public:
        /// A voltage range and its text.
        struct CVoltageRangeInfoNet {
            /// The range in microvolts (samples span -range to +range).
            int32_t VoltageRangeInMicroVolt = 0;
            /// The range as text in millivolts ("-4096.0 to 4096.0 mV").
            std::string VoltageRangeDisplayStringMilliVolt;
        };
        /// Internal: the hardware lists of device.
        explicit CHWInfo(CMeaDeviceNet* device) : m_device(device) {}
        /// The analog channels of the device's ADCs. The status.
        uint32_t GetNumberOfHWADCChannels(int32_t& numberOfChannels);
        /// The digital channels of the device (0 or 1). The status.
        uint32_t GetNumberOfHWDigitalChannels(int32_t& numberOfChannels);
        /// Whether the digital channel has a frame word of its own (true).
        bool IsDigitalChannelDedicated();
        /// The sample rates the device offers, Hz, in its order; returns 0
        /// when the list has entries, 1 when it is empty.
        uint32_t GetAvailableSampleRates(std::vector<int32_t>& sampleRates);
        /// The voltage ranges in microvolts at a gain of milliGain / 1000
        /// (1000: the ranges at the ADC); a device whose range is fixed (24-bit
        /// data) lists its largest only.
        std::vector<int32_t> GetAvailableVoltageRangesInMicroVolt(int32_t milliGain);
        /// The same ranges with their texts in millivolts.
        std::vector<CVoltageRangeInfoNet> GetAvailableVoltageRangesInMicroVoltAndStringsInMilliVolt(int32_t milliGain);

    private:
        ::CHWInfo& Native();
        CMeaDeviceNet* m_device;
    };

    /// A native device of the bus type (USB: an MEA USB device, PCI: the PCI
    /// card); any other leaves the wrapper without one.
    explicit CMeaDeviceNet(VekBusTypeEnumNet bustype);
    /// The same, with the two event handlers added.
    CMeaDeviceNet(VekBusTypeEnumNet bustype, OnChannelData channelData, OnError error);
    /// Ends a running acquisition before the function wrappers go (see
    /// CVekUsbDacqNet::Dispose); not from the object's own event handlers.
    ~CMeaDeviceNet() override;

    /// The hardware lists (the HWInfo property).
    CHWInfo& HWInfo() { return _HWInfo; }
    /// @name The device's own function objects
    /// Owned by the native device (see the file comment).
    /// @{
    /// The function of the amplifier's transformer switch.
    CMeFunctionNet& MeFunctionNet() { return *m_pMeFunctionNet; }
    /// The function of the older wireless headstages.
    CSelvicFunctionNet& SelvicFunctionNet() { return *m_pSelvicFunctionNet; }
    /// The function of the wireless receiver and headstages (defined by the
    /// functions' API component, api/functions/wireless/VorlanFunctionNet.h).
    CVorlan_FunctionNet& Vorlan_FunctionNet();
    /// The function of the audio output.
    CMeaAudioFunctionNet& MeaAudioFunctionNet() { return *m_pMeaAudioFunctionNet; }
    /// The function of the digital data word.
    CMeaDigitalDataFunctionNet& MeaDigitalDataFunctionNet() { return *m_pMeaDigitalDataFunctionNet; }
    /// The function of the real-time feedback blocks.
    CMeaFeedbackFunctionNet& MeaFeedbackFunctionNet() { return *m_pMeaFeedbackFunctionNet; }
    /// @}
    /// GetGain, as the Gain property.
    int32_t Gain() { return GetGain(); }
    /// GetAnalogGain, as the AnalogGain property.
    int32_t AnalogGain() { return GetAnalogGain(); }

    /// The electrode amplifier's gain in thousandths (1000: x1; 1100000:
    /// x1100); 0 when the device does not say.
    int32_t GetGain();
    /// The interface ADC inputs' gain in thousandths.
    int32_t GetAnalogGain();
    /// The USB speed the device enumerated at (the device's own code).
    uint32_t GetEnumerationSpeed();
    /// Which digital words the unit puts in its frames (a mask). The status.
    uint32_t EnableDigitalIn(DigitalDatastreamEnableEnumNet enable, uint32_t vd);
    /// The digital input word in the frames, or none. The status.
    uint32_t EnableDigitalIn(bool enable, uint32_t vd);
    /// Timestamp words at the end of the unit's frames, or none. The status.
    uint32_t EnableTimestamp(bool enable, uint32_t vd);
    /// The frame trailer (checksum words: 0xFEEF and the frame counter) at
    /// the end of the unit's frames, or none; the host checks it after
    /// ChannelBlockNet::SetCheckChecksum. The status.
    uint32_t EnableChecksum(bool enable, uint32_t vd);
    /// Sets the digital output word to digout_value for pulselength (0: until
    /// changed; the device's time units).
    void SetDigitalOut(uint32_t digout_value, uint32_t pulselength);
    /// The analog channels the unit sends per frame. The status.
    uint32_t SetNumberOfChannels(uint32_t NumberOfChannels, uint32_t vd);
    /// SetNumberOfChannels for unit 0.
    uint32_t SetNumberOfChannels(uint32_t NumberOfChannels) { return SetNumberOfChannels(NumberOfChannels, 0); }
    /// The analog channels per frame from each source: headstage 1,
    /// headstage 2, the signal processor and the interface inputs. The status.
    uint32_t SetNumberOfAnalogChannels(uint32_t NumberOfChannels_HS1, uint32_t NumberOfChannels_HS2,
                                       uint32_t NumberOfChannels_DSP, uint32_t NumberOfChannels_IF, uint32_t vd);
    /// The period of the unit's trigger output, in samples (frames). The status.
    uint32_t SetTriggerPeriod(uint32_t samples, uint32_t vd);
    /// The trigger condition: the digital input bits of mask equal to value.
    /// The status.
    uint32_t SetTriggerMaskValue(uint32_t mask, uint32_t value, uint32_t vd);
    /// Whether headstage Kyu_HS can switch its internal reference (false for
    /// a device without the query).
    bool HasSwitchForInternalReference(uint32_t Kyu_HS);
    /// Disables (or enables again) headstage Kyu_HS's internal reference.
    void DisableInternalReference(uint32_t Kyu_HS, bool disableInternalReference);
    /// The same for headstage 0.
    void DisableInternalReference(bool disableInternalReference);

    /// Internal: the native device (null without one).
    CMeaDevice* GetMea() const { return static_cast<CMeaDevice*>(m_pVekUsb); }

protected:
    /// Adopts the container's device and publishes its functions.
    explicit CMeaDeviceNet(CVekUsbPointerContainer container);
    /// The same, with the two event handlers added.
    CMeaDeviceNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error);
    /// The native device; throws CUsbExceptionNet 0xE0100013 without one.
    CMeaDevice& Mea() const;

private:
    // Wraps the native device's six functions (null pointers without them).
    void CreateFunctionClasses();

    CHWInfo _HWInfo{this};
    std::unique_ptr<CMeFunctionNet> m_pMeFunctionNet;
    std::unique_ptr<CSelvicFunctionNet> m_pSelvicFunctionNet;
    // A CVorlan_FunctionNet made by the installed publisher (null without one).
    std::unique_ptr<CVekUsbFunctionNet> m_pVorlan_FunctionNet;
    std::unique_ptr<CMeaAudioFunctionNet> m_pMeaAudioFunctionNet;
    std::unique_ptr<CMeaDigitalDataFunctionNet> m_pMeaDigitalDataFunctionNet;
    std::unique_ptr<CMeaFeedbackFunctionNet> m_pMeaFeedbackFunctionNet;
};

/// Internal: makes the wrapper of an MEA device's own wireless receiver
/// function (own: the native CVorlan_Function, may be null), adopted with
/// ExternalCppFunction set.
using VorlanFunctionNetPublisher = std::unique_ptr<CVekUsbFunctionNet> (*)(CMeaDeviceNet& device,
                                                                           CVekUsbFunction* own);
/// Internal: the publisher of the MEA device wrappers made from now on (the
/// functions' API component installs its own; any thread).
void VekUsb_api_SetVorlanFunctionNetPublisher(VorlanFunctionNetPublisher publisher);

/// An MEA amplifier on USB (listed by VEK_MEA_DEVICE), the usual device of
/// acquisition programs.
class CMeaUSBDeviceNet : public CMeaDeviceNet {
public:
    /// A new native MEA USB device with its function objects, not connected.
    CMeaUSBDeviceNet();
    /// The same, with the two event handlers added.
    CMeaUSBDeviceNet(OnChannelData channelData, OnError error);
    /// Stores voltage range `index` of the device's list as range (the
    /// device's units: mV, or uV with bit 31 set).
    void SetVoltageRangeForIndex(uint16_t index, uint32_t range);

protected:
    /// Adopts the container's device.
    explicit CMeaUSBDeviceNet(CVekUsbPointerContainer container) : CMeaDeviceNet(container) {}
    /// The same, with the two event handlers added.
    CMeaUSBDeviceNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error)
        : CMeaDeviceNet(container, std::move(channelData), std::move(error))
    {
    }
};

/// The PCI acquisition card (listed with the PCI bus type); its driver's
/// threads run from the connect on.
class CQX_CardDeviceNet : public CMeaDeviceNet {
public:
    /// A new native card device, not connected.
    CQX_CardDeviceNet();
    /// The same, with the two event handlers added.
    CQX_CardDeviceNet(OnChannelData channelData, OnError error);
};

}  // namespace Vek::Usb
