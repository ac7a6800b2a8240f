/*
 * Emulates runs without any timer or thread: the phase is worked out from the clock whenever a
 * request or accessor asks for it. The base constructor sets up the stored registers and the
 * start/stop request, then the derived constructors add IN handlers that turn the current phase
 * and the stored limits into readings. Handlers and model share one run state through a shared
 * pointer. Its mutex must be held around Now(), because that call can also end the run.
 */
#include "emulator/instruments/MeaCleanCoatModels.h"

#include <mutex>

namespace vek::emulator::instruments {

namespace {

constexpr uint8_t kRequest = 0x4A;
using Reg = RegisterStore::Register;

}  // namespace

// cycles is the count copied when the run starts, while lastCycle is what the cycle request
// answers and outlasts the run. A run that ends by itself does not raise stops.
struct MeaRunModel::Run {
    mutable std::mutex mutex;
    platform::Millis period = kDefaultPeriodMs;
    bool running = false;
    platform::Millis start = 0;
    uint32_t cycles = 0;
    uint32_t lastCycle = 0;
    uint32_t starts = 0;
    uint32_t stops = 0;

    // Under the lock; a run whose time is up ends here.
    Phase Now()
    {
        if (running) {
            const platform::Millis elapsed = platform::NowMs() - start;
            // A cycle count of 0 or a period of 0 or less ends the run at once, which also keeps
            // the divisions below away from a zero period. With a period of 1000 and 3 cycles,
            // 2500 ms elapsed gives cycle 3 at 500 ms into it, and 3000 ms ends the run with
            // lastCycle left at 3.
            if (period <= 0 || elapsed >= platform::Millis(cycles) * period) {
                running = false;
                lastCycle = cycles;
            } else {
                lastCycle = uint32_t(elapsed / period) + 1;
                return {true, lastCycle, elapsed % period, period};
            }
        }
        return {false, lastCycle, 0, period};
    }
};

MeaRunModel::MeaRunModel(const devices::DeviceIdentity& identity, uint16_t runValue, uint16_t cyclesValue,
                         std::vector<Reg> registers)
    : InstrumentModel(identity), m_registers(GetFirmware(), kRequest, std::move(registers)),
      m_run(std::make_shared<Run>())
{
    auto run = m_run;
    RegisterStore store = m_registers;
    GetFirmware().On(RequestKey::In(kRequest, runValue), [run](const SetupPacket&, std::span<const uint8_t>) {
        std::lock_guard lock(run->mutex);
        return ControlReply::Value(run->Now().running ? 1 : 0);
    });
    GetFirmware().On(RequestKey::Out(kRequest, runValue),
                     [run, store, cyclesValue](const SetupPacket& setup, std::span<const uint8_t> data) {
                         if (!data.empty() || setup.index > 1)
                             return ControlReply::Stall();
                         // Read once per command and copied into the run, so a later write to the
                         // cycles register does not alter a run in progress.
                         const uint32_t cycles = store.Word(cyclesValue);
                         std::lock_guard lock(run->mutex);
                         // Brings lastCycle up to the present before a stop freezes it; otherwise
                         // the answer after the stop would be the cycle seen at the last query.
                         run->Now();
                         if (setup.index == 1) {
                             run->running = true;
                             run->start = platform::NowMs();
                             run->cycles = cycles;
                             run->lastCycle = 0;
                             ++run->starts;
                             // Sets lastCycle to 1 straight away, or ends the new run on the spot
                             // when cycles is 0.
                             run->Now();
                         } else {
                             run->running = false;
                             // Counts each accepted stop command, also when no run was going on.
                             ++run->stops;
                         }
                         return ControlReply::Ack();
                     });
}

void MeaRunModel::SetPeriod(platform::Millis ms)
{
    // The phase is recomputed from the start time, so a new period also re-divides a run in
    // progress: 2500 ms into 3 cycles of 1000, a change to 500 ends it, since 2500 is past 1500.
    std::lock_guard lock(m_run->mutex);
    m_run->period = ms;
}

bool MeaRunModel::Running() const
{
    std::lock_guard lock(m_run->mutex);
    return m_run->Now().running;
}

uint32_t MeaRunModel::Starts() const
{
    std::lock_guard lock(m_run->mutex);
    return m_run->starts;
}

uint32_t MeaRunModel::Stops() const
{
    std::lock_guard lock(m_run->mutex);
    return m_run->stops;
}

MeaCleanModel::MeaCleanModel(const devices::DeviceIdentity& identity)
    : MeaRunModel(identity, 0x0E01, 0x0E03, {Reg{0x0E02}, Reg{0x0E03}, Reg{0x0E04}, Reg{0x0E05}})
{
    auto run = m_run;
    RegisterStore store = m_registers;
    GetFirmware().On(RequestKey::In(0x4A, 0x0E06), [run, store](const SetupPacket&, std::span<const uint8_t>) {
        // The limits are taken as signed 32-bit values, so the ramp can start below zero.
        const double low = int32_t(store.Word(0x0E04)), high = int32_t(store.Word(0x0E05));
        std::lock_guard lock(run->mutex);
        const Phase p = run->Now();
        if (!p.running)
            return ControlReply::Value(0);
        const double half = double(p.period) / 2;
        const double t = double(p.inCycle);
        // Triangle from 0 to 1 and back. With limits -500 and 500 and a period of 1000, 250 ms
        // gives share 0.5 and output 0, 500 ms gives 1 and output 500, and 750 ms is back at 0.
        const double share = t < half ? t / half : (double(p.period) - t) / half;
        return ControlReply::Value(uint32_t(int32_t(low + (high - low) * share)));
    });
    GetFirmware().On(RequestKey::In(0x4A, 0x0E07), [run](const SetupPacket&, std::span<const uint8_t>) {
        std::lock_guard lock(run->mutex);
        return ControlReply::Value(run->Now().cycle);
    });
}

MeaCoatModel::MeaCoatModel(const devices::DeviceIdentity& identity)
    : MeaRunModel(identity, 0x0E81, 0x0E8A,
                  {Reg{0x0E82}, Reg{0x0E83}, Reg{0x0E84}, Reg{0x0E85}, Reg{0x0E88}, Reg{0x0E8A}})
{
    auto run = m_run;
    RegisterStore store = m_registers;
    // 0x0E86 output current, 0x0E87 time in plateau, 0x0E89 time in pause.
    for (uint16_t w : {uint16_t(0x0E86), uint16_t(0x0E87), uint16_t(0x0E89)})
        GetFirmware().On(RequestKey::In(0x4A, w), [run, store, w](const SetupPacket&, std::span<const uint8_t>) {
            const uint32_t maxCurrent = store.Word(0x0E84), offset = store.Word(0x0E85);
            std::lock_guard lock(run->mutex);
            const Phase p = run->Now();
            if (!p.running)
                return ControlReply::Value(0);
            // Integer division: a period of 1001 gives a plateau of 500 ms and a pause of 501 ms.
            const platform::Millis half = p.period / 2;
            const bool plateau = p.inCycle < half;
            if (w == 0x0E86)
                return ControlReply::Value(plateau ? maxCurrent : offset);
            if (w == 0x0E87)
                return ControlReply::Value(plateau ? uint32_t(p.inCycle) : 0);
            return ControlReply::Value(plateau ? 0 : uint32_t(p.inCycle - half));
        });
    GetFirmware().On(RequestKey::In(0x4A, 0x0E8B), [run](const SetupPacket&, std::span<const uint8_t>) {
        std::lock_guard lock(run->mutex);
        return ControlReply::Value(run->Now().cycle);
    });
}

}  // namespace vek::emulator::instruments
