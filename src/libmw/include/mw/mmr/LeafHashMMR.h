// LeafHashMMR: a Merkle mountain range of node hashes only, to compute a
// root. Its first leaves are another MMR's, read in place; the leaves that
// follow come as their hashes. No leaf data is kept, so a leaf costs its own
// hash and those of the parents it completes, nothing more.
//
// Thread safety: not locked; local to one call. The base MMR must not change
// while this reads it.
#ifndef QRV_LIBMW_MW_MMR_LEAFHASHMMR_H_
#define QRV_LIBMW_MW_MMR_LEAFHASHMMR_H_

#include <mw/mmr/Index.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

class LeafHashMMR final : public IMMR
{
public:
    // The first `first_leaf` leaves are `base`'s (none without a base).
    // REQUIRES: `base` has at least `first_leaf` leaves and outlives this.
    LeafHashMMR(const IMMR* base, uint64_t first_leaf) : m_base(base), m_first(mmr::LeafIndex::At(first_leaf)) {}

    void AddLeafHash(const mw::Hash& hash)
    {
        // Every parent the leaf completes: its right child is the node added
        // just before it.
        mmr::Index node = GetNextLeafIdx().GetNodeIndex();
        m_nodes.push_back(hash);
        ++m_num_added;
        mw::Hash running = hash;
        for (node = node.GetNext(); node.GetHeight() > 0; node = node.GetNext()) {
            running = MMRUtil::CalcParentHash(node, GetHash(node.GetLeftChild()), running);
            m_nodes.push_back(running);
        }
    }

    mmr::LeafIndex AddLeaf(const mmr::Leaf& leaf) override
    {
        AddLeafHash(leaf.GetHash());
        return leaf.GetLeafIndex();
    }
    mmr::Leaf GetLeaf(const mmr::LeafIndex&) const override { throw std::logic_error("no leaf data is kept"); }
    mw::Hash GetHash(const mmr::Index& idx) const override
    {
        if (idx.GetPosition() < m_first.GetPosition()) return m_base->GetHash(idx);
        return m_nodes[idx.GetPosition() - m_first.GetPosition()];
    }
    mmr::LeafIndex GetNextLeafIdx() const override { return mmr::LeafIndex::At(GetNumLeaves()); }
    uint64_t GetNumLeaves() const override { return m_first.Get() + m_num_added; }
    void Rewind(uint64_t) override { throw std::logic_error("a root-only MMR is not rewound"); }
    void BatchWrite(uint32_t, const mmr::LeafIndex&, const std::vector<mmr::Leaf>&,
                    const std::unique_ptr<mw::DBBatch>&) override
    {
        throw std::logic_error("a root-only MMR is not written");
    }

private:
    const IMMR* const m_base;
    const mmr::LeafIndex m_first;
    uint64_t m_num_added{0};
    std::vector<mw::Hash> m_nodes;
};

#endif  // QRV_LIBMW_MW_MMR_LEAFHASHMMR_H_
