// The partner interface device through the object API against its emulated
// model: found by its family, its request-0x32 table, the amplifier EEPROM
// sequences on virtual time (busy waits, failures at each step), texts cut
// to what the device sent, the multiplexed stream its connect opens, and a
// device without a bulk OUT endpoint, which connects, acquires and goes
// without throwing.
#include "api/functions/serdo/SerdoDeviceNet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/functions/AmplifierRig.h"
#include "core/Status.h"
#include "emulator/kdriver/LittleEndian.h"
#include "emulator/serdo/SerdoModel.h"
#include "platform/Clock.h"
#include "stimulation/StimulusFunction.h"
#include "TimeScale.h"

namespace vek::testing::amp {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::serdo::EepromPacket;
using emulator::serdo::SerdoModel;
using Bus = Serdon_Mavik_Bus_EnumNet;

// Exercises the partner device's commands, its EEPROM sequences, its stimulus stream and its
// acquisition on an emulated model. A command is one control request whose wValue selects the
// function and whose wIndex carries the channel or bus; the EEPROM calls chain several of these
// and stop at the first failure. The fixture puts waits on a test clock and starts its log after
// the connect. Acquisition has its own test without that clock, because there the driver's threads
// and the test wait for each other in real time.
constexpr uint8_t kRequest = 0x32;

// Amplifier packets are three little-endian 32-bit words, twelve bytes in all.
std::vector<uint8_t> PacketBytes(uint32_t a, uint32_t b, uint32_t c) { return Le<uint32_t>({a, b, c}); }
// The packet goes out under wValue 4 with the bus in wIndex, 0 for bus A and 1 for bus B.
Expected PacketOut(uint16_t bus, uint32_t a, uint32_t b, uint32_t c) { return Out(kRequest, 4, bus, PacketBytes(a, b, c)); }

// Polls once a millisecond against the steady clock, and looks once more when the time is up, so a
// condition met during the last sleep still counts. The result has to be checked by the caller,
// since a timeout raises nothing here.
template <class F>
bool WaitUntil(F condition)
{
    const auto end = std::chrono::steady_clock::now() + vek::test::Scaled(std::chrono::seconds(10));
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One partner device on a machine of its own, connected through Connect()
// (the first of its family), with a watch over request 0x32.
class SerdoNet : public ::testing::Test {
protected:
    // The product id lies 3 above the base id, so Connect() without a list entry has to find the
    // device by its family and not by one fixed id.
    explicit SerdoNet(bool bulkOut = true) : model(UniqueSerial("SRD"), emulator::serdo::kSerdoProductId + 3, bulkOut) {}
    void SetUp() override
    {
        ASSERT_TRUE(model.Plug(kernel));
        device = std::make_unique<CSerdoDeviceNet>();
        ASSERT_EQ(device->Connect(), 0u);
        // Made after the connect, whose requests therefore do not appear in the log.
        watch = std::make_unique<RequestWatch>(model.GetFirmware());
    }
    // The wrapper is destroyed while the model and the kernel still exist, since its shutdown may
    // still use them.
    void TearDown() override { device.reset(); }

    std::vector<LoggedRequest> Logged() const { return watch->Requests(kRequest); }
    // Goes through pSerdo(), which is null once the device is disposed, so it may be called only
    // before Dispose(). A plain Disconnect() leaves it usable.
    CStimulusFunction& OwnStimulus() { return *device->pSerdo()->GetStimulusFunction(); }

    platform::ScopedTestClock clock;  // first made, last gone
    emulator::kdriver::KernelDriverMachine kernel;
    SerdoModel model;
    std::unique_ptr<CSerdoDeviceNet> device;
    std::unique_ptr<RequestWatch> watch;
};

TEST_F(SerdoNet, ConnectFindsItByFamilyAndItsFamilyTakesNoRequest)
{
    // The expected serial number comes from the model's own string descriptor 3, so the test does
    // not depend on how UniqueSerial builds it.
    EXPECT_EQ(device->GetSerialNumber(), model.Mea().Device().Descriptors().StringText(3).value_or("?"));
    watch->Restart();
    EXPECT_EQ(device->GetDeviceEnum(), DeviceEnumNet::IVREL_SERDO_DEVICE);
    EXPECT_TRUE(watch->Requests().empty());
    // The device's own stimulus function holds the stream; the wrapper's is
    // a second one of its own.
    EXPECT_TRUE(OwnStimulus().IsMultiplexedStreamOpen());
    ASSERT_NE(device->StimulusFunction().GetUnManagedPointer(), nullptr);
    EXPECT_NE(device->StimulusFunction().GetUnManagedPointer(), &OwnStimulus());
    // Two stimulus functions on one native device: the wrapper's has that device as parent but
    // keeps its own stream state, so the stream opened by the connect does not show as open there.
    EXPECT_EQ(device->StimulusFunction().GetUnManagedPointer()->GetParent(), device->pSerdo());
    EXPECT_FALSE(device->StimulusFunction().GetUnManagedPointer()->IsMultiplexedStreamOpen());
}

TEST_F(SerdoNet, EachCommandIsItsRequestAndValuesComeBack)
{
    struct Case {
        const char* name;
        std::function<void(CSerdoDeviceNet&)> call;
        std::vector<Expected> sent;
    };
    CSerdoDeviceNet& d = *device;
    // Argument widths differ and are part of the check: the digital output and the bus commands
    // travel as 16-bit words, the settings as 32-bit ones. A list of commands goes out in one
    // transfer, so {1, 2, 0xFFFF} is six bytes and not three requests. Requests that only name a
    // channel carry no data.
    const std::vector<Case> cases = {
        {"dummy", [](auto& s) { s.DummyCommand(0x1234); }, {Out(kRequest, 1, 0, Le<uint32_t>({0x1234}))}},
        {"sample interval", [](auto& s) { s.SetSampleInterval(40); }, {Out(kRequest, 3, 0, Le<uint32_t>({40}))}},
        {"adc offset", [](auto& s) { s.SetAdcOffset(7, -5); }, {Out(kRequest, 6, 7, Le<int32_t>({-5}))}},
        {"adc permanent", [](auto& s) { s.SetAdcOffsetPermanent(3); }, {Out(kRequest, 17, 3, {})}},
        {"adc erase", [](auto& s) { s.ErasePermanentAdcOffset(4); }, {Out(kRequest, 18, 4, {})}},
        {"dig out", [](auto& s) { s.SetDigOutState(0xA55A); }, {Out(kRequest, 8, 0, Le<uint16_t>({0xA55A}))}},
        {"command", [](auto& s) { s.SendCommand(Bus::B, 0x0102); }, {Out(kRequest, 9, 1, Le<uint16_t>({0x0102}))}},
        {"commands", [](auto& s) { s.SendCommands(Bus::A, {1, 2, 0xFFFF}); },
         {Out(kRequest, 9, 0, Le<uint16_t>({1, 2, 0xFFFF}))}},
        {"use idle", [](auto& s) { s.SetDacUseIdleValue(2, true); }, {Out(kRequest, 13, 2, Le<uint32_t>({1}))}},
        {"idle value", [](auto& s) { s.SetDacIdleValue(2, -100); }, {Out(kRequest, 14, 2, Le<int32_t>({-100}))}},
        {"user trigger", [](auto& s) { s.EnableUserTrigger(false); }, {Out(kRequest, 15, 0, Le<uint32_t>({0}))}},
        {"dac offset", [](auto& s) { s.SetDacOffset(1, 77); }, {Out(kRequest, 16, 1, Le<int32_t>({77}))}},
        {"dac permanent", [](auto& s) { s.SetDacOffsetPermanent(1); }, {Out(kRequest, 19, 1, {})}},
        {"dac erase", [](auto& s) { s.ErasePermanentDacOffset(1); }, {Out(kRequest, 20, 1, {})}},
        {"audio", [](auto& s) { s.SetAudioOutDacParameter(1000, 3); }, {Out(kRequest, 21, 0, Le<uint32_t>({1000, 3}))}},
        {"uart", [](auto& s) { s.WriteUARTData("AT+X"); }, {Out(kRequest, 22, 0, {'A', 'T', '+', 'X'})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        watch->Restart();
        EXPECT_EQ(Thrown([&] { c.call(d); }), 0u);
        EXPECT_TRUE(Sent(Logged(), c.sent));
    }

    // What was written reads back through the same wValue and wIndex.
    EXPECT_EQ(d.GetSampleInterval(), 40u);
    EXPECT_EQ(d.GetAdcOffset(7), -5);
    // Channel 6 was not written and still reads 0, so the channel does reach wIndex.
    EXPECT_EQ(d.GetAdcOffset(6), 0);
    EXPECT_TRUE(d.GetDacUseIdleValue(2));
    EXPECT_EQ(d.GetDacIdleValue(2), -100);
    EXPECT_FALSE(d.IsUserTriggerEnabled());
    EXPECT_EQ(d.GetDacOffset(1), 77);
    uint32_t frequency = 9, amplification = 9;
    d.GetAudioOutDacParameter(frequency, amplification);
    EXPECT_EQ(frequency, 1000u);
    EXPECT_EQ(amplification, 3u);
    // The model's values are set directly here because these four are inputs to the host. Value 8
    // overwrites the 0xA55A written above: output and input state share the number and differ in
    // the direction of the request.
    model.SetValue(8, 0, Le<uint16_t>({0x00F1}));
    model.SetValue(7, 1, Le<uint32_t>({0x55}));
    model.SetValue(10, 0, Le<uint16_t>({2}));
    model.SetValue(23, 0, Le<uint32_t>({0x8001}));
    watch->Restart();
    EXPECT_EQ(d.GetDigInState(), 0x00F1);
    EXPECT_EQ(d.ReadClipping(Bus::B), 0x55u);
    EXPECT_EQ(d.GetDacqRunStatus(), 2);
    EXPECT_EQ(d.GetDaisyChainConnectionStatus(), 0x8001u);
    // The lengths asked for follow the size of each value: two bytes for the input and run states,
    // four for clipping and the chain status.
    EXPECT_TRUE(Sent(Logged(), {In(kRequest, 8, 0, 2), In(kRequest, 7, 1, 4), In(kRequest, 10, 0, 2),
                                In(kRequest, 23, 0, 4)}));
}

TEST_F(SerdoNet, TextsAndRecordsComeOnlyFromTheBytesReceived)
{
    // 513 non-zero bytes: 512 characters; a zero byte ends the text earlier.
    model.SetUartAnswer(std::vector<uint8_t>(513, 'u'));
    watch->Restart();
    // 513 bytes are requested but at most 512 become text, so an answer without a zero byte still
    // has a fixed limit.
    EXPECT_EQ(device->ReadUARTData(), std::string(512, 'u'));
    EXPECT_TRUE(Sent(Logged(), {In(kRequest, 22, 0, 513)}));
    model.SetUartAnswer({'o', 'k', 0, 'x'});
    // The text stops at the zero byte, and the x received after it is dropped.
    EXPECT_EQ(device->ReadUARTData(), "ok");
    // The echo of what was written.
    model.SetUartAnswer({});
    device->WriteUARTData("PING");
    model.SetUartAnswer(std::vector<uint8_t>{'P', 'O', 'N', 'G'});
    EXPECT_EQ(device->ReadUARTData(), "PONG");

    model.SetMasterSerial(std::vector<uint8_t>(13, '7'));
    watch->Restart();
    // The same rule with a smaller limit: 13 bytes asked for, 12 characters kept.
    EXPECT_EQ(device->GetDaisyChainMasterSerialNumber(), std::string(12, '7'));
    EXPECT_TRUE(Sent(Logged(), {In(kRequest, 24, 0, 13)}));
    model.SetMasterSerial({'S', 'N', '1'});
    // Three bytes without a terminator give three characters; nothing from beyond the received
    // length is added.
    EXPECT_EQ(device->GetDaisyChainMasterSerialNumber(), "SN1");

    // Audio parameters: only the four bytes received count.
    model.SetValue(21, 0, Le<uint32_t>({440}));
    uint32_t frequency = 9, amplification = 9;
    device->GetAudioOutDacParameter(frequency, amplification);
    EXPECT_EQ(frequency, 440u);
    // The second value was 9 before the call, so this 0 is written by the call and not left over.
    EXPECT_EQ(amplification, 0u);
    model.SetValue(21, 0, {});
    // An empty answer counts as two zeros and raises nothing, although exceptions are on. The
    // sample interval below treats a short answer as an error.
    device->GetAudioOutDacParameter(frequency, amplification);
    EXPECT_EQ(frequency, 0u);
    EXPECT_EQ(amplification, 0u);

    // A fixed-size value answered short fails and reads 0.
    model.SetValue(3, 0, {1, 2});
    // Two bytes arrive where four are needed. The call must not build a number from them, which
    // would be 0x0201 here.
    EXPECT_EQ(Thrown([&] { device->GetSampleInterval(); }), Status_ErrorShortTransfer);
    device->EnableExceptions(false);
    EXPECT_EQ(device->GetSampleInterval(), 0u);
    EXPECT_EQ(device->GetStatusOfLastCommand(), Status_ErrorShortTransfer);
}

TEST_F(SerdoNet, ArgumentsThatDoNotFitAreRefusedUnsent)
{
    // wIndex has 16 bits. Cut to that size, 0x10000 would reach channel 0 and 0x12345 would reach
    // channel 0x2345, so for the permanent offset a cut index would alter another channel's stored
    // value.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"adc channel", [&] { device->SetAdcOffset(0x10000, 1); }},
        {"adc read", [&] { device->GetAdcOffset(0x10000); }},
        {"dac channel", [&] { device->SetDacOffset(0x10000, 1); }},
        {"idle", [&] { device->GetDacIdleValue(0x10000); }},
        {"permanent", [&] { device->SetDacOffsetPermanent(0x12345); }},
        {"bus", [&] { device->ReadClipping(static_cast<Bus>(0x10000)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        watch->Restart();
        EXPECT_EQ(Thrown(call), Status_ParameterOutOfRange);
        EXPECT_TRUE(watch->Requests().empty());
    }
    watch->Restart();
    // 0x10000 bytes do not fit the 16-bit length of a control transfer. The size has to be checked
    // before the sequence starts, or the amplifier would get the opening packets of a write whose
    // page cannot follow.
    EXPECT_EQ(Thrown([&] { device->SetEEpromPage(0, std::vector<int8_t>(0x10000, 1), Bus::A); }),
              Status_InvalidParameter);
    EXPECT_EQ(Thrown([&] { device->GetEEpromPage(0, 0x10000, Bus::A); }), Status_InvalidParameter);
    // A negative size is refused like one that is too large and must not be taken for a large
    // unsigned length.
    EXPECT_EQ(Thrown([&] { device->GetEEpromPage(0, -1, Bus::A); }), Status_InvalidParameter);
    EXPECT_EQ(Thrown([&] { device->WriteUARTData(std::string(0x10000, 'a')); }), Status_InvalidParameter);
    // The limit counts bytes: 0x8000 commands of two bytes each are 0x10000.
    EXPECT_EQ(Thrown([&] { device->SendCommands(Bus::A, std::vector<uint16_t>(0x8000, 1)); }), Status_InvalidParameter);
    EXPECT_TRUE(watch->Requests().empty());
}

TEST_F(SerdoNet, WritesAnEepromPageWaitingWhileTheAmplifierIsBusy)
{
    // Bus B answers busy three times, so the fourth status read is the one that lets the write go
    // on.
    model.SetBusyReads(1, 3);
    // The signed bytes include both ends of their range, to show that the bit patterns survive: -2
    // travels as 0xFE and -128 as 0x80.
    const std::vector<int8_t> page = {1, -2, 3, 127, -128};
    const platform::Millis start = platform::NowMs();
    EXPECT_EQ(Thrown([&] { device->SetEEpromPage(7, page, Bus::B); }), 0u);
    const std::vector<uint8_t> bytes(page.begin(), page.end());
    // The write is five steps: the packet 5, 6, 0, the packet naming page 7, the page itself, the
    // packet 1, 5, 0, and after the status reads the packet 4, 0, 0 that closes it. The order is
    // part of the expectation, and the model's completed and fault counts below confirm that it
    // accepts it.
    EXPECT_TRUE(Sent(Logged(), {PacketOut(1, 5, 6, 0), PacketOut(1, 0x303, 2, 7), Out(kRequest, 5, 1, bytes),
                                PacketOut(1, 1, 5, 0), In(kRequest, 2, 1, 4), In(kRequest, 2, 1, 4),
                                In(kRequest, 2, 1, 4), In(kRequest, 2, 1, 4), PacketOut(1, 4, 0, 0)}));
    // A pause of 1 ms between the status reads.
    EXPECT_GE(platform::NowMs() - start, 3);
    const auto eeprom = model.Eeprom(1);
    EXPECT_EQ(eeprom.completedWrites, 1u);
    EXPECT_EQ(eeprom.faults, 0u);
    EXPECT_EQ(eeprom.pages.at(7), bytes);
    // Bus A has its own EEPROM in the model and must have seen no packet.
    EXPECT_TRUE(model.Eeprom(0).packets.empty());

    // Read back: P3, then the page, cut to the bytes the device returned.
    watch->Restart();
    // 64 bytes are asked for and five come back. The result has the received length, with no
    // padding to the requested size.
    EXPECT_EQ(device->GetEEpromPage(7, 64, Bus::B), page);
    EXPECT_TRUE(Sent(Logged(), {PacketOut(1, 0x303, 3, 7), In(kRequest, 5, 1, 64)}));
    // Nothing was written to page 8, so the read succeeds with an empty result.
    EXPECT_TRUE(device->GetEEpromPage(8, 16, Bus::B).empty());
}

TEST_F(SerdoNet, AnAmplifierBusyForEverEndsTheWriteAfterOneSecondWithoutTheEndPacket)
{
    // Without a count the amplifier stays busy, and the write can end only through its own time
    // limit.
    model.SetBusyReads(0, std::nullopt);
    const platform::Millis start = platform::NowMs();
    EXPECT_EQ(Thrown([&] { device->SetEEpromPage(0, {1, 2}, Bus::A); }), Status_IoTimeout);
    const platform::Millis waited = platform::NowMs() - start;
    EXPECT_GE(waited, 1000);
    // The upper bound can be this tight because the waiting runs on the test clock, so a slow
    // machine does not lengthen it.
    EXPECT_LT(waited, 1100);
    const auto eeprom = model.Eeprom(0);
    ASSERT_FALSE(eeprom.packets.empty());
    // The last packet is the one sent before the status reads, so a write that timed out is not
    // closed as if it had succeeded.
    EXPECT_EQ(eeprom.packets.back(), (EepromPacket{1, 5, 0}));
    EXPECT_EQ(eeprom.completedWrites, 0u);
    // With a pause of 1 ms between reads, one second holds at least 1000 of them.
    EXPECT_GE(eeprom.statusReads, 1000u);
}

TEST_F(SerdoNet, TheFirstFailingRequestEndsAnEepromSequenceWithItsStatus)
{
    // A failing P3: no page read.
    model.GetFirmware().Script(RequestKey::Out(kRequest, 4), {Answer::Stall(0xE0100004).Times(1)});
    // The status of the stalled request comes through unchanged, and the log below shows that the
    // page read was not tried.
    EXPECT_EQ(Thrown([&] { device->GetEEpromPage(3, 8, Bus::B); }), 0xE0100004u);
    EXPECT_TRUE(Sent(Logged(), {Stalled(PacketOut(1, 0x303, 3, 3))}));
    device->EnableExceptions(false);
    // Scripted again because the first stall was good for one request and has been used up.
    model.GetFirmware().Script(RequestKey::Out(kRequest, 4), {Answer::Stall(0xE0100004).Times(1)});
    EXPECT_TRUE(device->GetEEpromPage(3, 8, Bus::B).empty());
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0xE0100004u);
    device->EnableExceptions(true);

    // A failing status read ends the write with its status: no P5.
    model.SetBusyReads(1, 2);
    // The first status read passes and reports busy, which forces a second one, and that one
    // stalls. Its status differs from the other stalls here, so the result can only come from this
    // read.
    model.GetFirmware().Script(RequestKey::In(kRequest, 2),
                               {Answer::Pass().Times(1), Answer::Stall(0xE0100300).Times(1)});
    watch->Restart();
    EXPECT_EQ(Thrown([&] { device->SetEEpromPage(9, {5}, Bus::B); }), 0xE0100300u);
    EXPECT_TRUE(Sent(Logged(), {PacketOut(1, 5, 6, 0), PacketOut(1, 0x303, 2, 9), Out(kRequest, 5, 1, {5}),
                                PacketOut(1, 1, 5, 0), In(kRequest, 2, 1, 4),
                                Stalled(In(kRequest, 2, 1, 4))}));
    EXPECT_EQ(model.Eeprom(1).completedWrites, 0u);

    // A failing page write: nothing after it.
    model.GetFirmware().Script(RequestKey::Out(kRequest, 5), {Answer::Stall(0xE0100004).Times(1)});
    watch->Restart();
    // Both opening packets have gone out when the page itself fails. Neither the packet that
    // follows a page nor a status read may come after it.
    EXPECT_EQ(Thrown([&] { device->SetEEpromPage(9, {5}, Bus::A); }), 0xE0100004u);
    EXPECT_TRUE(Sent(Logged(), {PacketOut(0, 5, 6, 0), PacketOut(0, 0x303, 2, 9),
                                Stalled(Out(kRequest, 5, 0, {5}))}));
}

TEST_F(SerdoNet, MultiplexedWordsReachTheBulkSinkThroughEitherStimulusFunction)
{
    ASSERT_NE(model.Download(), nullptr);
    // Switched on before the first send, since the test compares the bulk writes the sink has
    // kept.
    model.Download()->KeepBulkWrites(true);
    // The stream the connect opened.
    const std::vector<uint16_t> words = {1, 2, 0xBEEF, 4};
    // This is sent without an explicit open and relies on the stream that Connect() opened on the
    // device's own function.
    OwnStimulus().SendMultiplexedData(words.data(), int32_t(words.size()));
    // The wrapper's own stimulus function opens its own.
    EXPECT_EQ(device->StimulusFunction().OpenMultiplexedStream(), 0u);
    device->StimulusFunction().SendMultiplexedData({7, 8});
    // Closes the stream of the wrapper's function; the one on the device's own function stays open
    // until the disconnect below.
    device->StimulusFunction().CloseMultiplexedStream();
    const auto writes = model.Download()->BulkWrites();
    // Each send arrives as one bulk write, in the order of the calls, so data from the two
    // functions is neither merged nor mixed.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], Le<uint16_t>({1, 2, 0xBEEF, 4}));
    EXPECT_EQ(writes[1], Le<uint16_t>({7, 8}));

    // Disconnect closes the open stream, and a second connect opens it again.
    EXPECT_NO_THROW(device->Disconnect());
    // The stimulus function itself survives the disconnect, and just its stream is closed. That is
    // why it can still be asked here and be open again after the second connect.
    EXPECT_FALSE(OwnStimulus().IsMultiplexedStreamOpen());
    ASSERT_EQ(device->Connect(), 0u);
    EXPECT_TRUE(OwnStimulus().IsMultiplexedStreamOpen());
}

TEST_F(SerdoNet, DisposingWhileConnectedWithTheStreamOpenGoesQuietly)
{
    EXPECT_TRUE(OwnStimulus().IsMultiplexedStreamOpen());
    // Opens a second stream, so that Dispose() meets both functions with an open one.
    EXPECT_EQ(device->StimulusFunction().OpenMultiplexedStream(), 0u);
    EXPECT_NO_THROW(device->Dispose());
    // From here on OwnStimulus() must not be used, because the native device it goes through is
    // gone.
    EXPECT_EQ(device->pSerdo(), nullptr);
    EXPECT_EQ(Thrown([&] { device->GetSampleInterval(); }), Status_InvalidDeviceHandle);
    // Destroying the disposed wrapper must do no harm. The pointer is then empty, so the reset in
    // TearDown has nothing left to do.
    EXPECT_NO_THROW(device.reset());

    // The native device destroyed while connected (no disconnect before).
    auto native = std::make_unique<CSerdoDevice>();
    native->EnableExceptions(true);
    // This connect also shows that the disposed wrapper let go of the device, since the same
    // emulated one is opened again.
    ASSERT_EQ(native->Connect(), 0u);
    EXPECT_TRUE(native->GetStimulusFunction()->IsMultiplexedStreamOpen());
    EXPECT_NO_THROW(native.reset());
}

// The same fixture with a model that has no bulk OUT endpoint. The connect in SetUp must succeed
// here too, so it may not insist on opening the stream.
class SerdoWithoutBulkNet : public SerdoNet {
protected:
    SerdoWithoutBulkNet() : SerdoNet(false) {}
};

TEST_F(SerdoWithoutBulkNet, ConnectsAndGoesWithoutAStreamSendingOnWhichRecordsTheMissingPipe)
{
    EXPECT_EQ(model.Download(), nullptr);
    EXPECT_TRUE(device->IsConnected());
    EXPECT_FALSE(OwnStimulus().IsMultiplexedStreamOpen());
    const uint16_t word = 1;
    // Caught by hand because this call goes to the native function, and the test reads the status
    // from the CUsbException it throws.
    try {
        OwnStimulus().SendMultiplexedData(&word, 1);
        ADD_FAILURE() << "no exception";
    } catch (const CUsbException& e) {
        EXPECT_EQ(e.GetStatus(), Status_InvalidPipeHandle);
    }
    // The wrapper reports the same status, although the failing call was made on the native
    // function underneath it.
    EXPECT_EQ(device->GetStatusOfLastCommand(), Status_InvalidPipeHandle);
    // Opening and sending fail with different codes: the open reports that the device lacks the
    // feature, the send that there is no pipe.
    EXPECT_EQ(Thrown([&] { device->StimulusFunction().OpenMultiplexedStream(); }), Status_Unimplemented);
    // There is no stream to close, and the disconnect must not take that for an error. The second
    // connect shows that the device is still usable.
    EXPECT_NO_THROW(device->Disconnect());
    ASSERT_EQ(device->Connect(), 0u);
    EXPECT_NO_THROW(device->Dispose());

    auto native = std::make_unique<CSerdoDevice>();
    native->EnableExceptions(true);
    ASSERT_EQ(native->Connect(), 0u);
    EXPECT_NO_THROW(native->Disconnect());
    ASSERT_EQ(native->Connect(), 0u);
    EXPECT_NO_THROW(native.reset());
}

// Acquisition on real time (the emulated stream is stepped by the test).
TEST(SerdoAcquisitionNet, AcquiresWithAndWithoutTheBulkEndpoint)
{
    // Each pass builds its own machine and device, so the second run inherits nothing from the
    // first.
    for (const bool bulkOut : {true, false}) {
        SCOPED_TRACE(bulkOut ? "bulk OUT" : "no bulk OUT");
        emulator::kdriver::KernelDriverMachine kernel;
        emulator::kdriver::UsbTree tree;
        // An isochronous loop needs a driver that streams and a port speed.
        kernel.Driver().SetDriverVersion(3, 18);
        const int root = tree.AddController("PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10", 0, 4);
        SerdoModel model(UniqueSerial("SRA"), emulator::serdo::kSerdoProductId, bulkOut);
        ASSERT_TRUE(model.Plug(kernel, &tree, root, 1));
        // Declared after the kernel and the model, so it is destroyed before them, also when an
        // assertion leaves the test early.
        CSerdoDeviceNet device;
        ASSERT_EQ(device.Connect(), 0u);
        if (device.GetConfiguration() == 0)
            device.SetConfiguration(0);
        auto& block = device.ChannelBlock();
        // A frame has 16 + 1 + 2 = 19 channels. The handle below takes the first 16, and the data
        // read later holds just these.
        block.Init(16 + 1 + 2);
        const int32_t handle = block.AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleOneQueue, 16, 4096, 10,
                                                          SampleSizeNet::SampleSize16Unsigned,
                                                          SampleDstSizeNet::SampleDstSize16, 0, 0);
        ASSERT_GE(handle, 0);
        block.SetCheckChecksum(2, 0);
        ASSERT_EQ(device.StartDacq(3000, 4, 8, 8), 0u);
        auto& engine = model.Mea().Engine(0);
        for (int i = 0; i < 3; ++i) {
            // Acquisition queues its reads on its own, so each step waits until one is pending and
            // gives the engine a transfer to complete.
            ASSERT_TRUE(WaitUntil([&] { return engine.PendingReads() >= 1; }));
            engine.Step(1);
        }
        // Stepping the engine does not mean that the frames have arrived in the queue, so the test
        // waits for the 20 it is about to read.
        ASSERT_TRUE(WaitUntil([&] { return block.AvailFrames(handle, 0) >= 20; }));
        int32_t got = 0;
        const auto data = block.ReadFramesI16(handle, 0, 20, got);
        // Has to stop the test when it fails, since the loop below indexes the data by this count.
        ASSERT_EQ(got, 20);
        // Frames lie one after the other with 16 values each: channel 5 of frame 2 is at 2 * 16 +
        // 5 = 37. Comparing with sample n also shows that the first frame read is frame 0 and that
        // none is missing. The read returns signed values, hence the cast back to the unsigned
        // samples.
        for (int32_t n = 0; n < got; ++n)
            for (uint32_t ch = 0; ch < 16; ++ch)
                ASSERT_EQ(uint16_t(data[size_t(n) * 16 + ch]), emulator::mea::MeaDeviceModel::Sample(ch, uint64_t(n)));
        // Stopped explicitly before the disconnect, so that a failure to stop is reported as such.
        ASSERT_EQ(device.StopDacq(), 0u);
        EXPECT_NO_THROW(device.Disconnect());
    }
}

}  // namespace
}  // namespace vek::testing::amp
