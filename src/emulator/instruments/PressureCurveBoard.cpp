/*
 * Collects pressure curves sent in blocks over the bus. The constructor registers a handler for
 * each channel and code, and they all lead to ServeCurve, which checks the message and updates
 * that channel's curve. Bus handlers and the accessors share the curve map under the inherited
 * mutex.
 */
#include "emulator/instruments/PressureCurveBoard.h"

#include <mutex>

namespace vek::emulator::instruments {

namespace {

using robotics::BusMessage;
using robotics::BusReply;
using robotics::kBusUnknownCommand;
using robotics::LeBytes;
using robotics::LeValue;

constexpr uint16_t kPressures = 0x65;
constexpr uint16_t kSteps = 0x66;
constexpr uint16_t kDurations = 0x67;
constexpr uint16_t kCount = 0x68;
constexpr uint16_t kRepeats = 0x69;
constexpr uint32_t kBlockValues = 10;
constexpr uint64_t kMostValues = 65545;

// Stores a block {index, values} of `size`-byte words into array.
template <class T>
bool StoreBlock(const std::vector<uint8_t>& data, uint32_t size, std::vector<T>& array)
{
    // For 4-byte words this admits 8 to 44 bytes: the index and 1 to 10 values. All checks come
    // before the array is touched, so a refused block changes nothing.
    if (data.size() % size != 0 || data.size() < 2 * size || data.size() > (1 + kBlockValues) * size)
        return false;
    const uint64_t index = LeValue(data, 0, size);
    const size_t n = data.size() / size - 1;
    // The 64-bit sum cannot wrap, even for index 0xFFFFFFFF. A 2-byte index always passes, as
    // 65535 + 10 is exactly the limit.
    if (index + n > kMostValues)
        return false;
    // Index 7 with 3 values grows an empty array to 10 entries; the skipped entries 0 to 6 become
    // zero. A lower index never shrinks it.
    if (array.size() < index + n)
        array.resize(size_t(index + n));
    for (size_t i = 0; i < n; ++i)
        array[size_t(index) + i] = static_cast<T>(LeValue(data, (1 + i) * size, size));
    return true;
}

}  // namespace

PressureCurveBoard::PressureCurveBoard()
{
    // Channel 2 with code 0x65 becomes command 0x0265. The handlers keep a raw pointer to this
    // board, so it must stay at its address while they can run.
    for (uint16_t channel = 0; channel < kChannels; ++channel)
        for (uint16_t code = kPressures; code <= kRepeats; ++code)
            OnLong(robotics::kGroupSensor, uint16_t(channel * 256 + code),
                   [this, channel, code](const BusMessage& m) { return ServeCurve(m, channel, code); });
}

BusReply PressureCurveBoard::ServeCurve(const BusMessage& m, uint16_t channel, uint16_t code)
{
    std::lock_guard lock(m_mutex);
    Curve& curve = m_curves[channel];
    switch (code) {
    case kPressures:
    case kSteps:
    case kDurations: {
        if (m.read)
            return BusReply::Error(kBusUnknownCommand);
        const bool ok = code == kPressures ? StoreBlock(m.data, 4, curve.pressures)
                        : code == kSteps   ? StoreBlock(m.data, 4, curve.steps)
                                           : StoreBlock(m.data, 2, curve.durations);
        if (!ok)
            return BusReply::Error(kBusUnknownCommand);
        // Refused blocks are not counted.
        ++curve.blocks;
        return BusReply::Ok();
    }
    case kCount:
        if (m.read)
            return m.length == 2 ? BusReply::Ok(LeBytes(curve.count, 2)) : BusReply::Error(kBusUnknownCommand);
        if (m.data.size() != 2)
            return BusReply::Error(kBusUnknownCommand);
        curve.count = uint16_t(LeValue(m.data, 0, 2));
        return BusReply::Ok();
    // Reached for kRepeats alone, the one remaining code the constructor registers.
    default:
        if (m.read)
            return m.length == 4 ? BusReply::Ok(LeBytes(curve.repeats, 4)) : BusReply::Error(kBusUnknownCommand);
        if (m.data.size() != 4)
            return BusReply::Error(kBusUnknownCommand);
        curve.repeats = LeValue(m.data, 0, 4);
        return BusReply::Ok();
    }
}

PressureCurveBoard::Curve PressureCurveBoard::CurveOf(uint16_t channel) const
{
    std::lock_guard lock(m_mutex);
    // Looks up without creating an entry, and returns a copy that later bus writes do not change.
    auto it = m_curves.find(channel);
    return it == m_curves.end() ? Curve{} : it->second;
}

void PressureCurveBoard::SetCurve(uint16_t channel, Curve curve)
{
    std::lock_guard lock(m_mutex);
    m_curves[channel] = std::move(curve);
}

}  // namespace vek::emulator::instruments
