// The register variant of the filter configuration on an emulated lab
// device with an EEPROM window: the register block and its order, the info
// word, the preconfiguration records stored, updated and erased, and the
// stop at the first failing register or EEPROM operation.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "api/ThrownStatus.h"
#include "api/core/NetMachine.h"
#include "api/core/VekUsbListNet.h"
#include "api/filters/FilterConfigurationNet.h"
#include "core/Status.h"
#include "emulator/Firmware.h"
#include "emulator/devices/LabDevices.h"
#include "platform/Clock.h"

namespace Vek::Usb {
namespace {

using vek::emulator::Answer;
using vek::emulator::Direction;
using vek::emulator::LoggedRequest;
using vek::emulator::RequestKey;
using vek::emulator::devices::EepromWindow;
using vek::testing::NetMachine;

// The register blocks lie 0x100 apart and clear of the EEPROM window at 0x200, so an address tells
// which block it belongs to. Tests map addresses back by comparing with these bases.
constexpr uint32_t kSet1 = 0x1000;
constexpr uint32_t kSet2 = 0x1100;
constexpr uint32_t kInfo = 0x1200;
constexpr uint32_t kEeprom = 0x200;
constexpr uint32_t kEepromSize = 1024;
constexpr uint32_t kDma1 = 0x4000;
constexpr uint32_t kDma2 = 0x4100;
constexpr uint32_t kDmaInfo = 0x4200;
// Added to an id when it is stored: the record for 0x4000 holds 0x1004000. Records() subtracts it
// again.
constexpr uint32_t kIdOffset = 0x1000000;
// Offset 4 is missing because loading and storing leave it out; erasing does cover it.
constexpr uint32_t kOffsets[] = {0, 8, 12, 16, 20, 24};

using vek::testing::StatusThrownBy;

// Coefficients whose default-layout words are known by hand: b words
// (1, 16, 30): 0.5 -> 0x20000000, -0.5 -> 0xE0000000, 0.25 -> 0x10000000;
// a words (1, 33, 33) as 64-bit two's complement:
// -1.5 + 5 x 2^-33 -> 0xFFFFFFFD00000005, 0.75 + 3 x 2^-33 -> 0x180000003.
CFilterCoefficientsNet KnownSection()
{
    // The small 2^-33 terms fill the lowest bits of the a words. The low 35 bits of a1 are
    // 0x500000005: without the last three bits they give 0xA0000000 at offset 12, and the 5 left
    // over tops the upper half of offset 24 as 0xA000. For a2, 0x180000003 gives 0x30000000 at
    // offset 20 and the 3 becomes 0x6000 in the lower half.
    return CFilterCoefficientsNet(0.5, -0.5, 0.25, -1.5 + 5 * std::ldexp(1.0, -33), 0.75 + 3 * std::ldexp(1.0, -33));
}
// Its register block at offsets 0, 8, 12, 16, 20, 24.
const uint32_t kKnownBlock[] = {0x20000000, 0xE0000000, 0xA0000000, 0x10000000, 0x30000000, 0xA0006000};

CFilterPropertyNet HighpassDescriptor()
{
    return CFilterPropertyNet(300000, 2, FilterBandEnumNet::Highpass, FilterFamilyEnumNet::Butterworth,
                              FilterTypeEnumNet::Hardware, true);
}

class FilterConfigurationRegisterNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Plug("REG0001");
        // Created here and not as a plain member because it needs the device, which exists only
        // after Plug.
        eeprom = std::make_unique<EepromWindow>(model->Device(), uint16_t(kEeprom));
        CVekUsbListNet list(DeviceEnumNet::VEK_DEVICE_ANY);
        ASSERT_EQ(list.Count(), 1u);
        ASSERT_EQ(device.Connect(list.GetUsbListEntry(0)), 0u);
        Log().Clear();
    }

    vek::emulator::Firmware& Fw() { return model->Device().GetFirmware(); }
    vek::emulator::RequestLog& Log() { return Fw().Log(); }

    // A write of a register outside the EEPROM window.
    static bool IsRegisterWrite(const LoggedRequest& e)
    {
        // Registers are written with request 0x64 and value 33, the address being the index; reads
        // use value 34. EEPROM operations write their window by the same request, so addresses
        // 0x200 to 0x208 are left out.
        return e.direction == Direction::Out && e.request == 0x64 && e.value == 33 &&
               (e.index < kEeprom || e.index > kEeprom + 8);
    }

    // The register writes of the log as {address, value}, in order.
    std::vector<std::pair<uint32_t, uint32_t>> RegisterWrites()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const LoggedRequest& e : Log().Entries()) {
            if (IsRegisterWrite(e)) {
                // The data bytes are little-endian. Each is widened to uint32_t before its shift,
                // since a byte of 0x80 or more shifted by 24 would not fit a signed int.
                out.emplace_back(e.index, uint32_t(e.data[0]) | uint32_t(e.data[1]) << 8 |
                                              uint32_t(e.data[2]) << 16 | uint32_t(e.data[3]) << 24);
            }
        }
        return out;
    }

    // Every id below the size with a record, and its value.
    std::vector<std::pair<uint32_t, uint32_t>> Records() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // A record takes 8 bytes, the id word and then the value, so the 1024 bytes hold 128 of
        // them. The result is in address order, and comparing it also checks the order of storing
        // and finds duplicates.
        for (uint32_t a = 0; a < kEepromSize; a += 8) {
            const auto r = eeprom->Record(a);
            // An id word of 0xFFFFFFFF marks an empty place. One equal to kIdOffset stands for id
            // 0 and is not counted as a record either.
            if (r.first != 0xFFFFFFFF && r.first != kIdOffset)
                out.emplace_back(r.first - kIdOffset, r.second);
        }
        return out;
    }

    // Loads two sections and the descriptor into the live registers.
    void LoadLive(const CFilterCoefficientsNet& set2)
    {
        config.SetFilterParameter(kSet1, KnownSection(), kSet2, set2, kInfo, HighpassDescriptor());
    }

    static std::vector<uint32_t> DmaIds()
    {
        // Lists the ids in the order in which a two-set store writes them: set 1, set 2, then the
        // two info words. That order is needed because the list is compared with Records().
        std::vector<uint32_t> ids;
        for (uint32_t base : {kDma1, kDma2})
            for (uint32_t o : kOffsets)
                ids.push_back(base + o);
        ids.push_back(kDmaInfo);
        ids.push_back(kDmaInfo + 4);
        return ids;
    }

    // Declared first and so destroyed last: the model pointer and the EEPROM window refer to a
    // device this machine provides.
    NetMachine machine;
    vek::emulator::generic::GenericDevice* model = nullptr;
    std::unique_ptr<EepromWindow> eeprom;
    CVekUsbNet device;
    CFilterConfigurationRegisterNet config{device};
};

TEST_F(FilterConfigurationRegisterNetTest, SetFilterParameterWritesTheBlocksInOrderThenTheInfo)
{
    const CFilterCoefficientsNet identity;
    LoadLive(identity);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);

    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (size_t i = 0; i < 6; ++i)
        expected.emplace_back(kSet1 + kOffsets[i], kKnownBlock[i]);
    // The identity section: b0 = 1.0 is 65536 in 18 bits, shifted by 14.
    const uint32_t identityBlock[] = {0x40000000, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 6; ++i)
        expected.emplace_back(kSet2 + kOffsets[i], identityBlock[i]);
    expected.emplace_back(kInfo, 300000);
    // The top byte is the order, and the two bytes below it carry band and family: 0x02020200 for
    // this descriptor against 0x04010100 for an order 4 Bessel low-pass.
    expected.emplace_back(kInfo + 4, 0x02020200);
    // Comparing the whole list pins the order and the number of writes, and with them that offset
    // 4 is left alone.
    EXPECT_EQ(RegisterWrites(), expected);
    for (const auto& [address, value] : expected)
        EXPECT_EQ(model->Register(address), value) << std::hex << address;
}

TEST_F(FilterConfigurationRegisterNetTest, InfoWordCarriesOrderBandAndFamilyOnly)
{
    config.SetFilterInfo(kInfo, CFilterPropertyNet(1500, 4, FilterBandEnumNet::Lowpass, FilterFamilyEnumNet::Bessel,
                                                   FilterTypeEnumNet::Software, true));
    EXPECT_EQ(model->Register(kInfo), 1500u);
    EXPECT_EQ(model->Register(kInfo + 4), 0x04010100u) << "type and active bits stay 0";
}

TEST_F(FilterConfigurationRegisterNetTest, PermanentRecordsAreStoredUpdatedInPlaceAndErased)
{
    LoadLive(CFilterCoefficientsNet());
    config.SetFilterParameterPermanent(kSet1, kDma1, kSet2, kDma2, kInfo, kDmaInfo, kEeprom, kEepromSize);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);

    const std::vector<uint32_t> ids = DmaIds();
    auto expectRecordsOfLiveRegisters = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        for (uint32_t id : ids) {
            // The bases rise from kDma1 to kDmaInfo, so they are tested from the highest down. Id
            // 0x410C is at least kDma2 and maps to 0x1100 + 0xC = 0x110C.
            const uint32_t reg = id >= kDmaInfo ? kInfo + (id - kDmaInfo)
                                 : id >= kDma2  ? kSet2 + (id - kDma2)
                                                : kSet1 + (id - kDma1);
            expected.emplace_back(id, model->Register(reg));
            uint32_t value = 0;
            // Looks the record up by its plain id through the device, while Records() below reads
            // the raw memory, so both the lookup and the stored form are checked.
            EXPECT_TRUE(device.ReadEepromRegisterPreconfig(kEeprom, id, value, kEepromSize)) << std::hex << id;
            EXPECT_EQ(value, model->Register(reg)) << std::hex << id;
        }
        EXPECT_EQ(Records(), expected);
    };
    expectRecordsOfLiveRegisters();

    // A second store with other live words updates each record in place.
    LoadLive(KnownSection());
    config.SetFilterParameterPermanent(kSet1, kDma1, kSet2, kDma2, kInfo, kDmaInfo, kEeprom, kEepromSize);
    expectRecordsOfLiveRegisters();
    // Set 2 held the identity's 0x40000000 before, so this confirms that the live words did change
    // and the second store had something to update.
    EXPECT_EQ(model->Register(kSet2), 0x20000000u);

    // Offset 4 of a coefficient block is erased too, although nothing stores it.
    device.WriteEepromRegisterPreconfig(kEeprom, kDma1 + 4, 7, kEepromSize);
    config.EraseFilterParameterPermanent(kDma1, kDma2, kDmaInfo, kEeprom, kEepromSize);
    EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
    for (uint32_t id : ids) {
        uint32_t value = 0;
        EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kEeprom, id, value, kEepromSize)) << std::hex << id;
    }
    uint32_t value = 0;
    EXPECT_FALSE(device.ReadEepromRegisterPreconfig(kEeprom, kDma1 + 4, value, kEepromSize));
    EXPECT_TRUE(Records().empty());
}

TEST_F(FilterConfigurationRegisterNetTest, OneSetFormsStoreAndEraseOneBlockAndTheInfo)
{
    config.SetFilterParameter(kSet1, KnownSection(), kInfo, HighpassDescriptor());
    config.SetFilterParameterPermanent(kSet1, kDma1, kInfo, kDmaInfo, kEeprom, kEepromSize);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (size_t i = 0; i < 6; ++i)
        expected.emplace_back(kDma1 + kOffsets[i], kKnownBlock[i]);
    expected.emplace_back(kDmaInfo, 300000);
    expected.emplace_back(kDmaInfo + 4, 0x02020200);
    EXPECT_EQ(Records(), expected);
    config.EraseFilterParameterPermanent(kDma1, kDmaInfo, kEeprom, kEepromSize);
    EXPECT_TRUE(Records().empty());
}

// ---- the first failure ends the operation ----

struct Failure {
    const char* name;
    // The rows capture the fixture by reference to reach its firmware and EEPROM, which is why the
    // table is built inside the test.
    std::function<void()> arrange;
    std::function<void(CFilterConfigurationRegisterNet&)> act;
    uint32_t status;
    // Ids stored when it stopped (the records before the failing step).
    std::vector<uint32_t> stored;
    // Registers written when it stopped.
    std::vector<uint32_t> written;
};

TEST_F(FilterConfigurationRegisterNetTest, TheFirstFailingOperationEndsItAndStaysTheStatus)
{
    const vek::platform::ScopedTestClock clock;  // the EEPROM's busy wait runs on virtual time
    const uint32_t stallError = CVekUsbNet::Status_DevNotResponding;
    // Each scripted fault strikes once, so later requests would succeed. An operation that carried
    // on would store further records or write further registers, and the lists of stored ids and
    // written addresses would show it.
    const std::vector<Failure> failures = {
        {"register read at offset 12 of SetCoefficientsPermanent",
         [&] { Fw().FailTimes(RequestKey::In(0x64, 34, uint16_t(kSet1 + 12)), 1, stallError); },
         [](auto& c) { c.SetCoefficientsPermanent(kEeprom, kDma1, kSet1, kEepromSize); }, stallError,
         {kDma1, kDma1 + 8}, {}},
        {"register read at offset 4 of SetInfoPermanent",
         [&] { Fw().FailTimes(RequestKey::In(0x64, 34, uint16_t(kInfo + 4)), 1, stallError); },
         [](auto& c) { c.SetInfoPermanent(kEeprom, kDmaInfo, kInfo, kEepromSize); }, stallError, {kDmaInfo}, {}},
        {"register read of set 2 in SetFilterParameterPermanent",
         [&] { Fw().FailTimes(RequestKey::In(0x64, 34, uint16_t(kSet2)), 1, stallError); },
         [](auto& c) { c.SetFilterParameterPermanent(kSet1, kDma1, kSet2, kDma2, kInfo, kDmaInfo, kEeprom, kEepromSize); },
         stallError, {kDma1, kDma1 + 8, kDma1 + 12, kDma1 + 16, kDma1 + 20, kDma1 + 24}, {}},
        {"a stuck EEPROM in SetFilterParameterPermanent",
         [&] { eeprom->SetStuckBusy(true); },
         [](auto& c) { c.SetFilterParameterPermanent(kSet1, kDma1, kInfo, kDmaInfo, kEeprom, kEepromSize); },
         CVekUsbNet::Status_IoTimeout, {}, {}},
        {"register write at offset 16 of SetFilterParameter",
         [&] { Fw().FailTimes(RequestKey::Out(0x64, 33, uint16_t(kSet1 + 16)), 1, stallError); },
         [](auto& c) { c.SetFilterParameter(kSet1, KnownSection(), kInfo, HighpassDescriptor()); }, stallError, {},
         {kSet1, kSet1 + 8, kSet1 + 12, kSet1 + 16}},
        {"a coefficient the default layout cannot hold",
         [] {},
         [](auto& c) { c.SetFilterParameter(kSet1, CFilterCoefficientsNet(3.0, 0, 0, 0, 0), kInfo, HighpassDescriptor()); },
         vek::Status_ParameterOutOfRange, {}, {}},
        {"a coefficient the default layout cannot hold in the second set",
         [] {},
         [](auto& c) {
             // The first set fits the layout, yet no register may be written: both sets are
             // encoded before the first write, so a bad second set cannot leave the first one half
             // loaded.
             c.SetFilterParameter(kSet1, KnownSection(), kSet2, CFilterCoefficientsNet(1, 0, 0, 0, 2.0), kInfo,
                                  HighpassDescriptor());
         },
         vek::Status_ParameterOutOfRange, {}, {}},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        // Fresh live registers (non-zero everywhere) and an empty EEPROM.
        eeprom->SetStuckBusy(false);
        for (uint32_t a = 0; a < kEepromSize; a += 8)
            eeprom->SetRecord(a, 0xFFFFFFFF, 0xFFFFFFFF);
        // Gives each register a value containing its own address, such as 0x1111100C at 0x100C. A
        // stored record thereby shows which register it was read from, and a 0 taken from a failed
        // read would stand out.
        for (uint32_t base : {kSet1, kSet2, kInfo})
            for (uint32_t o : kOffsets)
                model->SetRegister(base + o, 0x11110000 + base + o);
        Fw().ClearScripts();
        f.arrange();
        Log().Clear();

        // With exceptions disabled nothing unwinds the call, so the operation itself has to notice
        // the failing step and stop.
        device.EnableExceptions(false);
        device.ThrowCUsbExceptionNetOnError(0);
        f.act(config);
        EXPECT_EQ(device.GetStatusOfLastCommand(), f.status);

        std::vector<std::pair<uint32_t, uint32_t>> stored;
        for (uint32_t id : f.stored) {
            // The same mapping from id to live register as in the store test, here used to predict
            // the planted value.
            const uint32_t reg = id >= kDmaInfo ? kInfo + (id - kDmaInfo)
                                 : id >= kDma2  ? kSet2 + (id - kDma2)
                                                : kSet1 + (id - kDma1);
            stored.emplace_back(id, 0x11110000 + reg);
        }
        EXPECT_EQ(Records(), stored) << "nothing stored after the failure, no failed read's 0";
        std::vector<uint32_t> written;
        // The log also holds the request that failed. For the fault at offset 16 the list
        // therefore ends with kSet1 + 16, and offsets 20 and 24 are absent.
        for (const LoggedRequest& e : Log().Entries())
            if (IsRegisterWrite(e))
                written.push_back(e.index);
        EXPECT_EQ(written, f.written) << "the failed write is the last";
    }

    // With exceptions enabled the failure leaves as CUsbExceptionNet.
    eeprom->SetStuckBusy(false);
    // The last row's scripts are removed before the single read fault is set up again, so the
    // exception can come from that fault alone.
    Fw().ClearScripts();
    Fw().FailTimes(RequestKey::In(0x64, 34, uint16_t(kSet1 + 12)), 1, stallError);
    device.EnableExceptions(true);
    EXPECT_EQ(StatusThrownBy([&] { config.SetCoefficientsPermanent(kEeprom, kDma1, kSet1, kEepromSize); }),
              stallError);
}

}  // namespace
}  // namespace Vek::Usb
