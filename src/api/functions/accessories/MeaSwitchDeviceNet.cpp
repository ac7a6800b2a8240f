/*
 * Moves switch patterns between standard vectors and the plain arrays the native device works on,
 * with CallNative raising failures as exceptions. The channel tester reuses all of this by handing
 * its own native device to the adopting constructor, and adds only its generator settings.
 */
#include "api/functions/accessories/MeaSwitchDeviceNet.h"

#include <memory>

#include "functions/accessories/AccessoryRequest.h"

namespace Vek::Usb {

using vek::accessories::kPatternBytes;
using vek::accessories::kPatternSwitches;
using vek::accessories::RequestLength;

CMeaSwitchDeviceNet::CMeaSwitchDeviceNet() : CMeaSwitchDeviceNet(new CMeaSwitchDevice) {}

CMeaSwitchDeviceNet::CMeaSwitchDeviceNet(CMeaSwitchDevice* device) : CVekUsbNet(CVekUsbPointerContainer{device}) {}

uint16_t CMeaSwitchDeviceNet::GetNumber() { return CallNative([&] { return Switch().GetNumber(); }); }

std::vector<uint8_t> CMeaSwitchDeviceNet::GetPattern()
{
    std::vector<uint8_t> pattern(kPatternBytes);
    CallNative([&] { Switch().GetPattern(pattern.data()); });
    return pattern;
}

std::vector<bool> CMeaSwitchDeviceNet::GetPatternBool()
{
    // A plain array is needed because std::vector<bool> packs its elements and offers no bool
    // pointer to fill.
    bool switches[kPatternSwitches] = {};
    CallNative([&] { Switch().GetPatternBool(switches); });
    return std::vector<bool>(switches, switches + kPatternSwitches);
}

void CMeaSwitchDeviceNet::SetPattern(const std::vector<uint8_t>& pattern)
{
    CallNative([&] { Switch().SetPattern(pattern.data(), RequestLength(pattern.size())); });
}

void CMeaSwitchDeviceNet::SetPatternBool(const std::vector<bool>& switches)
{
    // Fetched before the copy, so a missing device throws before anything is allocated.
    CMeaSwitchDevice& device = Switch();
    // More switches than one request's bytes hold are refused alike.
    const size_t count = switches.size() > size_t{0x10000} * 8 ? size_t{0x10000} * 8 : switches.size();
    // The cap of 524288 switches still packs to 65536 bytes, one over the limit, so it is refused;
    // uncapped, 4294967304 switches would wrap to 8 in the cast below and be sent as one byte.
    std::unique_ptr<bool[]> plain(new bool[count ? count : 1]);
    for (size_t n = 0; n < count; ++n)
        plain[n] = switches[n];
    CallNative([&] { device.SetPattern(plain.get(), uint32_t(count)); });
}

// Tester() relies on this exact type for its downcast.
CChannelTestDeviceNet::CChannelTestDeviceNet() : CMeaSwitchDeviceNet(new CChannelTestDevice) {}

void CChannelTestDeviceNet::SetWaveform(uint32_t waveform) { CallNative([&] { Tester().SetWaveform(waveform); }); }
void CChannelTestDeviceNet::SetAmplitude(uint32_t amplitude) { CallNative([&] { Tester().SetAmplitude(amplitude); }); }
void CChannelTestDeviceNet::SetFrequency(uint32_t frequency) { CallNative([&] { Tester().SetFrequency(frequency); }); }
void CChannelTestDeviceNet::SetAttenuation(uint32_t attenuation)
{
    CallNative([&] { Tester().SetAttenuation(attenuation); });
}

}  // namespace Vek::Usb
