#include <mw/mmr/MMRUtil.h>

#include <mw/crypto/Hasher.h>
#include <mw/mmr/LeafIndex.h>

#include <cassert>

mw::Hash MMRUtil::CalcParentHash(const mmr::Index& parent, const mw::Hash& left, const mw::Hash& right)
{
    return Hasher().Append(parent.GetPosition()).Append(left).Append(right).hash();
}

bool SiblingIter::Next()
{
    uint64_t next_pos;
    if (m_siblingNum == 0) {
        next_pos = m_baseInc - 1;
    } else {
        // Each further node of the height sits past the subtrees that end
        // between the two, one more node per completed level above.
        next_pos = m_next.GetPosition() + m_baseInc + static_cast<uint64_t>(__builtin_ctzll(m_siblingNum));
    }
    m_next = mmr::Index(next_pos, m_height);
    ++m_siblingNum;
    return m_lastNode.GetPosition() >= next_pos;
}

namespace {

uint64_t NumNodes(uint64_t num_leaves)
{
    return 2 * num_leaves - static_cast<uint64_t>(__builtin_popcountll(num_leaves));
}

// Marks every node of height 1 and above whose two children are both set in
// `pruned`. With `compactable`, the two children are recorded there and stay
// set in `pruned`; without it they are cleared, so that only the heads of
// the spent subtrees remain.
void MergeSpentSubtrees(uint64_t size, BitSet& pruned, BitSet* compactable)
{
    if (size == 0) return;
    const mmr::Index last = mmr::Index::At(size - 1);
    for (uint64_t height = 1; size >= (uint64_t{2} << height) - 2; ++height) {
        SiblingIter iter(height, last);
        while (iter.Next()) {
            const mmr::Index node = iter.Get();
            const uint64_t right = node.right_child_pos();
            const uint64_t left = node.left_child_pos();
            if (!pruned.test(right) || !pruned.test(left)) continue;
            if (compactable) {
                compactable->set(right);
                compactable->set(left);
            } else {
                pruned.set(right, false);
                pruned.set(left, false);
            }
            pruned.set(node.GetPosition());
        }
    }
}

}  // namespace

BitSet MMRUtil::CalcPrunedParents(const BitSet& unspent_leaf_indices)
{
    const uint64_t num_leaves = unspent_leaf_indices.size();
    BitSet result(2 * num_leaves);
    for (uint64_t i = 0; i < num_leaves; ++i) {
        if (!unspent_leaf_indices.test(i)) result.set(mmr::LeafIndex::At(i).GetPosition());
    }
    MergeSpentSubtrees(NumNodes(num_leaves), result, nullptr);
    return result;
}

BitSet MMRUtil::BuildCompactBitSet(uint64_t numLeaves, const BitSet& unspent_leaf_indices)
{
    BitSet compactable(2 * numLeaves);
    BitSet pruned(2 * numLeaves);
    for (uint64_t i = 0; i < numLeaves; ++i) {
        if (i < unspent_leaf_indices.size() && !unspent_leaf_indices.test(i)) {
            pruned.set(mmr::LeafIndex::At(i).GetPosition());
        }
    }
    MergeSpentSubtrees(NumNodes(numLeaves), pruned, &compactable);
    return compactable;
}

BitSet MMRUtil::DiffCompactBitSet(const BitSet& prev_compact, const BitSet& new_compact)
{
    BitSet result;
    for (size_t i = 0; i < new_compact.size(); ++i) {
        if (prev_compact.test(i)) {
            assert(new_compact.test(i));
            continue;
        }
        result.bitset.push_back(new_compact.test(i));
    }
    return result;
}
