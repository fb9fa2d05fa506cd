#include <zode/zode_miner.h>

#include <chain.h>
#include <chainparams.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <node/miner.h>
#include <primitives/block.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <validation.h>

#include <algorithm>
#include <cassert>
#include <functional>
#include <set>
#include <stdexcept>
#include <unordered_set>

namespace ZODE {

namespace {
struct PegInCoinHasher {
    size_t operator()(const PegInCoin& coin) const
    {
        return std::hash<mw::Hash>{}(coin.GetKernelID()) ^ static_cast<size_t>(coin.GetAmount());
    }
};
}  // namespace

void Miner::NewBlock(uint64_t nHeight, CAmount previous_amount_in)
{
    AssertLockHeld(cs_main);
    chain_view = ::ChainstateActive().CoinsTip().GetZODEView();
    zode_builder = std::make_shared<mw::BlockBuilder>(nHeight, chain_view);
    previous_amount = previous_amount_in;
    uncarriable.clear();
    hogex_fees = 0;
    hogex_sigops = 0;
    zode_amount_change = 0;
    hogex_inputs.clear();
    hogex_outputs.clear();
}

bool Miner::ValidatePegIns(const CTransactionRef& pTx, const std::vector<PegInCoin>& pegins) const
{
    std::unordered_set<PegInCoin, PegInCoinHasher> pegin_set(pegins.begin(), pegins.end());
    for (const CTxOut& out : pTx->vout) {
        mw::Hash kernel_id;
        if (!out.scriptPubKey.IsZODEPegin(&kernel_id)) continue;
        auto it = pegin_set.find(PegInCoin(out.nValue, kernel_id));
        if (it == pegin_set.end()) return false;
        pegin_set.erase(it);
    }
    return pegin_set.empty();
}

bool Miner::AddZODETransaction(const CTxMemPool::txiter& iter)
{
    const CTransactionRef pTx = iter->GetSharedTx();
    // A kernel's fee, peg-in or peg-out, or a total of them, beyond all
    // money: no block can carry the transaction, and its sums are not
    // defined.
    if (pTx->HasZODETx()) {
        if (const char* what = pTx->zode_tx.m_transaction->GetBody().AmountOutOfRange()) {
            LogPrintf("Invalid ZODE amounts: %s out of range\n", what);
            uncarriable.push_back(pTx);
            return false;
        }
    }

    const std::vector<PegInCoin> pegins = pTx->HasZODETx() ? pTx->zode_tx.GetPegIns() : std::vector<PegInCoin>{};
    if (!ValidatePegIns(pTx, pegins)) {
        LogPrintf("Peg-in Mismatch\n");
        return false;
    }

    // Everything is collected locally first: a refusal leaves no trace.
    std::vector<CTxIn> vin;
    CAmount pegin_amount = 0;
    for (size_t nOut = 0; nOut < pTx->vout.size(); nOut++) {
        if (!IsPegInOutput(pTx->GetOutput(nOut))) continue;
        vin.emplace_back(COutPoint(pTx->GetHash(), nOut), CScript(), uint32_t{CTxIn::SEQUENCE_FINAL});
        // Tested before adding: two amounts near MAX_MONEY overflow.
        const CAmount amount = pTx->vout[nOut].nValue;
        if (!MoneyRange(amount) || amount > MAX_MONEY - pegin_amount) {
            LogPrintf("Invalid total peg-in amount\n");
            return false;
        }
        pegin_amount += amount;
    }

    // The peg-outs, their total and the fee lie in the money range (see
    // above).
    std::vector<CTxOut> vout;
    CAmount pegout_amount = 0;
    for (const PegOutCoin& pegout : pTx->zode_tx.GetPegOuts()) {
        vout.emplace_back(pegout.GetAmount(), pegout.GetScriptPubKey());
        pegout_amount += pegout.GetAmount();
    }
    const CAmount tx_fee = pTx->zode_tx.GetFee();

    const CAmountSum change = CAmountSum{pegin_amount} - pegout_amount - tx_fee;
    const CAmountSum held = previous_amount + zode_amount_change + change;
    if (held < 0 || held > MAX_MONEY) {
        LogPrintf("Extension-block amount %s out of range\n", FormatMoney(held));
        uncarriable.push_back(pTx);
        return false;
    }

    if (pTx->HasZODETx() && !zode_builder->AddTransaction(pTx->zode_tx.m_transaction, pegins)) {
        LogPrintf("Failed to add ZODE transaction\n");
        // An output the chain holds unspent no block on this chain can
        // create again, whatever else it carries: skipped, the transaction
        // would be tried again at every template.
        const std::set<mw::Hash> output_ids = pTx->zode_tx.GetOutputIDs();
        if (std::any_of(output_ids.begin(), output_ids.end(),
                        [this](const mw::Hash& id) { return chain_view->GetUTXO(id) != nullptr; })) {
            uncarriable.push_back(pTx);
        }
        return false;
    }

    hogex_inputs.insert(hogex_inputs.end(), vin.begin(), vin.end());
    hogex_outputs.insert(hogex_outputs.end(), vout.begin(), vout.end());
    zode_amount_change += change;

    // A transaction without transparent part has no entry of its own in the
    // template: the HogEx's entries carry its fee and cost.
    if (pTx->IsZODEOnly()) {
        hogex_fees += tx_fee;
        hogex_sigops += iter->GetSigOpCost();
    }
    return true;
}

void Miner::AddHogExTransaction(const CBlockIndex* pIndexPrev, CBlock* pblock, CBlockTemplate* pblocktemplate,
                                const CAmount& nFees)
{
    (void)nFees;
    CMutableTransaction hogExTransaction;
    hogExTransaction.nVersion = 2;
    hogExTransaction.nLockTime = 0;
    hogExTransaction.m_hogEx = true;

    // The previous HogEx holds every coin inside the extension block: spend
    // it first. The first extension block has none.
    // A block that cannot be read (no descriptor left, a damaged file) is
    // reported as such: an empty one in its place would leave the HogEx
    // without its input, and the template would fail for that instead.
    CBlock prevBlock;
    if (!ReadBlockFromDisk(prevBlock, pIndexPrev, Params().GetConsensus())) {
        throw std::runtime_error(strprintf("%s: failed to read the previous block %s from disk", __func__,
                                           pIndexPrev->GetBlockHash().ToString()));
    }

    CAmount previous_amount = 0;
    if (prevBlock.vtx.size() >= 2 && prevBlock.vtx.back()->IsHogEx()) {
        assert(!prevBlock.vtx.back()->vout.empty());
        previous_amount = prevBlock.vtx.back()->vout[0].nValue;
        hogExTransaction.vin.emplace_back(COutPoint(prevBlock.vtx.back()->GetHash(), 0), CScript(),
                                          uint32_t{CTxIn::SEQUENCE_FINAL});
    }
    hogExTransaction.vin.insert(hogExTransaction.vin.end(), hogex_inputs.begin(), hogex_inputs.end());

    const mw::Block::CPtr zode_block = zode_builder->BuildBlock();

    // Output 0 commits to the extension-block header: a witness program of
    // version 8 holding the header hash.
    CTxOut hogAddr;
    const CAmountSum hogex_amount = previous_amount + zode_amount_change;
    if (hogex_amount < 0 || hogex_amount > MAX_MONEY) {
        throw std::runtime_error(strprintf("%s: extension-block amount %s out of range", __func__,
                                           FormatMoney(hogex_amount)));
    }
    hogAddr.nValue = static_cast<CAmount>(hogex_amount);
    const mw::Hash header_hash = zode_block->GetHeader()->GetHash();
    hogAddr.scriptPubKey = CScript() << OP_8 << header_hash.vec();
    hogExTransaction.vout.push_back(std::move(hogAddr));
    hogExTransaction.vout.insert(hogExTransaction.vout.end(), hogex_outputs.begin(), hogex_outputs.end());

    pblock->vtx.emplace_back(MakeTransactionRef(std::move(hogExTransaction)));
    pblock->zode_block = ZODE::Block(zode_block);
    pblocktemplate->vTxFees.push_back(hogex_fees);
    pblocktemplate->vTxSigOpsCost.push_back(hogex_sigops);
}

}  // namespace ZODE
