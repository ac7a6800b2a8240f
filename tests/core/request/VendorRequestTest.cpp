// The vendor-request layer against the generic device model behind the
// emulated kernel driver: status mapping, request encodings (checked in the
// device's request log), composite requests, derived functions, the
// known-device table, and the serialisation of requests across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/Status.h"
#include "core/hal/EmulatedMachine.h"
#include "core/request/VendorId.h"
#include "core/request/VendorRequest.h"
#include "emulator/Scenario.h"

namespace {

using namespace vek;
using emulator::Answer;
using emulator::Direction;
using emulator::LoggedRequest;
using emulator::RequestKey;
using emulator::generic::Destination;

// Sets just the code and the name; the remaining fields keep the defaults of Destination, so a
// test that needs an address, a version or a serial fills it in before AddDestination.
Destination Named(uint32_t code, const char* name)
{
    Destination d;
    d.code = code;
    d.name = name;
    return d;
}

emulator::generic::Headstage WithId(uint32_t id)
{
    emulator::generic::Headstage h;
    h.id = id;
    return h;
}

// Plugs one generic device with serial REQ0001 and keeps one open handle on it for each test. The
// tests steer the device through Fw() and model, call the layer through device, and then read what
// arrived from Entries(). The destinations are added in a fixed order that the tests rely on:
// index 0 is code 1 "USB", index 1 is 0x40 "FPGA", index 2 is 66 "FPGA2".
class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.PlugGeneric("REQ0001");
        Destination usb = Named(1, "USB");
        // Of the three destinations this one alone gets a target address, a unique id and a
        // serial. TargetAddressFallsBackForFpgaDestinations needs the other two without an
        // address, and the text tests read the serial "S-1".
        usb.targetAddress = 0x4000;
        usb.uniqueId = 77;
        usb.serial = "S-1";
        model->AddDestination(usb);
        Destination fpga = Named(0x40, "FPGA");
        fpga.version = 0x00030007;
        model->AddDestination(fpga);
        model->AddDestination(Named(66, "FPGA2"));
        // An ASSERT inside Reopen returns from Reopen alone. The wrapper turns its failure into an
        // end of SetUp as well, so that no test body runs on a handle that did not open.
        ASSERT_NO_FATAL_FAILURE(Reopen());
    }
    // The close is expected to succeed even when device is null, as closing a null handle returns
    // 0. A test that closes the handle itself therefore has to open a new one into device, or this
    // would close the old one twice.
    void TearDown() override { EXPECT_EQ(VekUsb_CloseDevice(device), 0u); }
    // Replaces the handle by a fresh one. Tests call it after changing something the layer learns
    // while opening, such as the cannot-stall flag; the old handle would go on with the earlier
    // value.
    void Reopen()
    {
        if (device)
            VekUsb_CloseDevice(device);
        vekusb_hal_devinfo_t* info = machine.InfoOf("REQ0001");
        // Starts at a non-zero value so that an open which never writes its status fails the check
        // below instead of passing as success.
        uint32_t status = 1;
        device = VekUsb_OpenDevice(info, &status, 0);
        VekUsb_hal_FreeDeviceInfo(info);
        ASSERT_EQ(status, 0u);
        ASSERT_NE(device, nullptr);
        // Opening sends requests of its own, such as the cannot-stall probe. Dropping them here
        // lets a test count from zero and take entry 0 as its own first request.
        Log().Clear();
    }
    emulator::Firmware& Fw() { return model->Device().GetFirmware(); }
    emulator::RequestLog& Log() { return Fw().Log(); }
    // Returns a copy, so a test's log is a snapshot: requests sent later do not appear in it and
    // Entries() has to be called again.
    std::vector<LoggedRequest> Entries() { return Log().Entries(); }

    vek::testing::EmulatedMachine machine;
    // Points at the model that PlugGeneric hands out by reference; nothing in the fixture frees
    // it.
    emulator::generic::GenericDevice* model = nullptr;
    vekusb_hal_device_t* device = nullptr;
};

// The expected log entry of an acknowledged OUT request, with wLength derived from the data so the
// two cannot disagree. A request that the device stalls has to be written out in full, as the
// RescanHeadstage row does.
LoggedRequest Out(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> data = {})
{
    // Taken before the data is moved into the entry, after which the vector's size could no longer
    // be relied on.
    const auto length = uint16_t(data.size());
    return {Direction::Out, request, value, index, length, std::move(data), emulator::Handshake::Ack};
}

// ---- status mapping ----

struct MappingCase {
    const char* name;
    // Stands for a device that acknowledges OUT requests even when they fail, so that an
    // acknowledgement alone does not prove success.
    bool cannotStall;
    bool isIn;
    bool stall;
    // The value the device holds as its last error before the request, whether or not the layer
    // goes on to read it.
    uint32_t lastError;
    uint32_t expected;
    // Whether a second request, the last-error query, is expected to follow the transfer.
    bool readsLastError;
};

// Runs each combination of direction, stall and cannot-stall flag, and checks both the mapped
// status and the number of requests. A stall fetches the last error and returns it; a stall with
// last error 0 becomes Status_LastUsbErrorMismatch, so it cannot pass for success. A plain success
// returns 0 without looking, even with 0xA0110015 still stored. With the cannot-stall flag an
// acknowledged OUT is looked up too: last error 0xA0230007 is returned as the status, 0 means
// success.
TEST_F(Requests, StatusMappingTable)
{
    const MappingCase cases[] = {
        {"IN stall with an error", false, true, true, 0xA0110015, 0xA0110015, true},
        {"IN stall without error", false, true, true, 0, Status_LastUsbErrorMismatch, true},
        {"IN success", false, true, false, 0xA0110015, 0, false},
        {"OUT stall with an error", false, false, true, 0xA0230007, 0xA0230007, true},
        {"OUT success", false, false, false, 0xA0230007, 0, false},
        {"OUT success, cannot stall, error", true, false, false, 0xA0230007, 0xA0230007, true},
        {"OUT success, cannot stall, no error", true, false, false, 0, 0, true},
        {"OUT refused, cannot stall", true, false, true, 0xA0230009, 0xA0230009, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->SetCannotStallOut(c.cannotStall);
        // The flag is picked up while the handle is opened, so the change to the model takes
        // effect for this row only through a new handle.
        ASSERT_NO_FATAL_FAILURE(Reopen());
        EXPECT_EQ(VekUsb_GetCannotStallOutRequests(device), c.cannotStall);
        Fw().ClearScripts();
        Fw().SetLastUsbError(c.lastError);
        // Both directions share request 0x47 and differ in wValue: a generic read goes out with 1,
        // a generic write with 2. The key has to match that, or the scripted answer would not be
        // used.
        const auto key = c.isIn ? RequestKey::In(0x47, 1) : RequestKey::Out(0x47, 2);
        Fw().Script(key, {c.stall ? Answer::Stall() : (c.isIn ? Answer::Value(5) : Answer::Ack())});
        uint8_t buffer[4] = {1, 2, 3, 4};
        const uint32_t status = c.isIn ? VekUsb_ReadGeneric(device, 1, buffer, 4) : VekUsb_WriteGeneric(device, 1, buffer, 4);
        EXPECT_EQ(status, c.expected);
        const auto log = Entries();
        // Counts the transfer itself plus at most one last-error read, so a lookup that is not
        // needed shows up as an extra entry.
        ASSERT_EQ(log.size(), c.readsLastError ? 2u : 1u);
        if (c.readsLastError) {
            EXPECT_EQ(log[1].request, 0x4E);
            EXPECT_EQ(log[1].value, 0x301);
        }
    }
}

// Covers a lookup that itself fails. After a stalled transfer the result stays Status_Stall, the
// status of the transfer, because no better code could be fetched.
TEST_F(Requests, FailingLastErrorReadKeepsTheTransferStatus)
{
    Fw().Script(RequestKey::In(0x47, 1), {Answer::Stall()});
    Fw().Script(RequestKey::In(0x4E, 0x301), {Answer::Stall()});
    uint8_t buffer[4];
    EXPECT_EQ(VekUsb_ReadGeneric(device, 1, buffer, 4), Status_Stall);
    // A cannot-stall OUT success whose error read fails reports the read's failure.
    model->SetCannotStallOut(true);
    Fw().ClearScripts();
    ASSERT_NO_FATAL_FAILURE(Reopen());
    // Scripted after the reopen, so that the stall meets the lookup after the write and not a
    // request made while opening.
    Fw().Script(RequestKey::In(0x4E, 0x301), {Answer::Stall()});
    EXPECT_EQ(VekUsb_WriteGeneric(device, 1, buffer, 4), Status_Stall);
}

// The forms that hand back the transfer's own status: a stall is told apart
// from the mapped result, whatever the device's last error reads.
TEST_F(Requests, ExFormsHandBackTheTransferStatus)
{
    // Here expected is the mapped result and stalled is what the raw transfer status must show. In
    // the first row both matter: the mapped result is Status_LastUsbErrorMismatch, which alone
    // does not say that the device stalled, while raw does.
    struct Case {
        const char* name;
        bool isIn;
        Answer answer;
        uint32_t lastError;
        uint32_t expected;
        bool stalled;
    };
    const Case cases[] = {
        {"IN stall, last error 0", true, Answer::Stall(), 0, Status_LastUsbErrorMismatch, true},
        {"IN stall with a code", true, Answer::Stall(), 0xA0220036, 0xA0220036, true},
        {"IN answered", true, Answer::Value(5), 0xA0220036, 0, false},
        {"OUT stall with a code", false, Answer::Stall(), 0xA0230007, 0xA0230007, true},
        {"OUT acknowledged", false, Answer::Ack(), 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fw().ClearScripts();
        Fw().SetLastUsbError(c.lastError);
        const auto key = c.isIn ? RequestKey::In(0x47, 1) : RequestKey::Out(0x47, 2);
        Fw().Script(key, {c.answer});
        uint8_t buffer[4] = {};
        uint32_t raw = 0x12345678;
        uint32_t n = 0;
        const uint32_t status = c.isIn ? VekUsb_VendorRequestInEx(device, 0x47, 1, 0, buffer, 4, &n, &raw)
                                       : VekUsb_VendorRequestOutEx(device, 0x47, 2, 0, buffer, 4, &raw);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(VekUsb_RequestStalled(raw), c.stalled);
    }
    // Nothing sent: the transfer status reads 0.
    uint32_t raw = 7;
    EXPECT_EQ(VekUsb_VendorRequestInEx(nullptr, 0x47, 1, 0, nullptr, 0, nullptr, &raw), Status_InvalidDeviceHandle);
    EXPECT_EQ(raw, 0u);
    EXPECT_FALSE(VekUsb_RequestStalled(raw));
}

// Checks that the probe is one 0x4E query with wValue 0x304 on the maker's device, and that
// opening a device from the known-device table sends it nothing at all. Such a device may not
// understand the maker's requests, so its destinations are answered on the host side.
TEST_F(Requests, StallProbeOnlyAsksTheMakersDevices)
{
    EXPECT_EQ(Log().Count(RequestKey::In(0x4E, 0x304)), 0u);  // cleared after the open
    Log().Clear();
    EXPECT_EQ(VekUsb_ProbeCannotStallOutRequests(device), 0u);
    EXPECT_EQ(Log().Count(RequestKey::In(0x4E, 0x304)), 1u);

    // Vendor, product and bcdDevice match row 1 of the known-device table, as KnownDeviceRows
    // confirms. That match is what gives this device its single destination "USB" with code 1.
    emulator::DescriptorBuilder b(0x04B4, 0x8613, 0xA001);
    b.Strings("Boot", "Loader", "BOOT01");
    b.Configuration(1).Interface(0).Alternate(0).Endpoint(0x81, emulator::TransferType::Bulk, 512);
    auto boot = std::make_shared<emulator::EmulatedDevice>(b.Build());
    ASSERT_TRUE(machine.Plug(boot));
    vekusb_hal_devinfo_t* info = machine.InfoOf("BOOT01");
    uint32_t status = 1;
    vekusb_hal_device_t* other = VekUsb_OpenDevice(info, &status, 0);
    VekUsb_hal_FreeDeviceInfo(info);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(boot->GetFirmware().Log().Size(), 0u);
    // Destination queries of a known device come from the table, without a request.
    EXPECT_EQ(VekUsb_GetNumDestinations(other), 1u);
    EXPECT_EQ(VekUsb_GetDestinationCode(other, 0), 1u);
    // The table row holds one destination, so index 1 is already past the end and gives the
    // not-found code.
    EXPECT_EQ(VekUsb_GetDestinationCode(other, 1), 0xFFFFFFFFu);
    // The lookup ignores case: "usb" finds the entry named "USB".
    EXPECT_EQ(VekUsb_GetDestinationByName(other, "usb"), 1u);
    char name[16];
    EXPECT_EQ(VekUsb_GetDestinationNameByIndex(other, 0, name, sizeof name), 0u);
    EXPECT_STREQ(name, "USB");
    EXPECT_EQ(VekUsb_GetDestinationNameByIndex(other, 3, name, sizeof name), Status_InvalidParameter);
    // A refused query still empties the caller's buffer, so the "USB" left by the call before
    // cannot be mistaken for an answer.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(VekUsb_GetDestinationNameByCode(other, 0x82, name, sizeof name), Status_InvalidParameter);
    EXPECT_EQ(boot->GetFirmware().Log().Size(), 0u);
    EXPECT_EQ(VekUsb_CloseDevice(other), 0u);
}

// ---- open with a lock mask ----

TEST_F(Requests, OpenWithHeldLockMaskFailsAndLeavesNothingOpen)
{
    // The fixture's handle was opened with mask 0. It is replaced by one that holds bits 0 and 2,
    // and TearDown later closes that one.
    EXPECT_EQ(VekUsb_CloseDevice(device), 0u);
    vekusb_hal_devinfo_t* info = machine.InfoOf("REQ0001");
    uint32_t status = 1;
    device = VekUsb_OpenDevice(info, &status, 0x5);
    ASSERT_EQ(status, 0u);
    // Mask 0x4 shares bit 2 with the held 0x5, so the open is refused with a null handle.
    vekusb_hal_device_t* second = VekUsb_OpenDevice(info, &status, 0x4);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(status, Status_DeviceLocked);
    // Mask 0x2 shares no bit with 0x5, so a second handle is allowed and the driver holds 0x5 |
    // 0x2 = 0x7. The status pointer may be null. Closing this handle gives back its own bit alone,
    // which leaves 0x5.
    second = VekUsb_OpenDevice(info, nullptr, 0x2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(machine.Driver().HeldLockMask(model->Device()), 0x7u);
    EXPECT_EQ(VekUsb_CloseDevice(second), 0u);
    EXPECT_EQ(machine.Driver().HeldLockMask(model->Device()), 0x5u);
    // Freed last because the same device info serves all three opens.
    VekUsb_hal_FreeDeviceInfo(info);
    EXPECT_EQ(VekUsb_CloseDevice(nullptr), 0u);
}

// ---- encodings ----

struct EncodingCase {
    const char* name;
    std::function<uint32_t(vekusb_hal_device_t*)> call;
    // Compared with the first logged request alone; a last-error read that follows a stall is not
    // part of the comparison.
    LoggedRequest first;
};

TEST_F(Requests, RequestEncodings)
{
    // Passed as 16-bit characters, so each letter appears in the data as two bytes, low byte
    // first.
    const uint16_t ab[] = {'A', 'B'};
    const uint32_t one = 5;
    // Multi-byte fields travel low byte first. A 32-bit memory address is split: 0x12345678 puts
    // 0x1234 in wValue and 0x78, 0x56 ahead of the payload, so three bytes of data give a length
    // of 5. Register 0x10 fits wIndex and uses request 0x64, while 0x12345 needs 0x6A with 1 in
    // wValue and 0x2345 in wIndex. The transformer number is added to the request code: 2 gives
    // 0x5B and 6 gives 0x5F. The serial number is followed by its complement, 0xEDCBA987.
    const std::vector<EncodingCase> cases = {
        {"SendStart 3 start", [](auto* d) { return VekUsb_SendStart(d, 3, true, 0xAABBCCDD); },
         Out(0x18, 7, 0, {0xDD, 0xCC, 0xBB, 0xAA})},
        {"SendStop 0x13 no stop", [](auto* d) { return VekUsb_SendStop(d, 0x13, false, 1, 0x22); },
         Out(0x19, 6, 0x22, {1, 0, 0, 0})},
        {"SetTransformer 2", [](auto* d) { return VekUsb_SetTransformer(d, 2, true); }, Out(0x5B, 48, 1)},
        {"SetTransformer 6 off", [](auto* d) { return VekUsb_SetTransformer(d, 6, false); }, Out(0x5F, 48, 0)},
        {"WriteMemoryBlock", [](auto* d) { const uint8_t b[3] = {1, 2, 3}; return VekUsb_WriteMemoryBlock(d, 1, 0x12345678, b, 3); },
         Out(0x50, 0x1234, 1, {0x78, 0x56, 1, 2, 3})},
        {"WriteToFlash", [](auto* d) { return VekUsb_WriteToFlash(d, 1, 0xFFF00000, 0x100); },
         Out(0x51, 0, 1, {0, 0, 0xF0, 0xFF, 0, 1, 0, 0, 0, 0})},
        {"CommitMemory", [](auto* d) { return VekUsb_CommitMemory(d, 0, 512); },
         Out(0x54, 0, 0, {0, 0, 0, 0, 0, 2, 0, 0, 0, 0})},
        {"SetSerialNumber", [](auto* d) { return VekUsb_SetSerialNumber(d, 0x12345678); },
         Out(0x64, 17, 0, {0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED})},
        {"WriteRegister 16-bit", [&](auto* d) { return VekUsb_WriteRegister(d, 0x10, &one, 1); },
         Out(0x64, 33, 0x10, {5, 0, 0, 0})},
        {"WriteRegister 32-bit", [&](auto* d) { return VekUsb_WriteRegister(d, 0x12345, &one, 1); },
         Out(0x6A, 1, 0x2345, {5, 0, 0, 0})},
        {"WriteRegisterTimeSlot 6", [&](auto* d) { return VekUsb_WriteRegisterTimeSlot(d, 0x20, &one, 1, 6); },
         Out(0x64, 50, 0x20, {5, 0, 0, 0})},
        {"ResetEndpointFifo", [](auto* d) { return VekUsb_ResetEndpointFifo(d, 2); }, Out(0x58, 17, 2)},
        {"CypressRamExecute", [](auto* d) { return VekUsb_CypressRamExecute(d, 0xE600); }, Out(0xA0, 0xE600, 0)},
        {"ChangeSerialNumber", [&](auto* d) { return VekUsb_ChangeSerialNumber(d, ab, 2); },
         Out(0x55, 0, 0, {'A', 0, 'B', 0})},
        {"SendRequest56", [](auto* d) { return VekUsb_SendRequest56(d); }, Out(0x56, 33, 0)},
        {"MultibootSelectImage", [](auto* d) { return VekUsb_MultibootSelectImage(d, 2); }, Out(0x41, 19, 2)},
        {"Coldstart", [](auto* d) { return VekUsb_Coldstart(d, 1); }, Out(0x53, 0, 1)},
        {"RescanHeadstage", [](auto* d) { return VekUsb_RescanHeadstage(d, 1); },
         {Direction::Out, 0x41, 36, 1, 0, {}, emulator::Handshake::Stall}},
        {"SetFirmwareReadLength", [](auto* d) { return VekUsb_SetFirmwareReadLength(d, 0x40, 300); },
         Out(0x60, 0, 0x40, {0x2C, 1, 0, 0})},
        {"PrepareDestinationUpload", [](auto* d) { return VekUsb_PrepareDestinationUpload(d, 0x40); }, Out(0x62, 0, 0x40)},
        {"SetDestinationSerialNumber", [](auto* d) { return VekUsb_SetDestinationSerialNumber(d, 1, "X9", 2); },
         Out(0x41, 8, 1, {'X', '9'})},
    };
    for (const auto& c : cases) {
        Log().Clear();
        // The result is ignored on purpose: the test is about what goes out, and some of these
        // requests, such as RescanHeadstage, are stalled by the model.
        c.call(device);
        const auto log = Entries();
        ASSERT_FALSE(log.empty()) << c.name;
        EXPECT_EQ(log[0], c.first) << c.name << ": request 0x" << std::hex << int(log[0].request) << " wValue "
                                   << log[0].value << " wIndex " << log[0].index;
    }
}

// The expected setup fields of an IN request. There is no data member, since an IN request carries
// nothing to the device; length is what the host asks for, not what comes back.
struct InCase {
    const char* name;
    std::function<uint32_t(vekusb_hal_device_t*)> call;
    uint8_t request;
    uint16_t value, index, length;
};

TEST_F(Requests, InRequestEncodings)
{
    uint32_t v = 0;
    uint8_t buffer[64];
    char text[32];
    // Most rows place the destination or address in wIndex. ReadFirmwareBlock packs more: offset
    // 0x0A1234 is split into 0x1234 for wValue and 0x0A for the high byte of wIndex, above
    // destination 3, which gives 0x0A03. ReadRegister32 sends 0x23456 as wValue 2, the fixed read
    // code and the upper half at once being one number here, and wIndex 0x3456. The serial number
    // asks for 8 bytes, the number and its complement.
    const std::vector<InCase> cases = {
        {"NumDestinations", [&](auto* d) { return VekUsb_GetNumDestinationsRequest(d, &v); }, 0x41, 0, 0, 4},
        {"CodeByIndex", [&](auto* d) { return VekUsb_GetDestinationCodeByIndex(d, 2, &v); }, 0x41, 1, 2, 4},
        {"NameByIndex", [&](auto* d) { return VekUsb_GetDestinationNameByIndexRequest(d, 1, text, 32); }, 0x41, 2, 1, 32},
        {"NameByCode", [&](auto* d) { return VekUsb_GetDestinationNameByCodeRequest(d, 0x40, text, 32); }, 0x41, 3, 0x40, 32},
        {"TargetAddress", [&](auto* d) { return VekUsb_GetDestinationTargetAddressRequest(d, 1, &v); }, 0x41, 4, 1, 4},
        {"UniqId", [&](auto* d) { return VekUsb_GetDestinationUniqId(d, 1, &v); }, 0x41, 5, 1, 4},
        {"DestinationSerial", [&](auto* d) { return VekUsb_GetDestinationSerialNumber(d, 1, text, 20); }, 0x41, 8, 1, 20},
        {"SerialMin", [&](auto* d) { return VekUsb_GetDestinationSerialNumberMinLength(d, 1, &v); }, 0x41, 9, 1, 4},
        {"SerialMax", [&](auto* d) { return VekUsb_GetDestinationSerialNumberMaxLength(d, 1, &v); }, 0x41, 10, 1, 4},
        {"ImageId", [&](auto* d) { return VekUsb_MultibootGetImageId(d, 3, buffer, 16); }, 0x41, 17, 3, 16},
        {"SelectedImage", [&](auto* d) { return VekUsb_MultibootGetSelectedImage(d, &v); }, 0x41, 18, 0, 4},
        {"CypressImageId", [&](auto* d) { return VekUsb_MultibootGetCypressImageId(d, 1, &v); }, 0x41, 20, 1, 4},
        {"HeadstagePresent", [&](auto* d) { return VekUsb_GetHeadstagePresent(d, 1, &v); }, 0x41, 34, 1, 4},
        {"HeadstageActive", [&](auto* d) { return VekUsb_GetHeadstageActive(d, 1, &v); }, 0x41, 35, 1, 4},
        {"FunctionId", [&](auto* d) { return VekUsb_GetFunctionId(d, 4, &v); }, 0x41, 48, 4, 4},
        {"FirmwareVersion", [&](auto* d) { return VekUsb_GetFirmwareVersion(d, 0x40, &v); }, 0x43, 0, 0x40, 4},
        {"HardwareRevision", [&](auto* d) { return VekUsb_GetHardwareRevision(d, text, 32); }, 0x44, 0, 0, 32},
        {"ReadGeneric", [&](auto* d) { return VekUsb_ReadGeneric(d, 1, buffer, 8); }, 0x47, 1, 1, 8},
        {"QueryValue", [&](auto* d) { return VekUsb_QueryValue(d, 0x141, 2, &v); }, 0x4E, 0x141, 2, 4},
        {"FlashReadCommand", [&](auto* d) { return VekUsb_GetXilinxFlashReadCommand(d, 0x40, &v); }, 0x4E, 0x202, 0x40, 4},
        {"LastUsbError", [&](auto* d) { return VekUsb_GetLastUsbError(d, &v); }, 0x4E, 0x301, 0, 4},
        {"PreferredAlternate", [&](auto* d) { return VekUsb_GetPreferredAlternateSetting(d, &v, 2); }, 0x4E, 0x303, 2, 4},
        {"ReadFirmwareData", [&](auto* d) { return VekUsb_ReadFirmwareData(d, 0x40, buffer, 64); }, 0x60, 0, 0x40, 64},
        {"ReadFirmwareBlock", [&](auto* d) { return VekUsb_ReadFirmwareBlock(d, 3, 0x0A1234, buffer, 16); }, 0x61, 0x1234, 0x0A03, 16},
        {"MemorySize", [&](auto* d) { return VekUsb_GetDestinationMemorySize(d, 1, &v); }, 0x63, 0, 1, 4},
        {"TestMemoryWrite", [&](auto* d) { return VekUsb_TestMemoryWrite(d, 7, &v); }, 0x64, 1, 7, 4},
        {"TestMemoryRead", [&](auto* d) { return VekUsb_TestMemoryReadAndCheck(d, 7, &v); }, 0x64, 2, 7, 4},
        {"SerialNumber", [&](auto* d) { return VekUsb_GetSerialNumber(d, &v); }, 0x64, 18, 0, 8},
        {"ReadRegisterTimeSlot 3", [&](auto* d) { return VekUsb_ReadRegisterTimeSlot(d, 0x30, &v, 1, 3); }, 0x64, 67, 0x30, 4},
        {"ReadRegister32", [&](auto* d) { return VekUsb_ReadRegister32(d, 0x23456, &v, 1); }, 0x6A, 2, 0x3456, 4},
        {"Read512", [&](auto* d) { uint8_t b[512]; return VekUsb_Read512ByteBlock(d, b); }, 0x75, 0, 0, 512},
        {"CypressRamRead", [&](auto* d) { return VekUsb_CypressRamRead(d, 0x0E600, buffer, 8); }, 0xA0, 0xE600, 0, 8},
    };
    for (const auto& c : cases) {
        Log().Clear();
        c.call(device);
        const auto log = Entries();
        ASSERT_FALSE(log.empty()) << c.name;
        EXPECT_EQ(log[0].direction, Direction::In) << c.name;
        EXPECT_EQ(log[0].request, c.request) << c.name;
        EXPECT_EQ(log[0].value, c.value) << c.name;
        EXPECT_EQ(log[0].index, c.index) << c.name;
        EXPECT_EQ(log[0].length, c.length) << c.name;
    }
}

// Arguments that do not fit their request field must be refused before sending, because cutting
// them down would address something else on the device. The empty log at the end proves that none
// of these calls reached it.
TEST_F(Requests, ArgumentsOutsideTheirRequestAreRefusedUnsent)
{
    uint8_t buffer[16];
    // The offset has 24 bits of room: 16 in wValue and 8 in the high byte of wIndex. 0x1000000 is
    // the first value that needs a 25th.
    EXPECT_EQ(VekUsb_ReadFirmwareBlock(device, 3, 0x1000000, buffer, 16), Status_ParameterOutOfRange);
    EXPECT_EQ(VekUsb_ReadFirmwareBlock(device, 3, 0xFFFFFFFF, buffer, 16), Status_ParameterOutOfRange);
    // The request code is 0x59 plus the number, so 7 would become 0x60, the firmware read-length
    // request, instead of a transformer request.
    EXPECT_EQ(VekUsb_SetTransformer(device, 7, true), Status_ParameterOutOfRange);
    EXPECT_EQ(VekUsb_SetTransformer(device, 0x47, true), Status_ParameterOutOfRange);  // would be 0xA0
    std::vector<uint8_t> big(257);
    // A memory block carries at most 256 bytes of payload; UploadMemory cuts longer data into
    // pieces of that size.
    EXPECT_EQ(VekUsb_WriteMemoryBlock(device, 0, 0, big.data(), 257), Status_InvalidParameter);
    const uint32_t value = 1;
    // The time-slot form has no 32-bit variant to fall back on here, so an address beyond wIndex
    // is refused, unlike in WriteRegister.
    EXPECT_EQ(VekUsb_WriteRegisterTimeSlot(device, 0x10000, &value, 1, 0), Status_ParameterOutOfRange);
    std::vector<uint8_t> huge(0x10000);
    // wLength has 16 bits, in which 0x10000 would wrap to 0.
    EXPECT_EQ(VekUsb_ReadGeneric(device, 1, huge.data(), 0x10000), Status_InvalidParameter);
    EXPECT_EQ(Log().Size(), 0u);
}

// ---- composite requests ----

TEST_F(Requests, CypressRamWriteGoesInPiecesOf4096)
{
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    EXPECT_EQ(VekUsb_CypressRamWrite(device, 0x1000, data.data(), uint32_t(data.size())), 0u);
    const auto log = Entries();
    ASSERT_EQ(log.size(), 3u);
    // 10000 bytes make 4096 + 4096 + 1808. Each piece's wValue is the start address plus the bytes
    // already sent, so 0x1000 is followed by 0x2000 and 0x3000.
    const std::pair<uint16_t, uint16_t> pieces[] = {{0x1000, 4096}, {0x2000, 4096}, {0x3000, 1808}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].request, 0xA0);
        EXPECT_EQ(log[i].value, pieces[i].first);
        EXPECT_EQ(log[i].index, 0);
        EXPECT_EQ(log[i].length, pieces[i].second);
    }
    EXPECT_EQ(model->CypressRam(0x1000, 10000), data);
    EXPECT_EQ(VekUsb_CypressRamWrite(device, 0x1000, nullptr, 0), 0u);
    // Still the three entries from before: an empty write succeeds without a request, and its null
    // data pointer is accepted.
    EXPECT_EQ(Log().Size(), 3u);

    // The first failure ends the write.
    Log().Clear();
    Fw().Script(RequestKey::Out(0xA0, 0x2000), {Answer::Stall(0xA0110001)});
    EXPECT_EQ(VekUsb_CypressRamWrite(device, 0x1000, data.data(), uint32_t(data.size())), 0xA0110001u);
    // The first piece and the stalled second one; the third at 0x3000 is not sent.
    EXPECT_EQ(Log().Count(RequestKey::Out(0xA0)), 2u);
}

TEST_F(Requests, UploadMemoryReportsProgressAndStopsAtTheFirstFailure)
{
    std::vector<uint8_t> data(600);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    std::vector<int> progress;
    // Captures nothing, so it converts to the plain function pointer the callback needs; the
    // vector reaches it through the context pointer.
    auto record = [](void* context, int percent) { static_cast<std::vector<int>*>(context)->push_back(percent); };
    EXPECT_EQ(VekUsb_UploadMemory(device, 1, data.data(), 600, 0x20000, record, &progress), 0u);
    // One report before the first block and one after each: 256 * 100 / 600 = 42, 512 * 100 / 600
    // = 85, then 100 after the last 88 bytes. The division rounds down.
    EXPECT_EQ(progress, (std::vector<int>{0, 42, 85, 100}));
    EXPECT_EQ(model->Memory(1, 0x20000, 600), data);
    const auto log = Entries();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].value, 2);  // address 0x20200 >> 16
    EXPECT_EQ(log[2].data[0] | (log[2].data[1] << 8), 0x0200);

    progress.clear();
    EXPECT_EQ(VekUsb_UploadMemory(device, 1, nullptr, 0, 0, record, &progress), 0u);
    // With nothing to upload the opening 0 is the sole report, so a caller cannot wait for 100 as
    // the sign of completion.
    EXPECT_EQ(progress, (std::vector<int>{0}));

    progress.clear();
    // Accepts the first block and stalls the second. The failed block makes no report, so progress
    // ends at 42 and the code of the stall is returned.
    Fw().Script(RequestKey::Out(0x50), {Answer::Ack().Times(1), Answer::Stall(0xA0100011)});
    EXPECT_EQ(VekUsb_UploadMemory(device, 1, data.data(), 600, 0, record, &progress), 0xA0100011u);
    EXPECT_EQ(progress, (std::vector<int>{0, 42}));
}

TEST_F(Requests, UploadPercentageHoldsAboveFortyThreeMegabytes)
{
    // 50 MB: in 32 bits (length - remaining) * 100 wraps past 42.9 MB.
    constexpr uint32_t kLength = 50'000'000;
    std::vector<uint8_t> data(kLength, 0x5A);
    Fw().Script(RequestKey::Out(0x50), {Answer::Ack()});
    // The upload sends 195313 requests; the small capacity keeps the log from holding a copy of
    // them all.
    Log().SetCapacity(16);
    std::vector<int> progress;
    auto record = [](void* context, int percent) { static_cast<std::vector<int>*>(context)->push_back(percent); };
    ASSERT_EQ(VekUsb_UploadMemory(device, 1, data.data(), kLength, 0, record, &progress), 0u);
    // 50,000,000 bytes in blocks of 256 are 195312.5, rounded up to 195313, plus the report of 0
    // at the start.
    ASSERT_EQ(progress.size(), 1 + (kLength + 255) / 256);
    for (size_t i = 1; i < progress.size(); ++i) {
        // The last block is half full, so i * 256 would overshoot the length by 128 bytes and has
        // to be capped.
        const uint64_t done = std::min<uint64_t>(uint64_t(i) * 256, kLength);
        ASSERT_EQ(progress[i], int(done * 100 / kLength)) << i;
    }
}

// A device may answer with fewer words than asked. The read then asks again for the rest: of 16
// bytes 8 arrive, so the second request is for 8. Because wIndex does not advance, all four values
// come from register 0x1234.
TEST_F(Requests, RegisterReadIsRepeatedForTheMissingWords)
{
    model->SetRegister(0x1234, 0xCAFE0001);
    model->SetRegisterWordsPerAnswer(2);
    uint32_t values[4] = {};
    EXPECT_EQ(VekUsb_ReadRegister(device, 0x1234, values, 4), 0u);
    for (uint32_t v : values)
        EXPECT_EQ(v, 0xCAFE0001u);
    auto log = Entries();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].index, 0x1234);
    EXPECT_EQ(log[0].length, 16);
    EXPECT_EQ(log[1].value, 34);
    EXPECT_EQ(log[1].index, 0x1234);  // the same wIndex again
    EXPECT_EQ(log[1].length, 8);

    // An answer without a whole word ends the read.
    Log().Clear();
    // Three bytes hold no complete word, so repeating would make no progress; the read ends with
    // an error after one request.
    Fw().Script(RequestKey::In(0x64, 34), {Answer::Pass().Short(3)});
    EXPECT_EQ(VekUsb_ReadRegister(device, 0x1234, values, 4), Status_ErrorShortTransfer);
    EXPECT_EQ(Log().Size(), 1u);
    // Reading no words is a success without a request, as the unchanged log size shows.
    EXPECT_EQ(VekUsb_ReadRegister(device, 0x1234, values, 0), 0u);
    EXPECT_EQ(Log().Size(), 1u);

    // The 32-bit form for addresses from 0x10000 on: one request.
    Fw().ClearScripts();
    // With 0 the model no longer cuts its answers, so the read below is complete after one
    // request.
    model->SetRegisterWordsPerAnswer(0);
    model->SetRegister(0x23456, 42);
    Log().Clear();
    EXPECT_EQ(VekUsb_ReadRegister(device, 0x23456, values, 1), 0u);
    EXPECT_EQ(values[0], 42u);
    log = Entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, 0x6A);
}

TEST_F(Requests, RegistersRoundTripInEveryForm)
{
    const uint32_t written[3] = {1, 2, 3};
    uint32_t read[3] = {};
    EXPECT_EQ(VekUsb_WriteRegister(device, 0x40, written, 1), 0u);
    EXPECT_EQ(model->Register(0x40), 1u);
    EXPECT_EQ(VekUsb_WriteRegister32(device, 0x50000, written + 2, 1), 0u);
    EXPECT_EQ(model->Register(0x50000), 3u);
    // Time slots have storage of their own in the model: slot 2 of register 0x40 takes the 2 that
    // the plain register, written with 1 above, is not asked for.
    EXPECT_EQ(VekUsb_WriteRegisterTimeSlot(device, 0x40, written + 1, 1, 2), 0u);
    EXPECT_EQ(model->TimeSlotRegister(2, 0x40), 2u);
    EXPECT_EQ(VekUsb_ReadRegisterTimeSlot(device, 0x40, read, 1, 2), 0u);
    EXPECT_EQ(read[0], 2u);
    // The port index comes from register 8, from the bits above the low byte: 0x100 gives port 1.
    // The preset 9 shows that the call wrote the result.
    model->SetRegister(8, 0x100);
    uint32_t port = 9;
    EXPECT_EQ(VekUsb_GetUsbPortIndex(device, &port), 0u);
    EXPECT_EQ(port, 1u);
}

// ---- derived functions ----

TEST_F(Requests, TargetAddressFallsBackForFpgaDestinations)
{
    struct Case {
        uint32_t destination;
        uint32_t status;
        uint32_t address;
    };
    // Destination 1 has an address in the model; for the others the query stalls and a built-in
    // address takes over with status 0. 0x142 gets the same 0xC000 as 66, with which it shares the
    // low byte 0x42. For 71 there is no built-in address, so the error is returned and the
    // caller's value stays.
    const Case cases[] = {
        {1, 0, 0x4000},                                   // the device answers
        {64, 0, 0},          {65, 0, 0x8000},  {66, 0, 0xC000}, {67, 0, 0x9000},
        {68, 0, 0xA000},     {69, 0, 0xD000},  {70, 0, 0xE000}, {0x142, 0, 0xC000},
        {71, Status_LastUsbErrorMismatch, 0xDEAD},
    };
    for (const auto& c : cases) {
        // Preset to a value no row expects as an address, which tells an untouched result from the
        // valid address 0 of destination 64.
        uint32_t address = 0xDEAD;
        EXPECT_EQ(VekUsb_GetDestinationTargetAddress(device, c.destination, &address), c.status) << c.destination;
        EXPECT_EQ(address, c.address) << c.destination;
    }
}

// For the maker's device the count, codes and names are queried from the device, not from the
// table. Lookup by name walks the indexes and compares without regard to case; 0xFFFFFFFF means
// not found.
TEST_F(Requests, MakerDestinationsComeFromTheDevice)
{
    EXPECT_EQ(VekUsb_GetNumDestinations(device), 3u);
    EXPECT_EQ(VekUsb_GetDestinationCode(device, 1), 0x40u);
    EXPECT_EQ(VekUsb_GetDestinationByName(device, "fpga"), 0x40u);
    EXPECT_EQ(VekUsb_GetDestinationByName(device, "nothing"), 0xFFFFFFFFu);
    char name[16];
    EXPECT_EQ(VekUsb_GetDestinationNameByCode(device, 66, name, sizeof name), 0u);
    EXPECT_STREQ(name, "FPGA2");
    // A stalled name query is an empty name.
    Fw().Script(RequestKey::In(0x41, 2), {Answer::Stall()});
    std::strcpy(name, "old");
    EXPECT_EQ(VekUsb_GetDestinationNameByIndex(device, 0, name, sizeof name), 0u);
    EXPECT_STREQ(name, "");
    // Names whose query fails are skipped in the scan.
    Fw().ClearScripts();
    // Here the stall carries a real error code and is limited to index 0. The scan passes over it
    // and still reaches FPGA2 at index 2.
    Fw().Script(RequestKey::In(0x41, 2, 0), {Answer::Stall(0xA0100002)});
    EXPECT_EQ(VekUsb_GetDestinationByName(device, "FPGA2"), 66u);
    // A device reporting an absurd count is scanned no further than the table size.
    Fw().ClearScripts();
    Fw().Script(RequestKey::In(0x41, 0), {Answer::Value(0xFFFFFFFF)});
    Log().Clear();
    EXPECT_EQ(VekUsb_GetDestinationByName(device, "nothing"), 0xFFFFFFFFu);
    // Without the bound, a reported count of 0xFFFFFFFF would turn one lookup into billions of
    // requests.
    EXPECT_LE(Log().Count(RequestKey::In(0x41, 2)), vek::request::kMaxDestinations);
}

TEST_F(Requests, TextsAreTerminatedWithinTheCallersBuffer)
{
    model->SetHardwareRevision(std::vector<uint8_t>(40, 'R'));  // no terminator from the device
    char revision[32];
    // Filled with a non-zero letter so that a terminator found later must have been written by the
    // call.
    std::memset(revision, 'x', sizeof revision);
    EXPECT_EQ(VekUsb_GetHardwareRevision(device, revision, sizeof revision), 0u);
    // Of the 40 letters 31 fit, as the last of the 32 bytes is kept for the terminator.
    EXPECT_EQ(std::strlen(revision), 31u);
    model->SetHardwareRevision({'H', 'W'});
    std::memset(revision, 'x', sizeof revision);
    EXPECT_EQ(VekUsb_GetHardwareRevision(device, revision, sizeof revision), 0u);
    EXPECT_STREQ(revision, "HW");
    char small[3];
    EXPECT_EQ(VekUsb_GetDestinationSerialNumber(device, 1, small, sizeof small), 0u);
    EXPECT_STREQ(small, "S-");
    // Text queries differ from ReadGeneric here: a buffer larger than wLength can express is
    // accepted and the request is shortened.
    std::vector<char> large(70000, 'x');  // more than one transfer carries: asked for what fits
    EXPECT_EQ(VekUsb_GetDestinationSerialNumber(device, 1, large.data(), uint32_t(large.size())), 0u);
    EXPECT_STREQ(large.data(), "S-1");
    char serial[32];
    EXPECT_EQ(VekUsb_GetSerialNumberString(device, serial, sizeof serial), 0u);
    EXPECT_STREQ(serial, "REQ0001");
    EXPECT_EQ(VekUsb_GetSerialNumberString(device, small, sizeof small), 0u);
    EXPECT_STREQ(small, "RE");
}

// The number is stored together with its bitwise complement, which lets a read detect contents
// that were never written properly.
TEST_F(Requests, SerialNumberCarriesItsComplement)
{
    EXPECT_EQ(VekUsb_SetSerialNumber(device, 0x00C0FFEE), 0u);
    uint32_t serial = 0;
    EXPECT_EQ(VekUsb_GetSerialNumber(device, &serial), 0u);
    EXPECT_EQ(serial, 0x00C0FFEEu);
    // The second word would have to be 0xFFFFEDCB. The mismatch is not reported as an error: the
    // status stays 0 and the serial reads 0, so callers have to treat 0 as no valid number.
    model->SetSerialWords(0x1234, 0x1234);
    EXPECT_EQ(VekUsb_GetSerialNumber(device, &serial), 0u);
    EXPECT_EQ(serial, 0u);
}

// A short answer to a request of fixed size must not leave a half-filled result that looks
// complete.
TEST_F(Requests, FixedSizeAnswersThatFallShortAreNotUsed)
{
    Fw().Script(RequestKey::In(0x75, 0, 0), {Answer::Pass().Short(100)});
    uint8_t block[512];
    std::memset(block, 0xEE, sizeof block);
    EXPECT_EQ(VekUsb_Read512ByteBlock(device, block), Status_ErrorShortTransfer);
    // The caller's block is untouched, not even filled with the part that did arrive.
    EXPECT_EQ(block[0], 0xEE);
    Fw().Script(RequestKey::In(0x43, 0), {Answer::Bytes({1, 2})});
    uint32_t version = 0;
    EXPECT_EQ(VekUsb_GetFirmwareVersion(device, 0x40, &version), Status_ErrorShortTransfer);
    // The version, in contrast, is overwritten with 0xFFFFFFFF, so neither the preset 0 nor the
    // two bytes received can pass for a version.
    EXPECT_EQ(version, 0xFFFFFFFFu);
    Fw().ClearScripts();
    EXPECT_EQ(VekUsb_GetFirmwareVersion(device, 0x40, &version), 0u);
    EXPECT_EQ(version, 0x00030007u);
    std::vector<uint8_t> full(512, 9);
    model->SetBlock512(full);
    EXPECT_EQ(VekUsb_Read512ByteBlock(device, block), 0u);
    EXPECT_EQ(block[511], 9);
}

TEST_F(Requests, FlashOffsetOfFirmwareWithoutTheQuery)
{
    uint32_t offset = 0;
    // Firmware that does not know the query is not an error to the caller: the status is 0 and the
    // offset 0xFFFFFFFF means unknown, so the offset itself has to be checked.
    EXPECT_EQ(VekUsb_GetXilinxFlashOffset(device, 0x40, &offset), 0u);  // the item stalls
    EXPECT_EQ(offset, 0xFFFFFFFFu);
    model->SetItem(0x201, 0x40, 0x300000);
    EXPECT_EQ(VekUsb_GetXilinxFlashOffset(device, 0x40, &offset), 0u);
    EXPECT_EQ(offset, 0x300000u);
}

TEST_F(Requests, HeadstageIdFallsBackToTheRegisters)
{
    model->SetHeadstage(0, WithId(0x11));
    model->SetHeadstage(1, WithId(0x22));
    uint32_t id = 0;
    EXPECT_EQ(VekUsb_GetHeadstageId(device, 1, &id), 0u);
    EXPECT_EQ(id, 0x22u);

    // From here on the model stalls the headstage queries, which forces the layer to work the id
    // out from registers.
    model->SetHeadstageQueries(false);
    // Register 16 holds one presence bit per headstage, so 0x2 is headstage 1. Its id is then read
    // from 0xC000, while headstage 0 with its bit clear gives id 0 and status 0.
    model->SetRegister(16, 0x2);  // only headstage 1 present
    model->SetRegister(0xC000, 0x5151);
    EXPECT_EQ(VekUsb_GetHeadstageId(device, 1, &id), 0u);
    EXPECT_EQ(id, 0x5151u);
    EXPECT_EQ(VekUsb_GetHeadstageId(device, 0, &id), 0u);
    EXPECT_EQ(id, 0u);
    // When the presence register cannot be read either, headstage 0 still succeeds, with the fixed
    // id 4096.
    Fw().Script(RequestKey::In(0x64, 34, 16), {Answer::Stall()});
    EXPECT_EQ(VekUsb_GetHeadstageId(device, 0, &id), 0u);
    EXPECT_EQ(id, 4096u);
    id = 7;
    // The register fallback does not cover headstage 2, so the error of the query comes through
    // and the caller's id is left alone.
    EXPECT_EQ(VekUsb_GetHeadstageId(device, 2, &id), Status_LastUsbErrorMismatch);
    EXPECT_EQ(id, 7u);
}

TEST(RequestDerived, CapableSpeedFromBcdUsb)
{
    const std::pair<uint16_t, uint8_t> cases[] = {{0x0110, 1}, {0x0100, 0}, {0x0200, 2}, {0x0210, 3},
                                                  {0x0300, 3}, {0x0320, 3}, {0x0000, 255}};
    for (const auto& [bcd, speed] : cases) {
        // A zeroed handle that was never opened is enough, because these functions work from the
        // stored descriptor without a request. Bytes 2 and 3 are bcdUSB, low byte first.
        vekusb_hal_device_t device{};
        device.descriptor[0] = 18;
        device.descriptor[2] = uint8_t(bcd);
        device.descriptor[3] = uint8_t(bcd >> 8);
        EXPECT_EQ(VekUsb_GetDeviceCapableSpeed(&device), speed) << std::hex << bcd;
        uint8_t capable = 9;
        EXPECT_EQ(VekUsb_IsDeviceHighSpeedCapable(&device, &capable), 0u);
        // The high-speed answer turns at 0x0200, while the speed class above already moves from 2
        // to 3 by 0x0210. A bcdUSB of 0 counts as unknown, class 255, and as not high-speed
        // capable.
        EXPECT_EQ(capable, bcd >= 0x0200 ? 1 : 0);
    }
    EXPECT_EQ(VekUsb_GetDeviceCapableSpeed(nullptr), 255);
    VekUsb_DeviceId_t id;
    EXPECT_EQ(VekUsb_GetDeviceId(nullptr, &id), 0xFFFFFFFFu);
    // The id was not initialised, so a zero here shows that the call clears it even for a null
    // handle.
    EXPECT_EQ(id.vendorId, 0);
    uint16_t bcd = 0;
    EXPECT_EQ(VekUsb_GetBcdUsb(nullptr, &bcd), Status_InvalidParameter);
}

TEST(RequestDerived, KnownDeviceRows)
{
    struct Case {
        uint16_t vendor, product, bcd;
        int row;
    };
    // A row is chosen by product and, depending on the row, by vendor and bcdDevice as well.
    // Product 0x0020 has three rows told apart by bcdDevice: 0x0100 finds 13, 0x0400 finds 14 and
    // 0x0800 finds 15, while 0x0200 matches none and gives -1.
    const Case cases[] = {
        {0x04B4, 0x6473, 0x0001, 0}, {0x04B4, 0x8613, 0xA001, 1}, {0x04B4, 0x00F3, 0x0000, 2},
        {0x1111, 0x8613, 0xA001, -1},  // the boot rows name their vendor
        {0x1111, 0x0001, 0x0123, 3},   {kMakerVendorId, 0x000A, 0x0001, 12},
        {0x2222, 0x0020, 0x0100, 13},  {0x2222, 0x0020, 0x0400, 14}, {0x2222, 0x0020, 0x0800, 15},
        {0x2222, 0x0020, 0x0200, -1},  // no row of that product takes any bcdDevice
        {0x2222, 0x0BAD, 0x0100, -1},
    };
    for (const auto& c : cases) {
        // A bare USB device descriptor: length 18 and type 1, then vendor, product and bcdDevice
        // from byte 8 on, low byte first.
        uint8_t d[18] = {18, 1};
        d[8] = uint8_t(c.vendor);
        d[9] = uint8_t(c.vendor >> 8);
        d[10] = uint8_t(c.product);
        d[11] = uint8_t(c.product >> 8);
        d[12] = uint8_t(c.bcd);
        d[13] = uint8_t(c.bcd >> 8);
        EXPECT_EQ(VekUsb_FindKnownDevice(d), c.row) << std::hex << c.vendor << ":" << c.product << ":" << c.bcd;
    }
    for (int row = 0; row < vek::request::kKnownDeviceRows; ++row) {
        const auto& r = vek::request::KnownDeviceRow(row);
        EXPECT_GE(r.count, 1u);
        // The first three rows, the boot devices, have exactly one destination; the later ones
        // have up to four. The loop below makes sure that each counted slot has a name, as a
        // lookup would compare against it.
        EXPECT_LE(r.count, row < 3 ? 1u : 4u);
        for (uint32_t i = 0; i < r.count; ++i)
            EXPECT_NE(r.names[i], nullptr);
    }
}

// ---- serialisation across threads ----

// Two threads with their own handles on one device: with the locked
// primitives the device never serves two requests at once; with the unlocked
// ones in the same set-up it does (so the check can fail).
TEST(RequestLock, RequestsOfTwoThreadsNeverOverlap)
{
    vek::testing::EmulatedMachine machine;
    auto& model = machine.PlugGeneric("OVL0001");
    // Makes each request take time in the device. Without that, two requests would seldom meet and
    // the unlocked run could show no overlap.
    model.Device().GetFirmware().SetServiceTime(1);
    vekusb_hal_device_t* handles[2] = {machine.Open("OVL0001"), machine.Open("OVL0001")};
    ASSERT_TRUE(handles[0] && handles[1]);
    auto run = [&](bool locked, int requests) {
        // The counter belongs to the device and outlives a run, so the second run would otherwise
        // include what the first one counted.
        model.Device().GetFirmware().ResetOverlapCounter();
        // Holds both threads until the other is ready; otherwise the first could finish its
        // requests while the second is still being created.
        std::barrier start(2);
        std::vector<std::thread> threads;
        // Atomic because both threads add to it. It is checked after the join, on the test's own
        // thread.
        std::atomic<int> failures{0};
        for (auto* handle : handles)
            threads.emplace_back([&, handle] {
                start.arrive_and_wait();
                for (int i = 0; i < requests; ++i) {
                    uint32_t count = 0, n = 0;
                    const uint32_t status = locked ? VekUsb_VendorRequestIn(handle, 0x41, 0, 0, &count, 4, &n)
                                                   : VekUsb_VendorRequestInUnlocked(handle, 0x41, 0, 0, &count, 4, &n);
                    if (status != 0)
                        ++failures;
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0);
        return model.Device().GetFirmware().Overlaps();
    };
    EXPECT_EQ(run(true, 60), 0u);
    // The control run: the same load through the unlocked call must overlap, which shows that the
    // zero above comes from the lock and not from a load too light to collide.
    EXPECT_GT(run(false, 60), 0u);
    for (auto*& handle : handles)
        EXPECT_EQ(VekUsb_CloseDevice(handle), 0u);
}

}  // namespace
