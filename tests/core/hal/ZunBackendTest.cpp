// The kernel-driver backend against the emulated kernel driver: enumeration,
// open and close, lock masks, configuration and alternate settings, endpoint
// walks, pipes and their lifetime, isochronous buffers, the request mutex.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/hal/EmulatedMachine.h"
#include "core/hal/zun/UsbIo.h"
#include "core/hal/zun/ZunHal.h"
#include "emulator/Scenario.h"
#include "emulator/daemon/DaemonClient.h"
#include "emulator/daemon/DaemonProcess.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/LastError.h"

namespace {

using namespace vek;
using vek::testing::EmulatedMachine;
using vek::testing::DaemonProcess;
using vek::testing::FreeInfos;
using vek::testing::ListKernelDevices;

// The open handle and the emulated machine share one life: TearDown closes the device before the
// members are destroyed, so the machine still exists when the close reaches its driver.
class ZunBackend : public ::testing::Test {
protected:
    // The driver setting comes before the plug, so that it already holds when the device starts. A
    // fatal failure here makes gtest skip the test body but still run TearDown, which therefore
    // has to cope with a null device.
    void SetUp() override
    {
        // The host configures the device itself here: the driver leaves it unconfigured.
        machine.Driver().SetConfigureOnStart(false);
        model = &machine.PlugGeneric("ZUN0001");
        device = machine.Open("ZUN0001");
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        // CloseDevice nulls the pointer it is given, so a test that closed the device itself
        // arrives here with null and no second close is tried.
        if (device) {
            EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
        }
    }
    // The argument is the index of the configuration, not its value: index 0 selects the
    // configuration whose value reads back as 1. An ASSERT leaves only this helper, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    void Configure() { ASSERT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u); }

    EmulatedMachine machine;
    // Refers to the model that PlugGeneric returned by reference; it is not deleted here.
    emulator::generic::GenericDevice* model = nullptr;
    vekusb_hal_device_t* device = nullptr;
};

// Checked both before a machine exists and with an empty one, so neither the absence of a driver
// nor a driver without devices counts as an error or yields stray entries.
TEST(ZunEnumeration, MachineWithoutDevicesListsNothing)
{
    EXPECT_TRUE(vek::testing::ListKernelDevices().empty());
    EmulatedMachine machine;
    EXPECT_TRUE(vek::testing::ListKernelDevices().empty());
}

TEST(ZunEnumeration, ListsEveryPluggedDeviceWithLowerCasePaths)
{
    EmulatedMachine machine;
    machine.PlugGeneric("ENUMA");
    machine.PlugGeneric("ENUMB");
    auto infos = vek::testing::ListKernelDevices();
    ASSERT_EQ(infos.size(), 2u);
    char a[512], b[512];
    VekUsb_hal_GetDeviceInfoName(infos[0], a, sizeof a);
    VekUsb_hal_GetDeviceInfoName(infos[1], b, sizeof b);
    // The names were plugged in upper case and are searched for in lower case, so a path that kept
    // the original spelling fails here. The indexes also pin the order of the list: ENUMA before
    // ENUMB.
    EXPECT_NE(std::string(a).find("enuma"), std::string::npos);
    EXPECT_NE(std::string(b).find("enumb"), std::string::npos);
    EXPECT_NE(VekUsb_hal_CompareDeviceInfo(infos[0], infos[1]), 0);
    // The copy is a separate object that compares equal (0) to its source. It has to be freed by
    // itself, since FreeInfos releases only the entries of the list.
    vekusb_hal_devinfo_t* copy = VekUsb_hal_DuplicateDeviceInfo(infos[1]);
    EXPECT_EQ(VekUsb_hal_CompareDeviceInfo(copy, infos[1]), 0);
    VekUsb_hal_FreeDeviceInfo(copy);
    vek::testing::FreeInfos(infos);
}

TEST(ZunOpen, DeviceGoneSinceEnumerationIsNotFound)
{
    EmulatedMachine machine;
    auto& model = machine.PlugGeneric("GONE01");
    // The info has to be taken while the device is still plugged in; after the unplug it names a
    // device that can no longer be opened.
    vekusb_hal_devinfo_t* info = machine.InfoOf("GONE01");
    ASSERT_TRUE(machine.Manager().Unplug(model.DevicePtr()));
    // A non-null start value shows that a failed open writes null to the caller's pointer rather
    // than leaving it untouched.
    vekusb_hal_device_t* device = reinterpret_cast<vekusb_hal_device_t*>(1);
    EXPECT_EQ(VekUsb_hal_OpenDevice(info, &device, 1), Status_SerialNotFound);
    EXPECT_EQ(device, nullptr);
    VekUsb_hal_FreeDeviceInfo(info);
}

TEST_F(ZunBackend, OpenCachesTheDeviceDescriptor)
{
    const uint8_t* cached = VekUsb_hal_GetDeviceDescriptor(device);
    ASSERT_NE(cached, nullptr);
    // A USB device descriptor is 18 bytes long. The cached copy is compared with the model's own
    // bytes, and further down with a fresh read from the device, so a stale or shortened cache
    // would show.
    EXPECT_EQ(std::vector<uint8_t>(cached, cached + 18), model->Device().Descriptors().Device());
    EXPECT_EQ(VekUsb_hal_GetNumConfigurations(device), 1);
    EXPECT_FALSE(VekUsb_hal_GetCannotStallOutRequests(device));
    uint8_t fresh[18] = {};
    EXPECT_EQ(VekUsb_hal_ReadDeviceDescriptor(device, fresh), 0u);
    EXPECT_EQ(std::memcmp(fresh, cached, 18), 0);

    uint8_t head[10] = {};
    EXPECT_EQ(VekUsb_hal_GetConfigurationDescriptor(device, 0, head), 0u);
    // Byte 1 of a descriptor is its type, and 2 means configuration. Ten bytes are enough for the
    // 9-byte configuration header, whose byte 4 is the number of interfaces.
    EXPECT_EQ(head[1], 2);
    EXPECT_EQ(head[4], 1);  // one interface
    uint8_t text[64] = {};
    uint32_t n = 0;
    // Byte 16 of the device descriptor is the index of the serial number string, and 0x409 is the
    // language US English. The reply has a 2-byte header and then UTF-16, so seven characters take
    // 2 + 14 = 16 bytes.
    EXPECT_EQ(VekUsb_hal_GetStringDescriptor(device, cached[16], 0x409, text, sizeof text, &n), 0u);
    EXPECT_EQ(n, 2u + 2 * 7);  // "ZUN0001"
    EXPECT_EQ(text[1], 3);
    // Starts with all bits set, so the 0 expected below must have been written by the call.
    uint16_t status = 0xFFFF;
    EXPECT_EQ(VekUsb_hal_GetStatus(device, &status), 0u);
    EXPECT_EQ(status, 0);
}

TEST_F(ZunBackend, DriverVersionIsTheDriversSetting)
{
    machine.Driver().SetDriverVersion(4, 2);
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(VekUsb_hal_GetDriverVersion(device, &major, &minor), 0u);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 2);
}

// Follows the bits of two handles on one device. The first holds 0x3, so the second is refused 0x2
// but gets 0x4, which makes 0x7 in total. Once the first lets 0x3 go, the second adds 0x2 and
// holds 0x6 until it closes.
TEST_F(ZunBackend, LockMaskBitsBelongToOneHandle)
{
    vekusb_hal_device_t* second = machine.Open("ZUN0001");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(VekUsb_hal_LockMask(device, 0x3), 0u);
    EXPECT_EQ(VekUsb_hal_LockMask(second, 0x2), Status_DeviceLocked);
    EXPECT_EQ(VekUsb_hal_CheckLockMask(second, 0x1), Status_DeviceLocked);
    EXPECT_EQ(VekUsb_hal_LockMask(second, 0x4), 0u);
    EXPECT_EQ(VekUsb_hal_LockMask(device, 0x3), 0u);  // its own bits again
    EXPECT_EQ(machine.Driver().HeldLockMask(model->Device()), 0x7u);
    EXPECT_EQ(VekUsb_hal_UnlockMask(device, 0x3), 0u);
    EXPECT_EQ(VekUsb_hal_LockMask(second, 0x2), 0u);
    // Closing a handle gives its bits up.
    EXPECT_EQ(VekUsb_hal_CloseDevice(&second), 0u);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(machine.Driver().HeldLockMask(model->Device()), 0u);
    // Takes exactly the bits the closed handle had held, 0x2 and 0x4, to show that another handle
    // can really have them and that it is not just the driver's count that went to 0.
    EXPECT_EQ(VekUsb_hal_LockMask(device, 0x6), 0u);
}

TEST_F(ZunBackend, LockMaskIsRetriedInTheFourByteForm)
{
    machine.Driver().SetFourByteLockMaskOnly(true);
    EXPECT_EQ(VekUsb_hal_LockMask(device, 0x1), 0u);
    // The driver logs the size of each lock request it gets. The backend tries the 8-byte form
    // first and falls back to 4 bytes only when that is refused, so one lock leaves two entries.
    EXPECT_EQ(machine.Driver().LockMaskSizes(), (std::vector<uint32_t>{8, 4}));
    machine.Driver().SetFourByteLockMaskOnly(false);
    EXPECT_EQ(VekUsb_hal_UnlockMask(device, 0x1), 0u);
    // The log keeps growing, and the unlock adds a single 8. The earlier fallback is thus not
    // remembered: a new request begins with the 8-byte form again.
    EXPECT_EQ(machine.Driver().LockMaskSizes(), (std::vector<uint32_t>{8, 4, 8}));
}

TEST_F(ZunBackend, VendorRequestLengthAndBufferMustAgree)
{
    uint8_t buffer[4] = {};
    uint32_t n = 0;
    // Both mismatches are refused, a buffer with length 0 and a length of 4 without a buffer, and
    // the same holds for the OUT direction.
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x41, 0, 0, buffer, 0, &n), Status_InvalidParameter);
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x41, 0, 0, nullptr, 4, &n), Status_InvalidParameter);
    EXPECT_EQ(VekUsb_hal_VendorRequestOut(device, 0x41, 8, 0, nullptr, 4), Status_InvalidParameter);
    // An empty firmware log proves that the three bad calls were turned down on the host side.
    // This has to be checked before the valid request below, which does reach the device.
    EXPECT_EQ(model->Device().GetFirmware().Log().Size(), 0u);
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x41, 0, 0, buffer, 4, &n), 0u);
    EXPECT_EQ(n, 4u);
    // A request the device does not know stalls.
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x7E, 0, 0, buffer, 4, &n), Status_Stall);
}

TEST_F(ZunBackend, PipeNeedsAConfiguredDevice)
{
    vekusb_hal_pipe_t* pipe = nullptr;
    // The fixture leaves the device unconfigured, so even an endpoint address the device has
    // cannot be opened yet. The same address opens once Configure has run.
    EXPECT_EQ(VekUsb_hal_OpenPipe(device, 0x81, &pipe), Status_Unconfigured);
    EXPECT_EQ(pipe, nullptr);
    ASSERT_NO_FATAL_FAILURE(Configure());
    uint8_t value = 0;
    EXPECT_EQ(VekUsb_hal_GetConfiguration(device, &value), 0u);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(VekUsb_hal_OpenPipe(device, 0x81, &pipe), 0u);
    EXPECT_EQ(VekUsb_hal_ResetPipe(pipe), 0u);
    EXPECT_EQ(VekUsb_hal_ClosePipe(&pipe), 0u);
    EXPECT_EQ(pipe, nullptr);
    // Counts the driver's open pipe files, so a ClosePipe that only cleared the handle and left
    // the driver's file open would fail here.
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 0u);
}

TEST_F(ZunBackend, PipesReadAndWrite)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    vekusb_hal_pipe_t* in = nullptr;
    vekusb_hal_pipe_t* out = nullptr;
    ASSERT_EQ(VekUsb_hal_OpenPipe(device, 0x86, &in), 0u);
    ASSERT_EQ(VekUsb_hal_OpenPipe(device, 0x02, &out), 0u);
    // The packet is queued before the read, so the blocking ReadPipe finds data and returns. Its
    // three bytes end the read early although the buffer holds 512.
    ASSERT_TRUE(model->Device().PushPacket(0x86, {1, 2, 3}));
    uint8_t buffer[512] = {};
    uint32_t n = 0;
    EXPECT_EQ(VekUsb_hal_ReadPipe(in, buffer, sizeof buffer, &n), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buffer[2], 3);
    const uint8_t data[5] = {9, 8, 7, 6, 5};
    EXPECT_EQ(VekUsb_hal_WritePipe(out, data, sizeof data), 0u);
    EXPECT_EQ(VekUsb_hal_WritePipe(out, data, 0), 0u);  // nothing written for length 0
    // Exactly one entry is expected, so the write of length 0 succeeded without sending an empty
    // packet to the endpoint.
    EXPECT_EQ(machine.Driver().Written(model->Device(), 0x02),
              (std::vector<std::vector<uint8_t>>{{9, 8, 7, 6, 5}}));
    EXPECT_EQ(VekUsb_hal_ClosePipe(&in), 0u);
    EXPECT_EQ(VekUsb_hal_ClosePipe(&out), 0u);
}

TEST_F(ZunBackend, ClosingTheDeviceClosesItsPipesAndLeavesTheirHandlesSafe)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    vekusb_hal_pipe_t* pipes[3] = {};
    const uint8_t addresses[3] = {0x81, 0x02, 0x86};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(VekUsb_hal_OpenPipe(device, addresses[i], &pipes[i]), 0u);
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 3u);
    // The pipe pointers in the array keep their old non-null values after this. The calls below
    // have to recognise them as no longer valid instead of using what they pointed to.
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 0u);
    uint8_t buffer[8];
    uint32_t n = 0;
    // Taken by reference because ClosePipe nulls the caller's pointer, and does so even when it
    // reports an invalid handle. It comes last in the loop body, since the calls before it are
    // meant to get the stale pointer, not null.
    for (auto*& pipe : pipes) {
        EXPECT_EQ(VekUsb_hal_ReadPipe(pipe, buffer, sizeof buffer, &n), Status_InvalidPipeHandle);
        EXPECT_EQ(VekUsb_hal_WritePipe(pipe, buffer, sizeof buffer), Status_InvalidPipeHandle);
        EXPECT_EQ(VekUsb_hal_ResetPipe(pipe), Status_InvalidPipeHandle);
        EXPECT_EQ(VekUsb_hal_ClosePipe(&pipe), Status_InvalidPipeHandle);
        EXPECT_EQ(pipe, nullptr);
    }
}

TEST_F(ZunBackend, ReadBlockedOnAPipeEndsWhenTheDeviceCloses)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    vekusb_hal_pipe_t* pipe = nullptr;
    ASSERT_EQ(VekUsb_hal_OpenPipe(device, 0x86, &pipe), 0u);
    // The pointer is captured by value, so the reader keeps its own copy while this thread passes
    // the address of the variable to ClosePipe.
    auto reader = std::async(std::launch::async, [pipe] {
        uint8_t buffer[512];
        uint32_t n = 0;
        return VekUsb_hal_ReadPipe(pipe, buffer, sizeof buffer, &n);
    });
    // Waits until the read has arrived at the device. Without this the close could win the race,
    // and the read would fail on an invalid handle without ever having been blocked.
    while (model->Device().PendingReads(0x86) == 0)
        std::this_thread::yield();
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    EXPECT_NE(reader.get(), 0u);  // aborted, not left hanging
    EXPECT_EQ(VekUsb_hal_ClosePipe(&pipe), Status_InvalidPipeHandle);
}

TEST_F(ZunBackend, OverlappedReadsWithTheCallersRecord)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    zun::usb_pipe_ctx_t* pipe = nullptr;
    // Opens the pipe one layer below the VekUsb_hal functions used elsewhere, because their read
    // takes no overlapped record from the caller.
    ASSERT_EQ(zun::USBOpenPipe(zun::DeviceContextOf(device), 0x86, &pipe, true), 0u);
    platform::Overlapped overlapped(platform::Event::Create(true, false));
    uint8_t buffer[512];
    uint32_t length = sizeof buffer;
    // Nothing is queued yet, so the read stays pending. The buffer and the record have to outlive
    // it; the packet pushed next completes it, and its 4 bytes are fetched with
    // USBGetOverlappedResult.
    EXPECT_EQ(zun::USBReadPipe(pipe, buffer, &length, &overlapped), Status_IoPending);
    ASSERT_TRUE(model->Device().PushPacket(0x86, {4, 5, 6, 7}));
    uint32_t transferred = 0;
    EXPECT_EQ(zun::USBGetOverlappedResult(pipe, &overlapped, &transferred), 0u);
    EXPECT_EQ(transferred, 4u);
    EXPECT_EQ(buffer[3], 7);
    // A read that completes at once reports the bytes actually read.
    ASSERT_TRUE(model->Device().PushPacket(0x86, {1, 2}));
    // The length goes in as the size of the buffer and comes out as the number of bytes read, so
    // it has to be set again before a read that should have the whole buffer.
    length = sizeof buffer;
    EXPECT_EQ(zun::USBReadPipe(pipe, buffer, &length, &overlapped), 0u);
    EXPECT_EQ(length, 2u);
    // A pending wait that runs out is a request time-out.
    platform::Overlapped waiting(platform::Event::Create(true, false));
    EXPECT_EQ(zun::USBReadPipe(pipe, buffer, &length, &waiting), Status_IoPending);
    // A wait of 0 gives up at once, as no packet was pushed for this read.
    EXPECT_EQ(zun::USBWaitIO(pipe, &transferred, 0, &waiting), Status_IoTimeout);
    // A wait that ran out does not end the read. It is cancelled here so that it no longer refers
    // to the local buffer and record when the test returns.
    EXPECT_EQ(zun::USBCancelIo(pipe), 0u);
    EXPECT_EQ(zun::USBClosePipe(&pipe), 0u);
    EXPECT_EQ(pipe, nullptr);
}

TEST_F(ZunBackend, PipeReadsAndWritesLeaveTheirStatusAsTheThreadsLastError)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    zun::usb_pipe_ctx_t* in = nullptr;
    zun::usb_pipe_ctx_t* out = nullptr;
    zun::usb_pipe_ctx_t* closed = nullptr;
    ASSERT_EQ(zun::USBOpenPipe(zun::DeviceContextOf(device), 0x86, &in, true), 0u);
    ASSERT_EQ(zun::USBOpenPipe(zun::DeviceContextOf(device), 0x02, &out, false), 0u);
    platform::Overlapped overlapped(platform::Event::Create(true, false));
    uint8_t buffer[512] = {};
    uint32_t length = 0;
    const uint8_t data[3] = {1, 2, 3};
    // Each row is one call with the status it must return and also leave as the last error. The
    // rows depend on their order: the first read uses up the packet it pushes, so the second finds
    // none and stays pending.
    const struct {
        const char* outcome;
        std::function<uint32_t()> call;
        uint32_t status;
    } rows[] = {
        {"read done at once",
         [&] {
             model->Device().PushPacket(0x86, {7, 7});
             length = sizeof buffer;
             return zun::USBReadPipe(in, buffer, &length, nullptr);
         },
         0},
        {"read left pending with the caller's record",
         [&] {
             length = sizeof buffer;
             return zun::USBReadPipe(in, buffer, &length, &overlapped);
         },
         Status_IoPending},
        {"read without a length", [&] { return zun::USBReadPipe(in, buffer, nullptr, nullptr); },
         Status_InvalidParameter},
        {"read of a pipe handle that is no pipe",
         [&] {
             length = sizeof buffer;
             return zun::USBReadPipe(closed, buffer, &length, nullptr);
         },
         Status_InvalidPipeHandle},
        {"write", [&] { return zun::USBWritePipe(out, data, sizeof data, nullptr, false); }, 0},
        {"write of a pipe handle that is no pipe",
         [&] { return zun::USBWritePipe(closed, data, sizeof data, nullptr, false); }, Status_InvalidPipeHandle},
        {"write of nothing", [&] { return zun::USBWritePipe(out, data, 0, nullptr, false); }, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.outcome);
        // A marker that no row expects. It shows that success is stored too: a call that set the
        // last error only on failure would leave the marker behind.
        platform::SetLastError(0xDEADBEEF);
        EXPECT_EQ(row.call(), row.status);
        EXPECT_EQ(platform::GetLastError(), row.status);
    }

    // Each thread has its own: a read that the device's close aborts on
    // another thread leaves its failure there and nothing here.
    zun::USBCancelIo(in);
    platform::SetLastError(0x1234);
    // The last error is fetched inside the thread, since the value belongs to the thread that made
    // the call. The status is stored first so that both can be returned together.
    auto reader = std::async(std::launch::async, [&] {
        uint8_t b[64];
        uint32_t n = sizeof b;
        const uint32_t status = zun::USBReadPipe(in, b, &n, nullptr);
        return std::make_pair(status, platform::GetLastError());
    });
    while (model->Device().PendingReads(0x86) == 0)
        std::this_thread::yield();
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    const auto [status, lastError] = reader.get();
    EXPECT_NE(status, 0u);
    EXPECT_EQ(lastError, status);
    // The close ran on this thread and aborted the other thread's read, yet the marker set before
    // the reader started is still here.
    EXPECT_EQ(platform::GetLastError(), 0x1234u);
    EXPECT_EQ(zun::USBClosePipe(&in), Status_InvalidPipeHandle);
    EXPECT_EQ(zun::USBClosePipe(&out), Status_InvalidPipeHandle);
}

TEST_F(ZunBackend, PipeWhoseLinkFailedIsStillClosedWithItsDevice)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    machine.Driver().SetPipeLinkFails(true);
    vekusb_hal_pipe_t* pipe = nullptr;
    // The open succeeds although the link fails; a missing link is tolerated and not passed on to
    // the caller.
    ASSERT_EQ(VekUsb_hal_OpenPipe(device, 0x86, &pipe), 0u);
    EXPECT_EQ(machine.Driver().LinkedPipes(), 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    // With no linked pipe in the driver, this shows that closing the device does not depend on the
    // link to find and close its pipes.
    EXPECT_EQ(machine.Driver().OpenPipeFiles(), 0u);
    EXPECT_EQ(VekUsb_hal_ClosePipe(&pipe), Status_InvalidPipeHandle);
}

TEST_F(ZunBackend, EndpointWalksFollowTheCurrentAlternateSettings)
{
    // The count starts at 9 so that the 0 checked after the refused call must have been written by
    // it, even on failure.
    uint8_t count = 9, list[8] = {};
    EXPECT_EQ(VekUsb_hal_GetEndpointList(device, 1, 0x80, &count, list, 8), Status_Unconfigured);
    EXPECT_EQ(count, 0);
    uint8_t index = 0, interfaces = 0;
    EXPECT_EQ(VekUsb_zun_hal_GetInterfaceCount(nullptr, &index, &interfaces), Status_InvalidDeviceHandle);
    EXPECT_EQ(VekUsb_zun_hal_GetInterfaceCount(device, nullptr, &interfaces), Status_InvalidParameter);
    ASSERT_NO_FATAL_FAILURE(Configure());
    struct Case {
        uint8_t type, direction;
        std::vector<uint8_t> alt0, alt1;
    };
    // The types are those of USB: 1 isochronous, 2 bulk, 3 interrupt; direction 0x80 is IN and
    // 0x00 is OUT. The two settings differ only in the isochronous IN endpoint 0x82, which
    // alternate setting 1 adds.
    const Case cases[] = {
        {3, 0x80, {0x81}, {0x81}},
        {2, 0x80, {0x86}, {0x86}},
        {2, 0x00, {0x02}, {0x02}},
        {1, 0x80, {}, {0x82}},
        {1, 0x00, {}, {}},
    };
    for (uint8_t alternate : {0, 1}) {
        ASSERT_EQ(VekUsb_hal_SetAlternateSetting(device, 0, alternate, 0), 0u);
        uint8_t current = 9;
        EXPECT_EQ(VekUsb_hal_GetAlternateSetting(device, 0, &current), 0u);
        EXPECT_EQ(current, alternate);
        // The counts the walks read.
        uint8_t configurationIndex = 9, interfaceCount = 0, walkedAlternate = 9, endpoints = 0;
        EXPECT_EQ(VekUsb_zun_hal_GetInterfaceCount(device, &configurationIndex, &interfaceCount), 0u);
        EXPECT_EQ(configurationIndex, 0);
        EXPECT_EQ(interfaceCount, 1);
        EXPECT_EQ(VekUsb_zun_hal_GetEndpointCount(device, configurationIndex, 0, &walkedAlternate, &endpoints), 0u);
        EXPECT_EQ(walkedAlternate, alternate);
        // Setting 0 has 0x81, 0x86 and 0x02, which makes 3; setting 1 adds 0x82 and makes 4.
        EXPECT_EQ(endpoints, alternate ? 4 : 3);
        for (const auto& c : cases) {
            EXPECT_EQ(VekUsb_hal_GetEndpointList(device, c.type, c.direction, &count, list, 8), 0u);
            EXPECT_EQ(std::vector<uint8_t>(list, list + count), alternate ? c.alt1 : c.alt0)
                << int(c.type) << "/" << int(c.direction) << " alt " << int(alternate);
        }
    }
    uint8_t interfaceIndex = 9;
    // The loop ended on alternate setting 1, the one that has 0x82. No current setting has 0x85,
    // so the lookup below is out of range.
    EXPECT_EQ(VekUsb_hal_GetInterfaceOfEndpoint(device, 0x82, &interfaceIndex), 0u);
    EXPECT_EQ(interfaceIndex, 0);
    EXPECT_EQ(VekUsb_hal_GetInterfaceOfEndpoint(device, 0x85, &interfaceIndex), Status_ParameterOutOfRange);
    // At most maxCount addresses.
    EXPECT_EQ(VekUsb_hal_GetEndpointList(device, 2, 0x80, &count, list, 0), 0u);
    EXPECT_EQ(count, 0);
}

TEST_F(ZunBackend, RefusedAlternateSettingsMapToNoBandwidth)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    // Two driver errors end in the same status but take different paths: 1450 is translated
    // directly and leaves the device alone, while 31 makes the backend reset the device first. The
    // reset counter tells them apart.
    machine.Driver().FailAlternateSetting(1450);
    EXPECT_EQ(VekUsb_hal_SetAlternateSetting(device, 0, 1, 0), Status_NoBandwidth);
    EXPECT_EQ(machine.Driver().Resets(), 0u);

    machine.Driver().FailAlternateSetting(31);
    EXPECT_EQ(VekUsb_hal_SetAlternateSetting(device, 0, 1, 0), Status_NoBandwidth);
    // The device was reset and put back into its first configuration.
    EXPECT_EQ(machine.Driver().Resets(), 1u);
    uint8_t value = 0, alternate = 9;
    EXPECT_EQ(VekUsb_hal_GetConfiguration(device, &value), 0u);
    EXPECT_EQ(value, 1);
    // Selecting a configuration puts its interfaces back to alternate setting 0, so the caller
    // finds the default setting after the recovery and not the one it asked for.
    EXPECT_EQ(VekUsb_hal_GetAlternateSetting(device, 0, &alternate), 0u);
    EXPECT_EQ(alternate, 0);

    // The same request now succeeds without the failure being cleared, so the injected 31 was used
    // up by one attempt and the device is usable after its reset.
    EXPECT_EQ(VekUsb_hal_SetAlternateSetting(device, 0, 1, 0), 0u);
    EXPECT_EQ(VekUsb_hal_SetAlternateSetting(device, 0, 7, 0), 0xE0100300u);
}

TEST_F(ZunBackend, ResetLeavesTheDeviceUnconfigured)
{
    ASSERT_NO_FATAL_FAILURE(Configure());
    // Takes the configuration away with UnconfigureDevice. Reading it afterwards still succeeds
    // and gives the value 0, which in USB means unconfigured, rather than an error status.
    EXPECT_EQ(VekUsb_hal_UnconfigureDevice(device), 0u);
    uint8_t value = 9;
    EXPECT_EQ(VekUsb_hal_GetConfiguration(device, &value), 0u);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(VekUsb_hal_GetConfiguration(device, nullptr), Status_InvalidParameter);
}

TEST_F(ZunBackend, CyclePortReenumeratesTheDevice)
{
    EXPECT_EQ(VekUsb_hal_CyclePort(device), 0u);
    EXPECT_EQ(machine.Driver().CyclePorts(), 1u);
    uint8_t buffer[4];
    uint32_t n = 0;
    // The old handle's device left; a new open reaches it again.
    EXPECT_NE(VekUsb_hal_VendorRequestIn(device, 0x41, 0, 0, buffer, 4, &n), 0u);
    // The old handle stays open beside the new one and is closed by TearDown, which expects that
    // close to succeed although its device has left.
    vekusb_hal_device_t* again = machine.Open("ZUN0001");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(again, 0x41, 0, 0, buffer, 4, &n), 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&again), 0u);
}

TEST(ZunPipes, MaxPacketSizeFromTheDescriptorWithoutPipeInformation)
{
    struct Case {
        uint16_t w;
        uint16_t bytes;
    };
    // Bits 0 to 10 of the descriptor field are the packet size, bits 11 and 12 the extra
    // transactions per microframe. 0x1400 is 1024 with 2 extra, so 3 * 1024 = 3072; 0x0BFF is 1023
    // with 1 extra, so 2 * 1023 = 2046.
    const Case cases[] = {{0x1400, 3072}, {0x0C00, 2048}, {0x0200, 512}, {0x0040, 64}, {0x0BFF, 2046}};
    for (const auto& c : cases)
        EXPECT_EQ(zun::MaxPacketSizeFromDescriptor(c.w), c.bytes) << std::hex << c.w;

    EmulatedMachine machine;
    emulator::DescriptorBuilder b(emulator::kEmulatedMakerVendorId, 0x0202, 0x0100);
    b.Strings("Vek", "Iso", "ISO0001");
    b.Configuration(1).Interface(0).Alternate(0);
    b.Endpoint(0x81, emulator::TransferType::Isochronous, 0x1400, 1);
    b.Endpoint(0x83, emulator::TransferType::Isochronous, 0x0C00, 1);
    b.Endpoint(0x85, emulator::TransferType::Bulk, 0x0200);
    ASSERT_TRUE(machine.Plug(std::make_shared<emulator::EmulatedDevice>(b.Build())));
    vekusb_hal_device_t* device = machine.Open("ISO0001");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u);
    // The sizes must be the same whether or not the driver supplies pipe information. The pipes
    // are opened anew in each round, so the setting holds for the open as well as for the size
    // query.
    for (bool information : {false, true}) {
        machine.Driver().SetPipeInformation(information);
        const std::pair<uint8_t, uint16_t> expected[] = {{0x81, 3072}, {0x83, 2048}, {0x85, 512}};
        for (const auto& [address, bytes] : expected) {
            vekusb_hal_pipe_t* pipe = nullptr;
            ASSERT_EQ(VekUsb_hal_OpenPipe(device, address, &pipe), 0u);
            EXPECT_EQ(zun::USBGetPipeMaxPacketSize(zun::PipeContextOf(pipe)), bytes)
                << std::hex << int(address) << " information " << information;
            EXPECT_EQ(VekUsb_hal_ClosePipe(&pipe), 0u);
        }
    }
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

TEST(ZunModule, PathOfTheModuleHoldingTheLibrary)
{
    char path[4096];
    ASSERT_EQ(VekUsb_zun_hal_GetModulePath(path, sizeof path), 0u);
    EXPECT_EQ(path[0], '/');
    // Two bytes cannot hold the path. The call then reports 122 and leaves an empty string, so the
    // caller never sees a path cut short.
    char tiny[2];
    EXPECT_EQ(VekUsb_zun_hal_GetModulePath(tiny, sizeof tiny), 122u);
    EXPECT_STREQ(tiny, "");
}

TEST(ZunPipes, IsochronousBufferLayout)
{
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(zun::USBBuildIsoBuffer(8, 3072, 0x1234, 0x8000, &buffer, &size), 0u);
    // A 14-byte header and eight records of 12 bytes make 110, and the data of eight packets adds
    // 8 * 3072 = 24576, which gives 24686.
    EXPECT_EQ(size, 24686u);
    // Puts the value together byte by byte, lowest first, because the fields start at offsets such
    // as 2 and 6 that are not aligned for a 32-bit read. The casts keep the top byte from being
    // shifted into the sign bit of an int.
    auto u32 = [&](uint32_t at) {
        return uint32_t(buffer[at]) | (uint32_t(buffer[at + 1]) << 8) | (uint32_t(buffer[at + 2]) << 16) |
               (uint32_t(buffer[at + 3]) << 24);
    };
    EXPECT_EQ(buffer[0] | (buffer[1] << 8), 0x1234);
    EXPECT_EQ(u32(2), 0x8000u);
    EXPECT_EQ(u32(6), 0u);
    EXPECT_EQ(u32(10), 8u);
    // Each record holds the offset of its packet from the start of the buffer, its length and a
    // zero. Packet 0 starts at 110, right behind the records, and packet 1 at 3182.
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(u32(14 + 12 * i), 110 + i * 3072) << i;
        EXPECT_EQ(u32(18 + 12 * i), 3072u) << i;
        EXPECT_EQ(u32(22 + 12 * i), 0u) << i;
    }
    // The last packet starts at 110 + 7 * 3072 = 21614 and ends at 24686, so the data fills the
    // buffer to its last byte.
    EXPECT_EQ(u32(14 + 12 * 7) + 3072, size);
    zun::USBFreeIsoBuffer(&buffer);
    EXPECT_EQ(buffer, nullptr);
    // A size beyond 32 bits is refused rather than wrapped.
    EXPECT_EQ(zun::USBBuildIsoBuffer(0x10000000, 0xFFFF, 0, 0, &buffer, &size), Status_InvalidParameter);
    EXPECT_EQ(zun::USBAllocIsoBuffer(nullptr, 8, 0, 0, &buffer, &size, &size), Status_InvalidPipeHandle);
}

TEST(ZunRequestMutex, HeldByOneHandleTimesTheOtherOutAfterFiveSeconds)
{
    EmulatedMachine machine;
    machine.PlugGeneric("MTX0001");
    vekusb_hal_device_t* a = machine.Open("MTX0001");
    vekusb_hal_device_t* b = machine.Open("MTX0001");
    ASSERT_TRUE(a && b);
    // Time now moves only through Advance, so the five seconds pass in steps of 50 ms and the test
    // does not really wait that long.
    platform::ScopedTestClock clock;
    ASSERT_EQ(VekUsb_hal_LockRequest(a, 0x41), 0u);
    EXPECT_EQ(VekUsb_hal_LockRequest(a, 0x41), 0u);  // recursive for its owner
    const platform::Millis start = platform::NowMs();
    // The attempt runs on its own thread because it blocks until the time-out, and this thread has
    // to move the clock on meanwhile.
    auto other = std::async(std::launch::async, [b] { return VekUsb_hal_LockRequest(b, 0x41); });
    while (other.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        clock->Advance(50);
    EXPECT_EQ(other.get(), Status_RequestMutexTimeout);
    // Only the lower bound is checked: the clock may already advance before the other thread
    // starts to wait, so the total can exceed 5000.
    EXPECT_GE(platform::NowMs() - start, 5000);
    // The mutex was taken twice by its owner, so it takes two unlocks to free it; after one alone
    // the next attempt would still find it held.
    VekUsb_hal_UnlockRequest(a);
    VekUsb_hal_UnlockRequest(a);
    auto now = std::async(std::launch::async, [b] {
        const uint32_t s = VekUsb_hal_LockRequest(b, 0x41);
        VekUsb_hal_UnlockRequest(b);
        return s;
    });
    EXPECT_EQ(now.get(), 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&a), 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&b), 0u);
}

// The only device of the emulator daemon whose driver is registered.
vekusb_hal_device_t* OpenDaemonDevice()
{
    auto infos = ListKernelDevices();
    vekusb_hal_device_t* device = nullptr;
    // Anything but exactly one device counts as failure, so a test cannot run against the wrong
    // one. The size is checked first, which keeps infos[0] from being read in an empty list.
    if (infos.size() != 1 || VekUsb_hal_OpenDevice(infos[0], &device, 1) != 0)
        device = nullptr;
    FreeInfos(infos);
    return device;
}

// Opens the only device of the emulator daemon at args[0] (a device that
// every process reaching the daemon shares), takes its request mutex, tells
// 'L' (or 'F') and dies holding it once told. args: the daemon's address,
// the write end of the pipe to the parent, the read end of the pipe from it.
VEK_CHILD_PROGRAM(RequestMutexHolder)
{
    if (args.size() != 3)
        return 2;
    auto registration = emulator::daemon::RegisterDaemonDriver(args[0]);
    vekusb_hal_device_t* device = OpenDaemonDevice();
    // A null device ends the condition before the lock is tried, so a failed open and a failed
    // lock both report 'F'.
    char c = device && VekUsb_hal_LockRequest(device, 0) == 0 ? 'L' : 'F';
    (void)!write(std::stoi(args[1]), &c, 1);
    (void)!read(std::stoi(args[2]), &c, 1);
    // _exit runs no destructors, so neither the registration nor the device is released in an
    // orderly way and the mutex is left behind by its dead owner.
    _exit(0);  // dies holding the mutex
}

// Two processes that open the same device share its request mutex: while the
// child holds it the parent times out; when the child dies holding it the
// parent takes it over.
TEST(ZunRequestMutex, SharedWithAnotherProcessAndTakenOverWhenAbandoned)
{
    DaemonProcess daemon({"XPR0001"});
    auto registration = emulator::daemon::RegisterDaemonDriver(daemon.Address());
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // The child gets its two pipe ends as numbers in text form, and the last list names the same
    // descriptors so that they stay open in it under those numbers.
    const pid_t child = platform::test::Spawn("RequestMutexHolder",
                                              {daemon.Address(), std::to_string(toParent[1]), std::to_string(toChild[0])},
                                              {toParent[1], toChild[0]});
    ASSERT_GE(child, 0);
    char c = 0;
    // Blocks until the child has reported, so the parent's attempt to lock surely comes second.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    vekusb_hal_device_t* device = OpenDaemonDevice();
    ASSERT_NE(device, nullptr);
    {
        // The test clock lives only in this block; the take-over further down runs on the ordinary
        // clock again.
        platform::ScopedTestClock clock;
        auto waiter = std::async(std::launch::async, [device] { return VekUsb_hal_LockRequest(device, 0); });
        while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            clock->Advance(50);
        EXPECT_EQ(waiter.get(), Status_RequestMutexTimeout);
    }
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    // The child must be gone before the next lock. If it were still alive it could still hold the
    // mutex, and the parent would be waiting for an owner instead of taking over from a dead one.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The take-over returns plain success: the caller is not told that the previous owner died
    // without unlocking.
    EXPECT_EQ(VekUsb_hal_LockRequest(device, 0), 0u);
    VekUsb_hal_UnlockRequest(device);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

// Opens XPR0001 of an emulated machine of its own and holds its request
// mutex until told. args: the write end of the pipe to the parent, the read
// end of the pipe from it.
VEK_CHILD_PROGRAM(PrivateRequestMutexHolder)
{
    if (args.size() != 2)
        return 2;
    // This machine is built inside the child, with the same device name as the parent's, so the
    // two have nothing in common but that name. No daemon is involved.
    EmulatedMachine machine;
    machine.PlugGeneric("XPR0001");
    vekusb_hal_device_t* device = machine.Open("XPR0001");
    char c = device && VekUsb_hal_LockRequest(device, 0) == 0 ? 'L' : 'F';
    (void)!write(std::stoi(args[0]), &c, 1);
    (void)!read(std::stoi(args[1]), &c, 1);
    // Unlike RequestMutexHolder, this child lets the mutex go, closes the device and returns 0,
    // which the parent checks when it reaps it.
    VekUsb_hal_UnlockRequest(device);
    VekUsb_hal_CloseDevice(&device);
    return 0;
}

// An emulated machine exists in its process alone: the device of the same
// path in another process's machine is another device, whose request mutex
// (held, or left held by a stopped process) is not this one's.
TEST(ZunRequestMutex, AnEmulatedDeviceOfAnotherProcessIsAnotherDevice)
{
    EmulatedMachine machine;
    machine.PlugGeneric("XPR0001");
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = platform::test::Spawn("PrivateRequestMutexHolder",
                                              {std::to_string(toParent[1]), std::to_string(toChild[0])},
                                              {toParent[1], toChild[0]});
    ASSERT_GE(child, 0);
    char c = 0;
    // The 'L' proves that the child holds its mutex by now, and it keeps it until the parent
    // writes to the other pipe. The parent's lock below thus falls within that time, and a shared
    // mutex would make it time out.
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    ASSERT_EQ(c, 'L');
    vekusb_hal_device_t* device = machine.Open("XPR0001");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(VekUsb_hal_LockRequest(device, 0), 0u);  // at once, while the child holds its own
    VekUsb_hal_UnlockRequest(device);
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    EXPECT_EQ(platform::test::Reap(child), 0);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
        close(fd);
}

}  // namespace
