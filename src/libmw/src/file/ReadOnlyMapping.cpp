/*
 * Owns one read-only mapping of a whole file, moving it between objects and releasing it through
 * the installed FileSystem. Map builds the new mapping completely before it gives up the old one,
 * so a failure leaves the object as it was.
 */
#include <mw/file/ReadOnlyMapping.h>

#include <mw/file/FileSystem.h>

#include <cerrno>
#include <limits>
#include <utility>

// The source is emptied, so the two objects do not both unmap the same region.
ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_length(std::exchange(other.m_length, 0))
{
}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept
{
    // Without this test a self-move would release the object's own mapping.
    if (this != &other) {
        Unmap();
        m_data = std::exchange(other.m_data, nullptr);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

std::error_code ReadOnlyMapping::Map(const std::filesystem::path& path)
{
    if (path.empty()) return std::error_code(EINVAL, std::generic_category());

    FileSystem& fs = FileSystem::Get();
    int fd = -1;
    if (std::error_code ec = fs.Open(path, FileSystem::OpenMode::READ, fd)) return ec;

    uint64_t size = 0;
    const uint8_t* data = nullptr;
    std::error_code ec = fs.FileSize(fd, size);
    // An empty file is refused, as is one too large for size_t on a 32-bit platform.
    if (!ec && (size == 0 || size > std::numeric_limits<size_t>::max())) {
        ec = std::error_code(EINVAL, std::generic_category());
    }
    if (!ec) ec = fs.Map(fd, static_cast<size_t>(size), data);
    // The descriptor is closed on success and failure alike, since the mapping does not need it.
    const std::error_code close_ec = fs.Close(fd);
    if (!ec && close_ec) {
        (void)fs.Unmap(data, static_cast<size_t>(size));
        ec = close_ec;
    }
    if (ec) return ec;

    Unmap();
    m_data = data;
    m_length = static_cast<size_t>(size);
    return {};
}

void ReadOnlyMapping::Unmap() noexcept
{
    if (m_data != nullptr) {
        (void)FileSystem::Get().Unmap(m_data, m_length);
        m_data = nullptr;
        m_length = 0;
    }
}
