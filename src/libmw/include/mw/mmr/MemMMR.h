// MemMMR: a Merkle mountain range held wholly in memory, made empty for one
// computation (a block's kernel root) and dropped after it.
//
// Thread safety: not locked; local to one call.
#ifndef QRV_LIBMW_MW_MMR_MEMMMR_H_
#define QRV_LIBMW_MW_MMR_MEMMMR_H_

#include <mw/mmr/MMR.h>

#include <cstdint>
#include <memory>
#include <vector>

class MemMMR : public IMMR
{
public:
    using Ptr = std::shared_ptr<MemMMR>;

    MemMMR() = default;
    ~MemMMR() override = default;

    using IMMR::Rewind;

    mmr::LeafIndex AddLeaf(const mmr::Leaf& leaf) override;
    // REQUIRES: leafIdx.Get() < GetNumLeaves().
    mmr::Leaf GetLeaf(const mmr::LeafIndex& leafIdx) const override;
    // REQUIRES: a position below the number of nodes.
    mw::Hash GetHash(const mmr::Index& idx) const override;
    mmr::LeafIndex GetNextLeafIdx() const override { return mmr::LeafIndex::At(m_leaves.size()); }
    uint64_t GetNumLeaves() const override { return m_leaves.size(); }
    // REQUIRES: numLeaves <= GetNumLeaves().
    void Rewind(uint64_t numLeaves) override;
    // Nothing to write: the range lives in memory only.
    void BatchWrite(uint32_t, const mmr::LeafIndex&, const std::vector<mmr::Leaf>&,
                    const std::unique_ptr<mw::DBBatch>&) override {}

private:
    std::vector<mw::Hash> m_hashes;
    std::vector<mmr::Leaf> m_leaves;
};

#endif // QRV_LIBMW_MW_MMR_MEMMMR_H_
