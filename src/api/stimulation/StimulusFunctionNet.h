// CStimulusFunctionNet: the object API of the stimulus function object
// (native CStimulusFunction, stimulation/StimulusFunction.h): prepares a
// stimulus for the device's generator family and builds sideband
// sequences, with the nested result objects that hold the native buffers.
//
// Failures: the array forms check their arguments before any native call
// (std::invalid_argument "Array Lengths do not match"). PrepareData records
// its status in the device; a failure throws CUsbExceptionNet while the
// device's exceptions are enabled, and otherwise returns what was built so
// far. CreateSideband returns its status through the device's
// ThrowCUsbExceptionNetOnError. A wrapper without its native function
// throws 0xE0100013.
//
// Lifetime: the result objects own the native buffers; Dispose (and the
// destructor) frees them, after which every property throws 0xE0100013.
// The device wrapper must outlive the function wrapper.
//
// Threads: every method runs on the caller's thread; PrepareData blocks for
// the parameter requests of the device; no events.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "api/functions/MeaFunctionsNet.h"
#include "api/stimulation/StimulationEnumsNet.h"
#include "api/stimulation/StimulusDataPointsNet.h"
#include "stimulation/StimulusFunction.h"

namespace Vek::Usb {

/// The stimulus operations of a device with a stimulator.
class CStimulusFunctionNet : public MeaFunctionNetBase<CStimulusFunction> {
public:
    /// A stimulus prepared for a device: the device data and the points
    /// with every loop unrolled, over the native buffers (move-only).
    class StimulusDeviceDataAndUnrolledData {
    public:
        /// An empty result (no device data, no unrolled points).
        StimulusDeviceDataAndUnrolledData() = default;
        /// Disposes the buffers.
        ~StimulusDeviceDataAndUnrolledData();
        /// Takes the other's buffers and copies; the other is then disposed.
        StimulusDeviceDataAndUnrolledData(StimulusDeviceDataAndUnrolledData&& other) noexcept;
        /// Disposes this result, then takes the other's buffers and copies.
        StimulusDeviceDataAndUnrolledData& operator=(StimulusDeviceDataAndUnrolledData&& other) noexcept;

        /// Frees the native buffers; a second call does nothing.
        void Dispose();
        /// A copy of every byte of the device data: words for the word
        /// families, and for the segment family the 16-byte records, the
        /// terminating one included, then the 4-byte repeat word. Empty when
        /// no device was reached.
        std::vector<uint8_t> DeviceData() const;
        /// The length the device's download takes: bytes for the word
        /// families, records (terminator included) for the segment family.
        int32_t DeviceDataLength() const;
        /// The unrolled points (copied on first use, then cached):
        /// amplitudes as given, sync words (zeros: no sync words are given
        /// here), durations in us.
        const std::vector<int32_t>& UnrolledAmplitude();
        const std::vector<uint32_t>& UnrolledSync();
        const std::vector<uint64_t>& UnrolledDuration();

        /// Internal: the native device data (null once disposed) and its
        /// download length.
        const uint8_t* NativeDeviceData() const { return m_data; }
        int32_t NativeDeviceDataLength() const { return m_length; }

    private:
        friend class CStimulusFunctionNet;
        void Check() const;
        void Take(StimulusDeviceDataAndUnrolledData& other);

        bool m_disposed = false;
        uint8_t* m_data = nullptr;
        int32_t m_length = 0;
        uint64_t m_bytes = 0;
        int32_t* m_unrolledAmplitude = nullptr;
        uint64_t* m_unrolledDuration = nullptr;
        int32_t m_unrolledCount = 0;
        std::optional<std::vector<int32_t>> m_amplitudeCopy;
        std::optional<std::vector<uint32_t>> m_syncCopy;
        std::optional<std::vector<uint64_t>> m_durationCopy;
    };

    /// A sideband sequence over the native buffers (move-only).
    class SidebandData {
    public:
        /// An empty sequence.
        SidebandData() = default;
        /// Disposes the buffers.
        ~SidebandData();
        /// Takes the other's buffers and copies; the other is then disposed.
        SidebandData(SidebandData&& other) noexcept;
        /// Disposes this sequence, then takes the other's buffers and copies.
        SidebandData& operator=(SidebandData&& other) noexcept;

        /// Frees the native buffers; a second call does nothing.
        void Dispose();
        /// The sideband words and their durations in us (loop markers have
        /// duration 0), copied on first use, then cached.
        const std::vector<int32_t>& Sideband();
        const std::vector<uint64_t>& Duration();

    private:
        friend class CStimulusFunctionNet;
        void Check() const;
        void Take(SidebandData& other);

        bool m_disposed = false;
        int32_t* m_sideband = nullptr;
        uint64_t* m_duration = nullptr;
        int32_t m_count = 0;
        std::optional<std::vector<int32_t>> m_sidebandCopy;
        std::optional<std::vector<uint64_t>> m_durationCopy;
    };

    /// A new native stimulus function on the device's native object (a
    /// device wrapper without one gives a function without a device, which
    /// only unrolls).
    explicit CStimulusFunctionNet(CVekUsbNet& device) : MeaFunctionNetBase(device) {}
    /// Adopts the container's function (a CStimulusFunction).
    CStimulusFunctionNet(CVekUsbNet& device, CVekUsbFunctionPointerContainer container)
        : MeaFunctionNetBase(device, container)
    {
    }

    /// Prepares the points for the channel (0-65535) and destination of the
    /// device's generator: reads the DAC resolution, the range record and
    /// the family's parameters (time resolution, zero code, polarity, boost
    /// pre-time), then encodes. A device that is not connected gives the
    /// unrolled points alone. Statuses as StimGen_PrepareData's
    /// (stimulation/transport/StimGenEncodings.h).
    StimulusDeviceDataAndUnrolledData PrepareData(int32_t channel, StimulusDataPointsNet& points,
                                                  PVG_DestinationEnumNet destType);
    /// The same from arrays of amplitudes and durations (us) of equal
    /// length; std::invalid_argument "Array Lengths do not match" otherwise,
    /// before any native call.
    StimulusDeviceDataAndUnrolledData PrepareData(int32_t channel, const std::vector<int32_t>& amplitude,
                                                  const std::vector<uint64_t>& duration,
                                                  PVG_DestinationEnumNet destType);
    /// The sideband of a stimulus-active list (see StimGen_CreateSideband):
    /// StimulusActive and Duration (us) of equal length, Syncout empty or of
    /// the same length (std::invalid_argument "Array Lengths do not match"
    /// otherwise); hold times of bits 0x1, 0x8 and 0x10 in us.
    SidebandData CreateSideband(const std::vector<int32_t>& StimulusActive, const std::vector<int32_t>& Syncout,
                                const std::vector<uint64_t>& Duration, uint32_t Bit0Time, uint32_t Bit3Time,
                                uint32_t Bit4Time);
};

}  // namespace Vek::Usb
