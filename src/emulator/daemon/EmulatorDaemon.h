// The emulator daemon: hosts emulated devices of the maker, bound to the
// emulated kernel driver, for several processes at once. Clients reach its
// device files through the device-file seam (DaemonClient.h); every request
// runs here against the one shared device, so an IN endpoint's packet goes to
// exactly one reader, as on a real bus, and the device's request log and
// overlap counter see the requests of every process.
//
// Contract:
// - Start(): any thread; 0 with the daemon listening, else a system error
//   number (kErrorAlreadyExists when a live daemon holds the address,
//   kErrorAccessDenied, kErrorNoSystemResources).
// - Connections of another user are closed at once, unread (counted).
// - Each connection is served by a thread of its own, which waits at most
//   50 ms at a time and never blocks on a client: a pending read stays with
//   the device until a packet or a cancel comes. A client that goes away has
//   its files closed (their pending reads aborted: no packet is taken for it).
// - Stop() (and the destructor): the owner's thread; stops accepting, ends
//   every connection (closing its files) and joins every thread. Each thread
//   uses the daemon to its last step, so a join that misses its 5 s (library
//   clock) is reported and waited for again until the thread has ended;
//   nothing is freed under it. Devices are unplugged afterwards.
// - RunEmulatorDaemon plugs its devices before it listens: a client that
//   connects at once finds them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "platform/Thread.h"

namespace vek::emulator::daemon {

class EmulatorDaemon {
public:
    EmulatorDaemon();
    ~EmulatorDaemon();
    EmulatorDaemon(const EmulatorDaemon&) = delete;
    EmulatorDaemon& operator=(const EmulatorDaemon&) = delete;

    uint32_t Start(const std::string& address);
    void Stop();

    // Plugs a generic device of the maker with this serial (false when one of
    // that serial is plugged already or the serial is refused).
    bool PlugGeneric(const std::string& serial);
    bool Unplug(const std::string& serial);
    std::shared_ptr<EmulatedDevice> Device(const std::string& serial) const;
    kdriver::KernelDriverMachine& Machine() { return m_machine; }

    uint32_t OpenFiles() const { return m_openFiles.load(); }
    uint64_t RefusedPeers() const { return m_refused.load(); }

    struct Connection;

private:
    void AcceptLoop(const std::stop_token& token);
    void Serve(Connection& c, const std::stop_token& token);
    void Reap(bool all);

    kdriver::KernelDriverMachine m_machine;
    mutable std::mutex m_mutex;
    std::map<std::string, std::unique_ptr<generic::GenericDevice>> m_devices;
    std::list<std::unique_ptr<Connection>> m_connections;
    int m_listenFd = -1;
    platform::Thread m_acceptThread;
    std::atomic<uint32_t> m_openFiles{0};
    std::atomic<uint64_t> m_refused{0};
    std::string m_address;
};

// Runs a daemon at the address until stopRequested() returns true (looked at
// every 50 ms); for the daemon executable and the tests' helper processes.
// Plugs a generic device for each serial first. Returns 0 or Start's status.
uint32_t RunEmulatorDaemon(const std::string& address, const std::vector<std::string>& serials,
                           bool (*stopRequested)());

}  // namespace vek::emulator::daemon
