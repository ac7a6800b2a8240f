/*
 * Owns one native point list and passes loops and points on to it through Native(), which throws
 * once the list is disposed. Opening and closing loops also runs inside CallNative, while Add and
 * the two reads call the list directly.
 */
#include "api/stimulation/StimulusDataPointsNet.h"

#include "api/core/UsbExceptionNet.h"
#include "core/Status.h"

using Vek::Usb::CallNative;

StimulusDataPointsNet::StimulusDataPointsNet() : m_pStimulusDataPoints(new StimulusDataPoints) {}

StimulusDataPointsNet::~StimulusDataPointsNet() { Dispose(); }

void StimulusDataPointsNet::Dispose()
{
    delete m_pStimulusDataPoints;
    // Null marks the list as disposed and makes the destructor's later Dispose() harmless.
    m_pStimulusDataPoints = nullptr;
}

StimulusDataPoints& StimulusDataPointsNet::Native() const
{
    if (!m_pStimulusDataPoints)
        throw Vek::Usb::CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *m_pStimulusDataPoints;
}

void StimulusDataPointsNet::BeginLoop(uint32_t iterations)
{
    CallNative([&] { Native().BeginLoop(iterations); });
}

void StimulusDataPointsNet::EndLoop()
{
    CallNative([&] { Native().EndLoop(); });
}

void StimulusDataPointsNet::Add(int32_t amplitude, uint64_t duration) { Native().Add(amplitude, duration); }

std::vector<int32_t> StimulusDataPointsNet::GetAmplitudes() { return Native().GetAmplitudes(); }

std::vector<uint64_t> StimulusDataPointsNet::GetDurations() { return Native().GetDurations(); }
