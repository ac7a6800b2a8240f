/*
 * Passes calls on to flat commands on the parent's device handle. The transformer and audio
 * methods hand the command's status straight back, while the digital data methods record it
 * through the parent, which may throw.
 */
#include "functions/small/MeaAmplifierFunctions.h"

#include "core/request/VendorRequest.h"

uint32_t CMeFunction::SetTransformer(uint32_t index, bool onoff)
{
    return VekUsb_SetTransformer(GetDeviceHandle(), index, onoff);
}

uint32_t CMeaAudioFunction::GetNumberOfAudioChannels(uint32_t* number)
{
    return Mea_GetNumberOfAudioChannels(GetDeviceHandle(), number);
}

uint32_t CMeaAudioFunction::GetAudioChannels(uint32_t n, vek::mea::AudioChannel* buffer, uint32_t* received,
                                             uint16_t virtualDevice)
{
    // The virtual device goes before the buffer here but last in the write below.
    return Mea_GetAudioChannels(GetDeviceHandle(), virtualDevice, buffer, n, received);
}

uint32_t CMeaAudioFunction::SetAudioChannels(uint32_t n, const vek::mea::AudioChannel* entries,
                                             uint16_t virtualDevice)
{
    return Mea_SetAudioChannels(GetDeviceHandle(), entries, n, virtualDevice);
}

uint32_t CMeaDigitalDataFunction::GetDigitalData()
{
    uint32_t value = 0, mask = 0;
    // The mask half of the answer is received and dropped.
    const uint32_t s = Mea_GetDigitalData(GetDeviceHandle(), &value, &mask);
    SetStatusAndThrow(s);
    return s == 0 ? value : 0;
}

void CMeaDigitalDataFunction::SetDigitalData(uint32_t value, uint32_t mask)
{
    SetStatusAndThrow(Mea_SetDigitalData(GetDeviceHandle(), value, mask));
}

void CMeaDigitalDataFunction::SetDigitalData(uint32_t bit, bool value)
{
    // The modulo keeps the shift below 32, where it is defined: bit 35 gives mask 8. The uint32_t
    // second argument below selects the value and mask overload, not this one.
    const uint32_t mask = 1u << (bit % 32);
    SetDigitalData(value ? mask : 0u, mask);
}
