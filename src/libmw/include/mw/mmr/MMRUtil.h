// Hash and walk helpers shared by every Merkle mountain range.
//
// MMRUtil::CalcParentHash: BLAKE3 of the parent's position (8 bytes
// little-endian), the left child's hash and the right child's hash. The
// root's bagging uses the same preimage with the MMR size in place of the
// position.
//
// The compaction operations turn the leaf set's unspent bits (one per
// leaf, set = unspent) into the positions a compacted hash file may leave
// out. The node never compacts; they serve the library's prune lists.
//
// SiblingIter walks every node of one height in increasing position up to a
// last node (height 1: 2, 5, 9, 12, 17, ...).
//
// Thread safety: MMRUtil is stateless; a SiblingIter belongs to one thread.
#ifndef QRV_LIBMW_MW_MMR_MMRUTIL_H_
#define QRV_LIBMW_MW_MMR_MMRUTIL_H_

#include <mw/common/BitSet.h>
#include <mw/mmr/Index.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>

class MMRUtil
{
public:
    static mw::Hash CalcParentHash(const mmr::Index& parent, const mw::Hash& left, const mw::Hash& right);

    // 2n bits for n leaves: each set bit heads a maximal subtree whose
    // leaves are all spent (a spent leaf beside an unspent one stays set by
    // itself).
    static BitSet CalcPrunedParents(const BitSet& unspent_leaf_indices);
    // 2 * numLeaves bits: every child of a node whose whole subtree is
    // spent. The heads of such subtrees stay; only what lies below them may
    // be left out. Leaves beyond the input count as unspent.
    static BitSet BuildCompactBitSet(uint64_t numLeaves, const BitSet& unspent_leaf_indices);
    // `new_compact` over the positions that remain in a file compacted by
    // `prev_compact`: one bit per position not left out by it, in order.
    // REQUIRES: every position set in prev_compact is set in new_compact.
    static BitSet DiffCompactBitSet(const BitSet& prev_compact, const BitSet& new_compact);
};

class SiblingIter
{
public:
    SiblingIter(uint64_t height, const mmr::Index& lastNode)
        : m_height(height), m_lastNode(lastNode), m_baseInc((uint64_t{2} << height) - 1), m_siblingNum(0), m_next() {}

    // Moves to the next node of the height; false once it lies past the
    // last node (that node is then not to be used).
    bool Next();

    const mmr::Index& Get() const { return m_next; }
    uint64_t GetPosition() const { return m_next.GetPosition(); }

private:
    uint64_t m_height;
    mmr::Index m_lastNode;
    uint64_t m_baseInc;
    uint64_t m_siblingNum;
    mmr::Index m_next;
};

#endif // QRV_LIBMW_MW_MMR_MMRUTIL_H_
