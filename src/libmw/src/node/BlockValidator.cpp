#include <mw/node/BlockValidator.h>

#include <mw/common/Logger.h>
#include <mw/common/SaltedHasher.h>
#include <mw/consensus/StealthSumValidator.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/node/CoinsView.h>

#include <cassert>
#include <exception>
#include <set>
#include <unordered_map>

namespace {
// The checks of ValidateBlock, in their order.
enum class Stage { COMMITMENTS, COINS, OUTPUTS, STEALTH_SUMS, PROOFS };

// The part of the block's body that its header is known to commit to: the
// kernels when they make the header's kernel root, the outputs when they
// make its output count and root on pParent's accumulator. No inputs.
TxBody CommittedPart(const mw::Block& block, const mw::ICoinsView* pParent)
{
    std::vector<Output> outputs;
    if (pParent != nullptr) {
        try {
            pParent->CheckOutputs(block);
            outputs = block.GetOutputs();
        } catch (const ValidationException&) {
        }
    }
    std::vector<Kernel> kernels;
    if (block.KernelRootMatches()) kernels = block.GetKernels();
    return TxBody({}, std::move(outputs), std::move(kernels));
}

// Whether `check` fails for the data it is given.
template <typename Check>
bool Fails(const Check& check)
{
    try {
        check();
    } catch (const FileException&) {
        throw;
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// Whether the failure `e` of `stage` lies in what the header commits to.
bool InCommittedData(const mw::Block& block, const mw::ICoinsView* pParent, Stage stage, const std::exception& e)
{
    const auto* pFailure = dynamic_cast<const ValidationException*>(&e);
    switch (stage) {
    case Stage::COMMITMENTS:
        if (pFailure != nullptr && pFailure->GetError() == EConsensusError::COUNT_MISMATCH) return true;
        if (pFailure != nullptr && pFailure->GetError() == EConsensusError::MMR_MISMATCH) return false;
        return Fails([&] { CommittedPart(block, pParent).ValidateStructure(); });
    case Stage::COINS:
        // The kernels made the header's root before these ran; the
        // transparent block is under its merkle root.
        return true;
    case Stage::OUTPUTS:
        return pFailure != nullptr && pFailure->GetError() == EConsensusError::COUNT_MISMATCH;
    case Stage::STEALTH_SUMS:
        return false;
    case Stage::PROOFS:
        return Fails([&] { CommittedPart(block, pParent).VerifyProofs(); });
    }
    return false;
}
}  // namespace

BlockValidator::Result BlockValidator::ValidateBlock(const mw::Block::CPtr& pBlock,
                                                     const std::vector<PegInCoin>& pegInCoins,
                                                     const std::vector<PegOutCoin>& pegOutCoins,
                                                     const mw::ICoinsView* pParent)
{
    assert(pBlock != nullptr);
    Stage stage = Stage::COMMITMENTS;
    try {
        pBlock->ValidateCommitments();
        stage = Stage::COINS;
        ValidatePegInCoins(pBlock, pegInCoins);
        ValidatePegOutCoins(pBlock, pegOutCoins);
        stage = Stage::OUTPUTS;
        if (pParent != nullptr) pParent->CheckOutputs(*pBlock);
        stage = Stage::STEALTH_SUMS;
        StealthSumValidator::Validate(pBlock->GetStealthOffset(), pBlock->GetTxBody());
        stage = Stage::PROOFS;
        pBlock->GetTxBody().VerifyProofs();
        return Result::VALID;
    } catch (const FileException&) {
        // Only the parent's accumulator is read from files: its failure
        // says nothing about the block.
        throw;
    } catch (const std::exception& e) {
        LoggerAPI::LOG_F(LoggerAPI::LogLevel::ERR, "ValidateBlock", __LINE__, "Failed to validate {}. Error: {}",
                         pBlock, e);
        return InCommittedData(*pBlock, pParent, stage, e) ? Result::INVALID : Result::BODY_MISMATCH;
    }
}

void BlockValidator::ValidatePegInCoins(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins)
{
    std::unordered_map<mw::Hash, CAmount, SaltedHasher> pegInAmounts;
    for (const PegInCoin& coin : pegInCoins) pegInAmounts.emplace(coin.GetKernelID(), coin.GetAmount());

    const std::vector<PegInCoin> pegins = pBlock->GetPegIns();
    if (pegins.size() != pegInAmounts.size()) ThrowValidation(EConsensusError::PEGIN_MISMATCH);
    for (const PegInCoin& pegin : pegins) {
        const auto it = pegInAmounts.find(pegin.GetKernelID());
        if (it == pegInAmounts.end() || it->second != pegin.GetAmount()) ThrowValidation(EConsensusError::PEGIN_MISMATCH);
    }
}

void BlockValidator::ValidatePegOutCoins(const mw::Block::CPtr& pBlock, const std::vector<PegOutCoin>& pegOutCoins)
{
    const std::vector<PegOutCoin> pegouts = pBlock->GetPegOuts();
    if (pegouts.size() != pegOutCoins.size()) ThrowValidation(EConsensusError::PEGOUT_MISMATCH);

    std::multiset<PegOutCoin> expected(pegOutCoins.begin(), pegOutCoins.end());
    for (const PegOutCoin& pegout : pegouts) {
        const auto it = expected.find(pegout);
        if (it == expected.end()) ThrowValidation(EConsensusError::PEGOUT_MISMATCH);
        expected.erase(it);
    }
}
