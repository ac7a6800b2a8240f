/*
 * Builds the default emulated device in three stages: a descriptor set, a device made from it, and
 * that device plugged into a manager. Each later function calls the one before it, so a caller can
 * stop at the stage it needs.
 */
#include "emulator/Scenario.h"

namespace vek::emulator {

DescriptorBuilder DefaultDeviceDescriptors(const std::string& serialNumber)
{
    DescriptorBuilder b(kEmulatedMakerVendorId, kDefaultProductId, kDefaultBcdDevice);
    b.Usb(0x0200).Strings("Vek", "Emulated USB device", serialNumber);
    // An alternate setting replaces the endpoints of the other, so alternate 1 lists all three
    // again. 0x1400 packs 1024 bytes with two extra transactions in bits 11-12, which gives 3 x
    // 1024.
    b.Configuration(1)
        .Interface(0)
        .Alternate(0)
        .Endpoint(kStatusEndpoint, TransferType::Interrupt, 64, 1)
        .Endpoint(0x02, TransferType::Bulk, 512)
        .Endpoint(0x86, TransferType::Bulk, 512)
        .Alternate(1)
        .Endpoint(kStatusEndpoint, TransferType::Interrupt, 64, 1)
        .Endpoint(0x02, TransferType::Bulk, 512)
        .Endpoint(0x86, TransferType::Bulk, 512)
        .Endpoint(0x82, TransferType::Isochronous, 0x1400, 1);
    return b;
}

std::shared_ptr<EmulatedDevice> MakeDefaultDevice(const std::string& serialNumber)
{
    return std::make_shared<EmulatedDevice>(DefaultDeviceDescriptors(serialNumber).Build());
}

std::shared_ptr<EmulatedDevice> PlugDefaultScenario(DeviceManager& manager)
{
    auto device = MakeDefaultDevice();
    manager.Plug(device);
    return device;
}

}  // namespace vek::emulator
