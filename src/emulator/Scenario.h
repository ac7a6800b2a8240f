// Ready-made emulated set-ups: the default scenario of the examples is one
// emulated device of the maker, bound to the kernel driver's interface class.
//
// Contract: called on the thread that sets a test or example up; the device
// is returned unplugged unless a manager is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "emulator/DeviceManager.h"
#include "emulator/EmulatedDevice.h"

namespace vek::emulator {

// The USB vendor id the emulated devices of the maker carry (the library's
// own setting for the maker's vendor id must agree with it).
inline constexpr uint16_t kEmulatedMakerVendorId = 0x3A7D;
inline constexpr uint16_t kDefaultProductId = 0x0101;
inline constexpr uint16_t kDefaultBcdDevice = 0x0100;
inline constexpr uint8_t kStatusEndpoint = 0x81;

// Descriptors of the default device: USB 2.0, one configuration with
// interface 0 (alternate 0: interrupt IN 0x81 of 64 bytes for status, bulk
// OUT 0x02 and bulk IN 0x86 of 512 bytes) and alternate 1 adding an
// isochronous IN endpoint 0x82 of 3 x 1024 bytes per interval.
DescriptorBuilder DefaultDeviceDescriptors(const std::string& serialNumber);

// A device with those descriptors and a firmware without handlers (each
// request stalls until a model or a test installs one).
std::shared_ptr<EmulatedDevice> MakeDefaultDevice(const std::string& serialNumber = "EMU0001");

// Plugs the default device into the manager; returns it.
std::shared_ptr<EmulatedDevice> PlugDefaultScenario(DeviceManager& manager);

}  // namespace vek::emulator
