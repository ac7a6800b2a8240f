/*
 * Turns the description of a USB device into the descriptor bytes a host reads, and answers
 * lookups on it. DescriptorBuilder fills a spec step by step, each call adding to the parent added
 * last, so Configuration, Interface, Alternate and Endpoint must come in that order.
 * DescriptorSet::FromSpec checks a spec, encodes the device and configuration descriptors once and
 * keeps the spec, from which strings, interfaces and endpoints are encoded on request. Bad content
 * throws std::invalid_argument, a wrong call order std::logic_error, and a lookup without a result
 * returns nullopt.
 */
#include "emulator/Descriptors.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace vek::emulator {
namespace {

// USB fields are little-endian: 0x0210 is stored as 10 02.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// UTF-8 to UTF-16 code units; malformed bytes and code points beyond the
// basic plane become U+FFFD.
std::vector<uint16_t> ToUtf16(const std::string& text)
{
    std::vector<uint16_t> units;
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t extra = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else {
            // A four-byte lead still claims its three continuation bytes, so the whole character
            // becomes one U+FFFD. A stray continuation byte or invalid lead is replaced alone.
            extra = (b & 0xF8) == 0xF0 ? 3 : 0;
            cp = 0xFFFD;
        }
        // k counts the bytes consumed, the lead included. It stops at the first byte that does not
        // continue the character, which then starts the next one: C3 41 gives U+FFFD and 'A',
        // while C3 A9 gives U+00E9.
        size_t k = 1;
        for (; k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        }
        // k <= extra holds only when the loop broke off early. Surrogate values are refused
        // because they are no characters by themselves.
        if (k <= extra || extra == 3 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        units.push_back(static_cast<uint16_t>(cp));
        i += k;
    }
    return units;
}

// Marked noreturn and always throwing, so the checks in FromSpec need no return path.
[[noreturn]] void Fail(const std::string& what) { throw std::invalid_argument("descriptor set: " + what); }

// Descriptors hold these counts in one byte, where 256 would turn into 0, so this has to run
// before the casts.
void CheckCount(size_t n, const char* what)
{
    if (n > 255)
        Fail(std::string("more than 255 ") + what);
}

// Shared by FromSpec and Interface(), which keeps the single descriptor identical to the one
// inside the configuration. The endpoint count relies on the CheckCount in FromSpec.
std::array<uint8_t, 9> InterfaceBytes(const InterfaceSpec& i, const AlternateSpec& a)
{
    return {9,
            kDescriptorInterface,
            i.number,
            a.alternate,
            static_cast<uint8_t>(a.endpoints.size()),
            a.interfaceClass,
            a.interfaceSubClass,
            a.interfaceProtocol,
            a.iInterface};
}

// The attribute byte holds the transfer type in bits 0-1 and the synchronisation and usage bits in
// 2-5; the mask 0x3C keeps syncAttributes from altering the type. A packet size of 512 is stored
// as 00 02.
std::array<uint8_t, 7> EndpointBytes(const EndpointSpec& e)
{
    return {7,
            kDescriptorEndpoint,
            e.address,
            static_cast<uint8_t>(static_cast<uint8_t>(e.type) | (e.syncAttributes & 0x3C)),
            static_cast<uint8_t>(e.maxPacketSize & 0xFF),
            static_cast<uint8_t>(e.maxPacketSize >> 8),
            e.interval};
}

// The first match is the only one, since FromSpec refuses repeated interface numbers and alternate
// settings. The pointer is into c.
const AlternateSpec* FindAlternate(const ConfigurationSpec& c, uint8_t interfaceNumber, uint8_t alternate)
{
    for (const InterfaceSpec& i : c.interfaces)
        if (i.number == interfaceNumber)
            for (const AlternateSpec& a : i.alternates)
                if (a.alternate == alternate)
                    return &a;
    return nullptr;
}

}  // namespace

// Takes the spec by value and moves it into the set at the end. Each failed check throws before
// anything is returned, so no half-built set gets out.
DescriptorSet DescriptorSet::FromSpec(DeviceSpec layout)
{
    CheckCount(layout.configurations.size(), "configurations");
    std::set<uint8_t> stringIndices;
    for (const auto& [index, text] : layout.strings) {
        if (index == 0)
            Fail("string index 0 is the language table");
        if (!stringIndices.insert(index).second)
            Fail("string index " + std::to_string(index) + " given twice");
        // The length byte limits a string descriptor to 255 bytes: 2 + 2 * 126 = 254 fits, 127
        // units would need 256. Units are counted after conversion, so a two-byte UTF-8 character
        // counts once.
        if (ToUtf16(text).size() > 126)
            Fail("string " + std::to_string(index) + " longer than 126 UTF-16 units");
    }
    // String index 0 returns this table under the same 254-byte limit.
    if (layout.languages.empty() || layout.languages.size() > 126)
        Fail("language table must hold 1 to 126 entries");

    DescriptorSet set;
    std::vector<uint8_t>& d = set.m_device;
    // The stated length is 18, so the lines below must add exactly 16 bytes, in this order.
    d = {18, kDescriptorDevice};
    Put16(d, layout.bcdUsb);
    d.push_back(layout.deviceClass);
    d.push_back(layout.deviceSubClass);
    d.push_back(layout.deviceProtocol);
    d.push_back(layout.maxPacketSize0);
    Put16(d, layout.idVendor);
    Put16(d, layout.idProduct);
    Put16(d, layout.bcdDevice);
    d.push_back(layout.iManufacturer);
    d.push_back(layout.iProduct);
    d.push_back(layout.iSerialNumber);
    d.push_back(static_cast<uint8_t>(layout.configurations.size()));

    std::set<uint8_t> values;
    for (const ConfigurationSpec& c : layout.configurations) {
        // A host selects a configuration by this value, and ConfigurationIndexOfValue needs it to
        // be unique.
        if (!values.insert(c.value).second)
            Fail("configuration value " + std::to_string(c.value) + " given twice");
        CheckCount(c.interfaces.size(), "interfaces");
        // The two zeros hold the place of the total length, which is known only after all
        // interfaces and endpoints are appended.
        std::vector<uint8_t> bytes{9, kDescriptorConfiguration, 0, 0, static_cast<uint8_t>(c.interfaces.size()),
                                   c.value, c.iConfiguration, c.attributes, c.maxPower};
        std::set<uint8_t> numbers;
        for (const InterfaceSpec& i : c.interfaces) {
            if (!numbers.insert(i.number).second)
                Fail("interface " + std::to_string(i.number) + " given twice");
            if (i.alternates.empty())
                Fail("interface " + std::to_string(i.number) + " without an alternate setting");
            CheckCount(i.alternates.size(), "alternate settings");
            std::set<uint8_t> alternates;
            for (const AlternateSpec& a : i.alternates) {
                if (!alternates.insert(a.alternate).second)
                    Fail("alternate setting " + std::to_string(a.alternate) + " given twice");
                CheckCount(a.endpoints.size(), "endpoints");
                // Endpoints must directly follow their interface descriptor, because position
                // alone tells a host which setting they belong to.
                const auto head = InterfaceBytes(i, a);
                bytes.insert(bytes.end(), head.begin(), head.end());
                // Starts empty for each alternate setting: an address may come back in another
                // setting, and 0x01 and 0x81 count as different.
                std::set<uint8_t> addresses;
                for (const EndpointSpec& e : a.endpoints) {
                    // Bits 0-3 are the endpoint number, bit 7 the direction, bits 4-6 reserved.
                    // 0x81 passes; 0x80 fails for number 0 and 0x91 for a reserved bit.
                    if ((e.address & 0x0F) == 0 || (e.address & 0x70) != 0)
                        Fail("endpoint address " + std::to_string(e.address) + " is not valid");
                    if (e.type == TransferType::Control)
                        Fail("a control endpoint besides endpoint 0");
                    if (!addresses.insert(e.address).second)
                        Fail("endpoint " + std::to_string(e.address) + " twice in one alternate setting");
                    const auto ep = EndpointBytes(e);
                    bytes.insert(bytes.end(), ep.begin(), ep.end());
                }
            }
        }
        if (bytes.size() > 0xFFFF)
            Fail("configuration longer than 65535 bytes");
        // The total includes the 9-byte header: one interface with two endpoints gives 9 + 9 + 14
        // = 32, stored as 20 00.
        bytes[2] = static_cast<uint8_t>(bytes.size() & 0xFF);
        bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
        // Added in the order of the spec, so one index addresses the same configuration in
        // m_configurations and m_spec.
        set.m_configurations.push_back(std::move(bytes));
    }
    // Has to come last, as the loops above read layout by reference.
    set.m_spec = std::move(layout);
    return set;
}

// Takes the position, not the configuration value, and returns the header with all its interfaces
// and endpoints.
std::optional<std::vector<uint8_t>> DescriptorSet::Configuration(uint8_t index) const
{
    if (index >= m_configurations.size())
        return std::nullopt;
    return m_configurations[index];
}

std::optional<std::string> DescriptorSet::StringText(uint8_t index) const
{
    for (const auto& [i, text] : m_spec.strings)
        if (i == index)
            return text;
    return std::nullopt;
}

// Index 0 gives the language table, other indices the text. The language is ignored, so each one
// gets the same text.
std::optional<std::vector<uint8_t>> DescriptorSet::String(uint8_t index, uint16_t /*langId*/) const
{
    // FromSpec fills m_device, so an empty one marks a set that was not built by it; such a set
    // has no strings, not even index 0.
    if (m_device.empty())
        return std::nullopt;
    std::vector<uint8_t> out{0, kDescriptorString};
    if (index == 0) {
        for (uint16_t lang : m_spec.languages)
            Put16(out, lang);
    } else {
        const auto text = StringText(index);
        if (!text)
            return std::nullopt;
        for (uint16_t unit : ToUtf16(*text))
            Put16(out, unit);
    }
    // Fits one byte because of the limits of 126 in FromSpec. "AB" becomes 06 03 41 00 42 00.
    out[0] = static_cast<uint8_t>(out.size());
    return out;
}

// The configuration is given by position, but interface and alternate by the numbers in their
// descriptors, which need not be consecutive.
std::optional<std::array<uint8_t, 9>> DescriptorSet::Interface(uint8_t configurationIndex, uint8_t interfaceNumber,
                                                               uint8_t alternate) const
{
    if (configurationIndex >= m_spec.configurations.size())
        return std::nullopt;
    const ConfigurationSpec& c = m_spec.configurations[configurationIndex];
    for (const InterfaceSpec& i : c.interfaces)
        if (i.number == interfaceNumber)
            for (const AlternateSpec& a : i.alternates)
                if (a.alternate == alternate)
                    return InterfaceBytes(i, a);
    return std::nullopt;
}

// endpointIndex is the position within the alternate setting, not the endpoint address.
std::optional<std::array<uint8_t, 7>> DescriptorSet::Endpoint(uint8_t configurationIndex, uint8_t interfaceNumber,
                                                              uint8_t alternate, uint8_t endpointIndex) const
{
    if (configurationIndex >= m_spec.configurations.size())
        return std::nullopt;
    const AlternateSpec* a = FindAlternate(m_spec.configurations[configurationIndex], interfaceNumber, alternate);
    if (!a || endpointIndex >= a->endpoints.size())
        return std::nullopt;
    return EndpointBytes(a->endpoints[endpointIndex]);
}

// An address can occur in several alternate settings or configurations; the first in spec order is
// returned, whichever setting is active.
std::optional<EndpointLocation> DescriptorSet::FindEndpoint(uint8_t address) const
{
    for (size_t c = 0; c < m_spec.configurations.size(); ++c)
        for (const InterfaceSpec& i : m_spec.configurations[c].interfaces)
            for (const AlternateSpec& a : i.alternates)
                for (size_t e = 0; e < a.endpoints.size(); ++e)
                    if (a.endpoints[e].address == address)
                        return EndpointLocation{static_cast<uint8_t>(c), i.number, a.alternate,
                                                static_cast<uint8_t>(e), a.endpoints[e]};
    return std::nullopt;
}

// Converts the value a host selects into the position that Configuration(), Interface() and
// Endpoint() take: values {1, 3} give 1 for value 3.
std::optional<uint8_t> DescriptorSet::ConfigurationIndexOfValue(uint8_t value) const
{
    for (size_t c = 0; c < m_spec.configurations.size(); ++c)
        if (m_spec.configurations[c].value == value)
            return static_cast<uint8_t>(c);
    return std::nullopt;
}

// ---- builder ----

DescriptorBuilder::DescriptorBuilder(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice)
{
    m_spec.idVendor = idVendor;
    m_spec.idProduct = idProduct;
    m_spec.bcdDevice = bcdDevice;
}

DescriptorBuilder& DescriptorBuilder::Usb(uint16_t bcdUsb)
{
    m_spec.bcdUsb = bcdUsb;
    return *this;
}

DescriptorBuilder& DescriptorBuilder::DeviceClass(uint8_t cls, uint8_t subClass, uint8_t protocol)
{
    m_spec.deviceClass = cls;
    m_spec.deviceSubClass = subClass;
    m_spec.deviceProtocol = protocol;
    return *this;
}

DescriptorBuilder& DescriptorBuilder::MaxPacketSize0(uint8_t size)
{
    m_spec.maxPacketSize0 = size;
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Strings(const std::string& manufacturer, const std::string& product,
                                              const std::string& serialNumber)
{
    // Erasing first lets a repeated call replace a text, where a second entry would make FromSpec
    // throw. An empty text leaves no entry and sets the field to 0, which means "no string" in
    // USB: an empty product keeps only indices 1 and 3.
    const auto set = [&](uint8_t index, uint8_t& field, const std::string& text) {
        std::erase_if(m_spec.strings, [&](const auto& s) { return s.first == index; });
        field = text.empty() ? 0 : index;
        if (!text.empty())
            m_spec.strings.emplace_back(index, text);
    };
    set(1, m_spec.iManufacturer, manufacturer);
    set(2, m_spec.iProduct, product);
    set(3, m_spec.iSerialNumber, serialNumber);
    return *this;
}

// Shares indices 1 to 3 with Strings(), and the later call wins. It does not set any descriptor
// field to the index. Index 0 is accepted here but refused by FromSpec.
DescriptorBuilder& DescriptorBuilder::String(uint8_t index, const std::string& text)
{
    std::erase_if(m_spec.strings, [&](const auto& s) { return s.first == index; });
    m_spec.strings.emplace_back(index, text);
    return *this;
}

// Becomes the parent of the following Interface() calls. Repeated values are not noticed here but
// in FromSpec.
DescriptorBuilder& DescriptorBuilder::Configuration(uint8_t value, uint8_t attributes, uint8_t maxPower)
{
    ConfigurationSpec c;
    c.value = value;
    c.attributes = attributes;
    c.maxPower = maxPower;
    m_spec.configurations.push_back(std::move(c));
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Interface(uint8_t number)
{
    // back() on an empty vector is undefined, so a wrong order has to be caught first.
    if (m_spec.configurations.empty())
        throw std::logic_error("descriptor builder: Interface() before Configuration()");
    InterfaceSpec i;
    i.number = number;
    m_spec.configurations.back().interfaces.push_back(std::move(i));
    return *this;
}

// Needed at least once for each Interface(), even for a single setting, because FromSpec refuses
// an interface without one.
DescriptorBuilder& DescriptorBuilder::Alternate(uint8_t alternate, uint8_t cls, uint8_t subClass, uint8_t protocol)
{
    if (m_spec.configurations.empty() || m_spec.configurations.back().interfaces.empty())
        throw std::logic_error("descriptor builder: Alternate() before Interface()");
    AlternateSpec a;
    a.alternate = alternate;
    a.interfaceClass = cls;
    a.interfaceSubClass = subClass;
    a.interfaceProtocol = protocol;
    m_spec.configurations.back().interfaces.back().alternates.push_back(std::move(a));
    return *this;
}

DescriptorBuilder& DescriptorBuilder::Endpoint(uint8_t address, TransferType type, uint16_t maxPacketSize,
                                               uint8_t interval)
{
    // The order of the tests matters: each back() is evaluated only after its vector is known not
    // to be empty.
    if (m_spec.configurations.empty() || m_spec.configurations.back().interfaces.empty() ||
        m_spec.configurations.back().interfaces.back().alternates.empty())
        throw std::logic_error("descriptor builder: Endpoint() before Alternate()");
    // syncAttributes keeps its default, as this call has no parameter for it. Address and type are
    // checked in FromSpec.
    EndpointSpec e;
    e.address = address;
    e.type = type;
    e.maxPacketSize = maxPacketSize;
    e.interval = interval;
    m_spec.configurations.back().interfaces.back().alternates.back().endpoints.push_back(e);
    return *this;
}

}  // namespace vek::emulator
