/*
 * Sends the flat Serdo_ calls as vendor requests and returns the first non-zero status to the
 * caller. Most functions are one line over a few helpers: In and Out fix the request number, the
 * fixed-size helpers check that the index fits wIndex and take the record length from the value's
 * type, and InText turns a reply into a terminated string. The parameter types of the public
 * functions are therefore part of the wire format. The EEPROM functions chain several requests
 * whose order matters. No state is kept here between calls.
 */
#include "functions/serdo/SerdoCommands.h"

#include <algorithm>
#include <cstring>

#include "core/Status.h"
#include "core/request/VendorRequest.h"
#include "platform/Clock.h"

using namespace vek;
using namespace vek::serdo;

namespace {

// A channel or bus travels as wIndex.
bool Index(uint32_t value, uint16_t* wIndex)
{
    // Rejected rather than cut: 0x10000 would become 0 after the cast and address channel or bus 0
    // instead.
    if (value > 0xFFFF)
        return false;
    *wIndex = static_cast<uint16_t>(value);
    return true;
}

uint32_t In(vekusb_hal_device_t* d, uint16_t wValue, uint16_t wIndex, void* buffer, uint32_t length,
            uint32_t* transferred)
{
    return VekUsb_VendorRequestIn(d, kRequest, wValue, wIndex, buffer, length, transferred);
}

uint32_t Out(vekusb_hal_device_t* d, uint16_t wValue, uint16_t wIndex, const void* data, uint32_t length)
{
    return VekUsb_VendorRequestOut(d, kRequest, wValue, wIndex, data, length);
}

// A read of exactly N bytes; a short answer or a failure leaves `out`.
template <class T>
uint32_t InFixed(vekusb_hal_device_t* d, uint16_t wValue, uint32_t index, T* out)
{
    if (!out)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (!Index(index, &wIndex))
        return Status_ParameterOutOfRange;
    // The reply lands in a local buffer first, so a failed or partly filled transfer cannot
    // disturb the caller's value.
    uint8_t b[sizeof(T)] = {};
    uint32_t transferred = 0;
    const uint32_t s = In(d, wValue, wIndex, b, sizeof(T), &transferred);
    if (s != 0)
        return s;
    // A successful status does not imply a full answer: 2 bytes for a u32 end here, before the
    // copy.
    if (transferred < sizeof(T))
        return Status_ErrorShortTransfer;
    std::memcpy(out, b, sizeof(T));
    return 0;
}

// The flag is read as a full u32 and reduced to non-zero, so a reply of 2 or 0x100 also means
// true. On failure the output keeps its previous value.
uint32_t InBool(vekusb_hal_device_t* d, uint16_t wValue, uint32_t index, bool* out)
{
    if (!out)
        return Status_InvalidParameter;
    uint32_t v = 0;
    const uint32_t s = InFixed(d, wValue, index, &v);
    if (s == 0)
        *out = v != 0;
    return s;
}

// The type of T sets the record length: a uint16_t sends 2 bytes, a uint32_t or int32_t 4.
// Changing a caller's argument type changes the request on the wire. The bytes are copied in host
// order, which matches the little-endian record on a little-endian host.
template <class T>
uint32_t OutFixed(vekusb_hal_device_t* d, uint16_t wValue, uint32_t index, T value)
{
    uint16_t wIndex = 0;
    if (!Index(index, &wIndex))
        return Status_ParameterOutOfRange;
    uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    return Out(d, wValue, wIndex, b, sizeof(T));
}

// For commands whose whole meaning lies in wValue and wIndex; the data length is 0, so no buffer
// is needed.
uint32_t OutNoData(vekusb_hal_device_t* d, uint16_t wValue, uint32_t index)
{
    uint16_t wIndex = 0;
    if (!Index(index, &wIndex))
        return Status_ParameterOutOfRange;
    return Out(d, wValue, wIndex, nullptr, 0);
}

// The text before the first zero byte of what arrived, at most max
// characters and what the caller's buffer holds.
uint32_t InText(vekusb_hal_device_t* d, uint16_t wValue, uint32_t bytes, uint32_t max, char* text, uint32_t size)
{
    if (!text || size == 0)
        return Status_InvalidParameter;
    // Sized for the largest text reply. A caller passing a larger byte count than kUartBytes would
    // overrun it; the two callers pass 513 and 13.
    uint8_t b[kUartBytes] = {};
    uint32_t transferred = 0;
    const uint32_t s = In(d, wValue, 0, b, bytes, &transferred);
    // Terminated before the status is looked at, so a failed request leaves an empty string. Only
    // the parameter check above leaves the caller's buffer untouched.
    text[0] = '\0';
    if (s != 0)
        return s;
    const uint32_t received = std::min(transferred, bytes);
    uint32_t n = 0;
    // The condition n + 1 < size reserves room for the terminator. With size 5 and a reply of
    // "ABCDEFG", n stops at 4 and the caller gets "ABCD" plus the zero byte. With size 1 the loop
    // does not run and the text is empty.
    while (n < received && n < max && n + 1 < size && b[n] != 0)
        ++n;
    std::memcpy(text, b, n);
    text[n] = '\0';
    return 0;
}

// Lays the three words out back to back at offsets 0, 4 and 8, giving the 12-byte record. The bus
// goes in wIndex, already range-checked by the callers.
uint32_t Packet(vekusb_hal_device_t* d, uint16_t wIndex, const EepromPacket& p)
{
    uint8_t b[kPacketWords * 4];
    std::memcpy(b, &p.command, 4);
    std::memcpy(b + 4, &p.argument1, 4);
    std::memcpy(b + 8, &p.argument2, 4);
    return Out(d, kEepromPacket, wIndex, b, sizeof b);
}

// Reads the status word until it is 0: a pause of 1 ms between reads, at
// most kEepromBusyTimeoutMs.
uint32_t WaitWhileBusy(vekusb_hal_device_t* d, uint16_t wIndex)
{
    // One deadline spans the whole loop, so the time spent in the status requests counts against
    // it as well as the pauses.
    const platform::Deadline deadline(kEepromBusyTimeoutMs);
    for (;;) {
        uint32_t status = 0;
        if (const uint32_t s = InFixed(d, kEepromStatus, wIndex, &status))
            return s;
        // Tested before the deadline: a status that has become 0 counts as success even if the
        // time ran out during that read. At least one read takes place.
        if (status == 0)
            return 0;
        if (deadline.Expired())
            return Status_IoTimeout;
        platform::SleepMs(1);
    }
}

}  // namespace

uint32_t Serdo_DummyCommand(vekusb_hal_device_t* d, uint32_t dummyParameter)
{
    return OutFixed(d, kDummyCommand, 0, dummyParameter);
}
uint32_t Serdo_GetSampleInterval(vekusb_hal_device_t* d, uint32_t* sampleInterval)
{
    return InFixed(d, kSampleInterval, 0, sampleInterval);
}
uint32_t Serdo_SetSampleInterval(vekusb_hal_device_t* d, uint32_t sampleInterval)
{
    return OutFixed(d, kSampleInterval, 0, sampleInterval);
}
uint32_t Serdo_GetAdcOffset(vekusb_hal_device_t* d, uint32_t adcChannel, int32_t* offset)
{
    return InFixed(d, kAdcOffset, adcChannel, offset);
}
uint32_t Serdo_SetAdcOffset(vekusb_hal_device_t* d, uint32_t adcChannel, int32_t offset)
{
    return OutFixed(d, kAdcOffset, adcChannel, offset);
}
uint32_t Serdo_SetAdcOffsetPermanent(vekusb_hal_device_t* d, uint32_t channel)
{
    return OutNoData(d, kAdcOffsetPermanent, channel);
}
uint32_t Serdo_ErasePermanentAdcOffset(vekusb_hal_device_t* d, uint32_t channel)
{
    return OutNoData(d, kErasePermanentAdcOffset, channel);
}
uint32_t Serdo_ReadClipping(vekusb_hal_device_t* d, uint32_t bus, uint32_t* clipping)
{
    return InFixed(d, kClipping, bus, clipping);
}
// Reading and writing share one wValue but not one value: the read returns the digital inputs, the
// write sets the digital outputs. Both records are 2 bytes wide.
uint32_t Serdo_GetDigInState(vekusb_hal_device_t* d, uint16_t* state) { return InFixed(d, kDigitalInOut, 0, state); }
uint32_t Serdo_SetDigOutState(vekusb_hal_device_t* d, uint16_t digOutState)
{
    return OutFixed(d, kDigitalInOut, 0, digOutState);
}
uint32_t Serdo_SendCommand(vekusb_hal_device_t* d, uint32_t bus, uint16_t command)
{
    return OutFixed(d, kAmplifierCommand, bus, command);
}
uint32_t Serdo_SendCommands(vekusb_hal_device_t* d, uint32_t bus, const uint16_t* commands, uint32_t count)
{
    // The limit is tested on the count, before it is doubled, so the product cannot overflow:
    // 32767 commands make 65534 bytes and pass, 32768 would make 65536 and are refused. A count of
    // 0 passes, even with a null list, and sends a request without data.
    if ((count != 0 && !commands) || count > kMaxTransfer / 2)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (!Index(bus, &wIndex))
        return Status_ParameterOutOfRange;
    return Out(d, kAmplifierCommand, wIndex, commands, count * 2);
}
uint32_t Serdo_GetDacqRunStatus(vekusb_hal_device_t* d, uint16_t* status)
{
    return InFixed(d, kDacqRunStatus, 0, status);
}
uint32_t Serdo_GetDacUseIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, bool* useIdle)
{
    return InBool(d, kDacUseIdleValue, dacChannel, useIdle);
}
uint32_t Serdo_SetDacUseIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, bool useIdle)
{
    // The conversion to uint32_t is what makes the record 4 bytes long; handing the bool itself to
    // OutFixed would send a single byte.
    return OutFixed(d, kDacUseIdleValue, dacChannel, uint32_t(useIdle ? 1 : 0));
}
uint32_t Serdo_GetDacIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t* idleValue)
{
    return InFixed(d, kDacIdleValue, dacChannel, idleValue);
}
uint32_t Serdo_SetDacIdleValue(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t idleValue)
{
    return OutFixed(d, kDacIdleValue, dacChannel, idleValue);
}
uint32_t Serdo_IsUserTriggerEnabled(vekusb_hal_device_t* d, bool* enabled) { return InBool(d, kUserTrigger, 0, enabled); }
uint32_t Serdo_EnableUserTrigger(vekusb_hal_device_t* d, bool enable)
{
    return OutFixed(d, kUserTrigger, 0, uint32_t(enable ? 1 : 0));
}
uint32_t Serdo_GetDacOffset(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t* offset)
{
    return InFixed(d, kDacOffset, dacChannel, offset);
}
uint32_t Serdo_SetDacOffset(vekusb_hal_device_t* d, uint32_t dacChannel, int32_t offset)
{
    return OutFixed(d, kDacOffset, dacChannel, offset);
}
uint32_t Serdo_SetDacOffsetPermanent(vekusb_hal_device_t* d, uint32_t channel)
{
    return OutNoData(d, kDacOffsetPermanent, channel);
}
uint32_t Serdo_ErasePermanentDacOffset(vekusb_hal_device_t* d, uint32_t channel)
{
    return OutNoData(d, kErasePermanentDacOffset, channel);
}

uint32_t Serdo_GetAudioOutDacParameter(vekusb_hal_device_t* d, uint32_t* frequency, uint32_t* amplification)
{
    if (!frequency || !amplification)
        return Status_InvalidParameter;
    // InFixed is not used because a short answer is accepted here. If 4 bytes arrive, the
    // frequency is valid, the amplification reads 0 and the call still succeeds.
    uint8_t b[8] = {};
    uint32_t transferred = 0;
    const uint32_t s = In(d, kAudioOutDac, 0, b, sizeof b, &transferred);
    if (s != 0)
        return s;
    // Only the bytes received count; the others read 0.
    if (transferred < sizeof b)
        std::memset(b + transferred, 0, sizeof b - transferred);
    std::memcpy(frequency, b, 4);
    std::memcpy(amplification, b + 4, 4);
    return 0;
}
uint32_t Serdo_SetAudioOutDacParameter(vekusb_hal_device_t* d, uint32_t frequency, uint32_t amplification)
{
    uint8_t b[8];
    std::memcpy(b, &frequency, 4);
    std::memcpy(b + 4, &amplification, 4);
    return Out(d, kAudioOutDac, 0, b, sizeof b);
}

uint32_t Serdo_ReadUARTData(vekusb_hal_device_t* d, char* text, uint32_t size)
{
    return InText(d, kUart, kUartBytes, kUartTextMax, text, size);
}
uint32_t Serdo_WriteUARTData(vekusb_hal_device_t* d, const char* commandString)
{
    if (!commandString)
        return Status_InvalidParameter;
    // The terminator is not counted, so it is not sent. An empty string gives a request of length
    // 0.
    const size_t n = std::strlen(commandString);
    if (n > kMaxTransfer)
        return Status_InvalidParameter;
    return Out(d, kUart, 0, commandString, static_cast<uint32_t>(n));
}
uint32_t Serdo_GetDaisyChainConnectionStatus(vekusb_hal_device_t* d, uint32_t* status)
{
    return InFixed(d, kDaisyChainStatus, 0, status);
}
uint32_t Serdo_GetDaisyChainMasterSerialNumber(vekusb_hal_device_t* d, char* text, uint32_t size)
{
    return InText(d, kDaisyChainMasterSerial, kMasterSerialBytes, kMasterSerialTextMax, text, size);
}

uint32_t Serdo_GetEEpromPage(vekusb_hal_device_t* d, uint32_t eepromStartAddress, void* buffer, uint32_t length,
                             uint32_t* returned, uint32_t bus)
{
    // Cleared first, so every early return below reports 0 bytes.
    if (returned)
        *returned = 0;
    if ((length != 0 && !buffer) || length > kMaxTransfer)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (!Index(bus, &wIndex))
        return Status_ParameterOutOfRange;
    // The packet tells the device which page start the following read refers to; without it the
    // page request carries no address of its own.
    if (const uint32_t s = Packet(d, wIndex, ReadPage(eepromStartAddress)))
        return s;
    uint32_t transferred = 0;
    const uint32_t s = In(d, kEepromPage, wIndex, buffer, length, &transferred);
    // A page shorter than requested is still a success, so callers must compare this count with
    // length to notice it.
    if (s == 0 && returned)
        *returned = std::min(transferred, length);
    return s;
}

uint32_t Serdo_SetEEpromPage(vekusb_hal_device_t* d, uint32_t eepromStartAddress, const void* data, uint32_t length,
                             uint32_t bus)
{
    // Checked before the first packet: a page that cannot be sent starts
    // no write.
    if ((length != 0 && !data) || length > kMaxTransfer)
        return Status_InvalidParameter;
    uint16_t wIndex = 0;
    if (!Index(bus, &wIndex))
        return Status_ParameterOutOfRange;
    // From here on the order is the protocol: opening packet, page address, page data, start
    // packet, wait, closing packet. Each step runs only if the one before it returned 0.
    if (const uint32_t s = Packet(d, wIndex, kWriteFirst))
        return s;
    if (const uint32_t s = Packet(d, wIndex, WritePage(eepromStartAddress)))
        return s;
    if (const uint32_t s = Out(d, kEepromPage, wIndex, data, length))
        return s;
    if (const uint32_t s = Packet(d, wIndex, kWriteStart))
        return s;
    // The closing packet must wait until the status word reads 0; a timeout or a failed read
    // returns before it is sent.
    if (const uint32_t s = WaitWhileBusy(d, wIndex))
        return s;
    return Packet(d, wIndex, kWriteEnd);
}
