#include <wallet/coinselection.h>

#include <logging.h>
#include <random.h>
#include <util/moneystr.h>

#include <algorithm>
#include <cassert>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Output n of tx, once both are known to exist.
const CTxOut& CheckedOutput(const CTransactionRef& tx, unsigned int n)
{
    if (!tx) throw std::invalid_argument("tx should not be null");
    if (n >= tx->vout.size()) throw std::out_of_range("The output index is out of range");
    return tx->vout[n];
}

}  // namespace

CAmount HeldInRange(CAmountSum total)
{
    return static_cast<CAmount>(std::clamp<CAmountSum>(total, std::numeric_limits<CAmount>::min(),
                                                        std::numeric_limits<CAmount>::max()));
}

// effective_value is initialised first, so the checks run before anything
// reads the transaction.
CInputCoin::CInputCoin(const CTransactionRef& tx, unsigned int n)
    : effective_value(CheckedOutput(tx, n).nValue), m_output(tx->vout[n]), m_index(COutPoint(tx->GetHash(), n))
{
}

CInputCoin::CInputCoin(const CTransactionRef& tx, unsigned int n, int input_bytes) : CInputCoin(tx, n)
{
    m_input_bytes = input_bytes;
}

CInputCoin::CInputCoin(const mw::Coin& coin) : CInputCoin(std::make_shared<const mw::Coin>(coin)) {}

CInputCoin::CInputCoin(std::shared_ptr<const mw::Coin> coin)
    : effective_value(coin->amount), m_input_bytes(0), m_index(coin->output_id)
{
    m_output = std::move(coin);
}

CAmount CInputCoin::GetAmount() const
{
    if (const CTxOut* txout = std::get_if<CTxOut>(&m_output)) return txout->nValue;
    return std::get<std::shared_ptr<const mw::Coin>>(m_output)->amount;
}

mw::Coin CInputCoin::GetZODECoin() const
{
    assert(IsZODE());
    return *std::get<std::shared_ptr<const mw::Coin>>(m_output);
}

CAmount CInputCoin::CalculateFee(const CFeeRate& rate) const
{
    if (IsZODE() || m_input_bytes < 0) return 0;
    return rate.GetFee(static_cast<size_t>(m_input_bytes));
}

// --- groups --------------------------------------------------------------------

void OutputGroup::Insert(const CInputCoin& output, int depth, bool from_me, size_t ancestors, size_t descendants)
{
    m_outputs.push_back(output);
    m_from_me &= from_me;
    m_value = HeldInRange(CAmountSum{m_value} + output.GetAmount());
    m_depth = std::min(m_depth, depth);
    m_ancestors += ancestors;
    m_descendants = std::max(m_descendants, descendants);
    effective_value = HeldInRange(CAmountSum{effective_value} + output.effective_value);
    fee = HeldInRange(CAmountSum{fee} + output.m_fee);
    long_term_fee = HeldInRange(CAmountSum{long_term_fee} + output.m_long_term_fee);
}

OutputGroup::Coins::iterator OutputGroup::Discard(const CInputCoin& output)
{
    const auto it = std::find_if(m_outputs.begin(), m_outputs.end(),
                                 [&](const CInputCoin& coin) { return coin.m_index == output.m_index; });
    if (it == m_outputs.end()) return it;
    // `output` may be the coin about to be erased: read it first.
    m_value = HeldInRange(CAmountSum{m_value} - output.GetAmount());
    effective_value = HeldInRange(CAmountSum{effective_value} - output.effective_value);
    fee = HeldInRange(CAmountSum{fee} - output.m_fee);
    long_term_fee = HeldInRange(CAmountSum{long_term_fee} - output.m_long_term_fee);
    return m_outputs.erase(it);
}

bool OutputGroup::EligibleForSpending(const CoinEligibilityFilter& eligibility_filter,
                                      InputPreference input_preference) const
{
    switch (input_preference) {
    case InputPreference::ANY: break;
    case InputPreference::ZODE_ONLY:
        if (!IsZODE()) return false;
        break;
    case InputPreference::QRV_ONLY:
        if (IsZODE()) return false;
        break;
    }
    const int min_depth = m_from_me ? eligibility_filter.conf_mine : eligibility_filter.conf_theirs;
    return m_depth >= min_depth && m_ancestors <= eligibility_filter.max_ancestors &&
           m_descendants <= eligibility_filter.max_descendants;
}

void OutputGroup::SetFees(const CFeeRate effective_feerate, const CFeeRate long_term_feerate)
{
    effective_value = 0;
    fee = 0;
    long_term_fee = 0;
    for (CInputCoin& coin : m_outputs) {
        coin.m_fee = coin.CalculateFee(effective_feerate);
        coin.m_long_term_fee = coin.CalculateFee(long_term_feerate);
        coin.effective_value = HeldInRange(CAmountSum{coin.GetAmount()} - coin.m_fee);
        effective_value = HeldInRange(CAmountSum{effective_value} + coin.effective_value);
        fee = HeldInRange(CAmountSum{fee} + coin.m_fee);
        long_term_fee = HeldInRange(CAmountSum{long_term_fee} + coin.m_long_term_fee);
    }
}

OutputGroup OutputGroup::GetPositiveOnlyGroup() const
{
    // The totals are summed afresh over the coins kept: taking the dropped
    // coins out of totals that had reached a 64-bit limit would not give
    // them back.
    OutputGroup group;
    group.m_from_me = m_from_me;
    group.m_depth = m_depth;
    group.m_ancestors = m_ancestors;
    group.m_descendants = m_descendants;
    group.m_outputs.reserve(m_outputs.size());
    for (const CInputCoin& coin : m_outputs) {
        if (coin.effective_value <= 0) continue;
        group.m_outputs.push_back(coin);
        group.m_value = HeldInRange(CAmountSum{group.m_value} + coin.GetAmount());
        group.effective_value = HeldInRange(CAmountSum{group.effective_value} + coin.effective_value);
        group.fee = HeldInRange(CAmountSum{group.fee} + coin.m_fee);
        group.long_term_fee = HeldInRange(CAmountSum{group.long_term_fee} + coin.m_long_term_fee);
    }
    return group;
}

// --- branch and bound ----------------------------------------------------------

namespace {

// The groups `order` names, moved into `groups` in that order.
void Reorder(std::vector<OutputGroup>& groups, const std::vector<const OutputGroup*>& order)
{
    std::vector<OutputGroup> reordered;
    reordered.reserve(groups.size());
    for (const OutputGroup* group : order) reordered.push_back(std::move(groups[group - groups.data()]));
    groups = std::move(reordered);
}

}  // namespace

bool SelectCoinsBnB(std::vector<OutputGroup>& utxo_pool, const CAmount& target_value, const CAmount& cost_of_change,
                    std::set<CInputCoin>& out_set, CAmount& value_ret, CAmount not_input_fees)
{
    std::vector<const OutputGroup*> pool = PointersTo(std::as_const(utxo_pool));
    const bool found = SelectCoinsBnB(pool, target_value, cost_of_change, out_set, value_ret, not_input_fees);
    Reorder(utxo_pool, pool);
    return found;
}

bool SelectCoinsBnB(std::vector<const OutputGroup*>& utxo_pool, const CAmount& target_value,
                    const CAmount& cost_of_change, std::set<CInputCoin>& out_set, CAmount& value_ret,
                    CAmount not_input_fees)
{
    out_set.clear();
    // The search sums exactly: the target and the window take fees at the
    // caller's rates, which may be as large as 64 bits hold, and the running
    // sums must not wrap whatever the pool holds.
    const CAmountSum actual_target = CAmountSum{not_input_fees} + target_value;
    const CAmountSum window_end = actual_target + cost_of_change;

    CAmountSum curr_available_value = 0;
    for (const OutputGroup* group : utxo_pool) {
        // The caller passes positive groups only: the bounds of the search
        // (what is still available, the equal-group skip) assume it.
        assert(group->effective_value > 0);
        curr_available_value += group->effective_value;
    }
    if (curr_available_value < actual_target) return false;

    std::sort(utxo_pool.begin(), utxo_pool.end(),
              [](const OutputGroup* a, const OutputGroup* b) { return descending(*a, *b); });

    // The search reads three numbers per group; keeping them side by side
    // spares it a walk over the groups' other members.
    const size_t pool_size = utxo_pool.size();
    std::vector<CAmount> values(pool_size), fees(pool_size), waste_of(pool_size);
    for (size_t i = 0; i < pool_size; ++i) {
        values[i] = utxo_pool[i]->effective_value;
        fees[i] = utxo_pool[i]->fee;
        waste_of[i] = HeldInRange(CAmountSum{utxo_pool[i]->fee} - utxo_pool[i]->long_term_fee);
    }
    // While fees are above their long-term level every input adds waste, so
    // a partial selection already more wasteful than the best cannot win.
    // The pool is sorted, so its first group stands for all.
    const bool inputs_add_waste = pool_size > 0 && waste_of[0] > 0;

    CAmountSum curr_value = 0;
    CAmountSum curr_waste = 0;
    CAmountSum best_waste = MAX_MONEY;
    std::vector<bool> curr_selection;  // include or exclude, per group decided so far
    std::vector<bool> best_selection;
    curr_selection.reserve(pool_size);

    for (size_t tries = 0; tries < TOTAL_TRIES; ++tries) {
        bool backtrack = false;
        if (curr_value + curr_available_value < actual_target ||  // cannot reach the target
            curr_value > window_end ||                             // past the window
            (curr_waste > best_waste && inputs_add_waste)) {       // cannot beat the best
            backtrack = true;
        } else if (curr_value >= actual_target) {
            const CAmountSum waste = curr_waste + (curr_value - actual_target);
            if (waste <= best_waste) {
                best_selection = curr_selection;
                best_selection.resize(pool_size, false);
                best_waste = waste;
                if (best_waste == 0) break;
            }
            backtrack = true;
        }

        if (backtrack) {
            while (!curr_selection.empty() && !curr_selection.back()) {
                curr_selection.pop_back();
                curr_available_value += values[curr_selection.size()];
            }
            if (curr_selection.empty()) break;  // every branch searched
            const size_t last = curr_selection.size() - 1;
            curr_selection.back() = false;
            curr_value -= values[last];
            curr_waste -= waste_of[last];
        } else {
            const size_t next = curr_selection.size();
            curr_available_value -= values[next];
            // Excluding a group equal to an excluded predecessor gives a
            // branch already searched with the predecessor excluded instead.
            if (!curr_selection.empty() && !curr_selection.back() && values[next] == values[next - 1] &&
                fees[next] == fees[next - 1]) {
                curr_selection.push_back(false);
            } else {
                curr_selection.push_back(true);
                curr_value += values[next];
                curr_waste += waste_of[next];
            }
        }
    }

    if (best_selection.empty()) return false;

    value_ret = 0;
    for (size_t i = 0; i < pool_size; ++i) {
        if (!best_selection[i]) continue;
        out_set.insert(utxo_pool[i]->m_outputs.begin(), utxo_pool[i]->m_outputs.end());
        value_ret = HeldInRange(CAmountSum{value_ret} + utxo_pool[i]->m_value);
    }
    return true;
}

// --- knapsack ------------------------------------------------------------------

namespace {

// Looks for the subset of the amounts whose sum comes closest to
// nTargetValue without falling below it (nTotalLower is their whole sum):
// `iterations` rounds, each walking the amounts twice, first taking each at
// random, then taking the rest until the target is reached, and dropping
// again each amount whose addition reached it. vfBest flags the best subset
// found, nBest its sum.
void ApproximateBestSubset(const std::vector<CAmount>& values, const CAmount& nTotalLower,
                           const CAmount& nTargetValue, std::vector<char>& vfBest, CAmount& nBest,
                           FastRandomContext& insecure_rand, int iterations = 1000)
{
    std::vector<char> vfIncluded;
    vfBest.assign(values.size(), true);
    nBest = nTotalLower;

    for (int nRep = 0; nRep < iterations && nBest != nTargetValue; nRep++) {
        vfIncluded.assign(values.size(), false);
        // Exact: the amounts may together exceed 64 bits.
        CAmountSum nTotal = 0;
        bool fReachedTarget = false;
        for (int nPass = 0; nPass < 2 && !fReachedTarget; nPass++) {
            for (size_t i = 0; i < values.size(); i++) {
                // The first pass picks at random; the second takes whatever
                // the first left out, until the target is reached.
                if (nPass == 0 ? insecure_rand.randbool() : !vfIncluded[i]) {
                    nTotal += values[i];
                    vfIncluded[i] = true;
                    if (nTotal >= nTargetValue) {
                        fReachedTarget = true;
                        if (nTotal < nBest) {
                            nBest = static_cast<CAmount>(nTotal);
                            vfBest = vfIncluded;
                        }
                        nTotal -= values[i];
                        vfIncluded[i] = false;
                    }
                }
            }
        }
    }
}

void Take(const OutputGroup& group, std::set<CInputCoin>& setCoinsRet, CAmount& nValueRet)
{
    setCoinsRet.insert(group.m_outputs.begin(), group.m_outputs.end());
    nValueRet = HeldInRange(CAmountSum{nValueRet} + group.m_value);
}

}  // namespace

bool KnapsackSolver(const CAmount& nTargetValue, std::vector<OutputGroup>& groups, std::set<CInputCoin>& setCoinsRet,
                    CAmount& nValueRet)
{
    FastRandomContext rng;
    return KnapsackSolver(nTargetValue, groups, setCoinsRet, nValueRet, rng);
}

bool KnapsackSolver(const CAmount& nTargetValue, std::vector<OutputGroup>& groups, std::set<CInputCoin>& setCoinsRet,
                    CAmount& nValueRet, FastRandomContext& rng)
{
    std::vector<const OutputGroup*> pointers = PointersTo(std::as_const(groups));
    const bool found = KnapsackSolver(nTargetValue, pointers, setCoinsRet, nValueRet, rng);
    Reorder(groups, pointers);
    return found;
}

bool KnapsackSolver(const CAmount& nTargetValue, std::vector<const OutputGroup*>& groups,
                    std::set<CInputCoin>& setCoinsRet, CAmount& nValueRet, FastRandomContext& rng)
{
    setCoinsRet.clear();
    nValueRet = 0;

    // The smallest group at least MIN_CHANGE above the target.
    const OutputGroup* lowest_larger = nullptr;
    // The groups below target + MIN_CHANGE, and their sum (held at the
    // 64-bit limit, which no target reaches).
    std::vector<const OutputGroup*> applicable_groups;
    CAmount nTotalLower = 0;
    const CAmount target_with_change = HeldInRange(CAmountSum{nTargetValue} + MIN_CHANGE);

    Shuffle(groups.begin(), groups.end(), rng);

    for (const OutputGroup* group : groups) {
        if (group->m_value == nTargetValue) {
            Take(*group, setCoinsRet, nValueRet);
            return true;
        } else if (group->m_value < target_with_change) {
            applicable_groups.push_back(group);
            nTotalLower = HeldInRange(CAmountSum{nTotalLower} + group->m_value);
        } else if (!lowest_larger || group->m_value < lowest_larger->m_value) {
            lowest_larger = group;
        }
    }

    if (nTotalLower == nTargetValue) {
        for (const OutputGroup* group : applicable_groups) Take(*group, setCoinsRet, nValueRet);
        return true;
    }

    if (nTotalLower < nTargetValue) {
        if (!lowest_larger) return false;
        Take(*lowest_larger, setCoinsRet, nValueRet);
        return true;
    }

    // The small groups exceed the target: look for a subset of them that
    // meets it exactly, else one that leaves at least MIN_CHANGE.
    std::sort(applicable_groups.begin(), applicable_groups.end(),
              [](const OutputGroup* a, const OutputGroup* b) { return descending(*a, *b); });
    std::vector<CAmount> values;
    values.reserve(applicable_groups.size());
    for (const OutputGroup* group : applicable_groups) values.push_back(group->m_value);

    std::vector<char> vfBest;
    CAmount nBest;
    ApproximateBestSubset(values, nTotalLower, nTargetValue, vfBest, nBest, rng);
    if (nBest != nTargetValue && nTotalLower >= target_with_change) {
        ApproximateBestSubset(values, nTotalLower, target_with_change, vfBest, nBest, rng);
    }

    // The smallest larger group wins when the subset is neither exact nor
    // leaves MIN_CHANGE, or when it is no larger than the subset.
    if (lowest_larger &&
        ((nBest != nTargetValue && nBest < target_with_change) || lowest_larger->m_value <= nBest)) {
        Take(*lowest_larger, setCoinsRet, nValueRet);
        return true;
    }

    const bool log = LogAcceptCategory(BCLog::SELECTCOINS);
    std::string taken;
    for (size_t i = 0; i < applicable_groups.size(); i++) {
        if (!vfBest[i]) continue;
        Take(*applicable_groups[i], setCoinsRet, nValueRet);
        if (log) taken += FormatMoney(applicable_groups[i]->m_value) + " ";
    }
    if (log) LogPrint(BCLog::SELECTCOINS, "SelectCoins() best subset: %stotal %s\n", taken, FormatMoney(nBest));
    return true;
}
