// The impedance tester through the object API against its emulated model: a
// measurement from the frequency through the ready poll to the results, the
// result array sized by the device (never cut), and every failure thrown
// whatever the exceptions setting.
#include "api/functions/accessories/MeaImpedanceDeviceNet.h"

#include <gtest/gtest.h>

#include <vector>

#include "api/functions/accessories/AccessoryRig.h"
#include "emulator/accessories/ImpedanceModel.h"

namespace vek::testing {
namespace {

using namespace Vek::Usb;
using emulator::Answer;
using emulator::RequestKey;
using emulator::accessories::ImpedanceModel;

// One request number for the whole device, with wValue from 0x0207 to 0x020C selecting the
// operation. The frequency uses 0x0207 in both directions; a result takes two reads, 0x020A for
// the size and 0x020B for the entries.
constexpr uint8_t kRequest = 0x4A;

// Connects one device object to an emulated tester and logs its requests. The device is declared
// after the machine and the watch after both, so destruction runs from the watch back to the
// machine.
class MeaImpedanceNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The machine keeps the model; the pointer is only borrowed and is valid as long as the
        // machine lives.
        model = &machine.Add<ImpedanceModel>(Identity(products::kImpedanceTesterFirst + 3, "IMP"));
        ASSERT_NO_FATAL_FAILURE(
            ConnectBySerial(device, DeviceEnumNet::VEK_MEA_IMPEDANCE_DEVICE, SerialOf(model->Device())));
        // Created after connecting, so requests sent by the connection are not in the log. It
        // needs the model's firmware, which exists only from here on, hence the pointer.
        watch = std::make_unique<RequestWatch>(model->GetFirmware(), kRequest);
    }
    InstrumentMachine machine;
    ImpedanceModel* model = nullptr;
    CMeaImpedanceDeviceNet device;
    std::unique_ptr<RequestWatch> watch;
};

// Goes through a complete measurement twice, ready at the first poll and at the fiftieth, then
// compares the full request log with one built from the same numbers.
TEST_F(MeaImpedanceNet, AMeasurementIsPolledToItsEndAndReadAsTheDevicesResults)
{
    EXPECT_EQ(device.m_pMeaImpedanceDevice(), device.GetUnManagedPointer());
    for (const uint32_t k : {1u, 50u}) {
        SCOPED_TRACE(k);
        // The values differ between the rounds, 1000 to 1059 and 50000 to 50059, so results left
        // from the first cannot pass in the second. The upper ones would turn negative if read as
        // signed 16-bit numbers.
        std::vector<uint16_t> results(60);
        for (size_t i = 0; i < results.size(); ++i)
            results[i] = uint16_t(1000 * k + i);
        model->SetResults(results);
        model->SetArraySize(60);
        // Polls before the k-th answer 0, the k-th answers 3. GetReady hands on the number, so the
        // loop tests for "not 0" and not for 1.
        model->SetReadyAfter(k, 3);
        model->SetAdapterCode(0x60);
        watch->Restart();

        device.SetImpedanceTestFrequency(1000 + k);
        EXPECT_EQ(device.GetImpedanceTestFrequency(), 1000 + k);
        device.StartMeasurement(0x0102);
        // Starts at 1 because the loop condition polls before the body counts: with k = 1 the body
        // never runs. The limit of 100 ends the loop if the device never gets ready.
        uint32_t polls = 1;
        while (device.GetReady() == 0 && polls < 100)
            ++polls;
        EXPECT_EQ(polls, k);
        EXPECT_EQ(device.GetResult(), results);
        EXPECT_EQ(device.GetAdapterCode(), 0x60);

        EXPECT_EQ(model->Frequency(), 1000 + k);
        EXPECT_EQ(model->StartValue(), 0x0102);
        // The start value goes out low byte first, 0x0102 as 02 01.
        std::vector<LoggedRequest> expected{Out(kRequest, 0x0207, 0, Le32(1000 + k)),
                                            In(kRequest, 0x0207, 0, 4, Le32(1000 + k)),
                                            Out(kRequest, 0x0208, 0, {0x02, 0x01})};
        for (uint32_t p = 1; p <= k; ++p)
            expected.push_back(In(kRequest, 0x0209, 0, 2, Le16(p == k ? 3 : 0)));
        // Entries are little-endian too: 1000, or 0x03E8, is E8 03. The 60 entries make the 120
        // bytes asked for.
        std::vector<uint8_t> bytes;
        for (uint16_t r : results)
            bytes.insert(bytes.end(), {uint8_t(r), uint8_t(r >> 8)});
        expected.push_back(In(kRequest, 0x020A, 0, 2, Le16(60)));
        expected.push_back(In(kRequest, 0x020B, 0, 120, bytes));
        expected.push_back(In(kRequest, 0x020C, 0, 2, Le16(0x60)));
        EXPECT_EQ(watch->Requests(), expected);
    }
}

// The size read first decides the length of the returned array, whatever number of bytes follows.
TEST_F(MeaImpedanceNet, TheResultArrayHasTheDevicesSizeWhateverCame)
{
    struct Row {
        const char* name;
        uint16_t size;
        std::vector<uint16_t> held;  // what the device sends at most
        uint16_t asked;              // wLength
        std::vector<uint16_t> result;
    };
    const Row rows[] = {
        {"size 0: a read of 0 bytes", 0, {1, 2}, 0, {}},
        {"fewer sent than the size: trailing zeros", 4, {7, 8}, 8, {7, 8, 0, 0}},
        {"more held than the size: the size", 2, {5, 6, 9}, 4, {5, 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->SetArraySize(row.size);
        model->SetResults(row.held);
        watch->Restart();
        EXPECT_EQ(device.GetResult(), row.result);
        const auto log = watch->Requests();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1].value, 0x020B);
        // Two bytes are asked for per entry of the reported size, so size 4 asks for 8 although
        // the device holds only 4.
        EXPECT_EQ(log[1].length, row.asked);
    }
    // An odd byte count: the partial entry stays 0.
    model->SetArraySize(2);
    model->SetResults({0x1111, 0x2222});
    // Three of four bytes arrive, 11 11 22. The second entry has only its low byte and is given as
    // 0, not as 0x0022.
    model->GetFirmware().Script(RequestKey::In(kRequest, 0x020B), {Answer::Pass().Short(3).Times(1)});
    EXPECT_EQ(device.GetResult(), (std::vector<uint16_t>{0x1111, 0}));

    // A size whose bytes do not fit one request: refused before the read.
    model->SetArraySize(40000);
    watch->Restart();
    EXPECT_EQ(StatusOf([&] { device.GetResult(); }), Status_InvalidParameter);
    EXPECT_EQ(watch->Requests(), std::vector<LoggedRequest>{In(kRequest, 0x020A, 0, 2, Le16(40000))});
}

// Scripts every fault on every read and write, with exceptions on and off. GetResult is listed
// twice because either of its two requests can fail.
TEST_F(MeaImpedanceNet, EveryFailureIsThrownWhateverTheSettingAndNothingIsRecorded)
{
    struct Op {
        const char* name;
        RequestKey key;
        std::function<void()> call;
    };
    // Not 0, so that the read of the results has bytes to transfer.
    model->SetArraySize(3);
    const Op ops[] = {
        {"GetImpedanceTestFrequency", RequestKey::In(kRequest, 0x0207), [&] { device.GetImpedanceTestFrequency(); }},
        {"SetImpedanceTestFrequency", RequestKey::Out(kRequest, 0x0207), [&] { device.SetImpedanceTestFrequency(1); }},
        {"StartMeasurement", RequestKey::Out(kRequest, 0x0208), [&] { device.StartMeasurement(1); }},
        {"GetReady", RequestKey::In(kRequest, 0x0209), [&] { device.GetReady(); }},
        {"GetArraySize", RequestKey::In(kRequest, 0x020A), [&] { device.GetArraySize(); }},
        {"GetResult (its size)", RequestKey::In(kRequest, 0x020A), [&] { device.GetResult(); }},
        {"GetResult (its results)", RequestKey::In(kRequest, 0x020B), [&] { device.GetResult(); }},
        {"GetAdapterCode", RequestKey::In(kRequest, 0x020C), [&] { device.GetAdapterCode(); }},
    };
    for (const bool exceptions : {true, false}) {
        device.EnableExceptions(exceptions);
        for (const Op& op : ops) {
            for (const Fault& fault : RequestFaults()) {
                SCOPED_TRACE(std::string(op.name) + ", " + fault.name + (exceptions ? ", exceptions on" : ", off"));
                fault.script(model->GetFirmware(), op.key);
                EXPECT_EQ(StatusOf(op.call), fault.status);
                EXPECT_EQ(device.GetStatusOfLastCommand(), 0u);
            }
        }
    }
    // Fixed-size answers that come short.
    for (const uint16_t wValue : {0x0207, 0x0209, 0x020A, 0x020C})
        model->GetFirmware().Script(RequestKey::In(kRequest, wValue), {Answer::Pass().Short(1).Times(1)});
    EXPECT_EQ(StatusOf([&] { device.GetImpedanceTestFrequency(); }), Status_ErrorShortTransfer);
    EXPECT_EQ(StatusOf([&] { device.GetReady(); }), Status_ErrorShortTransfer);
    // Here the size answer is the short one, one byte of two, and that is an error; a short answer
    // to the results read is filled up with zeros instead.
    EXPECT_EQ(StatusOf([&] { device.GetResult(); }), Status_ErrorShortTransfer);
    EXPECT_EQ(StatusOf([&] { device.GetAdapterCode(); }), Status_ErrorShortTransfer);
}

}  // namespace
}  // namespace vek::testing
