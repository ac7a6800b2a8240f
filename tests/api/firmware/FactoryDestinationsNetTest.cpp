// The destination operations of CVekUsbFactoryNet against the emulated flash
// device: what each sends, which failures throw and which are returned, the
// serial change's encoding, and the factory's delegates and lifetime.
#include <gtest/gtest.h>

#include <functional>

#include "api/ThrownStatus.h"
#include "api/firmware/FactoryMachine.h"
#include "core/Status.h"
#include "emulator/Firmware.h"

namespace {

using namespace Vek::Usb;
using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::RequestKey;
using vek::testing::Destination;
using vek::testing::FactoryMachine;
using vek::testing::FlashDevice;
using vek::testing::Pattern;
using vek::testing::Reports;
using vek::testing::Requests;
using vek::testing::StatusOf;

// The status the scripted stalls carry. It differs from `Status_Stall`, so a test can tell the
// device's own error apart from the generic status of a stalled request.
constexpr uint32_t kError = 0xA0100007;

// Gives each test three destinations and a connected factory. `flash` points into the machine, and
// `factory` is declared after `m`, so it is destroyed first, while the emulated device still
// exists.
class FactoryDestinations : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto usb = Destination(1, "USB");
        usb.serial = "U-17";
        auto fpga = Destination(64, "Altera");
        fpga.serial = "F-2";
        // The third name has 150 letters, longer than the name request asks for, so the tests can
        // see where it is cut. `PlugFlash` keeps the device behind a `unique_ptr`, so this address
        // stays valid if more devices are plugged in.
        flash = &m.PlugFlash({usb, fpga, Destination(321, std::string(150, 'g'))});
        ASSERT_EQ(factory.Connect(FactoryMachine::FlashEntry()), 0u);
    }
    // Copies the newest log entry, so it must be read right after the operation under test, before
    // another request is sent. The log must not be empty; connecting in `SetUp` and the preceding
    // call see to that.
    vek::emulator::LoggedRequest Last() const { return flash->Device().GetFirmware().Log().Entries().back(); }

    FactoryMachine m;
    FlashDevice* flash = nullptr;
    CVekUsbFactoryNet factory;
};

TEST_F(FactoryDestinations, EachOperationSendsItsRequestAndAnswers)
{
    EXPECT_EQ(factory.GetNumDestinations(), 3u);
    // Indexes count from 0 in the order the destinations were plugged: 1 is Altera, and 3 is one
    // past the last, which gives the unknown destination and no failure.
    EXPECT_EQ(factory.GetDestination(1u), CFirmwareDestinationNet::ALTERA);
    EXPECT_EQ(factory.GetDestination(3u), CFirmwareDestinationNet::UnknownDest);
    // Names match without regard to case, and a name no destination has gives the unknown
    // destination.
    EXPECT_EQ(factory.GetDestination("altERA"), CFirmwareDestinationNet::ALTERA);
    EXPECT_EQ(factory.GetDestination("none"), CFirmwareDestinationNet::UnknownDest);

    // The argument's type picks the request: an index sends value 2, while a destination code
    // sends value 3 with the code in the index field.
    EXPECT_EQ(factory.GetDestinationName(0u), "USB");
    EXPECT_EQ(Last().value, 2);
    EXPECT_EQ(factory.GetDestinationName(CFirmwareDestinationNet::ALTERA), "Altera");
    EXPECT_EQ(Last().value, 3);
    EXPECT_EQ(Last().index, 64);
    // The request asks for 100 bytes, and 99 of the 150 letters come back.
    EXPECT_EQ(factory.GetDestinationName(CFirmwareDestinationNet::FPGA2_GOLD), std::string(99, 'g'));
    EXPECT_EQ(Last().index, 321);
    EXPECT_EQ(Last().length, 100);

    EXPECT_EQ(factory.GetDestinationSerialNumber(CFirmwareDestinationNet::USB), "U-17");
    EXPECT_EQ(Last().value, 8);
    factory.SetDestinationSerialNumber(CFirmwareDestinationNet::ALTERA, "ABC");
    EXPECT_EQ(Last().direction, Direction::Out);
    EXPECT_EQ(Last().data, (std::vector<uint8_t>{'A', 'B', 'C'}));  // no terminating NUL
    EXPECT_EQ(flash->Generic().DestinationSerial(64), "ABC");
    EXPECT_EQ(factory.GetDestinationSerialNumberMinLength(CFirmwareDestinationNet::USB), 4u);
    EXPECT_EQ(Last().value, 9);
    EXPECT_EQ(factory.GetDestinationSerialNumberMaxLength(CFirmwareDestinationNet::USB), 16u);
    EXPECT_EQ(Last().value, 10);

    // 0x10001 does not fit the 16-bit index field. Its low half is 1, so the request reaches the
    // USB controller.
    EXPECT_EQ(factory.Coldstart(static_cast<CFirmwareDestinationNet>(0x10001)), 0u);
    EXPECT_EQ(Last().request, 0x53);
    EXPECT_EQ(Last().index, 1);  // the destination's low 16 bits
}

TEST_F(FactoryDestinations, RecordedFailuresThrowWhenEnabledReturnedOnesNever)
{
    // Recorded failures are kept as the last status and thrown when exceptions are enabled.
    // Returned ones come back as the method's result. Neutral ones give a stand-by value such as 0
    // and do not throw.
    enum class Style { Recorded, Returned, Neutral };
    struct Case {
        const char* name;
        RequestKey key;
        Style style;
        std::function<uint32_t(CVekUsbFactoryNet&)> call;  // the returned value or status
        uint32_t neutral;                                  // what a failed call answers
    };
    const std::vector<Case> cases = {
        {"name by code", RequestKey::In(0x41, 3), Style::Recorded,
         [](CVekUsbFactoryNet& f) { return uint32_t(f.GetDestinationName(CFirmwareDestinationNet::USB).size()); }, 0},
        {"serial", RequestKey::In(0x41, 8), Style::Recorded,
         [](CVekUsbFactoryNet& f) {
             return uint32_t(f.GetDestinationSerialNumber(CFirmwareDestinationNet::USB).size());
         },
         0},
        {"set serial", RequestKey::Out(0x41, 8), Style::Recorded,
         [](CVekUsbFactoryNet& f) {
             // This setter returns nothing, so the constant 0 stands in for a result, and its
             // failure shows through the throw or the last status.
             f.SetDestinationSerialNumber(CFirmwareDestinationNet::USB, "X");
             return 0u;
         },
         0},
        {"min length", RequestKey::In(0x41, 9), Style::Recorded,
         [](CVekUsbFactoryNet& f) { return f.GetDestinationSerialNumberMinLength(CFirmwareDestinationNet::USB); }, 0},
        {"max length", RequestKey::In(0x41, 10), Style::Recorded,
         [](CVekUsbFactoryNet& f) { return f.GetDestinationSerialNumberMaxLength(CFirmwareDestinationNet::USB); }, 0},
        {"unique id", RequestKey::In(0x41, 5), Style::Recorded,
         [](CVekUsbFactoryNet& f) { return f.GetDestinationUniqId(CFirmwareDestinationNet::USB); }, 0},
        {"target address", RequestKey::In(0x41, 4), Style::Recorded,
         [](CVekUsbFactoryNet& f) { return f.GetDestinationTargetAddress(CFirmwareDestinationNet::USB); }, 0},
        {"change serial", RequestKey::Out(0x55), Style::Returned,
         [](CVekUsbFactoryNet& f) { return f.ChangeSerialNumber("S1"); }, kError},
        {"name by index", RequestKey::In(0x41, 2), Style::Neutral,
         [](CVekUsbFactoryNet& f) { return uint32_t(f.GetDestinationName(0u).size()); }, 0},
        {"count", RequestKey::In(0x41, 0), Style::Neutral,
         [](CVekUsbFactoryNet& f) { return f.GetNumDestinations(); }, 0},
        {"code by index", RequestKey::In(0x41, 1), Style::Neutral,
         [](CVekUsbFactoryNet& f) { return uint32_t(f.GetDestination(0u)); }, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        for (bool enabled : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (enabled ? ", exceptions on" : ", exceptions off"));
            // Clears what an earlier round may have left unused, so the stall scripted next is the
            // one this call meets.
            flash->Device().GetFirmware().ClearScripts();
            flash->Device().GetFirmware().Script(c.key, {Answer::Stall(kError)});
            factory.EnableExceptions(enabled);
            // A call that throws leaves this marker in place, which is why a recorded failure's
            // result is compared with exceptions off and not with them on.
            uint32_t result = 0xDEAD;
            const uint32_t thrown = StatusOf([&] { result = c.call(factory); });
            if (c.style == Style::Recorded) {
                EXPECT_EQ(thrown, enabled ? kError : 0u);
                // The status is recorded in both modes, so a caller that catches the exception can
                // still ask for it afterwards.
                EXPECT_EQ(factory.GetStatusOfLastCommand(), kError);
                if (!enabled) {
                    EXPECT_EQ(result, c.neutral);
                }
            } else {
                EXPECT_EQ(thrown, 0u);
                EXPECT_EQ(result, c.neutral);
            }
        }
    }
    flash->Device().GetFirmware().ClearScripts();
    // Cold starts bypass the status mapping: the device's error is not read.
    flash->Device().GetFirmware().Script(RequestKey::Out(0x53), {Answer::Stall(kError)});
    // The loop's last round left exceptions off. The scripted error is 0xA0100007, yet the generic
    // stall status is what comes back.
    EXPECT_EQ(factory.Coldstart(CFirmwareDestinationNet::USB), vek::Status_Stall);
}

TEST_F(FactoryDestinations, ChangeSerialNumberPadsShortSerialsToTenUnitsOfTheirLowBytes)
{
    struct Case {
        const char* name;
        std::string serial;
        std::vector<uint8_t> bytes;
    };
    // Builds the expected payload: 16-bit units, low byte first, then zeros up to `total` units.
    // "AB12" with a total of 10 gives 8 bytes and 12 zeros. `total` must not be below the number
    // of units, or `resize` would cut them off.
    auto units = [](std::initializer_list<uint16_t> u, size_t total) {
        std::vector<uint8_t> b;
        for (uint16_t x : u)
            b.insert(b.end(), {uint8_t(x), uint8_t(x >> 8)});
        b.resize(total * 2, 0);
        return b;
    };
    // Serials arrive as UTF-8 and leave as 16-bit units. The two bytes C3 9C become one unit 0xDC,
    // and in the twelve-unit serial the euro sign stays whole as 0x20AC, sent as AC 20. Literals
    // are split after the hex escapes because a following digit would otherwise be read as part of
    // the escape.
    const Case cases[] = {
        {"four characters", "AB12", units({'A', 'B', '1', '2'}, 10)},
        {"empty", "", std::vector<uint8_t>(20, 0)},
        {"short with a non-ASCII letter", "\xC3\x9C" "1", units({0xDC, '1'}, 10)},  // only the low byte
        {"twelve characters", "ABCDEFGHIJKL",
         units({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'}, 12)},
        {"long with a euro sign", "SERIAL-\xE2\x82\xAC" "1234", units({'S', 'E', 'R', 'I', 'A', 'L', '-', 0x20AC, '1',
                                                                     '2', '3', '4'}, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(factory.ChangeSerialNumber(c.serial), 0u);
        const auto r = Last();
        EXPECT_EQ(r.request, 0x55);
        EXPECT_EQ(r.data, c.bytes);
        EXPECT_EQ(r.length, c.bytes.size());
    }
}

TEST_F(FactoryDestinations, DelegatesMayBeNullOrThrowAndAFactoryWithoutItsNativeObjectThrowsInvalidHandle)
{
    // Gives up the fixture's connection first, since an update opens the device itself from the
    // list entry.
    factory.Disconnect();
    const std::string path = m.Files().Write("image.bin", Pattern(300));
    EXPECT_TRUE(factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::USB, nullptr,
                                       nullptr, true));
    int calls = 0;
    // The text delegate throws each time it is called, and the update must still succeed: the
    // exception neither reaches the caller nor stops the transfer.
    EXPECT_TRUE(factory.UpdateFirmware(
        path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::USB,
        [&](const std::string&) {
            ++calls;
            throw std::runtime_error("a caller's bug");
        },
        [&](int32_t) { ++calls; }, true));
    // With the wait skipped, a raw upload reports two texts, so a count above 2 shows that
    // percentages kept coming after the text delegate had thrown.
    EXPECT_GT(calls, 2);

    // Disposing twice must do no harm. Afterwards the native object is gone, and operations throw
    // the invalid-handle status, even `Coldstart`, which otherwise returns its status.
    // `IsConnected` answers false without throwing.
    factory.Dispose();
    factory.Dispose();
    EXPECT_EQ(StatusOf([&] {
                  factory.UpdateFirmware(path, FactoryMachine::FlashEntry(), CFirmwareDestinationNet::USB, true);
              }),
              vek::Status_InvalidDeviceHandle);
    EXPECT_EQ(StatusOf([&] { factory.Coldstart(CFirmwareDestinationNet::USB); }),
              vek::Status_InvalidDeviceHandle);
    EXPECT_FALSE(factory.IsConnected());
}

}  // namespace
