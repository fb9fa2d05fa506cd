// mmr::Leaf: one leaf of a Merkle mountain range: where it sits, its data
// (an output's or a kernel's byte form) and its leaf hash.
//
// Leaf hash: BLAKE3 of the leaf's node position (8 bytes little-endian, not
// the leaf number), the data length as a CompactSize, and the data. The
// position makes equal data at different leaves hash differently.
//
// The data is held in a shared immutable buffer, so that copies of a leaf
// (layers of MMRs hand leaves down by value) do not copy the data.
//
// Thread safety: plain value; the shared buffer is never changed.
#ifndef QRV_LIBMW_MW_MMR_LEAF_H_
#define QRV_LIBMW_MW_MMR_LEAF_H_

#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mmr {

class Leaf
{
public:
    Leaf() = default;

    static Leaf Create(const LeafIndex& index, std::vector<uint8_t> data)
    {
        mw::Hash hash = CalcHash(index, data);
        return Leaf(index, std::move(hash), std::make_shared<const std::vector<uint8_t>>(std::move(data)));
    }

    static mw::Hash CalcHash(const LeafIndex& index, const std::vector<uint8_t>& data);

    const LeafIndex& GetLeafIndex() const { return m_index; }
    const Index& GetNodeIndex() const { return m_index.GetNodeIndex(); }
    const mw::Hash& GetHash() const { return m_hash; }
    const std::vector<uint8_t>& vec() const { return *m_data; }
    // The shared buffer holding the data.
    const std::shared_ptr<const std::vector<uint8_t>>& shared_vec() const { return m_data; }

    bool operator==(const Leaf& rhs) const
    {
        return m_index == rhs.m_index && m_hash == rhs.m_hash && *m_data == *rhs.m_data;
    }
    bool operator!=(const Leaf& rhs) const { return !(*this == rhs); }

private:
    Leaf(const LeafIndex& index, mw::Hash hash, std::shared_ptr<const std::vector<uint8_t>> data)
        : m_index(index), m_hash(std::move(hash)), m_data(std::move(data)) {}

    static const std::shared_ptr<const std::vector<uint8_t>>& NoData()
    {
        static const auto empty = std::make_shared<const std::vector<uint8_t>>();
        return empty;
    }

    LeafIndex m_index;
    mw::Hash m_hash;
    std::shared_ptr<const std::vector<uint8_t>> m_data{NoData()};
};

} // namespace mmr

#endif // QRV_LIBMW_MW_MMR_LEAF_H_
