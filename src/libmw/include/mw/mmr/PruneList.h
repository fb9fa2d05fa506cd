// PruneList: the MMR positions a compacted hash file leaves out, so that a
// position becomes a file offset by subtracting the number of left-out
// positions below it (its shift).
//
// Prune file "prun{:0>6}.dat": one bit per position, eight to a byte, most
// significant bit first; no header. The node never compacts, so it never
// writes one: its prune list is empty and every shift is 0. A missing file
// is an empty list, not an error.
//
// Thread safety: read-only once opened (Commit aside); shared with the PMMR.
#ifndef QRV_LIBMW_MW_MMR_PRUNELIST_H_
#define QRV_LIBMW_MW_MMR_PRUNELIST_H_

#include <mw/common/BitSet.h>
#include <mw/file/FilePath.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>

#include <cstdint>
#include <memory>

class PruneList
{
public:
    using Ptr = std::shared_ptr<PruneList>;
    using CPtr = std::shared_ptr<const PruneList>;

    static Ptr Open(const FilePath& dir, uint32_t fileIndex);
    static FilePath GetPath(const FilePath& dir, uint32_t fileIndex);

    // Number of left-out positions below the index's position.
    // REQUIRES: the position itself is not left out.
    uint64_t GetShift(const mmr::Index& index) const;
    uint64_t GetShift(const mmr::LeafIndex& leafIdx) const { return GetShift(leafIdx.GetNodeIndex()); }
    uint64_t GetTotalShift() const { return m_totalShift; }

    // Writes `compacted` as the prune file `fileIndex` (which must not exist
    // yet) and adopts it once written.
    void Commit(uint32_t fileIndex, const BitSet& compacted);

private:
    PruneList(FilePath dir, BitSet compacted)
        : m_dir(std::move(dir)), m_compacted(std::move(compacted)), m_totalShift(m_compacted.count()) {}

    FilePath m_dir;
    BitSet m_compacted;
    uint64_t m_totalShift;
};

#endif  // QRV_LIBMW_MW_MMR_PRUNELIST_H_
