// The ZOM robot's incubation extension through CZarvo_ZOMTemp_FunctionNet
// and CZarvo_ZOMProgram_FunctionNet on a robot with the ZOM handler set:
// registers 0-8 of request 0x67 at wValue 0x1400 + channel, the values
// coming back per channel, the program's state and start on channel 0, and
// a channel the device lacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/robotics/UnitFixture.h"
#include "api/robotics/ZOMFunctionsNet.h"
#include "core/list/DeviceId.h"
#include "emulator/robotics/RobotFirmware.h"
#include "emulator/robotics/ZomFirmware.h"

namespace Vek::Usb::test {
namespace {

namespace emu = vek::emulator::robotics;

class ZOMFunctionsNet : public UnitFixture {
protected:
    ZOMFunctionsNet() : UnitFixture(vek::products::kZomDevice), robot(model.DevicePtr()), zom(Device(), 4) {}

    emu::RobotFirmware robot;  // the robot's request 0x67 under the extension's
    emu::ZomFirmware zom;
    CZarvo_ZOMTemp_FunctionNet temp{parent};
    CZarvo_ZOMProgram_FunctionNet program{parent};
};

TEST_F(ZOMFunctionsNet, EachRegisterIsOneRequestAtItsChannel)
{
    struct RegisterCase {
        std::string name;
        std::function<void()> call;
        Direction direction;
        uint16_t value;
        uint16_t index;
        Bytes data;  // OUT only
    };
    const auto out = Direction::Out;
    const auto in = Direction::In;
    const std::vector<RegisterCase> cases = {
        {"SetSollTemp(3, 370)", [&] { temp.SetSollTemp(3, 370); }, out, 0x1403, 1, {0x72, 0x01, 0, 0}},
        {"SetRegulatorOnOff(0, 1)", [&] { temp.SetRegulatorOnOff(0, 1); }, out, 0x1400, 0, {1, 0, 0, 0}},
        {"SetPCoeff(1, -2)", [&] { temp.SetPCoeff(1, -2); }, out, 0x1401, 2, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"GetICoeff(2)", [&] { temp.GetICoeff(2); }, in, 0x1402, 3, {}},
        {"SetMaxPower(3, 80)", [&] { temp.SetMaxPower(3, 80); }, out, 0x1403, 4, {80, 0, 0, 0}},
        {"SetValve1(2, 0x80000001)", [&] { program.SetValve1(2, 0x80000001u); }, out, 0x1402, 5,
         {1, 0, 0, 0x80}},
        {"GetValve2(1)", [&] { program.GetValve2(1); }, in, 0x1401, 6, {}},
        {"SetLength(0, 600)", [&] { program.SetLength(0, 600); }, out, 0x1400, 7, {0x58, 0x02, 0, 0}},
        {"Start()", [&] { program.Start(); }, out, 0x1400, 8, {0, 0, 0, 0}},
        {"GetState()", [&] { program.GetState(); }, in, 0x1400, 8, {}},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log().Clear();
        ASSERT_EQ(StatusOfCall(c.call), 0u);
        const std::vector<LoggedRequest> log = LogOf(0x67);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].direction, c.direction);
        EXPECT_EQ(log[0].value, c.value);
        EXPECT_EQ(log[0].index, c.index);
        EXPECT_EQ(log[0].length, 4u);
        if (c.direction == out) {
            EXPECT_EQ(log[0].data, c.data);
        }
    }
    EXPECT_EQ(zom.Register(3, 1), 370u);
    EXPECT_EQ(zom.Starts(), 1u);
}

TEST_F(ZOMFunctionsNet, ValuesComeBackPerChannel)
{
    for (uint8_t channel = 0; channel < 4; ++channel) {
        temp.SetSollTemp(channel, 300 + channel);
        program.SetValve2(channel, 1u << channel);
    }
    for (uint8_t channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(temp.GetSollTemp(channel), 300 + channel);
        EXPECT_EQ(program.GetValve2(channel), 1u << channel);
        EXPECT_EQ(temp.GetMaxPower(channel), 0);
    }
    zom.SetState(3);
    EXPECT_EQ(program.GetState(), 3);
    program.Start();
    EXPECT_EQ(program.GetState(), 1);

    // A channel the extension lacks is refused by the robot; with
    // exceptions disabled the getter reads 0 and the status is recorded.
    EXPECT_EQ(StatusOfCall([&] { temp.SetSollTemp(4, 1); }), 0xA0110000u);
    parent.EnableExceptions(false);
    EXPECT_EQ(temp.GetSollTemp(9), 0);
    EXPECT_EQ(parent.GetStatusOfLastCommand(), 0xA0110000u);
}

}  // namespace
}  // namespace Vek::Usb::test
