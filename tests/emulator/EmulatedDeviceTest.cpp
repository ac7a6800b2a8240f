// USB device state of an emulated device: configuration and alternate-setting
// selection checked against its descriptors, bus reset and unplug.
#include <gtest/gtest.h>

#include "emulator/DeviceManager.h"
#include "emulator/Scenario.h"

namespace vek::emulator {
namespace {

TEST(EmulatedDeviceState, SelectionFollowsTheDescriptors)
{
    auto d = MakeDefaultDevice();
    EXPECT_EQ(d->ConfigurationValue(), 0);
    EXPECT_FALSE(d->AlternateSetting(0));
    EXPECT_FALSE(d->SetAlternateSetting(0, 1));  // unconfigured
    EXPECT_FALSE(d->EndpointActive(kStatusEndpoint));

    EXPECT_FALSE(d->SetConfigurationValue(2));  // not a configuration of the device
    ASSERT_TRUE(d->SetConfigurationValue(1));
    EXPECT_EQ(d->AlternateSetting(0), 0);
    EXPECT_TRUE(d->EndpointActive(kStatusEndpoint));
    EXPECT_FALSE(d->EndpointActive(0x82));  // only alternate 1 has the isochronous endpoint

    EXPECT_FALSE(d->SetAlternateSetting(0, 2));
    EXPECT_FALSE(d->SetAlternateSetting(1, 0));
    ASSERT_TRUE(d->SetAlternateSetting(0, 1));
    EXPECT_TRUE(d->EndpointActive(0x82));

    ASSERT_TRUE(d->SetConfigurationValue(1));  // selecting again starts at alternate 0
    EXPECT_EQ(d->AlternateSetting(0), 0);
    d->ResetUsbState();
    EXPECT_EQ(d->ConfigurationValue(), 0);

    DeviceManager machine;
    ASSERT_TRUE(machine.Plug(d));
    ASSERT_TRUE(d->SetConfigurationValue(1));
    ASSERT_TRUE(machine.Replug(d));
    EXPECT_EQ(d->ConfigurationValue(), 0);  // a re-plugged device starts unconfigured
    ASSERT_TRUE(d->SetConfigurationValue(0));
}

}  // namespace
}  // namespace vek::emulator
