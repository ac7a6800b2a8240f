// Regions of interest through CCMOSMeaDeviceNet against the emulated CMOS
// chip: what each selection sends (column and row masks, readout record,
// group-0 mask words, checked in the request log), the sensor channels it
// enables (the wrapper's count and the frame the chip then sends), the
// unreadable combinations after the masks, and the refusals before any
// request.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <optional>
#include <vector>

#include "api/functions/cmos/CmosRig.h"
#include "core/Status.h"

namespace vek::testing::cmos {
namespace {

using namespace Vek::Usb;
using Rect = CCMOSMeaDeviceNet::CRegionOfInterestRect;
using emulator::Direction;
using emulator::LoggedRequest;

// Drives region selections through a connected device and compares the logged requests with tables
// worked out by hand. Setting regions sends the column mask, the row mask, the readout record and
// the site mask, in that order; a selection the rate cannot read stops after the first two, and a
// rectangle off the chip stops before them. The rate has to be set first, because the readout
// window depends on it. Rows of a table share one device, so a selection must replace what the row
// before it left.
constexpr uint8_t kProperty = 0x2E;
constexpr uint8_t kGroup = 0x2D;

// Column 1 is bit 0 of the first word, so 65 columns or rows take three words: column 40 is bit
// 39, which is bit 7 of the second word. The readout record has the same three-word shape.
std::vector<uint8_t> Words3(uint32_t a, uint32_t b, uint32_t c) { return Le<uint32_t>({a, b, c}); }
const std::vector<uint8_t> kAllRows = Words3(0xFFFFFFFF, 0xFFFFFFFF, 1);

struct RegionRow {
    const char* name;
    int32_t rate;
    std::map<int32_t, Rect> regions;
    std::vector<uint8_t> columns;          // the column mask sent
    std::optional<std::vector<uint8_t>> readout;  // none: refused after the masks
    // In these rows a column's site count is rounded up to an even number: columns 1-10 with 65
    // rows give 10 * 66 = 660 channels for 10 * 65 = 650 sites.
    int32_t channels = 0;                  // sensor channels, pads included
    uint32_t sites = 0;                    // bits of the group-0 mask
};

class CmosRegionsNet : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig.Connect()); }
    CmosRig rig;
};

TEST_F(CmosRegionsNet, EachSelectionSendsItsMasksReadoutAndSites)
{
    // Rectangles are left, top, right, bottom, 1-based and inclusive, while the readout record
    // counts columns from 0. At 100 kHz its window spans 24 columns, so for columns 51-60 it ends
    // at 59 and starts at 59 - 23 = 36. The overlap row has 9 + 9 - 4 = 14 sites; its four columns
    // hold 3, 4, 4 and 3 rows, padded to 16 channels.
    const std::vector<RegionRow> rows = {
        {"columns 1-10, all rows at 50 kHz", 50000, {{1, {1, 1, 10, 65}}}, Words3(0x3FF, 0, 0), Words3(0, 47, 0), 660,
         650},
        {"columns 40-48 at 50 kHz: the window ends at column 47", 50000, {{1, {40, 1, 48, 65}}},
         Words3(0, 0xFF80, 0), Words3(0, 47, 0), 594, 585},
        {"columns 22-32 at 50 kHz: no negative first column", 50000, {{1, {22, 1, 32, 65}}},
         Words3(0xFFE00000, 0, 0), Words3(0, 47, 0), 726, 715},
        {"no region at 100 kHz: the readable width", 100000, {}, Words3(0x1FFFF, 0, 0), Words3(0, 23, 0), 0, 0},
        {"no region at 50 kHz", 50000, {}, Words3(0xFFFFFFFF, 15, 0), Words3(0, 47, 0), 0, 0},
        {"no region at 25 kHz", 25000, {}, Words3(0xFFFFFFFF, 0xFFFFFFFF, 1), Words3(0, 64, 31), 0, 0},
        {"25 kHz reads every column", 25000, {{3, {1, 1, 2, 2}}}, Words3(3, 0, 0), Words3(0, 64, 31), 4, 4},
        {"a column of 3 rows is padded to 4", 25000, {{1, {5, 10, 5, 12}}}, Words3(0x10, 0, 0), Words3(0, 64, 31), 4,
         3},
        {"overlapping regions share their sites", 25000, {{1, {1, 1, 3, 3}}, {2, {2, 2, 4, 4}}}, Words3(0xF, 0, 0),
         Words3(0, 64, 31), 16, 14},
        {"100 kHz from the last column back", 100000, {{1, {51, 1, 60, 1}}}, Words3(0, 0xFFC0000, 0),
         Words3(36, 59, 0), 20, 10},
        {"200 kHz from the smallest column", 200000, {{1, {1, 1, 8, 1}}}, Words3(0xFF, 0, 0), Words3(0, 11, 0), 16, 8},
        {"200 kHz from the last column back", 200000, {{1, {60, 1, 62, 1}}}, Words3(0, 0x38000000, 0),
         Words3(50, 61, 0), 6, 3},
        {"50 kHz, 39 columns over 60: unreadable", 50000, {{1, {1, 1, 38, 1}}, {2, {60, 1, 60, 1}}},
         Words3(0xFFFFFFFF, 0x0800003F, 0), std::nullopt},
        {"100 kHz, 19 columns over 30: unreadable", 100000, {{1, {1, 1, 19, 1}}, {2, {30, 1, 30, 1}}},
         Words3(0x2007FFFF, 0, 0), std::nullopt},
    };
    for (const RegionRow& row : rows) {
        SCOPED_TRACE(row.name);
        rig.device.SetBaseSamplerate(row.rate);
        // Started after the rate is set, so the log holds nothing but what the selection sends.
        RequestWatch watch(rig.Firmware());
        const uint32_t thrown = Thrown([&] { rig.device.SetRegionOfInterests(row.regions); });
        std::vector<Expected> expected = {Out(kProperty, 49, 0, row.columns), Out(kProperty, 50, 0, kAllRows)};
        // Both masks have gone out by the time the combination is refused, but neither a readout
        // record nor a site mask may follow them.
        if (!row.readout) {
            EXPECT_EQ(thrown, vek::Status_InvalidParameterCombination);
            EXPECT_TRUE(Sent(watch.Requests(), expected));
            continue;
        }
        ASSERT_EQ(thrown, 0u);
        const auto logged = watch.Requests();
        // An empty selection sends the four requests too, with a site mask that has no bit set.
        ASSERT_EQ(logged.size(), 4u) << amp::Describe(logged.back());
        expected.push_back(Out(kProperty, 61, 0, *row.readout));
        EXPECT_TRUE(Sent({logged.begin(), logged.begin() + 3}, expected));
        // The group-0 mask: one bit per site of the regions, none else.
        const LoggedRequest& mask = logged[3];
        EXPECT_EQ(mask.direction, Direction::Out);
        EXPECT_EQ(mask.request, kGroup);
        EXPECT_EQ(mask.value, 5);
        EXPECT_EQ(mask.index, 0);
        // The bit count shows how many sites are on, not where they lie; the positions are checked
        // in the next test.
        uint32_t bits = 0;
        for (uint8_t b : mask.data)
            bits += uint32_t(std::popcount(b));
        EXPECT_EQ(bits, row.sites);
        EXPECT_EQ(rig.device.SensorChannels(), row.channels);
        // The chip sends what the wrapper counted.
        EXPECT_EQ(rig.chip->BodyBytes(), uint32_t(row.channels) * 2);
    }
}

TEST_F(CmosRegionsNet, SitesOfAColumnOfThreeRows)
{
    rig.device.SetBaseSamplerate(25000);
    rig.device.SetRegionOfInterests({{1, {5, 10, 5, 12}}});
    // One selected column of 65 rows: entries 9-11.
    const std::vector<uint32_t> enabled = rig.chip->Enabled(0);
    // Row 10 is bit 9, so rows 10-12 give 0x200 + 0x400 + 0x800 = 0xE00. The pad that brings the
    // channel count to 4 sets no bit here.
    ASSERT_EQ(enabled.size(), 3u);
    EXPECT_EQ(enabled[0], 0xE00u);
    EXPECT_EQ(enabled[1], 0u);
    EXPECT_EQ(enabled[2], 0u);
}

TEST_F(CmosRegionsNet, RegionsOutsideTheChipAreRefusedBeforeAnyRequest)
{
    // Edges run from 1 to 65, and right may not be less than left, nor bottom less than top.
    const std::vector<std::pair<const char*, Rect>> refused = {
        {"left 0", {0, 1, 3, 3}},          {"right 66", {60, 1, 66, 3}},   {"right before left", {5, 1, 4, 3}},
        {"top 0", {1, 0, 3, 3}},           {"bottom 66", {1, 60, 3, 66}},  {"bottom above top", {1, 5, 3, 4}},
        {"far outside", {-1000, 1, 100000, 3}}, {"all zero", {}},
    };
    rig.device.SetBaseSamplerate(50000);
    for (const auto& [name, rect] : refused) {
        SCOPED_TRACE(name);
        // The valid region has the lower key, so checking regions one at a time while sending
        // would show up as requests in this log.
        RequestWatch watch(rig.Firmware());
        // A good region beside it changes nothing.
        EXPECT_EQ(Thrown([&] { rig.device.SetRegionOfInterests({{1, {1, 1, 2, 2}}, {2, rect}}); }),
                  vek::Status_ParameterOutOfRange);
        EXPECT_TRUE(Sent(watch.Requests(), {}));
    }
    // The refusal throws whatever the exceptions setting.
    rig.device.EnableExceptions(false);
    RequestWatch watch(rig.Firmware());
    EXPECT_EQ(Thrown([&] { rig.device.SetRegionOfInterests({{1, {0, 0, 0, 0}}}); }), vek::Status_ParameterOutOfRange);
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

TEST_F(CmosRegionsNet, BaseSampleRates)
{
    EXPECT_EQ(rig.device.GetBaseSamplerate(), 25000);
    EXPECT_EQ(rig.device.GetAvailableBaseSamplerates(), (std::vector<int32_t>{25000, 50000, 100000, 200000}));
    const std::vector<std::pair<int32_t, int32_t>> columns = {{25000, 65}, {50000, 37}, {100000, 18}, {200000, 8}};
    for (const auto& [rate, readable] : columns) {
        rig.device.SetBaseSamplerate(rate);
        EXPECT_EQ(rig.device.GetBaseSamplerate(), rate);
        EXPECT_EQ(rig.device.GetMaxReadableColumns(), readable);
    }
    RequestWatch watch(rig.Firmware());
    for (int32_t rate : {0, -25000, 12500, 30000, 400000}) {
        EXPECT_EQ(Thrown([&] { rig.device.SetBaseSamplerate(rate); }), vek::Status_ParameterOutOfRange) << rate;
        // The loop above ended at 200000, so a refused rate has to leave that value in place.
        EXPECT_EQ(rig.device.GetBaseSamplerate(), 200000);
    }
    EXPECT_TRUE(Sent(watch.Requests(), {}));
}

}  // namespace
}  // namespace vek::testing::cmos
