// The robot example: a stator robot through the object API.
//
// Plugs an emulated stator robot (real time: its axes move 10000 units a
// second), lists the robots, connects a CZarvoStatorDeviceNet and prints
// every status packet the robot pushes as it arrives (ZarvoStatusEvent, on
// the status poll thread). It finds the references of X and Y, then of Z,
// moves X and Y to the target and Z with the time-out given, and prints the
// positions, each movement's result as text, the supervision voltages, the
// air pressure and the error flags. Then it disconnects and exits 0; a
// failure prints its status and text and exits 1 (a time-out too short for
// the Z move: 0xA0111001 "Dll timeout in movement").
//
//   vekusb_robot_example [--x N] [--y N] [--z N] [--timeout MS]
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/robotics/ZarvoStatorDeviceNet.h"
#include "emulator/VekUsbEmu.h"

namespace {

using namespace Vek::Usb;

struct Options {
    int32_t x = 4000;
    int32_t y = 3000;
    int32_t z = 2500;
    int32_t timeoutMs = 5000;  // of the Z move
};

bool ParseInt(const char* text, long low, long high, int32_t& value)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < low || v > high)
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        int32_t* target = nullptr;
        long low = -1000000, high = 1000000;
        if (std::strcmp(argv[i], "--x") == 0)
            target = &o.x;
        else if (std::strcmp(argv[i], "--y") == 0)
            target = &o.y;
        else if (std::strcmp(argv[i], "--z") == 0)
            target = &o.z;
        else if (std::strcmp(argv[i], "--timeout") == 0)
            target = &o.timeoutMs, low = 1, high = 600000;
        if (target && i + 1 < argc && ParseInt(argv[i + 1], low, high, *target)) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "usage: %s [--x N] [--y N] [--z N] (positions, -1000000..1000000) [--timeout MS] "
                             "(of the Z move, 1..600000)\n",
                     argv[0]);
        return false;
    }
    return true;
}

// Lines from the main thread and the status poll thread, with the time since start.
class Output {
public:
    void Line(const std::string& text)
    {
        std::lock_guard lock(m_mutex);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        std::printf("%6.3f s  %s\n", s, text.c_str());
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

std::string Hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// A status and its text ("ok" for 0).
std::string Result(uint32_t status)
{
    return Hex(status) + " " + (status == 0 ? std::string("ok") : CVekUsbNet::GetErrorText(status));
}

// What a status packet says: a movement's end with its code (byte 0 = 1,
// bytes 2-3), a table's end (byte 32 = 1), or its bytes.
std::string Describe(const std::vector<uint8_t>& packet)
{
    std::string text = "status packet (" + std::to_string(packet.size()) + " bytes):";
    bool known = false;
    if (packet.size() >= 4 && packet[0] == 1) {
        const uint32_t code = uint32_t(packet[2]) | uint32_t(packet[3]) << 8;
        text += " movement ended, " + (code == 0 ? std::string("ok") : Result(CZarvoDeviceNet::ZarvoError_Base | code));
        known = true;
    }
    if (packet.size() > 32 && packet[32] == 1) {
        text += " table ended";
        known = true;
    }
    if (!known)
        for (uint8_t b : packet)
            text += " " + std::to_string(b);
    return text;
}

void PrintState(Output& out, CZarvoStatorDeviceNet& robot)
{
    int32_t x = 0, y = 0, z = 0, i = 0;
    robot.GetCurrentPositionXY(x, y);
    robot.GetCurrentPositionZ(z);
    robot.GetCurrentPositionI(i);
    out.Line("positions: X " + std::to_string(x) + ", Y " + std::to_string(y) + ", Z " + std::to_string(z) + ", I " +
             std::to_string(i));
    struct Channel {
        const char* name;
        uint32_t value;
        uint32_t error;
    };
    const Channel channels[] = {
        {"valve supply", robot.GetVoltageValves(), robot.GetErrorVoltageValves()},
        {"RS-485 line A", robot.GetVoltageRs485A(), robot.GetErrorVoltageRs485A()},
        {"RS-485 line B", robot.GetVoltageRs485B(), robot.GetErrorVoltageRs485B()},
        {"air valve", robot.GetVoltageAirvalve(), robot.GetErrorVoltageAirvalve()},
        {"air valve current", robot.GetCurrentAirvalve(), robot.GetErrorCurrentAirvalve()},
        {"12 V supply", robot.GetVoltage12V(), robot.GetErrorVoltage12V()},
        {"5 V supply", robot.GetVoltage5V(), robot.GetErrorVoltage5V()},
        {"air pressure", robot.GetAirpressure(), robot.GetErrorAirpressure()},
    };
    for (const Channel& c : channels)
        out.Line(std::string("  ") + c.name + ": " + std::to_string(c.value) + " (device units), error flag " +
                 std::to_string(c.error));
}

int Run(const Options& o)
{
    Emulator::Machine machine;
    const std::string serial = "ROB" + std::to_string(getpid());
    if (!machine.PlugRobot(serial, Emulator::RobotSystem::Stator)) {
        std::fprintf(stderr, "the emulated robot could not be plugged\n");
        return 1;
    }
    Output out;
    CVekUsbListNet list(DeviceEnumNet::VEK_ZARVO_DEVICE);
    out.Line("robots found: " + std::to_string(list.Count()));
    for (const CVekUsbListEntryNet& entry : list.GetUsbListEntries())
        out.Line("  " + entry.ToString());
    if (list.Count() == 0)
        return 1;

    CZarvoStatorDeviceNet robot;
    robot.EnableExceptions(true);  // every failure below throws CUsbExceptionNet
    robot.ZarvoStatusEvent += [&](std::vector<uint8_t> packet) { out.Line(Describe(packet)); };
    try {
        const uint32_t status = robot.Connect(list.GetUsbListEntry(0));
        if (status != 0) {
            out.Line("connect failed: " + Result(status));
            return 1;
        }
        out.Line("connected " + robot.GetSerialNumber());
        out.Line(std::string("references: XY ") + (robot.HasRefXY() ? "yes" : "no") + ", Z " +
                 (robot.HasRefZ() ? "yes" : "no"));
        robot.SetSpeedXY(100000);  // 10000 units a second
        robot.SetSpeedZ(100000);
        constexpr int32_t kReferenceTimeoutMs = 10000;
        out.Line("finding the references of X and Y ...");
        robot.FindReferenceXY(kReferenceTimeoutMs);
        out.Line("find reference XY: " + Result(robot.GetMovementError()));
        out.Line("finding the reference of Z ...");
        robot.FindReferenceZ(kReferenceTimeoutMs);
        out.Line("find reference Z: " + Result(robot.GetMovementError()));
        out.Line(std::string("references: XY ") + (robot.HasRefXY() ? "yes" : "no") + ", Z " +
                 (robot.HasRefZ() ? "yes" : "no"));
        out.Line("moving X to " + std::to_string(o.x) + " and Y to " + std::to_string(o.y) + " ...");
        robot.MoveAbsXY(o.x, o.y, kReferenceTimeoutMs);
        out.Line("move XY: " + Result(robot.GetMovementError()));
        out.Line("moving Z to " + std::to_string(o.z) + " within " + std::to_string(o.timeoutMs) + " ms ...");
        robot.MoveAbsZ(o.z, o.timeoutMs);
        out.Line("move Z: " + Result(robot.GetMovementError()));
        PrintState(out, robot);
        robot.Disconnect();
        out.Line("disconnected");
        return 0;
    } catch (const CUsbExceptionNet& e) {
        out.Line("failed: " + Hex(e.Status()) + " " + e.Message());
        if (robot.IsConnected()) {
            try {
                PrintState(out, robot);
            } catch (const CUsbExceptionNet& again) {
                out.Line("state not read: " + Hex(again.Status()) + " " + again.Message());
            }
            robot.Disconnect();
            out.Line("disconnected");
        }
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options))
        return 2;
    return Run(options);
}
