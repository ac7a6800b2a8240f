// The emulated bus master decodes request 0x66 by its bit layout: what it
// cannot decode stalls with "VekBus: Unknown command", a missing slave with
// "VekBus timeout"; scripts of one message come before it.
#include "emulator/robotics/BusMaster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emulator/Scenario.h"
#include "emulator/robotics/RegisterSlave.h"

namespace vek::emulator::robotics {
namespace {

// Sends vendor control requests to an emulated device whose bus master decodes them and passes
// them on to the slave attached at bus 2, address 9. That slave, Recorder, keeps each message and
// answers with as many 0xAB bytes as were asked for, so a test sees both what was decoded and
// whether a message got through at all. Refusals are read from the stall and from the firmware's
// last USB error. The last test calls a RegisterSlave directly, without a master.
struct Recorder : BusSlave {
    BusReply Serve(const BusMessage& m) override
    {
        messages.push_back(m);
        return BusReply::Ok(std::vector<uint8_t>(m.length, 0xAB));
    }
    std::vector<BusMessage> messages;
};

class BusMasterModel : public ::testing::Test {
protected:
    BusMasterModel() : device(MakeDefaultDevice()), master(*device)
    {
        // The recorder already exists here, since members are initialised before the constructor
        // body runs.
        master.Attach(2, 9, recorder);
    }
    ControlResult In(uint16_t value, uint16_t index, uint16_t length)
    {
        return device->GetFirmware().Control(SetupPacket::VendorIn(kBusRequest, value, index, length));
    }
    ControlResult Out(uint16_t value, uint16_t index, std::vector<uint8_t> data)
    {
        // wLength is taken from the data, so an OUT request cannot disagree with its own payload.
        return device->GetFirmware().Control(
            SetupPacket::VendorOut(kBusRequest, value, index, uint16_t(data.size())), data);
    }

    // Declared before master, which is built from *device.
    std::shared_ptr<EmulatedDevice> device;
    BusMaster master;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(BusMasterModel, DecodesBothFormsForTheSlave)
{
    // 0x2869 is address 9, 0x60 for a long read, 2 << 10 for the axis and 2 << 12 for group 0x20;
    // in wIndex 0x4000 is bus 2 and the low 13 bits are the command.
    ASSERT_TRUE(In(0x2869, 0x4000 | 0x1ABC, 4).Ok());  // long read, group 0x20, axis 2
    ASSERT_TRUE(Out(0x5109, 0x4000, {1, 2}).Ok());      // short write of 0x50 | axis 0, 2 bytes
    ASSERT_EQ(recorder->messages.size(), 2u);
    const BusMessage& l = recorder->messages[0];
    EXPECT_TRUE(l.read);
    EXPECT_FALSE(l.shortForm);
    EXPECT_EQ(l.busnumber, 2);
    EXPECT_EQ(l.busaddress, 9);
    EXPECT_EQ(l.group, 0x20);
    EXPECT_EQ(l.axis, 2);
    EXPECT_EQ(l.command, 0x1ABC);
    EXPECT_EQ(l.length, 4u);
    const BusMessage& s = recorder->messages[1];
    EXPECT_FALSE(s.read);
    EXPECT_TRUE(s.shortForm);
    // The high byte 0x51 without its two length bits; the length code 1 stands for 2 bytes.
    EXPECT_EQ(s.code, 0x50);
    EXPECT_EQ(s.data, (std::vector<uint8_t>{1, 2}));
}

TEST_F(BusMasterModel, WhatItCannotDecodeStallsAsAnUnknownCommand)
{
    struct Case {
        std::string name;
        bool in;
        uint16_t value;
        uint16_t index;
        uint16_t length;
        uint32_t error;
    };
    // Each of the first seven rows breaks one rule of the layout. Length code 3 comes with wLength
    // 6, which would agree with it, so the code itself is what is refused. The last two rows
    // decode well but name address 8 on bus 2 and address 9 on bus 1, where nothing is attached,
    // hence the time-out.
    const std::vector<Case> cases = {
        {"a read form sent OUT", false, 0x8069, 0x4000, 2, kBusUnknownCommand},
        {"a write form sent IN", true, 0x8049, 0x4000, 2, kBusUnknownCommand},
        {"bit 7 set", true, 0x80E9, 0x4000, 2, kBusUnknownCommand},
        {"long form with length bits", true, 0x8169, 0x4000, 2, kBusUnknownCommand},
        {"short length code 3", true, 0x0329, 0x4000, 6, kBusUnknownCommand},
        {"short length code against wLength", true, 0x0129, 0x4000, 4, kBusUnknownCommand},
        {"short form with command bits in wIndex", true, 0x0129, 0x4001, 2, kBusUnknownCommand},
        {"no slave at the address", true, 0x8068, 0x4000, 2, kBusTimeout},
        {"no slave on the bus", true, 0x8069, 0x2000, 2, kBusTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that an error left by the row before cannot pass for this
        // one's.
        device->GetFirmware().SetLastUsbError(0);
        const ControlResult r = c.in ? In(c.value, c.index, c.length)
                                     : Out(c.value, c.index, std::vector<uint8_t>(c.length, 0));
        EXPECT_EQ(r.handshake, Handshake::Stall);
        EXPECT_EQ(device->GetFirmware().LastUsbError(), c.error);
    }
    EXPECT_TRUE(recorder->messages.empty());
    master.SetAnotherMasterWorking(true);
    // A well-formed read for the attached slave, so the other master is the one reason left to
    // refuse it.
    EXPECT_FALSE(In(0x8069, 0x4000, 2).Ok());
    EXPECT_EQ(device->GetFirmware().LastUsbError(), kBusAnotherMaster);
    // Refused messages count too: nine rows and the read above make 10.
    EXPECT_EQ(master.Messages(), cases.size() + 1);
}

TEST_F(BusMasterModel, AScriptForOneMessageComesFirst)
{
    // The key names the same message as 0x8069 / 0x4007 below. It stalls once without reaching the
    // slave; the second, equal read finds the script used up and is served.
    device->GetFirmware().Script(BusMaster::LongKey(true, 0x80, 7, 2, 9, 0), {Answer::Stall(kBusTimeout).Times(1)});
    EXPECT_FALSE(In(0x8069, 0x4007, 2).Ok());
    EXPECT_TRUE(recorder->messages.empty());
    EXPECT_TRUE(In(0x8069, 0x4007, 2).Ok());
    EXPECT_EQ(recorder->messages.size(), 1u);
    // The key packs its fields as the short form does: 0x0800 for the command, 0x0400 for the
    // axis, 0x0100 for 2 bytes and address 3.
    EXPECT_EQ(BusMaster::ShortKey(false, 8, 0, 3, 1, 2), RequestKey::Out(kBusRequest, 0x0D03, 0));
}

TEST(RegisterSlaveModel, RowsAnswerTheirLengthAndAccessOnly)
{
    RegisterSlave slave;
    slave.Define(0x10, 5, 4, Access::ReadOnly);
    slave.SetValue(0x10, 5, 0, 0x01020304);
    BusMessage read;
    read.read = true;
    read.group = 0x10;
    read.command = 5;
    read.length = 4;
    // Values go out with the low byte first: 0x01020304 is read as 4, 3, 2, 1.
    EXPECT_EQ(slave.Serve(read).data, (std::vector<uint8_t>{4, 3, 2, 1}));
    read.length = 2;
    EXPECT_EQ(slave.Serve(read).error, kBusUnknownCommand) << "another length";
    BusMessage write = read;
    write.read = false;
    // Back to the row's own length, so that the access is what fails.
    write.length = 4;
    write.data = {9, 9, 9, 9};
    EXPECT_EQ(slave.Serve(write).error, kBusUnknownCommand) << "read-only";
    read.command = 6;
    EXPECT_EQ(slave.Serve(read).error, kBusUnknownCommand) << "no such row";
    // A row the test never defined: it answers with two zero bytes.
    BusMessage base;
    base.read = true;
    base.group = 0x00;
    base.command = 18;
    base.length = 2;
    EXPECT_EQ(slave.Serve(base).data, (std::vector<uint8_t>{0, 0})) << "every slave keeps its revision";
    // All five Serve calls are kept, the three refused ones included.
    EXPECT_EQ(slave.Served().size(), 5u);
}

}  // namespace
}  // namespace vek::emulator::robotics
