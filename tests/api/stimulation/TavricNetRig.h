// Connecting object API wrappers of stimulus generators to emulated devices
// the way a caller does: a device list of the object API, the entry with
// the serial number, Connect.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/TavricBasicNet.h"
#include "stimulation/StimMachine.h"

namespace Vek::Usb::testing {

// A new CTavricBasicNet (over a new native CTavricBasic) connected to the
// device with this serial number, of any vendor; null when there is none or
// the connect fails.
inline std::unique_ptr<CTavricBasicNet> ConnectTavric(const std::string& serial)
{
    CVekUsbListNet list(std::vector<DeviceIdNet>{DeviceIdNet()});
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
        if (entry.SerialNumber() != serial)
            continue;
        auto device = std::make_unique<CTavricBasicNet>(CVekUsbPointerContainer{new CTavricBasic});
        if (device->Connect(entry) == 0)
            return device;
    }
    return nullptr;
}

}  // namespace Vek::Usb::testing
