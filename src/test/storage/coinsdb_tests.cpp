// The coins database: what one flush writes and in which batches, the
// recoverable state between partial batches, durability of the last batch,
// the cursor, extension-block lookups, the conversion of older records and
// the simulated crash.

#include <coins.h>
#include <compressor.h>
#include <logging.h>
#include <test/consensus/consensus_test_util.h>
#include <test/storage/storage_test_util.h>
#include <txdb.h>
#include <zode/zode_db.h>

#include <mw/file/FilePath.h>
#include <mw/node/CoinsView.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace storage_test;

namespace {

// The extension-block state of a coins database: a real database view over
// the same LevelDB (through the node's adapters) and a temporary directory,
// behind a layer that records when it is asked to compact and can hold
// outputs planted by a test.
class ZodeStore : public mw::ICoinsView
{
public:
    ZodeStore(const mw::ICoinsView::Ptr& inner, std::vector<std::string>* events)
        : mw::ICoinsView(inner->GetBestHeader(), inner->GetDatabase()), m_inner(inner), m_events(events) {}

    std::map<mw::Hash, UTXO::CPtr> utxos;

    bool IsCache() const override { return false; }
    UTXO::CPtr GetUTXO(const mw::Hash& id) const override
    {
        auto it = utxos.find(id);
        return it != utxos.end() ? it->second : m_inner->GetUTXO(id);
    }
    void WriteBatch(const std::unique_ptr<mw::DBBatch>& pBatch, const mw::CoinsViewUpdates& updates,
                    const mw::Header::CPtr& pHeader) override
    {
        m_inner->WriteBatch(pBatch, updates, pHeader);
        SetBestHeader(pHeader);
    }
    ILeafSet::Ptr GetLeafSet() const override { return m_inner->GetLeafSet(); }
    IMMR::Ptr GetOutputPMMR() const override { return m_inner->GetOutputPMMR(); }
    bool HasCoinInCache(const mw::Hash& id) const override { return false; }
    void Compact() const override
    {
        if (m_events) m_events->push_back("compact");
        m_inner->Compact();
    }

private:
    mw::ICoinsView::Ptr m_inner;
    std::vector<std::string>* m_events;
};

Coin MakeCoin(CAmount value, int height, bool coinbase = false)
{
    return Coin(CTxOut(value, CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x42)
                                        << OP_EQUALVERIFY << OP_CHECKSIG),
                height, coinbase);
}

COutPoint Outpoint(uint8_t tag, uint32_t n) { return COutPoint(uint256(tag), n); }

// A database in memory with the extension-block store attached.
struct CoinsDB {
    CCoinsViewDB db{"chainstate", 1 << 20, /*fMemory=*/true, /*fWipe=*/false};
    TempDir dir{"qrv_zode_%%%%-%%%%-%%%%"};
    std::vector<std::string> events;
    std::shared_ptr<ZodeStore> zode;
    CoinsDB()
    {
        auto adapter = std::make_shared<ZODE::DBWrapper>(db.GetDB());
        zode = std::make_shared<ZodeStore>(mw::CoinsViewDB::Open(FilePath(dir.path()), nullptr, adapter), &events);
        db.SetZODEView(zode);
    }
};

}  // namespace

TEST(CoinsDB, EmptyFlushStillMovesTheBestBlock)
{
    CoinsDB coins;
    std::vector<std::vector<BatchOp>> batches;
    std::vector<bool> syncs;
    coins.db.GetDB()->TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool sync) {
        batches.push_back(BatchOps(batch));
        syncs.push_back(sync);
    });
    LogCapture log;
    LogInstance().EnableCategory(BCLog::COINDB);
    CCoinsMap map;
    auto zode_cache = std::make_shared<mw::CoinsViewCache>(coins.zode);
    EXPECT_TRUE(coins.db.BatchWrite(map, uint256::ONE, zode_cache));
    LogInstance().DisableCategory(BCLog::COINDB);

    // One batch: erase "B", write "H", the extension block's records (none
    // from a store that writes nothing), erase "H", write "B".
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(Describe(batches[0]), "-B +H -H +B");
    EXPECT_TRUE(syncs[0]);
    EXPECT_TRUE(log.Contains("Writing final batch of 0.00 MiB\n"));
    EXPECT_TRUE(log.Contains("Committed 0 changed transaction outputs (out of 0) to coin database...\n"));
    EXPECT_EQ(coins.db.GetBestBlock(), uint256::ONE);
    EXPECT_TRUE(coins.db.GetHeadBlocks().empty());
}

TEST(CoinsDB, PartialBatchesLeaveARecoverableState)
{
    CoinsDB coins;
    ScopedArg batch_size("-dbbatchsize", "1");
    const uint256 best = uint256S("aa");

    std::vector<std::string> writes;
    coins.db.GetDB()->TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool sync) {
        writes.push_back(Describe(BatchOps(batch)) + (sync ? " (sync)" : ""));
        if (writes.size() >= 2) {
            // Between batches: no best block, and the head blocks name the
            // flush under way, from nothing (a new database) to `best`.
            EXPECT_TRUE(coins.db.GetBestBlock().IsNull());
            EXPECT_EQ(coins.db.GetHeadBlocks(), (std::vector<uint256>{best, uint256()}));
        }
        coins.events.push_back(sync ? "write (sync)" : "write");
    });

    CCoinsViewCache cache(&coins.db);
    cache.AddCoin(Outpoint(1, 0), MakeCoin(1000, 10), false);
    cache.AddCoin(Outpoint(2, 0), MakeCoin(2000, 11), false);
    cache.SetBestBlock(best);
    ASSERT_TRUE(cache.Flush());

    // With a batch size of one byte every coin ends a partial batch. Only
    // the last batch is synced, and the superseded extension-block state is
    // dropped only after it.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], "-B +H +[34]");
    EXPECT_EQ(writes[1], "+[34]");
    EXPECT_EQ(writes[2], "-H +B (sync)");
    EXPECT_EQ(coins.events, (std::vector<std::string>{"write", "write", "write (sync)", "compact"}));

    EXPECT_EQ(coins.db.GetBestBlock(), best);
    EXPECT_TRUE(coins.db.GetHeadBlocks().empty());
    Coin coin;
    ASSERT_TRUE(coins.db.GetCoin(Outpoint(2, 0), coin));
    EXPECT_EQ(coin.out.nValue, 2000);
    EXPECT_EQ(coin.nHeight, 11u);
}

TEST(CoinsDB, FlushAfterAnInterruptedOneKeepsItsOrigin)
{
    CoinsDB coins;
    const uint256 old_best = uint256S("01");
    const uint256 target = uint256S("02");
    // What an interrupted flush from old_best to target leaves behind.
    ASSERT_TRUE(coins.db.GetDB()->Write('H', std::vector<uint256>{target, old_best}));

    std::vector<BatchOp> ops;
    coins.db.GetDB()->TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool) { ops = BatchOps(batch); });
    CCoinsMap map;
    ASSERT_TRUE(coins.db.BatchWrite(map, target, nullptr));
    // The replayed flush still records the old tip as its origin.
    ASSERT_EQ(Describe(ops), "-B +H -H +B");
    CDataStream expected(SER_DISK, CLIENT_VERSION);
    expected << std::vector<uint256>{target, old_best};
    expected.Xor(dbwrapper_private::GetObfuscateKey(*coins.db.GetDB()));
    EXPECT_EQ(ops[1].value, expected.str());
    EXPECT_EQ(coins.db.GetBestBlock(), target);
}

TEST(CoinsDB, OnlyDirtyEntriesAreWrittenAndSpentOnesErased)
{
    CoinsDB coins;
    const COutPoint stored = Outpoint(2, 0);
    ASSERT_TRUE(coins.db.GetDB()->Write(CoinEntry(&stored), MakeCoin(5, 1)));

    CCoinsMap map;
    CCoinsCacheEntry added(MakeCoin(100, 7, true));
    added.flags = CCoinsCacheEntry::DIRTY | CCoinsCacheEntry::FRESH;
    map.emplace(Outpoint(1, 0), std::move(added));
    CCoinsCacheEntry spent;  // a spent coin
    spent.flags = CCoinsCacheEntry::DIRTY;
    map.emplace(Outpoint(2, 0), std::move(spent));
    CCoinsCacheEntry clean(MakeCoin(300, 9));  // unchanged: not written
    map.emplace(Outpoint(3, 0), std::move(clean));

    std::vector<BatchOp> ops;
    coins.db.GetDB()->TEST_SetWriteObserver([&](const leveldb::WriteBatch& batch, bool) { ops = BatchOps(batch); });
    LogCapture log;
    LogInstance().EnableCategory(BCLog::COINDB);
    ASSERT_TRUE(coins.db.BatchWrite(map, uint256::ONE, nullptr));
    LogInstance().DisableCategory(BCLog::COINDB);

    EXPECT_TRUE(map.empty());
    int puts = 0, erases = 0;
    for (const BatchOp& op : ops) {
        if (op.key[0] != 'C') continue;
        (op.put ? puts : erases)++;
    }
    EXPECT_EQ(puts, 1);
    EXPECT_EQ(erases, 1);
    EXPECT_TRUE(log.Contains("Committed 2 changed transaction outputs (out of 3) to coin database...\n"));

    Coin coin;
    ASSERT_TRUE(coins.db.GetCoin(Outpoint(1, 0), coin));
    EXPECT_TRUE(coin.IsCoinBase());
    EXPECT_EQ(coin.nHeight, 7u);
    EXPECT_FALSE(coins.db.HaveCoin(Outpoint(2, 0)));
    EXPECT_FALSE(coins.db.HaveCoin(Outpoint(3, 0)));
    EXPECT_TRUE(coins.db.HaveCoin(Outpoint(1, 0)));
}

TEST(CoinsDB, CursorWalksCoinsAndStopsAtOtherRecords)
{
    CoinsDB coins;
    {
        std::unique_ptr<CCoinsViewCursor> cursor = coins.db.Cursor();
        EXPECT_FALSE(cursor->Valid());
        COutPoint key;
        EXPECT_FALSE(cursor->GetKey(key));
    }

    CCoinsViewCache cache(&coins.db);
    const std::vector<COutPoint> outpoints{Outpoint(3, 1), Outpoint(1, 0), Outpoint(1, 300), Outpoint(2, 5)};
    for (size_t i = 0; i < outpoints.size(); ++i) cache.AddCoin(outpoints[i], MakeCoin(1000 + i, 1), false);
    cache.SetBestBlock(uint256::ONE);
    ASSERT_TRUE(cache.Flush());
    // A flush under way leaves "H" right after the coin records.
    ASSERT_TRUE(coins.db.GetDB()->Write('H', std::vector<uint256>{uint256::ONE, uint256::ZERO}));

    std::unique_ptr<CCoinsViewCursor> cursor = coins.db.Cursor();
    EXPECT_EQ(cursor->GetBestBlock(), uint256::ONE);
    std::vector<COutPoint> seen;
    for (; cursor->Valid(); cursor->Next()) {
        COutPoint key;
        Coin coin;
        ASSERT_TRUE(cursor->GetKey(key));
        ASSERT_TRUE(cursor->GetValue(coin));
        EXPECT_GT(cursor->GetValueSize(), 0u);
        seen.push_back(key);
    }
    // Key order: transaction id bytes, then the VARINT of the output number.
    const std::vector<COutPoint> expected{Outpoint(1, 0), Outpoint(1, 300), Outpoint(2, 5), Outpoint(3, 1)};
    EXPECT_EQ(seen, expected);
    COutPoint key;
    EXPECT_FALSE(cursor->GetKey(key));
}

TEST(CoinsDB, ExtensionBlockOutputsComeFromTheAttachedView)
{
    CoinsDB coins;
    const Output output = consensus_test::MakeOutput(0x21, 0x31);
    const mw::Hash id = output.GetOutputID();
    EXPECT_FALSE(coins.db.HaveCoin(id));
    Output read;
    EXPECT_FALSE(coins.db.GetZODECoin(id, read));

    coins.zode->utxos[id] = std::make_shared<const UTXO>(5, mmr::LeafIndex(), output);
    EXPECT_TRUE(coins.db.HaveCoin(id));
    ASSERT_TRUE(coins.db.GetZODECoin(id, read));
    EXPECT_EQ(read.GetOutputID(), id);
    EXPECT_EQ(coins.db.GetZODEView(), coins.zode);

    // Without a view nothing is found, whatever the coin records hold.
    CCoinsViewDB bare("bare", 1 << 20, true, false);
    EXPECT_FALSE(bare.HaveCoin(id));
    EXPECT_FALSE(bare.GetZODECoin(id, read));
}

namespace {

// Raw bytes, written without a length.
struct Raw {
    std::vector<unsigned char> bytes;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
};

// A record of the older per-transaction format: version 1, header code,
// availability bytes, the available outputs, the height.
Raw LegacyRecord(unsigned int code, const std::vector<unsigned char>& avail, const std::vector<CTxOut>& outputs,
                 int height)
{
    Raw raw;
    CVectorWriter writer(SER_DISK, CLIENT_VERSION, raw.bytes, 0);
    unsigned int version = 1;
    writer << VARINT(version) << VARINT(code);
    for (unsigned char byte : avail) writer << byte;
    for (const CTxOut& out : outputs) writer << Using<TxOutCompression>(out);
    writer << VARINT_MODE(height, VarIntMode::NONNEGATIVE_SIGNED);
    return raw;
}

}  // namespace

TEST(CoinsDB, UpgradeConvertsOlderRecords)
{
    struct Case {
        const char* name;
        bool output2_op_return;
        std::vector<uint32_t> expected;
    };
    for (const Case& c : {Case{"both spendable", false, {0, 2}}, Case{"output 2 unspendable", true, {0}}}) {
        SCOPED_TRACE(c.name);
        CoinsDB coins;
        uint256 txid;
        *txid.begin() = 0x80;  // first stored bytes 0x80 0x00: 50 percent
        const CTxOut out0 = MakeCoin(5000, 0).out;
        const CTxOut out2 = c.output2_op_return ? CTxOut(7000, CScript() << OP_RETURN << std::vector<unsigned char>(4, 1))
                                                : MakeCoin(7000, 0).out;
        // Code 10: not a coinbase, output 0 unspent, output 1 spent, one
        // availability byte; 0x01 there marks output 2.
        ASSERT_TRUE(coins.db.GetDB()->Write(std::make_pair('c', txid), LegacyRecord(10, {0x01}, {out0, out2}, 123)));

        LogCapture log;
        std::vector<std::pair<std::string, int>> progress;
        auto conn = uiInterface.ShowProgress_connect(
            [&](const std::string& title, int percent, bool) { progress.emplace_back(title, percent); });
        ASSERT_TRUE(coins.db.Upgrade());
        conn.disconnect();

        for (uint32_t n = 0; n < 4; ++n) {
            const bool expected = std::find(c.expected.begin(), c.expected.end(), n) != c.expected.end();
            Coin coin;
            EXPECT_EQ(coins.db.GetCoin(COutPoint(txid, n), coin), expected) << n;
            if (expected) {
                EXPECT_EQ(coin.nHeight, 123u);
                EXPECT_FALSE(coin.IsCoinBase());
                EXPECT_EQ(coin.out, n == 0 ? out0 : out2);
            }
        }
        EXPECT_FALSE(coins.db.GetDB()->Exists(std::make_pair('c', txid)));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Upgrading utxo-set database...\n", "[0%]...", "[50%]...",
                                                          "[DONE].\n"}));
        EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{
                                {"Upgrading UTXO database", 0}, {"Upgrading UTXO database", 50}, {"", 100}}));
    }
}

TEST(CoinsDB, UpgradeRefusesARecordItCannotParse)
{
    CoinsDB coins;
    EXPECT_TRUE(coins.db.Upgrade());  // nothing to convert
    ASSERT_TRUE(coins.db.GetDB()->Write(std::make_pair('c', uint256::ONE), Raw{{0x01, 0x0a}}));
    LogCapture log;
    EXPECT_FALSE(coins.db.Upgrade());
    EXPECT_TRUE(log.Contains("ERROR: Upgrade: cannot parse CCoins record\n"));
    EXPECT_TRUE(coins.db.GetDB()->Exists(std::make_pair('c', uint256::ONE)));
}

TEST(CoinsDB, UpgradeStopsOnShutdown)
{
    CoinsDB coins;
    ASSERT_TRUE(
        coins.db.GetDB()->Write(std::make_pair('c', uint256::ONE), LegacyRecord(2, {}, {MakeCoin(1, 0).out}, 1)));
    LogCapture log;
    StartShutdown();
    EXPECT_FALSE(coins.db.Upgrade());
    AbortShutdown();
    EXPECT_TRUE(log.Contains("[CANCELLED].\n"));
    // Resumed at the next start.
    EXPECT_TRUE(coins.db.Upgrade());
    EXPECT_TRUE(coins.db.HaveCoin(COutPoint(uint256::ONE, 0)));
}

TEST(CoinsDB, ResizeKeepsTheCoins)
{
    TempDir dir;
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory);
        CCoinsViewDB db(dir.path() / (memory ? "m" : "d"), 1 << 20, memory, false);
        CCoinsViewCache cache(&db);
        cache.AddCoin(Outpoint(9, 9), MakeCoin(99, 9), false);
        cache.SetBestBlock(uint256::ONE);
        ASSERT_TRUE(cache.Flush());
        db.ResizeCache(2 << 20);
        EXPECT_TRUE(db.HaveCoin(Outpoint(9, 9)));
        EXPECT_EQ(db.GetBestBlock(), uint256::ONE);
    }
}

TEST(CoinsDBDeathTest, CrashSimulationEndsTheProcessAfterAPartialBatch)
{
    TempDir dir;
    const fs::path path = dir.path() / "chainstate";
    LogCapture log;  // starts the logger, which the child inherits
    EXPECT_EXIT(
        {
            LogInstance().PushBackCallback([](const std::string& line) { std::fputs(line.c_str(), stderr); });
            ScopedArg batch_size("-dbbatchsize", "1");
            ScopedArg crash("-dbcrashratio", "1");
            CCoinsViewDB db(path, 1 << 20, false, false);
            CCoinsViewCache cache(&db);
            cache.AddCoin(Outpoint(1, 0), MakeCoin(1, 1), false);
            cache.AddCoin(Outpoint(2, 0), MakeCoin(2, 1), false);
            cache.SetBestBlock(uint256::ONE);
            cache.Flush();
            std::fputs("not reached\n", stderr);
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "Simulating a crash. Goodbye.");

    // What the crash left: the first partial batch, marked as a flush under
    // way, which start-up replays.
    CCoinsViewDB db(path, 1 << 20, false, false);
    EXPECT_TRUE(db.GetBestBlock().IsNull());
    EXPECT_EQ(db.GetHeadBlocks(), (std::vector<uint256>{uint256::ONE, uint256()}));
    EXPECT_EQ(db.HaveCoin(Outpoint(1, 0)) + db.HaveCoin(Outpoint(2, 0)), 1);
}
