#include <mw/node/CoinsView.h>

#include <mw/common/Logger.h>
#include <mw/consensus/Aggregation.h>
#include <mw/consensus/KernelSumValidator.h>
#include <mw/crypto/Pedersen.h>
#include <mw/db/MMRInfoDB.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MemMMR.h>
#include <mw/mmr/MMRInfo.h>

#include <cassert>
#include <limits>
#include <unordered_map>

namespace mw {

namespace {
// The height recorded for outputs of memory-pool transactions: the largest
// block height.
constexpr uint64_t MEMPOOL_OUTPUT_HEIGHT = std::numeric_limits<int32_t>::max();
}  // namespace

CoinsViewCache::CoinsViewCache(const ICoinsView::Ptr& pBase)
    : ICoinsView(pBase->GetBestHeader(), pBase->GetDatabase()),
      m_pBase(pBase),
      m_pLeafSet(std::make_shared<LeafSetCache>(pBase->GetLeafSet())),
      m_pOutputPMMR(std::make_shared<PMMRCache>(pBase->GetOutputPMMR())),
      m_pUpdates(std::make_shared<CoinsViewUpdates>())
{
}

void ICoinsView::CheckOutputs(const mw::Block& block) const
{
    const IMMR::Ptr pOutputs = GetOutputPMMR();
    const uint64_t first_leaf = pOutputs->GetNumLeaves();
    if (block.OutputMismatch(pOutputs.get(), first_leaf) == nullptr) return;
    // Outputs that make the header's root are the header's: a count other
    // than theirs contradicts the root.
    const bool count_only = first_leaf + block.GetOutputs().size() != block.GetHeader()->GetNumTXOs() &&
                            block.OutputRootMatches(pOutputs.get(), first_leaf);
    throw ValidationException(count_only ? EConsensusError::COUNT_MISMATCH : EConsensusError::MMR_MISMATCH,
                              "CheckOutputs");
}

namespace {
// Whether the body the block's header commits to breaks the kernel sums,
// given, per input, the output it names (null for none) and that output's
// leaf. That body's kernels and outputs are the block's when they make the
// header's roots, and its inputs are exactly the outputs the header's
// leaf-set root leaves spent, each stated as it is: when the block's own
// kernels, outputs or spends do not make those roots, nothing is known of
// that body and the answer is no.
bool HeaderBodyFailsSums(const ICoinsView& view, const mw::Block& block, const std::vector<const Output*>& spent,
                         const std::vector<mmr::LeafIndex>& leaves)
{
    const IMMR::Ptr pOutputs = view.GetOutputPMMR();
    const uint64_t first_leaf = pOutputs->GetNumLeaves();
    if (block.KernelMismatch() != nullptr || block.OutputMismatch(pOutputs.get(), first_leaf) != nullptr) return false;

    LeafSetCache leafset(view.GetLeafSet());
    for (size_t i = 0; i < block.GetOutputs().size(); ++i) leafset.Add(mmr::LeafIndex::At(first_leaf + i));
    std::vector<Commitment> spent_commits;
    for (size_t i = 0; i < spent.size(); ++i) {
        // An input naming nothing, or an output spent already by an earlier
        // input, is no part of that body.
        if (spent[i] == nullptr || !leafset.Contains(leaves[i])) continue;
        leafset.Remove(leaves[i]);
        spent_commits.push_back(spent[i]->GetCommitment());
    }
    if (leafset.Root() != block.GetHeader()->GetLeafsetRoot()) return false;

    const mw::Header::CPtr& pPrevious = view.GetBestHeader();
    try {
        KernelSumValidator::ValidateForBlock(spent_commits, block.GetTxBody(), block.GetKernelOffset(),
                                             pPrevious ? pPrevious->GetKernelOffset() : BlindingFactor());
    } catch (const ValidationException&) {
        return true;
    } catch (const CryptoException&) {
        // A commitment the header commits to that is no point.
        return true;
    }
    return false;
}
}  // namespace

std::vector<UTXO::CPtr> ICoinsView::SpentCoins(const mw::Block& block) const
{
    const std::vector<Input>& inputs = block.GetInputs();
    const std::vector<Output>& outputs = block.GetOutputs();
    std::vector<UTXO::CPtr> coins;
    coins.reserve(inputs.size());
    // The block's own outputs by id, made only when an input spends one.
    std::unordered_map<mw::Hash, const Output*, SaltedHasher> created;
    const auto find_created = [&](const mw::Hash& output_id) -> const Output* {
        if (created.empty()) {
            for (const Output& output : outputs) created.emplace(output.GetOutputID(), &output);
        }
        const auto it = created.find(output_id);
        return it == created.end() ? nullptr : it->second;
    };

    size_t first_failure = inputs.size();
    for (size_t i = 0; i < inputs.size(); ++i) {
        coins.push_back(GetUTXO(inputs[i].GetOutputID()));
        const Output* pOutput = coins.back() ? &coins.back()->GetOutput() : find_created(inputs[i].GetOutputID());
        if (first_failure == inputs.size() && (pOutput == nullptr || !inputs[i].Spends(*pOutput))) first_failure = i;
    }
    if (first_failure == inputs.size()) return coins;

    // Refused: tell a header no body can make valid from a body that is not
    // the header's.
    const uint64_t first_leaf = GetOutputPMMR()->GetNumLeaves();
    std::vector<const Output*> spent(inputs.size(), nullptr);
    std::vector<mmr::LeafIndex> leaves(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (coins[i]) {
            spent[i] = &coins[i]->GetOutput();
            leaves[i] = coins[i]->GetLeafIndex();
        } else {
            spent[i] = find_created(inputs[i].GetOutputID());
            if (spent[i]) leaves[i] = mmr::LeafIndex::At(first_leaf + static_cast<uint64_t>(spent[i] - outputs.data()));
        }
    }
    if (HeaderBodyFailsSums(*this, block, spent, leaves)) {
        throw ValidationException(EConsensusError::BLOCK_SUMS, "CheckInputs");
    }
    throw ValidationException(spent[first_failure] == nullptr ? EConsensusError::UTXO_MISSING
                                                              : EConsensusError::UTXO_MISMATCH,
                              "CheckInputs");
}

void ICoinsView::CheckInputs(const mw::Block& block) const { SpentCoins(block); }

UTXO::CPtr CoinsViewCache::GetUTXO(const mw::Hash& output_id) const
{
    UTXO::CPtr pUTXO = m_pBase->GetUTXO(output_id);
    const auto it = m_pUpdates->GetActions().find(output_id);
    if (it != m_pUpdates->GetActions().end()) {
        for (const CoinAction& action : it->second) {
            if (action.IsSpend()) {
                assert(pUTXO != nullptr);
                pUTXO = nullptr;
            } else {
                assert(pUTXO == nullptr);
                pUTXO = action.pUTXO;
            }
        }
    }
    return pUTXO;
}

bool CoinsViewCache::HasCoinInCache(const mw::Hash& output_id) const
{
    const auto it = m_pUpdates->GetActions().find(output_id);
    return it != m_pUpdates->GetActions().end() && !it->second.empty() && !it->second.back().IsSpend();
}

bool CoinsViewCache::HasSpendInCache(const mw::Hash& output_id) const
{
    const auto it = m_pUpdates->GetActions().find(output_id);
    return it != m_pUpdates->GetActions().end() && !it->second.empty() && it->second.back().IsSpend();
}

void CoinsViewCache::AddUTXO(uint64_t header_height, const Output& output)
{
    RefuseUnspent(output.GetOutputID());
    AddUnspent(header_height, m_pOutputPMMR->Add(output), output);
}

void CoinsViewCache::RefuseUnspent(const mw::Hash& output_id) const
{
    if (GetUTXO(output_id) != nullptr) throw ValidationException(EConsensusError::DUPLICATES, "AddUTXO");
}

void CoinsViewCache::AddUnspent(uint64_t header_height, const mmr::LeafIndex& leafIdx, const Output& output)
{
    m_pLeafSet->Add(leafIdx);
    m_pUpdates->AddUTXO(std::make_shared<const UTXO>(static_cast<int32_t>(header_height), leafIdx, output));
}

UTXO CoinsViewCache::SpendUTXO(const mw::Hash& output_id)
{
    const UTXO::CPtr pUTXO = GetUTXO(output_id);
    if (pUTXO == nullptr) ThrowValidation(EConsensusError::UTXO_MISSING);
    return SpendUTXO(output_id, *pUTXO);
}

UTXO CoinsViewCache::SpendUTXO(const mw::Hash& output_id, const UTXO& utxo)
{
    if (!m_pLeafSet->Contains(utxo.GetLeafIndex())) ThrowValidation(EConsensusError::UTXO_MISSING);
    m_pLeafSet->Remove(utxo.GetLeafIndex());
    m_pUpdates->SpendUTXO(output_id);
    return utxo;
}

void CoinsViewCache::CheckAgainst(const mw::Header& header, const char* function) const
{
    if (m_pOutputPMMR->Root() != header.GetOutputRoot() ||
        m_pOutputPMMR->GetNextLeafIdx().Get() != header.GetNumTXOs() ||
        m_pLeafSet->Root() != header.GetLeafsetRoot()) {
        throw ValidationException(EConsensusError::MMR_MISMATCH, function);
    }
}

void CoinsViewCache::AddTx(const mw::Transaction::CPtr& pTx)
{
    for (const Output& output : pTx->GetOutputs()) AddUTXO(MEMPOOL_OUTPUT_HEIGHT, output);
    for (const Input& input : pTx->GetInputs()) SpendUTXO(input.GetOutputID());
}

mw::BlockUndo::CPtr CoinsViewCache::ApplyBlock(const mw::Block::CPtr& pBlock)
{
    assert(pBlock != nullptr);
    const mw::Header& header = *pBlock->GetHeader();
    const std::vector<Output>& outputs = pBlock->GetOutputs();
    const std::vector<Input>& inputs = pBlock->GetInputs();

    // Each input against the output it spends, on the view as it is, before
    // anything else: the sums below take the commitments the inputs state.
    const std::vector<UTXO::CPtr> spent = SpentCoins(*pBlock);

    const mw::Header::CPtr pPreviousHeader = m_pHeader;
    m_pHeader = pBlock->GetHeader();

    // The header commits to the outputs and to which of them stay unspent,
    // not to the body: a body that is not the header's is told apart first,
    // by hashes alone (MMR_MISMATCH, UTXO_MISSING), and only the header's
    // own body meets the rules (DUPLICATES, the kernel sums).
    // The outputs' root first: it fixes the outputs.
    std::vector<mmr::LeafIndex> leaves;
    leaves.reserve(outputs.size());
    for (const Output& output : outputs) leaves.push_back(m_pOutputPMMR->Add(output));
    if (m_pOutputPMMR->Root() != header.GetOutputRoot()) ThrowValidation(EConsensusError::MMR_MISMATCH);
    // With the root the header's, a count other than the root's is the
    // header's own contradiction.
    if (m_pOutputPMMR->GetNextLeafIdx().Get() != header.GetNumTXOs()) ThrowValidation(EConsensusError::COUNT_MISMATCH);

    std::vector<mw::Hash> coinsAdded;
    coinsAdded.reserve(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
        RefuseUnspent(outputs[i].GetOutputID());
        AddUnspent(static_cast<uint64_t>(header.GetHeight()), leaves[i], outputs[i]);
        coinsAdded.push_back(outputs[i].GetOutputID());
    }

    // Then the spends (outputs were added first), and the leaf set against
    // the header.
    std::vector<UTXO> coinsSpent;
    coinsSpent.reserve(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const mw::Hash& output_id = inputs[i].GetOutputID();
        coinsSpent.push_back(spent[i] ? SpendUTXO(output_id, *spent[i]) : SpendUTXO(output_id));
    }
    CheckAgainst(header, "ApplyBlock");

    // Last the kernel sums: every input states the output it spends, so
    // with the outputs and spends held to the header, only kernels that are
    // not the header's leave the header free when they fail.
    const BlindingFactor prev_offset = pPreviousHeader ? pPreviousHeader->GetKernelOffset() : BlindingFactor();
    try {
        KernelSumValidator::ValidateForBlock(pBlock->GetTxBody(), header.GetKernelOffset(), prev_offset);
    } catch (...) {
        if (pBlock->KernelMismatch() != nullptr) ThrowValidation(EConsensusError::MMR_MISMATCH);
        throw;
    }
    return std::make_shared<const mw::BlockUndo>(pPreviousHeader, std::move(coinsSpent), std::move(coinsAdded));
}

void CoinsViewCache::UndoBlock(const mw::BlockUndo::CPtr& pUndo)
{
    assert(pUndo != nullptr);

    std::vector<mmr::LeafIndex> leavesToAdd;
    leavesToAdd.reserve(pUndo->GetCoinsSpent().size());
    for (const UTXO& utxo : pUndo->GetCoinsSpent()) {
        leavesToAdd.push_back(utxo.GetLeafIndex());
        m_pUpdates->AddUTXO(std::make_shared<const UTXO>(utxo));
    }
    for (const mw::Hash& output_id : pUndo->GetCoinsAdded()) m_pUpdates->SpendUTXO(output_id);

    const mw::Header::CPtr& pHeader = pUndo->GetPreviousHeader();
    if (pHeader) {
        m_pLeafSet->Rewind(pHeader->GetNumTXOs(), leavesToAdd);
        m_pOutputPMMR->Rewind(pHeader->GetNumTXOs());
        m_pHeader = pHeader;
        CheckAgainst(*m_pHeader, "UndoBlock");
    } else {
        // Undoing the first extension block: back to nothing.
        m_pLeafSet->Rewind(0, {});
        m_pOutputPMMR->Rewind(uint64_t{0});
        m_pHeader = nullptr;
    }
}

mw::Block::CPtr CoinsViewCache::BuildNextBlock(uint64_t height, const std::vector<mw::Transaction::CPtr>& transactions)
{
    LOG_TRACE_F("Building block with {} transactions", transactions.size());
    const mw::Transaction::CPtr pTransaction = Aggregation::Aggregate(transactions);

    MemMMR kernelMMR;
    for (const Kernel& kernel : pTransaction->GetKernels()) kernelMMR.Add(kernel);

    for (const Output& output : pTransaction->GetOutputs()) AddUTXO(height, output);
    for (const Input& input : pTransaction->GetInputs()) SpendUTXO(input.GetOutputID());

    const uint64_t output_mmr_size = m_pOutputPMMR->GetNextLeafIdx().Get();
    const uint64_t kernel_mmr_size = kernelMMR.GetNumLeaves();

    // Headers carry the running total of every kernel offset of the chain;
    // the stealth offset is the block's own.
    BlindingFactor kernel_offset = pTransaction->GetKernelOffset();
    if (m_pHeader) kernel_offset = Pedersen::AddBlindingFactors({m_pHeader->GetKernelOffset(), kernel_offset}, {});

    auto pHeader = std::make_shared<const mw::Header>(
        static_cast<int32_t>(height), m_pOutputPMMR->Root(), kernelMMR.Root(), m_pLeafSet->Root(),
        std::move(kernel_offset), pTransaction->GetStealthOffset(), output_mmr_size, kernel_mmr_size);
    return std::make_shared<const mw::Block>(std::move(pHeader), pTransaction->GetBody());
}

void CoinsViewCache::WriteBatch(const std::unique_ptr<mw::DBBatch>&, const CoinsViewUpdates& updates,
                                const mw::Header::CPtr& pHeader)
{
    m_pHeader = pHeader;
    for (const auto& [output_id, actions] : updates.GetActions()) {
        for (const CoinAction& action : actions) {
            if (action.IsSpend()) {
                m_pUpdates->SpendUTXO(output_id);
            } else {
                m_pUpdates->AddUTXO(action.pUTXO);
            }
        }
    }
}

void CoinsViewCache::Flush(const std::unique_ptr<mw::DBBatch>& pBatch)
{
    // Without a header here or below, no extension block was ever applied
    // or undone, so there is nothing to push. Once either has one, the
    // changes go down with this view's header, null included: an undone
    // first extension block must reach the base too.
    if (!m_pHeader && !m_pBase->GetBestHeader()) return;

    m_pBase->WriteBatch(pBatch, *m_pUpdates, m_pHeader);

    // A flush into the database starts the next checkpoint; between caches
    // the index is not used.
    MMRInfo mmr_info;
    const bool into_database = !m_pBase->IsCache();
    if (into_database) {
        std::unique_ptr<MMRInfo> pLatest = MMRInfoDB(m_pDatabase.get(), pBatch.get()).GetLatest();
        if (pLatest) mmr_info = *pLatest;
        ++mmr_info.index;
    }

    m_pLeafSet->Flush(mmr_info.index);
    m_pOutputPMMR->Flush(mmr_info.index, pBatch);

    if (into_database) MMRInfoDB(m_pDatabase.get(), pBatch.get()).Save(mmr_info);
    m_pUpdates->Clear();
}

}  // namespace mw
