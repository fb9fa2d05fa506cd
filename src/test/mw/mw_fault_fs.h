// A file system for tests: forwards every call to the real one, records the
// calls in order ("open leaf000001.dat", "sync leaf000001.dat", ...), and
// fails a chosen call or runs a hook before it. Installed for the life of a
// ScopedFileSystem.
#ifndef QRV_TEST_MW_MW_FAULT_FS_H_
#define QRV_TEST_MW_MW_FAULT_FS_H_

#include <mw/file/FileSystem.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mw_test {

class FaultyFileSystem : public FileSystem
{
public:
    enum class Call { STATUS, CREATE_DIRS, REMOVE, COPY, TRUNCATE, SYNC_DIR, OPEN, READ, WRITE, SIZE, SYNC, CLOSE, MAP, UNMAP };

    static const char* Name(Call call)
    {
        switch (call) {
        case Call::STATUS: return "status";
        case Call::CREATE_DIRS: return "mkdirs";
        case Call::REMOVE: return "remove";
        case Call::COPY: return "copy";
        case Call::TRUNCATE: return "truncate";
        case Call::SYNC_DIR: return "syncdir";
        case Call::OPEN: return "open";
        case Call::READ: return "read";
        case Call::WRITE: return "write";
        case Call::SIZE: return "size";
        case Call::SYNC: return "sync";
        case Call::CLOSE: return "close";
        case Call::MAP: return "map";
        case Call::UNMAP: return "unmap";
        }
        return "?";
    }

    // Every call made, as "<call> <file name>".
    std::vector<std::string> log;
    // Runs before each call (after it is logged); may stop the process.
    std::function<void(Call, const std::string& name)> before;

    // Fails the nth call of `call` from now on (1 = the next one) with
    // `error`, once; the call is not made.
    void FailAt(Call call, int nth, int error = EIO)
    {
        m_fail_call = call;
        m_fail_countdown = nth;
        m_fail_error = error;
    }
    bool Armed() const { return m_fail_countdown > 0; }

    std::error_code Status(const std::filesystem::path& path, bool follow, FileStatus& status) override
    {
        if (auto ec = Hit(Call::STATUS, path.filename())) return ec;
        return m_real.Status(path, follow, status);
    }
    std::error_code CreateDirectories(const std::filesystem::path& path) override
    {
        if (auto ec = Hit(Call::CREATE_DIRS, path.filename())) return ec;
        return m_real.CreateDirectories(path);
    }
    std::error_code RemoveAll(const std::filesystem::path& path) override
    {
        if (auto ec = Hit(Call::REMOVE, path.filename())) return ec;
        return m_real.RemoveAll(path);
    }
    std::error_code CopyFile(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (auto ec = Hit(Call::COPY, to.filename())) return ec;
        return m_real.CopyFile(from, to);
    }
    std::error_code Truncate(const std::filesystem::path& path, uint64_t size) override
    {
        if (auto ec = Hit(Call::TRUNCATE, path.filename())) return ec;
        return m_real.Truncate(path, size);
    }
    std::error_code SyncDirectory(const std::filesystem::path& path) override
    {
        if (auto ec = Hit(Call::SYNC_DIR, path.filename())) return ec;
        return m_real.SyncDirectory(path);
    }
    std::error_code Open(const std::filesystem::path& path, OpenMode mode, int& fd) override
    {
        if (auto ec = Hit(Call::OPEN, path.filename())) return ec;
        std::error_code ec = m_real.Open(path, mode, fd);
        if (!ec) m_names[fd] = path.filename();
        return ec;
    }
    std::error_code ReadAt(int fd, uint64_t offset, uint8_t* data, size_t size) override
    {
        if (auto ec = Hit(Call::READ, m_names[fd])) return ec;
        return m_real.ReadAt(fd, offset, data, size);
    }
    std::error_code WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t size) override
    {
        if (auto ec = Hit(Call::WRITE, m_names[fd])) return ec;
        return m_real.WriteAt(fd, offset, data, size);
    }
    std::error_code FileSize(int fd, uint64_t& size) override
    {
        if (auto ec = Hit(Call::SIZE, m_names[fd])) return ec;
        return m_real.FileSize(fd, size);
    }
    std::error_code Sync(int fd) override
    {
        if (auto ec = Hit(Call::SYNC, m_names[fd])) return ec;
        return m_real.Sync(fd);
    }
    std::error_code Close(int fd) override
    {
        const std::string name = m_names[fd];
        m_names.erase(fd);
        // A failed close still releases the descriptor.
        const std::error_code real = m_real.Close(fd);
        if (auto ec = Hit(Call::CLOSE, name)) return ec;
        return real;
    }
    std::error_code Map(int fd, size_t length, const uint8_t*& data) override
    {
        if (auto ec = Hit(Call::MAP, m_names[fd])) return ec;
        return m_real.Map(fd, length, data);
    }
    std::error_code Unmap(const uint8_t* data, size_t length) override
    {
        // Always made: a mapping that is not released leaks.
        (void)Hit(Call::UNMAP, "");
        return m_real.Unmap(data, length);
    }

private:
    std::error_code Hit(Call call, const std::string& name)
    {
        log.push_back(std::string(Name(call)) + (name.empty() ? "" : " " + name));
        if (before) before(call, name);
        if (m_fail_countdown > 0 && call == m_fail_call && --m_fail_countdown == 0) {
            return std::error_code(m_fail_error, std::generic_category());
        }
        return {};
    }

    PosixFileSystem m_real;
    std::map<int, std::string> m_names;
    Call m_fail_call{Call::STATUS};
    int m_fail_countdown{0};
    int m_fail_error{EIO};
};

// Installs a file system for the life of the object.
class ScopedFileSystem
{
public:
    explicit ScopedFileSystem(FileSystem& fs) : m_previous(FileSystem::TEST_Install(&fs)) {}
    ~ScopedFileSystem() { FileSystem::TEST_Install(m_previous); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* m_previous;
};

}  // namespace mw_test

#endif  // QRV_TEST_MW_MW_FAULT_FS_H_
