// Admission into the memory pool: the refusals in the order the checks meet
// them, the test mode, uncaching after a refusal, the fee floors, trimming
// the newcomer itself, and the package limits with their carve-out.

#include <test/admission/admission_fixture.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <test/util/verify_count.h>
#include <txmempool.h>
#include <util/system.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using admission_test::AdmissionFixture;
using admission_test::Verdict;
using test::SpendableOutput;

constexpr CAmount kCoin = 1000000;
constexpr CAmount kFee = 10000;

size_t NonWitnessSize(const CTransaction& tx)
{
    return ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE);
}

// Turns -acceptnonstdtxn on for one scope.
class NonStandardAllowed
{
public:
    NonStandardAllowed() { fRequireStandard = false; }
    ~NonStandardAllowed() { fRequireStandard = true; }
};

class Admission : public ::testing::Test
{
public:
    void SetUp() override { m_coins = m_f.Coins(40, kCoin); }

    SpendableOutput NextCoin() { return m_coins.at(m_next++); }

    CTxOut ToKey(CAmount value) { return CTxOut(value, m_f.Chain().Script()); }

    AdmissionFixture m_f;
    std::vector<SpendableOutput> m_coins;
    size_t m_next{0};
};

struct RefusalCase {
    std::string name;
    std::function<CTransactionRef(Admission&)> make;
    bool standard;  // with fRequireStandard as on the main network
    TxValidationResult result;
    std::string reason;
};

TEST_F(Admission, RefusalsCarryTheirResultAndReason)
{
    const std::vector<RefusalCase> cases = {
        {"81 bytes without witness, even for non-standard relay",
         [](Admission& t) {
             const SpendableOutput in = t.NextCoin();
             const CScript script = CScript() << OP_RETURN << std::vector<unsigned char>(19, 0x01);
             return t.m_f.Spend({in}, {CTxOut(in.txout.nValue - kFee, script)});
         },
         false, TxValidationResult::TX_NOT_STANDARD, "tx-size-small"},
        {"dust output to a witness key hash",
         [](Admission& t) {
             const SpendableOutput in = t.NextCoin();
             return t.m_f.Spend({in}, {t.ToKey(2939), t.ToKey(in.txout.nValue - kFee - 2939)});
         },
         true, TxValidationResult::TX_NOT_STANDARD, "dust"},
        {"two data carriers",
         [](Admission& t) {
             const SpendableOutput in = t.NextCoin();
             const CScript data = CScript() << OP_RETURN << std::vector<unsigned char>(4, 0x02);
             return t.m_f.Spend({in}, {t.ToKey(in.txout.nValue - kFee), CTxOut(0, data), CTxOut(0, data)});
         },
         true, TxValidationResult::TX_NOT_STANDARD, "multi-op-return"},
        {"lock time of the next block",
         [](Admission& t) {
             const SpendableOutput in = t.NextCoin();
             // Refused before the scripts: the signature need not cover
             // the new lock time.
             CMutableTransaction mtx(*t.m_f.Pay(in, kFee, CTxIn::SEQUENCE_FINAL - 1));
             mtx.nLockTime = t.m_f.Chain().Height() + 1;
             return MakeTransactionRef(std::move(mtx));
         },
         true, TxValidationResult::TX_PREMATURE_SPEND, "non-final"},
        {"relative lock of 10 blocks on a coin of the tip",
         [](Admission& t) { return t.m_f.Pay(t.NextCoin(), kFee, 10); },
         true, TxValidationResult::TX_PREMATURE_SPEND, "non-BIP68-final"},
        {"no fee",
         [](Admission& t) { return t.m_f.Pay(t.NextCoin(), 0); },
         true, TxValidationResult::TX_MEMPOOL_POLICY, "min relay fee not met"},
        {"an input nobody created",
         [](Admission& t) {
             const SpendableOutput made_up{COutPoint(uint256::ONE, 7), t.ToKey(kCoin)};
             return t.m_f.Pay(made_up, kFee);
         },
         true, TxValidationResult::TX_MISSING_INPUTS, "bad-txns-inputs-missingorspent"},
        {"a coinbase",
         [](Admission& t) {
             CMutableTransaction mtx;
             mtx.vin.resize(1);
             mtx.vin[0].prevout.SetNull();
             mtx.vin[0].scriptSig = CScript() << OP_1 << OP_1;
             mtx.vout.push_back(t.ToKey(kCoin));
             return MakeTransactionRef(std::move(mtx));
         },
         true, TxValidationResult::TX_CONSENSUS, "coinbase"},
        {"an extension-block part before activation",
         [](Admission& t) {
             const SpendableOutput in = t.NextCoin();
             zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
             zode_test::TransparentCoin coin{in.outpoint, in.txout.nValue, in.txout.scriptPubKey, t.m_f.Chain().Key()};
             return zode_test::MakePegIn({coin}, in.txout.nValue / 2, kFee, keys, t.m_f.Chain().Script()).tx;
         },
         true, TxValidationResult::TX_NOT_STANDARD, "zode-before-activation"},
    };

    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CTransactionRef tx = c.make(*this);
        Verdict verdict;
        if (c.standard) {
            verdict = m_f.Accept(tx);
        } else {
            NonStandardAllowed allow;
            verdict = m_f.Accept(tx);
        }
        EXPECT_FALSE(verdict.accepted);
        EXPECT_EQ(verdict.state.GetResult(), c.result);
        EXPECT_EQ(verdict.state.GetRejectReason(), c.reason);
        EXPECT_FALSE(m_f.InPool(tx));
    }
}

// The signatures and range proofs of an extension-block part cost far more
// than anything else admission checks, and a refused transaction pays
// nothing for them: one that pays too little or does not balance is refused
// before any of them is verified. One that passes gets as far as them.
TEST(ZodeAdmission, ProofsAfterFeeAndBalance)
{
    AdmissionFixture f(test::BeforeActivation().Copy());
    zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
    const zode_test::ZodeTx pegin = f.PegIn(keys, 50 * COIN, 5000);
    f.Chain().Mine({pegin.tx});
    const auto send = [&](CAmount fee) {
        return zode_test::MakeSend(pegin.coins, keys.GetAddress(3), COIN, fee, keys).tx;
    };
    const CTransactionRef paying = send(kFee);

    // The paying send with an output of another send of the same coin: its
    // kernel pays enough, but the amounts do not carry it.
    const mw::Transaction& good = *paying->zode_tx.m_transaction;
    std::vector<Output> outputs = good.GetOutputs();
    outputs[0] = send(kFee)->zode_tx.m_transaction->GetOutputs()[0];
    CMutableTransaction unbalanced(*paying);
    unbalanced.zode_tx = ZODE::Tx(mw::Transaction::Create(good.GetKernelOffset(), good.GetStealthOffset(),
                                                          good.GetInputs(), outputs, good.GetKernels()));

    const struct {
        const char* name;
        CTransactionRef tx;
        TxValidationResult result;
        const char* reason;
    } cases[] = {
        {"pays too little", send(1), TxValidationResult::TX_MEMPOOL_POLICY, "mempool min fee not met"},
        {"does not balance", MakeTransactionRef(std::move(unbalanced)), TxValidationResult::TX_WITNESS_MUTATED,
         "bad-zode-txn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::VerifyCount count;
        const Verdict verdict = f.Accept(c.tx);
        EXPECT_FALSE(verdict.accepted);
        EXPECT_EQ(verdict.state.GetResult(), c.result);
        EXPECT_EQ(verdict.state.GetRejectReason(), c.reason);
        EXPECT_EQ(count.Signatures(), 0u);
        EXPECT_EQ(count.RangeProofs(), 0u);
    }

    const test::VerifyCount count;
    const Verdict verdict = f.Accept(paying);
    EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
    EXPECT_GT(count.Signatures(), 0u);
    EXPECT_GT(count.RangeProofs(), 0u);
}

// No block can hold two transactions that create one extension-block output
// (one output id): the second is refused while the pool holds the first, as
// a second spend of a coin is, and once the chain holds the output, as a
// transaction already confirmed is; either way before any proof is verified.
// The first, mined, leaves nothing behind in the pool.
TEST(ZodeAdmission, SecondCreatorOfAnOutputIsRefused)
{
    AdmissionFixture f(test::BeforeActivation().Copy());
    f.Pool().setSanityCheck(1.0);
    zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x43));
    const zode_test::ZodeTx pegin = f.PegIn(keys, 50 * COIN, 5000);
    f.Chain().Mine({pegin.tx});
    const zode_test::ZodeTx split = zode_test::MakeSend(pegin.coins, keys.GetAddress(5), 20 * COIN, kFee, keys);
    f.Chain().Mine({split.tx});
    const std::vector<mw::Coin> coins = keys.Rewind(*split.tx->zode_tx.m_transaction);
    ASSERT_EQ(coins.size(), 2u);
    const auto twins = zode_test::MakeTwinSends(coins[0], coins[1], keys.GetAddress(6), COIN, kFee, keys);
    const zode_test::ZodeTx& first = twins.first;
    const zode_test::ZodeTx& second = twins.second;

    const Verdict accepted = f.Accept(first.tx);
    ASSERT_TRUE(accepted.accepted) << accepted.state.ToString();
    const auto expect_refused = [&](TxValidationResult result, const std::string& reason) {
        const test::VerifyCount count;
        const Verdict verdict = f.Accept(second.tx);
        EXPECT_FALSE(verdict.accepted);
        EXPECT_EQ(verdict.state.GetResult(), result);
        EXPECT_EQ(verdict.state.GetRejectReason(), reason);
        EXPECT_EQ(count.Signatures(), 0u);
        EXPECT_EQ(count.RangeProofs(), 0u);
    };
    {
        SCOPED_TRACE("the pool holds the first");
        expect_refused(TxValidationResult::TX_MEMPOOL_POLICY, "txn-mempool-conflict");
        // It cannot signal replaceability: it has no transparent input.
        gArgs.ForceSetArg("-mempoolreplacement", "1");
        expect_refused(TxValidationResult::TX_MEMPOOL_POLICY, "txn-mempool-conflict");
        gArgs.ForceSetArg("-mempoolreplacement", "0");
        EXPECT_TRUE(f.InPool(first.tx));
    }

    f.Chain().Mine({first.tx});
    EXPECT_EQ(f.Pool().size(), 0u);
    {
        SCOPED_TRACE("the chain holds the first");
        expect_refused(TxValidationResult::TX_CONFLICT, "txn-already-known");
    }
    WITH_LOCK(cs_main, f.Pool().check(&f.Chain().Chainstate().CoinsTip(), f.Chain().Height() + 1));
}

TEST_F(Admission, SizeFloorIsEightyTwoBytesWithoutWitness)
{
    NonStandardAllowed allow;
    for (const size_t push : {19, 20}) {
        const SpendableOutput in = NextCoin();
        const CScript script = CScript() << OP_RETURN << std::vector<unsigned char>(push, 0x01);
        const CTransactionRef tx = m_f.Spend({in}, {CTxOut(in.txout.nValue - kFee, script)});
        const Verdict verdict = m_f.Accept(tx);
        EXPECT_EQ(NonWitnessSize(*tx), 62 + push);
        EXPECT_EQ(verdict.accepted, push == 20) << verdict.state.ToString();
    }
}

TEST_F(Admission, MinRelayFeeDebugMessageNamesBothFees)
{
    const CTransactionRef tx = m_f.Pay(NextCoin(), 1);
    const Verdict verdict = m_f.Accept(tx);
    ASSERT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetRejectReason(), "min relay fee not met");
    const int64_t vsize = GetVirtualTransactionSize(*tx, 0, 0);
    EXPECT_EQ(verdict.state.GetDebugMessage(), strprintf("1 < %d", ::minRelayTxFee.GetTotalFee(vsize, 0)));
}

TEST_F(Admission, SignatureOperationCostUpToSixteenThousand)
{
    NonStandardAllowed allow;
    // A bare OP_CHECKMULTISIG in an output counts 20 operations and an
    // OP_CHECKSIG one, each times the witness scale factor 4; each P2WPKH
    // input adds 1. Four inputs and 3999 legacy operations: 16000.
    for (const bool one_more : {false, true}) {
        const std::vector<SpendableOutput> ins{NextCoin(), NextCoin(), NextCoin(), NextCoin()};
        CScript script;
        for (int i = 0; i < 199; ++i) script << OP_CHECKMULTISIG;
        for (int i = 0; i < 19; ++i) script << OP_CHECKSIG;
        if (one_more) script << OP_CHECKSIG;
        // The cost makes the virtual size 80000 bytes: pay for it.
        const CTransactionRef tx = m_f.Spend(ins, {CTxOut(4 * kCoin - 200000, script)});
        const Verdict verdict = m_f.Accept(tx);
        if (one_more) {
            EXPECT_FALSE(verdict.accepted);
            EXPECT_EQ(verdict.state.GetRejectReason(), "bad-txns-too-many-sigops");
            EXPECT_EQ(verdict.state.GetDebugMessage(), "16004");
        } else {
            EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
        }
    }
}

TEST_F(Admission, AlreadyInPoolAndAlreadyConfirmed)
{
    const CTransactionRef pooled = m_f.Pay(NextCoin(), kFee);
    ASSERT_TRUE(m_f.Accept(pooled).accepted);
    Verdict again = m_f.Accept(pooled);
    EXPECT_EQ(again.state.GetResult(), TxValidationResult::TX_CONFLICT);
    EXPECT_EQ(again.state.GetRejectReason(), "txn-already-in-mempool");
    // Refused before any coin was read: no fee was learned.
    EXPECT_EQ(again.fee, -1);

    const CTransactionRef mined = m_f.Pay(NextCoin(), kFee);
    m_f.Chain().Mine({mined});
    const Verdict known = m_f.Accept(mined);
    EXPECT_EQ(known.state.GetResult(), TxValidationResult::TX_CONFLICT);
    EXPECT_EQ(known.state.GetRejectReason(), "txn-already-known");
}

TEST_F(Admission, StrippedWitnessIsToldApart)
{
    const CTransactionRef signed_tx = m_f.Pay(NextCoin(), kFee);
    CMutableTransaction stripped(*signed_tx);
    for (CTxIn& in : stripped.vin) in.scriptWitness.SetNull();
    const Verdict verdict = m_f.Accept(MakeTransactionRef(std::move(stripped)));
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetResult(), TxValidationResult::TX_WITNESS_STRIPPED);
    EXPECT_NE(verdict.state.GetRejectReason().find("script-verify-flag"), std::string::npos)
        << verdict.state.GetRejectReason();

    // A bad signature with its witness present is no stripped witness.
    CMutableTransaction bad(*signed_tx);
    bad.vin[0].scriptWitness.stack[0].back() ^= 0x01;
    const Verdict bad_verdict = m_f.Accept(MakeTransactionRef(std::move(bad)));
    EXPECT_FALSE(bad_verdict.accepted);
    EXPECT_NE(bad_verdict.state.GetResult(), TxValidationResult::TX_WITNESS_STRIPPED);
}

TEST_F(Admission, TestModeChangesNothingButReportsTheFee)
{
    const CTransactionRef tx = m_f.Pay(NextCoin(), kFee);
    uint64_t sequence_before;
    {
        LOCK(m_f.Pool().cs);
        sequence_before = m_f.Pool().GetSequence();
    }
    const Verdict verdict = m_f.Accept(tx, /*test_accept=*/true);
    EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
    EXPECT_EQ(verdict.fee, kFee);
    EXPECT_EQ(m_f.Pool().size(), 0u);
    {
        LOCK(m_f.Pool().cs);
        EXPECT_EQ(m_f.Pool().GetSequence(), sequence_before);
    }
    // A refusal after the input amounts still reports the fee.
    const Verdict cheap = m_f.Accept(m_f.Pay(NextCoin(), 1), /*test_accept=*/true);
    EXPECT_FALSE(cheap.accepted);
    EXPECT_EQ(cheap.fee, 1);

    // For real: added, and the sequence moves on.
    ASSERT_TRUE(m_f.Accept(tx).accepted);
    LOCK(m_f.Pool().cs);
    EXPECT_EQ(m_f.Pool().GetSequence(), sequence_before + 1);
}

TEST_F(Admission, RefusedAttemptUncachesTheCoinsItBroughtIn)
{
    const SpendableOutput refused_coin = NextCoin();
    const SpendableOutput accepted_coin = NextCoin();
    {
        // Writing the cache out empties it.
        LOCK(cs_main);
        m_f.Chain().Chainstate().ForceFlushStateToDisk();
        ASSERT_FALSE(m_f.Chain().Chainstate().CoinsTip().HaveCoinInCache(refused_coin.outpoint));
        ASSERT_FALSE(m_f.Chain().Chainstate().CoinsTip().HaveCoinInCache(accepted_coin.outpoint));
    }
    EXPECT_FALSE(m_f.Accept(m_f.Pay(refused_coin, 0)).accepted);
    EXPECT_TRUE(m_f.Accept(m_f.Pay(accepted_coin, kFee)).accepted);
    LOCK(cs_main);
    EXPECT_FALSE(m_f.Chain().Chainstate().CoinsTip().HaveCoinInCache(refused_coin.outpoint));
    EXPECT_TRUE(m_f.Chain().Chainstate().CoinsTip().HaveCoinInCache(accepted_coin.outpoint));
}

TEST_F(Admission, BypassingLimitsAdmitsWithoutFee)
{
    const CTransactionRef tx = m_f.Pay(NextCoin(), 0);
    EXPECT_FALSE(m_f.Accept(tx).accepted);
    const Verdict verdict = m_f.Accept(tx, false, /*bypass_limits=*/true);
    EXPECT_TRUE(verdict.accepted) << verdict.state.ToString();
}

TEST_F(Admission, RollingMinimumFeeRefusesWhatTheLastEvictionPaid)
{
    // 10 mottlins per byte, evicted: the pool's floor rises above it.
    const CTransactionRef first = m_f.Pay(NextCoin(), 1100);
    ASSERT_TRUE(m_f.Accept(first).accepted);
    {
        LOCK(m_f.Pool().cs);
        m_f.Pool().TrimToSize(0);
    }
    ASSERT_FALSE(m_f.InPool(first));
    const Verdict verdict = m_f.Accept(m_f.Pay(NextCoin(), 1100));
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetResult(), TxValidationResult::TX_MEMPOOL_POLICY);
    EXPECT_EQ(verdict.state.GetRejectReason(), "mempool min fee not met");
    EXPECT_NE(verdict.state.GetDebugMessage().find("1100 < "), std::string::npos);
    // A high enough fee still gets in.
    EXPECT_TRUE(m_f.Accept(m_f.Pay(NextCoin(), 100000)).accepted);
}

TEST_F(Admission, NewcomerTrimmedAtOnceIsMempoolFull)
{
    gArgs.ForceSetArg("-maxmempool", "0");
    const CTransactionRef tx = m_f.Pay(NextCoin(), kFee);
    const Verdict verdict = m_f.Accept(tx);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetResult(), TxValidationResult::TX_MEMPOOL_POLICY);
    EXPECT_EQ(verdict.state.GetRejectReason(), "mempool full");
    EXPECT_FALSE(m_f.InPool(tx));
}

// ---------------------------------------------------------------------------
// Package limits

class PackageLimits : public Admission
{
protected:
    // A chain of `length` pool transactions from one coin, each paying kFee.
    std::vector<CTransactionRef> Chain(int length)
    {
        std::vector<CTransactionRef> chain;
        SpendableOutput in = NextCoin();
        for (int i = 0; i < length; ++i) {
            chain.push_back(m_f.Pay(in, kFee));
            in = AdmissionFixture::Output(chain.back());
        }
        return chain;
    }

    // A pool transaction with `outputs` outputs, each for one child.
    CTransactionRef Parent(int outputs)
    {
        const SpendableOutput in = NextCoin();
        const CAmount each = (in.txout.nValue - kFee) / outputs;
        return m_f.Spend({in}, std::vector<CTxOut>(outputs, ToKey(each)));
    }
};

TEST_F(PackageLimits, TwentyFiveAncestors)
{
    const std::vector<CTransactionRef> chain = Chain(26);
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(m_f.Accept(chain[i]).accepted) << i;
    const Verdict verdict = m_f.Accept(chain[25]);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetRejectReason(), "too-long-mempool-chain");
    EXPECT_EQ(verdict.state.GetDebugMessage(), "too many unconfirmed ancestors [limit: 25]");
}

TEST_F(PackageLimits, TwentyFiveDescendantsAndTheCarveOut)
{
    const CTransactionRef parent = Parent(30);
    ASSERT_TRUE(m_f.Accept(parent).accepted);
    // The parent and 24 children: the parent's package is full.
    for (uint32_t n = 0; n < 24; ++n) {
        ASSERT_TRUE(m_f.Accept(m_f.Pay(AdmissionFixture::Output(parent, n), kFee)).accepted) << n;
    }

    // A child with a second in-pool ancestor gets no carve-out.
    const CTransactionRef other = m_f.Pay(NextCoin(), kFee);
    ASSERT_TRUE(m_f.Accept(other).accepted);
    const SpendableOutput from_parent = AdmissionFixture::Output(parent, 24);
    const CTransactionRef two_parents =
        m_f.Spend({from_parent, AdmissionFixture::Output(other)},
                  {ToKey(from_parent.txout.nValue + other->vout[0].nValue - kFee)});
    Verdict verdict = m_f.Accept(two_parents);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetRejectReason(), "too-long-mempool-chain");
    EXPECT_EQ(verdict.state.GetDebugMessage(),
              strprintf("too many descendants for tx %s [limit: 25]", parent->GetHash().ToString()));

    // Nor does one above 10000 virtual bytes.
    // (Its second input is confirmed: no second in-pool ancestor.)
    const SpendableOutput confirmed = NextCoin();
    std::vector<CTxOut> many(330, ToKey(3000));
    many.push_back(ToKey(from_parent.txout.nValue + confirmed.txout.nValue - 330 * 3000 - 20000));
    const CTransactionRef large = m_f.Spend({from_parent, confirmed}, many);
    ASSERT_GT(GetVirtualTransactionSize(*large, 0, 0), EXTRA_DESCENDANT_TX_SIZE_LIMIT);
    verdict = m_f.Accept(large);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetRejectReason(), "too-long-mempool-chain");

    // A small child with this one ancestor is let in, once.
    EXPECT_TRUE(m_f.Accept(m_f.Pay(from_parent, kFee)).accepted);
    verdict = m_f.Accept(m_f.Pay(AdmissionFixture::Output(parent, 25), kFee));
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.state.GetRejectReason(), "too-long-mempool-chain");
}

TEST_F(PackageLimits, SizeLimitsAreKiloVirtualBytesFromTheOptions)
{
    // One kilo-virtual-byte: a parent and one child of about 110 vB each
    // fit, a chain of ten does not.
    gArgs.ForceSetArg("-limitancestorsize", "1");
    gArgs.ForceSetArg("-limitdescendantsize", "1000");
    const std::vector<CTransactionRef> chain = Chain(10);
    Verdict verdict;
    size_t accepted = 0;
    for (const CTransactionRef& tx : chain) {
        verdict = m_f.Accept(tx);
        if (!verdict.accepted) break;
        ++accepted;
    }
    EXPECT_GT(accepted, 1u);
    EXPECT_LT(accepted, chain.size());
    EXPECT_EQ(verdict.state.GetDebugMessage(), "exceeds ancestor size limit [limit: 1000]");

    gArgs.ForceSetArg("-limitancestorsize", "1000");
    gArgs.ForceSetArg("-limitdescendantsize", "1");
    verdict = m_f.Accept(chain[accepted]);
    EXPECT_FALSE(verdict.accepted);
    EXPECT_NE(verdict.state.GetDebugMessage().find("exceeds descendant size limit for tx"), std::string::npos)
        << verdict.state.GetDebugMessage();
}

}  // namespace
