// Hash and walk helpers shared by every Merkle mountain range.
//
// MMRUtil::CalcParentHash: BLAKE3 of the parent's position (8 bytes
// little-endian), the left child's hash and the right child's hash. The
// root's bagging uses the same preimage with the MMR size in place of the
// position.
//
// SiblingIter walks every node of one height in increasing position up to a
// last node (height 1: 2, 5, 9, 12, 17, ...).
//
// Thread safety: MMRUtil is stateless; a SiblingIter belongs to one thread.
#ifndef QRV_LIBMW_MW_MMR_MMRUTIL_H_
#define QRV_LIBMW_MW_MMR_MMRUTIL_H_

#include <mw/mmr/Index.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>

class MMRUtil
{
public:
    static mw::Hash CalcParentHash(const mmr::Index& parent, const mw::Hash& left, const mw::Hash& right);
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
