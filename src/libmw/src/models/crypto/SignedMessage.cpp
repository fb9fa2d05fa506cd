/*
 * Converts signed messages to and from bytes through the shared serialization helpers.
 */
#include <mw/models/crypto/SignedMessage.h>

#include "common/SerializeUtil.h"

std::vector<uint8_t> SignedMessage::Serialized() const { return mw_internal::SerializeToVec(*this); }

SignedMessage SignedMessage::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeFromVec<SignedMessage>(bytes);
}
