// The feedback blocks through the object API against the emulated MEA
// amplifier, whose signal processor checks every record's size and decodes
// loaded coefficient words back into numbers: the block records, the
// spike-detector threshold per product, the sample timer, the three
// coefficient formats with their refusals, and designs of both filter
// designers loaded as they come out of them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/filters/CreateFilterNet.h"
#include "api/functions/AmplifierRig.h"
#include "api/functions/MeaFunctionsNet.h"
#include "core/Status.h"
#include "filters/CreateFilter.h"
#include "filters/Mkfilter.h"

namespace vek::testing::amp {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;

// Sends every kind of feedback block through the object API to an emulated amplifier and checks
// the bytes in the request log, the numbers the emulated signal processor decodes, or the status
// of a refusal. Coefficients take the longest path: a designer or a literal array supplies them,
// the filter index picks one of three formats, the words go out under 0x100 plus that index, and
// Loaded reads back what the device holds. The 16-bit and 32-bit formats scale a set by its
// largest magnitude, so comparisons divide by the same factor first; the mixed format keeps values
// as they are and has a limited range.
constexpr uint8_t kFeedback = 0x68;
// The status of coefficient sets, designs and filter indices that are turned down before anything
// is sent. It is distinct from the status codes used for arguments that do not fit a record.
constexpr uint32_t kRefused = 0xFFFFFFFF;

class FeedbackNet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }
    // A reference to the function object reached through the device, so exception settings and the
    // last status are those of rig.device.
    CMeaFeedbackFunctionNet& Feedback() { return rig.device.MeaFeedbackFunctionNet(); }
    // The set last loaded into a filter, as the device reads it.
    std::vector<double> Loaded(uint8_t filter) { return rig.Functions().Coefficients(filter).value_or(std::vector<double>{}); }

    AmplifierRig rig;
};

// The call receives the function object as an argument, so rows capture nothing. Each of these
// commands causes exactly one request, hence a single expectation instead of a list.
struct PackerRow {
    const char* name;
    std::function<void(CMeaFeedbackFunctionNet&)> call;
    Expected sent;
};

// The block number goes in wValue with wIndex 0, and the record is packed without padding. After
// the table the device is asked for two of the records, which shows that they were stored as well
// as accepted.
TEST_F(FeedbackNet, EveryBlockCommandSendsItsRecord)
{
    using U16 = uint16_t;
    // Words are little-endian, so 0x1234 goes out as 34 12, and the feedback record is 1 + 2 + 2 =
    // 5 bytes. Filter blocks add the index to 0x100: index 17 gives 0x111. Block 0x200 serves
    // three commands told apart by content: channel -1, sent as 0xFFFF, with two more words sets a
    // global filter, and {-1, -2} turns the filters off. The analog source is added to 0x700.
    // Factors are written at 0x800 and read at 0x880.
    const std::vector<PackerRow> rows = {
        {"feedback on", [](auto& f) { f.FeedbackSetFeedback(1, 0x1234, 0xABCD); },
         Out(kFeedback, 0x000, 0, {0x01, 0x34, 0x12, 0xCD, 0xAB})},
        {"sample timer", [](auto& f) { uint32_t c = 0, l = 0; bool on = false; f.FeedbackGetSampleTimerCount(c, l, on); },
         In(kFeedback, 0x001, 0, 12)},
        {"digital mapping", [](auto& f) { f.FeedbackSetDigitalMapping(3, 0x10, 0x8020); },
         Out(kFeedback, 0x002, 0, Le<U16>({3, 0x10, 0x8020}))},
        {"16-bit words", [](auto& f) { f.FeedbackSetFilterParameter(9, {1, -2, 0x7FFF}); },
         Out(kFeedback, 0x109, 0, Le<int16_t>({1, -2, 0x7FFF}))},
        {"32-bit words", [](auto& f) { f.FeedbackSetFilterParameter32(17, {-1, 0x12345678}); },
         Out(kFeedback, 0x111, 0, Le<int32_t>({-1, 0x12345678}))},
        {"channel filter", [](auto& f) { f.FeedbackSetChannelFilter(5, -3); }, Out(kFeedback, 0x200, 0, Le<int16_t>({5, -3}))},
        {"channel filter of channel 0xFFFF", [](auto& f) { f.FeedbackSetChannelFilter(-1, 127); },
         Out(kFeedback, 0x200, 0, Le<U16>({0xFFFF, 127}))},
        {"filters off", [](auto& f) { f.FeedbackSetFilterOff(); }, Out(kFeedback, 0x200, 0, Le<int16_t>({-1, -2}))},
        {"global channel filter", [](auto& f) { f.FeedbackSetGlobalChannelFilter(-128, 0, 59); },
         Out(kFeedback, 0x200, 0, Le<int16_t>({-1, -128, 0, 59}))},
        {"spike detectors", [](auto& f) { f.FeedbackSetNumberOfSpikeDetectors(4); }, Out(kFeedback, 0x300, 0, Le<U16>({4}))},
        {"spike detector", [](auto& f) { f.FeedbackSetSpikeDetectorThreshold(1, 2, 3, 4, 5, -100, 70000, -1); },
         Out(kFeedback, 0x301, 0, Cat({Le<U16>({1, 2, 3, 4, 5}), Le<int32_t>({-100, 70000}), Le<U16>({0xFFFF})}))},
        {"rate counters", [](auto& f) { f.FeedbackSetNumberOfRateCounter(2); }, Out(kFeedback, 0x400, 0, Le<U16>({2}))},
        {"rate counter", [](auto& f) { f.FeedbackSetRateCounter(1, 2, 3); }, Out(kFeedback, 0x401, 0, Le<U16>({1, 2, 3}))},
        {"rate detectors", [](auto& f) { f.FeedbackSetNumberOfRateDetectors(1); }, Out(kFeedback, 0x410, 0, Le<U16>({1}))},
        {"rate detector", [](auto& f) { f.FeedbackSetRateDetector(1, 2, 3, 4, 5, 100000, 0xFFFFFFFF); },
         Out(kFeedback, 0x411, 0, Cat({Le<U16>({1, 2, 3, 4, 5}), Le<uint32_t>({100000, 0xFFFFFFFF})}))},
        {"logics", [](auto& f) { f.FeedbackSetNumberOfLogics(1); }, Out(kFeedback, 0x500, 0, Le<U16>({1}))},
        {"logic", [](auto& f) { f.FeedbackSetLogic(7, {1, 2, 3, 4, 5}, 6, 0xDEADBEEF); },
         Out(kFeedback, 0x501, 0, Cat({Le<U16>({7, 1, 2, 3, 4, 5, 6}), Le<uint32_t>({0xDEADBEEF})}))},
        {"triggers", [](auto& f) { f.FeedbackSetNumberOfTriggers(3); }, Out(kFeedback, 0x600, 0, Le<U16>({3}))},
        {"trigger", [](auto& f) { f.FeedbackSetTrigger(1, 2, 3, 4, 5); }, Out(kFeedback, 0x601, 0, Le<U16>({1, 2, 3, 4, 5}))},
        {"analog source", [](auto& f) { f.FeedbackSetAnalogSource(AnalogSourceEnumNet::AnalogSource_IF, 0xF0, 0x10); },
         Out(kFeedback, 0x702, 0, Le<uint32_t>({0xF0, 0x10}))},
        {"analog source of headstage 1", [](auto& f) { f.FeedbackSetAnalogSource(AnalogSourceEnumNet::AnalogSource_HS1, 1, 2); },
         Out(kFeedback, 0x700, 0, Le<uint32_t>({1, 2}))},
        {"factors", [](auto& f) { f.FeedbackSetTriggerTotzeitFactor(10, 20); }, Out(kFeedback, 0x800, 0, Le<U16>({10, 20}))},
        {"factors read", [](auto& f) { uint16_t t = 0, z = 0; f.FeedbackGetTriggerTotzeitFactor(t, z); },
         In(kFeedback, 0x880, 0, 4)},
    };
    RequestWatch watch(rig.Firmware());
    for (const PackerRow& row : rows) {
        SCOPED_TRACE(row.name);
        watch.Restart();
        ASSERT_NO_THROW(row.call(Feedback()));  // the device stalls a record of the wrong size
        EXPECT_TRUE(Sent(watch.Requests(), {row.sent}));
    }
    // Depends on the logic row above: seven 16-bit words and one 32-bit word, 18 bytes, still held
    // by the device.
    EXPECT_EQ(rig.Functions().FeedbackRecord(0x501), Cat({Le<uint16_t>({7, 1, 2, 3, 4, 5, 6}), Le<uint32_t>({0xDEADBEEF})}));
    // Both start at 0, so the 10 and 20 written by the factors row must come from the device.
    uint16_t trigger = 0, totzeit = 0;
    Feedback().FeedbackGetTriggerTotzeitFactor(trigger, totzeit);
    EXPECT_EQ(trigger, 10);
    EXPECT_EQ(totzeit, 20);
}

// The product decides the width of the two thresholds. The 0xC5xx products here take 16 bits with
// 32768 added, so -100 becomes 32668 and the record is 16 bytes; the others take signed 32-bit
// values and 20 bytes. Every row builds its own rig because the product is fixed when the rig is
// made.
TEST(FeedbackThresholds, FixedAdapterProductsTakeOffsetU16AndOthersI32)
{
    struct Row {
        uint16_t product;
        int32_t threshold;
        std::vector<uint8_t> thresholds;  // empty: refused unsent
    };
    // The offset form covers -32768 to 32767, sent as 0 to 65535. One step further on either side,
    // 32768 or -32769, would need 65536 or -1 and is refused. The 32-bit products take 40000 and
    // -1000000 as they are.
    const std::vector<Row> rows = {
        {0xC506, -100, Le<uint16_t>({32668, 32668})},
        {0xC504, -32768, Le<uint16_t>({0, 0})},
        {0xC540, 32767, Le<uint16_t>({65535, 65535})},
        {0xC508, 32768, {}},
        {0xC505, -32769, {}},
        {0x1201, -100, Le<int32_t>({-100, -100})},
        {0x1201, -1000000, Le<int32_t>({-1000000, -1000000})},
        {0x1202, 40000, Le<int32_t>({40000, 40000})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.product) + " " + std::to_string(row.threshold));
        AmplifierRig rig(row.product);
        ASSERT_TRUE(rig.Connect());
        RequestWatch watch(rig.Firmware());
        // The same value goes into both thresholds, so a row covers the conversion of each.
        const uint32_t status = Thrown([&] {
            rig.device.MeaFeedbackFunctionNet().FeedbackSetSpikeDetectorThreshold(0, 1, 2, 3, 4, row.threshold,
                                                                                  row.threshold, 7);
        });
        if (row.thresholds.empty()) {
            EXPECT_EQ(status, Status_ParameterOutOfRange);
            EXPECT_TRUE(Sent(watch.Requests(), {}));
            continue;
        }
        EXPECT_EQ(status, 0u);
        EXPECT_TRUE(Sent(watch.Requests(),
                         {Out(kFeedback, 0x301, 0, Cat({Le<uint16_t>({0, 1, 2, 3, 4}), row.thresholds, Le<uint16_t>({7})}))}));
    }

    // Without a device handle.
    CMeaUSBDeviceNet unconnected;
    // A threshold of 1 fits either form, so the missing connection is the only thing left to
    // refuse.
    EXPECT_EQ(Thrown([&] { unconnected.MeaFeedbackFunctionNet().FeedbackSetSpikeDetectorThreshold(0, 0, 0, 0, 0, 1, 1, 1); }),
              Status_InvalidDeviceHandle);
}

// The device's counts are multiplied by 100 and divided by 48, rounding down. The call reports
// failure through its return value even with exceptions on, and writes its three outputs only
// after a complete answer.
TEST_F(FeedbackNet, SampleTimerCountsAreScaledAndAShortAnswerLeavesTheOutputs)
{
    struct Row {
        const char* name;
        uint32_t current, last;
        uint8_t on;
        uint32_t scaledCurrent, scaledLast;
    };
    // 42949673 x 100 is 4294967300, just past 32 bits, and must give 89478485; a 32-bit product
    // would wrap to 4 and give 0. For the largest count the quotient itself is too big,
    // 8947848531, and its low 32 bits, 357913939, are returned.
    const std::vector<Row> rows = {
        {"48 MHz", 48000000, 480, 1, 100000000, 1000, },
        {"past 2^32 / 100", 42949673, 42949672, 0, 89478485, 89478483},
        {"the largest count, cut to 32 bits", 0xFFFFFFFF, 0, 2, uint32_t(0xFFFFFFFFull * 100 / 48), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig.Functions().SetSampleTimer(row.current, row.last, row.on);
        // None of the rows expects a 1, so an output that was left unwritten is noticed.
        uint32_t current = 1, last = 1;
        // Starts as the opposite of the expected flag for the same reason. The third row sends 2,
        // as any non-zero byte means on.
        bool on = row.on == 0;
        EXPECT_EQ(Feedback().FeedbackGetSampleTimerCount(current, last, on), 0u);
        EXPECT_EQ(current, row.scaledCurrent);
        EXPECT_EQ(last, row.scaledLast);
        EXPECT_EQ(on, row.on != 0);
    }

    // Short or failed: the status comes back, nothing is thrown or written.
    const std::vector<std::pair<Answer, uint32_t>> failures = {
        {Answer::Pass().Short(11), Status_RequestFailed},
        {Answer::Pass().Short(0), Status_RequestFailed},
        {Answer::NoResponse(), Status_DevNotResponding},
    };
    for (const auto& [answer, expected] : failures) {
        SCOPED_TRACE(expected);
        rig.Firmware().ClearScripts();
        rig.Firmware().Script(RequestKey::In(kFeedback, 0x001), {answer});
        // Values the call must leave alone; a partly decoded answer would change at least one of
        // them.
        uint32_t current = 5, last = 6;
        bool on = true;
        uint32_t status = 0;
        ASSERT_NO_THROW(status = Feedback().FeedbackGetSampleTimerCount(current, last, on));
        EXPECT_EQ(status, expected);
        EXPECT_EQ(current, 5u);
        EXPECT_EQ(last, 6u);
        EXPECT_TRUE(on);
    }
    rig.Firmware().ClearScripts();
    // The factors read treats a short answer differently from the timer: two of its four bytes
    // arrive and the failure is thrown.
    rig.Firmware().Script(RequestKey::In(kFeedback, 0x880), {Answer::Pass().Short(2)});
    EXPECT_EQ(Thrown([&] { uint16_t t = 0, z = 0; Feedback().FeedbackGetTriggerTotzeitFactor(t, z); }),
              Status_RequestFailed);
}

// ---- coefficients given as numbers ----

struct CoefficientRow {
    const char* name;
    uint8_t filter;
    int32_t count;  // -2: the whole array
    std::vector<double> coefficients;
    // The payload as bytes. An empty one has two meanings: with sent true, as for count 0, an
    // empty record does go out.
    std::vector<uint8_t> words;  // sent (empty with sent false: refused)
    bool sent = true;
};

// Indices 8 to 15 and the upper range around 140 use 16-bit words, 16 to 23 use 32-bit words and
// 24 to 31 the mixed format. The neighbours 7, 32, 135 and 144 belong to no format and are
// refused, as are bad counts and values that cannot be represented.
TEST_F(FeedbackNet, CoefficientsGoInTheFormatTheirFilterIndexChooses)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Scaled formats send the largest magnitude as 32767 or 2147483647, and an all-zero set, which
    // offers no scale, as zeros. Mixed values are multiplied by 2^30, so 0.5 is 0x20000000, and
    // must lie from -2 up to but not including 2. Its first half is rounded to 2^-16, which leaves
    // the low 14 bits zero; that is why 1.99999999 rounds up to 2 and is refused. In the row with
    // count 2 the 500s must not affect the scale, or 1 would shrink to about 65.
    const std::vector<CoefficientRow> rows = {
        {"16-bit, {1, -1}", 10, -2, {1, -1}, Le<int16_t>({32767, -32767})},
        {"16-bit at 140", 140, -2, {1, -1}, Le<int16_t>({32767, -32767})},
        // 16384.5 / s x 32768 is exactly 0.5 and 81922.5 / s x 32768 exactly 2.5.
        {"16-bit, ties to even", 8, -2, {1073741824.0, 16384.5, 81922.5, -81922.5}, Le<int16_t>({32767, 0, 2, -2})},
        {"16-bit, zeros", 15, -2, {0, 0, 0, 0}, Le<int16_t>({0, 0, 0, 0})},
        {"32-bit, {1, -1}", 16, -2, {1, -1}, Le<int32_t>({2147483647, -2147483647})},
        {"32-bit, zeros", 23, -2, {0, 0}, Le<int32_t>({0, 0})},
        {"mixed, six", 24, -2, {0.5, 0.25, 0.5, 1.0, -0.5, 0.25},
         Le<uint32_t>({0x20000000, 0x10000000, 0x20000000, 0x40000000, 0xE0000000, 0x10000000})},
        {"mixed, four: all 16 or 30 bits", 31, -2, {0.25, -0.5, 1.5, -2.0},
         Le<uint32_t>({0x10000000, 0xE0000000, 0x60000000, 0x80000000})},
        {"mixed, rounding half away from zero", 25, -2, {-1.0 / 131072, 1.0 / 2147483648},
         Le<uint32_t>({0xFFFFC000, 0x00000001})},
        {"the first count values", 10, 2, {1, -1, 500, 500}, Le<int16_t>({32767, -32767})},
        {"count 0", 30, 0, {}, {}},
        {"index 135", 135, -2, {1, -1}, {}, false},
        {"index 32", 32, -2, {1, -1}, {}, false},
        {"index 7", 7, -2, {1, -1}, {}, false},
        {"index 144", 144, -2, {1, -1}, {}, false},
        {"odd count", 10, 5, {1, 2, 3, 4, 5, 6}, {}, false},
        {"negative count", 10, -1, {1, 2}, {}, false},
        {"count past the array", 10, 4, {1, 2}, {}, false},
        {"mixed 2.0 would be -2.0", 24, -2, {2.0, 0}, {}, false},
        {"mixed just under 2 rounds to 2", 24, -2, {1.99999999, 0}, {}, false},
        {"mixed second half at -2 - 2^-31", 24, -2, {0, -2.0000000005}, {}, false},
        {"16-bit not a number", 10, -2, {1, nan}, {}, false},
        {"32-bit infinity", 18, -2, {inf, 1}, {}, false},
        {"mixed not a number", 26, -2, {nan, 0}, {}, false},
    };
    for (const CoefficientRow& row : rows) {
        SCOPED_TRACE(row.name);
        RequestWatch watch(rig.Firmware());
        // The marker is -2 because -1 is itself tested as a count.
        const int32_t count = row.count == -2 ? int32_t(row.coefficients.size()) : row.count;
        const uint32_t status = Thrown([&] { Feedback().FeedbackSetIIRFilterParameter(row.filter, count, row.coefficients); });
        // A refused set must leave the device as it was. Several refused rows aim at index 24
        // after the six values were loaded there, and the check after the loop still finds those
        // six.
        if (!row.sent) {
            EXPECT_EQ(status, kRefused);
            EXPECT_TRUE(Sent(watch.Requests(), {}));
            continue;
        }
        EXPECT_EQ(status, 0u);
        // The index goes into wValue on top of 0x100, so filter 140 is sent under 0x18C.
        EXPECT_TRUE(Sent(watch.Requests(), {Out(kFeedback, uint16_t(0x100 + row.filter), 0, row.words)}));
    }
    // The mixed six read back as they went.
    EXPECT_EQ(Loaded(24), (std::vector<double>{0.5, 0.25, 0.5, 1.0, -0.5, 0.25}));
}

// Sends random sets and compares what the device decodes with the value computed here, allowing
// one step of the format at that position. Only even counts are used, since odd ones are refused.
TEST_F(FeedbackNet, RandomSetsComeBackWithinOneStepOfTheirFormat)
{
    // A fixed seed repeats the same numbers on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    struct Format {
        const char* name;
        uint8_t filter;
        double range;  // coefficients drawn from [-range, range)
    };
    // The scaled formats accept any finite range, so very large and very small sets are tried. The
    // mixed format does not scale, and 1.9999 stays far enough below 2 not to round up to it.
    const std::vector<Format> formats = {{"16-bit", 12, 1000.0}, {"16-bit high", 139, 0.001},
                                         {"32-bit", 20, 50.0},   {"mixed", 27, 1.9999}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        std::uniform_real_distribution<double> value(-f.range, f.range);
        for (int32_t count : {2, 6, 8, 12, 40}) {
            SCOPED_TRACE(count);
            std::vector<double> c(static_cast<size_t>(count));
            for (double& v : c)
                v = value(random);
            ASSERT_NO_THROW(Feedback().FeedbackSetIIRFilterParameter(f.filter, count, c));
            const std::vector<double> back = Loaded(f.filter);
            ASSERT_EQ(back.size(), c.size());
            // The largest magnitude of the set, found again here because the scale is not sent
            // with the words.
            double m = 0;
            for (double v : c)
                m = std::max(m, std::fabs(v));
            for (size_t i = 0; i < c.size(); ++i) {
                if (f.filter == 27) {
                    // The second half has 30 fractional bits and the first half 16. In a set of
                    // six the second value is allowed twice that step, 2^-15.
                    const double step = i >= c.size() / 2 ? std::ldexp(1, -30) : (c.size() == 6 && i == 1) ? std::ldexp(1, -15) : std::ldexp(1, -16);
                    EXPECT_NEAR(back[i], c[i], step) << i;
                } else {
                    const bool wide = f.filter == 20;
                    // The factors are 1 + 2^-31 and 1 + 2^-15. They keep the largest value just
                    // below full scale: with a maximum of 1, 32768 / 1.000030517578125 is 32767
                    // and not 32768, which a signed 16-bit word cannot hold.
                    const double s = m * (wide ? 1.0000000004656613 : 1.000030517578125);
                    EXPECT_NEAR(back[i], c[i] / s, wide ? std::ldexp(1, -31) : std::ldexp(1, -15)) << i;
                }
            }
        }
    }
}

// ---- designs ----

struct DesignRow {
    const char* name;
    uint8_t filter;
    const char* family;
    // For the Chebyshev rows this is the ripple in dB, -0.5 in the one that loads and 0 in the one
    // that is refused. The Butterworth and Bessel rows pass 0.
    double value;
    const char* band;
    int32_t order;
    // Corner frequencies as fractions of the sampling rate, which is why 0.5 is refused as the
    // Nyquist corner. The second is set only for the rows that need two corners.
    double alpha1, alpha2;
};

// Calls mkfilter directly for the expected numbers, then has the device function design and load
// the same filter. Both must agree after the scaling and rounding of the format chosen by the
// index.
TEST_F(FeedbackNet, MkfilterDesignsLoadAsTheDesignerMadeThem)
{
    const std::vector<DesignRow> rows = {
        {"Butterworth low-pass 4, 16-bit", 9, "Bu", 0, "Lp", 4, 0.05, 0},
        {"Bessel high-pass 3, 32-bit", 21, "Be", 0, "Hp", 3, 0.1, 0},
        {"Chebyshev band-pass 2, 16-bit", 136, "Ch", -0.5, "Bp", 2, 0.1, 0.2},
        {"Butterworth band-stop 3, 32-bit", 17, "Bu", 0, "Bs", 3, 0.15, 0.25},
        {"Butterworth low-pass 2, mixed", 28, "Bu", 0, "Lp", 2, 0.2, 0},
        {"resonator band-pass, mixed", 29, "Re", 10, "Bp", 0, 0.1, 0},
        {"resonator band-stop of order -3", 11, "Re", 5, "Bs", -3, 0.3, 0},
        {"proportional-integral high-pass", 22, "Pi", 0, "Hp", 1, 0.01, 0},
    };
    for (const DesignRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The count applies to each of the two arrays. A second-order low-pass has three, so six
        // values are loaded.
        const int32_t n = mkfilter_coefficient_count(row.family, row.band, row.order);
        ASSERT_GT(n, 0);
        std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
        ASSERT_EQ(mkfilter(row.family, row.value, row.band, row.order, row.alpha1, row.alpha2, x.data(), y.data(), n), n);
        // The x coefficients go first and the y coefficients second. The order matters for the
        // mixed format, whose second half has the finer step.
        std::vector<double> design(x);
        design.insert(design.end(), y.begin(), y.end());

        RequestWatch watch(rig.Firmware());
        ASSERT_NO_THROW(Feedback().FeedbackSetMkFilter(row.filter, row.family, row.value, row.band, row.order,
                                                       row.alpha1, row.alpha2));
        // A whole design goes out as one set in one request, unlike the cascades below, which use
        // one index per section.
        ASSERT_EQ(watch.Requests().size(), 1u);
        const std::vector<double> back = Loaded(row.filter);
        ASSERT_EQ(back.size(), design.size());
        double m = 0;
        for (double v : design)
            m = std::max(m, std::fabs(v));
        for (size_t i = 0; i < design.size(); ++i) {
            // The mask folds the upper 16-bit range onto the lower one, 136 becoming 8, and both
            // fall to the default. The cases name the indices used in the table, so a row with a
            // new mixed or 32-bit index needs its own label here.
            switch (row.filter & 0x7F) {
            case 28: case 29:
                // Allows 2^-15 for the whole first half, the wider of the two steps found there,
                // because a design of six values has a coarser second entry.
                EXPECT_NEAR(back[i], design[i], i >= design.size() / 2 ? std::ldexp(1, -30) : std::ldexp(1, -15)) << i;
                break;
            case 17: case 21: case 22:
                EXPECT_NEAR(back[i], design[i] / (m * 1.0000000004656613), std::ldexp(1, -31)) << i;
                break;
            default:
                EXPECT_NEAR(back[i], design[i] / (m * 1.000030517578125), std::ldexp(1, -15)) << i;
            }
        }
    }

    // Designs mkfilter refuses send nothing.
    const std::vector<DesignRow> refused = {
        {"order 0", 9, "Bu", 0, "Lp", 0, 0.1, 0},
        {"Bessel order 11", 9, "Be", 0, "Lp", 11, 0.1, 0},
        {"resonator low-pass", 9, "Re", 5, "Lp", 2, 0.1, 0},
        {"unknown band", 9, "Bu", 0, "Xx", 2, 0.1, 0},
        {"ripple of 0 dB", 9, "Ch", 0, "Lp", 2, 0.1, 0},
        {"corner at Nyquist", 9, "Bu", 0, "Lp", 2, 0.5, 0},
        {"a design the format cannot hold", 24, "Bu", 0, "Lp", 4, 0.05, 0},
        {"index of no format", 40, "Bu", 0, "Lp", 2, 0.1, 0},
    };
    // The last two rows fail for their target and not for their design. The order-4 low-pass is
    // the one that loads at index 9 above, but its feedback coefficients exceed 2 and the unscaled
    // format cannot hold them; index 40 has no format at all.
    for (const DesignRow& row : refused) {
        SCOPED_TRACE(row.name);
        RequestWatch watch(rig.Firmware());
        EXPECT_EQ(Thrown([&] {
                      Feedback().FeedbackSetMkFilter(row.filter, row.family, row.value, row.band, row.order,
                                                     row.alpha1, row.alpha2);
                  }),
                  kRefused);
        EXPECT_TRUE(Sent(watch.Requests(), {}));
    }
}

// A design made of second-order sections is spread over consecutive filter indices, starting at
// the one given. Each section is a set of six with a scale of its own.
TEST_F(FeedbackNet, BiquadCascadesLoadOneSectionPerFilterIndex)
{
    ButterworthFilterLowPassNet design(3, 5, 50000, 1000, 2.0);
    // Order 5 needs three sections, two of second order and one of first order.
    ASSERT_EQ(design.GetCpp()->GetSectionCount(), 3);
    RequestWatch watch(rig.Firmware());
    ASSERT_NO_THROW(Feedback().FeedbackSetCreateFilter(8, design));
    const auto sent = watch.Requests();
    ASSERT_EQ(sent.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Sections go out in order: starting at index 8 they arrive under 0x108, 0x109 and 0x10A.
        EXPECT_EQ(sent[size_t(i)].value, 0x108 + i);
        const CFilterCoefficients c = design.GetCpp()->GetBiQuad(i);
        // Numerator first, then denominator including a0, so the denominator falls into the finer
        // half of the mixed format.
        const std::vector<double> section = {c.b0, c.b1, c.b2, c.a0, c.a1, c.a2};
        // Taken per section and not over the whole cascade, so sections of different size each
        // fill the range of their words.
        double m = 0;
        for (double v : section)
            m = std::max(m, std::fabs(v));
        const std::vector<double> back = Loaded(uint8_t(8 + i));
        ASSERT_EQ(back.size(), 6u);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(back[k], section[k] / (m * 1.000030517578125), std::ldexp(1, -15)) << k;
    }

    // The mixed format at 24-26 holds a second-order section as it is.
    ButterworthFilterHighPassNet highpass(2, 4, 20000, 300, 1.0);
    // Order 4 gives two sections, loaded at 24 and 25 without scaling, so they are compared
    // directly.
    ASSERT_NO_THROW(Feedback().FeedbackSetCreateFilter(24, highpass));
    for (int32_t i = 0; i < 2; ++i) {
        const CFilterCoefficients c = highpass.GetCpp()->GetBiQuad(i);
        const std::vector<double> section = {c.b0, c.b1, c.b2, c.a0, c.a1, c.a2};
        const std::vector<double> back = Loaded(uint8_t(24 + i));
        ASSERT_EQ(back.size(), 6u);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_NEAR(back[k], section[k], k >= 3 ? std::ldexp(1, -30) : std::ldexp(1, -15)) << i << "/" << k;
    }
}

// Tells two kinds of failure apart. When the device rejects a section, the earlier ones have
// already been sent and the later ones are dropped. A design or index range that cannot load is
// found out beforehand, and no section is sent.
TEST_F(FeedbackNet, ACascadeStopsAtTheFirstFailingSectionAndRefusesWhatCannotLoad)
{
    ButterworthFilterLowPassNet design(3, 5, 50000, 1000, 1.0);
    // 0x10D is index 13, the second of the three sections that start at 12.
    rig.Firmware().Script(RequestKey::Out(kFeedback, 0x10D), {Answer::Stall(0xE0100005)});
    RequestWatch watch(rig.Firmware());
    EXPECT_EQ(Thrown([&] { Feedback().FeedbackSetCreateFilter(12, design); }), 0xE0100005u);
    const auto sent = watch.Requests(kFeedback);
    ASSERT_EQ(sent.size(), 2u) << "the third section is not sent";
    EXPECT_EQ(sent[0].value, 0x10C);
    EXPECT_EQ(sent[1].value, 0x10D);
    // The rejected request is logged as well, which is why two entries are expected although only
    // one section was accepted.
    EXPECT_EQ(sent[1].handshake, emulator::Handshake::Stall);
    rig.Firmware().ClearScripts();

    // Exceptions off: recorded.
    rig.device.EnableExceptions(false);
    // The first section stalls this time, and the status has to be read from the device because
    // nothing is thrown.
    rig.Firmware().Script(RequestKey::Out(kFeedback, 0x10C), {Answer::Stall(0xE0100005)});
    EXPECT_NO_THROW(Feedback().FeedbackSetCreateFilter(12, design));
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), 0xE0100005u);
    rig.Firmware().ClearScripts();
    // Needed again for the table below, which compares thrown statuses.
    rig.device.EnableExceptions(true);

    struct Row {
        const char* name;
        uint8_t first;
        // Returns a reference so that designs of different classes fit one table. The lambdas
        // spell out the return type because a deduced one would copy the object down to its base
        // class and leave the reference dangling.
        std::function<const CCreateFilterNet&()> design;
        uint32_t status;
    };
    // Order 0 yields no sections, so the load succeeds without sending anything.
    ButterworthFilterLowPassNet none(1, 0, 50000, 1000, 1.0);
    CCreateFilterNet large(1, 2, 50000, 1000, 5.0);  // one pass-through section {5, 0, 0}
    // 30000 Hz lies above half of the 50000 Hz sampling rate.
    ButterworthFilterLowPassNet badCutoff(1, 4, 50000, 30000, 1.0);
    CCreateFilterNet plain(1, 4, 50000, 1000, 3.0);
    ButterworthFilterLowPassNet disposed(1, 2, 50000, 1000, 1.0);
    // A disposed design is reported as an invalid parameter, not with the refusal code of the
    // other rows.
    disposed.Dispose();
    // Three sections from 254 would need index 256. From 30 they would reach 32, which has no
    // format, and even the sections for 30 and 31 stay unsent. The gain of 5 does not fit the
    // mixed range, which ends below 2.
    const std::vector<Row> rows = {
        {"no sections", 8, [&]() -> const CCreateFilterNet& { return none; }, 0},
        {"past index 255", 254, [&]() -> const CCreateFilterNet& { return design; }, kRefused},
        {"into an index of no format", 30, [&]() -> const CCreateFilterNet& { return design; }, kRefused},
        {"more than the mixed format holds", 24, [&]() -> const CCreateFilterNet& { return large; }, kRefused},
        {"a cutoff the designer refuses", 8, [&]() -> const CCreateFilterNet& { return badCutoff; }, kRefused},
        {"a disposed design", 8, [&]() -> const CCreateFilterNet& { return disposed; }, Status_InvalidParameter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        watch.Restart();
        EXPECT_EQ(Thrown([&] { Feedback().FeedbackSetCreateFilter(row.first, row.design()); }), row.status);
        EXPECT_TRUE(Sent(watch.Requests(), {}));
    }
    // The pass-through designer's two sections {3, 0, 0} / {1, 0, 0}.
    watch.Restart();
    ASSERT_NO_THROW(Feedback().FeedbackSetCreateFilter(140, plain));
    EXPECT_EQ(watch.Requests().size(), 2u);
    for (const uint8_t filter : {140, 141}) {
        const std::vector<double> back = Loaded(filter);
        ASSERT_EQ(back.size(), 6u);
        // The 3 is the largest value and becomes 32767 of 32768 exactly. The 1 of a0 becomes a
        // third of that, so the ratio, and with it the gain, survives the scaling.
        EXPECT_EQ(back[0], 32767.0 / 32768);
        EXPECT_NEAR(back[3], 1 / 3.0 / 1.000030517578125, std::ldexp(1, -15));
        EXPECT_EQ(back[1] + back[2] + back[4] + back[5], 0.0);
    }
}

// Covers arguments that no record can carry: a wrong number of sources, an analog source outside
// its byte and arrays too long for one transfer. One watch runs through the whole test without a
// restart, so each empty check covers all calls before it.
TEST_F(FeedbackNet, ArgumentsThatCannotBeSentAreRefusedUnsent)
{
    RequestWatch watch(rig.Firmware());
    try {
        // The number of sources is checked with a standard exception instead of a device status.
        // The try block is there to compare the message; the call with six sources only checks the
        // type.
        Feedback().FeedbackSetLogic(0, {1, 2, 3, 4}, 0, 0);
        ADD_FAILURE() << "four sources accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "sourcechannel must have size 5");
    }
    EXPECT_THROW(Feedback().FeedbackSetLogic(0, {1, 2, 3, 4, 5, 6}, 0, 0), std::invalid_argument);
    // Added to 0x700, a source of 0x100 would give 0x800, the block of the trigger factors, so the
    // range check also protects other blocks.
    EXPECT_EQ(Thrown([&] { Feedback().FeedbackSetAnalogSource(static_cast<AnalogSourceEnumNet>(0x100), 1, 1); }),
              Status_ParameterOutOfRange);
    EXPECT_EQ(Thrown([&] { Feedback().FeedbackSetAnalogSource(static_cast<AnalogSourceEnumNet>(-1), 1, 1); }),
              Status_ParameterOutOfRange);
    // 32768 words of two bytes are 65536 bytes, one more than the 16-bit length field of a control
    // transfer can state. The 16384 four-byte words below come to the same size.
    EXPECT_EQ(Thrown([&] { Feedback().FeedbackSetFilterParameter(8, std::vector<int16_t>(32768)); }),
              Status_InvalidParameter);
    EXPECT_EQ(Thrown([&] { Feedback().FeedbackSetFilterParameter32(16, std::vector<int32_t>(16384)); }),
              Status_InvalidParameter);
    EXPECT_TRUE(Sent(watch.Requests(), {}));

    // With exceptions off the refusal is recorded, not thrown.
    rig.device.EnableExceptions(false);
    EXPECT_NO_THROW(Feedback().FeedbackSetIIRFilterParameter(32, 2, {1, 1}));
    EXPECT_EQ(rig.device.GetStatusOfLastCommand(), kRefused);
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

}  // namespace
}  // namespace vek::testing::amp
