// MMRInfo: a checkpoint of the output accumulator's files, saved by every
// flush of the coin views into the database under increasing indexes 1, 2,
// 3, ... (and repeated under the latest key).
//
// Record (integers little-endian), 42 bytes or 74 with `compacted`:
//   version (1), index (4), pruned (32), compact_index (4),
//   presence byte (1: 0x01 present, anything else absent), compacted (32).
// Bytes after the record are ignored.
//
// `index` names the leaf-set and hash files the flush wrote; `compact_index`
// the prune file. The other fields pass unchanged from one checkpoint to
// the next.
//
// Thread safety: plain value.
#ifndef QRV_LIBMW_MW_MMR_MMRINFO_H_
#define QRV_LIBMW_MW_MMR_MMRINFO_H_

#include <mw/common/Traits.h>
#include <mw/models/crypto/Hash.h>

#include <boost/optional.hpp>

#include <cstdint>
#include <vector>

struct MMRInfo : public Traits::ISerializable {
    MMRInfo() = default;
    MMRInfo(uint8_t version_, uint32_t index_, mw::Hash pruned_, uint32_t compact_index_,
            boost::optional<mw::Hash> compacted_)
        : version(version_),
          index(index_),
          pruned(std::move(pruned_)),
          compact_index(compact_index_),
          compacted(std::move(compacted_)) {}
    MMRInfo(const MMRInfo&) = default;
    MMRInfo(MMRInfo&&) = default;
    MMRInfo& operator=(const MMRInfo&) = default;
    MMRInfo& operator=(MMRInfo&&) = default;
    ~MMRInfo() override = default;

    uint8_t version{0};
    uint32_t index{0};
    mw::Hash pruned;
    uint32_t compact_index{0};
    boost::optional<mw::Hash> compacted;

    std::vector<uint8_t> Serialized() const override;
    // Throws std::ios_base::failure on a truncated record.
    static MMRInfo Deserialize(const std::vector<uint8_t>& bytes);
};

#endif  // QRV_LIBMW_MW_MMR_MMRINFO_H_
