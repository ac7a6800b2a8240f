/*
 * Emulates a device whose firmware images are uploaded, checked and programmed over USB. Blocks go
 * to a destination's staging buffer, and reach its flash through a write command, an activate
 * command or, after a good checksum, a port cycle. Each of these marks the image as pending and
 * requests a restart, and the restart handler then turns the image version into the reported
 * version. Register windows give a second way to read the flash or an EEPROM. The handlers, the
 * restart and port-cycle callbacks and the accessor methods share one State under its mutex.
 */
#include "emulator/flash/FlashDevice.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "emulator/kdriver/LittleEndian.h"

namespace vek::emulator::flash {

namespace {

using Reply = ControlReply;
using Data = std::span<const uint8_t>;
using namespace vek::emulator::le;

constexpr uint32_t kEndMarkerAddress = 0xFFFFFFFFu;
constexpr uint32_t kFlashWriteAddress = 0xFFF00000u;
// The position counts: entry i belongs to destination 64 + i, so base 0x8000 reads destination 65
// and 0xC000 destination 66. Reordering the list would swap the memories behind the windows.
constexpr uint16_t kWindowBases[] = {0, 0x8000, 0xC000, 0x9000, 0xA000, 0xD000, 0xE000};
constexpr uint16_t kFlashWindowOffset = 0x30;
constexpr uint16_t kIfbWindow = 0xF00;
// Lies just past the EEPROM window's registers 0xF00, 0xF04 and 0xF08, and has handlers of its
// own.
constexpr uint32_t kIfbSelectRegister = 0xF10;
constexpr uint32_t kBusy = 0x100;
constexpr uint32_t kFirstWindowDestination = 64;

// Flash and staging have the same length, flashSize. The memory size in config may differ from it,
// so code that uses Size() as a length must check it against the buffers.
struct Dest {
    FlashDestination config;
    std::vector<uint8_t> flash, staging;
    bool staged = false;        // staging holds data since its last reset
    bool checked = false;       // an upload ended with a good checksum
    bool pendingImage = false;  // a new image waits for the restart
    // 64 bits wide because reads advance it, possibly past the 32-bit range; Offset takes such
    // addresses as plain offsets.
    uint64_t readAddress = 0;
    // The last block written to staging, and the bytes it replaced there.
    bool lastValid = false;
    int64_t lastOffset = 0;
    size_t lastLength = 0;
    // Needed when the checksum was computed over the image before its last four bytes were
    // replaced by that checksum.
    std::array<uint8_t, 4> lastPrevious{};
    uint32_t programs = 0, checkedImages = 0, rejectedImages = 0;

    void Erase() { std::fill(flash.begin(), flash.end(), uint8_t(0xFF)); }
    // Bytes an upload skips keep the fill pattern, and so count in the checksum and get programmed
    // with the rest.
    void ResetStaging()
    {
        for (size_t i = 0; i < staging.size(); ++i)
            staging[i] = config.fillWord[i % 4];
        staged = false;
        lastValid = false;
    }
    // The memory size the device maps HEX addresses with.
    uint64_t Size() const { return config.memorySize.value_or(config.flashSize); }
    // The image offset of n bytes at an address of the microcontrollers'
    // address spaces (boot flash from 0x1FC00000 at the end of the image,
    // program flash from 0x1D000000 at its start).
    int64_t Offset(uint64_t address, size_t n) const
    {
        // Must be tested before the next range, which includes these addresses as well.
        if (address >= 0x1FC00000u && address <= 0xFFFFFFFFu)
            return int64_t(Size()) - int64_t(address & 0x3FFFFFu) - int64_t(n);
        if (address >= 0x1D000000u && address <= 0xFFFFFFFFu)
            return int64_t(address & 0x3FFFFFu);
        return int64_t(address);
    }
    // NOR programming: bits only go from 1 to 0.
    void Program(size_t length)
    {
        length = std::min(length, flash.size());
        for (size_t i = 0; i < length; ++i)
            flash[i] &= staging[i];
        ++programs;
        pendingImage = true;
    }
};

// A register window: control, address and data registers over a memory.
struct Window {
    // Writing the address does not move the read position; a read command copies it to pointer,
    // which data reads then advance.
    uint32_t address = 0;
    uint64_t pointer = 0;
    uint32_t busy = 0;
};

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, uint64_t address, uint64_t length)
{
    if (address >= bytes.size())
        return {};
    const uint64_t end = std::min<uint64_t>(bytes.size(), address + length);
    return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(address),
                                bytes.begin() + static_cast<ptrdiff_t>(end));
}

}  // namespace

// Apart from Restarted and PortCycled, which lock for themselves, the methods expect the caller to
// hold the mutex. It is not recursive, so calling those two from a handler would deadlock.
struct FlashDevice::State {
    mutable std::mutex mutex;
    std::map<uint32_t, Dest> destinations;
    std::map<uint16_t, Window> windows;  // by control register address
    std::vector<uint8_t> ifbEeprom;
    bool eraseWorks = true;
    bool stuckBusy = false;
    uint32_t busyReads = 1;
    bool restarting = false;
    uint32_t restarts = 0;
    // Control register writes of all windows in one list, in order of arrival.
    std::vector<uint32_t> commands;
    uint32_t ifbSelect = 0;  // register 0xF10

    Dest* Find(uint32_t code)
    {
        auto it = destinations.find(code);
        return it == destinations.end() ? nullptr : &it->second;
    }

    // The memory a window reads: the flash of its FPGA, or the EEPROM.
    const std::vector<uint8_t>* WindowMemory(uint16_t control)
    {
        if (control == kIfbWindow)
            return &ifbEeprom;
        for (size_t i = 0; i < std::size(kWindowBases); ++i)
            if (uint16_t(kWindowBases[i] + kFlashWindowOffset) == control) {
                Dest* d = Find(kFirstWindowDestination + uint32_t(i));
                return d ? &d->flash : nullptr;
            }
        return nullptr;
    }

    // With erasing switched off the old bytes stay, and a later Program mixes old and new through
    // its AND.
    void EraseFlash(Dest& d)
    {
        if (eraseWorks)
            d.Erase();
    }

    // Stages a block; the end marker closes an upload.
    Reply Block(Dest& d, uint32_t address, Data data)
    {
        // The marker counts with exactly one data byte; any other length at this address is
        // handled as an ordinary block.
        if (address == kEndMarkerAddress && data.size() == 1) {
            EndUpload(d);
            return Reply::Ack();
        }
        // A block at address 0 begins a new image, so the flash is cleared for it. Staging is not
        // reset here and keeps what earlier blocks left.
        if (address == 0)
            EraseFlash(d);
        const int64_t n = int64_t(data.size());
        const int64_t offset = d.Offset(address, data.size());
        // Noted even if the block falls outside the memory, so EndUpload sees what was really sent
        // last.
        d.lastValid = true;
        d.lastOffset = offset;
        d.lastLength = data.size();
        for (int64_t i = 0; i < n; ++i) {
            const int64_t o = offset + i;
            if (o < 0 || o >= int64_t(d.staging.size()))
                continue;  // outside the memory: dropped
            // Saved before the next statement overwrites it.
            if (i < 4)
                d.lastPrevious[size_t(i)] = d.staging[size_t(o)];
            d.staging[size_t(o)] = data[size_t(i)];
            d.staged = true;
        }
        return Reply::Ack();
    }

    // Accepts the image if the last block was its four checksum bytes and they match the 32-bit
    // sum of the bytes before them. For a size of 0x1000 that block must sit at 0xFFC. A failed
    // check also withdraws an earlier good one, and staging stays as it is either way.
    void EndUpload(Dest& d)
    {
        const uint64_t size = d.Size();
        // The size tests come first: they keep size - 4 from wrapping and the reads below inside
        // staging.
        bool good = size >= 4 && size <= d.staging.size() && d.lastValid && d.lastLength == 4 &&
                    d.lastOffset == int64_t(size - 4);
        if (good) {
            const uint32_t checksum = Get32(d.staging.data() + (size - 4));
            uint32_t sum = 0;
            for (uint64_t i = 0; i < size - 4; ++i)
                sum += d.staging[i];
            // Here the sum includes the bytes the checksum replaced. Four fill bytes of 0xFF add
            // 1020.
            if (d.config.checksumCoversAll)
                for (uint8_t b : d.lastPrevious)
                    sum += b;
            good = sum == checksum;
        }
        d.checked = good;
        ++(good ? d.checkedImages : d.rejectedImages);
    }

    // Marks the restart (the re-enumeration follows the request).
    void Restart(EmulatedDevice& device)
    {
        restarting = true;
        device.RequestReenumeration();
    }

    // The restart handler: images taken become versions.
    void Restarted()
    {
        std::lock_guard lock(mutex);
        for (auto& [code, d] : destinations)
            if (d.pendingImage) {
                // The image version is read at this moment, so SetImageVersion still counts
                // between programming and restart.
                d.config.version = d.config.imageVersion;
                d.pendingImage = false;
            }
        restarting = false;
        ++restarts;
    }

    // The port-cycle handler: a checked image is programmed and started.
    void PortCycled(EmulatedDevice& device)
    {
        std::lock_guard lock(mutex);
        bool any = false;
        for (auto& [code, d] : destinations)
            if (d.checked) {
                // Comes before ResetStaging, which would replace the image with the fill pattern.
                // Program limits the length to the flash.
                d.Program(size_t(d.Size()));
                d.checked = false;
                d.ResetStaging();
                any = true;
            }
        // One restart serves all destinations programmed in the loop.
        if (any)
            Restart(device);
    }

    // Takes exactly one word. The address and control registers accept it; the data register at
    // control + 8 stalls, so nothing is written to memory through a window.
    Reply WindowWrite(uint16_t reg, uint16_t control, Data data)
    {
        if (data.size() != 4)
            return Reply::Stall();
        const uint32_t value = Get32(data.data());
        Window& w = windows[control];
        if (reg == control + 4) {
            w.address = value;
            return Reply::Ack();
        }
        if (reg != control)
            return Reply::Stall();
        commands.push_back(value);
        // Command 3 keeps 24 address bits and 0x13 all 32: address 0x01000010 reads from 0x10 with
        // 3 and from 0x01000010 with 0x13. Other values are recorded and have no further effect.
        if (value == 3 || value == 0x13) {
            w.pointer = value == 3 ? (w.address & 0xFFFFFFu) : w.address;
            w.busy = busyReads;
        }
        return Reply::Ack();
    }

    // Answers whole words, so a length of 10 gives 8 bytes. Every word counts as a register read
    // of its own: an 8-byte status read uses up two busy reads, and an 8-byte data read moves the
    // pointer by 8.
    Reply WindowRead(uint16_t reg, uint16_t control, uint16_t length)
    {
        Window& w = windows[control];
        const uint32_t words = length / 4u;
        std::vector<uint8_t> out;
        out.reserve(size_t(words) * 4);
        const std::vector<uint8_t>* memory = WindowMemory(control);
        // The EEPROM answers while the select register is 0. Otherwise its data words are 0 and
        // the pointer stays where it is.
        const bool selected = control != kIfbWindow || ifbSelect == 0;
        for (uint32_t k = 0; k < words; ++k) {
            uint32_t word = 0;
            if (reg == control) {
                if (stuckBusy || w.busy) {
                    word = kBusy;
                    if (w.busy)
                        --w.busy;
                }
            } else if (reg == control + 4) {
                word = w.address;
            } else if (selected) {
                // The first memory byte becomes the top of the word, and Put32 sends the low byte
                // first. Memory bytes 12 34 56 78 form 0x12345678 and travel as 78 56 34 12.
                for (int b = 0; b < 4; ++b) {
                    const uint64_t at = w.pointer++;
                    const uint8_t byte = memory && at < memory->size() ? (*memory)[size_t(at)] : 0xFF;
                    word = (word << 8) | byte;
                }
            }
            uint8_t bytes[4];
            Put32(bytes, word);
            out.insert(out.end(), bytes, bytes + 4);
        }
        return Reply::Ack(std::move(out));
    }
};

FlashDevice::FlashDevice(const devices::DeviceIdentity& identity)
    : m_generic(devices::MakeLabDevice(identity)), m_state(std::make_shared<State>())
{
    EmulatedDevice& device = m_generic->Device();
    Firmware& fw = device.GetFirmware();
    auto s = m_state;
    // Wraps a handler body so that it runs with the mutex held. The captured shared_ptr keeps the
    // State alive as long as the firmware holds the handler.
    auto on = [&fw, s](const RequestKey& key, auto body) {
        fw.On(key, [s, body](const SetupPacket& setup, Data data) {
            std::lock_guard lock(s->mutex);
            return body(*s, setup, data);
        });
    };
    // Not owning, because these handlers are stored in the device itself.
    EmulatedDevice* dev = &device;

    on(RequestKey::In(0x43, 0), [](State& st, const SetupPacket& p, Data) {
        Dest* d = st.Find(p.index);
        // Stalling during a restart keeps the host from reading the old version after an image was
        // taken.
        return d && !st.restarting ? Reply::Value(d->config.version) : Reply::Stall();
    });
    on(RequestKey::In(0x63, 0), [](State& st, const SetupPacket& p, Data) {
        Dest* d = st.Find(p.index);
        if (!d || !d->config.memorySize)
            return Reply::Stall();
        Reply r = Reply::Value(*d->config.memorySize);
        // Can shorten the answer but not lengthen it: with 2 answer bytes the host gets the first
        // two of the word.
        r.data.resize(std::min<size_t>(r.data.size(), d->config.memorySizeAnswerBytes));
        return r;
    });
    on(RequestKey::Out(0x62, 0), [](State& st, const SetupPacket& p, Data) {
        Dest* d = st.Find(p.index);
        if (!d)
            return Reply::Stall();
        st.EraseFlash(*d);
        d->ResetStaging();
        // Otherwise a port cycle could still program the upload that was just erased.
        d->checked = false;
        return Reply::Ack();
    });
    on(RequestKey::Out(0x50), [](State& st, const SetupPacket& p, Data data) {
        Dest* d = st.Find(p.index);
        // Two address bytes, then up to 256 bytes of data.
        if (!d || data.size() < 2 || data.size() > 258)
            return Reply::Stall();
        // wValue 0x1D00 with first bytes 00 01 gives address 0x1D000100.
        const uint32_t address = (uint32_t(p.value) << 16) | data[0] | (uint32_t(data[1]) << 8);
        return st.Block(*d, address, data.subspan(2));
    });
    on(RequestKey::Out(0x51, 0), [dev](State& st, const SetupPacket& p, Data data) {
        Dest* d = st.Find(p.index);
        // The ten bytes are the fixed address word, the length word and two bytes that are not
        // looked at.
        if (!d || data.size() != 10 || Get32(data.data()) != kFlashWriteAddress)
            return Reply::Stall();
        const uint32_t length = Get32(data.data() + 4);
        if (length > d->flash.size())
            return Reply::Stall();
        // Programs the first length bytes of staging whatever the checksum state, and must come
        // before the reset that wipes them.
        d->Program(length);
        d->ResetStaging();
        st.Restart(*dev);
        return Reply::Ack();
    });
    on(RequestKey::Out(0x53, 0), [dev](State& st, const SetupPacket& p, Data) {
        if (Dest* d = st.Find(p.index); d && d->staged) {
            // Replaces the whole flash instead of ANDing into it, so no erase is needed. Nothing
            // staged, or an unknown destination, still leads to a restart.
            d->flash = d->staging;
            ++d->programs;
            d->pendingImage = true;
            d->ResetStaging();
        }
        st.Restart(*dev);
        return Reply::Ack();
    });
    on(RequestKey::Out(0x60, 0), [](State& st, const SetupPacket& p, Data data) {
        Dest* d = st.Find(p.index);
        if (!d || data.size() != 4)
            return Reply::Stall();
        d->readAddress = Get32(data.data());
        return Reply::Ack();
    });
    on(RequestKey::In(0x60, 0), [](State& st, const SetupPacket& p, Data) {
        Dest* d = st.Find(p.index);
        if (!d)
            return Reply::Stall();
        // Mapped again on each read, since the offset can depend on the length asked for.
        const int64_t offset = d->Offset(d->readAddress, p.length);
        std::vector<uint8_t> out = offset < 0 ? std::vector<uint8_t>{} : Slice(d->flash, uint64_t(offset), p.length);
        // Advances by what was really delivered, so consecutive reads continue, and at the end of
        // the flash the address stops.
        d->readAddress += out.size();
        return Reply::Ack(std::move(out));
    });
    on(RequestKey::In(0x61), [](State& st, const SetupPacket& p, Data) {
        Dest* d = st.Find(p.index & 0xFFu);
        if (!d)
            return Reply::Stall();
        // wIndex 0x0140 with wValue 0x2000 reads destination 0x40 at 0x12000. The address is a
        // plain flash offset, and readAddress is not touched.
        const uint32_t address = (uint32_t(p.index >> 8) << 16) | p.value;
        return Reply::Ack(Slice(d->flash, address, p.length));
    });

    // The register windows.
    std::vector<uint16_t> controls;
    for (uint16_t base : kWindowBases)
        controls.push_back(uint16_t(base + kFlashWindowOffset));
    controls.push_back(kIfbWindow);
    for (uint16_t control : controls)
        for (uint16_t reg : {control, uint16_t(control + 4), uint16_t(control + 8)}) {
            on(RequestKey::Out(0x64, 33, reg), [reg, control](State& st, const SetupPacket&, Data data) {
                return st.WindowWrite(reg, control, data);
            });
            on(RequestKey::In(0x64, 34, reg), [reg, control](State& st, const SetupPacket& p, Data) {
                return st.WindowRead(reg, control, p.length);
            });
        }

    on(RequestKey::Out(0x64, 33, kIfbSelectRegister), [](State& st, const SetupPacket&, Data data) {
        if (data.size() != 4)
            return Reply::Stall();
        st.ifbSelect = Get32(data.data());
        return Reply::Ack();
    });
    on(RequestKey::In(0x64, 34, kIfbSelectRegister), [](State& st, const SetupPacket& p, Data) {
        std::vector<uint8_t> out;
        // Repeats the same value for each whole word asked for.
        for (uint32_t k = 0; k < p.length / 4u; ++k) {
            uint8_t bytes[4];
            Put32(bytes, st.ifbSelect);
            out.insert(out.end(), bytes, bytes + 4);
        }
        return Reply::Ack(std::move(out));
    });

    // Registered without the wrapper above, as both methods lock the mutex themselves.
    device.SetRestartHandler([s] { s->Restarted(); });
    device.SetPortCycleHandler([s, dev] { s->PortCycled(*dev); });
}

// The generic model learns the destination first, before this State is locked. Adding a code again
// replaces its entry, with fresh buffers and counters at zero.
void FlashDevice::AddDestination(const FlashDestination& destination)
{
    generic::Destination g;
    g.code = destination.code;
    g.name = destination.name;
    g.serial = destination.serial;
    g.version = destination.version;
    m_generic->AddDestination(g);
    if (destination.flashOffset)
        m_generic->SetItem(0x201, uint16_t(destination.code), *destination.flashOffset);
    if (destination.readCommand)
        m_generic->SetItem(0x202, uint16_t(destination.code), *destination.readCommand);
    std::lock_guard lock(m_state->mutex);
    Dest d;
    d.config = destination;
    d.flash.resize(destination.flashSize);
    d.staging.resize(destination.flashSize);
    // Erases directly, so new flash starts at 0xFF even while SetEraseWorks is off.
    d.Erase();
    d.ResetStaging();
    m_state->destinations[destination.code] = std::move(d);
}

void FlashDevice::SetImageVersion(uint32_t destination, uint32_t version)
{
    std::lock_guard lock(m_state->mutex);
    if (Dest* d = m_state->Find(destination))
        d->config.imageVersion = version;
}

// Also moves where boot flash addresses map and where the checksum is expected, but does not
// resize the buffers. Without a size, request 0x63 stalls and Size() falls back to flashSize.
void FlashDevice::SetMemorySize(uint32_t destination, std::optional<uint32_t> size, uint32_t answerBytes)
{
    std::lock_guard lock(m_state->mutex);
    if (Dest* d = m_state->Find(destination)) {
        d->config.memorySize = size;
        d->config.memorySizeAnswerBytes = answerBytes;
    }
}

// Stores the bytes as given, with no AND and no count as a program. What does not fit is dropped.
void FlashDevice::SetFlash(uint32_t destination, uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_state->mutex);
    if (Dest* d = m_state->Find(destination))
        for (size_t i = 0; i < bytes.size() && uint64_t(address) + i < d->flash.size(); ++i)
            d->flash[address + i] = bytes[i];
}

void FlashDevice::FlipFlashByte(uint32_t destination, uint32_t address)
{
    std::lock_guard lock(m_state->mutex);
    // The complement is computed as an int, hence the cast back. Flipping the same byte twice
    // restores it.
    if (Dest* d = m_state->Find(destination); d && address < d->flash.size())
        d->flash[address] = uint8_t(~d->flash[address]);
}

void FlashDevice::SetEraseWorks(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->eraseWorks = on;
}

void FlashDevice::SetIfbEeprom(std::vector<uint8_t> bytes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->ifbEeprom = std::move(bytes);
}

void FlashDevice::SetIfbSelect(uint32_t value)
{
    std::lock_guard lock(m_state->mutex);
    m_state->ifbSelect = value;
}

uint32_t FlashDevice::IfbSelect() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->ifbSelect;
}

// Affects read commands issued from now on, not a window that is already busy.
void FlashDevice::SetBusyReads(uint32_t reads)
{
    std::lock_guard lock(m_state->mutex);
    m_state->busyReads = reads;
}

void FlashDevice::SetStuckBusy(bool on)
{
    std::lock_guard lock(m_state->mutex);
    m_state->stuckBusy = on;
}

// Returns fewer bytes at the end of the flash, and none for an unknown destination or an address
// past the end.
std::vector<uint8_t> FlashDevice::Flash(uint32_t destination, uint32_t address, uint32_t length) const
{
    std::lock_guard lock(m_state->mutex);
    const Dest* d = m_state->Find(destination);
    return d ? Slice(d->flash, address, length) : std::vector<uint8_t>{};
}

std::vector<uint8_t> FlashDevice::Staging(uint32_t destination, uint32_t address, uint32_t length) const
{
    std::lock_guard lock(m_state->mutex);
    const Dest* d = m_state->Find(destination);
    return d ? Slice(d->staging, address, length) : std::vector<uint8_t>{};
}

// The version before the restart until Restarted has run. An unknown destination gives 0, the same
// as a real version 0.
uint32_t FlashDevice::Version(uint32_t destination) const
{
    std::lock_guard lock(m_state->mutex);
    const Dest* d = m_state->Find(destination);
    return d ? d->config.version : 0;
}

// Counts images put into flash by write command, activate command or port cycle.
uint32_t FlashDevice::Programs(uint32_t destination) const
{
    std::lock_guard lock(m_state->mutex);
    const Dest* d = m_state->Find(destination);
    return d ? d->programs : 0;
}

uint32_t FlashDevice::CheckedImages(uint32_t destination) const
{
    std::lock_guard lock(m_state->mutex);
    const Dest* d = m_state->Find(destination);
    return d ? d->checkedImages : 0;
}

uint32_t FlashDevice::RejectedImages(uint32_t destination) const
{
    std::lock_guard lock(m_state->mutex);
    const Dest* d = m_state->Find(destination);
    return d ? d->rejectedImages : 0;
}

// Counted when the restart handler runs, not when a restart is requested.
uint32_t FlashDevice::Restarts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->restarts;
}

std::vector<uint32_t> FlashDevice::WindowCommands() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->commands;
}

}  // namespace vek::emulator::flash
