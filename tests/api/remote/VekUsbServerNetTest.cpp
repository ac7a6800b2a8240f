// The device server through the object API: CVekUsb_ServerNet serving this
// process's emulated devices on 127.0.0.1, and CVekUsbListNet / CVekUsbNet
// reaching them through the remote backend as a remote program would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/core/NetMachine.h"
#include "api/core/UsbExceptionNet.h"
#include "api/core/VekUsbListNet.h"
#include "api/core/VekUsbNet.h"
#include "api/remote/VekUsbServerNet.h"
#include "remote/Protocol.h"
#include "remote/RemoteHal.h"

using namespace Vek::Usb;

namespace {

using vek::testing::StatusOf;

// Sorting takes the enumeration order out of the comparison: two lists give equal results when
// they hold the same serial numbers, each as often. It says nothing about which index a device
// has.
std::vector<std::string> Serials(CVekUsbListNet& list)
{
    std::vector<std::string> serials;
    for (uint32_t i = 0; i < list.Count(); ++i)
        serials.push_back(list.GetUsbListEntry(i).SerialNumber());
    std::sort(serials.begin(), serials.end());
    return serials;
}

// Serves two emulated devices of this process on a free port and points the remote backend at that
// port. The server is declared after the machine, so it is destroyed first, while the devices it
// serves still exist.
class ServerNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_models = {&m_machine.Plug("SRV0001"), &m_machine.Plug("SRV0002")};
        // Port "0" leaves the choice to the system, so parallel runs don't collide. The real
        // number is known once Start has returned, which is why the client side gets its port
        // last.
        m_server.SetPort("0");
        ASSERT_EQ(StatusOf([&] { m_server.Start(); }), 0u);
        ASSERT_NE(m_server.GetPort(), 0u);
        VekUsb_remote_SetPort(std::to_string(m_server.GetPort()).c_str());
    }
    // The port was set through a free function and outlives the fixture, so it is reset here;
    // otherwise a later test would look for this server's port.
    void TearDown() override { VekUsb_remote_SetPort(nullptr); }

    vek::testing::NetMachine m_machine;
    std::vector<vek::emulator::generic::GenericDevice*> m_models;
    CVekUsb_ServerNet m_server;
};

TEST_F(ServerNet, ARemoteListShowsTheServedDevicesAndTheyConnect)
{
    CVekUsbListNet local(DeviceEnumNet::VEK_DEVICE_ANY);
    CVekUsbListNet remote(DeviceEnumNet::VEK_DEVICE_ANY, "127.0.0.1");
    EXPECT_EQ(Serials(remote), (std::vector<std::string>{"SRV0001", "SRV0002"}));
    EXPECT_EQ(Serials(remote), Serials(local));

    CVekUsbNet device;
    ASSERT_EQ(device.Connect(remote.GetUsbListEntry(0)), 0u);
    EXPECT_TRUE(device.IsConnected());
    EXPECT_EQ(device.GetSerialNumber(), remote.GetUsbListEntry(0).SerialNumber());
    // The logs of both models are added up because the test doesn't assume which of them entry 0
    // stands for.
    const size_t logged =
        m_models[0]->Device().GetFirmware().Log().Size() + m_models[1]->Device().GetFirmware().Log().Size();
    EXPECT_GT(logged, 0u);  // the requests reached the served device
    uint8_t major = 0, minor = 0;
    device.GetDriverVersion(major, minor);
    // The remote connection holds the device as a local one would.
    CVekUsbNet same;
    // This needs entry 0 of the local list to be the same device as entry 0 of the remote one;
    // with the other device there would be no lock to meet.
    EXPECT_EQ(same.Connect(local.GetUsbListEntry(0)), vek::Status_DeviceLocked);
    device.Disconnect();
    EXPECT_FALSE(device.IsConnected());
    // The same call that was just refused now succeeds, which shows that the remote disconnect
    // released the device on the server's side.
    ASSERT_EQ(same.Connect(local.GetUsbListEntry(0)), 0u);
    uint8_t localMajor = 0, localMinor = 0;
    same.GetDriverVersion(localMajor, localMinor);
    EXPECT_EQ(std::make_pair(major, minor), std::make_pair(localMajor, localMinor));
}

TEST_F(ServerNet, StartStopAndTheSocket)
{
    EXPECT_NE(m_server.GetSocket(), 0u);
    // A second start, and a second server on the same port, are refused.
    EXPECT_EQ(StatusOf([&] { m_server.Start(); }), Status_RemoteBadArgument);
    CVekUsb_ServerNet other;
    other.SetPort(std::to_string(m_server.GetPort()));
    // A taken port is reported with a status of its own, 10048, unlike the calls made in the wrong
    // state, which give Status_RemoteBadArgument.
    EXPECT_EQ(StatusOf([&] { other.Start(); }), 10048u);
    EXPECT_EQ(StatusOf([&] { m_server.SetPort("1234"); }), Status_RemoteBadArgument);  // while running
    EXPECT_EQ(StatusOf([&] { m_server.Stop(); }), 0u);
    // After a stop GetPort answers 0 without throwing, while Stop and GetSocket throw.
    EXPECT_EQ(m_server.GetPort(), 0u);
    EXPECT_EQ(StatusOf([&] { m_server.Stop(); }), Status_RemoteBadArgument);
    EXPECT_EQ(StatusOf([&] { m_server.GetSocket(); }), Status_RemoteBadArgument);
    // Stopped, nothing is served.
    CVekUsbListNet remote(DeviceEnumNet::VEK_DEVICE_ANY, "127.0.0.1");
    // The backend still points at the port from SetUp, so this list asks a closed port. An
    // unreachable server gives an empty list, not an exception.
    EXPECT_EQ(remote.Count(), 0u);
}

TEST(ServerNetLifetime, StopBeforeStartThrowsAndDisposeStopsARunningServer)
{
    CVekUsb_ServerNet never;
    EXPECT_EQ(StatusOf([&] { never.Stop(); }), Status_RemoteBadArgument);
    EXPECT_EQ(StatusOf([&] { never.SetSessionCap(0); }), Status_RemoteBadArgument);
    EXPECT_EQ(StatusOf([&] { never.SetAddress("lab-pc"); }), Status_RemoteBadArgument);
    // The lower bound of the queue size is inclusive: 65535 is refused and 65536 is taken.
    EXPECT_EQ(StatusOf([&] { never.SetStreamQueueBytes(65535); }), Status_RemoteBadArgument);
    EXPECT_EQ(StatusOf([&] { never.SetStreamQueueBytes(65536); }), 0u);

    CVekUsb_ServerNet first;
    first.SetPort("0");
    first.Start();
    // The number is read before Dispose, since the second server below has to ask for exactly this
    // port.
    const std::string port = std::to_string(first.GetPort());
    first.Dispose();
    // A repeated Dispose does nothing, but a Start after it fails with the status of an invalid
    // handle rather than that of a bad argument.
    first.Dispose();
    EXPECT_EQ(StatusOf([&] { first.Start(); }), vek::Status_InvalidDeviceHandle);
    // The port is free again.
    CVekUsb_ServerNet second;
    second.SetPort(port);
    EXPECT_EQ(StatusOf([&] { second.Start(); }), 0u);
}

TEST(ServerNetLifetime, AllowlistTurnsOtherPeersAway)
{
    vek::testing::NetMachine machine;
    machine.Plug("SRV0003");
    CVekUsb_ServerNet server;
    server.SetPort("0");
    server.SetAllowedPeers({"127.0.0.2"});
    server.Start();
    VekUsb_remote_SetPort(std::to_string(server.GetPort()).c_str());
    CVekUsbListNet remote(DeviceEnumNet::VEK_DEVICE_ANY, "127.0.0.1");
    EXPECT_EQ(remote.Count(), 0u);
    // There is no fixture to reset the port here, so the test does it itself.
    VekUsb_remote_SetPort(nullptr);
}

}  // namespace
