/*
 * Answers the opens and hub I/O controls of an emulated USB tree, so that topology queries can
 * walk from a controller to its root hub, through the ports and on to further hubs and devices. A
 * query opens a controller, reads its root hub's name, opens that hub and asks it port by port.
 * Controllers and hubs are known by their index in two vectors that only grow, so an index kept in
 * an open file stays valid. The tree, its driver and the open files share one State and lock its
 * mutex to use it.
 */
#include "emulator/kdriver/UsbTree.h"
#include "emulator/kdriver/LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/SystemErrorText.h"

namespace vek::emulator::kdriver {
namespace {

using namespace vek::emulator::le;

using platform::IoRequest;
using Request = std::shared_ptr<IoRequest>;

constexpr uint32_t HubIoctl(uint32_t function) { return 0x56EC0000u | (function << 2); }
constexpr uint32_t kRootHubName = HubIoctl(1);
constexpr uint32_t kDriverKeyName = HubIoctl(2);
constexpr uint32_t kNodeInformation = HubIoctl(3);
constexpr uint32_t kConnection = HubIoctl(4);
constexpr uint32_t kConnectionEx = HubIoctl(5);
constexpr uint32_t kConnectionExV2 = HubIoctl(6);
constexpr uint32_t kConnectionName = HubIoctl(7);
constexpr uint32_t kDescriptor = HubIoctl(8);

constexpr const char* kHubPrefix = "VEKHUB#";



std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// {head...; u32 size; UTF-16 name; 0}, cut to the caller's buffer.
void AnswerName(const Request& r, std::vector<uint8_t> head, const std::string& name)
{
    // The size counts the whole record, head and terminator included: VEKHUB#0 gives 4 + 16 + 2 =
    // 22 with an empty head and 26 behind a port number. It is filled in last, through an index,
    // because a pointer would not survive the vector's growth.
    const size_t sizeAt = head.size();
    head.resize(sizeAt + 4);
    // Each char becomes one UTF-16 unit with a zero high byte, which is right for ASCII names
    // only.
    for (char c : name) {
        head.push_back(uint8_t(c));
        head.push_back(0);
    }
    head.push_back(0);
    head.push_back(0);
    Put32(head.data() + sizeAt, uint32_t(head.size()));
    r->Complete(0, std::span<const uint8_t>(head).first(std::min<size_t>(head.size(), r->OutputCapacity())));
}

}  // namespace

struct UsbTree::State {
    struct Port {
        PortSpeed speed = PortSpeed::Full;
        int hub = -1;  // a hub at the port
        std::shared_ptr<EmulatedDevice> device;
        // Which of the three connection queries the port answers; one switched off fails with
        // kErrorInvalidFunction, as an unknown code does.
        bool version2 = true, extended = true, plain = true;
    };
    struct Hub {
        std::vector<Port> ports;
    };
    struct Controller {
        std::string instanceId;
        std::string driverKey;
        int hcdNumber = -1;
        int rootHub = 0;
    };

    std::mutex mutex;
    std::vector<Hub> hubs;
    std::vector<Controller> controllers;

    // Port numbers start at 1, so port 1 is ports[0] and port 0 gives null, as does a hub id out
    // of range. The caller holds the mutex for as long as it uses the pointer.
    Port* PortOf(int hub, uint8_t port)
    {
        if (hub < 0 || size_t(hub) >= hubs.size() || port == 0 || port > hubs[size_t(hub)].ports.size())
            return nullptr;
        return &hubs[size_t(hub)].ports[port - 1];
    }
    std::string InterfacePath(size_t controller) const
    {
        return "\\\\?\\vekhc#" + std::to_string(controller) + "#" + kHostControllerInterfaceClass;
    }
};

namespace {

class ControllerFile final : public platform::DriverFile {
public:
    ControllerFile(std::shared_ptr<UsbTree::State> state, size_t controller)
        : m_state(std::move(state)), m_controller(controller)
    {
    }
    void IoControl(const Request& r) override
    {
        // An empty name marks an unknown code, since both real names have text: AddController
        // builds the driver key itself. The name is copied under the lock and answered after its
        // release.
        std::string name;
        {
            std::lock_guard lock(m_state->mutex);
            const auto& c = m_state->controllers[m_controller];
            if (r->Code() == kRootHubName)
                name = kHubPrefix + std::to_string(c.rootHub);
            else if (r->Code() == kDriverKeyName)
                name = c.driverKey;
        }
        if (name.empty())
            return (void)r->Complete(platform::kErrorInvalidFunction);
        AnswerName(r, {}, name);
    }
    void Read(const Request& r) override { r->Complete(platform::kErrorInvalidFunction); }
    void Write(const Request& r) override { r->Complete(platform::kErrorInvalidFunction); }
    void Close() override {}

private:
    std::shared_ptr<UsbTree::State> m_state;
    size_t m_controller;
};

class HubFile final : public platform::DriverFile {
public:
    HubFile(std::shared_ptr<UsbTree::State> state, int hub) : m_state(std::move(state)), m_hub(hub) {}

    void IoControl(const Request& r) override
    {
        std::lock_guard lock(m_state->mutex);
        // Node information is the one query without a port number, so it is answered before the
        // input is looked at.
        if (r->Code() == kNodeInformation) {
            const uint8_t info[4] = {0, uint8_t(m_state->hubs[size_t(m_hub)].ports.size()), 0, 0};
            return Answer(r, info);
        }
        const auto in = r->Input();
        if (in.size() < 4)
            return (void)r->Complete(platform::kErrorInvalidParameter);
        const uint32_t number = Get32(in.data());
        // The range is checked before the cast to 8 bits, which would turn 257 into port 1.
        UsbTree::State::Port* port = number > 255 ? nullptr : m_state->PortOf(m_hub, uint8_t(number));
        if (!port)
            return (void)r->Complete(platform::kErrorInvalidParameter);
        // An attached device that is unplugged counts as absent, so its port reads as empty
        // without a Detach.
        const bool present = port->device && port->device->Plugged();
        switch (r->Code()) {
        case kConnectionExV2: {
            if (!port->version2 || in.size() < 16)
                return (void)r->Complete(platform::kErrorInvalidFunction);
            uint8_t out[16] = {};
            Put32(out, number);
            Put32(out + 4, 16);
            Put32(out + 8, 0x7);
            Put32(out + 12, present && port->speed == PortSpeed::Super ? 1 : 0);
            return Answer(r, out);
        }
        case kConnectionEx:
        case kConnection: {
            const bool ex = r->Code() == kConnectionEx;
            if (!(ex ? port->extended : port->plain))
                return (void)r->Complete(platform::kErrorInvalidFunction);
            // The descriptor goes to bytes 4 to 21, the configuration value to 22, the speed to
            // 23, the hub flag to 24 and the connection state to 31. The rest stays zero, so an
            // empty port shows state 0, and a port with only a hub shows state 1 and a zero
            // descriptor.
            uint8_t out[35] = {};
            Put32(out, number);
            if (present) {
                const auto& d = port->device->Descriptors().Device();
                std::copy(d.begin(), d.begin() + std::min<size_t>(d.size(), 18), out + 4);
                out[22] = port->device->ConfigurationValue();
                Put32(out + 31, 1);
            } else if (port->hub >= 0) {
                Put32(out + 31, 1);
            }
            const uint8_t reported = port->speed == PortSpeed::Super ? uint8_t(PortSpeed::High) : uint8_t(port->speed);
            // The plain query can only tell low speed from the rest: a Super port gives 2 in the
            // extended answer and 0 in the plain one, a Low port 0 and 1.
            out[23] = ex ? reported : (port->speed == PortSpeed::Low ? 1 : 0);
            out[24] = port->hub >= 0 ? 1 : 0;
            out[25] = uint8_t(number + 1);
            return Answer(r, out);
        }
        case kConnectionName: {
            if (port->hub < 0)
                return (void)r->Complete(platform::kErrorInvalidParameter);
            std::vector<uint8_t> head(4);
            Put32(head.data(), number);
            return AnswerName(r, head, kHubPrefix + std::to_string(port->hub));
        }
        case kDescriptor: {
            if (in.size() < 12 || !present)
                return (void)r->Complete(platform::kErrorGenFailure);
            // A USB setup packet follows the port number at offset 4, so its wValue, wIndex and
            // wLength lie at 6, 8 and 10. A wValue of 0x0301 asks for type 3, string 1.
            const uint16_t wValue = uint16_t(in[6] | (in[7] << 8));
            const uint16_t wIndex = uint16_t(in[8] | (in[9] << 8));
            const uint16_t wLength = uint16_t(in[10] | (in[11] << 8));
            std::optional<std::vector<uint8_t>> d;
            const DescriptorSet& set = port->device->Descriptors();
            if ((wValue >> 8) == 1)
                d = set.Device();
            else if ((wValue >> 8) == 3)
                d = set.String(uint8_t(wValue), wIndex);
            if (!d)
                return (void)r->Complete(platform::kErrorGenFailure);
            // The 12 input bytes come back in front of the descriptor, which is cut to wLength: a
            // device descriptor of 18 bytes read with wLength 8 gives 20 bytes.
            std::vector<uint8_t> out(in.begin(), in.begin() + 12);
            out.insert(out.end(), d->begin(), d->begin() + std::min<size_t>(d->size(), wLength));
            return Answer(r, out);
        }
        default:
            r->Complete(platform::kErrorInvalidFunction);
        }
    }
    void Read(const Request& r) override { r->Complete(platform::kErrorInvalidFunction); }
    void Write(const Request& r) override { r->Complete(platform::kErrorInvalidFunction); }
    void Close() override {}

private:
    // Answers a record whole or not at all, unlike AnswerName, which cuts it to the buffer.
    static void Answer(const Request& r, std::span<const uint8_t> bytes)
    {
        if (bytes.size() > r->OutputCapacity())
            return (void)r->Complete(platform::kErrorInsufficientBuffer);
        r->Complete(0, bytes);
    }

    std::shared_ptr<UsbTree::State> m_state;
    int m_hub;
};

class TreeDriver final : public platform::DeviceFileDriver {
public:
    explicit TreeDriver(std::shared_ptr<UsbTree::State> state) : m_state(std::move(state)) {}

    uint32_t Open(std::string_view path, uint32_t, std::shared_ptr<platform::DriverFile>& out) override
    {
        const std::string p = Lower(path);
        std::lock_guard lock(m_state->mutex);
        const std::string hcd = "\\\\.\\hcd";
        const std::string hub = "\\\\.\\" + Lower(kHubPrefix);
        for (size_t i = 0; i < m_state->controllers.size(); ++i) {
            const auto& c = m_state->controllers[i];
            // Whole paths are compared, so HCD1 does not match HCD10; a controller with hcdNumber
            // -1 is found only by its interface path.
            if ((c.hcdNumber >= 0 && p == hcd + std::to_string(c.hcdNumber)) || p == Lower(m_state->InterfacePath(i))) {
                out = std::make_shared<ControllerFile>(m_state, i);
                return 0;
            }
        }
        for (size_t i = 0; i < m_state->hubs.size(); ++i)
            if (p == hub + std::to_string(i)) {
                out = std::make_shared<HubFile>(m_state, int(i));
                return 0;
            }
        return platform::kErrorFileNotFound;
    }

    std::vector<platform::DeviceInterface> Interfaces(std::string_view interfaceClass) override
    {
        std::vector<platform::DeviceInterface> out;
        if (Lower(interfaceClass) != Lower(kHostControllerInterfaceClass))
            return out;
        std::lock_guard lock(m_state->mutex);
        for (size_t i = 0; i < m_state->controllers.size(); ++i)
            out.push_back({Lower(m_state->InterfacePath(i)), m_state->controllers[i].instanceId});
        return out;
    }

private:
    std::shared_ptr<UsbTree::State> m_state;
};

}  // namespace

// One driver serves all three path prefixes. It holds the State itself, as do the files it opens,
// so a file still open keeps the State alive after the tree is gone.
UsbTree::UsbTree() : m_state(std::make_shared<State>())
{
    auto driver = std::make_shared<TreeDriver>(m_state);
    m_controllers = platform::RegisterDeviceFileDriver("\\\\.\\HCD", driver);
    m_hubs = platform::RegisterDeviceFileDriver(std::string("\\\\.\\") + kHubPrefix, driver);
    m_interfaces = platform::RegisterDeviceFileDriver("\\\\?\\vekhc#", driver);
}

UsbTree::~UsbTree() = default;

int UsbTree::AddController(const std::string& instanceId, int hcdNumber, uint8_t ports)
{
    std::lock_guard lock(m_state->mutex);
    State::Controller c;
    c.instanceId = instanceId;
    c.hcdNumber = hcdNumber;
    c.driverKey = "{36fc9e60-c465-11cf-8056-444553540000}\\" + std::to_string(1000 + m_state->controllers.size());
    // Root hubs and external hubs share one numbering: a controller, a hub below it and a second
    // controller get the hub ids 0, 1 and 2.
    c.rootHub = int(m_state->hubs.size());
    m_state->hubs.push_back({std::vector<State::Port>(ports)});
    m_state->controllers.push_back(c);
    return c.rootHub;
}

// Returns -1 and adds nothing when the parent port does not exist; otherwise the port takes over
// the hub's speed.
int UsbTree::AddHub(int parentHub, uint8_t port, uint8_t ports, PortSpeed speed)
{
    std::lock_guard lock(m_state->mutex);
    State::Port* p = m_state->PortOf(parentHub, port);
    if (!p)
        return -1;
    const int id = int(m_state->hubs.size());
    p->hub = id;
    p->speed = speed;
    m_state->hubs.push_back({std::vector<State::Port>(ports)});
    return id;
}

// Replaces a device already at the port; a port that does not exist is ignored and the caller is
// not told.
void UsbTree::Attach(int hub, uint8_t port, std::shared_ptr<EmulatedDevice> device, PortSpeed speed)
{
    std::lock_guard lock(m_state->mutex);
    if (State::Port* p = m_state->PortOf(hub, port)) {
        p->device = std::move(device);
        p->speed = speed;
    }
}

// Compares by address and clears each port that holds the device; a port keeps its speed and its
// hub.
void UsbTree::Detach(const EmulatedDevice& device)
{
    std::lock_guard lock(m_state->mutex);
    for (auto& h : m_state->hubs)
        for (auto& p : h.ports)
            if (p.device.get() == &device)
                p.device.reset();
}

// Files already open follow the change with their next query, because they read these flags from
// the shared State.
void UsbTree::SetPortAnswers(int hub, uint8_t port, bool version2, bool extended, bool plain)
{
    std::lock_guard lock(m_state->mutex);
    if (State::Port* p = m_state->PortOf(hub, port)) {
        p->version2 = version2;
        p->extended = extended;
        p->plain = plain;
    }
}

}  // namespace vek::emulator::kdriver
