#include "core/statuspoll/IpcMessagePipe.h"

#include <algorithm>
#include <cstring>

#include "core/Trace.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/SystemErrorText.h"

using namespace vek::platform;

namespace {

constexpr Millis kWaitPeriodMs = 10;
constexpr Millis kSendMutexTimeoutMs = 5000;
constexpr Millis kMasterWriteTimeoutMs = 1000;
// A slave that cannot take a forward within this time is dropped.
constexpr Millis kForwardTimeoutMs = 100;
constexpr Millis kAttachRepeatMs = 50;
constexpr Millis kAttachGiveUpMs = 5000;
constexpr int kSuccessorAttempts = 100;

bool Acquired(uint32_t wait) { return wait == kWaitObject0 || wait == kWaitAbandoned0; }

Uuid UuidFrom(const uint8_t* bytes)
{
    Uuid id;
    std::memcpy(id.bytes.data(), bytes, id.bytes.size());
    return id;
}

}  // namespace

CIpcMessagePipe::CIpcMessagePipe(uint32_t maximumPayload)
    : m_maximumPayload(std::min<uint32_t>(maximumPayload, 255)),
      m_readBuffer(m_maximumPayload),
      m_receiveBuffer(m_maximumPayload + 2),
      m_sendBuffer(m_maximumPayload + 2)
{
}

CIpcMessagePipe::~CIpcMessagePipe()
{
    // The subclass has stopped the loop already (its data source is gone by
    // now); this only makes sure no worker outlives the object. The worker
    // deleting the object as it leaves needs no wait.
    if (m_worker.OnItsOwnThread())
        return;
    m_running = false;
    if (m_worker.Join(kStopBoundMs))
        return;
    VekUsb_Trace("status pipe: worker still running after %lld ms; the loop waits for it before it goes\n",
                 static_cast<long long>(kStopBoundMs));
    m_worker.Join(-1);  // never free what a running worker uses
}

void CIpcMessagePipe::Deliver(const uint8_t* data, uint32_t length)
{
    if (!m_silenced.load())
        OnData(data, length);
}

void CIpcMessagePipe::Idle()
{
    if (!m_silenced.load())
        OnIdle();
}

uint32_t CIpcMessagePipe::OpenSource() { return kNotSupported; }
uint32_t CIpcMessagePipe::CloseSource() { return kNotSupported; }
uint32_t CIpcMessagePipe::StartRead(uint8_t*, Overlapped*) { return kNotSupported; }
uint32_t CIpcMessagePipe::CancelRead() { return kNotSupported; }
uint32_t CIpcMessagePipe::GetReadResult(Overlapped*, uint32_t*) { return kNotSupported; }
void CIpcMessagePipe::OnData(const uint8_t*, uint32_t) {}
void CIpcMessagePipe::OnIdle() {}

uint32_t CIpcMessagePipe::StartPipe(const std::string& id)
{
    if (m_worker.Running())
        return 1;
    m_worker.Join(kStopBoundMs);  // a worker that ended on its own: only its exit is left
    m_silenced = false;
    m_ownerReleasing = false;
    m_exit = kWorkerRuns;
    m_id = id;
    m_baseSlotName = "\\\\.\\mailslot\\" + id;
    uint32_t error = 0;
    m_sendMutex = NamedMutex::Open("Global\\MUTEX_" + id, &error);
    if (!m_sendMutex)
        VekUsb_Trace("status pipe: send mutex not created (%u)\n", error);
    m_masterMutex = NamedMutex::Open("Global\\MASTER_" + id, &error);
    if (!m_masterMutex)
        VekUsb_Trace("status pipe: master mutex not created (%u)\n", error);
    m_running = true;
    if (!m_worker.Start("VekUsb status pipe", kThreadPriorityNormal, [this](std::stop_token t) { Worker(t); })) {
        m_running = false;
        return vek::platform::kErrorNotEnoughMemory;
    }
    return 0;
}

void CIpcMessagePipe::Stop()
{
    if (m_worker.OnItsOwnThread()) {
        EndFromWorker();
        return;
    }
    m_running = false;
    if (!m_worker.Join(kStopBoundMs))
        VekUsb_Trace("status pipe: worker still running %lld ms after its stop\n",
                     static_cast<long long>(kStopBoundMs));
}

void CIpcMessagePipe::Release()
{
    if (m_worker.OnItsOwnThread()) {
        EndFromWorker();
        // Unless the owner is releasing it already (and waits for this
        // worker), the worker frees the loop as it leaves.
        if (!m_ownerReleasing.load())
            m_exit = kLeftToWorker;
        return;
    }
    m_ownerReleasing = true;
    m_running = false;
    if (!m_worker.Join(kStopBoundMs)) {
        VekUsb_Trace("status pipe: worker still running %lld ms after its stop; it frees the loop as it leaves\n",
                     static_cast<long long>(kStopBoundMs));
        if (m_exit.exchange(kLeftToWorker) != kWorkerLeft)
            return;  // the worker frees it
        m_worker.Join(kStopBoundMs);  // it left in the meantime: only its exit is left
    }
    delete this;
}

void CIpcMessagePipe::EndFromWorker()
{
    m_running = false;
    m_silenced = true;
    // Let go of the device now: the caller may close it as soon as this returns.
    CancelDeviceRead();
    if (m_sourceOpen) {
        CloseSource();
        m_sourceOpen = false;
    }
}

void CIpcMessagePipe::LeaveWorker()
{
    if (m_exit.exchange(kWorkerLeft) == kLeftToWorker)
        delete this;
}

bool CIpcMessagePipe::BuildRecord(uint8_t type, const uint8_t* payload, uint32_t n, std::vector<uint8_t>& record) const
{
    if (n > m_maximumPayload || (n != 0 && !payload))
        return false;
    record.assign(m_maximumPayload + 2, 0);
    record[0] = type;
    record[1] = static_cast<uint8_t>(n);
    if (n != 0)
        std::memcpy(record.data() + 2, payload, n);
    return true;
}

std::string CIpcMessagePipe::SlaveSlotName() const { return m_baseSlotName + "-" + UuidToString(m_ownId); }

void CIpcMessagePipe::UpdateSlaveCount()
{
    m_slaveCount = static_cast<uint32_t>(
        std::count_if(m_slaves.begin(), m_slaves.end(), [](const Slave& s) { return s.slot != nullptr; }));
}

bool CIpcMessagePipe::SendToMaster(uint8_t type, const uint8_t* payload, uint32_t n)
{
    if (!BuildRecord(type, payload, n, m_sendBuffer))
        return false;
    const bool locked = m_sendMutex && Acquired(m_sendMutex->Wait(kSendMutexTimeoutMs));
    bool sent = false;
    if (auto slot = MailslotClient::Open(m_baseSlotName))
        sent = slot->Write(m_sendBuffer.data(), m_sendBuffer.size(), kMasterWriteTimeoutMs) == kErrorSuccess;
    if (locked)
        m_sendMutex->Release();
    return sent;
}

void CIpcMessagePipe::WriteToSlaves(const std::vector<uint8_t>& record)
{
    std::vector<Uuid> failed;
    for (Slave& s : m_slaves) {
        if (!s.slot)
            continue;
        if (s.slot->Write(record.data(), record.size(), kForwardTimeoutMs) != kErrorSuccess)
            failed.push_back(s.id);
    }
    // A slave that refuses is gone: detach it through the own mailslot, so
    // that the other slaves hear of it too.
    for (const Uuid& id : failed)
        SendToMaster(kDetach, id.bytes.data(), kUuidSize);
}

void CIpcMessagePipe::ForwardToSlaves(const uint8_t* packet, uint32_t n)
{
    std::vector<uint8_t> record;
    if (BuildRecord(kStatusData, packet, n, record))
        WriteToSlaves(record);
}

void CIpcMessagePipe::AddSlave(const Uuid& id, const std::vector<uint8_t>& record)
{
    const bool own = id.bytes == m_ownId.bytes;
    const bool known = std::any_of(m_slaves.begin(), m_slaves.end(), [&](const Slave& s) { return s.id.bytes == id.bytes; });
    if (own && !m_isMaster)
        m_attached = true;
    if (!known && !(own && m_isMaster)) {
        Slave slave{id, nullptr};
        if (!own) {
            slave.slot = MailslotClient::Open(m_baseSlotName + "-" + UuidToString(id));
            if (m_isMaster && slave.slot) {
                // Tell the newcomer of every slave already known.
                std::vector<uint8_t> intro;
                for (const Slave& s : m_slaves)
                    if (BuildRecord(kAttach, s.id.bytes.data(), kUuidSize, intro))
                        slave.slot->Write(intro.data(), intro.size(), kForwardTimeoutMs);
            }
        }
        m_slaves.push_back(std::move(slave));
        UpdateSlaveCount();
    }
    if (m_isMaster)
        WriteToSlaves(record);  // every slave learns of every other, the new one its own echo
}

void CIpcMessagePipe::RemoveSlave(const Uuid& id)
{
    std::erase_if(m_slaves, [&](const Slave& s) { return s.id.bytes == id.bytes; });
    UpdateSlaveCount();
}

void CIpcMessagePipe::DispatchRecord(const uint8_t* record, size_t size)
{
    const uint32_t n = size >= 2 ? record[1] : 0;
    if (size != m_maximumPayload + 2 || n > m_maximumPayload) {
        ++m_droppedRecords;
        return;
    }
    const uint8_t type = record[0];
    const uint8_t* payload = record + 2;
    if (type == kStatusData) {
        Deliver(payload, n);
        return;
    }
    if ((type != kAttach && type != kDetach) || n != kUuidSize) {
        ++m_droppedRecords;
        return;
    }
    const Uuid id = UuidFrom(payload);
    const std::vector<uint8_t> copy(record, record + size);
    if (type == kAttach) {
        AddSlave(id, copy);
    } else {
        RemoveSlave(id);
        if (m_isMaster)
            WriteToSlaves(copy);
    }
}

void CIpcMessagePipe::DrainMailslot()
{
    while (m_ownSlot) {
        size_t n = 0;
        const uint32_t status = m_ownSlot->Read(m_receiveBuffer.data(), m_receiveBuffer.size(), &n, 0);
        if (status == kErrorInsufficientBuffer) {
            // Cannot come from a sender of ours (the mailslot drops records
            // above its size); take nothing more this period.
            break;
        }
        if (status != kErrorSuccess)
            break;
        DispatchRecord(m_receiveBuffer.data(), n);
    }
}

void CIpcMessagePipe::ArmDeviceRead()
{
    if (!m_sourceOpen || m_readArmed)
        return;
    const uint32_t status = StartRead(m_readBuffer.data(), m_readOverlapped.get());
    if (status == 0 || status == kPending) {
        m_readArmed = true;
        return;
    }
    // A failed read ends device reading for this loop; records still flow.
    VekUsb_Trace("status pipe: device read failed (0x%08X)\n", status);
    m_sourceOpen = false;
    CloseSource();
}

void CIpcMessagePipe::CompleteDeviceRead()
{
    m_readArmed = false;
    uint32_t length = 0;
    const uint32_t status = GetReadResult(m_readOverlapped.get(), &length);
    if (status == 0) {
        length = std::min(length, m_maximumPayload);
        Deliver(m_readBuffer.data(), length);
        if (m_isMaster)
            ForwardToSlaves(m_readBuffer.data(), length);
        if (m_running)
            ArmDeviceRead();
        return;
    }
    VekUsb_Trace("status pipe: device read ended (0x%08X)\n", status);
    m_sourceOpen = false;
    CloseSource();
}

void CIpcMessagePipe::CancelDeviceRead()
{
    if (!m_readArmed)
        return;
    CancelRead();
    // The cancelled read completes at once (a packet that was just taken is
    // still delivered).
    if (m_readEvent->Wait(kSendMutexTimeoutMs) == kWaitObject0 || !m_readOverlapped->Pending()) {
        uint32_t length = 0;
        if (GetReadResult(m_readOverlapped.get(), &length) == 0) {
            Deliver(m_readBuffer.data(), std::min(length, m_maximumPayload));
            if (m_isMaster)
                ForwardToSlaves(m_readBuffer.data(), std::min(length, m_maximumPayload));
        }
    }
    m_readArmed = false;
}

void CIpcMessagePipe::BecomeMaster()
{
    m_ownSlot.reset();
    m_isMaster = true;
    uint32_t error = 0;
    m_ownSlot = MailslotServer::Create(m_baseSlotName, m_maximumPayload + 2, 0, &error);
    if (!m_ownSlot)
        VekUsb_Trace("status pipe: master mailslot not created (%u)\n", error);
    SendToMaster(kDetach, m_ownId.bytes.data(), kUuidSize);
    m_sourceOpen = OpenSource() == 0;
    ArmDeviceRead();
}

void CIpcMessagePipe::Elect()
{
    if (!CreateUuid(&m_ownId)) {
        // Without random bytes the id is all zero: a second such slave finds
        // its mailslot name taken and receives nothing (traced below).
        m_ownId.bytes.fill(0);
    }
    m_attached = false;
    uint32_t error = 0;
    if (m_masterMutex && Acquired(m_masterMutex->Wait(0))) {
        m_isMaster = true;
        m_ownSlot = MailslotServer::Create(m_baseSlotName, m_maximumPayload + 2, 0, &error);
        if (!m_ownSlot)
            VekUsb_Trace("status pipe: master mailslot not created (%u)\n", error);
        m_sourceOpen = OpenSource() == 0;
        ArmDeviceRead();
        return;
    }
    m_isMaster = false;
    m_ownSlot = MailslotServer::Create(SlaveSlotName(), m_maximumPayload + 2, 0, &error);
    if (!m_ownSlot)
        VekUsb_Trace("status pipe: slave mailslot not created (%u)\n", error);
    SendToMaster(kAttach, m_ownId.bytes.data(), kUuidSize);
}

void CIpcMessagePipe::WaitPeriod(bool takeRecords)
{
    bool deviceDone = false;
    if (m_readArmed) {
        deviceDone = m_readEvent->Wait(kWaitPeriodMs) == kWaitObject0;
    } else if (m_ownSlot && takeRecords) {
        size_t n = 0;
        if (m_ownSlot->Read(m_receiveBuffer.data(), m_receiveBuffer.size(), &n, kWaitPeriodMs) == kErrorSuccess)
            DispatchRecord(m_receiveBuffer.data(), n);
    } else {
        SleepMs(kWaitPeriodMs);
    }
    Idle();
    if (deviceDone && m_readArmed)  // a stop from OnIdle may have taken the read
        CompleteDeviceRead();
    if (takeRecords)
        DrainMailslot();
}

void CIpcMessagePipe::HandOver(bool holdingSendMutex)
{
    const bool hadSlaves = m_slaveCount.load() != 0;
    m_ownSlot.reset();
    if (m_masterMutex)
        m_masterMutex->Release();
    if (hadSlaves) {
        for (int i = 0; i < kSuccessorAttempts; ++i) {
            if (MailslotClient::Open(m_baseSlotName))
                break;
            SleepMs(kWaitPeriodMs);
        }
    }
    if (holdingSendMutex)
        m_sendMutex->Release();
    m_isMaster = false;
}

void CIpcMessagePipe::Worker(const std::stop_token&)
{
    m_readEvent = Event::Create(false, false);
    if (!m_readEvent) {
        m_running = false;
        LeaveWorker();
        return;
    }
    m_readOverlapped = std::make_unique<Overlapped>(m_readEvent);
    Elect();
    Deadline attachGiveUp(kAttachGiveUpMs);
    Millis lastAttach = NowMs();

    while (m_running) {
        if (!m_readArmed && !m_ownSlot)
            break;  // neither read can be had: nothing left to do
        WaitPeriod(true);
        if (m_isMaster)
            continue;
        if (m_masterMutex && Acquired(m_masterMutex->Wait(0))) {
            BecomeMaster();
            continue;
        }
        if (!m_attached && !attachGiveUp.Expired() && NowMs() - lastAttach >= kAttachRepeatMs) {
            SendToMaster(kAttach, m_ownId.bytes.data(), kUuidSize);
            lastAttach = NowMs();
        }
    }

    // Stop. A master keeps the slaves from writing while it hands over, and
    // takes the records already in flight during one more period.
    bool holdingSendMutex = false;
    if (m_isMaster) {
        holdingSendMutex = m_sendMutex && Acquired(m_sendMutex->Wait(kSendMutexTimeoutMs));
        WaitPeriod(true);
    }
    CancelDeviceRead();
    if (m_isMaster) {
        HandOver(holdingSendMutex);
    } else {
        m_ownSlot.reset();
        SendToMaster(kDetach, m_ownId.bytes.data(), kUuidSize);
    }
    if (m_sourceOpen) {
        CloseSource();
        m_sourceOpen = false;
    }
    m_slaves.clear();
    UpdateSlaveCount();
    m_readOverlapped.reset();
    m_readEvent.reset();
    m_ownId.bytes.fill(0);
    LeaveWorker();  // last: the object may be gone after it
}
