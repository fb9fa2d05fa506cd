// FileSystem: every call the accumulator files make to the operating system.
//
// The file layer above (FilePath, File, MemMap, AppendOnlyFile) never calls
// the platform directly; it goes through the process's FileSystem, which
// PosixFileSystem implements. A test installs its own implementation (for
// example one that forwards to the real one and fails a chosen call, records
// the order of calls, or stops the process at a chosen step) with
// FileSystem::TEST_Install.
//
// Every operation returns an empty std::error_code on success and the
// system's error otherwise; none throws. Descriptors are plain POSIX file
// descriptors.
//
// Thread safety: PosixFileSystem has no state and may be used from any
// thread. TEST_Install must not run while any file operation is in progress.
#ifndef QRV_LIBMW_MW_FILE_FILESYSTEM_H_
#define QRV_LIBMW_MW_FILE_FILESYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

class FileSystem
{
public:
    enum class FileType { NOT_FOUND, REGULAR, DIRECTORY, OTHER };

    struct FileStatus {
        FileType type{FileType::NOT_FOUND};
        uint64_t size{0};
    };

    enum class OpenMode {
        READ,            // read only; the file must exist
        READ_WRITE,      // read and write; the file must exist; nothing discarded
        WRITE,           // write; created when missing; nothing discarded
        WRITE_TRUNCATE,  // write; created when missing; emptied
        APPEND,          // write at the end; created when missing
    };

    virtual ~FileSystem() = default;

    // lstat(2) when follow_links is false, stat(2) otherwise. A missing
    // entry, or a component on the way that is not a directory, is reported
    // as ENOENT or ENOTDIR like any other error.
    virtual std::error_code Status(const std::filesystem::path& path, bool follow_links, FileStatus& status) = 0;
    // Creates the directory and every missing ancestor.
    virtual std::error_code CreateDirectories(const std::filesystem::path& path) = 0;
    // Removes the path and, for a directory, everything below it.
    virtual std::error_code RemoveAll(const std::filesystem::path& path) = 0;
    // Copies a regular file to a new name; the target must not exist.
    virtual std::error_code CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // REQUIRES for Truncate: the file exists.
    virtual std::error_code Truncate(const std::filesystem::path& path, uint64_t size) = 0;
    // Makes the directory's entries durable (fsync of the directory).
    virtual std::error_code SyncDirectory(const std::filesystem::path& path) = 0;

    virtual std::error_code Open(const std::filesystem::path& path, OpenMode mode, int& fd) = 0;
    // Reads exactly `size` bytes at `offset`; reaching the end first is an
    // error (EIO).
    virtual std::error_code ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size) = 0;
    // Writes all `size` bytes at `offset` (APPEND descriptors: at the end,
    // whatever the offset).
    virtual std::error_code WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) = 0;
    virtual std::error_code FileSize(int fd, uint64_t& size) = 0;
    // Makes the file's data durable (fdatasync).
    virtual std::error_code Sync(int fd) = 0;
    virtual std::error_code Close(int fd) = 0;

    // Maps `length` bytes of the file from its start, read-only and shared.
    // REQUIRES: length > 0.
    virtual std::error_code Map(int fd, size_t length, const uint8_t*& data) = 0;
    virtual std::error_code Unmap(const uint8_t* data, size_t length) = 0;

    // The file system every file operation uses.
    static FileSystem& Get();
    // Replaces it (null restores the real one); returns the one replaced.
    static FileSystem* TEST_Install(FileSystem* file_system);
};

// The real calls: POSIX and std::filesystem.
class PosixFileSystem : public FileSystem
{
public:
    std::error_code Status(const std::filesystem::path& path, bool follow_links, FileStatus& status) override;
    std::error_code CreateDirectories(const std::filesystem::path& path) override;
    std::error_code RemoveAll(const std::filesystem::path& path) override;
    std::error_code CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) override;
    std::error_code Truncate(const std::filesystem::path& path, uint64_t size) override;
    std::error_code SyncDirectory(const std::filesystem::path& path) override;
    std::error_code Open(const std::filesystem::path& path, OpenMode mode, int& fd) override;
    std::error_code ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size) override;
    std::error_code WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) override;
    std::error_code FileSize(int fd, uint64_t& size) override;
    std::error_code Sync(int fd) override;
    std::error_code Close(int fd) override;
    std::error_code Map(int fd, size_t length, const uint8_t*& data) override;
    std::error_code Unmap(const uint8_t* data, size_t length) override;
};

#endif  // QRV_LIBMW_MW_FILE_FILESYSTEM_H_
