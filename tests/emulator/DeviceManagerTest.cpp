// Device manager and emulated device files: plug and unplug with their
// broadcasts, the enumeration snapshot, instance ids and paths, and pipe reads
// from the interrupt IN queue through the device-file seam: overlapped
// completion through events, pending and cancel, unplug while waiting.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "emulator/DeviceManager.h"
#include "emulator/Scenario.h"
#include "platform/DeviceFile.h"
#include "platform/MessageQueue.h"
#include "platform/SystemErrorText.h"

namespace vek::emulator {
namespace {

using namespace vek::platform;

const std::string kKernel(kKernelDriverInterfaceClass);
const std::string kUsb(kUsbDeviceInterfaceClass);

class DeviceManagerTest : public ::testing::Test {
protected:
    DeviceManager manager;
};

// Adds a plugged default device and an open pipe to its interrupt IN endpoint. The tests start
// reads with Read() and feed packets from the device side with PushPacket.
class PipeTest : public DeviceManagerTest {
protected:
    void SetUp() override
    {
        device = PlugDefaultScenario(manager);
        ASSERT_TRUE(device->Plugged());
        path = *manager.InterfacePath(*device, kKernel);
        // The pipe is named by its endpoint address in decimal: 129 is 0x81. The overlapped flag
        // lets a read return as pending instead of blocking the test.
        ASSERT_EQ(OpenDeviceFile(path + "\\129", kOpenOverlapped, pipe), kErrorSuccess);
    }
    void TearDown() override { CloseDeviceFile(pipe); }

    std::shared_ptr<EmulatedDevice> device;
    std::string path;
    FileHandle pipe = kInvalidFile;
    // Starts a read of up to 64 bytes into `buffer` with `ov`.
    uint32_t Read() { return ReadFile(pipe, buffer.data(), 64, &read, &ov); }

    // Must stay declared before ov, which is initialised from it; members are initialised in
    // declaration order.
    std::shared_ptr<Event> event = Event::Create(true, false);
    Overlapped ov{event};
    // A pending read fills this buffer after ReadFile has returned, so buffer and ov are members
    // that live until after TearDown has closed the pipe.
    std::array<uint8_t, 64> buffer{};
    uint32_t read = 0;
};

TEST_F(DeviceManagerTest, EnumerationSnapshotListsPluggedDevicesPerClass)
{
    EXPECT_TRUE(EnumerateDeviceInterfaces(kKernel).empty());
    auto a = MakeDefaultDevice("A1");
    auto b = MakeDefaultDevice("B2");
    ASSERT_TRUE(manager.Plug(a));
    // Without a binding list a device appears under the kernel driver's class, as a does. Here b
    // is bound to two classes and so gets one interface in each.
    ASSERT_TRUE(manager.Plug(b, {{kKernel, nullptr}, {kUsb, nullptr}}));

    // Entries come in the order of plugging. The path is in lower case, while the instance id
    // keeps upper case and the serial as given.
    const std::vector<DeviceInterface> kernel{
        {"\\\\?\\usb#vid_3a7d&pid_0101#a1#" + kKernel, "USB\\VID_3A7D&PID_0101\\A1"},
        {"\\\\?\\usb#vid_3a7d&pid_0101#b2#" + kKernel, "USB\\VID_3A7D&PID_0101\\B2"},
    };
    EXPECT_EQ(EnumerateDeviceInterfaces(kKernel), kernel);
    EXPECT_EQ(manager.Interfaces(kKernel), kernel);
    const auto usb = EnumerateDeviceInterfaces(kUsb);
    ASSERT_EQ(usb.size(), 1u);
    EXPECT_EQ(usb[0].instanceId, "USB\\VID_3A7D&PID_0101\\B2");
    EXPECT_EQ(manager.InterfacePath(*b, kUsb), usb[0].path);
    EXPECT_FALSE(manager.InterfacePath(*a, kUsb));

    // Unplugging removes the device's interface and its instance id while b keeps its entry. A
    // second unplug is refused and not silently accepted.
    ASSERT_TRUE(manager.Unplug(a));
    EXPECT_EQ(EnumerateDeviceInterfaces(kKernel), std::vector<DeviceInterface>{kernel[1]});
    EXPECT_FALSE(manager.InstanceId(*a));
    EXPECT_FALSE(manager.Unplug(a));
}

TEST_F(DeviceManagerTest, InstanceIdsFallBackWhenTheSerialCannotServe)
{
    // The serial becomes the last part of the id when it is unique and usable. These four cover a
    // usable one, a duplicate, one with a space and an empty one.
    auto first = MakeDefaultDevice("SAME");
    auto twin = MakeDefaultDevice("SAME");
    auto odd = MakeDefaultDevice("has space");
    auto none = MakeDefaultDevice("");
    for (const auto& d : {first, twin, odd, none})
        ASSERT_TRUE(manager.Plug(d));
    EXPECT_EQ(manager.InstanceId(*first), "USB\\VID_3A7D&PID_0101\\SAME");
    std::vector<std::string> generated;
    for (const auto& d : {twin, odd, none}) {
        const std::string id = *manager.InstanceId(*d);
        EXPECT_TRUE(id.starts_with("USB\\VID_3A7D&PID_0101\\6&")) << id;
        EXPECT_EQ(id.find(' '), std::string::npos);
        generated.push_back(id);
    }
    // The generated ids must differ, since the devices share vendor and product and nothing else
    // in the id would tell them apart.
    EXPECT_NE(generated[0], generated[1]);
    EXPECT_NE(generated[1], generated[2]);
}

TEST_F(DeviceManagerTest, PlugRefusesBadBindingsAndDoublePlugs)
{
    // The same device goes through the refused calls and is plugged at the end, which shows that a
    // refusal leaves it unplugged and usable.
    auto d = MakeDefaultDevice();
    EXPECT_FALSE(manager.Plug(nullptr));
    EXPECT_FALSE(manager.Plug(d, {}));
    EXPECT_FALSE(manager.Plug(d, {{"", nullptr}}));
    // A backslash separates the pipe number from an interface path, so a class containing one
    // would make such paths ambiguous.
    EXPECT_FALSE(manager.Plug(d, {{"{a}\\x", nullptr}}));
    // Class names are compared without regard to case, so these two bindings name the same class
    // twice.
    EXPECT_FALSE(manager.Plug(d, {{"{a}", nullptr}, {"{A}", nullptr}}));
    EXPECT_FALSE(d->Plugged());
    ASSERT_TRUE(manager.Plug(d));
    EXPECT_FALSE(manager.Plug(d));
    DeviceManager other;
    EXPECT_FALSE(other.Plug(d));  // one machine at a time
}

TEST_F(DeviceManagerTest, PlugAndUnplugAreBroadcastToTheirClass)
{
    std::vector<std::pair<uint32_t, std::string>> kernel, usb;
    std::vector<DeviceInterface> seenAtArrival;
    // The callback runs before Plug returns, as the count checked right after it shows. It
    // enumerates from inside the callback, so the manager must allow that call during a broadcast.
    auto s1 = SubscribeDeviceChanges(kKernel, [&](uint32_t e, const std::string& p) {
        kernel.emplace_back(e, p);
        if (e == kDeviceArrival)
            seenAtArrival = EnumerateDeviceInterfaces(kKernel);  // the change took effect first
    });
    auto s2 = SubscribeDeviceChanges(kUsb, [&](uint32_t e, const std::string& p) { usb.emplace_back(e, p); });

    auto d = MakeDefaultDevice("SN7");
    ASSERT_TRUE(manager.Plug(d));
    ASSERT_EQ(kernel.size(), 1u);
    EXPECT_EQ(kernel[0].first, kDeviceArrival);
    EXPECT_EQ(kernel[0].second, "\\\\?\\USB#VID_3A7D&PID_0101#SN7#" + kKernel);  // mixed case, as broadcast
    ASSERT_EQ(seenAtArrival.size(), 1u);
    EXPECT_EQ(seenAtArrival[0].path, "\\\\?\\usb#vid_3a7d&pid_0101#sn7#" + kKernel);

    ASSERT_TRUE(manager.Replug(d));  // a port cycle: removal, then arrival
    ASSERT_TRUE(manager.Unplug(d));
    // One arrival from the plug, a removal and an arrival from the replug, and a removal from the
    // unplug make four.
    ASSERT_EQ(kernel.size(), 4u);
    EXPECT_EQ(kernel[1].first, kDeviceRemoveComplete);
    EXPECT_EQ(kernel[2].first, kDeviceArrival);
    EXPECT_EQ(kernel[3].first, kDeviceRemoveComplete);
    EXPECT_EQ(kernel[3].second, kernel[0].second);
    EXPECT_TRUE(usb.empty());

    {
        DeviceManager shortLived;
        ASSERT_TRUE(shortLived.Plug(MakeDefaultDevice("T"), {{kUsb, nullptr}}));
    }  // destroying the manager unplugs its devices
    // The arrival and the removal of the short-lived device. The first device was bound to the
    // kernel class alone and added nothing here.
    ASSERT_EQ(usb.size(), 2u);
    EXPECT_EQ(usb[1].first, kDeviceRemoveComplete);
}

TEST_F(DeviceManagerTest, PlugReachesWindowsRegisteredForTheClassWhenTheyPump)
{
    std::vector<std::pair<uintptr_t, std::string>> seen;
    // The window procedure keeps a copy of the name, not the lParam pointer, because the text is
    // compared long after the message was handled.
    ASSERT_EQ(RegisterWindowClass("EmuTestNotifyWnd",
                                  [&](Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
                                      if (message == kWmDeviceChange)
                                          seen.emplace_back(
                                              wParam, reinterpret_cast<const DeviceInterfaceBroadcast*>(lParam)->name);
                                      return 1;
                                  }),
              kErrorSuccess);
    // The window belongs to the thread that creates it, so its messages wait in this thread's
    // queue until the loops below dispatch them.
    const Hwnd window = CreateMessageWindow("EmuTestNotifyWnd");
    ASSERT_NE(window, 0u);
    const DeviceNotifyHandle n = RegisterDeviceNotification(window, kKernel);
    ASSERT_NE(n, 0u);

    auto d = MakeDefaultDevice("W1");
    // Joining first means the plug is complete when seen is checked. An empty list then shows that
    // the message is queued, not that the other thread was slow.
    std::thread([&] { EXPECT_TRUE(manager.Plug(d)); }).join();  // plugged from another thread
    EXPECT_TRUE(seen.empty());  // nothing until this thread pumps
    Msg m;
    while (PeekMessage(&m))
        DispatchMessage(m);
    ASSERT_TRUE(manager.Unplug(d));
    while (PeekMessage(&m))
        DispatchMessage(m);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(kDbtDeviceArrival, "\\\\?\\USB#VID_3A7D&PID_0101#W1#" + kKernel));
    EXPECT_EQ(seen[1].first, kDbtDeviceRemoveComplete);

    // Taken down in reverse order of creation: the registration refers to the window, and a window
    // class cannot be removed while a window of it exists.
    UnregisterDeviceNotification(n);
    DestroyWindow(window);
    UnregisterWindowClass("EmuTestNotifyWnd");
}

TEST_F(DeviceManagerTest, PathsOpenTheDeviceAndItsPipes)
{
    auto d = PlugDefaultScenario(manager);
    const std::string path = *manager.InterfacePath(*d, kKernel);
    FileHandle f;
    struct Case {
        std::string path;
        uint32_t status;
    };
    // A pipe suffix has to be the plain decimal address of an existing endpoint: 129 is 0x81 and 2
    // is 0x02. A leading zero or a missing number is refused like an unknown device.
    const Case cases[] = {
        {path, kErrorSuccess},
        {"\\\\?\\USB#VID_3A7D&PID_0101#EMU0001#" + kKernel, kErrorSuccess},  // any case
        {path + "\\129", kErrorSuccess},
        {path + "\\2", kErrorSuccess},
        {path + "\\131", kErrorFileNotFound},  // 0x83: not an endpoint of the device
        {path + "\\0129", kErrorFileNotFound},
        {path + "\\", kErrorFileNotFound},
        {path + "x", kErrorFileNotFound},
        {"\\\\?\\usb#vid_3a7d&pid_0101#other#" + kKernel, kErrorFileNotFound},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenDeviceFile(c.path, 0, f), c.status) << c.path;
        if (c.status == kErrorSuccess)
            CloseDeviceFile(f);
    }
    // A path with a pipe suffix still leads to the device that owns the pipe.
    EXPECT_EQ(manager.DeviceOfPath(path + "\\129"), d);

    // The basic model's device file answers no I/O control.
    ASSERT_EQ(OpenDeviceFile(path, 0, f), kErrorSuccess);
    EXPECT_EQ(DeviceIoControl(f, 0x70DD2054, nullptr, 0, nullptr, 0, nullptr, nullptr), kErrorInvalidFunction);
    ASSERT_TRUE(manager.Unplug(d));
    // The file is still open, but the missing device now takes precedence over the unsupported
    // control code.
    EXPECT_EQ(DeviceIoControl(f, 0x70DD2054, nullptr, 0, nullptr, 0, nullptr, nullptr), kErrorDeviceNotConnected);
    EXPECT_EQ(OpenDeviceFile(path, 0, f), kErrorFileNotFound);
    CloseDeviceFile(f);
}

TEST_F(PipeTest, OverlappedReadCompletesThroughItsEventWhenAPacketArrives)
{
    // With no packet queued the read stays pending: the event is not signalled, and the device
    // counts one waiting read.
    ASSERT_EQ(Read(), kErrorIoPending);
    EXPECT_EQ(event->Wait(0), kWaitTimeout);
    EXPECT_EQ(device->PendingReads(kStatusEndpoint), 1u);

    // The packet comes from another thread because this one blocks on the event without a time
    // limit. Its five bytes go straight to the waiting read.
    std::thread pusher([&] { EXPECT_TRUE(device->PushPacket(kStatusEndpoint, {0x61, 3, 1, 2, 3})); });
    EXPECT_EQ(event->Wait(-1), kWaitObject0);
    pusher.join();
    EXPECT_EQ(GetOverlappedResult(pipe, ov, &read, false), kErrorSuccess);
    EXPECT_EQ(read, 5u);
    EXPECT_EQ((std::array<uint8_t, 5>{buffer[0], buffer[1], buffer[2], buffer[3], buffer[4]}),
              (std::array<uint8_t, 5>{0x61, 3, 1, 2, 3}));

    // Queued packets are read at once, in order.
    ASSERT_TRUE(device->PushPacket(kStatusEndpoint, {1}));
    ASSERT_TRUE(device->PushPacket(kStatusEndpoint, {2, 2}));
    // A read takes one packet and does not join them: the 64-byte buffer had room for both, yet
    // the first read returns 1 byte and the second 2.
    EXPECT_EQ(Read(), kErrorSuccess);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(Read(), kErrorSuccess);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(device->QueuedPackets(kStatusEndpoint), 0u);
}

TEST_F(PipeTest, CancelledReadLeavesTheNextPacketForTheNextRead)
{
    ASSERT_EQ(Read(), kErrorIoPending);
    // Cancelling also completes the read: the event is signalled and the result is an abort with 0
    // bytes, so a thread waiting on the event wakes up.
    EXPECT_EQ(CancelIo(pipe), kErrorSuccess);
    EXPECT_EQ(event->Wait(0), kWaitObject0);
    EXPECT_EQ(GetOverlappedResult(pipe, ov, &read, true), kErrorOperationAborted);
    EXPECT_EQ(read, 0u);

    ASSERT_TRUE(device->PushPacket(kStatusEndpoint, {7, 7, 7}));
    EXPECT_EQ(device->QueuedPackets(kStatusEndpoint), 1u);  // nobody took it
    // The cancelled read must be off the waiting list; otherwise it would swallow this packet, and
    // the next read would miss it.
    EXPECT_EQ(device->PendingReads(kStatusEndpoint), 0u);
    EXPECT_EQ(Read(), kErrorSuccess);
    EXPECT_EQ(read, 3u);
}

TEST_F(PipeTest, APacketLargerThanTheBufferStaysQueued)
{
    ASSERT_TRUE(device->PushPacket(kStatusEndpoint, std::vector<uint8_t>(10, 0x42)));
    // Ten bytes do not fit into 4, and nothing is copied or cut off: the buffer stays zero. The
    // caller can retry with a larger buffer and get the whole packet.
    EXPECT_EQ(ReadFile(pipe, buffer.data(), 4, &read, &ov), kErrorInsufficientBuffer);
    EXPECT_EQ(buffer, (std::array<uint8_t, 64>{}));
    EXPECT_EQ(Read(), kErrorSuccess);
    EXPECT_EQ(read, 10u);
}

TEST_F(PipeTest, PushRefusesWhatNoHostCouldReceive)
{
    EXPECT_FALSE(device->PushPacket(0x02, {1}));                                 // an OUT endpoint
    EXPECT_FALSE(device->PushPacket(0x83, {1}));                                 // not in the descriptors
    EXPECT_FALSE(device->PushPacket(kStatusEndpoint, std::vector<uint8_t>(65)));  // beyond wMaxPacketSize
    // In 0x1400 the low 11 bits give 1024 bytes, and the two bits above them give 2 further
    // transactions per microframe, so 3072 is the limit and 3073 is refused.
    EXPECT_TRUE(device->PushPacket(0x82, std::vector<uint8_t>(3072)));           // 0x1400: 3 x 1024
    EXPECT_FALSE(device->PushPacket(0x82, std::vector<uint8_t>(3073)));
    // The limit counts packets per endpoint: 0x82 already holds one, yet two more fit on the
    // status endpoint before the third is refused.
    device->SetQueueLimit(2);
    EXPECT_TRUE(device->PushPacket(kStatusEndpoint, {1}));
    EXPECT_TRUE(device->PushPacket(kStatusEndpoint, {2}));
    EXPECT_FALSE(device->PushPacket(kStatusEndpoint, {3}));
    EXPECT_EQ(device->QueuedPackets(kStatusEndpoint), 2u);
}

TEST_F(PipeTest, UnplugFailsTheWaitingReadAndEveryLaterIo)
{
    ASSERT_EQ(Read(), kErrorIoPending);
    // Unplugging completes the waiting read with an error, so a thread blocked on its event does
    // not hang.
    ASSERT_TRUE(manager.Unplug(device));
    EXPECT_EQ(event->Wait(0), kWaitObject0);
    EXPECT_EQ(GetOverlappedResult(pipe, ov, &read, false), kErrorDeviceNotConnected);
    EXPECT_EQ(Read(), kErrorDeviceNotConnected);
    EXPECT_FALSE(device->PushPacket(kStatusEndpoint, {1}));
    EXPECT_EQ(device->Control(SetupPacket::VendorIn(0x41, 0, 0, 4)).handshake, Handshake::NoResponse);
    // The control request above never reached the firmware: an unplugged device answers nothing
    // and logs nothing.
    EXPECT_EQ(device->GetFirmware().Log().Size(), 0u);
}

TEST_F(PipeTest, ClosingThePipeAbortsItsWaitingRead)
{
    ASSERT_EQ(Read(), kErrorIoPending);
    const FileHandle closing = pipe;
    // Reset before the close, so that TearDown does not close the same handle a second time.
    pipe = kInvalidFile;
    ASSERT_EQ(CloseDeviceFile(closing), kErrorSuccess);
    // The handle is already closed, but the outcome of the read is still available through ov.
    EXPECT_EQ(GetOverlappedResult(closing, ov, &read, false), kErrorOperationAborted);
    ASSERT_TRUE(device->PushPacket(kStatusEndpoint, {5}));
    // The packet stays in the queue, because the aborted read of the closed pipe no longer takes
    // it.
    EXPECT_EQ(device->QueuedPackets(kStatusEndpoint), 1u);
}

}  // namespace
}  // namespace vek::emulator
