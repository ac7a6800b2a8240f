/*
 * Turns designed filter sections into the byte records a device slot takes, and reads layouts and
 * the high-pass switch back. A set call packs group and filter number into a request index, asks
 * the device for that slot's word layout, converts the coefficients under it and sends them with
 * the descriptor as one record. The layout query must come first, because the same coefficient
 * gives different words under different layouts. Helpers report failure by return value, and the
 * public operations pass the status to SetStatusAndThrow. No slot state is cached here, so the
 * layout is queried again for each call that needs it.
 */
#include "filters/device/FilterConfiguration.h"

#include <cstring>
#include <stdexcept>

#include "acquisition/mea/MeaCommands.h"
#include "core/Status.h"
#include "core/request/VendorRequest.h"

namespace {

// Both parts share one 16-bit index, so each has to fit in one byte.
constexpr uint32_t kMaxSlotPart = 255;

// The request index of a slot; false when the group or filter number is
// outside 0 to 255.
bool SlotIndex(uint32_t group, uint32_t filterNumber, uint16_t& slot)
{
    // Checked before packing: a filter number of 256 would otherwise set a group bit and address
    // another group's slot.
    if (group > kMaxSlotPart || filterNumber > kMaxSlotPart)
        return false;
    // Group 2 with filter 5 gives 0x0205, which is 517.
    slot = static_cast<uint16_t>((group << 8) | filterNumber);
    return true;
}

// Shifting, rather than copying memory, fixes the order as low byte first on any host: 0x01020304
// is stored as 04 03 02 01.
void Put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(uint8_t* at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* at)
{
    uint32_t v = 0;
    // The byte is widened to uint32_t before the shift; as a promoted int, a byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    for (int i = 0; i < 4; ++i)
        v |= uint32_t{at[i]} << (8 * i);
    return v;
}

// The five words of a section in record order {a1, a2, b0, b1, b2}; false
// when the layout cannot hold a coefficient (or cannot exist).
bool SectionWords(const CFilterCoefficients& c, const s_FilterAttributes& a, uint64_t (&words)[5])
{
    // Both exception types mean the same to the caller, a value that cannot be sent. After false,
    // words may be partly filled and must not be used.
    try {
        words[0] = c.GetUintA(1, a);
        words[1] = c.GetUintA(2, a);
        words[2] = c.GetUintB(0, a);
        words[3] = c.GetUintB(1, a);
        words[4] = c.GetUintB(2, a);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::range_error&) {
        return false;
    }
}

bool LayoutCanExist(const s_FilterAttributes& a)
{
    // Turns the throwing check into a yes or no, so a bad layout reported by the device becomes a
    // status instead of an exception.
    try {
        CFilterCoefficients::CheckAttributes(a);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace

CFilterConfiguration::CFilterConfiguration(CVekUsb* device) : CVekUsbFunction(device) {}

CFilterConfiguration::~CFilterConfiguration() = default;

s_FilterAttributes CFilterConfiguration::GetDefaultFilterAttributes()
{
    s_FilterAttributes a;
    a.PreCommaB = 1;
    a.PostCommaB = 16;
    a.CommaPositionB = 30;
    a.PreCommaA = 1;
    a.PostCommaA = 33;
    a.CommaPositionA = 33;
    return a;
}

uint32_t CFilterConfiguration::QueryAttributes(uint16_t slot, s_FilterAttributes& attributes, bool& stalled)
{
    // The outputs are set before the request, so every early return leaves a complete default
    // layout behind.
    attributes = GetDefaultFilterAttributes();
    stalled = false;
    uint8_t answer[kAttributesSize] = {};
    uint32_t transferred = 0;
    uint32_t transferStatus = 0;
    const uint32_t status = Mea_GetPropertyEx(GetDeviceHandle(), kPropertyFilterAttributes, slot, answer,
                                              kAttributesSize, &transferred, &transferStatus);
    // Tested before status, so a stall ends as success with the default layout whatever status
    // holds.
    if (VekUsb_RequestStalled(transferStatus)) {
        // Firmware without per-slot layouts runs the default one.
        stalled = true;
        return 0;
    }
    if (status != 0)
        return status;
    // Nothing is parsed until all 24 bytes have arrived; a partial answer would mix device words
    // with zeros from the cleared buffer.
    if (transferred < kAttributesSize)
        return vek::Status_ErrorShortTransfer;
    // The B words come first in the answer, then the A words, in the same order as the default
    // layout above.
    attributes.PreCommaB = Get32(answer);
    attributes.PostCommaB = Get32(answer + 4);
    attributes.CommaPositionB = Get32(answer + 8);
    attributes.PreCommaA = Get32(answer + 12);
    attributes.PostCommaA = Get32(answer + 16);
    attributes.CommaPositionA = Get32(answer + 20);
    return 0;
}

s_FilterAttributes CFilterConfiguration::GetFilterAttributes(uint32_t group, uint32_t filterNumber)
{
    uint16_t slot = 0;
    if (!SlotIndex(group, filterNumber, slot)) {
        SetStatusAndThrow(vek::Status_ParameterOutOfRange);
        // Reached when SetStatusAndThrow returns instead of throwing; the caller still gets a
        // usable layout.
        return GetDefaultFilterAttributes();
    }
    s_FilterAttributes attributes;
    bool stalled = false;
    const uint32_t status = QueryAttributes(slot, attributes, stalled);
    // A successful query is recorded too, as status 0; a stall skips the call altogether.
    if (!stalled)
        SetStatusAndThrow(status);
    return attributes;
}

uint32_t CFilterConfiguration::GetFilterAttributes(uint32_t group, uint32_t filterNumber, int32_t attribute)
{
    if (attribute < 0 || attribute > 5) {
        SetStatusAndThrow(vek::Status_ParameterOutOfRange);
        return 0;
    }
    // Costs a full layout query for one word. If that query fails, the word comes from the default
    // layout.
    return GetFilterAttributes(group, filterNumber).Get(attribute);
}

void CFilterConfiguration::SendFilterRecord(uint32_t group, uint32_t filterNumber,
                                            const CFilterCoefficients* const* sections, uint32_t count,
                                            const CFilterProperty& property)
{
    // The steps run from cheapest to last: slot check, layout query, layout check, conversion,
    // send. Each failure returns before the send, so the slot is not given a partial record.
    uint16_t slot = 0;
    if (!SlotIndex(group, filterNumber, slot)) {
        SetStatusAndThrow(vek::Status_ParameterOutOfRange);
        return;
    }
    s_FilterAttributes attributes;
    bool stalled = false;
    const uint32_t queried = QueryAttributes(slot, attributes, stalled);
    if (queried != 0) {
        // Never convert under a layout the device did not report.
        SetStatusAndThrow(queried);
        return;
    }
    if (!LayoutCanExist(attributes)) {
        SetStatusAndThrow(vek::Status_ParameterOutOfRange);
        return;
    }

    // Sized for the larger record; count must be 1 or 2, as the two SetFilterParameter overloads
    // pass it.
    uint8_t record[kTwoSectionRecordSize] = {};
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t words[5];
        // With two sections, a refused second one also drops the first, because sending starts
        // after the loop.
        if (!SectionWords(*sections[i], attributes, words)) {
            SetStatusAndThrow(vek::Status_ParameterOutOfRange);
            return;
        }
        // Words are 8 bytes apart within a section: b0 of the second section lands at 1 * 40 + 2 *
        // 8 = 56.
        for (uint32_t w = 0; w < 5; ++w)
            Put64(record + i * kSectionSize + w * 8, words[w]);
    }
    // The descriptor directly follows the last section used, so its offset depends on count: 40
    // for one, 80 for two.
    uint8_t* descriptor = record + count * kSectionSize;
    Put32(descriptor, property.CornerFrequencymHz);
    Put32(descriptor + 4, property.Info);
    Put32(descriptor + 8, property.Order);
    Put32(descriptor + 12, static_cast<uint32_t>(property.FilterBand));
    Put32(descriptor + 16, static_cast<uint32_t>(property.FilterFamily));
    Put32(descriptor + 20, static_cast<uint32_t>(property.FilterType));
    Put32(descriptor + 24, static_cast<uint32_t>(property.FilterActive));
    // The length tells the two record forms apart: 40 + 28 = 68 or 80 + 28 = 108. Sending the
    // whole buffer for one section would add 40 zero bytes.
    const uint32_t length = count * kSectionSize + static_cast<uint32_t>(CFilterProperty::DescriptorSize);
    SetStatusAndThrow(Mea_SetProperty(GetDeviceHandle(), kPropertyFilterParameter, slot, record, length));
}

void CFilterConfiguration::SetFilterParameter(uint32_t group, uint32_t filterNumber,
                                              const CFilterCoefficients& coefficients,
                                              const CFilterProperty& property)
{
    // An array of pointers lets both overloads share one sender without copying coefficients; it
    // is needed just for the duration of the call.
    const CFilterCoefficients* sections[] = {&coefficients};
    SendFilterRecord(group, filterNumber, sections, 1, property);
}

void CFilterConfiguration::SetFilterParameter(uint32_t group, uint32_t filterNumber,
                                              const CFilterCoefficients& coefficientsSet1,
                                              const CFilterCoefficients& coefficientsSet2,
                                              const CFilterProperty& property)
{
    const CFilterCoefficients* sections[] = {&coefficientsSet1, &coefficientsSet2};
    SendFilterRecord(group, filterNumber, sections, 2, property);
}

void CFilterConfiguration::SendSlotCommand(uint32_t group, uint32_t filterNumber, uint16_t property)
{
    uint16_t slot = 0;
    if (!SlotIndex(group, filterNumber, slot)) {
        SetStatusAndThrow(vek::Status_ParameterOutOfRange);
        return;
    }
    // The slot in the index and the property number say everything, so the request has no data.
    SetStatusAndThrow(Mea_SetProperty(GetDeviceHandle(), property, slot, nullptr, 0));
}

void CFilterConfiguration::SetFilterParameterPermanent(uint32_t group, uint32_t filterNumber)
{
    SendSlotCommand(group, filterNumber, kPropertyStorePermanent);
}

void CFilterConfiguration::EraseFilterParameterPermanent(uint32_t group, uint32_t filterNumber)
{
    SendSlotCommand(group, filterNumber, kPropertyErasePermanent);
}

void CFilterConfiguration::SetHighpassFilterEnable(bool enable)
{
    uint8_t data[4];
    Put32(data, enable ? 1u : 0u);
    // The switch is not tied to a slot, so the index is 0.
    SetStatusAndThrow(Mea_SetProperty(GetDeviceHandle(), kPropertyHighpassEnable, 0, data, sizeof data));
}

bool CFilterConfiguration::GetHighpassFilterEnable()
{
    uint8_t answer[4] = {};
    uint32_t transferred = 0;
    uint32_t status = Mea_GetProperty(GetDeviceHandle(), kPropertyHighpassEnable, 0, answer, sizeof answer,
                                      &transferred);
    // A short answer is turned into a failure only when the request itself succeeded, which keeps
    // the original error otherwise.
    if (status == 0 && transferred < sizeof answer)
        status = vek::Status_ErrorShortTransfer;
    SetStatusAndThrow(status);
    // The status is tested again because SetStatusAndThrow may return after a failure.
    return status == 0 && (Get32(answer) & 1) != 0;
}

void CFilterConfiguration::ResetHighpassFilter()
{
    SetStatusAndThrow(Mea_SetProperty(GetDeviceHandle(), kPropertyHighpassReset, 0, nullptr, 0));
}
