// Stimuli of random nested loops prepared through CStimulusFunctionNet for
// an emulated generator of each family, played by the family's player, and
// compared with this test's own unrolling of the same stimulus: amplitude
// codes by the family's table, durations in ticks, and for the segment
// family the sync bits of each destination (boost windows included). The
// caller's sync words and a repeat word go through StimGen_PrepareData,
// which the object API does not publish. Each call's requests are checked
// in the device's log. Then the remainders under one tick, per family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/stimulation/StimulusNetRig.h"
#include "core/Status.h"

namespace Vek::Usb {
namespace {

using testing::GenSetup;
using testing::NetGen;
using testing::Player;
using testing::StimMachine;
using vek::emulator::stimgen::PlayedLevel;
using vek::testing::InText;
using D = PVG_DestinationEnumNet;
using Timeline = std::vector<PlayedLevel>;

// ---- the test's stimulus model ----

struct Item {
    // Selects which fields count: a loop uses count and body, a point uses amplitude, duration and
    // sync.
    bool loop = false;
    int32_t amplitude = 0;
    uint64_t duration = 0;
    uint32_t sync = 0;
    uint32_t count = 0;
    std::vector<Item> body;
};

// A point after unrolling. SegmentLevels uses the same type for its output, where sync then holds
// the finished bits.
struct Pt {
    int32_t amplitude;
    uint64_t duration;
    uint32_t sync;
};

// Counts of 0 and 1 both play the body once, the same rule BeginLoop follows by writing no markers
// for them.
uint32_t Passes(uint32_t count) { return count < 2 ? 1 : count; }

// Repeats the bodies literally, without any marker or split, so it shares no logic with the code
// under test.
void Unroll(const std::vector<Item>& items, std::vector<Pt>& out)
{
    for (const Item& it : items) {
        if (!it.loop) {
            out.push_back({it.amplitude, it.duration, it.sync});
            continue;
        }
        for (uint32_t k = 0; k < Passes(it.count); ++k)
            Unroll(it.body, out);
    }
}

// Multiplies instead of expanding, so the size is known before memory is spent: 3 passes over a
// body of 2 points count as 6.
uint64_t UnrolledSize(const std::vector<Item>& items)
{
    uint64_t n = 0;
    for (const Item& it : items)
        n += it.loop ? Passes(it.count) * UnrolledSize(it.body) : 1;
    return n;
}

// Looks into nested bodies too, so a loop counts as having a pulse when any level below it has
// one.
bool HasPulse(const std::vector<Item>& items)
{
    return std::any_of(items.begin(), items.end(),
                       [](const Item& it) { return it.loop ? HasPulse(it.body) : it.amplitude != 0; });
}

// Goes through BeginLoop and EndLoop, which leaves the choice of markers and the splitting of
// large counts to the list.
void Write(const std::vector<Item>& items, StimulusDataPointsNet& list)
{
    for (const Item& it : items) {
        if (!it.loop) {
            list.Add(it.amplitude, it.duration);
            continue;
        }
        list.BeginLoop(it.count);
        Write(it.body, list);
        list.EndLoop();
    }
}

// The marker form of the list, as arrays with sync words (loops of fewer
// than 65536 passes).
void Flatten(const std::vector<Item>& items, vek::testing::PointList& out)
{
    for (const Item& it : items) {
        if (!it.loop) {
            out.Add(it.amplitude, it.duration, it.sync);
            continue;
        }
        // A loop played once gets no markers; both the opening and the end marker must be left out
        // under the same condition, or the nesting breaks.
        if (it.count >= 2)
            out.Add(0, 0, 0);
        Flatten(it.body, out);
        if (it.count >= 2)
            out.Add(int32_t(it.count), 0, 0);
    }
}

// Bounds for the random stimuli of one configuration. The defaults suit no family in particular;
// Configs sets what its destination can encode.
struct Limits {
    uint32_t maxDepth = 3;
    bool pulseInEveryBody = false;
    int32_t amplitudeLow = -1000000, amplitudeHigh = 1000000;
    uint64_t grain = 1;  // durations are whole ticks
    // Duration multiples of the grain: mostly short, some long, a few huge.
    uint64_t shortMax = 50, longMax = 5000, veryLongMax = 200000, hugeLow = 0, hugeHigh = 0;
    uint32_t bigCount = 0;  // a rare loop of many passes over a small body
    bool syncWords = false;
};

// Everything is drawn from one seeded engine, so a seed reproduces its stimulus. Adding, removing
// or reordering a draw changes what existing seeds produce.
class Generator {
public:
    Generator(uint64_t seed, const Limits& limits) : m_rng(seed), m_limits(limits) {}

    std::vector<Item> Stimulus()
    {
        // An attempt that unrolls to more than 20000 points is dropped whole. The engine is not
        // reset, so the next attempt differs.
        for (;;) {
            std::vector<Item> items = Sequence(0);
            if (UnrolledSize(items) <= 20000)
                return items;
        }
    }

private:
    // Both ends are included. It needs lo <= hi, and a span smaller than the full 64 bits, since
    // the divisor would otherwise wrap to 0.
    uint64_t Pick(uint64_t lo, uint64_t hi) { return lo + m_rng() % (hi - lo + 1); }

    uint64_t Duration()
    {
        // Of 100 draws about 70 are short, 20 long, 8 very long and 2 huge. When hugeHigh is 0 the
        // huge share goes to the very long ones.
        const uint64_t r = m_rng() % 100;
        uint64_t m;
        if (r < 70)
            m = Pick(1, m_limits.shortMax);
        else if (r < 90)
            m = Pick(m_limits.shortMax, m_limits.longMax);
        else if (r < 98 || m_limits.hugeHigh == 0)
            m = Pick(m_limits.longMax, m_limits.veryLongMax);
        else
            m = Pick(m_limits.hugeLow, m_limits.hugeHigh);
        // The multiple is at least 1 with the limits used here, so no point gets duration 0, which
        // a list would read as a loop marker.
        return m * m_limits.grain;
    }

    Item Point(bool pulse)
    {
        Item it;
        if (pulse) {
            // Draws again on 0, because that would be a pause. The sum is unsigned and may wrap
            // for a negative low bound; the cast brings it back: a draw of 500000 with a low bound
            // of -1000000 gives -500000.
            do
                it.amplitude = int32_t(Pick(0, uint64_t(int64_t(m_limits.amplitudeHigh) - m_limits.amplitudeLow)) +
                                       m_limits.amplitudeLow);
            while (it.amplitude == 0);
        }
        it.duration = Duration();
        // The extra draw happens only on request, so the same seed gives different stimuli with
        // and without sync words. Values stay within the low six bits.
        if (m_limits.syncWords)
            it.sync = uint32_t(m_rng() % 64);
        return it;
    }

    // Builds 1 to 5 items, each a loop with a chance of one in three while depth is below
    // maxDepth; that bound ends the recursion.
    std::vector<Item> Sequence(uint32_t depth)
    {
        std::vector<Item> items;
        const uint64_t n = Pick(1, 5);
        for (uint64_t i = 0; i < n; ++i) {
            if (depth < m_limits.maxDepth && m_rng() % 3 == 0) {
                Item loop;
                loop.loop = true;
                loop.body = Sequence(depth + 1);
                const uint64_t r = m_rng() % 16;
                // One loop in 16 gets a count of 0 or 1 to cover loops that play once. Another 1
                // in 16 may take the big count, but only over a body of at most 2 unrolled points;
                // with a larger body it falls back to 2 to 4 passes.
                if (r == 0)
                    loop.count = uint32_t(m_rng() % 2);
                else if (r == 1 && m_limits.bigCount && UnrolledSize(loop.body) <= 2)
                    loop.count = m_limits.bigCount;
                else
                    loop.count = uint32_t(Pick(2, 4));
                items.push_back(std::move(loop));
            } else {
                items.push_back(Point(m_rng() % 5 < 3));
            }
        }
        // Applies to loop bodies only, not to the outermost sequence. A pulse in a nested loop is
        // enough; otherwise one is appended, which can make a sixth item.
        if (m_limits.pulseInEveryBody && depth > 0 && !HasPulse(items))
            items.push_back(Point(true));
        return items;
    }

    std::mt19937_64 m_rng;
    Limits m_limits;
};

// ---- expected timelines ----

int64_t Clamp(int64_t a, int64_t range) { return std::clamp(a, -range, range); }

void Merge(Timeline& t, int64_t code, uint32_t sync, uint64_t duration)
{
    // A point shorter than a tick leaves no level, and its neighbours then touch: codes 1, 2, 1
    // with a middle of 0 ticks become a single level of code 1.
    if (duration == 0)
        return;
    // The player reports equal neighbours as one level, so the expected timeline has to be joined
    // the same way; a change of sync alone starts a new level.
    if (!t.empty() && t.back().code == code && t.back().sync == sync)
        t.back().duration += duration;
    else
        t.push_back({code, sync, duration});
}

struct Config {
    std::string name;
    GenSetup setup;
    D destination;
    Limits limits;
    std::vector<std::string> reads;  // the requests of one PrepareData
};

uint64_t RangeOf(const Config& c)
{
    const bool voltage = c.destination == D::channeldata_voltage || c.destination == D::channeldata_positive_voltage;
    // Brings the range to the unit of the amplitudes, a thousandth of the setup's unit: 2500 mV
    // becomes 2500000. The cast comes first so the product is formed in 64 bits.
    return voltage ? uint64_t(c.setup.voltageRangeMilliVolt) * 1000 : uint64_t(c.setup.currentRangeMicroAmp) * 1000;
}
// Must choose between voltage and current by the same test as RangeOf, or a code would mix the
// steps of one with the range of the other.
uint64_t StepsOf(const Config& c)
{
    const bool voltage = c.destination == D::channeldata_voltage || c.destination == D::channeldata_positive_voltage;
    return voltage ? c.setup.voltageSteps : c.setup.currentSteps;
}

// The level a family's table gives an amplitude.
int64_t CodeOf(const Config& c, int32_t a)
{
    // Both are signed on purpose: an unsigned range or step count would turn a negative amplitude
    // into a huge value before the division, which here rounds toward zero.
    const int64_t range = int64_t(RangeOf(c)), steps = int64_t(StepsOf(c));
    switch (testing::PlayerOf(c.setup)) {
    case Player::List:
        // An amplitude beyond the range plays as the range itself: 3000000 at 2500000 and 32767
        // steps gives 32767. Negative codes are compared as 16-bit patterns, so -32767 becomes
        // 32769.
        return uint16_t(Clamp(a, range) * steps / range);
    case Player::Block: {
        // Positive destinations turn negative amplitudes into 0 and use no zero offset.
        if (c.destination == D::channeldata_positive_current || c.destination == D::channeldata_positive_voltage)
            return uint16_t(std::clamp<int64_t>(a, 0, range) * steps / range);
        // A unipolar generator loses the negative half here. The scaled value is then shifted by
        // the zero code: 1200000 at 2500000 and 32767 steps is 15728, and with a zero code of
        // 32768 it plays as 48496.
        const int64_t v = Clamp(c.setup.unipolar ? std::max(a, 0) : a, range);
        return uint16_t(v * steps / range + c.setup.zeroCode.value_or(32768));
    }
    case Player::Classic: {
        // The largest magnitude of a signed code with dacBits bits: 2047 for 12 bits, 16383 for
        // 15. Scaling comes first and saturation second, so a step count above this limit flattens
        // large amplitudes.
        const int64_t most = (int64_t(1) << (c.setup.dacBits - 1)) - 1;
        return std::clamp(Clamp(a, range) * steps / range, -most, most);
    }
    case Player::Segment:
    default:
        // No clamping: this family refuses codes that do not fit, so its configurations must keep
        // amplitudes in range.
        return int64_t(a) * steps / range;
    }
}

uint64_t TickUs(const Config& c)
{
    switch (testing::PlayerOf(c.setup)) {
    case Player::List:
        return 10;
    case Player::Block:
        // Integer division, so the output rate has to divide 1000000: 50000 per second gives ticks
        // of 20 us.
        return 1000000 / *c.setup.outputRate;
    case Player::Classic:
        return 1;  // the classic player counts microseconds
    case Player::Segment:
    default:
        return *c.setup.timeResolutionNs / 1000;
    }
}

// The segment family's sync bits and boost windows over the unrolled
// points (durations in us), with the repeat word they leave.
std::vector<Pt> SegmentLevels(D destination, uint64_t pre, const std::vector<Pt>& u, uint32_t* repeat)
{
    // For these destinations the sync bits come from the amplitude and the caller's words are
    // ignored: 0x8 in a pause, 0xC in a pulse. The others pass the caller's word through.
    const bool automatic = destination == D::channeldata_current || destination == D::channeldata_positive_current ||
                           destination == D::channeldata_current_always_boost;
    const bool ownSync = !automatic;
    auto base = [&](const Pt& p) {
        if (ownSync)
            return p.sync;
        return 0x8u | (p.amplitude ? 0x4u : 0u);
    };
    std::vector<Pt> out;
    // With windows, bit 0 is switched on shortly before a pulse and off in longer pauses; with
    // always it stays on throughout. Destinations with neither keep their points unchanged.
    const bool windows = destination == D::channeldata_current || destination == D::channeldata_current_own_sync;
    const bool always = destination == D::channeldata_current_always_boost ||
                        destination == D::channeldata_current_always_boost_own_sync;
    if (!windows && !always) {
        for (const Pt& p : u)
            out.push_back({p.amplitude, p.duration, base(p)});
        return out;
    }
    const auto first = std::find_if(u.begin(), u.end(), [](const Pt& p) { return p.amplitude != 0; });
    if (first == u.end())
        return out;  // no pulse: nothing plays
    // The pause before the first pulse, needed both for the padding at the start and for the gap
    // across a repeat.
    uint64_t lead = 0;
    for (auto it = u.begin(); it != first; ++it)
        lead += it->duration;
    // The first pulse needs the full pre-time ahead of it. With pre = 100 and lead = 30, a level
    // of 70 is put in front with only bit 0 set. A repeat word that was not 0 then becomes 3; one
    // that was 0 stays 0.
    if (lead < pre) {
        out.push_back({0, pre - lead, 0x1});
        if (*repeat)
            *repeat = 3;
    }
    for (size_t i = 0; i < u.size(); ++i) {
        const Pt& p = u[i];
        const uint32_t b = base(p);
        if (always || p.amplitude != 0) {
            // Bit 0 is set in both cases, bit 1 only in a pulse, even if the caller's word had it
            // in a pause: a base of 0xC plays as 0xF, a pause of 0x8 as 0x9.
            out.push_back({p.amplitude, p.duration, (b | 0x1 | (p.amplitude ? 0x2 : 0)) & ~(p.amplitude ? 0u : 0x2u)});
            continue;
        }
        // The pause before the next pulse, or, when the stimulus repeats,
        // before the first pulse of the next pass.
        uint64_t g = 0;
        bool found = false;
        // Adds up only what lies between the end of this point and the next pulse, so a pause made
        // of several points is judged as one.
        for (size_t k = i + 1; k < u.size(); ++k) {
            if (u[k].amplitude != 0) {
                found = true;
                break;
            }
            g += u[k].duration;
        }
        if (!found && *repeat) {
            g += lead;
            found = true;
        }
        const uint32_t off = b & ~0x3u, on = (b | 0x1) & ~0x2u;
        // The window opens at or after the end of this point, so bit 0 stays off. This also covers
        // a last pause with no pulse to come, and a pre-time of 0.
        if (!found || g >= pre) {
            out.push_back({0, p.duration, off});
        } else if (g + p.duration <= pre) {
            // The whole point lies inside the window.
            out.push_back({0, p.duration, on});
        } else {
            // The window opens within this point, so it is cut in two: with pre = 100, g = 40 and
            // a duration of 200, 140 play with the bit off and 60 with it on.
            out.push_back({0, g + p.duration - pre, off});
            out.push_back({0, pre - g, on});
        }
    }
    return out;
}

Timeline Expected(const Config& c, const std::vector<Pt>& u, uint32_t* repeat)
{
    Timeline t;
    const uint64_t tick = TickUs(c);
    if (testing::PlayerOf(c.setup) == Player::Segment) {
        // Nanoseconds to the microseconds of the durations, so 100000 ns is 100.
        const uint64_t pre = c.setup.boostPreTimeNs / 1000;
        // Windows are cut in microseconds first and turned into ticks afterwards. Only this branch
        // can change *repeat.
        for (const Pt& p : SegmentLevels(c.destination, pre, u, repeat))
            Merge(t, CodeOf(c, p.amplitude), p.sync, p.duration / tick);
        return t;
    }
    for (const Pt& p : u)
        Merge(t, CodeOf(c, p.amplitude), 0, p.duration / tick);
    return t;
}

// ---- configurations ----

std::vector<std::string> Reads(std::initializer_list<std::pair<uint16_t, uint16_t>> commands)
{
    // Keeps the order of the pairs, because the log is compared as a sequence and not as a set.
    std::vector<std::string> out;
    for (const auto& [command, length] : commands)
        out.push_back(InText(command, 0, length));
    return out;
}

std::vector<Config> Configs()
{
    std::vector<Config> out;
    {
        GenSetup s = vek::testing::ListGen();
        s.voltageRangeMilliVolt = 2500;
        s.voltageSteps = 32767;
        Limits l;
        l.maxDepth = 4;
        l.amplitudeLow = -3000000, l.amplitudeHigh = 3000000;  // beyond the range: clamped
        l.grain = 10;
        l.longMax = 5000, l.veryLongMax = 200000, l.hugeLow = 1ull << 27, l.hugeHigh = 1ull << 28;
        l.bigCount = 70000;
        out.push_back({"list words, voltage", s, D::channeldata_voltage, l, Reads({{50, 4}, {48, 16}})});
    }
    const auto block = [&](const char* name, D destination, uint32_t unipolar, uint32_t zero) {
        GenSetup s = vek::testing::BlockGen();
        s.unipolar = unipolar;
        s.zeroCode = zero;
        s.voltageRangeMilliVolt = 2500;
        s.voltageSteps = 32767;
        s.currentSteps = 65535;
        Limits l;
        l.maxDepth = 4;
        l.amplitudeLow = -1200000, l.amplitudeHigh = 1200000;
        l.grain = 20;
        l.longMax = 3000, l.veryLongMax = 1000000, l.hugeLow = 1100000, l.hugeHigh = 3000000;
        l.bigCount = 1500;
        // The voltage configuration reads its range record with request 48, the current ones with
        // 49.
        const uint16_t record = destination == D::channeldata_voltage ? 48 : 49;
        out.push_back({name, s, destination, l, Reads({{50, 4}, {record, 16}, {70, 4}, {54, 4}, {55, 4}})});
    };
    block("block words, bipolar voltage", D::channeldata_voltage, 0, 32768);
    block("block words, unipolar current", D::channeldata_current, 1, 0);
    block("block words, positive current", D::channeldata_positive_current, 0, 32768);
    for (uint32_t bits : {15u, 12u}) {
        GenSetup s = vek::testing::ClassicGen();
        s.dacBits = bits;
        s.voltageRangeMilliVolt = 2500;
        s.voltageSteps = bits == 15 ? 32767 : 2047;  // 15 bits: above half the range the DAC saturates
        Limits l;
        l.amplitudeLow = -2600000, l.amplitudeHigh = 2600000;
        l.grain = 20;
        // The longest points reach 2000000000 x 20 us, more than 32 bits can count.
        l.longMax = 5000, l.veryLongMax = 5000000, l.hugeLow = 1000000000, l.hugeHigh = 2000000000;
        l.bigCount = 300;
        out.push_back({bits == 15 ? "classic words, 15 bits" : "classic words, 12 bits", s, D::channeldata_voltage, l,
                       Reads({{50, 4}, {48, 16}})});
    }
    const D segmentDestinations[] = {D::channeldata_current,
                                     D::channeldata_positive_current,
                                     D::channeldata_current_own_sync,
                                     D::channeldata_positive_current_own_sync,
                                     D::channeldata_current_own_boost_gnd_sync,
                                     D::channeldata_positive_current_own_boost_gnd_sync,
                                     D::channeldata_current_always_boost,
                                     D::channeldata_current_always_boost_own_sync};
    for (D d : segmentDestinations) {
        // With a pre-time of 0 no padding is added and no pause turns the boost bit on early; 100
        // us exercises padding, split pauses and gaps across points.
        for (uint32_t pre : {0u, 100000u}) {
            GenSetup s = vek::testing::SegmentGen();
            s.boostPreTimeNs = pre;
            s.currentSteps = 32767;
            Limits l;
            const bool unipolar = d == D::channeldata_positive_current ||
                                  d == D::channeldata_positive_current_own_sync ||
                                  d == D::channeldata_positive_current_own_boost_gnd_sync;
            // Positive destinations refuse negative amplitudes, so their stimuli start at 0 to
            // stay playable.
            l.amplitudeLow = unipolar ? 0 : -1000000, l.amplitudeHigh = 1000000;
            l.pulseInEveryBody = d == D::channeldata_current || d == D::channeldata_current_own_sync;
            // The grain stays 1, so huge durations run up to 0xFFFFFFFF us, the most ticks a
            // segment point may have.
            l.shortMax = 300, l.longMax = 70000, l.veryLongMax = 20000000, l.hugeLow = 1ull << 24,
            l.hugeHigh = 0xFFFFFFFF;
            l.bigCount = 200;
            out.push_back({"segment records, destination " + std::to_string(int(d)) + ", pre-time " +
                               std::to_string(pre) + " ns",
                           s, d, l, Reads({{50, 4}, {49, 16}, {51, 4}, {52, 4}})});
        }
    }
    return out;
}

uint64_t BaseSeed()
{
    // Static, so both random tests of a run share one base seed and it is printed once. Base 0
    // lets the variable hold decimal or 0x-prefixed hexadecimal text.
    static const uint64_t seed = [] {
        const char* text = std::getenv("VEK_TEST_SEED");
        const uint64_t s = text ? std::strtoull(text, nullptr, 0) : std::random_device{}();
        std::printf("stimulus round trip: VEK_TEST_SEED=%llu\n", static_cast<unsigned long long>(s));
        return s;
    }();
    return seed;
}

constexpr int kStimuliPerConfig = 25;

TEST(StimulusRoundTripNet, PlayedDataEqualsTheUnrolledStimulusOnEveryFamily)
{
    StimMachine machine;
    int n = 0;
    for (const Config& c : Configs()) {
        SCOPED_TRACE(c.name);
        GenSetup setup = c.setup;
        setup.serial = "RT" + std::to_string(n++);
        NetGen gen(machine, setup);
        ASSERT_TRUE(gen.Ready());
        for (int k = 0; k < kStimuliPerConfig; ++k) {
            // n was already raised for the serial, so the first configuration uses base + 1000 to
            // base + 1024. To replay a failure, set VEK_TEST_SEED to the printed base, not to the
            // seed in the trace.
            const uint64_t seed = BaseSeed() + uint64_t(n) * 1000 + uint64_t(k);
            SCOPED_TRACE("stimulus seed " + std::to_string(seed));
            const std::vector<Item> items = Generator(seed, c.limits).Stimulus();
            StimulusDataPointsNet list;
            Write(items, list);
            // Cleared for each stimulus, so the comparison covers the requests of exactly one
            // PrepareData, in order.
            gen.model->Fw().Log().Clear();
            auto prepared = gen.stimulus->PrepareData(0, list, c.destination);
            ASSERT_EQ(vek::testing::StimRequests(gen.model->Fw()), c.reads);

            std::vector<Pt> u;
            // Unrolled from the items and not from the list, so mistakes in writing markers or in
            // splitting show up below.
            Unroll(items, u);
            std::vector<int32_t> amplitudes;
            std::vector<uint64_t> durations;
            for (const Pt& p : u) {
                amplitudes.push_back(p.amplitude);
                durations.push_back(p.duration);
            }
            ASSERT_EQ(prepared.UnrolledAmplitude(), amplitudes);
            ASSERT_EQ(prepared.UnrolledDuration(), durations);

            const auto played = gen.PlayData(prepared.DeviceData());
            // These come before the timeline, since a faulty, endless or truncated playback would
            // give a misleading difference there.
            ASSERT_EQ(played.fault, "");
            ASSERT_FALSE(played.endless);
            ASSERT_FALSE(played.truncated);
            // No repeat is requested through this call, so Expected must leave it at 0 and pads
            // only the start.
            uint32_t repeat = 0;
            ASSERT_EQ(played.timeline, Expected(c, u, &repeat));
            ASSERT_EQ(played.repeat, repeat);
        }
    }
}

TEST(StimulusRoundTripNet, SegmentPipelinesWithTheCallersSyncWordsAndARepeat)
{
    StimMachine machine;
    int n = 0;
    // A copy, because the limits are changed below.
    for (Config c : Configs()) {
        if (testing::PlayerOf(c.setup) != Player::Segment)
            continue;
        SCOPED_TRACE(c.name);
        c.limits.syncWords = true;
        GenSetup setup = c.setup;
        setup.serial = "RS" + std::to_string(n++);
        NetGen gen(machine, setup);
        ASSERT_TRUE(gen.Ready());
        for (int k = 0; k < kStimuliPerConfig; ++k) {
            // The offset keeps these seeds apart from those of the previous test, whose offsets
            // stay far below 500000.
            const uint64_t seed = BaseSeed() + 500000 + uint64_t(n) * 1000 + uint64_t(k);
            SCOPED_TRACE("stimulus seed " + std::to_string(seed));
            const std::vector<Item> items = Generator(seed, c.limits).Stimulus();
            vek::testing::PointList points;
            Flatten(items, points);
            // Alternates between 1 and 2, so padding is checked to replace either value.
            const uint32_t repeatGiven = 1 + uint32_t(k % 2);
            const vek::testing::Prepared prepared = vek::testing::PrepareNative(
                gen.Handle(), points, static_cast<PVG_DestinationEnum>(c.destination), repeatGiven, true);
            ASSERT_EQ(prepared.status, 0u);
            std::vector<Pt> u;
            Unroll(items, u);
            ASSERT_EQ(prepared.sync.size(), u.size());
            // The unrolled sync words must be the caller's own, even for destinations whose device
            // records derive their bits from the amplitude.
            for (size_t i = 0; i < u.size(); ++i)
                ASSERT_EQ(prepared.sync[i], u[i].sync) << i;

            const auto played = gen.PlayData(prepared.data);
            ASSERT_EQ(played.fault, "");
            // Starts as the given word and is replaced by 3 inside SegmentLevels when padding was
            // needed, so it must be compared after Expected has run.
            uint32_t repeat = repeatGiven;
            ASSERT_EQ(played.timeline, Expected(c, u, &repeat));
            ASSERT_EQ(played.repeat, repeat);
        }
    }
}

// Points shorter than a tick, and the remainders below a tick of longer
// ones, as each family plays them.
TEST(StimulusRoundTripNet, RemaindersUnderOneTick)
{
    struct Case {
        const char* name;
        GenSetup setup;
        uint64_t duration;
        uint64_t played;  // ticks (classic: us); 0: nothing plays
    };
    GenSetup slowSegment = vek::testing::SegmentGen();
    slowSegment.timeResolutionNs = 20000;
    // Families round down to whole ticks: 2 x 20000 + 30 us at 20 us is 2001, 19999 us is 999.
    // Classic differs at the low end, where 5 us still plays one 20 us sample, while 59 us gives
    // two samples, 40 us.
    const Case cases[] = {
        {"list: 5 us at 10 us ticks", vek::testing::ListGen(), 5, 0},
        {"list: 25 us", vek::testing::ListGen(), 25, 2},
        {"block: 15 us at 20 us ticks", vek::testing::BlockGen(), 15, 0},
        {"block: two blocks and 30 us", vek::testing::BlockGen(), 2 * 20000 + 30, 2001},
        {"block: 19,999 us, no whole block", vek::testing::BlockGen(), 19999, 999},
        {"classic: 5 us is one 20 us sample", vek::testing::ClassicGen(), 5, 20},
        {"classic: 59 us", vek::testing::ClassicGen(), 59, 40},
        {"classic: 20,019 us", vek::testing::ClassicGen(), 20019, 20000},
        {"segment: 15 us at 20 us ticks", slowSegment, 15, 0},
        {"segment: 45 us", slowSegment, 45, 2},
    };
    StimMachine machine;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenSetup setup = c.setup;
        setup.serial = "ST" + std::to_string(n++);
        NetGen gen(machine, setup);
        ASSERT_TRUE(gen.Ready());
        const bool segment = testing::PlayerOf(setup) == Player::Segment;
        // A pulse of 2 steps between two pulses of 1 step, each long enough.
        const std::vector<int32_t> amplitude = {segment ? 1000 : 1, segment ? 2000 : 2, segment ? 1000 : 1};
        // The outer durations are whole ticks in every row, so only the middle pulse has a
        // remainder.
        const std::vector<uint64_t> duration = {200000, c.duration, 200000};
        // The segment destination chosen here has no boost windows, so no extra levels can disturb
        // the count of the timeline.
        auto prepared = gen.stimulus->PrepareData(
            0, amplitude, duration,
            segment ? D::channeldata_positive_current_own_sync
                    : (testing::PlayerOf(setup) == Player::List ? D::rawdata : D::syncoutdata));
        const auto played = gen.PlayData(prepared.DeviceData());
        ASSERT_EQ(played.fault, "");
        if (c.played == 0) {
            ASSERT_EQ(played.timeline.size(), 1u);  // the two outer pulses merged
        } else {
            ASSERT_EQ(played.timeline.size(), 3u);
            // Index 1 is the middle pulse, set apart by its own code from the neighbours on both
            // sides.
            EXPECT_EQ(played.timeline[1].duration, c.played);
        }
    }
}

}  // namespace
}  // namespace Vek::Usb
