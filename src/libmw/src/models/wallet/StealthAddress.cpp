/*
 * Converts a stealth address to and from bytes through the shared helpers, and makes a random one
 * from two separately drawn public keys.
 */
#include <mw/models/wallet/StealthAddress.h>

#include "common/SerializeUtil.h"

std::vector<uint8_t> StealthAddress::Serialized() const { return mw_internal::SerializeToVec(*this); }

StealthAddress StealthAddress::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeFromVec<StealthAddress>(bytes);
}

StealthAddress StealthAddress::Random() { return StealthAddress(PublicKey::Random(), PublicKey::Random()); }
