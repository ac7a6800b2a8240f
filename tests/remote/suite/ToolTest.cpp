// tools/vekusb_server as a user runs it: over the emulator daemon's devices,
// on a free port of 127.0.0.1, until SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/hal/Hal.h"
#include "remote/suite/HarnessProcess.h"

namespace vek::remote::test {
namespace {

// Runs the emulator daemon and the server tool as child processes and checks the served device
// through the client's own device list. The daemon gets the socket address as an argument and the
// server finds it in the environment, so the daemon is started first. ListedIdentifiers is then
// asked until a name comes back, and both processes must end with 0 on SIGTERM, the server before
// the daemon.
std::vector<std::string> ListedIdentifiers()
{
    std::vector<std::string> names;
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator("127.0.0.1");
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it)) {
        char name[1100] = {};
        VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
        names.emplace_back(name);
        VekUsb_hal_FreeDeviceInfo(info);
    }
    VekUsb_hal_FreeDeviceListIterator(it);
    return names;
}

TEST(ServerTool, ServesTheDaemonsDevicesUntilSigterm)
{
    // The process id keeps the addresses of test runs side by side apart.
    const std::string address = "@vekusb_rpc_tool_" + std::to_string(getpid());
    setenv("VEKUSB_EMULATOR_SOCKET", address.c_str(), 1);
    HarnessProcess daemon({VEK_EMULATOR_DAEMON, address, "TOOL0001"}, false, "");
    {
        HarnessProcess server({VEK_SERVER_TOOL, "--port", "0"});
        unsetenv("VEKUSB_EMULATOR_SOCKET");
        ASSERT_NE(server.Port(), 0);
        std::vector<std::string> names;
        // Up to 100 tries with 50 ms between them, about 5 seconds of sleep before the list counts
        // as empty.
        for (int i = 0; i < 100 && names.empty(); ++i) {
            names = ListedIdentifiers();
            if (names.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind("127.0.0.1\\\\?\\", 0), 0u) << names[0];
        EXPECT_NE(names[0].find("tool0001"), std::string::npos) << names[0];
        server.Kill(SIGTERM);
        EXPECT_EQ(server.Wait(10000), 0);
    }
    daemon.Kill(SIGTERM);
    EXPECT_EQ(daemon.Wait(10000), 0);
}

}  // namespace
}  // namespace vek::remote::test
