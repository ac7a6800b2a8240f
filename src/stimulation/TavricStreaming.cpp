/*
 * Drives a stimulus generator in streaming mode through an engine object that holds the data
 * queues and runs the transfer loop. Connecting selects the streaming configuration and mode but
 * starts no loop; the caller sets up triggers, queues data and calls StartLoop. Trigger and
 * capacity commands record their status, while queue, counter and loop calls return the engine's
 * result directly. Disconnecting stops the loop and puts the device back into download mode. The
 * engine outlives connections and is destroyed with the object.
 */
#include "stimulation/TavricStreaming.h"

#include <new>

#include "core/Trace.h"
#include "stimulation/transport/StimGenCommands.h"
#include "stimulation/transport/StimGenDownload.h"
#include "stimulation/transport/StimGenIdentity.h"

CTavricStreaming::CTavricStreaming(uint32_t ringbuffer_size, uint32_t monitorLength, TavricDataCallback data,
                                   TavricErrorCallback error, void* context)
    : m_engine(TavricStreaming_Create(ringbuffer_size, monitorLength, data, error, context))
{
    if (!m_engine)
        throw std::bad_alloc();
}

CTavricStreaming::~CTavricStreaming()
{
    // Here the disconnect still runs this class's hook (stop, download mode).
    if (IsConnected())
        Disconnect();
    TavricStreaming_Destroy(GetDeviceHandle(), m_engine);
}

uint32_t CTavricStreaming::OnConnect()
{
    vekusb_hal_device_t* device = GetDeviceHandle();
    // As in the download class, with exceptions off a failure is only recorded: the mode select
    // still runs and the hook returns 0.
    Record(StimGen_EnsureStreamingConfiguration(device));
    Record(StimGen_SelectStreamingMode(device));
    return 0;
}

void CTavricStreaming::OnDisconnect()
{
    vekusb_hal_device_t* device = GetDeviceHandle();
    // The loop goes before the device is reconfigured under it.
    TavricStreaming_StopLoop(device, m_engine);
    // Failures are traced, not recorded: Record may throw, and this hook also runs from the
    // destructor, where an escaping exception would end the program. The mode select below is
    // tried even if this step fails.
    if (const uint32_t s = StimGen_EnsureDownloadConfiguration(device))
        VekUsb_Trace("CTavricStreaming: download configuration at disconnect failed: 0x%08x\n", s);
    if (const uint32_t s = StimGen_SelectDownloadMode(device))
        VekUsb_Trace("CTavricStreaming: download mode at disconnect failed: 0x%08x\n", s);
}

void CTavricStreaming::Init(TavricDataCallback data, TavricErrorCallback error, void* context)
{
    TavricStreaming_Init(m_engine, data, error, context);
}

void CTavricStreaming::SetupTrigger(uint32_t n, const uint32_t* channelmap, const uint32_t* syncoutmap,
                                    const uint32_t* digoutmap, const uint32_t* autostart,
                                    const uint32_t* callback_threshold)
{
    // Takes the engine as well as the device, unlike GetTrigger, which asks the device alone and
    // has no output for callback_threshold.
    Record(TavricStreaming_SetupTrigger(GetDeviceHandle(), m_engine, n, channelmap, syncoutmap, digoutmap, autostart,
                                        callback_threshold));
}

void CTavricStreaming::GetTrigger(uint32_t n, uint32_t* channelmap, uint32_t* syncoutmap, uint32_t* digoutmap,
                                  uint32_t* autostart)
{
    // The last null skips the repeat field, which only the download class reads.
    Record(StimGen_GetTrigger(GetDeviceHandle(), n, channelmap, syncoutmap, digoutmap, autostart, nullptr));
}

void CTavricStreaming::SetCapacity(uint32_t n, const uint32_t* dwTriggerCapacity)
{
    Record(StimGen_SetCapacity(GetDeviceHandle(), n, dwTriggerCapacity));
}

void CTavricStreaming::GetCapacity(uint32_t n, uint32_t* dwTriggerCapacity)
{
    // The array comes before the count here, the reverse of StimGen_SetCapacity.
    Record(StimGen_GetCapacity(GetDeviceHandle(), dwTriggerCapacity, n, nullptr));
}

void CTavricStreaming::EnableContinousMode() { Record(StimGen_EnableContinousMode(GetDeviceHandle())); }
void CTavricStreaming::DisableContinousMode() { Record(StimGen_DisableContinousMode(GetDeviceHandle())); }

uint32_t CTavricStreaming::EnqueueData(uint32_t channel, const int16_t* data, uint32_t count)
{
    // Works on the engine's queue without the device handle. Nothing is recorded, so the caller
    // must check the returned value.
    return TavricStreaming_EnqueueData(m_engine, channel, data, count);
}

uint32_t CTavricStreaming::EnqueueSyncout(uint32_t channel, const uint16_t* data, uint32_t count)
{
    return TavricStreaming_EnqueueSyncout(m_engine, channel, data, count);
}

uint32_t CTavricStreaming::GetDataQueueSpace(uint32_t channel)
{
    return TavricStreaming_GetDataQueueSpace(m_engine, channel);
}

uint32_t CTavricStreaming::GetSyncoutQueueSpace(uint32_t channel)
{
    return TavricStreaming_GetSyncoutQueueSpace(m_engine, channel);
}

uint32_t CTavricStreaming::GetCurrentRate(uint32_t trigger) { return TavricStreaming_GetCurrentRate(m_engine, trigger); }
uint32_t CTavricStreaming::GetFramesBuffered(uint32_t trigger)
{
    return TavricStreaming_GetFramesBuffered(m_engine, trigger);
}
uint32_t CTavricStreaming::GetFramesDone() { return TavricStreaming_GetFramesDone(m_engine); }

uint32_t CTavricStreaming::StartLoop() { return TavricStreaming_StartLoop(GetDeviceHandle(), m_engine); }
// OnDisconnect makes the same call, so a loop stopped here gets a second stop at disconnect.
uint32_t CTavricStreaming::StopLoop() { return TavricStreaming_StopLoop(GetDeviceHandle(), m_engine); }
