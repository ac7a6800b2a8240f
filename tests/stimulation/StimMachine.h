// An emulated machine of stimulus generators for the stimulation tests: the
// emulated kernel driver with stimulus-generator models plugged at will, the
// connect helpers, and the request log in a readable form.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "emulator/Firmware.h"
#include "emulator/kdriver/KernelDriver.h"
#include "emulator/stimgen/StimGenModel.h"

namespace vek::testing {

class StimMachine {
public:
    using Params = emulator::stimgen::StimGenParams;
    using Model = emulator::stimgen::StimGenModel;

    Model& Plug(const Params& params = {})
    {
        m_models.push_back(std::make_unique<Model>(params));
        EXPECT_TRUE(m_kd.Plug(m_models.back()->DevicePtr()));
        return *m_models.back();
    }
    Model& Plug(uint16_t product, const std::string& serial)
    {
        Params params;
        params.productId = product;
        params.serialNumber = serial;
        return Plug(params);
    }
    emulator::kdriver::KernelDriverMachine& Kd() { return m_kd; }

private:
    emulator::kdriver::KernelDriverMachine m_kd;
    std::vector<std::unique_ptr<Model>> m_models;
};

// One logged request as text: "OUT 0x29 v=169 i=0x2005 [03 00 00 00]" or
// "IN 0x29 v=72 i=0x0000 len=4"; a stalled request ends in " stall".
inline std::string Show(const emulator::LoggedRequest& r)
{
    char head[64];
    const bool in = r.direction == emulator::Direction::In;
    std::snprintf(head, sizeof head, "%s 0x%02X v=%u i=0x%04X", in ? "IN" : "OUT", r.request, r.value, r.index);
    std::string text = head;
    if (in) {
        text += " len=" + std::to_string(r.length);
    } else {
        text += " [";
        for (size_t k = 0; k < r.data.size(); ++k) {
            char byte[4];
            std::snprintf(byte, sizeof byte, k ? " %02X" : "%02X", r.data[k]);
            text += byte;
        }
        text += "]";
    }
    if (r.handshake != emulator::Handshake::Ack)
        text += " stall";
    return text;
}

// The device's vendor requests of stimulation (0x29) and trigger start and
// stop (0x18 / 0x19), as text, oldest first.
inline std::vector<std::string> StimRequests(const emulator::Firmware& fw)
{
    std::vector<std::string> out;
    for (const auto& r : fw.Log().Entries())
        if (r.request == 0x29 || r.request == 0x18 || r.request == 0x19)
            out.push_back(Show(r));
    return out;
}

// Expected entries in the same form.
inline std::string OutText(uint16_t value, uint16_t index, const std::vector<uint8_t>& data, uint8_t request = 0x29)
{
    emulator::LoggedRequest r;
    r.direction = emulator::Direction::Out;
    r.request = request;
    r.value = value;
    r.index = index;
    r.data = data;
    return Show(r);
}
inline std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(w >> (8 * i)));
    return out;
}
inline std::string Out32Text(uint16_t value, uint16_t index, std::initializer_list<uint32_t> words,
                             uint8_t request = 0x29)
{
    return OutText(value, index, Le32(words), request);
}
inline std::string InText(uint16_t value, uint16_t index, uint16_t length, bool stalled = false)
{
    emulator::LoggedRequest r;
    r.direction = emulator::Direction::In;
    r.request = 0x29;
    r.value = value;
    r.index = index;
    r.length = length;
    r.handshake = stalled ? emulator::Handshake::Stall : emulator::Handshake::Ack;
    return Show(r);
}

}  // namespace vek::testing
