// The file-system bridge: the program's path type and the thin layer between
// paths and the platform's file calls.
//
// `fs` is the filesystem library's namespace, used for paths, status, walks,
// creation, removal and free space. `fsbridge` opens standard I/O streams by
// path, holds an exclusive lock on one file through an open descriptor, and
// gives the text of a filesystem error. Nothing here logs, so the logger can
// open its file through it before logging exists.
//
// Paths printed through the formatter appear in double quotes, with '&'
// before each '"' and '&' inside them.
//
// Thread safety: the free functions are reentrant. A FileLock belongs to one
// owner; the one process-wide fact it caches is decided once, thread-safely.
#ifndef QRV_FS_H_
#define QRV_FS_H_

#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/filesystem/fstream.hpp>

namespace fs = boost::filesystem;

namespace fsbridge {

// fopen(3) on the path's text; null on failure.
FILE* fopen(const fs::path& p, const char* mode);

// Streams opened by path.
using ifstream = boost::filesystem::ifstream;
using ofstream = boost::filesystem::ofstream;

// An exclusive lock on one existing file (never created here), held through
// an open descriptor: closing the descriptor gives the lock up.
class FileLock
{
public:
    FileLock() = delete;
    FileLock(const FileLock&) = delete;
    FileLock(FileLock&&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock& operator=(FileLock&&) = delete;

    // Opens `file` for reading and writing; on failure GetReason() says why.
    explicit FileLock(const fs::path& file);
    ~FileLock();

    // Tries once, without waiting, to take the whole-file write lock.
    bool TryLock();
    // The system's error text of the last failure; empty while none failed.
    std::string GetReason() const { return reason; }

private:
    std::string reason;
    int fd{-1};
};

// The error's own message.
std::string get_filesystem_error_message(const fs::filesystem_error& e);

} // namespace fsbridge

#endif // QRV_FS_H_
