/*
 * Forwards object-API calls to the native digital-out stimulator, turning signed channel numbers
 * and API enumerations into the native types on the way. Calls pass through CallNative, mostly by
 * way of one macro. A pattern takes two steps: PrepareChannelData encodes points into a result
 * that owns the buffers, and SendChannelData later hands that result's words to a channel.
 */
#include "api/stimulation/DigOutStimulatorFunctionNet.h"

#include <limits>
#include <stdexcept>

#include "core/Status.h"

namespace Vek::Usb {
namespace {

// A channel number of the native commands (negative ones wrap far above
// 0xFFFF and are refused there).
uint32_t ChannelOf(int32_t channel) { return static_cast<uint32_t>(channel); }

}  // namespace

// Native() is evaluated inside the lambda, so its own failure also passes through CallNative.
// decltype(auto) keeps the exact return type, which lets one macro serve void commands and
// getters.
#define VEK_DIGOUT(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

void CDigOutStimulatorFunctionNet::ClearChannel(int32_t NrChannel) { VEK_DIGOUT(ClearChannel(ChannelOf(NrChannel))); }

CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData CDigOutStimulatorFunctionNet::PrepareChannelData(
    const std::vector<int32_t>& Amplitude, const std::vector<uint64_t>& Duration)
{
    // The native call takes one count for both arrays, so a shorter one would be read past its
    // end. Two empty arrays pass with count 0.
    if (Amplitude.size() != Duration.size())
        throw std::invalid_argument("Array Lengths do not match");
    CDigOutStimulatorFunction& function = Native();
    CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData result;
    CallNative([&] {
        if (Amplitude.size() > size_t(std::numeric_limits<int32_t>::max())) {
            // The return matters when the status is recorded without throwing: the caller then
            // gets the result as constructed.
            function.SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        uint32_t* words = nullptr;
        uint32_t bytes = 0;
        uint32_t* amplitude = nullptr;
        uint32_t count = 0;
        // The buffers belong to the result before the status can throw.
        struct Hand {
            // References let the destructor see what the native call wrote, not the nulls and
            // zeros present at construction.
            CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData& r;
            uint32_t*& words;
            uint32_t& bytes;
            uint32_t*& amplitude;
            uint32_t& count;
            // Runs on normal exit and during unwinding alike, so buffers allocated before a
            // failure still reach the result.
            ~Hand()
            {
                r.m_data = reinterpret_cast<uint8_t*>(words);
                r.m_length = int32_t(bytes);
                r.m_bytes = bytes;
                r.m_unrolledAmplitude = reinterpret_cast<int32_t*>(amplitude);
                r.m_unrolledCount = int32_t(count);
            }
        } hand{result, words, bytes, amplitude, count};
        function.PrepareChannelData(Amplitude.data(), Duration.data(), uint32_t(Amplitude.size()), &words, &bytes,
                                    &amplitude, &result.m_unrolledDuration, &count);
    });
    return result;
}

void CDigOutStimulatorFunctionNet::SendChannelData(int32_t NrChannel,
                                                   const CStimulusFunctionNet::StimulusDeviceDataAndUnrolledData& data)
{
    data.Check();
    // Undoes the byte cast made in PrepareChannelData; the size stays in bytes, so three words are
    // sent as 12.
    VEK_DIGOUT(SendChannelData(ChannelOf(NrChannel), reinterpret_cast<const uint32_t*>(data.m_data),
                               uint32_t(data.m_bytes)));
}

uint32_t CDigOutStimulatorFunctionNet::GetNumberOfChannels() { return VEK_DIGOUT(GetNumberOfChannels()); }

void CDigOutStimulatorFunctionNet::SetGlobalRepeat(int32_t NrChannel, bool repeat)
{
    VEK_DIGOUT(SetGlobalRepeat(ChannelOf(NrChannel), repeat));
}

bool CDigOutStimulatorFunctionNet::GetGlobalRepeat(int32_t NrChannel)
{
    return VEK_DIGOUT(GetGlobalRepeat(ChannelOf(NrChannel)));
}

void CDigOutStimulatorFunctionNet::SetStartTriggerSlope(int32_t NrChannel, DigitalStimulatorTriggerSlopeEnumNet Condition)
{
    VEK_DIGOUT(SetStartTriggerSlope(ChannelOf(NrChannel), static_cast<DigitalStimulatorTriggerSlopeEnum>(Condition)));
}

DigitalStimulatorTriggerSlopeEnumNet CDigOutStimulatorFunctionNet::GetStartTriggerSlope(int32_t NrChannel)
{
    return static_cast<DigitalStimulatorTriggerSlopeEnumNet>(VEK_DIGOUT(GetStartTriggerSlope(ChannelOf(NrChannel))));
}

void CDigOutStimulatorFunctionNet::SetStopTriggerSlope(int32_t NrChannel, DigitalStimulatorTriggerSlopeEnumNet Condition)
{
    VEK_DIGOUT(SetStopTriggerSlope(ChannelOf(NrChannel), static_cast<DigitalStimulatorTriggerSlopeEnum>(Condition)));
}

DigitalStimulatorTriggerSlopeEnumNet CDigOutStimulatorFunctionNet::GetStopTriggerSlope(int32_t NrChannel)
{
    return static_cast<DigitalStimulatorTriggerSlopeEnumNet>(VEK_DIGOUT(GetStopTriggerSlope(ChannelOf(NrChannel))));
}

}  // namespace Vek::Usb
