/*
 * Gathers transactions for one block, accepting each only if it fits beside those already staged.
 * AddTransaction makes all its checks before it changes a member, so a refused transaction leaves
 * the builder as it was. The outputs, spends and kernels of accepted transactions are recorded by
 * ID; a later transaction may spend an earlier one's output, so the earlier one has to be added
 * first. BuildBlock turns the staged list into a block on a temporary view.
 */
#include <mw/node/BlockBuilder.h>

#include <mw/common/Logger.h>
#include <mw/common/SaltedHasher.h>
#include <mw/consensus/Params.h>
#include <amount.h>

#include <cassert>
#include <exception>
#include <unordered_set>

namespace mw {

BlockBuilder::BlockBuilder(uint64_t height, const ICoinsView::Ptr& pCoinsView)
    : m_height(height), m_weight(0), m_pCoinsView(std::make_shared<mw::CoinsViewCache>(pCoinsView))
{
}

bool BlockBuilder::AddTransaction(const mw::Transaction::CPtr& pTransaction, const std::vector<PegInCoin>& pegins)
{
    const uint64_t weight = pTransaction->CalcWeight();
    // Reaching the limit exactly is allowed; only a sum above it is refused.
    if (m_weight + weight > mw::MAX_BLOCK_WEIGHT) {
        LOG_ERROR("Exceeds max block weight");
        return false;
    }

    // Both sums stay within the money range; one that cannot be formed
    // matches nothing.
    CAmount expected_amount = 0;
    bool amounts_match = true;
    for (const PegInCoin& pegin : pegins) {
        // Comparing with the room left keeps the sum from overflowing: at MAX_MONEY - 10, a pegin
        // of 10 is still added and one of 11 ends the loop.
        if (!MoneyRange(pegin.GetAmount()) || pegin.GetAmount() > MAX_MONEY - expected_amount) {
            amounts_match = false;
            break;
        }
        expected_amount += pegin.GetAmount();
    }
    try {
        amounts_match = amounts_match && pTransaction->GetPegInAmount() == expected_amount;
    } catch (const std::exception&) {
        amounts_match = false;
    }
    if (!amounts_match) {
        LOG_ERROR("Mismatched pegin amount");
        return false;
    }

    std::unordered_set<mw::Hash, SaltedHasher> pegin_kernels;
    for (const PegInCoin& pegin : pegins) {
        if (!pegin_kernels.insert(pegin.GetKernelID()).second) {
            LOG_ERROR("Duplicate pegin kernels");
            return false;
        }
    }

    const std::vector<PegInCoin> tx_pegins = pTransaction->GetPegIns();
    // The lookups below go from the transaction to the given pegins only. With A and B given and
    // only A in the transaction, each lookup would succeed, and only the count shows that B is
    // absent.
    if (tx_pegins.size() != pegins.size()) {
        LOG_ERROR("Mismatched pegin count");
        return false;
    }
    for (const PegInCoin& pegin : tx_pegins) {
        if (pegin_kernels.count(pegin.GetKernelID()) == 0) {
            LOG_ERROR_F("Pegin kernel {} not found", pegin.GetKernelID());
            return false;
        }
    }

    try {
        pTransaction->Validate();
    } catch (const std::exception& e) {
        LOG_DEBUG_F("Failed to add transaction {}. Error: {}", pTransaction, e);
        return false;
    }

    for (const Input& input : pTransaction->GetInputs()) {
        const mw::Hash& output_id = input.GetOutputID();
        const UTXO::CPtr pUTXO = m_pCoinsView->GetUTXO(output_id);
        const auto staged = m_stagedOutputs.find(output_id);
        // The view is asked first, then the outputs of staged transactions. This transaction's own
        // outputs are not staged yet, so an input that spends one of them ends up null here and is
        // refused.
        const Output* pSpent = pUTXO ? &pUTXO->GetOutput() : staged != m_stagedOutputs.end() ? &staged->second : nullptr;
        if (pSpent == nullptr) {
            LOG_ERROR_F("Input {} not found on chain", output_id);
            return false;
        }
        // The block would be refused: an input must state what it spends.
        if (!input.Spends(*pSpent)) {
            LOG_ERROR_F("Input {} does not state the output it spends", output_id);
            return false;
        }
        // A second spend of one output would make the block unbuildable.
        if (m_stagedSpends.count(output_id) != 0) {
            LOG_ERROR_F("Input {} already spent by a staged transaction", output_id);
            return false;
        }
    }

    for (const Output& output : pTransaction->GetOutputs()) {
        // Staging never writes to m_pCoinsView, so a clash with an earlier staged transaction
        // shows up only in the second lookup.
        if (m_pCoinsView->GetUTXO(output.GetOutputID()) != nullptr) {
            LOG_ERROR_F("Output {} already on chain", output.GetOutputID());
            return false;
        }
        if (m_stagedOutputs.count(output.GetOutputID()) != 0) {
            LOG_ERROR_F("Output {} already staged", output.GetOutputID());
            return false;
        }
    }

    // The block would be refused with a kernel twice in its body.
    for (const Kernel& kernel : pTransaction->GetKernels()) {
        if (m_stagedKernels.count(kernel.GetKernelID()) != 0) {
            LOG_ERROR_F("Kernel {} already staged", kernel.GetKernelID());
            return false;
        }
    }

    m_stagedTxs.push_back(pTransaction);
    m_weight += weight;
    for (const Output& output : pTransaction->GetOutputs()) {
        // The insertion stands outside the assert so that it still runs when NDEBUG removes
        // assertions.
        const bool inserted = m_stagedOutputs.emplace(output.GetOutputID(), output).second;
        assert(inserted);
        (void)inserted;
    }
    // A spent output stays in m_stagedOutputs and would still be found there, so this set is what
    // stops a second spend.
    for (const Input& input : pTransaction->GetInputs()) m_stagedSpends.insert(input.GetOutputID());
    for (const Kernel& kernel : pTransaction->GetKernels()) m_stagedKernels.insert(kernel.GetKernelID());
    return true;
}

mw::Block::CPtr BlockBuilder::BuildBlock() const
{
    // BuildNextBlock adds and spends coins on the view it is called on. A fresh cache takes those
    // changes, so m_pCoinsView stays as it was and a block can be built again after more
    // transactions are staged.
    auto pView = std::make_shared<mw::CoinsViewCache>(m_pCoinsView);
    return pView->BuildNextBlock(m_height, m_stagedTxs);
}

}  // namespace mw
