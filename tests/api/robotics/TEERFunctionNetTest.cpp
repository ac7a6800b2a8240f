// The TEER machine's measuring unit through CTEERFunctionNet on a device
// with the TEER handler set: what each command sends, values and states
// coming back (the calibration and the sampling finish on virtual time),
// chunk reads cut to what arrived, and the whole-buffer read against the
// sizes a device may report (counts, bytes per sample and chunk sizes that
// are 0, not multiples, huge), short chunks and the sample cap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robotics/TEERFunctionNet.h"
#include "api/robotics/UnitFixture.h"
#include "core/list/DeviceId.h"
#include "emulator/robotics/TeerFirmware.h"

namespace Vek::Usb::test {
namespace {

namespace emu = vek::emulator::robotics;
using vek::emulator::Answer;
using vek::emulator::RequestKey;

// Runs the measuring unit against a scripted device model and compares both ends: the requests in
// the log and the samples, values or statuses the caller gets. The base fixture plugs and connects
// the device, the model answers request 0x4A on it, and the unit under test sends through the
// shared parent connection. Scripts laid on the firmware shorten single answers. Since parent, log
// and scripts outlive a table row, the loops clear the log, and the buffer test also clears
// scripts and restores the exception setting.
class TEERFunctionNet : public UnitFixture {
protected:
    TEERFunctionNet() : UnitFixture(vek::products::kRobotFirst), teerModel(Device()) {}

    // Samples 100, 101, ... so that order and place show.
    static std::vector<int32_t> Ramp(size_t n)
    {
        // The value names its position: Ramp(3) is 100, 101, 102, so a lost, repeated or shifted
        // sample shows in a comparison.
        std::vector<int32_t> v(n);
        for (size_t i = 0; i < n; ++i)
            v[i] = static_cast<int32_t>(100 + i);
        return v;
    }

    emu::TeerFirmware teerModel;
    CTEERFunctionNet teer{parent};
};

TEST_F(TEERFunctionNet, CommandsSendTheirValues)
{
    struct SendCase {
        std::string name;
        // Takes the unit as an argument, so the table can be built without capturing the fixture.
        std::function<void(CTEERFunctionNet&)> call;
        uint16_t value;
        Bytes data;
    };
    // Each argument travels as 4 bytes, low byte first: 1000 is 0x3E8 and goes out as E8 03 00 00,
    // while -5 goes out in two's complement as FB FF FF FF. Commands without an argument must send
    // no data at all.
    const std::vector<SendCase> cases = {
        {"SetControllerParams(1, 2, 3)", [](auto& t) { t.SetControllerParams(1, 2, 3); }, 0x3108,
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}},
        {"SetPeriod_us(1000)", [](auto& t) { t.SetPeriod_us(1000); }, 0x3101, {0xE8, 0x03, 0, 0}},
        {"SetAmplitude_nA(10)", [](auto& t) { t.SetAmplitude_nA(10); }, 0x3102, {10, 0, 0, 0}},
        {"SetWaveform(Sine)", [](auto& t) { t.SetWaveform(TeerWaveformEnumNet::Sine); }, 0x3103, {1, 0, 0, 0}},
        {"SetClampMode(ClampModeOpen)", [](auto& t) { t.SetClampMode(TeerClampModeEnumNet::ClampModeOpen); }, 0x3105,
         {2, 0, 0, 0}},
        {"StartSampling(7)", [](auto& t) { t.StartSampling(7); }, 0x3106, {7, 0, 0, 0}},
        {"StopSampling", [](auto& t) { t.StopSampling(); }, 0x3109, {}},
        {"SetBufferIndex(5)", [](auto& t) { t.SetBufferIndex(5); }, 0x310F, {5, 0, 0, 0}},
        {"SetExternalLED(1)", [](auto& t) { t.SetExternalLED(1); }, 0x3112, {1, 0, 0, 0}},
        {"SetCurrentEnable(true)", [](auto& t) { t.SetCurrentEnable(true); }, 0x3113, {1, 0, 0, 0}},
        {"StartInternalCalibration", [](auto& t) { t.StartInternalCalibration(); }, 0x3115, {}},
        {"CancelInternalCalibration", [](auto& t) { t.CancelInternalCalibration(); }, 0x3117, {}},
        {"SetLiquidResistance(-5)", [](auto& t) { t.SetLiquidResistance(-5); }, 0x3118, {0xFB, 0xFF, 0xFF, 0xFF}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log().Clear();
        ASSERT_EQ(StatusOfCall([&] { c.call(teer); }), 0u);
        const std::vector<LoggedRequest> log = LogOf(0x4A);
        // Must stop the test on a mismatch, because log[0] is read next.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].direction, Direction::Out);
        EXPECT_EQ(log[0].value, c.value);
        EXPECT_EQ(log[0].index, 0u);
        EXPECT_EQ(log[0].data, c.data);
    }
    // The model keeps what the table sent: the later rows, StopSampling among them, leave the
    // parameters and the cycle count as they were.
    EXPECT_EQ(teerModel.ControllerParams(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(teerModel.StartedCycles(), 7u);
}

TEST_F(TEERFunctionNet, ValuesAndStatesComeBack)
{
    teer.SetControllerParams(10, 20, 30);
    uint32_t p = 0, i = 0, d = 0;
    teer.GetControllerParams(p, i, d);
    EXPECT_EQ(p, 10u);
    EXPECT_EQ(i, 20u);
    EXPECT_EQ(d, 30u);
    teer.SetWaveform(TeerWaveformEnumNet::Sine);
    teer.SetClampMode(TeerClampModeEnumNet::ClampModeInternalCalibration);
    teer.SetCurrentEnable(true);
    EXPECT_EQ(teer.GetWaveform(), TeerWaveformEnumNet::Sine);
    EXPECT_EQ(teer.GetClampMode(), TeerClampModeEnumNet::ClampModeInternalCalibration);
    EXPECT_TRUE(teer.GetCurrentEnable());
    teerModel.SetValue(0x3110, 0xAD);
    // The model stores unsigned words, so -12 is laid as 0xFFFFFFF4 and the getter has to return
    // it as signed.
    teerModel.SetValue(0x3116, static_cast<uint32_t>(-12));
    teerModel.SetValue(0x311E, 10000);
    EXPECT_EQ(teer.GetAdapterCode(), 0xADu);
    EXPECT_EQ(teer.GetDacZero(), -12);
    EXPECT_EQ(teer.GetSampleRate(), 10000);

    // The calibration and the sampling finish after their times (virtual).
    teerModel.SetCalibrationTime(500);
    teer.StartInternalCalibration();
    EXPECT_FALSE(teer.IsInternalCalibrationFinished());
    // 499 ms and then 1 ms pin the edge: not finished just before 500 ms, finished exactly at it.
    // The sleeps move the virtual clock and take no real time.
    vek::platform::SleepMs(499);
    EXPECT_FALSE(teer.IsInternalCalibrationFinished());
    vek::platform::SleepMs(1);
    EXPECT_TRUE(teer.IsInternalCalibrationFinished());
    teer.StartInternalCalibration();
    teer.CancelInternalCalibration();
    // Twice the calibration time, so a calibration still running would have finished by now.
    vek::platform::SleepMs(1000);
    EXPECT_FALSE(teer.IsInternalCalibrationFinished()) << "a cancelled calibration never finishes";
    teerModel.SetSamplingTime(200);
    teer.StartSampling(3);
    EXPECT_EQ(teer.IsSamplingFinished(), 0u);
    // No sleep comes between start and stop, so it is the stop that turns the answer to 1, not the
    // 200 ms running out.
    teer.StopSampling();
    EXPECT_EQ(teer.IsSamplingFinished(), 1u);

    // Exceptions disabled on the device: a short answer reads 0 and is recorded.
    parent.EnableExceptions(false);
    // Cuts one answer to 2 of the value's 4 bytes; Times(1) leaves later reads whole.
    Firmware().Script(RequestKey::In(0x4A, 0x311E), {Answer::Pass().Short(2).Times(1)});
    EXPECT_EQ(teer.GetSampleRate(), 0);
    EXPECT_EQ(parent.GetStatusOfLastCommand(), 0xE0100900u);
}

TEST_F(TEERFunctionNet, AChunkIsCutToTheSamplesThatArrived)
{
    teerModel.SetSamples(Ramp(20));
    // 10 samples ask for 40 bytes; 24 arrive, which makes 24 / 4 = 6 samples, 100 to 105.
    // ChunkAsks holds the size asked for, not the size delivered.
    Firmware().Script(RequestKey::In(0x4A, 0x310A), {Answer::Pass().Short(24).Times(1)});
    const std::vector<int32_t> chunk = teer.GetSampleBufferChunk(10);
    EXPECT_EQ(chunk, (std::vector<int32_t>{100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(teerModel.ChunkAsks(), std::vector<uint32_t>{40});

    // The index counts samples, not bytes: 15 starts the next chunk at value 115.
    teer.SetBufferIndex(15);
    EXPECT_EQ(teer.GetSampleBufferChunk(3), (std::vector<int32_t>{115, 116, 117}));
    Log().Clear();
    // A count of 0 or less gives an empty result without any request.
    EXPECT_TRUE(teer.GetSampleBufferChunk(0).empty());
    EXPECT_TRUE(teer.GetSampleBufferChunk(-4).empty());
    EXPECT_TRUE(LogOf(0x4A).empty());
    // 16384 samples of 4 bytes are 65536, one more than the 16-bit length field of a control
    // transfer can hold, so the call is refused before anything is sent.
    EXPECT_EQ(StatusOfCall([&] { teer.GetSampleBufferChunk(16384); }), 0xE0100300u) << "65536 bytes";
    EXPECT_TRUE(LogOf(0x4A).empty());
}

TEST_F(TEERFunctionNet, TheWholeBufferReadFollowsTheSizesItCanAndRefusesTheOthers)
{
    struct BufferCase {
        std::string name;
        // What the device reports: the sample count, the bytes per sample and the chunk size in
        // bytes.
        uint32_t n, b, c;
        std::vector<Answer> chunkScript;
        uint32_t status;
        std::vector<uint32_t> asks;  // bytes each chunk read asked for
        std::vector<int32_t> result;
    };
    const std::vector<int32_t> ten = Ramp(10);
    // The samples per chunk are c / b rounded down, and each is asked for as 4 bytes whatever b
    // says: 18 / 4 gives 4 samples, 16 bytes; 6 / 2 gives 3 samples, 12 bytes. The last chunk is
    // asked for in full too, so 10 samples take three reads of 16. A huge chunk is held to 65532
    // bytes, 16383 whole samples. 0x40000001 * 4 would wrap to 4 in 32 bits, so the count itself
    // must be checked. A short last chunk passes if it fills the count: 4 + 4 + 2 is enough, 4 + 4
    // + 1 is not.
    const std::vector<BufferCase> cases = {
        {"10 samples of 4 bytes in chunks of 16", 10, 4, 16, {}, 0, {16, 16, 16}, ten},
        {"a chunk size that is no multiple of the sample size", 10, 4, 18, {}, 0, {16, 16, 16}, ten},
        {"chunks of 3 samples of 2 bytes", 5, 2, 6, {}, 0, {12, 12}, Ramp(5)},
        {"one chunk holds all", 10, 4, 64, {}, 0, {64}, ten},
        {"a huge chunk size: what one transfer carries", 10, 1, 0xFFFFFFFF, {}, 0, {65532}, ten},
        {"no samples", 0, 4, 16, {}, 0, {}, {}},
        {"no bytes per sample", 10, 0, 16, {}, 0xA010000D, {}, {}},
        {"a chunk size of 0", 10, 4, 0, {}, 0xA010000D, {}, {}},
        {"a chunk smaller than a sample", 10, 8, 4, {}, 0xA010000D, {}, {}},
        {"more samples than the cap", 16u * 1024 * 1024 + 1, 4, 16, {}, 0xA010000D, {}, {}},
        {"the count wrapping 32 bits", 0x40000001, 4, 16, {}, 0xA010000D, {}, {}},
        {"a short second chunk", 10, 4, 16, {Answer::Pass().Times(1), Answer::Pass().Short(8).Times(1)}, 0xE0100900,
         {16, 16}, {}},
        {"a last chunk that brings just what is missing", 10, 4, 16,
         {Answer::Pass().Times(2), Answer::Pass().Short(8).Times(1)}, 0, {16, 16, 16}, ten},
        {"a last chunk one sample short", 10, 4, 16, {Answer::Pass().Times(2), Answer::Pass().Short(4).Times(1)},
         0xE0100900, {16, 16, 16}, {}},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each row, so that ChunkAsks holds the reads of this row only.
        emu::TeerFirmware fresh(Device());
        // At most 64 samples are really laid, so the rows with huge counts need no huge buffer;
        // SetSizes then reports the row's own count.
        fresh.SetSamples(Ramp(std::min<uint32_t>(c.n, 64)));
        fresh.SetSizes(c.n, c.b, c.c);
        // Drops answers an earlier row did not use up; they would shorten this row's chunks.
        Firmware().ClearScripts();
        if (!c.chunkScript.empty())
            Firmware().Script(RequestKey::In(0x4A, 0x310A), c.chunkScript);
        Log().Clear();
        // A marker no row expects. It stays when the call throws, which is why the result is
        // compared only for status 0 below.
        std::vector<int32_t> result = {-1};
        const uint32_t status = StatusOfCall([&] { result = teer.GetSampleVoltageBuffer_uV(0); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(fresh.ChunkAsks(), c.asks);
        const std::vector<uint16_t> values = ValuesOf(0x4A);
        // The three sizes are read even in the rows that are refused, and the range begin() + 3
        // below needs them to be there.
        ASSERT_GE(values.size(), 3u);
        EXPECT_EQ(std::vector<uint16_t>(values.begin(), values.begin() + 3),
                  (std::vector<uint16_t>{0x310E, 0x310D, 0x310C}))
            << "count, bytes per sample, chunk size, in this order";
        if (c.status == 0) {
            EXPECT_EQ(result, c.result);
        }

        // With exceptions disabled a failure records its status and gives nothing.
        parent.EnableExceptions(false);
        fresh.SetSamples(Ramp(std::min<uint32_t>(c.n, 64)));
        // Scripted answers are used up by the first read, so they are laid again. The sizes from
        // SetSizes must still hold, as the refused rows expect the same refusal twice.
        Firmware().ClearScripts();
        if (!c.chunkScript.empty())
            Firmware().Script(RequestKey::In(0x4A, 0x310A), c.chunkScript);
        result = teer.GetSampleVoltageBuffer_uV(1000);
        EXPECT_EQ(parent.GetStatusOfLastCommand(), c.status);
        // Compared in every row: a failing read must replace the old content of result with an
        // empty vector.
        EXPECT_EQ(result, c.result);
        // The next row's first read counts on exceptions, and parent is shared by all rows.
        parent.EnableExceptions(true);
    }
}

}  // namespace
}  // namespace Vek::Usb::test
