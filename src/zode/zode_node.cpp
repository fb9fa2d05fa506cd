#include <zode/zode_node.h>

#include <amount.h>
#include <chain.h>
#include <coins.h>
#include <logging.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/mmr/MMR.h>
#include <mw/node/BlockValidator.h>
#include <mw/node/CoinsView.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <shutdown.h>
#include <sync.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/translation.h>
#include <validation.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ZODE {

namespace {
// The refusals of a block whose extension block is missing, unexpected or
// not the one its header commits to (all BLOCK_MUTATED), found before the
// block is stored.
constexpr char UNEXPECTED_ZODE_DATA[] = "unexpected-zode-data";
constexpr char ZODE_MISSING[] = "zode-missing";
constexpr char ZODE_HASH_MISMATCH[] = "zode-hash-mismatch";
constexpr char BAD_BLK_ZODE[] = "bad-blk-zode";
constexpr char BAD_HOGEX_POSITION[] = "bad-hogex-position";
// The refusal of an extension block whose kernels state an amount, or
// amounts that add up, beyond all money (BLOCK_CONSENSUS).
constexpr char BAD_BLK_ZODE_AMOUNTS[] = "bad-blk-zode-amounts";
// The refusal of an extension block when it is applied: BLOCK_MUTATED for a
// body that is not its header's, BLOCK_CONSENSUS for the header's own body.
constexpr char ZODE_CONNECT_FAILED[] = "zode-connect-failed";
// The refusal of stored extension data that is not its header's
// (BLOCK_MUTATED).
constexpr char ZODE_BODY_MISMATCH[] = "zode-body-mismatch";

// Whether ApplyBlock refused the body as not the one the header commits to
// (it tells these apart before it applies any rule).
bool IsBodyMismatch(EConsensusError error)
{
    return error == EConsensusError::MMR_MISMATCH || error == EConsensusError::UTXO_MISSING ||
           error == EConsensusError::UTXO_MISMATCH;
}

// Whether `view` makes the roots of the header it stands at. It always does,
// unless its accumulator files were damaged on disk: then every block that
// follows fails as if its body were not its header's, so a body mismatch is
// held against the view before it is held against the block.
bool StateMatchesItsHeader(const mw::ICoinsView& view)
{
    const mw::Header::CPtr& header = view.GetBestHeader();
    if (!header) return true;
    return view.GetOutputPMMR()->GetNextLeafIdx().Get() == header->GetNumTXOs() &&
           view.GetOutputPMMR()->Root() == header->GetOutputRoot() &&
           view.GetLeafSet()->Root() == header->GetLeafsetRoot();
}

// Whether the node stopped (AbortNode) because `view`, the extension-block
// state a block failed to match, does not match its own header: local
// damage, which no block is judged by. A failure to read the view is one too.
bool AbortedOnDamagedState(const mw::ICoinsView& view, BlockValidationState& state)
{
    std::string message;
    try {
        if (StateMatchesItsHeader(view)) return false;
        message = "The extension-block state does not match the roots of the block it is at: its accumulator "
                  "files are damaged. Restart with -reindex-chainstate to rebuild it.";
    } catch (const std::exception& e) {
        message = strprintf("The extension-block state cannot be read: %s. Restart with -reindex-chainstate to "
                            "rebuild it.",
                            e.what());
    }
    // Every peer's copy meets the same state until the node has stopped:
    // said once.
    if (ShutdownRequested()) {
        state.Error(message);
    } else {
        AbortNode(state, message, Untranslated(message));
    }
    return true;
}

// A kernel may be mined only from its lock height on, in a block as in the
// memory pool. REQUIRES: the kernels are the header's (they are under its
// kernel root), so a failure is the block's for good.
bool CheckLockHeight(const mw::Block& zode_block, int height, BlockValidationState& state)
{
    const int32_t lock_height = zode_block.GetTxBody().GetLockHeight();
    if (lock_height <= height) return true;
    return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-nonfinal",
                         strprintf("extension-block kernel locked until height %d, the block is at %d", lock_height,
                                   height));
}

// A kernel's fee, peg-in and peg-outs, and the block's totals of them, lie
// in the money range (the supply changes within plus or minus it). No block
// that can be connected breaks this: every sum is bounded by the coins in
// existence. REQUIRES: the kernels are the header's, so a failure is the
// block's for good.
bool CheckAmounts(const mw::Block& zode_block, BlockValidationState& state)
{
    const char* what = zode_block.GetTxBody().AmountOutOfRange();
    if (what == nullptr) return true;
    return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, BAD_BLK_ZODE_AMOUNTS,
                         strprintf("extension block: %s out of the money range", what));
}

}  // namespace

bool Node::CheckBlock(const CBlock& block, BlockValidationState& state)
{
    for (size_t i = 0; i < block.vtx.size(); ++i) {
        const CTransaction& tx = *block.vtx[i];
        if (!tx.zode_tx.IsNull()) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, UNEXPECTED_ZODE_DATA,
                                 "Block contains transactions with ZODE data attached");
        }
        // Only the last of two or more transactions can be the HogEx. The
        // mark is in no id and no root: a copy that sets it elsewhere is
        // not the block the header commits to.
        if (tx.IsHogEx() && (i == 0 || i + 1 != block.vtx.size())) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, BAD_HOGEX_POSITION, "hogex in wrong position");
        }
    }
    return true;
}

bool Node::ContextualCheckBlock(const CBlock& block, const Consensus::Params& consensus_params,
                                const CBlockIndex* pindexPrev, BlockValidationState& state,
                                const mw::ICoinsView* parent_view)
{
    // Which transaction is the HogEx follows from what the header commits
    // to (the height, by its parent, and the transactions' order), never
    // from the mark the copy carries: CheckBlock let the mark only on the
    // last transaction, and here it must be there exactly when the
    // extension block is active. A copy that differs is not the block's.
    // The genesis block has no parent and never an extension block.
    if (pindexPrev == nullptr || !IsZODEEnabled(pindexPrev, consensus_params)) {
        if (!block.zode_block.IsNull()) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, UNEXPECTED_ZODE_DATA,
                                 "ZODE not activated, but extension block found");
        }
        if (!block.vtx.empty() && block.vtx.back()->IsHogEx()) {
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, UNEXPECTED_ZODE_DATA,
                                 "ZODE not activated, but a transaction is marked as the HogEx");
        }
        return true;
    }

    if (block.zode_block.IsNull()) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, ZODE_MISSING,
                             "ZODE activated but extension block not found");
    }

    const CTransactionRef& pHogEx = block.vtx.back();
    if (block.vtx.size() < 2 || !pHogEx->IsHogEx()) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, "hogex-missing", "hogex missing");
    }

    // The coinbase (first) and the HogEx (last) take no peg-in.
    for (const CTransactionRef& tx : {block.vtx.front(), pHogEx}) {
        for (const CTxOut& out : tx->vout) {
            if (out.scriptPubKey.IsZODEPegin()) {
                return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-tx-unexpected-pegin",
                                     "Pegin found in coinbase or HogEx");
            }
        }
    }

    // The context-free transaction checks refuse a transaction without
    // outputs.
    assert(!pHogEx->vout.empty());

    mw::Hash zode_hash;
    if (!pHogEx->vout[0].scriptPubKey.IsZODEHogAddr(&zode_hash)) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-hogex", "HogEx missing or invalid");
    }
    const mw::Header::CPtr& header = block.zode_block.GetZODEHeader();
    if (zode_hash != header->GetHash()) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, ZODE_HASH_MISMATCH,
                             "ZODE header hash doesn't match hogex hash");
    }
    if (header->GetHeight() != pindexPrev->nHeight + 1) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "zode-height-mismatch", "Invalid ZODE block height");
    }

    // Input 0 of every HogEx but the first spends the previous HogEx;
    // ConnectBlock checks which one it spends.
    const bool is_first_hogex = !IsZODEEnabled(pindexPrev->pprev, consensus_params);
    size_t next_pegin_idx = is_first_hogex ? 0 : 1;
    for (size_t i = 1; i + 1 < block.vtx.size(); ++i) {
        const CTransaction& tx = *block.vtx[i];
        for (size_t nOut = 0; nOut < tx.vout.size(); ++nOut) {
            if (!tx.vout[nOut].scriptPubKey.IsZODEPegin()) continue;
            if (next_pegin_idx >= pHogEx->vin.size()) {
                return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "pegins-missing", "Pegins missing from HogEx");
            }
            if (pHogEx->vin[next_pegin_idx].prevout != COutPoint(tx.GetHash(), nOut)) {
                return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "pegin-mismatch",
                                     "HogEx pegins do not match block's pegins");
            }
            ++next_pegin_idx;
        }
    }
    if (next_pegin_idx != pHogEx->vin.size()) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "extra-hogex-input",
                             "HogEx contains unexpected input(s)");
    }

    // The kernels' amounts, before any curve work. Kernels that do not make
    // the header's kernel root are not the header's: the checks below
    // refuse them as such.
    const mw::Block& zode = *block.zode_block.m_block;
    if (zode.GetTxBody().AmountOutOfRange() != nullptr && zode.KernelRootMatches()) return CheckAmounts(zode, state);

    try {
        switch (ValidateZODEBlock(block, parent_view)) {
        case BlockValidator::Result::VALID:
            break;
        case BlockValidator::Result::BODY_MISMATCH:
            if (parent_view && AbortedOnDamagedState(*parent_view, state)) return false;
            return state.Invalid(BlockValidationResult::BLOCK_MUTATED, BAD_BLK_ZODE,
                                 "BlockValidator::ValidateBlock failed");
        case BlockValidator::Result::INVALID:
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, BAD_BLK_ZODE,
                                 "BlockValidator::ValidateBlock failed");
        }
    } catch (const std::exception& e) {
        // Reading the parent's accumulator failed: nothing is known of the
        // block, and connecting would meet the same fault.
        return AbortNode(state, strprintf("ZODE::Node::ContextualCheckBlock(): %s", e.what()));
    }
    // The kernels are the header's now.
    return CheckLockHeight(zode, pindexPrev->nHeight + 1, state);
}

BlockValidator::Result Node::ValidateZODEBlock(const CBlock& block, const mw::ICoinsView* parent_view)
{
    const CTransactionRef& pHogEx = block.vtx.back();

    std::vector<PegInCoin> block_pegins;
    for (size_t i = 1; i + 1 < block.vtx.size(); ++i) {
        for (const CTxOut& out : block.vtx[i]->vout) {
            mw::Hash kernel_id;
            if (out.scriptPubKey.IsZODEPegin(&kernel_id)) {
                block_pegins.emplace_back(out.nValue, std::move(kernel_id));
            }
        }
    }

    std::vector<PegOutCoin> hogex_pegouts;
    for (size_t i = 1; i < pHogEx->vout.size(); ++i) {
        hogex_pegouts.emplace_back(pHogEx->vout[i].nValue, pHogEx->vout[i].scriptPubKey);
    }

    return BlockValidator::ValidateBlock(block.zode_block.m_block, block_pegins, hogex_pegouts, parent_view);
}

bool Node::ConnectBlock(const CBlock& block, const Consensus::Params& consensus_params, const CBlockIndex* pindexPrev,
                        CBlockUndo& blockundo, mw::CoinsViewCache& zode_view, BlockValidationState& state)
{
    if (block.zode_block.IsNull()) return true;

    // The rules below check what the block commits to (the HogEx is under
    // the merkle root and commits to the extension header, whose kernels
    // give the lock heights, the fee and the supply change): a failure
    // marks the block invalid for good. The kernels' amounts and lock
    // heights again here, for blocks stored before they were checked on
    // arrival; with the amounts in range, the fee and the supply change
    // below are defined.
    const mw::Block& zode = *block.zode_block.m_block;
    // The block may have been read back from disk, where its bytes may have
    // changed since it was accepted: the kernels are held to the header's
    // kernel root before any rule reads them (the caller held the header to
    // the HogEx's commitment), and the outputs and spends to its other
    // roots before the sums are taken (ApplyBlock). Kernels that are not
    // the header's are damage, no verdict on the block.
    if (!zode.KernelRootMatches()) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, ZODE_BODY_MISMATCH,
                             "the kernel root does not match the extension header");
    }
    if (!CheckAmounts(zode, state) || !CheckLockHeight(zode, pindexPrev->nHeight + 1, state)) return false;

    const CTransactionRef& pHogEx = block.vtx.back();
    if (IsZODEEnabled(pindexPrev->pprev, consensus_params)) {
        if (pHogEx->vin.empty() || pHogEx->vin[0].prevout != COutPoint(pindexPrev->hogex_hash, 0)) {
            return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "invalid-hogex-input",
                                 "First input of HogEx does not point to previous HogEx");
        }
    }

    CAmount hogex_input_amount = pindexPrev->zode_amount;
    for (size_t i = 1; i + 1 < block.vtx.size(); ++i) {
        for (const CTxOut& out : block.vtx[i]->vout) {
            if (!out.scriptPubKey.IsZODEPegin()) continue;
            // Both terms lie within the money range (the context-free
            // checks hold every output to it); their sum need not.
            if (out.nValue > MAX_MONEY - hogex_input_amount) {
                return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "accumulated-pegin-outofrange",
                                     "Accumulated pegin amount for the block is out of range");
            }
            hogex_input_amount += out.nValue;
        }
    }

    const CAmount hogex_fee = hogex_input_amount - pHogEx->GetValueOut();
    if (!MoneyRange(hogex_fee) || hogex_fee != block.zode_block.GetTotalFee()) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-txns-zode-fee-mismatch",
                             "HogEx fee does not match ZODE fee.");
    }

    // The new amount is the parent's changed by the block's supply change;
    // compared as a difference, which stays within range.
    if (pHogEx->vout[0].nValue - pindexPrev->zode_amount != block.zode_block.GetSupplyChange()) {
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "zode-amount-mismatch",
                             "HogEx amount does not match expected ZODE amount");
    }

    try {
        blockundo.mwundo = zode_view.ApplyBlock(block.zode_block.m_block);
    } catch (const ValidationException& e) {
        // The header does not commit to the body itself: a body that is not
        // the header's (which anyone can put under a real header) leaves the
        // header free for the genuine one; the header's own body breaking a
        // rule makes the block invalid.
        if (IsBodyMismatch(e.GetError()) && AbortedOnDamagedState(*zode_view.GetBase(), state)) return false;
        const auto result = IsBodyMismatch(e.GetError()) ? BlockValidationResult::BLOCK_MUTATED
                                                         : BlockValidationResult::BLOCK_CONSENSUS;
        return state.Invalid(result, ZODE_CONNECT_FAILED,
                             strprintf("ZODE::Node::ConnectBlock(): Failed to connect ZODE block: %s", e.what()));
    } catch (const CryptoException& e) {
        // Points are added only by the kernel sums, once every input was
        // found to state the commitment it spends: the header's own body.
        return state.Invalid(BlockValidationResult::BLOCK_CONSENSUS, ZODE_CONNECT_FAILED,
                             strprintf("ZODE::Node::ConnectBlock(): Failed to connect ZODE block: %s", e.what()));
    } catch (const std::exception& e) {
        // A file or database failure says nothing about the block.
        return AbortNode(state, strprintf("ZODE::Node::ConnectBlock(): Failed to connect ZODE block: %s", e.what()));
    }
    return true;
}

bool Node::CheckStoredBody(const CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensus_params,
                           BlockValidationState& state)
{
    const mw::Block& zode = *block.zode_block.m_block;
    const mw::Header& header = *zode.GetHeader();
    const auto mismatch = [&](const std::string& what) {
        return state.Invalid(BlockValidationResult::BLOCK_MUTATED, ZODE_BODY_MISMATCH,
                             what + " does not match the extension header");
    };

    if (const char* what = zode.KernelMismatch()) return mismatch(what);

    // The block's outputs are the output accumulator's last leaves after the
    // block. They are hashed before the lock is taken.
    const uint64_t num_txos = header.GetNumTXOs();
    if (zode.GetOutputs().size() > num_txos) return mismatch("the output count");
    const uint64_t first_leaf = num_txos - zode.GetOutputs().size();
    const std::vector<mw::Hash> leaves = zode.OutputLeafHashes(first_leaf);

    LOCK(cs_main);
    // The parent's leaf count: none before the first extension block; not
    // known for a parent that was never connected.
    const CBlockIndex* prev = pindex->pprev;
    std::optional<uint64_t> prev_leaves;
    if (prev->zode_header) {
        prev_leaves = prev->zode_header->GetNumTXOs();
    } else if (!IsZODEEnabled(prev->pprev, consensus_params)) {
        prev_leaves = 0;
    }
    if (!prev_leaves) return true;

    // The leaves below the block's are those of the active chain when the
    // parent is on it; without them (a block on another branch) the root is
    // not checked.
    IMMR::Ptr chain_outputs;
    if (*prev_leaves > 0) {
        CChainState& chainstate = ChainstateActive();
        const mw::ICoinsView::Ptr view = chainstate.m_chain.Contains(prev) && chainstate.CanFlushToDisk()
                                             ? chainstate.CoinsTip().GetZODEView()
                                             : nullptr;
        if (view && view->GetOutputPMMR()->GetNumLeaves() >= *prev_leaves) chain_outputs = view->GetOutputPMMR();
    }
    try {
        if (const char* what = zode.OutputMismatch(chain_outputs.get(), *prev_leaves, &leaves)) return mismatch(what);
    } catch (const std::exception& e) {
        // The node's own accumulator could not be read: that says nothing
        // about the block.
        LogPrintf("%s: output root of block %s not checked: %s\n", __func__, pindex->GetBlockHash().ToString(),
                  e.what());
    }
    return true;
}

bool Node::InputsStateTheirCoins(const CBlock& block, const mw::BlockUndo& undo)
{
    if (block.zode_block.IsNull()) return true;
    // The undo record lists the spent coins in input order.
    const std::vector<Input>& inputs = block.zode_block.m_block->GetInputs();
    const std::vector<UTXO>& spent = undo.GetCoinsSpent();
    if (inputs.size() != spent.size()) return false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].Spends(spent[i].GetOutput())) return false;
    }
    return true;
}

bool Node::CheckTransaction(const CTransaction& tx, TxValidationState& state)
{
    std::map<mw::Hash, CAmount> tx_pegins;
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        if (!out.scriptPubKey.IsZODEPegin(&kernel_id)) continue;
        if (!tx_pegins.emplace(kernel_id, out.nValue).second) {
            return state.Invalid(TxValidationResult::TX_RECENT_CONSENSUS_CHANGE, "duplicate-tx-pegins");
        }
    }

    if (tx.zode_tx.IsNull()) {
        if (!tx_pegins.empty()) {
            return state.Invalid(TxValidationResult::TX_WITNESS_MUTATED, "pegin-count-mismatch");
        }
        return true;
    }

    const std::vector<PegInCoin> pegin_coins = tx.zode_tx.GetPegIns();
    if (pegin_coins.size() != tx_pegins.size()) {
        return state.Invalid(TxValidationResult::TX_WITNESS_MUTATED, "pegin-count-mismatch");
    }
    for (const PegInCoin& coin : pegin_coins) {
        auto it = tx_pegins.find(coin.GetKernelID());
        if (it == tx_pegins.end() || it->second != coin.GetAmount()) {
            return state.Invalid(TxValidationResult::TX_WITNESS_MUTATED, "pegin-mismatch");
        }
    }

    try {
        tx.zode_tx.m_transaction->ValidateStructure();
    } catch (const std::exception&) {
        return state.Invalid(TxValidationResult::TX_WITNESS_MUTATED, "bad-zode-txn");
    }
    return true;
}

bool Node::VerifyTransaction(const CTransaction& tx, TxValidationState& state)
{
    if (tx.zode_tx.IsNull()) return true;
    try {
        tx.zode_tx.m_transaction->ValidateSumsAndProofs();
    } catch (const std::exception&) {
        return state.Invalid(TxValidationResult::TX_WITNESS_MUTATED, "bad-zode-txn");
    }
    return true;
}

}  // namespace ZODE
