// AppendOnlyFile: a committed file read through a memory mapping, with an
// in-memory tail that is appended to, rewound, and committed by writing a
// complete new copy under a new name.
//
// Logical content: the committed bytes below m_bufferIndex, then m_buffer.
// A rewind below m_bufferIndex drops the buffer and hides the committed
// bytes above the rewind point; the next commit leaves them out of the new
// file. A committed file is never changed: Commit copies it, changes only
// the copy, and makes the copy and its directory entry durable before it
// returns. A Commit that fails changes nothing here (the previous file
// stays mapped, the tail stays in memory), so it can simply be retried;
// a half-written target is replaced by the next Commit to that name.
// Nothing is synced but the committed copy and its directory entry.
//
// Thread safety: one thread at a time.
#ifndef QRV_LIBMW_MW_FILE_APPENDONLYFILE_H_
#define QRV_LIBMW_MW_FILE_APPENDONLYFILE_H_

#include <mw/file/File.h>
#include <mw/file/FilePath.h>
#include <mw/file/MemMap.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class AppendOnlyFile
{
public:
    using Ptr = std::shared_ptr<AppendOnlyFile>;

    // Creates the file (and its directories) when missing, then maps it.
    static Ptr Load(const FilePath& path);

    void Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }
    void Append(const uint8_t* data, size_t size) { m_buffer.insert(m_buffer.end(), data, data + size); }

    uint64_t GetSize() const { return m_bufferIndex + m_buffer.size(); }

    // Throws "Tried to read past end of {}" unless position + count <=
    // GetSize().
    std::vector<uint8_t> Read(uint64_t position, size_t count) const;
    void Read(uint64_t position, size_t count, uint8_t* out) const;

    // Shortens the logical content to `nextPosition` bytes. Throws "Tried to
    // rewind past end of {}" (changing nothing) beyond GetSize().
    void Rewind(uint64_t nextPosition);

    // Writes the logical content as the new file `newPath` and continues
    // from it. Under the current file's own name the tail is written in
    // place instead, which serves to repeat a commit whose file no saved
    // checkpoint names yet.
    void Commit(const FilePath& newPath);

    const File& GetFile() const { return m_file; }

private:
    AppendOnlyFile(File file, MemMap mmap, uint64_t fileSize)
        : m_file(std::move(file)), m_mmap(std::move(mmap)), m_fileSize(fileSize), m_bufferIndex(fileSize) {}

    File m_file;
    MemMap m_mmap;
    uint64_t m_fileSize;
    uint64_t m_bufferIndex;
    std::vector<uint8_t> m_buffer;
};

#endif  // QRV_LIBMW_MW_FILE_APPENDONLYFILE_H_
