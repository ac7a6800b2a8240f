/*
 * Checks the numbers behind the destination names and how a code divides into kind, image and
 * target. The name table is generated from the same list file that is included here with a local
 * macro, so the tests walk its entries without repeating them. Several names share one number,
 * which is why look-ups go from name to value and uniqueness is checked on names only.
 */
#include "firmware/FirmwareDestination.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vek::firmware;

namespace {

const std::vector<std::pair<std::string, uint32_t>>& AllNames()
{
    // Each VEK_FW_DEST entry expands to its name as a string and its value. UnknownDest is added
    // by hand after the included entries.
    static const std::vector<std::pair<std::string, uint32_t>> names = {
#define VEK_FW_DEST(name, value) {#name, value},
#include "firmware/FirmwareDestinations.inc"
#undef VEK_FW_DEST
        {"UnknownDest", ToCode(CFirmwareDestination::UnknownDest)},
    };
    return names;
}

uint32_t ValueOf(const std::string& name)
{
    for (const auto& [n, v] : AllNames()) {
        if (n == name) {
            return v;
        }
    }
    // The returned 0 is also a real value, for example of DSP, so only this recorded failure tells
    // a missing name apart.
    ADD_FAILURE() << "no destination named " << name;
    return 0;
}

}  // namespace

TEST(CFirmwareDestination, NamesAndValues)
{
    const auto& names = AllNames();
    // The count includes UnknownDest, so adding or removing a list entry means changing this
    // number too.
    EXPECT_EQ(names.size(), 162u);
    std::set<std::string> unique;
    for (const auto& [n, v] : names) {
        EXPECT_TRUE(unique.insert(n).second) << "name listed twice: " << n;
    }
    // The spots are mostly the ends of numbered runs. Number 0 of a bus run comes last, not first:
    // VEKBUS1 is 96, VEKBUS15 is 110 and VEKBUS0 is 111.
    const std::pair<const char*, uint32_t> spots[] = {
        {"DSP", 0},          {"FPGA_NORMAL", 0},       {"BUSNUMBER0", 0},        {"USB", 1},
        {"MCU1", 2},         {"Bootstrap", 16},        {"BootstrapOtherCypress", 17},
        {"ALTERA", 64},      {"FPGA2", 65},            {"FPGA16", 79},           {"VEKBUS1", 96},
        {"VEKBUS15", 110},   {"BUS0VEKBUS15", 110},    {"VEKBUS0", 111},         {"BUS0VEKBUS0", 111},
        {"PIC", 130},        {"PIC2", 131},            {"PIC12", 141},           {"ChannelPIC", 136},
        {"FPGA_GOLD", 256},  {"ALTERA_GOLD", 320},     {"FPGA2_GOLD", 321},      {"FPGA16_GOLD", 335},
        {"FPGA_BASE", 512},  {"ALTERA_BASE", 576},     {"FPGA16_BASE", 591},     {"FPGA_BOOTSTRAP", 768},
        {"ALTERA_BOOTSTRAP", 832}, {"BUSNUMBER1", 256}, {"BUS1VEKBUS1", 352},    {"BUS1VEKBUS15", 366},
        {"BUS1VEKBUS0", 367}, {"BUSNUMBER2", 512},     {"BUS2VEKBUS1", 608},     {"BUS2VEKBUS0", 623},
        {"DEST_TARGET1", 4096}, {"DEST_TARGET15", 61440}, {"DEST_TARGET_MASK", 0xF000},
        {"DEST_FX3_TARGET_MASK", 0xFF00}, {"ALTERA_TARGET1", 4160}, {"ALTERA_TARGET3", 12352},
        {"USB_TARGET1", 4097}, {"USB_TARGET3", 12289}, {"UnknownDest", 0xFFFFFFFF},
    };
    for (const auto& [name, value] : spots) {
        EXPECT_EQ(ValueOf(name), value) << name;
    }
    EXPECT_EQ(ToCode(CFirmwareDestination::ChannelPIC), ToCode(CFirmwareDestination::PIC7));
}

TEST(CFirmwareDestination, CodeLayout)
{
    // The value 12352 is 0x3040: target 3 in bits 12-15, image 0 in bits 8-9 and kind 64 in the
    // low byte.
    constexpr auto d = CFirmwareDestination::ALTERA_TARGET3;
    static_assert(DestinationKind(d) == 64 && DestinationTarget(d) == 3 && DestinationImage(d) == 0);
    static_assert(DestinationImage(CFirmwareDestination::FPGA5_BASE) == 2);
    static_assert(DestinationKind(CFirmwareDestination::FPGA5_BASE) == 68);
    // For the bus names the image bits hold the bus number, here 2.
    static_assert(DestinationImage(CFirmwareDestination::BUS2VEKBUS3) == 2);
    static_assert(DestinationKind(CFirmwareDestination::BUS2VEKBUS3) == 98);
    for (const auto& [n, v] : AllNames()) {
        // Both exceptions have bits 10 and 11 set: UnknownDest is all ones and the mask is 0xFF00.
        if (n != "UnknownDest" && n != "DEST_FX3_TARGET_MASK") {
            EXPECT_EQ(v & 0xFFFF0C00u, 0u) << n << ": bits 10-11 and 16-31 are 0";
        }
    }
}
