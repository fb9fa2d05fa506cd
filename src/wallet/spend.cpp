// Spendable coins, coin locks, coin grouping and the selection driver.
#include <wallet/spend.h>

#include <amount.h>
#include <interfaces/chain.h>
#include <policy/policy.h>
#include <random.h>
#include <script/sign.h>
#include <util/moneystr.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/transaction.h>
#include <wallet/txsize.h>
#include <wallet/wallet.h>
#include <zode/zode_wallet.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

COutput::COutput(const CWalletTx* tx_in, int i_in, int nDepth_in, bool fSpendable_in, bool fSolvable_in,
                 bool fSafe_in, bool use_max_sig_in)
    : COutput(tx_in, i_in, nDepth_in, fSpendable_in, fSolvable_in, fSafe_in, use_max_sig_in,
              fSpendable_in ? CalculateMaximumSignedInputSize(tx_in->tx->vout[i_in], tx_in->pwallet, use_max_sig_in)
                            : -1)
{
}

COutput::COutput(const CWalletTx* tx_in, int i_in, int nDepth_in, bool fSpendable_in, bool fSolvable_in,
                 bool fSafe_in, bool use_max_sig_in, int input_bytes)
    : tx(tx_in), i(i_in), nDepth(nDepth_in), nInputBytes(input_bytes), fSpendable(fSpendable_in),
      fSolvable(fSolvable_in), use_max_sig(use_max_sig_in), fSafe(fSafe_in)
{
}

std::string COutput::ToString() const
{
    return strprintf("COutput(%s, %d, %d) [%s]", tx->GetHash().ToString(), i, nDepth,
                     FormatMoney(tx->tx->vout[i].nValue));
}

int COutputCoin::GetDepth() const
{
    return IsZODE() ? GetMWOutput().nDepth : GetOutput().nDepth;
}

CAmount COutputCoin::GetValue() const
{
    if (IsZODE()) return GetMWOutput().coin.amount;
    const COutput& out = GetOutput();
    return out.tx->tx->vout[out.i].nValue;
}

DestinationAddr COutputCoin::GetAddress() const
{
    if (IsZODE()) return DestinationAddr(GetMWOutput().address);
    const COutput& out = GetOutput();
    return DestinationAddr(out.tx->tx->vout[out.i].scriptPubKey);
}

bool COutputCoin::GetDestination(CTxDestination& dest) const
{
    if (IsZODE()) {
        dest = GetMWOutput().address;
        return true;
    }
    const COutput& out = GetOutput();
    return ExtractDestination(out.tx->tx->vout[out.i].scriptPubKey, dest);
}

OutputIndex COutputCoin::GetIndex() const
{
    if (IsZODE()) return GetMWOutput().coin.output_id;
    const COutput& out = GetOutput();
    return COutPoint(out.tx->GetHash(), static_cast<uint32_t>(out.i));
}

const CWalletTx* COutputCoin::GetWalletTx() const
{
    return IsZODE() ? GetMWOutput().wtx : GetOutput().tx;
}

CInputCoin COutputCoin::GetInputCoin() const
{
    if (IsZODE()) {
        const auto& output = std::get<std::shared_ptr<const MWOutput>>(m_output);
        return CInputCoin(std::shared_ptr<const mw::Coin>(output, &output->coin));
    }
    const COutput& out = GetOutput();
    return CInputCoin(out.tx->tx, static_cast<unsigned int>(out.i), out.nInputBytes);
}

namespace {

// What the listing needs to know about spending a transparent output: whether
// the wallet can solve its script, and the signed size of an input spending
// it (-1 when it cannot be signed). Both come from signing the script with
// placeholder signatures through the wallet's solving provider, once:
// IsSolvable and CalculateMaximumSignedInputSize would each sign it again,
// for every coin of every listing.
struct Solved {
    bool solvable{false};
    int input_bytes{-1};
};

Solved SolveOutput(const CWallet& wallet, const CTxOut& txout)
{
    Solved solved;
    const std::unique_ptr<SigningProvider> provider =
        wallet.GetSolvingProvider(DestinationAddr(txout.scriptPubKey));
    if (!provider) return solved;
    SignatureData sigdata;
    solved.solvable = ProduceSignature(*provider, DUMMY_SIGNATURE_CREATOR, txout.scriptPubKey, sigdata);
    if (solved.solvable) {
        CTxIn input{COutPoint()};
        UpdateInput(input, sigdata);
        solved.input_bytes = GetVirtualTransactionInputSize(input, 0, 0);
    }
    return solved;
}

// The listing facts of transparent output `n` of `wtx`, as noted so far.
CWalletTx::ListingFacts& NotedFactsOf(const CWallet& wallet, const CWalletTx& wtx, uint32_t n)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (wtx.m_listing_facts.size() != wtx.tx->vout.size()) {
        wtx.m_listing_facts.assign(wtx.tx->vout.size(), CWalletTx::ListingFacts{});
        wallet.m_listing_facts_made = true;
    }
    return wtx.m_listing_facts[n];
}

// The listing facts of transparent output `n` of `wtx`, filled as far as
// `need_solved` asks.
const CWalletTx::ListingFacts& FactsOf(const CWallet& wallet, const CWalletTx& wtx, uint32_t n, bool need_solved)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    CWalletTx::ListingFacts& facts = NotedFactsOf(wallet, wtx, n);
    if (!facts.mine) facts.mine = wallet.IsMine(DestinationAddr(wtx.tx->vout[n].scriptPubKey));
    if (need_solved && !facts.solved) {
        const Solved solved = SolveOutput(wallet, wtx.tx->vout[n]);
        facts.solvable = solved.solvable;
        facts.input_bytes = solved.input_bytes;
        facts.solved = true;
    }
    return facts;
}

// An unconfirmed replacement, or a transaction already replaced, may vanish
// from the memory pool at any moment: automatic selection leaves it alone.
bool IsSafeToSpend(const CWallet& wallet, const CWalletTx& wtx, int depth, std::set<uint256>& trusted_parents)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    if (!wallet.IsTrusted(wtx, trusted_parents)) return false;
    if (depth == 0 && (wtx.mapValue.count("replaces_txid") || wtx.mapValue.count("replaced_by_txid"))) return false;
    return true;
}

}  // namespace

void CWallet::AvailableCoins(std::vector<COutputCoin>& vCoins, bool fOnlySafe, const CCoinControl* coinControl,
                             const CAmount& nMinimumAmount, const CAmount& nMaximumAmount,
                             const CAmount& nMinimumSumAmount, const uint64_t nMaximumCount) const
{
    AssertLockHeld(cs_wallet);

    vCoins.clear();
    CAmount nTotal = 0;
    // A coin control that avoids address reuse only matters in a wallet
    // that marks used addresses.
    const bool allow_used_addresses =
        !IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE) || (coinControl && !coinControl->m_avoid_address_reuse);
    const int min_depth = coinControl ? coinControl->m_min_depth : DEFAULT_MIN_DEPTH;
    const int max_depth = coinControl ? coinControl->m_max_depth : DEFAULT_MAX_DEPTH;

    // Every test below only leaves coins out, so their order does not change
    // the list; it does decide what a send costs. A wallet that has sent for
    // a long time holds mostly transactions whose outputs are all spent or
    // foreign: the cheap tests come first, and the transaction's finality
    // and trust (which ask the chain, and its parents) are asked only once
    // one of its outputs is a coin in every other respect. A transaction
    // found to hold nothing that could ever be listed again (its outputs
    // spent or not the wallet's) is remembered as such until it is marked
    // dirty, and leaves the index the listing walks (m_listable).
    if (m_listable_stale || m_listable_map_size != mapWallet.size()) {
        m_listable.clear();
        m_listable_added.clear();
        for (const auto& [wtxid, wtx] : mapWallet) {
            if (!wtx.m_nothing_to_list) m_listable.emplace_back(wtxid, &wtx);
        }
        m_listable_map_size = mapWallet.size();
        m_listable_stale = false;
    } else if (!m_listable_added.empty()) {
        const auto by_id = [](const ListableEntry& a, const ListableEntry& b) {
            return WalletIdLess{}(a.first, b.first);
        };
        std::sort(m_listable_added.begin(), m_listable_added.end(), by_id);
        const size_t merged = m_listable.size();
        m_listable.insert(m_listable.end(), m_listable_added.begin(), m_listable_added.end());
        std::inplace_merge(m_listable.begin(), m_listable.begin() + merged, m_listable.end(), by_id);
        m_listable_added.clear();
    }
    std::set<uint256> trusted_parents;
    // Most transactions that may hold a coin hold one.
    vCoins.reserve(m_listable.size());
    std::vector<CTxOutput> outputs;
    // Records found to hold nothing leave the index as the walk passes them:
    // the first `kept` entries are those it keeps; an early end keeps the
    // ones it did not reach.
    size_t kept = 0, pos = 0;
    struct Compaction {
        std::vector<ListableEntry>& index;
        const size_t& kept;
        const size_t& pos;
        ~Compaction() { index.erase(index.begin() + kept, index.begin() + std::min(pos + 1, index.size())); }
    } compaction{m_listable, kept, pos};
    // Each record is a chain of objects apart in memory (the record, its
    // transaction, that one's inputs and outputs); the walk would wait for
    // memory at each. The records some steps ahead are asked for meanwhile,
    // link by link: the record, then its transaction, then the arrays the
    // tests below read.
    constexpr size_t RECORD_AHEAD = 8, TX_AHEAD = 4, ARRAYS_AHEAD = 2;
    for (; pos < m_listable.size(); ++pos) {
        if (pos + RECORD_AHEAD < m_listable.size()) {
            const CWalletTx* ahead = m_listable[pos + RECORD_AHEAD].second;
            __builtin_prefetch(&ahead->tx);
            __builtin_prefetch(&ahead->zode_wtx_info);
            __builtin_prefetch(&ahead->m_amounts[CWalletTx::DEBIT]);
        }
        if (pos + TX_AHEAD < m_listable.size()) {
            const CWalletTx* ahead = m_listable[pos + TX_AHEAD].second;
            __builtin_prefetch(ahead->tx.get());
            __builtin_prefetch(ahead->m_listing_facts.data());
        }
        if (pos + ARRAYS_AHEAD < m_listable.size()) {
            const CTransaction& ahead = *m_listable[pos + ARRAYS_AHEAD].second->tx;
            __builtin_prefetch(ahead.vin.data());
            __builtin_prefetch(ahead.vout.data());
        }
        const CWalletTx& wtx = *m_listable[pos].second;
        if (wtx.m_nothing_to_list) continue;
        m_listable[kept++] = m_listable[pos];
        if (wtx.GetBlocksToMaturity() > 0) continue;

        const int nDepth = wtx.GetDepthInMainChain();
        if (nDepth < 0) continue;
        // An unconfirmed transaction outside the memory pool will not
        // confirm as it stands, own ones included.
        if (nDepth == 0 && !wtx.InMempool()) continue;
        if (nDepth < min_depth || nDepth > max_depth) continue;

        // Decided for the transaction at its first candidate coin.
        std::optional<bool> tx_usable;
        bool safeTx = false;
        bool from_me = false;
        // Whether every output so far was left out for good: spent, or
        // (transparent) worth nothing or not the wallet's.
        bool nothing_to_list = true;

        wtx.GetOutputs(outputs);
        for (const CTxOutput& out : outputs) {
            const OutputIndex& index = out.GetIndex();
            if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
                // Most outputs a listing looks at are spent by nothing: noted
                // once, the search of the spend index is not made again.
                CWalletTx::ListingFacts& facts = NotedFactsOf(*this, wtx, outpoint->n);
                if (!facts.unspent) {
                    if (mapTxSpends.count(index) == 0) {
                        facts.unspent = true;
                    } else if (IsSpent(index)) {
                        continue;
                    }
                }
            } else if (IsSpent(index)) {
                continue;
            }
            if (!out.IsZODE()) {
                const CTxOut& txout = out.GetTxOut();
                if (txout.nValue <= 0 || FactsOf(*this, wtx, std::get<COutPoint>(index).n, false).mine == ISMINE_NO) {
                    continue;
                }
            }
            nothing_to_list = false;

            if (coinControl) {
                if (coinControl->fPegIn && out.IsZODE()) continue;
                if (coinControl->fPegOut && !out.IsZODE()) continue;
                if (!coinControl->m_add_inputs && !coinControl->IsSelected(index)) continue;
            }

            if (coinControl && coinControl->HasSelected() && !coinControl->fAllowOtherInputs &&
                !coinControl->IsSelected(index)) {
                continue;
            }
            if (IsLockedCoin(index)) continue;

            // An extension-block output's value and ownership are its coin
            // record's: copied once, into the listed coin it may become.
            std::shared_ptr<MWOutput> mw_output;
            if (out.IsZODE()) {
                mw_output = std::make_shared<MWOutput>();
                mw_output->wtx = &wtx;
                mw_output->nDepth = nDepth;
            }
            const bool have_coin = mw_output && GetMWWallet()->GetCoin(out.ToZODE(), mw_output->coin);
            const mw::Coin* const coin = have_coin ? &mw_output->coin : nullptr;
            const CAmount value = out.IsZODE() ? (have_coin ? coin->amount : 0) : out.GetTxOut().nValue;
            // An output worth nothing (a coinbase of a block without fees)
            // pays for nothing: it is no coin to list or select.
            if (value <= 0) continue;
            if (value < nMinimumAmount || value > nMaximumAmount) continue;

            const isminetype mine =
                out.IsZODE() ? (have_coin && coin->IsMine() ? ISMINE_SPENDABLE : ISMINE_NO)
                             : *FactsOf(*this, wtx, std::get<COutPoint>(index).n, false).mine;
            if (mine == ISMINE_NO) continue;
            if (!allow_used_addresses && IsSpentKey(out)) continue;

            if (!tx_usable) {
                // Blocks take final transactions only, and what was final
                // stays final: only an unconfirmed one asks the chain.
                tx_usable = nDepth > 0 || chain().checkFinalTx(*wtx.tx);
                if (*tx_usable) {
                    safeTx = IsSafeToSpend(*this, wtx, nDepth, trusted_parents);
                    if (fOnlySafe && !safeTx) tx_usable = false;
                    // Noted for grouping, which would ask again per coin.
                    from_me = wtx.GetDebit(ISMINE_ALL) > 0;
                }
            }
            if (!*tx_usable) break;

            if (out.IsZODE()) {
                // A coin without the wallet's own record is not ours to
                // spend, whatever the ownership cache says.
                if (!have_coin || coin->address_index == mw::UNKNOWN_INDEX) continue;
                if (!GetMWWallet()->GetStealthAddress(*coin, mw_output->address)) continue;
                vCoins.emplace_back(std::shared_ptr<const MWOutput>(std::move(mw_output)));
            } else {
                const auto& op = std::get<COutPoint>(index);
                const CWalletTx::ListingFacts& facts = FactsOf(*this, wtx, op.n, true);
                const bool spendable = (mine & ISMINE_SPENDABLE) != ISMINE_NO ||
                                       (coinControl && (mine & ISMINE_WATCH_ONLY) != ISMINE_NO && facts.solvable &&
                                        coinControl->fAllowWatchOnly);
                const bool use_max_sig = coinControl && coinControl->fAllowWatchOnly;
                int input_bytes = -1;
                if (spendable) {
                    // Signatures of the largest size take a signing of their own.
                    input_bytes = use_max_sig ? CalculateMaximumSignedInputSize(out.GetTxOut(), this, true)
                                              : facts.input_bytes;
                }
                vCoins.emplace_back(COutput(&wtx, static_cast<int>(op.n), nDepth, spendable, facts.solvable,
                                            safeTx, use_max_sig, input_bytes));
            }
            vCoins.back().SetFromMe(from_me);

            if (nMinimumSumAmount != MAX_MONEY) {
                nTotal += value;
                if (nTotal >= nMinimumSumAmount) return;
            }
            if (nMaximumCount > 0 && vCoins.size() >= nMaximumCount) return;
        }
        if (nothing_to_list) {
            wtx.m_nothing_to_list = true;
            --kept;
        }
    }
}

CAmount CWallet::GetAvailableBalance(const CCoinControl* coinControl) const
{
    LOCK(cs_wallet);

    CAmount balance = 0;
    std::vector<COutputCoin> vCoins;
    AvailableCoins(vCoins, true, coinControl, 1, MAX_MONEY, MAX_MONEY, 0);
    for (const COutputCoin& coin : vCoins) {
        if (coin.IsSpendable()) balance += coin.GetValue();
    }
    return balance;
}

std::map<CTxDestination, std::vector<COutputCoin>> CWallet::ListCoins() const
{
    AssertLockHeld(cs_wallet);

    std::map<CTxDestination, std::vector<COutputCoin>> result;
    std::vector<COutputCoin> available;
    AvailableCoins(available, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 0);

    auto add_by_origin = [&](const CWalletTx& wtx, const OutputIndex& index, COutputCoin coin)
                             EXCLUSIVE_LOCKS_REQUIRED(cs_wallet) {
        CTxDestination address;
        if (ExtractOutputDestination(FindNonChangeParentOutput(*wtx.tx, index), address)) {
            result[address].emplace_back(std::move(coin));
        }
    };

    const bool no_private_keys = IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    for (const COutputCoin& coin : available) {
        if (!coin.IsZODE() && !coin.IsSpendable() && !(no_private_keys && coin.IsSolvable())) continue;
        add_by_origin(*coin.GetWalletTx(), coin.GetIndex(), coin);
    }

    std::vector<OutputIndex> locked;
    ListLockedCoins(locked);
    const isminefilter filter =
        (GetLegacyScriptPubKeyMan() && no_private_keys) ? ISMINE_WATCH_ONLY : ISMINE_SPENDABLE;
    for (const OutputIndex& index : locked) {
        const CWalletTx* wtx = FindWalletTx(index);
        if (!wtx) continue;
        const int depth = wtx->GetDepthInMainChain();
        if (depth < 0) continue;

        const CTxOutput output = wtx->tx->GetOutput(index);
        if (IsMine(output) != filter) continue;

        if (output.IsZODE()) {
            mw::Coin coin;
            if (!GetMWWallet()->GetCoin(output.ToZODE(), coin) || coin.address_index == mw::UNKNOWN_INDEX ||
                !coin.HasSpendKey()) {
                continue;
            }
            StealthAddress address;
            GetMWWallet()->GetStealthAddress(coin, address);
            add_by_origin(*wtx, index, COutputCoin(MWOutput{coin, depth, address, wtx}));
        } else {
            const auto& op = std::get<COutPoint>(index);
            if (op.n >= wtx->tx->vout.size()) continue;
            add_by_origin(*wtx, index,
                          COutputCoin(COutput(wtx, static_cast<int>(op.n), depth, /*fSpendable=*/true,
                                              /*fSolvable=*/true, /*fSafe=*/false)));
        }
    }
    return result;
}

void CWallet::LockCoin(const OutputIndex& output)
{
    AssertLockHeld(cs_wallet);
    setLockedCoins.insert(output);
}

void CWallet::UnlockCoin(const OutputIndex& output)
{
    AssertLockHeld(cs_wallet);
    setLockedCoins.erase(output);
}

void CWallet::UnlockAllCoins()
{
    AssertLockHeld(cs_wallet);
    setLockedCoins.clear();
}

bool CWallet::IsLockedCoin(const OutputIndex& output) const
{
    AssertLockHeld(cs_wallet);
    return setLockedCoins.count(output) > 0;
}

void CWallet::ListLockedCoins(std::vector<OutputIndex>& vOutpts) const
{
    AssertLockHeld(cs_wallet);
    vOutpts.insert(vOutpts.end(), setLockedCoins.begin(), setLockedCoins.end());
}

namespace {

// A key that orders destinations as their own comparison does wherever two
// keys differ: the alternative, then the leading bytes of a hash or of a
// stealth address's scan key (compared byte by byte, first byte first). Equal
// keys leave the order to the destinations themselves.
class DestinationOrderKey : public boost::static_visitor<uint64_t>
{
public:
    explicit DestinationOrderKey(const CTxDestination& dest) : m_which(static_cast<uint64_t>(dest.which())) {}

    uint64_t operator()(const PKHash& hash) const { return Leading(hash.data()); }
    uint64_t operator()(const ScriptHash& hash) const { return Leading(hash.data()); }
    uint64_t operator()(const WitnessV0KeyHash& hash) const { return Leading(hash.data()); }
    uint64_t operator()(const WitnessV0ScriptHash& hash) const { return Leading(hash.data()); }
    uint64_t operator()(const StealthAddress& address) const { return Leading(address.GetScanPubKey().data()); }
    template <typename Other>
    uint64_t operator()(const Other&) const
    {
        return m_which << 56;
    }

private:
    // The alternative in the top byte, then seven bytes of the value.
    uint64_t Leading(const unsigned char* bytes) const
    {
        uint64_t key = m_which;
        for (int i = 0; i < 7; ++i) key = (key << 8) | bytes[i];
        return key;
    }

    const uint64_t m_which;
};

uint64_t OrderKeyOf(const CTxDestination& dest)
{
    return boost::apply_visitor(DestinationOrderKey(dest), dest);
}

// A transparent coin's selection input and destination are read from its
// record, the record's transaction and that one's outputs: three objects
// apart in memory, each a wait. Grouping reads the coins in an order it
// knows beforehand; while it reads one, the coins some steps ahead in that
// order are asked for link by link (`coin_at(k)` is the k-th coin of the
// order, `count` their number).
template <typename CoinAt>
void PrefetchCoinsAhead(size_t pos, size_t count, const CoinAt& coin_at)
{
    constexpr size_t RECORD_AHEAD = 12, TX_AHEAD = 6, OUTPUTS_AHEAD = 3;
    if (pos + RECORD_AHEAD < count) {
        const COutputCoin& coin = coin_at(pos + RECORD_AHEAD);
        if (!coin.IsZODE()) __builtin_prefetch(&coin.GetOutput().tx->tx);
    }
    if (pos + TX_AHEAD < count) {
        const COutputCoin& coin = coin_at(pos + TX_AHEAD);
        if (!coin.IsZODE()) __builtin_prefetch(coin.GetOutput().tx->tx.get());
    }
    if (pos + OUTPUTS_AHEAD < count) {
        const COutputCoin& coin = coin_at(pos + OUTPUTS_AHEAD);
        if (!coin.IsZODE()) __builtin_prefetch(coin.GetOutput().tx->tx->vout.data() + coin.GetOutput().i);
    }
}

// What grouping puts beside a listed coin: its depth and what its
// transaction's standing in the memory pool and origin say.
struct GroupingFacts {
    const COutputCoin* output;
    int depth;
    bool from_me;
    size_t ancestors;
    size_t descendants;
};

// GroupOutputs over the coins `outputs` points to, in that order: the
// selection driver drops preset inputs and shuffles without copying the
// coins themselves.
//
// With single_coin unset, the coins of one destination form groups of up to
// OUTPUT_GROUP_MAX_ENTRIES in the order they come. A group that fills is
// closed when the next coin of its destination comes, and takes its place
// among the coins without a destination (each a group of its own) by that
// coin's position; the open groups follow, in destination order. The
// destinations are ordered by sorting positions on a 64-bit key first, so a
// wallet of many addresses pays a comparison of whole destinations only
// where keys are equal.
std::vector<OutputGroup> GroupOutputsOf(const CWallet& wallet, const std::vector<const COutputCoin*>& outputs,
                                        bool single_coin, size_t max_ancestors)
{
    std::vector<GroupingFacts> facts;
    facts.reserve(outputs.size());
    // The listing puts the coins of one transaction next to each other: what
    // grouping asks about their transaction (its chain in the memory pool,
    // whether the wallet funded it) is asked once for all of them.
    const CWalletTx* asked_about = nullptr;
    size_t ancestors = 0, descendants = 0;
    bool from_me = false;
    for (const COutputCoin* output : outputs) {
        if (!output->IsSpendable()) continue;
        const CWalletTx* wtx = output->GetWalletTx();
        const int depth = output->GetDepth();
        if (wtx != asked_about) {
            // A confirmed transaction has no chain in the memory pool.
            ancestors = descendants = 0;
            if (depth == 0) wallet.chain().getTransactionAncestry(wtx->GetHash(), ancestors, descendants);
            from_me = output->FromMe() ? *output->FromMe() : wtx->GetDebit(ISMINE_ALL) > 0;
            asked_about = wtx;
        }
        facts.push_back({output, depth, from_me, ancestors, descendants});
    }

    std::vector<OutputGroup> groups;
    groups.reserve(facts.size());
    auto add_to = [](OutputGroup& group, const GroupingFacts& coin) {
        group.Insert(coin.output->GetInputCoin(), coin.depth, coin.from_me, coin.ancestors, coin.descendants);
    };
    const auto fact_at = [&](size_t k) -> const COutputCoin& { return *facts[k].output; };
    if (single_coin) {
        for (size_t pos = 0; pos < facts.size(); ++pos) {
            PrefetchCoinsAhead(pos, facts.size(), fact_at);
            add_to(groups.emplace_back(), facts[pos]);
        }
        return groups;
    }

    // Each coin's place in destination order: its key, then (only among
    // coins of equal keys, which are mostly coins of one destination) its
    // destination; coins of one destination keep their order.
    std::vector<std::pair<uint64_t, uint32_t>> order;
    order.reserve(facts.size());
    // The groups that take their place by position: coins without a
    // destination, and groups that filled.
    std::vector<std::pair<uint32_t, OutputGroup>> placed;
    CTxDestination dest;
    for (uint32_t pos = 0; pos < facts.size(); ++pos) {
        PrefetchCoinsAhead(pos, facts.size(), fact_at);
        if (facts[pos].output->GetDestination(dest)) {
            order.emplace_back(OrderKeyOf(dest), pos);
        } else {
            add_to(placed.emplace_back(pos, OutputGroup{}).second, facts[pos]);
        }
    }
    std::sort(order.begin(), order.end());

    // The coins of one destination, in their order, make its groups. The
    // groups are made where they stay (`groups` holds room for one per
    // coin); those placed by position go before them.
    auto group_destination = [&](auto first, auto last) {
        OutputGroup& group = groups.emplace_back();
        for (auto it = first; it != last; ++it) {
            if (group.m_outputs.size() >= OUTPUT_GROUP_MAX_ENTRIES) {
                placed.emplace_back(*it, std::move(group));
                group = OutputGroup{};
            }
            add_to(group, facts[*it]);
        }
        // The rest of an address whose outputs filled a group already:
        // spending it alone would leave that address partly spent, so the
        // filters treat it as if its chain were near the limit.
        if (static_cast<size_t>(last - first) > OUTPUT_GROUP_MAX_ENTRIES) group.m_ancestors = max_ancestors - 1;
    };
    std::vector<std::pair<CTxDestination, uint32_t>> tied;
    std::vector<uint32_t> positions;
    const auto ordered_at = [&](size_t k) -> const COutputCoin& { return *facts[order[k].second].output; };
    for (size_t run = 0; run < order.size();) {
        PrefetchCoinsAhead(run, order.size(), ordered_at);
        size_t end = run + 1;
        while (end < order.size() && order[end].first == order[run].first) ++end;
        if (end - run == 1) {
            const uint32_t pos = order[run].second;
            group_destination(&pos, &pos + 1);
            run = end;
            continue;
        }
        tied.clear();
        for (size_t i = run; i < end; ++i) {
            facts[order[i].second].output->GetDestination(dest);
            tied.emplace_back(dest, order[i].second);
        }
        std::stable_sort(tied.begin(), tied.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t first = 0; first < tied.size();) {
            size_t last = first + 1;
            while (last < tied.size() && tied[last].first == tied[first].first) ++last;
            positions.clear();
            for (size_t i = first; i < last; ++i) positions.push_back(tied[i].second);
            group_destination(positions.begin(), positions.end());
            first = last;
        }
        run = end;
    }
    if (placed.empty()) return groups;
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OutputGroup> result;
    result.reserve(placed.size() + groups.size());
    for (auto& [pos, group] : placed) result.push_back(std::move(group));
    for (OutputGroup& group : groups) result.push_back(std::move(group));
    return result;
}

}  // namespace

bool OneCoinGroupsAreByDestination(const std::vector<OutputGroup>& groups)
{
    // A hash of what decides each coin's destination, the two layers apart;
    // equal hashes answer no without a closer look.
    std::vector<uint64_t> keys;
    keys.reserve(groups.size());
    for (const OutputGroup& group : groups) {
        if (group.m_outputs.size() != 1) return false;
        const CInputCoin& coin = group.m_outputs.front();
        uint64_t key;
        if (const CTxOut* txout = std::get_if<CTxOut>(&coin.m_output)) {
            const CScript& script = txout->scriptPubKey;
            // A key pays to its own script and to its hash's: one destination.
            const bool pay_to_key = (script.size() == CPubKey::COMPRESSED_SIZE + 2 ||
                                     script.size() == CPubKey::SIZE + 2) &&
                                    script.back() == OP_CHECKSIG;
            if (pay_to_key) return false;
            key = std::hash<std::string_view>{}(
                      std::string_view(reinterpret_cast<const char*>(script.data()), script.size())) << 1;
        } else {
            const mw::Coin& mw_coin = *std::get<std::shared_ptr<const mw::Coin>>(coin.m_output);
            key = (uint64_t{mw_coin.address_index} << 1) | 1;
        }
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

std::vector<OutputGroup> CWallet::GroupOutputs(const std::vector<COutputCoin>& outputs, bool single_coin,
                                               const size_t max_ancestors) const
{
    return GroupOutputsOf(*this, PointersTo(outputs), single_coin, max_ancestors);
}

namespace {

// The groups `groups` points to that pass the filter and the preference,
// in their order.
std::vector<OutputGroup*> EligibleGroups(const std::vector<OutputGroup*>& groups,
                                         const CoinEligibilityFilter& eligibility_filter,
                                         InputPreference input_preference)
{
    std::vector<OutputGroup*> eligible;
    eligible.reserve(groups.size());
    for (OutputGroup* group : groups) {
        if (group->EligibleForSpending(eligibility_filter, input_preference)) eligible.push_back(group);
    }
    return eligible;
}

// One search over the groups `eligible` points to: branch and bound on
// fee-adjusted values, or the knapsack on plain values. Branch and bound
// sets the fees of the groups it searches; nothing else of them changes.
// Whether a search finds coins depends on its groups alone (the knapsack's
// draws only choose among the sets it may find).
bool SearchGroups(const CAmount& nTargetValue, const std::vector<OutputGroup*>& eligible,
                  std::set<CInputCoin>& setCoinsRet, CAmount& nValueRet,
                  const CoinSelectionParams& coin_selection_params, bool& bnb_used)
{
    setCoinsRet.clear();
    nValueRet = 0;

    std::vector<const OutputGroup*> utxo_pool;
    utxo_pool.reserve(eligible.size());
    if (coin_selection_params.use_bnb) {
        // Change costs its output now and its input later.
        const CAmount cost_of_change =
            coin_selection_params.m_discard_feerate.GetTotalFee(coin_selection_params.change_spend_size, 0) +
            coin_selection_params.m_effective_feerate.GetTotalFee(coin_selection_params.change_output_size,
                                                                  coin_selection_params.zode_change_output_weight);

        // When the recipients pay the fee, inputs cost the sender nothing.
        const CFeeRate input_feerate = coin_selection_params.m_subtract_fee_outputs
                                           ? CFeeRate(0)
                                           : coin_selection_params.m_effective_feerate;
        // The positive parts of groups holding a coin not worth its fee.
        std::deque<OutputGroup> positive_parts;
        for (OutputGroup* group : eligible) {
            group->SetFees(input_feerate, coin_selection_params.m_long_term_feerate);
            const bool all_positive = std::all_of(group->m_outputs.begin(), group->m_outputs.end(),
                                                  [](const CInputCoin& coin) { return coin.effective_value > 0; });
            const OutputGroup* pos_group = group;
            if (!all_positive) pos_group = &positive_parts.emplace_back(group->GetPositiveOnlyGroup());
            if (pos_group->effective_value > 0) utxo_pool.push_back(pos_group);
        }

        const CAmount not_input_fees = coin_selection_params.m_effective_feerate.GetTotalFee(
            coin_selection_params.tx_noinputs_size, coin_selection_params.zode_nochange_weight);
        bnb_used = true;
        return SelectCoinsBnB(utxo_pool, nTargetValue, cost_of_change, setCoinsRet, nValueRet, not_input_fees);
    }

    utxo_pool.assign(eligible.begin(), eligible.end());
    bnb_used = false;
    FastRandomContext rng;
    return KnapsackSolver(nTargetValue, utxo_pool, setCoinsRet, nValueRet, rng);
}

}  // namespace

bool CWallet::SelectCoinsMinConf(const CAmount& nTargetValue, const CoinEligibilityFilter& eligibility_filter,
                                 std::vector<OutputGroup> groups, std::set<CInputCoin>& setCoinsRet,
                                 CAmount& nValueRet, const CoinSelectionParams& coin_selection_params,
                                 bool& bnb_used) const
{
    return SearchGroups(nTargetValue,
                        EligibleGroups(PointersTo(groups), eligibility_filter, coin_selection_params.input_preference),
                        setCoinsRet, nValueRet, coin_selection_params, bnb_used);
}

bool CWallet::SelectCoins(const std::vector<COutputCoin>& vAvailableCoins, const CAmount& nTargetValue,
                          std::set<CInputCoin>& setCoinsRet, CAmount& nValueRet, const CCoinControl& coin_control,
                          CoinSelectionParams& coin_selection_params, bool& bnb_used,
                          std::optional<std::vector<OutputGroup>>* groups) const
{
    AssertLockHeld(cs_wallet);

    CAmount value_to_select = nTargetValue;
    bnb_used = false;

    // The sender chose the inputs: spend exactly those, no search.
    if (coin_control.HasSelected() && !coin_control.fAllowOtherInputs) {
        for (const COutputCoin& out : vAvailableCoins) {
            if (!out.IsSpendable()) continue;
            nValueRet += out.GetValue();
            setCoinsRet.insert(out.GetInputCoin());
        }
        return nValueRet >= nTargetValue;
    }

    // Outputs the sender chose must be spent; others may be added.
    std::set<CInputCoin> setPresetCoins;
    CAmount nValueFromPresetInputs = 0;
    std::vector<OutputIndex> vPresetInputs;
    coin_control.ListSelected(vPresetInputs);
    for (const OutputIndex& index : vPresetInputs) {
        std::optional<CInputCoin> coin;
        if (const mw::Hash* output_id = std::get_if<mw::Hash>(&index)) {
            mw::Coin mw_coin;
            if (!GetMWWallet()->GetCoin(*output_id, mw_coin) || mw_coin.address_index == mw::UNKNOWN_INDEX) {
                return false;
            }
            // Extension-block inputs pay by weight, not here.
            coin.emplace(mw_coin);
        } else {
            const COutPoint& outpoint = std::get<COutPoint>(index);
            const auto it = mapWallet.find(outpoint.hash);
            if (it == mapWallet.end() || outpoint.n >= it->second.tx->vout.size()) return false;
            const CWalletTx& wtx = it->second;
            const int input_bytes = CalculateMaximumSignedInputSize(wtx.tx->vout[outpoint.n], wtx.pwallet, false);
            if (input_bytes < 1) return false;
            coin.emplace(wtx.tx, outpoint.n, input_bytes);
            // The fee at an absurd rate may exceed the amount by more than
            // 64 bits hold: held at the limit, such a coin still only
            // raises what is left to select.
            coin->effective_value = HeldInRange(
                CAmountSum{coin->GetAmount()} -
                coin_selection_params.m_effective_feerate.GetFee(static_cast<size_t>(input_bytes)));
        }
        value_to_select = HeldInRange(CAmountSum{value_to_select} -
                                      (coin_selection_params.use_bnb ? coin->effective_value : coin->GetAmount()));
        // A preset output need not be unspent (a draft may name one that is
        // spent already): inputs worth more than MAX_MONEY make no valid
        // transaction, and two near it would overflow the total.
        if (!MoneyRange(coin->GetAmount()) || coin->GetAmount() > MAX_MONEY - nValueFromPresetInputs) return false;
        nValueFromPresetInputs += coin->GetAmount();
        setPresetCoins.insert(*coin);
    }

    unsigned int limit_ancestor_count = 0;
    unsigned int limit_descendant_count = 0;
    chain().getPackageLimits(limit_ancestor_count, limit_descendant_count);
    const size_t max_ancestors = std::max<size_t>(1, limit_ancestor_count);
    const size_t max_descendants = std::max<size_t>(1, limit_descendant_count);
    const bool fRejectLongChains =
        gArgs.GetBoolArg("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS);

    std::optional<std::vector<OutputGroup>> own_groups;
    std::optional<std::vector<OutputGroup>>& grouped = groups ? *groups : own_groups;
    if (!grouped) {
        // The coins to group, by pointer: a coin may be an extension-block
        // coin record with its keys.
        std::vector<const COutputCoin*> vCoins = PointersTo(vAvailableCoins);
        // The preset inputs are in already: keep them out of the search.
        if (coin_control.HasSelected()) {
            vCoins.erase(std::remove_if(vCoins.begin(), vCoins.end(),
                                        [&](const COutputCoin* c) {
                                            return setPresetCoins.count(c->GetInputCoin()) > 0;
                                        }),
                         vCoins.end());
        }
        // Many outputs to one address would otherwise always be grouped in
        // the same order.
        if (coin_control.m_avoid_partial_spends && vCoins.size() > OUTPUT_GROUP_MAX_ENTRIES) {
            Shuffle(vCoins.begin(), vCoins.end(), FastRandomContext());
        }
        grouped = GroupOutputsOf(*this, vCoins, !coin_control.m_avoid_partial_spends, max_ancestors);
    }
    // Each search goes over the groups where they lie: copying them would
    // cost a copy of every coin per search.
    const std::vector<OutputGroup*> group_pointers = PointersTo(*grouped);

    bool res = value_to_select <= 0;
    if (!res) {
        // Confirmed coins first; then, when the wallet allows it, its own
        // unconfirmed change along ever longer chains. A wallet whose coins
        // are all confirmed gives most filters the same groups: a search
        // that found nothing is not run again on the groups it had.
        std::optional<std::vector<OutputGroup*>> found_nothing_in;
        auto attempt = [&](const CoinEligibilityFilter& filter) {
            std::vector<OutputGroup*> eligible =
                EligibleGroups(group_pointers, filter, coin_selection_params.input_preference);
            if (found_nothing_in && eligible == *found_nothing_in) return false;
            if (SearchGroups(value_to_select, eligible, setCoinsRet, nValueRet, coin_selection_params, bnb_used)) {
                return true;
            }
            found_nothing_in = std::move(eligible);
            return false;
        };
        res = attempt(CoinEligibilityFilter(1, 6, 0)) || attempt(CoinEligibilityFilter(1, 1, 0));
        if (!res && m_spend_zero_conf_change) {
            res = attempt(CoinEligibilityFilter(0, 1, 2)) ||
                  attempt(CoinEligibilityFilter(0, 1, std::min<size_t>(4, max_ancestors / 3),
                                                std::min<size_t>(4, max_descendants / 3))) ||
                  attempt(CoinEligibilityFilter(0, 1, max_ancestors / 2, max_descendants / 2)) ||
                  attempt(CoinEligibilityFilter(0, 1, max_ancestors - 1, max_descendants - 1)) ||
                  (!fRejectLongChains && attempt(CoinEligibilityFilter(0, 1, std::numeric_limits<uint64_t>::max())));
        }
    }

    // With the coins the search found, the preset inputs may again be worth
    // more than MAX_MONEY; otherwise they count whatever the search found.
    if (nValueRet > MAX_MONEY - nValueFromPresetInputs) return false;
    setCoinsRet.insert(setPresetCoins.begin(), setPresetCoins.end());
    nValueRet += nValueFromPresetInputs;
    return res;
}
