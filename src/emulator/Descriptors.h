// USB descriptors of an emulated device: a builder for the device, its
// configurations, interfaces with alternate settings, endpoints and string
// descriptors, and the built set that a driver model serves them from.
//
// Contract:
// - DescriptorBuilder is used by one thread while a test or scenario sets a
//   device up; Build() checks the layout and throws std::invalid_argument for
//   one the USB rules forbid (endpoint 0 or a reserved address bit in an
//   endpoint address, the same endpoint twice in one alternate setting, a
//   repeated interface or alternate-setting number, more than 255 of anything
//   that a descriptor counts in one byte, a string longer than 126 UTF-16
//   units, a configuration longer than 65535 bytes).
// - A DescriptorSet is immutable once built: any thread may read it.
// - Lookups never return more than the descriptor holds; a missing item is
//   nullopt (the device would stall such a request).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vek::emulator {

enum class TransferType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

inline constexpr uint8_t kDescriptorDevice = 1;
inline constexpr uint8_t kDescriptorConfiguration = 2;
inline constexpr uint8_t kDescriptorString = 3;
inline constexpr uint8_t kDescriptorInterface = 4;
inline constexpr uint8_t kDescriptorEndpoint = 5;

inline constexpr uint16_t kLangIdEnglishUs = 0x0409;

struct EndpointSpec {
    uint8_t address = 0;  // bit 7: IN
    TransferType type = TransferType::Bulk;
    uint16_t maxPacketSize = 512;  // wMaxPacketSize as sent (bits 11-12: extra transactions)
    uint8_t interval = 0;
    uint8_t syncAttributes = 0;  // bits 2-5 of bmAttributes (isochronous)
};

struct AlternateSpec {
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0xFF;
    uint8_t interfaceSubClass = 0;
    uint8_t interfaceProtocol = 0;
    uint8_t iInterface = 0;
    std::vector<EndpointSpec> endpoints;
};

struct InterfaceSpec {
    uint8_t number = 0;
    std::vector<AlternateSpec> alternates;
};

struct ConfigurationSpec {
    uint8_t value = 1;
    uint8_t attributes = 0x80;
    uint8_t maxPower = 250;  // units of 2 mA
    uint8_t iConfiguration = 0;
    std::vector<InterfaceSpec> interfaces;
};

struct DeviceSpec {
    uint16_t bcdUsb = 0x0200;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    uint8_t maxPacketSize0 = 64;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
    std::vector<ConfigurationSpec> configurations;
    std::vector<uint16_t> languages{kLangIdEnglishUs};
    std::vector<std::pair<uint8_t, std::string>> strings;  // index -> UTF-8 text
};

// Where an endpoint sits, as found by address.
struct EndpointLocation {
    uint8_t configurationIndex = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternate = 0;
    uint8_t endpointIndex = 0;
    EndpointSpec endpoint;
};

class DescriptorSet {
public:
    DescriptorSet() = default;  // an empty set: no descriptors at all

    const DeviceSpec& Spec() const { return m_spec; }
    // The 18-byte device descriptor (empty for an empty set).
    const std::vector<uint8_t>& Device() const { return m_device; }
    size_t ConfigurationCount() const { return m_configurations.size(); }
    // The whole configuration descriptor (wTotalLength bytes) by index.
    std::optional<std::vector<uint8_t>> Configuration(uint8_t index) const;
    // String descriptor; index 0 is the language table. The language id is
    // not checked (the devices answer in their one language).
    std::optional<std::vector<uint8_t>> String(uint8_t index, uint16_t langId) const;
    // The string's text as given to the builder.
    std::optional<std::string> StringText(uint8_t index) const;
    std::optional<std::array<uint8_t, 9>> Interface(uint8_t configurationIndex, uint8_t interfaceNumber,
                                                    uint8_t alternate) const;
    std::optional<std::array<uint8_t, 7>> Endpoint(uint8_t configurationIndex, uint8_t interfaceNumber,
                                                   uint8_t alternate, uint8_t endpointIndex) const;
    // The first place (configurations, interfaces, alternates in order) that
    // holds the endpoint address.
    std::optional<EndpointLocation> FindEndpoint(uint8_t address) const;
    // Index of the configuration with this bConfigurationValue.
    std::optional<uint8_t> ConfigurationIndexOfValue(uint8_t value) const;

    // Checks and encodes a layout (see the contract above).
    static DescriptorSet FromSpec(DeviceSpec layout);

private:
    DeviceSpec m_spec;
    std::vector<uint8_t> m_device;
    std::vector<std::vector<uint8_t>> m_configurations;
};

// Fluent set-up of a DeviceSpec:
//   DescriptorBuilder b(0x1234, 0x0001, 0x0100);
//   b.Strings("Maker", "Device", "SN0001");
//   b.Configuration(1).Interface(0).Alternate(0).Endpoint(0x81, TransferType::Interrupt, 64, 10);
//   DescriptorSet set = b.Build();
// Interface(), Alternate() and Endpoint() add to the element last added above them.
class DescriptorBuilder {
public:
    DescriptorBuilder(uint16_t idVendor, uint16_t idProduct, uint16_t bcdDevice);

    DescriptorBuilder& Usb(uint16_t bcdUsb);
    DescriptorBuilder& DeviceClass(uint8_t cls, uint8_t subClass, uint8_t protocol);
    DescriptorBuilder& MaxPacketSize0(uint8_t size);
    // Manufacturer, product and serial strings at indices 1, 2, 3 (an empty
    // text leaves its index 0: no string).
    DescriptorBuilder& Strings(const std::string& manufacturer, const std::string& product,
                               const std::string& serialNumber);
    DescriptorBuilder& String(uint8_t index, const std::string& text);
    DescriptorBuilder& Configuration(uint8_t value, uint8_t attributes = 0x80, uint8_t maxPower = 250);
    DescriptorBuilder& Interface(uint8_t number);
    DescriptorBuilder& Alternate(uint8_t alternate, uint8_t cls = 0xFF, uint8_t subClass = 0, uint8_t protocol = 0);
    DescriptorBuilder& Endpoint(uint8_t address, TransferType type, uint16_t maxPacketSize, uint8_t interval = 0);

    DeviceSpec& Spec() { return m_spec; }
    DescriptorSet Build() const { return DescriptorSet::FromSpec(m_spec); }

private:
    DeviceSpec m_spec;
};

}  // namespace vek::emulator
