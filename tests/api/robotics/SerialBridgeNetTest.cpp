// The serial port and the liquid-handler bridge through CSerialPortNet and
// CGilsonDeviceNet, associated to a device that carries both handler sets:
// the bytes each command sends, what comes back (cut, decoded, ended at a
// zero), the buffered send's retries on virtual time, and requests refused
// before anything is sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/robotics/SerialBridgeNet.h"
#include "api/robotics/UnitFixture.h"
#include "core/list/DeviceId.h"
#include "emulator/robotics/SerialBridgeFirmware.h"
#include "emulator/robotics/SerialPortFirmware.h"

namespace Vek::Usb::test {
namespace {

namespace emu = vek::emulator::robotics;
using vek::emulator::Answer;
using vek::emulator::RequestKey;

// Both firmware models hang their handlers on the one emulated device, and both wrappers are
// associated to the fixture's parent, so the requests of either wrapper end up in the same log. A
// test calls a wrapper, then compares the log or the state the model kept.
class SerialBridgeNet : public UnitFixture {
protected:
    SerialBridgeNet() : UnitFixture(vek::products::kCendrixDevice), port(Device()), bridge(Device()) {}

    // The base setup has to succeed before the wrappers are associated to the parent. The log is
    // cleared last because the tests compare exact request counts, which anything sent during
    // setup would upset.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(UnitFixture::SetUp());
        serialPort.AssociateToThis(&parent);
        gilson.AssociateToThis(&parent);
        Log().Clear();
    }

    emu::SerialPortFirmware port;
    emu::SerialBridgeFirmware bridge;
    // Declared after the firmware models, so the wrappers are destroyed before the handlers they
    // talk to.
    CSerialPortNet serialPort;
    CGilsonDeviceNet gilson;
};

TEST_F(SerialBridgeNet, TheyReportTheirFamilies)
{
    EXPECT_EQ(serialPort.GetDeviceEnum(), DeviceEnumNet::VEK_DEVICE_USB);
    EXPECT_EQ(gilson.GetDeviceEnum(), DeviceEnumNet::VEK_CENDRIX_DEVICE);
}

TEST_F(SerialBridgeNet, BridgeCommandsSendTheirBytes)
{
    gilson.ConnectSlave(5);
    gilson.SendImmediate('A');
    gilson.SendBuffered("H1");
    const std::vector<LoggedRequest> log = LogOf(0x4A);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].value, 0x901);
    EXPECT_EQ(log[0].data, Bytes{5});
    EXPECT_EQ(log[1].value, 0x902);
    EXPECT_EQ(log[1].data, Bytes{0x41});
    EXPECT_EQ(log[2].value, 0x903);
    // Two characters give two bytes: no terminating zero is sent.
    EXPECT_EQ(log[2].data, (Bytes{'H', '1'}));
    for (const LoggedRequest& e : log) {
        EXPECT_EQ(e.direction, Direction::Out);
        EXPECT_EQ(e.index, 0u);
    }
    EXPECT_EQ(bridge.Slaves(), Bytes{5});
    EXPECT_EQ(bridge.Immediates(), Bytes{'A'});
}

TEST_F(SerialBridgeNet, LastAnswerEndsAtTheFirstZeroOrAfter32Bytes)
{
    // The answer is what the bridge holds, the text what the caller gets. For {'o', 'k', 0, 'x'}
    // the text is "ok": the byte after the zero is lost.
    struct AnswerCase {
        std::string name;
        Bytes answer;
        std::string text;
    };
    const std::vector<AnswerCase> cases = {
        {"32 bytes without a zero", Bytes(32, 'g'), std::string(32, 'g')},
        {"a zero after two letters", {'o', 'k', 0, 'x'}, "ok"},
        {"nothing", {}, ""},
        {"more than 32 bytes offered", Bytes(40, 'z'), std::string(32, 'z')},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.SetLastAnswer(c.answer);
        Log().Clear();
        EXPECT_EQ(gilson.GetLastAnswer(), c.text);
        const std::vector<LoggedRequest> log = LogOf(0x4A);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].value, 0x904);
        // The request asks for 32 bytes whatever the bridge holds, which is why 40 offered bytes
        // come back as 32.
        EXPECT_EQ(log[0].length, 32u);
    }
    // The answer is set beforehand, since the combined call sends the character (0x902) and reads
    // the answer (0x904) before it returns.
    bridge.SetLastAnswer({'R', 'D', 'Y'});
    Log().Clear();
    EXPECT_EQ(gilson.SendImmediateGetResponse('S'), "RDY");
    EXPECT_EQ(ValuesOf(0x4A), (std::vector<uint16_t>{0x902, 0x904}));
}

TEST_F(SerialBridgeNet, BufferedSendRetriesEvery100msUpTo31Attempts)
{
    // The number of refusals decides how the call ends: after 30 of them attempt 31 is accepted,
    // while with 31 or more the last permitted attempt is refused too and its status is what the
    // caller gets.
    struct RetryCase {
        std::string name;
        uint32_t refusals;
        bool exceptions;
        size_t attempts;
        uint32_t status;  // thrown (with exceptions) or recorded
    };
    const std::vector<RetryCase> cases = {
        {"accepted at once", 0, true, 1, 0},
        {"refused twice, then accepted", 2, true, 3, 0},
        {"refused 30 times, accepted at the 31st", 30, true, 31, 0},
        {"refused 31 times", 31, true, 31, emu::kBridgeCommandPending},
        {"refused 40 times", 40, true, 31, emu::kBridgeCommandPending},
        {"exceptions disabled: one attempt, recorded", 2, false, 1, emu::kBridgeCommandPending},
    };
    // The bridge's list of attempts grows over all cases, so this marks where the current case's
    // part begins.
    size_t before = 0;
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        gilson.EnableExceptions(c.exceptions);
        bridge.RefuseBuffered(c.refusals);
        const uint32_t thrown = StatusOfCall([&] { gilson.SendBuffered("Z0"); });
        // With exceptions disabled nothing is thrown, so the helper yields 0 and the refusal shows
        // only in the status of the last command.
        EXPECT_EQ(thrown, c.exceptions ? c.status : 0u);
        EXPECT_EQ(gilson.GetStatusOfLastCommand(), c.status);
        const auto all = bridge.Attempts();
        const std::vector<emu::SerialBridgeFirmware::Attempt> attempts(all.begin() + static_cast<ptrdiff_t>(before),
                                                                        all.end());
        before = all.size();
        ASSERT_EQ(attempts.size(), c.attempts);
        for (size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].text, "Z0");
            // An accepted attempt ends the retries, so it can only be the last one. Two refusals
            // give false, false, true.
            EXPECT_EQ(attempts[i].accepted, i + 1 == attempts.size() && c.status == 0);
            if (i > 0) {
                // The distance is exact because the retries run on virtual time. 31 attempts have
                // 30 gaps, 3000 ms in all.
                EXPECT_EQ(attempts[i].at - attempts[i - 1].at, 100) << "attempt " << i + 1;
            }
        }
    }
}

TEST_F(SerialBridgeNet, SerialPortSendsAndReceives)
{
    serialPort.Send(Bytes{1, 2, 0, 255});
    serialPort.Send(std::string("go\xC3\xA9"));  // the last two bytes are not ASCII
    // Raw bytes pass unchanged, 0 and 255 included. Text is replaced byte by byte: 0xC3 0xA9 is
    // one letter in UTF-8 but gives two question marks.
    EXPECT_EQ(port.Sent(), (Bytes{1, 2, 0, 255, 'g', 'o', '?', '?'}));
    EXPECT_EQ(ValuesOf(0x4A), (std::vector<uint16_t>{0x401, 0x401}));

    port.Feed({'h', 'e', 'l', 'l', 'o', ' ', 'w'});
    EXPECT_EQ(serialPort.GetBytesAvailable(), 7);
    EXPECT_EQ(serialPort.Receive(5), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(serialPort.Receive(), (Bytes{' ', 'w'})) << "cut to what arrived";
    port.Feed({'A', 'B', 0, 0, 0});
    EXPECT_EQ(serialPort.ReceiveString(), "AB") << "zeros at the end dropped";
    port.Feed({'A', 0x80, 0, 'B'});
    // Only zeros at the end are dropped, so the one before 'B' stays. The expected string needs
    // its explicit length, or it would end at that zero.
    EXPECT_EQ(serialPort.ReceiveString(4), std::string("A?\0B", 4));

    Log().Clear();
    for (const int32_t length : {0, -1}) {
        SCOPED_TRACE(length);
        EXPECT_TRUE(serialPort.Receive(length).empty());
        EXPECT_TRUE(serialPort.ReceiveString(length).empty());
    }
    EXPECT_TRUE(LogOf(0x4A).empty()) << "no request for a length of 0 or less";
    // Unlike the lengths above, a positive length does send a request, although everything fed has
    // been read by now.
    serialPort.Receive(3);
    const std::vector<LoggedRequest> log = LogOf(0x4A);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].value, 0x402);
    EXPECT_EQ(log[0].length, 3u);
}

TEST_F(SerialBridgeNet, RequestsThatCannotBeSentAreRefusedUnsent)
{
    // One byte more than the 16-bit length field of a control transfer can express (65535).
    const std::string tooLong(65536, 'x');
    EXPECT_EQ(StatusOfCall([&] { serialPort.Send(tooLong); }), 0xE0100300u);
    EXPECT_EQ(StatusOfCall([&] { serialPort.Receive(70000); }), 0xE0100300u);
    EXPECT_EQ(StatusOfCall([&] { gilson.SendBuffered(tooLong); }), 0xE0100300u);
    EXPECT_TRUE(bridge.Attempts().empty()) << "refused before any attempt, not retried";
    EXPECT_TRUE(LogOf(0x4A).empty());

    // A count that comes back short fails; with exceptions disabled it reads 0.
    Firmware().Script(RequestKey::In(0x4A, 0x403), {Answer::Pass().Short(3)});
    EXPECT_EQ(StatusOfCall([&] { serialPort.GetBytesAvailable(); }), 0xE0100900u);
    serialPort.EnableExceptions(false);
    // Two bytes are waiting, so a count of 0 can only come from the failed read, not from an empty
    // port.
    port.Feed({1, 2});
    EXPECT_EQ(serialPort.GetBytesAvailable(), 0);
    EXPECT_EQ(serialPort.GetStatusOfLastCommand(), 0xE0100900u);
}

}  // namespace
}  // namespace Vek::Usb::test
