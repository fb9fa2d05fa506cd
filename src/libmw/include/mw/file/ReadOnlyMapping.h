// ReadOnlyMapping: a whole file mapped into memory, read-only and shared.
//
// The descriptor is closed as soon as the mapping exists (the mapping keeps
// the file's pages reachable on its own). Mapping an empty file or an empty
// path fails with EINVAL. All calls go through FileSystem::Get().
//
// Thread safety: reads of a mapped region may run on any number of threads;
// Map, Unmap and moves need exclusive access.
#ifndef QRV_LIBMW_MW_FILE_READONLYMAPPING_H_
#define QRV_LIBMW_MW_FILE_READONLYMAPPING_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

class ReadOnlyMapping
{
public:
    ReadOnlyMapping() = default;
    ~ReadOnlyMapping() { Unmap(); }
    ReadOnlyMapping(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
    ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
    ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;

    // Maps the whole file; an earlier mapping is released only once the new
    // one exists. On failure nothing changes.
    std::error_code Map(const std::filesystem::path& path);
    void Unmap() noexcept;

    bool IsMapped() const { return m_data != nullptr; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_length; }

private:
    const uint8_t* m_data{nullptr};
    size_t m_length{0};
};

#endif  // QRV_LIBMW_MW_FILE_READONLYMAPPING_H_
