/*
 * Gives bounds-checked reads over a memory-mapped file, with each read passing through CheckRange
 * before it touches the mapping.
 */
#include <mw/file/MemMap.h>

#include <mw/exceptions/FileException.h>

#include <cassert>
#include <cstring>

void MemMap::Map()
{
    assert(!m_mmap.IsMapped());
    // An empty file cannot be mapped, so it is left unmapped without an error.
    if (m_file.GetSize() == 0) return;
    if (const std::error_code ec = m_mmap.Map(m_file.GetPath().GetFSPath())) ThrowFile_F("Failed to mmap file: {}", ec);
}

void MemMap::CheckRange(uint64_t position, size_t count) const
{
    // Subtracting avoids the overflow that position + count could hit. With 100 bytes mapped,
    // position 90 allows a count of 10 but not 11.
    if (position > m_mmap.size() || count > m_mmap.size() - position) {
        throw FileException(StringUtil::Format("Tried to read past end of {}", m_file), "Read");
    }
}

std::vector<uint8_t> MemMap::Read(uint64_t position, size_t count) const
{
    CheckRange(position, count);
    if (count == 0) return {};
    const uint8_t* begin = m_mmap.data() + position;
    return std::vector<uint8_t>(begin, begin + count);
}

void MemMap::Read(uint64_t position, size_t count, uint8_t* out) const
{
    CheckRange(position, count);
    if (count > 0) std::memcpy(out, m_mmap.data() + position, count);
}

uint8_t MemMap::ReadByte(uint64_t position) const
{
    CheckRange(position, 1);
    return m_mmap.data()[position];
}
