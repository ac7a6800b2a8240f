// The partner interface device: an MEA USB device (acquisition/mea/MeaDevice.h)
// of family 8000 that stimulates through an owned CStimulusFunction and has
// commands of its own (request 0x32, SerdoCommands.h): sample interval, ADC
// and DAC offsets (volatile and permanent), DAC idle values, digital in and
// out, user trigger, clipping, amplifier commands on its two amplifier
// buses, the audio-out DAC, a UART, daisy-chaining and the amplifiers'
// EEPROM pages.
//
// The stimulus function's multiplexed stream is opened by the connect hook;
// a device without a bulk OUT endpoint connects all the same (its stream
// stays closed, and sending on it records 0xE0100600). The disconnect hook
// and the destructor close the stream only when it is open, and throw
// nothing.
//
// Every method records its status (the device's status of last command) and
// throws CUsbException when exceptions are enabled, then returns the value
// read (0, false or an empty text after a failure). A channel or bus above
// 0xFFFF records 0xA010000D unsent.
//
// Contract: as CMeaUSBDevice's; each method blocks for its requests, the
// EEPROM page write for its whole sequence (status waits of at most 1000 ms
// on the library clock).
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/mea/MeaDevice.h"

class CStimulusFunction;

// The amplifier buses of the interface (sent as wIndex).
enum class Serdon_Mavik_Bus_Enum : uint32_t { A = 0, B = 1 };

class CSerdoDevice : public CMeaUSBDevice {
public:
    // Makes the owned stimulus function (std::bad_alloc without memory).
    CSerdoDevice();
    // Closes an open stream, then deletes the stimulus function.
    ~CSerdoDevice() override;

    DeviceEnum GetDeviceEnum() override;
    // Opens the multiplexed stream; its status does not fail the connect.
    uint32_t OnConnect() override;
    // Closes the stream when it is open, then stops what the acquisition
    // device runs.
    void OnDisconnect() override;

    CStimulusFunction* GetStimulusFunction() const { return m_stimulus; }

    void DummyCommand(uint32_t dummyParameter);
    uint32_t GetSampleInterval();
    void SetSampleInterval(uint32_t sampleInterval);
    int32_t GetAdcOffset(uint32_t adcChannel);
    void SetAdcOffset(uint32_t adcChannel, int32_t offset);
    void SetAdcOffsetPermanent(uint32_t channel);
    void ErasePermanentAdcOffset(uint32_t channel);
    uint32_t ReadClipping(Serdon_Mavik_Bus_Enum bus);
    uint16_t GetDigInState();
    void SetDigOutState(uint16_t digOutState);
    void SendCommand(Serdon_Mavik_Bus_Enum bus, uint16_t command);
    void SendCommands(Serdon_Mavik_Bus_Enum bus, const uint16_t* commands, uint32_t count);
    uint16_t GetDacqRunStatus();
    bool GetDacUseIdleValue(uint32_t dacChannel);
    void SetDacUseIdleValue(uint32_t dacChannel, bool useIdle);
    int32_t GetDacIdleValue(uint32_t dacChannel);
    void SetDacIdleValue(uint32_t dacChannel, int32_t idleValue);
    bool IsUserTriggerEnabled();
    void EnableUserTrigger(bool enable);
    int32_t GetDacOffset(uint32_t dacChannel);
    void SetDacOffset(uint32_t dacChannel, int32_t offset);
    void SetDacOffsetPermanent(uint32_t channel);
    void ErasePermanentDacOffset(uint32_t channel);
    // Both 0 after a failure; bytes not received read 0.
    void GetAudioOutDacParameter(uint32_t* frequency, uint32_t* amplification);
    void SetAudioOutDacParameter(uint32_t frequency, uint32_t amplification);
    // At most 512 characters.
    std::string ReadUARTData();
    void WriteUARTData(const std::string& commandString);
    uint32_t GetDaisyChainConnectionStatus();
    // At most 12 characters.
    std::string GetDaisyChainMasterSerialNumber();
    // The page into buffer (length bytes asked for); returned receives the
    // bytes delivered. A failing P3 sends no read.
    void GetEEpromPage(uint32_t eepromStartAddress, void* buffer, uint32_t length, uint32_t* returned,
                       Serdon_Mavik_Bus_Enum bus);
    void SetEEpromPage(uint32_t eepromStartAddress, const void* data, uint32_t length, Serdon_Mavik_Bus_Enum bus);

private:
    template <class T>
    T Read(uint32_t status, T value);

    CStimulusFunction* m_stimulus = nullptr;
};
