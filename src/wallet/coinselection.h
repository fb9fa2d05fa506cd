// Coin selection: which of the wallet's spendable coins pay for a send.
//
// Coins of both layers take part. A transparent coin is an unspent CTxOut;
// an extension-block coin is one of the wallet's mw::Coins, spent inside the
// extension-block transaction, so it costs no input bytes: its fees are
// always 0 and its effective value is its whole amount. What the extension
// block does cost enters through two weights in CoinSelectionParams, priced
// by CFeeRate::GetTotalFee on top of the byte fee.
//
// Coins are selected in groups (OutputGroup), e.g. every output paid to one
// address when the sender avoids partial spends. Two solvers:
// - SelectCoinsBnB: a depth-first branch-and-bound search for a set whose
//   effective value falls in a narrow window above the target, so that the
//   transaction needs no change; of the sets it finds it keeps the one of
//   least waste;
// - KnapsackSolver: an exact single match, the sum of all small groups, or a
//   randomised subset-sum approximation, falling back to the smallest group
//   above the target; its result normally leaves change.
//
// Thread safety: the solvers and group operations keep no state and work on
// the caller's containers only; the wallet calls them under its lock.
#ifndef QRV_WALLET_COINSELECTION_H_
#define QRV_WALLET_COINSELECTION_H_

#include <amount.h>
#include <mw/models/wallet/Coin.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>

#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <variant>
#include <vector>

class FastRandomContext;

// The least change worth an output of its own (0.01 coin).
static constexpr CAmount MIN_CHANGE{1000000};
// The least a change output may shrink to when it absorbs a rise of the fee.
static constexpr CAmount MIN_FINAL_CHANGE{MIN_CHANGE / 2};

// Coin selection sums amounts and fees that may pass 64 bits (fees at an
// absurd rate, pools of the whole supply) exactly, as CAmountSum. A total
// kept in a 64-bit field is that sum held at the 64-bit limits: it keeps its
// order, and a group whose fees pass the limit is still worth less than
// nothing and never selected.
CAmount HeldInRange(CAmountSum total);

// One coin that may become an input: a transparent output or an
// extension-block coin, with what spending it costs at the rates of one
// selection (OutputGroup::SetFees fills the fees).
class CInputCoin
{
public:
    // Output n of tx, whose signed input size is unknown.
    // Throws std::invalid_argument for a null tx and std::out_of_range for
    // an n beyond its outputs.
    CInputCoin(const CTransactionRef& tx, unsigned int n);
    // As above, with the size in bytes of its signed input (-1: unknown).
    CInputCoin(const CTransactionRef& tx, unsigned int n, int input_bytes);
    // An extension-block coin: no input bytes, effective value its amount.
    explicit CInputCoin(const mw::Coin& coin);
    // The same, sharing the coin record instead of copying it.
    explicit CInputCoin(std::shared_ptr<const mw::Coin> coin);

    // The amount less m_fee.
    CAmount effective_value;
    // Fee for spending the coin at the effective and at the long-term rate.
    CAmount m_fee{0};
    CAmount m_long_term_fee{0};
    // Size of the coin's signed input in bytes; -1 when it cannot be
    // estimated; 0 for an extension-block coin.
    int32_t m_input_bytes{-1};
    // An extension-block coin record is shared by the copies of the coin
    // that grouping and each selection attempt make: it is large, and its
    // keys are wiped on every copy's destruction.
    std::variant<CTxOut, std::shared_ptr<const mw::Coin>> m_output;
    // The outpoint of a transparent coin, the output id of an extension-block
    // coin.
    OutputIndex m_index;

    bool IsZODE() const { return std::holds_alternative<std::shared_ptr<const mw::Coin>>(m_output); }
    CAmount GetAmount() const;
    const OutputIndex& GetIndex() const { return m_index; }
    // Throws std::bad_variant_access on an extension-block coin.
    const COutPoint& GetOutpoint() const { return std::get<COutPoint>(m_index); }
    // REQUIRES: IsZODE().
    mw::Coin GetZODECoin() const;
    // The byte part of `rate` for the coin's input: 0 for an extension-block
    // coin and for an input of unknown size.
    CAmount CalculateFee(const CFeeRate& rate) const;

    // By index alone: every outpoint before every output id, outpoints in
    // their own order, output ids byte-wise. A set of coins holds each
    // output once and lists the transparent ones first.
    bool operator<(const CInputCoin& rhs) const { return m_index < rhs.m_index; }
};

// Which depths and unconfirmed chains a selection pass accepts.
struct CoinEligibilityFilter {
    // Least confirmations of a group from the wallet's own transactions.
    const int conf_mine;
    // Least confirmations of a group received from others.
    const int conf_theirs;
    // Most unconfirmed ancestors (summed over the group's coins).
    const uint64_t max_ancestors;
    // Most descendants of any one of the group's coins.
    const uint64_t max_descendants;

    CoinEligibilityFilter(int conf_mine, int conf_theirs, uint64_t max_ancestors)
        : conf_mine(conf_mine), conf_theirs(conf_theirs), max_ancestors(max_ancestors), max_descendants(max_ancestors)
    {
    }
    CoinEligibilityFilter(int conf_mine, int conf_theirs, uint64_t max_ancestors, uint64_t max_descendants)
        : conf_mine(conf_mine), conf_theirs(conf_theirs), max_ancestors(max_ancestors), max_descendants(max_descendants)
    {
    }
};

// Which kinds of coins a selection may use.
enum class InputPreference : uint32_t {
    ANY = 0,
    ZODE_ONLY = 1,
    QRV_ONLY = 2,  // transparent coins only
};

// Coins selected together, with their totals.
struct OutputGroup {
    // Most groups hold one coin: it lives in the group itself, so making a
    // group per coin of a large wallet costs no allocation, and a search
    // reading a group's first coin finds it beside the totals.
    using Coins = boost::container::small_vector<CInputCoin, 1>;
    Coins m_outputs;
    // True while every coin comes from a transaction this wallet funded.
    bool m_from_me{true};
    CAmount m_value{0};
    // The least confirmation depth among the coins.
    int m_depth{999};
    // Unconfirmed ancestors, summed over the coins.
    size_t m_ancestors{0};
    // The most descendants of any one coin.
    size_t m_descendants{0};
    // Sums of the coins' effective values and fees.
    CAmount effective_value{0};
    CAmount fee{0};
    CAmount long_term_fee{0};

    OutputGroup() = default;
    OutputGroup(const CInputCoin& output, int depth, bool from_me, size_t ancestors, size_t descendants)
    {
        Insert(output, depth, from_me, ancestors, descendants);
    }

    // Appends a copy of `output` and folds it into the totals.
    void Insert(const CInputCoin& output, int depth, bool from_me, size_t ancestors, size_t descendants);
    // Removes the first coin with the index of `output`, subtracting
    // `output`'s amount, effective value and fees from the totals, and
    // returns the position that now follows it; changes nothing and returns
    // end() when no coin has that index. Depth, chain counts and the
    // from-me flag keep their values.
    Coins::iterator Discard(const CInputCoin& output);
    // True when the group holds coins and its first is an extension-block
    // coin.
    bool IsZODE() const { return !m_outputs.empty() && m_outputs.front().IsZODE(); }
    // Whether the group may be spent in a pass with this filter and
    // preference: ZODE_ONLY takes only extension-block groups (no empty
    // one), QRV_ONLY no extension-block group; then the depth and chain
    // limits.
    bool EligibleForSpending(const CoinEligibilityFilter& eligibility_filter, InputPreference input_preference) const;
    // Sets each coin's fees at these rates (extension-block coins: 0) and
    // its effective value, and the group's totals from them. Only the byte
    // part of a rate applies to an input.
    void SetFees(CFeeRate effective_feerate, CFeeRate long_term_feerate);
    // A copy without the coins whose effective value is 0 or below.
    OutputGroup GetPositiveOnlyGroup() const;
};

// The parameters of one selection, filled by the transaction assembler.
struct CoinSelectionParams {
    // Try branch and bound first.
    bool use_bnb{true};
    // Serialized bytes of a transparent change output; 0 when the change
    // goes to the extension block.
    size_t change_output_size{0};
    // Extension-block weight of an extension-block change output, or 0.
    size_t zode_change_output_weight{0};
    // Bytes of the input that will later spend the change.
    size_t change_spend_size{0};
    CFeeRate m_effective_feerate;
    // The rate expected over the long run.
    CFeeRate m_long_term_feerate;
    // Change that would be dust at this rate is not worth an output.
    CFeeRate m_discard_feerate;
    // Bytes of the transaction without its inputs.
    size_t tx_noinputs_size{0};
    // Extension-block weight of the transaction without an extension-block
    // change output.
    size_t zode_nochange_weight{0};
    // The fee is taken from the recipients' amounts.
    bool m_subtract_fee_outputs{false};
    InputPreference input_preference{InputPreference::ANY};

    CoinSelectionParams() = default;
};

// Groups by effective value, larger first.
struct CompareDescending {
    bool operator()(const OutputGroup& a, const OutputGroup& b) const { return a.effective_value > b.effective_value; }
};
inline constexpr CompareDescending descending{};

// Branch-and-bound steps before the search gives up.
static constexpr size_t TOTAL_TRIES{100000};

// Pointers to each of `items` (to const items of a const container), in
// their order: the solvers and the selection driver reorder and filter
// pointers, not the groups and coins.
template <typename Items>
auto PointersTo(Items& items)
{
    std::vector<decltype(&*items.begin())> pointers;
    pointers.reserve(items.size());
    for (auto& item : items) pointers.push_back(&item);
    return pointers;
}

// The solvers work on the groups through pointers: the caller's groups are
// searched where they lie, in an order of the solver's own, and only their
// fees change (SetFees).

// Searches utxo_pool (reordered in place, larger effective value first) for
// groups whose effective values sum to at least target_value +
// not_input_fees and at most that plus cost_of_change; of the sets found it
// keeps the one of least waste (the spread of fee and long-term fee of its
// inputs plus its excess over the target; a later set of equal waste
// replaces an earlier one). On success out_set holds the coins of the chosen
// groups and value_ret the sum of their amounts. False when no set lies in
// the window within TOTAL_TRIES steps, and on an empty pool.
// REQUIRES: every group's effective_value > 0.
bool SelectCoinsBnB(std::vector<OutputGroup>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                    std::set<CInputCoin>& out_set, CAmount& value_ret, CAmount not_input_fees);
// As above over the groups the pointers name; the pointers are reordered.
bool SelectCoinsBnB(std::vector<const OutputGroup*>& utxo_pool, const CAmount& target_value,
                    const CAmount& cost_of_change, std::set<CInputCoin>& out_set, CAmount& value_ret,
                    CAmount not_input_fees);

// Picks groups whose amounts cover nTargetValue, aiming at the target
// exactly or at least MIN_CHANGE above it: a single group worth the target;
// all groups below target + MIN_CHANGE when they sum to the target; the
// smallest larger group when the smaller ones fall short; otherwise the
// better of a randomised subset of the smaller groups and the smallest
// larger group. Shuffles `groups` in place. False when the groups cannot
// cover the target. Draws from a fresh random context per call.
bool KnapsackSolver(const CAmount& nTargetValue, std::vector<OutputGroup>& groups, std::set<CInputCoin>& setCoinsRet,
                    CAmount& nValueRet);
// As above, drawing every random choice from `rng` (a seeded context makes
// a selection reproducible).
bool KnapsackSolver(const CAmount& nTargetValue, std::vector<OutputGroup>& groups, std::set<CInputCoin>& setCoinsRet,
                    CAmount& nValueRet, FastRandomContext& rng);
// As above over the groups the pointers name; the pointers are shuffled.
bool KnapsackSolver(const CAmount& nTargetValue, std::vector<const OutputGroup*>& groups,
                    std::set<CInputCoin>& setCoinsRet, CAmount& nValueRet, FastRandomContext& rng);

#endif  // QRV_WALLET_COINSELECTION_H_
