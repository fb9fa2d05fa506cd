#include <mw/node/BlockValidator.h>

#include <mw/common/Logger.h>
#include <mw/common/SaltedHasher.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/node/CoinsView.h>

#include <cassert>
#include <exception>
#include <set>
#include <unordered_map>

bool BlockValidator::ValidateBlock(const mw::Block::CPtr& pBlock, const std::vector<PegInCoin>& pegInCoins,
                                   const std::vector<PegOutCoin>& pegOutCoins, const mw::ICoinsView* pParent)
{
    assert(pBlock != nullptr);
    try {
        pBlock->ValidateCommitments();
        ValidatePegInCoins(pBlock, pegInCoins);
        ValidatePegOutCoins(pBlock, pegOutCoins);
        if (pParent != nullptr) pParent->CheckOutputs(*pBlock);
        pBlock->ValidateSumsAndProofs();
        return true;
    } catch (const FileException&) {
        // Only the parent's accumulator is read from files: its failure
        // says nothing about the block.
        throw;
    } catch (const std::exception& e) {
        LoggerAPI::LOG_F(LoggerAPI::LogLevel::ERR, "ValidateBlock", __LINE__, "Failed to validate {}. Error: {}",
                         pBlock, e);
    }
    return false;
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
