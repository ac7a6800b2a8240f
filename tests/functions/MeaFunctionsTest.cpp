// The six function objects of a CMeaUSBDevice: made in order with the device
// as parent, registered with it, their hooks run by its connect and
// disconnect, deleted with it.
#include <gtest/gtest.h>

#include <memory>

#include "acquisition/mea/MeaDevice.h"
#include "core/list/VekUsbList.h"
#include "emulator/mea/MeaDeviceModel.h"
#include "functions/MeaFunctions.h"

namespace {

// Needs no emulated device: the function objects exist and are registered as soon as the device is
// constructed.
TEST(MeaFunctions, SixFunctionObjectsRegisteredInOrderWithTheirDevice)
{
    // Installed before the device is constructed, because the device is expected to have its
    // function objects straight away.
    VekUsb_functions_InstallMeaFunctions();
    CMeaUSBDevice device;
    const auto& registered = device.GetRegisteredFunctions();
    ASSERT_EQ(registered.size(), 6u);
    // The registry holds base-class pointers, so each getter's result is cast to the base before
    // the addresses are compared. The position in the list is part of what is checked.
    EXPECT_EQ(registered[0], static_cast<CVekUsbFunction*>(device.GetMeFunction()));
    EXPECT_EQ(registered[1], static_cast<CVekUsbFunction*>(device.GetSelvicFunction()));
    EXPECT_EQ(registered[2], static_cast<CVekUsbFunction*>(device.GetVorlanFunction()));
    EXPECT_EQ(registered[3], static_cast<CVekUsbFunction*>(device.GetAudioFunction()));
    EXPECT_EQ(registered[4], static_cast<CVekUsbFunction*>(device.GetDigitalDataFunction()));
    EXPECT_EQ(registered[5], static_cast<CVekUsbFunction*>(device.GetFeedbackFunction()));
    // The parent has to be this very device object, compared by address.
    for (CVekUsbFunction* f : registered)
        EXPECT_EQ(f->GetParent(), &device);
    EXPECT_EQ(device.GetMeFunction()->GetDeviceHandle(), nullptr) << "not connected yet";
}

TEST(MeaFunctions, ConnectAndDisconnectReachTheFunctions)
{
    VekUsb_functions_InstallMeaFunctions();
    vek::emulator::mea::MeaScenario scenario({16, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped);
    CVekUsbList list(VEK_DEVICE_ANY, nullptr, nullptr, nullptr, nullptr);
    ASSERT_GE(list.GetNumberOfDevices(), 1u);
    CMeaUSBDevice device;
    ASSERT_EQ(device.Connect(list.GetUsbListEntry(0)), 0u);
    // After the connect each function has to hold the same handle as its device. OnConnect is then
    // called directly, and has to report 0 on a device that is already connected.
    for (CVekUsbFunction* f : device.GetRegisteredFunctions()) {
        EXPECT_EQ(f->GetDeviceHandle(), device.GetDeviceHandle());
        EXPECT_EQ(f->OnConnect(), 0u);
    }
    device.Disconnect();
    // The functions stay registered after the disconnect; only their handles go back to null.
    for (CVekUsbFunction* f : device.GetRegisteredFunctions())
        EXPECT_EQ(f->GetDeviceHandle(), nullptr);
}

}  // namespace
