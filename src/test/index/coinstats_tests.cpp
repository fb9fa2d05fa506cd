// The UTXO-set statistics over a real coins database: counts, the canonical
// hash (expected values computed with python3 hashlib), the order of output
// numbers whose keys do not sort numerically, and the failures.

#include <node/coinstats.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <script/script.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <txdb.h>
#include <uint256.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct TestCoin {
    uint8_t txid_byte;  //!< every byte of the transaction id
    uint32_t n;
    int height;
    bool coinbase;
    bool pegout;
    CAmount value;
    std::vector<uint8_t> script;
};

COutPoint OutpointOf(const TestCoin& c)
{
    uint256 txid;
    std::fill(txid.begin(), txid.end(), c.txid_byte);
    return COutPoint(txid, c.n);
}

// The set whose hash was computed by hand: the flag is 1 for a coinbase at
// height 0 (0x22) and for anything above height 0 (0x11, 0x44), 0 for a
// non-coinbase at height 0 (0x33); the peg-out flag of 0x44 plays no part.
const std::vector<TestCoin> SAMPLE_SET = {
    {0x11, 16512, 7, false, false, 5000, {0x51}},
    {0x11, 16511, 7, false, false, 7000, {0x52}},
    {0x22, 0, 0, true, false, 123, {0x00, 0x14, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab,
                                    0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0xab}},
    {0x33, 3, 0, false, false, 42, {0x51, 0x51}},
    {0x44, 1, 9, false, true, 1000, {0x53}},
};

// python3: the double SHA-256 of the regtest genesis hash (internal byte
// order) followed by the serialization of SAMPLE_SET described in
// node/coinstats.h, shown in uint256's reversed hex.
const char* const SAMPLE_SET_HASH = "676e28a82eb7a549a6754489aae338600e7d50e3ce40b87f05bb07555d20f9ca";
// python3: hashlib.sha256(hashlib.sha256(genesis).digest()) of the 32 bytes
// of the regtest genesis hash alone.
const char* const EMPTY_SET_HASH = "2f3da95d7fd96ed09b932d0fb93e50b3f0d162453c190901569b575c08d1e5bb";

class CoinStatsTest : public ::testing::Test
{
protected:
    test::ChainFixture chain;
    // A coins database of its own beside the fixture's, so the set is
    // exactly what a test writes.
    std::unique_ptr<CCoinsViewDB> db =
        std::make_unique<CCoinsViewDB>(chain.DataDir() / "stats_coins", 1 << 20, /*fMemory=*/true, false);

    uint256 Genesis() const { return chain.Params().GenesisBlock().GetHash(); }

    void Write(const std::vector<TestCoin>& coins, const uint256& best_block)
    {
        CCoinsMap map;
        for (const TestCoin& c : coins) {
            CCoinsCacheEntry entry(
                Coin(CTxOut(c.value, CScript(c.script.begin(), c.script.end())), c.height, c.coinbase, c.pegout));
            entry.flags = CCoinsCacheEntry::DIRTY;
            map.emplace(OutpointOf(c), std::move(entry));
        }
        ASSERT_TRUE(db->BatchWrite(map, best_block, nullptr));
    }
};

TEST_F(CoinStatsTest, CountsAndHashesTheSetInOutputNumberOrder)
{
    Write(SAMPLE_SET, Genesis());

    // The premise: the database returns output 16512 (key ... 80 80 00)
    // before 16511 (key ... ff 7f).
    std::vector<uint32_t> cursor_order;
    for (auto cursor = db->Cursor(); cursor->Valid(); cursor->Next()) {
        COutPoint key;
        ASSERT_TRUE(cursor->GetKey(key));
        if (key.hash.begin()[0] == 0x11) cursor_order.push_back(key.n);
    }
    ASSERT_EQ(cursor_order, (std::vector<uint32_t>{16512, 16511}));

    CCoinsStats stats;
    ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(stats.hashBlock, Genesis());
    EXPECT_EQ(stats.nHeight, 0);
    EXPECT_EQ(stats.nTransactions, 4u);
    EXPECT_EQ(stats.nTransactionOutputs, 5u);
    EXPECT_EQ(stats.coins_count, 5u);
    EXPECT_EQ(stats.nTotalAmount, 5000 + 7000 + 123 + 42 + 1000);
    EXPECT_EQ(stats.nBogoSize, 5u * 50 + 1 + 1 + 22 + 2 + 1);
    EXPECT_EQ(stats.nDiskSize, db->EstimateSize());
    EXPECT_EQ(stats.hashSerialized.GetHex(), SAMPLE_SET_HASH);

    // Without hashing: the same counters, no hash.
    CCoinsStats plain;
    ASSERT_TRUE(GetUTXOStats(db.get(), plain, CoinStatsHashType::NONE));
    EXPECT_TRUE(plain.hashSerialized.IsNull());
    EXPECT_EQ(plain.nTransactions, stats.nTransactions);
    EXPECT_EQ(plain.nTransactionOutputs, stats.nTransactionOutputs);
    EXPECT_EQ(plain.nTotalAmount, stats.nTotalAmount);
    EXPECT_EQ(plain.nBogoSize, stats.nBogoSize);
}

TEST_F(CoinStatsTest, HashesTheFlagNotTheCoinCode)
{
    // Other heights with the same 0/1 flag, and no peg-out flag: the hash
    // does not change.
    std::vector<TestCoin> variant = SAMPLE_SET;
    variant[0].height = 100000;
    variant[1].height = 100000;
    variant[4].pegout = false;
    variant[4].height = 1;
    Write(variant, Genesis());

    CCoinsStats stats;
    ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(stats.hashSerialized.GetHex(), SAMPLE_SET_HASH);

    // A flag that does change (the coinbase at height 0 made an ordinary
    // output at height 0) changes the hash.
    std::vector<TestCoin> flipped = variant;
    flipped[2].coinbase = false;
    Write(flipped, Genesis());
    ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_NE(stats.hashSerialized.GetHex(), SAMPLE_SET_HASH);
}

TEST_F(CoinStatsTest, EmptySetHashesTheBestBlockAlone)
{
    Write({}, Genesis());

    CCoinsStats stats;
    stats.nTransactions = 99;  // every field starts from zero
    ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(stats.nTransactions, 0u);
    EXPECT_EQ(stats.nTransactionOutputs, 0u);
    EXPECT_EQ(stats.coins_count, 0u);
    EXPECT_EQ(stats.nTotalAmount, 0);
    EXPECT_EQ(stats.nBogoSize, 0u);
    EXPECT_EQ(stats.hashSerialized.GetHex(), EMPTY_SET_HASH);
}

TEST_F(CoinStatsTest, ChainStateOfTheFixture)
{
    // The fixture's own coins database at the genesis block: no coins.
    {
        LOCK(cs_main);
        ChainstateActive().ForceFlushStateToDisk();
    }
    CCoinsStats stats;
    ASSERT_TRUE(GetUTXOStats(WITH_LOCK(cs_main, return &ChainstateActive().CoinsDB()), stats,
                             CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(stats.nTransactionOutputs, 0u);
    EXPECT_EQ(stats.hashSerialized.GetHex(), EMPTY_SET_HASH);

    // One block later its coinbase is counted.
    chain.Mine();
    {
        LOCK(cs_main);
        ChainstateActive().ForceFlushStateToDisk();
    }
    ASSERT_TRUE(GetUTXOStats(WITH_LOCK(cs_main, return &ChainstateActive().CoinsDB()), stats,
                             CoinStatsHashType::NONE));
    EXPECT_EQ(stats.nHeight, 1);
    EXPECT_EQ(stats.hashBlock, chain.Tip()->GetBlockHash());
    // Block 1 issues the whole supply, 75,000,000,000 coins.
    EXPECT_EQ(stats.nTotalAmount, CAmount{75000000000} * COIN);
}

TEST_F(CoinStatsTest, TotalIsExactBeyondSixtyFourBits)
{
    // Three outputs at the largest amount, one of them a mottlin short (its
    // compressed form is one of those longer than 64 bits): the total,
    // 22500000000299999999 (python3), is beyond both 2^63 and 2^64.
    std::vector<TestCoin> large = SAMPLE_SET;
    large[0].value = MAX_MONEY;
    large[1].value = MAX_MONEY;
    large[2].value = MAX_MONEY - 1;
    large.resize(3);
    Write(large, Genesis());

    CCoinsStats stats;
    ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::NONE));
    EXPECT_EQ(stats.nTransactionOutputs, 3u);
    EXPECT_TRUE(stats.nTotalAmount == __int128{2250000000} * 10000000000 + 299999999);
}

TEST_F(CoinStatsTest, BestBlockMissingIsAFailureNotACrash)
{
    // A database caught between the partial batches of a flush has no best
    // block; one whose best block is unknown is no better.
    Write(SAMPLE_SET, Genesis());
    ASSERT_TRUE(db->GetDB()->Erase(uint8_t{'B'}));
    ASSERT_TRUE(db->GetBestBlock().IsNull());

    LogCapture log;
    CCoinsStats stats;
    EXPECT_FALSE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_EQ(stats.coins_count, 0u);

    Write({}, uint256::ONE);
    EXPECT_FALSE(GetUTXOStats(db.get(), stats, CoinStatsHashType::NONE));
}

TEST_F(CoinStatsTest, UnreadableCoinEndsTheWalk)
{
    Write(SAMPLE_SET, Genesis());
    // A record of transaction 0x33, output 4, whose value stops inside its
    // first VARINT.
    uint256 txid;
    std::fill(txid.begin(), txid.end(), 0x33);
    const COutPoint bad(txid, 4);
    ASSERT_TRUE(db->GetDB()->Write(CoinEntry(&bad), uint8_t{0x80}));

    LogCapture log;
    CCoinsStats stats;
    EXPECT_FALSE(GetUTXOStats(db.get(), stats, CoinStatsHashType::HASH_SERIALIZED));
    EXPECT_TRUE(log.Contains("ERROR: GetUTXOStats: unable to read value\n"));
    // What came before the bad record was counted.
    EXPECT_EQ(stats.coins_count, 4u);
}

TEST_F(CoinStatsTest, InterruptionPointRunsBeforeEachCoinAndMayAbort)
{
    Write(SAMPLE_SET, Genesis());

    int calls = 0;
    CCoinsStats stats;
    ASSERT_TRUE(GetUTXOStats(db.get(), stats, CoinStatsHashType::NONE, [&] { ++calls; }));
    EXPECT_EQ(calls, 5);

    calls = 0;
    EXPECT_THROW(GetUTXOStats(db.get(), stats, CoinStatsHashType::NONE,
                              [&] {
                                  if (++calls == 3) throw std::runtime_error("stop");
                              }),
                 std::runtime_error);
    EXPECT_EQ(stats.coins_count, 2u);
}

}  // namespace
