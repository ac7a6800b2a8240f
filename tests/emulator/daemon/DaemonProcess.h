// A daemon of emulated devices in a child process for the cross-process tests
// (a child program of the test executable, see platform/ChildProcess.h):
// started with generic devices of the given serials, reachable when the
// constructor returns, ended with SIGTERM (or SIGKILL when it overstays) by
// the destructor, and by itself when the test process is gone. Every wait is
// bounded in real time.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

#include "emulator/daemon/DaemonClient.h"
#include "emulator/daemon/EmulatorDaemon.h"
#include "platform/ChildProcess.h"

namespace vek::testing {

inline volatile std::sig_atomic_t g_daemonStop = 0;
inline pid_t g_daemonParent = 0;

// args: the address, then the serials.
VEK_CHILD_PROGRAM(EmulatorDaemonProgram)
{
    if (args.empty())
        return 2;
    platform::SetClock(nullptr);
    std::signal(SIGTERM, [](int) { g_daemonStop = 1; });
    g_daemonParent = getppid();
    const std::vector<std::string> serials(args.begin() + 1, args.end());
    return static_cast<int>(emulator::daemon::RunEmulatorDaemon(
        args[0], serials, [] { return g_daemonStop != 0 || getppid() != g_daemonParent; }));
}

class DaemonProcess {
public:
    explicit DaemonProcess(std::vector<std::string> serials, std::string address = {})
        : m_address(address.empty() ? platform::test::UniqueName("@vekusb-emud") : std::move(address))
    {
        std::vector<std::string> args{m_address};
        args.insert(args.end(), serials.begin(), serials.end());
        m_pid = platform::test::Spawn("EmulatorDaemonProgram", args);
        emulator::daemon::DaemonControl control(m_address);
        for (int i = 0; i < 5000 && !Reachable(); ++i)
            usleep(1000);
    }
    ~DaemonProcess() { End(); }
    DaemonProcess(const DaemonProcess&) = delete;
    DaemonProcess& operator=(const DaemonProcess&) = delete;

    const std::string& Address() const { return m_address; }
    pid_t Pid() const { return m_pid; }
    bool Reachable() const
    {
        uint32_t error = 0;
        const int fd = emulator::daemon::ConnectTo(m_address, &error);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
    // The daemon's exit code (see platform::test::Reap).
    int End(int signal = SIGTERM)
    {
        if (m_pid <= 0)
            return m_result;
        kill(m_pid, signal);
        m_result = platform::test::Reap(m_pid, 10000);
        m_pid = -1;
        return m_result;
    }

private:
    std::string m_address;
    pid_t m_pid = -1;
    int m_result = 0;
};

}  // namespace vek::testing
