// The base device and function wrappers of the object API: ownership and
// Dispose, the three failure styles (native exceptions, returned statuses,
// plain statuses), a wrapper without a native device, registers and their
// argument checks, versions, file-time conversion, and WinUSB devices, which
// have no acquisition and no status poll.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "api/core/NetMachine.h"
#include "api/core/VekUsbListNet.h"
#include "api/core/VekUsbNet.h"
#include "core/Status.h"
#include "core/device/DeviceFixture.h"
#include "core/hal/Hal.h"
#include "core/statuspoll/StatusPollLoop.h"
#include "emulator/Firmware.h"

namespace {

using namespace Vek::Usb;
using vek::emulator::RequestKey;
using vek::testing::NetMachine;

// Runs f and turns a thrown CUsbExceptionNet into its status; 0 means that nothing was thrown.
// Other exception types pass through and fail the calling test.
template <typename F>
uint32_t StatusThrownBy(F&& f)
{
    try {
        f();
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    }
    return 0;
}

// Native objects that count their destruction.
struct Counts {
    int devices = 0;
    int functions = 0;
};

class CountedFunction : public CVekUsbFunction {
public:
    CountedFunction(CVekUsb* parent, Counts& counts) : CVekUsbFunction(parent), m_counts(counts) {}
    ~CountedFunction() override { ++m_counts.functions; }

private:
    // A reference, so the Counts object must outlive the native objects; the tests declare it
    // ahead of the wrappers that delete them.
    Counts& m_counts;
};

// A device that makes a function object of its own and deletes it itself.
class CountedDevice : public CVekUsb {
public:
    // The CVekUsb base is complete when m_own is initialised, so this can already serve as the
    // function's parent.
    explicit CountedDevice(Counts& counts) : m_counts(counts), m_own(new CountedFunction(this, counts)) {}
    ~CountedDevice() override
    {
        // Deleted in the destructor body, while the CVekUsb base that is the function's parent
        // still exists. The function is therefore counted before the device.
        delete m_own;
        ++m_counts.devices;
    }
    CVekUsbFunction* Own() const { return m_own; }

private:
    Counts& m_counts;
    CVekUsbFunction* m_own;
};

// Wrappers that adopt native objects, as derived API classes do.
class AdoptingDeviceNet : public CVekUsbNet {
public:
    // Takes over the native device: Dispose or the wrapper's destructor deletes it, so a test must
    // not delete it as well. The using lines make the two time conversions callable from the
    // tests.
    explicit AdoptingDeviceNet(CVekUsb* device) : CVekUsbNet(CVekUsbPointerContainer{device}) {}
    using CVekUsbNet::FileTimeToTimet;
    using CVekUsbNet::TimetToFileTime;
};

class AdoptingFunctionNet : public CVekUsbFunctionNet {
public:
    // With external true the function stays with its owner and Dispose leaves it alone; with false
    // the wrapper deletes it on Dispose.
    AdoptingFunctionNet(CVekUsbNet& device, CVekUsbFunction* function, bool external)
        : CVekUsbFunctionNet(device, CVekUsbFunctionPointerContainer{function, external})
    {
    }
};

// Starts each test with one emulated device plugged in and connected, exceptions being enabled by
// default. Members are destroyed in reverse order, so the wrapper goes before the list, and both
// go before the machine that carries the emulated device.
class DeviceNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Plug("NET0001");
        list = std::make_unique<CVekUsbListNet>(DeviceEnumNet::VEK_DEVICE_ANY);
        ASSERT_EQ(list->Count(), 1u);
        ASSERT_EQ(device.Connect(list->GetUsbListEntry(0)), 0u);
    }
    // Every read of register 0x20 stalls with this last USB error from now on.
    void FailRegisterReads(uint32_t error)
    {
        // The count of 1000 is far above the number of reads a test makes, so the failure lasts
        // until ClearScripts removes it.
        model->Device().GetFirmware().FailTimes(RequestKey::In(0x64, 34, 0x20), 1000, error);
    }

    NetMachine machine;
    vek::emulator::generic::GenericDevice* model = nullptr;
    std::unique_ptr<CVekUsbListNet> list;
    CVekUsbNet device;
};

// A second Connect, with or without a list entry, reports its failure as a return value even
// though exceptions are enabled, and the existing connection stays usable.
TEST_F(DeviceNet, ConnectOnAConnectedDeviceReturnsAlreadyConnectedWithoutThrowing)
{
    EXPECT_TRUE(device.IsConnected());
    uint32_t status = 0;
    // The assignment sits inside the macro so that one call yields both answers: that nothing was
    // thrown and which status came back.
    EXPECT_NO_THROW(status = device.Connect(list->GetUsbListEntry(0)));
    EXPECT_EQ(status, vek::Status_AlreadyConnected);
    EXPECT_NO_THROW(status = device.Connect());
    EXPECT_EQ(status, vek::Status_AlreadyConnected);
    EXPECT_EQ(device.GetSerialNumber(), "NET0001");
    EXPECT_EQ(device.GetUsbListEntry().SerialNumber(), "NET0001");
    device.Disconnect();
    EXPECT_FALSE(device.IsConnected());
}

TEST_F(DeviceNet, FailingReadThrowsTheNativeStatusAndTextWhenExceptionsAreEnabled)
{
    const uint32_t error = 0xA0100011;
    FailRegisterReads(error);
    std::string nativeMessage;
    try {
        // The native object is called directly first, to obtain the text that the wrapper's
        // exception has to reproduce for the same error.
        device.GetUnManagedPointer()->ReadRegister(0x20);
        ADD_FAILURE() << "no native exception";
    } catch (const CUsbException& e) {
        EXPECT_EQ(e.GetStatus(), error);
        nativeMessage = e.GetExceptionMessage();
    }
    try {
        device.ReadRegister(0x20);
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), error);
        EXPECT_EQ(e.what(), nativeMessage);
        // Without this check the comparison above would also hold for two empty texts.
        EXPECT_FALSE(nativeMessage.empty());
    }
    // From here the same failure no longer leaves as an exception; the caller has to ask for the
    // status of the last command.
    device.EnableExceptions(false);
    EXPECT_FALSE(device.IsExceptionsEnabled());
    EXPECT_NO_THROW(device.ReadRegister(0x20));
    EXPECT_EQ(device.GetStatusOfLastCommand(), error);
    // With the scripted error gone the next read succeeds, which shows that a success overwrites
    // the recorded error with 0.
    model->Device().GetFirmware().ClearScripts();
    model->SetRegister(0x20, 77);
    EXPECT_EQ(device.ReadRegister(0x20), 77u);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
}

TEST_F(DeviceNet, ReturnedStatusesAreRecordedAndThrownWithTheirText)
{
    EXPECT_EQ(StatusThrownBy([&] { device.ThrowCUsbExceptionNetOnError(CVekUsbNet::Status_Stall); }),
              CVekUsbNet::Status_Stall);
    // Thrown a second time because StatusThrownBy keeps just the status and drops the text.
    try {
        device.ThrowCUsbExceptionNetOnError(CVekUsbNet::Status_Stall);
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Message(), CVekUsbNet::GetErrorText(CVekUsbNet::Status_Stall));
    }
    EXPECT_EQ(device.GetStatusOfLastCommand(), CVekUsbNet::Status_Stall);
    // Zero does not throw, but it is still recorded and so clears the earlier stall.
    device.ThrowCUsbExceptionNetOnError(0);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);

    // Commands that return their status natively, connected and not.
    EXPECT_EQ(device.GetDeviceId().IdVendor, VendorIdEnumNet::VEK);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    // Without a handle the native call returns an error status. The wrapper throws it while
    // exceptions are enabled and merely records it once they are off.
    device.Disconnect();
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(StatusThrownBy([&] { device.GetDriverVersion(major, minor); }), CVekUsbNet::Status_InvalidDeviceHandle);
    device.EnableExceptions(false);
    EXPECT_NO_THROW(device.GetDriverVersion(major, minor));
    EXPECT_EQ(device.GetStatusOfLastCommand(), CVekUsbNet::Status_InvalidDeviceHandle);
}

TEST_F(DeviceNet, RegistersAndTheirArgumentChecks)
{
    device.WriteRegister(0x30, 5u);
    EXPECT_EQ(model->Register(0x30), 5u);
    // Block transfers repeat one register address (a device FIFO).
    device.WriteRegisterArray(0x40, {1, 2, 3});
    // Three values went to the same address, so the last one, 3, remains, and reading three values
    // from it gives 3 three times.
    EXPECT_EQ(model->Register(0x40), 3u);
    EXPECT_EQ(device.ReadRegister(0x40, 3), (std::vector<uint32_t>{3, 3, 3}));
    // A count of zero is valid and gives an empty result, unlike the negative counts below, which
    // are errors.
    EXPECT_TRUE(device.ReadRegister(0x40, 0).empty());
    // Replaces the four bits from bit 4 upwards and keeps the others: 0x05 with 0xA placed at bit
    // 4 becomes 0xA5.
    device.ModifyRegister(0x30, 4, 4, 0xA);
    EXPECT_EQ(device.ReadRegister(0x30), 0xA5u);
    device.WriteRegisterTimeSlot(0x50, 9u, 2);
    EXPECT_EQ(device.ReadRegisterTimeSlot(0x50, 2), 9u);
    // The model takes the slot first and the address second, the reverse of the wrapper's order.
    EXPECT_EQ(model->TimeSlotRegister(2, 0x50), 9u);

    // Counts and slots from the caller are checked before anything is sent.
    model->Device().GetFirmware().Log().Clear();
    // The log was emptied just before, so its size of 0 after these four calls proves that the
    // checks reject the values without sending a request.
    EXPECT_EQ(StatusThrownBy([&] { device.ReadRegister(0x40, -1); }), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(StatusThrownBy([&] { device.ReadRegisterTimeSlot(0x50, -1); }), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(StatusThrownBy([&] { device.WriteRegisterTimeSlot(0x50, 1u, -2); }), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(StatusThrownBy([&] { device.ModifyRegister(0x30, -1, 4, 0); }), vek::Status_ParameterOutOfRange);
    EXPECT_EQ(model->Device().GetFirmware().Log().Size(), 0u);
    device.EnableExceptions(false);
    // With exceptions off a rejected count gives an empty vector, the same result as a count of
    // zero; the recorded status tells the two apart.
    EXPECT_TRUE(device.ReadRegister(0x40, -5).empty());
    EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
}

TEST_F(DeviceNet, AssociatedDeviceUsesItsParentsConnection)
{
    CVekUsbNet child;
    // The child has no connection of its own. Its register read goes through the parent's handle
    // until AssociateToThis(nullptr) ends the link, after which the same read fails for lack of a
    // handle.
    child.AssociateToThis(&device);
    model->SetRegister(0x24, 0x99);
    EXPECT_EQ(child.ReadRegister(0x24), 0x99u);
    child.AssociateToThis(nullptr);
    EXPECT_EQ(StatusThrownBy([&] { child.ReadRegister(0x24); }), CVekUsbNet::Status_InvalidDeviceHandle);
    // A device cannot be its own parent; the attempt is refused with a status of its own.
    EXPECT_EQ(StatusThrownBy([&] { device.AssociateToThis(&device); }), vek::Status_RecursiveAssociation);
}

TEST_F(DeviceNet, VersionListCopiesTheNativeList)
{
    const DriverVersionNet versions = device.GetVersion();
    const DriverVersionNet copy = versions;
    EXPECT_EQ(copy.GetNumEntries(), versions.GetNumEntries());
    for (uint32_t i = 0; i < versions.GetNumEntries(); ++i)
        EXPECT_EQ(copy.GetDestinationCode(i), versions.GetDestinationCode(i));
    device.Disconnect();
    // A disconnected device answers with an empty list and does not throw, although exceptions are
    // still enabled.
    EXPECT_EQ(device.GetVersion().GetNumEntries(), 0u);
}

TEST(DriverVersionNet, LookupsByIndexAndDestination)
{
    auto* native = new DriverVersion_t;
    // The upper 16 bits hold the major version and the lower 16 the minor, so 0x00030005 is major
    // 3, minor 5. Both entries share destination 1, which makes lookups by index and by
    // destination give different answers.
    native->AddEntry(0x00030005, 0, vek::firmware::ToDestination(1), "usb", "S1");
    native->AddEntry(0x00010002, 0xA0100011, vek::firmware::ToDestination(1), "usb again", "");
    DriverVersionNet list;
    list.SetCppVersion(native);
    EXPECT_EQ(list.GetNumEntries(), 2u);
    const auto one = static_cast<CFirmwareDestinationNet>(1);
    // A lookup by destination finds the later of the two entries. That entry carries an error
    // status, and its version string is "N/A" instead of a number.
    EXPECT_EQ(list.GetDestinationName(one), "usb again");
    EXPECT_EQ(list.GetVersionString(0u), "3.05");
    EXPECT_EQ(list.GetVersionString(one), "N/A");
    EXPECT_EQ(list.GetMajor(0u), 3u);
    // Index 5 lies beyond the two entries. Unknown indexes and destinations give fallback values,
    // not exceptions: 0 here, 0xFFFFFFFF for a status, UnknownDest for a code.
    EXPECT_EQ(list.GetMinor(5u), 0u);
    EXPECT_EQ(list.GetStatus(static_cast<CFirmwareDestinationNet>(2)), 0xFFFFFFFFu);
    EXPECT_EQ(list.GetDestinationCode(9u), CFirmwareDestinationNet::UnknownDest);
    // The minor part is printed in decimal with at least two digits, so 0x000C becomes "12" and 5
    // became "05" above. A major part of 0x64, that is 100, gives an empty string.
    EXPECT_EQ(DriverVersionNet::FormatVersion(0x0001000C), "1.12");
    EXPECT_EQ(DriverVersionNet::FormatVersion(0x00640001), "");
    list.SetCppVersion(nullptr);
    EXPECT_EQ(list.GetNumEntries(), 0u);
}

TEST(DeviceNetLifetime, DisposeTwiceDeletesTheNativeDeviceOnce)
{
    Counts counts;
    {
        AdoptingDeviceNet net(new CountedDevice(counts));
        net.Dispose();
        EXPECT_EQ(counts.devices, 1);
        // Neither this call nor the destructor at the end of the block may delete the device
        // again; the count stays at 1.
        net.Dispose();
    }
    EXPECT_EQ(counts.devices, 1);
    {
        // No Dispose here: the destructor alone has to delete the native device.
        AdoptingDeviceNet net(new CountedDevice(counts));
    }
    EXPECT_EQ(counts.devices, 2);
}

TEST(DeviceNetLifetime, DisposeOfAConnectedDeviceRunsEveryDisconnectHookInOrder)
{
    NetMachine machine;
    auto& model = machine.Plug("DSP0001");
    ASSERT_TRUE(model.Device().SetConfigurationValue(1));
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    ASSERT_EQ(list.Count(), 1u);

    vek::testing::HookLog log;
    // Owned by net from the next line on. After net.Dispose() this pointer dangles, so the checks
    // below use the child, the functions and the model instead.
    auto* native = new vek::testing::PollingHookDevice(log, "A");
    AdoptingDeviceNet net(native);
    vek::testing::HookDevice child(log, "B");
    vek::testing::HookFunction own(native, log, "fa");
    vek::testing::HookFunction childs(&child, log, "fb");
    child.AssociateToThis(native);
    ASSERT_EQ(net.Connect(list.GetUsbListEntry(0), 1), 0u);
    // The poll runs on its own thread, so wait up to about five seconds for its read to be
    // pending. Disposing earlier might not exercise the stopping of a running poll.
    for (int i = 0; i < 5000 && model.Device().PendingReads(0x81) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(model.Device().PendingReads(0x81), 1u) << "the poll runs";
    // Drops what the hooks logged on connecting, so that the comparison sees the disconnect
    // entries alone.
    log.clear();

    net.Dispose();
    // The device's own hook (its poll stops), its child's, then the functions.
    EXPECT_EQ(log, (vek::testing::HookLog{"A-", "B-", "fb-", "fa-"}));
    // Checked without waiting: the pending read has to be gone by the time Dispose returns.
    EXPECT_EQ(model.Device().PendingReads(0x81), 0u);
    EXPECT_FALSE(child.IsConnected());
    // The function object outlives its device and must not keep a pointer to the deleted parent.
    EXPECT_EQ(own.GetParent(), nullptr);
    CVekUsbNet other;
    EXPECT_EQ(other.Connect(list.GetUsbListEntry(0), 1), 0u) << "the handle and its lock are free";
}

TEST(DeviceNetLifetime, FunctionOverTheDevicesOwnFunctionIsLeftToTheDevice)
{
    Counts counts;
    auto* native = new CountedDevice(counts);
    AdoptingDeviceNet device(native);
    {
        // Wraps the function that the device deletes itself. If the wrapper deleted it too, the
        // device's destructor would delete it a second time.
        AdoptingFunctionNet own(device, native->Own(), true);
        own.Dispose();
        own.Dispose();
        EXPECT_EQ(counts.functions, 0);
    }
    EXPECT_EQ(counts.functions, 0);
    {
        // This function belongs to the wrapper, so the first Dispose deletes it and the second
        // finds nothing left to do.
        AdoptingFunctionNet adopted(device, new CountedFunction(native, counts), false);
        adopted.Dispose();
        EXPECT_EQ(counts.functions, 1);
        adopted.Dispose();
    }
    EXPECT_EQ(counts.functions, 1);
    device.Dispose();
    EXPECT_EQ(counts.functions, 2);  // the device deleted its own
    EXPECT_EQ(counts.devices, 1);
}

TEST(DeviceNetLifetime, PublicFunctionIsRegisteredWithItsDevice)
{
    CVekUsbNet device;
    {
        CVekUsbFunctionNet function(device);
        ASSERT_NE(function.GetUnManagedPointer(), nullptr);
        EXPECT_EQ(function.GetUnManagedPointer()->GetParent(), device.GetUnManagedPointer());
        // Constructing the wrapper registers its native function with the device; leaving the
        // block must remove that entry, or the device would keep a pointer to a deleted function.
        EXPECT_EQ(device.GetUnManagedPointer()->GetRegisteredFunctions().size(), 1u);
        EXPECT_EQ(StatusThrownBy([&] { function.ThrowCUsbExceptionNetOnError(CVekUsbNet::Status_Fifo); }),
                  CVekUsbNet::Status_Fifo);
        // The error was raised through the function wrapper, yet it is recorded on the device.
        EXPECT_EQ(device.GetStatusOfLastCommand(), CVekUsbNet::Status_Fifo);
    }
    EXPECT_TRUE(device.GetUnManagedPointer()->GetRegisteredFunctions().empty());
}

// A bus type that makes no native device, and a disposed wrapper.
TEST(DeviceNetLifetime, WrapperWithoutNativeDeviceAnswersInvalidDeviceHandle)
{
    CVekUsbNet none(VekBusTypeEnumNet::VEK_UNDEFINED_BUS);
    CVekUsbNet disposed;
    disposed.Dispose();
    // Both wrappers hold a null native pointer, one from the start and one after Dispose, and must
    // behave alike. Connect, CyclePort and ExcludeEfficiencyCores return the status, while
    // register access, GetDeviceId and EnableExceptions throw it. IsConnected and Disconnect treat
    // the wrapper as simply not connected.
    for (CVekUsbNet* net : {&none, &disposed}) {
        EXPECT_EQ(net->GetUnManagedPointer(), nullptr);
        EXPECT_EQ(net->Connect(), CVekUsbNet::Status_InvalidDeviceHandle);
        EXPECT_EQ(net->Connect(CVekUsbListEntryNet(), 0), CVekUsbNet::Status_InvalidDeviceHandle);
        EXPECT_EQ(net->CyclePort(), CVekUsbNet::Status_InvalidDeviceHandle);
        EXPECT_EQ(net->ExcludeEfficiencyCores(), CVekUsbNet::Status_InvalidDeviceHandle);
        EXPECT_FALSE(net->IsConnected());
        EXPECT_NO_THROW(net->Disconnect());
        EXPECT_EQ(StatusThrownBy([&] { net->ReadRegister(0); }), CVekUsbNet::Status_InvalidDeviceHandle);
        EXPECT_EQ(StatusThrownBy([&] { net->GetDeviceId(); }), CVekUsbNet::Status_InvalidDeviceHandle);
        EXPECT_EQ(StatusThrownBy([&] { net->EnableExceptions(false); }), CVekUsbNet::Status_InvalidDeviceHandle);
        EXPECT_EQ(StatusThrownBy([&] { CVekUsbFunctionNet f(*net); }), 0u);  // a function without a parent
        // Disposing without a native device must be harmless, also when repeated, as it is for the
        // second wrapper.
        net->Dispose();
    }
    CVekUsbNet usb(VekBusTypeEnumNet::VEK_USB_BUS);
    EXPECT_NE(usb.GetUnManagedPointer(), nullptr);
}

TEST(DeviceNetStatics, FileTimesOverTheWhole64BitRange)
{
    // File times count 100 ns ticks from 1601. The 11644473600 seconds from there to 1970, times
    // 10000000, give this offset.
    EXPECT_EQ(AdoptingDeviceNet::TimetToFileTime(0), 116444736000000000ull);
    EXPECT_EQ(AdoptingDeviceNet::FileTimeToTimet(116444736000000000ull), 0);
    // After 2038-01-19 and before 1970: the whole t counts.
    for (const int64_t t : {int64_t(0x7FFFFFFF), int64_t(0x80000000), int64_t(4102444800), int64_t(-1),
                            int64_t(1700000000)}) {
        EXPECT_EQ(AdoptingDeviceNet::TimetToFileTime(t), uint64_t(t + 11644473600) * 10000000ull) << t;
        EXPECT_EQ(AdoptingDeviceNet::FileTimeToTimet(AdoptingDeviceNet::TimetToFileTime(t)), t) << t;
    }
    // Part seconds round down on both sides of 1970.
    EXPECT_EQ(AdoptingDeviceNet::FileTimeToTimet(116444736000000000ull + 19999999), 1);
    EXPECT_EQ(AdoptingDeviceNet::FileTimeToTimet(116444736000000000ull - 1), -1);
    // The smallest file time lies before 1970, so the subtraction has to be signed; an unsigned
    // one would wrap to a huge positive value.
    EXPECT_EQ(AdoptingDeviceNet::FileTimeToTimet(0), -11644473600);
}

TEST(DeviceNetStatics, StatusConstantsAndVersions)
{
    // The numbers are written out so that a changed constant fails here; comparing constants with
    // each other would not show it.
    EXPECT_EQ(CVekUsbNet::Status_Crc, 0xE0100001u);
    EXPECT_EQ(CVekUsbNet::Status_Stall, 0xE0100004u);
    EXPECT_EQ(CVekUsbNet::Status_AlreadySet, 0xE01F0023u);
    EXPECT_EQ(CVekUsbNet::XIRError_ScanningIsPending, 0xA0220036u);
    EXPECT_EQ(CVekUsbNet::GetErrorText(CVekUsbNet::Status_InvalidDeviceHandle), "Device Handle Invalid");
    uint16_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(CVekUsbNet::GetDLLVersion(a, b, c, d), CVekUsbNet::GetDLLVersion(a, b, c, d, "WINUSB"));
    // An exception built from a status alone looks up its own text.
    EXPECT_EQ(CUsbExceptionNet(CVekUsbNet::Status_Stall).Message(), CVekUsbNet::GetErrorText(CVekUsbNet::Status_Stall));
}

TEST(WinUsbDeviceNet, ServesRequestsButNoAcquisitionOrStatusPoll)
{
    NetMachine machine;
    auto& model = machine.Plug("WNT0001", NetMachine::Driver::WinUsb);
    // The list is asked for the WinUSB driver by name, matching the driver the model was plugged
    // in with.
    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY, "WINUSB");
    ASSERT_EQ(list.Count(), 1u);
    CVekUsbNet device;
    ASSERT_EQ(device.Connect(list.GetUsbListEntry(0)), 0u);
    model.SetRegister(0x10, 0x1234);
    EXPECT_EQ(device.ReadRegister(0x10), 0x1234u);
    EXPECT_EQ(device.GetConfiguration(), 0);

    // Borrowed from the connected device, which keeps ownership. The two calls below go to the
    // native functions directly, so their refusal arrives as a returned status.
    vekusb_hal_device_t* handle = device.GetUnManagedPointer()->GetDeviceHandle();
    vekusb_hal_isoch_loop_t* loop = nullptr;
    EXPECT_EQ(VekUsb_hal_StartIsochReadPipe(handle, 0x81, &loop, 4, 8, 8, 100, 0, nullptr, nullptr, nullptr, nullptr,
                                            nullptr),
              CVekUsbNet::Status_NotSupported);
    CBaseStatusPollLoop* poll = nullptr;
    EXPECT_EQ(StartStatusPollLoop(&poll, handle, 0x81, nullptr, nullptr, nullptr), CVekUsbNet::Status_NotSupported);
    // A refused start leaves the pointer null, so there is no loop to stop or free.
    EXPECT_EQ(poll, nullptr);
}

}  // namespace
