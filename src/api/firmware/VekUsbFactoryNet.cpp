/*
 * Carries firmware updates, compares, read-backs and destination queries from the object API to a
 * native factory that the base class holds. Each call fetches that factory first, converts list
 * entries and destination codes to their native form, and then passes on a result, records a
 * status or throws, depending on the method. Long operations report back through two callback
 * members, which forward to whichever delegates the latest update or compare stored. Those
 * delegates are shared state of the object, so overlapping calls would mix up their reports.
 */
#include "api/firmware/VekUsbFactoryNet.h"

#include "core/Status.h"
#include "firmware/VekUsbFactory.h"

namespace Vek::Usb {
namespace {

// Default for the overloads without a LockMask: every bit set.
constexpr uint32_t kAllLocks = 0xFFFFFFFFu;
constexpr size_t kShortSerialUnits = 10;

// Gives the native call a reference even when the wrapper holds no native entry; a
// default-constructed entry then stands in for it.
const CVekUsbListEntry& EntryOf(const CVekUsbListEntryNet& entry)
{
    // Static, because the function returns a reference to it; a local object would be gone before
    // the native call read it.
    static const CVekUsbListEntry kEmpty;
    const CVekUsbListEntry* native = entry.GetUnManagedPointer();
    return native ? *native : kEmpty;
}

}  // namespace

// Runs the factory call inside CallNative, with Factory() evaluated there too. The decltype(auto)
// return keeps the native method's exact return type, so the same macro serves text, numbers and
// the void SetDestinationSerialNumber.
#define VEK_FACTORY(expression) CallNative([&]() -> decltype(auto) { return Factory().expression; })

// Both callbacks capture this and look up the delegate member only when they fire. They can
// therefore be built once here, while each update or compare merely swaps the delegates.
CVekUsbFactoryNet::CVekUsbFactoryNet()
    : CVekUsbNet(CVekUsbPointerContainer{new CVekUsbFactory}),
      m_statusCallback([this](void*, const char* text) { StatusFromNative(text); }),
      m_progressCallback([this](void*, int32_t percent) { ProgressFromNative(percent); })
{
}

// The native factory goes before the callbacks it was handed.
CVekUsbFactoryNet::~CVekUsbFactoryNet() { Dispose(); }

// The downcast holds because the constructor hands the base a CVekUsbFactory.
CVekUsbFactory& CVekUsbFactoryNet::Factory() const { return static_cast<CVekUsbFactory&>(Native()); }

void CVekUsbFactoryNet::StatusFromNative(const char* text)
{
    // A std::string must not be built from a null pointer, so a null text reaches the delegate as
    // an empty string.
    if (m_statusDelegate)
        m_statusDelegate(text ? std::string(text) : std::string());
}

void CVekUsbFactoryNet::ProgressFromNative(int32_t percent)
{
    // Calling an empty std::function would throw std::bad_function_call, hence the test.
    if (m_progressDelegate)
        m_progressDelegate(percent);
}

// ---- update ----

bool CVekUsbFactoryNet::UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                                       CFirmwareDestinationNet Dest, OnUpdateFirmwareStatusChange deleg,
                                       OnUpdateFirmwareProgress progress, bool SkipWait, uint32_t LockMask)
{
    // Fetched before the delegates are replaced, so a disposed object throws with its old
    // delegates still in place.
    CVekUsbFactory& factory = Factory();
    m_statusDelegate = std::move(deleg);
    m_progressDelegate = std::move(progress);
    // The native side gets the member callbacks, not the delegates themselves. The delegates stay
    // stored after the return, along with whatever they captured, until the next update or compare
    // with delegates replaces them.
    return factory.UpdateFirmware(FirmwareFile, EntryOf(listEntry), ToNative(Dest), m_statusCallback.Get(),
                                  m_progressCallback.Get(), nullptr, std::string(), SkipWait, LockMask);
}

bool CVekUsbFactoryNet::UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                                       CFirmwareDestinationNet Dest, OnUpdateFirmwareStatusChange deleg,
                                       OnUpdateFirmwareProgress progress, bool SkipWait)
{
    return UpdateFirmware(FirmwareFile, listEntry, Dest, std::move(deleg), std::move(progress), SkipWait, kAllLocks);
}

bool CVekUsbFactoryNet::UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                                       CFirmwareDestinationNet dest, bool SkipWait, uint32_t LockMask)
{
    // Null callbacks matter here: delegates left over from an earlier update are still stored, and
    // this silent variant must not call them.
    return Factory().UpdateFirmware(FirmwareFile, EntryOf(listEntry), ToNative(dest), nullptr, nullptr, nullptr,
                                    std::string(), SkipWait, LockMask);
}

bool CVekUsbFactoryNet::UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                                       CFirmwareDestinationNet dest, bool SkipWait)
{
    return UpdateFirmware(FirmwareFile, listEntry, dest, SkipWait, kAllLocks);
}

bool CVekUsbFactoryNet::UpdateFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                                       CFirmwareDestinationNet dest)
{
    return UpdateFirmware(FirmwareFile, listEntry, dest, false, kAllLocks);
}

bool CVekUsbFactoryNet::LoadUserFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                                         uint32_t LockMask)
{
    // The bool and the mask after the destination select the overload without delegates, so a user
    // firmware load reports only through its result.
    return UpdateFirmware(FirmwareFile, listEntry, CFirmwareDestinationNet::MCU1, true, LockMask);
}

bool CVekUsbFactoryNet::LoadUserFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry)
{
    return LoadUserFirmware(FirmwareFile, listEntry, kAllLocks);
}

// ---- compare and read-back ----

bool CVekUsbFactoryNet::CompareFirmware(const std::string& FirmwareFile, const CVekUsbListEntryNet& listEntry,
                                        CFirmwareDestinationNet Dest, OnUpdateFirmwareStatusChange deleg,
                                        OnUpdateFirmwareProgress progress, const std::string& MessagePrefix,
                                        uint32_t LockMask, std::string& ErrorText, std::string& Protokoll)
{
    // On a disposed object this throws before anything changes, so the caller's two texts keep
    // their old content.
    CVekUsbFactory& factory = Factory();
    m_statusDelegate = std::move(deleg);
    m_progressDelegate = std::move(progress);
    ErrorText.clear();
    Protokoll.clear();
    return factory.CompareFirmware(FirmwareFile, EntryOf(listEntry), ToNative(Dest), m_statusCallback.Get(),
                                   m_progressCallback.Get(), nullptr, MessagePrefix, LockMask, ErrorText, Protokoll);
}

std::vector<uint8_t> CVekUsbFactoryNet::DownloadFirmware(CFirmwareDestinationNet Dest, uint32_t Address,
                                                         uint32_t length)
{
    CVekUsbFactory& factory = Factory();
    std::vector<uint8_t> bytes(length);
    const uint32_t status = factory.DownloadFirmware(ToNative(Dest), Address, bytes.data(), length);
    // Recorded before the throw, so the status of last command agrees with the exception the
    // caller catches.
    factory.SetStatusOfLastCommand(status);
    // Throws directly rather than through ThrowCUsbExceptionNetOnError, which would depend on the
    // exception setting. A partly filled buffer is never returned.
    if (status != 0)
        throw CUsbExceptionNet(status);
    return bytes;
}

bool CVekUsbFactoryNet::GetUsercodeFromFlash(uint32_t FPGA, uint32_t Address, uint32_t& Usercode)
{
    return Factory().GetUsercodeFromFlash(FPGA, Address, Usercode);
}

std::vector<uint8_t> CVekUsbFactoryNet::ReadBlockFromFlash(uint32_t FPGA, uint32_t Address)
{
    CVekUsbFactory& factory = Factory();
    // The vector starts zeroed and has the full block size, because the native read receives only
    // a pointer and no length.
    std::vector<uint8_t> block(CVekUsbFactory::kBlockSize);
    factory.SetStatusOfLastCommand(factory.ReadBlockFromFlash(FPGA, Address, block.data()));
    return block;
}

void CVekUsbFactoryNet::ReadBlockFromFlash(uint32_t FPGA, uint32_t Address, std::vector<uint8_t>& buffer,
                                           int32_t position)
{
    CVekUsbFactory& factory = Factory();
    // The negative test comes first, since the cast would turn -1 into a huge number. The sum is
    // made in 64 bits so it cannot wrap. With 256-byte blocks and a 300-byte buffer, position 44
    // ends exactly at 300 and passes, while 45 gives 301 and is refused.
    if (position < 0 || uint64_t(position) + CVekUsbFactory::kBlockSize > buffer.size()) {
        ThrowCUsbExceptionNetOnError(vek::Status_ParameterOutOfRange);
        // Reached when exceptions are off; without it the read would write outside the buffer.
        return;
    }
    factory.SetStatusOfLastCommand(factory.ReadBlockFromFlash(FPGA, Address, buffer.data() + position));
}

std::vector<uint8_t> CVekUsbFactoryNet::ReadBlockFromIFBGlobalEEprom(uint32_t Address)
{
    CVekUsbFactory& factory = Factory();
    std::vector<uint8_t> block(CVekUsbFactory::kBlockSize);
    factory.SetStatusOfLastCommand(factory.ReadBlockFromIFBGlobalEEprom(Address, block.data()));
    return block;
}

std::vector<uint8_t> CVekUsbFactoryNet::ReadBlockFromNVMEM(uint32_t FPGA, uint32_t Offset, uint32_t Address)
{
    CVekUsbFactory& factory = Factory();
    std::vector<uint8_t> block(CVekUsbFactory::kBlockSize);
    factory.SetStatusOfLastCommand(factory.ReadBlockFromNVMEM(FPGA, Offset, Address, block.data()));
    return block;
}

uint32_t CVekUsbFactoryNet::GetXilinxFlashOffset(CFirmwareDestinationNet dest)
{
    return VEK_FACTORY(GetXilinxFlashOffset(ToNative(dest)));
}

uint32_t CVekUsbFactoryNet::GetXilinxFlashReadCommand(CFirmwareDestinationNet dest)
{
    return VEK_FACTORY(GetXilinxFlashReadCommand(ToNative(dest)));
}

// ---- destinations ----

uint32_t CVekUsbFactoryNet::GetNumDestinations() { return Factory().GetNumDestinations(); }

CFirmwareDestinationNet CVekUsbFactoryNet::GetDestination(uint32_t index)
{
    // Called without VEK_FACTORY: a missing destination is an ordinary result here, not a failure
    // to throw.
    return ToNet(Factory().GetDestination(index));
}

CFirmwareDestinationNet CVekUsbFactoryNet::GetDestination(const std::string& Key)
{
    return ToNet(Factory().GetDestination(Key));
}

std::string CVekUsbFactoryNet::GetDestinationName(uint32_t index) { return VEK_FACTORY(GetDestinationName(index)); }

std::string CVekUsbFactoryNet::GetDestinationName(CFirmwareDestinationNet dest)
{
    return VEK_FACTORY(GetDestinationName(ToNative(dest)));
}

std::string CVekUsbFactoryNet::GetDestinationSerialNumber(CFirmwareDestinationNet dest)
{
    return VEK_FACTORY(GetDestinationSerialNumber(ToNative(dest)));
}

void CVekUsbFactoryNet::SetDestinationSerialNumber(CFirmwareDestinationNet dest, const std::string& serialnumber)
{
    VEK_FACTORY(SetDestinationSerialNumber(ToNative(dest), serialnumber));
}

uint32_t CVekUsbFactoryNet::GetDestinationSerialNumberMinLength(CFirmwareDestinationNet dest)
{
    return VEK_FACTORY(GetDestinationSerialNumberMinLength(ToNative(dest)));
}

uint32_t CVekUsbFactoryNet::GetDestinationSerialNumberMaxLength(CFirmwareDestinationNet dest)
{
    return VEK_FACTORY(GetDestinationSerialNumberMaxLength(ToNative(dest)));
}

uint32_t CVekUsbFactoryNet::GetDestinationTargetAddress(CFirmwareDestinationNet destination)
{
    // Starts at 0 so the return value is defined even if the native call fails without writing it
    // and exceptions are off.
    uint32_t address = 0;
    ThrowCUsbExceptionNetOnError(Factory().GetDestinationTargetAddress(ToNative(destination), address));
    return address;
}

uint32_t CVekUsbFactoryNet::GetDestinationUniqId(CFirmwareDestinationNet destination)
{
    return VEK_FACTORY(GetDestinationUniqId(ToNative(destination)));
}

// Decodes one sequence per pass: the lead byte gives the length and the smallest code point
// allowed for it, then the continuation bytes add six bits each. For example E2 82 AC starts with
// 2, becomes 0x82 and ends as the single unit 0x20AC. Malformed input never fails; it falls back
// to single bytes.
std::vector<uint16_t> CVekUsbFactoryNet::Utf16Units(const std::string& text)
{
    std::vector<uint16_t> units;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        size_t extra = 0;
        uint32_t cp = b;
        uint32_t least = 0;
        // Leads C0 and C1 are left out because they could only encode values below 0x80, which
        // belong in one byte.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1Fu;
            least = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0Fu;
            least = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07u;
            least = 0x10000;
        }
        // Requires the lead and all its continuation bytes to be present, which keeps p[i + k] in
        // range. A text ending in E2 82 has two bytes left and needs three, so both go out as
        // separate units.
        bool valid = extra > 0 && n - i > extra;
        for (size_t k = 1; valid && k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past the Unicode
        // range (F4 90 80 80 gives 0x110000) and encoded surrogates (ED A0 80 gives 0xD800).
        if (valid && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (b < 0x80) {
            units.push_back(b);
            ++i;
            continue;
        }
        if (!valid) {
            units.push_back(b);  // not UTF-8: the byte itself
            // Skips only the bad byte, so the bytes after it get their own chance to start a valid
            // sequence.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits the 20 bits left into a surrogate pair: 0x1F600 becomes 0xF600, giving 0xD83D
            // and 0xDE00.
            cp -= 0x10000;
            units.push_back(uint16_t(0xD800 + (cp >> 10)));
            units.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(uint16_t(cp));
        }
        i += extra + 1;
    }
    return units;
}

uint32_t CVekUsbFactoryNet::ChangeSerialNumber(const std::string& serial)
{
    CVekUsbFactory& factory = Factory();
    const std::vector<uint16_t> units = Utf16Units(serial);
    // The limit counts UTF-16 units, not bytes or characters: a character above 0xFFFF counts
    // twice.
    if (units.size() < kShortSerialUnits) {
        // Ten units, each holding the low byte of a character.
        std::vector<uint16_t> padded(kShortSerialUnits, 0);
        // Masking loses the high byte: a unit 0x20AC is sent as 0xAC. From ten units on, the
        // branch below sends units unmasked.
        for (size_t i = 0; i < units.size(); ++i)
            padded[i] = uint16_t(units[i] & 0xFF);
        return factory.ChangeSerialNumber(padded.data(), uint32_t(padded.size()));
    }
    return factory.ChangeSerialNumber(units.data(), uint32_t(units.size()));
}

// The status is only returned; this method neither records it nor throws for it.
uint32_t CVekUsbFactoryNet::Coldstart(CFirmwareDestinationNet dest) { return Factory().Coldstart(ToNative(dest)); }

}  // namespace Vek::Usb
