// MemMap: a File and its read-only memory mapping, through which committed
// accumulator bytes are read without a system call per read.
//
// An empty file is never mapped (Map leaves it unmapped, size 0). Reads
// outside the mapping throw instead of touching memory that is not there.
//
// Thread safety: concurrent reads are safe; Map, Unmap and moves need
// exclusive access.
#ifndef QRV_LIBMW_MW_FILE_MEMMAP_H_
#define QRV_LIBMW_MW_FILE_MEMMAP_H_

#include <mw/file/File.h>
#include <mw/file/ReadOnlyMapping.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class MemMap
{
public:
    explicit MemMap(File file) : m_file(std::move(file)) {}
    MemMap(MemMap&&) = default;
    MemMap& operator=(MemMap&&) = default;
    ~MemMap() = default;

    // REQUIRES: not mapped. Maps the whole file when it is not empty; throws
    // "Failed to mmap file: {}" (the error) on failure.
    void Map();
    void Unmap() { m_mmap.Unmap(); }

    // `count` bytes from `position`. Throws "Tried to read past end of {}"
    // unless the range lies inside the mapping.
    std::vector<uint8_t> Read(uint64_t position, size_t count) const;
    // Copies `count` bytes from `position` into `out` (same check).
    void Read(uint64_t position, size_t count, uint8_t* out) const;
    uint8_t ReadByte(uint64_t position) const;

    bool IsMapped() const { return m_mmap.IsMapped(); }
    size_t size() const { return m_mmap.size(); }
    bool empty() const { return size() == 0; }
    const File& GetFile() const { return m_file; }

private:
    void CheckRange(uint64_t position, size_t count) const;

    File m_file;
    ReadOnlyMapping m_mmap;
};

#endif  // QRV_LIBMW_MW_FILE_MEMMAP_H_
