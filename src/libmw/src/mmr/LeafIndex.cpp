/*
 * Rebuilds a leaf index from its serialized bytes using the shared deserializer.
 */
#include <mw/mmr/LeafIndex.h>

#include "common/SerializeUtil.h"

namespace mmr {

LeafIndex LeafIndex::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeFromVec<LeafIndex>(bytes);
}

}  // namespace mmr
