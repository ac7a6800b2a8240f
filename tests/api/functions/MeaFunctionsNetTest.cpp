// The wrappers of the six MEA function objects: the device wrapper publishes
// its native device's own functions and never deletes them (the native device
// does, once), its wrappers reach nothing once the device is disposed; a
// wrapper made by its public constructor owns a new native function.
#include "api/functions/MeaFunctionsNet.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/functions/wireless/VorlanFunctionNet.h"

namespace Vek::Usb {
namespace {

// ---- native functions that count their deletions ----

int g_deleted = 0;

template <class TNative>
class Counted : public TNative {
public:
    using TNative::TNative;
    ~Counted() override { ++g_deleted; }
};

bool MakeCountedFunctions(CMeaUSBDevice* parent, MeaFunctionSet& out)
{
    out.all[0] = out.me = new Counted<CMeFunction>(parent);
    out.all[1] = out.selvic = new Counted<CSelvicFunction>(parent);
    out.all[2] = out.vorlan = new Counted<CVorlan_Function>(parent);
    out.all[3] = out.audio = new Counted<CMeaAudioFunction>(parent);
    out.all[4] = out.digitalData = new Counted<CMeaDigitalDataFunction>(parent);
    out.all[5] = out.feedback = new Counted<CMeaFeedbackFunction>(parent);
    return true;
}

// The six published wrappers with the native functions they should wrap.
struct Published {
    CVekUsbFunctionNet* wrapper;
    CVekUsbFunction* reached;  // what the wrapper's typed accessor gives
    CVekUsbFunction* own;      // the native device's own function
};

std::vector<Published> PublishedOf(CMeaDeviceNet& device)
{
    CMeaDevice* mea = device.GetMea();
    return {
        {&device.MeFunctionNet(), device.MeFunctionNet().GetUnManagedPointer(), mea ? mea->GetMeFunction() : nullptr},
        {&device.SelvicFunctionNet(), device.SelvicFunctionNet().GetUnManagedPointer(),
         mea ? mea->GetSelvicFunction() : nullptr},
        {&device.Vorlan_FunctionNet(), device.Vorlan_FunctionNet().GetUnManagedPointer(),
         mea ? mea->GetVorlanFunction() : nullptr},
        {&device.MeaAudioFunctionNet(), device.MeaAudioFunctionNet().GetUnManagedPointer(),
         mea ? mea->GetAudioFunction() : nullptr},
        {&device.MeaDigitalDataFunctionNet(), device.MeaDigitalDataFunctionNet().GetUnManagedPointer(),
         mea ? mea->GetDigitalDataFunction() : nullptr},
        {&device.MeaFeedbackFunctionNet(), device.MeaFeedbackFunctionNet().GetUnManagedPointer(),
         mea ? mea->GetFeedbackFunction() : nullptr},
    };
}

// Devices made while this fixture runs get counted function objects.
class OwnFunctions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device wrapper installs the functions' factory before the first
        // device it makes: make one first, then put the counting one in.
        CMeaUSBDeviceNet first;
        VekUsb_SetMeaFunctionFactory(MakeCountedFunctions);
        g_deleted = 0;
    }
    void TearDown() override { VekUsb_functions_InstallMeaFunctions(); }
};

TEST(MeaFunctionsNet, UsbDeviceWrapperPublishesItsDevicesOwnSixFunctions)
{
    CMeaUSBDeviceNet device;
    ASSERT_NE(device.GetMea(), nullptr);
    const auto published = PublishedOf(device);
    ASSERT_EQ(published.size(), 6u);
    // The six, then the receiver wrapper's own stimulator and pulse generator.
    const auto& registered = device.GetMea()->GetRegisteredFunctions();
    ASSERT_EQ(registered.size(), 8u);
    EXPECT_EQ(registered[6], device.Vorlan_FunctionNet().Stimulator().GetUnManagedPointer());
    EXPECT_EQ(registered[7], device.Vorlan_FunctionNet().PulseGenerator().GetUnManagedPointer());
    for (size_t i = 0; i < published.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(published[i].own, nullptr);
        EXPECT_EQ(published[i].reached, published[i].own);
        EXPECT_EQ(published[i].wrapper->GetUnManagedPointer(), published[i].own);
        EXPECT_EQ(registered[i], published[i].own) << "in the order the device made them";
        EXPECT_EQ(&published[i].wrapper->GetDevice(), &device);
    }
}

TEST(MeaFunctionsNet, DevicesWithoutFunctionObjectsPublishEmptyWrappers)
{
    CMeaDeviceNet none(static_cast<VekBusTypeEnumNet>(99));
    CQX_CardDeviceNet card;
    for (CMeaDeviceNet* device : {static_cast<CMeaDeviceNet*>(&none), static_cast<CMeaDeviceNet*>(&card)}) {
        for (const Published& p : PublishedOf(*device)) {
            EXPECT_EQ(p.reached, nullptr);
            EXPECT_EQ(p.wrapper->GetUnManagedPointer(), nullptr);
            p.wrapper->Dispose();
        }
    }
    // The bus type that makes a USB device gets its functions too.
    CMeaDeviceNet usb(VekBusTypeEnumNet::VEK_USB_BUS);
    for (const Published& p : PublishedOf(usb)) {
        EXPECT_NE(p.own, nullptr);
        EXPECT_EQ(p.reached, p.own);
    }
}

TEST_F(OwnFunctions, DisposingAPublishedWrapperLeavesTheFunctionToItsDevice)
{
    auto device = std::make_unique<CMeaUSBDeviceNet>();
    const auto published = PublishedOf(*device);
    for (const Published& p : published) {
        p.wrapper->Dispose();
        p.wrapper->Dispose();
        EXPECT_EQ(p.wrapper->GetUnManagedPointer(), nullptr);
    }
    EXPECT_EQ(g_deleted, 0);
    // Still alive and registered with their device.
    const auto& registered = device->GetMea()->GetRegisteredFunctions();
    ASSERT_EQ(registered.size(), 6u);
    for (size_t i = 0; i < published.size(); ++i) {
        EXPECT_EQ(registered[i], published[i].own);
        EXPECT_EQ(registered[i]->GetParent(), device->GetMea());
    }

    // The device deletes each of them once.
    device->Dispose();
    EXPECT_EQ(g_deleted, 6);
    device.reset();
    EXPECT_EQ(g_deleted, 6);
}

TEST_F(OwnFunctions, DestroyingTheDeviceWrapperDeletesEachFunctionOnce)
{
    {
        CMeaUSBDeviceNet device;
        EXPECT_EQ(PublishedOf(device).size(), 6u);
    }
    EXPECT_EQ(g_deleted, 6);
    {
        CMeaDeviceNet device(VekBusTypeEnumNet::VEK_USB_BUS);
        device.MeFunctionNet().Dispose();
    }
    EXPECT_EQ(g_deleted, 12);
}

// A wrapper that shows what a command of the published Me function reaches.
class MeProbe : public CMeFunctionNet {
public:
    MeProbe(CVekUsbNet& device, CVekUsbFunctionPointerContainer container) : CMeFunctionNet(device, container) {}
    CMeFunction* Command() { return &Native(); }
};

uint32_t StatusOf(MeProbe& probe)
{
    try {
        probe.Command();
        return 0;
    } catch (const CUsbExceptionNet& e) {
        return e.Status();
    }
}

TEST_F(OwnFunctions, AfterTheDeviceIsDisposedItsFunctionsAreOutOfReach)
{
    CMeaUSBDeviceNet device;
    CMeFunction* own = device.GetMea()->GetMeFunction();
    MeProbe probe(device, {own, true});
    EXPECT_EQ(probe.Command(), own);

    device.Dispose();
    EXPECT_EQ(g_deleted, 6);
    for (const Published& p : PublishedOf(device)) {
        EXPECT_EQ(p.reached, nullptr);
    }
    EXPECT_EQ(probe.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(StatusOf(probe), 0xE0100013u);
    probe.Dispose();
    EXPECT_EQ(g_deleted, 6);
}

// ---- wrappers made by their public constructor ----

template <class TNet>
class OwnedFunctionNet : public ::testing::Test {};

using SixWrappers = ::testing::Types<CMeFunctionNet, CSelvicFunctionNet, CVorlan_FunctionNet, CMeaAudioFunctionNet,
                                     CMeaDigitalDataFunctionNet, CMeaFeedbackFunctionNet>;
TYPED_TEST_SUITE(OwnedFunctionNet, SixWrappers);

TYPED_TEST(OwnedFunctionNet, OwnsANewNativeFunctionOfItsClassOnTheDevice)
{
    CMeaUSBDeviceNet device;
    const auto& registered = device.GetMea()->GetRegisteredFunctions();
    const size_t before = registered.size();
    TypeParam wrapper(device);
    auto* native = wrapper.GetUnManagedPointer();
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->GetParent(), device.GetMea());
    // After the device's own (the receiver wrapper adds its stimulator and
    // pulse generator after its function).
    ASSERT_GT(registered.size(), before);
    EXPECT_EQ(registered[before], native);
    for (const Published& p : PublishedOf(device)) {
        EXPECT_NE(p.own, native) << "a function of its own beside the device's";
    }

    // Dispose deletes it (it leaves its device) once.
    wrapper.Dispose();
    EXPECT_EQ(wrapper.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(registered.size(), before);
    wrapper.Dispose();
    EXPECT_EQ(registered.size(), before);
}

TYPED_TEST(OwnedFunctionNet, OutlivesItsDevicesNativeObject)
{
    CMeaUSBDeviceNet device;
    TypeParam wrapper(device);
    device.Dispose();
    // The function lost its parent, not its life: the wrapper still owns it.
    ASSERT_NE(wrapper.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(wrapper.GetUnManagedPointer()->GetParent(), nullptr);
    EXPECT_EQ(wrapper.GetUnManagedPointer()->GetDeviceHandle(), nullptr);

    // Over a device wrapper without a native device: a function without parent.
    CMeaDeviceNet none(static_cast<VekBusTypeEnumNet>(99));
    TypeParam orphan(none);
    ASSERT_NE(orphan.GetUnManagedPointer(), nullptr);
    EXPECT_EQ(orphan.GetUnManagedPointer()->GetParent(), nullptr);
}

}  // namespace
}  // namespace Vek::Usb
