// A stimulus generator of any family, emulated and reached the way a
// caller reaches it: a CTavricBasicNet connected to it and a
// CStimulusFunctionNet on that device; with the player of the family.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "api/stimulation/StimulusFunctionNet.h"
#include "api/stimulation/TavricNetRig.h"
#include "emulator/stimgen/StimulusPlayers.h"
#include "stimulation/StimGenRig.h"

namespace Vek::Usb::testing {

using vek::testing::GenSetup;
using vek::testing::StimMachine;

// One value per format of device data; the product id of the setup selects it.
enum class Player { List, Block, Classic, Segment };

// Only three product ids are named; any other is taken for a block generator, so a product of
// another family needs its own case here.
inline Player PlayerOf(const GenSetup& s)
{
    switch (s.product) {
    case 0xC5A0:
        return Player::List;
    case 0xC588:
        return Player::Segment;
    case 0xC240:
        return Player::Classic;
    default:
        return Player::Block;
    }
}

// Only the classic format needs dacBits. The default shares the segment branch, so every path
// returns a result.
inline vek::emulator::stimgen::PlayResult Play(Player player, std::span<const uint8_t> data, uint32_t dacBits)
{
    using namespace vek::emulator::stimgen;
    switch (player) {
    case Player::List:
        return PlayListWords(data);
    case Player::Block:
        return PlayBlockWords(data);
    case Player::Classic:
        return PlayClassicWords(data, dacBits);
    case Player::Segment:
    default:
        return PlaySegmentRecords(data);
    }
}

// Stimulus is built on *device, so it is declared after it and destroyed before it. The model
// belongs to the machine, which has to outlive this object.
struct NetGen {
    GenSetup setup;
    StimMachine::Model* model = nullptr;
    std::unique_ptr<CTavricBasicNet> device;
    std::unique_ptr<CStimulusFunctionNet> stimulus;

    // The model is plugged in and configured before the connection is made by its serial.
    NetGen(StimMachine& machine, const GenSetup& s) : setup(s)
    {
        StimMachine::Params params;
        params.productId = s.product;
        params.serialNumber = s.serial;
        model = &machine.Plug(params);
        vek::testing::Configure(*model, s);
        device = ConnectTavric(s.serial);
        // A failed connection leaves stimulus null, which is what Ready reports; tests assert it
        // before using the pointers.
        if (device)
            stimulus = std::make_unique<CStimulusFunctionNet>(*device);
        // Drops the traffic of connecting, so a test sees only requests it caused itself.
        model->Fw().Log().Clear();
    }
    bool Ready() const { return stimulus != nullptr; }
    // Gives null when there is no device or no native object behind it.
    vekusb_hal_device_t* Handle() const
    {
        return device && device->GetUnManagedPointer() ? device->GetUnManagedPointer()->GetDeviceHandle() : nullptr;
    }
    vek::emulator::stimgen::PlayResult PlayData(const std::vector<uint8_t>& data) const
    {
        return Play(PlayerOf(setup), data, setup.dacBits);
    }
};

}  // namespace Vek::Usb::testing
