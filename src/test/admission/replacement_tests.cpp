// Replacement of pool transactions by conflicting ones that pay more: the
// switch, the opt-in signal, each rule's refusal at its boundary, the
// descendant allowance of a single conflict, and eviction.

#include <test/admission/admission_fixture.h>

#include <policy/policy.h>
#include <policy/settings.h>
#include <txmempool.h>
#include <util/moneystr.h>
#include <util/rbf.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using admission_test::AdmissionFixture;
using admission_test::Verdict;
using test::SpendableOutput;

constexpr CAmount kReplacementCoin = 1000000;
constexpr CAmount kReplacementFee = 10000;
// The highest sequence number that still opts in, 0xfffffffd by BIP 125. SEQUENCE_FINAL
// (0xffffffff) and SEQUENCE_FINAL - 1 (0xfffffffe) lie just above it and do not.
constexpr uint32_t kSignals = MAX_BIP125_RBF_SEQUENCE;

// Each test puts an original into the pool through m_f, then offers a transaction that spends the
// same coin with one property changed, and checks the verdict, the reject reason and what the pool
// holds afterwards. The other properties are chosen to satisfy the remaining rules, so that a
// refusal can only come from the rule under test.
class Replacement : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Forty separate coins, so that unrelated transactions within a test never conflict by
        // accident.
        m_coins = m_f.Coins(40, kReplacementCoin);
        // gArgs is shared by the whole process and other tests change this setting, so it is set
        // again before each test.
        gArgs.ForceSetArg("-mempoolreplacement", "1");
    }

    // Hands out each coin once. A test wanting a conflict must keep the returned coin and spend it
    // twice; calling this again gives a different coin. at() throws once all forty are used.
    SpendableOutput NextCoin() { return m_coins.at(m_next++); }
    CTxOut ToKey(CAmount value) { return CTxOut(value, m_f.Chain().Script()); }

    // Checks the result class as well as the reason, since a policy refusal and a consensus
    // refusal are different outcomes. The checks are EXPECTs, so the calling test goes on after a
    // mismatch.
    void ExpectRefused(const Verdict& verdict, TxValidationResult result, const std::string& reason)
    {
        EXPECT_FALSE(verdict.accepted);
        EXPECT_EQ(verdict.state.GetResult(), result);
        EXPECT_EQ(verdict.state.GetRejectReason(), reason) << verdict.state.ToString();
    }

    AdmissionFixture m_f;
    std::vector<SpendableOutput> m_coins;
    // Index of the next unused entry in m_coins; it only grows.
    size_t m_next{0};
};

TEST_F(Replacement, ConflictsThatMayNotBeReplaced)
{
    // The first case signals but has the switch off; the other two have the switch on but an
    // original that does not opt in. Either condition alone must be enough to block replacement.
    struct Case {
        std::string name;
        std::string setting;
        uint32_t original_sequence;
    };
    const std::vector<Case> cases = {
        {"replacement off", "0", kSignals},
        {"final sequence", "1", CTxIn::SEQUENCE_FINAL},
        {"sequence enabling only lock time", "1", CTxIn::SEQUENCE_FINAL - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gArgs.ForceSetArg("-mempoolreplacement", c.setting);
        // A new coin for each case, because the original of the previous case is still in the
        // pool.
        const SpendableOutput coin = NextCoin();
        const CTransactionRef original = m_f.Pay(coin, kReplacementFee, c.original_sequence);
        ASSERT_TRUE(m_f.Accept(original).accepted);
        // The newcomer pays 50000 against 10000 and signals itself. Neither helps: the fee is not
        // the obstacle, and the opt-in that counts is that of the transaction already in the pool.
        ExpectRefused(m_f.Accept(m_f.Pay(coin, 5 * kReplacementFee, kSignals)), TxValidationResult::TX_MEMPOOL_POLICY,
                      "txn-mempool-conflict");
        EXPECT_TRUE(m_f.InPool(original));
    }
}

TEST_F(Replacement, SignallingOriginalIsReplacedAndEvicted)
{
    const SpendableOutput coin = NextCoin();
    const CTransactionRef original = m_f.Pay(coin, kReplacementFee, kSignals);
    ASSERT_TRUE(m_f.Accept(original).accepted);
    // The child spends the original's output, so it cannot outlive the original. Together they pay
    // 20000, which the replacement's 50000 covers with plenty left for its own relay.
    const CTransactionRef child = m_f.Pay(AdmissionFixture::Output(original), kReplacementFee);
    ASSERT_TRUE(m_f.Accept(child).accepted);

    const CTransactionRef replacement = m_f.Pay(coin, 5 * kReplacementFee);
    // In test mode it is acceptable and nothing moves.
    const Verdict trial = m_f.Accept(replacement, /*test_accept=*/true);
    EXPECT_TRUE(trial.accepted) << trial.state.ToString();
    // A trial run reports acceptance but lists no evictions, so an empty list here does not mean
    // that there was no conflict.
    EXPECT_TRUE(trial.replaced.empty());
    EXPECT_TRUE(m_f.InPool(original));

    const Verdict verdict = m_f.Accept(replacement);
    ASSERT_TRUE(verdict.accepted) << verdict.state.ToString();
    // Two, although only the original shares an input with the replacement: the child is counted
    // as its descendant.
    EXPECT_EQ(verdict.replaced.size(), 2u);
    EXPECT_FALSE(m_f.InPool(original));
    EXPECT_FALSE(m_f.InPool(child));
    EXPECT_TRUE(m_f.InPool(replacement));
}

TEST_F(Replacement, FeeRateMustRise)
{
    const SpendableOutput coin = NextCoin();
    const CTransactionRef original = m_f.Pay(coin, kReplacementFee, kSignals);
    ASSERT_TRUE(m_f.Accept(original).accepted);
    // Same size, same fee: the same rate.
    const CTransactionRef same = m_f.Pay(coin, kReplacementFee, kSignals - 1);
    // Guards the premise of the test: equal fees mean equal rates only if the sizes are equal too.
    ASSERT_EQ(GetVirtualTransactionSize(*same, 0, 0), GetVirtualTransactionSize(*original, 0, 0));
    const Verdict verdict = m_f.Accept(same);
    ExpectRefused(verdict, TxValidationResult::TX_MEMPOOL_POLICY, "insufficient fee");
    // rfind with position 0 can only match at the start, so this is a prefix test. The rest of the
    // message holds the rates, which are left unchecked.
    EXPECT_EQ(verdict.state.GetDebugMessage().rfind(strprintf("rejecting replacement %s; new feerate ",
                                                              same->GetHash().ToString()), 0),
              0u)
        << verdict.state.GetDebugMessage();
}

TEST_F(Replacement, MustPayForEverythingItEvicts)
{
    const SpendableOutput coin = NextCoin();
    const CTransactionRef original = m_f.Pay(coin, kReplacementFee, kSignals);
    ASSERT_TRUE(m_f.Accept(original).accepted);
    // The child pays 100000, so evicting the original and the child together would cost the pool
    // 110000.
    const CTransactionRef child = m_f.Pay(AdmissionFixture::Output(original), 10 * kReplacementFee);
    ASSERT_TRUE(m_f.Accept(child).accepted);

    // A higher rate than the original, less than both together.
    const CTransactionRef replacement = m_f.Pay(coin, 5 * kReplacementFee);
    const Verdict verdict = m_f.Accept(replacement);
    ExpectRefused(verdict, TxValidationResult::TX_MEMPOOL_POLICY, "insufficient fee");
    EXPECT_EQ(verdict.state.GetDebugMessage(),
              strprintf("rejecting replacement %s, less fees than conflicting txs; %s < %s",
                        replacement->GetHash().ToString(), FormatMoney(5 * kReplacementFee), FormatMoney(11 * kReplacementFee)));
}

TEST_F(Replacement, AdditionalFeeMustPayItsOwnRelay)
{
    const SpendableOutput coin = NextCoin();
    const CTransactionRef original = m_f.Pay(coin, kReplacementFee, kSignals);
    ASSERT_TRUE(m_f.Accept(original).accepted);
    const int64_t vsize = GetVirtualTransactionSize(*original, 0, 0);
    // The least extra fee for a replacement of this size. It is computed from the current
    // incremental rate, so the test follows a change of that setting.
    const CAmount required = ::incrementalRelayFee.GetTotalFee(vsize, 0);
    // With a required fee of zero there would be no boundary to test, and the next transaction
    // would pay less than the original.
    ASSERT_GT(required, 0);

    // Its fee exceeds the original's by required - 1, which is the left-hand amount in the
    // expected message. The rate has still risen, so the rate rule is passed.
    const CTransactionRef short_by_one = m_f.Pay(coin, kReplacementFee + required - 1);
    // The rule charges for the replacement's own size, so `required` is the right bound only while
    // the size stays the same.
    ASSERT_EQ(GetVirtualTransactionSize(*short_by_one, 0, 0), vsize);
    const Verdict verdict = m_f.Accept(short_by_one);
    ExpectRefused(verdict, TxValidationResult::TX_MEMPOOL_POLICY, "insufficient fee");
    EXPECT_EQ(verdict.state.GetDebugMessage(),
              strprintf("rejecting replacement %s, not enough additional fees to relay; %s < %s",
                        short_by_one->GetHash().ToString(), FormatMoney(required - 1), FormatMoney(required)));

    // The refused attempt left the original in place, so this one faces the same conflict. It adds
    // exactly `required` and is accepted: the bound is inclusive.
    const CTransactionRef exact = m_f.Pay(coin, kReplacementFee + required);
    ASSERT_EQ(GetVirtualTransactionSize(*exact, 0, 0), vsize);
    const Verdict accepted = m_f.Accept(exact);
    EXPECT_TRUE(accepted.accepted) << accepted.state.ToString();
}

TEST_F(Replacement, MaySpendNeitherItsConflictNorNewUnconfirmedOutputs)
{
    const SpendableOutput coin = NextCoin();
    const SpendableOutput second = NextCoin();
    // The original spends `coin` and an output of a pool parent.
    const CTransactionRef parent = m_f.Spend({second}, {ToKey(kReplacementCoin / 2), ToKey(kReplacementCoin / 2 - kReplacementFee)});
    ASSERT_TRUE(m_f.Accept(parent).accepted);
    // Inputs of 1000000 and 500000, output of 1490000, fee 10000. The three attempts below each
    // pay 190000, so no fee rule can decide any of them.
    const CTransactionRef original =
        m_f.Spend({coin, AdmissionFixture::Output(parent, 0)}, {ToKey(kReplacementCoin + kReplacementCoin / 2 - kReplacementFee)}, kSignals);
    ASSERT_TRUE(m_f.Accept(original).accepted);

    // Spending what the conflict creates.
    const CTransactionRef spends_conflict =
        m_f.Spend({coin, AdmissionFixture::Output(original)}, {ToKey(2 * kReplacementCoin + kReplacementCoin / 2 - 20 * kReplacementFee)});
    Verdict verdict = m_f.Accept(spends_conflict);
    ExpectRefused(verdict, TxValidationResult::TX_CONSENSUS, "bad-txns-spends-conflicting-tx");
    EXPECT_EQ(verdict.state.GetDebugMessage(),
              strprintf("%s spends conflicting transaction %s", spends_conflict->GetHash().ToString(),
                        original->GetHash().ToString()));

    // Spending an output of an unrelated pool transaction.
    const CTransactionRef unrelated = m_f.Pay(NextCoin(), kReplacementFee);
    ASSERT_TRUE(m_f.Accept(unrelated).accepted);
    // The confirmed coin is input 0 and the unconfirmed output is input 1, which is the index the
    // message must name. Inputs are 1000000 + 990000, output 1800000.
    const CTransactionRef adds = m_f.Spend({coin, AdmissionFixture::Output(unrelated)},
                                           {ToKey(2 * kReplacementCoin - 20 * kReplacementFee)});
    verdict = m_f.Accept(adds);
    ExpectRefused(verdict, TxValidationResult::TX_MEMPOOL_POLICY, "replacement-adds-unconfirmed");
    EXPECT_EQ(verdict.state.GetDebugMessage(),
              strprintf("replacement %s adds unconfirmed input, idx 1", adds->GetHash().ToString()));

    // Spending another output of the conflict's own parent is allowed.
    const CTransactionRef sibling_output = m_f.Spend({coin, AdmissionFixture::Output(parent, 1)},
                                                     {ToKey(kReplacementCoin + kReplacementCoin / 2 - 20 * kReplacementFee)});
    verdict = m_f.Accept(sibling_output);
    EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
}

TEST_F(Replacement, AtMostOneHundredEvictions)
{
    // Four signalling transactions with 24 children each (100 in all) and a
    // fifth without children.
    std::vector<SpendableOutput> conflicted;
    for (int i = 0; i < 5; ++i) {
        const SpendableOutput coin = NextCoin();
        conflicted.push_back(coin);
        // Twenty-four children and their parent make 25, the fullest package the pool takes, as
        // the next test shows. Hence the count has to be built from several originals.
        const int children = i < 4 ? 24 : 0;
        // For 24 children each output is 999000 / 24 = 41625 with no remainder, so the fee is
        // exactly 1000. std::max gives the fifth transaction one output of 999000 and avoids
        // dividing by zero.
        std::vector<CTxOut> outputs(std::max(children, 1), ToKey((coin.txout.nValue - 1000) / std::max(children, 1)));
        const CTransactionRef original = m_f.Spend({coin}, outputs, kSignals);
        ASSERT_TRUE(m_f.Accept(original).accepted);
        for (int n = 0; n < children; ++n) {
            ASSERT_TRUE(m_f.Accept(m_f.Pay(AdmissionFixture::Output(original, n), 1000)).accepted);
        }
    }
    // 4 * 25 + 1 = 101, one more than may be evicted.
    ASSERT_EQ(m_f.Pool().size(), 101u);

    const std::vector<SpendableOutput> five(conflicted.begin(), conflicted.end());
    // Pays 500000, well above the 101 * 1000 held by everything it would evict, so only the count
    // can refuse it.
    const CTransactionRef too_many = m_f.Spend(five, {ToKey(5 * kReplacementCoin - 50 * kReplacementFee)});
    const Verdict verdict = m_f.Accept(too_many);
    ExpectRefused(verdict, TxValidationResult::TX_MEMPOOL_POLICY, "too many potential replacements");
    // The trailing newline is part of the message and the comparison is exact.
    EXPECT_EQ(verdict.state.GetDebugMessage(),
              strprintf("rejecting replacement %s; too many potential replacements (101 > 100)\n",
                        too_many->GetHash().ToString()));

    // Leaving out the fifth coin brings the evictions down to 100, which is still allowed.
    const std::vector<SpendableOutput> four(conflicted.begin(), conflicted.begin() + 4);
    const CTransactionRef hundred = m_f.Spend(four, {ToKey(4 * kReplacementCoin - 50 * kReplacementFee)});
    const Verdict accepted = m_f.Accept(hundred);
    ASSERT_TRUE(accepted.accepted) << accepted.state.ToString();
    EXPECT_EQ(accepted.replaced.size(), 100u);
    // What remains is the fifth original, which was not in conflict, and the replacement.
    EXPECT_EQ(m_f.Pool().size(), 2u);
}

TEST_F(Replacement, SingleConflictDoesNotCountAgainstItsParentsDescendants)
{
    // A parent whose package is full (itself and 24 children), and a second
    // pool transaction, so that the carve-out (one in-pool ancestor) cannot
    // help.
    const SpendableOutput coin = NextCoin();
    // 26 outputs of 30000 use 780000 of the coin and leave 220000 as fee. Only outputs 0 to 23 are
    // spent, giving the 24 children.
    const CTransactionRef parent = m_f.Spend({coin}, std::vector<CTxOut>(26, ToKey(30000)));
    ASSERT_TRUE(m_f.Accept(parent).accepted);
    const CTransactionRef other = m_f.Spend({NextCoin()}, {ToKey(kReplacementCoin / 2), ToKey(kReplacementCoin / 2 - kReplacementFee)});
    ASSERT_TRUE(m_f.Accept(other).accepted);

    // Spends one output of each pool transaction, so the result has two in-pool ancestors. Calling
    // it twice with the same n and m gives two transactions that conflict on both inputs.
    const auto spend_both = [&](uint32_t n, uint32_t m, CAmount fee, uint32_t sequence) {
        const SpendableOutput a = AdmissionFixture::Output(parent, n);
        const SpendableOutput b = AdmissionFixture::Output(other, m);
        return m_f.Spend({a, b}, {ToKey(a.txout.nValue + b.txout.nValue - fee)}, sequence);
    };
    const CTransactionRef first = spend_both(0, 0, kReplacementFee, kSignals);
    const CTransactionRef second = m_f.Pay(AdmissionFixture::Output(parent, 1), kReplacementFee, kSignals);
    ASSERT_TRUE(m_f.Accept(first).accepted);
    ASSERT_TRUE(m_f.Accept(second).accepted);
    // Twenty-two more children, outputs 2 to 23. With `first` and `second` that makes 24, and 25
    // with the parent itself.
    for (uint32_t n = 2; n < 24; ++n) {
        ASSERT_TRUE(m_f.Accept(m_f.Pay(AdmissionFixture::Output(parent, n), kReplacementFee)).accepted) << n;
    }

    // Two conflicts: no allowance, the parent's package stays full.
    const SpendableOutput a = AdmissionFixture::Output(parent, 0);
    const SpendableOutput b = AdmissionFixture::Output(parent, 1);
    const SpendableOutput c = AdmissionFixture::Output(other, 0);
    // Conflicts with both `first` and `second`. It would remove two children and add one, yet it
    // is refused, because the descendant limit is checked with both still counted. It pays 100000
    // against their 20000, so the fee is not the cause.
    const CTransactionRef double_conflict =
        m_f.Spend({a, b, c}, {ToKey(a.txout.nValue + b.txout.nValue + c.txout.nValue - 10 * kReplacementFee)});
    const Verdict refused = m_f.Accept(double_conflict);
    ExpectRefused(refused, TxValidationResult::TX_MEMPOOL_POLICY, "too-long-mempool-chain");

    // One conflict: it takes the place of the one it replaces.
    const Verdict verdict = m_f.Accept(spend_both(0, 0, 5 * kReplacementFee, CTxIn::SEQUENCE_FINAL));
    EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
    EXPECT_FALSE(m_f.InPool(first));
}

// A transaction creating an extension-block output that a pool transaction
// creates conflicts with it as one spending the same coin does (no block can
// hold both), and the same rules settle it: replacement must be on, the pool
// transaction must signal, the newcomer must pay more, and the pool
// transaction leaves.
TEST(ZodeReplacement, CreatorOfTheSameOutputIsSettledAsAConflict)
{
    AdmissionFixture f(test::BeforeActivation().Copy());
    zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x44));
    f.Chain().Mine({f.PegIn(keys, 50 * COIN, 5000).tx});
    std::vector<std::pair<zode_test::TransparentCoin, CAmount>> coins_and_fees;
    // Each twin is funded by its own coin. They share no transparent input, so any conflict
    // between them comes from the common output alone.
    for (const SpendableOutput& coin : f.Coins(3, kReplacementCoin)) {
        coins_and_fees.emplace_back(
            zode_test::TransparentCoin{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey, f.Chain().Key()}, 0);
    }
    coins_and_fees[0].second = 20000;  // the pool's
    coins_and_fees[1].second = 19000;  // a lower rate
    coins_and_fees[2].second = 60000;  // enough to replace it
    // All the twins signal, including twins[0], whose signal is the one that counts once it is in
    // the pool.
    const std::vector<zode_test::ZodeTx> twins =
        zode_test::MakeTwinPegIns(coins_and_fees, 500000, keys, f.Chain().Script(), kSignals);
    ASSERT_TRUE(f.Accept(twins[0].tx).accepted);

    // Sets the switch, offers a twin and checks that twins[0] keeps its place. The setting stays
    // as the last call left it, and the successful replacement below relies on that being "1".
    const auto refused = [&](const char* setting, const zode_test::ZodeTx& twin, const std::string& reason) {
        gArgs.ForceSetArg("-mempoolreplacement", setting);
        const Verdict verdict = f.Accept(twin.tx);
        EXPECT_FALSE(verdict.accepted);
        EXPECT_EQ(verdict.state.GetResult(), TxValidationResult::TX_MEMPOOL_POLICY);
        EXPECT_EQ(verdict.state.GetRejectReason(), reason) << verdict.state.ToString();
        EXPECT_TRUE(f.InPool(twins[0].tx));
    };
    // Offers the twin that pays enough and later succeeds, so the switch is the only thing that
    // stops it here.
    refused("0", twins[2], "txn-mempool-conflict");
    refused("1", twins[1], "insufficient fee");

    const Verdict verdict = f.Accept(twins[2].tx);
    ASSERT_TRUE(verdict.accepted) << verdict.state.ToString();
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(verdict.replaced.size(), 1u);
    EXPECT_EQ(verdict.replaced.front()->GetHash(), twins[0].tx->GetHash());
    EXPECT_FALSE(f.InPool(twins[0].tx));
    const mw::Hash shared = *twins[2].tx->zode_tx.GetOutputIDs().begin();
    // The pool's lock must be held while its creator lookup is used.
    LOCK(f.Pool().cs);
    // Evicting the old creator must not take the newcomer's entry with it: the output has to be
    // found under the replacement.
    EXPECT_EQ(f.Pool().GetCreatorTx(shared)->GetHash(), twins[2].tx->GetHash());
    // The setting outlives this test, so it is turned off again for tests that do not set it
    // themselves.
    gArgs.ForceSetArg("-mempoolreplacement", "0");
}

}  // namespace
