// mmr::Index: a node of a Merkle mountain range, by position and height.
//
// Nodes are numbered from 0 in the order they are appended: each leaf, then
// every parent it completes, lowest first. Leaf n sits at position
// 2n - popcount(n). Position arithmetic uses only bit loops.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MMR_INDEX_H_
#define QRV_LIBMW_MW_MMR_INDEX_H_

#include <cassert>
#include <cstdint>

namespace mmr {

class Index
{
public:
    Index() = default;
    Index(uint64_t position, uint64_t height) : m_position(position), m_height(height) {}

    static Index At(uint64_t position) { return Index(position, CalculateHeight(position)); }

    bool IsLeaf() const { return m_height == 0; }
    uint64_t GetPosition() const { return m_position; }
    uint64_t GetHeight() const { return m_height; }

    // REQUIRES: IsLeaf().
    uint64_t GetLeafIndex() const
    {
        assert(IsLeaf());
        return CalculateLeafIndex(m_position);
    }

    Index GetNext() const { return At(m_position + 1); }

    Index GetParent() const
    {
        if (IsRightChild()) return Index(m_position + 1, m_height + 1);
        return Index(m_position + (uint64_t{2} << m_height), m_height + 1);
    }

    Index GetSibling() const
    {
        if (IsRightChild()) return Index(m_position + 1 - (uint64_t{2} << m_height), m_height);
        return Index(m_position + (uint64_t{2} << m_height) - 1, m_height);
    }

    // REQUIRES: m_height > 0 (both children).
    Index GetLeftChild() const
    {
        assert(m_height > 0);
        return Index(left_child_pos(), m_height - 1);
    }
    Index GetRightChild() const
    {
        assert(m_height > 0);
        return Index(right_child_pos(), m_height - 1);
    }
    uint64_t left_child_pos() const { return m_position - (uint64_t{1} << m_height); }
    uint64_t right_child_pos() const { return m_position - 1; }

    bool operator<(const Index& rhs) const { return m_position < rhs.m_position; }
    bool operator>(const Index& rhs) const { return m_position > rhs.m_position; }
    bool operator<=(const Index& rhs) const { return m_position <= rhs.m_position; }
    bool operator>=(const Index& rhs) const { return m_position >= rhs.m_position; }
    bool operator==(const Index& rhs) const { return m_position == rhs.m_position; }
    bool operator!=(const Index& rhs) const { return m_position != rhs.m_position; }
    bool operator<(uint64_t position) const { return m_position < position; }
    bool operator>(uint64_t position) const { return m_position > position; }
    bool operator<=(uint64_t position) const { return m_position <= position; }
    bool operator>=(uint64_t position) const { return m_position >= position; }
    bool operator==(uint64_t position) const { return m_position == position; }
    bool operator!=(uint64_t position) const { return m_position != position; }

protected:
    // v with every bit below its highest set bit also set.
    static uint64_t AllOnes(uint64_t v)
    {
        v |= v >> 1;
        v |= v >> 2;
        v |= v >> 4;
        v |= v >> 8;
        v |= v >> 16;
        v |= v >> 32;
        return v;
    }

    static uint64_t CalculateHeight(uint64_t position)
    {
        uint64_t height = position;
        for (uint64_t peak = AllOnes(position); peak != 0; peak >>= 1) {
            if (height >= peak) height -= peak;
        }
        return height;
    }

    static uint64_t CalculateLeafIndex(uint64_t position)
    {
        uint64_t leaf_index = 0;
        uint64_t remaining = position;
        for (uint64_t peak = AllOnes(position); peak != 0; peak >>= 1) {
            if (remaining >= peak) {
                leaf_index += (peak + 1) / 2;
                remaining -= peak;
            }
        }
        return leaf_index;
    }

private:
    // A node is a right child when the next position is its parent.
    bool IsRightChild() const { return CalculateHeight(m_position + 1) == m_height + 1; }

    uint64_t m_position{0};
    uint64_t m_height{0};
};

}  // namespace mmr

#endif  // QRV_LIBMW_MW_MMR_INDEX_H_
