// What the remote backend's sources share beyond RemoteHal.h: the device
// object's session, device infos made from a server's record, and one
// exchange on a connection. Internal to src/remote.
#pragma once

#include <cstdint>
#include <string>

#include "core/hal/Hal.h"
#include "remote/Protocol.h"

namespace vek::remote {

// The host and device session id of a remote device; false for anything else
// (or a device without its connection).
bool RemoteDeviceSession(vekusb_hal_device_t* device, std::string* host, uint32_t* sessionId);
// A remote device info of the host holding a copy of the server's record
// (1 to 4096 bytes); null otherwise or when memory runs out.
vekusb_hal_devinfo_t* NewRemoteDeviceInfo(const std::string& host, const uint8_t* record, uint32_t n);
// One request without a reply payload (the reply's status), under the
// connection's exchange lock.
uint32_t RemoteExchange(vekusb_remote_connection_t* connection, uint32_t command, const void* payload,
                        uint32_t length);

}  // namespace vek::remote
