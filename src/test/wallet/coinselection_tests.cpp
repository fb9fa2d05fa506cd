// Coin selection: input coins of both layers, group bookkeeping and
// eligibility, branch and bound (window, least waste, the step limit) and
// the knapsack (exact match, small groups, the smallest larger group, the
// subset search). Random choices come from seeded contexts, so every run
// selects the same coins.
#include <wallet/coinselection.h>

#include <logging.h>
#include <mw/models/wallet/Coin.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <test/log_capture.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

constexpr CAmount CENT{1000000};
constexpr CAmount INT64_HIGHEST = std::numeric_limits<CAmount>::max();

// Output 0 of a transaction of its own, with the size of its signed input.
CInputCoin Qrv(CAmount amount, int input_bytes = -1)
{
    static uint32_t n_tx = 0;
    CMutableTransaction mtx;
    mtx.nLockTime = ++n_tx;  // a distinct transaction id for each coin
    mtx.vout.resize(1);
    mtx.vout[0].nValue = amount;
    return CInputCoin(MakeTransactionRef(std::move(mtx)), 0, input_bytes);
}

// An extension-block coin of the wallet with an output id of its own.
CInputCoin Zode(CAmount amount)
{
    static uint32_t n_coin = 0;
    mw::Coin coin;
    coin.address_index = 2;
    coin.amount = amount;
    std::vector<uint8_t> id(32, 0xe0);
    ++n_coin;
    id[0] = static_cast<uint8_t>(n_coin >> 8);
    id[1] = static_cast<uint8_t>(n_coin);
    coin.output_id = mw::Hash(id);
    return CInputCoin(coin);
}

// A seed for a reproducible random context.
uint256 Seed(uint64_t n)
{
    uint256 seed;
    for (int i = 0; i < 8; ++i) seed.begin()[i] = static_cast<uint8_t>(n >> (8 * i));
    return seed;
}

OutputGroup Group(const CInputCoin& coin) { return OutputGroup(coin, 6, false, 0, 0); }

std::vector<OutputGroup> Pool(const std::vector<CAmount>& amounts)
{
    std::vector<OutputGroup> pool;
    for (const CAmount amount : amounts) pool.push_back(Group(Qrv(amount)));
    return pool;
}

// The amounts of the selected coins, largest first.
std::vector<CAmount> Amounts(const std::set<CInputCoin>& coins)
{
    std::vector<CAmount> amounts;
    for (const CInputCoin& coin : coins) amounts.push_back(coin.GetAmount());
    std::sort(amounts.rbegin(), amounts.rend());
    return amounts;
}

// --- input coins ---------------------------------------------------------------

TEST(CoinSelection, InputCoinOfATransparentOutput)
{
    CMutableTransaction mtx;
    mtx.vout.resize(3);
    mtx.vout[2].nValue = 4321;
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));

    const CInputCoin coin(tx, 2);
    EXPECT_FALSE(coin.IsZODE());
    EXPECT_EQ(coin.GetAmount(), 4321);
    EXPECT_EQ(coin.effective_value, 4321);
    EXPECT_EQ(coin.m_fee, 0);
    EXPECT_EQ(coin.m_long_term_fee, 0);
    EXPECT_EQ(coin.m_input_bytes, -1);
    EXPECT_EQ(coin.GetOutpoint(), COutPoint(tx->GetHash(), 2));
    EXPECT_EQ(std::get<CTxOut>(coin.m_output), tx->vout[2]);
    EXPECT_EQ(CInputCoin(tx, 2, 68).m_input_bytes, 68);

    try {
        CInputCoin(nullptr, 0);
        ADD_FAILURE() << "a null transaction was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "tx should not be null");
    }
    try {
        CInputCoin(tx, 3, 68);
        ADD_FAILURE() << "an output beyond the transaction was accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "The output index is out of range");
    }
}

TEST(CoinSelection, InputCoinOfAnExtensionBlockCoin)
{
    const CInputCoin coin = Zode(777);
    EXPECT_TRUE(coin.IsZODE());
    EXPECT_EQ(coin.GetAmount(), 777);
    EXPECT_EQ(coin.effective_value, 777);
    EXPECT_EQ(coin.m_input_bytes, 0);
    EXPECT_EQ(coin.GetZODECoin().amount, 777);
    EXPECT_EQ(std::get<mw::Hash>(coin.GetIndex()), coin.GetZODECoin().output_id);
    EXPECT_THROW(coin.GetOutpoint(), std::bad_variant_access);
}

TEST(CoinSelection, CoinsOrderByIndexTransparentFirst)
{
    CMutableTransaction mtx;
    mtx.vout.resize(2);
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    const CInputCoin z1 = Zode(1), z2 = Zode(2), t1 = Qrv(3);

    std::set<CInputCoin> coins{z2, CInputCoin(tx, 1), z1, t1, CInputCoin(tx, 0), z1, CInputCoin(tx, 1, 99)};
    ASSERT_EQ(coins.size(), 5u);  // each output once, whatever its size estimate
    std::vector<OutputIndex> order;
    for (const CInputCoin& coin : coins) order.push_back(coin.GetIndex());
    EXPECT_FALSE(std::holds_alternative<mw::Hash>(order[0]));
    EXPECT_FALSE(std::holds_alternative<mw::Hash>(order[1]));
    EXPECT_FALSE(std::holds_alternative<mw::Hash>(order[2]));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.begin() + 3));
    // Output ids byte-wise: Zode numbers its coins in the leading bytes.
    EXPECT_TRUE(order[3] == z1.GetIndex());
    EXPECT_TRUE(order[4] == z2.GetIndex());
}

// --- fees and groups -----------------------------------------------------------

TEST(CoinSelection, FeesAtTheRatesOfASelection)
{
    struct Case {
        const char* name;
        CInputCoin coin;
        CAmount fee, long_term_fee, effective_value;
    };
    // 68 bytes at 1000 and 3000 per kvB; only the byte part of a rate applies.
    const std::vector<Case> cases = {
        {"transparent, size known", Qrv(10000, 68), 68, 204, 9932},
        {"transparent, size unknown", Qrv(10000, -1), 0, 0, 10000},
        {"transparent, fees above the amount", Qrv(50, 68), 68, 204, -18},
        {"extension block", Zode(10000), 0, 0, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputGroup group = Group(c.coin);
        group.SetFees(CFeeRate(1000), CFeeRate(3000));
        const CInputCoin& coin = group.m_outputs.at(0);
        EXPECT_EQ(coin.m_fee, c.fee);
        EXPECT_EQ(coin.m_long_term_fee, c.long_term_fee);
        EXPECT_EQ(coin.effective_value, c.effective_value);
        EXPECT_EQ(coin.CalculateFee(CFeeRate(1000)), c.fee);
        EXPECT_EQ(group.fee, c.fee);
        EXPECT_EQ(group.long_term_fee, c.long_term_fee);
        EXPECT_EQ(group.effective_value, c.effective_value);
    }

    // Totals are set afresh, not added to: a group of extension-block coins
    // costs nothing whatever the rates.
    OutputGroup zode = Group(Zode(100));
    zode.Insert(Zode(200), 6, false, 0, 0);
    for (const CFeeRate& rate : {CFeeRate(0), CFeeRate(5000), CFeeRate(1000000)}) {
        zode.SetFees(rate, rate);
        EXPECT_EQ(zode.fee, 0);
        EXPECT_EQ(zode.long_term_fee, 0);
        EXPECT_EQ(zode.effective_value, 300);
        EXPECT_EQ(zode.m_value, 300);
    }
}

TEST(CoinSelection, GroupBookkeeping)
{
    OutputGroup group;
    EXPECT_TRUE(group.m_from_me);
    EXPECT_EQ(group.m_depth, 999);
    const CInputCoin a = Qrv(1000, 100), b = Zode(2000), c = Qrv(4000, 100), absent = Qrv(8000, 100);
    group.Insert(a, 10, true, 2, 5);
    group.Insert(b, 3, false, 1, 1);
    group.Insert(c, 7, true, 4, 9);
    group.SetFees(CFeeRate(1000), CFeeRate(500));
    EXPECT_FALSE(group.m_from_me);
    EXPECT_EQ(group.m_depth, 3);
    EXPECT_EQ(group.m_ancestors, 7u);
    EXPECT_EQ(group.m_descendants, 9u);
    EXPECT_EQ(group.m_value, 7000);
    EXPECT_EQ(group.fee, 200);
    EXPECT_EQ(group.long_term_fee, 100);
    EXPECT_EQ(group.effective_value, 6800);
    EXPECT_FALSE(group.IsZODE());

    // A coin not in the group changes nothing.
    EXPECT_TRUE(group.Discard(absent) == group.m_outputs.end());
    EXPECT_EQ(group.m_outputs.size(), 3u);
    EXPECT_EQ(group.m_value, 7000);

    // The coin after the discarded one comes back; counts stay.
    const CInputCoin first = group.m_outputs[0];
    const auto next = group.Discard(first);
    ASSERT_TRUE(next == group.m_outputs.begin());
    EXPECT_TRUE(next->IsZODE());
    EXPECT_EQ(group.m_value, 6000);
    EXPECT_EQ(group.effective_value, 5900);
    EXPECT_EQ(group.fee, 100);
    EXPECT_EQ(group.long_term_fee, 50);
    EXPECT_EQ(group.m_depth, 3);
    EXPECT_EQ(group.m_ancestors, 7u);
    EXPECT_TRUE(group.IsZODE());
}

// Coins of the whole supply whose inputs cost more than 64 bits hold at an
// absurd rate: the totals stop at the 64-bit limits, and the positive part
// is summed afresh from the coins it keeps.
TEST(CoinSelection, GroupTotalsAtTheLimits)
{
    // 2000 bytes at MAX_MONEY per kvB: 1.5e19, held at the 64-bit limit.
    OutputGroup group = Group(Qrv(MAX_MONEY, 2000));
    group.Insert(Qrv(MAX_MONEY, 2000), 6, false, 0, 0);
    EXPECT_EQ(group.m_value, INT64_HIGHEST);
    group.SetFees(CFeeRate(MAX_MONEY), CFeeRate(MAX_MONEY));
    EXPECT_EQ(group.m_outputs[0].m_fee, INT64_HIGHEST);
    EXPECT_EQ(group.m_outputs[0].effective_value, MAX_MONEY - INT64_HIGHEST);
    EXPECT_EQ(group.fee, INT64_HIGHEST);
    EXPECT_EQ(group.long_term_fee, INT64_HIGHEST);
    EXPECT_EQ(group.effective_value, 2 * (MAX_MONEY - INT64_HIGHEST));

    group.Insert(Zode(MAX_MONEY), 6, false, 0, 0);
    group.SetFees(CFeeRate(MAX_MONEY), CFeeRate(MAX_MONEY));
    const OutputGroup positive = group.GetPositiveOnlyGroup();
    ASSERT_EQ(positive.m_outputs.size(), 1u);
    EXPECT_TRUE(positive.m_outputs[0].IsZODE());
    EXPECT_EQ(positive.m_value, MAX_MONEY);
    EXPECT_EQ(positive.effective_value, MAX_MONEY);
    EXPECT_EQ(positive.fee, 0);
    EXPECT_EQ(positive.long_term_fee, 0);

    // Taking a coin out of totals held at a limit keeps them in range.
    const CInputCoin first = group.m_outputs[0];
    group.Discard(first);
    EXPECT_EQ(group.m_outputs.size(), 2u);
    EXPECT_EQ(group.fee, 0);
    EXPECT_EQ(group.m_value, INT64_HIGHEST - MAX_MONEY);
}

TEST(CoinSelection, PositiveOnlyGroupDropsCoinsNotWorthTheirInput)
{
    OutputGroup group(Qrv(50, 100), 4, true, 3, 2);  // fee 100: negative
    group.Insert(Qrv(5000, 100), 8, true, 1, 6);
    group.Insert(Qrv(100, 100), 9, true, 0, 0);  // fee 100: zero
    group.Insert(Zode(30), 9, true, 0, 0);       // no fee: positive
    group.SetFees(CFeeRate(1000), CFeeRate(1000));

    const OutputGroup positive = group.GetPositiveOnlyGroup();
    EXPECT_EQ(Amounts({positive.m_outputs.begin(), positive.m_outputs.end()}), (std::vector<CAmount>{5000, 30}));
    EXPECT_EQ(positive.m_value, 5030);
    EXPECT_EQ(positive.effective_value, 4930);
    EXPECT_EQ(positive.fee, 100);
    EXPECT_EQ(positive.long_term_fee, 100);
    EXPECT_EQ(positive.m_depth, 4);
    EXPECT_EQ(positive.m_ancestors, 4u);
    EXPECT_EQ(positive.m_descendants, 6u);
    EXPECT_TRUE(positive.m_from_me);
    EXPECT_EQ(group.m_outputs.size(), 4u);  // the original keeps its coins
}

TEST(CoinSelection, Eligibility)
{
    enum Kind { EMPTY, QRV, ZODE };
    struct Case {
        const char* name;
        Kind kind;
        InputPreference preference;
        int depth;
        bool from_me;
        size_t ancestors, descendants;
        bool eligible;
    };
    const CoinEligibilityFilter filter(1, 6, 10, 20);
    const std::vector<Case> cases = {
        {"any, transparent", QRV, InputPreference::ANY, 6, false, 0, 0, true},
        {"any, extension block", ZODE, InputPreference::ANY, 6, false, 0, 0, true},
        {"extension only, transparent", QRV, InputPreference::ZODE_ONLY, 6, false, 0, 0, false},
        {"extension only, extension block", ZODE, InputPreference::ZODE_ONLY, 6, false, 0, 0, true},
        {"extension only, empty", EMPTY, InputPreference::ZODE_ONLY, 6, false, 0, 0, false},
        {"transparent only, transparent", QRV, InputPreference::QRV_ONLY, 6, false, 0, 0, true},
        {"transparent only, extension block", ZODE, InputPreference::QRV_ONLY, 6, false, 0, 0, false},
        {"transparent only, empty", EMPTY, InputPreference::QRV_ONLY, 6, false, 0, 0, true},
        {"theirs below their depth", QRV, InputPreference::ANY, 5, false, 0, 0, false},
        {"mine at my depth", QRV, InputPreference::ANY, 1, true, 0, 0, true},
        {"mine below my depth", ZODE, InputPreference::ANY, 0, true, 0, 0, false},
        {"ancestors at the limit", QRV, InputPreference::ANY, 6, false, 10, 0, true},
        {"ancestors past the limit", QRV, InputPreference::ANY, 6, false, 11, 0, false},
        {"descendants at the limit", QRV, InputPreference::ANY, 6, false, 0, 20, true},
        {"descendants past the limit", QRV, InputPreference::ANY, 6, false, 0, 21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputGroup group;
        if (c.kind != EMPTY) group.Insert(c.kind == ZODE ? Zode(1) : Qrv(1), 999, c.from_me, 0, 0);
        group.m_from_me = c.from_me;
        group.m_depth = c.depth;
        group.m_ancestors = c.ancestors;
        group.m_descendants = c.descendants;
        EXPECT_EQ(group.EligibleForSpending(filter, c.preference), c.eligible);
    }

    // Three values: the descendant limit is the ancestor limit.
    const CoinEligibilityFilter three(0, 0, 4);
    EXPECT_EQ(three.max_descendants, 4u);
}

// --- branch and bound ----------------------------------------------------------

TEST(CoinSelection, BranchAndBoundWindow)
{
    struct Case {
        const char* name;
        std::vector<CAmount> pool;
        CAmount target, cost_of_change, not_input_fees;
        bool found;
        std::vector<CAmount> selected;
    };
    const std::vector<Case> cases = {
        {"empty pool", {}, 1, 0, 0, false, {}},
        {"empty pool, nothing to pay", {}, 0, 5, 0, false, {}},
        {"one group exactly", {1, 2, 3, 4}, 3, 0, 0, true, {3}},
        {"groups exactly, after backtracking", {7, 5, 3, 1}, 9, 0, 0, true, {5, 3, 1}},
        {"excess within the cost of change", {7, 5, 3}, 9, 1, 0, true, {7, 3}},
        {"excess past the cost of change", {7, 5, 3}, 9, 0, 0, false, {}},
        {"fees without inputs join the target", {7, 5, 3}, 7, 0, 3, true, {7, 3}},
        {"not enough in the pool", {1, 2}, 4, 10, 0, false, {}},
        {"nothing to pay", {5}, 0, 0, 0, true, {}},
        {"target below zero, within the cost of change", {5}, -2, 2, 0, true, {}},
        {"target below minus the cost of change", {5}, -3, 2, 0, false, {}},
        // {9, 4} is found first; {7, 6} wastes as little and comes later.
        {"a later set of equal waste wins", {9, 7, 6, 4}, 12, 2, 0, true, {7, 6}},
        // Fees at an absurd rate reach the 64-bit limit; the pool may hold
        // more than 64 bits together. The bounds stay exact.
        {"fees without inputs at the 64-bit limit", {MAX_MONEY}, MAX_MONEY, 0, INT64_HIGHEST, false, {}},
        {"cost of change at the 64-bit limit", {MAX_MONEY}, 1, INT64_HIGHEST, 0, true, {MAX_MONEY}},
        {"the pool beyond 64 bits", {MAX_MONEY, MAX_MONEY}, MAX_MONEY, 0, 0, true, {MAX_MONEY}},
        {"the pool beyond 64 bits, both needed", {MAX_MONEY, MAX_MONEY}, MAX_MONEY + 1, 0, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OutputGroup> pool = Pool(c.pool);
        std::set<CInputCoin> selected{Qrv(1)};  // emptied by the call
        CAmount value = -1;
        EXPECT_EQ(SelectCoinsBnB(pool, c.target, c.cost_of_change, selected, value, c.not_input_fees), c.found);
        EXPECT_EQ(Amounts(selected), c.selected);
        if (c.found) {
            EXPECT_EQ(value, std::accumulate(c.selected.begin(), c.selected.end(), CAmount{0}));
            EXPECT_TRUE(std::is_sorted(pool.begin(), pool.end(), descending));
        }
    }
}

TEST(CoinSelection, BranchAndBoundPrefersLeastWaste)
{
    // Inputs of 100 bytes at 1000 per kvB: fee 100 each. Spending one coin
    // of 1100 or two of 600 both pay 1000 exactly.
    struct Case {
        const char* name;
        CAmount long_term_rate;
        std::vector<CAmount> selected;
    };
    const std::vector<Case> cases = {
        {"fees below their long-term level: spend more inputs now", 2000, {600, 600}},
        {"fees above their long-term level: spend fewer", 500, {1100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OutputGroup> pool;
        for (const CAmount amount : {600, 1100, 600}) {
            pool.push_back(Group(Qrv(amount, 100)));
            pool.back().SetFees(CFeeRate(1000), CFeeRate(c.long_term_rate));
        }
        std::set<CInputCoin> selected;
        CAmount value = 0;
        ASSERT_TRUE(SelectCoinsBnB(pool, 1000, 0, selected, value, 0));
        EXPECT_EQ(Amounts(selected), c.selected);
        // The amounts, not the effective values.
        EXPECT_EQ(value, std::accumulate(c.selected.begin(), c.selected.end(), CAmount{0}));
    }
}

TEST(CoinSelection, BranchAndBoundTakesExtensionBlockCoinsAtTheirAmount)
{
    // Priced as the wallet's selection step prices a send inside the
    // extension block: the coins cost nothing, the transaction's weight
    // (39 without change) 100 per unit, a change output's weight (18) the
    // same; transparent bytes do not arise.
    const CFeeRate rate(1000);
    CoinSelectionParams params;
    params.m_effective_feerate = rate;
    params.zode_nochange_weight = 39;
    const CAmount not_input_fees = rate.GetTotalFee(params.tx_noinputs_size, params.zode_nochange_weight);
    ASSERT_EQ(not_input_fees, 3900);

    struct Case {
        const char* name;
        size_t change_weight;
        bool found;
    };
    // 10,000 + 5,000 exceeds 11,000 + 3,900 by 100: within the cost of an
    // extension-block change output (1,800), not within 0.
    const std::vector<Case> cases = {
        {"change to the extension block", 18, true},
        {"no change output priced", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params.zode_change_output_weight = c.change_weight;
        const CAmount cost_of_change = params.m_discard_feerate.GetTotalFee(params.change_spend_size, 0) +
                                       rate.GetTotalFee(params.change_output_size, params.zode_change_output_weight);
        std::vector<OutputGroup> pool;
        for (const CAmount amount : {5000, 10000}) {
            pool.push_back(Group(Zode(amount)));
            pool.back().SetFees(rate, CFeeRate(2000));
        }
        std::set<CInputCoin> selected;
        CAmount value = 0;
        EXPECT_EQ(SelectCoinsBnB(pool, 11000, cost_of_change, selected, value, not_input_fees), c.found);
        if (c.found) {
            EXPECT_EQ(Amounts(selected), (std::vector<CAmount>{10000, 5000}));
            EXPECT_EQ(value, 15000);
        }
    }
}

TEST(CoinSelection, BranchAndBoundGivesUpAfterItsStepLimit)
{
    // One odd group, larger than the rest, and n even ones: the target is
    // the sum of the n/2 smallest even groups, so no set with the odd group
    // pays it exactly, and the search walks every such set first. With a
    // few even groups that walk is short and the exact set follows; with
    // thirty it outlasts TOTAL_TRIES, though the set exists.
    struct Case {
        int n;
        bool found;
    };
    for (const Case& c : {Case{12, true}, Case{30, false}}) {
        SCOPED_TRACE(c.n);
        std::vector<CAmount> amounts{3001};
        CAmount target = 0;
        for (int i = 0; i < c.n; ++i) {
            amounts.push_back(2 * (1000 + i));
            if (i < c.n / 2) target += amounts.back();
        }
        std::vector<OutputGroup> pool = Pool(amounts);
        std::set<CInputCoin> selected;
        CAmount value = 0;
        EXPECT_EQ(SelectCoinsBnB(pool, target, 0, selected, value, 0), c.found);
        if (c.found) {
            EXPECT_EQ(value, target);
        }
    }
}

// --- knapsack --------------------------------------------------------------------

TEST(CoinSelection, Knapsack)
{
    struct Case {
        const char* name;
        std::vector<CAmount> pool;
        CAmount target;
        bool found;
        std::vector<CAmount> selected;
    };
    const CAmount T = 5 * CENT;
    const std::vector<Case> cases = {
        {"no groups, nothing to pay", {}, 0, true, {}},
        {"no groups", {}, 1, false, {}},
        {"a group of the target beats every combination", {CENT, 3 * CENT, 2 * CENT, 4 * CENT, 8 * CENT}, 3 * CENT, true, {3 * CENT}},
        {"small groups summing to the target", {CENT, 2 * CENT, 3 * CENT, 10 * CENT}, 6 * CENT, true, {3 * CENT, 2 * CENT, CENT}},
        {"small groups short: the smallest larger", {CENT, 2 * CENT, 20 * CENT, 10 * CENT}, T, true, {10 * CENT}},
        {"small groups short, none larger", {CENT, 2 * CENT}, T, false, {}},
        {"a subset of the target beats a larger group", {2 * CENT, CENT, 3 * CENT / 2, 10 * CENT}, 3 * CENT, true, {2 * CENT, CENT}},
        {"a subset leaving too little change loses", {3 * CENT, 5 * CENT / 2, 20 * CENT}, T, true, {20 * CENT}},
        {"a subset leaving MIN_CHANGE wins", {3 * CENT, 3 * CENT, 20 * CENT}, T, true, {3 * CENT, 3 * CENT}},
        {"a larger group no larger than the subset wins", {11 * CENT / 2, 11 * CENT / 2, 6 * CENT}, T, true, {6 * CENT}},
        // Target + MIN_CHANGE - 1 is one of the small groups, so the search
        // takes it with the other to leave MIN_CHANGE; target + MIN_CHANGE
        // is the smallest larger group.
        {"target + MIN_CHANGE - 1 is small", {T + MIN_CHANGE - 1, 5 * CENT / 2}, T, true, {T + MIN_CHANGE - 1, 5 * CENT / 2}},
        {"target + MIN_CHANGE is larger", {T + MIN_CHANGE, 5 * CENT / 2}, T, true, {T + MIN_CHANGE}},
        // Near the 64-bit limit: target + MIN_CHANGE and the sum of the
        // small groups leave 64 bits.
        {"target at the 64-bit limit", {MAX_MONEY}, INT64_HIGHEST, false, {}},
        {"small groups beyond 64 bits together", {MAX_MONEY - 1, MAX_MONEY - 1, 1}, MAX_MONEY, true, {MAX_MONEY - 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint64_t seed = 1; seed <= 5; ++seed) {
            FastRandomContext rng(Seed(seed));
            std::vector<OutputGroup> groups = Pool(c.pool);
            std::set<CInputCoin> selected{Qrv(1)};  // emptied by the call
            CAmount value = -1;
            EXPECT_EQ(KnapsackSolver(c.target, groups, selected, value, rng), c.found);
            EXPECT_EQ(Amounts(selected), c.selected);
            EXPECT_EQ(value, std::accumulate(c.selected.begin(), c.selected.end(), CAmount{0}));
        }
    }
}

TEST(CoinSelection, KnapsackTakesTheFirstExactGroupInShuffledOrder)
{
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        FastRandomContext rng(Seed(seed));
        std::vector<OutputGroup> groups = Pool({CENT, 4 * CENT, CENT, 2 * CENT, CENT});
        std::set<CInputCoin> selected;
        CAmount value = 0;
        ASSERT_TRUE(KnapsackSolver(CENT, groups, selected, value, rng));
        const auto first = std::find_if(groups.begin(), groups.end(), [](const OutputGroup& g) { return g.m_value == CENT; });
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_TRUE(selected.begin()->GetIndex() == first->m_outputs[0].GetIndex());
    }
}

TEST(CoinSelection, KnapsackSubsetSearchIsReproducibleAndLogged)
{
    // Forty small groups with no exact subset for the target: the search
    // keeps the best of its random walks, which the seed fixes.
    std::vector<CAmount> amounts;
    for (int i = 0; i < 40; ++i) amounts.push_back(CENT + 7919 * i);
    const CAmount target = 9 * CENT + 1;
    const std::vector<OutputGroup> groups = Pool(amounts);

    std::set<CInputCoin> runs[2];
    CAmount values[2];
    for (int run = 0; run < 2; ++run) {
        FastRandomContext rng(Seed(42));
        std::vector<OutputGroup> copy = groups;
        ASSERT_TRUE(KnapsackSolver(target, copy, runs[run], values[run], rng));
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    EXPECT_TRUE(std::equal(runs[0].begin(), runs[0].end(), runs[1].begin(),
                           [](const CInputCoin& a, const CInputCoin& b) { return a.GetIndex() == b.GetIndex(); }));
    EXPECT_EQ(values[0], values[1]);
    EXPECT_GE(values[0], target + MIN_CHANGE);

    // With the category enabled the chosen subset is logged, largest first.
    LogCapture log;
    LogInstance().EnableCategory(BCLog::SELECTCOINS);
    std::vector<OutputGroup> small = Pool({CENT, 2 * CENT, 3 * CENT / 2, 10 * CENT});
    std::set<CInputCoin> selected;
    CAmount value = 0;
    FastRandomContext rng(Seed(7));
    ASSERT_TRUE(KnapsackSolver(3 * CENT, small, selected, value, rng));
    LogInstance().DisableCategory(BCLog::SELECTCOINS);
    EXPECT_TRUE(log.Contains("SelectCoins() best subset: 0.02 0.01 total 0.03\n"))
        << ::testing::PrintToString(log.Lines());
}

}  // namespace
