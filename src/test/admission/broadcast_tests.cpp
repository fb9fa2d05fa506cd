// Broadcasting local transactions: confirmed ones, ones already in the pool,
// the fee ceiling, admission refusals as transaction errors, waiting for the
// validation listeners, and the announcement with the unbroadcast mark.
// (The announcement is a callback here: the peer manager's relay is tested
// with the peer manager.)

#include <test/admission/admission_fixture.h>

#include <node/transaction.h>
#include <txmempool.h>
#include <util/time.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using admission_test::AdmissionFixture;
using test::SpendableOutput;

constexpr CAmount kBroadcastCoin = 1000000;
constexpr CAmount kBroadcastFee = 10000;

class Broadcast : public ::testing::Test
{
protected:
    void SetUp() override { m_coins = m_f.Coins(10, kBroadcastCoin); }

    TransactionError Send(const CTransactionRef& tx, std::string& err, CAmount max_fee = 0, bool relay = true,
                          bool wait = false)
    {
        return BroadcastTransaction(
            m_f.Pool(), [this](const uint256& txid, const uint256&) { m_relayed.push_back(txid); }, tx, err, max_fee,
            relay, wait);
    }

    AdmissionFixture m_f;
    std::vector<SpendableOutput> m_coins;
    std::vector<uint256> m_relayed;
};

TEST_F(Broadcast, NewTransactionIsAdmittedMarkedAndAnnounced)
{
    const CTransactionRef tx = m_f.Pay(m_coins[0], kBroadcastFee);
    std::string err = "untouched";
    EXPECT_EQ(Send(tx, err), TransactionError::OK);
    EXPECT_EQ(err, "untouched");
    EXPECT_TRUE(m_f.InPool(tx));
    EXPECT_EQ(m_f.Pool().GetUnbroadcastTxs(), std::set<uint256>{tx->GetHash()});
    EXPECT_EQ(m_relayed, std::vector<uint256>{tx->GetHash()});

    // Again: nothing to admit, announced again.
    EXPECT_EQ(Send(tx, err), TransactionError::OK);
    EXPECT_EQ(m_relayed.size(), 2u);

    // Without relay: admitted, neither marked nor announced.
    const CTransactionRef quiet = m_f.Pay(m_coins[1], kBroadcastFee);
    EXPECT_EQ(Send(quiet, err, 0, /*relay=*/false), TransactionError::OK);
    EXPECT_TRUE(m_f.InPool(quiet));
    EXPECT_EQ(m_f.Pool().GetUnbroadcastTxs().count(quiet->GetHash()), 0u);
    EXPECT_EQ(m_relayed.size(), 2u);
}

TEST_F(Broadcast, ConfirmedTransactionIsAlreadyInChain)
{
    const CTransactionRef tx = m_f.Pay(m_coins[0], kBroadcastFee);
    m_f.Chain().Mine({tx});
    std::string err = "untouched";
    EXPECT_EQ(Send(tx, err), TransactionError::ALREADY_IN_CHAIN);
    EXPECT_EQ(err, "untouched");
    EXPECT_TRUE(m_relayed.empty());
}

TEST_F(Broadcast, FeeCeiling)
{
    const CTransactionRef tx = m_f.Pay(m_coins[0], kBroadcastFee);
    std::string err = "untouched";
    EXPECT_EQ(Send(tx, err, kBroadcastFee - 1), TransactionError::MAX_FEE_EXCEEDED);
    EXPECT_EQ(err, "untouched");
    EXPECT_FALSE(m_f.InPool(tx));
    EXPECT_EQ(Send(tx, err, kBroadcastFee), TransactionError::OK);
    EXPECT_TRUE(m_f.InPool(tx));
}

TEST_F(Broadcast, RefusalsBecomeTransactionErrors)
{
    std::string err;
    const SpendableOutput made_up{COutPoint(uint256::ONE, 3), CTxOut(kBroadcastCoin, m_f.Chain().Script())};
    EXPECT_EQ(Send(m_f.Pay(made_up, kBroadcastFee), err), TransactionError::MISSING_INPUTS);
    EXPECT_EQ(err, "bad-txns-inputs-missingorspent");

    // With a ceiling the trial run refuses it the same way.
    const CTransactionRef cheap = m_f.Pay(m_coins[0], 1);
    EXPECT_EQ(Send(cheap, err, kBroadcastCoin), TransactionError::MEMPOOL_REJECTED);
    EXPECT_EQ(err.rfind("min relay fee not met, 1 < ", 0), 0u) << err;
    EXPECT_TRUE(m_relayed.empty());

    TxValidationState error_state;
    error_state.Error("disk trouble");
    EXPECT_EQ(HandleATMPError(error_state, err), TransactionError::MEMPOOL_ERROR);
    EXPECT_EQ(err, "disk trouble");
}

// Counts the pool additions it hears, on the scheduler thread.
struct AdditionCounter final : public CValidationInterface {
    std::atomic<int> seen{0};
    void TransactionAddedToMempool(const CTransactionRef&, uint64_t) override { ++seen; }
};

TEST_F(Broadcast, WaitingReturnsOnlyAfterTheListenersHeard)
{
    auto counter = std::make_shared<AdditionCounter>();
    RegisterSharedValidationInterface(counter);
    // Keep the queue busy so that an unwaited call would return first.
    CallFunctionInValidationInterfaceQueue([] { UninterruptibleSleep(std::chrono::milliseconds{200}); });
    std::string err;
    EXPECT_EQ(Send(m_f.Pay(m_coins[0], kBroadcastFee), err, 0, true, /*wait=*/true), TransactionError::OK);
    EXPECT_EQ(counter->seen.load(), 1);
    UnregisterSharedValidationInterface(counter);
}

}  // namespace
