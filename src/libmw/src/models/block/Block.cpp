#include <mw/models/block/Block.h>

#include <mw/consensus/StealthSumValidator.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MemMMR.h>

#include "common/SerializeUtil.h"

namespace mw {

Block::CPtr Block::Deserialize(const std::vector<uint8_t>& bytes)
{
    return mw_internal::DeserializeSharedFromVec<Block>(bytes);
}

std::vector<uint8_t> Block::Serialized() const { return mw_internal::SerializeToVec(*this); }

void Block::Validate() const
{
    ValidateCommitments();
    ValidateSumsAndProofs();
}

void Block::ValidateCommitments() const
{
    // The count first: it costs nothing.
    if (m_pHeader->GetNumKernels() != m_body.GetKernels().size()) ThrowValidateFailure(EConsensusError::MMR_MISMATCH);

    m_body.ValidateStructure();

    MemMMR kernel_mmr;
    for (const Kernel& kernel : m_body.GetKernels()) kernel_mmr.Add(kernel);
    if (kernel_mmr.Root() != m_pHeader->GetKernelRoot()) ThrowValidateFailure(EConsensusError::MMR_MISMATCH);
}

void Block::ValidateSumsAndProofs() const
{
    StealthSumValidator::Validate(m_pHeader->GetStealthOffset(), m_body);
    m_body.VerifyProofs();
}

}  // namespace mw
