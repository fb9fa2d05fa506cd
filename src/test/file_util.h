// Test helpers: whole files read and written in one call, for tests that
// inspect or damage what the code under test stores.
#ifndef QRV_TEST_FILE_UTIL_H_
#define QRV_TEST_FILE_UTIL_H_

#include <fs.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_files {

// The bytes of a file; empty when it cannot be opened.
inline std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The bytes of a file as a string; empty when it cannot be opened.
inline std::string ReadText(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces a file's contents with `bytes`.
inline void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace test_files

#endif  // QRV_TEST_FILE_UTIL_H_
