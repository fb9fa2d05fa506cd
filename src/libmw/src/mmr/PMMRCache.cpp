/*
 * Layers uncommitted changes over another MMR without altering it until Flush. The first leaf
 * index marks the border: lower leaves and nodes come from the base, the rest from this layer's
 * own lists. Rewinding below the border just lowers it, and Flush passes it on so that the base
 * rewinds to the same point before taking the new leaves.
 */
#include <mw/mmr/PMMRCache.h>

#include <mw/common/Logger.h>
#include <mw/mmr/MMRUtil.h>

#include <cassert>
#include <stdexcept>

mmr::LeafIndex PMMRCache::AddLeaf(const mmr::Leaf& leaf)
{
    assert(leaf.GetLeafIndex() == GetNextLeafIdx());
    m_nodes.push_back(leaf.GetHash());
    mw::Hash running = leaf.GetHash();
    for (mmr::Index next = leaf.GetNodeIndex().GetNext(); next.GetHeight() > 0; next = next.GetNext()) {
        // The left child may belong to the base. With the border at leaf 3, adding that leaf
        // creates parents 5 and 6, whose left children 3 and 2 are both read from below.
        running = MMRUtil::CalcParentHash(next, GetHash(next.GetLeftChild()), running);
        m_nodes.push_back(running);
    }
    m_leaves.push_back(leaf);
    return leaf.GetLeafIndex();
}

mmr::Leaf PMMRCache::GetLeaf(const mmr::LeafIndex& leafIdx) const
{
    if (leafIdx < m_firstLeaf) return m_pBase->GetLeaf(leafIdx);
    const uint64_t i = leafIdx.Get() - m_firstLeaf.Get();
    if (i >= m_leaves.size()) throw std::out_of_range("Attempting to access non-existent leaf");
    return m_leaves[i];
}

mw::Hash PMMRCache::GetHash(const mmr::Index& idx) const
{
    if (idx < m_firstLeaf.GetPosition()) return m_pBase->GetHash(idx);
    // Nodes are stored relative to the first leaf's position. With the border at leaf 3, position
    // 4, the node at position 6 is in slot 2.
    const uint64_t vecIdx = idx.GetPosition() - m_firstLeaf.GetPosition();
    assert(m_nodes.size() > vecIdx);
    return m_nodes[vecIdx];
}

mmr::LeafIndex PMMRCache::GetNextLeafIdx() const
{
    if (m_leaves.empty()) return m_firstLeaf;
    return m_leaves.back().GetLeafIndex().Next();
}

void PMMRCache::Rewind(uint64_t numLeaves)
{
    LOG_TRACE_F("Rewinding to {}", numLeaves);
    if (m_firstLeaf.Get() < numLeaves) {
        const uint64_t keep = numLeaves - m_firstLeaf.Get();
        // A count beyond the held leaves changes nothing, as this can shorten the layer but not
        // extend it.
        if (m_leaves.size() > keep) m_leaves.resize(keep);
        if (m_leaves.empty()) {
            m_nodes.clear();
        } else {
            const uint64_t next_position = GetNextLeafIdx().GetPosition();
            // Parents completed by dropped leaves must go too. With the border at leaf 3,
            // rewinding to 5 leaves keeps positions 4 to 7, 4 nodes.
            const uint64_t num_nodes = next_position - m_firstLeaf.GetPosition();
            if (m_nodes.size() > num_nodes) m_nodes.resize(num_nodes);
        }
    } else {
        // Below this layer: the base keeps its nodes (those under the new
        // first position are still right) and is rewound at the next flush.
        m_firstLeaf = mmr::LeafIndex::At(numLeaves);
        m_leaves.clear();
        m_nodes.clear();
    }
}

// Lets one cache flush into another. Nothing is persisted at this layer, so the file index and
// database batch are ignored.
void PMMRCache::BatchWrite(uint32_t, const mmr::LeafIndex& firstLeafIdx, const std::vector<mmr::Leaf>& leaves,
                           const std::unique_ptr<mw::DBBatch>&)
{
    LOG_TRACE_F("Writing batch {}", firstLeafIdx.Get());
    Rewind(firstLeafIdx.Get());
    for (const mmr::Leaf& leaf : leaves) {
        // A leaf that lands at the index it was made for keeps its hash; any
        // other is made anew at this layer's next index.
        if (leaf.GetLeafIndex() == GetNextLeafIdx()) {
            AddLeaf(leaf);
        } else {
            Add(leaf.vec());
        }
    }
}

void PMMRCache::Flush(uint32_t file_index, const std::unique_ptr<mw::DBBatch>& pBatch)
{
    LOG_TRACE_F("Flushing {} leaves at {} with file index {}", m_leaves.size(), m_firstLeaf.Get(), file_index);
    // If this throws, the layer still holds its leaves and border, so the flush can be repeated.
    m_pBase->BatchWrite(file_index, m_firstLeaf, std::vector<mmr::Leaf>(m_leaves.begin(), m_leaves.end()), pBatch);
    // Must come before the clearing, because the next index is taken from the last held leaf.
    m_firstLeaf = GetNextLeafIdx();
    m_leaves.clear();
    m_nodes.clear();
}
