// Lifetimes of the bus wrappers: a wrapper's own native function is
// registered with its device and deleted by Dispose; an adopted function of
// a device is left to it; without a native function or device the commands
// answer 0xE0100013.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "api/robotics/BusFixture.h"
#include "api/robotics/VekBusNet.h"
#include "api/robotics/VekBus_BoardsNet.h"
#include "api/robotics/VekBus_MotorControlNet.h"
#include "api/robotics/VekBus_SensorNet.h"

namespace Vek::Usb::test {
namespace {

// Shared by the whole test program, so a test that reads it sets it to 0 first.
int g_deleted = 0;

class CountedBus : public CVekBus {
public:
    using CVekBus::CVekBus;
    // Makes the deletion visible from outside: the count rises whoever deletes the object.
    ~CountedBus() override { ++g_deleted; }
};

// Compares addresses and never follows the pointer, so it can also be asked about a function that
// has been deleted.
bool Registered(CVekUsbNet& device, CVekUsbFunction* function)
{
    const auto& list = device.GetUnManagedPointer()->GetRegisteredFunctions();
    return std::find(list.begin(), list.end(), function) != list.end();
}

using BusLifecycleNet = BusFixture;

TEST_F(BusLifecycleNet, EachWrapperOwnsANativeFunctionOfItsDevice)
{
    auto mc = std::make_unique<CVekBus_MotorControlNet>(device);
    CVekBus_SensorNet sensorNet(device);
    // Kept aside before Dispose, since the wrapper answers null afterwards and the address is
    // still needed to search the device's list.
    CVekBus_MotorControl* native = mc->GetUnManagedPointer();
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(Registered(device, native));
    EXPECT_EQ(native->GetParent(), device.GetUnManagedPointer());
    EXPECT_TRUE(Registered(device, sensorNet.GetUnManagedPointer()));

    mc->Dispose();
    EXPECT_EQ(mc->GetUnManagedPointer(), nullptr);
    EXPECT_FALSE(Registered(device, native)) << "deleted, so it left the device";
    Log().Clear();
    try {
        mc->GetMCSpeed(0, 3, 0);
        ADD_FAILURE() << "no native function";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
    // A second Dispose and then the destructor find the native function already gone and must
    // neither delete it again nor send anything.
    mc->Dispose();
    mc.reset();
    EXPECT_EQ(Log().Size(), 0u);
}

TEST_F(BusLifecycleNet, AnAdoptedFunctionStaysWithItsOwner)
{
    g_deleted = 0;
    auto own = std::make_unique<CountedBus>(device.GetUnManagedPointer());
    {
        // The inner scope ends the wrapper's life while own lives on, which is what the count of 0
        // afterwards proves.
        CVekBusNet adopted(device, CVekUsbFunctionPointerContainer{own.get(), true});
        EXPECT_EQ(adopted.GetUnManagedPointer(), own.get());
        // Put straight into the slave, so the answer 3 shows that the adopted function really
        // carries messages.
        plain->SetValue(emu::kGroupWorking, 0, 0, 3);
        EXPECT_EQ(adopted.GetMode(1, 5), 3);
    }
    EXPECT_EQ(g_deleted, 0);
    EXPECT_TRUE(Registered(device, own.get()));
    own.reset();
    EXPECT_EQ(g_deleted, 1);

    // A function of another class is not adopted (and not deleted).
    CVekBus_Sensor other(device.GetUnManagedPointer());
    // The type is checked while the wrapper is being built. Since other lives on the stack, a
    // deletion on this failure path would destroy it twice.
    EXPECT_THROW(CVekBusNet(device, CVekUsbFunctionPointerContainer{&other, false}), CUsbExceptionNet);
    EXPECT_TRUE(Registered(device, &other));
}

TEST_F(BusLifecycleNet, AFunctionWithoutItsDeviceReachesNothing)
{
    CVekBus_ExtensionNet led(device);
    device.Dispose();
    // Cleared after Dispose, so only the LED command could leave an entry.
    Log().Clear();
    try {
        led.SetLEDSwitch(0, 8, 1);
        ADD_FAILURE() << "the device is gone";
    } catch (const CUsbExceptionNet& e) {
        EXPECT_EQ(e.Status(), vek::Status_InvalidDeviceHandle);
    }
    EXPECT_EQ(Log().Size(), 0u);
    // The slave is looked at as well as the log: its switch still has the value it started with.
    EXPECT_EQ(extension->LedSwitch(), 0);
}

}  // namespace
}  // namespace Vek::Usb::test
