// UUIDs, CPU-set information and the library's file version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/ChildProcess.h"
#include "platform/CpuSets.h"
#include "platform/FileVersion.h"
#include "platform/Uuid.h"
#include "vek_version.h"

namespace vek::platform {
namespace {

namespace fs = std::filesystem;

// xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, lower-case hex, y one of 8 9 a b.
bool IsV4Form(const std::string& s)
{
    // The size test comes first because it keeps indexes 14 and 19 inside the string.
    if (s.size() != 36 || s[14] != '4' || std::string("89ab").find(s[19]) == std::string::npos)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12; an
        // upper-case digit fails too.
        if (dash ? s[i] != '-' : std::string("0123456789abcdef").find(s[i]) == std::string::npos)
            return false;
    }
    return true;
}

TEST(Uuid, RandomVersion4InTheUsualStringForm)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string s = CreateUuidString();
        EXPECT_TRUE(IsV4Form(s)) << s;
        seen.insert(s);
    }
    // A repeated UUID would leave the set smaller than the number drawn.
    EXPECT_EQ(seen.size(), 200u);
    Uuid u;
    // Byte 6 (0x4d) supplies the version digit 4 and byte 8 (0x80) the variant digit 8; the text
    // follows array order, with no byte swapping in the first groups.
    u.bytes = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    EXPECT_EQ(UuidToString(u), "12345678-9abc-4def-8001-020304050607");
}

// A fake sysfs cpu directory.
class CpuTree : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_root); }
    void TearDown() override { fs::remove_all(m_root); }
    // Creates missing parent directories first, so rel may be nested, and replaces the file if it
    // exists.
    void Write(const std::string& rel, const std::string& text)
    {
        fs::create_directories((m_root / rel).parent_path());
        std::ofstream(m_root / rel) << text << "\n";
    }
    // Reads the tree afresh on each call, so a test can change files between two calls and compare
    // the classes.
    std::vector<unsigned> Classes()
    {
        std::vector<unsigned> out;
        for (const CpuSetInfo& c : ReadCpuSets(m_root.string()))
            out.push_back(c.efficiencyClass);
        return out;
    }
    const fs::path m_root = fs::temp_directory_path() / test::UniqueName("vek_cpu");
};

TEST_F(CpuTree, HybridCapacitiesRankIntoClasses)
{
    // The list expands to 0, 1, 2, 3 and 6, so processor 6 ends up at index 4 of the result.
    Write("online", "0-3,6");
    for (int c : {0, 1})
        Write("cpu" + std::to_string(c) + "/cpu_capacity", "1024");
    for (int c : {2, 3})
        Write("cpu" + std::to_string(c) + "/cpu_capacity", "512");
    Write("cpu6/cpu_capacity", "160");
    const auto sets = ReadCpuSets(m_root.string());
    ASSERT_EQ(sets.size(), 5u);
    EXPECT_EQ(sets[4].logicalProcessor, 6u);
    // The id is 0x100 plus the logical processor number: 0x100 + 6 = 0x106.
    EXPECT_EQ(sets[4].id, 0x106u);
    // Classes are ranks of the distinct capacities, lowest first: 160 gives 0, 512 gives 1, 1024
    // gives 2.
    EXPECT_EQ(Classes(), (std::vector<unsigned>{2, 2, 1, 1, 0}));
}

TEST_F(CpuTree, MaxFrequencyIsTheFallBackAndGapsMeanAllClassZero)
{
    Write("online", "0-2");
    Write("cpu0/cpufreq/cpuinfo_max_freq", "5400000");
    Write("cpu1/cpufreq/cpuinfo_max_freq", "4200000");
    Write("cpu2/cpufreq/cpuinfo_max_freq", "5400000");
    Write("cpu0/cpu_capacity", "1024");  // only one with a capacity: not used
    // The two distinct frequencies rank as 4200000 = 0 and 5400000 = 1.
    EXPECT_EQ(Classes(), (std::vector<unsigned>{1, 0, 1}));

    // Now neither source covers all three processors, and a partial ranking would mislead, so
    // every class becomes 0.
    fs::remove(m_root / "cpu1/cpufreq/cpuinfo_max_freq");
    EXPECT_EQ(Classes(), (std::vector<unsigned>{0, 0, 0}));
}

TEST_F(CpuTree, CorruptOnlineListFallsBackToTheProcessorCount)
{
    Write("online", "garbage-99999999");
    const auto sets = ReadCpuSets(m_root.string());
    EXPECT_EQ(sets.size(), static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    for (const auto& s : sets)
        EXPECT_EQ(s.efficiencyClass, 0);
}

TEST(CpuSets, InjectedTableReplacesTheSystemsUntilRemoved)
{
    const auto system = GetSystemCpuSets();
    ASSERT_FALSE(system.empty());
    // Each entry is id, logical processor, efficiency class.
    const std::vector<CpuSetInfo> hybrid{{0x100, 0, 1}, {0x101, 1, 1}, {0x102, 2, 0}, {0x103, 3, 0}};
    SetCpuSetsForTesting(hybrid);
    const auto got = GetSystemCpuSets();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].efficiencyClass, 0);
    EXPECT_EQ(got[0].efficiencyClass, 1);
    // The injected table outlives this test's scope unless it is taken out, and later readers
    // would see it.
    SetCpuSetsForTesting(std::nullopt);
    EXPECT_EQ(GetSystemCpuSets().size(), system.size());
}

TEST(FileVersion, ComesFromTheProjectVersion)
{
    const FileVersion v = GetLibraryFileVersion();
    EXPECT_EQ(v.major, VEK_VERSION_MAJOR);
    EXPECT_EQ(v.minor, VEK_VERSION_MINOR);
    EXPECT_EQ(v.build, VEK_VERSION_PATCH);
    // rfind from position 0 is a prefix test, so a further part may follow the project version.
    EXPECT_EQ(FileVersionString(v).rfind(VEK_VERSION_STRING, 0), 0u);
    EXPECT_EQ(v.MostSignificant(), static_cast<uint32_t>(VEK_VERSION_MAJOR) << 16 | VEK_VERSION_MINOR);
    const FileVersion w{1, 2, 3, 4};
    // Build sits in the upper 16 bits and the last part in the lower: 3 << 16 | 4.
    EXPECT_EQ(w.LeastSignificant(), 0x00030004u);
    EXPECT_EQ(FileVersionString(w), "1.2.3.4");
}

}  // namespace
}  // namespace vek::platform
