// Loading designed filters into the emulated MEA device's filter slots
// through the object API: the coefficients the device decodes, the requests
// in its log, the layout query and its faults, the refusals, the permanent
// store and the high-pass switch.
#include "api/filters/FilterConfigurationNet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/acquisition/MeaDeviceNet.h"
#include "api/core/NetMachine.h"
#include "api/core/VekUsbListNet.h"
#include "api/filters/CreateFilterNet.h"
#include "core/Status.h"
#include "emulator/Firmware.h"
#include "emulator/devices/FilterSlots.h"
#include "emulator/mea/MeaDeviceModel.h"

namespace Vek::Usb {
namespace {

using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::LoggedRequest;
using vek::emulator::RequestKey;
using vek::emulator::devices::FilterSlots;
using vek::emulator::mea::MeaScenario;
using Attributes = CFilterConfigurationNet::s_FilterAttributesNet;

constexpr int32_t kGroup = 1;
constexpr uint32_t kFilter = 2;
// The slot number packs the group into the high byte and the filter into the low byte: 1 << 8 | 2
// = 0x0102. The requests carry it as their index, so these three constants have to change
// together.
constexpr uint16_t kSlot = 0x0102;
// The request byte under which the log records the property transfers. The value field tells them
// apart: 102 loads a slot, 103 stores it permanently, 104 erases the stored copy and 106 reads the
// layout.
constexpr uint8_t kProperty = 0x2E;
// Differs from the default 1, 16, 30, 1, 33, 33 in each of its six words, so an answer mixed up
// with the defaults shows in whichever word is compared.
const FilterSlots::Layout kSlotLayout{2, 20, 28, 2, 30, 30};

using vek::testing::StatusThrownBy;

// Flattens the six words in the order of the attribute numbers 0 to 5, the B half before the A
// half. The overload for the emulator's layout has to keep the same order, because the tests
// compare the two vectors by position.
std::vector<uint32_t> Words(const Attributes& a)
{
    return {a.PreCommaB, a.PostCommaB, a.CommaPositionB, a.PreCommaA, a.PostCommaA, a.CommaPositionA};
}

std::vector<uint32_t> Words(const FilterSlots::Layout& l)
{
    return {l.preB, l.postB, l.commaB, l.preA, l.postA, l.commaA};
}

// A design of the table: the designer, the descriptor sent with it, and what
// the device answers for it afterwards.
struct Design {
    const char* name;
    // A factory rather than an object: each round gets a newly built designer, and one table can
    // hold different designer classes.
    std::function<std::unique_ptr<CCreateFilterNet>()> make;
    // In millihertz, while the designers take hertz: 300.0 Hz is entered as 300000, and the text
    // read back prints 300.0 again.
    uint32_t cornermHz;
    uint32_t order;
    FilterBandEnumNet band;
    FilterFamilyEnumNet family;
    // Follows from the number of sections: the seven 4-byte descriptor words make 28 bytes and
    // each section adds 40, so one section gives 68 and two give 108.
    uint16_t recordLength;
    const char* text;
};

// The two rows reach both overloads of SetFilterParameter, since the order 2 design yields one
// section and the order 4 design two.
const Design kDesigns[] = {
    {"Butterworth high-pass, order 2, 300 Hz",
     [] { return std::make_unique<ButterworthFilterHighPassNet>(1, 2, 25000.0, 300.0, 1.0); }, 300000, 2,
     FilterBandEnumNet::Highpass, FilterFamilyEnumNet::Butterworth, 68,
     "Hardware Butterworth Highpass Order 2 300.0 Hz Active"},
    {"Bessel low-pass, order 4, 3 kHz",
     [] { return std::make_unique<Bessel3dBFilterLowPassNet>(2, 4, 25000.0, 3000.0, 1.0); }, 3000000, 4,
     FilterBandEnumNet::Lowpass, FilterFamilyEnumNet::Bessel, 108, "Hardware Bessel Lowpass Order 4 3000.0 Hz Active"},
};

class FilterConfigurationNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list takes in any device type, so the MEA device is picked by its serial number. The
        // flag turns a missing entry into a plain failure instead of a test on an unconnected
        // object; a failed ASSERT in SetUp makes googletest skip the test body.
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        bool connected = false;
        for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries()) {
            if (entry.SerialNumber() == "MEA0001") {
                ASSERT_EQ(device.Connect(entry), 0u);
                connected = true;
            }
        }
        ASSERT_TRUE(connected);
        ASSERT_EQ(device.GetStatusOfLastCommand(), 0u);
        // Drops whatever connecting has logged, since the tests index the log from its first
        // entry.
        Log().Clear();
    }

    vek::emulator::Firmware& Fw() { return scenario.mea->Device().GetFirmware(); }
    vek::emulator::RequestLog& Log() { return Fw().Log(); }
    // Counts outgoing requests alone, so the layout query, which is an incoming one, does not add
    // to the number.
    size_t Sent(uint16_t property) { return Log().Count(RequestKey::Out(kProperty, property)); }

    // Sends the design's sections with its descriptor to slot (1, 2).
    void Load(const CCreateFilterNet& designer, const Design& d)
    {
        const std::vector<CFilterCoefficientsNet> sections = designer.GetBiQuads();
        const CFilterPropertyNet property(d.cornermHz, d.order, d.band, d.family, FilterTypeEnumNet::Hardware, true);
        // One section selects the single-section overload and any other count is taken as two, so
        // a design added to the table must yield one or two sections.
        if (sections.size() == 1)
            config.SetFilterParameter(kGroup, kFilter, sections[0], property);
        else
            config.SetFilterParameter(kGroup, kFilter, sections[0], sections[1], property);
    }

    // Whether the slot's live sections lie within one step of the lowest
    // fraction bit (of their half of the layout) of the design's.
    static void ExpectDecodedWithinOneStep(const FilterSlots::Record& live, const CCreateFilterNet& designer,
                                           const FilterSlots::Layout& layout)
    {
        const std::vector<CFilterCoefficientsNet> sections = designer.GetBiQuads();
        // An ASSERT in a helper leaves just the helper, but it does so before the loop could index
        // past the end of the shorter vector.
        ASSERT_EQ(live.sections.size(), sections.size());
        // Under the default layout a step is 2^-16 for b and 2^-33 for a; under kSlotLayout it is
        // 2^-20 and 2^-30. The conversion to int comes before the minus, because negating an
        // unsigned count would wrap around.
        const double stepB = std::ldexp(1.0, -int(layout.postB));
        const double stepA = std::ldexp(1.0, -int(layout.postA));
        for (size_t i = 0; i < sections.size(); ++i) {
            SCOPED_TRACE("section " + std::to_string(i));
            const auto b = sections[i].B();
            const auto a = sections[i].A();
            const FilterSlots::Section& s = live.sections[i];
            EXPECT_NEAR(s.b0, b[0], stepB);
            EXPECT_NEAR(s.b1, b[1], stepB);
            EXPECT_NEAR(s.b2, b[2], stepB);
            EXPECT_NEAR(s.a1, a[1], stepA);
            EXPECT_NEAR(s.a2, a[2], stepA);
        }
    }

    // The order of these members matters: the slots attach to the scenario's device and the
    // configuration is built on the device object. Members are destroyed in reverse, so the
    // configuration goes before the device it was given.
    MeaScenario scenario;
    FilterSlots slots{scenario.mea->Device()};
    CMeaUSBDeviceNet device;
    CFilterConfigurationNet config{device};
};

// Runs each design under the default layout and then under the slot's own, four rounds in all. The
// configuration is not told which one applies: it has to ask the slot and encode accordingly,
// which the decoded values then confirm.
TEST_F(FilterConfigurationNetTest, DesignsReachTheSlotUnderItsLayoutAndReadBackTheirDescriptor)
{
    for (const Design& d : kDesigns) {
        for (const bool ownLayout : {false, true}) {
            SCOPED_TRACE(std::string(d.name) + (ownLayout ? ", the slot's own layout" : ", the default layout"));
            const FilterSlots::Layout layout = ownLayout ? kSlotLayout : FilterSlots::Layout{};
            slots.SetLayout(kSlot, layout);
            Log().Clear();
            const auto designer = d.make();

            ASSERT_NO_THROW(Load(*designer, d));
            EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);

            // The layout query, then one filter record of the design's size.
            const std::vector<LoggedRequest> log = Log().Entries();
            // The entries are copied here, so the requests of the later GetFilterProperty call
            // cannot disturb the checks. The ASSERT on the size protects the two indexed accesses.
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0].direction, Direction::In);
            EXPECT_EQ(log[0].value, 106);
            EXPECT_EQ(log[0].index, kSlot);
            // Six layout words of four bytes each.
            EXPECT_EQ(log[0].length, 24);
            EXPECT_EQ(log[1].direction, Direction::Out);
            EXPECT_EQ(log[1].request, kProperty);
            EXPECT_EQ(log[1].value, 102);
            EXPECT_EQ(log[1].index, kSlot);
            EXPECT_EQ(log[1].length, d.recordLength);

            const auto live = slots.Live(kSlot);
            ASSERT_TRUE(live);
            ExpectDecodedWithinOneStep(*live, *designer, layout);
            // Seven words, with the corner in millihertz first and the order third. For the order
            // 2 high-pass this begins 300000, 0, 2, and the final 0 and 1 belong to a descriptor
            // made as Hardware and active.
            const uint32_t descriptor[7] = {d.cornermHz, 0, d.order, uint32_t(d.band), uint32_t(d.family), 0, 1};
            EXPECT_EQ(std::vector<uint32_t>(live->descriptor, live->descriptor + 7),
                      std::vector<uint32_t>(descriptor, descriptor + 7));

            // Read through the device object rather than the configuration that wrote it, so the
            // descriptor has to come back from the slot.
            const CFilterPropertyNet back =
                device.GetFilterProperty(static_cast<DacqGroupChannelEnumNet>(kGroup), kFilter);
            EXPECT_EQ(back.ToString(), d.text);
        }
    }
}

// ---- the layout query ----

struct LayoutCase {
    const char* name;
    std::function<void(vek::emulator::Firmware&, FilterSlots&)> arrange;
    // nullopt: the device's layout (kSlotLayout) or the defaults is answered
    // with success; else the failure recorded.
    std::optional<uint32_t> failure;
    // Also true for the failures: with exceptions disabled the query still returns a value then,
    // and that value is the complete set of defaults.
    bool defaults;
};

const LayoutCase kLayoutCases[] = {
    {"stall, last error 0",
     [](auto& fw, auto&) {
         // Three stall rows differ in what the device reports as its last error: 0, a non-zero
         // code, or nothing because that query stalls as well. The outcome is the same for each,
         // so the stall alone decides and not the code behind it.
         fw.SetLastUsbError(0);
         fw.Script(RequestKey::In(kProperty, 106), {Answer::Stall()});
     },
     std::nullopt, true},
    {"stall, last error 0xA0220036",
     [](auto& fw, auto&) { fw.Script(RequestKey::In(kProperty, 106), {Answer::Stall(CVekUsbNet::XIRError_ScanningIsPending)}); },
     std::nullopt, true},
    {"stall in legacy mode (the last-error query stalls too)",
     [](auto& fw, auto&) {
         fw.Script(RequestKey::In(kProperty, 106), {Answer::Stall(0xA0220036)});
         fw.Script(RequestKey::In(0x4E, 0x301), {Answer::Stall()});
     },
     std::nullopt, true},
    {"answers its layout", [](auto&, auto& slots) { slots.SetLayout(kSlot, kSlotLayout); }, std::nullopt, false},
    {"does not answer", [](auto& fw, auto&) { fw.Script(RequestKey::In(kProperty, 106), {Answer::NoResponse()}); },
     CVekUsbNet::Status_DevNotResponding, true},
    {"answers 12 bytes",
     [](auto& fw, auto& slots) {
         // The slot has its own layout, but 12 of the 24 bytes arrive, enough for three words.
         // Expecting all six defaults shows that the words received are not mixed with default
         // ones.
         slots.SetLayout(kSlot, kSlotLayout);
         fw.Script(RequestKey::In(kProperty, 106), {Answer::Pass().Short(12)});
     },
     CVekUsbNet::Status_ErrorShortTransfer, true},
};

TEST_F(FilterConfigurationNetTest, LayoutQueryAnswersDefaultsForAStallAndRecordsEveryOtherFailure)
{
    const auto& design = kDesigns[0];
    const auto designer = design.make();
    const std::vector<uint32_t> defaults = Words(CFilterConfigurationNet::GetDefaultFilterAttributes());
    // Pins the defaults to literal numbers, because the rows below compare against whatever
    // GetDefaultFilterAttributes returns and would follow a change unnoticed.
    ASSERT_EQ(defaults, std::vector<uint32_t>({1, 16, 30, 1, 33, 33}));

    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        // Scripts and layout outlive a round, so both are put back before the row arranges its
        // own.
        Fw().ClearScripts();
        slots.SetLayout(kSlot, FilterSlots::Layout{});
        c.arrange(Fw(), slots);
        const std::vector<uint32_t> expected = c.defaults ? defaults : Words(kSlotLayout);

        // Exceptions enabled: a failure throws, a stall does not.
        device.EnableExceptions(true);
        // Records status 0 without throwing, which clears the failure of the row before. Otherwise
        // the status check of a stall row could see an old error, as a stall leaves the recorded
        // status alone.
        device.ThrowCUsbExceptionNetOnError(0);
        Attributes got;
        // StatusThrownBy gives the status of the exception, or nullopt if none was thrown, so one
        // comparison covers both the rows that fail and those that do not.
        EXPECT_EQ(StatusThrownBy([&] { got = config.GetFilterAttributes(kGroup, kFilter); }), c.failure);
        EXPECT_EQ(device.GetStatusOfLastCommand(), c.failure.value_or(0));
        for (int32_t i = 0; i < 6; ++i) {
            // A start value that no layout here contains, so a call that returned without
            // delivering its word could not pass the comparison.
            uint32_t word = 0xFFFF;
            EXPECT_EQ(StatusThrownBy([&] {
                          word = config.GetFilterAttributes(kGroup, kFilter, static_cast<FilterAttributeEnumNet>(i));
                      }),
                      c.failure);
            if (!c.failure) {
                EXPECT_EQ(word, expected[size_t(i)]) << "word " << i;
            }
        }
        // Loading asks for the layout first, so it fails with the same status as the direct query.
        EXPECT_EQ(StatusThrownBy([&] { Load(*designer, design); }), c.failure);

        // Exceptions disabled: what comes back, and what reaches the device.
        device.EnableExceptions(false);
        device.ThrowCUsbExceptionNetOnError(0);
        EXPECT_EQ(Words(config.GetFilterAttributes(kGroup, kFilter)), expected);
        for (int32_t i = 0; i < 6; ++i)
            EXPECT_EQ(config.GetFilterAttributes(kGroup, kFilter, static_cast<FilterAttributeEnumNet>(i)),
                      expected[size_t(i)]);
        // The log still holds the load made with exceptions enabled; clearing it lets the count
        // below speak for this load alone.
        Log().Clear();
        Load(*designer, design);
        EXPECT_EQ(device.GetStatusOfLastCommand(), c.failure.value_or(0));
        if (c.failure) {
            EXPECT_EQ(Sent(102), 0u) << "nothing is sent after a failed layout query";
        } else {
            ASSERT_EQ(Sent(102), 1u);
            // The slot decodes under its own layout: the defaults where the
            // query stalled (the slot keeps the default then), else its own.
            ExpectDecodedWithinOneStep(*slots.Live(kSlot), *designer, c.defaults ? FilterSlots::Layout{} : kSlotLayout);
        }
    }
}

TEST_F(FilterConfigurationNetTest, AStalledQueryLeavesAnEarlierStatusAsItWas)
{
    Fw().Script(RequestKey::In(kProperty, 106), {Answer::Stall(0xA0220036)});
    device.EnableExceptions(false);
    // With exceptions disabled this merely plants an earlier failure as the recorded status. The
    // stalled query must neither replace it with its own code nor reset it to 0.
    device.ThrowCUsbExceptionNetOnError(CVekUsbNet::Status_DeviceNotFound);
    EXPECT_EQ(Words(config.GetFilterAttributes(kGroup, kFilter)), std::vector<uint32_t>({1, 16, 30, 1, 33, 33}));
    EXPECT_EQ(device.GetStatusOfLastCommand(), CVekUsbNet::Status_DeviceNotFound);
}

// ---- refusals ----

struct Refusal {
    const char* name;
    std::function<void(CFilterConfigurationNet&, FilterSlots&)> act;
    // True for the rows where the coefficients or the layout are at fault, since those can be
    // judged only once the layout is known. Slot and attribute numbers are checked before any
    // request.
    bool queriesLayout;  // the layout query is the one request sent
};

const CFilterPropertyNet& Descriptor()
{
    static const CFilterPropertyNet p(300000, 2, FilterBandEnumNet::Highpass, FilterFamilyEnumNet::Butterworth,
                                      FilterTypeEnumNet::Hardware, true);
    return p;
}

// Group and filter have one byte each in the slot number, so 256 is the first value too large:
// filter 256 would spill into the group's byte, and group 256 shifted by 8 is 0x10000, beyond a
// 16-bit index. Attributes run from 0 to 5, so 6 and -1 lie just outside.
const Refusal kRefusals[] = {
    {"filter 256",
     [](auto& c, auto&) { c.SetFilterParameter(kGroup, 256, CFilterCoefficientsNet(), Descriptor()); }, false},
    {"group 256", [](auto& c, auto&) { c.SetFilterParameter(256, kFilter, CFilterCoefficientsNet(), Descriptor()); },
     false},
    {"group -1", [](auto& c, auto&) { c.SetFilterParameter(-1, kFilter, CFilterCoefficientsNet(), Descriptor()); },
     false},
    {"group -1, two sections",
     [](auto& c, auto&) {
         c.SetFilterParameter(-1, kFilter, CFilterCoefficientsNet(), CFilterCoefficientsNet(), Descriptor());
     },
     false},
    {"group -1, layout query", [](auto& c, auto&) { (void)c.GetFilterAttributes(-1, kFilter); }, false},
    {"filter 256, store", [](auto& c, auto&) { c.SetFilterParameterPermanent(kGroup, 256); }, false},
    {"group 256, erase", [](auto& c, auto&) { c.EraseFilterParameterPermanent(256, kFilter); }, false},
    {"attribute 6",
     [](auto& c, auto&) { (void)c.GetFilterAttributes(kGroup, kFilter, static_cast<FilterAttributeEnumNet>(6)); },
     false},
    {"attribute -1",
     [](auto& c, auto&) { (void)c.GetFilterAttributes(kGroup, kFilter, static_cast<FilterAttributeEnumNet>(-1)); },
     false},
    {"b0 = 3.0 under the default layout",
     [](auto& c, auto&) { c.SetFilterParameter(kGroup, kFilter, CFilterCoefficientsNet(3.0, 0, 0, 0, 0), Descriptor()); },
     true},
    {"a2 = 2.0 in the second section",
     [](auto& c, auto&) {
         // The first section fits and the second does not: with one integer bit, 2.0 is just too
         // large. Both are therefore encoded before the record is sent, and no half-valid filter
         // reaches the slot.
         c.SetFilterParameter(kGroup, kFilter, CFilterCoefficientsNet(), CFilterCoefficientsNet(1, 0, 0, 0, 2.0),
                              Descriptor());
     },
     true},
    {"a device layout with post > comma",
     [](auto& c, auto& slots) {
         // 31 fraction bits cannot lie below a binary point at bit 30. The section itself is the
         // default one, so the layout is the reason for the refusal.
         slots.SetLayout(kSlot, {1, 31, 30, 1, 33, 33});
         c.SetFilterParameter(kGroup, kFilter, CFilterCoefficientsNet(), Descriptor());
     },
     true},
};

TEST_F(FilterConfigurationNetTest, RefusalsSendNothingAndRecordParameterOutOfRange)
{
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        // The last row leaves an unusable layout behind, so each round starts from the default
        // again.
        slots.SetLayout(kSlot, FilterSlots::Layout{});
        Log().Clear();
        device.EnableExceptions(true);
        device.ThrowCUsbExceptionNetOnError(0);
        EXPECT_EQ(StatusThrownBy([&] { r.act(config, slots); }), vek::Status_ParameterOutOfRange);
        EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
        const std::vector<LoggedRequest> log = Log().Entries();
        if (r.queriesLayout) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].direction, Direction::In);
            EXPECT_EQ(log[0].value, 106);
        } else {
            EXPECT_TRUE(log.empty());
        }

        device.EnableExceptions(false);
        device.ThrowCUsbExceptionNetOnError(0);
        // Repeats the same call with exceptions disabled, where the recorded status is the
        // caller's sole sign of the refusal.
        EXPECT_NO_THROW(r.act(config, slots));
        EXPECT_EQ(device.GetStatusOfLastCommand(), vek::Status_ParameterOutOfRange);
        // The log was not cleared between the two calls, so this covers both: no load, store or
        // erase went out in either mode.
        EXPECT_EQ(Sent(102) + Sent(103) + Sent(104), 0u);
    }
}

// ---- permanent store and high-pass ----

TEST_F(FilterConfigurationNetTest, PermanentStoreFillsAndEmptiesTheSlotsStoredCopy)
{
    const auto designer = kDesigns[0].make();
    Load(*designer, kDesigns[0]);
    ASSERT_TRUE(slots.Live(kSlot));
    // Loading changes the live record alone; the stored copy appears only with the explicit store
    // request.
    EXPECT_FALSE(slots.Permanent(kSlot));
    Log().Clear();

    config.SetFilterParameterPermanent(kGroup, kFilter);
    ASSERT_TRUE(slots.Permanent(kSlot));
    EXPECT_EQ(slots.Permanent(kSlot)->bytes, slots.Live(kSlot)->bytes);
    config.EraseFilterParameterPermanent(kGroup, kFilter);
    EXPECT_FALSE(slots.Permanent(kSlot));

    const std::vector<LoggedRequest> log = Log().Entries();
    ASSERT_EQ(log.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log[i].direction, Direction::Out);
        EXPECT_EQ(log[i].request, kProperty);
        EXPECT_EQ(log[i].value, i == 0 ? 103 : 104);
        EXPECT_EQ(log[i].index, kSlot);
        // Neither request carries data. The device copies its own live record, which is why the
        // bytes can match without being sent again.
        EXPECT_EQ(log[i].length, 0);
    }

    // A slot without a live record refuses the store (a stall with "not
    // supported" as the device's last error).
    EXPECT_EQ(StatusThrownBy([&] { config.SetFilterParameterPermanent(kGroup, 3); }), CVekUsbNet::Status_Stall);
}

TEST_F(FilterConfigurationNetTest, HighpassSwitchReadAndReset)
{
    config.SetHighpassFilterEnable(true);
    EXPECT_TRUE(slots.HighpassEnabled());
    EXPECT_TRUE(config.GetHighpassFilterEnable());
    config.SetHighpassFilterEnable(false);
    EXPECT_FALSE(slots.HighpassEnabled());
    EXPECT_FALSE(config.GetHighpassFilterEnable());
    config.ResetHighpassFilter();
    EXPECT_EQ(slots.HighpassResets(), 1u);

    const std::vector<LoggedRequest> log = Log().Entries();
    ASSERT_EQ(log.size(), 5u);
    // The switch is a 4-byte little-endian word, so true is 1, 0, 0, 0. The expected entries for
    // reads include the bytes the device answered.
    const std::vector<uint8_t> on{1, 0, 0, 0}, off{0, 0, 0, 0};
    EXPECT_EQ(log[0], (LoggedRequest{Direction::Out, kProperty, 32, 0, 4, on}));
    EXPECT_EQ(log[1], (LoggedRequest{Direction::In, kProperty, 32, 0, 4, on}));
    EXPECT_EQ(log[2], (LoggedRequest{Direction::Out, kProperty, 32, 0, 4, off}));
    EXPECT_EQ(log[3], (LoggedRequest{Direction::In, kProperty, 32, 0, 4, off}));
    EXPECT_EQ(log[4], (LoggedRequest{Direction::Out, kProperty, 62, 0, 0, {}}));

    // Only bit 0 counts; an answer without its four bytes is a failure.
    Fw().Script(RequestKey::In(kProperty, 32), {Answer::Value(0xFFFFFFFE).Times(1), Answer::Value(1).Short(2).Times(1)});
    // The first scripted answer, 0xFFFFFFFE, has every bit set except bit 0 and must read as
    // false. The second delivers 2 of 4 bytes and has to fail although its value is 1, so the
    // order of these two reads matters.
    EXPECT_FALSE(config.GetHighpassFilterEnable());
    EXPECT_EQ(StatusThrownBy([&] { (void)config.GetHighpassFilterEnable(); }), CVekUsbNet::Status_ErrorShortTransfer);
}

TEST_F(FilterConfigurationNetTest, ADisposedConfigurationAnswersDeviceHandleInvalid)
{
    config.Dispose();
    // A second Dispose must do no harm, as an explicit call may be followed by another one.
    config.Dispose();
    EXPECT_EQ(config.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(StatusThrownBy([&] { config.ResetHighpassFilter(); }), CVekUsbNet::Status_InvalidDeviceHandle);
    EXPECT_EQ(StatusThrownBy([&] { (void)config.GetFilterAttributes(kGroup, kFilter); }),
              CVekUsbNet::Status_InvalidDeviceHandle);
    // The calls are refused before they reach the device, although it is still connected.
    EXPECT_TRUE(Log().Entries().empty());
}

// Any device wrapper carries a filter configuration: a lab device of the
// maker with filter slots, before and after it is connected.
TEST(FilterConfigurationNetOnALabDevice, LoadsASectionOnceConnected)
{
    vek::testing::NetMachine machine;
    auto& model = machine.Plug("LAB0042");
    FilterSlots labSlots(model.Device());
    CVekUsbNet lab;
    CFilterConfigurationNet labConfig(lab);
    // Every value is a multiple of 2^-2, coarser than the default steps of 2^-16 and 2^-33, so
    // encoding rounds nothing and the checks can demand equality.
    const CFilterCoefficientsNet section(0.5, -0.5, 0.25, -1.5, 0.5);

    // The configuration is built on an unconnected device, and the same object must work after
    // Connect, so it cannot settle the handle once at construction.
    EXPECT_EQ(StatusThrownBy([&] { labConfig.SetFilterParameter(0, 0, section, Descriptor()); }),
              CVekUsbNet::Status_InvalidDeviceHandle);

    CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
    ASSERT_EQ(list.Count(), 1u);
    ASSERT_EQ(lab.Connect(list.GetUsbListEntry(0)), 0u);
    // Group 0 and filter 7 make slot number 0 << 8 | 7 = 7, the key used for the lookup.
    labConfig.SetFilterParameter(0, 7, section, Descriptor());
    const auto live = labSlots.Live(7);
    ASSERT_TRUE(live);
    ASSERT_EQ(live->sections.size(), 1u);
    // Values on the layout's grid arrive exactly.
    EXPECT_EQ(live->sections[0].b0, 0.5);
    EXPECT_EQ(live->sections[0].b1, -0.5);
    EXPECT_EQ(live->sections[0].b2, 0.25);
    EXPECT_EQ(live->sections[0].a1, -1.5);
    EXPECT_EQ(live->sections[0].a2, 0.5);
    EXPECT_EQ(live->bytes.size(), 68u);
}

}  // namespace
}  // namespace Vek::Usb
