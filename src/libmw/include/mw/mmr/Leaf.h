// mmr::Leaf: one leaf of a Merkle mountain range: where it sits, its data
// (an output's or a kernel's byte form) and its leaf hash.
//
// Leaf hash: BLAKE3 of the leaf's node position (8 bytes little-endian, not
// the leaf number), the data length as a CompactSize, and the data. The
// position makes equal data at different leaves hash differently.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MMR_LEAF_H_
#define QRV_LIBMW_MW_MMR_LEAF_H_

#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <vector>

namespace mmr {

class Leaf
{
public:
    Leaf() = default;

    static Leaf Create(const LeafIndex& index, std::vector<uint8_t> data)
    {
        mw::Hash hash = CalcHash(index, data);
        return Leaf(index, std::move(hash), std::move(data));
    }

    static mw::Hash CalcHash(const LeafIndex& index, const std::vector<uint8_t>& data);

    const LeafIndex& GetLeafIndex() const { return m_index; }
    const Index& GetNodeIndex() const { return m_index.GetNodeIndex(); }
    const mw::Hash& GetHash() const { return m_hash; }
    const std::vector<uint8_t>& vec() const { return m_data; }

    bool operator==(const Leaf& rhs) const { return m_index == rhs.m_index && m_hash == rhs.m_hash && m_data == rhs.m_data; }
    bool operator!=(const Leaf& rhs) const { return !(*this == rhs); }

private:
    Leaf(const LeafIndex& index, mw::Hash hash, std::vector<uint8_t> data)
        : m_index(index), m_hash(std::move(hash)), m_data(std::move(data)) {}

    LeafIndex m_index;
    mw::Hash m_hash;
    std::vector<uint8_t> m_data;
};

} // namespace mmr

#endif // QRV_LIBMW_MW_MMR_LEAF_H_
