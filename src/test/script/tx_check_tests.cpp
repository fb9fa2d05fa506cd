// Context-free transaction checks.
#include <consensus/tx_check.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/consensus/consensus_test_util.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

/** One input spending a non-null outpoint and one output of 1 coin. */
CMutableTransaction Simple()
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    tx.vout.emplace_back(100000000, CScript() << OP_1);
    return tx;
}

// Runs the checks on an immutable copy and folds the outcome into one string: "ok" on success,
// otherwise the reject reason. The expectations inside tie the returned bool to the state and
// demand a consensus-level result with an empty debug message for a failure.
std::string Check(const CMutableTransaction& mtx)
{
    TxValidationState state;
    const bool ok = CheckTransaction(CTransaction(mtx), state);
    EXPECT_EQ(ok, state.IsValid());
    if (ok) return "ok";
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_CONSENSUS);
    EXPECT_TRUE(state.GetDebugMessage().empty());
    return state.GetRejectReason();
}

TEST(CheckTransactionTest, RulesInOrder)
{
    EXPECT_EQ(Check(Simple()), "ok");

    CMutableTransaction no_in = Simple();
    no_in.vin.clear();
    EXPECT_EQ(Check(no_in), "bad-txns-vin-empty");
    CMutableTransaction no_out = Simple();
    no_out.vout.clear();
    EXPECT_EQ(Check(no_out), "bad-txns-vout-empty");

    CMutableTransaction big = Simple();
    // The pushed data alone is 1,000,000 bytes, so its push prefix and the rest of the transaction
    // take the size past that figure. The output's value stays valid.
    big.vout[0].scriptPubKey = CScript() << std::vector<unsigned char>(1000000, 0);
    EXPECT_EQ(Check(big), "bad-txns-oversize");

    const struct {
        std::vector<CAmount> values;
        std::string reason;
    } amounts[] = {
        {{MAX_MONEY}, "ok"},
        {{-1}, "bad-txns-vout-negative"},
        {{MAX_MONEY + 1}, "bad-txns-vout-toolarge"},
        {{MAX_MONEY, 1}, "bad-txns-txouttotal-toolarge"},
        // The sum leaves the 64-bit range; it must not wrap into a small total.
        {{MAX_MONEY, MAX_MONEY}, "bad-txns-txouttotal-toolarge"},
        {{MAX_MONEY, MAX_MONEY, MAX_MONEY}, "bad-txns-txouttotal-toolarge"},
        {{MAX_MONEY + 1, -1}, "bad-txns-vout-toolarge"},  // the first failing output decides
        {{std::numeric_limits<CAmount>::max()}, "bad-txns-vout-toolarge"},
    };
    for (const auto& a : amounts) {
        CMutableTransaction tx = Simple();
        tx.vout.clear();
        // Empty scripts keep the transaction small, so the amounts decide the result.
        for (CAmount v : a.values) tx.vout.emplace_back(v, CScript());
        EXPECT_EQ(Check(tx), a.reason) << a.values.size();
    }

    CMutableTransaction dup = Simple();
    // The copied outpoint is not null, so the duplicate rule is the one that fires.
    dup.vin.push_back(dup.vin[0]);
    EXPECT_EQ(Check(dup), "bad-txns-inputs-duplicate");

    CMutableTransaction null_second = Simple();
    // A default outpoint is null. With two inputs the transaction is no coinbase, so the null
    // outpoint is an error here rather than the coinbase mark.
    null_second.vin.emplace_back(COutPoint());
    EXPECT_EQ(Check(null_second), "bad-txns-prevout-null");
}

TEST(CheckTransactionTest, CoinbaseScriptLength)
{
    for (const auto& [len, reason] : std::vector<std::pair<size_t, std::string>>{
             {1, "bad-cb-length"}, {2, "ok"}, {100, "ok"}, {101, "bad-cb-length"}}) {
        CMutableTransaction cb = Simple();
        // A sole input with a null outpoint makes the transaction a coinbase, whose signature
        // script must be 2 to 100 bytes long. The table tests both limits and the lengths just
        // outside them.
        cb.vin[0].prevout.SetNull();
        cb.vin[0].scriptSig = CScript();
        cb.vin[0].scriptSig.resize(len);
        EXPECT_EQ(Check(cb), reason) << len;
    }
}

TEST(CheckTransactionTest, ExtensionBlockTransactions)
{
    using namespace consensus_test;
    // Extension-block-only: no transparent side at all, counted as 10 bytes.
    CMutableTransaction only;
    only.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{}}));
    EXPECT_EQ(Check(only), "ok");

    // With an extension-block part, a transparent side must be whole.
    CMutableTransaction out_only = only;
    // The base transaction passes with both lists empty; filling just one of them brings the
    // empty-list rules back.
    out_only.vout.push_back(MakeTxOut(5));
    EXPECT_EQ(Check(out_only), "bad-txns-vin-empty");
    CMutableTransaction in_only = only;
    in_only.vin.push_back(MakeTxIn(1));
    EXPECT_EQ(Check(in_only), "bad-txns-vout-empty");
}

}  // namespace
