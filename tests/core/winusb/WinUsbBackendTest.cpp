// The WinUSB backend against the emulated WinUSB driver: which devices it
// lists, opening and closing the WinUSB interface, descriptors, vendor
// requests with the stall mapping, the slots that succeed without effect or
// answer a defined 0, the operations it lacks, and the shared request mutex.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "core/Status.h"
#include "core/hal/Hal.h"
#include "core/hal/winusb/WinUsbHal.h"
#include "core/hal/winusb/WinUsbInterface.h"
#include "core/request/VendorRequest.h"
#include "emulator/generic/GenericDevice.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/winusb/WinUsbDriver.h"
#include "platform/Clock.h"
#include "platform/SystemErrorText.h"

namespace {

using namespace vek;
using emulator::RequestKey;
using emulator::generic::GenericDevice;
using emulator::winusb::WinUsbMachine;

// Drains the iterator until it returns null. The infos outlive the iterator, which is freed here,
// and the caller must hand them to FreeInfos.
std::vector<vekusb_hal_devinfo_t*> ListWinUsb()
{
    std::vector<vekusb_hal_devinfo_t*> infos;
    vekusb_hal_iterator_t* it = VekUsb_winusb_hal_CreateDeviceListIterator();
    while (vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it))
        infos.push_back(info);
    VekUsb_hal_FreeDeviceListIterator(it);
    return infos;
}

std::string NameOf(const vekusb_hal_devinfo_t* info)
{
    char name[512] = {};
    VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
    return name;
}

// Clearing the vector as well leaves no dangling pointers behind for a caller that goes on using
// it.
void FreeInfos(std::vector<vekusb_hal_devinfo_t*>& infos)
{
    for (auto* info : infos)
        VekUsb_hal_FreeDeviceInfo(info);
    infos.clear();
}

// A machine whose devices are bound to WinUSB, with the generic model.
class WinUsbFixture : public ::testing::Test {
protected:
    // Models are held by unique_ptr, so the returned reference stays valid when a later plug makes
    // the vector grow. A refused plug is recorded as a test failure, but the model is still
    // returned.
    GenericDevice& PlugGeneric(const std::string& serial)
    {
        models.push_back(std::make_unique<GenericDevice>(GenericDevice::MakeDevice(serial)));
        EXPECT_TRUE(machine.Plug(models.back()->DevicePtr()));
        return *models.back();
    }
    // Opens the first listed device; the status of the open.
    uint32_t OpenFirst(vekusb_hal_device_t** out)
    {
        auto infos = ListWinUsb();
        EXPECT_FALSE(infos.empty());
        // With an empty list infos[0] would not exist, so the status is made up here and *out
        // stays untouched. The infos can be freed right after the open because the device handle
        // does not need them.
        const uint32_t status = infos.empty() ? Status_DeviceNotFound : VekUsb_hal_OpenDevice(infos[0], out, 1);
        FreeInfos(infos);
        return status;
    }
    // EXPECT_EQ does not stop the test, so a failed open returns null and the callers assert on
    // the pointer before using it.
    vekusb_hal_device_t* Open()
    {
        vekusb_hal_device_t* device = nullptr;
        EXPECT_EQ(OpenFirst(&device), 0u);
        return device;
    }

    WinUsbMachine machine;
    std::vector<std::unique_ptr<GenericDevice>> models;
};

// A device of each: one bound to WinUSB, one to the kernel driver.
TEST(WinUsbEnumeration, ListsOnlyTheDevicesBoundToWinUsb)
{
    WinUsbMachine winusb;
    emulator::kdriver::KernelDriverMachine kernel;
    ASSERT_TRUE(winusb.Plug(GenericDevice::MakeDevice("WINB0001")));
    ASSERT_TRUE(kernel.Plug(GenericDevice::MakeDevice("KERN0001")));
    auto infos = ListWinUsb();
    ASSERT_EQ(infos.size(), 1u);
    // The name is the interface path, which holds the serial in lower case: WINB0001 is found as
    // winb0001. It also contains the interface class under which the device was listed.
    EXPECT_NE(NameOf(infos[0]).find("winb0001"), std::string::npos);
    EXPECT_NE(NameOf(infos[0]).find(platform::kUsbDeviceInterfaceClass), std::string::npos);
    FreeInfos(infos);
}

// This test does not use the fixture, so it constructs no emulated machine. Listing must then give
// an empty result rather than fail.
TEST(WinUsbEnumeration, MachineWithoutWinUsbDevicesListsNothing) { EXPECT_TRUE(ListWinUsb().empty()); }

TEST_F(WinUsbFixture, DeviceInfosCompareCloneAndSurviveSerialisation)
{
    PlugGeneric("SER0001");
    PlugGeneric("SER0002");
    auto infos = ListWinUsb();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_NE(VekUsb_hal_CompareDeviceInfo(infos[0], infos[1]), 0);
    // The copy is an allocation of its own: it compares equal to its source but is freed
    // separately, while infos[1] stays valid for FreeInfos.
    vekusb_hal_devinfo_t* copy = VekUsb_hal_DuplicateDeviceInfo(infos[1]);
    EXPECT_EQ(VekUsb_hal_CompareDeviceInfo(copy, infos[1]), 0);
    VekUsb_hal_FreeDeviceInfo(copy);

    const uint32_t size = VekUsb_hal_GetDeviceInfoSize(infos[0]);
    // The image is the path plus 16 bytes, and the tag takes the first 8. For a path of n bytes,
    // cutting 16 leaves n bytes, which cannot hold both the tag and the whole path.
    ASSERT_EQ(size, NameOf(infos[0]).size() + 16);
    std::vector<uint8_t> image(size);
    VekUsb_hal_DeviceInfoToBuffer(infos[0], image.data());
    EXPECT_EQ(std::memcmp(image.data(), "VEKHALW1", 8), 0);
    vekusb_hal_devinfo_t* back = VekUsb_winusb_hal_DeserializeDeviceInfo(image.data(), size);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(VekUsb_hal_CompareDeviceInfo(back, infos[0]), 0);
    VekUsb_hal_FreeDeviceInfo(back);

    // Cut before the path's terminator, a wrong framing word, another tag.
    EXPECT_EQ(VekUsb_winusb_hal_DeserializeDeviceInfo(image.data(), size - 16), nullptr);
    std::vector<uint8_t> bad = image;
    bad[8] = 9;
    EXPECT_EQ(VekUsb_winusb_hal_DeserializeDeviceInfo(bad.data(), size), nullptr);
    bad = image;
    // Byte 6 is the W of VEKHALW1. The changed tag has the right length and framing, so the tag
    // alone causes the refusal.
    bad[6] = 'K';
    EXPECT_EQ(VekUsb_winusb_hal_DeserializeDeviceInfo(bad.data(), size), nullptr);
    // Twelve bytes hold the tag and only part of what follows it, so the length has to be checked
    // before the rest is read.
    EXPECT_EQ(VekUsb_winusb_hal_DeserializeDeviceInfo(image.data(), 12), nullptr);
    FreeInfos(infos);
}

TEST_F(WinUsbFixture, OpenInitialisesTheInterfaceAndCloseFreesIt)
{
    GenericDevice& model = PlugGeneric("OPN0001");
    vekusb_hal_device_t* device = Open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(machine.Driver().OpenInterfaces(model.Device()), 1u);
    // The handle API cached the device descriptor read through WinUSB.
    EXPECT_EQ(std::memcmp(VekUsb_hal_GetDeviceDescriptor(device), model.Device().Descriptors().Device().data(), 18), 0);
    // Close takes the address of the pointer and sets it to null, so the caller is not left with a
    // stale handle.
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(machine.Driver().OpenInterfaces(model.Device()), 0u);
    // One open and one close must give exactly one free; a second free of the same interface would
    // show up here as 2.
    EXPECT_EQ(machine.Driver().Frees(), 1u);
}

TEST_F(WinUsbFixture, FailingInitialiseReturnsTheSystemErrorAndReleasesEverything)
{
    GenericDevice& model = PlugGeneric("INI0001");
    // The injected failure is used up by one initialise: the second open in this test succeeds
    // without resetting it.
    machine.Driver().FailInitialize(platform::kErrorAccessDenied);
    // A non-null start value shows that the failing open itself writes null, so callers can test
    // the pointer as well as the status.
    vekusb_hal_device_t* device = reinterpret_cast<vekusb_hal_device_t*>(1);
    EXPECT_EQ(OpenFirst(&device), uint32_t(platform::kErrorAccessDenied));
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(machine.Driver().OpenInterfaces(model.Device()), 0u);
    // The file and mutex were released: the next open succeeds.
    device = Open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

TEST_F(WinUsbFixture, DescriptorsComeThroughTheInterface)
{
    GenericDevice& model = PlugGeneric("DSC0001");
    vekusb_hal_device_t* device = Open();
    ASSERT_NE(device, nullptr);
    const auto& set = model.Device().Descriptors();

    // The call takes no buffer length, so the array must be large enough for what is written. The
    // comparison covers the first ten bytes of configuration 0, although index 7 is asked for.
    uint8_t head[10] = {};
    ASSERT_EQ(VekUsb_hal_GetConfigurationDescriptor(device, 7, head), 0u);  // the index is not used
    EXPECT_EQ(std::memcmp(head, set.Configuration(0)->data(), 10), 0);

    // Byte 16 of a USB device descriptor is the index of the serial number string, and 0x0409 is
    // the language id of US English.
    const uint8_t serialIndex = set.Device()[16];
    const auto serial = set.String(serialIndex, 0x0409);
    ASSERT_TRUE(serial);
    uint8_t text[255] = {};
    uint32_t transferred = 0;
    ASSERT_EQ(VekUsb_hal_GetStringDescriptor(device, serialIndex, 0x0409, text, sizeof text, &transferred), 0u);
    EXPECT_EQ(transferred, serial->size());
    EXPECT_EQ(std::memcmp(text, serial->data(), serial->size()), 0);
    // Cut to the caller's length.
    ASSERT_EQ(VekUsb_hal_GetStringDescriptor(device, serialIndex, 0x0409, text, 4, &transferred), 0u);
    // A short buffer is not an error. The four bytes are the length byte, the type byte and the
    // first UTF-16 character, and the count reports what was copied, not the full length.
    EXPECT_EQ(transferred, 4u);
    // A string the device lacks: the system error of the failed read.
    EXPECT_EQ(VekUsb_hal_GetStringDescriptor(device, 200, 0x0409, text, sizeof text, &transferred),
              uint32_t(platform::kErrorGenFailure));
    // The previous read left 4 here, so the 0 shows that a failed read resets the count.
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

TEST_F(WinUsbFixture, VendorRequestsAreControlTransfersOfTheVendorType)
{
    GenericDevice& model = PlugGeneric("VND0001");
    vekusb_hal_device_t* device = Open();
    ASSERT_NE(device, nullptr);
    // Drops whatever was logged up to here, so that the single entry expected below is the
    // register write.
    model.Device().GetFirmware().Log().Clear();

    // OUT register write, then IN read back (0x64 wValue 33 / 34, address in wIndex).
    const uint8_t out[4] = {0x78, 0x56, 0x34, 0x12};
    ASSERT_EQ(VekUsb_VendorRequestOut(device, 0x64, 33, 0x10, out, sizeof out), 0u);
    // Registers travel least significant byte first: 78 56 34 12 becomes 0x12345678.
    EXPECT_EQ(model.Register(0x10), 0x12345678u);
    const auto log = model.Device().GetFirmware().Log().Entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].direction, emulator::Direction::Out);
    EXPECT_EQ(log[0].request, 0x64);
    EXPECT_EQ(log[0].index, 0x10);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>(out, out + 4));

    // The value is set in the model directly, not by a vendor write, so the IN path is checked
    // independently of the OUT path.
    model.SetRegister(0x20, 0xCAFEF00D);
    uint32_t read = 0, transferred = 0;
    // The four bytes land straight in a uint32_t, so the comparison below relies on a
    // little-endian host.
    ASSERT_EQ(VekUsb_VendorRequestIn(device, 0x64, 34, 0x20, &read, 4, &transferred), 0u);
    EXPECT_EQ(transferred, 4u);
    EXPECT_EQ(read, 0xCAFEF00Du);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

// What a request's failure reaches the caller as, through the handle API and
// through the request layer (which reads the device's last USB error after a
// stall).
TEST_F(WinUsbFixture, StallsMapToTheStallStatusOtherErrorsPassUnchanged)
{
    GenericDevice& model = PlugGeneric("STL0001");
    vekusb_hal_device_t* device = Open();
    ASSERT_NE(device, nullptr);
    auto& firmware = model.Device().GetFirmware();
    // The 7 is a marker: the failing request below has to overwrite it with 0.
    uint32_t word = 0, transferred = 7;

    // Makes the next matching request stall once. The last argument is the error the device then
    // reports for it. The handle API answers Status_Stall without passing that error on.
    firmware.FailTimes(RequestKey::In(0x43), 1, 0);
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x43, 0, 0, &word, 4, &transferred), Status_Stall);
    EXPECT_EQ(transferred, 0u);
    firmware.FailTimes(RequestKey::Out(0x53), 1, 0);
    EXPECT_EQ(VekUsb_hal_VendorRequestOut(device, 0x53, 0, 0, nullptr, 0), Status_Stall);

    // The same kind of stall, now with a device error set and sent through the request layer. That
    // layer asks the device for its last error and returns 0xA0100011 in place of Status_Stall.
    firmware.FailTimes(RequestKey::In(0x43), 1, 0xA0100011);
    EXPECT_EQ(VekUsb_VendorRequestIn(device, 0x43, 0, 0, &word, 4, &transferred), 0xA0100011u);

    // A device that does not answer is not a stall: the transfer times out, and the system error
    // reaches the caller without being mapped.
    firmware.Script(RequestKey::In(0x43), {emulator::Answer::NoResponse().Times(1)});
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x43, 0, 0, &word, 4, &transferred),
              uint32_t(platform::kErrorSemTimeout));

    // Arguments that do not fit a control transfer never reach the device.
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x43, 0, 0, nullptr, 4, &transferred), Status_InvalidParameter);
    // The length field of a control transfer has 16 bits, so 65535 is the largest size. 0x10000 is
    // one more and would wrap to 0 if it were merely cut down.
    std::vector<uint8_t> big(0x10000);
    EXPECT_EQ(VekUsb_hal_VendorRequestOut(device, 0x47, 2, 0, big.data(), uint32_t(big.size())),
              Status_InvalidParameter);

    // The handle outlives its device: requests now fail with the system error for a missing
    // device, yet the handle must still be closed, and closing succeeds.
    ASSERT_TRUE(machine.Unplug(model.DevicePtr()));
    EXPECT_EQ(VekUsb_hal_VendorRequestIn(device, 0x43, 0, 0, &word, 4, &transferred),
              uint32_t(platform::kErrorDeviceNotConnected));
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

TEST_F(WinUsbFixture, SlotsWithoutEffectSucceedAndQueriesAnswerZero)
{
    PlugGeneric("NOP0001");
    vekusb_hal_device_t* device = Open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(VekUsb_hal_LockMask(device, 0xFF), 0u);
    EXPECT_EQ(VekUsb_hal_CheckLockMask(device, 0xFF), 0u);
    EXPECT_EQ(VekUsb_hal_UnlockMask(device, 0xFF), 0u);
    EXPECT_EQ(VekUsb_hal_SetConfiguration(device, 0), 0u);
    // Success does not mean the setting took hold: the alternate queried below is still 0.
    EXPECT_EQ(VekUsb_hal_SetAlternateSetting(device, 0, 1, 1), 0u);
    EXPECT_EQ(VekUsb_hal_CyclePort(device), 0u);

    // Defined results over whatever the caller's variable held.
    uint8_t configuration = 0xAA, alternate = 0xAA;
    uint16_t status = 0xAAAA;
    EXPECT_EQ(VekUsb_hal_GetConfiguration(device, &configuration), 0u);
    EXPECT_EQ(VekUsb_hal_GetAlternateSetting(device, 0, &alternate), 0u);
    EXPECT_EQ(VekUsb_hal_GetStatus(device, &status), 0u);
    EXPECT_EQ(configuration, 0);
    EXPECT_EQ(alternate, 0);
    EXPECT_EQ(status, 0);
    // There is nowhere to store the 0, so a null pointer is refused even though the query itself
    // involves no device setting.
    EXPECT_EQ(VekUsb_hal_GetConfiguration(device, nullptr), Status_InvalidParameter);
    EXPECT_EQ(VekUsb_hal_GetStatus(device, nullptr), Status_InvalidParameter);

    // The WinUSB driver does not answer the kernel driver's version control.
    uint8_t major = 0, minor = 0;
    EXPECT_EQ(VekUsb_hal_GetDriverVersion(device, &major, &minor), uint32_t(platform::kErrorInvalidFunction));
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

TEST_F(WinUsbFixture, AcquisitionStatusPollAndPipesAreNotSupported)
{
    PlugGeneric("UNS0001");
    vekusb_hal_device_t* device = Open();
    ASSERT_NE(device, nullptr);
    vekusb_hal_isoch_loop_t* loop = nullptr;
    EXPECT_EQ(VekUsb_hal_StartIsochReadPipe(device, 0x81, &loop, 4, 8, 8, 100, 0, nullptr, nullptr, nullptr, nullptr,
                                            nullptr),
              Status_NotSupported);
    EXPECT_EQ(loop, nullptr);
    // This call returns the loop itself and no status, so null is the way it tells the caller that
    // polling is unavailable.
    EXPECT_EQ(VekUsb_hal_CreateStatusPollLoop(device), nullptr);
    vekusb_hal_pipe_t* pipe = nullptr;
    EXPECT_EQ(VekUsb_hal_OpenPipe(device, 0x81, &pipe), Status_NotSupported);
    EXPECT_EQ(pipe, nullptr);
    uint8_t count = 0, endpoints[4] = {};
    EXPECT_EQ(VekUsb_hal_GetEndpointList(device, 1, 0x80, &count, endpoints, 4), Status_NotSupported);
    uint8_t interfaceIndex = 0;
    EXPECT_EQ(VekUsb_hal_GetInterfaceOfEndpoint(device, 0x81, &interfaceIndex), Status_NotSupported);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

TEST_F(WinUsbFixture, RequestMutexIsSharedByEveryHandleOfTheDevice)
{
    PlugGeneric("MTX0001");
    // Both handles are open at the same time on one device, so an open handle does not keep a
    // second one out.
    vekusb_hal_device_t* a = Open();
    vekusb_hal_device_t* b = Open();
    ASSERT_TRUE(a && b);
    // Time now moves by Advance, so the five-second timeout can pass without five real seconds of
    // waiting. NowMs reads the same clock.
    platform::ScopedTestClock clock;
    ASSERT_EQ(VekUsb_hal_LockRequest(a, 0x41), 0u);
    const platform::Millis start = platform::NowMs();
    // LockRequest blocks while the other handle holds the mutex, so it runs on its own thread and
    // leaves this one free to move the clock.
    auto other = std::async(std::launch::async, [b] { return VekUsb_hal_LockRequest(b, 0x41); });
    // Each turn waits up to 1 ms of real time and then adds 50 ms of test time, so reaching 5000
    // ms takes about 100 turns. Advancing in small steps also works when the worker starts its
    // wait late.
    while (other.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        clock->Advance(50);
    EXPECT_EQ(other.get(), Status_RequestMutexTimeout);
    EXPECT_GE(platform::NowMs() - start, 5000);
    VekUsb_hal_UnlockRequest(a);
    // The timed-out attempt must leave nothing behind: once a has unlocked, b gets the mutex. The
    // task also unlocks it, so nothing is held when the handles close.
    auto now = std::async(std::launch::async, [b] {
        const uint32_t s = VekUsb_hal_LockRequest(b, 0x41);
        VekUsb_hal_UnlockRequest(b);
        return s;
    });
    EXPECT_EQ(now.get(), 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&a), 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&b), 0u);
}

TEST_F(WinUsbFixture, InterfaceCallsRefuseBadArguments)
{
    using namespace vek::winusb;
    PlugGeneric("ARG0001");
    uint8_t buffer[4] = {};
    uint32_t transferred = 9;
    // Both arguments are bad here, and the missing output pointer decides the error. With an
    // output pointer given, as in the next call, the invalid file decides it.
    EXPECT_EQ(WinUsb_Initialize(platform::kInvalidFile, nullptr), uint32_t(platform::kErrorInvalidParameter));
    WinUsbHandle handle = reinterpret_cast<WinUsbHandle>(1);
    EXPECT_EQ(WinUsb_Initialize(platform::kInvalidFile, &handle), uint32_t(platform::kErrorInvalidHandle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(WinUsb_Free(nullptr), uint32_t(platform::kErrorInvalidHandle));
    // The setup packet is well formed: 0xC0 is a vendor request to the device in the IN direction,
    // with length 4. The null handle is thus the sole reason for refusal, and the count still
    // drops from 9 to 0.
    EXPECT_EQ(WinUsb_ControlTransfer(nullptr, {0xC0, 0x43, 0, 0, 4}, buffer, 4, &transferred),
              uint32_t(platform::kErrorInvalidHandle));
    EXPECT_EQ(transferred, 0u);

    // Handles of another backend are not taken for this one's.
    vekusb_hal_device_t foreign{};
    EXPECT_EQ(VekUsb_winusb_hal_VendorRequestIn(&foreign, 0x43, 0, 0, buffer, 4, &transferred),
              Status_InvalidDeviceHandle);
    // The refused close must neither free the handle nor clear the pointer. Here the handle is a
    // local variable, so freeing it would corrupt memory.
    vekusb_hal_device_t* pointer = &foreign;
    EXPECT_EQ(VekUsb_winusb_hal_CloseDevice(&pointer), Status_InvalidDeviceHandle);
    EXPECT_EQ(pointer, &foreign);
}

// The handle API reaches this backend through the provider "WINUSB" and
// recognises its serialised device infos.
TEST_F(WinUsbFixture, ProviderWinUsbSelectsThisBackend)
{
    PlugGeneric("PRV0001");
    vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator("WINUSB");
    vekusb_hal_devinfo_t* info = VekUsb_hal_GetNextDeviceInfo(it);
    ASSERT_NE(info, nullptr);
    // The second call returning null proves that exactly one device was listed.
    EXPECT_EQ(VekUsb_hal_GetNextDeviceInfo(it), nullptr);
    VekUsb_hal_FreeDeviceListIterator(it);
    EXPECT_NE(NameOf(info).find("prv0001"), std::string::npos);

    std::vector<uint8_t> image(VekUsb_hal_GetDeviceInfoSize(info));
    VekUsb_hal_DeviceInfoToBuffer(info, image.data());
    // No provider is named here: the backend is recognised from the image itself, whose tag tells
    // the formats apart.
    vekusb_hal_devinfo_t* back = VekUsb_hal_DeviceInfoFromBufferSized(image.data(), uint32_t(image.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(VekUsb_hal_CompareDeviceInfo(back, info), 0);
    VekUsb_hal_FreeDeviceInfo(back);
    VekUsb_hal_FreeDeviceInfo(info);

    // The kernel driver's provider does not list it.
    vekusb_hal_iterator_t* kernel = VekUsb_hal_CreateDeviceListIterator(nullptr);
    EXPECT_EQ(VekUsb_hal_GetNextDeviceInfo(kernel), nullptr);
    VekUsb_hal_FreeDeviceListIterator(kernel);
}

// Transfers of several threads on one handle are served one at a time by the
// interface, each with its own answer.
TEST_F(WinUsbFixture, ConcurrentTransfersOnOneHandleEachGetTheirAnswer)
{
    GenericDevice& model = PlugGeneric("CON0001");
    vekusb_hal_device_t* device = Open();
    ASSERT_NE(device, nullptr);
    for (uint16_t r = 0; r < 4; ++r)
        model.SetRegister(r, 0x100u + r);
    // The service time keeps each request in the firmware for a while, so overlapping requests
    // would be noticed. The counter is reset after the open, so that it covers the workers'
    // requests.
    model.Device().GetFirmware().SetServiceTime(1);
    model.Device().GetFirmware().ResetOverlapCounter();
    std::vector<std::future<bool>> workers;
    for (uint16_t r = 0; r < 4; ++r) {
        // Register r holds 0x100 + r, so an answer delivered to the wrong thread shows as a wrong
        // value. After a first failure the && skips the remaining requests, and the result goes
        // back to the main thread to be checked there.
        workers.push_back(std::async(std::launch::async, [device, r] {
            bool ok = true;
            for (int i = 0; i < 10; ++i) {
                uint32_t value = 0, n = 0;
                ok = ok && VekUsb_hal_VendorRequestIn(device, 0x64, 34, r, &value, 4, &n) == 0 && n == 4 &&
                     value == 0x100u + r;
            }
            return ok;
        }));
    }
    for (auto& w : workers)
        EXPECT_TRUE(w.get());
    // Exactly 1 says two things: the counter saw the requests, and no two of them were in service
    // together.
    EXPECT_EQ(model.Device().GetFirmware().MaxInService(), 1u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
}

}  // namespace
