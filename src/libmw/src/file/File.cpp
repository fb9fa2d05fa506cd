/*
 * Creates, reads, writes, copies and syncs a file known by its path. No descriptor outlives a
 * call: whatever a method opens, it closes before returning or throwing. Disk access goes through
 * FileSystem, whose error codes become file exceptions here. Writing and making durable are
 * separate steps, so a caller that needs durability calls Sync after its writes, as
 * AppendOnlyFile::Commit does.
 */
#include <mw/file/File.h>

#include <mw/common/Logger.h>
#include <mw/exceptions/FileException.h>
#include <mw/file/FileSystem.h>

#include <algorithm>
#include <cassert>
#include <utility>

namespace {

// A descriptor that is closed when it goes out of scope. Close() reports
// the result for descriptors that were written to; the destructor, reached
// on error paths, drops it.
class Descriptor
{
public:
    Descriptor() = default;
    ~Descriptor()
    {
        if (m_fd >= 0) (void)FileSystem::Get().Close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    std::error_code Open(const FilePath& path, FileSystem::OpenMode mode)
    {
        // Meant for one call per object: a second Open would overwrite the first descriptor
        // without closing it.
        return FileSystem::Get().Open(path.GetFSPath(), mode, m_fd);
    }
    std::error_code Close()
    {
        // Cleared before closing, so the destructor does not close it again even if this fails. By
        // then the number may belong to another open file.
        const int fd = std::exchange(m_fd, -1);
        return FileSystem::Get().Close(fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd{-1};
};

}  // namespace

bool File::Exists() const { return m_path.Exists() && !m_path.IsDirectory(); }

void File::Create() const
{
    // Opening a file for writing does not create its parent directory.
    m_path.GetParent().CreateDir();

    Descriptor reader;
    // An error code tests true on failure, so `!` means the file opened: it exists and its
    // contents are left alone.
    if (!reader.Open(m_path, FileSystem::OpenMode::READ)) return;

    LOG_INFO_F("File {} does not exist. Creating it now.", m_path);
    Descriptor writer;
    if (writer.Open(m_path, FileSystem::OpenMode::WRITE_TRUNCATE) || writer.Close()) {
        ThrowFile_F("Failed to create file: {}", m_path);
    }
}

size_t File::GetSize() const
{
    FileSystem::FileStatus status;
    const std::error_code ec = FileSystem::Get().Status(m_path.GetFSPath(), true, status);
    // A missing file counts as empty; other errors throw.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return 0;
    if (ec) ThrowFile_F("Failed to determine size of {}", *this);
    return static_cast<size_t>(status.size);
}

std::vector<uint8_t> File::ReadBytes(uint64_t start, size_t count) const
{
    if (!m_path.Exists()) ThrowFile_F("{} not found", *this);

    Descriptor file;
    if (file.Open(m_path, FileSystem::OpenMode::READ)) ThrowFile_F("Failed to open {} for reading", *this);

    uint64_t size = 0;
    // Compared by subtraction because start + count could wrap around. For size 10, start 8 and
    // count 3, 3 > 2 throws. Testing start > size first keeps the subtraction from wrapping, and
    // checking before the allocation stops an oversized count early.
    if (FileSystem::Get().FileSize(file.get(), size) || start > size || count > size - start) {
        ThrowFile_F("Failed to read {} bytes from {}.", count, m_path);
    }
    std::vector<uint8_t> bytes(count);
    if (count > 0 && FileSystem::Get().ReadAt(file.get(), start, bytes.data(), count)) {
        ThrowFile_F("Failed to read {} bytes from {}.", count, m_path);
    }
    return bytes;
}

std::vector<uint8_t> File::ReadBytes() const
{
    if (!m_path.Exists()) ThrowFile_F("{} not found", *this);
    // If the file shrinks between the two calls, the range check throws.
    return ReadBytes(0, GetSize());
}

void File::Write(const std::vector<uint8_t>& bytes) const
{
    if (!Exists()) Create();

    Descriptor file;
    if (file.Open(m_path, FileSystem::OpenMode::APPEND) ||
        (!bytes.empty() && FileSystem::Get().WriteAt(file.get(), 0, bytes.data(), bytes.size())) || file.Close()) {
        ThrowFile_F("Failed to write to file: {}", m_path);
    }
}

// With start 100, 20 bytes and `truncate`, the file ends at 120. With no bytes the write is
// skipped but the file is still cut to 100.
void File::Write(uint64_t start, const std::vector<uint8_t>& bytes, bool truncate) const
{
    if (!bytes.empty()) {
        Descriptor file;
        if (file.Open(m_path, FileSystem::OpenMode::WRITE) ||
            FileSystem::Get().WriteAt(file.get(), start, bytes.data(), bytes.size()) || file.Close()) {
            ThrowFile_F("Failed to write to file: {}", m_path);
        }
    }
    if (truncate) Truncate(start + bytes.size());
}

void File::WriteBytes(const std::unordered_map<uint64_t, uint8_t>& bytes) const
{
    // Sorted, so that runs of neighbouring bytes go out in one write each.
    std::vector<std::pair<uint64_t, uint8_t>> sorted(bytes.begin(), bytes.end());
    std::sort(sorted.begin(), sorted.end());

    Descriptor file;
    if (file.Open(m_path, FileSystem::OpenMode::READ_WRITE)) ThrowFile_F("Failed to write to file: {}", m_path);
    std::vector<uint8_t> run;
    for (size_t i = 0; i < sorted.size();) {
        const uint64_t first = sorted[i].first;
        run.clear();
        // Takes at least one byte, so the outer loop always advances. Offsets 5, 6 and 9 become a
        // two-byte write at 5 and a one-byte write at 9.
        do {
            run.push_back(sorted[i].second);
            ++i;
        } while (i < sorted.size() && sorted[i].first == first + run.size());
        // A failure here leaves the earlier runs written.
        if (FileSystem::Get().WriteAt(file.get(), first, run.data(), run.size())) {
            ThrowFile_F("Failed to write to file: {}", m_path);
        }
    }
    if (file.Close()) ThrowFile_F("Failed to write to file: {}", m_path);
}

void File::Truncate(uint64_t size) const
{
    if (FileSystem::Get().Truncate(m_path.GetFSPath(), size)) ThrowFile_F("Failed to truncate {}", m_path);
}

void File::CopyTo(const FilePath& new_path) const
{
    // The target is removed before copying, so equal paths would delete the source.
    assert(new_path != m_path);
    if (new_path.Exists()) new_path.Remove();
    if (FileSystem::Get().CopyFile(m_path.GetFSPath(), new_path.GetFSPath())) {
        ThrowFile_F("Failed to copy {} to {}", m_path, new_path);
    }
}

void File::Sync() const
{
    Descriptor file;
    // The directory is synced too, because a new file's name is stored there and could be lost in
    // a crash although its contents were saved.
    if (file.Open(m_path, FileSystem::OpenMode::READ) || FileSystem::Get().Sync(file.get()) || file.Close() ||
        FileSystem::Get().SyncDirectory(m_path.GetParent().GetFSPath())) {
        ThrowFile_F("Failed to sync {}", m_path);
    }
}
