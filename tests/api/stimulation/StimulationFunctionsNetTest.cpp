// The optical stimulation function and the SOVRIN device through the object
// API on emulated devices: what they send and read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/stimulation/StimulationFunctionsNet.h"
#include "api/stimulation/TavricNetRig.h"
#include "core/Status.h"
#include "emulator/Firmware.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "emulator/stimgen/SovrinStimulation.h"

namespace Vek::Usb {
namespace {

using vek::emulator::Answer;
using vek::emulator::RequestKey;
using vek::testing::InText;
using vek::testing::OutText;
using vek::testing::Out32Text;
using vek::testing::StimMachine;
using vek::testing::StimRequests;
using Log = std::vector<std::string>;

class OptoStimNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = &machine.Plug(vek::products::kStimGenBulkFirst, "OPTO");
        device = testing::ConnectTavric("OPTO");
        ASSERT_NE(device, nullptr);
        // The function object is built on the connected device, so it has to come after the
        // assertion that the device exists.
        opto = std::make_unique<CMultiwellOptoStimFunctionNet>(*device);
        model->Fw().Log().Clear();
    }

    // Declaration order matters, because members are destroyed in reverse: first the function
    // object, then the device wrapper it was built on, and the machine last. `model` is a plain
    // pointer to something the machine owns.
    StimMachine machine;
    StimMachine::Model* model = nullptr;
    std::unique_ptr<CTavricBasicNet> device;
    std::unique_ptr<CMultiwellOptoStimFunctionNet> opto;
};

TEST_F(OptoStimNet, EachLimitIsOneCommandOfTheChannelBothWays)
{
    // Each call uses another channel and value, so a swapped command number, channel or argument
    // changes the log. The channel travels as the request's index and the value as a single 32-bit
    // word.
    opto->SetWaveLengthInNanometer(2, 470);
    opto->SetAbsMaxCurrentInMicroAmp(1, 50000);
    opto->SetMaxDurationHighCurrentInMicroSec(3, 2000);
    opto->SetMaxDutyCycleHighCurrent(0, 25);
    opto->SetPermanentCurrentInMicroAmp(7, 1500);
    opto->SetColorRgb(4, 0x0000FF);
    EXPECT_EQ(StimRequests(model->Fw()),
              (Log{Out32Text(241, 2, {470}), Out32Text(242, 1, {50000}), Out32Text(243, 3, {2000}),
                   Out32Text(244, 0, {25}), Out32Text(245, 7, {1500}), Out32Text(246, 4, {0x0000FF})}));
    model->Fw().Log().Clear();
    // The model keeps what the setters wrote, so these reads prove that setter and getter use the
    // same command number in opposite directions, each asking for 4 bytes.
    EXPECT_EQ(opto->GetWaveLengthInNanometer(2), 470u);
    EXPECT_EQ(opto->GetAbsMaxCurrentInMicroAmp(1), 50000u);
    EXPECT_EQ(opto->GetMaxDurationHighCurrentInMicroSec(3), 2000u);
    EXPECT_EQ(opto->GetMaxDutyCycleHighCurrent(0), 25u);
    EXPECT_EQ(opto->GetPermanentCurrentInMicroAmp(7), 1500u);
    EXPECT_EQ(opto->GetColorRgb(4), 0x0000FFu);
    EXPECT_EQ(StimRequests(model->Fw()), (Log{InText(241, 2, 4), InText(242, 1, 4), InText(243, 3, 4),
                                              InText(244, 0, 4), InText(245, 7, 4), InText(246, 4, 4)}));
}

TEST_F(OptoStimNet, ColourTextIsSentWithoutTerminatorAndReadOnlyFromTheBytesThatCame)
{
    opto->SetColorStr(0, "");
    opto->SetColorStr(1, "blue");
    EXPECT_EQ(StimRequests(model->Fw()), (Log{OutText(247, 0, {}), OutText(247, 1, {'b', 'l', 'u', 'e'})}));
    EXPECT_EQ(opto->GetColorStr(1), "blue");
    // The read asks for 21 bytes, of which at most 20 become text: the first row below answers 21
    // letters without a zero and expects 20 back.
    EXPECT_EQ(StimRequests(model->Fw()).back(), InText(247, 1, 21));

    struct Row {
        const char* name;
        std::vector<uint8_t> answer;
        std::string expected;
    };
    // The text ends at the first zero or at the end of the bytes received, whichever comes first:
    // "red", a zero and "xy" gives "red", and five letters without a zero give all five.
    const Row rows[] = {
        {"21 bytes without a zero", std::vector<uint8_t>(21, 'r'), std::string(20, 'r')},
        {"a 5-byte answer", {'g', 'r', 'e', 'e', 'n'}, "green"},
        {"a zero inside", {'r', 'e', 'd', 0, 'x', 'y'}, "red"},
        {"nothing", {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->SetRecord(247, 3, row.answer);
        EXPECT_EQ(opto->GetColorStr(3), row.expected);
    }

    // The stall is used up by one request, so it has to be scripted again for the second half,
    // where the same failure is met with exceptions turned off.
    model->Fw().Script(RequestKey::In(0x29, 247), {Answer::Stall(0xE0100030).Times(1)});
    EXPECT_THROW(opto->GetColorStr(3), CUsbExceptionNet);
    // The switch sits on the device but governs the function object too. From here to the end of
    // the test, errors are seen only through the last status.
    device->EnableExceptions(false);
    model->Fw().Script(RequestKey::In(0x29, 247), {Answer::Stall(0xE0100030).Times(1)});
    EXPECT_EQ(opto->GetColorStr(3), "");
    EXPECT_EQ(device->GetStatusOfLastCommand(), 0xE0100030u);

    // A text longer than a request carries is refused unsent.
    model->Fw().Log().Clear();
    // A control transfer has a 16-bit length field, so 65535 bytes is its ceiling and 70000 cannot
    // fit. The call does not throw because exceptions are still off.
    opto->SetColorStr(2, std::string(70000, 'x'));
    EXPECT_EQ(device->GetStatusOfLastCommand(), vek::Status_InvalidParameter);
    EXPECT_TRUE(StimRequests(model->Fw()).empty());
}

TEST_F(OptoStimNet, AFunctionWithoutItsNativeObjectOrDeviceFails)
{
    opto->Dispose();
    EXPECT_THROW(opto->GetColorRgb(0), CUsbExceptionNet);
    // Must be built while the device is still alive; disposing the device afterwards leaves a
    // function object whose device is gone, which is the second case.
    CMultiwellOptoStimFunctionNet orphan(*device);
    device->Dispose();
    try {
        orphan.GetWaveLengthInNanometer(0);
        ADD_FAILURE() << "no device";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
}

class SovrinNet : public ::testing::Test {
protected:
    // The stimulation model is built on the device of `mea`, so `mea` has to be declared before
    // it. Plugging in comes last, when both models are ready. The check is an expectation because
    // a fatal assertion returns from the function, which a constructor does not allow.
    SovrinNet()
        : mea("SOV0001", {}, vek::emulator::isoch::Pacing::Stepped, vek::products::kSovrinStimulator),
          stimulation(mea.Device())
    {
        EXPECT_TRUE(mea.Plug(machine));
    }
    vek::emulator::kdriver::KernelDriverMachine machine;
    vek::emulator::mea::MeaDeviceModel mea;
    vek::emulator::stimgen::SovrinStimulation stimulation;
};

TEST_F(SovrinNet, ConnectsAsFamily45AndBothStimulationFunctionsSetAndReadTheDacs)
{
    CSOVRINDeviceNet device;
    EXPECT_EQ(device.GetDeviceEnum(), DeviceEnumNet::VEK_SOVRIN_DEVICE);
    CVekUsbListNet list(DeviceEnumNet::VEK_SOVRIN_DEVICE);
    ASSERT_EQ(list.GetUsbListEntries().size(), 1u);
    ASSERT_EQ(device.Connect(), 0u);
    EXPECT_EQ(device.GetSerialNumber(), "SOV0001");
    mea.Device().GetFirmware().Log().Clear();

    CSOVRINStimFunctionNet& api = device.SOVRINStimFunction();
    CSOVRINStimFunction* own = device.GetSovrin()->GetSOVRINStimFunction();
    ASSERT_NE(own, nullptr);
    // The wrapper's function and the one from the native device are two separate native objects.
    // Values set through one and read through the other below must therefore come from the device.
    EXPECT_NE(static_cast<CVekUsbFunction*>(own), api.GetUnManagedPointer());

    api.SetPvgDacValue(3, -1000);
    EXPECT_EQ(stimulation.DacValue(3), -1000);
    EXPECT_EQ(api.GetPvgDacValue(3), -1000);
    own->SetPvgDacValue(4, 250);
    EXPECT_EQ(own->GetPvgDacValue(4), 250);
    EXPECT_EQ(api.GetPvgDacValue(4), 250);
    api.SetStimulationMode(SOVRIN_StimulationMode_EnumNet::Reference);
    EXPECT_EQ(stimulation.Mode(), 1u);
    EXPECT_EQ(own->GetStimulationMode(), SOVRIN_StimulationMode_Enum::Reference);
    // Channel 4 is read twice because each object asks the device itself instead of remembering
    // the value. The DAC uses 0x18 to set and 0x19 to read, while the mode uses 0x22 both ways.
    // The value -1000 travels as its two's complement, 0xFFFFFC18, and must come back signed.
    EXPECT_EQ(StimRequests(mea.Device().GetFirmware()),
              (Log{Out32Text(0x18, 3, {uint32_t(-1000)}), InText(0x19, 3, 4), Out32Text(0x18, 4, {250}),
                   InText(0x19, 4, 4), InText(0x19, 4, 4), Out32Text(0x22, 0, {1}), InText(0x22, 0, 4)}));

    // The MEA side stays that of the acquisition device.
    EXPECT_NE(device.MeFunctionNet().GetUnManagedPointer(), nullptr);
}

TEST_F(SovrinNet, ADacChannelBeyondSixteenBitsIsRefusedUnsent)
{
    CSOVRINDeviceNet device;
    ASSERT_EQ(device.Connect(), 0u);
    mea.Device().GetFirmware().Log().Clear();
    try {
        // The lowest channel that does not fit: cut to 16 bits, 0x10000 would become 0 and the
        // value would land on channel 0. The empty log below shows that the check comes before
        // sending.
        device.SOVRINStimFunction().SetPvgDacValue(0x10000, 1);
        ADD_FAILURE() << "not refused";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_ParameterOutOfRange);
    }
    EXPECT_TRUE(StimRequests(mea.Device().GetFirmware()).empty());
}

}  // namespace
}  // namespace Vek::Usb
