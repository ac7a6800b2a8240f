/*
 * Plays a robot that acknowledges movement requests at once and reports their end later with a
 * status packet. Out and In answer the vendor request from stored values, and Motion drives the
 * motor controllers and works out when the last axis arrives. Schedule puts that end into a queue,
 * from which the thread in Run pushes packets to the device in order of due time. Handlers, thread
 * and accessors share one State under its mutex, and tests can script how the next movement ends.
 * Install must finish before any of this works, and the destructor stops the thread.
 */
#include "emulator/robotics/RobotFirmware.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>

#include "emulator/devices/LabDevices.h"
#include "emulator/robotics/RegisterSlave.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace vek::emulator::robotics {

namespace {

constexpr uint16_t kFindReference = 1;
constexpr uint16_t kMoveAbs = 2;
constexpr uint16_t kStop = 3;
constexpr uint16_t kCurrentAndAir = 4;
// The motion requests are told apart by range: wValues from 0x100 up to just below this one carry
// a kind, an axis mask and a bus address.
constexpr uint16_t kQueue = 0x500;
constexpr uint16_t kWaitTimer = 0x600;
constexpr uint16_t kAirValve = 0x800;
constexpr uint16_t kNullCommand = 0x900;
constexpr uint16_t kHardware = 0xB00;
constexpr uint16_t kUser = 0xC00;
constexpr uint16_t kMeasured = 0x1001;
constexpr uint16_t kLimits = 0x1002;
constexpr uint16_t kErrorFlags = 0x1003;
constexpr uint16_t kAxisParameters = 0x1100;
constexpr uint16_t kPhases = 0x1200;
constexpr uint16_t kFirstChannel = 2;
constexpr uint16_t kLastChannel = 9;
constexpr uint32_t kMoveEndLength = 8;
constexpr uint32_t kTableEndLength = 33;
constexpr uint32_t kTableEndByte = 32;
constexpr platform::Millis kStopJoinMs = 10000;

// Bytes of an axis parameter by wIndex (0 for none).
uint32_t AxisParameterBytes(uint16_t index)
{
    // Indexes 2 to 5 take two bytes, 0, 1, 6 and 7 take four. The 0 for higher ones makes Out and
    // In refuse them.
    if (index > 7)
        return 0;
    return index >= 2 && index <= 5 ? 2 : 4;
}

// Guards the per-channel requests; other channel numbers stall instead of creating entries.
bool Channel(uint16_t c) { return c >= kFirstChannel && c <= kLastChannel; }

ControlReply Unknown() { return ControlReply::Stall(kRobotUnknownCommand); }

}  // namespace

// The code is little-endian in bytes 2 and 3: 0x0102 gives p[2] = 0x02 and p[3] = 0x01. With
// endsTable the packet grows from 8 to 33 bytes, because the table mark sits in byte 32.
StatusPacket MoveEndPacket(uint16_t code, bool endsTable)
{
    StatusPacket p(endsTable ? kTableEndLength : kMoveEndLength, 0);
    p[0] = 1;
    p[2] = static_cast<uint8_t>(code);
    p[3] = static_cast<uint8_t>(code >> 8);
    if (endsTable)
        p[kTableEndByte] = 1;
    return p;
}

// Owned jointly by the robot, its request handlers and its thread, while the device is held
// weakly; a strong pointer would close a cycle, since the device's handlers own this state.
struct RobotFirmware::State {
    struct Entry {
        platform::Millis due = 0;
        uint64_t seq = 0;
        StatusPacket packet;
        // The movement whose end this is (a stop of its axes drops it).
        std::optional<std::pair<uint8_t, uint8_t>> axes;
        // Axes that have their reference once this end goes out.
        std::vector<std::pair<uint8_t, uint8_t>> references;
    };

    mutable std::mutex mutex;
    std::vector<Entry> queue;
    // Grows with each scheduled packet. It orders packets with the same due time and, plus one,
    // serves as the id given to callers.
    uint64_t seq = 0;
    // True from the moment Run takes packets out of the queue until it has pushed them, so Due can
    // count work that is in neither place.
    bool pushing = false;
    uint64_t pushed = 0;
    bool stopping = false;
    std::deque<MovementScript> scripts;
    // The last end that was scheduled, kept for scripts that replay it. A withheld end does not
    // replace it.
    std::optional<StatusPacket> previousEnd;
    std::map<uint8_t, std::shared_ptr<MotorController>> controllers;
    std::map<std::pair<uint8_t, uint8_t>, bool> referenced;  // (address, axis)
    std::weak_ptr<EmulatedDevice> device;
    std::shared_ptr<platform::Event> wake = platform::Event::Create(false, false);

    // Stores.
    uint32_t queueFlags[2] = {0, 0};
    uint32_t airValve = 0;
    std::vector<uint8_t> markers;
    uint32_t hardware[8] = {};
    std::map<uint16_t, std::vector<uint8_t>> user;
    std::map<uint16_t, uint32_t> measured;
    std::map<uint16_t, std::pair<uint32_t, uint32_t>> limits;
    std::map<uint16_t, uint32_t> errorFlags;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint8_t>> axisParameters;  // (wValue, wIndex)
    std::map<uint16_t, std::pair<uint16_t, uint16_t>> phases;                      // wValue
    std::map<uint16_t, uint16_t> currentAndAir;                                    // wValue
    bool lastFindPhase0 = false;

    // mutex held.
    void Schedule(platform::Millis due, StatusPacket packet, std::optional<std::pair<uint8_t, uint8_t>> axes = {},
                  std::vector<std::pair<uint8_t, uint8_t>> references = {})
    {
        // The wake is needed because the new packet may be due before the one the thread is
        // waiting for.
        queue.push_back({due, seq++, std::move(packet), axes, std::move(references)});
        if (wake)
            wake->Set();
    }

    void SetReference(uint8_t address, uint8_t axis, bool on)
    {
        // Two records are kept in step: this map decides whether a move is allowed, the
        // controller's answer is what a bus read of the reference shows.
        referenced[{address, axis}] = on;
        auto it = controllers.find(address);
        if (it != controllers.end())
            it->second->SetReferenceAnswer(axis, 0, on ? 1 : 0);
    }

    ControlReply Motion(uint16_t kind, uint8_t mask, uint8_t address, std::span<const uint8_t> out);
    ControlReply Out(const SetupPacket& s, std::span<const uint8_t> out);
    ControlReply In(const SetupPacket& s);
    void Run(const std::stop_token&);
};

// Called by Out with the mutex held. Errors of form stall the request; errors of the movement
// itself, such as no speed or no reference, are acknowledged and reported in the end packet's
// code.
ControlReply RobotFirmware::State::Motion(uint16_t kind, uint8_t mask, uint8_t address, std::span<const uint8_t> out)
{
    std::shared_ptr<MotorController> ctl;
    if (kind != 0) {
        auto it = controllers.find(address);
        // Tested before the data length, so an absent controller answers a timeout even when the
        // data is wrong too. The wait timer has no controller and skips this.
        if (it == controllers.end())
            return ControlReply::Stall(kBusTimeout);
        ctl = it->second;
    }
    const bool lengthOk = (kind == 0 && out.size() == 4) || (kind == kFindReference && out.size() <= 1) ||
                          (kind == kMoveAbs && out.size() == 16) || (kind == kStop && out.empty()) ||
                          (kind == kCurrentAndAir && out.size() == 2);
    // A reference search takes no data or the single byte 1; any other byte counts as unknown.
    if (!lengthOk || (kind == kFindReference && out.size() == 1 && out[0] != 1))
        return Unknown();

    MovementScript script;
    // Taken only after the checks above, so a stalled request leaves the script for the next one.
    // Stops, wait timers and current settings use one up as well.
    if (!scripts.empty()) {
        script = std::move(scripts.front());
        scripts.pop_front();
    }
    const platform::Millis now = platform::NowMs();
    platform::Millis arrive = now;
    uint16_t code = 0;
    std::vector<uint8_t> axes;
    // Bit n selects axis n: mask 0x5 gives axes 0 and 2. An empty mask moves nothing and its end
    // is due at once.
    for (uint8_t axis = 0; axis < MotorController::kAxes; ++axis)
        if ((mask & (1u << axis)) != 0)
            axes.push_back(axis);
    std::vector<std::pair<uint8_t, uint8_t>> references;
    std::optional<std::pair<uint8_t, uint8_t>> movement;

    // Expects one target per entry of axes, in the same order. The common arrival is the latest
    // one: axes ending at 300 and 500 ms give 500.
    const auto start = [&](const std::vector<int32_t>& targets) {
        std::vector<uint8_t> started;
        for (size_t i = 0; i < axes.size(); ++i) {
            ctl->SetNewPosition(axes[i], targets[i]);
            if (ctl->StartMovement(axes[i]) != 0) {
                code = kRobotNoSpeed;
                break;
            }
            started.push_back(axes[i]);
            arrive = std::max(arrive, ctl->MovementEnd(axes[i]).value_or(now));
        }
        // All or nothing: when one axis cannot start, those already started are stopped where they
        // are and the failure is reported without delay.
        if (code != 0) {
            for (uint8_t a : started)
                ctl->StopMovement(a);
            arrive = now;
        }
    };

    switch (kind) {
    case 0:  // WaitTimer
        // The wait is an unsigned count of milliseconds; it moves the due time of the end and
        // touches no axis.
        arrive = now + static_cast<platform::Millis>(LeValue({out.begin(), out.end()}, 0, 4));
        break;
    case kFindReference: {
        lastFindPhase0 = out.size() == 1;
        // The search is played as an ordinary movement to position 0, so it takes as long as the
        // distance and speed require.
        start(std::vector<int32_t>(axes.size(), 0));
        // Not granted yet: the references travel with the end packet and take effect when Run gets
        // to it. A withheld or dropped end therefore leaves the axes as they were.
        if (code == 0)
            for (uint8_t a : axes)
                references.emplace_back(address, a);
        movement = std::make_pair(address, mask);
        break;
    }
    case kMoveAbs: {
        std::vector<int32_t> targets;
        for (uint8_t a : axes) {
            // The data has a fixed slot for each axis, whatever the mask: axis 3 alone still reads
            // its target from bytes 12 to 15.
            targets.push_back(static_cast<int32_t>(LeValue({out.begin(), out.end()}, size_t(a) * 4, 4)));
            if (!referenced[{address, a}])
                code = kRobotNoReference;
        }
        // One axis without a reference keeps all of them at rest; the end then carries
        // kRobotNoReference and is due now.
        if (code == 0)
            start(targets);
        movement = std::make_pair(address, mask);
        break;
    }
    case kStop:
        for (uint8_t a : axes)
            ctl->StopMovement(a);
        // One shared axis is enough: a stop with mask 0x1 also drops the end of a movement started
        // with mask 0x3, along with the references it would have granted. Packets scheduled
        // without axes are not touched.
        std::erase_if(queue, [&](const Entry& e) {
            return e.axes && e.axes->first == address && (e.axes->second & mask) != 0;
        });
        break;
    case kCurrentAndAir:
        // Rebuilds the request's wValue as the key, for example 0x431 for mask 3 at address 1, so
        // CurrentAndAir can find it again.
        currentAndAir[static_cast<uint16_t>(kind * 0x100 + mask * 0x10 + address)] =
            static_cast<uint16_t>(out[0] | out[1] << 8);
        break;
    default:
        return Unknown();
    }

    // Must come before previousEnd is overwritten below, or the replay would repeat this
    // movement's own end.
    if (script.replayPreviousAfter && previousEnd)
        Schedule(now + *script.replayPreviousAfter, *previousEnd);
    for (auto& [delay, packet] : script.packets)
        Schedule(now + delay, std::move(packet));
    // A withheld end is never queued, so the host gets its acknowledgement and then no end for
    // this movement.
    if (!script.withhold) {
        // A code in the script wins over the one worked out above, which lets a test report a
        // failure after a movement that ran normally.
        StatusPacket end = MoveEndPacket(script.code.value_or(code), script.endsTable);
        previousEnd = end;
        Schedule(arrive + script.lateBy, std::move(end), movement, std::move(references));
    }
    return ControlReply::Ack();
}

// Compares wValue, wIndex and data size in turn; a request that matches in only some of them
// reaches the stall at the end and changes nothing.
ControlReply RobotFirmware::State::Out(const SetupPacket& s, std::span<const uint8_t> out)
{
    const uint16_t v = s.value;
    const uint16_t i = s.index;
    const auto word = [&] { return LeValue({out.begin(), out.end()}, 0, 4); };
    std::lock_guard lock(mutex);
    // Splits wValue into kind, mask and address: 0x231 is an absolute move (2) of axes 0 and 1
    // (mask 3) at address 1.
    if (v >= 0x100 && v < kQueue && i == 0)
        return Motion(static_cast<uint16_t>(v >> 8), static_cast<uint8_t>((v >> 4) & 0xF),
                      static_cast<uint8_t>(v & 0xF), out);
    if (v == kWaitTimer && i == 0)
        return Motion(0, 0, 0, out);
    if (v == kQueue && i <= 1 && out.size() == 4) {
        queueFlags[i] = word();
        return ControlReply::Ack();
    }
    if (v == kAirValve && i == 0 && out.size() == 4) {
        airValve = word();
        return ControlReply::Ack();
    }
    if ((v & 0xFF00) == kNullCommand && i == 0 && out.empty()) {
        // Appended, not overwritten: the low bytes form a history in the order they arrived,
        // repeats included.
        markers.push_back(static_cast<uint8_t>(v & 0xFF));
        return ControlReply::Ack();
    }
    if (v == kHardware && i < 8 && out.size() == 4) {
        hardware[i] = word();
        return ControlReply::Ack();
    }
    if (v == kUser) {
        // Any index and any length are taken, an empty one included, which then reads back as
        // empty and not as zeros.
        user[i].assign(out.begin(), out.end());
        return ControlReply::Ack();
    }
    if (v == kLimits && Channel(i) && out.size() == 8) {
        // Two words, the first from bytes 0 to 3 and the second from bytes 4 to 7.
        limits[i] = {word(), LeValue({out.begin(), out.end()}, 4, 4)};
        return ControlReply::Ack();
    }
    if ((v & 0xFF00) == kAxisParameters && AxisParameterBytes(i) != 0 && out.size() == AxisParameterBytes(i)) {
        axisParameters[{v, i}].assign(out.begin(), out.end());
        return ControlReply::Ack();
    }
    return Unknown();
}

ControlReply RobotFirmware::State::In(const SetupPacket& s)
{
    const uint16_t v = s.value;
    const uint16_t i = s.index;
    std::lock_guard lock(mutex);
    // The mask bits are ignored: any 0x2xx wValue answers the positions of axes 0 and 1, four
    // bytes each. During a movement they are the positions of this moment.
    if ((v & 0xFF00) == 0x200 && i == 0) {
        auto it = controllers.find(static_cast<uint8_t>(v & 0xF));
        if (it == controllers.end())
            return ControlReply::Stall(kBusTimeout);
        std::vector<uint8_t> b = LeBytes(static_cast<uint32_t>(it->second->Position(0)), 4);
        const std::vector<uint8_t> y = LeBytes(static_cast<uint32_t>(it->second->Position(1)), 4);
        b.insert(b.end(), y.begin(), y.end());
        return ControlReply::Ack(b);
    }
    if (v == kQueue && i <= 1)
        return ControlReply::Value(queueFlags[i]);
    if (v == kAirValve && i == 0)
        return ControlReply::Value(airValve);
    if (v == kHardware && i < 8)
        return ControlReply::Value(hardware[i]);
    if (v == kUser) {
        auto it = user.find(i);
        // Never written answers wLength zeros, while a written one answers exactly the stored
        // bytes.
        return ControlReply::Ack(it != user.end() ? it->second : std::vector<uint8_t>(s.length, 0));
    }
    if (v == kMeasured && Channel(i))
        return ControlReply::Value(measured[i]);
    if (v == kLimits && Channel(i)) {
        std::vector<uint8_t> b = LeBytes(limits[i].first, 4);
        const std::vector<uint8_t> upper = LeBytes(limits[i].second, 4);
        b.insert(b.end(), upper.begin(), upper.end());
        return ControlReply::Ack(b);
    }
    if (v == kErrorFlags && Channel(i))
        return ControlReply::Value(errorFlags[i]);
    if ((v & 0xFF00) == kAxisParameters && AxisParameterBytes(i) != 0) {
        auto it = axisParameters.find({v, i});
        return ControlReply::Ack(it != axisParameters.end() ? it->second
                                                              : std::vector<uint8_t>(AxisParameterBytes(i), 0));
    }
    if ((v & 0xFF00) == kPhases && i == 0) {
        const auto& p = phases[v];
        std::vector<uint8_t> b = LeBytes(p.first, 2);
        const std::vector<uint8_t> last = LeBytes(p.second, 2);
        b.insert(b.end(), last.begin(), last.end());
        return ControlReply::Ack(b);
    }
    return Unknown();
}

// Each round takes the due packets out under the mutex and pushes them without it, so requests can
// be served meanwhile. The stop token is unused; the stopping flag together with the wake event
// ends the loop.
void RobotFirmware::State::Run(const std::stop_token&)
{
    for (;;) {
        std::vector<Entry> due;
        // Stays -1 when nothing is scheduled, otherwise becomes the time to the nearest packet.
        platform::Millis wait = -1;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            const platform::Millis now = platform::NowMs();
            std::vector<Entry> later;
            for (Entry& e : queue)
                (e.due <= now ? due : later).push_back(std::move(e));
            queue = std::move(later);
            // The queue is in order of scheduling, not of due time. Packets due at the same moment
            // go out in the order they were scheduled.
            std::sort(due.begin(), due.end(),
                      [](const Entry& a, const Entry& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
            for (const Entry& e : queue)
                wait = wait < 0 ? e.due - now : std::min(wait, e.due - now);
            // Set under the same lock that emptied the queue; otherwise Due could briefly report
            // nothing while packets are still on their way.
            pushing = !due.empty();
        }
        if (due.empty()) {
            wake->Wait(wait);
            continue;
        }
        uint64_t n = 0;
        // When the device is gone the packets are discarded and not counted, though their
        // references are still set.
        const std::shared_ptr<EmulatedDevice> dev = device.lock();
        for (Entry& e : due) {
            {
                std::lock_guard lock(mutex);
                // Before the push, so a host that answers the end packet with a move at once
                // already finds its axes referenced.
                for (const auto& [address, axis] : e.references)
                    SetReference(address, axis, true);
            }
            if (dev && dev->PushPacket(kRobotStatusEndpoint, std::move(e.packet)))
                ++n;
        }
        std::lock_guard lock(mutex);
        pushed += n;
        pushing = false;
    }
}

namespace {

std::unique_ptr<generic::GenericDevice> MakeRobot(const std::string& serial, uint16_t productId)
{
    devices::DeviceIdentity id;
    id.productId = productId;
    id.serialNumber = serial;
    id.product = "Emulated robot";
    return devices::MakeLabDevice(id);
}

}  // namespace

RobotFirmware::RobotFirmware(const std::string& serial, uint16_t productId)
    : m_generic(MakeRobot(serial, productId)),
      m_device(m_generic->DevicePtr()),
      m_master(*m_device),
      m_state(std::make_shared<State>())
{
    Install();
}

// Leaves m_generic empty, which is why Generic throws for a robot built this way.
RobotFirmware::RobotFirmware(std::shared_ptr<EmulatedDevice> device)
    : m_device(std::move(device)), m_master(*m_device), m_state(std::make_shared<State>())
{
    Install();
}

void RobotFirmware::Install()
{
    // Tested first because Run and the destructor use the event without looking.
    if (!m_state->wake)
        throw std::runtime_error("robot model: no event");
    m_state->device = m_device;
    for (uint8_t address : kControllers) {
        auto ctl = std::make_shared<MotorController>();
        // Each axis gets a working speed up front, since a movement with speed 0 is refused.
        for (uint8_t axis = 0; axis < MotorController::kAxes; ++axis)
            ctl->SetValue(kGroupWorking, 13, axis, static_cast<uint16_t>(kDefaultSpeed));
        m_state->controllers[address] = ctl;
        // Bus and robot protocol share the same controller object, so a speed set over the bus
        // applies to movements requested here.
        m_master.Attach(0, address, ctl);
    }
    Firmware& fw = m_device->GetFirmware();
    fw.On(RequestKey::Out(kRobotRequest), [state = m_state](const SetupPacket& s, std::span<const uint8_t> out) {
        return state->Out(s, out);
    });
    fw.On(RequestKey::In(kRobotRequest),
          [state = m_state](const SetupPacket& s, std::span<const uint8_t>) { return state->In(s); });
    m_thread = std::make_unique<platform::Thread>();
    // The thread starts last: when an exception leaves the constructor, the destructor that would
    // stop it does not run.
    if (!m_thread->Start("RobotFirmware", platform::kThreadPriorityNormal,
                         [state = m_state](std::stop_token token) { state->Run(token); }))
        throw std::runtime_error("robot model: no thread");
}

generic::GenericDevice& RobotFirmware::Generic()
{
    if (!m_generic)
        throw std::logic_error("robot model: installed on a device without the generic model");
    return *m_generic;
}

RobotFirmware::~RobotFirmware()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Set before the wake, or the thread could wake, see no stop and wait again. Packets still
        // in the queue are never sent.
        m_state->stopping = true;
    }
    m_state->wake->Set();
    m_thread->Join(kStopJoinMs);
}

MotorController& RobotFirmware::Controller(uint8_t busaddress) { return *ControllerPtr(busaddress); }

const std::shared_ptr<MotorController>& RobotFirmware::ControllerPtr(uint8_t busaddress)
{
    std::lock_guard lock(m_state->mutex);
    // An unknown address throws std::out_of_range. The returned reference stays valid after the
    // lock is released because the map is filled in Install and not changed later.
    return m_state->controllers.at(busaddress);
}

void RobotFirmware::ScriptNextMovement(MovementScript script)
{
    std::lock_guard lock(m_state->mutex);
    // Scripts queue up, one for each accepted motion request, oldest first.
    m_state->scripts.push_back(std::move(script));
}

uint64_t RobotFirmware::PushAfter(platform::Millis delay, StatusPacket packet)
{
    return Packets().PushAfter(delay, std::move(packet));
}

bool RobotFirmware::DropScheduled(uint64_t id) { return Packets().Drop(id); }

RobotFirmware::PacketQueue RobotFirmware::Packets() const
{
    PacketQueue queue;
    // The handle holds the state weakly, so keeping one does not keep the robot's state alive.
    queue.m_state = m_state;
    return queue;
}

uint64_t RobotFirmware::PacketQueue::PushAfter(platform::Millis delay, StatusPacket packet) const
{
    const std::shared_ptr<State> state = m_state.lock();
    if (!state)
        return 0;
    std::lock_guard lock(state->mutex);
    // Schedule uses seq and then raises it, so reading it under the same lock gives this packet's
    // number. Adding one keeps 0 free for "nothing scheduled": the first packet has id 1.
    const uint64_t id = state->seq + 1;
    state->Schedule(platform::NowMs() + delay, std::move(packet));
    return id;
}

bool RobotFirmware::PacketQueue::Drop(uint64_t id) const
{
    const std::shared_ptr<State> state = m_state.lock();
    if (!state || id == 0)
        return false;
    std::lock_guard lock(state->mutex);
    // False also when the packet has already been taken for sending, as it has left the queue by
    // then.
    return std::erase_if(state->queue, [&](const State::Entry& e) { return e.seq + 1 == id; }) != 0;
}

void RobotFirmware::SetReferenced(bool on)
{
    std::lock_guard lock(m_state->mutex);
    for (uint8_t address : kControllers)
        for (uint8_t axis = 0; axis < MotorController::kAxes; ++axis)
            m_state->SetReference(address, axis, on);
}

uint32_t RobotFirmware::Queue(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    // The mask keeps the index inside the array of two: index 2 reads entry 0.
    return m_state->queueFlags[index & 1];
}

uint32_t RobotFirmware::AirValve() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->airValve;
}

std::vector<uint8_t> RobotFirmware::NullMarkers() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->markers;
}

uint32_t RobotFirmware::HardwareParameter(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    // Wraps in the same way over eight entries, so index 9 reads entry 1; the host's requests are
    // refused from 8 up.
    return m_state->hardware[index & 7];
}

std::vector<uint8_t> RobotFirmware::UserParameter(uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->user.find(index);
    // Empty when never written, unlike the host's read, which then gets zeros.
    return it == m_state->user.end() ? std::vector<uint8_t>{} : it->second;
}

void RobotFirmware::SetMeasured(uint16_t channel, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    // Any channel is stored, but the host can read only 2 to 9.
    m_state->measured[channel] = value;
}

std::pair<uint32_t, uint32_t> RobotFirmware::Limits(uint16_t channel) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->limits.find(channel);
    return it == m_state->limits.end() ? std::pair<uint32_t, uint32_t>{} : it->second;
}

void RobotFirmware::SetErrorFlag(uint16_t channel, uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->errorFlags[channel] = value;
}

std::vector<uint8_t> RobotFirmware::AxisParameter(uint8_t busaddress, uint8_t mask, uint16_t index) const
{
    std::lock_guard lock(m_state->mutex);
    // The mask is part of the key: mask 2 at address 1 is 0x1121, and a value written under mask 3
    // is not found under mask 1 or 2.
    auto it = m_state->axisParameters.find({static_cast<uint16_t>(kAxisParameters + mask * 0x10 + busaddress), index});
    return it == m_state->axisParameters.end() ? std::vector<uint8_t>{} : it->second;
}

void RobotFirmware::SetPhases(uint8_t busaddress, uint8_t mask, uint16_t phase0, uint16_t lastphase)
{
    std::lock_guard lock(m_state->mutex);
    // Stored under the wValue the host will ask with, so both the mask and the address must match
    // its request.
    m_state->phases[static_cast<uint16_t>(kPhases + mask * 0x10 + busaddress)] = {phase0, lastphase};
}

std::optional<uint16_t> RobotFirmware::CurrentAndAir(uint8_t busaddress, uint8_t mask) const
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->currentAndAir.find(static_cast<uint16_t>(kCurrentAndAir * 0x100 + mask * 0x10 + busaddress));
    if (it == m_state->currentAndAir.end())
        return std::nullopt;
    return it->second;
}

bool RobotFirmware::LastFindPhase0() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->lastFindPhase0;
}

size_t RobotFirmware::Scheduled() const
{
    std::lock_guard lock(m_state->mutex);
    // Leaves out packets that Run has already taken but not yet pushed; Due allows for those.
    return m_state->queue.size();
}

size_t RobotFirmware::Due() const
{
    std::lock_guard lock(m_state->mutex);
    const platform::Millis now = platform::NowMs();
    // A batch being pushed counts as one whatever its size, so 0 means that nothing is due and
    // nothing is on its way.
    size_t n = m_state->pushing ? 1 : 0;
    for (const auto& e : m_state->queue)
        if (e.due <= now)
            ++n;
    return n;
}

uint64_t RobotFirmware::Pushed() const
{
    std::lock_guard lock(m_state->mutex);
    // Counts only packets the device accepted, and is raised after a whole batch, not packet by
    // packet.
    return m_state->pushed;
}

}  // namespace vek::emulator::robotics
