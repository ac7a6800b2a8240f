/*
 * Object wrapper over the native two-to-64 switch: the methods reach the device through Switch()
 * and run the native request inside CallNative. The bulk calls carry their count beside the data,
 * so the vector's size decides how many channels a transfer covers.
 */
#include "api/functions/accessories/Sw2to64DeviceNet.h"

#include "core/Status.h"

namespace Vek::Usb {

CSw2to64DeviceNet::CSw2to64DeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CSw2to64Device}) {}

uint16_t CSw2to64DeviceNet::GetNumber() { return CallNative([&] { return Switch().GetNumber(); }); }

std::vector<uint8_t> CSw2to64DeviceNet::GetChannels()
{
    CSw2to64Device& device = Switch();
    // The count comes first because it sizes the buffer the second request fills; if it throws,
    // the channel read is not sent.
    const uint16_t n = CallNative([&] { return device.GetNumber(); });
    std::vector<uint8_t> values(n, 0);
    CallNative([&] { device.GetChannels(n, values.data()); });
    return values;
}

void CSw2to64DeviceNet::SetChannels(const std::vector<uint8_t>& values)
{
    CSw2to64Device& device = Switch();
    // The count travels in 16 bits: more values would be cut to another count.
    if (values.size() > 0xFFFF)
        throw CUsbExceptionNet(vek::Status_ParameterOutOfRange);
    CallNative([&] { device.SetChannels(uint16_t(values.size()), values.data()); });
}

uint8_t CSw2to64DeviceNet::GetChannel(uint16_t channel) { return CallNative([&] { return Switch().GetChannel(channel); }); }

void CSw2to64DeviceNet::SetChannel(uint16_t channel, uint8_t value)
{
    CallNative([&] { Switch().SetChannel(channel, value); });
}

}  // namespace Vek::Usb
