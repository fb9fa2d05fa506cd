#include <mw/file/AppendOnlyFile.h>

#include <mw/exceptions/FileException.h>

#include <algorithm>
#include <cstring>

AppendOnlyFile::Ptr AppendOnlyFile::Load(const FilePath& path)
{
    File file(path);
    file.Create();
    MemMap mmap(file);
    mmap.Map();
    // The mapping is what reads are served from, so its length is the
    // committed size.
    const uint64_t size = mmap.size();
    return Ptr(new AppendOnlyFile(std::move(file), std::move(mmap), size));
}

std::vector<uint8_t> AppendOnlyFile::Read(uint64_t position, size_t count) const
{
    std::vector<uint8_t> bytes(count);
    Read(position, count, bytes.data());
    return bytes;
}

void AppendOnlyFile::Read(uint64_t position, size_t count, uint8_t* out) const
{
    if (position > GetSize() || count > GetSize() - position) ThrowFile_F("Tried to read past end of {}", m_file);

    // Committed bytes below the buffer index come from the mapping, the rest
    // from the tail.
    if (position < m_bufferIndex) {
        const size_t from_file = static_cast<size_t>(std::min<uint64_t>(count, m_bufferIndex - position));
        m_mmap.Read(position, from_file, out);
        out += from_file;
        position += from_file;
        count -= from_file;
    }
    if (count > 0) std::memcpy(out, m_buffer.data() + (position - m_bufferIndex), count);
}

void AppendOnlyFile::Rewind(uint64_t nextPosition)
{
    if (nextPosition > GetSize()) ThrowFile_F("Tried to rewind past end of {}", m_file);

    if (nextPosition <= m_bufferIndex) {
        m_buffer.clear();
        m_bufferIndex = nextPosition;
    } else {
        m_buffer.resize(static_cast<size_t>(nextPosition - m_bufferIndex));
    }
}

void AppendOnlyFile::Commit(const FilePath& newPath)
{
    if (m_fileSize < m_bufferIndex) ThrowFile_F("Buffer index is past the end of {}", m_file);

    // Everything happens on the copy; this object changes only once the new
    // file is complete, durable and mapped. Under the current name the tail
    // is written in place: the mapping keeps serving the bytes below the
    // buffer index, which that write leaves alone.
    File new_file(newPath);
    if (newPath != m_file.GetPath()) m_file.CopyTo(newPath);
    if (m_bufferIndex != m_fileSize || !m_buffer.empty()) new_file.Write(m_bufferIndex, m_buffer, true);
    new_file.Sync();
    MemMap new_mmap(new_file);
    new_mmap.Map();

    m_file = std::move(new_file);
    m_mmap = std::move(new_mmap);
    m_fileSize = m_bufferIndex + m_buffer.size();
    m_bufferIndex = m_fileSize;
    m_buffer.clear();
}
