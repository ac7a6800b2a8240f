// What the bus classes hand back: answers of the slaves through the object
// API, short answers, the master's errors with their texts, and the
// arguments refused before anything is sent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robotics/BusFixture.h"
#include "api/robotics/VekBusNet.h"
#include "api/robotics/VekBus_BoardsNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"
#include "api/robotics/VekBus_SensorNet.h"

namespace Vek::Usb::test {
namespace {

using vek::emulator::Answer;

using BusAnswersNet = BusFixture;

// One answer carries two bytes: 0x05 goes to the out parameter and 0x01 is returned. The port
// starts as 0xEE so that a call which leaves it untouched fails the check. The setter is checked
// at the slave, where its last two arguments must arrive in order, as 1 and 0.
TEST_F(BusAnswersNet, ReferenceAnswerSplitsIntoPortAndValue)
{
    CVekBus_MotorControlNet mc(device);
    motor->SetReferenceAnswer(1, 0x05, 0x01);
    uint8_t port = 0xEE;
    EXPECT_EQ(mc.GetMCReference(0, 3, 1, port), 0x01);
    EXPECT_EQ(port, 0x05);

    mc.SetMCReference(0, 3, 0, 1, 0);
    EXPECT_EQ(motor->ReferenceSetting(0), std::make_pair(uint8_t(1), uint8_t(0)));
}

// Arrays are read leniently: a short answer counts as success and yields as many whole four-byte
// values as arrived. The fixed-size reads in AShortAnswerIsAFailureNotAValueOfStaleBytes are
// strict instead. The pressures are negative so that a lost sign would show.
TEST_F(BusAnswersNet, APressureArrayReportsTheWholeValuesThatArrived)
{
    CVekBus_SensorNet s(device);
    for (uint16_t c = 0; c < 3; ++c)
        sensor->SetPressure(c, -1000 * (c + 1));
    EXPECT_EQ(s.GetPressure(0, 4, int32_t(3)), (std::vector<int32_t>{-1000, -2000, -3000}));

    // Ten bytes of twelve: two whole values; the third element stays 0.
    const auto key = emu::BusMaster::LongKey(true, emu::kGroupSensor, 20, 0, 4, 0);
    // The script has to last for two reads, the one through the object API and the native one
    // after it; with a single use the second would get the whole answer and report 3 values.
    Firmware().Script(key, {Answer::Pass().Short(10).Times(2)});
    EXPECT_EQ(s.GetPressure(0, 4, int32_t(3)), (std::vector<int32_t>{-1000, -2000, 0}));
    int32_t buffer[3] = {7, 7, 7};
    uint32_t received = 99;
    // The object API returns a vector of the requested size, so its caller can't tell a missing
    // value from a real 0. The native call also gives the count: 10 bytes / 4 = 2, with the
    // remaining two bytes dropped.
    s.GetUnManagedPointer()->GetPressure(0, 4, buffer, 3, &received);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(buffer[1], -2000);
    // The short answer leaves the recorded status at 0.
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
}

// The stored 32 bits are the same for both getters, and just the reading differs. The parameter
// index is added to command 64 of the EEPROM group: index 0 is found at 64, and index 7 below at
// 71.
TEST_F(BusAnswersNet, AxisParameterOfAllOnesReadsSignedAndUnsigned)
{
    CVekBus_AxisParametersNet axes(device);
    CVekBus_MotorControlNet mc(device);
    axes.SetAxisParametersEeprom(0, 3, 2, 0, int32_t(-1));
    EXPECT_EQ(motor->Value(emu::kGroupEeprom, 64, 2), 0xFFFFFFFFu);
    EXPECT_EQ(axes.GetAxisParametersUnsignedEeprom(0, 3, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(axes.GetAxisParametersSignedEeprom(0, 3, 2, 0), -1);
    EXPECT_EQ(mc.GetMCSpeedUnitEeprom(0, 3, 2), -1) << "index 0 is the stored speed unit";

    // The unsigned overload writes a value with the top bit set that isn't all ones, so a getter
    // that merely answered -1 for large values would fail: 0x80000001 reads as -2147483647.
    axes.SetAxisParametersEeprom(0, 3, 1, 7, 0x80000001u);
    EXPECT_EQ(motor->Value(emu::kGroupEeprom, 71, 1), 0x80000001u);
    EXPECT_EQ(axes.GetAxisParametersSignedEeprom(0, 3, 1, 7), int32_t(0x80000001u));
}

// Two scripts share the key of short command 40 and are used up in the order they were added: the
// first position read gets 2 bytes, GetCommand gets 3, and the last read finds no script left and
// gets the whole answer. Inserting another read of this command would shift that sequence.
TEST_F(BusAnswersNet, AShortAnswerIsAFailureNotAValueOfStaleBytes)
{
    CVekBusNet bus(device);
    CVekBus_MotorControlNet mc(device);
    CVekBus_SensorNet s(device);
    motor->SetPosition(0, 0x12345678);
    sensor->SetAdc(0, 5);
    Firmware().Script(emu::BusMaster::ShortKey(true, 40, 0, 3, 0, 4), {Answer::Pass().Short(2).Times(1)});
    Firmware().Script(emu::BusMaster::LongKey(true, emu::kGroupSensor, 30, 0, 4, 0), {Answer::Pass().Short(12).Times(1)});
    Firmware().Script(emu::BusMaster::ShortKey(true, 40, 0, 3, 0, 4), {Answer::Pass().Short(3).Times(1)});

    try {
        mc.GetMCCurrentPosition(0, 3, 0);
        ADD_FAILURE() << "a 2-byte answer to a 4-byte read";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_ErrorShortTransfer);
    }
    // From here on failures don't throw, so the status has to be checked straight after each call,
    // before the next one overwrites it.
    device.EnableExceptions(false);
    // Twelve bytes would fill three int32 values, yet none is handed out: a short answer to this
    // read gives zeros and an error. Channel 0 was set to 5, so a partly used answer would show.
    EXPECT_EQ(s.Get4ADC(0, 4), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    // Starting at -1 proves that the failed call writes a 0 and doesn't leave the caller's
    // variable as it was.
    int32_t value = -1;
    bus.GetCommand(40, 0, 3, 0, value);
    EXPECT_EQ(value, 0) << "no byte of the answer is taken";
    EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ErrorShortTransfer);
    EXPECT_EQ(mc.GetMCCurrentPosition(0, 3, 0), 0x12345678) << "the whole answer again";
}

TEST_F(BusAnswersNet, TheMastersErrorsComeBackWithTheirTexts)
{
    CVekBusNet bus(device);
    CVekBus_MotorControlNet mc(device);
    // One failure: arrange prepares the emulated bus, call provokes the error, and status and text
    // are what the exception must carry.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> call;
        uint32_t status;
        std::string text;
    };
    // The cases share one bus and run in this order, with state carried over. The other master
    // switched on in the third case stays on until the fourth case's arrange switches it off;
    // moved or removed alone, they would break the cases after them.
    const std::vector<Case> cases = {
        {"no slave at the address", [] {}, [&] { bus.GetBusAddress(0, 20); }, 0xA0110004, "VekBus timeout"},
        {"no slave on the bus", [] {}, [&] { bus.SetMode(3, 3, 1); }, 0xA0110004, "VekBus timeout"},
        {"another master", [&] { master.SetAnotherMasterWorking(true); }, [&] { mc.GetMCSpeed(0, 3, 0); },
         0xA0110005, "VekBus: Another master is working"},
        {"a command the slave does not know", [&] { master.SetAnotherMasterWorking(false); },
         [&] { mc.GetMCPhase(0, 4, 0); }, 0xA011003F, "VekBus: Unknown command"},
        {"a start without speed", [&] { motor->SetValue(emu::kGroupWorking, 13, 1, 0); },
         [&] { mc.StartMCMovement(0, 3, 1); }, 0xA0110007, "No speed or acceleration is set"},
        {"a scripted stall of one message",
         [&] { Firmware().Script(emu::BusMaster::LongKey(true, 0x80, 7, 1, 5, 0), {Answer::Stall(0xA0110004).Times(1)}); },
         [&] { bus.GetBusAddress(1, 5); }, 0xA0110004, "VekBus timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        device.EnableExceptions(true);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const CUsbExceptionNet& e) {
            EXPECT_EQ(e.Status(), c.status);
            EXPECT_EQ(e.Message(), c.text);
        }
        // The status is recorded even when the call throws, so both ways of finding the error
        // agree.
        EXPECT_EQ(device.GetStatusOfLastCommand(), c.status);
        ASSERT_FALSE(BusLog().empty());
        // The message got as far as the bus and was answered with a stall. This separates the
        // master's errors from arguments refused before sending, which leave no log entry.
        EXPECT_EQ(BusLog().back().handshake, vek::emulator::Handshake::Stall);
    }
    // With exceptions off a getter answers 0 and the status stays recorded.
    device.EnableExceptions(false);
    plain->SetValue(emu::kGroupWorking, 7, 0, 5);
    // The script stalls one message, so the same call fails first and then succeeds. The stored 5
    // differs from the 0 of a failed getter, and the success also sets the recorded status back to
    // 0.
    Firmware().Script(emu::BusMaster::LongKey(true, 0x80, 7, 1, 5, 0), {Answer::Stall(0xA0110004).Times(1)});
    EXPECT_EQ(bus.GetBusAddress(1, 5), 0u);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0xA0110004u);
    EXPECT_EQ(bus.GetBusAddress(1, 5), 5u);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
}

// Every refused call sends nothing and records its status: with exceptions
// enabled as CUsbExceptionNet, with them disabled a getter answers 0.
TEST_F(BusAnswersNet, ArgumentsOutsideTheirFieldsAreRefusedUnsent)
{
    CVekBusNet bus(device);
    CVekBus_MotorControlNet mc(device);
    CVekBus_AxisParametersNet axes(device);
    CVekBus_SensorNet s(device);
    CVekBus_TempSensorNet t(device);
    CVekBus_VoltageModeNet v(device);
    CVekBus_ZOMExtensionNet z(device);
    // The native class for what the object API does not publish.
    CVekBus* native = bus.GetUnManagedPointer();
    const uint8_t two[2] = {1, 2};
    uint8_t eight[8] = {};
    // Two kinds of refusal: kRange for a value outside its field, including negative counts, and
    // kTooLong for a count whose bytes don't fit one transfer. For example, 16384 pressures of
    // four bytes are 65536 bytes, one more than a 16-bit length can hold.
    constexpr uint32_t kRange = vek::Status_ParameterOutOfRange;
    constexpr uint32_t kTooLong = vek::Status_InvalidParameter;
    // The calls have different return types, so each is turned into an int64_t. Setters return 0
    // through the comma operator, which means that with exceptions off the check for 0 says
    // something about getters alone; array reads give their size, so 0 there means an empty
    // vector.
    struct Case {
        std::string name;
        std::function<int64_t()> call;
        uint32_t status;
    };
    // Many values are chosen because, unchecked, they would reach something else that is valid.
    // Axis parameters start at command 64, so index 8128 gives 8192, the first long command
    // refused here, and index 65500 gives 65564, which wraps to command 28 in 16 bits. Other cases
    // sit right behind the last valid index, where a neighbouring parameter begins, such as
    // thermocouple 15. When adding a case, prefer such a value to one that is merely large.
    const std::vector<Case> cases = {
        {"bus number 8", [&] { return int64_t(bus.GetBusAddress(8, 5)); }, kRange},
        {"bus address 32", [&] { return int64_t(bus.GetMode(1, 32)); }, kRange},
        {"bus address 255", [&] { return (bus.SetMode(0, 255, 1), 0); }, kRange},
        {"a new bus address no message reaches", [&] { return (bus.SetBusAddressEeprom(0, 3, 32), 0); }, kRange},
        {"long-form axis 4", [&] { return int64_t(mc.GetMCSpeed(0, 3, 4)); }, kRange},
        {"motor short command on axis 2", [&] { return int64_t(mc.GetMCSpeedShortCommand(0, 3, 2)); }, kRange},
        {"output switch on axis 3", [&] { return (mc.SetMCOutputOnOff(0, 3, 3, true), 0); }, kRange},
        {"start on axis 2", [&] { return (mc.StartMCMovement(0, 3, 2), 0); }, kRange},
        {"short command with length bits", [&] { return (bus.SetCommand(9, 0, 3, 0, int16_t(1)), 0); }, kRange},
        {"short axis on a set command bit", [&] { return (bus.SetCommand(8, 0, 3, 2, int16_t(1)), 0); }, kRange},
        {"short axis 4", [&] { return (bus.SetCommand(0, 0, 3, 4, uint32_t(1)), 0); }, kRange},
        {"short length 3", [&] { return (CallNative([&] { native->SetCommand(8, 0, 3, 0, two, 3); }), 0); }, kRange},
        {"short length 8", [&] { return (CallNative([&] { native->GetCommand(8, 0, 3, 0, eight, 8); }), 0); }, kRange},
        {"long command 8192", [&] { return (CallNative([&] { native->SetParameter(8192, 0, 3, 0, two, 2); }), 0); }, kRange},
        {"axis parameter past the field",
         [&] { return int64_t(axes.GetAxisParametersUnsignedEeprom(0, 3, 0, 8128)); }, kRange},
        {"axis parameter index that wraps",
         [&] { return (axes.SetAxisParametersEeprom(0, 3, 0, 65500, 1u), 0); }, kRange},
        {"pressure index 32", [&] { return int64_t(s.GetPressure(0, 4, uint16_t(32))); }, kRange},
        {"target pressure index 256 (index 0 in 16 bits)", [&] { return (s.SetSollPressure(0, 4, 256, 1), 0); },
         kRange},
        {"DAC run 10 (the sample period)", [&] { return int64_t(s.GetDACs(0, 4, 10)[0]); }, kRange},
        {"negative pressure count", [&] { return int64_t(s.GetPressure(0, 4, int32_t(-1)).size()); }, kRange},
        {"negative ADC count", [&] { return int64_t(s.GetADCs(0, 4, -5).size()); }, kRange},
        {"negative ADC loop count", [&] { return int64_t(s.GetADCsLoop(0, 4, -1).size()); }, kRange},
        {"pressure count beyond one transfer", [&] { return int64_t(s.GetPressure(0, 4, int32_t(16384)).size()); },
         kTooLong},
        {"ADC count beyond one transfer", [&] { return int64_t(s.GetADCs(0, 4, 0x7FFFFFFF).size()); }, kTooLong},
        {"three DAC values", [&] { return (s.Set4DAC(0, 4, {1, 2, 3}), 0); }, kRange},
        {"temperature of thermocouple -1", [&] { return int64_t(t.GetTemperatur(0, 6, -1)); }, kRange},
        {"temperature of thermocouple 15 (the sensitivity)", [&] { return int64_t(t.GetTemperatur(0, 6, 15)); },
         kRange},
        {"thermo voltage 16 (thermo temperature 0)", [&] { return int64_t(t.GetThermoVoltage(0, 6, 16)); }, kRange},
        {"thermo offset -2", [&] { return int64_t(t.GetThermoOffset(0, 6, -2)); }, kRange},
        {"heater -1", [&] { return (z.SetSingleHeater(0, 9, -1, 5), 0); }, kRange},
        {"voltage channel 4 (channel 0 after the swap)", [&] { return (v.SetVMVoltage(0, 7, 4, 1), 0); }, kRange},
        {"voltage limit channel 5", [&] { return int64_t(v.GetVMMaxPositiveVoltage(0, 7, 5)); }, kRange},
    };
    // The whole table runs twice, since the refusal must be the same in both modes and differ just
    // in how the caller learns of it.
    for (const bool exceptions : {true, false}) {
        device.EnableExceptions(exceptions);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (exceptions ? " (exceptions on)" : " (exceptions off)"));
            // Clearing before each call makes the size check below count this case's messages
            // alone.
            Log().Clear();
            if (exceptions) {
                try {
                    c.call();
                    ADD_FAILURE() << "no exception";
                } catch (const CUsbExceptionNet& e) {
                    EXPECT_EQ(e.Status(), c.status);
                }
            } else {
                EXPECT_EQ(c.call(), 0);
            }
            // The status is checked in both modes; with exceptions off it is what tells a refused
            // getter from one that really read 0.
            EXPECT_EQ(device.GetStatusOfLastCommand(), c.status);
            EXPECT_EQ(Log().Size(), 0u) << "nothing sent";
        }
    }
}

}  // namespace
}  // namespace Vek::Usb::test
