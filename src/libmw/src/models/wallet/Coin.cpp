/*
 * Converts a coin to and from bytes through the shared serialization helpers, one per direction.
 */
#include <mw/models/wallet/Coin.h>

#include "common/SerializeUtil.h"

namespace mw {

std::vector<uint8_t> Coin::Serialized() const { return mw_internal::SerializeToVec(*this); }

Coin Coin::Deserialize(const std::vector<uint8_t>& bytes) { return mw_internal::DeserializeFromVec<Coin>(bytes); }

}  // namespace mw
