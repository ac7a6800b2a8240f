// The handle API: fixed answers for null handles, backend selection by
// provider string, serialised device infos and their identity check.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/Status.h"
#include "core/hal/Hal.h"
#include "core/hal/EmulatedMachine.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"

namespace {

using namespace vek;

// Wraps calls of different signatures in one shape so a single loop can check them. Results that
// are not statuses, such as a speed or a flag, are cast to the same integer.
struct NullCase {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t expected;
};

TEST(HandleApiNull, EveryKindAnswersItsFixedStatus)
{
    // Calls that clear the caller's handle take its address, so they need a variable holding null;
    // the others get nullptr directly.
    vekusb_hal_device_t* noDevice = nullptr;
    vekusb_hal_pipe_t* noPipe = nullptr;
    vekusb_hal_isoch_loop_t* noLoop = nullptr;
    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t n = 0;
    char text[8];
    // The answer depends on the kind of handle: device calls and pipe calls have an invalid-handle
    // status each, and popping an isochronous error has a third. Calls without a status answer a
    // fixed value, such as 255 for the speed or 0 for a count or size. Stopping a loop that was
    // not started succeeds with 0, so cleanup code may call it without asking first.
    const std::vector<NullCase> cases = {
        {"CloseDevice", [&] { return VekUsb_hal_CloseDevice(&noDevice); }, Status_InvalidDeviceHandle},
        {"CheckLockMask", [] { return VekUsb_hal_CheckLockMask(nullptr, 1); }, Status_InvalidDeviceHandle},
        {"LockMask", [] { return VekUsb_hal_LockMask(nullptr, 1); }, Status_InvalidDeviceHandle},
        {"UnlockMask", [] { return VekUsb_hal_UnlockMask(nullptr, 1); }, Status_InvalidDeviceHandle},
        {"GetInterfaceOfEndpoint", [&] { return VekUsb_hal_GetInterfaceOfEndpoint(nullptr, 0x81, &byte); },
         Status_InvalidDeviceHandle},
        {"GetEndpointList", [&] { return VekUsb_hal_GetEndpointList(nullptr, 1, 0x80, &byte, &byte, 1); },
         Status_InvalidDeviceHandle},
        {"OpenPipe", [&] { return VekUsb_hal_OpenPipe(nullptr, 0x81, &noPipe); }, Status_InvalidDeviceHandle},
        {"ReadDeviceDescriptor", [&] { return VekUsb_hal_ReadDeviceDescriptor(nullptr, &byte); },
         Status_InvalidDeviceHandle},
        {"GetConfigurationDescriptor", [&] { return VekUsb_hal_GetConfigurationDescriptor(nullptr, 0, text); },
         Status_InvalidDeviceHandle},
        {"GetStringDescriptor", [&] { return VekUsb_hal_GetStringDescriptor(nullptr, 1, 0x409, text, 8, &n); },
         Status_InvalidDeviceHandle},
        {"SetConfiguration", [] { return VekUsb_hal_SetConfiguration(nullptr, 0); }, Status_InvalidDeviceHandle},
        {"GetConfiguration", [&] { return VekUsb_hal_GetConfiguration(nullptr, &byte); }, Status_InvalidDeviceHandle},
        {"UnconfigureDevice", [] { return VekUsb_hal_UnconfigureDevice(nullptr); }, Status_InvalidDeviceHandle},
        {"SetAlternateSetting", [] { return VekUsb_hal_SetAlternateSetting(nullptr, 0, 1, 0); },
         Status_InvalidDeviceHandle},
        {"GetAlternateSetting", [&] { return VekUsb_hal_GetAlternateSetting(nullptr, 0, &byte); },
         Status_InvalidDeviceHandle},
        {"VendorRequestIn", [&] { return VekUsb_hal_VendorRequestIn(nullptr, 0x41, 0, 0, text, 4, &n); },
         Status_InvalidDeviceHandle},
        {"VendorRequestOut", [&] { return VekUsb_hal_VendorRequestOut(nullptr, 0x41, 0, 0, text, 4); },
         Status_InvalidDeviceHandle},
        {"GetStatus", [&] { return VekUsb_hal_GetStatus(nullptr, &word); }, Status_InvalidDeviceHandle},
        {"CyclePort", [] { return VekUsb_hal_CyclePort(nullptr); }, Status_InvalidDeviceHandle},
        {"GetDeviceSpeed", [] { return uint32_t(VekUsb_hal_GetDeviceSpeed(nullptr)); }, 255},
        {"GetRootHubVendorId", [] { return VekUsb_hal_GetRootHubVendorId(nullptr); }, Status_InvalidDeviceHandle},
        {"GetDriverVersion", [&] { return VekUsb_hal_GetDriverVersion(nullptr, &byte, &byte); },
         Status_InvalidDeviceHandle},
        {"LockRequest", [] { return VekUsb_hal_LockRequest(nullptr, 0); }, Status_InvalidDeviceHandle},
        {"StartIsochReadPipe",
         [&] {
             return VekUsb_hal_StartIsochReadPipe(nullptr, 0x82, &noLoop, 4, 8, 8, 100, 0, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr);
         },
         Status_InvalidDeviceHandle},
        {"ExcludeEfficiencyCores", [] { return VekUsb_hal_ExcludeEfficiencyCores(nullptr); },
         Status_InvalidDeviceHandle},
        {"GetNumConfigurations", [] { return uint32_t(VekUsb_hal_GetNumConfigurations(nullptr)); }, 0},
        {"GetCannotStallOutRequests", [] { return uint32_t(VekUsb_hal_GetCannotStallOutRequests(nullptr)); }, 1},
        {"ClosePipe", [&] { return VekUsb_hal_ClosePipe(&noPipe); }, Status_InvalidPipeHandle},
        {"ReadPipe", [&] { return VekUsb_hal_ReadPipe(nullptr, text, 8, &n); }, Status_InvalidPipeHandle},
        {"WritePipe", [&] { return VekUsb_hal_WritePipe(nullptr, text, 8); }, Status_InvalidPipeHandle},
        {"ResetPipe", [] { return VekUsb_hal_ResetPipe(nullptr); }, Status_InvalidPipeHandle},
        {"StopIsochReadPipe", [&] { return VekUsb_hal_StopIsochReadPipe(&noLoop); }, 0},
        {"PopIsochError", [&] { return VekUsb_hal_PopIsochError(nullptr, text, 8, &n); }, Status_InvalidHandle},
        {"GetDeviceInfoSize", [] { return VekUsb_hal_GetDeviceInfoSize(nullptr); }, 0},
    };
    // The name in the message is what identifies the failing row, as the calls share this one
    // line.
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;

    EXPECT_EQ(VekUsb_hal_GetDeviceDescriptor(nullptr), nullptr);
    // A null iterator ends a listing at once, so the usual loop over the infos needs no check of
    // its own after a failed creation.
    EXPECT_EQ(VekUsb_hal_GetNextDeviceInfo(nullptr), nullptr);
    EXPECT_EQ(VekUsb_hal_DuplicateDeviceInfo(nullptr), nullptr);
    EXPECT_EQ(VekUsb_hal_DeviceInfoFromBuffer(nullptr), nullptr);
    EXPECT_EQ(VekUsb_hal_CreateStatusPollLoop(nullptr), nullptr);
    // The ones that answer nothing must simply do nothing.
    VekUsb_hal_FreeDeviceListIterator(nullptr);
    // Cleanup relies on this: a lookup that found no device returns null, and its result is freed
    // without a test.
    VekUsb_hal_FreeDeviceInfo(nullptr);
    VekUsb_hal_DeviceInfoToBuffer(nullptr, text);
    VekUsb_hal_UnlockRequest(nullptr);
    VekUsb_hal_SetCannotStallOutRequests(nullptr, true);
    VekUsb_hal_PushIsochError(nullptr, "x", 1);
    // The buffer starts with known text, so even a lone terminator written by the call would show.
    std::strcpy(text, "keep");
    VekUsb_hal_GetDeviceInfoName(nullptr, text, sizeof text);
    EXPECT_STREQ(text, "keep");
}

// Null means the kernel driver, and the comparison is by exact case and length. Near misses such
// as a trailing space or a missing letter are not reported as errors; they are taken as the name
// of a device server.
TEST(HandleApiProvider, OnlyTheExactTextSelectsWinUsb)
{
    using vek::hal::Provider;
    using vek::hal::SelectProvider;
    EXPECT_EQ(SelectProvider(nullptr), Provider::KernelDriver);
    EXPECT_EQ(SelectProvider("WINUSB"), Provider::WinUsb);
    EXPECT_EQ(SelectProvider("winusb"), Provider::DeviceServer);
    EXPECT_EQ(SelectProvider("WINUSB "), Provider::DeviceServer);
    EXPECT_EQ(SelectProvider("WINUS"), Provider::DeviceServer);
    EXPECT_EQ(SelectProvider(""), Provider::DeviceServer);
    EXPECT_EQ(SelectProvider("lab-pc.local"), Provider::DeviceServer);
}

TEST(HandleApiProvider, WithoutRemoteBackendADeviceServerListsNothingAndSupportsNothing)
{
    // The core alone has no remote backend installed (the remote component
    // installs it when it is part of the program).
    vek::testing::EmulatedMachine machine;
    // A device is present, so a listing without entries cannot be put down to an empty machine.
    machine.PlugGeneric("SRV0001");
    for (const char* host : {"winusb", "WINUSB ", "lab-pc"}) {
        vekusb_hal_iterator_t* it = VekUsb_hal_CreateDeviceListIterator(host);
        // Without a backend there is no iterator at all, rather than one that ends at once.
        // Freeing the null result is allowed.
        EXPECT_EQ(it, nullptr) << host;
        VekUsb_hal_FreeDeviceListIterator(it);
        uint32_t ms = 0, ls = 0;
        EXPECT_EQ(VekUsb_hal_GetDllVersion(&ms, &ls, host), Status_NotSupported) << host;
        EXPECT_EQ(VekUsb_hal_SetNotifyCallback(nullptr, nullptr, host), Status_NotSupported) << host;
    }
    // The kernel backend sees the device the server stub does not.
    auto infos = vek::testing::ListKernelDevices();
    // The infos belong to the caller, hence the explicit release after counting.
    EXPECT_EQ(infos.size(), 1u);
    vek::testing::FreeInfos(infos);
}

TEST(HandleApiProvider, LibraryVersionForKernelAndWinUsb)
{
    // The two pairs start out different, 0 against 1, so the comparisons below also fail if a call
    // reports success without writing its outputs.
    uint32_t ms1 = 0, ls1 = 0, ms2 = 1, ls2 = 1;
    EXPECT_EQ(VekUsb_hal_GetDllVersion(&ms1, &ls1, nullptr), 0u);
    EXPECT_EQ(VekUsb_hal_GetDllVersion(&ms2, &ls2, "WINUSB"), 0u);
    EXPECT_EQ(ms1, ms2);
    EXPECT_EQ(ls1, ls2);
    EXPECT_NE(ms1, 0u);
}

// Callers pass a small number and the call adds the base of the user message range, so 5 arrives
// as kWmUser + 5. The negative last parameter checks that its sign survives.
TEST(HandleApiPlatform, PostMessageOffsetsFromWmUser)
{
    // A window needs a registered class first, and the class is removed again only after its
    // window is destroyed. The handler is a stub, since the message is peeked and not dispatched.
    ASSERT_EQ(vek::platform::RegisterWindowClass("HalPostTest", [](auto, auto, auto, auto) { return intptr_t(0); }), 0u);
    const auto window = vek::platform::CreateMessageWindow("HalPostTest");
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(VekUsb_hal_PostMessage(window, 5, 7, -3));
    vek::platform::Msg msg;
    ASSERT_TRUE(vek::platform::PeekMessage(&msg, window));
    EXPECT_EQ(msg.message, vek::platform::kWmUser + 5);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(msg.lParam, -3);
    EXPECT_EQ(vek::platform::DestroyWindow(window), 0u);
    // Posting to a window that no longer exists is reported to the caller.
    EXPECT_FALSE(VekUsb_hal_PostMessage(window, 5, 0, 0));
    vek::platform::UnregisterWindowClass("HalPostTest");
}

// Under the test clock the sleep advances the tick count by exactly 2500, so equality can be
// checked where real time would need a tolerance.
TEST(HandleApiPlatform, TicksAndSleepRunOnTheLibraryClock)
{
    vek::platform::ScopedTestClock clock;
    const uint64_t before = VekUsb_hal_GetTickCount();
    VekUsb_hal_Sleep(2500);
    EXPECT_EQ(VekUsb_hal_GetTickCount() - before, 2500u);
}

// Holds one listed device info and its byte image. Tests change copies of the image, so a rejected
// copy can be traced to the one thing altered in it.
class SerialisedInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.PlugGeneric("SER0001");
        info = machine.InfoOf("SER0001");
        ASSERT_NE(info, nullptr);
        // The size call must come first, because the copy call is given no buffer length and
        // relies on the caller for enough room.
        image.resize(VekUsb_hal_GetDeviceInfoSize(info));
        VekUsb_hal_DeviceInfoToBuffer(info, image.data());
    }
    // GoogleTest runs this even when SetUp failed, in which case the info may still be null;
    // freeing null does nothing.
    void TearDown() override { VekUsb_hal_FreeDeviceInfo(info); }

    vek::testing::EmulatedMachine machine;
    vekusb_hal_devinfo_t* info = nullptr;
    std::vector<uint8_t> image;
};

TEST_F(SerialisedInfo, RoundTripNamesTheSameDevice)
{
    char name[512];
    VekUsb_hal_GetDeviceInfoName(info, name, sizeof name);
    // The 16 extra bytes are an 8-byte identity, a 4-byte word, the terminator and three zero
    // bytes. A path of 40 characters gives an image of 56 bytes, with the path in bytes 12 to 51
    // and zeros in 52 to 55.
    EXPECT_EQ(image.size(), std::strlen(name) + 16);
    // The identity is a tag, not an address: bytes 0-7 hold no pointer of ours.
    uint64_t tag = 0;
    std::memcpy(&tag, image.data(), 8);
    EXPECT_NE(tag, reinterpret_cast<uint64_t>(info));
    EXPECT_EQ(image[8], 8);
    EXPECT_STREQ(reinterpret_cast<const char*>(image.data() + 12), name);

    // The rebuilt info is a separate object with its own release. Opening through it shows that
    // the image alone is enough to reach the device.
    vekusb_hal_devinfo_t* copy = VekUsb_hal_DeviceInfoFromBuffer(image.data());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(VekUsb_hal_CompareDeviceInfo(info, copy), 0);
    vekusb_hal_device_t* device = nullptr;
    EXPECT_EQ(VekUsb_hal_OpenDevice(copy, &device, 1), 0u);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    VekUsb_hal_FreeDeviceInfo(copy);
}

TEST_F(SerialisedInfo, MalformedImagesGiveNull)
{
    // Flipping bits with a non-zero pattern changes the byte whatever it held, so each of the
    // eight identity bytes is shown to be checked.
    for (int i = 0; i < 8; ++i) {
        auto altered = image;
        altered[size_t(i)] ^= 0x5A;
        EXPECT_EQ(VekUsb_hal_DeviceInfoFromBuffer(altered.data()), nullptr) << "identity byte " << i;
    }
    // The word after the identity must be 8, as the round trip shows; 9 is refused although the
    // rest of the record is intact.
    auto badWord = image;
    badWord[8] = 9;
    EXPECT_EQ(VekUsb_hal_DeviceInfoFromBuffer(badWord.data()), nullptr);

    // A path without terminator within the record, or longer than any path.
    auto unterminated = image;
    // This overwrites the terminator and the zero bytes too. Only the sized call is used, because
    // it knows where the buffer ends and can stop looking for the terminator there.
    std::fill(unterminated.begin() + 12, unterminated.end(), 'a');
    EXPECT_EQ(VekUsb_hal_DeviceInfoFromBufferSized(unterminated.data(), uint32_t(unterminated.size())), nullptr);
    // The header is copied from a valid image and the final byte is a terminator, so the length of
    // the path is the one thing left to object to. The unsized call has to reject it as well,
    // which takes a limit of its own on the search.
    std::vector<uint8_t> oversized(vek::hal::kMaxSerializedDeviceInfo + 64, 'b');
    std::copy(image.begin(), image.begin() + 12, oversized.begin());
    oversized.back() = 0;
    EXPECT_EQ(VekUsb_hal_DeviceInfoFromBufferSized(oversized.data(), uint32_t(oversized.size())), nullptr);
    EXPECT_EQ(VekUsb_hal_DeviceInfoFromBuffer(oversized.data()), nullptr);
    // Seven bytes do not even hold the identity.
    EXPECT_EQ(VekUsb_hal_DeviceInfoFromBufferSized(image.data(), 7), nullptr);
}

// The record's size counts the terminator and three zero bytes after the
// path: a record shorter than that, or with other bytes there, would not
// serialise back to itself (found by fuzz_device_info).
TEST_F(SerialisedInfo, ARecordCutShortOrWithBytesAfterItsTerminatorIsMalformed)
{
    const size_t end = image.size();
    // Confirms the layout the loops rely on: the terminator is the fourth byte from the end, with
    // the three zero bytes behind it.
    ASSERT_EQ(image[end - 4], 0);
    // Cutting up to three bytes leaves the terminator in place, so the path is still readable and
    // the refusal comes from the missing zero bytes.
    for (size_t cut = 1; cut <= 3; ++cut)
        EXPECT_EQ(VekUsb_hal_DeviceInfoFromBufferSized(image.data(), uint32_t(end - cut)), nullptr) << cut;
    // Each of the three bytes after the terminator is spoilt in turn in a fresh copy, so one bad
    // byte must be enough.
    for (size_t at = end - 3; at < end; ++at) {
        auto altered = image;
        altered[at] = 'x';
        EXPECT_EQ(VekUsb_hal_DeviceInfoFromBufferSized(altered.data(), uint32_t(end)), nullptr) << at;
    }
    // Bytes beyond the record are not part of it.
    auto longer = image;
    // The extra bytes are not zero, yet they are accepted, and the copy reports the size of the
    // original record without them.
    longer.insert(longer.end(), {'x', 'y'});
    vekusb_hal_devinfo_t* copy = VekUsb_hal_DeviceInfoFromBufferSized(longer.data(), uint32_t(longer.size()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(VekUsb_hal_GetDeviceInfoSize(copy), end);
    VekUsb_hal_FreeDeviceInfo(copy);
}

TEST_F(SerialisedInfo, NameIsCutToTheBuffer)
{
    char small[6];
    // Filled with a visible character, so the terminator found below must have been written by the
    // call: five characters of the path and one byte to end them.
    std::memset(small, 'x', sizeof small);
    VekUsb_hal_GetDeviceInfoName(info, small, sizeof small);
    EXPECT_EQ(std::strlen(small), 5u);
    EXPECT_EQ(std::string(small), std::string(reinterpret_cast<const char*>(image.data() + 12), 5));
}

}  // namespace

namespace {

// A backend of the test's own: its device table lacks the acquisition and
// status-poll slots (as the WinUSB backend does), and its descriptor read can
// be made to fail.
struct FakeDevice : vekusb_hal_device_t {
    // Points into the info the device was opened from. The count has to live there, because
    // closing deletes the device and the test reads it afterwards.
    int* closes;
};
// A global, because the entries of the function table are plain functions and this setting has no
// handle to travel with.
uint32_t g_descriptorStatus = 0;

uint32_t FakeClose(vekusb_hal_device_t** handle)
{
    // The downcast holds because handles with this table are created by FakeOpen. The counter is
    // raised before the delete, as the pointer to it is stored in the device.
    auto* d = static_cast<FakeDevice*>(*handle);
    ++*d->closes;
    delete d;
    *handle = nullptr;
    return 0;
}
uint32_t FakeDescriptor(vekusb_hal_device_t*, uint8_t* buffer)
{
    // The bytes run from 1 to 18, so a value read back tells its position. They are written even
    // when a failure is to be reported, leaving the status as the sole sign of it.
    for (int i = 0; i < 18; ++i)
        buffer[i] = uint8_t(i + 1);
    return g_descriptorStatus;
}
vekusb_hal_device_ops_t FakeDeviceOps()
{
    // Value initialisation sets the remaining slots to null, which is how a backend says that it
    // lacks a function.
    vekusb_hal_device_ops_t ops{};
    ops.CloseDevice = FakeClose;
    ops.GetDeviceDescriptor = FakeDescriptor;
    return ops;
}
// Devices keep a pointer to this table, so it has static storage and outlives them.
const vekusb_hal_device_ops_t kFakeDeviceOps = FakeDeviceOps();

struct FakeInfo : vekusb_hal_devinfo_t {
    int closes = 0;
};
// Hands the caller a heap device that FakeClose deletes. The stall flag is set to true so that the
// test can see the general open code clear it.
uint32_t FakeOpen(const vekusb_hal_devinfo_t* info, vekusb_hal_device_t** out, uint8_t)
{
    auto* d = new FakeDevice{};
    d->ops = &kFakeDeviceOps;
    d->cannotStallOutRequests = true;
    // The interface passes the info as const, but the object in the test is not const itself, so
    // counting through the cast is allowed.
    d->closes = &const_cast<FakeInfo*>(static_cast<const FakeInfo*>(info))->closes;
    *out = d;
    return 0;
}
vekusb_hal_devinfo_ops_t FakeInfoOps()
{
    vekusb_hal_devinfo_ops_t ops{};
    ops.OpenDevice = FakeOpen;
    return ops;
}
const vekusb_hal_devinfo_ops_t kFakeInfoOps = FakeInfoOps();

// The general open call reads the descriptor right after the backend's open. If that read fails,
// the caller gets the status and no device, and the backend's handle is closed and not leaked.
TEST(HandleApiOpen, CachesTheDescriptorOrClosesAgain)
{
    FakeInfo info;
    info.ops = &kFakeInfoOps;
    vekusb_hal_device_t* device = nullptr;
    g_descriptorStatus = 0;
    ASSERT_EQ(VekUsb_hal_OpenDevice(&info, &device, 1), 0u);
    EXPECT_FALSE(VekUsb_hal_GetCannotStallOutRequests(device));  // cleared by the open
    // The number of configurations is the last of the 18 descriptor bytes, which the fake fills
    // with 18; the first byte holds 1. Both are answered from the cached copy.
    EXPECT_EQ(VekUsb_hal_GetNumConfigurations(device), 18);
    EXPECT_EQ(VekUsb_hal_GetDeviceDescriptor(device)[0], 1);
    // Slots the backend leaves empty are "not supported", never called.
    vekusb_hal_isoch_loop_t* loop = nullptr;
    EXPECT_EQ(VekUsb_hal_StartIsochReadPipe(device, 0x82, &loop, 4, 8, 8, 100, 0, nullptr, nullptr, nullptr,
                                            nullptr, nullptr),
              Status_NotSupported);
    EXPECT_EQ(VekUsb_hal_CreateStatusPollLoop(device), nullptr);
    uint8_t byte = 0;
    // An empty slot gives the "not supported" status, or null or 255 where the call returns a
    // pointer or a speed.
    EXPECT_EQ(VekUsb_hal_GetConfiguration(device, &byte), Status_NotSupported);
    EXPECT_EQ(VekUsb_hal_GetDeviceSpeed(device), 255);
    EXPECT_EQ(VekUsb_hal_GetRootHubVendorId(device), Status_NotSupported);
    EXPECT_EQ(VekUsb_hal_CloseDevice(&device), 0u);
    EXPECT_EQ(info.closes, 1);

    g_descriptorStatus = Status_DevNotResponding;
    // A made-up non-null value, so the null expected below must have been written by the failed
    // open. It is not dereferenced here.
    device = reinterpret_cast<vekusb_hal_device_t*>(1);
    EXPECT_EQ(VekUsb_hal_OpenDevice(&info, &device, 1), Status_DevNotResponding);
    EXPECT_EQ(device, nullptr);
    // The first close came from the test; the second was made by the open call itself when the
    // descriptor read failed.
    EXPECT_EQ(info.closes, 2);
    // Put back because the setting is global and would otherwise reach later uses of the fake
    // backend in this process.
    g_descriptorStatus = 0;
}

}  // namespace
