/*
 * Gets and sets three interface board properties, each a 4-byte value at index 0. The getters go
 * through Read and the setters through Write, and both helpers hand back a status, 0 meaning
 * success. The two rate getters answer a stalled request with the default board rate; the voltage
 * getter has no such fallback.
 */
#include "acquisition/mea/InterfaceBoardCommands.h"

#include <cstring>

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "core/request/VendorRequest.h"

using namespace vek;

namespace {

// One u32 property; `stallDefault` answers it when the device stalled.
uint32_t Read(vekusb_hal_device_t* d, uint16_t property, uint32_t* out, const uint32_t* stallDefault)
{
    if (!out)
        return Status_InvalidParameter;
    uint8_t b[4] = {};
    uint32_t transferred = 0;
    uint32_t transfer = 0;
    const uint32_t s = Mea_GetPropertyEx(d, property, 0, b, 4, &transferred, &transfer);
    // Tested before the status, so a stall with a fallback counts as success: the caller can't
    // tell the default from a value the device sent.
    if (stallDefault && VekUsb_RequestStalled(transfer)) {
        *out = *stallDefault;
        return 0;
    }
    if (s != 0)
        return s;
    // A reply of 2 bytes, say, fails here and leaves the caller's value untouched.
    if (transferred < 4)
        return Status_ErrorShortTransfer;
    std::memcpy(out, b, 4);
    return 0;
}

uint32_t Write(vekusb_hal_device_t* d, uint16_t property, uint32_t value)
{
    uint8_t b[4];
    std::memcpy(b, &value, 4);
    return Mea_SetProperty(d, property, 0, b, 4);
}

// A named constant because Read takes the fallback by address, null meaning none.
constexpr uint32_t kRateDefault = mea::kDefaultBoardRate;

}  // namespace

uint32_t InterfaceBoard_GetDacqSamplerate(vekusb_hal_device_t* d, uint32_t* samplerate)
{
    return Read(d, mea::kBoardDacqSamplerate, samplerate, &kRateDefault);
}
uint32_t InterfaceBoard_SetDacqSamplerate(vekusb_hal_device_t* d, uint32_t samplerate)
{
    return Write(d, mea::kBoardDacqSamplerate, samplerate);
}
uint32_t InterfaceBoard_GetPvgOutputrate(vekusb_hal_device_t* d, uint32_t* outputrate)
{
    return Read(d, mea::kBoardPvgOutputrate, outputrate, &kRateDefault);
}
uint32_t InterfaceBoard_SetPvgOutputrate(vekusb_hal_device_t* d, uint32_t outputrate)
{
    return Write(d, mea::kBoardPvgOutputrate, outputrate);
}
uint32_t InterfaceBoard_GetIoVoltage(vekusb_hal_device_t* d, uint32_t* ioVoltage)
{
    return Read(d, mea::kBoardIoVoltage, ioVoltage, nullptr);
}
uint32_t InterfaceBoard_SetIoVoltage(vekusb_hal_device_t* d, uint32_t ioVoltage)
{
    return Write(d, mea::kBoardIoVoltage, ioVoltage);
}
