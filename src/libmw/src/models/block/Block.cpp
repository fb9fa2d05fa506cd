#include <mw/models/block/Block.h>

#include <mw/consensus/StealthSumValidator.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/LeafHashMMR.h>
#include <mw/mmr/LeafIndex.h>

#include "common/SerializeUtil.h"

#include <cstdint>
#include <vector>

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
    // The count first: it costs nothing. Kernels that make the header's root
    // are the header's: then the count contradicts the root.
    if (m_pHeader->GetNumKernels() != m_body.GetKernels().size()) {
        ThrowValidateFailure(KernelRootMatches() ? EConsensusError::COUNT_MISMATCH : EConsensusError::MMR_MISMATCH);
    }

    m_body.ValidateStructure();

    if (KernelMismatch() != nullptr) ThrowValidateFailure(EConsensusError::MMR_MISMATCH);
}

namespace {
// The hashes of the items' byte forms (as their Serialized() writes them) as
// the MMR leaves from `first_leaf` on. One buffer serves every item:
// allocating the bytes costs more than hashing them.
template <typename T>
std::vector<mw::Hash> LeafHashes(const std::vector<T>& items, uint64_t first_leaf)
{
    std::vector<mw::Hash> hashes;
    hashes.reserve(items.size());
    std::vector<uint8_t> buffer;
    for (const T& item : items) {
        buffer.clear();
        CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, buffer, 0) << item;
        hashes.push_back(mmr::Leaf::CalcHash(mmr::LeafIndex::At(first_leaf + hashes.size()), buffer));
    }
    return hashes;
}

// The root of the MMR of the first `first_leaf` leaves of `below` (none
// without it) followed by `leaves`.
mw::Hash RootWith(const IMMR* below, uint64_t first_leaf, const std::vector<mw::Hash>& leaves)
{
    LeafHashMMR mmr(below, first_leaf);
    for (const mw::Hash& leaf : leaves) mmr.AddLeafHash(leaf);
    return mmr.Root();
}
}  // namespace

const char* Block::KernelMismatch() const
{
    if (m_pHeader->GetNumKernels() != m_body.GetKernels().size()) return "the kernel count";
    if (!KernelRootMatches()) return "the kernel root";
    return nullptr;
}

bool Block::KernelRootMatches() const
{
    return RootWith(nullptr, 0, LeafHashes(m_body.GetKernels(), 0)) == m_pHeader->GetKernelRoot();
}

bool Block::OutputRootMatches(const IMMR* below, uint64_t first_leaf) const
{
    return RootWith(below, first_leaf, OutputLeafHashes(first_leaf)) == m_pHeader->GetOutputRoot();
}

const char* Block::OutputMismatch(const IMMR* below, uint64_t first_leaf, const std::vector<mw::Hash>* leaves) const
{
    const std::vector<Output>& outputs = m_body.GetOutputs();
    if (first_leaf > m_pHeader->GetNumTXOs() || m_pHeader->GetNumTXOs() - first_leaf != outputs.size()) {
        return "the output count";
    }
    if (below == nullptr && first_leaf > 0) return nullptr;
    const mw::Hash root = leaves != nullptr ? RootWith(below, first_leaf, *leaves)
                                            : RootWith(below, first_leaf, OutputLeafHashes(first_leaf));
    if (root != m_pHeader->GetOutputRoot()) return "the output root";
    return nullptr;
}

std::vector<mw::Hash> Block::OutputLeafHashes(uint64_t first_leaf) const
{
    return LeafHashes(m_body.GetOutputs(), first_leaf);
}

void Block::ValidateSumsAndProofs() const
{
    StealthSumValidator::Validate(m_pHeader->GetStealthOffset(), m_body);
    m_body.VerifyProofs();
}

}  // namespace mw
