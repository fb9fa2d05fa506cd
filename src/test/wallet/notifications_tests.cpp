// The wallet following the chain: pool and block events of both layers,
// rescans and the rescan reservation, and committing, resubmitting and
// resending the wallet's transactions. Each test runs on a real chain and a
// wallet file of each back end.
#include <test/log_capture.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>

#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <shutdown.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/error.h>
#include <util/time.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

//! What the history lists of a record, summed: its receipts less its
//! payments and its fee.
CAmount ListedNet(const CWalletTx& wtx)
{
    std::list<COutputEntry> received;
    std::list<COutputEntry> sent;
    CAmount fee = 0;
    wtx.GetAmounts(received, sent, fee, ISMINE_ALL);
    CAmount net = -fee;
    for (const COutputEntry& entry : received) net += entry.amount;
    for (const COutputEntry& entry : sent) net -= entry.amount;
    return net;
}

using wallet_test::AllFormats;
using wallet_test::FormatName;

CWalletTx::Confirmation Unconfirmed() { return CWalletTx::Confirmation(); }

// Restores the mock clock when a test that moved it ends.
class MockTimeGuard
{
public:
    MockTimeGuard() : m_saved(GetMockTime()) {}
    ~MockTimeGuard() { SetMockTime(m_saved); }

private:
    int64_t m_saved;
};

class ChainEventsTest : public wallet_test::WalletTest
{
protected:
    // A copy of the record's confirmation and pool flag, read under the lock.
    struct RecordState {
        bool found{false};
        CWalletTx::Confirmation confirm;
        bool in_mempool{false};
    };
    RecordState State(const uint256& id)
    {
        LOCK(wallet().cs_wallet);
        const auto it = wallet().mapWallet.find(id);
        if (it == wallet().mapWallet.end()) return {};
        return {true, it->second.m_confirm, it->second.fInMempool};
    }
    size_t RecordCount() { return WITH_LOCK(wallet().cs_wallet, return wallet().mapWallet.size()); }
    bool InPool(const uint256& txid) { return fixture().Node().Mempool().exists(txid); }
    CScript WalletScript() { return GetScriptForDestination(fixture().NewDestination()); }

    // A signed transaction of the node's key paying `value` minus a fee from
    // one of its mature coins to `script`.
    CTransactionRef PayFromNode(const CScript& script, size_t coin = 0)
    {
        const std::vector<test::SpendableOutput> coins = fixture().Node().SpendableOutputs();
        EXPECT_GT(coins.size(), coin);
        const test::SpendableOutput& input = coins.at(coin);
        return fixture().Node().Spend({input}, {CTxOut(input.txout.nValue - 10000, script)});
    }

    // A child of `parent` paying its first output, less a fee, to the node.
    CTransactionRef SpendFirstOutput(const CTransactionRef& parent, CAmount fee = 10000)
    {
        const test::SpendableOutput input{COutPoint(parent->GetHash(), 0), parent->vout[0]};
        return fixture().Node().Spend({input}, {CTxOut(parent->vout[0].nValue - fee, fixture().Node().Script())});
    }

    // Stores `tx` as an unconfirmed wallet transaction without handing it to
    // the node.
    void AddUnconfirmed(const CTransactionRef& tx)
    {
        ASSERT_NE(wallet().AddToWallet(tx, std::nullopt, Unconfirmed()), nullptr);
    }

    // Mature coins for the node's key.
    void MatureNodeCoins()
    {
        fixture().MineBlocks(COINBASE_MATURITY + 1);
        fixture().Node().FanOut(4, 10 * COIN);
        fixture().SyncWithValidationQueue();
    }
};
INSTANTIATE_TEST_SUITE_P(Formats, ChainEventsTest, AllFormats(), FormatName);

// --- The rescan reservation ------------------------------------------------

TEST_P(ChainEventsTest, OneRescanReservationAtATime)
{
    {
        WalletRescanReserver first(wallet());
        EXPECT_FALSE(first.isReserved());
        ASSERT_TRUE(first.reserve());
        EXPECT_TRUE(first.isReserved());
        EXPECT_TRUE(wallet().fScanningWallet);

        WalletRescanReserver second(wallet());
        EXPECT_FALSE(second.reserve());
        EXPECT_FALSE(second.isReserved());
    }
    EXPECT_FALSE(wallet().fScanningWallet);
    WalletRescanReserver again(wallet());
    EXPECT_TRUE(again.reserve());
}

// --- Pool events -----------------------------------------------------------

TEST_P(ChainEventsTest, PoolAcceptanceAndRemovalFollowTheWalletTransaction)
{
    MatureNodeCoins();
    const CTransactionRef tx = PayFromNode(WalletScript());
    std::string error;
    ASSERT_TRUE(fixture().Chain().broadcastTransaction(tx, /*max_tx_fee=*/0, /*relay=*/false, error)) << error;
    fixture().SyncWithValidationQueue();
    RecordState state = State(tx->GetHash());
    ASSERT_TRUE(state.found);
    EXPECT_TRUE(state.in_mempool);
    EXPECT_EQ(state.confirm.status, CWalletTx::UNCONFIRMED);

    // Only a removal for a conflicting block transaction announces the
    // record again; every removal clears the pool flag and keeps the status.
    const struct {
        MemPoolRemovalReason reason;
        bool announced;
    } cases[] = {
        {MemPoolRemovalReason::EXPIRY, false},
        {MemPoolRemovalReason::SIZELIMIT, false},
        {MemPoolRemovalReason::CONFLICT, true},
    };
    for (const auto& c : cases) {
        WITH_LOCK(wallet().cs_wallet, wallet().mapWallet.at(tx->GetHash()).fInMempool = true);
        std::vector<std::pair<uint256, ChangeType>> changes;
        auto connection = wallet().NotifyTransactionChanged.connect(
            [&](CWallet*, const uint256& id, ChangeType change) { changes.emplace_back(id, change); });
        wallet().transactionRemovedFromMempool(tx, c.reason, 0);
        connection.disconnect();

        state = State(tx->GetHash());
        EXPECT_FALSE(state.in_mempool) << int(c.reason);
        EXPECT_EQ(state.confirm.status, CWalletTx::UNCONFIRMED) << int(c.reason);
        const std::vector<std::pair<uint256, ChangeType>> expected =
            c.announced ? std::vector<std::pair<uint256, ChangeType>>{{tx->GetHash(), CT_UPDATED}}
                        : std::vector<std::pair<uint256, ChangeType>>{};
        EXPECT_EQ(changes, expected) << int(c.reason);
    }
}

// Two wallet transactions spending one coin (a send and its fee bump, say):
// when the pool takes one, the wallet counts the other out of the pool at
// once, before the pool's notice of its removal arrives, so the balance
// never counts both.
TEST_P(ChainEventsTest, ATransactionEnteringThePoolTakesItsConflictsOut)
{
    MatureNodeCoins();
    const CTransactionRef first = PayFromNode(WalletScript());
    const CTransactionRef second = PayFromNode(WalletScript());
    ASSERT_EQ(first->vin[0].prevout, second->vin[0].prevout);
    ASSERT_NE(first->GetHash(), second->GetHash());
    {
        LOCK(wallet().cs_wallet);
        AddUnconfirmed(first);
        AddUnconfirmed(second);
        wallet().mapWallet.at(first->GetHash()).fInMempool = true;
    }

    // The pool's notice that it took the second.
    wallet().transactionAddedToMempool(second, 0);
    EXPECT_FALSE(State(first->GetHash()).in_mempool);
    EXPECT_TRUE(State(second->GetHash()).in_mempool);
    EXPECT_EQ(wallet().GetBalance().m_mine_untrusted_pending, second->vout[0].nValue);

    // The wallet handing the first to the pool itself (the pool never held
    // the second).
    wallet().SetBroadcastTransactions(true);
    std::string error;
    {
        LOCK(wallet().cs_wallet);
        ASSERT_TRUE(wallet().mapWallet.at(first->GetHash()).SubmitMemoryPoolAndRelay(error, /*relay=*/false))
            << error;
    }
    wallet().SetBroadcastTransactions(false);
    EXPECT_TRUE(State(first->GetHash()).in_mempool);
    EXPECT_FALSE(State(second->GetHash()).in_mempool);
    EXPECT_EQ(wallet().GetBalance().m_mine_untrusted_pending, first->vout[0].nValue);
}

TEST_P(ChainEventsTest, BlockConfirmsAndDisconnectionUnconfirms)
{
    MatureNodeCoins();
    const CTransactionRef tx = PayFromNode(WalletScript());
    const auto block = fixture().Node().Mine({tx});
    fixture().SyncWithValidationQueue();
    RecordState state = State(tx->GetHash());
    ASSERT_TRUE(state.found);
    EXPECT_EQ(state.confirm.status, CWalletTx::CONFIRMED);
    EXPECT_EQ(state.confirm.hashBlock, block->GetHash());
    EXPECT_EQ(state.confirm.block_height, fixture().Node().Height());
    EXPECT_EQ(state.confirm.nIndex, 1);
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().GetLastBlockHash()), block->GetHash());

    BlockValidationState invalid;
    ASSERT_TRUE(InvalidateBlock(invalid, fixture().Node().Params(), fixture().Node().Tip()));
    fixture().SyncWithValidationQueue();
    state = State(tx->GetHash());
    EXPECT_EQ(state.confirm.status, CWalletTx::UNCONFIRMED);
    EXPECT_TRUE(state.confirm.hashBlock.IsNull());
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().GetLastBlockHash()), block->hashPrevBlock);
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().GetLastBlockHeight()), fixture().Node().Height());
}

// A block transaction conflicts a wallet transaction spending the same
// coin, and its descendants; when the block leaves the chain, they are
// unconfirmed again, not left conflicted with a block that is gone (whose
// height, above the new tip, would give them a positive depth).
TEST_P(ChainEventsTest, ConflictWithADisconnectedBlockIsLifted)
{
    MatureNodeCoins();
    const test::SpendableOutput coin = fixture().Node().SpendableOutputs().at(1);
    const CTransactionRef pays_wallet = PayFromNode(WalletScript(), 1);
    // The wallet's own spend of it (unsigned: it only needs a record).
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(pays_wallet->GetHash(), 0));
    spend.vout.emplace_back(pays_wallet->vout[0].nValue - 10000, WalletScript());
    const CTransactionRef child = MakeTransactionRef(std::move(spend));
    AddUnconfirmed(pays_wallet);
    AddUnconfirmed(child);
    const CTransactionRef winner =
        fixture().Node().Spend({coin}, {CTxOut(coin.txout.nValue - 20000, fixture().Node().Script())});
    const auto block = fixture().Node().Mine({winner});
    fixture().SyncWithValidationQueue();
    for (const CTransactionRef& tx : {pays_wallet, child}) {
        const RecordState state = State(tx->GetHash());
        EXPECT_EQ(state.confirm.status, CWalletTx::CONFLICTED);
        EXPECT_EQ(state.confirm.hashBlock, block->GetHash());
    }

    // The block and two below it leave: a conflict with the gone block
    // would now count as two confirmations.
    BlockValidationState state;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(InvalidateBlock(state, fixture().Node().Params(), fixture().Node().Tip()));
    fixture().SyncWithValidationQueue();
    LOCK(wallet().cs_wallet);
    for (const CTransactionRef& tx : {pays_wallet, child}) {
        const CWalletTx& wtx = wallet().mapWallet.at(tx->GetHash());
        EXPECT_TRUE(wtx.isUnconfirmed());
        EXPECT_EQ(wtx.GetDepthInMainChain(), 0);
    }
}

TEST_P(ChainEventsTest, WaitsForTheChainAndStoresFlushedLocators)
{
    // Blocks whose events may still be queued: the wait delivers them.
    fixture().Node().MineBlocks(3);
    wallet().BlockUntilSyncedToCurrentChain();
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().GetLastBlockHash()),
              fixture().Node().Tip()->GetBlockHash());
    // At the tip already, it returns at once.
    wallet().BlockUntilSyncedToCurrentChain();

    const CBlockLocator locator = fixture().Chain().getTipLocator();
    wallet().chainStateFlushed(locator);
    CBlockLocator stored;
    ASSERT_TRUE(WalletBatch(wallet().GetDatabase()).ReadBestBlock(stored));
    EXPECT_EQ(stored.vHave, locator.vHave);

    // While the wallet rescans at load, a flush of the chain stores nothing:
    // the tip may lie beyond what the rescan wrote.
    wallet().m_syncing_at_load = true;
    wallet().chainStateFlushed(CBlockLocator({uint256::ONE}));
    wallet().m_syncing_at_load = false;
    ASSERT_TRUE(WalletBatch(wallet().GetDatabase()).ReadBestBlock(stored));
    EXPECT_EQ(stored.vHave, locator.vHave);
}

// --- Rescans ---------------------------------------------------------------

class RescanTest : public ChainEventsTest
{
protected:
    // Mines `paying` blocks whose coinbase pays the wallet and then `plain`
    // blocks, all without the wallet hearing of them, then tells the wallet
    // it has processed the new tip (as after importing keys).
    void MineBehindTheWallet(int paying, int plain)
    {
        wallet().m_chain_notifications_handler.reset();
        for (int i = 0; i < paying; ++i) {
            CBlock block = fixture().Node().MakeBlock();
            CMutableTransaction coinbase(*block.vtx[0]);
            coinbase.vout[0].scriptPubKey = WalletScript();
            block.vtx[0] = MakeTransactionRef(std::move(coinbase));
            fixture().Node().Finish(block);
            ASSERT_TRUE(fixture().Node().Submit(block).IsValid());
            m_coinbases.push_back(block.vtx[0]->GetHash());
        }
        fixture().Node().MineBlocks(plain);
        fixture().Node().SyncEvents();
        LOCK(wallet().cs_wallet);
        wallet().m_last_block_processed_height = fixture().Node().Height();
        wallet().m_last_block_processed = fixture().Node().Tip()->GetBlockHash();
    }
    uint256 HashAt(int height) { return fixture().Chain().getBlockHash(height); }

    CWallet::ScanResult Scan(int start_height, std::optional<int> max_height)
    {
        WalletRescanReserver reserver(wallet());
        EXPECT_TRUE(reserver.reserve());
        return wallet().ScanForWalletTransactions(HashAt(start_height), start_height, max_height, reserver,
                                                  /*fUpdate=*/true);
    }

    std::vector<uint256> m_coinbases;
};
INSTANTIATE_TEST_SUITE_P(Formats, RescanTest, AllFormats(), FormatName);

TEST_P(RescanTest, FindsWhatTheWalletMissed)
{
    MineBehindTheWallet(/*paying=*/3, /*plain=*/2);
    ASSERT_EQ(RecordCount(), 0u);

    const CWallet::ScanResult result = Scan(1, std::nullopt);
    EXPECT_EQ(result.status, CWallet::ScanResult::SUCCESS);
    EXPECT_EQ(result.last_scanned_block, HashAt(5));
    EXPECT_EQ(result.last_scanned_height, 5);
    EXPECT_TRUE(result.last_failed_block.IsNull());
    ASSERT_EQ(RecordCount(), 3u);
    for (int i = 0; i < 3; ++i) {
        const RecordState state = State(m_coinbases[i]);
        EXPECT_EQ(state.confirm.status, CWalletTx::CONFIRMED);
        EXPECT_EQ(state.confirm.hashBlock, HashAt(i + 1));
        EXPECT_EQ(state.confirm.block_height, i + 1);
        EXPECT_EQ(state.confirm.nIndex, 0);
    }
    // A rescan stores no best block: only chain flushes do.
    EXPECT_FALSE(wallet().fScanningWallet);
}

TEST_P(RescanTest, MaxHeightAtTheStartScansExactlyOneBlock)
{
    MineBehindTheWallet(/*paying=*/3, /*plain=*/0);
    const CWallet::ScanResult result = Scan(2, 2);
    EXPECT_EQ(result.status, CWallet::ScanResult::SUCCESS);
    EXPECT_EQ(result.last_scanned_block, HashAt(2));
    EXPECT_EQ(result.last_scanned_height, 2);
    EXPECT_EQ(RecordCount(), 1u);
    EXPECT_TRUE(State(m_coinbases[1]).found);
}

TEST_P(RescanTest, ProgressOfASingleBlockIsOnlyStartAndEnd)
{
    MineBehindTheWallet(/*paying=*/1, /*plain=*/150);
    std::vector<int> progress;
    auto connection = wallet().ShowProgress.connect([&](const std::string&, int p) { progress.push_back(p); });
    const int tip = fixture().Node().Height();
    EXPECT_EQ(Scan(tip, std::nullopt).last_scanned_height, tip);
    EXPECT_EQ(progress, (std::vector<int>{0, 100}));
    EXPECT_EQ(wallet().m_scanning_progress, 0);

    // A long scan reports steps strictly inside the range between.
    progress.clear();
    EXPECT_EQ(Scan(1, std::nullopt).last_scanned_height, tip);
    connection.disconnect();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    for (size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_GE(progress[i], 1);
        EXPECT_LE(progress[i], 99);
    }
    // Regtest's chain parameters cannot tell how far along a block is: the
    // one step, at block 100, is the share of the blocks scanned by then.
    ASSERT_GT(tip, 100);
    ASSERT_LT(tip, 200);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress[1], (100 - 1) * 100 / (tip - 1));
}

// The window closes its progress dialog when a rescan reports its end, and
// closing the dialog cancels: a cancel that comes once the last block is
// scanned leaves the scan finished. One that comes during the scan stops it.
TEST_P(RescanTest, ACancelAtTheEndLeavesTheScanFinished)
{
    MineBehindTheWallet(/*paying=*/2, /*plain=*/150);
    const int tip = fixture().Node().Height();
    for (const bool at_end : {true, false}) {
        SCOPED_TRACE(at_end ? "cancelled at the end" : "cancelled at the step at block 100");
        auto connection = wallet().ShowProgress.connect([&](const std::string&, int p) {
            if (at_end ? p == 100 : p != 0 && p != 100) wallet().AbortRescan();
        });
        LogCapture log;
        const CWallet::ScanResult result = Scan(1, std::nullopt);
        connection.disconnect();
        const std::vector<std::string> lines = log.Lines();
        const bool logged_abort = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("Rescan aborted at block") != std::string::npos;
        });
        if (at_end) {
            EXPECT_EQ(result.status, CWallet::ScanResult::SUCCESS);
            EXPECT_EQ(result.last_scanned_height, tip);
            EXPECT_FALSE(logged_abort);
        } else {
            EXPECT_EQ(result.status, CWallet::ScanResult::USER_ABORT);
            EXPECT_LT(result.last_scanned_height, tip);
            EXPECT_TRUE(logged_abort);
        }
    }
    EXPECT_EQ(RecordCount(), 2u);
}

TEST_P(RescanTest, AbortBeforeTheFirstBlockAtHeightZeroKeepsTheStatus)
{
    MineBehindTheWallet(/*paying=*/2, /*plain=*/0);
    auto connection = wallet().ShowProgress.connect([&](const std::string&, int p) {
        if (p == 0) wallet().fAbortRescan = true;
    });
    LogCapture log;
    const CWallet::ScanResult result = Scan(0, std::nullopt);
    connection.disconnect();
    EXPECT_EQ(result.status, CWallet::ScanResult::SUCCESS);
    EXPECT_TRUE(result.last_scanned_block.IsNull());
    EXPECT_FALSE(result.last_scanned_height);
    EXPECT_EQ(RecordCount(), 0u);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Rescan completed in") != std::string::npos; }));

    // Aborted past height 0, the scan says so.
    connection = wallet().ShowProgress.connect([&](const std::string&, int p) {
        if (p == 0) wallet().fAbortRescan = true;
    });
    const CWallet::ScanResult aborted = Scan(1, std::nullopt);
    connection.disconnect();
    EXPECT_EQ(aborted.status, CWallet::ScanResult::USER_ABORT);
}

TEST_P(RescanTest, RescanFromTime)
{
    MineBehindTheWallet(/*paying=*/2, /*plain=*/1);
    const int64_t after_every_block = fixture().Node().Tip()->GetBlockTimeMax() + TIMESTAMP_WINDOW + 1;
    {
        WalletRescanReserver reserver(wallet());
        ASSERT_TRUE(reserver.reserve());
        LogCapture log;
        EXPECT_EQ(wallet().RescanFromTime(after_every_block, reserver, /*update=*/true), after_every_block);
        const std::vector<std::string> lines = log.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("RescanFromTime: Rescanning last 0 blocks") != std::string::npos;
        }));
        EXPECT_EQ(RecordCount(), 0u);
    }
    WalletRescanReserver reserver(wallet());
    ASSERT_TRUE(reserver.reserve());
    EXPECT_EQ(wallet().RescanFromTime(0, reserver, /*update=*/true), 0);
    EXPECT_EQ(RecordCount(), 2u);
}

// --- Commit, resubmit, resend ----------------------------------------------

class CommitTest : public ChainEventsTest
{
protected:
    void SetUp() override
    {
        ChainEventsTest::SetUp();
        MatureNodeCoins();
        wallet().SetBroadcastTransactions(true);
    }
};
INSTANTIATE_TEST_SUITE_P(Formats, CommitTest, AllFormats(), FormatName);

TEST_P(CommitTest, CommitStoresTheMetadataAndSubmits)
{
    // The parent is committed first; committing the child refreshes it.
    const CTransactionRef parent = PayFromNode(fixture().Node().Script());
    const CTransactionRef child = SpendFirstOutput(parent);
    wallet().CommitTransaction(parent, {}, {});

    std::vector<std::pair<uint256, ChangeType>> changes;
    auto connection = wallet().NotifyTransactionChanged.connect(
        [&](CWallet*, const uint256& id, ChangeType change) { changes.emplace_back(id, change); });
    wallet().CommitTransaction(child, {{"comment", "rent"}}, {{"Message", "March"}});
    connection.disconnect();

    for (const CTransactionRef& tx : {parent, child}) {
        EXPECT_TRUE(InPool(tx->GetHash()));
        EXPECT_TRUE(State(tx->GetHash()).in_mempool);
    }
    {
        LOCK(wallet().cs_wallet);
        const CWalletTx& wtx = wallet().mapWallet.at(child->GetHash());
        EXPECT_EQ(wtx.mapValue, (mapValue_t{{"comment", "rent"}}));
        EXPECT_EQ(wtx.vOrderForm, (std::vector<std::pair<std::string, std::string>>{{"Message", "March"}}));
        EXPECT_TRUE(wtx.fFromMe);
        EXPECT_TRUE(wtx.fTimeReceivedIsTxTime);
        EXPECT_TRUE(wtx.isUnconfirmed());
    }
    EXPECT_NE(std::find(changes.begin(), changes.end(), std::make_pair(child->GetHash(), CT_NEW)), changes.end());
    EXPECT_NE(std::find(changes.begin(), changes.end(), std::make_pair(parent->GetHash(), CT_UPDATED)),
              changes.end());

    // A second commit would replace the sender's metadata: refused.
    EXPECT_THROW(wallet().CommitTransaction(child, {{"comment", "other"}}, {}), NonFatalCheckError);
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().mapWallet.at(child->GetHash()).mapValue),
              (mapValue_t{{"comment", "rent"}}));
}

// A send whose record cannot be written (a full disk) is neither submitted
// nor reported as done, and the node is asked to stop.
TEST_P(CommitTest, ARecordThatCannotBeWrittenIsNotSent)
{
    const CTransactionRef tx = PayFromNode(fixture().Node().Script());
    struct FaultGuard {
        FaultGuard() { TEST_g_storage_fault = [](const std::string& s) { return s == "write"; }; }
        ~FaultGuard() { TEST_g_storage_fault = nullptr; }
    };
    {
        FaultGuard fault;
        try {
            wallet().CommitTransaction(tx, {}, {});
            ADD_FAILURE() << "the commit reported success";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("could not be written to the wallet file; it was not sent"),
                      std::string::npos) << e.what();
        }
    }
    EXPECT_FALSE(InPool(tx->GetHash()));
    EXPECT_FALSE(State(tx->GetHash()).in_mempool);
    EXPECT_TRUE(ShutdownRequested());
    AbortShutdown();
}

// A commit the pool refuses is reported, and leaves the transaction in the
// wallet abandoned: what it spends counts again, and nothing submits it
// later.
TEST_P(CommitTest, RefusedByThePoolTheTransactionIsAbandoned)
{
    const CTransactionRef tx = PayFromNode(WalletScript());
    wallet().m_default_max_tx_fee = 1;
    LogCapture log;
    bilingual_str error;
    EXPECT_FALSE(wallet().CommitTransaction(tx, {}, {}, &error));
    EXPECT_EQ(error.original, "The memory pool refused the transaction (" +
                                  TransactionErrorString(TransactionError::MAX_FEE_EXCEEDED).original +
                                  "); it was not sent");
    const RecordState state = State(tx->GetHash());
    ASSERT_TRUE(state.found);
    EXPECT_EQ(state.confirm.status, CWalletTx::ABANDONED);
    EXPECT_FALSE(state.in_mempool);
    EXPECT_FALSE(InPool(tx->GetHash()));
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("CommitTransaction(): Transaction cannot be broadcast immediately, ") != std::string::npos;
    }));

    // A wallet-funded child refused the same way frees its parent's output.
    wallet().m_default_max_tx_fee = DEFAULT_TRANSACTION_MAXFEE;
    const CTransactionRef parent = PayFromNode(fixture().Node().Script(), 1);
    ASSERT_TRUE(wallet().CommitTransaction(parent, {}, {}));
    const CTransactionRef child = SpendFirstOutput(parent);
    wallet().m_default_max_tx_fee = 1;
    EXPECT_FALSE(wallet().CommitTransaction(child, {}, {}));
    EXPECT_EQ(State(child->GetHash()).confirm.status, CWalletTx::ABANDONED);
    EXPECT_FALSE(WITH_LOCK(wallet().cs_wallet, return wallet().IsSpent(COutPoint(parent->GetHash(), 0))));
    EXPECT_TRUE(InPool(parent->GetHash()));

    // The next start's resubmission does not offer them, though the pool
    // would now take them.
    wallet().m_default_max_tx_fee = DEFAULT_TRANSACTION_MAXFEE;
    WITH_LOCK(wallet().cs_wallet, wallet().ReacceptWalletTransactions());
    EXPECT_FALSE(InPool(tx->GetHash()));
    EXPECT_FALSE(InPool(child->GetHash()));
}

TEST_P(CommitTest, WithoutBroadcastNothingIsEverSubmitted)
{
    MockTimeGuard clock;
    wallet().SetBroadcastTransactions(false);
    // Out of initial download for good, so only the setting stops a resend.
    ASSERT_TRUE(fixture().Chain().isReadyToBroadcast());
    const CTransactionRef tx = PayFromNode(WalletScript());
    LogCapture log;
    wallet().CommitTransaction(tx, {}, {});
    EXPECT_TRUE(State(tx->GetHash()).found);
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("Submitting"), std::string::npos) << line;

    WITH_LOCK(wallet().cs_wallet, wallet().ReacceptWalletTransactions());
    wallet().updatedBlockTip();
    SetMockTime(GetTime() + 3 * 24 * 60 * 60);
    wallet().ResendWalletTransactions();
    SetMockTime(GetTime() + 3 * 24 * 60 * 60);
    wallet().ResendWalletTransactions();
    EXPECT_FALSE(InPool(tx->GetHash()));
    EXPECT_EQ(wallet().nNextResend, 0);
}

TEST_P(CommitTest, SubmitRefusesWhatCannotEnterThePool)
{
    const CTransactionRef tx = PayFromNode(WalletScript());
    AddUnconfirmed(tx);
    const int tip = fixture().Node().Height();
    const uint256 tip_hash = fixture().Node().Tip()->GetBlockHash();
    const struct {
        const char* name;
        CWalletTx::Confirmation confirm;
        bool broadcast;
    } cases[] = {
        {"no broadcasting", Unconfirmed(), false},
        {"abandoned", CWalletTx::Confirmation(CWalletTx::ABANDONED), true},
        {"confirmed", CWalletTx::Confirmation(CWalletTx::CONFIRMED, tip, tip_hash, 1), true},
        {"conflicted", CWalletTx::Confirmation(CWalletTx::CONFLICTED, tip, tip_hash, 0), true},
    };
    for (const auto& c : cases) {
        wallet().SetBroadcastTransactions(c.broadcast);
        LOCK(wallet().cs_wallet);
        CWalletTx& wtx = wallet().mapWallet.at(tx->GetHash());
        wtx.m_confirm = c.confirm;
        std::string error;
        EXPECT_FALSE(wtx.SubmitMemoryPoolAndRelay(error, /*relay=*/true)) << c.name;
        EXPECT_FALSE(InPool(tx->GetHash())) << c.name;
        EXPECT_FALSE(wtx.fInMempool) << c.name;
    }
    // A coinbase of the wallet, even when not yet in a block as far as the
    // record knows.
    fixture().MineToWallet();
    LOCK(wallet().cs_wallet);
    wallet().SetBroadcastTransactions(true);
    for (auto& [id, wtx] : wallet().mapWallet) {
        if (!wtx.IsCoinBase()) continue;
        wtx.m_confirm = Unconfirmed();
        std::string error;
        EXPECT_FALSE(wtx.SubmitMemoryPoolAndRelay(error, /*relay=*/true));
    }
}

TEST_P(CommitTest, ReacceptSubmitsInWalletOrderAndSkipsAbandoned)
{
    // A child that sorts before its parent in the record map: submitted in
    // map order, it would reach the pool first and be refused.
    CTransactionRef parent = PayFromNode(fixture().Node().Script());
    CTransactionRef child;
    for (CAmount fee = 10000; fee < 10100; ++fee) {
        child = SpendFirstOutput(parent, fee);
        if (child->GetHash() < parent->GetHash()) break;
    }
    ASSERT_LT(child->GetHash(), parent->GetHash());
    const CTransactionRef abandoned = PayFromNode(WalletScript(), 1);
    AddUnconfirmed(parent);
    AddUnconfirmed(child);
    AddUnconfirmed(abandoned);
    WITH_LOCK(wallet().cs_wallet, wallet().mapWallet.at(abandoned->GetHash()).setAbandoned());

    WITH_LOCK(wallet().cs_wallet, wallet().ReacceptWalletTransactions());
    EXPECT_TRUE(InPool(parent->GetHash()));
    EXPECT_TRUE(InPool(child->GetHash()));
    EXPECT_FALSE(InPool(abandoned->GetHash()));
    EXPECT_FALSE(State(abandoned->GetHash()).in_mempool);
}

TEST_P(CommitTest, ResendIsScheduledThenSkipsRecentTransactions)
{
    MockTimeGuard clock;
    const int64_t start = GetTime();
    // Received 300 and 299 seconds before the tip update.
    const CTransactionRef old_tx = PayFromNode(WalletScript(), 0);
    const CTransactionRef recent_tx = PayFromNode(WalletScript(), 1);
    SetMockTime(start);
    AddUnconfirmed(old_tx);
    SetMockTime(start + 1);
    AddUnconfirmed(recent_tx);
    SetMockTime(start + 300);
    wallet().updatedBlockTip();
    ASSERT_EQ(wallet().m_best_block_time, start + 300);

    // The first call only schedules, 12 to 36 hours ahead.
    LogCapture log;
    wallet().ResendWalletTransactions();
    const int64_t first = wallet().nNextResend;
    EXPECT_GE(first, start + 300 + 43200);
    EXPECT_LT(first, start + 300 + 43200 + 86400);
    EXPECT_FALSE(InPool(old_tx->GetHash()));

    // Not due yet: nothing happens, the schedule stays.
    SetMockTime(first - 1);
    wallet().ResendWalletTransactions();
    EXPECT_EQ(wallet().nNextResend, first);
    EXPECT_FALSE(InPool(old_tx->GetHash()));

    SetMockTime(first);
    wallet().ResendWalletTransactions();
    EXPECT_TRUE(InPool(old_tx->GetHash()));
    EXPECT_TRUE(State(old_tx->GetHash()).in_mempool);
    EXPECT_FALSE(InPool(recent_tx->GetHash()));
    EXPECT_GE(wallet().nNextResend, first + 43200);
    EXPECT_LT(wallet().nNextResend, first + 43200 + 86400);
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("ResendWalletTransactions: resubmit 1 unconfirmed transactions") != std::string::npos;
    }));
}

TEST_P(CommitTest, EveryLoadedWalletIsOfferedAResend)
{
    ASSERT_TRUE(fixture().Chain().isReadyToBroadcast());
    ASSERT_TRUE(AddWallet(fixture().SharedWallet()));
    MaybeResendWalletTxs();
    EXPECT_GE(wallet().nNextResend, GetTime() + 43200);
    EXPECT_TRUE(RemoveWallet(fixture().SharedWallet(), std::nullopt));
}

// --- The extension block ---------------------------------------------------

const std::vector<unsigned char> kSeed(32, 0x37);

// A chain whose extension block is active, with a peg-in of a foreign seed
// in its first extension block; the seed's coins pay the wallet.
class ZodeEventsTest : public ChainEventsTest
{
protected:
    ZodeEventsTest() : m_keys(kSeed) {}

    const test::ChainTemplate* StartChain() override { return &test::BeforeActivation(); }

    void SetUp() override
    {
        ChainEventsTest::SetUp();
        const std::vector<test::SpendableOutput> coins = fixture().Node().SpendableOutputs();
        const test::SpendableOutput& coin = coins.front();
        const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                               fixture().Node().Key()};
        const zode_test::ZodeTx pegin = zode_test::MakePegIn({input}, coin.txout.nValue, 1000, m_keys,
                                                             fixture().Node().Script());
        fixture().Node().Mine({pegin.tx});
        fixture().SyncWithValidationQueue();
        m_coins = pegin.coins;
    }

    StealthAddress WalletAddress()
    {
        return boost::get<StealthAddress>(fixture().NewDestination(OutputType::ZODE));
    }

    // Mines `txs` and lets the wallet see the block.
    std::shared_ptr<const CBlock> Mine(const std::vector<CTransactionRef>& txs)
    {
        auto block = fixture().Node().Mine(txs);
        fixture().SyncWithValidationQueue();
        return block;
    }

    void DisconnectTip()
    {
        BlockValidationState state;
        ASSERT_TRUE(InvalidateBlock(state, fixture().Node().Params(), fixture().Node().Tip()));
        fixture().SyncWithValidationQueue();
    }
    void Reconnect(const uint256& hash)
    {
        {
            LOCK(cs_main);
            ResetBlockFailureFlags(LookupBlockIndex(hash));
        }
        BlockValidationState state;
        ASSERT_TRUE(ActivateBestChain(state, fixture().Node().Params()));
        fixture().SyncWithValidationQueue();
    }

    // The first of the block's outputs the wallet recognised.
    uint256 ReceivedOutputId(const zode_test::ZodeTx& send, const StealthAddress& to)
    {
        for (const Output& output : send.tx->zode_tx.m_transaction->GetOutputs()) {
            mw::Coin coin;
            if (WITH_LOCK(wallet().cs_wallet, return wallet().zode_wallet->GetCoin(output.GetOutputID(), coin))) {
                return uint256(output.GetOutputID().vec());
            }
        }
        return uint256();
    }

    // The wallet's extension-block keys, derived from its HD seed as the
    // wallet derives them, to spend its coins without its spending code.
    std::unique_ptr<zode_test::SeedKeychain> WalletKeys()
    {
        CKey seed;
        LOCK(wallet().cs_wallet);
        LegacyScriptPubKeyMan* spk_man = wallet().GetLegacyScriptPubKeyMan();
        EXPECT_TRUE(spk_man->GetKey(spk_man->GetHDChain().seed_id, seed));
        return std::make_unique<zode_test::SeedKeychain>(Span<const unsigned char>(seed.begin(), seed.size()));
    }

    // Pays `amount` of the foreign seed's coins to a new wallet address
    // through the pool, so that the wallet holds the paying transaction, and
    // mines it. Returns the wallet's new coin, registered with `keys`.
    mw::Coin PayWalletThroughThePool(CAmount amount, zode_test::SeedKeychain& keys)
    {
        const StealthAddress address = WalletAddress();
        const zode_test::ZodeTx pay = zode_test::MakeSend(m_coins, address, amount, 10000, m_keys);
        {
            LOCK(cs_main);
            TxValidationState state;
            EXPECT_TRUE(AcceptToMemoryPool(fixture().Node().Mempool(), state, pay.tx, nullptr, false, false))
                << state.ToString();
        }
        fixture().SyncWithValidationQueue();
        EXPECT_TRUE(State(pay.tx->GetHash()).found);
        Mine({pay.tx});
        // The seed pays on from its change.
        m_coins = pay.coins;
        EXPECT_EQ(State(pay.tx->GetHash()).confirm.status, CWalletTx::CONFIRMED);
        mw::Coin coin;
        const uint256 id = ReceivedOutputId(pay, address);
        EXPECT_TRUE(WITH_LOCK(wallet().cs_wallet,
                              return wallet().zode_wallet->GetCoin(mw::Hash(std::vector<uint8_t>(id.begin(), id.end())), coin)));
        keys.GetAddress(coin.address_index);
        return coin;
    }

    // Accepts `tx` into the node's pool and lets the wallet hear of it.
    void ToPool(const CTransactionRef& tx)
    {
        {
            LOCK(cs_main);
            TxValidationState state;
            ASSERT_TRUE(AcceptToMemoryPool(fixture().Node().Mempool(), state, tx, nullptr, false, false))
                << state.ToString();
        }
        fixture().SyncWithValidationQueue();
    }
    // The pool drops `tx` (as on expiry) and the wallet hears of it.
    void DropFromPool(const CTransactionRef& tx)
    {
        {
            CTxMemPool& pool = fixture().Node().Mempool();
            LOCK2(cs_main, pool.cs);
            pool.removeRecursive(*tx, MemPoolRemovalReason::EXPIRY);
        }
        fixture().SyncWithValidationQueue();
        ASSERT_FALSE(InPool(tx->GetHash()));
    }
    CAmount Total()
    {
        const CWallet::Balance balance = wallet().GetBalance();
        return balance.m_mine_trusted + balance.m_mine_untrusted_pending + balance.m_mine_immature;
    }

    zode_test::SeedKeychain m_keys;
    std::vector<mw::Coin> m_coins;
};
INSTANTIATE_TEST_SUITE_P(Formats, ZodeEventsTest, AllFormats(), FormatName);

// A payment to the wallet that it finds only in a block. Alone there, the
// block is that one transaction: the record takes its kernel and its outputs
// and has the id the network knows it by. Beside another transaction, the
// block does not tell which outputs are whose: the coin is a record of its
// own, under the output's id. Either record follows its block out of the
// chain and back.
TEST_P(ZodeEventsTest, OutputToTheWalletFoundInABlock)
{
    const zode_test::ZodeTx split = zode_test::MakeSend(m_coins, m_keys.GetAddress(5), 5 * COIN, 2000, m_keys);
    Mine({split.tx});
    ASSERT_EQ(split.coins.size(), 2u);
    const zode_test::ZodeTx resplit = zode_test::MakeSend({split.coins[1]}, m_keys.GetAddress(6), COIN, 2000, m_keys);
    Mine({resplit.tx});
    ASSERT_EQ(resplit.coins.size(), 2u);

    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone in its block" : "beside another transaction");
        const StealthAddress address = WalletAddress();
        const zode_test::ZodeTx send =
            zode_test::MakeSend({alone ? split.coins[0] : resplit.coins[0]}, address, 3 * COIN / 10, 2000, m_keys);
        std::vector<CTransactionRef> txs{send.tx};
        if (!alone) txs.push_back(zode_test::MakeSend({resplit.coins[1]}, m_keys.GetAddress(7), COIN / 10, 2000, m_keys).tx);
        const auto block = Mine(txs);
        const uint256 output = ReceivedOutputId(send, address);
        ASSERT_FALSE(output.IsNull());
        const uint256 id = alone ? send.tx->GetHash() : output;
        const size_t records = RecordCount();

        {
            LOCK(wallet().cs_wallet);
            EXPECT_EQ(wallet().mapWallet.count(alone ? output : send.tx->GetHash()), 0u);
            const CWalletTx& wtx = wallet().mapWallet.at(id);
            EXPECT_TRUE(wtx.tx->vin.empty());
            EXPECT_TRUE(wtx.tx->vout.empty());
            EXPECT_EQ(wtx.GetHash(), id);
            EXPECT_TRUE(wtx.IsFromBlockOnly());
            EXPECT_EQ(wtx.GetCredit(ISMINE_ALL), 3 * COIN / 10);
            EXPECT_EQ(wtx.GetDebit(ISMINE_ALL), 0);
            if (alone) {
                EXPECT_EQ(wtx.tx->zode_tx.GetKernelIDs(), send.tx->zode_tx.GetKernelIDs());
                EXPECT_EQ(wtx.tx->zode_tx.GetOutputIDs(), send.tx->zode_tx.GetOutputIDs());
            } else {
                ASSERT_TRUE(wtx.zode_wtx_info && wtx.zode_wtx_info->received_coin);
                EXPECT_EQ(wtx.zode_wtx_info->received_coin->amount, 3 * COIN / 10);
            }
        }
        RecordState state = State(id);
        EXPECT_EQ(state.confirm.status, CWalletTx::CONFIRMED);
        EXPECT_EQ(state.confirm.hashBlock, block->GetHash());
        EXPECT_EQ(state.confirm.nIndex, 0);

        DisconnectTip();
        state = State(id);
        EXPECT_EQ(state.confirm.status, CWalletTx::UNCONFIRMED);
        EXPECT_TRUE(state.confirm.hashBlock.IsNull());

        // Connected again, the same record is confirmed again; none is added.
        Reconnect(block->GetHash());
        state = State(id);
        EXPECT_EQ(state.confirm.status, CWalletTx::CONFIRMED);
        EXPECT_EQ(state.confirm.hashBlock, block->GetHash());
        EXPECT_EQ(RecordCount(), records);
    }
}

// A block whose extension block carries no transaction (no kernel, no
// output) has nothing of the wallet's, connected or rescanned.
TEST_P(ZodeEventsTest, AnEmptyExtensionBlockRecordsNothing)
{
    const size_t records = RecordCount();
    const auto block = Mine({});
    ASSERT_TRUE(block->zode_block.m_block->GetKernels().empty());
    EXPECT_EQ(RecordCount(), records);
    {
        WalletRescanReserver reserver(wallet());
        ASSERT_TRUE(reserver.reserve());
        const int height = fixture().Node().Height();
        ASSERT_EQ(wallet().ScanForWalletTransactions(block->GetHash(), height, height, reserver, /*fUpdate=*/true).status,
                  CWallet::ScanResult::SUCCESS);
    }
    EXPECT_EQ(RecordCount(), records);
}

TEST_P(ZodeEventsTest, EqualPegOutsAreMatchedInKernelOrder)
{
    // Two coins of the seed, then two peg-outs of one amount to one wallet
    // script in one block.
    const zode_test::ZodeTx split = zode_test::MakeSend(m_coins, m_keys.GetAddress(5), 5 * COIN, 2000, m_keys);
    Mine({split.tx});
    ASSERT_EQ(split.coins.size(), 2u);
    const CScript script = WalletScript();
    const zode_test::ZodeTx first = zode_test::MakePegOut({split.coins[0]}, script, COIN, 5000, m_keys);
    const zode_test::ZodeTx second = zode_test::MakePegOut({split.coins[1]}, script, COIN, 6000, m_keys);
    const auto block = Mine({first.tx, second.tx});

    const CTransactionRef& hogex = block->vtx.back();
    ASSERT_TRUE(hogex->IsHogEx());
    ASSERT_EQ(hogex->vout.size(), 3u);
    // The expected order is the block's kernel order, whichever transaction
    // came first.
    std::vector<std::pair<mw::Hash, uint64_t>> expected{{mw::Hash(), 0}};
    for (const Kernel& kernel : block->zode_block.m_block->GetKernels()) {
        if (!kernel.GetPegOuts().empty()) expected.emplace_back(kernel.GetKernelID(), 0);
    }
    ASSERT_EQ(expected.size(), 3u);

    const auto pegout_indices = [&] {
        LOCK(wallet().cs_wallet);
        const auto it = wallet().mapWallet.find(hogex->GetHash());
        return it == wallet().mapWallet.end() ? std::vector<std::pair<mw::Hash, uint64_t>>{} : it->second.pegout_indices;
    };
    EXPECT_EQ(pegout_indices(), expected);

    // A rescan over the block finds them too: a wallet restored from a
    // backup learns its peg-outs only so, and without them shows its own
    // peg-out again as a payout of the integrating transaction.
    WITH_LOCK(wallet().cs_wallet, wallet().mapWallet.at(hogex->GetHash()).pegout_indices.clear());
    {
        WalletRescanReserver reserver(wallet());
        ASSERT_TRUE(reserver.reserve());
        const int height = fixture().Node().Height();
        ASSERT_EQ(wallet().ScanForWalletTransactions(block->GetHash(), height, height, reserver, /*fUpdate=*/true).status,
                  CWallet::ScanResult::SUCCESS);
    }
    EXPECT_EQ(pegout_indices(), expected);


    // Peg-outs that do not match the outputs are refused.
    std::vector<CTxOut> outputs = hogex->vout;
    outputs[2].nValue += 1;
    EXPECT_FALSE(ComputePegoutIndices(outputs, block->zode_block.m_block->GetKernels()));
    outputs.pop_back();
    EXPECT_FALSE(ComputePegoutIndices(outputs, block->zode_block.m_block->GetKernels()));
}

TEST_P(ZodeEventsTest, CoinFoundWhileLockedGetsItsSpendKeyAtUnlock)
{
    const SecureString passphrase{"correct horse"};
    ASSERT_TRUE(wallet().EncryptWallet(passphrase));
    ASSERT_TRUE(wallet().Unlock(passphrase));
    const StealthAddress address = WalletAddress();
    ASSERT_TRUE(wallet().Lock());
    ASSERT_TRUE(wallet().IsLocked());
    const zode_test::ZodeTx send = zode_test::MakeSend(m_coins, address, 2 * COIN, 2000, m_keys);
    Mine({send.tx});
    const uint256 id = ReceivedOutputId(send, address);
    ASSERT_FALSE(id.IsNull());
    const mw::Hash output_id(std::vector<uint8_t>(id.begin(), id.end()));
    mw::Coin coin;
    ASSERT_TRUE(WITH_LOCK(wallet().cs_wallet, return wallet().zode_wallet->GetCoin(output_id, coin)));
    EXPECT_FALSE(coin.HasSpendKey());
    // Alone in its block, the payment is recorded under its own id.
    EXPECT_EQ(State(send.tx->GetHash()).confirm.status, CWalletTx::CONFIRMED);

    ASSERT_TRUE(wallet().Unlock(passphrase));
    ASSERT_TRUE(WITH_LOCK(wallet().cs_wallet, return wallet().zode_wallet->GetCoin(output_id, coin)));
    EXPECT_TRUE(coin.HasSpendKey());
}

// What the wallet made of a payment to it from a block gives way to the
// payment once the wallet meets it: the block leaves the chain, the payment
// comes back to the pool, and the coin counts once, in the payment's record,
// also when the block comes back; a record of it found stored beside the
// payment at load goes again.
TEST_P(ZodeEventsTest, ThePaymentReplacesWhatABlockShowedOfIt)
{
    const zode_test::ZodeTx split = zode_test::MakeSend(m_coins, m_keys.GetAddress(5), 5 * COIN, 2000, m_keys);
    Mine({split.tx});
    const zode_test::ZodeTx resplit = zode_test::MakeSend({split.coins[1]}, m_keys.GetAddress(6), COIN, 2000, m_keys);
    Mine({resplit.tx});

    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone in its block" : "beside another transaction");
        const StealthAddress address = WalletAddress();
        const zode_test::ZodeTx pay =
            zode_test::MakeSend({alone ? split.coins[0] : resplit.coins[0]}, address, COIN / 5, 10000, m_keys);
        std::vector<CTransactionRef> txs{pay.tx};
        if (!alone) txs.push_back(zode_test::MakeSend({resplit.coins[1]}, m_keys.GetAddress(7), COIN / 10, 2000, m_keys).tx);
        const auto block = Mine(txs);
        const uint256 output = ReceivedOutputId(pay, address);
        const uint256 block_record = alone ? pay.tx->GetHash() : output;
        ASSERT_TRUE(State(block_record).found);
        const size_t records = RecordCount();
        const CAmount trusted = wallet().GetBalance().m_mine_trusted;

        DisconnectTip();
        if (!InPool(pay.tx->GetHash())) {
            LOCK(cs_main);
            TxValidationState state;
            ASSERT_TRUE(AcceptToMemoryPool(fixture().Node().Mempool(), state, pay.tx, nullptr, false, false))
                << state.ToString();
        }
        fixture().SyncWithValidationQueue();
        const auto held = [&] {
            LOCK(wallet().cs_wallet);
            const auto it = wallet().mapWallet.find(pay.tx->GetHash());
            return it != wallet().mapWallet.end() && !it->second.IsFromBlockOnly();
        };
        EXPECT_TRUE(held());
        EXPECT_EQ(State(output).found, false);
        EXPECT_EQ(RecordCount(), records);
        const CWallet::Balance pending = wallet().GetBalance();
        EXPECT_EQ(pending.m_mine_trusted, trusted - COIN / 5);
        EXPECT_EQ(pending.m_mine_untrusted_pending, COIN / 5);

        Reconnect(block->GetHash());
        EXPECT_TRUE(held());
        EXPECT_EQ(State(pay.tx->GetHash()).confirm.status, CWalletTx::CONFIRMED);
        EXPECT_EQ(State(output).found, false);
        EXPECT_EQ(RecordCount(), records);
        EXPECT_EQ(wallet().GetBalance().m_mine_trusted, trusted);
    }

    // A record of a coin alone, stored beside the payment that made it (its
    // erase never reached the file), goes when the wallet loads.
    LOCK(wallet().cs_wallet);
    const auto held = std::find_if(wallet().mapWallet.begin(), wallet().mapWallet.end(), [](const auto& entry) {
        return entry.second.tx->HasZODETx() && !entry.second.IsFromBlockOnly();
    });
    ASSERT_NE(held, wallet().mapWallet.end());
    mw::Coin coin;
    const mw::Hash output_id = *held->second.tx->zode_tx.GetOutputIDs().begin();
    wallet().zode_wallet->GetCoin(output_id, coin);
    coin.output_id = output_id;
    const size_t records = wallet().mapWallet.size();
    ASSERT_TRUE(wallet().LoadToWallet(uint256(), [&](CWalletTx& wtx, bool) {
        wtx.tx = MakeTransactionRef();
        wtx.zode_wtx_info = ZODE::WalletTxInfo(coin);
        return true;
    }));
    ASSERT_EQ(wallet().mapWallet.size(), records + 1);
    wallet().DropBlockRecordsOfHeldTransactions();
    EXPECT_EQ(wallet().mapWallet.size(), records);
    EXPECT_EQ(wallet().mapWallet.count(uint256(output_id.vec())), 0u);
    EXPECT_EQ(wallet().FindWalletTxLocked(OutputIndex(output_id)), &held->second);
}

// Two sends of the wallet to itself that it finds only in one block: the
// block does not say which outputs are whose, but of its kernels only both
// together balance the wallet's spends with its new outputs: they are one
// record, with both kernels, spends and outputs, and both fees.
TEST_P(ZodeEventsTest, TwoSendsToItselfInOneBlockAreOneRecord)
{
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
    const zode_test::ZodeTx split = zode_test::MakeSend({coin}, WalletAddress(), 2 * COIN, 1000, *wallet_keys);
    AddUnconfirmed(split.tx);
    Mine({split.tx});
    std::vector<mw::Coin> coins;
    for (const Output& output : split.tx->zode_tx.m_transaction->GetOutputs()) {
        mw::Coin own;
        if (!WITH_LOCK(wallet().cs_wallet, return wallet().zode_wallet->GetCoin(output.GetOutputID(), own))) continue;
        wallet_keys->GetAddress(own.address_index);
        coins.push_back(own);
    }
    ASSERT_EQ(coins.size(), 2u);

    const zode_test::ZodeTx one = zode_test::MakeSend({coins[0]}, WalletAddress(), COIN / 2, 1000, *wallet_keys);
    const zode_test::ZodeTx two = zode_test::MakeSend({coins[1]}, WalletAddress(), COIN / 4, 3000, *wallet_keys);
    const size_t records = RecordCount();
    const CAmount trusted = wallet().GetBalance().m_mine_trusted;
    Mine({one.tx, two.tx});

    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().mapWallet.size(), records + 1);
    const CWalletTx* wtx = wallet().FindWalletTxByKernelId(*one.tx->zode_tx.GetKernelIDs().begin());
    ASSERT_NE(wtx, nullptr);
    EXPECT_EQ(wallet().FindWalletTxByKernelId(*two.tx->zode_tx.GetKernelIDs().begin()), wtx);
    EXPECT_TRUE(wtx->IsFromBlockOnly());
    // The id is that of one of the two, as the network knows it.
    EXPECT_TRUE(wtx->GetHash() == one.tx->GetHash() || wtx->GetHash() == two.tx->GetHash());
    EXPECT_EQ(wtx->GetDebit(ISMINE_ALL), coins[0].amount + coins[1].amount);
    EXPECT_EQ(wtx->GetFee(ISMINE_ALL), 4000);
    EXPECT_TRUE(wallet().IsSpent(coins[0].output_id));
    EXPECT_TRUE(wallet().IsSpent(coins[1].output_id));
    EXPECT_EQ(wallet().GetBalance().m_mine_trusted, trusted - 4000);
    std::list<COutputEntry> received;
    std::list<COutputEntry> sent;
    CAmount fee = 0;
    wtx->GetAmounts(received, sent, fee, ISMINE_ALL);
    EXPECT_EQ(fee, 4000);
    std::multiset<CAmount> paid;
    for (const COutputEntry& entry : sent) paid.insert(entry.amount);
    EXPECT_EQ(paid, (std::multiset<CAmount>{COIN / 4, COIN / 2}));
    EXPECT_EQ(received.size(), 2u);
}

// Two sends of the wallet found only in one block, the second spending the
// first one's change: that coin is made and spent in the block and changed
// nothing. Counted in the block's record as spent and made, the wallet's
// money would count twice; the block leaves the wallet its last change.
TEST_P(ZodeEventsTest, CoinMadeAndSpentInOneBlockCountsInNoRecord)
{
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
    const CAmount trusted = wallet().GetBalance().m_mine_trusted;
    const zode_test::ZodeTx first = zode_test::MakeSend({coin}, m_keys.GetAddress(9), COIN, 1000, *wallet_keys);
    ASSERT_EQ(first.coins.size(), 1u);
    const zode_test::ZodeTx second =
        zode_test::MakeSend(first.coins, m_keys.GetAddress(10), COIN / 2, 2000, *wallet_keys);
    ASSERT_EQ(second.coins.size(), 1u);
    const mw::Coin& between = first.coins.front();
    const mw::Coin& last = second.coins.front();
    const auto block = Mine({first.tx, second.tx});

    const CAmount paid = COIN + 1000 + COIN / 2 + 2000;
    EXPECT_EQ(wallet().GetBalance().m_mine_trusted, trusted - paid);
    LOCK(wallet().cs_wallet);
    EXPECT_TRUE(wallet().IsSpent(coin.output_id));
    EXPECT_FALSE(wallet().IsSpent(last.output_id));
    std::vector<COutputCoin> available;
    wallet().AvailableCoins(available);
    ASSERT_EQ(available.size(), 1u);
    EXPECT_EQ(available.front().GetValue(), last.amount);
    // No record of the block names the coin between the sends; their
    // changes to the wallet's money, and their history, add up to what it
    // paid.
    CAmount net = 0;
    CAmount history = 0;
    for (const auto& [id, wtx] : wallet().mapWallet) {
        if (wtx.m_confirm.hashBlock != block->GetHash()) continue;
        for (const CTxInput& input : wtx.GetInputs()) EXPECT_NE(input.GetIndex(), OutputIndex(between.output_id));
        for (const CTxOutput& output : wtx.GetOutputs()) EXPECT_NE(output.GetIndex(), OutputIndex(between.output_id));
        net += wtx.GetCredit(ISMINE_ALL) - wtx.GetDebit(ISMINE_ALL);
        history += ListedNet(wtx);
    }
    EXPECT_EQ(net, -paid);
    EXPECT_EQ(history, -paid);
}

// The wallet's peg-out to an address of its own that its address book does
// not know (as a wallet restored from a backup older than the address has
// it): a payment to itself, listed sent and received with its fee, never
// taken for change, which would drop it and its fee from the history.
TEST_P(ZodeEventsTest, OwnPegOutToAnUnlabelledAddressIsAPaymentToItself)
{
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
    const CScript script = WalletScript();
    const zode_test::ZodeTx pegout = zode_test::MakePegOut({coin}, script, COIN, 5000, *wallet_keys);
    AddUnconfirmed(pegout.tx);
    Mine({pegout.tx});

    LOCK(wallet().cs_wallet);
    CTxDestination destination;
    ASSERT_TRUE(ExtractDestination(script, destination));
    ASSERT_EQ(wallet().m_address_book.count(destination), 0u);
    const CWalletTx& wtx = wallet().mapWallet.at(pegout.tx->GetHash());
    std::list<COutputEntry> received;
    std::list<COutputEntry> sent;
    CAmount fee = 0;
    wtx.GetAmounts(received, sent, fee, ISMINE_ALL);
    EXPECT_EQ(fee, 5000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().amount, COIN);
    EXPECT_TRUE(sent.front().destination == destination);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().amount, COIN);
}

// A spend of a wallet coin abandoned and sent again in another form: once
// the second form is mined, a rescan over its block must confirm that one,
// not the abandoned attempt (which would mark the mined one conflicted), and
// a disconnection must unconfirm it.
TEST_P(ZodeEventsTest, RescanOverAResentSpendConfirmsTheMinedOne)
{
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);

    const StealthAddress elsewhere = m_keys.GetAddress(9);
    const zode_test::ZodeTx attempt = zode_test::MakeSend({coin}, elsewhere, COIN, 1000, *wallet_keys);
    const zode_test::ZodeTx resent = zode_test::MakeSend({coin}, elsewhere, COIN, 3000, *wallet_keys);
    ASSERT_NE(attempt.tx->GetHash(), resent.tx->GetHash());
    AddUnconfirmed(attempt.tx);
    {
        LOCK(wallet().cs_wallet);
        CWalletTx& wtx = wallet().mapWallet.at(attempt.tx->GetHash());
        wtx.setAbandoned();
        ASSERT_TRUE(WalletBatch(wallet().GetDatabase()).WriteTx(wtx));
    }
    AddUnconfirmed(resent.tx);
    const auto block = Mine({resent.tx});
    ASSERT_EQ(State(resent.tx->GetHash()).confirm.status, CWalletTx::CONFIRMED);
    const CWalletTx::Status attempt_status = State(attempt.tx->GetHash()).confirm.status;
    ASSERT_NE(attempt_status, CWalletTx::CONFIRMED);
    const size_t records = RecordCount();

    {
        WalletRescanReserver reserver(wallet());
        ASSERT_TRUE(reserver.reserve());
        const int height = fixture().Node().Height();
        EXPECT_EQ(wallet().ScanForWalletTransactions(block->GetHash(), height, height, reserver, /*fUpdate=*/true).status,
                  CWallet::ScanResult::SUCCESS);
    }
    RecordState resent_state = State(resent.tx->GetHash());
    EXPECT_EQ(resent_state.confirm.status, CWalletTx::CONFIRMED);
    EXPECT_EQ(resent_state.confirm.hashBlock, block->GetHash());
    EXPECT_EQ(State(attempt.tx->GetHash()).confirm.status, attempt_status);
    // The wallet's own spend was found: no record of a foreign spend.
    EXPECT_EQ(RecordCount(), records);

    DisconnectTip();
    resent_state = State(resent.tx->GetHash());
    EXPECT_EQ(resent_state.confirm.status, CWalletTx::UNCONFIRMED);
    EXPECT_NE(State(attempt.tx->GetHash()).confirm.status, CWalletTx::CONFIRMED);
}

// A send of the wallet's coin that the wallet first meets in a block (made
// by a copy of the wallet, or before a backup was restored) is recorded
// under the send's own id when the block holds no other send that could be
// the wallet's: with its kernel (so its fee) and the coin it spent; what it
// paid to outputs the wallet cannot see is one line of history. The block
// conflicts an earlier attempt that spent the coin. Made once, confirmed
// again when its block comes back, and found again by a rescan.
TEST_P(ZodeEventsTest, ForeignSpendOfAWalletCoinIsRecordedOnce)
{
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);

    // An earlier attempt of the wallet to spend the coin, abandoned.
    const zode_test::ZodeTx attempt = zode_test::MakeSend({coin}, m_keys.GetAddress(8), COIN, 1000, *wallet_keys);
    AddUnconfirmed(attempt.tx);
    {
        LOCK(wallet().cs_wallet);
        CWalletTx& wtx = wallet().mapWallet.at(attempt.tx->GetHash());
        wtx.setAbandoned();
        ASSERT_TRUE(WalletBatch(wallet().GetDatabase()).WriteTx(wtx));
    }

    const zode_test::ZodeTx spend =
        zode_test::MakeSend({coin}, m_keys.GetAddress(9), 4 * COIN - 1000, 1000, *wallet_keys);
    const uint256 spend_id = spend.tx->GetHash();
    ASSERT_FALSE(State(spend_id).found);
    const auto block = Mine({spend.tx});
    const size_t records = RecordCount();
    auto check_spend_record = [&] {
        LOCK(wallet().cs_wallet);
        const auto it = wallet().mapWallet.find(spend_id);
        ASSERT_NE(it, wallet().mapWallet.end());
        const CWalletTx& wtx = it->second;
        EXPECT_TRUE(wtx.tx->vin.empty() && wtx.tx->vout.empty());
        EXPECT_FALSE(wtx.zode_wtx_info);
        ASSERT_TRUE(wtx.tx->HasZODETx());
        EXPECT_EQ(wtx.tx->zode_tx.GetKernelIDs(), spend.tx->zode_tx.GetKernelIDs());
        EXPECT_EQ(wtx.tx->zode_tx.GetSpentIDs(), std::set<mw::Hash>{coin.output_id});
        EXPECT_TRUE(wtx.isConfirmed());
        EXPECT_EQ(wtx.m_confirm.hashBlock, block->GetHash());
        EXPECT_TRUE(wallet().IsSpent(coin.output_id));
        EXPECT_EQ(wtx.GetDebit(ISMINE_ALL), 4 * COIN);
        EXPECT_EQ(wtx.GetFee(ISMINE_ALL), 1000);
        std::list<COutputEntry> received;
        std::list<COutputEntry> sent;
        CAmount fee = 0;
        wtx.GetAmounts(received, sent, fee, ISMINE_ALL);
        EXPECT_TRUE(received.empty());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front().amount, 4 * COIN - 1000);
        EXPECT_FALSE(IsValidDestination(sent.front().destination));
        // The attempt lost the double spend, and names the winner.
        const auto attempt_it = wallet().mapWallet.find(attempt.tx->GetHash());
        ASSERT_NE(attempt_it, wallet().mapWallet.end());
        EXPECT_TRUE(attempt_it->second.isConflicted());
        EXPECT_EQ(attempt_it->second.GetConflicts(), std::set<uint256>{spend_id});
    };
    check_spend_record();
    // No record of a spend by an unnamed transaction besides.
    EXPECT_FALSE(State(uint256(coin.output_id.vec())).found);
    EXPECT_FALSE(State(ZODE::WalletTxInfo::SpendIdBesideReceipt(coin.output_id)).found);

    // Disconnected, the send is unconfirmed, and the attempt is conflicted
    // with a block that is gone no more.
    DisconnectTip();
    EXPECT_EQ(State(spend_id).confirm.status, CWalletTx::UNCONFIRMED);
    EXPECT_NE(State(attempt.tx->GetHash()).confirm.status, CWalletTx::CONFLICTED);
    Reconnect(block->GetHash());
    EXPECT_EQ(RecordCount(), records);
    check_spend_record();

    // A rescan over the block finds the same send again and adds nothing.
    WalletRescanReserver reserver(wallet());
    ASSERT_TRUE(reserver.reserve());
    const int height = fixture().Node().Height();
    wallet().ScanForWalletTransactions(block->GetHash(), height, height, reserver, /*fUpdate=*/true);
    EXPECT_EQ(RecordCount(), records);
    check_spend_record();
}

// A block holding a send of the wallet's beside a payment to it, met there
// by a wallet that did not make the send (a restored or copied wallet): the
// block does not tell which kernel spent the wallet's coin, nor which new
// output of the wallet's the send made (the kernels are alike, with equal
// fees). A send to itself balances exactly with the coin it spent, its
// change and one of the new outputs: it is one record with its fee, the
// payment a receipt of its own. A send to someone else does not balance:
// the wallet's net spend (its coin less its change) is one record with no
// fee of its own, and the payment again a receipt of its own. Either way
// the history of the block adds up to what the wallet gained.
TEST_P(ZodeEventsTest, SendBesideAPaymentToTheWalletShowsWhatTheBlockTells)
{
    const auto wallet_keys = WalletKeys();
    for (const bool to_itself : {true, false}) {
        SCOPED_TRACE(to_itself ? "a send to itself" : "a send to another");
        const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
        const StealthAddress to = to_itself ? WalletAddress() : m_keys.GetAddress(9);
        const zode_test::ZodeTx own = zode_test::MakeSend({coin}, to, COIN, 3000, *wallet_keys);
        const zode_test::ZodeTx payment = zode_test::MakeSend(m_coins, WalletAddress(), 2 * COIN, 3000, m_keys);
        m_coins = payment.coins;
        const CAmount before = Total();
        const auto block = Mine({own.tx, payment.tx});

        const CAmount gained = 2 * COIN - 3000 - (to_itself ? 0 : COIN);
        EXPECT_EQ(Total(), before + gained);
        LOCK(wallet().cs_wallet);
        const CWalletTx* send = nullptr;
        const CWalletTx* receipt = nullptr;
        CAmount history = 0;
        for (const auto& [id, wtx] : wallet().mapWallet) {
            if (wtx.m_confirm.hashBlock != block->GetHash()) continue;
            (wtx.GetDebit(ISMINE_ALL) > 0 ? send : receipt) = &wtx;
            history += ListedNet(wtx);
        }
        ASSERT_NE(send, nullptr);
        ASSERT_NE(receipt, nullptr);
        EXPECT_EQ(history, gained);
        EXPECT_EQ(send->GetDebit(ISMINE_ALL), coin.amount);
        EXPECT_EQ(send->GetFee(ISMINE_ALL), to_itself ? 3000 : 0);
        EXPECT_EQ(HasCandidateKernels(*send->tx, send->zode_wtx_info), !to_itself);
        ASSERT_TRUE(receipt->zode_wtx_info && receipt->zode_wtx_info->received_coin);
        EXPECT_EQ(receipt->GetCredit(ISMINE_ALL), 2 * COIN);
        std::list<COutputEntry> received;
        std::list<COutputEntry> sent;
        CAmount fee = 0;
        send->GetAmounts(received, sent, fee, ISMINE_ALL);
        std::vector<CAmount> paid;
        for (const COutputEntry& entry : sent) paid.push_back(entry.amount);
        EXPECT_EQ(paid, std::vector<CAmount>{to_itself ? COIN : COIN + 3000});
        EXPECT_EQ(received.size(), to_itself ? 1u : 0u);
    }
}

// The wallet's peg-out to a transparent address of its own is its money on
// its way between its layers: pending while it waits in the pool, in the
// wallet's balances and in the figures the overview shows (the facade's),
// immature once a block pays it out, pending again when that block leaves
// the chain and the peg-out goes back to the pool. Never gone.
TEST_P(ZodeEventsTest, OwnPegOutIsPendingUntilABlockPaysItOut)
{
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
    const std::unique_ptr<interfaces::Wallet> facade = interfaces::MakeWallet(fixture().SharedWallet());
    const CWallet::Balance before = wallet().GetBalance();
    const zode_test::ZodeTx pegout = zode_test::MakePegOut({coin}, WalletScript(), COIN, 5000, *wallet_keys);
    const CAmount change = coin.amount - COIN - 5000;

    const auto expect = [&](const char* what, CAmount trusted, CAmount pending, CAmount immature) {
        SCOPED_TRACE(what);
        const CWallet::Balance balance = wallet().GetBalance();
        EXPECT_EQ(balance.m_mine_trusted, trusted);
        EXPECT_EQ(balance.m_mine_untrusted_pending, pending);
        EXPECT_EQ(balance.m_mine_immature, immature);
        const interfaces::WalletBalances shown = facade->getBalances();
        EXPECT_EQ(shown.balance, trusted);
        EXPECT_EQ(shown.unconfirmed_balance, pending);
        EXPECT_EQ(shown.immature_balance, immature);
    };
    ToPool(pegout.tx);
    expect("in the pool", before.m_mine_trusted - coin.amount + change, before.m_mine_untrusted_pending + COIN,
           before.m_mine_immature);
    Mine({pegout.tx});
    expect("mined", before.m_mine_trusted - coin.amount + change, before.m_mine_untrusted_pending,
           before.m_mine_immature + COIN);
    DisconnectTip();
    ASSERT_TRUE(InPool(pegout.tx->GetHash()));
    expect("back in the pool", before.m_mine_trusted - coin.amount + change, before.m_mine_untrusted_pending + COIN,
           before.m_mine_immature);
}

// A spend of the wallet's that the pool dropped is offered to the pool again
// when the next block connects, without a restart; until then, and while the
// pool refuses it (here: its fee cut below the pool's minimum), it spends
// nothing the wallet counts: the coin is available again, until the pool
// takes the spend. Refused again, it is offered again at the next block.
// A spend already in a block the wallet has not heard of yet is not
// refused. The wallet walks only its unconfirmed records for this: once a
// block confirms them, it has none left to walk.
TEST_P(ZodeEventsTest, DroppedSpendIsOfferedAgainWhenABlockConnects)
{
    wallet().SetBroadcastTransactions(true);
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
    const zode_test::ZodeTx spend = zode_test::MakeSend({coin}, m_keys.GetAddress(9), COIN, 10000, *wallet_keys);
    const uint256 id = spend.tx->GetHash();
    const auto coin_spent = [&] { return WITH_LOCK(wallet().cs_wallet, return wallet().IsSpent(coin.output_id)); };
    const auto coin_listed = [&] {
        LOCK(wallet().cs_wallet);
        std::vector<COutputCoin> available;
        wallet().AvailableCoins(available);
        return std::any_of(available.begin(), available.end(),
                           [&](const COutputCoin& c) { return c.GetIndex() == OutputIndex(coin.output_id); });
    };
    ToPool(spend.tx);
    const CAmount trusted = wallet().GetBalance().m_mine_trusted;

    DropFromPool(spend.tx);
    EXPECT_FALSE(State(id).in_mempool);
    // Neither the pool nor a block holds it: its coin counts again.
    EXPECT_FALSE(coin_spent());
    EXPECT_TRUE(coin_listed());
    Mine({});
    EXPECT_TRUE(InPool(id));
    EXPECT_TRUE(State(id).in_mempool);
    EXPECT_TRUE(coin_spent());
    EXPECT_EQ(wallet().GetBalance().m_mine_trusted, trusted);

    DropFromPool(spend.tx);
    ASSERT_TRUE(fixture().Node().Mempool().PrioritiseTransaction(id, -COIN));
    Mine({});
    EXPECT_FALSE(InPool(id));
    EXPECT_EQ(State(id).confirm.status, CWalletTx::UNCONFIRMED);
    EXPECT_FALSE(coin_spent());
    EXPECT_TRUE(coin_listed());
    EXPECT_EQ(wallet().GetBalance().m_mine_trusted, trusted - (coin.amount - COIN - 10000) + coin.amount);

    // Refused at the next block too; taken at the one after the pool would
    // take it.
    Mine({});
    EXPECT_FALSE(InPool(id));
    EXPECT_FALSE(coin_spent());
    ASSERT_TRUE(fixture().Node().Mempool().PrioritiseTransaction(id, COIN));
    Mine({});
    EXPECT_TRUE(InPool(id));
    EXPECT_TRUE(coin_spent());
    EXPECT_FALSE(coin_listed());
    EXPECT_EQ(wallet().GetBalance().m_mine_trusted, trusted);

    Mine({spend.tx});
    EXPECT_EQ(State(id).confirm.status, CWalletTx::CONFIRMED);
    // Offered as though the wallet had not heard of its block yet: the node
    // says the chain holds it.
    {
        LOCK(wallet().cs_wallet);
        CWalletTx& wtx = wallet().mapWallet.at(id);
        const CWalletTx::Confirmation confirmed = wtx.m_confirm;
        wtx.m_confirm = Unconfirmed();
        wtx.fInMempool = false;
        std::string error;
        EXPECT_FALSE(wtx.SubmitMemoryPoolAndRelay(error, /*relay=*/false));
        EXPECT_EQ(error, TransactionErrorString(TransactionError::ALREADY_IN_CHAIN).original);
        EXPECT_FALSE(wtx.InMempool());
        wtx.m_confirm = confirmed;
    }
    Mine({});
    EXPECT_TRUE(WITH_LOCK(wallet().cs_wallet, return wallet().m_unconfirmed_ids.empty()));
}

// What a wallet's figures count follows whether it hands its transactions to
// the pool: one that does not counts its own spends outside the pool (no pool
// will hold them); one that does, only those the pool holds. Amounts worked
// out before broadcasting is turned on (a wallet's views, at load) are worked
// out again.
TEST_P(ZodeEventsTest, TurningBroadcastOnCountsOnlyWhatThePoolHolds)
{
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
    const zode_test::ZodeTx spend = zode_test::MakeSend({coin}, m_keys.GetAddress(9), COIN, 10000, *wallet_keys);
    const auto coin_spent = [&] { return WITH_LOCK(wallet().cs_wallet, return wallet().IsSpent(coin.output_id)); };
    ToPool(spend.tx);
    DropFromPool(spend.tx);
    ASSERT_FALSE(wallet().GetBroadcastTransactions());
    EXPECT_TRUE(coin_spent());
    const CAmount without_broadcast = wallet().GetBalance().m_mine_trusted;
    wallet().SetBroadcastTransactions(true);
    EXPECT_FALSE(coin_spent());
    EXPECT_EQ(wallet().GetBalance().m_mine_trusted, without_broadcast + coin.amount);
}

// A send that spends a coin again, which a spend of the wallet's the pool
// refused would spend too, is what the wallet sends now: the refused one is
// abandoned, so that it is not offered again (at the next start before the
// new one) to take its place.
TEST_P(ZodeEventsTest, ASendOfTheCoinsARefusedSpendWouldSpendSupersedesIt)
{
    wallet().SetBroadcastTransactions(true);
    const auto wallet_keys = WalletKeys();
    const mw::Coin coin = PayWalletThroughThePool(4 * COIN, *wallet_keys);
    const zode_test::ZodeTx refused = zode_test::MakeSend({coin}, m_keys.GetAddress(9), COIN, 10000, *wallet_keys);
    ToPool(refused.tx);
    DropFromPool(refused.tx);
    ASSERT_TRUE(fixture().Node().Mempool().PrioritiseTransaction(refused.tx->GetHash(), -COIN));
    Mine({});
    ASSERT_FALSE(WITH_LOCK(wallet().cs_wallet, return wallet().IsSpent(coin.output_id)));

    const zode_test::ZodeTx again = zode_test::MakeSend({coin}, m_keys.GetAddress(10), 2 * COIN, 20000, *wallet_keys);
    ASSERT_TRUE(wallet().CommitTransaction(again.tx, {}, {}));
    EXPECT_TRUE(InPool(again.tx->GetHash()));
    EXPECT_EQ(State(refused.tx->GetHash()).confirm.status, CWalletTx::ABANDONED);
    ASSERT_TRUE(fixture().Node().Mempool().PrioritiseTransaction(refused.tx->GetHash(), COIN));
    WITH_LOCK(wallet().cs_wallet, wallet().ReacceptWalletTransactions());
    Mine({});
    EXPECT_TRUE(InPool(again.tx->GetHash()));
    EXPECT_FALSE(InPool(refused.tx->GetHash()));
}

// When the block holds another send inside the extension block, the chain
// does not tell which of the two spent the wallet's coin: the spend is a
// record of its own, under the spent output's id, or, when the wallet too
// found the coin only in a block (its record of the receipt has that id),
// under an id of its own beside it. Either way the coin is spent, once, and
// the history shows its whole value paid out, with no fee of its own: the
// kernels the record carries may be the other send's.
TEST_P(ZodeEventsTest, SpendInABlockOfSeveralSendsIsRecordedOnItsOwn)
{
    const auto wallet_keys = WalletKeys();
    const zode_test::ZodeTx split = zode_test::MakeSend(m_coins, m_keys.GetAddress(5), 5 * COIN, 2000, m_keys);
    Mine({split.tx});
    ASSERT_EQ(split.coins.size(), 2u);
    // A coin of the seed that pays beside the payment found in a block; the
    // larger one pays the wallet.
    const zode_test::ZodeTx resplit = zode_test::MakeSend({split.coins[1]}, m_keys.GetAddress(6), 3 * COIN, 2000, m_keys);
    Mine({resplit.tx});
    ASSERT_EQ(resplit.coins.size(), 2u);
    std::vector<mw::Coin> beside = resplit.coins;
    if (beside[0].amount < beside[1].amount) std::swap(beside[0], beside[1]);

    struct Case {
        const char* name;
        bool through_pool;
    };
    for (const Case& c : {Case{"coin paid through the pool", true}, Case{"coin found in a block", false}}) {
        SCOPED_TRACE(c.name);
        const mw::Coin& foreign = c.through_pool ? split.coins[0] : beside[0];
        const StealthAddress address = WalletAddress();
        const zode_test::ZodeTx pay = zode_test::MakeSend({foreign}, address, 2 * COIN, 10000, m_keys);
        std::vector<CTransactionRef> txs{pay.tx};
        if (c.through_pool) {
            LOCK(cs_main);
            TxValidationState state;
            ASSERT_TRUE(AcceptToMemoryPool(fixture().Node().Mempool(), state, pay.tx, nullptr, false, false))
                << state.ToString();
        } else {
            // Beside another transaction, the coin is a record of its own.
            txs.push_back(zode_test::MakeSend({beside[1]}, m_keys.GetAddress(12), COIN / 2, 1000, m_keys).tx);
        }
        Mine(txs);
        mw::Coin coin;
        const uint256 coin_record(ReceivedOutputId(pay, address));
        ASSERT_FALSE(coin_record.IsNull());
        ASSERT_TRUE(WITH_LOCK(wallet().cs_wallet,
                              return wallet().zode_wallet->GetCoin(mw::Hash(std::vector<uint8_t>(coin_record.begin(),
                                                                                                  coin_record.end())),
                                                                   coin)));
        wallet_keys->GetAddress(coin.address_index);
        // The coin's record is the paying transaction, or the coin alone.
        EXPECT_EQ(State(coin_record).found, !c.through_pool);

        const CWallet::Balance before = wallet().GetBalance();
        // With the coin paid through the pool, an earlier send of it that the
        // wallet holds, never mined: it loses the double spend.
        const zode_test::ZodeTx attempt =
            zode_test::MakeSend({coin}, m_keys.GetAddress(11), COIN, 2000, *wallet_keys);
        if (c.through_pool) AddUnconfirmed(attempt.tx);
        const zode_test::ZodeTx own =
            zode_test::MakeSend({coin}, m_keys.GetAddress(9), 2 * COIN - 1000, 1000, *wallet_keys);
        // A send of the seed's change from paying the wallet, in the same block.
        ASSERT_FALSE(pay.coins.empty());
        const zode_test::ZodeTx other = zode_test::MakeSend(pay.coins, m_keys.GetAddress(10), COIN / 2, 1000, m_keys);
        const auto block = Mine({own.tx, other.tx});

        const uint256 spend_id = c.through_pool ? uint256(coin.output_id.vec())
                                                : ZODE::WalletTxInfo::SpendIdBesideReceipt(coin.output_id);
        LOCK(wallet().cs_wallet);
        EXPECT_FALSE(wallet().mapWallet.count(own.tx->GetHash()));
        const auto it = wallet().mapWallet.find(spend_id);
        ASSERT_NE(it, wallet().mapWallet.end());
        const CWalletTx& wtx = it->second;
        ASSERT_TRUE(wtx.zode_wtx_info && wtx.zode_wtx_info->spent_input);
        EXPECT_EQ(*wtx.zode_wtx_info->spent_input, coin.output_id);
        EXPECT_EQ(wtx.zode_wtx_info->beside_receipt, !c.through_pool);
        EXPECT_TRUE(wtx.isConfirmed());
        EXPECT_EQ(wtx.m_confirm.hashBlock, block->GetHash());
        EXPECT_TRUE(wallet().IsSpent(coin.output_id));
        EXPECT_EQ(wallet().GetBalance().m_mine_trusted, before.m_mine_trusted - 2 * COIN);
        if (c.through_pool) {
            const CWalletTx& loser = wallet().mapWallet.at(attempt.tx->GetHash());
            EXPECT_TRUE(loser.isConflicted());
            EXPECT_EQ(loser.m_confirm.hashBlock, block->GetHash());
            EXPECT_EQ(loser.GetConflicts(), std::set<uint256>{spend_id});
        }
        EXPECT_EQ(wtx.GetFee(ISMINE_ALL), 0);
        EXPECT_TRUE(HasCandidateKernels(*wtx.tx, wtx.zode_wtx_info));
        EXPECT_EQ(wtx.tx->zode_tx.GetKernelIDs(), block->zode_block.GetKernelIDs());
        EXPECT_EQ(wallet().FindWalletTxByKernelId(*own.tx->zode_tx.GetKernelIDs().begin()), nullptr);
        std::list<COutputEntry> received;
        std::list<COutputEntry> sent;
        CAmount fee = 0;
        wtx.GetAmounts(received, sent, fee, ISMINE_ALL);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent.front().amount, 2 * COIN);
        // The receipt keeps its own record, where there is one.
        if (!c.through_pool) {
            const CWalletTx& receipt = wallet().mapWallet.at(coin_record);
            ASSERT_TRUE(receipt.zode_wtx_info && receipt.zode_wtx_info->received_coin);
            EXPECT_EQ(receipt.GetCredit(ISMINE_ALL), 2 * COIN);
        }
    }
}

} // namespace
