/*
 * Wraps a native CVekUsbDacq: calls are forwarded through CallNative, and the native data and
 * error callbacks are turned into events. InitCont builds the channel block and both callback
 * delegates, and adding or removing a handler decides which of the delegates the native device is
 * given. The nested ChannelBlockNet keeps no native pointer of its own but goes through its
 * parent's Dacq(), so both depend on the same device. SetupGroupDacqQueue has to run before the
 * GetGroupChannelData methods, because it fills the map from group to handle that they read.
 * Dispose stops the loop first, then drops the group selection, and lets the base class finish
 * last.
 */
#include "api/acquisition/VekUsbDacqNet.h"

#include <vector>

namespace Vek::Usb {

namespace {

// Thrown by SetupGroupDacqQueue when a group's sample size has a byte count of zero.
constexpr uint32_t kStatusInvalidCombination = 0xA010000E;

// Copies the rows into the native row type, since the native calls take a bare pointer and a
// count. The result has to stay alive until the native call returns, so both callers keep it in a
// local.
std::vector<::DigitalSourceRow> NativeTable(std::span<const DigitalSourceRow> table)
{
    std::vector<::DigitalSourceRow> rows;
    rows.reserve(table.size());
    for (const DigitalSourceRow& r : table) {
        rows.push_back({uint32_t(r.value), uint32_t(r.bits)});
    }
    return rows;
}

// The channel mask for "the first n channels": 3 gives {true, true, true}. Zero and negative
// counts give an empty mask; without the test a negative n would turn into a huge size_t.
std::vector<bool> AllTrue(int32_t n)
{
    return std::vector<bool>(size_t(n > 0 ? n : 0), true);
}

}  // namespace

// Dacq() is evaluated inside the lambda, so its throw for a missing device also happens within
// CallNative. The lambda captures by reference, which lets native calls write to the caller's out
// parameters, and decltype(auto) keeps the native return type, void included.
#define VEK_DACQ(expression) CallNative([&]() -> decltype(auto) { return Dacq().expression; })
// A native operation that returns its status: without a native device the
// status says so (0xE0100013) instead of a throw.
#define VEK_DACQ_STATUS(expression) (m_pVekUsb ? VEK_DACQ(expression) : Status_InvalidDeviceHandle)

// ---- construction and the callback bridge ----

CVekUsbDacqNet::CVekUsbDacqNet() : CVekUsbNet(CVekUsbPointerContainer{new CVekUsbDacq}) { InitCont(); }

// Like the other constructors it has to run InitCont, because handlers and channel block calls
// rely on the objects made there.
CVekUsbDacqNet::CVekUsbDacqNet(CVekUsbPointerContainer container) : CVekUsbNet(container) { InitCont(); }

// Handlers are added only after InitCont, since adding one asks the delegates for their function
// pointers. An empty handler is skipped, so no bridge is installed on its behalf.
CVekUsbDacqNet::CVekUsbDacqNet(CVekUsbPointerContainer container, OnChannelData channelData, OnError error)
    : CVekUsbNet(container)
{
    InitCont();
    if (channelData) {
        AddChannelDataHandler(std::move(channelData));
    }
    if (error) {
        AddErrorHandler(std::move(error));
    }
}

// Within a destructor this runs this class's Dispose, not that of a derived class, and derived
// members are already gone by then. A derived class whose members a handler may use therefore has
// to end the acquisition in its own destructor.
CVekUsbDacqNet::~CVekUsbDacqNet() { Dispose(); }

// The order matters: stopping the loop and releasing the group calls both still need the native
// device, so the base class's Dispose comes last.
void CVekUsbDacqNet::Dispose()
{
    ReleaseAcquisition();
    // The channel block's group selection is a function of the native device.
    if (_ChannelBlock) {
        // The channel block object itself stays; only its group selection and its handle map go.
        _ChannelBlock->ReleaseGroupCalls();
    }
    CVekUsbNet::Dispose();
}

// May be called again: once the loop has stopped, a second call only sets the flag once more. The
// flag is set even when no loop runs.
void CVekUsbDacqNet::ReleaseAcquisition()
{
    // From here on the bridges raise nothing; a handler already running ends
    // before the stop returns, while everything it may read still stands.
    m_releasing.store(true);
    // The pointer is tested first because a wrapper without a native device also comes through
    // here.
    if (m_pVekUsb && GetDacq()->IsLoopRunning()) {
        // This is reached from the destructor, where an exception that got out would end the
        // program.
        try {
            (void)GetDacq()->StopLoop();
        } catch (...) {
            // The loop is stopped whatever the device answered last.
        }
    }
}

// The checked way to the native device. VEK_DACQ and the channel block both pass through it, so a
// wrapper without a device throws instead of following a null pointer.
CVekUsbDacq& CVekUsbDacqNet::Dacq() const
{
    if (!m_pVekUsb) {
        throw CUsbExceptionNet(Status_InvalidDeviceHandle);
    }
    return *GetDacq();
}

// Leaves the native device with null for all its callbacks: nothing is called back until a handler
// is added and InstallBridges registers a delegate.
void CVekUsbDacqNet::InitCont()
{
    _ChannelBlock = std::make_unique<ChannelBlockNet>(this);
    // The lambdas capture this, so the function pointers handed out by the delegates are good only
    // while the wrapper lives. That is why the loop is stopped before the wrapper is taken apart.
    ChannelDataCallbackDelegate = std::make_unique<NativeCallback<void(void*, int32_t, int32_t, int32_t)>>(
        [this](void* p, int32_t handle, int32_t frames, int32_t threshold) {
            ChannelDataCallback(p, handle, frames, threshold);
        });
    ErrorCallbackDelegate = std::make_unique<NativeCallback<void(void*, const char*, uint32_t)>>(
        [this](void* p, const char* text, uint32_t code) { ErrorCallback(p, text, code); });
    // Without a device only the registration is skipped; the channel block and delegates exist all
    // the same, so handlers can still be added.
    if (m_pVekUsb) {
        (void)GetDacq()->InitCont(nullptr, nullptr, nullptr, nullptr);
    }
}

// Registers the callbacks anew from the present state of both events. An event without handlers is
// passed as null: with only an error handler added, channel is null and error is the delegate's
// pointer.
void CVekUsbDacqNet::InstallBridges()
{
    if (!m_pVekUsb) {
        return;
    }
    // One native call sets both callbacks together, so both are worked out each time, even if only
    // one event has changed.
    const DacqUserChannelCallback channel = _ChannelDataEvent.Empty() ? nullptr : ChannelDataCallbackDelegate->Get();
    const DacqUserErrorCallback error = _ErrorEvent.Empty() ? nullptr : ErrorCallbackDelegate->Get();
    (void)GetDacq()->InitCont(channel, nullptr, error, nullptr);
}

// Drops the native pointer and the threshold. Handlers get the wrapper, the handle and the number
// of frames, but no samples; they fetch those through the channel block's read methods.
void CVekUsbDacqNet::ChannelDataCallback(void*, int32_t CbHandle, int32_t numSamples, int32_t)
{
    if (!m_releasing.load()) {
        _ChannelDataEvent.Raise(this, CbHandle, numSamples);
    }
}

void CVekUsbDacqNet::ErrorCallback(void*, const char* Msg, uint32_t action)
{
    if (!m_releasing.load()) {
        // A std::string must not be built from a null pointer, so a missing text becomes an empty
        // one. The code changes to a signed value: 0xE0100013 reaches the handler as -535822317
        // and has to be cast back to uint32_t before it is compared with a status constant.
        _ErrorEvent.Raise(std::string(Msg ? Msg : ""), int32_t(action));
    }
}

Event<CVekUsbDacqNet*, int32_t, int32_t>::Token CVekUsbDacqNet::AddChannelDataHandler(OnChannelData handler)
{
    // The handler goes in before InstallBridges, which checks whether the event is empty; the
    // other way round, the first handler would get no bridge.
    const auto token = _ChannelDataEvent.Add(std::move(handler));
    InstallBridges();
    return token;
}

// Removing the last handler makes InstallBridges pass null for this callback. The token is the one
// AddChannelDataHandler returned; the callbacks are registered again whether or not it was found.
bool CVekUsbDacqNet::RemoveChannelDataHandler(Event<CVekUsbDacqNet*, int32_t, int32_t>::Token token)
{
    const bool removed = _ChannelDataEvent.Remove(token);
    InstallBridges();
    return removed;
}

Event<const std::string&, int32_t>::Token CVekUsbDacqNet::AddErrorHandler(OnError handler)
{
    // The same order as for channel data: the event must hold the handler before the bridges are
    // chosen.
    const auto token = _ErrorEvent.Add(std::move(handler));
    InstallBridges();
    return token;
}

bool CVekUsbDacqNet::RemoveErrorHandler(Event<const std::string&, int32_t>::Token token)
{
    // The handler is taken out first, so that InstallBridges sees an event that has just become
    // empty.
    const bool removed = _ErrorEvent.Remove(token);
    InstallBridges();
    return removed;
}

// ---- forwarding ----

void CVekUsbDacqNet::SetSamplerate(int32_t rate, uint32_t oversample, uint32_t vd)
{
    VEK_DACQ(SetSamplerate(rate, int32_t(oversample), vd));
}
int32_t CVekUsbDacqNet::GetSamplerate(uint32_t vd) { return VEK_DACQ(GetSamplerate(vd)); }
uint32_t CVekUsbDacqNet::GetSampleratePerFramerate(uint32_t vd) { return VEK_DACQ(GetSampleratePerFramerate(vd)); }
uint32_t CVekUsbDacqNet::GetMaxSamplingFrequency(uint32_t vd)
{
    // The native status is not passed on. Starting at 0 means that a call which writes nothing
    // gives 0.
    uint32_t value = 0;
    (void)VEK_DACQ(GetMaxSamplingFrequency(&value, vd));
    return value;
}
uint32_t CVekUsbDacqNet::GetMinSamplingFrequencyStepsize()
{
    uint32_t value = 0;
    (void)VEK_DACQ(GetMinSamplingFrequencyStepsize(&value));
    return value;
}
uint32_t CVekUsbDacqNet::GetChannelsInBlock(uint32_t vd) { return VEK_DACQ(GetChannelsInBlock(vd)); }
uint32_t CVekUsbDacqNet::GetChannelLayout(int32_t& AnalogChannels, int32_t& DigitalChannels,
                                          int32_t& ChecksumChannels, int32_t& TimestampChannels,
                                          int32_t& ChannelsInBlock, uint32_t vd)
{
    // The native call writes unsigned values, so they land in temporaries first. They are copied
    // only on status 0; after a failure, or without a device, the caller's variables keep their
    // old values.
    uint32_t a = 0, d = 0, c = 0, t = 0, b = 0;
    const uint32_t status = VEK_DACQ_STATUS(GetChannelLayout(&a, &d, &c, &t, &b, vd));
    if (status == 0) {
        AnalogChannels = int32_t(a);
        DigitalChannels = int32_t(d);
        ChecksumChannels = int32_t(c);
        TimestampChannels = int32_t(t);
        ChannelsInBlock = int32_t(b);
    }
    return status;
}
uint32_t CVekUsbDacqNet::GetVoltageRangeIndex(uint32_t vd) { return VEK_DACQ(GetVoltageRangeIndex(vd)); }
void CVekUsbDacqNet::SetVoltageRangeByIndex(uint32_t index, uint32_t vd) { VEK_DACQ(SetVoltageRangeByIndex(index, vd)); }
uint32_t CVekUsbDacqNet::GetVoltageRangeInMicroVolt(uint32_t vd) { return VEK_DACQ(GetVoltageRangeInMicroVolt(vd)); }
// Takes no unit and asks for unit 0.
uint32_t CVekUsbDacqNet::GetVoltageRangeInMilliVolt() { return VEK_DACQ(GetVoltageRangeInMilliVolt(0)); }
void CVekUsbDacqNet::SetDataMode(DataModeEnumNet mode, uint32_t vd)
{
    VEK_DACQ(SetDataMode(static_cast<DataModeEnum>(mode), vd));
}
DataModeEnumNet CVekUsbDacqNet::GetDataMode(uint32_t vd)
{
    // Enums cross the boundary by plain casts, here and in the other forwarders. Nothing checks
    // the number, so the values of the Net enums have to stay equal to the native ones.
    return static_cast<DataModeEnumNet>(VEK_DACQ(GetDataMode(vd)));
}
AdapterTypeEnumNet CVekUsbDacqNet::GetAdapterType() { return static_cast<AdapterTypeEnumNet>(VEK_DACQ(GetAdapterType())); }
MeaLayoutEnumNet CVekUsbDacqNet::GetMeaLayout() { return static_cast<MeaLayoutEnumNet>(VEK_DACQ(GetMeaLayout())); }
uint32_t CVekUsbDacqNet::GetAdcDataFormat(uint32_t vd) { return VEK_DACQ(GetAdcDataFormat(vd)); }
uint32_t CVekUsbDacqNet::GetAnalogValueUnit(uint32_t vd, DacqGroupChannelEnumNet group, AnalogUnitEnumNet& unit)
{
    // unit is written on failure too: it becomes Unknown unless the native call stored something
    // else.
    AnalogUnitEnum native = AnalogUnitEnum::Unknown;
    const uint32_t status = VEK_DACQ_STATUS(GetAnalogValueUnit(vd, uint32_t(group), &native));
    unit = static_cast<AnalogUnitEnumNet>(native);
    return status;
}
uint32_t CVekUsbDacqNet::GetResolutionPerDigit(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& resolution,
                                               int32_t& exponent)
{
    // The caller's variables go straight to the native call, without the temporaries of
    // GetChannelLayout. Look at the status before using them; without a device they are left
    // untouched.
    return VEK_DACQ_STATUS(GetResolutionPerDigit(vd, uint32_t(group), &resolution, &exponent));
}
uint32_t CVekUsbDacqNet::GetAdcZero(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& zero)
{
    return VEK_DACQ_STATUS(GetAdcZero(vd, uint32_t(group), &zero));
}
uint32_t CVekUsbDacqNet::GetHardwareMinRange(uint32_t vd, DacqGroupChannelEnumNet group, int32_t& range,
                                             int32_t& exponent)
{
    return VEK_DACQ_STATUS(GetHardwareMinRange(vd, uint32_t(group), &range, &exponent));
}
uint32_t CVekUsbDacqNet::GetHardwareMaxRange(uint32_t vd, DacqGroupChannelEnumNet group, int32_t& range,
                                             int32_t& exponent)
{
    return VEK_DACQ_STATUS(GetHardwareMaxRange(vd, uint32_t(group), &range, &exponent));
}
uint32_t CVekUsbDacqNet::GetDataFormat(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& bits)
{
    return VEK_DACQ_STATUS(GetDataFormat(vd, uint32_t(group), &bits));
}
uint32_t CVekUsbDacqNet::GetNumberOfDataBits(uint32_t vd, DacqGroupChannelEnumNet group, uint32_t& bits)
{
    return VEK_DACQ_STATUS(GetNumberOfDataBits(vd, uint32_t(group), &bits));
}

void CVekUsbDacqNet::SetDigitalSourceRaw(DigitalTargetEnumNet target, int32_t channel,
                                         std::span<const DigitalSourceRow> table, int32_t source, int32_t bitOffset)
{
    const auto rows = NativeTable(table);
    VEK_DACQ(SetDigitalSource(static_cast<DigitalTargetEnum>(target), uint32_t(channel), rows.data(), int32_t(rows.size()), source,
                              bitOffset));
}

int32_t CVekUsbDacqNet::GetDigitalSourceRaw(DigitalTargetEnumNet target, int32_t channel,
                                            std::span<const DigitalSourceRow> table, int32_t& bitOffset)
{
    const auto rows = NativeTable(table);
    // Starts at 0, which is what the caller gets if the native call writes no source. bitOffset
    // has no such start value here and is handed on as the caller set it.
    int32_t source = 0;
    VEK_DACQ(GetDigitalSource(static_cast<DigitalTargetEnum>(target), uint32_t(channel), rows.data(), int32_t(rows.size()), &source,
                              &bitOffset));
    return source;
}

uint32_t CVekUsbDacqNet::SendStartDacq(uint32_t map) { return VEK_DACQ_STATUS(SendStartDacq(map)); }
uint32_t CVekUsbDacqNet::SendStartPvgAndDacq(uint32_t trigger, uint32_t map)
{
    return VEK_DACQ_STATUS(SendStartPvgAndDacq(trigger, map));
}
uint32_t CVekUsbDacqNet::SendStopDacq(uint32_t map) { return VEK_DACQ_STATUS(SendStopDacq(map)); }
uint32_t CVekUsbDacqNet::SendStopPvgAndDacq(uint32_t trigger, uint32_t map)
{
    return VEK_DACQ_STATUS(SendStopPvgAndDacq(trigger, map));
}
uint32_t CVekUsbDacqNet::SendStopPvgAndDacqWithOptions(uint32_t trigger, uint32_t map, int32_t options)
{
    return VEK_DACQ_STATUS(SendStopPvgAndDacqWithOptions(trigger, map, options));
}
uint32_t CVekUsbDacqNet::StartLoop(int32_t timeout, int32_t submitted, int32_t buffers, int32_t packets, uint32_t vd)
{
    return VEK_DACQ_STATUS(StartLoop(timeout, submitted, buffers, packets, vd));
}
uint32_t CVekUsbDacqNet::StopLoop() { return VEK_DACQ_STATUS(StopLoop()); }
uint32_t CVekUsbDacqNet::ClearBuffers() { return VEK_DACQ_STATUS(ClearBuffers()); }
uint32_t CVekUsbDacqNet::StartDacq(int32_t timeout, int32_t submitted, int32_t buffers, int32_t packets, uint32_t vd)
{
    return VEK_DACQ_STATUS(StartDacq(timeout, submitted, buffers, packets, vd));
}
uint32_t CVekUsbDacqNet::StopDacq(uint32_t vd) { return VEK_DACQ_STATUS(StopDacq(vd)); }
uint32_t CVekUsbDacqNet::SetPoti(uint32_t channel, uint32_t value, bool nvram)
{
    return VEK_DACQ_STATUS(SetPoti(channel, value, nvram));
}
uint32_t CVekUsbDacqNet::GetPoti(uint32_t channel, uint32_t& value) { return VEK_DACQ_STATUS(GetPoti(channel, &value)); }
uint32_t CVekUsbDacqNet::GetErrorMessage(std::string& errorString, uint32_t& info)
{
    // Both outputs are reset before the call, so that a wrapper without a device does not leave an
    // earlier message in place.
    errorString.clear();
    info = 0;
    return VEK_DACQ_STATUS(GetErrorMessage(errorString, &info));
}

// The return value is the count itself and has no room for a status, so a missing device shows up
// as an exception here, unlike in the start and stop calls above.
uint64_t CVekUsbDacqNet::GetLostFrames() { return VEK_DACQ(GetLostFrames()); }

namespace {

// Upper bound for the walk in GetFilterProperties: the list ends after 10 entries even if the
// device fills each index it is asked for.
constexpr uint32_t kMaxFilters = 10;

// Copies field by field; the band, family and type numbers are cast unchecked, so the enums here
// must use the same numbers as the native struct.
CFilterProperty ToProperty(const vek::mea::FilterInfo& f)
{
    CFilterProperty p;
    p.CornerFrequencymHz = f.cornerFrequencymHz;
    p.Info = f.info;
    p.Order = f.order;
    p.FilterBand = static_cast<FilterBandEnum>(f.filterBand);
    p.FilterFamily = static_cast<FilterFamilyEnum>(f.filterFamily);
    p.FilterType = static_cast<FilterTypeEnum>(f.filterType);
    p.FilterActive = int32_t(f.filterActive);
    return p;
}

}  // namespace

// Returns the entry at index as it stands. An empty entry, which GetFilterProperties takes as the
// end of its list, is still returned as a property here.
CFilterPropertyNet CVekUsbDacqNet::GetFilterProperty(DacqGroupChannelEnumNet group, uint32_t index)
{
    vek::mea::FilterInfo info;
    (void)VEK_DACQ(GetFilterProperty(uint32_t(group), index, &info));
    return CFilterPropertyNet(ToProperty(info));
}

// Walks the indices from 0 and stops at the first failing status or the first entry with both
// corner frequency and info at 0. With entries 0 and 1 filled and 2 empty the result has two
// elements, and index 3 is not asked for.
std::vector<CFilterPropertyNet> CVekUsbDacqNet::GetFilterProperties(DacqGroupChannelEnumNet group)
{
    std::vector<CFilterPropertyNet> out;
    for (uint32_t index = 0; index < kMaxFilters; ++index) {
        vek::mea::FilterInfo info;
        if (VEK_DACQ(GetFilterProperties(uint32_t(group), index, &info)) != 0 ||
            (info.cornerFrequencymHz == 0 && info.info == 0)) {
            break;
        }
        out.emplace_back(ToProperty(info));
    }
    return out;
}

// ---- channel block ----

CVekUsbDacqNet::ChannelBlockNet::ChannelBlockNet(CVekUsbDacqNet* parent) : m_parent(parent) {}

CVekUsbDacqNet::ChannelBlockNet::~ChannelBlockNet() = default;

// Drops the selection object, which works on the parent's native device, and the handles that came
// from it. Afterwards GetGroupChannelData finds no group until SetupGroupDacqQueue has run again.
void CVekUsbDacqNet::ChannelBlockNet::ReleaseGroupCalls()
{
    m_pGroupCalls.reset();
    m_dict_group_handle.clear();
}

// Fetched anew for each call and not stored, so that a parent without a device throws and no stale
// reference can be used.
CVekUsbDacq::CChannelBlock& CVekUsbDacqNet::ChannelBlockNet::Native()
{
    return m_parent->Dacq().GetChannelBlock();
}

// A short-lived reader over the device's context. TotalChannels, FirstChannel and Read use it
// directly and do not go through VEK_BLOCK.
DacqContextReader CVekUsbDacqNet::ChannelBlockNet::Reader()
{
    return DacqContextReader(m_parent->Dacq().GetContext());
}

// The counterpart of VEK_DACQ for the channel block. It has no status form, so without a device
// these calls throw.
#define VEK_BLOCK(expression) CallNative([&]() -> decltype(auto) { return Native().expression; })

int32_t CVekUsbDacqNet::ChannelBlockNet::AddBlock(int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                                  SampleDstSizeNet sampleDstSize)
{
    return VEK_BLOCK(AddBlock(queuesize, threshold, static_cast<SampleSize>(samplesize), static_cast<SampleDstSize>(sampleDstSize)));
}
void CVekUsbDacqNet::ChannelBlockNet::AddChannel(int32_t handle, int32_t queue, int32_t byte_offset,
                                                 int32_t channel_offset, int32_t channels)
{
    VEK_BLOCK(AddChannel(handle, queue, byte_offset, channel_offset, channels));
}
void CVekUsbDacqNet::ChannelBlockNet::GetChannel(int32_t handle, int32_t queue, int32_t entry, int32_t& total,
                                                 int32_t& byteOffset, int32_t& channelOffset, int32_t& channels)
{
    // Temporaries again bridge unsigned to signed, but there is no status to test: the copies are
    // made whenever the call returns, and an exception leaves the caller's variables as they were.
    uint32_t t = 0, b = 0, o = 0, c = 0;
    VEK_BLOCK(GetChannel(handle, queue, entry, &t, &b, &o, &c));
    total = int32_t(t);
    byteOffset = int32_t(b);
    channelOffset = int32_t(o);
    channels = int32_t(c);
}
// The layout helpers further down all end here. type decides how the selected channels are spread
// over handles and queues, and the two offsets say where the block starts.
int32_t CVekUsbDacqNet::ChannelBlockNet::AddBlocksAndChannels(ChannelBlockTypeNet type,
                                                              const std::vector<bool>& selected, int32_t queuesize,
                                                              int32_t threshold, SampleSizeNet samplesize,
                                                              SampleDstSizeNet dst, int32_t byteOffset,
                                                              int32_t channelOffset)
{
    return VEK_BLOCK(AddBlocksAndChannels(static_cast<ChannelBlockType>(type), selected, queuesize, threshold,
                                          static_cast<SampleSize>(samplesize), static_cast<SampleDstSize>(dst), byteOffset, channelOffset));
}
// Turns the count into a mask with AllTrue and calls the form above, so a count of zero or less
// reaches the native side as an empty selection.
int32_t CVekUsbDacqNet::ChannelBlockNet::AddBlocksAndChannels(ChannelBlockTypeNet type, int32_t nChannels,
                                                              int32_t queuesize, int32_t threshold,
                                                              SampleSizeNet samplesize, SampleDstSizeNet dst,
                                                              int32_t byteOffset, int32_t channelOffset)
{
    return AddBlocksAndChannels(type, AllTrue(nChannels), queuesize, threshold, samplesize, dst, byteOffset,
                                channelOffset);
}
void CVekUsbDacqNet::ChannelBlockNet::Init(int32_t words) { VEK_BLOCK(Init(words)); }
void CVekUsbDacqNet::ChannelBlockNet::SetQueueSize(int32_t handle, int32_t queuesize, int32_t threshold)
{
    VEK_BLOCK(SetQueueSize(handle, queuesize, threshold));
}
void CVekUsbDacqNet::ChannelBlockNet::SetQueueSizeAll(int32_t queuesize, int32_t threshold)
{
    VEK_BLOCK(SetQueueSizeAll(queuesize, threshold));
}
void CVekUsbDacqNet::ChannelBlockNet::UpdateQueueSize(int32_t handle) { VEK_BLOCK(UpdateQueueSize(handle)); }
int32_t CVekUsbDacqNet::ChannelBlockNet::AvailFrames(int32_t handle, int32_t queue)
{
    return VEK_BLOCK(AvailFrames(handle, queue));
}
int32_t CVekUsbDacqNet::ChannelBlockNet::GetNumberOfQueues(int32_t handle) { return VEK_BLOCK(GetNumberOfQueues(handle)); }
void CVekUsbDacqNet::ChannelBlockNet::SetCommonThreshold(int32_t threshold) { VEK_BLOCK(SetCommonThreshold(threshold)); }
void CVekUsbDacqNet::ChannelBlockNet::SetCheckChecksum(int32_t channels, int32_t offset)
{
    VEK_BLOCK(SetCheckChecksum(channels, offset));
}
int32_t CVekUsbDacqNet::ChannelBlockNet::GetCheckChecksum() { return VEK_BLOCK(GetCheckChecksum()); }

uint32_t CVekUsbDacqNet::ChannelBlockNet::TotalChannels(int32_t handle, int32_t queue)
{
    return Reader().TotalChannels(handle, queue);
}
uint32_t CVekUsbDacqNet::ChannelBlockNet::FirstChannel(int32_t handle, int32_t queue)
{
    return Reader().FirstChannel(handle, queue);
}
// The buffer is untyped, so sampleBytes has to be the size of one of its elements. The typed
// methods below choose the element type through T.
int32_t CVekUsbDacqNet::ChannelBlockNet::Read(int32_t handle, int32_t queue, void* buffer, uint32_t sampleBytes,
                                              int32_t frames)
{
    return Reader().Read(handle, queue, buffer, sampleBytes, frames);
}

// Defines the four read methods for one sample type. The suffix is part of the name because
// overloads cannot differ in their return type alone. GetGroupChannelData looks the handle up with
// at(), which throws for a group that the last SetupGroupDacqQueue left out of the map.
#define VEK_READS(Suffix, T)                                                                                      \
    std::vector<T> CVekUsbDacqNet::ChannelBlockNet::ReadFrames##Suffix(int32_t handle, int32_t queue,             \
                                                                       int32_t frames, int32_t& frames_ret)      \
    {                                                                                                             \
        return ReadFrames<T>(*this, handle, queue, frames, frames_ret);                                           \
    }                                                                                                             \
    std::vector<std::vector<T>> CVekUsbDacqNet::ChannelBlockNet::ReadAsFrameArray##Suffix(                       \
        int32_t handle, int32_t queue, int32_t frames, int32_t& frames_ret)                                       \
    {                                                                                                             \
        return ReadAsFrameArray<T>(*this, handle, queue, frames, frames_ret);                                     \
    }                                                                                                             \
    std::map<int32_t, std::vector<T>> CVekUsbDacqNet::ChannelBlockNet::ReadFramesDict##Suffix(                   \
        int32_t handle, int32_t frames, int32_t& frames_ret)                                                      \
    {                                                                                                             \
        return ReadFramesDict<T>(*this, handle, frames, frames_ret);                                              \
    }                                                                                                             \
    std::map<int32_t, std::vector<T>> CVekUsbDacqNet::ChannelBlockNet::GetGroupChannelData##Suffix(              \
        DacqGroupChannelEnumNet group, int32_t frames, int32_t& frames_ret)                                       \
    {                                                                                                             \
        return ReadFramesDict<T>(*this, m_dict_group_handle.at(group), frames, frames_ret);                       \
    }

// Makes ReadFramesUI16, ReadAsFrameArrayUI16, ReadFramesDictUI16 and GetGroupChannelDataUI16; the
// next three lines do the same for their types. A further sample type needs a line here and the
// matching declarations in the class.
VEK_READS(UI16, uint16_t)
VEK_READS(I16, int16_t)
VEK_READS(UI32, uint32_t)
VEK_READS(I32, int32_t)

void CVekUsbDacqNet::ChannelBlockNet::SetupGroupDacqQueue(int32_t queuesize, int32_t threshold, uint32_t vd)
{
    // The layout is asked for first, as the steps below depend on its counts. A bad status becomes
    // an exception, so the zeros set here do not reach Init.
    int32_t analog = 0, digital = 0, checksum = 0, timestamp = 0, inBlock = 0;
    m_parent->ThrowCUsbExceptionNetOnError(
        m_parent->GetChannelLayout(analog, digital, checksum, timestamp, inBlock, vd));
    // The number of timestamp words serves as the offset of the checksum words: with two timestamp
    // words the offset is 2.
    SetCheckChecksum(checksum, timestamp);
    Init(inBlock);
    // Made on first use and kept for later setups until ReleaseGroupCalls drops it.
    if (!m_pGroupCalls) {
        m_pGroupCalls = std::make_unique<CDacqGroupChannelSelectionNet>(*m_parent);
    }
    // The old handles belong to the previous layout; a group that no longer exists must not be
    // read through one of them.
    m_dict_group_handle.clear();
    // Position of the next group within the frame, in bytes. With 8 enabled channels of 2 bytes
    // followed by 4 of 4 bytes, the first group starts at 0, the second at 16, and the offset ends
    // at 32.
    int32_t byteOffset = 0;
    const uint32_t groups = m_pGroupCalls->GetNumberOfSupportedGroups(vd);
    for (uint32_t i = 0; i < groups; ++i) {
        const DacqGroupChannelEnumNet id = m_pGroupCalls->GetGroupID(i, vd);
        // The context group and groups without channels get neither a block nor a map entry, and
        // they do not move byteOffset. Asking for their data later throws.
        if (id == DacqGroupChannelEnumNet::PacketFrameContextGroup || m_pGroupCalls->GetGroupNumberOfChannels(id, vd) <= 0) {
            continue;
        }
        // Only the number of enabled channels is used, because they are taken to lie packed in the
        // frame. A mask {true, false, true} gives n = 2, a block of two channels and a step of two
        // samples.
        const std::vector<bool> enabled = m_pGroupCalls->GetEnabledChannelsInGroup(id, vd);
        const int32_t n = GetNListTrue(enabled);
        const SampleSizeNet sampleSize = m_pGroupCalls->GetGroupSampleSize(id, vd);
        // The low byte of the sample size is its length in bytes. The bits above it are left out
        // of the offset arithmetic, while the block still gets the whole value.
        const int32_t bytes = int32_t(uint32_t(sampleSize) & 0xFF);
        // A length of 0 would place the next group at the same offset as this one. Blocks of
        // earlier groups have already been added when this throws, so the setup has to be run
        // again before use.
        if (bytes == 0) {
            throw CUsbExceptionNet(kStatusInvalidCombination);
        }
        // A group without enabled channels gets no block (its handle -1 reads nothing).
        const int32_t handle = n == 0 ? -1
                                      : AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleMultipleQueues, n,
                                                             queuesize, threshold, sampleSize,
                                                             SampleDstSizeNet::SampleDstSize32, byteOffset, 0);
        // Recorded even when the handle is -1: a group whose channels are all disabled then reads
        // as no data and does not throw as an unknown group would.
        m_dict_group_handle[id] = handle;
        // Has to follow the group order of the loop, as each group starts where the one before it
        // ended.
        byteOffset += n * bytes;
    }
    // Comes after the loop, when the blocks of all groups exist.
    SetCommonThreshold(threshold);
}

// Starts a new layout with Init and puts a single selection at byte 0, channel 0. The handle is
// not returned, so callers who need it use AddBlocksAndChannels or AddSelectedChannelsQueue.
void CVekUsbDacqNet::ChannelBlockNet::Layout(ChannelBlockTypeNet type, const std::vector<bool>& selected,
                                             int32_t queuesize, int32_t threshold, SampleSizeNet samplesize,
                                             SampleDstSizeNet dst, int32_t inBlock)
{
    Init(inBlock);
    (void)AddBlocksAndChannels(type, selected, queuesize, threshold, samplesize, dst, 0, 0);
}

// The selected channels share one handle and one queue, so a single read delivers them together.
void CVekUsbDacqNet::ChannelBlockNet::SetSelectedData(const std::vector<bool>& selected, int32_t queuesize,
                                                      int32_t threshold, SampleSizeNet samplesize,
                                                      SampleDstSizeNet dst, int32_t inBlock)
{
    Layout(ChannelBlockTypeNet::OneHandleOneQueue, selected, queuesize, threshold, samplesize, dst, inBlock);
}
void CVekUsbDacqNet::ChannelBlockNet::SetSelectedData(int32_t n, int32_t queuesize, int32_t threshold,
                                                      SampleSizeNet samplesize, SampleDstSizeNet dst,
                                                      int32_t inBlock)
{
    SetSelectedData(AllTrue(n), queuesize, threshold, samplesize, dst, inBlock);
}
// One handle with a queue for each selected channel; ReadFramesDict suits this layout, as it takes
// a handle and no queue.
void CVekUsbDacqNet::ChannelBlockNet::SetSelectedChannelsQueue(const std::vector<bool>& selected, int32_t queuesize,
                                                               int32_t threshold, SampleSizeNet samplesize,
                                                               SampleDstSizeNet dst, int32_t inBlock)
{
    Layout(ChannelBlockTypeNet::OneHandleMultipleQueues, selected, queuesize, threshold, samplesize, dst, inBlock);
}
void CVekUsbDacqNet::ChannelBlockNet::SetSelectedChannelsQueue(int32_t n, int32_t queuesize, int32_t threshold,
                                                               SampleSizeNet samplesize, SampleDstSizeNet dst,
                                                               int32_t inBlock)
{
    SetSelectedChannelsQueue(AllTrue(n), queuesize, threshold, samplesize, dst, inBlock);
}
// Each selected channel gets a handle of its own with one queue, so the handle passed to a data
// handler tells the channels apart.
void CVekUsbDacqNet::ChannelBlockNet::SetSelectedChannels(const std::vector<bool>& selected, int32_t queuesize,
                                                          int32_t threshold, SampleSizeNet samplesize,
                                                          SampleDstSizeNet dst, int32_t inBlock)
{
    Layout(ChannelBlockTypeNet::MultipleHandlesOneQueues, selected, queuesize, threshold, samplesize, dst, inBlock);
}
void CVekUsbDacqNet::ChannelBlockNet::SetSelectedChannels(int32_t n, int32_t queuesize, int32_t threshold,
                                                          SampleSizeNet samplesize, SampleDstSizeNet dst,
                                                          int32_t inBlock)
{
    SetSelectedChannels(AllTrue(n), queuesize, threshold, samplesize, dst, inBlock);
}
// Unlike the SetSelected methods it does not call Init: the block is added to the present layout,
// and its handle is returned. The caller works out the offset; behind 8 channels of 2 bytes at the
// start of the frame it is 16.
int32_t CVekUsbDacqNet::ChannelBlockNet::AddSelectedChannelsQueue(int32_t byteOffset, int32_t channelOffset,
                                                                  const std::vector<bool>& selected,
                                                                  int32_t queuesize, int32_t threshold,
                                                                  SampleSizeNet samplesize, SampleDstSizeNet dst)
{
    return AddBlocksAndChannels(ChannelBlockTypeNet::OneHandleMultipleQueues, selected, queuesize, threshold,
                                samplesize, dst, byteOffset, channelOffset);
}
int32_t CVekUsbDacqNet::ChannelBlockNet::AddSelectedChannelsQueue(int32_t byteOffset, int32_t channelOffset,
                                                                  int32_t n, int32_t queuesize, int32_t threshold,
                                                                  SampleSizeNet samplesize, SampleDstSizeNet dst)
{
    // As in the other count forms, n stands for the first n channels counted from the given
    // offsets.
    return AddSelectedChannelsQueue(byteOffset, channelOffset, AllTrue(n), queuesize, threshold, samplesize, dst);
}

}  // namespace Vek::Usb
