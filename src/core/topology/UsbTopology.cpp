/*
 * Walks the USB tree downwards from each host controller and returns the first port whose device
 * matches a descriptor and a serial text. FindDevice opens the controllers and hands each to
 * SearchController, which asks for the root hub's name; SearchHub opens a hub by name and calls
 * itself for ports that hold another hub. Requests go through File, which owns one handle for a
 * scope, so the hubs above stay open during a descent. A failed request drops only the port, hub
 * or controller concerned and the search goes on. Nothing is cached: GetDeviceSpeed and
 * GetRootHubVendorId each walk the tree anew.
 */
#include "core/topology/UsbTopology.h"
#include "core/hal/LittleEndian.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/DeviceFile.h"

namespace vek::topology {
namespace {

using namespace vek::le;

using platform::FileHandle;

// Hubs chain at most five deep below the root hub; a deeper walk is a loop.
constexpr int kMaxHubDepth = 8;
// Bounds the allocation that a size field in a driver's answer can cause in GetName.
constexpr uint32_t kMaxNameBytes = 4096;

class File {
public:
    explicit File(const std::string& path)
    {
        // Whatever a failed open left in m_file is overwritten, because Open() and the destructor
        // judge by kInvalidFile alone.
        if (platform::OpenDeviceFile(path, 0, m_file) != 0)
            m_file = platform::kInvalidFile;
    }
    ~File()
    {
        if (m_file != platform::kInvalidFile)
            platform::CloseDeviceFile(m_file);
    }
    // A copy would close the same handle a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool Open() const { return m_file != platform::kInvalidFile; }

    // An I/O control with an input that the answer replaces (the hub's
    // in/out records); the bytes returned, or nullopt on failure.
    std::optional<uint32_t> Control(uint32_t code, std::vector<uint8_t>& buffer, uint32_t inputLength) const
    {
        uint32_t returned = 0;
        // The request is copied because the answer is written into the same buffer. inputLength
        // must not exceed buffer.size().
        const std::vector<uint8_t> input(buffer.begin(), buffer.begin() + inputLength);
        if (platform::DeviceIoControl(m_file, code, input.data(), inputLength, buffer.data(), uint32_t(buffer.size()),
                                      &returned, nullptr) != 0)
            return std::nullopt;
        // May be less than the buffer size, so callers compare it with the record size before they
        // read fields.
        return returned;
    }

private:
    FileHandle m_file = platform::kInvalidFile;
};



// UTF-16LE to the ANSI code page: characters outside it become '?'.
std::string Narrow(const uint8_t* text, uint32_t bytes)
{
    std::string out;
    // An odd last byte is ignored: 5 bytes give the units at 0 and 2.
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        const uint16_t unit = uint16_t(text[i] | (text[i + 1] << 8));
        if (unit == 0)
            break;
        // Units are judged one by one, so 0x00E9 gives one '?' and a surrogate pair gives two.
        out += unit < 0x80 ? char(unit) : '?';
    }
    return out;
}

// A name answer {[u32 port]; u32 size; UTF-16 name}: the size first, then the name.
std::optional<std::string> GetName(const File& file, uint32_t code, std::optional<uint32_t> port)
{
    // Length of the fixed part. The size field is its last four bytes, at offset 4 with a port and
    // 0 without.
    const uint32_t head = port ? 8 : 4;
    std::vector<uint8_t> buffer(head + 2, 0);
    if (port)
        Put32(buffer.data(), *port);
    auto n = file.Control(code, buffer, port ? 4 : 0);
    if (!n || *n < head)
        return std::nullopt;
    const uint32_t size = Get32(buffer.data() + head - 4);
    // The size counts the head as well, so a smaller value contradicts itself.
    if (size < head || size > kMaxNameBytes)
        return std::nullopt;
    // The first answer overwrote the buffer, so the port has to be put in again.
    buffer.assign(size, 0);
    if (port)
        Put32(buffer.data(), *port);
    n = file.Control(code, buffer, port ? 4 : 0);
    // Below head the subtraction that follows would wrap; above size the name would be read past
    // the buffer.
    if (!n || *n < head || *n > size)
        return std::nullopt;
    std::string name = Narrow(buffer.data() + head, *n - head);
    if (name.empty())
        return std::nullopt;
    return name;
}

std::optional<std::string> PortSerial(const File& hub, uint32_t port, uint8_t index)
{
    // Four port bytes and eight setup bytes; 255 is the longest descriptor a one-byte length can
    // state.
    constexpr uint32_t kHead = 12;
    std::vector<uint8_t> buffer(kHead + 255, 0);
    Put32(buffer.data(), port);
    const uint8_t setup[8] = {0x80, 6, index, 3, 0x09, 0x04, 255, 0};
    std::memcpy(buffer.data() + 4, setup, sizeof setup);
    const auto n = hub.Control(kIoctlDescriptorFromConnection, buffer, kHead);
    // Demands text after the two-byte descriptor header, so d[0] and d[1] exist and length - 2
    // stays positive.
    if (!n || *n <= kHead + 2)
        return std::nullopt;
    const uint8_t* d = buffer.data() + kHead;
    const uint32_t length = *n - kHead;
    // A string descriptor has an even length, and a cut-off one is refused: 8 characters need d[0]
    // = 18 and *n = 30.
    if (d[1] != 3 || d[0] % 2 != 0 || d[0] != length)
        return std::nullopt;
    return Narrow(d + 2, length - 2);
}

// Borrows the arguments of FindDevice and is valid only during that call.
struct Search {
    const uint8_t* descriptor;
    const std::string& serial;
};

std::optional<Node> SearchHub(const Search& s, const std::string& hubName, int depth)
{
    // A hub name is one component below "\\.\": nothing that walks elsewhere.
    if (depth > kMaxHubDepth || hubName.find_first_of("\\/") != std::string::npos || hubName == "." ||
        hubName == "..")
        return std::nullopt;
    File hub("\\\\.\\" + hubName);
    if (!hub.Open())
        return std::nullopt;
    std::vector<uint8_t> info(4, 0);
    const auto n = hub.Control(kIoctlNodeInformation, info, 0);
    // Both the node type and the port count must have arrived, and the node must be a hub.
    if (!n || *n < 2 || info[0] != 0)
        return std::nullopt;
    const uint32_t ports = info[1];
    for (uint32_t port = 1; port <= ports; ++port) {
        // Stays false when the V2 request fails, which leaves the speed of the other record as it
        // is.
        bool superSpeed = false;
        std::vector<uint8_t> v2(kConnectionInformationV2Size, 0);
        Put32(v2.data(), port);
        Put32(v2.data() + 4, kConnectionInformationV2Size);
        Put32(v2.data() + 8, 0x4);
        if (const auto r = hub.Control(kIoctlConnectionInformationExV2, v2, kConnectionInformationV2Size);
            r && *r >= kConnectionInformationV2Size)
            superSpeed = (Get32(v2.data() + 12) & 1) != 0;

        std::vector<uint8_t> c(kConnectionInformationSize, 0);
        Put32(c.data(), port);
        uint8_t speed = 255;
        if (const auto r = hub.Control(kIoctlConnectionInformationEx, c, 4); r && *r >= kConnectionInformationSize) {
            speed = c[23];
        } else {
            // The failed request may have written to the buffer, so the fallback starts from
            // zeros.
            c.assign(kConnectionInformationSize, 0);
            Put32(c.data(), port);
            const auto plain = hub.Control(kIoctlConnectionInformation, c, 4);
            if (!plain || *plain < kConnectionInformationSize)
                continue;
            // This record only tells low speed from the rest, so the step to 3 below never applies
            // to it.
            speed = c[23] ? 0 : 1;
        }
        if (speed == 2 && superSpeed)
            speed = 3;
        // A hub is descended into but never compared, so it cannot be the hit itself.
        if (c[24]) {
            const auto name = GetName(hub, kIoctlConnectionName, port);
            if (!name)
                continue;
            if (auto hit = SearchHub(s, *name, depth + 1))
                return hit;
            continue;
        }
        const uint8_t* d = c.data() + 4;
        // Compared before the serial is read, which costs a request for each candidate.
        if (std::memcmp(d, s.descriptor, 18) != 0 || d[16] == 0)
            continue;
        const auto serial = PortSerial(hub, port, d[16]);
        if (!serial || *serial != s.serial)
            continue;
        Node node;
        node.port = port;
        node.speed = speed;
        node.configurationValue = c[22];
        node.address = uint16_t(c[25] | (c[26] << 8));
        return node;
    }
    return std::nullopt;
}

std::optional<Node> SearchController(const Search& s, const File& controller)
{
    const auto root = GetName(controller, kIoctlRootHubName, std::nullopt);
    if (!root)
        return std::nullopt;
    return SearchHub(s, *root, 0);
}

}  // namespace

std::optional<PciIdentity> ParsePciInstanceId(const std::string& instanceId)
{
    PciIdentity id;
    char tail = 0;
    const int n = std::sscanf(instanceId.c_str(), "PCI\\VEN_%x&DEV_%x&SUBSYS_%x&REV_%x%c", &id.vendor, &id.device,
                              &id.subsystem, &id.revision, &tail);
    // Four fields mean the text ends after the revision, five that more follows: "REV_04\3" passes
    // with tail '\', "REV_04x" is refused.
    if (n < 4 || (n == 5 && tail != '\\'))
        return std::nullopt;
    return id;
}

std::optional<Hit> FindDevice(const uint8_t* descriptor, const std::string& serial)
{
    if (!descriptor || serial.empty())
        return std::nullopt;
    const Search s{descriptor, serial};
    // A number that does not open is skipped and does not end the loop, so gaps are allowed.
    for (int i = 0; i < 10; ++i) {
        const std::string path = "\\\\.\\HCD" + std::to_string(i);
        File controller(path);
        if (!controller.Open())
            continue;
        if (auto node = SearchController(s, controller))
            return Hit{*node, path};
    }
    for (const auto& hc : platform::EnumerateDeviceInterfaces(kHostControllerInterfaceClass)) {
        File controller(hc.path);
        if (!controller.Open())
            continue;
        if (auto node = SearchController(s, controller))
            return Hit{*node, hc.path};
    }
    return std::nullopt;
}

uint8_t GetDeviceSpeed(const uint8_t* descriptor, const std::string& serial)
{
    const auto hit = FindDevice(descriptor, serial);
    return hit ? hit->node.speed : 255;
}

uint32_t GetRootHubVendorId(const uint8_t* descriptor, const std::string& serial)
{
    const auto hit = FindDevice(descriptor, serial);
    if (!hit)
        return 0;
    std::optional<std::string> key;
    {
        // The path of the hit may be an HCD name without PCI numbers. The driver key read here
        // links it to an interface entry, which carries an instance id. The block closes the file
        // before the controllers are opened again.
        File controller(hit->controllerPath);
        if (controller.Open())
            key = GetName(controller, kIoctlHcdDriverKeyName, std::nullopt);
    }
    if (!key)
        return 0;
    // The present device whose driver key is the controller's.
    for (const auto& hc : platform::EnumerateDeviceInterfaces(kHostControllerInterfaceClass)) {
        File controller(hc.path);
        if (!controller.Open())
            continue;
        // key holds a value here, so a controller whose name request fails compares unequal.
        if (GetName(controller, kIoctlHcdDriverKeyName, std::nullopt) != key)
            continue;
        const auto pci = ParsePciInstanceId(hc.instanceId);
        return pci ? pci->vendor : 0;
    }
    return 0;
}

}  // namespace vek::topology
