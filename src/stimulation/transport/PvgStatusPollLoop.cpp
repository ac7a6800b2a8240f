/*
 * Turns trigger status packets into trigger states, for one reply through
 * StimGen_DecodeTriggerStatus or continuously through a polling loop. A packet opens with bit
 * masks for triggers 0-7, followed by length-prefixed records that both paths read with the same
 * walk. In the loop, callbacks are set first, then Start hands the poller a static callback that
 * leads each packet to OnStatusData, which compares it with the previous one and reports
 * differences. m_pollerMutex guards the poller pointer and m_callbackMutex the callbacks; neither
 * is held while a poller is stopped or a handler runs. The flat functions at the end wrap the
 * class for callers that hold a plain pointer.
 */
#include "stimulation/transport/PvgStatusPollLoop.h"

#include <algorithm>
#include <new>

#include "core/Status.h"
#include "core/statuspoll/StatusPollLoop.h"

namespace {

constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kRecordHeader = 2;
constexpr uint32_t kFirstRecordTriggers = 8;
constexpr uint32_t kTriggerStatusSize = 64;

enum RecordType : uint8_t {
    kValues = 1,
    kTemperature = 2,
    kPlateState = 3,
    kSwitchState = 4,
    kTriggerStates = 5,
    kOvercurrent = 7,
};

// One record as it arrived: its type and the data bytes of it that lie
// within the packet.
struct Record {
    // The data pointer refers into the packet itself, so a Record is usable only as long as that
    // packet is.
    uint8_t type = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Walks the records from offset 4; false ends the walk (a length below 2 or
// the end of the packet).
class RecordWalk {
public:
    RecordWalk(const uint8_t* packet, uint32_t length) : m_packet(packet), m_length(length) {}

    // A record's length byte counts its two header bytes, so a length of 2 is an empty record and
    // anything less would stall the walk or underflow the size.
    bool Next(Record& record)
    {
        if (m_offset + kRecordHeader > m_length)
            return false;
        const uint32_t length = m_packet[m_offset];
        if (length < kRecordHeader)
            return false;
        record.type = m_packet[m_offset + 1];
        record.data = m_packet + m_offset + kRecordHeader;
        // A record cut off by the packet end is handed out shortened: with 10 bytes in the packet,
        // offset 6 and length 8, the size is min(8, 4) - 2 = 2. The offset then becomes 14, which
        // ends the walk at the next call.
        record.size = std::min(length, m_length - m_offset) - kRecordHeader;
        m_offset += length;
        return true;
    }

private:
    const uint8_t* m_packet;
    uint32_t m_length;
    uint32_t m_offset = kHeaderBytes;
};

// Bits 0, 1 and 2 are running, finished and armed; bit 3 has no influence on the state.
uint32_t Nibble(uint8_t bits)
{
    return CPvgStatusPollLoop::GetTriggerState((bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0);
}

}  // namespace

// The order of the tests is the priority when several flags are set: finished wins over running,
// running over armed. Running and armed together therefore give 1, not 3.
uint32_t CPvgStatusPollLoop::GetTriggerState(bool running, bool finished, bool armed)
{
    if (finished)
        return 2;
    if (running)
        return 1;
    if (armed)
        return 3;
    return 0;
}

// Fills the result afresh on each call and keeps no state between calls. A null or empty reply
// gives eight triggers in state 0.
void StimGen_DecodeTriggerStatus(const uint8_t* reply, uint32_t received, _pvgstatus_t* result)
{
    if (!result)
        return;
    *result = _pvgstatus_t{};
    result->TriggerCount = kFirstRecordTriggers;
    if (!reply)
        received = 0;
    received = std::min(received, kTriggerStatusSize);
    for (uint32_t n = 0; n < kFirstRecordTriggers; ++n) {
        // A mask byte beyond the received length reads as 0, so a two-byte reply still yields the
        // running and finished flags.
        const auto bit = [&](uint32_t byte) { return byte < received && (reply[byte] >> n & 1) != 0; };
        result->TiggerStatus[n] = CPvgStatusPollLoop::GetTriggerState(bit(0), bit(1), bit(2));
    }
    if (received <= kHeaderBytes)
        return;
    RecordWalk walk(reply, received);
    Record r;
    while (walk.Next(r)) {
        if (r.type != kTriggerStates)
            continue;
        for (uint32_t i = 0; i < std::min(r.size, kPvgMaxTriggerBytes); ++i) {
            // Each data byte adds two triggers, so room for both is checked before either is
            // written.
            if (result->TriggerCount + 2 > kPvgMaxTriggers)
                return;
            result->TiggerStatus[result->TriggerCount++] = Nibble(r.data[i] & 0x0F);
            result->TiggerStatus[result->TriggerCount++] = Nibble(r.data[i] >> 4);
        }
    }
}

// ---- CPvgStatusPollLoop ----

CPvgStatusPollLoop::CPvgStatusPollLoop() = default;

// The lock is released before Stop, which takes the same mutex again.
CPvgStatusPollLoop::~CPvgStatusPollLoop()
{
    bool running = false;
    {
        std::lock_guard lock(m_pollerMutex);
        running = m_poller != nullptr;
    }
    if (running)
        Stop();
}

void CPvgStatusPollLoop::SetCallbacks(void* context, uintptr_t window, StatusCallback status, ValuesCallback values)
{
    {
        std::lock_guard lock(m_callbackMutex);
        m_callbacks = {context, window, status, values};
    }
    m_initialized.store(true, std::memory_order_release);
}

// Returns a copy so that handlers run without the lock and may themselves call SetCallbacks.
CPvgStatusPollLoop::Callbacks CPvgStatusPollLoop::CurrentCallbacks() const
{
    std::lock_guard lock(m_callbackMutex);
    return m_callbacks;
}

// Replaces a running poll, if there is one. Without callbacks set, or with a null device, it
// returns 0 and leaves everything as it was, so 0 alone does not prove that a poll was started.
uint32_t CPvgStatusPollLoop::Start(vekusb_hal_device_t* device)
{
    if (!IsInitialized() || !device)
        return 0;
    // The worker of the old poll has ended once it is stopped, so the change
    // detection is reset before the new worker runs.
    CBaseStatusPollLoop* old = nullptr;
    {
        std::lock_guard lock(m_pollerMutex);
        old = m_poller;
        m_poller = nullptr;
    }
    if (old)
        StopStatusPollLoop(&old);
    m_previousStatus = kInitialStatusWord;
    m_firstPacket = true;
    // Values arrive as bytes, 0 to 255, so -1 matches none of them and the first one received in
    // each place counts as changed.
    std::fill(std::begin(m_values), std::end(m_values), -1);
    // Cleared before the poller starts, because its first packet may arrive before
    // StartStatusPollLoop returns and would otherwise be withheld from the handlers.
    m_stopped.store(false, std::memory_order_release);
    CBaseStatusPollLoop* fresh = nullptr;
    const uint32_t status = StartStatusPollLoop(&fresh, device, kEndpoint, &StatusDataCallback, nullptr, this);
    if (status != 0) {
        if (fresh)
            StopStatusPollLoop(&fresh);
        return status;
    }
    std::lock_guard lock(m_pollerMutex);
    m_poller = fresh;
    return 0;
}

uint32_t CPvgStatusPollLoop::Stop()
{
    // Set before the poller is stopped, so that a packet already being processed reaches no
    // further handler; OnStatusData tests the flag ahead of each delivery.
    m_stopped.store(true, std::memory_order_release);
    CBaseStatusPollLoop* poller = nullptr;
    {
        // Taking the pointer out under the lock lets only one of several concurrent stops obtain
        // the poller.
        std::lock_guard lock(m_pollerMutex);
        poller = m_poller;
        m_poller = nullptr;
    }
    // Outside the lock: a stop waits for the worker (from a callback of this
    // loop it returns at once and the worker frees the loop as it leaves).
    return StopStatusPollLoop(&poller);
}

bool CPvgStatusPollLoop::IsPolling() const
{
    // Holding the lock during IsRunning keeps Stop and Start from taking the poller away in the
    // middle of the call.
    std::lock_guard lock(m_pollerMutex);
    return m_poller != nullptr && m_poller->IsRunning();
}

void CPvgStatusPollLoop::StatusDataCallback(void* context, const uint8_t* data, uint32_t length)
{
    auto* loop = static_cast<CPvgStatusPollLoop*>(context);
    // A handler may destroy the loop's owner: the loop lives until this returns.
    const std::shared_ptr<CPvgStatusPollLoop> keep = loop->weak_from_this().lock();
    loop->OnStatusData(data, length);
}

// Handles one packet in numbered steps. Packets under four bytes are dropped before anything is
// counted or compared; exactly four bytes carry triggers 0-7 and no records.
void CPvgStatusPollLoop::OnStatusData(const uint8_t* data, uint32_t length)
{
    if (!data || length < kHeaderBytes)
        return;
    ++m_packets;
    _pvgstatus_t record;
    record.TriggerCount = kFirstRecordTriggers;
    uint32_t status = 0;
    const auto changed = [&record](uint32_t trigger) {
        if (record.ChangedCount < kPvgMaxTriggers)
            record.ListOfChangedTriggers[record.ChangedCount++] = trigger;
    };
    // 1. Triggers 0-7.
    for (uint32_t n = 0; n < kFirstRecordTriggers; ++n) {
        const bool running = (data[0] >> n & 1) != 0, finished = (data[1] >> n & 1) != 0,
                   armed = (data[2] >> n & 1) != 0;
        const uint32_t state = GetTriggerState(running, finished, armed);
        record.TiggerStatus[n] = state;
        // The status word holds two state bits per trigger from bit 0 and one change flag per
        // trigger from bit 24. Trigger 3 going from idle to running gives 1 << 6 plus 1 << 27, or
        // 0x08000040.
        status |= state << (2 * n);
        const uint8_t mask = uint8_t(1u << n);
        // Compares the raw flags, not the derived state: an armed bit that flips while finished is
        // set marks the trigger as changed although its state stays 2.
        if (((data[0] ^ m_previous[0]) | (data[1] ^ m_previous[1]) | (data[2] ^ m_previous[2])) & mask) {
            status |= 1u << (24 + n);
            changed(n);
        }
    }
    // 2. The records.
    bool valuesChanged = false, multiwell = false, triggersChanged = false;
    int32_t valueCount = 0;
    uint32_t temperature = 0, plate = 0, switchState = 0;
    uint32_t triggerByte = 0;  // type-5 data bytes taken in this packet
    RecordWalk walk(data, length);
    Record r;
    while (walk.Next(r)) {
        switch (r.type) {
        case kValues: {
            const uint32_t n = std::min(r.size, kPvgMaxValues);
            for (uint32_t i = 0; i < n; ++i) {
                if (m_values[i] != int32_t(r.data[i])) {
                    m_values[i] = r.data[i];
                    valuesChanged = true;
                }
            }
            // Stays 0 when the packet has no values record, while m_values still holds what
            // earlier packets brought.
            valueCount = int32_t(n);
            break;
        }
        case kTemperature:
            if (r.size >= 2) {
                // Low byte first: 0x2C, 0x01 gives 300. A record with a single data byte is
                // ignored.
                temperature = uint32_t(r.data[0]) | uint32_t(r.data[1]) << 8;
                multiwell = true;
            }
            break;
        case kPlateState:
        case kSwitchState:
            if (r.size >= 1) {
                (r.type == kPlateState ? plate : switchState) = r.data[0];
                multiwell = true;
            }
            break;
        case kTriggerStates:
            // triggerByte runs on across several records of this type in one packet, so the second
            // limit bounds their sum and keeps the index into m_previousTriggerBytes in range.
            for (uint32_t i = 0; i < std::min(r.size, kPvgMaxTriggerBytes) && triggerByte < kPvgMaxTriggerBytes; ++i) {
                const uint8_t byte = r.data[i];
                const uint8_t diff = byte ^ m_previousTriggerBytes[triggerByte];
                // Data byte 1 describes triggers 10 (low nibble) and 11 (high nibble).
                const uint32_t first = kFirstRecordTriggers + 2 * triggerByte;
                record.TiggerStatus[record.TriggerCount++] = Nibble(byte & 0x0F);
                record.TiggerStatus[record.TriggerCount++] = Nibble(byte >> 4);
                // The masks 0x07 and 0x70 leave out the top bit of each nibble, so a change there
                // alone raises no event.
                if (diff & 0x07) {
                    changed(first);
                    triggersChanged = true;
                }
                if (diff & 0x70) {
                    changed(first + 1);
                    triggersChanged = true;
                }
                m_previousTriggerBytes[triggerByte++] = byte;
            }
            break;
        case kOvercurrent:
            if (r.size >= 1) {
                if (r.data[0] != m_overcurrent) {
                    m_overcurrent = r.data[0];
                    // Shares the flag of the trigger records to raise the event; no trigger is
                    // added to the changed list for it.
                    triggersChanged = true;
                }
                record.OvercurrentStatus = r.data[0];
            }
            break;
        default:
            break;
        }
    }
    const Callbacks callbacks = CurrentCallbacks();
    // 3. The multiwell values.
    if (callbacks.values && multiwell && !m_stopped.load(std::memory_order_acquire))
        callbacks.values(callbacks.context, temperature, plate, switchState);
    // 4. The event.
    const bool forced = m_force.exchange(false, std::memory_order_acq_rel);
    // Only the state bits are compared. The change flags in the upper bits drop back to 0 in the
    // next unchanged packet, and comparing them would raise a second event for the same change.
    if (m_firstPacket || (status & 0xFFFF) != (m_previousStatus & 0xFFFF) || valuesChanged || triggersChanged ||
        forced) {
        m_firstPacket = false;
        // Tested again because the values handler above may have stopped the loop.
        if (!m_stopped.load(std::memory_order_acquire)) {
            if (callbacks.window)
                VekUsb_hal_PostMessage(callbacks.window, kMessageOffset, status,
                                       reinterpret_cast<intptr_t>(callbacks.context));
            // The record is a local and m_values is rewritten by later packets, so a handler must
            // copy what it wants to keep.
            if (callbacks.status)
                callbacks.status(callbacks.context, status, &record, valueCount, m_values);
        }
    }
    // 5. What the next packet is compared with.
    m_previousStatus = status;
    // Runs whether or not an event went out, so differences are always between consecutive
    // accepted packets.
    std::copy(data, data + kHeaderBytes, m_previous);
}

// ---- the flat form ----

CPvgStatusPollLoop* StimGen_CreateStatusPoll()
{
    try {
        auto loop = std::make_shared<CPvgStatusPollLoop>();
        // The loop owns itself through m_self, which keeps the returned plain pointer valid until
        // StimGen_DestroyStatusPoll.
        loop->m_self = loop;
        return loop.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void StimGen_DestroyStatusPoll(CPvgStatusPollLoop* loop)
{
    if (!loop)
        return;
    loop->Stop();
    if (loop->m_self) {
        // The last reference but a callback's: the loop goes now or when it returns.
        std::shared_ptr<CPvgStatusPollLoop> self = std::move(loop->m_self);
        // The reference was moved to a local first, so the loop is not destroyed through a member
        // of its own that is still being reset.
        self.reset();
    } else if (loop->weak_from_this().expired()) {
        delete loop;  // a loop made with new
    }
}

uint32_t StimGen_InitStatusPoll(CPvgStatusPollLoop* loop, uintptr_t window, CPvgStatusPollLoop::StatusCallback status,
                                CPvgStatusPollLoop::ValuesCallback values, void* context)
{
    if (!loop)
        return vek::Status_InvalidHandle;
    loop->SetCallbacks(context, window, status, values);
    return 0;
}

uint32_t StimGen_StartPoll(CPvgStatusPollLoop* loop, vekusb_hal_device_t* device)
{
    return loop ? loop->Start(device) : vek::Status_InvalidHandle;
}

uint32_t StimGen_StopPoll(CPvgStatusPollLoop* loop) { return loop ? loop->Stop() : vek::Status_InvalidHandle; }

uint32_t StimGen_ForceStatusEvent(CPvgStatusPollLoop* loop)
{
    if (!loop)
        return vek::Status_InvalidHandle;
    loop->ForceStatusEvent();
    return 0;
}
