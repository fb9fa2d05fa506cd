// Leaf sets: which leaves of the output MMR are unspent, one bit per leaf
// number. Their hash is the leaf-set root every extension-block header
// commits to.
//
// Bit layout: leaf n is the bit 0x80 >> (n % 8) of bitmap byte n / 8.
//
// ILeafSet holds the bit logic over a byte store. LeafSet keeps the bits in
// numbered files "leaf{:0>6}.dat" beside the chain-state database:
//
//   offset 0, 8 bytes: the next leaf index, unsigned little-endian
//   offset 8 on:       bitmap bytes 0, 1, 2, ...
//
// read through a memory mapping and changed only by writing a new numbered
// copy at each Flush. Adding a leaf writes its byte, so the bitmap always
// reaches the next leaf index; bits past it are zero. (the copy and its directory entry are made durable
// before Flush returns). Bitmap bytes missing from a file read as zero.
// LeafSetCache layers pending byte changes over another set, as the coin
// views layer their state.
//
// Thread safety: none; the coin views serialize every use.
#ifndef QRV_LIBMW_MW_MMR_LEAFSET_H_
#define QRV_LIBMW_MW_MMR_LEAFSET_H_

#include <mw/common/BitSet.h>
#include <mw/file/FilePath.h>
#include <mw/file/MemMap.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class ILeafSet
{
public:
    using Ptr = std::shared_ptr<ILeafSet>;

    virtual ~ILeafSet() = default;

    // The bitmap byte; 0 where nothing was ever stored.
    virtual uint8_t GetByte(uint64_t byteIdx) const = 0;
    virtual void SetByte(uint64_t byteIdx, uint8_t value) = 0;
    // Takes over the state of a child layer: its next leaf and its changed
    // bitmap bytes, to be kept under checkpoint number `fileIndex`.
    virtual void ApplyUpdates(uint32_t fileIndex, const mmr::LeafIndex& nextLeafIdx,
                              const std::unordered_map<uint64_t, uint8_t>& modifiedBytes) = 0;

    // Sets the leaf's bit; a leaf at or past the next leaf index moves the
    // next leaf index past it.
    void Add(const mmr::LeafIndex& idx);
    // Clears the leaf's bit; the next leaf index stays.
    void Remove(const mmr::LeafIndex& idx);
    bool Contains(const mmr::LeafIndex& idx) const;
    // Sets the bits of `leavesToAdd` (the outputs undone blocks had spent),
    // clears every bit from numLeaves on, and makes numLeaves the next leaf
    // index.
    void Rewind(uint64_t numLeaves, const std::vector<mmr::LeafIndex>& leavesToAdd);
    // BLAKE3 of the first ceil(n / 8) bitmap bytes, n the next leaf index
    // (the hash of no bytes for an empty set).
    mw::Hash Root() const;
    // n bits, bit i set when leaf i is unspent.
    BitSet ToBitSet() const;
    const mmr::LeafIndex& GetNextLeafIdx() const { return m_nextLeafIdx; }

    // Copies `count` bitmap bytes from `first` into `out`. The default reads
    // byte by byte; layers override it to read in bulk.
    virtual void GetBytes(uint64_t first, uint64_t count, uint8_t* out) const;

protected:
    explicit ILeafSet(const mmr::LeafIndex& nextLeafIdx) : m_nextLeafIdx(nextLeafIdx) {}

    // Clears the bits of leaves [from, to).
    void ClearLeaves(uint64_t from, uint64_t to);

    static uint8_t BitToByte(uint8_t bit) { return static_cast<uint8_t>(1 << (7 - bit)); }

    mmr::LeafIndex m_nextLeafIdx;
};

class LeafSet : public ILeafSet
{
public:
    using Ptr = std::shared_ptr<LeafSet>;

    // Opens "leaf{:0>6}.dat" of `fileIndex`. A missing file of checkpoint 0
    // is created holding an empty set; a missing file of a later checkpoint
    // throws "{} not found", and a file of 1 to 7 bytes or one whose next
    // leaf index lies past its bitmap "Leaf set file {} is damaged" (both
    // FileException).
    static Ptr Open(const FilePath& leafset_dir, uint32_t file_index);
    static FilePath GetPath(const FilePath& leafset_dir, uint32_t file_index);

    uint8_t GetByte(uint64_t byteIdx) const override;
    void SetByte(uint64_t byteIdx, uint8_t value) override;
    // Merges the bytes, clears the bits above a lowered next leaf index and
    // writes the file of `fileIndex` (Flush).
    void ApplyUpdates(uint32_t fileIndex, const mmr::LeafIndex& nextLeafIdx,
                      const std::unordered_map<uint64_t, uint8_t>& modifiedBytes) override;

    // Writes the set as "leaf{:0>6}.dat" of `file_index`: a copy of the
    // current file with the changed bytes and the header written in. On
    // failure the current file stays mapped and the changes stay pending,
    // so a retry works. Under the current file's own number the changes are
    // written into it in place (a repeat of a coin flush that failed after
    // this file was written, so that no saved checkpoint names it).
    void Flush(uint32_t file_index);
    // Deletes the files of the checkpoints below `current_file_index`, down
    // to the first one that is missing.
    void Cleanup(uint32_t current_file_index) const;

    void GetBytes(uint64_t first, uint64_t count, uint8_t* out) const override;

private:
    LeafSet(FilePath dir, MemMap mmap, const mmr::LeafIndex& nextLeafIdx)
        : ILeafSet(nextLeafIdx), m_dir(std::move(dir)), m_mmap(std::move(mmap)) {}

    FilePath m_dir;
    MemMap m_mmap;
    // Changed bytes by file offset (bitmap byte b at b + 8).
    std::unordered_map<uint64_t, uint8_t> m_modifiedBytes;
};

class LeafSetCache : public ILeafSet
{
public:
    using Ptr = std::shared_ptr<LeafSetCache>;

    explicit LeafSetCache(ILeafSet::Ptr pBacked)
        : ILeafSet(pBacked->GetNextLeafIdx()), m_pBacked(std::move(pBacked)) {}

    uint8_t GetByte(uint64_t byteIdx) const override;
    void SetByte(uint64_t byteIdx, uint8_t value) override { m_modifiedBytes[byteIdx] = value; }
    // Adopts the child's next leaf index and changed bytes; clears nothing.
    void ApplyUpdates(uint32_t fileIndex, const mmr::LeafIndex& nextLeafIdx,
                      const std::unordered_map<uint64_t, uint8_t>& modifiedBytes) override;

    // Hands the changes to the set below (its ApplyUpdates), then forgets
    // them. On failure they stay here.
    void Flush(uint32_t file_index);

    void GetBytes(uint64_t first, uint64_t count, uint8_t* out) const override;

private:
    ILeafSet::Ptr m_pBacked;
    // Changed bytes by bitmap byte index.
    std::unordered_map<uint64_t, uint8_t> m_modifiedBytes;
};

#endif  // QRV_LIBMW_MW_MMR_LEAFSET_H_
