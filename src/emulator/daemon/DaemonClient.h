// The client side of the emulator daemon (EmulatorDaemon.h): a driver of the
// device-file seam that forwards every open, I/O control, read, write and
// cancel to the daemon, so that the library in several processes reaches the
// same emulated devices. The in-process emulator stays the default; a process
// joins the daemon by registering this driver (RegisterDaemonDriver, or
// RegisterDaemonDriverFromEnvironment with VEKUSB_EMULATOR_SOCKET).
//
// Contract:
// - The driver's Open() and Interfaces() may be called from any thread; each
//   connects anew (an opened file is one connection), refusing a daemon of
//   another user, and waits at most 5 s on the library clock for the answer.
//   With no daemon, Open() answers kErrorFileNotFound and Interfaces() lists
//   nothing.
// - A file's requests complete on its receiver thread (one per file) when the
//   daemon answers; a cancel (CancelIo) is passed on, so the daemon's device
//   keeps its packets for the next reader. When the daemon goes away, the
//   file's pending and later requests fail with kErrorDeviceNotConnected.
// - An answer that does not fit its request (unknown tag, more bytes than
//   the caller's buffer) is dropped or fails the request with 122; nothing
//   is written past a buffer.
// - DaemonControl: one thread at a time per object; each call waits at most
//   5 s for the daemon. Tests and tools use it to plug devices, push packets
//   and read a device's counters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/daemon/DaemonProtocol.h"
#include "platform/DeviceFile.h"

namespace vek::emulator::daemon {

std::shared_ptr<platform::DeviceFileDriver> MakeDaemonDriver(const std::string& address);
// Registers the daemon's driver for "\\?\" paths (the latest registration of
// a prefix wins for opening).
platform::DriverRegistration RegisterDaemonDriver(const std::string& address);
// The same for the address in VEKUSB_EMULATOR_SOCKET; inactive when unset.
platform::DriverRegistration RegisterDaemonDriverFromEnvironment();

class DaemonControl {
public:
    explicit DaemonControl(std::string address) : m_address(std::move(address)) {}

    // Statuses: 0, or a system error number (kErrorFileNotFound: no daemon or
    // no such device).
    uint32_t PlugGeneric(const std::string& serial);
    uint32_t Unplug(const std::string& serial);
    uint32_t Push(const std::string& serial, uint8_t endpoint, const std::vector<uint8_t>& packet);
    uint32_t SetServiceTime(const std::string& serial, uint32_t ms);
    uint32_t ResetOverlaps(const std::string& serial);
    std::optional<DeviceCounters> Query(const std::string& serial, uint8_t endpoint);

private:
    // One request and its answer; nullopt when the daemon cannot be reached.
    std::optional<std::vector<uint8_t>> Exchange(uint32_t op, uint32_t code, const std::vector<uint8_t>& payload,
                                                 uint32_t* status);
    std::string m_address;
};

}  // namespace vek::emulator::daemon
