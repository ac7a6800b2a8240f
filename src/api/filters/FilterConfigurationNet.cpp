/*
 * Puts filter sections and their descriptor into a device by two routes. The first unwraps its
 * arguments and forwards slot requests to a native configuration object through CallNative. The
 * second has no native object: it converts sections to 32-bit words itself, writes them as
 * registers, and can copy live registers to EEPROM records or erase those records. Its private
 * steps return false on failure and are chained with &&, so the first failure ends the sequence.
 * They learn of a failed device operation from the device's status of last command, which must
 * therefore be read directly after that operation.
 */
#include "api/filters/FilterConfigurationNet.h"

#include <array>
#include <iterator>
#include <stdexcept>

#include "core/Status.h"

namespace Vek::Usb {
namespace {

// Unwraps an argument for the native calls. The reference is valid only while the wrapper keeps
// its section, so it must not be held beyond the call.
const CFilterCoefficients& NativeOf(const CFilterCoefficientsNet& c)
{
    const CFilterCoefficients* native = c.GetUnManagedPointer();
    if (!native)
        throw std::logic_error("CFilterCoefficientsNet: used after Dispose");
    return *native;
}

// The descriptor's counterpart; the register methods also call it just for its check, ahead of
// their first write.
const CFilterProperty& NativeOf(const CFilterPropertyNet& p)
{
    const CFilterProperty* native = p.GetUnManagedPointer();
    if (!native)
        throw std::logic_error("CFilterPropertyNet: used after Dispose");
    return *native;
}

// A negative group id is refused by the native range check (it reads as a
// number above 255).
uint32_t GroupOf(int32_t GroupID) { return static_cast<uint32_t>(GroupID); }

// The register block of a section: offsets and the order they are written in.
constexpr uint32_t kCoefficientOffsets[] = {0, 8, 12, 16, 20, 24};
// Erasing also clears offset 4, which nothing stores (erasing an id without a
// record leaves the EEPROM as it is).
constexpr uint32_t kCoefficientEraseOffsets[] = {0, 8, 12, 16, 20, 24, 4};
// WriteInfo writes these two offsets without using this table, so a change to one has to be made
// in the other too.
constexpr uint32_t kInfoOffsets[] = {0, 4};

}  // namespace

// ---- CFilterConfigurationNet ----

CFilterConfigurationNet::CFilterConfigurationNet(CVekUsbNet& vekusb)
    : CVekUsbFunctionNet(vekusb,
                         CVekUsbFunctionPointerContainer{new CFilterConfiguration(vekusb.GetUnManagedPointer()), false})
{
}

// Called first by the methods that need the native object. It throws directly, outside CallNative,
// so a disposed wrapper throws even when the device's exceptions are disabled.
CFilterConfiguration& CFilterConfigurationNet::Config() const
{
    CFilterConfiguration* config = GetUnManagedPointer();
    if (!config)
        throw CUsbExceptionNet(vek::Status_InvalidDeviceHandle);
    return *config;
}

void CFilterConfigurationNet::SetFilterParameter(int32_t GroupID, uint32_t FilterNumber,
                                                 const CFilterCoefficientsNet& CoefficientsSet1,
                                                 const CFilterCoefficientsNet& CoefficientsSet2,
                                                 const CFilterPropertyNet& FilterProp)
{
    CFilterConfiguration& config = Config();
    // All arguments are unwrapped before CallNative, so a disposed one throws std::logic_error
    // with nothing sent to the device.
    const CFilterCoefficients& set1 = NativeOf(CoefficientsSet1);
    const CFilterCoefficients& set2 = NativeOf(CoefficientsSet2);
    const CFilterProperty& property = NativeOf(FilterProp);
    CallNative([&] { config.SetFilterParameter(GroupOf(GroupID), FilterNumber, set1, set2, property); });
}

void CFilterConfigurationNet::SetFilterParameter(int32_t GroupID, uint32_t FilterNumber,
                                                 const CFilterCoefficientsNet& Coefficients,
                                                 const CFilterPropertyNet& FilterProp)
{
    CFilterConfiguration& config = Config();
    // Unwrapped outside the native call for the same reason as in the two-section overload.
    const CFilterCoefficients& set = NativeOf(Coefficients);
    const CFilterProperty& property = NativeOf(FilterProp);
    CallNative([&] { config.SetFilterParameter(GroupOf(GroupID), FilterNumber, set, property); });
}

// Takes no coefficients because it stores what the slot is running; new values must be loaded with
// SetFilterParameter first.
void CFilterConfigurationNet::SetFilterParameterPermanent(int32_t GroupID, uint32_t FilterNumber)
{
    CFilterConfiguration& config = Config();
    CallNative([&] { config.SetFilterParameterPermanent(GroupOf(GroupID), FilterNumber); });
}

void CFilterConfigurationNet::EraseFilterParameterPermanent(int32_t GroupID, uint32_t FilterNumber)
{
    CFilterConfiguration& config = Config();
    CallNative([&] { config.EraseFilterParameterPermanent(GroupOf(GroupID), FilterNumber); });
}

void CFilterConfigurationNet::SetHighpassFilterEnable(bool enable)
{
    CFilterConfiguration& config = Config();
    CallNative([&] { config.SetHighpassFilterEnable(enable); });
}

bool CFilterConfigurationNet::GetHighpassFilterEnable()
{
    CFilterConfiguration& config = Config();
    return CallNative([&] { return config.GetHighpassFilterEnable(); });
}

void CFilterConfigurationNet::ResetHighpassFilter()
{
    CFilterConfiguration& config = Config();
    CallNative([&] { config.ResetHighpassFilter(); });
}

CFilterConfigurationNet::s_FilterAttributesNet CFilterConfigurationNet::GetFilterAttributes(int32_t GroupID,
                                                                                            uint32_t FilterNumber)
{
    CFilterConfiguration& config = Config();
    // The native record is converted to the wrapper's layout type only after CallNative returns,
    // so callers get an independent copy of the six words.
    return s_FilterAttributesNet(CallNative([&] { return config.GetFilterAttributes(GroupOf(GroupID), FilterNumber); }));
}

uint32_t CFilterConfigurationNet::GetFilterAttributes(int32_t GroupID, uint32_t FilterNumber,
                                                      FilterAttributeEnumNet index)
{
    CFilterConfiguration& config = Config();
    // The enum can carry any int32_t, such as a cast 7; it is passed on unchecked and the native
    // call refuses values outside 0 to 5.
    return CallNative(
        [&] { return config.GetFilterAttributes(GroupOf(GroupID), FilterNumber, static_cast<int32_t>(index)); });
}

CFilterConfigurationNet::s_FilterAttributesNet CFilterConfigurationNet::GetDefaultFilterAttributes()
{
    // Uses neither Config nor CallNative, so it needs no device and leaves the recorded status
    // alone.
    return s_FilterAttributesNet(CFilterConfiguration::GetDefaultFilterAttributes());
}

// ---- CFilterConfigurationRegisterNet ----

CFilterConfigurationRegisterNet::CFilterConfigurationRegisterNet(CVekUsbNet& vekusb)
    : CVekUsbFunctionNet(vekusb, CVekUsbFunctionPointerContainer{nullptr, false})
{
}

// Reads shared device state, so call it straight after the operation in question; another command
// in between would replace the status.
bool CFilterConfigurationRegisterNet::Succeeded() const { return GetDevice().GetStatusOfLastCommand() == 0; }

// Converts a section to its six register words without touching a register. On false, block is
// left unassigned and callers must not write it.
bool CFilterConfigurationRegisterNet::BlockOf(const CFilterCoefficientsNet& coefficients, RegisterBlock& block)
{
    const CFilterCoefficients& c = NativeOf(coefficients);
    // The layout is fixed here rather than queried, since the register format below is built for
    // its bit positions.
    const s_FilterAttributes layout = CFilterConfiguration::GetDefaultFilterAttributes();
    uint64_t b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // Only std::range_error becomes a device status; a disposed section has already thrown
    // std::logic_error above.
    try {
        b0 = c.GetUintB(0, layout);
        b1 = c.GetUintB(1, layout);
        b2 = c.GetUintB(2, layout);
        a1 = c.GetUintA(1, layout);
        a2 = c.GetUintA(2, layout);
    } catch (const std::range_error&) {
        // A coefficient the default layout cannot hold.
        GetDevice().ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        // Reached when the device's exceptions are disabled and the call above returns; the false
        // keeps callers from writing.
        return false;
    }
    // A b word ends at bit 31 in the default layout (18 bits shifted left by 14), so the cast
    // keeps it whole: 1.0 gives 0x40000000. An a word has 35 bits, so its upper 32 go in one
    // register and its low 3 in the shared last one. For a1 = 0x20000000D, a1 >> 3 gives
    // 0x40000001 and the low bits 5 become 0xA0000000; the same low bits in a2 become 0xA000.
    block = {
        static_cast<uint32_t>(b0),
        static_cast<uint32_t>(b1),
        static_cast<uint32_t>(a1 >> 3),
        static_cast<uint32_t>(b2),
        static_cast<uint32_t>(a2 >> 3),
        static_cast<uint32_t>(((a1 & 7) << 29) | ((a2 & 7) << 13)),
    };
    return true;
}

// Entry i of the block belongs to entry i of kCoefficientOffsets, so the order in BlockOf and the
// table must change together.
bool CFilterConfigurationRegisterNet::WriteBlock(uint32_t base, const RegisterBlock& block)
{
    for (size_t i = 0; i < block.size(); ++i) {
        GetDevice().WriteRegister(base + kCoefficientOffsets[i], block[i]);
        // With exceptions disabled a failed write returns normally, so the status has to be tested
        // after each one. Registers already written keep their new values.
        if (!Succeeded())
            return false;
    }
    return true;
}

// Packs order, band and family into one word and leaves its lowest byte 0: order 2, band 1 and
// family 3 give 0x02010300.
bool CFilterConfigurationRegisterNet::WriteInfo(uint32_t base, const CFilterPropertyNet& property)
{
    const CFilterProperty& p = NativeOf(property);
    // Each field keeps to its byte (a band or family value above 255 cannot
    // spill into the order).
    const uint32_t info = (p.Order << 24) | ((static_cast<uint32_t>(p.FilterBand) & 0xFF) << 16) |
                          ((static_cast<uint32_t>(p.FilterFamily) & 0xFF) << 8);
    // The frequency goes first, so a failure here leaves the packed word at offset 4 unwritten.
    GetDevice().WriteRegister(base, p.CornerFrequencymHz);
    if (!Succeeded())
        return false;
    GetDevice().WriteRegister(base + 4, info);
    return Succeeded();
}

// Copies live registers, not values from the caller, so the registers must already hold the wanted
// filter. The same offset is added to the register base and to the record id: with registerBase
// 0x1000 and dmaReg 0x200, offset 8 reads 0x1008 and stores id 0x208.
bool CFilterConfigurationRegisterNet::StoreRegisters(uint32_t eepromBase, uint32_t dmaReg, uint32_t registerBase,
                                                     const uint32_t* offsets, uint32_t count, uint32_t eepromSize)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t value = GetDevice().ReadRegister(registerBase + offsets[i]);
        if (!Succeeded())
            return false;  // never store what a failed read gave
        // Records stored before a failure stay in the EEPROM; nothing here rolls them back.
        GetDevice().WriteEepromRegisterPreconfig(eepromBase, dmaReg + offsets[i], value, eepromSize);
        if (!Succeeded())
            return false;
    }
    return true;
}

// Works on record ids alone and reads no register. A failure leaves the earlier ids erased and the
// later ones untouched.
bool CFilterConfigurationRegisterNet::EraseRecords(uint32_t eepromBase, uint32_t dmaReg, const uint32_t* offsets,
                                                   uint32_t count, uint32_t eepromSize)
{
    for (uint32_t i = 0; i < count; ++i) {
        GetDevice().EraseEepromRegisterPreconfig(eepromBase, dmaReg + offsets[i], eepromSize);
        if (!Succeeded())
            return false;
    }
    return true;
}

void CFilterConfigurationRegisterNet::SetFilterCoefficients(uint32_t FilterCoefBase,
                                                            const CFilterCoefficientsNet& Coefficients)
{
    // Holds no usable values until BlockOf returns true, which is why the write depends on that
    // result.
    RegisterBlock block;
    if (BlockOf(Coefficients, block))
        WriteBlock(FilterCoefBase, block);
}

void CFilterConfigurationRegisterNet::SetFilterInfo(uint32_t FilterInfoBase, const CFilterPropertyNet& FilterProp)
{
    WriteInfo(FilterInfoBase, FilterProp);
}

void CFilterConfigurationRegisterNet::SetFilterParameter(uint32_t FilterCoefSet1RegBase,
                                                         const CFilterCoefficientsNet& CoefficientsSet1,
                                                         uint32_t FilterCoefSet2RegBase,
                                                         const CFilterCoefficientsNet& CoefficientsSet2,
                                                         uint32_t FilterInfoRegBase,
                                                         const CFilterPropertyNet& FilterProp)
{
    // Both sets are converted before the first register is written.
    NativeOf(FilterProp);
    // Two separate blocks let both conversions finish first; a second section that does not fit
    // then leaves the first section's registers unchanged as well.
    RegisterBlock block1, block2;
    // The && order is the sequence: convert both, write set 1, write set 2, then the info
    // registers, 14 writes in all. If set 2 fails while being written, set 1 is already in place
    // and the info registers keep their old values.
    if (BlockOf(CoefficientsSet1, block1) && BlockOf(CoefficientsSet2, block2) &&
        WriteBlock(FilterCoefSet1RegBase, block1) && WriteBlock(FilterCoefSet2RegBase, block2))
        WriteInfo(FilterInfoRegBase, FilterProp);
}

void CFilterConfigurationRegisterNet::SetFilterParameter(uint32_t FilterCoefRegBase,
                                                         const CFilterCoefficientsNet& Coefficients,
                                                         uint32_t FilterInfoRegBase,
                                                         const CFilterPropertyNet& FilterProp)
{
    // The result is dropped on purpose: the call makes a disposed descriptor throw before the
    // coefficients are written, not after.
    NativeOf(FilterProp);
    RegisterBlock block;
    if (BlockOf(Coefficients, block) && WriteBlock(FilterCoefRegBase, block))
        WriteInfo(FilterInfoRegBase, FilterProp);
}

// StoreRegisters takes the record id before the register base. Both are plain uint32_t, so the
// compiler would not notice a swap.
void CFilterConfigurationRegisterNet::SetCoefficientsPermanent(uint32_t EEPROMBase, uint32_t FilterCoefDmaReg,
                                                               uint32_t FilterCoefBase, uint32_t EEPROMSize)
{
    StoreRegisters(EEPROMBase, FilterCoefDmaReg, FilterCoefBase, kCoefficientOffsets,
                   static_cast<uint32_t>(std::size(kCoefficientOffsets)), EEPROMSize);
}

void CFilterConfigurationRegisterNet::SetInfoPermanent(uint32_t EEPROMBase, uint32_t FilterInfoDmaReg,
                                                       uint32_t FilterInfoBase, uint32_t EEPROMSize)
{
    StoreRegisters(EEPROMBase, FilterInfoDmaReg, FilterInfoBase, kInfoOffsets,
                   static_cast<uint32_t>(std::size(kInfoOffsets)), EEPROMSize);
}

// Here each register base comes before its record id, the reverse of StoreRegisters, so the
// arguments are crossed over in the calls below.
void CFilterConfigurationRegisterNet::SetFilterParameterPermanent(
    uint32_t FilterCoefSet1RegBase, uint32_t FilterCoefSet1DmaReg, uint32_t FilterCoefSet2RegBase,
    uint32_t FilterCoefSet2DmaReg, uint32_t FilterInfoRegBase, uint32_t FilterInfoDmaReg, uint32_t EEPROMBase,
    uint32_t EEPROMSize)
{
    const uint32_t n = static_cast<uint32_t>(std::size(kCoefficientOffsets));
    // Stores 6 records for each set and then 2 for the info registers; a failure in either set
    // skips what follows it.
    if (StoreRegisters(EEPROMBase, FilterCoefSet1DmaReg, FilterCoefSet1RegBase, kCoefficientOffsets, n, EEPROMSize) &&
        StoreRegisters(EEPROMBase, FilterCoefSet2DmaReg, FilterCoefSet2RegBase, kCoefficientOffsets, n, EEPROMSize))
        SetInfoPermanent(EEPROMBase, FilterInfoDmaReg, FilterInfoRegBase, EEPROMSize);
}

// The single-section form stores 6 coefficient records and then the 2 info records, with the same
// crossing of register base and record id.
void CFilterConfigurationRegisterNet::SetFilterParameterPermanent(uint32_t FilterCoefRegBase,
                                                                  uint32_t FilterCoefDmaReg,
                                                                  uint32_t FilterInfoRegBase,
                                                                  uint32_t FilterInfoDmaReg, uint32_t EEPROMBase,
                                                                  uint32_t EEPROMSize)
{
    const uint32_t n = static_cast<uint32_t>(std::size(kCoefficientOffsets));
    if (StoreRegisters(EEPROMBase, FilterCoefDmaReg, FilterCoefRegBase, kCoefficientOffsets, n, EEPROMSize))
        SetInfoPermanent(EEPROMBase, FilterInfoDmaReg, FilterInfoRegBase, EEPROMSize);
}

// Uses the longer erase table, so 7 ids are cleared where storing writes 6. For FilterCoefDmaReg
// 0x100 the last one is 0x104, after 0x118.
void CFilterConfigurationRegisterNet::EraseCoefficientsPermanent(uint32_t EEPROMBase, uint32_t FilterCoefDmaReg,
                                                                 uint32_t EEPROMSize)
{
    EraseRecords(EEPROMBase, FilterCoefDmaReg, kCoefficientEraseOffsets,
                 static_cast<uint32_t>(std::size(kCoefficientEraseOffsets)), EEPROMSize);
}

// Storing and erasing share kInfoOffsets, so the ids erased here are the ones SetInfoPermanent
// writes.
void CFilterConfigurationRegisterNet::EraseInfoPermanent(uint32_t EEPROMBase, uint32_t FilterInfoDmaReg,
                                                         uint32_t EEPROMSize)
{
    EraseRecords(EEPROMBase, FilterInfoDmaReg, kInfoOffsets, static_cast<uint32_t>(std::size(kInfoOffsets)),
                 EEPROMSize);
}

void CFilterConfigurationRegisterNet::EraseFilterParameterPermanent(uint32_t FilterCoefSet1DmaReg,
                                                                    uint32_t FilterCoefSet2DmaReg,
                                                                    uint32_t FilterInfoDmaReg, uint32_t EEPROMBase,
                                                                    uint32_t EEPROMSize)
{
    // The count must come from the erase table; the store table's 6 would leave out the final
    // offset 4.
    const uint32_t n = static_cast<uint32_t>(std::size(kCoefficientEraseOffsets));
    // The info records go last, so they remain if erasing either set fails.
    if (EraseRecords(EEPROMBase, FilterCoefSet1DmaReg, kCoefficientEraseOffsets, n, EEPROMSize) &&
        EraseRecords(EEPROMBase, FilterCoefSet2DmaReg, kCoefficientEraseOffsets, n, EEPROMSize))
        EraseInfoPermanent(EEPROMBase, FilterInfoDmaReg, EEPROMSize);
}

void CFilterConfigurationRegisterNet::EraseFilterParameterPermanent(uint32_t FilterCoefDmaReg,
                                                                    uint32_t FilterInfoDmaReg, uint32_t EEPROMBase,
                                                                    uint32_t EEPROMSize)
{
    // The 7 coefficient ids must all succeed before the 2 info ids are erased.
    if (EraseRecords(EEPROMBase, FilterCoefDmaReg, kCoefficientEraseOffsets,
                     static_cast<uint32_t>(std::size(kCoefficientEraseOffsets)), EEPROMSize))
        EraseInfoPermanent(EEPROMBase, FilterInfoDmaReg, EEPROMSize);
}

}  // namespace Vek::Usb
