// The transaction index on a real chain: every transaction found with its
// block, the offsets of the first transaction, reorganisations, the
// integrating transaction, and the move of an older layout's records out of
// the block-tree database (complete, interrupted and resumed).

#include <index/txindex.h>

#include <chain.h>
#include <consensus/validation.h>
#include <consensus/consensus.h>
#include <index/disktxpos.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <random.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <test/index/index_test_util.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <sync.h>
#include <txdb.h>
#include <txmempool.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using index_test::AtHeight;
using index_test::MineBranch;
using index_test::WaitForSync;

constexpr size_t kTxIndexCache = 1 << 20;

// The old layout's records in the block-tree database.
constexpr uint8_t DB_TXINDEX{'t'};
constexpr uint8_t DB_TXINDEX_BLOCK{'T'};

class TxIndexTest : public ::testing::Test
{
protected:
    test::ChainFixture chain;
    std::unique_ptr<TxIndex> index;

    ~TxIndexTest() override
    {
        if (index) index->Stop();
    }

    void StartIndex()
    {
        index = std::make_unique<TxIndex>(kTxIndexCache);
        index->Start();
        WaitForSync(chain, *index);
    }

    void StopIndex()
    {
        index->Stop();
        index.reset();
    }

    //! Every transaction of the active chain above the genesis block is
    //! found, whole, with its block.
    void CheckChain()
    {
        for (int height = 1; height <= chain.Height(); ++height) {
            const CBlockIndex* pindex = AtHeight(height);
            CBlock block;
            ASSERT_TRUE(ReadBlockFromDisk(block, pindex, chain.Params().GetConsensus()));
            for (const CTransactionRef& tx : block.vtx) {
                uint256 block_hash;
                CTransactionRef found;
                ASSERT_TRUE(index->FindTx(tx->GetHash(), block_hash, found))
                    << "height " << height << " tx " << tx->GetHash().ToString();
                EXPECT_EQ(block_hash, pindex->GetBlockHash());
                EXPECT_EQ(found->GetWitnessHash(), tx->GetWitnessHash());
            }
        }
    }

    //! Spends `count` fanned-out coins, one transaction each, in one block.
    std::shared_ptr<const CBlock> MineBlockOf(const std::vector<test::SpendableOutput>& coins, size_t count)
    {
        std::vector<CTransactionRef> txs;
        for (size_t i = 0; i < count; ++i) {
            txs.push_back(chain.Spend({coins[i]}, {CTxOut(coins[i].txout.nValue - 1000, chain.Script())}));
        }
        return chain.Mine(txs);
    }
};

TEST_F(TxIndexTest, FindsEveryTransactionWithItsBlock)
{
    chain.MineBlocks(101);
    const std::vector<test::SpendableOutput> coins = chain.FanOut(6, COIN);
    MineBlockOf(coins, 3);

    StartIndex();
    CheckChain();

    // After the hand-over, through events.
    const std::vector<test::SpendableOutput> rest(coins.begin() + 3, coins.end());
    MineBlockOf(rest, 3);
    CheckChain();

    // The genesis block is not indexed; unknown ids are not found, silently.
    LogCapture log;
    uint256 block_hash;
    CTransactionRef tx;
    EXPECT_FALSE(index->FindTx(chain.Params().GenesisBlock().vtx[0]->GetHash(), block_hash, tx));
    EXPECT_FALSE(index->FindTx(uint256::ONE, block_hash, tx));
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("FindTx"), std::string::npos) << line;
}

TEST_F(TxIndexTest, FirstTransactionOffsetFollowsTheCountEncoding)
{
    chain.MineBlocks(101);
    const std::vector<test::SpendableOutput> coins = chain.FanOut(252 + 251, COIN);
    // 252 transactions (CompactSize of one byte), then 253 (three bytes).
    const auto small = MineBlockOf(std::vector<test::SpendableOutput>(coins.begin(), coins.begin() + 251), 251);
    const auto large = MineBlockOf(std::vector<test::SpendableOutput>(coins.begin() + 251, coins.end()), 252);
    ASSERT_EQ(small->vtx.size(), 252u);
    ASSERT_EQ(large->vtx.size(), 253u);

    StartIndex();
    CheckChain();
    StopIndex();

    TxIndex::DB db(kTxIndexCache);
    CDiskTxPos pos;
    ASSERT_TRUE(db.ReadTxPos(small->vtx[0]->GetHash(), pos));
    EXPECT_EQ(pos.nTxOffset, 1u);
    ASSERT_TRUE(db.ReadTxPos(large->vtx[0]->GetHash(), pos));
    EXPECT_EQ(pos.nTxOffset, 3u);
    ASSERT_TRUE(db.ReadTxPos(large->vtx[1]->GetHash(), pos));
    EXPECT_EQ(pos.nTxOffset, 3u + ::GetSerializeSize(*large->vtx[0], CLIENT_VERSION));
}

TEST_F(TxIndexTest, StoredLocatorNeverRunsAheadOfTheEntries)
{
    // A catch-up keeps the entries of many blocks in memory and writes them
    // in large batches, each on a thread of its own while the next blocks
    // are read: whether it ends at the tip or is interrupted (at once, or
    // half-way with a batch being written), every block up to the stored
    // locator must be findable after a restart.
    chain.MineBlocks(120);
    struct Case {
        const char* name;
        size_t batch_entries;
        int interrupt_at;  //!< best height at which to interrupt; -1: at once; 0: never
    };
    for (const Case& c : {Case{"interrupted at once", 100000, -1}, Case{"caught up", 100000, 0},
                          Case{"small batches, interrupted half-way", 7, 60}, Case{"small batches, caught up", 7, 0}}) {
        SCOPED_TRACE(c.name);
        auto catching_up = std::make_unique<TxIndex>(kTxIndexCache, /*f_memory=*/false, /*f_wipe=*/true);
        catching_up->TEST_SetCatchUpBatchEntries(c.batch_entries);
        catching_up->Start();
        if (c.interrupt_at < 0) {
            catching_up->Interrupt();
        } else if (c.interrupt_at > 0) {
            ASSERT_TRUE(index_test::WaitUntil([&] {
                const IndexSummary summary = catching_up->GetSummary();
                return summary.synced || summary.best_block_height >= c.interrupt_at;
            }));
            catching_up->Interrupt();
        } else {
            WaitForSync(chain, *catching_up);
        }
        catching_up->Stop();
        catching_up.reset();

        TxIndex::DB db(kTxIndexCache);
        CBlockLocator locator;
        db.ReadBestBlock(locator);
        const CBlockIndex* const best =
            WITH_LOCK(cs_main, return locator.IsNull() ? nullptr : FindForkInGlobalIndex(ChainActive(), locator));
        if (c.interrupt_at == 0) {
            ASSERT_EQ(best, chain.Tip());
        }
        for (int height = 1; best && height <= best->nHeight; ++height) {
            CBlock block;
            ASSERT_TRUE(ReadBlockFromDisk(block, AtHeight(height), chain.Params().GetConsensus()));
            for (const CTransactionRef& tx : block.vtx) {
                CDiskTxPos pos;
                ASSERT_TRUE(db.ReadTxPos(tx->GetHash(), pos)) << "height " << height << " of " << best->nHeight;
            }
        }
    }
}

TEST(TxIndexSort, OrdersByIdKeepingTheLastOfARepeatedIdLast)
{
    // Ids of random bytes; some repeated later with another position; a
    // crowd sharing their first two bytes. Sizes on both sides of the
    // bucketed sort's threshold.
    FastRandomContext rng(/*fDeterministic=*/true);
    for (const size_t count : {0, 1, 2, 100, 4095, 4096, 150000}) {
        SCOPED_TRACE(count);
        std::vector<TxEntry> entries;
        for (size_t i = 0; i < count; ++i) {
            uint256 id = rng.rand256();
            if (i % 5 == 0 && i > 0) {
                // The same id as an earlier entry: the later position must
                // stay after it.
                id = entries[rng.randrange(i)].first;
            } else if (i % 7 == 0) {
                *id.begin() = 0xab;
                *(id.begin() + 1) = 0xcd;
            }
            entries.emplace_back(id, CDiskTxPos(FlatFilePos(int(i % 3), unsigned(i)), unsigned(i)));
        }
        std::vector<TxEntry> expected = entries;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const TxEntry& a, const TxEntry& b) { return a.first < b.first; });

        std::vector<TxEntry> scratch;
        SortTxEntriesById(entries, scratch);
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(entries[i].first, expected[i].first) << i;
            ASSERT_EQ(entries[i].second.nPos, expected[i].second.nPos) << i;
        }
    }
}

TEST_F(TxIndexTest, TransactionOfADisconnectedBlockIsStillFound)
{
    chain.MineBlocks(101);
    const std::vector<test::SpendableOutput> coins = chain.FanOut(1, COIN);
    StartIndex();
    const auto block = MineBlockOf(coins, 1);
    const CBlockIndex* const abandoned = chain.Tip();
    const uint256 txid = block->vtx[1]->GetHash();

    // The block leaves the chain; the spend stays in the pool, unconfirmed.
    const auto branch = MineBranch(chain, abandoned->pprev, 2);
    ASSERT_EQ(chain.Tip(), branch.back());
    chain.SyncEvents();

    uint256 block_hash;
    CTransactionRef tx;
    ASSERT_TRUE(index->FindTx(txid, block_hash, tx));
    EXPECT_EQ(block_hash, abandoned->GetBlockHash());
    EXPECT_EQ(tx->GetHash(), txid);
}

TEST_F(TxIndexTest, GetTransactionLooksInThePoolThenTheIndex)
{
    chain.MineBlocks(101);
    const std::vector<test::SpendableOutput> coins = chain.FanOut(2, COIN);
    const auto block = MineBlockOf(coins, 1);
    const uint256 mined = block->vtx[1]->GetHash();
    const CTransactionRef pending = chain.Spend({coins[1]}, {CTxOut(COIN - 1000, chain.Script())});
    {
        LOCK(cs_main);
        TxValidationState state;
        ASSERT_TRUE(AcceptToMemoryPool(chain.Mempool(), state, pending, nullptr, false, false)) << state.ToString();
    }
    const Consensus::Params& params = chain.Params().GetConsensus();
    uint256 block_hash;

    // Without the index only the pool is searched.
    EXPECT_EQ(GetTransaction(nullptr, &chain.Mempool(), mined, params, block_hash), nullptr);

    StartIndex();
    //! The node's index is a global; it must not outlive the test.
    struct NodeIndex {
        explicit NodeIndex(std::unique_ptr<TxIndex> index) { g_txindex = std::move(index); }
        ~NodeIndex()
        {
            g_txindex->Stop();
            g_txindex.reset();
        }
    } node_index(std::move(index));

    const CTransactionRef found = GetTransaction(nullptr, &chain.Mempool(), mined, params, block_hash);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetWitnessHash(), block->vtx[1]->GetWitnessHash());
    EXPECT_EQ(block_hash, block->GetHash());
    // Also without a pool.
    block_hash.SetNull();
    EXPECT_NE(GetTransaction(nullptr, nullptr, mined, params, block_hash), nullptr);
    EXPECT_EQ(block_hash, block->GetHash());

    // A pool transaction comes from the pool, without a block.
    block_hash.SetNull();
    EXPECT_EQ(GetTransaction(nullptr, &chain.Mempool(), pending->GetHash(), params, block_hash), pending);
    EXPECT_TRUE(block_hash.IsNull());
    EXPECT_EQ(GetTransaction(nullptr, &chain.Mempool(), uint256::ONE, params, block_hash), nullptr);
}

TEST_F(TxIndexTest, IntegratingTransactionIsIndexedExtensionOnlyOnesAreNot)
{
    chain.MineBlocks(101);
    const std::vector<test::SpendableOutput> coins = chain.FanOut(1, 10 * COIN);
    chain.MineUntilActivation();

    // A peg-in (the first extension block needs one), then a send inside the
    // extension block.
    zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
    zode_test::TransparentCoin coin{coins[0].outpoint, coins[0].txout.nValue, chain.Script(), chain.Key()};
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({coin}, 5 * COIN, 100000, keys, chain.Script());
    const auto pegin_block = chain.Mine({pegin.tx});
    const zode_test::ZodeTx send = zode_test::MakeSend(pegin.coins, keys.GetAddress(5), COIN, 100000, keys);
    ASSERT_TRUE(send.tx->IsZODEOnly());
    chain.Mine({send.tx});

    StartIndex();
    CheckChain();

    const CTransactionRef hogex = pegin_block->vtx.back();
    ASSERT_TRUE(hogex->IsHogEx());
    uint256 block_hash;
    CTransactionRef found;
    ASSERT_TRUE(index->FindTx(hogex->GetHash(), block_hash, found));
    EXPECT_TRUE(found->IsHogEx());
    EXPECT_EQ(block_hash, pegin_block->GetHash());
    EXPECT_FALSE(index->FindTx(send.tx->GetHash(), block_hash, found));
}

TEST_F(TxIndexTest, StartMovesTheOlderLayoutsRecords)
{
    chain.MineBlocks(101);
    const auto block = MineBlockOf(chain.FanOut(3, COIN), 3);

    // An older node's index: the same records in the block tree, the flag
    // set, and an index database that does not exist yet.
    {
        StartIndex();
        StopIndex();
        TxIndex::DB db(kTxIndexCache);
        CDBBatch batch(*pblocktree);
        std::unique_ptr<CDBIterator> it(db.NewIterator());
        for (it->Seek(std::make_pair(DB_TXINDEX, uint256())); it->Valid(); it->Next()) {
            std::pair<uint8_t, uint256> key;
            CDiskTxPos pos;
            if (!it->GetKey(key) || key.first != DB_TXINDEX) break;
            ASSERT_TRUE(it->GetValue(pos));
            batch.Write(key, pos);
        }
        ASSERT_TRUE(pblocktree->WriteBatch(batch));
        ASSERT_TRUE(pblocktree->WriteFlag("txindex", true));
    }
    fs::remove_all(GetDataDir() / "indexes" / "txindex");

    LogCapture log;
    StartIndex();
    EXPECT_TRUE(log.Contains("Upgrading txindex database... [0%]\n"));
    EXPECT_TRUE(log.Contains("[DONE].\n"));
    CheckChain();

    bool flag = true;
    ASSERT_TRUE(pblocktree->ReadFlag("txindex", flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(pblocktree->Exists(DB_TXINDEX_BLOCK));
    EXPECT_FALSE(pblocktree->Exists(std::make_pair(DB_TXINDEX, block->vtx[1]->GetHash())));
}

// The migration itself, over databases kept in memory.
class TxIndexMigrationTest : public TxIndexTest
{
protected:
    CBlockTreeDB old_db{kTxIndexCache, /*fMemory=*/true};
    TxIndex::DB new_db{kTxIndexCache, /*f_memory=*/true};
    const CBlockLocator locator{std::vector<uint256>{uint256::ONE, uint256::ZERO}};

    static uint256 Txid(int i)
    {
        uint256 txid;
        for (int b = 0; b < 32; ++b) *(txid.begin() + b) = uint8_t((i * 7919 + b * 31) >> (b % 3));
        *(txid.begin() + 0) = uint8_t(i >> 8);
        *(txid.begin() + 1) = uint8_t(i);
        return txid;
    }

    void WriteOldRecords(int count)
    {
        CDBBatch batch(old_db);
        for (int i = 0; i < count; ++i) {
            batch.Write(std::make_pair(DB_TXINDEX, Txid(i)), CDiskTxPos(FlatFilePos(i % 5, i * 100), i));
        }
        ASSERT_TRUE(old_db.WriteBatch(batch));
        ASSERT_TRUE(old_db.WriteFlag("txindex", true));
    }

    int CountOld()
    {
        int count = 0;
        auto it = old_db.NewIterator();
        for (it->Seek(std::make_pair(DB_TXINDEX, uint256())); it->Valid(); it->Next()) {
            std::pair<uint8_t, uint256> key;
            if (!it->GetKey(key) || key.first != DB_TXINDEX) break;
            ++count;
        }
        return count;
    }

    void ExpectMoved(int count)
    {
        for (int i = 0; i < count; ++i) {
            CDiskTxPos pos;
            ASSERT_TRUE(new_db.ReadTxPos(Txid(i), pos)) << i;
            EXPECT_EQ(pos.nFile, i % 5);
            EXPECT_EQ(pos.nPos, unsigned(i * 100));
            EXPECT_EQ(pos.nTxOffset, unsigned(i));
        }
    }
};

TEST_F(TxIndexMigrationTest, FlagWithoutRecordsOnlyMovesTheLocator)
{
    ASSERT_TRUE(old_db.WriteFlag("txindex", true));
    ASSERT_TRUE(new_db.MigrateData(old_db, locator));
    CBlockLocator stored;
    ASSERT_TRUE(new_db.ReadBestBlock(stored));
    EXPECT_EQ(stored.vHave, locator.vHave);
    EXPECT_FALSE(old_db.Exists(DB_TXINDEX_BLOCK));

    // Nothing is pending any more: a second call changes nothing.
    ASSERT_TRUE(new_db.MigrateData(old_db, CBlockLocator()));
    ASSERT_TRUE(new_db.ReadBestBlock(stored));
    EXPECT_EQ(stored.vHave, locator.vHave);
}

TEST_F(TxIndexMigrationTest, InterruptedMigrationResumesWhereItStopped)
{
    const int records = 3000;
    WriteOldRecords(records);
    new_db.TEST_SetMigrationBatchSize(4096);

    // A shutdown request arrives with the progress report of the 512th
    // record (the first report is the one at the start).
    int reports = 0;
    const auto connection = uiInterface.ShowProgress_connect([&](const std::string&, int, bool) {
        if (++reports == 3) StartShutdown();
    });

    {
        LogCapture log;
        EXPECT_FALSE(new_db.MigrateData(old_db, locator));
        EXPECT_TRUE(log.Contains("[CANCELLED].\n"));
    }
    connection.disconnect();
    AbortShutdown();

    // Every record read was moved; the rest and the pending mark stay.
    EXPECT_EQ(CountOld(), records - 512);
    ExpectMoved(512);
    EXPECT_TRUE(old_db.Exists(DB_TXINDEX_BLOCK));
    CBlockLocator stored;
    EXPECT_FALSE(new_db.ReadBestBlock(stored));
    bool flag = true;
    ASSERT_TRUE(old_db.ReadFlag("txindex", flag));
    EXPECT_FALSE(flag);

    LogCapture log;
    ASSERT_TRUE(new_db.MigrateData(old_db, CBlockLocator()));
    EXPECT_TRUE(log.Contains("[DONE].\n"));
    EXPECT_EQ(CountOld(), 0);
    ExpectMoved(records);
    EXPECT_FALSE(old_db.Exists(DB_TXINDEX_BLOCK));
    // The locator recorded when the flag was replaced, not the later one.
    ASSERT_TRUE(new_db.ReadBestBlock(stored));
    EXPECT_EQ(stored.vHave, locator.vHave);
}

TEST_F(TxIndexMigrationTest, UnreadableRecordFailsTheMigration)
{
    WriteOldRecords(10);
    ASSERT_TRUE(old_db.Write(std::make_pair(DB_TXINDEX, Txid(5)), std::vector<uint8_t>{}));
    LogCapture log;
    EXPECT_FALSE(new_db.MigrateData(old_db, locator));
    EXPECT_TRUE(log.Contains("ERROR: MigrateData: cannot parse txindex record\n"));
}

}  // namespace
