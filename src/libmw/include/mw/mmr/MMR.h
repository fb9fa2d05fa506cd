// IMMR: a Merkle mountain range, the accumulator of the extension block's
// outputs (persistent) and of one block's kernels (in memory).
//
// Appending a leaf stores its hash at its position and then the hash of
// every parent it completes; the root bags the peaks from right to left
// (see Root). Add and Root are built on the virtual operations only, so
// every implementation shares them.
//
// Thread safety: implementations are not locked; an MMR belongs to the
// thread that builds or applies it.
#ifndef QRV_LIBMW_MW_MMR_MMR_H_
#define QRV_LIBMW_MW_MMR_MMR_H_

#include <mw/common/Traits.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mw {
class DBBatch;
}

class IMMR
{
public:
    using Ptr = std::shared_ptr<IMMR>;

    virtual ~IMMR() = default;

    virtual mmr::LeafIndex AddLeaf(const mmr::Leaf& leaf) = 0;
    virtual mmr::Leaf GetLeaf(const mmr::LeafIndex& leafIdx) const = 0;
    virtual mw::Hash GetHash(const mmr::Index& idx) const = 0;
    virtual mmr::LeafIndex GetNextLeafIdx() const = 0;
    virtual uint64_t GetNumLeaves() const = 0;
    // Shortens the MMR to numLeaves leaves.
    virtual void Rewind(uint64_t numLeaves) = 0;
    // Hands over leaves starting at firstLeafIdx, to be written under
    // checkpoint number `index`.
    virtual void BatchWrite(uint32_t index, const mmr::LeafIndex& firstLeafIdx, const std::vector<mmr::Leaf>& leaves,
                            const std::unique_ptr<mw::DBBatch>& pBatch) = 0;

    // Appends the item's byte form as the next leaf.
    mmr::LeafIndex Add(const Traits::ISerializable& item) { return Add(item.Serialized()); }
    mmr::LeafIndex Add(const std::vector<uint8_t>& data) { return Add(std::vector<uint8_t>(data)); }
    mmr::LeafIndex Add(std::vector<uint8_t>&& data);
    void Rewind(const mmr::LeafIndex& nextLeaf) { Rewind(nextLeaf.Get()); }

    // 32 zero bytes when empty; the single peak's hash when the leaf count
    // is a power of two; otherwise the peaks bagged from the right, each
    // step hashed with the MMR size in place of a position.
    mw::Hash Root() const;
};

#endif // QRV_LIBMW_MW_MMR_MMR_H_
