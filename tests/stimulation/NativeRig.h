// A native CTavricBasic connected to the emulated device with a serial
// number (of any vendor), for the command-library tests below the object API.
#pragma once

#include <memory>
#include <string>

#include "core/list/VekUsbList.h"
#include "stimulation/TavricBasic.h"

namespace vek::testing {

// Null when there is no such device or the connect fails.
inline std::unique_ptr<CTavricBasic> ConnectNative(const std::string& serial)
{
    const DeviceId any[] = {DeviceId(-1, -1, -1, -1)};
    CVekUsbList list(any, 1, nullptr, nullptr, nullptr, nullptr);
    for (uint32_t i = 0; i < list.GetNumberOfDevices(); ++i) {
        const CVekUsbListEntry entry = list.GetUsbListEntry(i);
        if (entry.GetSerialNumber() != serial)
            continue;
        auto device = std::make_unique<CTavricBasic>();
        if (device->Connect(entry) == 0)
            return device;
    }
    return nullptr;
}

}  // namespace vek::testing
