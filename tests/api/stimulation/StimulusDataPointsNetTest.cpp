// StimulusDataPointsNet: the markers each loop writes, split loops of 65536
// passes and more, the refusals; each list is also prepared for an
// emulated list-word generator and played, so the passes are counted on
// the device's side.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "api/stimulation/StimulusNetRig.h"
#include "core/Status.h"

namespace Vek::Usb {
namespace {

using testing::GenSetup;
using testing::StimMachine;
using Points = std::vector<std::pair<int32_t, uint64_t>>;

// Pairs the two arrays by index, so a whole list compares in one EXPECT_EQ. Loop markers come out
// as ordinary pairs whose duration is 0.
Points PointsOf(StimulusDataPointsNet& list)
{
    const std::vector<int32_t> a = list.GetAmplitudes();
    const std::vector<uint64_t> d = list.GetDurations();
    Points out;
    for (size_t i = 0; i < a.size(); ++i)
        out.emplace_back(a[i], d[i]);
    return out;
}

// BeginLoop(iterations), one Add of p and EndLoop must leave exactly the points in expected.
struct LoopCase {
    uint32_t iterations;
    Points expected;  // around the body point p = (1, 10)
};

TEST(StimulusDataPointsNet, LoopsWriteTheirMarkersAndPlayTheirPasses)
{
    const std::pair<int32_t, uint64_t> p{1, 10};
    // Counts below 2 write no markers. Up to 65535 one pair of markers is enough: {0, 0} opens,
    // {count, 0} ends. From 65536 on the count is split into two nested loops with the inner count
    // first: 1000000 = 62500 x 16. In 100003 = 50001 x 2 + 1 the remainder is a single pass, so
    // the body follows once without markers.
    const LoopCase cases[] = {
        {0, {p}},
        {1, {p}},
        {3, {{0, 0}, p, {3, 0}}},
        {65535, {{0, 0}, p, {65535, 0}}},
        {65536, {{0, 0}, {0, 0}, p, {32768, 0}, {2, 0}}},
        {1000000, {{0, 0}, {0, 0}, p, {62500, 0}, {16, 0}}},
        {100003, {{0, 0}, {0, 0}, p, {50001, 0}, {2, 0}, p}},
        // 131102 = 3 x 43700 + 2: the remainder is a loop of its own.
        {131102, {{0, 0}, {0, 0}, p, {43700, 0}, {3, 0}, {0, 0}, p, {2, 0}}},
    };
    StimMachine machine;
    GenSetup setup = vek::testing::ListGen();
    setup.serial = "PTS";
    testing::NetGen gen(machine, setup);
    ASSERT_TRUE(gen.Ready());
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.iterations);
        StimulusDataPointsNet list;
        list.BeginLoop(c.iterations);
        list.Add(p.first, p.second);
        list.EndLoop();
        EXPECT_EQ(PointsOf(list), c.expected);

        auto prepared = gen.stimulus->PrepareData(0, list, PVG_DestinationEnumNet::rawdata);
        const auto played = gen.PlayData(prepared.DeviceData());
        // The emulated player must accept the words before its timeline means anything.
        ASSERT_EQ(played.fault, "");
        // One tick per pass, merged into one level.
        const uint64_t passes = c.iterations < 2 ? 1 : c.iterations;
        // The 10 us of p are one tick of the list family, so the merged duration is the number of
        // passes: 3 for a count of 3, but 1 for a count of 0, which still plays the body once.
        EXPECT_EQ(played.timeline,
                  (std::vector<vek::emulator::stimgen::PlayedLevel>{{1, 0, passes}}));
        EXPECT_EQ(prepared.UnrolledAmplitude().size(), passes);
    }
}

TEST(StimulusDataPointsNet, TheLargestSplitCountStillAddsUp)
{
    StimulusDataPointsNet list;
    // The largest count BeginLoop accepts; 0xFFFE0000, one more, is among the refused counts of
    // the next test.
    list.BeginLoop(0xFFFDFFFF);
    list.Add(1, 10);
    list.EndLoop();
    const Points points = PointsOf(list);
    // The split form starts with two opening markers, the body, the inner count at index 3 and the
    // outer count at index 4. A remainder of 1 adds the bare body (6 points); a larger one adds a
    // loop of three points (8), whose count is at index 7.
    ASSERT_GE(points.size(), 5u);
    const uint64_t q = uint32_t(points[3].first), d = uint32_t(points[4].first);
    uint64_t r = 0;
    if (points.size() == 6)
        r = 1;
    else if (points.size() == 8)
        r = uint32_t(points[7].first);
    else
        ASSERT_EQ(points.size(), 5u);
    EXPECT_LT(q, 65536u);
    EXPECT_LT(d, 65536u);
    EXPECT_LT(r, 65536u);
    // The operands are 64 bits wide, so a split that is too large cannot wrap around to the right
    // total.
    EXPECT_EQ(d * q + r, 0xFFFDFFFFull);
}

TEST(StimulusDataPointsNet, RefusalsLeaveTheListAsItWas)
{
    StimulusDataPointsNet list;
    // A point written before the refusals, so that the comparison at the end notices a lost point
    // as well as an extra marker.
    list.Add(5, 20);
    try {
        list.EndLoop();
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), 0xA0230003u);
        EXPECT_EQ(e.Message(), "Loop stack underrun");
    }
    // The first refused count and the largest value the parameter can hold.
    for (uint32_t n : {0xFFFE0000u, 0xFFFFFFFFu}) {
        try {
            list.BeginLoop(n);
            ADD_FAILURE() << "no exception for " << n;
        } catch (const CUsbExceptionNet& e) {
            EXPECT_EQ(e.Status(), 0xA0230004u);
        }
    }
    EXPECT_EQ(PointsOf(list), (Points{{5, 20}}));
    // Nothing was opened by the refused loops.
    EXPECT_THROW(list.EndLoop(), CUsbExceptionNet);

    // After Dispose the native pointer is null, and a further Add reports an invalid handle
    // instead of a loop status.
    list.Dispose();
    EXPECT_EQ(list.GetStimulusDataPoints(), nullptr);
    try {
        list.Add(1, 1);
        ADD_FAILURE() << "no exception";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
}

TEST(StimulusDataPointsNet, NestedLoopsWriteTheirMarkersInCallOrder)
{
    StimulusDataPointsNet list;
    list.BeginLoop(2);
    list.Add(1, 10);
    list.BeginLoop(3);
    list.Add(2, 10);
    list.EndLoop();
    list.EndLoop();
    // Markers carry no depth, so their order alone pairs them: the inner loop's {3, 0} has to come
    // before the outer loop's {2, 0}.
    EXPECT_EQ(PointsOf(list), (Points{{0, 0}, {1, 10}, {0, 0}, {2, 10}, {3, 0}, {2, 0}}));
}

}  // namespace
}  // namespace Vek::Usb
