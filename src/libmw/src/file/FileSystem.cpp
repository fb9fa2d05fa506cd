/*
 * Provides the process-wide file system and its POSIX implementation, which reports failures as
 * error codes instead of throwing. Callers fetch the current instance through Get, and a test can
 * swap it atomically. Descriptors returned by Open are passed to the positional reads and writes,
 * the sync and the mapping calls, and must be closed by the caller. Reads and writes loop until
 * the whole request is done, so success means every byte was transferred.
 */
#include <mw/file/FileSystem.h>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Must run straight after the failed call, before anything else can overwrite errno.
std::error_code LastError() { return std::error_code(errno, std::generic_category()); }

PosixFileSystem g_posix_file_system;
std::atomic<FileSystem*> g_file_system{&g_posix_file_system};

}  // namespace

FileSystem& FileSystem::Get() { return *g_file_system.load(std::memory_order_acquire); }

// Returns the previous instance so that a test can put it back; null reinstalls the POSIX one.
// Ownership is not taken, so the installed object must outlive its use. The release half of the
// exchange pairs with the acquire in Get, so a thread that sees the pointer also sees the finished
// object.
FileSystem* FileSystem::TEST_Install(FileSystem* file_system)
{
    return g_file_system.exchange(file_system ? file_system : &g_posix_file_system, std::memory_order_acq_rel);
}

std::error_code PosixFileSystem::Status(const std::filesystem::path& path, bool follow_links, FileStatus& status)
{
    // Reset first, so a failed lookup leaves no result from an earlier call behind.
    status = FileStatus{};
    struct stat st;
    // With lstat a symlink is reported itself and ends up as OTHER; with stat its target is
    // classified.
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return LastError();
    if (S_ISREG(st.st_mode)) {
        status.type = FileType::REGULAR;
    } else if (S_ISDIR(st.st_mode)) {
        status.type = FileType::DIRECTORY;
    } else {
        status.type = FileType::OTHER;
    }
    status.size = static_cast<uint64_t>(st.st_size);
    return {};
}

// A directory that already exists is not an error.
std::error_code PosixFileSystem::CreateDirectories(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return ec;
}

// Deletes whole trees, and a path that is already missing counts as success.
std::error_code PosixFileSystem::RemoveAll(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return ec;
}

std::error_code PosixFileSystem::CopyFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code ec;
    // Without an overwrite option the copy fails if the destination already exists.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
    return ec;
}

std::error_code PosixFileSystem::Truncate(const std::filesystem::path& path, uint64_t size)
{
    // A size beyond the current end extends the file with zero bytes.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return LastError();
    return {};
}

// Syncing a file does not by itself make its directory entry durable; after a create or rename the
// parent directory needs its own fsync.
std::error_code PosixFileSystem::SyncDirectory(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return LastError();
    std::error_code ec;
    // The error is captured before close, which may change errno.
    if (::fsync(fd) != 0) ec = LastError();
    ::close(fd);
    return ec;
}

std::error_code PosixFileSystem::Open(const std::filesystem::path& path, OpenMode mode, int& fd)
{
    int flags = O_CLOEXEC;
    // READ and READ_WRITE fail on a missing file, while the writing modes create it. WRITE keeps
    // existing content and WRITE_TRUNCATE empties it.
    switch (mode) {
    case OpenMode::READ: flags |= O_RDONLY; break;
    case OpenMode::READ_WRITE: flags |= O_RDWR; break;
    case OpenMode::WRITE: flags |= O_WRONLY | O_CREAT; break;
    case OpenMode::WRITE_TRUNCATE: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::APPEND: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    do {
        // The process umask further restricts the 0666 permissions of a newly created file.
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return LastError();
    return {};
}

std::error_code PosixFileSystem::ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        // The file ended before the request was filled. Reading 10 bytes at offset 95 of a
        // 100-byte file gets 5, then 0, and so fails with EIO.
        if (n == 0) return std::error_code(EIO, std::generic_category());
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

std::error_code PosixFileSystem::WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return LastError();
    // Linux pwrite appends on an O_APPEND descriptor whatever the offset, so plain write is used
    // there and the caller's offset has no effect.
    const bool append = (flags & O_APPEND) != 0;
    while (size > 0) {
        const ssize_t n = append ? ::write(fd, data, size) : ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        // A short write moves on to the rest; if a later round fails, the bytes already written
        // stay in the file.
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

std::error_code PosixFileSystem::FileSize(int fd, uint64_t& size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0) return LastError();
    size = static_cast<uint64_t>(st.st_size);
    return {};
}

std::error_code PosixFileSystem::Sync(int fd)
{
    // fdatasync covers the data and the metadata needed to read it back, such as a changed size,
    // but may skip timestamps.
    if (::fdatasync(fd) != 0) return LastError();
    return {};
}

std::error_code PosixFileSystem::Close(int fd)
{
    // The descriptor is released even when close reports an error; retrying
    // could close a descriptor another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) return LastError();
    return {};
}

std::error_code PosixFileSystem::Map(int fd, size_t length, const uint8_t*& data)
{
    data = nullptr;
    // mmap rejects a zero length, so an empty file has to be handled by the caller.
    if (length == 0) return std::error_code(EINVAL, std::generic_category());
    // The mapping stays valid after fd is closed, and being shared it can show later writes to the
    // same file.
    void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) return LastError();
    data = static_cast<const uint8_t*>(addr);
    return {};
}

std::error_code PosixFileSystem::Unmap(const uint8_t* data, size_t length)
{
    if (::munmap(const_cast<uint8_t*>(data), length) != 0) return LastError();
    return {};
}
