/*
 * Converts peg-out coins to and from bytes and prints them as text.
 */
#include <mw/models/tx/PegOutCoin.h>

#include <mw/util/StringUtil.h>
#include <util/strencodings.h>

#include "common/SerializeUtil.h"

std::vector<uint8_t> PegOutCoin::Serialized() const { return mw_internal::SerializeToVec(*this); }

std::string PegOutCoin::Format() const
{
    // The script is raw bytes, so it is shown in hex.
    return StringUtil::Format("PegOutCoin(scriptPubKey:{}, amount:{})", HexStr(m_scriptPubKey), m_amount);
}

PegOutCoin PegOutCoin::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeFromVec<PegOutCoin>(bytes);
}
