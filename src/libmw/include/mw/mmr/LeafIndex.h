// mmr::LeafIndex: a leaf number together with the leaf's node. Ordered by
// leaf number. Byte form: the leaf number as 8 bytes little-endian.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MMR_LEAFINDEX_H_
#define QRV_LIBMW_MW_MMR_LEAFINDEX_H_

#include <mw/common/Traits.h>
#include <mw/mmr/Index.h>
#include <serialize.h>

#include <cstdint>
#include <vector>

namespace mmr {

// Fixes a leaf's place in the node numbering when the value is built, so later position lookups
// need no arithmetic. At and Next build a whole new value, and increment assigns one, which keeps
// number and node in step.
class LeafIndex : public Traits::ISerializable
{
public:
    // Equals At(0): leaf 0 is the node at position 0, height 0.
    LeafIndex() = default;
    ~LeafIndex() override = default;

    static LeafIndex At(uint64_t leafIdx) { return LeafIndex(leafIdx); }

    uint64_t Get() const { return m_leafIndex; }
    const Index& GetNodeIndex() const { return m_nodeIndex; }
    uint64_t GetPosition() const { return m_nodeIndex.GetPosition(); }
    LeafIndex Next() const { return At(m_leafIndex + 1); }
    LeafIndex& operator++()
    {
        *this = Next();
        return *this;
    }

    // Comparing numbers alone is enough, because the node is derived from the number.
    bool operator<(const LeafIndex& rhs) const { return m_leafIndex < rhs.m_leafIndex; }
    bool operator>(const LeafIndex& rhs) const { return m_leafIndex > rhs.m_leafIndex; }
    bool operator<=(const LeafIndex& rhs) const { return m_leafIndex <= rhs.m_leafIndex; }
    bool operator>=(const LeafIndex& rhs) const { return m_leafIndex >= rhs.m_leafIndex; }
    bool operator==(const LeafIndex& rhs) const { return m_leafIndex == rhs.m_leafIndex; }
    bool operator!=(const LeafIndex& rhs) const { return m_leafIndex != rhs.m_leafIndex; }

    std::vector<uint8_t> Serialized() const override
    {
        std::vector<uint8_t> bytes(8);
        // Shifting makes the bytes independent of the host's byte order: 0x0102 gives 02 01, then
        // six zeros.
        for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(m_leafIndex >> (8 * i));
        return bytes;
    }
    static LeafIndex Deserialize(const std::vector<uint8_t>& bytes);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_leafIndex;
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // Read into a local and passed through At, so the node is recomputed along with the
        // number.
        uint64_t leaf_index;
        s >> leaf_index;
        *this = At(leaf_index);
    }

private:
    // The n earlier leaves have completed n - popcount(n) parents, hence the position: leaf 5
    // (binary 101) sits at 10 - 2 = 8.
    explicit LeafIndex(uint64_t leafIdx)
        : m_leafIndex(leafIdx), m_nodeIndex(2 * leafIdx - static_cast<uint64_t>(__builtin_popcountll(leafIdx)), 0) {}

    uint64_t m_leafIndex{0};
    Index m_nodeIndex;
};

}  // namespace mmr

#endif  // QRV_LIBMW_MW_MMR_LEAFINDEX_H_
