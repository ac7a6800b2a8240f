// The rig of the wireless receiver tests: emulated MEA amplifiers with the
// wireless receiver on one machine, each connected through the object API's
// MEA device wrapper; the stimulator answers a slot's headstage gives to the
// stimulus commands (request 0x29) that the receiver tests need; headstage
// entries built from their fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/functions/wireless/VorlanFunctionNet.h"
#include "AmplifierRig.h"
#include "emulator/mea/WirelessReceiverModel.h"

namespace vek::testing::wireless {

using vek::emulator::mea::WirelessHeadstage;
using namespace vek::testing::amp;

// An entry of identifier, channel code, stimulation channel code, kind,
// variant bits and the motion-sensor bit.
constexpr uint32_t Entry(uint16_t id, uint32_t channelCode, uint32_t kind = 0, uint32_t stimCode = 0,
                         bool imu = false, uint32_t variantBits = 0)
{
    return uint32_t(id) | (channelCode & 15) << 16 | (stimCode & 3) << 20 | (variantBits & 3) << 22 |
           (kind & 15) << 24 | uint32_t(imu ? 1 : 0) << 28;
}

// A name of 21 bytes: the text, zeros after it.
inline std::string Name21(const std::string& text)
{
    std::string bytes = text.substr(0, 21);
    bytes.resize(21, '\0');
    return bytes;
}

// What a slot's headstage stimulator answers on request 0x29: the slot
// selection (208), DAC bits (50), time resolution (51; the output rate 70
// for the families that take their tick from it), channel 0's voltage
// record (48: mV, then the step in uV with bit 31) and current record (49:
// uA, then nA). Anything else stalls. The slot written last is kept.
class SlotStimulator {
public:
    struct Answers {
        uint32_t dacBits = 16;
        uint32_t timeNs = 40000;
        uint32_t voltageMv = 2000;
        uint32_t voltageStepUv = 0x80000000u | 100;
        uint32_t currentUa = 1500;
        uint32_t currentStepNa = 20;
    };

    explicit SlotStimulator(vek::emulator::Firmware& firmware) : m_firmware(firmware)
    {
        firmware.On(vek::emulator::RequestKey::In(0x29), [this](const auto& setup, auto) { return In(setup.value); });
        firmware.On(vek::emulator::RequestKey::Out(0x29), [this](const auto& setup, std::span<const uint8_t> data) {
            std::lock_guard lock(m_mutex);
            if (setup.value != 208 || data.size() != 4)
                return vek::emulator::ControlReply::Stall(0xE0100004);
            m_slot = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
            return vek::emulator::ControlReply::Ack();
        });
    }
    ~SlotStimulator()
    {
        m_firmware.On(vek::emulator::RequestKey::In(0x29), {});
        m_firmware.On(vek::emulator::RequestKey::Out(0x29), {});
    }

    // The answers of the headstage in a slot.
    void Set(uint32_t slot, Answers answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers[slot] = answers;
    }
    uint32_t Slot() const
    {
        std::lock_guard lock(m_mutex);
        return m_slot;
    }

private:
    vek::emulator::ControlReply In(uint16_t command)
    {
        std::lock_guard lock(m_mutex);
        const Answers a = m_answers.count(m_slot) ? m_answers.at(m_slot) : Answers{};
        switch (command) {
        case 50:
            return vek::emulator::ControlReply::Value(a.dacBits);
        case 51:
            return vek::emulator::ControlReply::Value(a.timeNs);
        case 70:
            return vek::emulator::ControlReply::Value(1000000000u / a.timeNs);
        case 48:
            return vek::emulator::ControlReply::Ack(Le<uint32_t>({a.voltageMv, a.voltageStepUv}));
        case 49:
            return vek::emulator::ControlReply::Ack(Le<uint32_t>({a.currentUa, a.currentStepNa}));
        default:
            return vek::emulator::ControlReply::Stall(0xE0100004);
        }
    }

    vek::emulator::Firmware& m_firmware;
    mutable std::mutex m_mutex;
    std::map<uint32_t, Answers> m_answers;
    uint32_t m_slot = 0;
};

// One emulated receiver, connected.
struct Receiver {
    std::string serial;
    std::unique_ptr<vek::emulator::mea::MeaDeviceModel> model;
    std::unique_ptr<vek::emulator::mea::WirelessReceiverModel> receiver;
    std::unique_ptr<SlotStimulator> stimulator;
    std::unique_ptr<Vek::Usb::CMeaUSBDeviceNet> device;

    vek::emulator::Firmware& Firmware() { return model->Device().GetFirmware(); }
    Vek::Usb::CVorlan_FunctionNet& Vorlan() { return device->Vorlan_FunctionNet(); }
};

// Receivers on one machine; the caches start empty.
class ReceiverRig {
public:
    ReceiverRig()
    {
        Vek::Usb::CVorlan_FunctionNet::ClearStimulusParametersCache();
        Vek::Usb::CVorlan_FunctionNet::ClearUserDefinedNameCache();
    }
    ~ReceiverRig()
    {
        Vek::Usb::CVorlan_FunctionNet::ClearStimulusParametersCache();
        Vek::Usb::CVorlan_FunctionNet::ClearUserDefinedNameCache();
    }

    // A new receiver with these headstages in range, connected (exceptions on).
    Receiver& Add(std::vector<WirelessHeadstage> headstages,
                  uint16_t productId = vek::emulator::mea::kMeaProductId)
    {
        auto r = std::make_unique<Receiver>();
        r->serial = UniqueSerial("RCV");
        r->model = std::make_unique<vek::emulator::mea::MeaDeviceModel>(
            r->serial, vek::emulator::mea::MeaLayout{16, 1, 2, 25000}, vek::emulator::isoch::Pacing::Stepped,
            productId);
        r->receiver = std::make_unique<vek::emulator::mea::WirelessReceiverModel>(*r->model);
        r->receiver->SetHeadstages(std::move(headstages));
        r->stimulator = std::make_unique<SlotStimulator>(r->Firmware());
        EXPECT_TRUE(r->model->Plug(machine));
        r->device = std::make_unique<Vek::Usb::CMeaUSBDeviceNet>();
        Vek::Usb::CVekUsbListNet list(Vek::Usb::DeviceEnumNet::VEK_MEA_DEVICE);
        bool connected = false;
        for (const auto& entry : list.GetUsbListEntries())
            if (entry.SerialNumber() == r->serial)
                connected = r->device->Connect(entry) == 0;
        EXPECT_TRUE(connected) << r->serial;
        receivers.push_back(std::move(r));
        return *receivers.back();
    }

    vek::emulator::kdriver::KernelDriverMachine machine;
    std::vector<std::unique_ptr<Receiver>> receivers;
};

}  // namespace vek::testing::wireless
