/*
 * Keeps a whole MMR in memory as two vectors, leaves by leaf index and hashes by node position.
 * Adding and rewinding must change both together, because the length of each gives the next index.
 */
#include <mw/mmr/MemMMR.h>

#include <mw/mmr/MMRUtil.h>

#include <cassert>

mmr::LeafIndex MemMMR::AddLeaf(const mmr::Leaf& leaf)
{
    assert(leaf.GetLeafIndex().Get() == m_leaves.size());
    m_leaves.push_back(leaf);
    m_hashes.push_back(leaf.GetHash());

    // Every parent the leaf completes: its right child is always the node
    // stored just before it.
    mw::Hash running = leaf.GetHash();
    // The hash count is the position of the next node. Adding leaf 3 stores position 4, then its
    // parents 5 and 6, and stops because 7 is a leaf.
    for (mmr::Index next = mmr::Index::At(m_hashes.size()); next.GetHeight() > 0;
         next = mmr::Index::At(m_hashes.size())) {
        running = MMRUtil::CalcParentHash(next, m_hashes[next.GetLeftChild().GetPosition()], running);
        m_hashes.push_back(running);
    }
    return leaf.GetLeafIndex();
}

mmr::Leaf MemMMR::GetLeaf(const mmr::LeafIndex& leafIdx) const
{
    assert(leafIdx.Get() < m_leaves.size());
    return m_leaves[leafIdx.Get()];
}

mw::Hash MemMMR::GetHash(const mmr::Index& idx) const
{
    assert(idx.GetPosition() < m_hashes.size());
    return m_hashes[idx.GetPosition()];
}

void MemMMR::Rewind(uint64_t numLeaves)
{
    assert(numLeaves <= m_leaves.size());
    m_leaves.resize(numLeaves);
    // Nodes are stored in the order they are completed, so a prefix is itself a whole MMR: three
    // leaves keep 4 hashes.
    m_hashes.resize(2 * numLeaves - static_cast<uint64_t>(__builtin_popcountll(numLeaves)));
}
