// Emulated generators of each encoding family, set up with the parameters
// StimGen_PrepareData reads, and a call of it that copies every output and
// frees the buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stimulation/NativeRig.h"
#include "stimulation/StimMachine.h"
#include "stimulation/transport/StimGenEncodings.h"

namespace vek::testing {

// Parameters of an emulated generator (the model answers each command).
struct GenSetup {
    uint16_t product = 0xC5A0;
    std::string serial = "GEN";
    uint32_t dacBits = 15;                         // command 50
    std::optional<uint32_t> outputRate;            // command 70 (block and classic families)
    std::optional<uint32_t> timeResolutionNs;      // command 51 (segment family)
    uint32_t boostPreTimeNs = 0;                   // command 52
    std::optional<uint32_t> zeroCode;              // command 54
    uint32_t unipolar = 0;                         // command 55, channel 0
    uint32_t voltageRangeMilliVolt = 1000;         // command 48, channel 0
    uint32_t voltageSteps = 1000;
    uint32_t currentRangeMicroAmp = 1000;          // command 49, channel 0
    uint32_t currentSteps = 1000;
};

inline void Configure(StimMachine::Model& model, const GenSetup& s)
{
    model.SetValue(50, 0, s.dacBits);
    if (s.outputRate)
        model.SetValue(70, 0, *s.outputRate);
    if (s.timeResolutionNs)
        model.SetValue(51, 0, *s.timeResolutionNs);
    model.SetValue(52, 0, s.boostPreTimeNs);
    if (s.zeroCode)
        model.SetValue(54, 0, *s.zeroCode);
    model.SetValue(55, 0, s.unipolar);
    // Resolutions in uV (bit 31) and nA; the steps word says the steps.
    model.SetVoltageRange(0, s.voltageRangeMilliVolt, 0x80000001, s.voltageSteps);
    model.SetCurrentRange(0, s.currentRangeMicroAmp, 1, s.currentSteps);
}

inline GenSetup ListGen() { return GenSetup{}; }
inline GenSetup BlockGen()
{
    GenSetup s;
    s.product = 0xC544;
    s.outputRate = 50000;  // 20 us ticks
    s.zeroCode = 32768;
    return s;
}
inline GenSetup ClassicGen()
{
    GenSetup s;
    s.product = 0xC240;
    return s;
}
inline GenSetup SegmentGen()
{
    GenSetup s;
    s.product = 0xC588;
    s.timeResolutionNs = 1000;  // 1 us ticks
    return s;
}

// Everything StimGen_PrepareData handed out, copied.
struct Prepared {
    uint32_t status = 0;
    std::vector<uint8_t> data;
    int32_t length = 0;
    std::vector<int32_t> amplitude;
    std::vector<uint32_t> sync;
    std::vector<uint64_t> duration;

    std::vector<uint32_t> Words32() const
    {
        std::vector<uint32_t> w(data.size() / 4);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 | uint32_t(data[4 * i + 2]) << 16 |
                   uint32_t(data[4 * i + 3]) << 24;
        return w;
    }
    std::vector<uint16_t> Words16() const
    {
        std::vector<uint16_t> w(data.size() / 2);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
        return w;
    }
};

struct PointList {
    std::vector<int32_t> amplitude;
    std::vector<uint64_t> duration;
    std::vector<uint32_t> sync;  // empty: none

    PointList& Add(int32_t a, uint64_t d, uint32_t s = 0)
    {
        amplitude.push_back(a);
        duration.push_back(d);
        sync.push_back(s);
        return *this;
    }
};

// StimGen_PrepareData with every output; the buffers are freed after the copy.
inline Prepared PrepareNative(vekusb_hal_device_t* device, const PointList& points, PVG_DestinationEnum destination,
                              uint32_t repeat = 0, bool withSync = false, bool unrolled = true)
{
    Prepared out;
    uint8_t* data = nullptr;
    int32_t* amplitude = nullptr;
    uint32_t* sync = nullptr;
    uint64_t* duration = nullptr;
    int32_t count = 0;
    uint64_t bytes = 0;
    out.status = StimGen_PrepareData(device, 0, points.amplitude.data(), withSync ? points.sync.data() : nullptr,
                                     points.duration.data(), int32_t(points.amplitude.size()), destination, repeat,
                                     &data, &out.length, unrolled ? &amplitude : nullptr, &sync, &duration, &count,
                                     &bytes);
    if (data)
        out.data.assign(data, data + bytes);
    if (amplitude)
        out.amplitude.assign(amplitude, amplitude + count);
    if (sync)
        out.sync.assign(sync, sync + count);
    if (duration)
        out.duration.assign(duration, duration + count);
    StimGen_FreePreparedData(&data, &amplitude, &sync, &duration);
    return out;
}

// A generator plugged into the machine and connected natively.
class NativeGen {
public:
    NativeGen(StimMachine& machine, const GenSetup& setup) : m_setup(setup)
    {
        StimMachine::Params params;
        params.productId = setup.product;
        params.serialNumber = setup.serial;
        m_model = &machine.Plug(params);
        Configure(*m_model, setup);
        m_device = ConnectNative(setup.serial);
        if (m_model)
            m_model->Fw().Log().Clear();
    }
    vekusb_hal_device_t* Handle() const { return m_device ? m_device->GetDeviceHandle() : nullptr; }
    StimMachine::Model& Model() const { return *m_model; }

private:
    GenSetup m_setup;
    StimMachine::Model* m_model = nullptr;
    std::unique_ptr<CTavricBasic> m_device;
};

}  // namespace vek::testing
