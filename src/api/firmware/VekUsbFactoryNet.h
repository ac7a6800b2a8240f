/// @file
/// CVekUsbFactoryNet: the object API's firmware factory over a native
/// CVekUsbFactory (firmware/VekUsbFactory.h): firmware update, read-back and
/// compare, user codes from configuration flash, destination names and
/// serial numbers. The static image-file operations and the FX3 constants come
/// from CVekUsbFactoryStaticsNet.
///
/// Failures (the frame rules of api/README.md):
/// - UpdateFirmware, LoadUserFirmware and CompareFirmware report through
///   their result and texts; they never throw for a device or file problem.
/// - Block reads (ReadBlockFrom*) keep their status as the status of last
///   command (GetStatusOfLastCommand) and never throw for it; the block is
///   then zero.
/// - DownloadFirmware throws CUsbExceptionNet for every failure, whatever the
///   exception setting.
/// - Name, serial, length and flash-information queries throw
///   CUsbExceptionNet with the native status and text when exceptions are
///   enabled; GetDestinationTargetAddress goes through
///   ThrowCUsbExceptionNetOnError.
/// - ChangeSerialNumber and Coldstart return the request's status.
/// - Without a native factory (disposed) every method throws 0xE0100013.
///
/// Delegates: the status and progress delegates handed to an update or a
/// compare are called on the caller's thread, inside the call; a null delegate
/// is not called. An exception a delegate throws is reported through the trace
/// and the update goes on.
///
/// Contract: one call at a time on one object (a CVekUsbNet's thread rules).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/core/NativeCallback.h"
#include "api/core/VekUsbListEntryNet.h"
#include "api/core/VekUsbNet.h"
#include "api/firmware/CFirmwareDestinationNet.h"
#include "api/firmware/VekUsbFactoryStaticsNet.h"

class CVekUsbFactory;

namespace Vek::Usb {

/// A status text of an update or a compare.
using OnUpdateFirmwareStatusChange = std::function<void(const std::string& text)>;
/// The progress of an update or a compare, 0 to 100 percent.
using OnUpdateFirmwareProgress = std::function<void(int32_t percent)>;

/// The firmware factory: updates, reads back and compares the firmware of a
/// listed device's destinations (see the file comment for its failure rules).
class CVekUsbFactoryNet : public CVekUsbNet, public CVekUsbFactoryStaticsNet {
public:
    /// A new native factory, not connected.
    CVekUsbFactoryNet();
    /// Disposes the native factory.
    ~CVekUsbFactoryNet() override;

    // ---- update ----
    /// Puts the image file into destination Dest of the listed device (see
    /// firmware/VekUsbFactory.h for the paths: FX3 and FX2 boot images, Intel
    /// HEX, raw) and, unless SkipWait, waits up to about 10 s (2 s after a
    /// boot image) on the library clock for it to come back with a readable
    /// version. Texts go to deleg, percentages to progress, on this thread.
    /// True when the image went in (the wait does not change it).
    bool UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                        CFirmwareDestinationNet Dest, OnUpdateFirmwareStatusChange deleg,
                        OnUpdateFirmwareProgress progress, bool SkipWait, uint32_t LockMask);
    /// LockMask 0xFFFFFFFF.
    bool UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                        CFirmwareDestinationNet Dest, OnUpdateFirmwareStatusChange deleg,
                        OnUpdateFirmwareProgress progress, bool SkipWait);
    /// Without texts or progress.
    bool UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                        CFirmwareDestinationNet dest, bool SkipWait, uint32_t LockMask);
    /// LockMask 0xFFFFFFFF.
    bool UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                        CFirmwareDestinationNet dest, bool SkipWait);
    /// SkipWait false, LockMask 0xFFFFFFFF.
    bool UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                        CFirmwareDestinationNet dest);
    /// UpdateFirmware into destination 2 (MCU1) without the wait.
    bool LoadUserFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry, uint32_t LockMask);
    /// LockMask 0xFFFFFFFF.
    bool LoadUserFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry);

    // ---- compare and read-back ----
    /// Compares the image file with what destination Dest of the listed
    /// device holds; ErrorText gets the failures and differences, Protokoll
    /// the whole account (both start empty); deleg gets the last text. The
    /// prefix is not used. True when they are equal.
    bool CompareFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                         CFirmwareDestinationNet Dest, OnUpdateFirmwareStatusChange deleg,
                         OnUpdateFirmwareProgress progress, const std::string& MessagePrefix, uint32_t LockMask,
                         std::string& ErrorText, std::string& Protokoll);
    /// length bytes (at most 65535) of the destination's image from Address,
    /// read back from the connected device; throws CUsbExceptionNet on failure.
    std::vector<uint8_t> DownloadFirmware(CFirmwareDestinationNet Dest, uint32_t Address, uint32_t length);
    /// The user code in the configuration flash behind the register window at
    /// FPGA (a register base), from Address; false when none was found or a
    /// read failed (Usercode 0xFFFFFF then).
    bool GetUsercodeFromFlash(uint32_t FPGA, uint32_t Address, uint32_t& Usercode);
    /// 256 bytes of that flash from Address.
    std::vector<uint8_t> ReadBlockFromFlash(uint32_t FPGA, uint32_t Address);
    /// The same into buffer[position .. position + 256); a negative position or
    /// a buffer too short for it gives 0xA010000D (through
    /// ThrowCUsbExceptionNetOnError) and reads nothing.
    void ReadBlockFromFlash(uint32_t FPGA, uint32_t Address, std::vector<uint8_t>& buffer, int32_t position);
    /// 256 bytes of the interface-board EEPROM from Address.
    std::vector<uint8_t> ReadBlockFromIFBGlobalEEprom(uint32_t Address);
    /// 256 bytes through the register window at FPGA | Offset from Address.
    std::vector<uint8_t> ReadBlockFromNVMEM(uint32_t FPGA, uint32_t Offset, uint32_t Address);
    /// Flash offset and read command of the destination (0x4E items 0x201,
    /// 0x202); a device without the offset query answers 0xFFFFFFFF.
    uint32_t GetXilinxFlashOffset(CFirmwareDestinationNet dest);
    /// The destination's flash read command (0x4E item 0x202).
    uint32_t GetXilinxFlashReadCommand(CFirmwareDestinationNet dest);

    // ---- destinations ----
    /// The number of destinations of the connected device (0 when it has no
    /// list).
    uint32_t GetNumDestinations();
    /// The code of the index-th destination, or of the one named Key (case
    /// ignored); UnknownDest when there is none.
    CFirmwareDestinationNet GetDestination(uint32_t index);
    /// The code of the destination named Key (case ignored); UnknownDest when
    /// there is none.
    CFirmwareDestinationNet GetDestination(const std::string& Key);
    /// The name of the index-th destination (at most 99 characters).
    std::string GetDestinationName(uint32_t index);
    /// The name of the destination (at most 99 characters).
    std::string GetDestinationName(CFirmwareDestinationNet dest);
    /// The destination's serial number text (at most 99 characters).
    std::string GetDestinationSerialNumber(CFirmwareDestinationNet dest);
    /// Sends the serial's bytes without a terminating NUL.
    void SetDestinationSerialNumber(CFirmwareDestinationNet dest, const std::string& serialnumber);
    /// The shortest serial the destination takes (0 when unanswered).
    uint32_t GetDestinationSerialNumberMinLength(CFirmwareDestinationNet dest);
    /// The longest serial the destination takes (0 when unanswered).
    uint32_t GetDestinationSerialNumberMaxLength(CFirmwareDestinationNet dest);
    /// The destination's target address on its bus (the fixed fall-back
    /// address for destinations the device does not answer for).
    uint32_t GetDestinationTargetAddress(CFirmwareDestinationNet destination);
    /// The destination's unique id.
    uint32_t GetDestinationUniqId(CFirmwareDestinationNet destination);
    /// The device's serial (request 0x55) from the text, read as UTF-8: fewer
    /// than 10 UTF-16 units go as 10 units holding each unit's low byte (the
    /// rest zero), longer serials as all their units. The request's status.
    uint32_t ChangeSerialNumber(const std::string& serial);
    /// Restarts the destination (its low 16 bits); the request's status.
    uint32_t Coldstart(CFirmwareDestinationNet dest);

    /// The UTF-16 units of a UTF-8 text (bytes that are no UTF-8 count as one
    /// unit each, their value).
    static std::vector<uint16_t> Utf16Units(const std::string& text);

private:
    CVekUsbFactory& Factory() const;
    void StatusFromNative(const char* text);
    void ProgressFromNative(int32_t percent);

    OnUpdateFirmwareStatusChange m_statusDelegate;
    OnUpdateFirmwareProgress m_progressDelegate;
    NativeCallback<void(void*, const char*)> m_statusCallback;
    NativeCallback<void(void*, int32_t)> m_progressCallback;
};

}  // namespace Vek::Usb
