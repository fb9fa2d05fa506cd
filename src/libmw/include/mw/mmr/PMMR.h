// PMMR: the persistent MMR of all extension-block outputs.
//
// Node hashes live in a numbered append-only hash file "{}{:0>6}.dat" (the
// accumulator's prefix character and the checkpoint number: O000123.dat)
// beside the chain-state database: 32-byte hashes in increasing position,
// less the positions the prune list leaves out; no header. Leaf data lives
// in the chain-state database (LeafDB). Each BatchWrite commits a complete
// new hash file under the next checkpoint number and queues the new leaves
// in the caller's database batch; the previous file stays until Cleanup.
//
// Thread safety: none; reached only through the coin views, whose callers
// serialize access.
#ifndef QRV_LIBMW_MW_MMR_PMMR_H_
#define QRV_LIBMW_MW_MMR_PMMR_H_

#include <mw/file/AppendOnlyFile.h>
#include <mw/file/FilePath.h>
#include <mw/interfaces/db_interface.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/PruneList.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class PMMR : public IMMR
{
public:
    using Ptr = std::shared_ptr<PMMR>;

    // Loads the hash file of `file_index` (created empty for checkpoint 0).
    // Throws FileException "{} not found" for a missing file of a later
    // checkpoint, and "Hash file {} is damaged" when the file (with the
    // prune list's shift) is not a whole MMR.
    static Ptr Open(char dbPrefix, const FilePath& mmr_dir, uint32_t file_index,
                    const std::shared_ptr<mw::DBWrapper>& pDBWrapper, const PruneList::CPtr& pPruneList);
    static FilePath GetPath(const FilePath& dir, char prefix, uint32_t file_index);

    using IMMR::Rewind;

    // REQUIRES: the leaf's index is GetNextLeafIdx() (its hash is taken from
    // the leaf, not recomputed).
    mmr::LeafIndex AddLeaf(const mmr::Leaf& leaf) override;
    // Throws NotFoundException "Can't get leaf at position {}" (the node
    // position) when neither memory nor the database has it.
    mmr::Leaf GetLeaf(const mmr::LeafIndex& leafIdx) const override;
    // Throws FileException "Tried to read past end of {}" beyond the end.
    mw::Hash GetHash(const mmr::Index& idx) const override;
    mmr::LeafIndex GetNextLeafIdx() const override { return mmr::LeafIndex::At(GetNumLeaves()); }
    uint64_t GetNumLeaves() const override;
    uint64_t GetNumNodes() const;
    // Cuts the hash file's logical content after leaf numLeaves - 1. The
    // leaves held in memory stay.
    void Rewind(uint64_t numLeaves) override;
    // Rewinds to firstLeafIdx, appends the leaves, commits the hash file as
    // checkpoint `file_index` and queues every leaf added since the last
    // BatchWrite in pBatch. A failed commit keeps the leaves, so the call
    // can be repeated.
    void BatchWrite(uint32_t file_index, const mmr::LeafIndex& firstLeafIdx, const std::vector<mmr::Leaf>& leaves,
                    const std::unique_ptr<mw::DBBatch>& pBatch) override;

    // Deletes the hash files of the checkpoints below `current_file_index`,
    // down to the first one that is missing.
    void Cleanup(uint32_t current_file_index) const;

private:
    PMMR(char dbPrefix, FilePath dir, AppendOnlyFile::Ptr pHashFile, std::shared_ptr<mw::DBWrapper> pDatabase,
         PruneList::CPtr pPruneList)
        : m_dbPrefix(dbPrefix),
          m_dir(std::move(dir)),
          m_pHashFile(std::move(pHashFile)),
          m_pDatabase(std::move(pDatabase)),
          m_pPruneList(std::move(pPruneList)) {}

    uint64_t GetShift(const mmr::Index& idx) const { return m_pPruneList ? m_pPruneList->GetShift(idx) : 0; }
    uint64_t GetTotalShift() const { return m_pPruneList ? m_pPruneList->GetTotalShift() : 0; }

    char m_dbPrefix;
    FilePath m_dir;
    AppendOnlyFile::Ptr m_pHashFile;
    std::deque<mmr::Leaf> m_leaves;
    // Leaf number -> position in m_leaves.
    std::unordered_map<uint64_t, size_t> m_leafMap;
    std::shared_ptr<mw::DBWrapper> m_pDatabase;
    PruneList::CPtr m_pPruneList;
};

#endif  // QRV_LIBMW_MW_MMR_PMMR_H_
