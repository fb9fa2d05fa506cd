// Compact blocks: the short-id keys, the layout of prefilled transactions
// with and without an extension block, the byte formats and their read
// failures, and the rebuilding of a block from the memory pool and the ring
// of extra transactions, with every read status.
#include <blockencodings.h>

#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <crypto/siphash.h>
#include <streams.h>
#include <test/log_capture.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <txmempool.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <validation.h>
#include <version.h>

#include <gtest/gtest.h>

#include <unordered_map>

namespace {

// Reaches the compact block's lists, which only the reader fills otherwise.
class TestCmpctBlock : public CBlockHeaderAndShortTxIDs
{
public:
    using CBlockHeaderAndShortTxIDs::CBlockHeaderAndShortTxIDs;
    using CBlockHeaderAndShortTxIDs::prefilledtxn;
    using CBlockHeaderAndShortTxIDs::shorttxids;
};

// The positions of the prefilled transactions, decoded from their
// differential indexes.
std::vector<int> PrefilledPositions(const TestCmpctBlock& cmpct)
{
    std::vector<int> positions;
    int last = -1;
    for (const PrefilledTransaction& p : cmpct.prefilledtxn) {
        last += p.index + 1;
        positions.push_back(last);
    }
    return positions;
}

CTransactionRef SimpleTx(uint8_t tag, bool hogex = false)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout = COutPoint(uint256S(std::string(64, static_cast<char>('0' + tag % 10))), tag);
    tx.vout.resize(1);
    tx.vout[0].nValue = 1000 + tag;
    tx.vout[0].scriptPubKey = CScript() << OP_TRUE;
    tx.m_hogEx = hogex;
    return MakeTransactionRef(std::move(tx));
}

// `tx` with the HogEx mark, which neither of its ids covers.
CTransactionRef Marked(const CTransactionRef& tx)
{
    CMutableTransaction mtx(*tx);
    mtx.m_hogEx = true;
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef Coinbase()
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout.SetNull();
    tx.vin[0].scriptSig = CScript() << 1 << OP_0;
    tx.vout.resize(1);
    tx.vout[0].nValue = 50;
    tx.vout[0].scriptPubKey = CScript() << OP_TRUE;
    return MakeTransactionRef(std::move(tx));
}

ZODE::Block EmptyExtensionBlock()
{
    return ZODE::Block(std::make_shared<const mw::Block>(std::make_shared<const mw::Header>(), TxBody()));
}

CBlock BlockOf(std::vector<CTransactionRef> txs, bool with_extension)
{
    CBlock block;
    block.nVersion = 0x20000000;
    block.nBits = 0x207fffff;
    block.nTime = 1600000000;
    block.vtx = std::move(txs);
    if (with_extension) block.zode_block = EmptyExtensionBlock();
    block.hashMerkleRoot = BlockMerkleRoot(block);
    return block;
}

template <typename T>
std::vector<uint8_t> Serialized(const T& obj, int flags = 0)
{
    std::vector<uint8_t> data;
    CVectorWriter{SER_NETWORK, PROTOCOL_VERSION | flags, data, 0, obj};
    return data;
}

template <typename T>
T Deserialized(const std::vector<uint8_t>& data, int flags = 0)
{
    CDataStream s(data, SER_NETWORK, PROTOCOL_VERSION | flags);
    T obj;
    s >> obj;
    return obj;
}

// The keys are one SHA-256 (not double) of the 80-byte header and the
// 8-byte nonce, read as two little-endian words.
TEST(CompactBlockTest, ShortIdKeysComeFromHeaderAndNonce)
{
    CBlockHeader header;
    header.nVersion = 0x20000000;
    header.hashPrevBlock = uint256S(std::string(64, '1'));  // bytes 0x11
    header.hashMerkleRoot = uint256S(std::string(64, '2'));  // bytes 0x22
    header.nTime = 1600000000;
    header.nBits = 0x207fffff;
    header.nNonce = 7;
    const uint64_t nonce = 0x0123456789abcdefULL;

    // Header, nonce, no short ids, no prefilled transactions.
    std::vector<uint8_t> payload;
    CVectorWriter{SER_NETWORK, PROTOCOL_VERSION | SERIALIZE_NO_ZODE, payload, 0, header, nonce, uint8_t{0}, uint8_t{0}};
    const auto cmpct = Deserialized<TestCmpctBlock>(payload, SERIALIZE_NO_ZODE);

    // From python3: hashlib.sha256(header || nonce) with the bytes above,
    // words 0 and 1 of the digest read little-endian.
    const uint64_t k0 = 0x1b00f5b59fce5f13ULL;
    const uint64_t k1 = 0xa9182955f1b94704ULL;
    for (const uint256& hash : {uint256::ZERO, uint256::ONE, uint256S("deadbeef")}) {
        EXPECT_EQ(cmpct.GetShortID(hash), SipHashUint256(k0, k1, hash) & 0xffffffffffffULL);
        EXPECT_LT(cmpct.GetShortID(hash), uint64_t{1} << 48);
    }
}

// The coinbase is always sent whole; with an extension block the
// integrating transaction (last) is too, and is never a short id.
TEST(CompactBlockTest, PrefilledLayout)
{
    const CTransactionRef cb = Coinbase();
    const CTransactionRef t1 = SimpleTx(1), t2 = SimpleTx(2), t3 = SimpleTx(3);
    const CTransactionRef hogex = SimpleTx(9, /*hogex=*/true);
    struct Case {
        const char* name;
        CBlock block;
        std::vector<int> prefilled_indexes;
        std::vector<int> prefilled_positions;
        std::vector<CTransactionRef> short_id_txs;
    };
    const std::vector<Case> cases{
        {"coinbase", BlockOf({cb}, false), {0}, {0}, {}},
        {"coinbase and hogex", BlockOf({cb, hogex}, true), {0, 0}, {0, 1}, {}},
        {"three and hogex", BlockOf({cb, t1, t2, t3, hogex}, true), {0, 3}, {0, 4}, {t1, t2, t3}},
        {"three, no extension block", BlockOf({cb, t1, t2, t3}, false), {0}, {0}, {t1, t2, t3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool use_wtxid : {true, false}) {
            const TestCmpctBlock cmpct(c.block, use_wtxid);
            std::vector<int> indexes;
            for (const PrefilledTransaction& p : cmpct.prefilledtxn) indexes.push_back(p.index);
            EXPECT_EQ(indexes, c.prefilled_indexes);
            EXPECT_EQ(PrefilledPositions(cmpct), c.prefilled_positions);
            ASSERT_EQ(cmpct.shorttxids.size(), c.short_id_txs.size());
            for (size_t i = 0; i < c.short_id_txs.size(); i++) {
                const CTransaction& tx = *c.short_id_txs[i];
                EXPECT_EQ(cmpct.shorttxids[i], cmpct.GetShortID(use_wtxid ? tx.GetWitnessHash() : tx.GetHash()));
            }
            EXPECT_EQ(cmpct.BlockTxCount(), c.block.vtx.size());

            // The reader derives the same keys and reads the same lists.
            const auto copy = Deserialized<TestCmpctBlock>(Serialized(cmpct));
            EXPECT_EQ(copy.shorttxids, cmpct.shorttxids);
            EXPECT_EQ(copy.zode_block.IsNull(), c.block.zode_block.IsNull());
            for (const CTransactionRef& tx : c.short_id_txs) {
                EXPECT_EQ(copy.GetShortID(tx->GetHash()), cmpct.GetShortID(tx->GetHash()));
            }
        }
    }
}

TEST(CompactBlockTest, ExtensionFlagByte)
{
    const CBlock plain = BlockOf({Coinbase(), SimpleTx(1)}, false);
    const TestCmpctBlock plain_cmpct(plain, true);
    const std::vector<uint8_t> with_flag = Serialized(plain_cmpct);
    const std::vector<uint8_t> without_flag = Serialized(plain_cmpct, SERIALIZE_NO_ZODE);
    // Without SERIALIZE_NO_ZODE the payload ends with the flag byte 0.
    ASSERT_EQ(with_flag.size(), without_flag.size() + 1);
    EXPECT_EQ(with_flag.back(), 0);
    EXPECT_TRUE(std::equal(without_flag.begin(), without_flag.end(), with_flag.begin()));

    // Flag 1 and the extension block, which the reader keeps whole.
    const CBlock ext = BlockOf({Coinbase(), SimpleTx(1), SimpleTx(9, true)}, true);
    const TestCmpctBlock ext_cmpct(ext, true);
    const std::vector<uint8_t> ext_bytes = Serialized(ext_cmpct);
    const std::vector<uint8_t> ext_stripped = Serialized(ext_cmpct, SERIALIZE_NO_ZODE);
    const std::vector<uint8_t> mw_bytes = Serialized(*ext.zode_block.m_block);
    ASSERT_GT(ext_bytes.size(), mw_bytes.size() + 1);
    EXPECT_EQ(ext_bytes[ext_bytes.size() - mw_bytes.size() - 1], 1);
    EXPECT_TRUE(std::equal(mw_bytes.begin(), mw_bytes.end(), ext_bytes.end() - mw_bytes.size()));
    const auto ext_copy = Deserialized<TestCmpctBlock>(ext_bytes);
    ASSERT_FALSE(ext_copy.zode_block.IsNull());
    EXPECT_EQ(Serialized(*ext_copy.zode_block.m_block), Serialized(*ext.zode_block.m_block));
    // Read without the flag byte, the stream holds none.
    EXPECT_TRUE(Deserialized<TestCmpctBlock>(ext_stripped, SERIALIZE_NO_ZODE).zode_block.IsNull());

    // Any byte but 1 means no extension block, and no error.
    std::vector<uint8_t> flag_two = with_flag;
    flag_two.back() = 2;
    EXPECT_TRUE(Deserialized<TestCmpctBlock>(flag_two).zode_block.IsNull());
}

TEST(CompactBlockTest, MalformedPayloadsFailTheRead)
{
    const CBlock block = BlockOf({Coinbase()}, false);
    const TestCmpctBlock good(block, true);

    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
        int flags;
        const char* error;
    };
    const std::vector<Case> cases{
        {"prefilled index above 65535",
         [&] {
             std::vector<uint8_t> data;
             CVectorWriter w{SER_NETWORK, PROTOCOL_VERSION, data, 0, good.header, uint64_t{1}, uint8_t{0}, uint8_t{1}};
             // CompactSize 65536, then (never read) a transaction.
             w << uint8_t{0xfe} << uint32_t{65536};
             return data;
         },
         0, "CompactSize exceeds limit of type"},
        {"65536 transactions",
         [&] {
             std::vector<uint8_t> data;
             CVectorWriter w{SER_NETWORK, PROTOCOL_VERSION | SERIALIZE_NO_ZODE, data, 0, good.header, uint64_t{1}};
             w << uint8_t{0xfe} << uint32_t{65536};
             data.resize(data.size() + 65536 * 6);
             data.push_back(0);  // no prefilled transactions
             return data;
         },
         SERIALIZE_NO_ZODE, "indexes overflowed 16 bits"},
        {"truncated", [&] {
             std::vector<uint8_t> data = Serialized(good);
             data.resize(data.size() - 5);
             return data;
         },
         0, "end of data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Deserialized<TestCmpctBlock>(c.bytes(), c.flags);
            ADD_FAILURE() << "read succeeded";
        } catch (const std::ios_base::failure& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }

    // A short id above 48 bits cannot be written.
    TestCmpctBlock bad(block, true);
    bad.shorttxids.push_back(uint64_t{1} << 48);
    try {
        Serialized(bad);
        ADD_FAILURE() << "write succeeded";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find("CustomUintFormatter value out of range"), std::string::npos);
    }
}

TEST(CompactBlockTest, BlockTransactionsRequestIndexes)
{
    BlockTransactionsRequest req;
    req.blockhash = uint256::ONE;
    req.indexes = {0, 1, 5, 65535};
    const std::vector<uint8_t> bytes = Serialized(req);
    // Differential: 0, 0, 3, 65529.
    std::vector<uint8_t> expected(32, 0);
    expected[0] = 1;
    expected.insert(expected.end(), {4, 0, 0, 3, 0xfd, 0xf9, 0xff});
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(Deserialized<BlockTransactionsRequest>(bytes).indexes, req.indexes);

    // A position past 65535, and one that wraps, are refused when read.
    for (const std::vector<uint8_t>& tail : {std::vector<uint8_t>{2, 0xfd, 0xff, 0xff, 0},
                                             std::vector<uint8_t>{1, 0xfe, 0x00, 0x00, 0x01, 0x00}}) {
        std::vector<uint8_t> data(32, 0);
        data.insert(data.end(), tail.begin(), tail.end());
        try {
            Deserialized<BlockTransactionsRequest>(data);
            ADD_FAILURE() << "read succeeded";
        } catch (const std::ios_base::failure& e) {
            EXPECT_NE(std::string(e.what()).find("differential value overflow"), std::string::npos) << e.what();
        }
    }
    // A writer needs strictly increasing positions.
    req.indexes = {3, 3};
    try {
        Serialized(req);
        ADD_FAILURE() << "write succeeded";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find("differential value overflow"), std::string::npos) << e.what();
    }
}

// Rebuilding needs a chain (the context-free checks run on the result) and a
// memory pool.
class ReconstructionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_chain = std::make_unique<test::ChainFixture>();
        // Mature coins to spend.
        m_chain->MineBlocks(COINBASE_MATURITY + 1);
    }

    CTxMemPool& Pool() { return m_chain->Mempool(); }

    void AddToPool(const CTransactionRef& tx)
    {
        LOCK2(cs_main, Pool().cs);
        Pool().addUnchecked(CTxMemPoolEntry(tx, 1000, GetTime(), 1, false, 4, LockPoints{}));
    }

    /** A valid block on the tip holding `count` fresh transactions. */
    CBlock BlockWith(int count, std::vector<CTransactionRef>* txs_out)
    {
        std::vector<test::SpendableOutput> coins = m_chain->FanOut(count, 10 * COIN);
        std::vector<CTransactionRef> txs;
        for (const test::SpendableOutput& coin : coins) {
            txs.push_back(m_chain->Spend({coin}, {CTxOut(coin.txout.nValue - 1000, m_chain->Script())}));
        }
        if (txs_out) *txs_out = txs;
        return m_chain->MakeBlock(txs);
    }

    std::unique_ptr<test::ChainFixture> m_chain;
};

TEST_F(ReconstructionTest, FromThePool)
{
    std::vector<CTransactionRef> txs;
    const CBlock block = BlockWith(3, &txs);
    AddToPool(txs[0]);
    AddToPool(txs[2]);

    const CBlockHeaderAndShortTxIDs cmpct(block, true);
    PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
    ASSERT_EQ(partial.InitData(cmpct, {}), READ_STATUS_OK);
    // Coinbase prefilled, the middle transaction missing.
    EXPECT_TRUE(partial.IsTxAvailable(0));
    EXPECT_TRUE(partial.IsTxAvailable(1));
    EXPECT_FALSE(partial.IsTxAvailable(2));
    EXPECT_TRUE(partial.IsTxAvailable(3));

    LogCapture log;
    LogInstance().EnableCategory(BCLog::CMPCTBLOCK);
    CBlock rebuilt;
    ASSERT_EQ(partial.FillBlock(rebuilt, {txs[1]}), READ_STATUS_OK);
    EXPECT_EQ(rebuilt.GetHash(), block.GetHash());
    EXPECT_EQ(BlockMerkleRoot(rebuilt), block.hashMerkleRoot);
    EXPECT_TRUE(log.Contains(strprintf("Successfully reconstructed block %s with 1 txn prefilled, 2 txn from "
                                       "mempool (incl at least 0 from extra pool) and 1 txn requested\n",
                                       block.GetHash().ToString())));
    EXPECT_TRUE(log.Contains(strprintf("Reconstructed block %s required tx %s\n", block.GetHash().ToString(),
                                       txs[1]->GetHash().ToString())));
}

TEST_F(ReconstructionTest, FromTheExtraRingAndBoth)
{
    std::vector<CTransactionRef> txs;
    const CBlock block = BlockWith(2, &txs);
    AddToPool(txs[0]);
    // Entries may be empty; the same transaction in both places is no
    // collision.
    const std::vector<std::pair<uint256, CTransactionRef>> extra{
        {uint256(), nullptr}, {txs[0]->GetWitnessHash(), txs[0]}, {txs[1]->GetWitnessHash(), txs[1]}};

    const CBlockHeaderAndShortTxIDs cmpct(block, true);
    PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
    ASSERT_EQ(partial.InitData(cmpct, extra), READ_STATUS_OK);
    for (size_t i = 0; i < block.vtx.size(); i++) EXPECT_TRUE(partial.IsTxAvailable(i)) << i;
    CBlock rebuilt;
    ASSERT_EQ(partial.FillBlock(rebuilt, {}), READ_STATUS_OK);
    EXPECT_EQ(rebuilt.GetHash(), block.GetHash());
}

TEST_F(ReconstructionTest, FillBlockStatuses)
{
    std::vector<CTransactionRef> txs;
    const CBlock block = BlockWith(2, &txs);
    const CBlockHeaderAndShortTxIDs cmpct(block, true);
    const CTransactionRef stranger = SimpleTx(7);

    struct Case {
        const char* name;
        std::vector<CTransactionRef> missing;
        ReadStatus status;
    };
    const std::vector<Case> cases{
        {"complete", {txs[0], txs[1]}, READ_STATUS_OK},
        {"one too few", {txs[0]}, READ_STATUS_INVALID},
        {"one too many", {txs[0], txs[1], stranger}, READ_STATUS_INVALID},
        // The wrong transaction: the merkle root does not match, which may
        // be a short-id collision.
        {"wrong transaction", {txs[0], stranger}, READ_STATUS_FAILED},
        // The right transaction with the HogEx mark (in no id): no
        // transaction of ours carries it, so the sender sent it, and
        // validation judges block and sender.
        {"hogex mark from the sender", {Marked(txs[0]), txs[1]}, READ_STATUS_CHECKBLOCK_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
        ASSERT_EQ(partial.InitData(cmpct, {}), READ_STATUS_OK);
        CBlock rebuilt;
        EXPECT_EQ(partial.FillBlock(rebuilt, c.missing), c.status);
    }

    // A block that matches its header but breaks another context-free rule:
    // validation judges it.
    CBlock bad = block;
    bad.vtx.push_back(Coinbase());  // a second coinbase
    bad.hashMerkleRoot = BlockMerkleRoot(bad);
    test::ChainFixture::Solve(bad);
    const CBlockHeaderAndShortTxIDs bad_cmpct(bad, true);
    PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
    ASSERT_EQ(partial.InitData(bad_cmpct, {}), READ_STATUS_OK);
    CBlock rebuilt;
    EXPECT_EQ(partial.FillBlock(rebuilt, {txs[0], txs[1], bad.vtx.back()}), READ_STATUS_CHECKBLOCK_FAILED);
}

TEST_F(ReconstructionTest, InitDataStatuses)
{
    std::vector<CTransactionRef> txs;
    const CBlock block = BlockWith(2, &txs);
    const TestCmpctBlock good(block, true);

    struct Case {
        const char* name;
        std::function<void(TestCmpctBlock&)> change;
        ReadStatus status;
    };
    const std::vector<Case> cases{
        {"good", [](TestCmpctBlock&) {}, READ_STATUS_OK},
        {"null header", [](TestCmpctBlock& c) { c.header.SetNull(); }, READ_STATUS_INVALID},
        {"no transactions", [](TestCmpctBlock& c) { c.shorttxids.clear(); c.prefilledtxn.clear(); }, READ_STATUS_INVALID},
        {"more than 100000 transactions", [](TestCmpctBlock& c) { c.shorttxids.resize(100000); }, READ_STATUS_INVALID},
        {"prefilled without inputs and outputs",
         [](TestCmpctBlock& c) { c.prefilledtxn[0].tx = MakeTransactionRef(CMutableTransaction()); }, READ_STATUS_INVALID},
        // Three slots: position 3 lies beyond them.
        {"prefilled beyond the block", [](TestCmpctBlock& c) { c.prefilledtxn[0].index = 3; }, READ_STATUS_INVALID},
        {"repeated short id", [](TestCmpctBlock& c) { c.shorttxids[1] = c.shorttxids[0]; }, READ_STATUS_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestCmpctBlock cmpct = good;
        c.change(cmpct);
        PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
        EXPECT_EQ(partial.InitData(cmpct, {}), c.status);
    }
}

// A copy of a block transaction with the HogEx mark has its ids, yet is not
// the block's transaction: the HogEx comes whole with the compact block. Such
// a copy, wherever it waits, fills no slot: the slot is asked for, or taken
// by the genuine transaction of the pool.
TEST_F(ReconstructionTest, CopiesWithTheHogExMarkFillNoSlot)
{
    std::vector<CTransactionRef> txs;
    const CBlock block = BlockWith(2, &txs);
    const CTransactionRef marked = Marked(txs[0]);
    ASSERT_EQ(marked->GetWitnessHash(), txs[0]->GetWitnessHash());
    const std::vector<std::pair<uint256, CTransactionRef>> extra{{marked->GetWitnessHash(), marked}};
    const CBlockHeaderAndShortTxIDs cmpct(block, true);

    {
        SCOPED_TRACE("the copy alone, in the extra ring");
        PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
        ASSERT_EQ(partial.InitData(cmpct, extra), READ_STATUS_OK);
        EXPECT_FALSE(partial.IsTxAvailable(1));
        CBlock rebuilt;
        ASSERT_EQ(partial.FillBlock(rebuilt, {txs[0], txs[1]}), READ_STATUS_OK);
        EXPECT_FALSE(rebuilt.vtx[1]->IsHogEx());
    }
    {
        SCOPED_TRACE("the genuine transaction in the pool, the copy in the extra ring");
        AddToPool(txs[0]);
        PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
        ASSERT_EQ(partial.InitData(cmpct, extra), READ_STATUS_OK);
        ASSERT_TRUE(partial.IsTxAvailable(1));
        CBlock rebuilt;
        ASSERT_EQ(partial.FillBlock(rebuilt, {txs[1]}), READ_STATUS_OK);
        EXPECT_FALSE(rebuilt.vtx[1]->IsHogEx());
        EXPECT_TRUE(m_chain->Submit(rebuilt).IsValid());
        EXPECT_EQ(m_chain->Tip()->GetBlockHash(), block.GetHash());
    }
}

// Short ids are the keys' choice, not the sender's; a bucket that still
// fills beyond 12 gives the block up. The table's bucket count is that of a
// standard hash table made for the number of short ids.
TEST_F(ReconstructionTest, CrowdedBucketFails)
{
    std::vector<CTransactionRef> txs;
    const CBlock block = BlockWith(1, &txs);
    for (const size_t crowd : {size_t{12}, size_t{13}}) {
        SCOPED_TRACE(crowd);
        TestCmpctBlock cmpct(block, true);
        struct Identity {
            size_t operator()(uint64_t v) const { return static_cast<size_t>(v); }
        };
        const size_t buckets = std::unordered_map<uint64_t, uint16_t, Identity>(crowd).bucket_count();
        cmpct.shorttxids.clear();
        for (size_t k = 1; k <= crowd; k++) cmpct.shorttxids.push_back(k * buckets);
        PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
        EXPECT_EQ(partial.InitData(cmpct, {}), crowd > 12 ? READ_STATUS_FAILED : READ_STATUS_OK);
    }
}

// A pool transaction keeps its extension-block part; the block holds that
// part in its extension block instead. Slots take the transaction without
// it (both ids are unchanged), so a block with a peg-in from the pool
// rebuilds and passes the block checks.
TEST_F(ReconstructionTest, PoolTransactionsLoseTheirExtensionPart)
{
    m_chain->MineUntilActivation();
    const std::vector<test::SpendableOutput> coins = m_chain->SpendableOutputs();
    ASSERT_FALSE(coins.empty());
    zode_test::TransparentCoin coin{coins[0].outpoint, coins[0].txout.nValue, coins[0].txout.scriptPubKey,
                                    m_chain->Key()};
    std::vector<unsigned char> seed(32, 0x42);
    zode_test::SeedKeychain keys(seed);
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({coin}, COIN, 100000, keys, m_chain->Script());
    ASSERT_TRUE(pegin.tx->HasZODETx());

    const CBlock block = m_chain->MakeBlock({pegin.tx});
    ASSERT_FALSE(block.zode_block.IsNull());
    ASSERT_EQ(block.vtx.size(), 3u);  // coinbase, peg-in, integrating transaction
    EXPECT_FALSE(block.vtx[1]->HasZODETx());

    // From the ring of extra transactions, then from the pool.
    for (const bool from_pool : {false, true}) {
        SCOPED_TRACE(from_pool ? "pool" : "extra ring");
        std::vector<std::pair<uint256, CTransactionRef>> extra;
        if (from_pool) {
            AddToPool(pegin.tx);
        } else {
            extra.emplace_back(pegin.tx->GetWitnessHash(), pegin.tx);
        }
        const CBlockHeaderAndShortTxIDs cmpct(block, true);
        PartiallyDownloadedBlock partial(&Pool(), ZODE::Block{});
        ASSERT_EQ(partial.InitData(cmpct, extra), READ_STATUS_OK);
        ASSERT_TRUE(partial.IsTxAvailable(1));
        CBlock rebuilt;
        ASSERT_EQ(partial.FillBlock(rebuilt, {}), READ_STATUS_OK);
        EXPECT_EQ(rebuilt.GetHash(), block.GetHash());
        EXPECT_FALSE(rebuilt.vtx[1]->HasZODETx());
        EXPECT_EQ(rebuilt.vtx[1]->GetHash(), pegin.tx->GetHash());
        EXPECT_EQ(rebuilt.vtx[1]->GetWitnessHash(), pegin.tx->GetWitnessHash());
        ASSERT_FALSE(rebuilt.zode_block.IsNull());
        EXPECT_EQ(Serialized(*rebuilt.zode_block.m_block), Serialized(*block.zode_block.m_block));
        if (from_pool) {
            // And validation takes it.
            EXPECT_TRUE(m_chain->Submit(rebuilt).IsValid());
            EXPECT_EQ(m_chain->Tip()->GetBlockHash(), block.GetHash());
        }
    }
}

}  // namespace
