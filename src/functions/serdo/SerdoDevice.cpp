/*
 * Wraps the flat Serdo_ commands as methods of a device class that reports through
 * SetStatusAndThrow instead of a returned status. Most methods are a single macro: one form for
 * commands without a result, one for reads, which hands back a zero value if the failure did not
 * throw. The class also owns the stimulus function and ties its multiplexed stream to the
 * connection: opened after the base class has connected, closed before the base class disconnects
 * or is destroyed.
 */
#include "functions/serdo/SerdoDevice.h"

#include "core/list/DeviceId.h"
#include "functions/serdo/SerdoCommands.h"
#include "stimulation/StimulusFunction.h"

namespace {

// The flat functions take the bus as a plain number and check there that it fits wIndex.
uint32_t Bus(Serdon_Mavik_Bus_Enum bus) { return static_cast<uint32_t>(bus); }

}  // namespace

// The stimulus function is given this device and is owned through a raw pointer; the destructor
// deletes it.
CSerdoDevice::CSerdoDevice() : m_stimulus(new CStimulusFunction(this)) {}

CSerdoDevice::~CSerdoDevice()
{
    // The disconnect hook cannot run from here (the base closes the
    // handle): an open stream is closed now, quietly.
    try {
        // An exception leaving a destructor would end the program, so both calls stay inside the
        // try block.
        if (m_stimulus->IsMultiplexedStreamOpen())
            m_stimulus->CloseMultiplexedStream();
    } catch (...) {
    }
    // Deleted last, since the stream is closed through this object.
    delete m_stimulus;
}

DeviceEnum CSerdoDevice::GetDeviceEnum() { return IVREL_SERDO_DEVICE; }

uint32_t CSerdoDevice::OnConnect()
{
    // The base class has to connect first; if it fails, its status is returned and no stream is
    // opened.
    if (const uint32_t s = CMeaUSBDevice::OnConnect())
        return s;
    // A device without a bulk OUT endpoint acquires without a stream.
    (void)m_stimulus->OpenMultiplexedStream();
    return 0;
}

void CSerdoDevice::OnDisconnect()
{
    // The stream is closed while the base class has not yet disconnected. Exceptions are swallowed
    // so that the base class's own disconnect below runs in any case.
    try {
        if (m_stimulus->IsMultiplexedStreamOpen())
            m_stimulus->CloseMultiplexedStream();
    } catch (...) {
    }
    CMeaUSBDevice::OnDisconnect();
}

// Passes success on as well as failure, so a status of 0 is also handed to SetStatusAndThrow. The
// second line matters when that call returns despite an error: the caller then gets 0 or false.
template <class T>
T CSerdoDevice::Read(uint32_t status, T value)
{
    SetStatusAndThrow(status);
    return status == 0 ? value : T{};
}

// Expands to the whole body of a getter, including its return. __VA_OPT__ adds the comma only when
// there are extra arguments: GetSampleInterval calls command(handle, &value), GetAdcOffset calls
// command(handle, adcChannel, &value). Arguments must not be named value or status, as the macro's
// locals would hide them.
#define VEK_SERDO_READ(type, command, ...)                                                     \
    do {                                                                                       \
        type value{};                                                                          \
        const uint32_t status = command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__, &value); \
        return Read(status, value);                                                            \
    } while (0)
// For commands without a result to return; the flat function's status goes straight to
// SetStatusAndThrow.
#define VEK_SERDO_DO(command, ...) SetStatusAndThrow(command(GetDeviceHandle() __VA_OPT__(, ) __VA_ARGS__))

void CSerdoDevice::DummyCommand(uint32_t dummyParameter) { VEK_SERDO_DO(Serdo_DummyCommand, dummyParameter); }
uint32_t CSerdoDevice::GetSampleInterval() { VEK_SERDO_READ(uint32_t, Serdo_GetSampleInterval); }
void CSerdoDevice::SetSampleInterval(uint32_t sampleInterval) { VEK_SERDO_DO(Serdo_SetSampleInterval, sampleInterval); }
int32_t CSerdoDevice::GetAdcOffset(uint32_t adcChannel) { VEK_SERDO_READ(int32_t, Serdo_GetAdcOffset, adcChannel); }
void CSerdoDevice::SetAdcOffset(uint32_t adcChannel, int32_t offset)
{
    VEK_SERDO_DO(Serdo_SetAdcOffset, adcChannel, offset);
}
void CSerdoDevice::SetAdcOffsetPermanent(uint32_t channel) { VEK_SERDO_DO(Serdo_SetAdcOffsetPermanent, channel); }
void CSerdoDevice::ErasePermanentAdcOffset(uint32_t channel) { VEK_SERDO_DO(Serdo_ErasePermanentAdcOffset, channel); }
uint32_t CSerdoDevice::ReadClipping(Serdon_Mavik_Bus_Enum bus) { VEK_SERDO_READ(uint32_t, Serdo_ReadClipping, Bus(bus)); }
uint16_t CSerdoDevice::GetDigInState() { VEK_SERDO_READ(uint16_t, Serdo_GetDigInState); }
void CSerdoDevice::SetDigOutState(uint16_t digOutState) { VEK_SERDO_DO(Serdo_SetDigOutState, digOutState); }
void CSerdoDevice::SendCommand(Serdon_Mavik_Bus_Enum bus, uint16_t command)
{
    VEK_SERDO_DO(Serdo_SendCommand, Bus(bus), command);
}
void CSerdoDevice::SendCommands(Serdon_Mavik_Bus_Enum bus, const uint16_t* commands, uint32_t count)
{
    VEK_SERDO_DO(Serdo_SendCommands, Bus(bus), commands, count);
}
uint16_t CSerdoDevice::GetDacqRunStatus() { VEK_SERDO_READ(uint16_t, Serdo_GetDacqRunStatus); }
bool CSerdoDevice::GetDacUseIdleValue(uint32_t dacChannel) { VEK_SERDO_READ(bool, Serdo_GetDacUseIdleValue, dacChannel); }
void CSerdoDevice::SetDacUseIdleValue(uint32_t dacChannel, bool useIdle)
{
    VEK_SERDO_DO(Serdo_SetDacUseIdleValue, dacChannel, useIdle);
}
int32_t CSerdoDevice::GetDacIdleValue(uint32_t dacChannel) { VEK_SERDO_READ(int32_t, Serdo_GetDacIdleValue, dacChannel); }
void CSerdoDevice::SetDacIdleValue(uint32_t dacChannel, int32_t idleValue)
{
    VEK_SERDO_DO(Serdo_SetDacIdleValue, dacChannel, idleValue);
}
bool CSerdoDevice::IsUserTriggerEnabled() { VEK_SERDO_READ(bool, Serdo_IsUserTriggerEnabled); }
void CSerdoDevice::EnableUserTrigger(bool enable) { VEK_SERDO_DO(Serdo_EnableUserTrigger, enable); }
int32_t CSerdoDevice::GetDacOffset(uint32_t dacChannel) { VEK_SERDO_READ(int32_t, Serdo_GetDacOffset, dacChannel); }
void CSerdoDevice::SetDacOffset(uint32_t dacChannel, int32_t offset)
{
    VEK_SERDO_DO(Serdo_SetDacOffset, dacChannel, offset);
}
void CSerdoDevice::SetDacOffsetPermanent(uint32_t channel) { VEK_SERDO_DO(Serdo_SetDacOffsetPermanent, channel); }
void CSerdoDevice::ErasePermanentDacOffset(uint32_t channel) { VEK_SERDO_DO(Serdo_ErasePermanentDacOffset, channel); }
uint32_t CSerdoDevice::GetDaisyChainConnectionStatus() { VEK_SERDO_READ(uint32_t, Serdo_GetDaisyChainConnectionStatus); }

void CSerdoDevice::GetAudioOutDacParameter(uint32_t* frequency, uint32_t* amplification)
{
    // The flat function refuses null outputs, so locals are passed and either pointer of this
    // method may be null.
    uint32_t f = 0, a = 0;
    const uint32_t status = Serdo_GetAudioOutDacParameter(GetDeviceHandle(), &f, &a);
    // Both outputs are written before the status is raised, so they hold 0 after a failure even
    // when SetStatusAndThrow throws.
    if (frequency)
        *frequency = status == 0 ? f : 0;
    if (amplification)
        *amplification = status == 0 ? a : 0;
    SetStatusAndThrow(status);
}
void CSerdoDevice::SetAudioOutDacParameter(uint32_t frequency, uint32_t amplification)
{
    VEK_SERDO_DO(Serdo_SetAudioOutDacParameter, frequency, amplification);
}

std::string CSerdoDevice::ReadUARTData()
{
    // One byte more than the longest text, so the full 512 characters fit with their terminator
    // and the buffer size does not shorten the reply.
    char text[vek::serdo::kUartTextMax + 1] = {};
    const uint32_t status = Serdo_ReadUARTData(GetDeviceHandle(), text, sizeof text);
    SetStatusAndThrow(status);
    return status == 0 ? std::string(text) : std::string();
}
void CSerdoDevice::WriteUARTData(const std::string& commandString)
{
    // The text's bytes up to its first zero byte.
    VEK_SERDO_DO(Serdo_WriteUARTData, commandString.c_str());
}
std::string CSerdoDevice::GetDaisyChainMasterSerialNumber()
{
    char text[vek::serdo::kMasterSerialTextMax + 1] = {};
    const uint32_t status = Serdo_GetDaisyChainMasterSerialNumber(GetDeviceHandle(), text, sizeof text);
    SetStatusAndThrow(status);
    return status == 0 ? std::string(text) : std::string();
}

// The byte count is written through the caller's pointer before the status is raised, so after an
// exception it can still be read and is 0.
void CSerdoDevice::GetEEpromPage(uint32_t eepromStartAddress, void* buffer, uint32_t length, uint32_t* returned,
                                 Serdon_Mavik_Bus_Enum bus)
{
    VEK_SERDO_DO(Serdo_GetEEpromPage, eepromStartAddress, buffer, length, returned, Bus(bus));
}
// Blocks for the whole write sequence, including the wait for the EEPROM, which may last about
// kEepromBusyTimeoutMs before it is reported as a timeout.
void CSerdoDevice::SetEEpromPage(uint32_t eepromStartAddress, const void* data, uint32_t length,
                                 Serdon_Mavik_Bus_Enum bus)
{
    VEK_SERDO_DO(Serdo_SetEEpromPage, eepromStartAddress, data, length, Bus(bus));
}

#undef VEK_SERDO_READ
#undef VEK_SERDO_DO
