// Descriptor builder: the exact bytes of device, configuration, interface,
// endpoint and string descriptors, the lookups, and the layouts it refuses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "emulator/Descriptors.h"

namespace vek::emulator {
namespace {

// The common starting point of these tests. Calls apply to what was opened last: an endpoint goes
// to the latest alternate, an alternate to the latest interface. The builder returned here
// therefore still stands at interface 1, alternate 1.
DescriptorBuilder TwoInterfaceDevice()
{
    DescriptorBuilder b(0x1A2B, 0x0C05, 0x0213);
    b.Usb(0x0210).Strings("Maker", "Box", "SN42");
    b.Configuration(1, 0xC0, 50)
        .Interface(0)
        .Alternate(0)
        .Endpoint(0x81, TransferType::Interrupt, 64, 4)
        .Interface(1)
        .Alternate(0)
        .Alternate(1, 0xFF, 1, 2)
        .Endpoint(0x82, TransferType::Isochronous, 0x1400, 1)
        .Endpoint(0x02, TransferType::Bulk, 512);
    return b;
}

TEST(Descriptors, DeviceDescriptorBytes)
{
    const DescriptorSet set = TwoInterfaceDevice().Build();
    // Two-byte fields are stored low byte first: 0x1A2B becomes 2B 1A. The three strings got the
    // indices 1, 2 and 3 in the order given, and the final 1 counts the configurations.
    const std::vector<uint8_t> expected{18,   1,    0x10, 0x02, 0, 0, 0, 64, 0x2B, 0x1A,
                                        0x05, 0x0C, 0x13, 0x02, 1, 2, 3, 1};
    EXPECT_EQ(set.Device(), expected);
}

TEST(Descriptors, ConfigurationHoldsEveryAlternateInOrder)
{
    const DescriptorSet set = TwoInterfaceDevice().Build();
    const auto c = set.Configuration(0);
    ASSERT_TRUE(c);
    // 9 + (9 + 7) + 9 + (9 + 7 + 7) = 57
    ASSERT_EQ(c->size(), 57u);
    // Bytes 2 and 3 hold the total length 57, and byte 4 the number of interfaces: 2, although
    // three alternates follow.
    const std::vector<uint8_t> head{9, 2, 57, 0, 2, 1, 0, 0xC0, 50};
    EXPECT_EQ(std::vector<uint8_t>(c->begin(), c->begin() + 9), head);
    // Offset 34 is 9 for the configuration, 16 for interface 0 with its endpoint and 9 for
    // alternate 0 of interface 1.
    const std::vector<uint8_t> alt1{9, 4, 1, 1, 2, 0xFF, 1, 2, 0};
    EXPECT_EQ(std::vector<uint8_t>(c->begin() + 34, c->begin() + 43), alt1);
    const std::vector<uint8_t> iso{7, 5, 0x82, 1, 0x00, 0x14, 1};
    EXPECT_EQ(std::vector<uint8_t>(c->begin() + 43, c->begin() + 50), iso);
    EXPECT_FALSE(set.Configuration(1));
    // Index and value differ: the first configuration has index 0 but carries the value 1.
    EXPECT_EQ(set.ConfigurationIndexOfValue(1), 0);
    EXPECT_FALSE(set.ConfigurationIndexOfValue(2));
}

TEST(Descriptors, InterfaceAndEndpointLookups)
{
    const DescriptorSet set = TwoInterfaceDevice().Build();
    const auto i = set.Interface(0, 1, 1);
    ASSERT_TRUE(i);
    EXPECT_EQ((*i)[4], 2);  // bNumEndpoints
    // The last argument is a position within the alternate, not an address: 1 selects the second
    // endpoint, 0x02. Its packet size 512 is 0x0200, stored as 00 02.
    const auto e = set.Endpoint(0, 1, 1, 1);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, (std::array<uint8_t, 7>{7, 5, 0x02, 2, 0x00, 0x02, 0}));
    EXPECT_FALSE(set.Interface(0, 2, 0));
    EXPECT_FALSE(set.Interface(1, 0, 0));
    EXPECT_FALSE(set.Endpoint(0, 1, 0, 0));  // alternate 0 has no endpoint
    EXPECT_FALSE(set.Endpoint(0, 1, 1, 2));

    // The search by address also covers alternates other than 0, and it returns where the endpoint
    // was found.
    const auto where = set.FindEndpoint(0x82);
    ASSERT_TRUE(where);
    EXPECT_EQ(where->interfaceNumber, 1);
    EXPECT_EQ(where->alternate, 1);
    EXPECT_EQ(where->endpointIndex, 0);
    EXPECT_EQ(where->endpoint.maxPacketSize, 0x1400);
    EXPECT_FALSE(set.FindEndpoint(0x83));
}

TEST(Descriptors, StringsAreUtf16WithTheLanguageTableAtIndexZero)
{
    DescriptorBuilder b = TwoInterfaceDevice();
    b.String(7, "\xC3\xA9t\xE2\x82\xAC");  // "é", "t", "€"
    const DescriptorSet set = b.Build();
    EXPECT_EQ(set.String(0, 0), (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    EXPECT_EQ(set.String(3, 0x409), (std::vector<uint8_t>{10, 3, 'S', 0, 'N', 0, '4', 0, '2', 0}));
    // The length counts bytes, header included: three characters of two bytes plus 2 give 8. The
    // euro sign is U+20AC, stored as AC 20.
    EXPECT_EQ(set.String(7, 0x409), (std::vector<uint8_t>{8, 3, 0xE9, 0, 't', 0, 0xAC, 0x20}));
    EXPECT_FALSE(set.String(9, 0x409));
    EXPECT_EQ(set.StringText(2), "Box");

    // An empty text leaves its index unset.
    DescriptorBuilder nameless(1, 2, 3);
    nameless.Strings("M", "", "");
    const DescriptorSet n = nameless.Build();
    EXPECT_EQ(n.Spec().iProduct, 0);
    EXPECT_EQ(n.Spec().iSerialNumber, 0);
    EXPECT_EQ(n.Device()[14], 1);
}

TEST(Descriptors, ForbiddenLayoutsAreRefused)
{
    struct Case {
        const char* what;
        void (*spoil)(DescriptorBuilder&);
    };
    // Each entry makes one change to the valid device. Added endpoints land in interface 1,
    // alternate 1, which is why a second 0x02 there is a duplicate.
    const Case cases[] = {
        {"endpoint 0", [](DescriptorBuilder& b) { b.Endpoint(0x80, TransferType::Bulk, 64); }},
        {"reserved address bits", [](DescriptorBuilder& b) { b.Endpoint(0x91, TransferType::Bulk, 64); }},
        {"control endpoint", [](DescriptorBuilder& b) { b.Endpoint(0x03, TransferType::Control, 64); }},
        {"same endpoint twice", [](DescriptorBuilder& b) { b.Endpoint(0x02, TransferType::Bulk, 64); }},
        {"same alternate twice", [](DescriptorBuilder& b) { b.Alternate(1); }},
        {"same interface twice", [](DescriptorBuilder& b) { b.Interface(1).Alternate(0); }},
        {"interface without alternate", [](DescriptorBuilder& b) { b.Interface(5); }},
        {"same configuration value", [](DescriptorBuilder& b) { b.Configuration(1); }},
        {"string index 0", [](DescriptorBuilder& b) { b.String(0, "x"); }},
        {"string too long", [](DescriptorBuilder& b) { b.String(9, std::string(127, 'x')); }},
    };
    // A fresh builder for each case keeps the faults apart. The spoiling call itself must not
    // throw, since it stands outside EXPECT_THROW; the refusal comes from Build.
    for (const Case& c : cases) {
        DescriptorBuilder b = TwoInterfaceDevice();
        c.spoil(b);
        EXPECT_THROW(b.Build(), std::invalid_argument) << c.what;
    }
    DescriptorBuilder fine = TwoInterfaceDevice();
    // The length byte limits a string to 255 bytes: 126 characters take 2 + 252 = 254 and fit,
    // while 127 would need 256.
    fine.String(9, std::string(126, 'x'));
    EXPECT_NO_THROW(fine.Build());

    DescriptorBuilder early(1, 2, 3);
    // Calls without the parent they need fail at once, not in Build: an interface needs a
    // configuration, and an endpoint needs an alternate.
    EXPECT_THROW(early.Interface(0), std::logic_error);
    EXPECT_THROW(early.Configuration(1).Endpoint(0x81, TransferType::Bulk, 64), std::logic_error);
}

}  // namespace
}  // namespace vek::emulator
