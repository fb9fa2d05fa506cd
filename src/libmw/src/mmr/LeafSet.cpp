#include <mw/mmr/LeafSet.h>

#include <mw/crypto/Hasher.h>
#include <mw/exceptions/FileException.h>
#include <mw/file/File.h>
#include <mw/file/NumberedFiles.h>
#include <mw/util/StringUtil.h>

#include <algorithm>
#include <cassert>
#include <cstring>

// ---------------------------------------------------------------------------
// ILeafSet

void ILeafSet::Add(const mmr::LeafIndex& idx)
{
    const uint64_t byte_idx = idx.Get() / 8;
    SetByte(byte_idx, GetByte(byte_idx) | BitToByte(idx.Get() % 8));
    if (idx >= m_nextLeafIdx) m_nextLeafIdx = idx.Next();
}

void ILeafSet::Remove(const mmr::LeafIndex& idx)
{
    const uint64_t byte_idx = idx.Get() / 8;
    SetByte(byte_idx, GetByte(byte_idx) & static_cast<uint8_t>(~BitToByte(idx.Get() % 8)));
}

bool ILeafSet::Contains(const mmr::LeafIndex& idx) const
{
    return (GetByte(idx.Get() / 8) & BitToByte(idx.Get() % 8)) != 0;
}

void ILeafSet::ClearLeaves(uint64_t from, uint64_t to)
{
    // Whole bytes at once; the partial bytes at either end keep the bits
    // outside the range.
    while (from < to) {
        const uint64_t byte_idx = from / 8;
        const uint64_t byte_end = std::min<uint64_t>(to, (byte_idx + 1) * 8);
        uint8_t mask = 0;
        for (uint64_t leaf = from; leaf < byte_end; ++leaf) mask |= BitToByte(leaf % 8);
        const uint8_t current = GetByte(byte_idx);
        if (current & mask) SetByte(byte_idx, current & static_cast<uint8_t>(~mask));
        from = byte_end;
    }
}

void ILeafSet::Rewind(uint64_t numLeaves, const std::vector<mmr::LeafIndex>& leavesToAdd)
{
    for (const mmr::LeafIndex& idx : leavesToAdd) Add(idx);
    ClearLeaves(numLeaves, m_nextLeafIdx.Get());
    m_nextLeafIdx = mmr::LeafIndex::At(numLeaves);
}

void ILeafSet::GetBytes(uint64_t first, uint64_t count, uint8_t* out) const
{
    for (uint64_t i = 0; i < count; ++i) out[i] = GetByte(first + i);
}

mw::Hash ILeafSet::Root() const
{
    const uint64_t num_bytes = (m_nextLeafIdx.Get() + 7) / 8;
    std::vector<uint8_t> bytes(num_bytes);
    GetBytes(0, num_bytes, bytes.data());
    return Hashed(bytes);
}

BitSet ILeafSet::ToBitSet() const
{
    const uint64_t num_leaves = m_nextLeafIdx.Get();
    std::vector<uint8_t> bytes((num_leaves + 7) / 8);
    GetBytes(0, bytes.size(), bytes.data());
    BitSet result = BitSet::From(bytes);
    result.bitset.resize(num_leaves);
    return result;
}

// ---------------------------------------------------------------------------
// LeafSet

namespace {
constexpr uint64_t HEADER_SIZE = 8;
}

LeafSet::Ptr LeafSet::Open(const FilePath& leafset_dir, uint32_t file_index)
{
    const File file(GetPath(leafset_dir, file_index));
    if (!file.Exists()) {
        // Only the very first checkpoint may start from nothing: a later
        // one names a file its flush wrote, and an empty set in its place
        // would pass for a chain state that lost every output.
        if (file_index > 0) ThrowFile_F("{} not found", file);
        file.Create();
    }

    mmr::LeafIndex next_leaf;
    const size_t size = file.GetSize();
    if (size >= HEADER_SIZE) {
        const std::vector<uint8_t> header = file.ReadBytes(0, HEADER_SIZE);
        uint64_t next = 0;
        for (size_t i = 0; i < HEADER_SIZE; ++i) next |= uint64_t{header[i]} << (8 * i);
        // Every leaf below the next index was added, which wrote its byte,
        // so a file of ours always holds the bitmap up to it. A header past
        // that is damage, and believing it would make rewinds and roots walk
        // (or allocate) up to 2^64 bits.
        if (next > 8 * (size - HEADER_SIZE)) ThrowFile_F("Leaf set file {} is damaged", file);
        next_leaf = mmr::LeafIndex::At(next);
    } else if (size == 0) {
        file.Write(std::vector<uint8_t>(HEADER_SIZE, 0));
    } else {
        ThrowFile_F("Leaf set file {} is damaged", file);
    }

    MemMap mmap(file);
    mmap.Map();
    return Ptr(new LeafSet(leafset_dir, std::move(mmap), next_leaf));
}

FilePath LeafSet::GetPath(const FilePath& leafset_dir, uint32_t file_index)
{
    return leafset_dir.GetChild(StringUtil::Format("leaf{:0>6}.dat", file_index));
}

uint8_t LeafSet::GetByte(uint64_t byteIdx) const
{
    const uint64_t offset = byteIdx + HEADER_SIZE;
    const auto it = m_modifiedBytes.find(offset);
    if (it != m_modifiedBytes.end()) return it->second;
    if (offset >= m_mmap.size()) return 0;
    return m_mmap.ReadByte(offset);
}

void LeafSet::SetByte(uint64_t byteIdx, uint8_t value) { m_modifiedBytes[byteIdx + HEADER_SIZE] = value; }

void LeafSet::GetBytes(uint64_t first, uint64_t count, uint8_t* out) const
{
    if (count == 0) return;
    std::memset(out, 0, count);
    const uint64_t offset = first + HEADER_SIZE;
    if (offset < m_mmap.size()) {
        m_mmap.Read(offset, static_cast<size_t>(std::min<uint64_t>(count, m_mmap.size() - offset)), out);
    }
    if (m_modifiedBytes.size() < count) {
        for (const auto& [byte_offset, value] : m_modifiedBytes) {
            if (byte_offset >= offset && byte_offset - offset < count) out[byte_offset - offset] = value;
        }
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            const auto it = m_modifiedBytes.find(offset + i);
            if (it != m_modifiedBytes.end()) out[i] = it->second;
        }
    }
}

void LeafSet::ApplyUpdates(uint32_t fileIndex, const mmr::LeafIndex& nextLeafIdx,
                           const std::unordered_map<uint64_t, uint8_t>& modifiedBytes)
{
    for (const auto& [byte_idx, value] : modifiedBytes) m_modifiedBytes[byte_idx + HEADER_SIZE] = value;
    if (nextLeafIdx < m_nextLeafIdx) ClearLeaves(nextLeafIdx.Get(), m_nextLeafIdx.Get());
    m_nextLeafIdx = nextLeafIdx;
    Flush(fileIndex);
}

void LeafSet::Flush(uint32_t file_index)
{
    const File new_file(GetPath(m_dir, file_index));

    // The header goes in with the changed bytes; it lies below every bitmap
    // offset, so leaving it among the pending changes after a failure is
    // harmless.
    for (uint64_t i = 0; i < HEADER_SIZE; ++i) {
        m_modifiedBytes[i] = static_cast<uint8_t>(m_nextLeafIdx.Get() >> (8 * i));
    }

    // The current file stays mapped and untouched until the new one is
    // complete and durable. Flushing again under the current file's own
    // number (the coin flush that wrote it failed later on, so no saved
    // checkpoint names it) writes the changes in place: they stay pending
    // here until that succeeds, and pending bytes are read before mapped
    // ones.
    if (new_file.GetPath() != m_mmap.GetFile().GetPath()) m_mmap.GetFile().CopyTo(new_file.GetPath());
    new_file.WriteBytes(m_modifiedBytes);
    new_file.Sync();
    MemMap new_mmap(new_file);
    new_mmap.Map();

    m_mmap = std::move(new_mmap);
    m_modifiedBytes.clear();
}

void LeafSet::Cleanup(uint32_t current_file_index) const
{
    RemoveOlderNumberedFiles(current_file_index, [this](uint32_t k) { return GetPath(m_dir, k); });
}

// ---------------------------------------------------------------------------
// LeafSetCache

uint8_t LeafSetCache::GetByte(uint64_t byteIdx) const
{
    const auto it = m_modifiedBytes.find(byteIdx);
    if (it != m_modifiedBytes.end()) return it->second;
    return m_pBacked->GetByte(byteIdx);
}

void LeafSetCache::GetBytes(uint64_t first, uint64_t count, uint8_t* out) const
{
    if (count == 0) return;
    m_pBacked->GetBytes(first, count, out);
    if (m_modifiedBytes.size() < count) {
        for (const auto& [byte_idx, value] : m_modifiedBytes) {
            if (byte_idx >= first && byte_idx - first < count) out[byte_idx - first] = value;
        }
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            const auto it = m_modifiedBytes.find(first + i);
            if (it != m_modifiedBytes.end()) out[i] = it->second;
        }
    }
}

void LeafSetCache::ApplyUpdates(uint32_t, const mmr::LeafIndex& nextLeafIdx,
                                const std::unordered_map<uint64_t, uint8_t>& modifiedBytes)
{
    m_nextLeafIdx = nextLeafIdx;
    for (const auto& [byte_idx, value] : modifiedBytes) m_modifiedBytes[byte_idx] = value;
}

void LeafSetCache::Flush(uint32_t file_index)
{
    m_pBacked->ApplyUpdates(file_index, m_nextLeafIdx, m_modifiedBytes);
    m_modifiedBytes.clear();
}
