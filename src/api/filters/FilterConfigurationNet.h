/// @file
/// Object API of the filter configuration: loading designed sections into a
/// device's filter slots (CFilterConfigurationNet, over the native
/// CFilterConfiguration and its slot properties), and the same words written
/// into registers and EEPROM preconfiguration records for devices without
/// those properties (CFilterConfigurationRegisterNet, over the device's
/// register and EEPROM operations).
///
/// A slot is (GroupID, FilterNumber): a channel group id (a
/// DacqGroupChannelEnumNet value) and a filter number, each 0 to 255.
///
/// Failures follow the device's exceptions setting: every method records its
/// status as the device's status of last command and, when it is non-zero and
/// exceptions are enabled, throws CUsbExceptionNet with the status and its
/// text. 0xA010000D ("Parameter out of Range") is recorded, and nothing sent,
/// for a slot outside 0 to 255 (a negative GroupID included), an attribute
/// index outside 0 to 5, a coefficient the layout cannot hold or a layout
/// that cannot exist. A wrapper without its native object (disposed) throws
/// CUsbExceptionNet 0xE0100013; a disposed coefficient or descriptor argument
/// throws std::logic_error (as using it does) before anything is sent.
///
/// Lifetime: CFilterConfigurationNet owns its native function (Dispose
/// deletes it once, the destructor disposes); CFilterConfigurationRegisterNet
/// has none. Both refer to their device wrapper, which must outlive them.
///
/// Contract: no lock of their own; the thread rules are the device's (each
/// request under the device's request lock). Every method runs on the
/// caller's thread and blocks for its requests; the EEPROM operations wait
/// for the EEPROM's busy bit at most CVekUsb::kEepromBusyTimeoutMs per step on
/// the library clock.
#pragma once

#include <array>
#include <cstdint>

#include "api/core/VekUsbNet.h"
#include "api/filters/FilterCoefficientsNet.h"
#include "api/filters/FilterPropertyNet.h"
#include "filters/device/FilterConfiguration.h"

namespace Vek::Usb {

/// Loads filter sections with their descriptor into a device's filter slots,
/// stores or erases a slot permanently and switches the device's high-pass
/// filter. The layout of a slot's fixed-point words comes from the device; a
/// device that stalls that query runs the default layout (1, 16, 30, 1, 33,
/// 33).
class CFilterConfigurationNet : public CVekUsbFunctionNet {
public:
    /// A slot's fixed-point layout (the filter coefficients' layout record).
    using s_FilterAttributesNet = CFilterCoefficientsNet::s_FilterAttributesNet;

    /// Makes the native filter configuration on vekusb's native device (the
    /// device need not be connected yet; requests fail with 0xE0100013 until
    /// it is).
    explicit CFilterConfigurationNet(CVekUsbNet& vekusb);

    /// Sends two sections and the descriptor (108 bytes) to the slot,
    /// converted under the slot's layout. After a failed layout query other
    /// than a stall nothing is sent and that failure stays recorded.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterParameter(int32_t GroupID, uint32_t FilterNumber, const CFilterCoefficientsNet& CoefficientsSet1,
                            const CFilterCoefficientsNet& CoefficientsSet2, const CFilterPropertyNet& FilterProp);
    /// Sends one section and the descriptor (68 bytes) to the slot, as above.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterParameter(int32_t GroupID, uint32_t FilterNumber, const CFilterCoefficientsNet& Coefficients,
                            const CFilterPropertyNet& FilterProp);
    /// Stores the slot's live filter record in the device's permanent memory.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterParameterPermanent(int32_t GroupID, uint32_t FilterNumber);
    /// Erases the slot's permanently stored record.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void EraseFilterParameterPermanent(int32_t GroupID, uint32_t FilterNumber);

    /// Switches the device's high-pass filter on or off.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetHighpassFilterEnable(bool enable);
    /// Whether the high-pass filter is on (bit 0 of the device's answer);
    /// false after a failure.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    bool GetHighpassFilterEnable();
    /// Resets the device's high-pass filter.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void ResetHighpassFilter();

    /// The slot's fixed-point layout as the device reports it (even one that
    /// cannot exist, which SetFilterParameter then refuses). A device that
    /// stalls the query gives the default layout and nothing is recorded;
    /// after any other failure the default layout, with the failure recorded.
    /// @throws CUsbExceptionNet on failure other than a stall (exceptions enabled).
    s_FilterAttributesNet GetFilterAttributes(int32_t GroupID, uint32_t FilterNumber);
    /// Word `index` (0 to 5) of the slot's layout, as above; 0 when refused.
    /// @throws CUsbExceptionNet on failure other than a stall (exceptions enabled).
    uint32_t GetFilterAttributes(int32_t GroupID, uint32_t FilterNumber, FilterAttributeEnumNet index);
    /// The default layout {1, 16, 30, 1, 33, 33}; no request.
    static s_FilterAttributesNet GetDefaultFilterAttributes();

    /// Internal: the native filter configuration (null once disposed).
    CFilterConfiguration* GetUnManagedPointer() const
    {
        return static_cast<CFilterConfiguration*>(m_pVekUsbFunction);
    }

private:
    CFilterConfiguration& Config() const;
};

/// Writes filter sections and descriptors into a device's filter registers
/// and stores them as EEPROM preconfiguration records, for devices without
/// the filter slot properties. Words are those of the default layout, cut to
/// 32 bits; the register block of one section (at its base) is: offset 0 b0,
/// 8 b1, 12 a1 >> 3, 16 b2, 20 a2 >> 3, 24 ((a1 & 7) << 29) | ((a2 & 7) << 13).
/// The info registers: offset 0 the corner frequency in mHz, offset 4
/// (Order << 24) | (FilterBand << 16) | (FilterFamily << 8).
///
/// Every method stops at the first register or EEPROM operation that fails;
/// that failure stays the status of last command (thrown as CUsbExceptionNet
/// when exceptions are enabled). Nothing read from a failed register is ever
/// stored. Coefficients are converted before the first register is written:
/// one the default layout cannot hold is refused with 0xA010000D and nothing
/// is written.
class CFilterConfigurationRegisterNet : public CVekUsbFunctionNet {
public:
    /// Works over vekusb's register and EEPROM operations; no native object.
    explicit CFilterConfigurationRegisterNet(CVekUsbNet& vekusb);

    /// Writes the section's register block at FilterCoefBase, in the order of
    /// offsets 0, 8, 12, 16, 20, 24.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterCoefficients(uint32_t FilterCoefBase, const CFilterCoefficientsNet& Coefficients);
    /// Writes the two info registers at FilterInfoBase (offset 0, then 4).
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterInfo(uint32_t FilterInfoBase, const CFilterPropertyNet& FilterProp);
    /// Both sections' register blocks, then the info registers.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterParameter(uint32_t FilterCoefSet1RegBase, const CFilterCoefficientsNet& CoefficientsSet1,
                            uint32_t FilterCoefSet2RegBase, const CFilterCoefficientsNet& CoefficientsSet2,
                            uint32_t FilterInfoRegBase, const CFilterPropertyNet& FilterProp);
    /// The section's register block, then the info registers.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterParameter(uint32_t FilterCoefRegBase, const CFilterCoefficientsNet& Coefficients,
                            uint32_t FilterInfoRegBase, const CFilterPropertyNet& FilterProp);

    /// For offsets 0, 8, 12, 16, 20, 24: reads the live register
    /// FilterCoefBase + offset and stores it as the record of id
    /// FilterCoefDmaReg + offset in the EEPROM window at EEPROMBase (records
    /// below EEPROMSize bytes).
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetCoefficientsPermanent(uint32_t EEPROMBase, uint32_t FilterCoefDmaReg, uint32_t FilterCoefBase,
                                  uint32_t EEPROMSize);
    /// The same for the info registers (offsets 0 and 4).
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetInfoPermanent(uint32_t EEPROMBase, uint32_t FilterInfoDmaReg, uint32_t FilterInfoBase,
                          uint32_t EEPROMSize);
    /// Both sections' coefficients, then the info registers, permanently.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterParameterPermanent(uint32_t FilterCoefSet1RegBase, uint32_t FilterCoefSet1DmaReg,
                                     uint32_t FilterCoefSet2RegBase, uint32_t FilterCoefSet2DmaReg,
                                     uint32_t FilterInfoRegBase, uint32_t FilterInfoDmaReg, uint32_t EEPROMBase,
                                     uint32_t EEPROMSize);
    /// One section's coefficients, then the info registers, permanently.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void SetFilterParameterPermanent(uint32_t FilterCoefRegBase, uint32_t FilterCoefDmaReg,
                                     uint32_t FilterInfoRegBase, uint32_t FilterInfoDmaReg, uint32_t EEPROMBase,
                                     uint32_t EEPROMSize);

    /// Erases the records of ids FilterCoefDmaReg + 0, 8, 12, 16, 20, 24 and
    /// then + 4 (an id without a record is left as it is).
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void EraseCoefficientsPermanent(uint32_t EEPROMBase, uint32_t FilterCoefDmaReg, uint32_t EEPROMSize);
    /// Erases the records of ids FilterInfoDmaReg + 0 and + 4.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void EraseInfoPermanent(uint32_t EEPROMBase, uint32_t FilterInfoDmaReg, uint32_t EEPROMSize);
    /// Erases both sections' coefficient records, then the info records.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void EraseFilterParameterPermanent(uint32_t FilterCoefSet1DmaReg, uint32_t FilterCoefSet2DmaReg,
                                       uint32_t FilterInfoDmaReg, uint32_t EEPROMBase, uint32_t EEPROMSize);
    /// Erases one section's coefficient records, then the info records.
    /// @throws CUsbExceptionNet on failure (exceptions enabled).
    void EraseFilterParameterPermanent(uint32_t FilterCoefDmaReg, uint32_t FilterInfoDmaReg, uint32_t EEPROMBase,
                                       uint32_t EEPROMSize);

private:
    /// The six register words of a section, in the order of its offsets.
    using RegisterBlock = std::array<uint32_t, 6>;
    /// Each step returns false once an operation failed (its status recorded):
    /// the conversion (0xA010000D for a coefficient the layout cannot hold)
    /// and the device's operations.
    bool BlockOf(const CFilterCoefficientsNet& coefficients, RegisterBlock& block);
    bool WriteBlock(uint32_t base, const RegisterBlock& block);
    bool WriteInfo(uint32_t base, const CFilterPropertyNet& property);
    bool StoreRegisters(uint32_t eepromBase, uint32_t dmaReg, uint32_t registerBase, const uint32_t* offsets,
                        uint32_t count, uint32_t eepromSize);
    bool EraseRecords(uint32_t eepromBase, uint32_t dmaReg, const uint32_t* offsets, uint32_t count,
                      uint32_t eepromSize);
    /// Whether the device's last operation succeeded.
    bool Succeeded() const;
};

}  // namespace Vek::Usb
