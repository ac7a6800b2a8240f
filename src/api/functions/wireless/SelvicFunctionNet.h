/// @file
/// CSelvicFunctionNet: the object API of the older wireless headstage line
/// (functions/wireless/SelvicFunction.h). CMeaDeviceNet publishes the
/// device's own (SelvicFunctionNet()); the public constructor (device) makes
/// another, owned by the wrapper.
///
/// Every method sends its native command and hands the status to
/// ThrowCUsbExceptionNetOnError: recorded as the device's status of last
/// command, thrown as CUsbExceptionNet while the device's exceptions are
/// enabled; an output is the return value (0 after a failure that did not
/// throw). SetChannelmap and ResetChannelmap return their status instead and
/// never throw; GetHasRedLedHeadstage returns its answer (true whenever the
/// query fails). Values go to the device unchecked but for the filter
/// parameters' array length (the native function refuses virtual devices
/// that do not fit wIndex, 0xA010000D).
///
/// Threads: every method runs on the caller's thread and blocks for its
/// requests (GetScanHeadstagesResult also for its 100 ms sleeps on the
/// library clock); no events. Header-only (MeaFunctionNetBase.h).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "api/functions/wireless/WirelessBaseFunctionNet.h"
#include "functions/wireless/SelvicFunction.h"

namespace Vek::Usb {

/// The older wireless headstage line of an MEA amplifier.
class CSelvicFunctionNet : public CWirelessBaseFunctionNet {
public:
    /// A new native CSelvicFunction on the device, owned by the wrapper.
    explicit CSelvicFunctionNet(CVekUsbNet& device)
        : CWirelessBaseFunctionNet(device,
                                   CVekUsbFunctionPointerContainer{new ::CSelvicFunction(device.GetUnManagedPointer()),
                                                                   false})
    {
    }
    /// Adopts the container's function (a CSelvicFunction) and its
    /// ExternalCppFunction flag; the MEA device wrapper publishes its own so.
    CSelvicFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : CWirelessBaseFunctionNet(device, container)
    {
    }

    /// Internal: the native function (see MeaFunctionNetBase).
    ::CSelvicFunction* GetUnManagedPointer() const
    {
        return static_cast<::CSelvicFunction*>(CWirelessBaseFunctionNet::GetUnManagedPointer());
    }

    /// Starts a scan for headstages.
    void ScanForHeadstages() { Check(Selvic().ScanForHeadstages()); }
    /// The scan result, waiting up to timeout ms (in steps of 100 ms; 0: ask
    /// once; negative: as long as the scan is pending). Throws 0xA0220036 when
    /// the scan is still pending.
    uint8_t GetScanHeadstagesResult(int32_t timeout)
    {
        uint8_t result = 0;
        Check(Selvic().GetScanHeadstagesResult(&result, timeout));
        return result;
    }
    /// The selected headstage.
    void SetSelectedHeadstage(uint8_t headstage) { Check(Selvic().SetSelectedHeadstage(headstage)); }
    /// The selected headstage.
    uint8_t GetSelectedHeadstage()
    {
        uint8_t headstage = 0;
        Check(Selvic().GetSelectedHeadstage(&headstage));
        return headstage;
    }
    /// The serial number of the headstage to use.
    void SetSerialNumberHeadstage(uint16_t serial) { Check(Selvic().SetSerialNumberHeadstage(serial)); }
    /// The serial number of the headstage in use.
    uint16_t GetSerialNumberHeadstage()
    {
        uint16_t serial = 0;
        Check(Selvic().GetSerialNumberHeadstage(&serial));
        return serial;
    }
    /// The headstages' on/off word (virtual device 0).
    void SetHeadstageOnOff(uint16_t onOff) { Check(Selvic().SetHeadstageOnOff(onOff)); }
    /// The headstages' on/off word (virtual device 0).
    uint16_t GetHeadstageOnOff()
    {
        uint16_t onOff = 0;
        Check(Selvic().GetHeadstageOnOff(&onOff));
        return onOff;
    }
    /// The radio frequency of a receiver's headstage.
    void SetRFFrequencyHeadstage(uint8_t receiver_nb, uint16_t frequency)
    {
        Check(Selvic().SetRFFrequencyHeadstage(receiver_nb, frequency));
    }
    /// The radio frequency of a receiver's headstage.
    uint16_t GetRFFrequencyHeadstage(uint8_t receiver_nb)
    {
        uint16_t frequency = 0;
        Check(Selvic().GetRFFrequencyHeadstage(receiver_nb, &frequency));
        return frequency;
    }
    /// The running frequency of a receiver (0 or 1) in a configuration (0-3);
    /// others throw 0xA010000D unsent.
    void SetRFFrequencyReceiver(uint8_t receiver_nb, uint8_t configuration, uint16_t frequency)
    {
        Check(Selvic().SetRFFrequencyReceiver(receiver_nb, configuration, frequency));
    }
    /// The stored (EEPROM) frequency of a receiver in a configuration.
    void SetRFFrequencyReceiverEeprom(uint8_t receiver_nb, uint8_t configuration, uint16_t frequency)
    {
        Check(Selvic().SetRFFrequencyReceiverEeprom(receiver_nb, configuration, frequency));
    }
    /// The frequency of a receiver in a configuration.
    uint16_t GetRFFrequencyReceiver(uint8_t receiver_nb, uint8_t configuration)
    {
        uint16_t frequency = 0;
        Check(Selvic().GetRFFrequencyReceiver(receiver_nb, configuration, &frequency));
        return frequency;
    }
    /// The radio power (virtual device 0).
    void SetRFPower(uint16_t power) { Check(Selvic().SetRFPower(power, 0)); }
    /// The radio power (virtual device 0).
    uint16_t GetRFPower()
    {
        uint16_t power = 0;
        Check(Selvic().GetRFPower(&power, 0));
        return power;
    }
    /// Whether acquisition stops when the radio link is lost.
    void SetRFLostBehaviour(uint8_t stoponfailure, uint32_t index)
    {
        Check(Selvic().SetRFLostBehaviour(stoponfailure, index));
    }
    /// The radio connection status word.
    uint32_t GetRFConnectionStatus()
    {
        uint32_t status = 0;
        Check(Selvic().GetRFConnectionStatus(&status));
        return status;
    }
    /// A headstage's two filter parameters; another number of values throws
    /// std::invalid_argument "Wrong array sizes" before anything is sent.
    void SetFilterParametersHeadstage(uint16_t headstage, const std::vector<int32_t>& values)
    {
        if (values.size() != kFilterParameters)
            throw std::invalid_argument("Wrong array sizes");
        Check(Selvic().SetFilterParametersHeadstage(headstage, kFilterParameters, values.data()));
    }
    /// A headstage's two filter parameters.
    std::vector<int32_t> GetFilterParametersHeadstage(uint16_t headstage)
    {
        std::vector<int32_t> values(kFilterParameters, 0);
        Check(Selvic().GetFilterParametersHeadstage(headstage, kFilterParameters, values.data()));
        return values;
    }
    /// The selected channels, one byte each (1 selected, 0 not).
    void SetHWSelectedChannels(const std::vector<bool>& selected, uint32_t index)
    {
        std::vector<uint8_t> bytes(selected.begin(), selected.end());
        // A count past one request stays past it (refused), never wraps.
        const auto count = bytes.size() > 0x10000 ? 0x10000u : static_cast<uint32_t>(bytes.size());
        Check(Selvic().SetHWSelectedChannels(count, bytes.data(), index));
    }
    /// One channel-map entry. The status (never thrown).
    uint32_t SetChannelmap(uint8_t position, uint8_t channel, uint32_t index)
    {
        ::CSelvicFunction* f = GetUnManagedPointer();
        return f ? f->SetChannelmap(position, channel, index) : vek::Status_InvalidDeviceHandle;
    }
    /// Clears the channel map. The status (never thrown).
    uint32_t ResetChannelmap(uint32_t index)
    {
        ::CSelvicFunction* f = GetUnManagedPointer();
        return f ? f->ResetChannelmap(index) : vek::Status_InvalidDeviceHandle;
    }
    /// Whether the headstage sends checksums.
    void SetHasChecksum(uint32_t value, uint32_t index) { Check(Selvic().SetHasChecksum(value, index)); }
    /// Whether the headstage sends checksums.
    uint32_t GetHasChecksum(uint32_t index)
    {
        uint32_t value = 0;
        Check(Selvic().GetHasChecksum(&value, index));
        return value;
    }
    /// The headstage's filter reset.
    void SetResetFilter(uint32_t value, uint32_t index) { Check(Selvic().SetResetFilter(value, index)); }
    /// The headstage's filter reset.
    uint32_t GetResetFilter(uint32_t index)
    {
        uint32_t value = 0;
        Check(Selvic().GetResetFilter(&value, index));
        return value;
    }
    /// The wireless amplifier's type.
    void SetXIRType(uint16_t type, uint32_t index) { Check(Selvic().SetXIRType(type, index)); }
    /// The wireless amplifier's type.
    uint16_t GetXIRType(uint32_t index)
    {
        uint16_t type = 0;
        Check(Selvic().GetXIRType(&type, index));
        return type;
    }
    /// The wireless amplifier's debug mode.
    void SetXIRDebugMode(uint32_t mode, uint32_t index) { Check(Selvic().SetXIRDebugMode(mode, index)); }
    /// The wireless amplifier's debug mode.
    uint32_t GetXIRDebugMode(uint32_t index)
    {
        uint32_t mode = 0;
        Check(Selvic().GetXIRDebugMode(&mode, index));
        return mode;
    }
    /// Whether the headstages in use carry a red LED: true for the red-LED
    /// receiver, else whether its firmware version query fails. Never fails.
    bool GetHasRedLedHeadstage() { return Selvic().GetHasRedLedHeadstage(); }

private:
    static constexpr uint32_t kFilterParameters = 2;

    ::CSelvicFunction& Selvic() const { return static_cast<::CSelvicFunction&>(Native()); }
    void Check(uint32_t status) { ThrowCUsbExceptionNetOnError(status); }
};

}  // namespace Vek::Usb
