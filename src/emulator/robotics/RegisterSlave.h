// The common model of a bus slave: a table of long-form parameters, each
// stored per axis with its length and access, handlers for single commands
// and for short-form codes, and the parameters every slave keeps (mode 0,
// bus address 7 and hardware revision 18, two bytes each, in the working
// group 0x80 and the stored group 0x00).
//
// A message is served in this order: a long-form handler for (group,
// command), else the table row (a read of its length answers the stored
// bytes, zeros when never written; a write of its length stores them); a
// short-form handler for its code (wValue's high byte without the length
// bits). Anything else - an unknown command, a length other than the row's,
// a read of a write-only row or a write of a read-only one - answers
// 0xA011003F "VekBus: Unknown command".
//
// Slaves compose: a device model adds rows and handlers to a slave of this
// family (Define, OnLong, OnShort) for commands the family does not know.
//
// Contract: any thread may call any operation; handlers run under the
// slave's recursive lock (they may call the accessors) and must not block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "emulator/robotics/BusMaster.h"

namespace vek::emulator::robotics {

inline constexpr uint8_t kGroupWorking = 0x80;
inline constexpr uint8_t kGroupEeprom = 0x00;
inline constexpr uint8_t kGroupSensor = 0x10;
inline constexpr uint8_t kGroupTempSensor = 0x20;
inline constexpr uint8_t kGroupExtension = 0x30;
inline constexpr uint8_t kGroupZOMExtension = 0x40;

enum class Access : uint8_t { ReadWrite, ReadOnly, WriteOnly };

// Little-endian helpers of the models.
std::vector<uint8_t> LeBytes(uint32_t value, uint32_t bytes);
uint32_t LeValue(const std::vector<uint8_t>& bytes, size_t offset = 0, uint32_t size = 4);

class RegisterSlave : public BusSlave {
public:
    using Handler = std::function<BusReply(const BusMessage&)>;

    RegisterSlave();

    BusReply Serve(const BusMessage& message) override;

    // ---- the table ----
    void Define(uint8_t group, uint16_t command, uint32_t bytes, Access access = Access::ReadWrite);
    void OnLong(uint8_t group, uint16_t command, Handler handler);
    void OnShort(uint8_t code, Handler handler);

    // ---- stored values, as tests and models see them ----
    std::vector<uint8_t> Bytes(uint8_t group, uint16_t command, uint8_t axis = 0) const;
    void SetBytes(uint8_t group, uint16_t command, uint8_t axis, std::vector<uint8_t> bytes);
    // The stored value little-endian (0 when never written), and its setter
    // (of the row's length).
    uint32_t Value(uint8_t group, uint16_t command, uint8_t axis = 0) const;
    void SetValue(uint8_t group, uint16_t command, uint8_t axis, uint32_t value);
    // The last kServedKept messages served, oldest first.
    static constexpr size_t kServedKept = 4096;
    std::vector<BusMessage> Served() const;

protected:
    // Serves a long-form message from the table alone (for handlers that
    // keep a row and add to it).
    BusReply ServeRow(const BusMessage& m);

    mutable std::recursive_mutex m_mutex;

private:
    struct Row {
        uint32_t bytes = 0;
        Access access = Access::ReadWrite;
    };
    using Key = std::pair<uint8_t, uint16_t>;

    std::map<Key, Row> m_rows;
    std::map<Key, Handler> m_longHandlers;
    std::map<uint8_t, Handler> m_shortHandlers;
    std::map<std::tuple<uint8_t, uint16_t, uint8_t>, std::vector<uint8_t>> m_values;
    std::deque<BusMessage> m_served;
};

}  // namespace vek::emulator::robotics
