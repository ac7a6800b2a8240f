// CStimulusFunctionNet on emulated generators: every refusal of
// PrepareData as one table (the status recorded in the device, whatever was
// built freed by the result), the arguments checked before anything is
// made, the result objects, a device that is not connected, and the
// sideband builder's hold timers over points and loop passes.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/stimulation/StimulusNetRig.h"
#include "core/Status.h"

namespace Vek::Usb {
namespace {

using testing::GenSetup;
using testing::NetGen;
using testing::StimMachine;
using D = PVG_DestinationEnumNet;

// Amplitudes and durations as the parallel arrays PrepareData takes. Add and Nest return the
// object itself, so a row of the table can build its stimulus in one expression.
struct Points {
    std::vector<int32_t> a;
    std::vector<uint64_t> d;
    Points& Add(int32_t amplitude, uint64_t duration)
    {
        a.push_back(amplitude);
        d.push_back(duration);
        return *this;
    }
    // Writes depth opening markers, one pulse and depth end markers that share the same count:
    // Nest(2, 3) gives {0, 0}, {0, 0}, {1000, 20}, {3, 0}, {3, 0}. The count is written unchecked,
    // which lets rows pass negative ones.
    Points& Nest(int depth, int32_t count)
    {
        for (int i = 0; i < depth; ++i)
            Add(0, 0);
        Add(1000, 20);
        for (int i = 0; i < depth; ++i)
            Add(count, 0);
        return *this;
    }
};

struct ErrorCase {
    const char* name;
    GenSetup setup;
    Points points;
    D destination;
    uint32_t status;
    // Defaults to 0, so only the row about the channel has to name one.
    int32_t channel = 0;
};

// Takes the setup by value and returns the changed copy, so a row can alter one property of a
// family's preset without touching other rows.
template <class F>
GenSetup With(GenSetup s, F change)
{
    change(s);
    return s;
}

TEST(StimulusFunctionNet, PrepareDataRefusesWhatTheFamilyCannotPlay)
{
    using vek::testing::BlockGen;
    using vek::testing::ClassicGen;
    using vek::testing::ListGen;
    using vek::testing::SegmentGen;
    const Points pulse = Points().Add(1000, 20);
    // Segment amplitudes are scaled as amplitude x steps / range. With this step count 1100000
    // lands outside signed 16 bits; the 65535 steps of wideSegment push the same amplitude past
    // the unsigned 16 bits of a positive destination.
    const GenSetup bipolarSegment = With(SegmentGen(), [](GenSetup& s) { s.currentSteps = 32767; });
    const GenSetup wideSegment = With(SegmentGen(), [](GenSetup& s) { s.currentSteps = 65535; });
    // A row should break one rule only, since just one status is recorded per call and a second
    // violation could hide the one the row is named after.
    const ErrorCase cases[] = {
        // destinations without a code in the family
        {"list: current", ListGen(), pulse, D::channeldata_current, 0xA0230005},
        {"list: positive voltage", ListGen(), pulse, D::channeldata_positive_voltage, 0xA0230005},
        {"list: own-sync current", ListGen(), pulse, D::channeldata_current_own_sync, 0xA0230005},
        {"block: own-sync current", BlockGen(), pulse, D::channeldata_current_own_sync, 0xA0230005},
        {"block: always-boost current", BlockGen(), pulse, D::channeldata_current_always_boost, 0xA0230005},
        {"classic: positive voltage", ClassicGen(), pulse, D::channeldata_positive_voltage, 0xA0230005},
        {"classic: own-sync current", ClassicGen(), pulse, D::channeldata_current_own_sync, 0xA0230005},
        {"segment: voltage", SegmentGen(), pulse, D::channeldata_voltage, 0xA0230005},
        {"segment: sync-out", SegmentGen(), pulse, D::syncoutdata, 0xA0230005},
        {"an unknown destination", ListGen(), pulse, static_cast<D>(12), 0xA0230005},
        // loop structure
        {"list: 11 nested loops", ListGen(), Points().Nest(11, 2), D::channeldata_voltage, 0xA0230002},
        {"block: 11 nested loops", BlockGen(), Points().Nest(11, 2), D::channeldata_voltage, 0xA0230002},
        {"segment: 100 open loops", SegmentGen(), Points().Nest(100, 1), D::channeldata_positive_current,
         0xA0230002},
        {"segment: an end without an open loop", SegmentGen(), Points().Add(1000, 10).Add(2, 0),
         D::channeldata_positive_current, 0xA0230003},
        {"segment: 257 passes", SegmentGen(), Points().Nest(1, 257), D::channeldata_positive_current, 0xA0230004},
        {"segment: without end", SegmentGen(), Points().Nest(1, -1), D::channeldata_positive_current, 0xA0230004},
        // (0x10000000 passes, the first count the loop words cannot hold, in
        // EncodingsTest: here the unrolled points would take gigabytes.)
        {"list: -2 passes", ListGen(), Points().Nest(1, -2), D::channeldata_voltage, 0xA0230004},
        {"block: -2 passes", BlockGen(), Points().Nest(1, -2), D::channeldata_voltage, 0xA0230004},
        {"list: an empty body", ListGen(), Points().Add(0, 0).Add(3, 0), D::channeldata_voltage, 0xA023000A},
        {"block: an empty body", BlockGen(), Points().Add(0, 0).Add(3, 0), D::channeldata_voltage, 0xA023000A},
        {"segment: an empty body", SegmentGen(), Points().Add(1000, 10).Add(0, 0).Add(3, 0),
         D::channeldata_positive_current, 0xA023000A},
        {"segment: a body under one tick",
         With(SegmentGen(), [](GenSetup& s) { s.timeResolutionNs = 20000; }),
         Points().Add(1000, 40).Add(0, 0).Add(1000, 5).Add(3, 0), D::channeldata_positive_current, 0xA023000A},
        // time resolution
        {"segment: time resolution 0", With(SegmentGen(), [](GenSetup& s) { s.timeResolutionNs = 0; }), pulse,
         D::channeldata_positive_current, 0xA0230008},
        {"segment: 999 ns", With(SegmentGen(), [](GenSetup& s) { s.timeResolutionNs = 999; }), pulse,
         D::channeldata_positive_current, 0xA0230008},
        {"block: 2 MHz", With(BlockGen(), [](GenSetup& s) { s.outputRate = 2000000; }), pulse,
         D::channeldata_voltage, 0xA0230008},
        {"block: rate 0", With(BlockGen(), [](GenSetup& s) { s.outputRate = 0; }), pulse, D::channeldata_voltage,
         0xA0230008},
        // range
        {"list: 0 steps", With(ListGen(), [](GenSetup& s) { s.voltageSteps = 0; }), pulse, D::channeldata_voltage,
         0xA0230009},
        {"list: range 0", With(ListGen(), [](GenSetup& s) { s.voltageRangeMilliVolt = 0; }), pulse,
         D::channeldata_voltage, 0xA0230009},
        {"segment: 0 steps", With(SegmentGen(), [](GenSetup& s) { s.currentSteps = 0; }), pulse,
         D::channeldata_current, 0xA0230009},
        // segment amplitudes beyond 16 bits
        {"segment 1: above 0x7FFF", bipolarSegment, Points().Add(1100000, 10), D::channeldata_current, 0xE0100300},
        {"segment 1: below -0x8000", bipolarSegment, Points().Add(-1100000, 10), D::channeldata_current, 0xE0100300},
        {"segment 6: above 0x7FFF", bipolarSegment, Points().Add(1100000, 10), D::channeldata_current_own_sync,
         0xE0100300},
        {"segment 8: below -0x8000", bipolarSegment, Points().Add(-1100000, 10),
         D::channeldata_current_own_boost_gnd_sync, 0xE0100300},
        {"segment 10: above 0x7FFF", bipolarSegment, Points().Add(1100000, 10), D::channeldata_current_always_boost,
         0xE0100300},
        {"segment 11: above 0x7FFF", bipolarSegment, Points().Add(1100000, 10),
         D::channeldata_current_always_boost_own_sync, 0xE0100300},
        {"segment 4: negative", SegmentGen(), Points().Add(-1000, 10), D::channeldata_positive_current, 0xE0100300},
        {"segment 7: negative", SegmentGen(), Points().Add(-1000, 10), D::channeldata_positive_current_own_sync,
         0xE0100300},
        {"segment 9: above 0xFFFF", wideSegment, Points().Add(1100000, 10),
         D::channeldata_positive_current_own_boost_gnd_sync, 0xE0100300},
        {"segment: more than 0xFFFFFFFF ticks", SegmentGen(), Points().Add(1000, 1ull << 32),
         D::channeldata_positive_current, 0xE0100300},
        // classic words
        {"classic: a 16-bit DAC", With(ClassicGen(), [](GenSetup& s) { s.dacBits = 16; }), pulse,
         D::channeldata_voltage, vek::Status_ParameterOutOfRange},
        {"classic: a 1-bit DAC", With(ClassicGen(), [](GenSetup& s) { s.dacBits = 1; }), pulse,
         D::channeldata_voltage, vek::Status_ParameterOutOfRange},
        {"classic: no DAC bits", With(ClassicGen(), [](GenSetup& s) { s.dacBits = 0; }), pulse,
         D::channeldata_voltage, vek::Status_ParameterOutOfRange},
        {"classic: a raw value with bit 15", ClassicGen(), Points().Add(0x8000, 20), D::rawdata, 0xE0100300},
        {"classic: 65535 x 65535 passes", ClassicGen(),
         Points().Add(0, 0).Add(0, 0).Add(1, 20).Add(65535, 0).Add(65535, 0), D::rawdata, vek::Status_NoMemory},
        {"a channel beyond wIndex", ListGen(), pulse, D::channeldata_voltage, vek::Status_ParameterOutOfRange, 70000},
    };
    StimMachine machine;
    int n = 0;
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        GenSetup setup = c.setup;
        // The generators are plugged into one machine and found by serial number, so each row
        // needs a serial of its own to connect to its own setup.
        setup.serial = "E" + std::to_string(n++);
        NetGen gen(machine, setup);
        ASSERT_TRUE(gen.Ready());
        // With exceptions off a refusal still returns a result object, which is needed to look at
        // what was built; the status is then read from the device.
        gen.device->EnableExceptions(false);
        auto prepared = gen.stimulus->PrepareData(c.channel, c.points.a, c.points.d, c.destination);
        EXPECT_EQ(gen.device->GetStatusOfLastCommand(), c.status);
        // What was built stays readable until the result frees it.
        const std::vector<uint8_t> partial = prepared.DeviceData();
        // The buffer may hold at most 16 bytes per counted unit plus a closing 4-byte word. The
        // max with 0 comes before the cast, because a negative length turned into size_t would
        // make the bound meaningless.
        EXPECT_LE(partial.size(), size_t(std::max(prepared.DeviceDataLength(), 0)) * 16 + 4);
        // Disposed before the log is read, so requests made while freeing would be seen too.
        prepared.Dispose();
        // PrepareData only reads.
        for (const std::string& request : vek::testing::StimRequests(gen.model->Fw()))
            EXPECT_EQ(request.rfind("IN ", 0), 0u) << request;
    }
}

TEST(StimulusFunctionNet, AFailureThrowsWithItsTextWhileExceptionsAreEnabled)
{
    StimMachine machine;
    NetGen gen(machine, vek::testing::ListGen());
    ASSERT_TRUE(gen.Ready());
    try {
        // A current destination on a list generator, refused with the same status as in the table.
        // Exceptions are left as they are on a newly connected device, so this also checks that
        // they start enabled.
        gen.stimulus->PrepareData(0, {1000}, {20}, D::channeldata_current);
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xA0230005u);
        EXPECT_EQ(e.Message(), "Stimulation destination type not available");
    }
    // Throwing does not replace the recorded status; both carry the same value.
    EXPECT_EQ(gen.device->GetStatusOfLastCommand(), 0xA0230005u);
}

TEST(StimulusFunctionNet, ArraysOfUnequalLengthsAreRefusedBeforeAnythingIsMade)
{
    StimMachine machine;
    NetGen gen(machine, vek::testing::ListGen());
    ASSERT_TRUE(gen.Ready());
    // Unequal lengths are a mistake in the call and not a device status, hence
    // std::invalid_argument and not CUsbExceptionNet. The lambda takes any callable, so both entry
    // points share the check.
    const auto lengthsDiffer = [](auto call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Array Lengths do not match");
        }
    };
    lengthsDiffer([&] { gen.stimulus->PrepareData(0, {1, 2}, {10}, D::rawdata); });
    // Here the active array is the odd one out, with two entries against one duration. The
    // sync-out array is left empty, which CreateSideband accepts as no sync-out at all.
    lengthsDiffer([&] { gen.stimulus->CreateSideband({1, 0}, {}, {10}, 0, 0, 0); });
    // A sync-out array that is not empty must match the durations as well.
    lengthsDiffer([&] { gen.stimulus->CreateSideband({1}, {0, 0}, {10}, 0, 0, 0); });
    // NetGen clears the log once it has connected, so an empty log means the refused calls sent no
    // request.
    EXPECT_TRUE(vek::testing::StimRequests(gen.model->Fw()).empty());
}

TEST(StimulusFunctionNet, ResultsHoldEveryByteAndZeroSyncWords)
{
    StimMachine machine;
    NetGen gen(machine, vek::testing::SegmentGen());
    ASSERT_TRUE(gen.Ready());
    StimulusDataPointsNet list;
    // The point before the loop shifts the loop's first record to index 1, so a jump that wrongly
    // went to record 0 would show.
    list.Add(0, 10);
    list.BeginLoop(3);
    list.Add(2000, 5);
    list.Add(0, 7);
    list.EndLoop();
    auto prepared = gen.stimulus->PrepareData(0, list, D::channeldata_positive_current);
    // Records {10, 0}, {5, 2}, {7, 0} looping back to record 1 twice more,
    // the terminator and the repeat word.
    EXPECT_EQ(prepared.DeviceDataLength(), 4);
    const std::vector<uint8_t> bytes = prepared.DeviceData();
    ASSERT_EQ(bytes.size(), 16u * 4 + 4);
    // Four words per record: ticks, amplitude code, sync bits and loop word. Sync is 8 in a pause
    // and 0xC in a pulse. The loop word of the third record holds the target record 1 above bit 8
    // and the 2 further passes below it. Four zero words end the records and the last word is the
    // repeat, 17 words or 68 bytes in all.
    const std::vector<uint32_t> expected = {10, 0, 8, 0, 5, 2, 0xC, 0, 7, 0, 8, (1 << 8) | 2, 0, 0, 0, 0, 0};
    // Words are put together byte by byte with the lowest byte first, so the comparison does not
    // depend on the byte order of the host.
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t word = uint32_t(bytes[4 * i]) | uint32_t(bytes[4 * i + 1]) << 8 |
                              uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 3]) << 24;
        EXPECT_EQ(word, expected[i]) << i;
    }
    // One point before the loop and two in each of three passes make 7 entries; the markers
    // themselves do not appear in the unrolled arrays.
    EXPECT_EQ(prepared.UnrolledAmplitude(), (std::vector<int32_t>{0, 2000, 0, 2000, 0, 2000, 0}));
    // The caller gave no sync words, so these are zeros, although the device records above carry
    // sync bits derived from the amplitudes.
    EXPECT_EQ(prepared.UnrolledSync(), std::vector<uint32_t>(7, 0));
    EXPECT_EQ(prepared.UnrolledDuration(), (std::vector<uint64_t>{10, 5, 7, 5, 7, 5, 7}));

    // A result moves with its buffers; a disposed one answers no more.
    auto moved = std::move(prepared);
    EXPECT_EQ(moved.DeviceData(), bytes);
    // The moved-from object must answer like a disposed one and not hand out buffers it has given
    // up.
    EXPECT_THROW(prepared.DeviceData(), CUsbExceptionNet);
    moved.Dispose();
    // Disposing a second time has to be harmless, since a caller may dispose a result explicitly
    // and again on a cleanup path.
    moved.Dispose();
    try {
        moved.UnrolledAmplitude();
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
}

TEST(StimulusFunctionNet, ADeviceThatIsNotConnectedOnlyUnrolls)
{
    StimMachine machine;
    // A generator is present on the bus but the device object is not connected to it; its log is
    // what shows at the end that nothing was sent.
    StimMachine::Model& model = machine.Plug(0xC5A0, "IDLE");
    CTavricBasicNet device(CVekUsbPointerContainer{new CTavricBasic});
    CStimulusFunctionNet stimulus(device);
    StimulusDataPointsNet list;
    list.BeginLoop(2);
    list.Add(5, 10);
    list.EndLoop();
    list.Add(-3, 30);
    auto prepared = stimulus.PrepareData(0, list, D::channeldata_voltage);
    // Without a connection no family is known to encode for, so the device data stays empty while
    // the unrolled arrays, which depend on the list alone, are still filled.
    EXPECT_TRUE(prepared.DeviceData().empty());
    EXPECT_EQ(prepared.DeviceDataLength(), 0);
    EXPECT_EQ(prepared.UnrolledAmplitude(), (std::vector<int32_t>{5, 5, -3}));
    EXPECT_EQ(prepared.UnrolledDuration(), (std::vector<uint64_t>{10, 10, 30}));
    // This is a result and not a refusal: the status stays 0 and nothing is thrown.
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    EXPECT_TRUE(model.Fw().Log().Entries().empty());
}

// ---- sideband ----

struct SidebandCase {
    const char* name;
    // Nonzero marks an active point. Where the duration is 0 the entry is a loop marker instead,
    // and the value is its pass count, or 0 to open a loop.
    std::vector<int32_t> active;
    std::vector<int32_t> syncout;
    std::vector<uint64_t> duration;
    // How long bits 0, 3 and 4 stay set after activity ends, in the unit of the durations. With
    // 100, 50, 0 and a pause of 200, bit 4 drops at once (0x9 for 50), bit 3 at 50 (0x1 for
    // another 50) and bit 0 at 100, which leaves 0x0 for the last 100.
    uint32_t bit0, bit3, bit4;
    // Loop markers appear here too, as entries of duration 0 whose value is a count and not a set
    // of bits.
    std::vector<int32_t> sideband;
    std::vector<uint64_t> sidebandDuration;
};

TEST(StimulusFunctionNet, SidebandHoldsItsBitsOverPointsAndLoopPasses)
{
    // The first pass of a loop is written out and the rest go inside markers, because only the
    // first can begin with timers left over from before the loop. A count of 3 therefore becomes
    // the body once and then a loop of 2. In the carry-over row a hold of 50 covers the 30 of the
    // first pass and 20 of the second, so the two bodies differ.
    const SidebandCase cases[] = {
        {"an active point, then the timers run out one by one", {1, 0}, {}, {10, 200}, 100, 50, 0,
         {0x19, 0x9, 0x1, 0x0}, {10, 50, 50, 100}},
        {"sync-out bits on every entry", {1, 0}, {0x100, 0x200}, {10, 30}, 20, 0, 40,
         {0x119, 0x211, 0x210}, {10, 20, 10}},
        {"a timer running out inside a pause and no timer at all", {0, 1, 0}, {}, {15, 10, 10}, 5, 0, 0,
         {0x0, 0x19, 0x1, 0x0}, {15, 10, 5, 5}},
        {"a loop: its body once, then once more inside the markers", {0, 1, 0, 3}, {}, {0, 10, 30, 0}, 20, 0, 0,
         {0x19, 0x1, 0x0, 0, 0x19, 0x1, 0x0, 2}, {10, 20, 10, 0, 10, 20, 10, 0}},
        {"the timers carry over from pass to pass", {1, 0, 0, 2}, {}, {10, 0, 30, 0}, 50, 0, 0,
         {0x19, 0x1, 0, 0x1, 0x0, 1}, {10, 30, 0, 20, 10, 0}},
        {"a loop without end keeps its count", {0, 1, -1}, {}, {0, 10, 0}, 0, 0, 0, {0x19, 0, 0x19, -1},
         {10, 0, 10, 0}},
        {"one pass and negative counts play once", {0, 1, 1, 0, 1, -5}, {}, {0, 10, 0, 0, 20, 0}, 0, 0, 0,
         {0x19, 0x19}, {10, 20}},
        {"an end without a loop is ignored, an open loop plays once", {4, 1, 0, 1}, {}, {0, 10, 0, 20}, 0, 0, 0,
         {0x19, 0x19}, {10, 20}},
        {"nested loops", {0, 0, 1, 2, 2}, {}, {0, 0, 10, 0, 0}, 0, 0, 0,
         {0x19, 0, 0x19, 1, 0, 0x19, 0, 0x19, 1, 1}, {10, 0, 10, 0, 0, 10, 0, 10, 0, 0}},
    };
    StimMachine machine;
    NetGen gen(machine, vek::testing::ListGen());
    ASSERT_TRUE(gen.Ready());
    for (const SidebandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected values of each row assume timers at zero, so nothing may carry over from
        // one call to the next on the shared object.
        auto sideband = gen.stimulus->CreateSideband(c.active, c.syncout, c.duration, c.bit0, c.bit3, c.bit4);
        EXPECT_EQ(sideband.Sideband(), c.sideband);
        EXPECT_EQ(sideband.Duration(), c.sidebandDuration);
    }
    // Building a sideband asks the device nothing.
    EXPECT_TRUE(vek::testing::StimRequests(gen.model->Fw()).empty());
}

}  // namespace
}  // namespace Vek::Usb
