// The emulated valve controller: the firmware of request 0x4A, wValue
// 0x2001-0x20FE, with valves 1..valves and digital ports 1..ports (a valve or
// port number outside them stalls), 16 valve tables of 256 steps, table
// names, the board revision and the device tester's words 0x20F1-0x20F5.
// Every change of a value - by a host write, by the analog input or a
// digital input of the model, or by SetDefault - pushes a change notice
// {0xC0, 0x4A, wValue, wIndex, 0, 0} on interrupt endpoint 0x81 for each
// value that changed (a table entry: wValue 0x2035 with the entry's wIndex;
// the analog input's notice before those of what it changed);
// the host's request 0x4A/0x1F00 pushes one notice per value (every valve
// and port, every table name, the analog voltage, running table, current
// valves, revision, LED and display mode). Notices go in 8-byte packets or,
// in the long form, up to five type-6 entries per packet after a 4-byte head,
// among entries of other types.
//
// Valves: open (0x2020) when active and, by mode, manual state set; digital
// input port high (inverted when set); analog mode open (0x2022); table mode:
// bit valve - 1 of step 0 of the running table. The analog mode follows the
// analog input: a valve opens above its high threshold and shuts below its
// low one (defaults 1000 and 3000), between them it keeps its state.
// Defaults: active, manual mode, digital-in port (valve - 1) % ports + 1,
// ports inputs, current valves = valves, revision 1.
//
// Table entries: wIndex (table << 12) + step, 8 bytes {u32 value, u32 flag};
// clearing a table (wIndex table << 12) zeroes its entries. Names: the host
// writes the edit table's name (0x2034, at most 32 bytes); a name is read as
// 33 bytes, the name and zeros; tests may set any 33 bytes (without a zero).
//
// Contract: any thread may call any operation. Test setters (SetWord ...) are
// silent; SetAnalogInput, SetDigitalInput and the sweep push what changed.
// The sweep runs on a thread of the model on the library clock; the model's
// destructor stops it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/instruments/InstrumentModel.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace vek::emulator::instruments {

class ValveControllerModel : public InstrumentModel {
public:
    using Record = std::array<uint8_t, 8>;

    ValveControllerModel(const devices::DeviceIdentity& identity, uint16_t valves = 8, uint16_t ports = 4);
    ~ValveControllerModel() override;

    uint16_t Valves() const;
    uint16_t Ports() const;

    // ---- notices ----
    // The long packet form (several entries per packet) instead of 8 bytes.
    void SetLongForm(bool on);
    // A change notice as the device sends it.
    static Record Notice(uint16_t wValue, uint16_t wIndex, uint8_t bRequest = 0x4A, uint8_t bmRequestType = 0xC0);
    // Pushes one notice / these records (long form: in as few packets as
    // fit). False when a packet was refused (unplugged, queue full).
    bool Notify(uint16_t wValue, uint16_t wIndex);
    bool PushRecords(const std::vector<Record>& records);
    // Notices pushed so far (records in accepted packets).
    uint64_t NoticesPushed() const;

    // ---- values ----
    // What an IN request of the word answers now (false: it stalls).
    bool Word(uint16_t wValue, uint16_t wIndex, uint32_t& value) const;
    uint32_t Word(uint16_t wValue, uint16_t wIndex = 0) const;
    // Sets a stored word (valve, port and global settings, the tester's
    // inputs 0x20F2 and 0x20F4), silently.
    void SetWord(uint16_t wValue, uint16_t wIndex, uint32_t value);
    // The last word the host wrote to a tester output (0x20F1-0x20F5).
    uint32_t TesterOutput(uint16_t wValue) const;
    // The analog input (device units); pushes what changed (unless silent).
    void SetAnalogInput(int32_t value, bool notify = true);
    int32_t AnalogInput() const;
    // A digital input port's level; pushes what changed.
    void SetDigitalInput(uint16_t port, bool high);

    std::pair<uint32_t, uint32_t> TableEntry(uint32_t table, uint32_t step) const;
    void SetTableEntry(uint32_t table, uint32_t step, uint32_t value, uint32_t flag);
    // The 33 bytes a name read answers; any bytes (silent).
    std::vector<uint8_t> TableNameBytes(uint32_t table) const;
    void SetTableNameBytes(uint32_t table, std::vector<uint8_t> bytes);
    // Requests 0x2032 / 0x2033 seen.
    uint32_t TableLoads() const;
    uint32_t TableStores() const;

    // ---- analog sweep ----
    // Moves the analog input from low to high and back in `periodMs`, a
    // step every stepMs (library clock), until stopped.
    bool StartAnalogSweep(int32_t low, int32_t high, platform::Millis periodMs, platform::Millis stepMs);
    void StopAnalogSweep();

    struct State;

private:
    std::shared_ptr<State> m_state;
    platform::Thread m_sweep;
};

}  // namespace vek::emulator::instruments
