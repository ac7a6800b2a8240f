// Loading designed filter sections into a device's filter slots.
//
// A slot is addressed by a channel group and a filter number, each 0 to 255,
// sent as the request index (group << 8) | filter. The device reports each
// slot's fixed-point layout (property 106, 24 bytes: s_FilterAttributes);
// SetFilterParameter converts the sections into words of that layout and
// sends them with the descriptor in one filter record (property 102):
//
//   offset  size  content (little-endian)
//   0       8     a1 word
//   8       8     a2 word
//   16      8     b0 word
//   24      8     b1 word
//   32      8     b2 word
//   40      28    CFilterProperty (68 bytes in all)
// A second section follows the first at offset 40; the descriptor then sits
// at offset 80 (108 bytes in all).
//
// Other properties: 103 / 104 (no data) store the slot's live record
// permanently or erase the stored copy; 32 switches the high-pass filter (4
// bytes, 1 or 0; read: bit 0); 62 (no data) resets it.
//
// Failures: every operation records its status through the parent device
// (CUsbException when its exceptions are enabled), with these rules:
// - a device that stalls the layout query (the transfer itself stalled,
//   whatever its last USB error says) has the default layout: it is
//   answered, and nothing is recorded;
// - any other failure of the layout query is recorded; the default layout is
//   answered (never bytes the device did not send), and SetFilterParameter
//   stops there and sends nothing; an answer shorter than 24 bytes is
//   0xE0100900;
// - 0xA010000D, recorded and nothing sent: a group or filter number outside 0
//   to 255, an attribute index outside 0 to 5, a slot layout that cannot
//   exist (see FilterCoefficients.h), a coefficient the layout cannot hold.
//   The conversion's exceptions never leave an operation.
//
// Contract: as every function object's (core/device/VekUsbFunction.h): no
// lock of its own; each request takes the device's request lock; each
// operation blocks for its requests (SetFilterParameter sends two).
#pragma once

#include <cstdint>

#include "core/device/VekUsbFunction.h"
#include "filters/FilterCoefficients.h"
#include "filters/FilterProperty.h"

class CVekUsb;

class CFilterConfiguration : public CVekUsbFunction {
public:
    static constexpr uint16_t kPropertyHighpassEnable = 32;
    static constexpr uint16_t kPropertyHighpassReset = 62;
    static constexpr uint16_t kPropertyFilterParameter = 102;
    static constexpr uint16_t kPropertyStorePermanent = 103;
    static constexpr uint16_t kPropertyErasePermanent = 104;
    static constexpr uint16_t kPropertyFilterAttributes = 106;
    static constexpr uint32_t kAttributesSize = 24;
    static constexpr uint32_t kSectionSize = 40;
    static constexpr uint32_t kOneSectionRecordSize = 68;
    static constexpr uint32_t kTwoSectionRecordSize = 108;

    // Registered with the device (null: no parent; every request then fails
    // with 0xE0100013).
    explicit CFilterConfiguration(CVekUsb* device);
    ~CFilterConfiguration() override;

    // Sends one section (68 bytes) or two (108 bytes) with the descriptor to
    // slot (group, filterNumber), converted under the slot's layout.
    void SetFilterParameter(uint32_t group, uint32_t filterNumber, const CFilterCoefficients& coefficients,
                            const CFilterProperty& property);
    void SetFilterParameter(uint32_t group, uint32_t filterNumber, const CFilterCoefficients& coefficientsSet1,
                            const CFilterCoefficients& coefficientsSet2, const CFilterProperty& property);
    // Stores the slot's live record permanently / erases the stored copy.
    void SetFilterParameterPermanent(uint32_t group, uint32_t filterNumber);
    void EraseFilterParameterPermanent(uint32_t group, uint32_t filterNumber);

    // The slot's layout as the device reports it, even one that cannot exist
    // (SetFilterParameter refuses that); the default layout when the device
    // stalls the query, and after any failure.
    s_FilterAttributes GetFilterAttributes(uint32_t group, uint32_t filterNumber);
    // Word `attribute` (FilterAttributeEnum, 0 to 5) of that layout; 0 when
    // the index is refused.
    uint32_t GetFilterAttributes(uint32_t group, uint32_t filterNumber, int32_t attribute);
    // {1, 16, 30, 1, 33, 33}.
    static s_FilterAttributes GetDefaultFilterAttributes();

    void SetHighpassFilterEnable(bool enable);
    // Bit 0 of the device's answer; false after a failure (an answer of
    // fewer than 4 bytes is 0xE0100900).
    bool GetHighpassFilterEnable();
    void ResetHighpassFilter();

private:
    // The layout query without recording: 0 with the device's layout, 0 with
    // the default layout when the device stalled it (stalled set), or the
    // failure with the default layout.
    uint32_t QueryAttributes(uint16_t slot, s_FilterAttributes& attributes, bool& stalled);
    void SendFilterRecord(uint32_t group, uint32_t filterNumber, const CFilterCoefficients* const* sections,
                          uint32_t count, const CFilterProperty& property);
    void SendSlotCommand(uint32_t group, uint32_t filterNumber, uint16_t property);
};
