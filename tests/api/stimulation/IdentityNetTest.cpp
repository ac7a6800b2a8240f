// The stimulus generators' identity through the object API: the family list
// holds the maker's generators, Connect() takes the first with lock mask 1,
// and each row of the identity table gives its encoding family, download
// transport, capability answers and time resolution (with the request it
// takes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/TavricBasicNet.h"
#include "api/stimulation/TavricNetRig.h"
#include "core/list/DeviceId.h"
#include "emulator/stimgen/StimGenModel.h"
#include "stimulation/transport/StimGenIdentity.h"

namespace Vek::Usb {
namespace {

using vek::emulator::stimgen::IdentityRowParams;
using vek::stimgen::Download;
using vek::stimgen::Family;
using vek::testing::InText;
using vek::testing::StimMachine;
using vek::testing::StimRequests;
using testing::ConnectTavric;

// Keeps the order of the list's entries, so comparing the result with a whole vector checks order,
// missing entries and extra entries at once.
std::vector<std::string> Serials(const CVekUsbListNet& list)
{
    std::vector<std::string> out;
    for (const auto& entry : list.GetUsbListEntries())
        out.push_back(entry.SerialNumber());
    return out;
}

TEST(StimulusGeneratorFamily, ListsEveryProductOfTheFamilyTableAndNoOther)
{
    StimMachine machine;
    const DeviceId* rows = nullptr;
    const int n = VekUsb_GetDeviceIdsOfDeviceEnum(VEK_PVG_DEVICE, &rows);
    // An assertion rather than an expectation, since the loop below indexes `rows` up to `n`.
    // Adding a product to the family table means changing this count too.
    ASSERT_EQ(n, 41);
    std::vector<std::string> expected;
    for (int i = 0; i < n; ++i) {
        // The serial carries the table index (ROW0 to ROW40), so a mismatch in the final
        // comparison names the table row that is missing or misplaced.
        const std::string serial = "ROW" + std::to_string(i);
        machine.Plug(uint16_t(rows[i].IdProduct), serial);
        expected.push_back(serial);
    }
    // Not of the family: a maker's product outside the table, a member of a
    // block the table does not list whole, and a listed id of another vendor.
    machine.Plug(0xC300, "OUTSIDE");
    // The identity table further down classes this same id as BlockWord. Being recognised as a
    // family by identity therefore does not put a product in the list, and the two rules must be
    // kept apart.
    machine.Plug(0xB123, "BLOCK");
    // Only the vendor differs from a listed product, so this entry fails the test if the list
    // matches on product id alone.
    StimMachine::Params foreign;
    foreign.vendorId = 0x0BDA;
    foreign.productId = vek::products::kStimGenListWord;
    foreign.serialNumber = "FOREIGN";
    machine.Plug(foreign);

    CVekUsbListNet list(DeviceEnumNet::VEK_PVG_DEVICE);
    EXPECT_EQ(Serials(list), expected);
}

TEST(StimulusGeneratorFamily, ConnectTakesTheFirstListedGeneratorAndHoldsLockMaskOne)
{
    StimMachine machine;
    // The order of the two Plug() calls matters: the test relies on the list giving FIRST at index
    // 0 and SECOND at index 1.
    auto& first = machine.Plug(vek::products::kStimGenSegment, "FIRST");
    auto& second = machine.Plug(vek::products::kStimGenBulkFirst, "SECOND");

    CTavricBasicNet device(CVekUsbPointerContainer{new CTavricBasic});
    EXPECT_EQ(device.GetDeviceEnum(), DeviceEnumNet::VEK_PVG_DEVICE);
    ASSERT_EQ(device.Connect(), 0u);
    EXPECT_EQ(device.GetSerialNumber(), "FIRST");
    // The mask is read from the emulated driver, not from the wrapper, so it shows what is really
    // held on each device. SECOND must stay at 0: connecting to the first entry may not leave a
    // claim on the others.
    EXPECT_EQ(machine.Kd().Driver().HeldLockMask(first.Device()), 1u);
    EXPECT_EQ(machine.Kd().Driver().HeldLockMask(second.Device()), 0u);

    // A second wrapper cannot claim the same bit of the same device.
    CTavricBasicNet other(CVekUsbPointerContainer{new CTavricBasic});
    CVekUsbListNet list(DeviceEnumNet::VEK_PVG_DEVICE);
    // The list still offers FIRST although it is locked; the refusal comes from Connect(). The
    // next line uses the same wrapper on SECOND, so a refused connect must leave the wrapper able
    // to connect elsewhere.
    EXPECT_NE(other.Connect(list.GetUsbListEntries().at(0)), 0u);
    EXPECT_EQ(other.Connect(list.GetUsbListEntries().at(1)), 0u);
    EXPECT_EQ(machine.Kd().Driver().HeldLockMask(second.Device()), 1u);
}

// One expected result for each entry of IdentityRowParams(), matched by position. The ids are
// repeated here so that the test can check that both tables are still in step.
struct IdentityRow {
    uint16_t productId;
    uint16_t vendorId;
    Family family;
    Download download;
    bool smallByControl;
    bool digitalPort, filterAmp, outputMap;
    // Which request the time resolution takes (0: none) and its answer.
    uint16_t timeCommand;
    // Worked from the values the test gives the model: request 51 answers nanoseconds directly, so
    // 1000 stays 1000; request 70 answers a rate in Hz, so 40000 becomes 1000000000 / 40000 =
    // 25000. The row without a request expects a fixed 10000.
    uint32_t timeNs;
};

TEST(StimulusGeneratorIdentity, EachRowGivesItsFamilyTransportCapabilitiesAndTimeResolution)
{
    constexpr uint16_t kMaker = 0x3A7D, kForeign = 0x0BDA;
    // Neighbouring rows differ in as little as possible: 0xC260 and 0xC261 share a transport but
    // not a family, and 0xC5A0 appears under both vendors, falling back to Classic with HeaderBulk
    // for the foreign one. Insert new rows at the same position in IdentityRowParams().
    const IdentityRow rows[] = {
        {0xC5A0, kMaker, Family::ListWord, Download::ListPortRegisters, false, false, false, false, 0, 10000},
        {0xC588, kMaker, Family::Segment, Download::SegmentRegisters, false, false, false, false, 51, 1000},
        {0xC541, kMaker, Family::BlockWord, Download::FixedPortRegisters, false, false, false, false, 70, 25000},
        {0xC544, kMaker, Family::BlockWord, Download::ReportedPortRegisters, false, false, false, false, 70, 25000},
        {0xC54F, kMaker, Family::BlockWord, Download::ReportedPortRegisters, false, false, false, false, 70, 25000},
        {0xB123, kMaker, Family::BlockWord, Download::ReportedPortRegisters, false, false, false, false, 70, 25000},
        {0xC260, kMaker, Family::BlockWord, Download::Control256, false, false, false, false, 70, 25000},
        {0xC261, kMaker, Family::Classic, Download::Control256, false, false, false, false, 70, 25000},
        {0xC248, kMaker, Family::BlockWord, Download::RawBulk, true, false, false, false, 70, 25000},
        {0xC240, kMaker, Family::Classic, Download::HeaderBulk, false, false, false, false, 70, 25000},
        {0xC243, kMaker, Family::Classic, Download::HeaderBulk, false, true, false, false, 70, 25000},
        {0xC24B, kMaker, Family::Classic, Download::HeaderBulk, false, false, true, false, 70, 25000},
        {0xC204, kMaker, Family::Classic, Download::HeaderBulk, false, false, false, true, 70, 25000},
        {0xC502, kMaker, Family::Classic, Download::HeaderBulk, false, false, false, true, 70, 25000},
        {0xC300, kMaker, Family::Classic, Download::HeaderBulk, false, false, false, false, 70, 25000},
        {0xC5A0, kForeign, Family::Classic, Download::HeaderBulk, false, false, false, false, 70, 25000},
        {0xC262, kForeign, Family::Classic, Download::Control256, false, false, false, false, 70, 25000},
    };
    const auto specs = IdentityRowParams();
    ASSERT_EQ(specs.size(), std::size(rows));
    StimMachine machine;
    for (size_t k = 0; k < specs.size(); ++k) {
        const IdentityRow& row = rows[k];
        SCOPED_TRACE(specs[k].serialNumber);
        ASSERT_EQ(specs[k].productId, row.productId);
        ASSERT_EQ(specs[k].vendorId, row.vendorId);
        // The machine outlives the loop, so generators of earlier rows stay plugged in. The
        // connect below therefore goes by serial number and not by first entry.
        auto& model = machine.Plug(specs[k]);
        // Both requests get a value on every row, whichever one the row expects. Their results
        // differ (1000 and 25000), so a product that asks the wrong one shows up in the answer as
        // well as in the log.
        model.SetValue(51, 0, 1000);   // segment family: ns per tick
        model.SetValue(70, 0, 40000);  // every other: 40 kHz
        auto device = ConnectTavric(specs[k].serialNumber);
        ASSERT_NE(device, nullptr);

        vek::stimgen::Identity id;
        // Asks the native function with the wrapper's own device handle, so the classification is
        // checked apart from the capability answers of the object API below.
        ASSERT_EQ(StimGen_GetIdentity(device->GetTavric()->GetDeviceHandle(), &id), 0u);
        EXPECT_EQ(id.family, row.family);
        EXPECT_EQ(id.download, row.download);
        EXPECT_EQ(id.smallDownloadsByControl, row.smallByControl);
        EXPECT_EQ(id.maker, row.vendorId == kMaker);

        // Drops the traffic of connecting and of the identity query, so the log compared below
        // holds just what the three capability calls send.
        model.Fw().Log().Clear();
        EXPECT_EQ(device->HasDigitalPort(), row.digitalPort);
        EXPECT_EQ(device->HasFilterAmp(), row.filterAmp);
        EXPECT_EQ(device->LegacyHasOutputMap(), row.outputMap);
        // Only the digital-port product asks its channel count.
        EXPECT_EQ(StimRequests(model.Fw()),
                  row.digitalPort ? std::vector<std::string>{InText(72, 0, 4)} : std::vector<std::string>{});

        model.Fw().Log().Clear();
        EXPECT_EQ(device->GetTimeResolutionInNanoSeconds(), row.timeNs);
        EXPECT_EQ(StimRequests(model.Fw()),
                  row.timeCommand ? std::vector<std::string>{InText(row.timeCommand, 0, 4)}
                                  : std::vector<std::string>{});
        // Holds for the row that sends no request as well: the fixed answer must also leave a
        // status of success.
        EXPECT_EQ(device->GetStatusOfLastCommand(), 0u);
    }
}

TEST(StimulusGeneratorIdentity, DigitalPortNeedsEightChannelsAndAFailedCountAnswersFalse)
{
    StimMachine machine;
    auto& model = machine.Plug(vek::products::kStimGenDigitalPort, "DIG");
    auto device = ConnectTavric("DIG");
    ASSERT_NE(device, nullptr);
    // Four channels are fewer than the eight required, so the answer is false although the product
    // is the one with a digital port and the request itself succeeds.
    model.SetValue(72, 0, 4);
    EXPECT_FALSE(device->HasDigitalPort());
    // The scripted stall takes the place of the value set above, so this false comes from the
    // failed request and not from the count of 4.
    model.Fw().Script(vek::emulator::RequestKey::In(0x29, 72), {vek::emulator::Answer::Stall(0xE0100004)});
    EXPECT_FALSE(device->HasDigitalPort());
    // The failure is swallowed: the last status stays 0, so a caller cannot tell a failed count
    // from too few channels.
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0u);
}

}  // namespace
}  // namespace Vek::Usb
