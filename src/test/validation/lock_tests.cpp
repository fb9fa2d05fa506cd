// Finality and relative lock times of a transaction for the block after the
// tip, and the lock points a pool entry keeps.

#include <chain.h>
#include <consensus/consensus.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

using test::ChainFixture;

class LockChecks : public ::testing::Test
{
protected:
    void SetUp() override { m_fixture.MineBlocks(110); }

    // A version-2 transaction with one input of the given sequence.
    CMutableTransaction Tx(uint32_t locktime, uint32_t sequence, const COutPoint& prevout = COutPoint(uint256::ONE, 0))
    {
        CMutableTransaction tx;
        tx.nVersion = 2;
        tx.nLockTime = locktime;
        tx.vin.emplace_back(prevout, CScript(), sequence);
        tx.vout.emplace_back(1000, m_fixture.Script());
        return tx;
    }

    bool Final(const CMutableTransaction& tx, int flags)
    {
        LOCK(cs_main);
        return CheckFinalTx(CTransaction(tx), flags);
    }

    bool SequenceLocks(const CMutableTransaction& tx, LockPoints* lp = nullptr, bool use_existing = false)
    {
        LOCK2(cs_main, m_fixture.Mempool().cs);
        return CheckSequenceLocks(m_fixture.Mempool(), CTransaction(tx), STANDARD_LOCKTIME_VERIFY_FLAGS, lp, use_existing);
    }

    ChainFixture m_fixture;
};

TEST_F(LockChecks, HeightLocks)
{
    const uint32_t next = m_fixture.Height() + 1;
    EXPECT_TRUE(Final(Tx(0, 0), 0));
    EXPECT_TRUE(Final(Tx(next - 1, 0), 0));
    EXPECT_FALSE(Final(Tx(next, 0), 0));
    // Every input final: the lock time does not count.
    EXPECT_TRUE(Final(Tx(next + 100, CTxIn::SEQUENCE_FINAL), 0));
}

TEST_F(LockChecks, TimeLocks)
{
    const int64_t mtp = m_fixture.Tip()->GetMedianTimePast();
    SetMockTime(mtp + 3600);
    // Median time past of the tip with the flag, the adjusted time without.
    EXPECT_FALSE(Final(Tx(mtp, 0), LOCKTIME_MEDIAN_TIME_PAST));
    EXPECT_TRUE(Final(Tx(mtp - 1, 0), LOCKTIME_MEDIAN_TIME_PAST));
    EXPECT_FALSE(Final(Tx(mtp + 60, 0), LOCKTIME_MEDIAN_TIME_PAST));
    EXPECT_TRUE(Final(Tx(mtp + 60, 0), -1));
}

TEST_F(LockChecks, PoolParentCountsAsNextBlock)
{
    const auto coin = m_fixture.SpendableOutputs().front();
    const CTransactionRef parent = m_fixture.Spend({coin}, {CTxOut(coin.txout.nValue, m_fixture.Script())});
    {
        LOCK2(cs_main, m_fixture.Mempool().cs);
        m_fixture.Mempool().addUnchecked(CTxMemPoolEntry(parent, 0, GetTime(), m_fixture.Height(), true, 4, LockPoints()));
    }
    const COutPoint out(parent->GetHash(), 0);
    // A relative lock of 0 on a pool parent is met; 1 block is not.
    EXPECT_TRUE(SequenceLocks(Tx(0, 0, out)));
    EXPECT_FALSE(SequenceLocks(Tx(0, 1, out)));
    // Locks off: the disable flag, or a version-1 transaction.
    EXPECT_TRUE(SequenceLocks(Tx(0, CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG | 1, out)));
    CMutableTransaction v1 = Tx(0, 1, out);
    v1.nVersion = 1;
    EXPECT_TRUE(SequenceLocks(v1));
    // A missing input fails.
    EXPECT_FALSE(SequenceLocks(Tx(0, 0, COutPoint(uint256::ONE, 7))));
}

TEST_F(LockChecks, LockPointsFollowTheChain)
{
    // A transaction spending an output of block 102 with a relative lock.
    const auto coins = m_fixture.FanOut(1, 100000);
    const int confirmed = m_fixture.Height();
    m_fixture.MineBlocks(5);

    LockPoints lp;
    CMutableTransaction tx = Tx(0, 3, coins[0].outpoint);
    EXPECT_TRUE(SequenceLocks(tx, &lp));
    EXPECT_EQ(lp.height, confirmed + 3 - 1);
    {
        LOCK(cs_main);
        ASSERT_TRUE(lp.maxInputBlock);
        EXPECT_EQ(lp.maxInputBlock->nHeight, confirmed);
        EXPECT_TRUE(TestLockPointValidity(&lp));
    }
    // Evaluating the stored points agrees with computing them.
    EXPECT_TRUE(SequenceLocks(tx, &lp, /*use_existing=*/true));

    // Points without a confirmed input do not depend on the chain.
    LockPoints none;
    {
        LOCK(cs_main);
        EXPECT_TRUE(TestLockPointValidity(&none));
    }

    // Taking the input's block off the chain spoils the points.
    BlockValidationState state;
    CBlockIndex* input_block = lp.maxInputBlock;
    ASSERT_TRUE(InvalidateBlock(state, m_fixture.Params(), input_block));
    LOCK(cs_main);
    EXPECT_FALSE(TestLockPointValidity(&lp));
    EXPECT_TRUE(TestLockPointValidity(&none));
}

}  // namespace
