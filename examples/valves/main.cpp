// The valve example: a valve controller through the object API, with the
// events it pushes.
//
// Plugs an emulated 8-valve controller, lists the valve controllers and
// connects the first (CQuarnelValveControllerDeviceNet), prints the board,
// subscribes the open-state, mode and analog-input events, asks the device
// for its whole state (TriggerStatus), opens valve 1 by hand and puts valve 2
// in analog mode while the controller's analog input sweeps up and down:
// valve 2 opens above its high threshold and shuts below its low one. Each
// event is printed as it arrives; at the end the number of events and the
// valves open.
//
//   vekusb_valves_example [--seconds N]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/core/VekUsbListNet.h"
#include "api/instruments/QuarnelValveControllerDeviceNet.h"
#include "emulator/VekUsbEmu.h"

namespace {

using namespace Vek::Usb;

constexpr uint16_t kValves = 8;
constexpr uint16_t kAnalogValve = 2;

bool ParseSeconds(int argc, char** argv, int& seconds)
{
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            const long v = std::strtol(argv[i + 1], &end, 10);
            if (argv[i + 1][0] && !*end && v >= 1 && v <= 3600) {
                seconds = static_cast<int>(v);
                ++i;
                continue;
            }
        }
        std::fprintf(stderr, "usage: %s [--seconds 1..3600]\n", argv[0]);
        return false;
    }
    return true;
}

const char* ModeName(QvcValveModeEnumNet mode)
{
    switch (mode) {
    case QvcValveModeEnumNet::Manual: return "manual";
    case QvcValveModeEnumNet::Digital: return "digital input";
    case QvcValveModeEnumNet::Analog: return "analog input";
    case QvcValveModeEnumNet::Table: return "valve table";
    }
    return "unknown";
}

// What the handlers share with the main thread; they run on the status poll
// thread.
struct Report {
    std::mutex mutex;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<uint64_t> events{0};
    std::atomic<int32_t> analogInput{0};
    std::atomic<int> analogMode[kValves + 1] = {};
    int32_t low = 0, high = 0;

    void Line(const std::string& text)
    {
        std::lock_guard lock(mutex);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%5.2f s  %s\n", seconds, text.c_str());
        std::fflush(stdout);
    }
};

int Fail(const char* what, uint32_t status)
{
    std::fprintf(stderr, "%s failed: 0x%08X %s\n", what, status, CVekUsbNet::GetErrorText(status).c_str());
    return 1;
}

int Run(int seconds)
{
    // The emulated machine: one valve controller on the kernel driver.
    Emulator::Machine machine;
    const std::string serial = "QVC" + std::to_string(getpid());
    if (!machine.PlugValveController(serial, kValves, 4)) {
        std::fprintf(stderr, "the emulated valve controller could not be plugged\n");
        return 1;
    }

    CVekUsbListNet list(DeviceEnumNet::QUARNEL_VALVE_CONTROL_DEVICE);
    std::printf("valve controllers found: %u\n", list.Count());
    if (list.Count() == 0)
        return Fail("listing the valve controllers", CVekUsbNet::Status_DeviceNotFound);
    const CVekUsbListEntryNet entry = list.GetUsbListEntry(0);
    std::printf("connecting %s\n", entry.ToString().c_str());

    CQuarnelValveControllerDeviceNet device;
    const uint32_t status = device.Connect(entry);
    if (status != 0)
        return Fail("Connect", status);

    std::printf("board: %s, %d valves, %d digital ports, %d tables of %d steps\n",
                device.GetValveBoardRevisionString().c_str(), device.GetTotalNumberOfValves(),
                device.GetTotalNumberOfDigitalPorts(), device.GetTotalNumberOfTables(), device.GetTotalTableSize());

    Report report;
    report.low = device.GetAnalogThresholdLow(kAnalogValve);
    report.high = device.GetAnalogThresholdHigh(kAnalogValve);
    device.IsValveOpenEvent += [&](uint16_t valve, bool open) {
        ++report.events;
        std::string text = "valve " + std::to_string(valve) + (open ? " open" : " shut");
        if (valve <= kValves && report.analogMode[valve])
            text += "  (analog input " + std::to_string(report.analogInput.load()) + ", thresholds " +
                    std::to_string(report.low) + "-" + std::to_string(report.high) + ", device units)";
        report.Line(text);
    };
    device.GetValveModeEvent += [&](uint16_t valve, QvcValveModeEnumNet mode) {
        ++report.events;
        if (valve <= kValves)
            report.analogMode[valve] = mode == QvcValveModeEnumNet::Analog;
        report.Line("valve " + std::to_string(valve) + " driven by " + ModeName(mode));
    };
    device.GetAnalogVoltageEvent += [&](int32_t value) {
        ++report.events;
        report.analogInput = value;
        report.Line("analog input " + std::to_string(value) + " (device units)");
    };

    // The whole state once, then the changes as they come.
    device.TriggerStatus();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    report.Line("opening valve 1 by hand");
    device.SetValveManualState(1, 1);
    report.Line("valve " + std::to_string(kAnalogValve) + " follows the analog input");
    device.SetValveMode(kAnalogValve, QvcValveModeEnumNet::Analog);
    if (!machine.StartAnalogSweep(serial, 0, 4000, 2000, 100))
        return Fail("starting the analog input sweep", CVekUsbNet::Status_RequestFailed);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    machine.StopAnalogSweep(serial);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string open;
    for (uint16_t v = 1; v <= kValves; ++v)
        if (device.IsValveOpen(v))
            open += (open.empty() ? "" : ", ") + std::to_string(v);
    device.Dispose();
    std::printf("summary: %llu events, open valves: %s\n", static_cast<unsigned long long>(report.events.load()),
                open.empty() ? "none" : open.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 3;
    if (!ParseSeconds(argc, argv, seconds))
        return 2;
    try {
        return Run(seconds);
    } catch (const CUsbExceptionNet& e) {
        std::fprintf(stderr, "failed: 0x%08X %s\n", e.Status(), e.Message().c_str());
        return 1;
    }
}
