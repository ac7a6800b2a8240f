/*
 * Builds the pump devices in layers: the base attaches a motor controller to the bus master, the
 * next adds the curve sensor board, and the two concrete models add their register tables.
 * BvtModel also keeps a busy state, shared with its handlers, which register writes start and the
 * clock ends.
 */
#include "emulator/instruments/PumpModels.h"

#include <mutex>
#include <vector>

namespace vek::emulator::instruments {

namespace {

constexpr uint8_t kRequest = 0x4A;
using Reg = RegisterStore::Register;

// Appends the write-only parameters that both register tables have in common.
void AddPemrith(std::vector<Reg>& registers)
{
    for (uint16_t w = 0x3601; w <= 0x3606; ++w)
        registers.push_back(Reg{w, 4, false, true});
}

std::vector<Reg> GlkRegisters()
{
    std::vector<Reg> r = {
        Reg{0x0C02, 2}, Reg{0x0C03}, Reg{0x0C04}, Reg{0x0C05}, Reg{0x0C06}, Reg{0x0C10},
        Reg{0x0C11},    Reg{0x0C12}, Reg{0x0C13}, Reg{0x0C14, 2}, Reg{0x0C21}, Reg{0x0C22},
        Reg{0x0C30, 2, true, false}, Reg{0x0C31, 2, true, false}, Reg{0x0C32, 2, true, false},
        Reg{0x0C33, 2, true, false},
    };
    AddPemrith(r);
    return r;
}

std::vector<Reg> BvtRegisters()
{
    std::vector<Reg> r = {
        Reg{0x1203}, Reg{0x1204}, Reg{0x1205}, Reg{0x1206, 8, false, true}, Reg{0x1208, 8, false, true},
        Reg{0x1209, 4, true, false}, Reg{0x1220}, Reg{0x1221, 8}, Reg{0x1230, 2, true, false},
        Reg{0x1231, 2, true, false}, Reg{0x1232, 2, true, false},
    };
    AddPemrith(r);
    return r;
}

}  // namespace

MotorBusModel::MotorBusModel(const devices::DeviceIdentity& identity)
    : InstrumentModel(identity), m_master(Device()), m_motor(std::make_shared<robotics::MotorController>())
{
    // The model and the bus master are given the same controller object, so Motor() reaches the
    // one the bus talks to.
    m_master.Attach(kBus, kMotorAddress, m_motor);
}

PumpModel::PumpModel(const devices::DeviceIdentity& identity)
    : MotorBusModel(identity), m_sensor(std::make_shared<PressureCurveBoard>())
{
    Master().Attach(kBus, kSensorAddress, m_sensor);
}

GlkModel::GlkModel(const devices::DeviceIdentity& identity)
    : PumpModel(identity), m_registers(GetFirmware(), kRequest, GlkRegisters())
{
}

// until is a point on the library clock, not a duration; last keeps its value after the busy time
// has passed.
struct BvtModel::Busy {
    mutable std::mutex mutex;
    platform::Millis busyMs = kDefaultBusyMs;
    platform::Millis until = 0;
    int16_t last = 0;
    uint32_t offsets = 0;
};

BvtModel::BvtModel(const devices::DeviceIdentity& identity)
    : PumpModel(identity), m_registers(GetFirmware(), kRequest, BvtRegisters()), m_busy(std::make_shared<Busy>())
{
    auto b = m_busy;
    // Runs on register writes and ignores all but the load and the pulse. A second one while busy
    // starts the busy time afresh. With the default 500 ms, a write at 2000 is busy at 2499 and
    // done at 2500.
    m_registers.SetOnWrite([b](const RegisterStore::Key& key, const std::vector<uint8_t>&) {
        if (key.first != 0x1206 && key.first != 0x1208)
            return;
        std::lock_guard lock(b->mutex);
        b->until = platform::NowMs() + b->busyMs;
        b->last = key.first == 0x1206 ? 1 : 2;
    });
    GetFirmware().On(RequestKey::In(kRequest, 0x1207), [b](const SetupPacket&, std::span<const uint8_t>) {
        std::lock_guard lock(b->mutex);
        const int16_t busy = platform::NowMs() < b->until ? 1 : 0;
        // Two 16-bit values, low byte first: a pulse still in progress answers 1, 0, 2, 0.
        return ControlReply::Ack({uint8_t(busy), 0, uint8_t(b->last), uint8_t(uint16_t(b->last) >> 8)});
    });
    GetFirmware().On(RequestKey::Out(kRequest, 0x1299), [b](const SetupPacket&, std::span<const uint8_t> data) {
        if (!data.empty())
            return ControlReply::Stall();
        std::lock_guard lock(b->mutex);
        ++b->offsets;
        return ControlReply::Ack();
    });
}

void BvtModel::SetBusyTime(platform::Millis ms)
{
    // Applies from the next load or pulse; a busy time already started keeps its end.
    std::lock_guard lock(m_busy->mutex);
    m_busy->busyMs = ms;
}

uint32_t BvtModel::PressureOffsets() const
{
    std::lock_guard lock(m_busy->mutex);
    return m_busy->offsets;
}

}  // namespace vek::emulator::instruments
