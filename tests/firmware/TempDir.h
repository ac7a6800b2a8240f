// A fresh folder for one test's files, removed with everything in it when the
// test ends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vek::firmware::test {

class TempDir {
public:
    // mkdtemp replaces the six X characters in place with a unique suffix, so it needs a writable
    // string, and pattern then holds the real path.
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vekfw-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    // Uses the error_code overload, which reports a failed removal without throwing; an exception
    // leaving a destructor would end the program.
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the same folder a second time, possibly while the other object is still
    // using it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes bytes to name inside the folder and returns the file's path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string path = (m_path / name).string();
        // Replaces an existing file, but does not create missing parent folders. The stream is
        // closed on return, so the caller can read the file at once.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string Write(const std::string& name, const std::string& text) const
    {
        return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Yields an empty vector if the file cannot be opened; callers must check for that.
inline std::vector<uint8_t> ReadFixture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vek::firmware::test
