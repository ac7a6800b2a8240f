// CStimulusFunction: the stimulus operations of the command library as a
// function object of any connected device with a stimulator: it prepares
// stimulus data for the device's family (StimGenEncodings.h) and downloads
// it (StimGenDownload.h), sets up, starts and stops triggers, reads the
// stimulator's ranges and memory, streams multiplexed data to the device's
// first bulk OUT endpoint, builds sideband sequences and owns a stimulus
// status poll (PvgStatusPollLoop.h).
//
// Failures: the operations record their status through the parent device
// (CVekUsbFunction::SetStatusAndThrow: CUsbException when the parent's
// exceptions are enabled; without a parent a failure always throws);
// getters answer 0 (false) after a failure. PrepareData sets its outputs
// before the status is recorded, so whatever was built is the caller's to
// free with FreePrepareData even when it throws. Without a device handle (a
// parent that is not connected) PrepareData only unrolls the points.
// CreateSideband and OpenMultiplexedStream return their status and record
// nothing; the poll operations return nothing and record nothing. Channels
// are 0-65535 (others record 0xA010000D).
//
// The poll runs from StartPoll until StopPoll; a disconnect of the parent
// stops it (the device it reads goes) and the next connect starts it again
// while StartPoll stands. The multiplexed stream's pipe is open from
// OpenMultiplexedStream until CloseMultiplexedStream, and is closed when the
// parent disconnects.
//
// Contract: as CVekUsbFunction's; the operations block for their requests;
// the poll's callbacks run on its worker thread (CPvgStatusPollLoop) and may
// disconnect or destroy the parent. The stream operations come from one
// thread at a time.
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "stimulation/transport/PvgStatusPollLoop.h"
#include "stimulation/transport/StimGenTypes.h"
#include "stimulation/transport/StimulusDataPoints.h"

class CStimulusFunction : public CVekUsbFunction {
public:
    // Registers with the device (null: a function without a parent) and
    // makes the status poll (std::bad_alloc without memory).
    explicit CStimulusFunction(CVekUsb* device);
    // Stops and releases the poll, closes the stream, unregisters.
    ~CStimulusFunction() override;

    // Starts the poll again after a disconnect while StartPoll stands.
    uint32_t OnConnect() override;
    // Stops the poll and closes the stream.
    void OnDisconnect() override;

    // ---- status poll ----
    // The callbacks of the owned poll (no window).
    void InitStatusPoll(CPvgStatusPollLoop::StatusCallback status, CPvgStatusPollLoop::ValuesCallback values,
                        void* context);
    // Starts the poll on the parent's device (nothing before InitStatusPoll
    // or while not connected); StopPoll stops it.
    void StartPoll();
    void StopPoll();
    void ForceStatusEvent();
    CPvgStatusPollLoop* GetStatusPoll() const { return m_poll; }

    // StimGen_PrepareData with the list's amplitudes, durations and count, no
    // sync words and repeat 0. dataBytes (optional) receives the byte size
    // of the device data (length counts records for the segment family).
    // A list of more than 2^31 - 1 points records 0xA010000D; a null list
    // 0xE0100300.
    // Returns the recorded status (when it did not throw).
    uint32_t PrepareData(int32_t channel, const StimulusDataPoints* points, PVG_DestinationEnum destination,
                         uint8_t** data, int32_t* length, int32_t** unrolledAmplitude, uint64_t** unrolledDuration,
                         int32_t* unrolledCount, uint64_t* dataBytes = nullptr);
    // The same from arrays of count points.
    uint32_t PrepareData(int32_t channel, const int32_t* amplitude, const uint64_t* duration, int32_t count,
                         PVG_DestinationEnum destination, uint8_t** data, int32_t* length, int32_t** unrolledAmplitude,
                         uint64_t** unrolledDuration, int32_t* unrolledCount, uint64_t* dataBytes = nullptr);

    // Free what PrepareData and CreateSideband handed out and null the
    // pointers (each may be null or point to null).
    static void FreePrepareData(uint8_t** data, int32_t** unrolledAmplitude, uint32_t** unrolledSync,
                                uint64_t** unrolledDuration);
    static void FreeSideband(int32_t** sideband, uint64_t** duration);

    // Replaces the channel's data with prepared data (length in records for
    // the segment family, bytes for the others); the Clear form adds to it
    // when doClear is false.
    void SendPreparedData(int32_t channel, const uint8_t* data, int32_t length, PVG_DestinationEnum destination);
    void ClearChannel_SendPreparedData(int32_t channel, const uint8_t* data, int32_t length,
                                       PVG_DestinationEnum destination, bool doClear);
    // The same from a byte count checked against the family's form
    // (StimGen_ClearChannel_SendPreparedBytes).
    void ClearChannel_SendPreparedBytes(int32_t channel, const uint8_t* data, uint64_t bytes,
                                        PVG_DestinationEnum destination, bool doClear);
    void ClearChannelData(int32_t channel);
    void ClearSyncData(int32_t channel);

    // ---- triggers and queries ----
    void SendStart(uint32_t triggermap);
    void SendStop(uint32_t triggermap, int32_t options);
    // Trigger records with digital-out map and autostart 0.
    void SetupTrigger(uint32_t first_trigger, uint32_t n, const uint32_t* channelmap, const uint32_t* syncoutmap,
                      const uint32_t* repeat);
    void SetupTriggerSingle(uint32_t trigger, uint32_t channelmap, uint32_t syncoutmap, uint32_t repeat);
    uint32_t GetDACResolution();
    bool GetOutputIsUnipolar(uint32_t channel);
    int32_t GetVoltageRangeInMicroVolt(uint32_t channel);
    int32_t GetVoltageResolutionInMicroVolt(uint32_t channel);
    int32_t GetCurrentRangeInNanoAmp(uint32_t channel);
    int32_t GetCurrentResolutionInNanoAmp(uint32_t channel);
    int32_t GetCurrentResolutionInPicoAmp(uint32_t channel);
    uint32_t GetTotalMemory();
    uint32_t GetAvailableMemory();
    uint32_t GetNumberOfAnalogChannels();

    // ---- the multiplexed stream ----
    // Opens a pipe on the first bulk OUT endpoint (0xA0100011: none; a pipe
    // open already is closed first); returns the status.
    uint32_t OpenMultiplexedStream();
    // count words in one transfer (no pipe: 0xE0100600).
    void SendMultiplexedData(const uint16_t* data, int32_t count);
    void CloseMultiplexedStream();
    // Whether OpenMultiplexedStream's pipe is open (nothing is sent).
    bool IsMultiplexedStreamOpen() const { return m_pipe != nullptr; }
    void ClearMultiplexedData();
    uint32_t GetMultiplexedDataChannelsInBlock();

    // StimGen_CreateSideband over count points; returns its status.
    uint32_t CreateSideband(const int32_t* StimulusActive, const int32_t* Syncout, const uint64_t* Duration,
                            int32_t count, int32_t** sideband, uint64_t** duration, int32_t* sidebandCount,
                            uint32_t Bit0Time, uint32_t Bit3Time, uint32_t Bit4Time);

private:
    // Records the status; true when it is 0.
    bool Record(uint32_t status);
    // A channel within 0-65535, else records 0xA010000D.
    bool Channel(int32_t channel);

    vekusb_hal_pipe_t* m_pipe = nullptr;
    CPvgStatusPollLoop* m_poll = nullptr;
    bool m_pollWanted = false;
};
