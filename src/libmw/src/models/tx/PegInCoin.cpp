/*
 * Converts peg-in coins to and from bytes and prints them; the kernel ID names the kernel that
 * pegs the amount in.
 */
#include <mw/models/tx/PegInCoin.h>

#include <mw/util/StringUtil.h>

#include "common/SerializeUtil.h"

std::vector<uint8_t> PegInCoin::Serialized() const { return mw_internal::SerializeToVec(*this); }

std::string PegInCoin::Format() const
{
    return StringUtil::Format("PegInCoin(kernel_id: {}, amount: {})", m_kernelID, m_amount);
}

PegInCoin PegInCoin::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeFromVec<PegInCoin>(bytes);
}
