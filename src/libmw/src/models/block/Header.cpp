/*
 * Builds block headers and converts them to and from bytes, with a hash fixed at construction that
 * stands for the fields.
 */
#include <mw/models/block/Header.h>

#include "common/SerializeUtil.h"

namespace mw {

Header::Header(int32_t height, mw::Hash outputRoot, mw::Hash kernelRoot, mw::Hash leafsetRoot,
               BlindingFactor kernelOffset, BlindingFactor stealthOffset, uint64_t outputMMRSize,
               uint64_t kernelMMRSize)
    : m_height(height),
      m_outputRoot(std::move(outputRoot)),
      m_kernelRoot(std::move(kernelRoot)),
      m_leafsetRoot(std::move(leafsetRoot)),
      m_kernelOffset(std::move(kernelOffset)),
      m_stealthOffset(std::move(stealthOffset)),
      m_outputMMRSize(outputMMRSize),
      m_kernelMMRSize(kernelMMRSize)
{
    // Taken in the body, after the initializers, because the hash reads the members; a field
    // changed later would leave it stale.
    m_hash = Hashed(*this);
}

Header::CPtr Header::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeSharedFromVec<Header>(bytes);
}

std::vector<uint8_t> Header::Serialized() const { return mw_internal::SerializeToVec(*this); }

}  // namespace mw
