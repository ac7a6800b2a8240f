/*
 * Turns typed arguments into single vendor requests and answers back into typed values. The public
 * functions pick a request code, wValue and wIndex, then go through a few local helpers: reads end
 * in InExact, which delivers all the bytes or none, and writes end in Out, mostly by way of Out32,
 * OutPair or Signal. Nothing is kept between calls, so the only state is in the device. Values are
 * copied in host byte order, which matches the little-endian wire format on a little-endian host.
 */
#include "functions/small/SmallCommands.h"

#include <cstring>

#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;
using namespace vek::small;

namespace {

// A read of exactly `length` bytes into `out`; a short answer or a failure
// leaves `out` untouched.
uint32_t InExact(vekusb_hal_device_t* d, uint8_t request, uint16_t wValue, uint16_t wIndex, void* out,
                 uint32_t length)
{
    // Checked before the request goes out, so a missing output costs no bus traffic.
    if (!out)
        return Status_InvalidParameter;
    // The local buffer limits length to 8 bytes; callers here ask for 4 or 8. A larger record
    // needs a larger buffer, since length is not checked against it.
    uint8_t b[8] = {};
    uint32_t transferred = 0;
    const uint32_t s = VekUsb_VendorRequestIn(d, request, wValue, wIndex, b, length, &transferred);
    if (s != 0)
        return s;
    // A request can succeed and still deliver fewer bytes. With 2 of 4 bytes received, copying
    // would mix real data with the zeros from the initialiser, so it counts as an error.
    if (transferred < length)
        return Status_ErrorShortTransfer;
    std::memcpy(out, b, length);
    return 0;
}

uint32_t Out(vekusb_hal_device_t* d, uint8_t request, uint16_t wValue, uint16_t wIndex, const void* data,
             uint32_t length)
{
    return VekUsb_VendorRequestOut(d, request, wValue, wIndex, data, length);
}

// Serves int32_t and uint32_t alike: the bytes are copied unchanged, so negative values keep their
// two's complement form. The assertion stops a narrower or wider type from reaching the fixed
// 4-byte copy.
template <class T>
uint32_t Out32(vekusb_hal_device_t* d, uint8_t request, uint16_t wValue, uint16_t wIndex, T value)
{
    static_assert(sizeof(T) == 4);
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return Out(d, request, wValue, wIndex, b, 4);
}

// Two 32-bit words in one record.
uint32_t OutPair(vekusb_hal_device_t* d, uint8_t request, uint16_t wValue, uint16_t wIndex, uint32_t first,
                 uint32_t second)
{
    // The order is part of the format: first fills bytes 0 to 3 and second bytes 4 to 7.
    uint8_t b[8];
    std::memcpy(b, &first, 4);
    std::memcpy(b + 4, &second, 4);
    return Out(d, request, wValue, wIndex, b, 8);
}

// A generator number is the request's wIndex.
bool Generator(uint32_t generator, uint16_t* wIndex)
{
    // Without this test the cast would drop the high bits, and generator 0x10000 would silently
    // address generator 0.
    if (generator > 0xFFFF)
        return false;
    *wIndex = static_cast<uint16_t>(generator);
    return true;
}

// The generator number is tested before the output pointer, so when both are bad the range error
// is returned.
uint32_t GeneratorIn(vekusb_hal_device_t* d, uint16_t wValue, uint32_t generator, uint32_t* out)
{
    uint16_t index = 0;
    if (!Generator(generator, &index))
        return Status_ParameterOutOfRange;
    return InExact(d, kPropertyRequest, wValue, index, out, 4);
}

uint32_t GeneratorOut(vekusb_hal_device_t* d, uint16_t wValue, uint32_t generator, uint32_t value)
{
    uint16_t index = 0;
    if (!Generator(generator, &index))
        return Status_ParameterOutOfRange;
    return Out32(d, kPropertyRequest, wValue, index, value);
}

// For commands whose wValue says everything: no data stage and wIndex 0.
uint32_t Signal(vekusb_hal_device_t* d, uint16_t wValue) { return Out(d, kDacRequest, wValue, 0, nullptr, 0); }

// The cast keeps the bit pattern of a negative DAC value. A ramp to -100 lasting 500 is sent as 9C
// FF FF FF F4 01 00 00 on a little-endian host.
uint32_t Ramp(vekusb_hal_device_t* d, uint16_t wValue, int32_t dacValue, uint32_t duration)
{
    return OutPair(d, kDacRequest, wValue, 0, static_cast<uint32_t>(dacValue), duration);
}

}  // namespace

// ---- DAC offset calibration ----

uint32_t DacCalibration_GetDacOffset(vekusb_hal_device_t* d, uint16_t dacChannel, int32_t* offset)
{
    return InExact(d, kDacRequest, kDacOffset, dacChannel, offset, 4);
}
uint32_t DacCalibration_SetDacOffset(vekusb_hal_device_t* d, uint16_t dacChannel, int32_t offset)
{
    return Out32(d, kDacRequest, kDacOffset, dacChannel, offset);
}
// The request names the channel but carries no offset; a value travels only in the
// DacCalibration_SetDacOffset request.
uint32_t DacCalibration_BurnDacOffset(vekusb_hal_device_t* d, uint16_t dacChannel)
{
    return Out(d, kDacRequest, kDacBurn, dacChannel, nullptr, 0);
}

// ---- pulse generators ----

uint32_t PulseGenerator_GetPeriod(vekusb_hal_device_t* d, uint32_t generator, uint32_t* period)
{
    return GeneratorIn(d, kPulsePeriod, generator, period);
}
uint32_t PulseGenerator_SetPeriod(vekusb_hal_device_t* d, uint32_t generator, uint32_t period)
{
    return GeneratorOut(d, kPulsePeriod, generator, period);
}
uint32_t PulseGenerator_GetPulseLength(vekusb_hal_device_t* d, uint32_t generator, uint32_t* length)
{
    return GeneratorIn(d, kPulseLength, generator, length);
}
uint32_t PulseGenerator_SetPulseLength(vekusb_hal_device_t* d, uint32_t generator, uint32_t length)
{
    return GeneratorOut(d, kPulseLength, generator, length);
}

uint32_t PulseGenerator_GetModeSelect(vekusb_hal_device_t* d, uint32_t generator, uint32_t* mode,
                                      uint32_t* digitalChannel)
{
    // InExact sees only the local record, so the caller's two pointers have to be tested here.
    // Unlike in GeneratorIn, this test comes before the range test.
    if (!mode || !digitalChannel)
        return Status_InvalidParameter;
    uint16_t index = 0;
    if (!Generator(generator, &index))
        return Status_ParameterOutOfRange;
    uint8_t record[8];
    const uint32_t s = InExact(d, kPropertyRequest, kPulseMode, index, record, 8);
    if (s != 0)
        return s;
    // Both outputs are written only after the whole record has arrived, so a failure never leaves
    // a new mode beside an old channel.
    std::memcpy(mode, record, 4);
    std::memcpy(digitalChannel, record + 4, 4);
    return 0;
}

uint32_t PulseGenerator_SetModeSelect(vekusb_hal_device_t* d, uint32_t generator, uint32_t mode,
                                      uint32_t digitalChannel)
{
    uint16_t index = 0;
    if (!Generator(generator, &index))
        return Status_ParameterOutOfRange;
    // Mode and channel travel in one request; changing one alone means sending the other again
    // with its current value.
    return OutPair(d, kPropertyRequest, kPulseMode, index, mode, digitalChannel);
}

// ---- stimulation layout ----

uint32_t Kestan_GetLayoutConfiguration(vekusb_hal_device_t* d, uint32_t* layout)
{
    return InExact(d, kKestanRequest, kKestanLayout, 0, layout, 4);
}
uint32_t Kestan_SetLayoutConfiguration(vekusb_hal_device_t* d, uint32_t layout)
{
    return Out32(d, kKestanRequest, kKestanLayout, 0, layout);
}

// ---- USB identity ----

uint32_t UsbDeviceConfiguration_SetDeviceId(vekusb_hal_device_t* d, uint16_t id)
{
    uint8_t b[2];
    std::memcpy(b, &id, 2);
    return Out(d, kUsbConfigRequest, kUsbConfigId, 0, b, 2);
}

uint32_t UsbDeviceConfiguration_SetDeviceName(vekusb_hal_device_t* d, const char* name)
{
    // A null name counts as length 0, which keeps strlen away from a null pointer.
    const size_t length = name ? std::strlen(name) : 0;
    if (length > 0xFFFF)
        return Status_InvalidParameter;
    // An empty name passes a null pointer with length 0, the same form the commands without data
    // use. The terminating zero is not counted in length and so is not sent.
    return Out(d, kUsbConfigRequest, kUsbConfigName, 0, length ? name : nullptr, static_cast<uint32_t>(length));
}

// ---- cyclic voltammetry ----

uint32_t CyclicVoltammetry_SetPotential(vekusb_hal_device_t* d, int32_t holdingDacValue)
{
    // Shares its request code with the DAC offset commands above; wValue alone tells the two
    // groups apart.
    return Out32(d, kDacRequest, kCvPotential, 0, holdingDacValue);
}
uint32_t CyclicVoltammetry_ClearRamps(vekusb_hal_device_t* d) { return Signal(d, kCvClearRamps); }
uint32_t CyclicVoltammetry_AddRamp(vekusb_hal_device_t* d, int32_t destinationDacValue, uint32_t duration)
{
    return Ramp(d, kCvAddRamp, destinationDacValue, duration);
}
uint32_t CyclicVoltammetry_DefineNumberCycles(vekusb_hal_device_t* d, uint32_t cycles)
{
    return Out32(d, kDacRequest, kCvCycles, 0, cycles);
}
// Pre-ramp, post-ramp and added ramps have the same record layout and differ only in wValue.
uint32_t CyclicVoltammetry_DefinePreRamp(vekusb_hal_device_t* d, int32_t destinationDacValue, uint32_t duration)
{
    return Ramp(d, kCvPreRamp, destinationDacValue, duration);
}
uint32_t CyclicVoltammetry_DefinePostRamp(vekusb_hal_device_t* d, int32_t holdingDacValue, uint32_t duration)
{
    return Ramp(d, kCvPostRamp, holdingDacValue, duration);
}
uint32_t CyclicVoltammetry_CyclesStart(vekusb_hal_device_t* d) { return Signal(d, kCvStart); }
uint32_t CyclicVoltammetry_CyclesBreak(vekusb_hal_device_t* d) { return Signal(d, kCvBreak); }
uint32_t CyclicVoltammetry_CyclesStop(vekusb_hal_device_t* d) { return Signal(d, kCvStop); }
uint32_t CyclicVoltammetry_GetCurrentState(vekusb_hal_device_t* d, int32_t* state)
{
    return InExact(d, kDacRequest, kCvState, 0, state, 4);
}

// ---- temperature and humidity sensor ----

uint32_t CrossDevice_GetTemperature(vekusb_hal_device_t* d, int32_t* milliDegreeCelsius)
{
    // The answer is signed, so temperatures below zero survive: -1500 stands for -1.5 degrees C.
    return InExact(d, kInstrumentRequest, kCrossTemperature, 0, milliDegreeCelsius, 4);
}
uint32_t CrossDevice_GetHumidity(vekusb_hal_device_t* d, uint32_t* humidity)
{
    return InExact(d, kInstrumentRequest, kCrossHumidity, 0, humidity, 4);
}
