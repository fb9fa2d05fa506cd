/*
 * Implements appending raw data and computing the root on top of whatever storage a subclass
 * supplies. Root finds the peaks from the leaf count alone, then reads their hashes and folds them
 * together from right to left.
 */
#include <mw/mmr/MMR.h>

#include <mw/mmr/MMRUtil.h>

#include <cassert>
#include <vector>

mmr::LeafIndex IMMR::Add(std::vector<uint8_t>&& data)
{
    return AddLeaf(mmr::Leaf::Create(GetNextLeafIdx(), std::move(data)));
}

mw::Hash IMMR::Root() const
{
    const uint64_t num_leaves = GetNumLeaves();
    if (num_leaves == 0) return mw::Hash();

    // A perfect tree of k leaves has 2k - 1 nodes, and there is one tree per set bit of the leaf
    // count. Three leaves give 6 - 2 = 4 nodes.
    const uint64_t size = 2 * num_leaves - static_cast<uint64_t>(__builtin_popcountll(num_leaves));

    // The peaks from left to right: the largest perfect subtrees that tile
    // the positions 0..size-1.
    std::vector<uint64_t> peaks;
    uint64_t remaining = size;
    uint64_t covered = 0;
    uint64_t peak_size = size;
    // Fills all bits below the highest one, giving the largest 2^h - 1 to try. Size 4 becomes 7,
    // which is too big; 3 then gives the peak at position 2, and 1 the peak at 3.
    for (int shift : {1, 2, 4, 8, 16, 32}) peak_size |= peak_size >> shift;
    for (; peak_size != 0; peak_size >>= 1) {
        if (remaining >= peak_size) {
            covered += peak_size;
            peaks.push_back(covered - 1);
            remaining -= peak_size;
        }
    }
    assert(remaining == 0);

    const mmr::Index size_index = mmr::Index::At(size);
    mw::Hash bag;
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        mw::Hash peak_hash = GetHash(mmr::Index::At(*it));
        if (bag.IsZero()) {
            bag = std::move(peak_hash);
        } else {
            // Every fold hashes in the total size, not a node's own position; a lone peak is
            // returned unchanged.
            bag = MMRUtil::CalcParentHash(size_index, peak_hash, bag);
        }
    }
    return bag;
}
