// Chain and memory-pool events, rescans and the rescan reservation.
//
// The chain delivers its events one at a time on its notification thread;
// each handler holds cs_wallet for its whole run. Extension-block
// transactions never appear in a block's transaction list, so the wallet
// finds its extension-block activity in a block by the outputs it spends,
// its kernels and its outputs. A rescan does the same work per block on the
// caller's thread, taking cs_wallet once per block so that notifications
// can interleave between blocks.
#include <wallet/wallet.h>

#include <chain.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <primitives/block.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/system.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/receive.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <mw/models/tx/Transaction.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

CWalletTx::Confirmation Unconfirmed()
{
    return CWalletTx::Confirmation(CWalletTx::Status::UNCONFIRMED, /*block_height=*/0, uint256(), /*block_index=*/0);
}

CWalletTx::Confirmation ConfirmedIn(const uint256& block_hash, int height, int index)
{
    return CWalletTx::Confirmation(CWalletTx::Status::CONFIRMED, height, block_hash, index);
}

// Whether `wtx` carries a kernel of the block (its transaction was mined
// there) rather than only spending one of the same outputs.
bool HasKernelIn(const CWalletTx& wtx, const std::set<mw::Hash>& block_kernels)
{
    if (!wtx.tx->HasZODETx()) return false;
    for (const mw::Hash& kernel_id : wtx.tx->zode_tx.GetKernelIDs()) {
        if (block_kernels.count(kernel_id)) return true;
    }
    return false;
}

// Whether the extension-block output is one of the wallet's coins: known,
// with a known address index. Leaves the coin record in `coin`.
bool IsOwnCoin(const CWallet& wallet, const mw::Hash& output_id, mw::Coin& coin)
{
    return wallet.zode_wallet->GetCoin(output_id, coin) && coin.address_index != mw::UNKNOWN_INDEX;
}

// A record of extension-block activity seen only in a block: the spend of
// `spent_id` (an output of the wallet spent by a transaction the wallet does
// not hold), which may carry the rest of the wallet's activity in that block
// that the block does not tell apart.
bool IsPartialSpendOf(const CWalletTx& wtx, const mw::Hash& spent_id)
{
    return wtx.tx->vin.empty() && wtx.tx->vout.empty() && wtx.zode_wtx_info && wtx.zode_wtx_info->spent_input &&
           *wtx.zode_wtx_info->spent_input == spent_id;
}

// Syncs a wallet record again under `confirm`. What it passes is copied
// first: syncing may change the record.
void SyncRecord(CWallet& wallet, const CWalletTx& wtx, const CWalletTx::Confirmation& confirm, bool update)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    const CTransactionRef tx = wtx.tx;
    const std::optional<ZODE::WalletTxInfo> zode_wtx_info = wtx.zode_wtx_info;
    wallet.SyncTransaction(tx, zode_wtx_info, confirm, update);
}

// The record of a spend of the wallet's coin `spent_id` by a transaction the
// wallet could not name, if there is one.
CWalletTx* FindPartialSpend(CWallet& wallet, const mw::Hash& spent_id) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    for (const uint256& id : {uint256(spent_id.vec()), ZODE::WalletTxInfo::SpendIdBesideReceipt(spent_id)}) {
        const auto it = wallet.mapWallet.find(id);
        if (it != wallet.mapWallet.end() && IsPartialSpendOf(it->second, spent_id)) return &it->second;
    }
    return nullptr;
}

// The facts of a new record of such a spend. A coin the wallet too found
// only in a block has a record of its receipt under the coin's id: the
// spend takes an id of its own then.
ZODE::WalletTxInfo PartialSpendInfo(const CWallet& wallet, const mw::Hash& spent_id)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    return ZODE::WalletTxInfo(spent_id, wallet.mapWallet.count(uint256(spent_id.vec())) != 0);
}

// The block spends the extension-block output `spent_id` (the wallet's or
// another's): every wallet transaction that spends it too, other than one
// mined in the block and the record of the block's own spend, lost a double
// spend, as a transparent one does to a block transaction spending the same
// output.
void MarkSpendersConflicted(CWallet& wallet, const mw::Hash& spent_id, const std::set<mw::Hash>& block_kernels,
                            const uint256& block_hash, int height) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    std::vector<uint256> losers;
    const auto range = wallet.mapTxSpends.equal_range(OutputIndex(spent_id));
    for (auto it = range.first; it != range.second; ++it) {
        const auto spender = wallet.mapWallet.find(it->second);
        if (spender == wallet.mapWallet.end()) continue;
        if (HasKernelIn(spender->second, block_kernels) || IsPartialSpendOf(spender->second, spent_id)) continue;
        losers.push_back(it->second);
    }
    for (const uint256& loser : losers) {
        wallet.WalletLogPrintf("Extension-block output %s (spent in block %s) conflicts with wallet transaction %s\n",
                               spent_id.ToHex(), block_hash.ToString(), loser.ToString());
        wallet.MarkConflicted(block_hash, height, loser);
    }
}

// One of the wallet's own sends that a block holds and the wallet has no
// record of: the block's transaction of a peg-in, or none for a send inside
// the extension block, with the parts of the extension block that are its.
// The same shape carries a payment to the wallet that the block shows whole.
struct BlockSend {
    CTransactionRef transparent;
    int index{0};
    std::vector<Kernel> kernels;
    std::vector<Input> inputs;
    std::vector<Output> outputs;
};

// Adds `value` to `sum` unless that leaves the money range.
bool AddInRange(CAmount& sum, CAmount value)
{
    if (!MoneyRange(value) || value > MAX_MONEY - sum) return false;
    sum += value;
    return true;
}

// What kernels bring into the extension block (peg-ins) and take out of it
// (fees and peg-outs), and the peg-outs themselves. Two sets of kernels
// that show the same are the same send to the history, whichever of them
// it was.
struct KernelFlows {
    CAmount in{0};
    CAmount fee{0};
    CAmount out{0};
    std::multiset<PegOutCoin> pegouts;
    bool in_range{true};

    void Add(const Kernel& kernel)
    {
        in_range = in_range && AddInRange(in, kernel.GetPegIn()) && AddInRange(fee, kernel.GetFee()) &&
                   AddInRange(out, kernel.GetFee());
        for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
            in_range = in_range && AddInRange(out, pegout.GetAmount());
            pegouts.insert(pegout);
        }
    }
    bool SameAs(const KernelFlows& other) const
    {
        return in == other.in && fee == other.fee && pegouts == other.pegouts;
    }
};

// The value of the wallet's coins among `inputs`; nothing when one is not
// the wallet's or the sum leaves the money range.
std::optional<CAmount> SpentValue(const CWallet& wallet, const std::vector<Input>& inputs)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    CAmount value = 0;
    mw::Coin coin;
    for (const Input& input : inputs) {
        if (!IsOwnCoin(wallet, input.GetOutputID(), coin) || !AddInRange(value, coin.amount)) return std::nullopt;
    }
    return value;
}

// Records what the block shows of `send` under the id of the transaction:
// the peg-in transaction's, or the first kernel's for one inside the
// extension block. The offsets are the block's, summed over all its
// transactions: the record cannot know its own, and keeps them zero.
void RecordBlockSend(CWallet& wallet, BlockSend send, const std::optional<ZODE::WalletTxInfo>& zode_wtx_info,
                     const uint256& block_hash, int height) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    CMutableTransaction mtx = send.transparent ? CMutableTransaction(*send.transparent) : CMutableTransaction();
    mtx.zode_tx = ZODE::Tx(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), std::move(send.inputs),
                                                   std::move(send.outputs), std::move(send.kernels)));
    wallet.SyncTransaction(MakeTransactionRef(std::move(mtx)), zode_wtx_info, ConfirmedIn(block_hash, height, send.index),
                           /*update_tx=*/true);
}

// The most kernels whose subsets are tried when a block holds several
// candidates for the wallet's sends: 2^10 sets.
constexpr size_t MAX_KERNELS_TRIED = 10;
// The most of the wallet's new outputs (other than change) whose subsets
// are tried as the part of those sends that paid the wallet itself: 2^12
// sums, worked out once for all kernel sets.
constexpr size_t MAX_OUTPUTS_TRIED = 12;

// For each value that some subset of `outputs` adds up to, the first such
// subset as a bit mask (bit i: outputs[i]); a subset whose sum leaves the
// money range has none. REQUIRES: at most MAX_OUTPUTS_TRIED outputs.
std::map<CAmount, uint32_t> SubsetSums(const std::vector<CAmount>& values)
{
    assert(values.size() <= MAX_OUTPUTS_TRIED);
    // sums[mask] is the sum of the subset `mask`, -1 out of range; each is
    // its subset without its lowest member, plus that member.
    std::vector<CAmount> sums(size_t{1} << values.size(), 0);
    std::map<CAmount, uint32_t> first;
    first.emplace(0, 0);
    for (uint32_t mask = 1; mask < sums.size(); ++mask) {
        const uint32_t rest = mask & (mask - 1);
        CAmount sum = sums[rest];
        const size_t lowest = static_cast<size_t>(__builtin_ctz(mask));
        if (sum < 0 || !AddInRange(sum, values[lowest])) sum = -1;
        sums[mask] = sum;
        if (sum >= 0) first.emplace(sum, mask);
    }
    return first;
}

// Gives the wallet's activity in the block that no record explains (a
// wallet restored from a backup, a copy of the wallet that sent elsewhere,
// a rescan) records that show only what the block tells.
//
// A block keeps its extension-block transactions only aggregated: which
// inputs and outputs go with which kernel is not on the chain, and a
// payment to the wallet looks like a payment the wallet made to itself.
// What the wallet can tell:
// - Its own sends: a peg-in it paid, named by the peg-in output of a block
//   transaction, and, when the block spends its coins, the kernels no
//   transaction names (sends inside the extension block; some may be
//   others').
// - A block with a single kernel holds a single transaction: all its
//   inputs, outputs and that kernel are that transaction's, which gets a
//   record under the id the network knows it by, a send of the wallet's or
//   a payment to it.
// - Sends that paid only the wallet itself balance exactly: the coins they
//   spend and what their kernels peg in make their change, some of the
//   wallet's other new outputs, their fees and their peg-outs. When the
//   kernels of exactly one such send do (or several sets of kernels that
//   show the same fees and peg-outs), that send is one record with its
//   fees; the wallet's other new outputs are payments to it.
// - Otherwise the wallet's net spend (its coins and peg-ins less its change)
//   is one record, whose fee is known only where its kernels are: a peg-in
//   of its own, or the one kernel that can have spent its coins. With
//   several candidates it is the spend of its first coin, carrying the
//   block's unnamed kernels as candidates whose fees and peg-outs are not
//   counted. Its other new outputs are payments to it.
// A coin of the wallet's that these sends made and spent within the block
// belongs to none of the records: it changed nothing, and with it a record
// would count the wallet's money twice. Its id is returned; the caller makes
// no record of it either.
// What is left (payments to the wallet, spends of coins no kernel here can
// name) is recorded coin by coin by the caller.
std::set<mw::Hash> RecordUnnamedActivity(CWallet& wallet, const CBlock& block, const uint256& block_hash, int height)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    const mw::Block& zode_block = *block.zode_block.m_block;
    const std::set<mw::Hash> block_kernels = block.zode_block.GetKernelIDs();

    // The kernels the block's transactions name by their peg-in outputs.
    std::map<mw::Hash, size_t> pegin_owner;
    for (size_t index = 0; index < block.vtx.size(); ++index) {
        for (const CTxOut& txout : block.vtx[index]->vout) {
            mw::Hash kernel_id;
            if (txout.scriptPubKey.IsZODEPegin(&kernel_id)) pegin_owner.emplace(kernel_id, index);
        }
    }

    std::map<size_t, BlockSend> pegins_by_index;
    std::vector<const Kernel*> inside;
    for (const Kernel& kernel : zode_block.GetKernels()) {
        if (wallet.mapKernelsZODE.count(kernel.GetKernelID())) continue;
        const auto named = pegin_owner.find(kernel.GetKernelID());
        if (named == pegin_owner.end()) {
            inside.push_back(&kernel);
            continue;
        }
        const CTransactionRef& tx = block.vtx[named->second];
        const CWalletTx* wtx = wallet.GetWalletTx(tx->GetHash());
        if (wtx == nullptr || wtx->tx->HasZODETx() || wtx->GetDebit(ISMINE_ALL) <= 0) continue;
        BlockSend& send = pegins_by_index[named->second];
        send.transparent = tx;
        send.index = static_cast<int>(named->second);
        send.kernels.push_back(kernel);
    }
    std::vector<BlockSend> pegins;
    for (auto& [index, send] : pegins_by_index) pegins.push_back(std::move(send));

    // A record of the wallet's activity in another block (one that left the
    // chain) that names a coin this block spends does not stand for it here.
    mw::Coin coin;
    for (const mw::Hash& spent_id : block.zode_block.GetSpentIDs()) {
        const CWalletTx* unnamed = FindPartialSpend(wallet, spent_id);
        if (unnamed && unnamed->tx->HasZODETx() && !HasKernelIn(*unnamed, block_kernels)) {
            wallet.EraseBlockRecord(unnamed->GetHash());
        }
    }

    // The wallet's new outputs no record names (RewindOutput stores their
    // coins, so that the spends below know those spent in the block too).
    std::vector<Output> outputs;
    for (const Output& output : zode_block.GetOutputs()) {
        if (wallet.mapOutputsZODE.count(output.GetOutputID())) continue;
        if (wallet.zode_wallet->RewindOutput(output, coin)) outputs.push_back(output);
    }

    // The wallet's coins the block spends without a record of the spend.
    std::vector<Input> spends;
    for (const Input& input : zode_block.GetInputs()) {
        const mw::Hash& spent_id = input.GetOutputID();
        if (!IsOwnCoin(wallet, spent_id, coin) || FindPartialSpend(wallet, spent_id)) continue;
        bool recorded = false;
        const auto range = wallet.mapTxSpends.equal_range(OutputIndex(spent_id));
        for (auto it = range.first; it != range.second && !recorded; ++it) {
            const auto spender = wallet.mapWallet.find(it->second);
            recorded = spender != wallet.mapWallet.end() && HasKernelIn(spender->second, block_kernels);
        }
        if (!recorded) spends.push_back(input);
    }

    // The coins both made and spent here; the rest of the outputs, and those
    // of them to the change address.
    std::set<mw::Hash> internal;
    for (const Input& input : spends) {
        const mw::Hash& spent_id = input.GetOutputID();
        const auto made = std::find_if(outputs.begin(), outputs.end(),
                                       [&](const Output& output) { return output.GetOutputID() == spent_id; });
        if (made != outputs.end()) internal.insert(spent_id);
    }
    const auto is_internal = [&](const auto& part) { return internal.count(part.GetOutputID()) != 0; };
    spends.erase(std::remove_if(spends.begin(), spends.end(), is_internal), spends.end());
    outputs.erase(std::remove_if(outputs.begin(), outputs.end(), is_internal), outputs.end());
    // Of the new outputs, those to the change address (nobody else pays
    // there) and the others: payments to the wallet, or to itself in its
    // sends here.
    std::vector<Output> change;
    CAmount change_value = 0;
    std::vector<Output> paid_to_wallet;
    std::vector<CAmount> paid_values;
    bool in_range = true;
    for (const Output& output : outputs) {
        wallet.zode_wallet->GetCoin(output.GetOutputID(), coin);
        if (coin.IsChange()) {
            change.push_back(output);
            in_range = in_range && AddInRange(change_value, coin.amount);
        } else {
            paid_to_wallet.push_back(output);
            paid_values.push_back(coin.amount);
        }
    }

    // A block of a single transaction: the record takes all of it.
    const bool one_transaction = zode_block.GetKernels().size() == 1;
    const auto whole_block = [&](BlockSend& send) {
        send.inputs = zode_block.GetInputs();
        send.outputs = zode_block.GetOutputs();
    };

    if (pegins.empty() && spends.empty()) {
        // Payments to the wallet only: named when the block is one
        // transaction, by its peg-in transaction when it has one. (A block
        // with no kernel at all carries nothing of the wallet's.)
        if (outputs.empty() || !one_transaction) return internal;
        const Kernel& kernel = zode_block.GetKernels().front();
        if (wallet.mapKernelsZODE.count(kernel.GetKernelID())) return internal;
        BlockSend receipt;
        const auto named = pegin_owner.find(kernel.GetKernelID());
        if (named != pegin_owner.end()) {
            receipt.transparent = block.vtx[named->second];
            receipt.index = static_cast<int>(named->second);
        }
        receipt.kernels.push_back(kernel);
        whole_block(receipt);
        RecordBlockSend(wallet, std::move(receipt), std::nullopt, block_hash, height);
        return internal;
    }

    // Sends inside the extension block can be the wallet's only when it
    // spent coins there.
    if (spends.empty()) inside.clear();
    const size_t possible = pegins.size() + inside.size();
    if (possible == 0) return internal;
    if (possible == 1 && one_transaction) {
        BlockSend send = pegins.empty() ? BlockSend{nullptr, 0, {*inside.front()}, {}, {}} : std::move(pegins.front());
        whole_block(send);
        RecordBlockSend(wallet, std::move(send), std::nullopt, block_hash, height);
        return internal;
    }

    const std::optional<CAmount> spent_value = SpentValue(wallet, spends);

    // The sends that paid only the wallet: a set of the candidate kernels
    // (with the peg-in's, when there is one) and a subset of those outputs
    // with which the amounts balance exactly.
    if (pegins.size() <= 1 && inside.size() <= MAX_KERNELS_TRIED && paid_values.size() <= MAX_OUTPUTS_TRIED &&
        spent_value && in_range) {
        const std::map<CAmount, uint32_t> paid_sums = SubsetSums(paid_values);
        KernelFlows base;
        for (const BlockSend& send : pegins) {
            for (const Kernel& kernel : send.kernels) base.Add(kernel);
        }
        std::optional<std::pair<uint32_t, uint32_t>> found; // (kernels, outputs)
        KernelFlows found_flows;
        bool unique = true;
        for (uint32_t mask = pegins.empty() ? 1 : 0; mask < (uint32_t{1} << inside.size()) && unique; ++mask) {
            KernelFlows flows = base;
            for (size_t i = 0; i < inside.size(); ++i) {
                if (mask & (uint32_t{1} << i)) flows.Add(*inside[i]);
            }
            CAmount in = 0;
            CAmount out = 0;
            if (!flows.in_range || !AddInRange(in, *spent_value) || !AddInRange(in, flows.in) ||
                !AddInRange(out, change_value) || !AddInRange(out, flows.out) || out > in) {
                continue;
            }
            const auto paid = paid_sums.find(in - out);
            if (paid == paid_sums.end()) continue;
            if (found) {
                // Another set balances too: the same send to the history
                // when it shows the same (kernels alike but for their
                // signatures; the first is named), else the block does not
                // tell.
                unique = flows.SameAs(found_flows);
                continue;
            }
            found.emplace(mask, paid->second);
            found_flows = std::move(flows);
        }
        if (found && unique) {
            BlockSend send = pegins.empty() ? BlockSend{} : std::move(pegins.front());
            for (size_t i = 0; i < inside.size(); ++i) {
                if (found->first & (uint32_t{1} << i)) send.kernels.push_back(*inside[i]);
            }
            send.inputs = std::move(spends);
            send.outputs = std::move(change);
            for (size_t i = 0; i < paid_to_wallet.size(); ++i) {
                if (found->second & (uint32_t{1} << i)) send.outputs.push_back(paid_to_wallet[i]);
            }
            RecordBlockSend(wallet, std::move(send), std::nullopt, block_hash, height);
            return internal;
        }
    }

    // The block does not tell the sends apart: one record of the wallet's
    // net spend, its coins and peg-ins less its change (unless the change
    // is more than they hold: then paid by someone else, and a payment).
    CAmount net_in = 0;
    bool net_in_range = spent_value.has_value() && AddInRange(net_in, *spent_value);
    for (const BlockSend& send : pegins) {
        for (const Kernel& kernel : send.kernels) net_in_range = net_in_range && AddInRange(net_in, kernel.GetPegIn());
    }
    if (!net_in_range || !in_range || change_value > net_in) change.clear();
    if (!pegins.empty()) {
        // The first peg-in's record carries the spends. Each record holds
        // change only up to what it brings in (the first: the coins spent and
        // its peg-ins; the others: their peg-ins), taken in the block's
        // order: a record holding change another peg-in paid for would show
        // more coming out than it put in, which its history cannot show,
        // while the other counts its peg-in paid away. Change no record can
        // hold is a payment to the wallet, recorded by the caller.
        std::vector<CAmount> room(pegins.size(), 0);
        bool room_in_range = spent_value.has_value() && AddInRange(room.front(), *spent_value);
        for (size_t i = 0; i < pegins.size(); ++i) {
            for (const Kernel& kernel : pegins[i].kernels) {
                room_in_range = room_in_range && AddInRange(room[i], kernel.GetPegIn());
            }
        }
        if (room_in_range) {
            for (Output& output : change) {
                wallet.zode_wallet->GetCoin(output.GetOutputID(), coin);
                for (size_t i = 0; i < pegins.size(); ++i) {
                    if (coin.amount > room[i]) continue;
                    room[i] -= coin.amount;
                    pegins[i].outputs.push_back(std::move(output));
                    break;
                }
            }
        }
        pegins.front().inputs = std::move(spends);
        for (BlockSend& send : pegins) RecordBlockSend(wallet, std::move(send), std::nullopt, block_hash, height);
        return internal;
    }
    BlockSend activity;
    for (const Kernel* kernel : inside) activity.kernels.push_back(*kernel);
    activity.outputs = std::move(change);
    if (possible == 1) {
        // The one kernel that can have spent the wallet's coins is its send's.
        activity.inputs = std::move(spends);
        RecordBlockSend(wallet, std::move(activity), std::nullopt, block_hash, height);
        return internal;
    }
    const mw::Hash first_spend = spends.front().GetOutputID();
    activity.inputs.assign(std::next(spends.begin()), spends.end());
    RecordBlockSend(wallet, std::move(activity), PartialSpendInfo(wallet, first_spend), block_hash, height);
    return internal;
}

void ForgetRecordsOfBlocksGone(CWallet& wallet, const CBlock& block) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // A record the wallet made of a block's activity stands for that block's
    // activity: all of it, or nothing. A block that left the chain may have
    // held several sends, of which this block holds some again, beside
    // activity of other blocks. Confirmed here through what it shares with
    // this block, such a record would count what this block does not hold
    // (other sends, spends of other coins) and what this block's own record
    // counts again; left beside that record, it would name this block's
    // kernels and outputs. It goes, and this block's activity is recorded as
    // this block shows it (the other block's record is made again should
    // that block come back). Only records off the chain can share a kernel,
    // an output or a spend with a block connected now.
    const std::set<mw::Hash> kernels = block.zode_block.GetKernelIDs();
    const std::vector<mw::Hash> spent_ids = block.zode_block.GetSpentIDs();
    const std::set<mw::Hash> spent(spent_ids.begin(), spent_ids.end());
    std::set<mw::Hash> outputs;
    for (const Output& output : block.zode_block.m_block->GetOutputs()) outputs.insert(output.GetOutputID());
    const auto shares = [&](const CWalletTx& wtx) {
        if (HasKernelIn(wtx, kernels)) return true;
        for (const CTxInput& input : wtx.GetInputs()) {
            if (input.IsZODE() && spent.count(input.ToZODE())) return true;
        }
        for (const CTxOutput& output : wtx.GetOutputs()) {
            if (output.IsZODE() && outputs.count(output.ToZODE())) return true;
        }
        return false;
    };
    std::vector<uint256> gone;
    for (const uint256& id : wallet.m_unconfirmed_ids) {
        const auto it = wallet.mapWallet.find(id);
        if (it == wallet.mapWallet.end()) continue;
        const CWalletTx& wtx = it->second;
        if (wtx.isUnconfirmed() && wtx.IsFromBlockOnly() && shares(wtx)) gone.push_back(id);
    }
    for (const uint256& id : gone) wallet.EraseBlockRecord(id, "no longer stands for a block on the chain");
}

// The block's extension-block activity of the wallet: records for what no
// record explains, then the wallet's records confirmed in the block (its
// spends, kernels and outputs). `connected`: the block joins the active
// chain now (not a rescan), so the records found leave the pool's view.
void SyncZODEBlock(CWallet& wallet, const CBlock& block, const uint256& block_hash, int height, bool update,
                   bool connected) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    const mw::Block& zode_block = *block.zode_block.m_block;
    const std::set<mw::Hash> block_kernels = block.zode_block.GetKernelIDs();
    mw::Coin coin;

    const std::set<mw::Hash> internal = RecordUnnamedActivity(wallet, block, block_hash, height);

    // Spends of the wallet's coins. Only a spender mined in this block (its
    // kernel is here) or the record of a spend by a transaction the wallet
    // could not name is confirmed: an earlier attempt that spent the same
    // coin (abandoned, then sent again in another form) must not be
    // confirmed in the mined one's place, which would mark the mined one
    // conflicted. A spend recorded before (the block was disconnected and
    // comes back) is confirmed again; nothing else would confirm it. Once a
    // transaction of the wallet mined here names the spend, the record of an
    // unnamed one goes.
    for (const mw::Hash& spent_id : block.zode_block.GetSpentIDs()) {
        if (internal.count(spent_id)) continue;
        // Also another's coin: a payment to the wallet that spent it in
        // another transaction lost it to the block's spend, as a transparent
        // payment does to a block transaction spending the same output.
        MarkSpendersConflicted(wallet, spent_id, block_kernels, block_hash, height);
        if (!IsOwnCoin(wallet, spent_id, coin)) continue;
        std::vector<uint256> mined_here;
        std::vector<uint256> unnamed;
        const auto range = wallet.mapTxSpends.equal_range(OutputIndex(spent_id));
        for (auto it = range.first; it != range.second; ++it) {
            const auto spender = wallet.mapWallet.find(it->second);
            if (spender == wallet.mapWallet.end()) continue;
            if (HasKernelIn(spender->second, block_kernels)) {
                mined_here.push_back(it->second);
            } else if (IsPartialSpendOf(spender->second, spent_id)) {
                unnamed.push_back(it->second);
            }
        }
        if (!mined_here.empty()) {
            for (const uint256& id : unnamed) wallet.EraseBlockRecord(id);
        } else if (!unnamed.empty()) {
            mined_here = std::move(unnamed);
        } else {
            wallet.AddToWallet(MakeTransactionRef(), PartialSpendInfo(wallet, spent_id),
                               ConfirmedIn(block_hash, height, 0), nullptr, /*fFlushOnClose=*/connected);
        }
        for (const uint256& spender_id : mined_here) {
            const CWalletTx& spender = wallet.mapWallet.at(spender_id);
            SyncRecord(wallet, spender, ConfirmedIn(block_hash, height, spender.m_confirm.nIndex), update);
        }
        // The record that created the coin now shows it spent.
        if (const CWalletTx* prev = wallet.FindPrevTx(CTxInput(spent_id))) prev->MarkDirty();
    }

    // The integrating transaction's outputs after the first are the block's
    // peg-outs; record which kernel each one came from, so that a peg-out of
    // the wallet's is shown once, with its transaction.
    if (block.vtx.size() >= 2 && block.vtx.back()->IsHogEx()) {
        const auto hogex = wallet.mapWallet.find(block.vtx.back()->GetHash());
        if (hogex != wallet.mapWallet.end()) {
            auto indices = ComputePegoutIndices(block.vtx.back()->vout, zode_block.GetKernels());
            // Block validation guarantees one peg-out per output after the first.
            assert(indices);
            if (hogex->second.pegout_indices != *indices) {
                hogex->second.pegout_indices = std::move(*indices);
                WalletBatch batch(wallet.GetDatabase(), /*_fFlushOnClose=*/connected);
                batch.WriteTx(hogex->second);
            }
        }
    }

    // The wallet's own transactions, found by their kernels.
    for (const Kernel& kernel : zode_block.GetKernels()) {
        const CWalletTx* wtx = wallet.FindWalletTxByKernelId(kernel.GetKernelID());
        if (!wtx) continue;
        const CTransactionRef tx = wtx->tx;
        SyncRecord(wallet, *wtx, ConfirmedIn(block_hash, height, wtx->m_confirm.nIndex), update);
        if (connected) wallet.transactionRemovedFromMempool(tx, MemPoolRemovalReason::BLOCK, 0);
    }

    // Outputs to the wallet (RewindOutput stores the coin).
    for (const Output& output : zode_block.GetOutputs()) {
        if (internal.count(output.GetOutputID()) || !wallet.zode_wallet->RewindOutput(output, coin)) continue;
        const CWalletTx* wtx = wallet.FindWalletTx(output.GetOutputID());
        if (wtx) {
            const CTransactionRef tx = wtx->tx;
            SyncRecord(wallet, *wtx, ConfirmedIn(block_hash, height, wtx->m_confirm.nIndex), update);
            if (connected) wallet.transactionRemovedFromMempool(tx, MemPoolRemovalReason::BLOCK, 0);
        } else {
            wallet.AddToWallet(MakeTransactionRef(), ZODE::WalletTxInfo(coin), ConfirmedIn(block_hash, height, 0),
                               nullptr, /*fFlushOnClose=*/connected);
        }
    }
}

} // namespace

std::optional<std::vector<std::pair<mw::Hash, uint64_t>>> ComputePegoutIndices(
    const std::vector<CTxOut>& hogex_outputs, const std::vector<Kernel>& kernels)
{
    // Peg-outs keyed by (amount, script); PegOutCoin orders by amount, then by
    // script (shorter first, then bytes). A multimap keeps equal keys in
    // insertion order: kernels in block order, peg-outs in list order.
    std::multimap<PegOutCoin, std::pair<mw::Hash, uint64_t>> pegouts;
    for (const Kernel& kernel : kernels) {
        const std::vector<PegOutCoin>& kernel_pegouts = kernel.GetPegOuts();
        for (size_t pos = 0; pos < kernel_pegouts.size(); ++pos) {
            pegouts.emplace(kernel_pegouts[pos], std::make_pair(kernel.GetKernelID(), uint64_t{pos}));
        }
    }
    if (hogex_outputs.empty() || hogex_outputs.size() - 1 != pegouts.size()) return std::nullopt;

    std::vector<std::pair<mw::Hash, uint64_t>> indices;
    indices.reserve(hogex_outputs.size());
    // Output 0 is the extension block's own output.
    indices.emplace_back(mw::Hash(), 0);
    for (size_t i = 1; i < hogex_outputs.size(); ++i) {
        const auto it = pegouts.find(PegOutCoin(hogex_outputs[i].nValue, hogex_outputs[i].scriptPubKey));
        if (it == pegouts.end()) return std::nullopt;
        indices.push_back(it->second);
        pegouts.erase(it);
    }
    return indices;
}

void CWallet::transactionAddedToMempool(const CTransactionRef& tx, uint64_t /*mempool_sequence*/)
{
    LOCK(cs_wallet);
    SyncTransaction(tx, std::nullopt, Unconfirmed(), /*update_tx=*/true);

    const auto it = mapWallet.find(tx->GetHash());
    if (it != mapWallet.end()) {
        SetInMempool(it->second, true);
        TakeConflictsOutOfPool(it->second);
        // Back in the pool (offered by another wallet, put back by the
        // node): the wallet's spends of its outputs that the pool refused
        // without it may follow now; while the chain moves, they follow
        // once it stops (OfferOwnTransactions).
        if (!m_offer_due) OfferToPool(ChildrenOutsidePool(it->second));
    }
}

void CWallet::TakeConflictsOutOfPool(const CWalletTx& wtx) const
{
    AssertLockHeld(cs_wallet);
    for (const CWalletTx* other : OtherSpenders(wtx)) SetInMempool(*other, false);
}

void CWallet::transactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason,
                                            uint64_t /*mempool_sequence*/)
{
    LOCK(cs_wallet);
    const auto it = mapWallet.find(tx->GetHash());
    // Dropped (a reorganisation made it non-final or its coins immature,
    // the pool expired, evicted or replaced it, a block spent its coins):
    // neither the pool nor, yet, a block holds it, and it spends nothing the
    // wallet counts on. The wallet offers it again once the chain next stops
    // moving after a block (OfferOwnTransactions).
    if (it != mapWallet.end()) SetInMempool(it->second, false);

    if (tx->HasZODETx()) {
        for (const mw::Hash& output_id : tx->zode_tx.GetOutputIDs()) {
            const auto origin = mapOutputsZODE.find(output_id);
            if (origin == mapOutputsZODE.end()) continue;
            const auto record = mapWallet.find(origin->second);
            if (record != mapWallet.end()) SetInMempool(record->second, false);
        }
    }

    // The pool dropped tx for a conflicting block transaction: announce its
    // record again, so that listeners see it leave the pool.
    if (reason == MemPoolRemovalReason::CONFLICT) {
        SyncTransaction(tx, std::nullopt, Unconfirmed(), /*update_tx=*/true);
    }
}

void CWallet::blockConnected(const CBlock& block, int height)
{
    const uint256 block_hash = block.GetHash();
    LOCK(cs_wallet);
    m_last_block_processed_height = height;
    m_last_block_processed = block_hash;

    if (!block.zode_block.IsNull()) ForgetRecordsOfBlocksGone(*this, block);
    for (size_t index = 0; index < block.vtx.size(); ++index) {
        SyncTransaction(block.vtx[index], std::nullopt, ConfirmedIn(block_hash, height, index), /*update_tx=*/true);
        transactionRemovedFromMempool(block.vtx[index], MemPoolRemovalReason::BLOCK, 0);
    }

    if (!block.zode_block.IsNull()) SyncZODEBlock(*this, block, block_hash, height, /*update=*/true, /*connected=*/true);

    // What disconnected blocks left to the wallet, and what the pool dropped,
    // may go back to the pool at this block: once the chain stops moving.
    m_offer_due = true;
}

void CWallet::blockDisconnected(const CBlock& block, int height)
{
    LOCK(cs_wallet);
    m_last_block_processed_height = height - 1;
    m_last_block_processed = block.hashPrevBlock;

    // The records the block confirmed or conflicted become unconfirmed.
    const auto sync_unconfirmed = [&](const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        SyncRecord(*this, wtx, Unconfirmed(), /*update_tx=*/true);
    };

    for (const CTransactionRef& tx : block.vtx) {
        SyncTransaction(tx, std::nullopt, Unconfirmed(), /*update_tx=*/true);
    }

    // What conflicted with the block's transactions no longer does: such a
    // transaction (and every wallet descendant it took along) is unconfirmed
    // again. Left conflicted with a block that is gone, its depth would
    // count from a height above the tip, and come out positive.
    const uint256 block_hash = block.GetHash();
    std::vector<uint256> released;
    for (const auto& [id, wtx] : mapWallet) {
        if (wtx.isConflicted() && wtx.m_confirm.hashBlock == block_hash) released.push_back(id);
    }
    for (const uint256& id : released) sync_unconfirmed(mapWallet.at(id));

    if (!block.zode_block.IsNull()) {
        const mw::Block& zode_block = *block.zode_block.m_block;
        mw::Coin coin;

        // Every spender of a spent own coin that this block confirmed (or whose
        // conflict it caused) becomes unconfirmed; spenders confirmed elsewhere,
        // and abandoned ones, keep their state.
        for (const mw::Hash& spent_id : block.zode_block.GetSpentIDs()) {
            if (!IsOwnCoin(*this, spent_id, coin)) continue;
            std::vector<uint256> spenders;
            const auto range = mapTxSpends.equal_range(OutputIndex(spent_id));
            for (auto it = range.first; it != range.second; ++it) spenders.push_back(it->second);
            for (const uint256& spender_id : spenders) {
                const auto spender = mapWallet.find(spender_id);
                if (spender == mapWallet.end() || spender->second.m_confirm.hashBlock != block_hash) continue;
                sync_unconfirmed(spender->second);
            }
        }

        for (const mw::Hash& kernel_id : block.zode_block.GetKernelIDs()) {
            const CWalletTx* wtx = FindWalletTxByKernelId(kernel_id);
            if (!wtx) continue;
            sync_unconfirmed(*wtx);
        }

        for (const Output& output : zode_block.GetOutputs()) {
            if (!zode_wallet->RewindOutput(output, coin)) continue;
            const CWalletTx* wtx = FindWalletTx(output.GetOutputID());
            if (!wtx) continue;
            sync_unconfirmed(*wtx);
        }
    }

    // Neither the pool nor a block holds what the block held (so it spends
    // nothing the wallet counts on), until the node puts it back in its
    // pool (which it tells the wallet next) or the wallet offers it once the
    // chain stops moving. Offered at each disconnection, it would be taken
    // away again by the next one of a deep invalidation (the node then puts
    // none of it back and drops what spends it), and offered again: at a
    // cost that grows with the square of the depth.
    m_offer_due = true;
}

void CWallet::updatedBlockTip()
{
    m_best_block_time = GetTime();
    // The end of a step of the chain's activation: the chain may have
    // stopped moving.
    OfferOwnTransactionsAtRest();
}

void CWallet::chainStateFlushed(const CBlockLocator& locator)
{
    // The tip may lie beyond what the load's rescan has written so far.
    if (m_syncing_at_load) return;
    // An invalidation ends with the chain state written at its new tip
    // (nothing else tells the wallet the chain has stopped moving down).
    OfferOwnTransactionsAtRest();
    // A failed write only means the next start rescans a little further back.
    WalletBatch batch(GetDatabase(), /*_fFlushOnClose=*/true);
    batch.WriteBestBlock(locator);
}

void CWallet::BlockUntilSyncedToCurrentChain() const
{
    AssertLockNotHeld(cs_wallet);
    uint256 last_block_hash;
    {
        LOCK(cs_wallet);
        last_block_hash = m_last_block_processed;
    }
    chain().waitForNotificationsIfTipChanged(last_block_hash);
}

CWallet::ScanResult CWallet::ScanForWalletTransactions(const uint256& start_block, int start_height,
                                                       std::optional<int> max_height,
                                                       const WalletRescanReserver& reserver, bool fUpdate)
{
    int64_t nNow = GetTime();
    const int64_t start_time = GetTimeMillis();

    assert(reserver.isReserved());

    ScanResult result;
    WalletLogPrintf("Rescan started from block %s...\n", start_block.ToString());

    fAbortRescan = false;
    // Show the wallet name in the progress title.
    const std::string title = strprintf("%s " + _("Rescanning...").translated, GetDisplayName());
    ShowProgress(title, 0);

    uint256 tip_hash;
    int tip_height;
    {
        LOCK(cs_wallet);
        tip_hash = m_last_block_processed;
        tip_height = m_last_block_processed_height;
    }
    assert(!tip_hash.IsNull());
    uint256 end_hash = tip_hash;
    int end_height = tip_height;
    if (max_height) {
        chain().findAncestorByHeight(tip_hash, *max_height, interfaces::FoundBlock().hash(end_hash));
        end_height = std::min(end_height, *max_height);
    }
    // A test's stand-in for a long chain.
    const auto block_delay = std::chrono::milliseconds{std::max<int64_t>(0, gArgs.GetArg("-walletrescandelay", 0))};
    double progress_begin = chain().guessVerificationProgress(start_block);
    double progress_end = chain().guessVerificationProgress(end_hash);
    double progress_current = progress_begin;
    uint256 block_hash = start_block;
    int block_height = start_height;

    // Why the scan stopped short, read where it stops: a cancel that comes
    // once the last block is scanned (the window closing its progress
    // dialog at the end) does not undo a finished scan.
    bool aborted = false;
    bool interrupted = false;
    while (true) {
        if (fAbortRescan) {
            aborted = true;
            break;
        }
        if (chain().shutdownRequested()) {
            interrupted = true;
            break;
        }
        // The share of the chain's transactions scanned, where the chain's
        // parameters estimate their count; where they do not (on regtest
        // every block counts as the whole chain), the share of the blocks.
        const double span = progress_end - progress_begin;
        const int blocks = end_height - start_height;
        if (span > 0) {
            m_scanning_progress = (progress_current - progress_begin) / span;
        } else {
            m_scanning_progress =
                blocks > 0 ? std::min(1.0, static_cast<double>(block_height - start_height) / blocks) : 0;
        }
        if (block_height % 100 == 0 && (span > 0 || blocks > 0)) {
            ShowProgress(title, std::max(1, std::min(99, static_cast<int>(m_scanning_progress * 100))));
        }
        if (GetTime() >= nNow + 60) {
            nNow = GetTime();
            WalletLogPrintf("Still rescanning. At block %d. Progress=%f\n", block_height, progress_current);
        }

        if (block_delay.count() > 0) std::this_thread::sleep_for(block_delay);

        // Read the block before taking the lock: reading can be slow.
        CBlock block;
        bool next_block = false;
        uint256 next_block_hash;
        bool reorg = false;
        if (chain().findBlock(block_hash, interfaces::FoundBlock().data(block)) && !block.IsNull()) {
            LOCK(cs_wallet);
            next_block = chain().findNextBlock(block_hash, block_height,
                                               interfaces::FoundBlock().hash(next_block_hash), &reorg);
            if (reorg) {
                // The block left the active chain under the rescan; what it
                // would have shown is no longer current.
                result.last_failed_block = block_hash;
                result.status = ScanResult::FAILURE;
                break;
            }
            if (!block.zode_block.IsNull()) ForgetRecordsOfBlocksGone(*this, block);
            for (size_t index = 0; index < block.vtx.size(); ++index) {
                SyncTransaction(block.vtx[index], std::nullopt, ConfirmedIn(block_hash, block_height, index),
                                fUpdate);
            }
            if (!block.zode_block.IsNull()) {
                SyncZODEBlock(*this, block, block_hash, block_height, fUpdate, /*connected=*/false);
            }
            result.last_scanned_block = block_hash;
            result.last_scanned_height = block_height;
        } else {
            // The block's data is missing (pruned): the rescan cannot vouch
            // for it, but goes on.
            result.last_failed_block = block_hash;
            result.status = ScanResult::FAILURE;
            next_block = chain().findNextBlock(block_hash, block_height,
                                               interfaces::FoundBlock().hash(next_block_hash), &reorg);
        }
        if (max_height && block_height >= *max_height) break;
        if (!next_block || reorg) {
            // No next block: the tip was reached, or the chain moved away.
            if (reorg) result.status = ScanResult::FAILURE;
            break;
        }

        block_hash = next_block_hash;
        ++block_height;
        progress_current = chain().guessVerificationProgress(block_hash);

        // The tip may have moved while scanning; widen the progress span.
        uint256 new_tip;
        int new_tip_height;
        {
            LOCK(cs_wallet);
            new_tip = m_last_block_processed;
            new_tip_height = m_last_block_processed_height;
        }
        if (!max_height && new_tip != tip_hash) {
            tip_hash = new_tip;
            progress_end = chain().guessVerificationProgress(tip_hash);
            end_height = new_tip_height;
        }
    }
    ShowProgress(title, 100);
    if (block_height && aborted) {
        WalletLogPrintf("Rescan aborted at block %d. Progress=%f\n", block_height, progress_current);
        result.status = ScanResult::USER_ABORT;
    } else if (block_height && interrupted) {
        WalletLogPrintf("Rescan interrupted by shutdown request at block %d. Progress=%f\n", block_height,
                        progress_current);
        result.status = ScanResult::USER_ABORT;
    } else {
        WalletLogPrintf("Rescan completed in %15dms\n", GetTimeMillis() - start_time);
    }
    return result;
}

int64_t CWallet::RescanFromTime(int64_t startTime, const WalletRescanReserver& reserver, bool update)
{
    // Find the first block whose chain-maximum time could hold a
    // transaction of startTime or later.
    uint256 start_block;
    int start_height = 0;
    const bool found = chain().findFirstBlockWithTimeAndHeight(
        startTime - TIMESTAMP_WINDOW, 0, interfaces::FoundBlock().hash(start_block).height(start_height));
    {
        LOCK(cs_wallet);
        WalletLogPrintf("%s: Rescanning last %i blocks\n", __func__,
                        found ? m_last_block_processed_height - start_height + 1 : 0);
    }
    if (!found) return startTime;

    const ScanResult result = ScanForWalletTransactions(start_block, start_height, {}, reserver, update);
    if (result.status == ScanResult::FAILURE) {
        int64_t time_max = 0;
        CHECK_NONFATAL(chain().findBlock(result.last_failed_block, interfaces::FoundBlock().maxTime(time_max)));
        return time_max + TIMESTAMP_WINDOW + 1;
    }
    return startTime;
}

// --- WalletRescanReserver ---------------------------------------------------

bool WalletRescanReserver::reserve()
{
    assert(!m_could_reserve);
    if (m_wallet.fScanningWallet.exchange(true)) return false;
    m_wallet.m_scanning_start = GetTimeMillis();
    m_wallet.m_scanning_progress = 0;
    m_could_reserve = true;
    return true;
}

bool WalletRescanReserver::isReserved() const
{
    return m_could_reserve && m_wallet.fScanningWallet;
}

WalletRescanReserver::~WalletRescanReserver()
{
    if (m_could_reserve) m_wallet.fScanningWallet = false;
}
