/*
 * Passes calls to the native device, mostly through one macro that wraps a single call in
 * CallNative. The EEPROM page and command-array methods are written out because they first check a
 * length and report a bad one through the device's own status. Construction adds a second stimulus
 * function on top of the device, and Dispose takes the two apart in reverse order. Once disposed,
 * Serdo() finds no device and throws, which is how later device calls end.
 */
#include "api/functions/serdo/SerdoDeviceNet.h"

#include <algorithm>

#include "core/Status.h"
#include "functions/MeaFunctions.h"

namespace Vek::Usb {

namespace {

CSerdoDevice* NewSerdo()
{
    // The MEA function objects come from the functions' factory.
    VekUsb_functions_InstallMeaFunctions();
    return new CSerdoDevice;
}

::Serdon_Mavik_Bus_Enum ToNative(Serdon_Mavik_Bus_EnumNet bus) { return static_cast<::Serdon_Mavik_Bus_Enum>(bus); }

}  // namespace

// The decltype(auto) return hands back whatever the native method yields, void included. Serdo()
// runs inside the lambda, whereas the written-out methods call it before they enter CallNative.
#define VEK_SERDO(expression) CallNative([&]() -> decltype(auto) { return Serdo().expression; })

// The stimulus function is made after the base class, because it is built on *this and needs the
// native device to be there already.
CSerdoDeviceNet::CSerdoDeviceNet()
    : CMeaUSBDeviceNet(CVekUsbPointerContainer{NewSerdo()}), m_stimulus(std::make_unique<CStimulusFunctionNet>(*this))
{
}

// The call is needed at this level: by the time the base destructor runs, m_stimulus is gone and a
// virtual call no longer reaches this override.
CSerdoDeviceNet::~CSerdoDeviceNet() { Dispose(); }

void CSerdoDeviceNet::Dispose()
{
    // The stimulus function goes first; the wrapper stays until this object
    // goes, as a handler of its event may run this.
    if (m_stimulus)
        m_stimulus->Dispose();
    // Comes last because the stimulus function works on the native device that this releases.
    CMeaUSBDeviceNet::Dispose();
}

// pSerdo() uses dynamic_cast, so a null pointer and a device of another type both end in the
// exception. It is thrown whatever the exception setting, since there is no device to record a
// status on.
CSerdoDevice& CSerdoDeviceNet::Serdo() const
{
    CSerdoDevice* device = pSerdo();
    if (!device)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *device;
}

void CSerdoDeviceNet::DummyCommand(uint32_t dummyParameter) { VEK_SERDO(DummyCommand(dummyParameter)); }

void CSerdoDeviceNet::SetEEpromPage(uint32_t EEpromStartAddress, const std::vector<int8_t>& EEpromData,
                                    Serdon_Mavik_Bus_EnumNet bus)
{
    CSerdoDevice& device = Serdo();
    CallNative([&] {
        // Tested as size_t before the narrowing to uint32_t: 65535 bytes pass and 65536 are
        // refused. An empty array passes on with a count of 0.
        if (EEpromData.size() > 0xFFFF) {
            device.SetStatusAndThrow(vek::Status_InvalidParameter);
            // SetStatusAndThrow comes back when the device's exceptions are disabled, so this
            // return is what keeps the oversized page from being sent.
            return;
        }
        device.SetEEpromPage(EEpromStartAddress, EEpromData.data(), uint32_t(EEpromData.size()), ToNative(bus));
    });
}

std::vector<int8_t> CSerdoDeviceNet::GetEEpromPage(uint32_t EEpromStartAddress, int32_t length,
                                                   Serdon_Mavik_Bus_EnumNet bus)
{
    CSerdoDevice& device = Serdo();
    return CallNative([&] {
        std::vector<int8_t> page;
        // The length is signed, so negatives are refused before the cast to size_t, which would
        // turn -1 into a huge size. Zero is accepted.
        if (length < 0 || length > 0xFFFF) {
            device.SetStatusAndThrow(vek::Status_InvalidParameter);
            return page;
        }
        page.resize(size_t(length));
        // Starts at 0, so a call that fails without setting it leaves an empty page.
        uint32_t returned = 0;
        device.GetEEpromPage(EEpromStartAddress, page.data(), uint32_t(length), &returned, ToNative(bus));
        // The minimum only lets the page shrink. With 256 bytes asked for, 200 returned gives 200,
        // while a reported 300 stays at 256 and adds no zero bytes that were never received.
        page.resize(std::min<size_t>(returned, page.size()));
        return page;
    });
}

void CSerdoDeviceNet::SetSampleInterval(uint32_t SampleInterval) { VEK_SERDO(SetSampleInterval(SampleInterval)); }
uint32_t CSerdoDeviceNet::GetSampleInterval() { return VEK_SERDO(GetSampleInterval()); }
void CSerdoDeviceNet::SetAdcOffset(uint32_t AdcChannel, int32_t Offset) { VEK_SERDO(SetAdcOffset(AdcChannel, Offset)); }
int32_t CSerdoDeviceNet::GetAdcOffset(uint32_t AdcChannel) { return VEK_SERDO(GetAdcOffset(AdcChannel)); }
void CSerdoDeviceNet::SetAdcOffsetPermanent(uint32_t channel) { VEK_SERDO(SetAdcOffsetPermanent(channel)); }
void CSerdoDeviceNet::ErasePermanentAdcOffset(uint32_t channel) { VEK_SERDO(ErasePermanentAdcOffset(channel)); }
uint32_t CSerdoDeviceNet::ReadClipping(Serdon_Mavik_Bus_EnumNet bus) { return VEK_SERDO(ReadClipping(ToNative(bus))); }
void CSerdoDeviceNet::SetDigOutState(uint16_t DigOutState) { VEK_SERDO(SetDigOutState(DigOutState)); }
uint16_t CSerdoDeviceNet::GetDigInState() { return VEK_SERDO(GetDigInState()); }
void CSerdoDeviceNet::SendCommand(Serdon_Mavik_Bus_EnumNet bus, uint16_t command)
{
    VEK_SERDO(SendCommand(ToNative(bus), command));
}
void CSerdoDeviceNet::SendCommands(Serdon_Mavik_Bus_EnumNet bus, const std::vector<uint16_t>& commands)
{
    CSerdoDevice& device = Serdo();
    CallNative([&] {
        // The limit counts commands of 2 bytes each: 0xFFFF / 2 is 32767, or 65534 bytes, while
        // one more command would make 65536 and pass the 65535-byte limit.
        if (commands.size() > 0xFFFF / 2) {
            device.SetStatusAndThrow(vek::Status_InvalidParameter);
            return;
        }
        device.SendCommands(ToNative(bus), commands.data(), uint32_t(commands.size()));
    });
}
uint16_t CSerdoDeviceNet::GetDacqRunStatus() { return VEK_SERDO(GetDacqRunStatus()); }
void CSerdoDeviceNet::SetDacUseIdleValue(uint32_t DacChannel, bool UseIdle)
{
    VEK_SERDO(SetDacUseIdleValue(DacChannel, UseIdle));
}
bool CSerdoDeviceNet::GetDacUseIdleValue(uint32_t DacChannel) { return VEK_SERDO(GetDacUseIdleValue(DacChannel)); }
void CSerdoDeviceNet::SetDacIdleValue(uint32_t DacChannel, int32_t IdleValue)
{
    VEK_SERDO(SetDacIdleValue(DacChannel, IdleValue));
}
int32_t CSerdoDeviceNet::GetDacIdleValue(uint32_t DacChannel) { return VEK_SERDO(GetDacIdleValue(DacChannel)); }
void CSerdoDeviceNet::EnableUserTrigger(bool enable) { VEK_SERDO(EnableUserTrigger(enable)); }
bool CSerdoDeviceNet::IsUserTriggerEnabled() { return VEK_SERDO(IsUserTriggerEnabled()); }
void CSerdoDeviceNet::SetDacOffset(uint32_t DacChannel, int32_t Offset) { VEK_SERDO(SetDacOffset(DacChannel, Offset)); }
int32_t CSerdoDeviceNet::GetDacOffset(uint32_t DacChannel) { return VEK_SERDO(GetDacOffset(DacChannel)); }
void CSerdoDeviceNet::SetDacOffsetPermanent(uint32_t channel) { VEK_SERDO(SetDacOffsetPermanent(channel)); }
void CSerdoDeviceNet::ErasePermanentDacOffset(uint32_t channel) { VEK_SERDO(ErasePermanentDacOffset(channel)); }
void CSerdoDeviceNet::SetAudioOutDacParameter(uint32_t Frequency, uint32_t Amplification)
{
    VEK_SERDO(SetAudioOutDacParameter(Frequency, Amplification));
}
void CSerdoDeviceNet::GetAudioOutDacParameter(uint32_t& Frequency, uint32_t& Amplification)
{
    // Both outputs are cleared before the device is even looked up, so the caller's old values do
    // not survive a failed call or an exception.
    Frequency = 0;
    Amplification = 0;
    VEK_SERDO(GetAudioOutDacParameter(&Frequency, &Amplification));
}
std::string CSerdoDeviceNet::ReadUARTData() { return VEK_SERDO(ReadUARTData()); }
void CSerdoDeviceNet::WriteUARTData(const std::string& commandString) { VEK_SERDO(WriteUARTData(commandString)); }
uint32_t CSerdoDeviceNet::GetDaisyChainConnectionStatus() { return VEK_SERDO(GetDaisyChainConnectionStatus()); }
std::string CSerdoDeviceNet::GetDaisyChainMasterSerialNumber() { return VEK_SERDO(GetDaisyChainMasterSerialNumber()); }

#undef VEK_SERDO

}  // namespace Vek::Usb
