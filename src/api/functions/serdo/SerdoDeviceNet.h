/// @file
/// The object API of the partner interface device: CSerdoDeviceNet (family
/// 8000), an MEA acquisition device that stimulates, over the native
/// CSerdoDevice (functions/serdo/SerdoDevice.h), with the amplifier buses
/// Serdon_Mavik_Bus_EnumNet.
///
/// Failures: every method records its status on the device and throws
/// CUsbExceptionNet when the device's exceptions are enabled; otherwise
/// GetStatusOfLastCommand() holds it and a read returns 0 (false, an empty
/// text or array). A channel above 0xFFFF fails with 0xA010000D, a page or
/// text of more than 65535 bytes with 0xE0100300, both unsent. Without a
/// native device every method throws 0xE0100013.
///
/// Stream: connecting opens the multiplexed stream of the device's own
/// stimulus function (through its first bulk OUT endpoint); a device
/// without one connects and acquires all the same. StimulusFunction is a
/// second stimulus function of the device, with a stream of its own.
///
/// Contract: the frame's (api/core/VekUsbNet.h); every method runs on the
/// caller's thread and blocks for its requests (an EEPROM page write also
/// for the amplifier's busy time, at most 1000 ms on the library clock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/acquisition/MeaDeviceNet.h"
#include "api/stimulation/StimulusFunctionNet.h"
#include "functions/serdo/SerdoDevice.h"

namespace Vek::Usb {

/// The amplifier buses of the interface (sent as wIndex).
enum class Serdon_Mavik_Bus_EnumNet : uint32_t {
    A = static_cast<uint32_t>(::Serdon_Mavik_Bus_Enum::A),  ///< bus A (wIndex 0)
    B = static_cast<uint32_t>(::Serdon_Mavik_Bus_Enum::B),  ///< bus B (wIndex 1)
};

/// The partner interface device: acquisition as every MEA USB device,
/// stimulation through its stimulus functions, and its own commands
/// (request 0x32, wValue the operation).
class CSerdoDeviceNet : public CMeaUSBDeviceNet {
public:
    /// A new native device (with its own stimulus function and the MEA
    /// function objects), then a second stimulus function, StimulusFunction().
    CSerdoDeviceNet();
    /// Disposes.
    ~CSerdoDeviceNet() override;

    /// Disposes StimulusFunction, then the device; a second call does nothing.
    void Dispose() override;

    /// The stimulus function this wrapper made.
    CStimulusFunctionNet& StimulusFunction() { return *m_stimulus; }
    /// The native device; null once disposed.
    CSerdoDevice* pSerdo() const { return dynamic_cast<CSerdoDevice*>(m_pVekUsb); }

    /// Sends the parameter (wValue 1).
    void DummyCommand(uint32_t dummyParameter);
    /// Writes an amplifier EEPROM page of the bus: the whole array at the
    /// start address (packets P1, P2, the page, P4, the busy wait, P5).
    void SetEEpromPage(uint32_t EEpromStartAddress, const std::vector<int8_t>& EEpromData,
                       Serdon_Mavik_Bus_EnumNet bus);
    /// Reads length bytes of a page of the bus (P3, then the page); cut to
    /// the bytes the device returned.
    std::vector<int8_t> GetEEpromPage(uint32_t EEpromStartAddress, int32_t length, Serdon_Mavik_Bus_EnumNet bus);
    /// The sample interval (wValue 3).
    void SetSampleInterval(uint32_t SampleInterval);
    uint32_t GetSampleInterval();
    /// An ADC channel's offset (wValue 6, wIndex the channel).
    void SetAdcOffset(uint32_t AdcChannel, int32_t Offset);
    int32_t GetAdcOffset(uint32_t AdcChannel);
    /// Stores the channel's ADC offset permanently (17) or erases it (18).
    void SetAdcOffsetPermanent(uint32_t channel);
    void ErasePermanentAdcOffset(uint32_t channel);
    /// The clipping word of the bus (wValue 7).
    uint32_t ReadClipping(Serdon_Mavik_Bus_EnumNet bus);
    /// Digital out (wValue 8, 2 bytes) and digital in.
    void SetDigOutState(uint16_t DigOutState);
    uint16_t GetDigInState();
    /// One command (2 bytes) or the whole array to the amplifiers of the bus (wValue 9).
    void SendCommand(Serdon_Mavik_Bus_EnumNet bus, uint16_t command);
    void SendCommands(Serdon_Mavik_Bus_EnumNet bus, const std::vector<uint16_t>& commands);
    /// The acquisition run status (wValue 10, 2 bytes).
    uint16_t GetDacqRunStatus();
    /// Whether a DAC channel puts out its idle value (13), and the value (14).
    void SetDacUseIdleValue(uint32_t DacChannel, bool UseIdle);
    bool GetDacUseIdleValue(uint32_t DacChannel);
    void SetDacIdleValue(uint32_t DacChannel, int32_t IdleValue);
    int32_t GetDacIdleValue(uint32_t DacChannel);
    /// The user trigger (wValue 15).
    void EnableUserTrigger(bool enable);
    bool IsUserTriggerEnabled();
    /// A DAC channel's offset (16), stored permanently (19) or erased (20).
    void SetDacOffset(uint32_t DacChannel, int32_t Offset);
    int32_t GetDacOffset(uint32_t DacChannel);
    void SetDacOffsetPermanent(uint32_t channel);
    void ErasePermanentDacOffset(uint32_t channel);
    /// The audio-out DAC (wValue 21, 8 bytes); bytes not received read 0.
    void SetAudioOutDacParameter(uint32_t Frequency, uint32_t Amplification);
    void GetAudioOutDacParameter(uint32_t& Frequency, uint32_t& Amplification);
    /// The UART's text (wValue 22): at most 512 characters, up to the first zero byte.
    std::string ReadUARTData();
    /// Sends the text's bytes (an 8-bit copy, up to its first zero character).
    void WriteUARTData(const std::string& commandString);
    /// The daisy-chain connection status (23) and the master's serial
    /// number (24: at most 12 characters).
    uint32_t GetDaisyChainConnectionStatus();
    std::string GetDaisyChainMasterSerialNumber();

private:
    CSerdoDevice& Serdo() const;

    std::unique_ptr<CStimulusFunctionNet> m_stimulus;
};

}  // namespace Vek::Usb
