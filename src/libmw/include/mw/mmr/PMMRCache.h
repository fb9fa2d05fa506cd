// PMMRCache: an in-memory layer over another MMR (the PMMR, or another
// cache) holding the leaves and node hashes appended since the layer was
// made or last flushed. The coin views apply and undo blocks on such layers
// and flush them down one at a time.
//
// Positions below the layer's first leaf are served by the base; a layer
// never holds a node below its first position. Rewinding below the first
// leaf only moves the first leaf down; the base catches up when the layer
// is flushed (a flush with no leaves still rewinds the base).
//
// Thread safety: none; reached only through the coin views.
#ifndef QRV_LIBMW_MW_MMR_PMMRCACHE_H_
#define QRV_LIBMW_MW_MMR_PMMRCACHE_H_

#include <mw/mmr/MMR.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class PMMRCache : public IMMR
{
public:
    using Ptr = std::shared_ptr<PMMRCache>;

    explicit PMMRCache(IMMR::Ptr pBase) : m_pBase(std::move(pBase)), m_firstLeaf(m_pBase->GetNextLeafIdx()) {}

    using IMMR::Rewind;

    mmr::LeafIndex AddLeaf(const mmr::Leaf& leaf) override;
    // Throws std::out_of_range "Attempting to access non-existent leaf" past
    // the held leaves.
    mmr::Leaf GetLeaf(const mmr::LeafIndex& leafIdx) const override;
    // REQUIRES: the position exists.
    mw::Hash GetHash(const mmr::Index& idx) const override;
    mmr::LeafIndex GetNextLeafIdx() const override;
    uint64_t GetNumLeaves() const override { return GetNextLeafIdx().Get(); }
    void Rewind(uint64_t numLeaves) override;
    // A child layer's flush: rewinds to firstLeafIdx and appends the leaves
    // (the file index and the batch are not used here).
    void BatchWrite(uint32_t file_index, const mmr::LeafIndex& firstLeafIdx, const std::vector<mmr::Leaf>& leaves,
                    const std::unique_ptr<mw::DBBatch>& pBatch) override;

    // Hands the held leaves to the base's BatchWrite and continues, empty,
    // at the base's new end. On failure the leaves stay here.
    void Flush(uint32_t file_index, const std::unique_ptr<mw::DBBatch>& pBatch);

private:
    IMMR::Ptr m_pBase;
    mmr::LeafIndex m_firstLeaf;
    // Deques: they grow without moving what they hold.
    std::deque<mmr::Leaf> m_leaves;
    std::deque<mw::Hash> m_nodes;
};

#endif  // QRV_LIBMW_MW_MMR_PMMRCACHE_H_
