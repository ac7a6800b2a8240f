/*
 * Runs the impedance tester's requests through CallNative, which turns a failing status into an
 * exception, so values can be returned directly. Tester() supplies the native device and throws
 * when there is none. Reading results takes two requests, the count and then the block.
 */
#include "api/functions/accessories/MeaImpedanceDeviceNet.h"

namespace Vek::Usb {

CMeaImpedanceDeviceNet::CMeaImpedanceDeviceNet() : CVekUsbNet(CVekUsbPointerContainer{new CMeaImpedanceDevice}) {}

void CMeaImpedanceDeviceNet::StartMeasurement(uint16_t value) { CallNative([&] { Tester().StartMeasurement(value); }); }
uint16_t CMeaImpedanceDeviceNet::GetReady() { return CallNative([&] { return Tester().GetReady(); }); }
uint16_t CMeaImpedanceDeviceNet::GetArraySize() { return CallNative([&] { return Tester().GetArraySize(); }); }
uint16_t CMeaImpedanceDeviceNet::GetAdapterCode() { return CallNative([&] { return Tester().GetAdapterCode(); }); }

std::vector<uint16_t> CMeaImpedanceDeviceNet::GetResult()
{
    CMeaImpedanceDevice& tester = Tester();
    const uint16_t count = CallNative([&] { return tester.GetArraySize(); });
    // The same count sizes the buffer and limits the read: 60 results give 60 zeroed entries, or
    // 120 bytes. If the second request fails, the exception discards the vector.
    std::vector<uint16_t> results(count, 0);
    CallNative([&] { tester.GetResult(count, results.data()); });
    return results;
}

uint32_t CMeaImpedanceDeviceNet::GetImpedanceTestFrequency()
{
    return CallNative([&] { return Tester().GetImpedanceTestFrequency(); });
}

void CMeaImpedanceDeviceNet::SetImpedanceTestFrequency(uint32_t frequency)
{
    CallNative([&] { Tester().SetImpedanceTestFrequency(frequency); });
}

}  // namespace Vek::Usb
