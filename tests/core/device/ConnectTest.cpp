/*
 * Connects CVekUsb objects to emulated devices and checks which hooks run, in what order, and what
 * state and status remain. The hook devices and functions write their name with + or - into one
 * shared log, so comparing the whole log proves both the order and that nothing else ran.
 * Associated devices form a tree that shares the handle of its topmost device, and a connect or
 * disconnect called on a child acts on that device. Where a test reads a status after a failing
 * command, it first switches exceptions off, since they are on by default.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/Status.h"
#include "core/device/DeviceFixture.h"
#include "core/request/VendorId.h"

namespace {

using namespace vek;
using vek::testing::DeviceTest;
using vek::testing::HookDevice;
using vek::testing::HookFunction;
using vek::testing::HookLog;
using vek::testing::PollingHookDevice;

TEST_F(DeviceTest, ConnectOpensTheEntryAndASecondConnectChangesNothing)
{
    HookDevice a(log, "A");
    const CVekUsbListEntry entry = Entry();
    EXPECT_FALSE(a.IsConnected());
    ASSERT_EQ(a.Connect(entry), 0u);
    EXPECT_TRUE(a.IsConnected());
    EXPECT_EQ(a.GetSerialNumber(), "DEV1");
    EXPECT_TRUE(a.GetUsbListEntry() == entry);
    // Kept for the comparison below: the refused second connect must leave this handle in use,
    // neither closing nor reopening it.
    vekusb_hal_device_t* handle = a.GetDeviceHandle();

    EXPECT_EQ(a.Connect(entry), Status_AlreadyConnected);
    EXPECT_EQ(a.GetDeviceHandle(), handle);
    EXPECT_EQ(log, (HookLog{"A+"}));

    a.Disconnect();
    EXPECT_FALSE(a.IsConnected());
    EXPECT_EQ(a.GetSerialNumber(), "");
    // The parentheses around HookLog are needed: without them the preprocessor would split the
    // macro arguments at the comma inside the braces.
    EXPECT_EQ(log, (HookLog{"A+", "A-"}));
    a.Disconnect();  // not connected: nothing
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(DeviceTest, ConnectWithoutADeviceInfoOrAFamilyDeviceFails)
{
    CVekUsb device;
    EXPECT_EQ(device.Connect(CVekUsbListEntry()), Status_SerialNotFound);
    EXPECT_EQ(device.Connect(CVekUsbListEntry::GetEntry(VEK_PVG_DEVICE, 0)), Status_SerialNotFound);
    EXPECT_FALSE(device.IsConnected());

    // The class's own family: the first device of VEK_DEVICE_USB.
    ASSERT_EQ(device.Connect(), 0u);
    EXPECT_EQ(device.GetSerialNumber(), "DEV1");
    device.Disconnect();
    // The device is unplugged between two calls on the same object. The failure that follows shows
    // that Connect searches anew each time and doesn't reuse the entry it found before.
    machine.Unplug(model);
    EXPECT_EQ(device.Connect(), Status_SerialNotFound);
}

// Two objects that both ask for mask 1 clash, and the second is refused. Masks 1 and 2 have no bit
// in common, so both objects hold the same device at once.
TEST_F(DeviceTest, TheLockMaskKeepsASecondObjectOff)
{
    CVekUsb first, second;
    ASSERT_EQ(first.Connect(Entry(), 1), 0u);
    EXPECT_EQ(second.Connect(Entry(), 1), Status_DeviceLocked);
    EXPECT_FALSE(second.IsConnected());
    EXPECT_EQ(second.Connect(Entry(), 2), 0u);
}

TEST_F(DeviceTest, AFailingHookUndoesTheHooksThatRanAndClosesTheHandle)
{
    HookDevice a(log, "A");
    // The third argument is the status that B's connect hook returns. B still logs "B+" before it
    // fails, but gets no "B-", because a hook that failed isn't undone.
    HookDevice b(log, "B", 0xA0110015);
    HookDevice c(log, "C");
    HookFunction f(&a, log, "f");
    b.AssociateToThis(&a);
    c.AssociateToThis(&a);

    EXPECT_EQ(a.Connect(Entry()), 0xA0110015u);
    EXPECT_FALSE(a.IsConnected());
    EXPECT_FALSE(b.IsConnected());
    EXPECT_EQ(a.GetSerialNumber(), "");
    // B failed: C and f never ran; A's own hook is undone.
    EXPECT_EQ(log, (HookLog{"A+", "B+", "A-"}));
    // The device is free again.
    CVekUsb other;
    EXPECT_EQ(other.Connect(Entry()), 0u);
}

TEST_F(DeviceTest, ConnectAndDisconnectReachTheWholeAssociationTreeInOrder)
{
    HookDevice a(log, "A"), b(log, "B"), c(log, "C");
    HookFunction fa(&a, log, "fa");
    HookFunction fc(&c, log, "fc");
    b.AssociateToThis(&a);
    c.AssociateToThis(&b);  // two deep

    ASSERT_EQ(a.Connect(Entry()), 0u);
    // Each device runs its own hook first, then its children, then its functions. So fc follows C
    // at once, while fa waits until the whole subtree of A is done. Disconnecting below keeps this
    // order and doesn't reverse it.
    EXPECT_EQ(log, (HookLog{"A+", "B+", "C+", "fc+", "fa+"}));
    EXPECT_TRUE(c.IsConnected());
    EXPECT_EQ(c.GetDeviceHandle(), a.GetDeviceHandle());
    EXPECT_EQ(c.GetSerialNumber(), "DEV1");
    // The child's requests use the topmost handle.
    model.SetRegister(0x20, 0x1234);
    EXPECT_EQ(c.ReadRegister(0x20), 0x1234u);

    log.clear();
    c.Disconnect();  // acts on the topmost device
    EXPECT_FALSE(a.IsConnected());
    EXPECT_EQ(log, (HookLog{"A-", "B-", "C-", "fc-", "fa-"}));
    EXPECT_EQ(c.GetSerialNumber(), "");

    // A connect through a child connects the topmost device.
    log.clear();
    EXPECT_EQ(c.Connect(Entry()), 0u);
    EXPECT_TRUE(a.IsConnected());
    EXPECT_EQ(log.front(), "A+");
}

TEST_F(DeviceTest, RecursiveAssociationsAreRefused)
{
    HookDevice a(log, "A"), b(log, "B"), c(log, "C");
    a.EnableExceptions(false);
    a.AssociateToThis(&a);
    EXPECT_EQ(a.GetStatusOfLastCommand(), Status_RecursiveAssociation);
    EXPECT_EQ(a.GetParent(), nullptr);

    b.AssociateToThis(&a);
    EXPECT_EQ(b.GetStatusOfLastCommand(), 0u);
    a.AssociateToThis(&b);
    EXPECT_EQ(a.GetStatusOfLastCommand(), Status_RecursiveAssociation);
    c.AssociateToThis(&b);
    a.EnableExceptions(true);
    try {
        // Accepting this would close the ring A, C, B, A, and the search for the topmost device
        // would find no end. The check therefore has to follow all parents of C, not just the
        // direct one.
        a.AssociateToThis(&c);  // C lies two deep below A
        ADD_FAILURE() << "no exception";
    } catch (const CUsbException& e) {
        EXPECT_EQ(e.GetStatus(), Status_RecursiveAssociation);
    }
    a.EnableExceptions(false);
    EXPECT_EQ(a.GetParent(), nullptr);
    EXPECT_EQ(b.GetParent(), &a);
    EXPECT_EQ(c.GetParent(), &b);
}

TEST_F(DeviceTest, AssociatingToAConnectedDeviceRunsTheChildsHooksAndLeavingUndoesThem)
{
    HookDevice a(log, "A"), b(log, "B"), c(log, "C", 0xA0110015);
    ASSERT_EQ(a.Connect(Entry()), 0u);
    b.AssociateToThis(&a);
    EXPECT_TRUE(b.IsConnected());
    EXPECT_EQ(b.GetSerialNumber(), "DEV1");
    b.AssociateToThis(nullptr);
    EXPECT_FALSE(b.IsConnected());
    EXPECT_EQ(b.GetSerialNumber(), "");
    EXPECT_TRUE(a.IsConnected());
    EXPECT_EQ(log, (HookLog{"A+", "B+", "B-"}));

    c.EnableExceptions(false);
    c.AssociateToThis(&a);
    // A failing hook doesn't undo the association: the status is recorded, but C stays a child of
    // A.
    EXPECT_EQ(c.GetStatusOfLastCommand(), 0xA0110015u);
    EXPECT_EQ(c.GetParent(), &a);

    // An independent connected device that joins a parent is disconnected first.
    HookDevice d(log, "D");
    HookDevice e(log, "E");
    ASSERT_EQ(machine.PlugProduct(0x1341, "DEV2").Device().Plugged(), true);
    ASSERT_EQ(d.Connect(Entry("DEV2")), 0u);
    log.clear();
    // E isn't connected, and a child has no handle of its own, so D has to give up its connection
    // to DEV2 when it joins.
    d.AssociateToThis(&e);
    EXPECT_EQ(log, (HookLog{"D-"}));
    EXPECT_FALSE(d.IsConnected());
}

TEST_F(DeviceTest, FunctionsConnectWhenRegisteredWithAConnectedDeviceAndDetachWithIt)
{
    // Created with new so that the test can delete the device while the function f still exists. F
    // must then lose its parent pointer, or it would point to freed memory.
    auto* a = new HookDevice(log, "A");
    ASSERT_EQ(a->Connect(Entry()), 0u);
    HookFunction f(a, log, "f");
    EXPECT_EQ(log, (HookLog{"A+", "f+"}));
    EXPECT_EQ(f.GetDeviceHandle(), a->GetDeviceHandle());
    f.SetParent(nullptr);
    EXPECT_EQ(log.back(), "f-");
    EXPECT_EQ(f.GetDeviceHandle(), nullptr);
    EXPECT_TRUE(a->GetRegisteredFunctions().empty());

    f.SetParent(a);
    log.clear();
    delete a;  // detaches f while the handle is open; no hook of A runs
    EXPECT_EQ(log, (HookLog{"f-"}));
    EXPECT_EQ(f.GetParent(), nullptr);
}

TEST_F(DeviceTest, DestroyingAConnectedDeviceDisconnectsItAsDisconnectDoes)
{
    // USB endpoints other than zero work only in a configured device, and the poll reads from
    // endpoint 0x81.
    ASSERT_TRUE(model.Device().SetConfigurationValue(1));
    auto* a = new PollingHookDevice(log, "A");
    HookDevice b(log, "B"), c(log, "C");
    HookFunction fa(a, log, "fa");
    HookFunction fb(&b, log, "fb");
    b.AssociateToThis(a);
    c.AssociateToThis(&b);
    ASSERT_EQ(a->Connect(Entry(), 1), 0u);
    // The poll starts in the background, so the test waits until its read is pending, for 5000
    // rounds of at least one millisecond. Deleting earlier could miss the case of a read still
    // under way.
    for (int i = 0; i < 5000 && model.Device().PendingReads(0x81) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(model.Device().PendingReads(0x81), 1u) << "the poll runs";
    log.clear();

    // "A-" can be logged only if the derived class disconnects in its own destructor: once the
    // base destructor runs, a virtual call no longer reaches the derived hook.
    delete a;
    // Its own hook (from its class's destructor), the subtree, the functions.
    EXPECT_EQ(log, (HookLog{"A-", "B-", "C-", "fb-", "fa-"}));
    EXPECT_EQ(model.Device().PendingReads(0x81), 0u) << "the poll is gone";
    EXPECT_EQ(b.GetParent(), nullptr);
    EXPECT_FALSE(b.IsConnected());
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(fa.GetParent(), nullptr);
    // The handle and its lock mask are free: another object connects at once.
    CVekUsb other;
    EXPECT_EQ(other.Connect(Entry(), 1), 0u);
}

TEST_F(DeviceTest, DestroyingAParentMakesItsChildrenIndependent)
{
    // Declared outside the inner block so that it outlives its parent, which is destroyed while
    // both are connected.
    HookDevice b(log, "B");
    {
        HookDevice a(log, "A");
        b.AssociateToThis(&a);
        ASSERT_EQ(a.Connect(Entry()), 0u);
    }
    EXPECT_EQ(b.GetParent(), nullptr);
    EXPECT_FALSE(b.IsConnected());
    EXPECT_EQ(b.Connect(Entry()), 0u);  // the device was closed
    {
        HookDevice child(log, "child");
        child.AssociateToThis(&b);
    }
    EXPECT_TRUE(b.GetAssociatedDevices().empty());
}

TEST_F(DeviceTest, CommandsOfDisconnectedDevicesAndOrphanFunctionsFailWithTheHandleStatus)
{
    CVekUsb device;
    try {
        device.ReadRegister(8);
        ADD_FAILURE() << "no exception";
    } catch (const CUsbException& e) {
        EXPECT_EQ(e.GetStatus(), Status_InvalidDeviceHandle);
    }
    device.EnableExceptions(false);
    device.WriteRegister(8, 1);
    EXPECT_EQ(device.GetStatusOfLastCommand(), Status_InvalidDeviceHandle);
    DriverVersion_t versions;
    // The entry is put in beforehand to show that GetVersion empties the list even when it fails,
    // so a caller doesn't take old versions for current ones.
    versions.AddEntry(1, 0, CFirmwareDestination(0), "", "");
    device.GetVersion(versions);
    EXPECT_EQ(versions.GetNumEntries(), 0u);
    EXPECT_EQ(device.ExcludeEfficiencyCores(), Status_InvalidDeviceHandle);

    // Without a parent there is no switch that could turn exceptions off, so the error is thrown.
    CVekUsbFunction orphan(nullptr);
    EXPECT_THROW(orphan.SetStatusAndThrow(Status_InvalidDeviceHandle), CUsbException);
    CVekUsbFunction child(&device);
    child.SetStatusAndThrow(0xA0100011);  // recorded through the parent, whose exceptions are off
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0xA0100011u);
}

TEST(DeviceInstanceTest, CreateInstanceByBusType)
{
    std::unique_ptr<CVekUsb> usb(CVekUsb::CreateInstance(VEK_USB_BUS));
    EXPECT_NE(usb, nullptr);
    EXPECT_EQ(CVekUsb::CreateInstance(VEK_PCI_BUS), nullptr);
    EXPECT_EQ(CVekUsb::CreateInstance(VEK_ANY_BUS), nullptr);
    EXPECT_EQ(CVekUsb::CreateInstance(VEK_UNDEFINED_BUS), nullptr);
    // Static, so that the lambda can reach it without a capture.
    static CVekUsb* made = nullptr;
    CVekUsb::SetPciDeviceFactory([]() -> CVekUsb* { return made = new CVekUsb(); });
    std::unique_ptr<CVekUsb> pci(CVekUsb::CreateInstance(VEK_PCI_BUS));
    // The factory is shared by the whole class; left in place, it would still serve PCI requests
    // of later tests.
    CVekUsb::SetPciDeviceFactory(nullptr);
    EXPECT_EQ(pci.get(), made);
    EXPECT_EQ(usb->GetDefaultLockMask(), 0xFFFFFFFFu);
    EXPECT_EQ(usb->GetDeviceEnum(), VEK_DEVICE_USB);
}

}  // namespace
