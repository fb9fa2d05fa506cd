// File: a named file that is opened anew for every operation; no descriptor
// stays open between calls.
//
// Every failure is a FileException with the calling operation's name:
// "Failed to create file: {}", "Failed to determine size of {}", "{} not
// found", "Failed to open {} for reading", "Failed to read {} bytes from
// {}.", "Failed to write to file: {}" (any failed open, write or close of a
// write), "Failed to truncate {}", "Failed to copy {} to {}", "Failed to
// sync {}". Writes do not reach stable storage until Sync.
//
// Thread safety: a plain value; one thread at a time per file on disk.
#ifndef QRV_LIBMW_MW_FILE_FILE_H_
#define QRV_LIBMW_MW_FILE_FILE_H_

#include <mw/common/Traits.h>
#include <mw/file/FilePath.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class File : public Traits::IPrintable
{
public:
    File(FilePath path) : m_path(std::move(path)) {}
    File(const File&) = default;
    File(File&&) = default;
    File& operator=(const File&) = default;
    File& operator=(File&&) = default;
    ~File() override = default;

    // The path exists and is not a directory.
    bool Exists() const;
    // Creates the parent directories and, when it cannot be opened for
    // reading, an empty file (logging "File {} does not exist. Creating it
    // now.").
    void Create() const;
    // 0 when the path does not exist.
    size_t GetSize() const;

    // `count` bytes from offset `start`.
    std::vector<uint8_t> ReadBytes(uint64_t start, size_t count) const;
    // The whole file.
    std::vector<uint8_t> ReadBytes() const;

    // Appends the bytes, creating the file (and its directories) first when
    // it does not exist.
    void Write(const std::vector<uint8_t>& bytes) const;
    // Writes the bytes at `start` (creating the file when missing, keeping
    // its content), then, with `truncate`, cuts the file right after them
    // (also when `bytes` is empty).
    void Write(uint64_t start, const std::vector<uint8_t>& bytes, bool truncate) const;
    // Writes each byte at its offset into the existing file; offsets past
    // the end extend it, the gap reading as zeros.
    void WriteBytes(const std::unordered_map<uint64_t, uint8_t>& bytes) const;
    void Truncate(uint64_t size) const;

    // Copies the file to `new_path`, replacing what is there.
    // REQUIRES: new_path differs from the file's own path.
    void CopyTo(const FilePath& new_path) const;

    // Makes the file's content and its directory entry durable.
    void Sync() const;

    const FilePath& GetPath() const { return m_path; }
    std::string Format() const override { return m_path.Format(); }

private:
    FilePath m_path;
};

#endif  // QRV_LIBMW_MW_FILE_FILE_H_
