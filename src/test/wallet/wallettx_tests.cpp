// Tests of the wallet's transaction records: the stored "tx" value, depth
// and maturity, the spend index with conflicts, abandonment, replacement and
// zapping, adding and updating records on a real chain, and the
// "-walletnotify" queue.

#include <chain.h>
#include <chainparams.h>
#include <clientversion.h>
#include <consensus/consensus.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <test/util/timeout.h>
#include <test/wallet/wallet_fixture.h>
#include <test/wallet/wallet_test_storage.h>
#include <util/strencodings.h>
#include <util/process.h>
#include <util/system.h>
#include <version.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletnotify.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using wallet_test::FaultInjectingDatabase;

// A transaction spending `prevouts` into `outputs` outputs; `lock_time`
// tells apart transactions that spend the same outputs.
CTransactionRef MakeTx(const std::vector<COutPoint>& prevouts, int outputs = 1, uint32_t lock_time = 0)
{
    CMutableTransaction mtx;
    // Spending the same prevouts with the same output count and lock time gives the same txid, so
    // two calls with equal arguments name one transaction. Tests that need rival spenders of one
    // output vary `lock_time` or `outputs`; otherwise the second load would meet an id the wallet
    // already has.
    for (const COutPoint& prevout : prevouts) mtx.vin.emplace_back(prevout);
    for (int i = 0; i < outputs; ++i) mtx.vout.emplace_back(1000 + i, CScript() << OP_TRUE);
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

// A single input with a null prevout is what makes this a coinbase. The two-element scriptSig
// gives the input some content, but it is the same on each call, so repeated calls return
// transactions with one and the same txid.
CTransactionRef MakeCoinbase()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint());
    mtx.vin[0].scriptSig = CScript() << 1 << OP_0;
    mtx.vout.emplace_back(5000, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

// The `m_hogEx` flag alone makes this the integrating transaction. Its input names a non-null txid
// so that it isn't mistaken for a coinbase, whose longer maturity would otherwise apply in the
// maturity table.
CTransactionRef MakeHogEx()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    mtx.vout.emplace_back(5000, CScript() << OP_TRUE);
    mtx.m_hogEx = true;
    return MakeTransactionRef(std::move(mtx));
}

// All 32 bytes are equal, so the value reads the same in either byte order. That lets tests
// compare `Hash(0x42)` directly with a record id derived from `MwHash(0x42)`. A fill of 0 would
// give the null hash, which the stored form treats as "no block".
uint256 Hash(uint8_t fill) { return uint256(std::vector<unsigned char>(32, fill)); }
mw::Hash MwHash(uint8_t fill) { return mw::Hash(std::vector<uint8_t>(32, fill)); }

// Serializes with the disk flags, so the result is the value part of a "tx" database record. The
// overload for a bare transaction uses the same flags, which lets tests use its size or bytes as
// the leading part of a record.
std::vector<unsigned char> Bytes(const CWalletTx& wtx)
{
    CDataStream stream(SER_DISK, CLIENT_VERSION);
    stream << wtx;
    return {stream.begin(), stream.end()};
}

std::vector<unsigned char> Bytes(const CTransactionRef& tx)
{
    CDataStream stream(SER_DISK, CLIENT_VERSION);
    stream << tx;
    return {stream.begin(), stream.end()};
}

// Starts from a record with no wallet and an empty transaction, then lets deserialization replace
// the contents. A value that ends early or holds malformed reserved text leaves through
// `std::ios_base::failure`, which the error tests rely on, so nothing is caught here.
std::unique_ptr<CWalletTx> Read(const std::vector<unsigned char>& value)
{
    auto wtx = std::make_unique<CWalletTx>(nullptr, MakeTransactionRef());
    CDataStream stream(value, SER_DISK, CLIENT_VERSION);
    stream >> *wtx;
    return wtx;
}

std::vector<unsigned char> Concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------
// The stored form of a record (no wallet needed).

TEST(WalletTxStoredForm, NewRecordStoresOnlyFromAccount)
{
    const CTransactionRef tx = MakeTx({COutPoint(Hash(0xaa), 1)});
    CWalletTx wtx(nullptr, tx);
    // The receive time is fixed so that the expected bytes are known: 1700000000 is 0x6553f100,
    // which appears little-endian as 00f15365 in the hex below.
    wtx.nTimeReceived = 1700000000;

    // After the transaction: null block hash, index 0, empty branch and
    // legacy list, the map {"fromaccount": ""}, no order form, the two times
    // and two zero flags. Derived with python3:
    //   bytes(32) + struct.pack('<i',0) + b'\x00' + b'\x01' + b'\x0bfromaccount' + b'\x00'
    //   + b'\x00' + struct.pack('<I',0) + struct.pack('<I',1700000000) + b'\x00\x00'
    const std::vector<unsigned char> expected = Concat(
        Bytes(tx), ParseHex("0000000000000000000000000000000000000000000000000000000000000000"
                            "00000000"
                            "00"
                            "00"
                            "010b66726f6d6163636f756e7400"
                            "00"
                            "00000000"
                            "00f15365"
                            "0000"));
    EXPECT_EQ(HexStr(Bytes(wtx)), HexStr(expected));

    const auto back = Read(expected);
    EXPECT_EQ(back->GetHash(), tx->GetHash());
    // The value does contain "fromaccount", yet the map comes back empty: the reader takes the
    // reserved key out again. With no "n" key in the map the order position falls back to -1, and
    // with no "timesmart" key the smart time is 0.
    EXPECT_TRUE(back->mapValue.empty());
    EXPECT_EQ(back->nOrderPos, -1);
    EXPECT_EQ(back->nTimeSmart, 0u);
    EXPECT_EQ(back->nTimeReceived, 1700000000u);
    EXPECT_TRUE(back->isUnconfirmed());
    EXPECT_FALSE(back->zode_wtx_info);
    EXPECT_TRUE(back->pegout_indices.empty());
    // Writing the record just read must give the same bytes, so loading and storing an untouched
    // record doesn't alter it.
    EXPECT_EQ(Bytes(*back), expected);
}

// Four statuses share two stored fields. A null hash with index 0 means unconfirmed, a block hash
// with an index of 0 or more confirmed, a block hash with index -1 conflicted, and the hash value
// one with index -1 abandoned. The table gives both the stored pair and what the reader turns it
// back into; changing either side would misread existing wallets.
TEST(WalletTxStoredForm, StatusIsStoredAsBlockHashAndIndex)
{
    struct Case {
        const char* name;
        CWalletTx::Confirmation confirm;
        uint256 stored_hash;
        int32_t stored_index;
        CWalletTx::Status read_status;
        uint256 read_hash;
        int read_index;
    };
    const uint256 block = Hash(0x5b);
    const std::vector<Case> cases{
        {"unconfirmed", {CWalletTx::UNCONFIRMED, 0, uint256(), 0}, uint256(), 0, CWalletTx::UNCONFIRMED, uint256(), 0},
        {"confirmed", {CWalletTx::CONFIRMED, 77, block, 3}, block, 3, CWalletTx::CONFIRMED, block, 3},
        {"conflicted", {CWalletTx::CONFLICTED, 77, block, 0}, block, -1, CWalletTx::CONFLICTED, block, 0},
        {"abandoned", {CWalletTx::ABANDONED, 0, uint256(), 0}, uint256::ONE, -1, CWalletTx::ABANDONED, uint256(), 0},
    };
    const CTransactionRef tx = MakeTx({COutPoint(Hash(0xaa), 1)});
    const size_t tx_size = Bytes(tx).size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx wtx(nullptr, tx);
        wtx.m_confirm = c.confirm;
        const std::vector<unsigned char> value = Bytes(wtx);

        // The raw fields are picked out by hand, because a round trip alone would also pass if
        // writer and reader changed together. Skipping exactly `tx_size` bytes works because the
        // transaction comes first in the value.
        CDataStream fields(value, SER_DISK, CLIENT_VERSION);
        fields.ignore(tx_size);  // the transaction
        uint256 hash;
        std::vector<uint256> branch;
        int32_t index;
        fields >> hash >> branch >> index;
        EXPECT_EQ(hash, c.stored_hash);
        EXPECT_EQ(index, c.stored_index);

        const auto back = Read(value);
        EXPECT_EQ(back->m_confirm.status, c.read_status);
        EXPECT_EQ(back->m_confirm.hashBlock, c.read_hash);
        EXPECT_EQ(back->m_confirm.nIndex, c.read_index);
        // The height is never stored: the loader looks it up.
        EXPECT_EQ(back->m_confirm.block_height, 0);
    }
}

// A confirmation without a block hash can't be told from an unconfirmed record once stored. The
// null hash wins over the index: 5 is written, and the record reads back unconfirmed with index 0.
TEST(WalletTxStoredForm, IndexWithNullBlockHashReadsUnconfirmed)
{
    const CTransactionRef tx = MakeTx({COutPoint(Hash(0xaa), 1)});
    CWalletTx wtx(nullptr, tx);
    wtx.m_confirm = {CWalletTx::CONFIRMED, 10, uint256(), 5};
    const auto back = Read(Bytes(wtx));
    EXPECT_TRUE(back->isUnconfirmed());
    EXPECT_EQ(back->m_confirm.nIndex, 0);
}

// Reserved keys live in the stored map but are turned into fields on reading. The numbers are
// parsed leniently: "abc" gives 0, "-7x" gives -7, and 4294967297, which is 2^32 + 1, keeps its
// low 32 bits and gives 1. Missing keys give -1 for the position and 0 for the smart time.
TEST(WalletTxStoredForm, ReservedKeysAreConsumed)
{
    struct Case {
        const char* name;
        mapValue_t stored;
        int64_t order_pos;
        unsigned int time_smart;
    };
    const std::vector<Case> cases{
        {"none", {}, -1, 0},
        {"numbers", {{"n", "42"}, {"timesmart", "1600000000"}}, 42, 1600000000},
        {"n not a number", {{"n", "abc"}}, 0, 0},
        {"n with trailing text", {{"n", "-7x"}}, -7, 0},
        {"timesmart low 32 bits", {{"timesmart", "4294967297"}}, -1, 1},
        {"spent and fromaccount", {{"spent", "1"}, {"fromaccount", "acct"}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written as a record whose map holds the keys verbatim, as an older
        // or foreign writer may have left them.
        CDataStream value(SER_DISK, CLIENT_VERSION);
        mapValue_t stored = c.stored;
        // An ordinary key travels along in each case, so the final comparison shows both that the
        // reserved keys are gone and that other entries survive.
        stored["comment"] = "kept";
        // The field order must match the record's serialization exactly: transaction, block hash,
        // branch, index, the empty legacy list, map, order form, two 32-bit times and two one-byte
        // flags. The explicit `int32_t` and `uint32_t` types fix the width of the literals.
        value << MakeTx({COutPoint(Hash(0xaa), 1)}) << uint256() << std::vector<uint256>{} << int32_t{0};
        WriteCompactSize(value, 0);
        value << stored << std::vector<std::pair<std::string, std::string>>{} << uint32_t{0} << uint32_t{0} << false
              << uint8_t{1};
        const auto back = Read({value.begin(), value.end()});
        EXPECT_EQ(back->nOrderPos, c.order_pos);
        EXPECT_EQ(back->nTimeSmart, c.time_smart);
        EXPECT_EQ(back->mapValue, (mapValue_t{{"comment", "kept"}}));
    }
}

TEST(WalletTxStoredForm, PegoutIndicesRoundTrip)
{
    CWalletTx wtx(nullptr, MakeHogEx());
    // One index fits in a single VARINT byte and the other needs two, so the text checked below
    // covers a continuation byte as well.
    wtx.pegout_indices = {{MwHash(0x11), 0}, {MwHash(0x22), 300}};
    wtx.nOrderPos = 9;
    wtx.nTimeSmart = 1234;

    const auto back = Read(Bytes(wtx));
    EXPECT_EQ(back->pegout_indices, wtx.pegout_indices);
    EXPECT_EQ(back->nOrderPos, 9);
    EXPECT_EQ(back->nTimeSmart, 1234u);
    // The writer adds "n", "timesmart" and "pegout_indices" to the stored map only. None of them
    // may show up in the map of the record read back, where the fields hold the values instead.
    EXPECT_TRUE(back->mapValue.empty());

    // The stored text: VARINT(2), then each kernel id and VARINT(index).
    // Derived with python3 (the serialization layer's VARINT: base 128,
    // high bit on all but the last byte, one subtracted per continuation):
    //   varint(2) + b'\x11'*32 + varint(0) + b'\x22'*32 + varint(300)
    CDataStream stream(Bytes(wtx), SER_DISK, CLIENT_VERSION);
    CTransactionRef tx;
    uint256 hash;
    std::vector<uint256> branch;
    int32_t index;
    stream >> tx >> hash >> branch >> index;
    // The legacy list is empty, so its count is its whole content; reading it puts the stream at
    // the start of the map.
    ReadCompactSize(stream);
    mapValue_t stored;
    stream >> stored;
    // Index 300 becomes 81 2c: the low seven bits of 300 are 0x2c, and the rest, 300 >> 7 = 2, is
    // stored less one with the high bit set, giving 0x81. Index 0 is the plain 00 after the first
    // id.
    EXPECT_EQ(stored["pegout_indices"], "021111111111111111111111111111111111111111111111111111111111111111"
                                        "002222222222222222222222222222222222222222222222222222222222222222812c");
    EXPECT_EQ(stored["n"], "9");
    EXPECT_EQ(stored["timesmart"], "1234");
    EXPECT_EQ(stored["fromaccount"], "");
}

TEST(WalletTxStoredForm, ExtensionBlockEntries)
{
    // A spent own coin: the record's id is the spent output id, which is
    // among its inputs. The hex form derived with python3:
    //   (b'\x00' + bytes(range(32))).hex()
    std::vector<uint8_t> id_bytes(32);
    // Ascending bytes, unlike the fill patterns used elsewhere, would expose an id that gets
    // reversed on its way into a `uint256` or into the hex text.
    for (int i = 0; i < 32; ++i) id_bytes[i] = static_cast<uint8_t>(i);
    const mw::Hash spent_id(id_bytes);
    CWalletTx spend(nullptr, MakeTransactionRef(), ZODE::WalletTxInfo(spent_id));
    EXPECT_EQ(spend.GetHash(), uint256(id_bytes));
    ASSERT_EQ(spend.GetInputs().size(), 1u);
    EXPECT_EQ(spend.GetInputs()[0].GetIndex(), OutputIndex(spent_id));
    EXPECT_TRUE(spend.GetOutputs().empty());

    CDataStream stream(Bytes(spend), SER_DISK, CLIENT_VERSION);
    CTransactionRef tx;
    uint256 hash;
    std::vector<uint256> branch;
    int32_t index;
    stream >> tx >> hash >> branch >> index;
    ReadCompactSize(stream);
    mapValue_t stored;
    stream >> stored;
    // The leading 00 marks a spent output id and is followed by the 32 id bytes in memory order. A
    // received coin starts with 01 instead, as the malformed texts further down use it.
    EXPECT_EQ(stored["zode_info"], "00000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

    const auto spend_back = Read(Bytes(spend));
    EXPECT_EQ(spend_back->GetHash(), spend.GetHash());
    ASSERT_TRUE(spend_back->zode_wtx_info);
    ASSERT_TRUE(spend_back->zode_wtx_info->spent_input);
    EXPECT_EQ(*spend_back->zode_wtx_info->spent_input, spent_id);
    EXPECT_FALSE(spend_back->mapValue.count("zode_info"));

    // A received coin: the record's id is the coin's output id, listed among
    // its outputs, and the coin reads back whole.
    mw::Coin coin;
    // The coin carries only an index, an amount and an output id. No wallet is attached to the
    // record, so this checks the coin's round trip apart from the rule about spend keys, which has
    // its own test.
    coin.address_index = 7;
    coin.amount = 123456;
    coin.output_id = MwHash(0x42);
    CWalletTx receive(nullptr, MakeTransactionRef(), ZODE::WalletTxInfo(coin));
    EXPECT_EQ(receive.GetHash(), Hash(0x42));
    ASSERT_EQ(receive.GetOutputs().size(), 1u);
    EXPECT_EQ(receive.GetOutputs()[0].GetIndex(), OutputIndex(MwHash(0x42)));
    EXPECT_TRUE(receive.GetInputs().empty());

    const auto receive_back = Read(Bytes(receive));
    EXPECT_EQ(receive_back->GetHash(), Hash(0x42));
    // Checked with ASSERT because the next lines dereference both optionals; carrying on after a
    // failure would read an empty one.
    ASSERT_TRUE(receive_back->zode_wtx_info && receive_back->zode_wtx_info->received_coin);
    EXPECT_EQ(receive_back->zode_wtx_info->received_coin->amount, 123456);
    EXPECT_EQ(receive_back->zode_wtx_info->received_coin->address_index, 7u);
    EXPECT_FALSE(receive_back->mapValue.count("zode_info"));
}

// The record fills the optional parts too (pegout indices, extension-block info, a comment, an
// order form), so that the cuts fall inside each of them. Every prefix from 0 to size - 1 bytes
// must throw rather than yield a half-filled record, and the whole value must still read.
TEST(WalletTxStoredForm, EveryShortenedValueIsAStreamError)
{
    CWalletTx wtx(nullptr, MakeTx({COutPoint(Hash(0xaa), 1)}));
    wtx.m_confirm = {CWalletTx::CONFIRMED, 3, Hash(0x5b), 2};
    wtx.pegout_indices = {{MwHash(0x11), 1}};
    wtx.zode_wtx_info = ZODE::WalletTxInfo(MwHash(0x33));
    wtx.mapValue["comment"] = "hello";
    wtx.vOrderForm = {{"k", "v"}};
    const std::vector<unsigned char> value = Bytes(wtx);
    for (size_t size = 0; size < value.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_THROW(Read(std::vector<unsigned char>(value.begin(), value.begin() + size)), std::ios_base::failure);
    }
    EXPECT_NO_THROW(Read(value));
}

TEST(WalletTxStoredForm, MalformedReservedTextsAreStreamErrors)
{
    // The record around each text is complete, so an exception can only come from parsing the
    // reserved text itself. In the first entry the count says two while the text ends after one
    // 32-byte id. "zz" isn't hex and decodes to no bytes, which leaves even the count missing.
    for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"pegout_indices", "02" + std::string(64, '1')},      // one of two entries
             {"pegout_indices", "zz"},                              // no bytes at all
             {"zode_info", "01" + std::string(2, '0')},             // a coin cut short
             {"zode_info", "0003"},                                 // a spent id cut short
             {"zode_info", "0103"},                                 // coin version 3
         }) {
        SCOPED_TRACE(key + "=" + text);
        CDataStream value(SER_DISK, CLIENT_VERSION);
        value << MakeTx({COutPoint(Hash(0xaa), 1)}) << uint256() << std::vector<uint256>{} << int32_t{0};
        WriteCompactSize(value, 0);
        value << mapValue_t{{key, text}} << std::vector<std::pair<std::string, std::string>>{} << uint32_t{0}
              << uint32_t{0} << false << uint8_t{0};
        // Errors inside the nested text have to surface as the same exception type as a shortened
        // record, so that a caller needs to handle only one kind of failure.
        EXPECT_THROW(Read({value.begin(), value.end()}), std::ios_base::failure);
    }
}

// ---------------------------------------------------------------------------
// Records in a wallet without a chain, put in as the loader puts stored ones:
// the spend index, conflicts, abandonment, replacement, zapping.

class WalletTxRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        auto database = std::make_unique<FaultInjectingDatabase>(CreateMockWalletDatabase());
        // The raw pointer is taken before the database moves into the wallet. The wallet owns the
        // object from then on, so `m_db` is valid only while `m_wallet` exists; tests use it to
        // set fault rules.
        m_db = database.get();
        m_wallet = std::make_unique<CWallet>(nullptr, "records", std::move(database));
        LOCK(m_wallet->cs_wallet);
        // Depth is counted from this height, since there is no chain to ask: a record in block 200
        // has depth 200 - 200 + 1 = 1, and one in block 196 has depth 5. Left unset, the depths
        // expected in these tests wouldn't come out.
        m_wallet->m_last_block_processed_height = TIP_HEIGHT;
        m_wallet->m_last_block_processed = Hash(0xee);
        m_connection = m_wallet->NotifyTransactionChanged.connect(
            [this](CWallet*, const uint256& id, ChangeType change) { m_changes.emplace_back(id, change); });
    }
    void TearDown() override
    {
        // The handler holds `this` and appends to `m_changes`. Cutting the connection before the
        // wallet goes means nothing announced during destruction can reach it.
        m_connection.disconnect();
        m_wallet.reset();
    }

    // Puts the record in the wallet as the loader does; without a chain its
    // confirmation stays as given, height included.
    CWalletTx& Put(const CTransactionRef& tx, CWalletTx::Confirmation confirm = {}, int64_t order_pos = -1,
                   std::optional<ZODE::WalletTxInfo> info = std::nullopt)
    {
        LOCK(m_wallet->cs_wallet);
        const bool loaded = m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool new_tx) {
            // Each `Put` is meant to create a record. An id the wallet already holds is reported
            // as a test failure here instead of silently refilling the existing record.
            EXPECT_TRUE(new_tx);
            wtx.tx = tx;
            wtx.zode_wtx_info = info;
            wtx.m_confirm = confirm;
            wtx.nOrderPos = order_pos;
            return true;
        });
        EXPECT_TRUE(loaded);
        // The record isn't looked up by `tx->GetHash()`, because an extension-block record carries
        // an empty transaction and takes its id from `info`. A temporary record computes the right
        // id for both kinds, and `at` throws if the wallet filed it elsewhere.
        return m_wallet->mapWallet.at(CWalletTx(m_wallet.get(), tx, info).GetHash());
    }

    // The lock is taken and released inside the helper, so tests can call it between wallet calls
    // without holding `cs_wallet`. An unknown id throws from `at` instead of returning a depth
    // that looks real.
    int Depth(const uint256& id)
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->mapWallet.at(id).GetDepthInMainChain();
    }
    CWalletTx::Status Status(const uint256& id)
    {
        LOCK(m_wallet->cs_wallet);
        return m_wallet->mapWallet.at(id).m_confirm.status;
    }

    // Kept below 256 on purpose of `InBlock`, which uses the height as the hash's fill byte.
    // Within 1 to 255 each height has its own block hash; 256 would wrap to 0 and give the null
    // hash, which means no block.
    static constexpr int TIP_HEIGHT = 200;
    static CWalletTx::Confirmation InBlock(int height, int index = 1)
    {
        return {CWalletTx::CONFIRMED, height, Hash(static_cast<uint8_t>(height)), index};
    }

    FaultInjectingDatabase* m_db{nullptr};
    std::unique_ptr<CWallet> m_wallet;
    boost::signals2::connection m_connection;
    // Announcements in the order they arrive, one entry per signal. Tests read it to check which
    // ids were reported, how often, and that refused operations reported nothing.
    std::vector<std::pair<uint256, ChangeType>> m_changes;
};

// Depth is the tip height less the block height plus one, negated for a conflict: block 191 gives
// 200 - 191 + 1 = 10, hence -10. Blocks to maturity is 101 less the depth for a coinbase and 6
// less the depth for the integrating transaction, never below 0. A conflicted coinbase at depth -1
// still reports 101 and not 102, so a negative depth doesn't lengthen the wait.
TEST_F(WalletTxRecordsTest, DepthAndMaturity)
{
    struct Case {
        const char* name;
        CTransactionRef tx;
        CWalletTx::Confirmation confirm;
        int depth;
        int to_maturity;
    };
    const std::vector<Case> cases{
        {"coinbase unconfirmed", MakeCoinbase(), {}, 0, COINBASE_MATURITY + 1},
        {"coinbase at depth 1", MakeCoinbase(), InBlock(TIP_HEIGHT), 1, 100},
        {"coinbase at depth 101", MakeCoinbase(), InBlock(TIP_HEIGHT - 100), 101, 0},
        {"coinbase conflicted", MakeCoinbase(), {CWalletTx::CONFLICTED, TIP_HEIGHT, Hash(1), 0}, -1, 101},
        {"integrating at depth 0", MakeHogEx(), {}, 0, 6},
        {"integrating at depth 5", MakeHogEx(), InBlock(TIP_HEIGHT - 4), 5, 1},
        {"integrating at depth 6", MakeHogEx(), InBlock(TIP_HEIGHT - 5), 6, 0},
        {"plain", MakeTx({COutPoint(Hash(1), 0)}), InBlock(TIP_HEIGHT), 1, 0},
        {"abandoned", MakeTx({COutPoint(Hash(1), 0)}), {CWalletTx::ABANDONED, 0, uint256(), 0}, 0, 0},
        {"conflicted in an older block", MakeTx({COutPoint(Hash(1), 0)}), {CWalletTx::CONFLICTED, TIP_HEIGHT - 9, Hash(1), 0}, -10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LOCK(m_wallet->cs_wallet);
        // The record never enters the wallet's map. Its confirmation and the wallet's last
        // processed height are enough for these calculations, which keeps the cases independent
        // although the coinbases share one txid.
        CWalletTx wtx(m_wallet.get(), c.tx);
        wtx.m_confirm = c.confirm;
        EXPECT_EQ(wtx.GetDepthInMainChain(), c.depth);
        EXPECT_EQ(wtx.GetBlocksToMaturity(), c.to_maturity);
        EXPECT_EQ(wtx.IsImmature(), c.to_maturity > 0);
    }
}

TEST_F(WalletTxRecordsTest, StoredCoinKeepsItsSpendKeyOnlyWithoutMasterKeys)
{
    const std::vector<unsigned char> key_bytes(32, 0x07);
    mw::Coin coin;
    coin.address_index = 2;
    coin.amount = 10;
    coin.output_id = MwHash(0x61);
    coin.spend_key = SecretKey(std::vector<uint8_t>(key_bytes));
    // The order matters: the master key entry added in the second round stays in the wallet, so
    // the unencrypted case has to run first.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        LOCK(m_wallet->cs_wallet);
        // An entry with an empty master key is enough for the wallet to withhold the spend key
        // from the stored form; no real encryption takes place.
        if (encrypted) m_wallet->mapMasterKeys[1] = CMasterKey();
        CWalletTx wtx(m_wallet.get(), MakeTransactionRef(), ZODE::WalletTxInfo(coin));
        const std::vector<unsigned char> value = Bytes(wtx);
        // The key's 32 bytes appear in the stored hex text, or nowhere.
        const std::string key_hex = HexStr(key_bytes);
        // The coin is stored as hex text inside the record's map, so the search is for the key's
        // hex characters and not for its raw bytes. Both sides of the comparison are booleans:
        // found must equal not encrypted.
        EXPECT_EQ(std::string(value.begin(), value.end()).find(key_hex) != std::string::npos, !encrypted);
        const auto back = Read(value);
        ASSERT_TRUE(back->zode_wtx_info && back->zode_wtx_info->received_coin);
        EXPECT_EQ(back->zode_wtx_info->received_coin->HasSpendKey(), !encrypted);
        EXPECT_EQ(back->zode_wtx_info->received_coin->amount, 10);
        // The record in memory keeps its key.
        EXPECT_TRUE(wtx.zode_wtx_info->received_coin->HasSpendKey());
    }
}

// `a` has a second input that nobody else spends, so the two transactions conflict through one
// shared output and not through equal input lists. `alone` shares nothing and must stay out of
// both sets.
TEST_F(WalletTxRecordsTest, ConflictsAreSpendersOfOneOutput)
{
    const COutPoint shared(Hash(0x01), 0);
    const CTransactionRef a = MakeTx({shared, COutPoint(Hash(0x02), 0)}, 1, 1);
    const CTransactionRef b = MakeTx({shared}, 1, 2);
    const CTransactionRef alone = MakeTx({COutPoint(Hash(0x03), 0)});
    Put(a);
    EXPECT_TRUE(WITH_LOCK(m_wallet->cs_wallet, return m_wallet->mapWallet.at(a->GetHash()).GetConflicts()).empty());
    Put(b);
    Put(alone);

    LOCK(m_wallet->cs_wallet);
    EXPECT_EQ(m_wallet->mapWallet.at(a->GetHash()).GetConflicts(), std::set<uint256>{b->GetHash()});
    EXPECT_EQ(m_wallet->mapWallet.at(b->GetHash()).GetConflicts(), std::set<uint256>{a->GetHash()});
    EXPECT_TRUE(m_wallet->mapWallet.at(alone->GetHash()).GetConflicts().empty());
    // The two queries differ by one element: the record's own `GetConflicts` leaves the record
    // out, while the wallet's version returns the whole group of spenders, including the
    // transaction asked about.
    EXPECT_EQ(m_wallet->GetConflicts(a->GetHash()), (std::set<uint256>{a->GetHash(), b->GetHash()}));
}

// The lock is inserted before the spend is recorded. Once a wallet transaction spends the output,
// recording it removes the entry from `setLockedCoins`, so no lock lingers on a coin that is gone.
TEST_F(WalletTxRecordsTest, RecordingASpendUnlocksTheCoin)
{
    const COutPoint coin(Hash(0x01), 3);
    WITH_LOCK(m_wallet->cs_wallet, m_wallet->setLockedCoins.insert(coin));
    Put(MakeTx({coin}));
    LOCK(m_wallet->cs_wallet);
    EXPECT_FALSE(m_wallet->setLockedCoins.count(coin));
}

// A spender counts while it is unconfirmed or in a block. An abandoned or conflicted one stays in
// the spend index but no longer makes its output spent, which is why `IsSpent` has to look at the
// spender's status and not just at the index.
TEST_F(WalletTxRecordsTest, SpentDependsOnTheSpendersStatus)
{
    struct Case {
        const char* name;
        CWalletTx::Confirmation confirm;
        bool spent;
    };
    const std::vector<Case> cases{
        {"unconfirmed", {}, true},
        {"confirmed", InBlock(TIP_HEIGHT), true},
        {"abandoned", {CWalletTx::ABANDONED, 0, uint256(), 0}, false},
        {"conflicted", {CWalletTx::CONFLICTED, TIP_HEIGHT, Hash(9), 0}, false},
    };
    uint8_t n = 0x10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a coin of its own, starting at 0x11. With a shared coin, the spenders
        // from earlier cases would still count and hide the result of the later ones.
        const COutPoint coin(Hash(++n), 0);
        Put(MakeTx({coin}), c.confirm);
        LOCK(m_wallet->cs_wallet);
        EXPECT_EQ(m_wallet->IsSpent(coin), c.spent);
    }
    LOCK(m_wallet->cs_wallet);
    EXPECT_FALSE(m_wallet->IsSpent(COutPoint(Hash(0x7f), 0)));
}

// A spend the wallet knows only from a block (the record of an extension-block
// spend by a transaction it could not name) spends the coin while a block or
// the pool holds it; once its block left the chain, nothing can offer it
// again, and the coin is the wallet's to count.
TEST_F(WalletTxRecordsTest, SpendSeenOnlyInABlockSpendsWhileABlockOrThePoolHoldsIt)
{
    struct Case {
        const char* name;
        CWalletTx::Confirmation confirm;
        bool in_pool;
        bool spent;
    };
    const std::vector<Case> cases{
        {"in a block", InBlock(TIP_HEIGHT, 0), false, true},
        {"its block gone", {}, false, false},
        {"in the pool", {}, true, true},
    };
    uint8_t n = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mw::Hash coin = MwHash(++n);
        // The empty transaction together with a spent output id makes a record the wallet knows
        // only from a block. No confirmation and no pool flag then means the spend isn't offered
        // anywhere, unlike an ordinary unconfirmed transaction, which still counts as a spender.
        CWalletTx& wtx = Put(MakeTransactionRef(), c.confirm, -1, ZODE::WalletTxInfo(coin));
        EXPECT_TRUE(wtx.IsFromBlockOnly());
        // The pool flag is set by hand, as there is no node here to report pool changes. It must
        // be set before `IsSpent` is asked, since it alone separates the second case from the
        // third.
        wtx.fInMempool = c.in_pool;
        LOCK(m_wallet->cs_wallet);
        EXPECT_EQ(m_wallet->IsSpent(coin), c.spent);
    }
}

// `signed_one` and `signed_two` differ only in their scriptSig, so they have different txids but
// count as the same payment. `other` spends the same coin into two outputs, which makes it a rival
// and not an equivalent, and it must keep its own metadata.
TEST_F(WalletTxRecordsTest, EquivalentSpendersShareTheOldestOnesMetadata)
{
    const COutPoint coin(Hash(0x01), 0);
    CMutableTransaction signed_one(*MakeTx({coin}));
    signed_one.vin[0].scriptSig = CScript() << std::vector<unsigned char>(10, 0x01);
    CMutableTransaction signed_two(*MakeTx({coin}));
    signed_two.vin[0].scriptSig = CScript() << std::vector<unsigned char>(11, 0x02);
    const CTransactionRef other = MakeTx({coin}, 2);

    CWalletTx& newer = Put(MakeTransactionRef(signed_two), {}, 5);
    newer.mapValue["comment"] = "newer";
    newer.fFromMe = false;
    CWalletTx& unrelated = Put(other, {}, 7);
    unrelated.mapValue["comment"] = "unrelated";
    // The older one arrives last; recording its spend runs the sharing.
    CWalletTx older(m_wallet.get(), MakeTransactionRef(signed_one));
    Put(older.tx, {}, 2);
    {
        LOCK(m_wallet->cs_wallet);
        CWalletTx& stored_older = m_wallet->mapWallet.at(older.GetHash());
        stored_older.mapValue["comment"] = "older";
        stored_older.vOrderForm = {{"Message", "m"}};
        stored_older.nTimeSmart = 555;
        stored_older.fFromMe = true;
        // The older record was still blank when `Put` recorded its spend. Its metadata is filled
        // in only now, so the sharing is run again by hand over the three spenders of the coin.
        // The source is the record with the lowest position, 2 against 5.
        m_wallet->SyncMetaData(m_wallet->mapTxSpends.equal_range(coin));
    }

    LOCK(m_wallet->cs_wallet);
    const CWalletTx& copied = m_wallet->mapWallet.at(signed_two.GetHash());
    EXPECT_EQ(copied.mapValue.at("comment"), "older");
    EXPECT_EQ(copied.vOrderForm, (std::vector<std::pair<std::string, std::string>>{{"Message", "m"}}));
    EXPECT_EQ(copied.nTimeSmart, 555u);
    EXPECT_TRUE(copied.fFromMe);
    // The position isn't among the shared fields. Copying it would give two records the same place
    // in the order.
    EXPECT_EQ(copied.nOrderPos, 5);
    EXPECT_EQ(m_wallet->mapWallet.at(other->GetHash()).mapValue.at("comment"), "unrelated");
}

TEST_F(WalletTxRecordsTest, WhatTheSpendIndexRecords)
{
    // A coinbase spends nothing.
    Put(MakeCoinbase());
    // An extension-block spend record stands for exactly its spent output.
    Put(MakeTransactionRef(), {}, -1, ZODE::WalletTxInfo(MwHash(0x44)));
    LOCK(m_wallet->cs_wallet);
    ASSERT_EQ(m_wallet->mapTxSpends.size(), 1u);
    EXPECT_EQ(m_wallet->mapTxSpends.begin()->first, OutputIndex(MwHash(0x44)));
    // The index maps a spent output to the id of the record that spends it. For an extension-block
    // spend that id has the same bytes as the output id, so key and value agree here.
    EXPECT_EQ(m_wallet->mapTxSpends.begin()->second, Hash(0x44));
    // HasWalletSpend looks at transparent outputs only.
    EXPECT_FALSE(m_wallet->HasWalletSpend(Hash(0x44)));
}

TEST_F(WalletTxRecordsTest, HasWalletSpendOfTransparentOutputs)
{
    const CTransactionRef parent = MakeTx({COutPoint(Hash(0x01), 0)}, 2);
    Put(parent);
    EXPECT_FALSE(WITH_LOCK(m_wallet->cs_wallet, return m_wallet->HasWalletSpend(parent->GetHash())));
    // Spends output 1 while output 0 stays unspent. `HasWalletSpend` asks about a whole txid, so a
    // spend of a later output has to be found as well.
    Put(MakeTx({COutPoint(parent->GetHash(), 1)}));
    LOCK(m_wallet->cs_wallet);
    EXPECT_TRUE(m_wallet->HasWalletSpend(parent->GetHash()));
    // The parent's own input spends an output of 0x01.
    EXPECT_TRUE(m_wallet->HasWalletSpend(Hash(0x01)));
    EXPECT_FALSE(m_wallet->HasWalletSpend(Hash(0x02)));
}

// A conflict may only push a record deeper: it applies when the new negative depth is lower than
// the current one. The steps below try a block above the tip, the tip, a deeper block and then the
// tip again. Both spenders of output 0 are followed, because stopping at the first one would miss
// `child_b` and the grandchild below it.
TEST_F(WalletTxRecordsTest, MarkConflictedDepthAndReach)
{
    const CTransactionRef parent = MakeTx({COutPoint(Hash(0x01), 0)}, 2);
    // Two spenders of one output of the parent (an abandoned attempt and its
    // re-send, say), and a grandchild under the second.
    const CTransactionRef child_a = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 1);
    const CTransactionRef child_b = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 2);
    const CTransactionRef grandchild = MakeTx({COutPoint(child_b->GetHash(), 0)});
    const CTransactionRef confirmed_child = MakeTx({COutPoint(parent->GetHash(), 1)}, 1, 0);
    for (const auto& tx : {parent, child_a, child_b, grandchild}) Put(tx);
    // In block 199 this child has depth 2. Being confirmed doesn't shield it, since a child can't
    // stand when its parent conflicts with the chain, and -1 is lower than 2.
    Put(confirmed_child, InBlock(TIP_HEIGHT - 1));

    // A block above the last one processed changes nothing.
    m_wallet->MarkConflicted(Hash(0xc1), TIP_HEIGHT + 1, parent->GetHash());
    EXPECT_EQ(Status(parent->GetHash()), CWalletTx::UNCONFIRMED);

    // The tip block: depth -1, for the transaction and every descendant
    // through every spender (a confirmed one too, being deeper than -1).
    m_wallet->MarkConflicted(Hash(0xc2), TIP_HEIGHT, parent->GetHash());
    for (const auto& tx : {parent, child_a, child_b, grandchild}) {
        EXPECT_EQ(Status(tx->GetHash()), CWalletTx::CONFLICTED);
        EXPECT_EQ(Depth(tx->GetHash()), -1);
    }
    EXPECT_EQ(Depth(confirmed_child->GetHash()), -1);

    // A deeper conflict moves them; a shallower one does not.
    m_wallet->MarkConflicted(Hash(0xc3), TIP_HEIGHT - 2, parent->GetHash());
    EXPECT_EQ(Depth(grandchild->GetHash()), -3);
    m_wallet->MarkConflicted(Hash(0xc4), TIP_HEIGHT, parent->GetHash());
    EXPECT_EQ(Depth(grandchild->GetHash()), -3);
    EXPECT_EQ(WITH_LOCK(m_wallet->cs_wallet, return m_wallet->mapWallet.at(child_a->GetHash()).m_confirm.hashBlock),
              Hash(0xc3));

    // The change is stored.
    WalletBatch batch(m_wallet->GetDatabase());
    CWalletTx stored(nullptr, MakeTransactionRef());
    // Reads the database directly, because the map in memory would show the conflict even if it
    // had never been written and would be lost on the next load.
    ASSERT_TRUE(batch.GetBatch().Read(std::make_pair(DBKeys::TX, child_a->GetHash()), stored));
    EXPECT_TRUE(stored.isConflicted());
    EXPECT_EQ(stored.m_confirm.hashBlock, Hash(0xc3));
}

// Abandoning is refused at depth above 0 and for anything in the pool, as either could still take
// effect. An unknown id is answered with false too, and a refusal leaves the status alone and
// sends no announcement.
TEST_F(WalletTxRecordsTest, AbandonRefusesTransactionsInABlockOrThePool)
{
    const CTransactionRef in_block = MakeTx({COutPoint(Hash(0x01), 0)});
    const CTransactionRef in_pool = MakeTx({COutPoint(Hash(0x02), 0)});
    Put(in_block, InBlock(TIP_HEIGHT));
    Put(in_pool).fInMempool = true;
    for (const auto& tx : {in_block, in_pool}) {
        EXPECT_FALSE(m_wallet->TransactionCanBeAbandoned(tx->GetHash()));
        EXPECT_FALSE(m_wallet->AbandonTransaction(tx->GetHash()));
    }
    EXPECT_EQ(Status(in_block->GetHash()), CWalletTx::CONFIRMED);
    EXPECT_EQ(Status(in_pool->GetHash()), CWalletTx::UNCONFIRMED);
    EXPECT_FALSE(m_wallet->TransactionCanBeAbandoned(Hash(0x7f)));
    EXPECT_TRUE(m_changes.empty());
}

TEST_F(WalletTxRecordsTest, AbandonTakesEveryDescendant)
{
    const CTransactionRef parent = MakeTx({COutPoint(Hash(0x01), 0)}, 2);
    const CTransactionRef child_a = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 1);
    const CTransactionRef child_b = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 2);
    const CTransactionRef grandchild = MakeTx({COutPoint(child_b->GetHash(), 0)});
    for (const auto& tx : {parent, child_a, child_b, grandchild}) Put(tx);

    EXPECT_TRUE(m_wallet->TransactionCanBeAbandoned(parent->GetHash()));
    EXPECT_TRUE(m_wallet->AbandonTransaction(parent->GetHash()));
    std::set<uint256> notified;
    for (const auto& [id, change] : m_changes) {
        EXPECT_EQ(change, CT_UPDATED);
        // `insert` reports false for an id already in the set, so a descendant announced more than
        // once fails here, which the final set comparison alone couldn't show.
        EXPECT_TRUE(notified.insert(id).second) << "notified twice";
    }
    EXPECT_EQ(notified, (std::set<uint256>{parent->GetHash(), child_a->GetHash(), child_b->GetHash(), grandchild->GetHash()}));
    for (const uint256& id : notified) EXPECT_EQ(Status(id), CWalletTx::ABANDONED);
    // An abandoned transaction can't be abandoned a second time, although it is neither in a block
    // nor in the pool.
    EXPECT_FALSE(m_wallet->TransactionCanBeAbandoned(parent->GetHash()));

    LOCK(m_wallet->cs_wallet);
    // Abandoned spenders leave the output unspent.
    EXPECT_FALSE(m_wallet->IsSpent(COutPoint(parent->GetHash(), 0)));
    EXPECT_FALSE(m_wallet->IsSpent(COutPoint(Hash(0x01), 0)));
}

// While the chain moves, the wallet hears of the pool's changes after them:
// a spender may still show in the pool when its parent no longer does. The
// parent is then in the pool after all, or about to be: nothing is
// abandoned, and the wallet does not stop.
TEST_F(WalletTxRecordsTest, AbandonChangesNothingWhileADescendantShowsInThePool)
{
    const CTransactionRef parent = MakeTx({COutPoint(Hash(0x01), 0)}, 2);
    const CTransactionRef child_a = MakeTx({COutPoint(parent->GetHash(), 0)}, 1, 1);
    const CTransactionRef child_b = MakeTx({COutPoint(parent->GetHash(), 1)});
    Put(parent);
    Put(child_a);
    // Only this child is flagged as being in the pool. `child_a` could be abandoned on its own, so
    // finding it unchanged shows that the refusal covers the whole family and leaves no part of it
    // marked.
    Put(child_b).fInMempool = true;

    EXPECT_FALSE(m_wallet->AbandonTransaction(parent->GetHash()));
    for (const auto& tx : {parent, child_a, child_b}) EXPECT_EQ(Status(tx->GetHash()), CWalletTx::UNCONFIRMED);
    EXPECT_TRUE(m_changes.empty());
}

TEST_F(WalletTxRecordsTest, MarkReplacedReportsAFailedWrite)
{
    const CTransactionRef original = MakeTx({COutPoint(Hash(0x01), 0)});
    Put(original);
    // A rule that returns true makes the matching operation fail. This one hits only writes of
    // "tx" records, leaving reads and other record types to work as usual.
    m_db->rule = [](const std::string& type, const std::string& op) { return type == "tx" && op == "write"; };
    EXPECT_FALSE(m_wallet->MarkReplaced(original->GetHash(), Hash(0x99)));
    // The failed write shows only in the return value. The record in memory already names its
    // replacement and the change is announced once, so a caller that gets false must not take it
    // to mean that nothing happened.
    EXPECT_EQ(WITH_LOCK(m_wallet->cs_wallet, return m_wallet->mapWallet.at(original->GetHash()).mapValue.at("replaced_by_txid")),
              Hash(0x99).ToString());
    ASSERT_EQ(m_changes.size(), 1u);
    EXPECT_EQ(m_changes[0], std::make_pair(original->GetHash(), CT_UPDATED));

    const CTransactionRef second = MakeTx({COutPoint(Hash(0x02), 0)});
    Put(second);
    m_db->rule = nullptr;
    EXPECT_TRUE(m_wallet->MarkReplaced(second->GetHash(), Hash(0x98)));
}

TEST_F(WalletTxRecordsTest, ZapRemovesOnlyTheZappedSpends)
{
    const COutPoint shared(Hash(0x01), 0);
    const CTransactionRef zapped = MakeTx({shared}, 1, 1);
    const CTransactionRef kept = MakeTx({shared}, 1, 2);
    for (const auto& tx : {zapped, kept}) {
        const CWalletTx& wtx = Put(tx);
        LOCK(m_wallet->cs_wallet);
        // `Put` follows the loader's path, so the records are written out explicitly here. The zap
        // is then tried on a wallet whose memory and database hold the same two records.
        ASSERT_TRUE(WalletBatch(m_wallet->GetDatabase()).WriteTx(wtx));
    }

    LOCK(m_wallet->cs_wallet);
    std::vector<uint256> in{zapped->GetHash()};
    std::vector<uint256> out;
    EXPECT_EQ(m_wallet->ZapSelectTx(in, out), DBErrors::LOAD_OK);
    EXPECT_EQ(out, std::vector<uint256>{zapped->GetHash()});
    EXPECT_FALSE(m_wallet->mapWallet.count(zapped->GetHash()));
    EXPECT_EQ(m_wallet->wtxOrdered.size(), 1u);
    // The other spender still spends the output.
    const auto range = m_wallet->mapTxSpends.equal_range(OutputIndex(shared));
    ASSERT_EQ(std::distance(range.first, range.second), 1);
    EXPECT_EQ(range.first->second, kept->GetHash());
    EXPECT_TRUE(m_wallet->IsSpent(shared));
    ASSERT_FALSE(m_changes.empty());
    EXPECT_EQ(m_changes.back(), std::make_pair(zapped->GetHash(), CT_DELETED));
}

TEST_F(WalletTxRecordsTest, LoadingAnIdTwice)
{
    const CTransactionRef tx = MakeTx({COutPoint(Hash(0x01), 0)});
    Put(tx, {}, 4);
    LOCK(m_wallet->cs_wallet);
    // Builds a reader for `LoadToWallet`. The inner lambda captures by value because it runs after
    // this call has returned, and unlike `Put` it ignores the "new" flag, since loading known ids
    // is the point of the test.
    const auto fill = [&](const CTransactionRef& with, std::optional<ZODE::WalletTxInfo> info) {
        return [with, info](CWalletTx& wtx, bool) {
            wtx.tx = with;
            wtx.zode_wtx_info = info;
            return true;
        };
    };
    // A second stored transaction under a loaded id is skipped: the load
    // goes on with a non-critical error.
    EXPECT_FALSE(m_wallet->LoadToWallet(tx->GetHash(), fill(tx, std::nullopt)));
    // The position set by the first load, 4, has to survive; the skipped duplicate must neither
    // reset it nor add a second entry to the ordered list.
    EXPECT_EQ(m_wallet->mapWallet.at(tx->GetHash()).nOrderPos, 4);
    EXPECT_EQ(m_wallet->wtxOrdered.size(), 1u);
    // The same extension-block activity stored twice is simply known.
    EXPECT_TRUE(m_wallet->LoadToWallet(uint256(), fill(MakeTransactionRef(), ZODE::WalletTxInfo(MwHash(0x55)))));
    EXPECT_TRUE(m_wallet->LoadToWallet(uint256(), fill(MakeTransactionRef(), ZODE::WalletTxInfo(MwHash(0x55)))));
    EXPECT_EQ(m_wallet->mapWallet.size(), 2u);
    EXPECT_EQ(m_wallet->mapTxSpends.count(OutputIndex(MwHash(0x55))), 1u);
    // A failing reader fails the record.
    EXPECT_FALSE(m_wallet->LoadToWallet(uint256(), [](CWalletTx&, bool) { return false; }));
}

// A coin found only in a block and its spend by a transaction the wallet
// could not name: two records, which load side by side and leave the coin
// spent, whichever comes first.
TEST_F(WalletTxRecordsTest, ReceiptAndSpendOfACoinLoadSideBySide)
{
    LOCK(m_wallet->cs_wallet);
    mw::Coin coin;
    coin.address_index = 3;
    coin.amount = 5 * COIN;
    coin.output_id = MwHash(0x66);
    m_wallet->zode_wallet->LoadToWallet(coin);
    const auto fill = [](std::optional<ZODE::WalletTxInfo> info) {
        return [info](CWalletTx& wtx, bool) {
            wtx.tx = MakeTransactionRef();
            wtx.zode_wtx_info = info;
            wtx.m_confirm = InBlock(TIP_HEIGHT - 1, 0);
            return true;
        };
    };
    // The info is turned into its hex text and back, as a stored record's would be, so whatever
    // sets this spend apart from a plain one has to survive storage. The check below finds it
    // under `SpendIdBesideReceipt`, away from the coin's own id.
    const ZODE::WalletTxInfo spend = ZODE::WalletTxInfo::FromHex(ZODE::WalletTxInfo(coin.output_id, true).ToHex());
    EXPECT_TRUE(m_wallet->LoadToWallet(uint256(), fill(spend)));
    // The receipt is filed under the output id itself. Had the spend taken that id as well, this
    // second load would have met an existing record and one of the two would be missing.
    EXPECT_TRUE(m_wallet->LoadToWallet(uint256(), fill(ZODE::WalletTxInfo(coin))));
    EXPECT_EQ(m_wallet->mapWallet.size(), 2u);
    EXPECT_TRUE(m_wallet->mapWallet.count(uint256(coin.output_id.vec())));
    EXPECT_TRUE(m_wallet->mapWallet.count(ZODE::WalletTxInfo::SpendIdBesideReceipt(coin.output_id)));
    EXPECT_TRUE(m_wallet->IsSpent(coin.output_id));
}

// The child is loaded as unconfirmed, and loading alone passes the parent's conflict on to it. The
// parent conflicts with block 198, so the child ends at -(200 - 198 + 1) = -3 too. The parent has
// to be loaded first for this test to exercise that step.
TEST_F(WalletTxRecordsTest, LoadedChildOfAConflictedParentIsConflicted)
{
    const CTransactionRef parent = MakeTx({COutPoint(Hash(0x01), 0)});
    Put(parent, {CWalletTx::CONFLICTED, TIP_HEIGHT - 2, Hash(0xc1), 0});
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)});
    Put(child);
    EXPECT_EQ(Status(child->GetHash()), CWalletTx::CONFLICTED);
    EXPECT_EQ(Depth(child->GetHash()), -3);
}

// The record without a position has the earliest receive time, so it takes position 0 and the
// others move up: 0 becomes 1 and 1 becomes 2. All three therefore change and need a write, and
// the next free position is 3.
TEST_F(WalletTxRecordsTest, ReorderGivesPositionsToUnorderedRecords)
{
    struct Entry {
        CTransactionRef tx;
        int64_t position;
        unsigned int received;
        int64_t expected;
    };
    std::vector<Entry> entries{
        {MakeTx({COutPoint(Hash(0x01), 0)}), -1, 10, 0},
        {MakeTx({COutPoint(Hash(0x02), 0)}), 0, 20, 1},
        {MakeTx({COutPoint(Hash(0x03), 0)}), 1, 30, 2},
    };
    for (Entry& e : entries) Put(e.tx, {}, e.position).nTimeReceived = e.received;
    int tx_writes = 0;
    // The rule serves as a counter here: returning false lets each operation through, while the
    // capture tallies the writes of "tx" records.
    m_db->rule = [&tx_writes](const std::string& type, const std::string& op) {
        if (type == "tx" && op == "write") ++tx_writes;
        return false;
    };
    EXPECT_EQ(m_wallet->ReorderTransactions(), DBErrors::LOAD_OK);
    EXPECT_EQ(tx_writes, 3);
    LOCK(m_wallet->cs_wallet);
    for (const Entry& e : entries) EXPECT_EQ(m_wallet->mapWallet.at(e.tx->GetHash()).nOrderPos, e.expected);
    EXPECT_EQ(m_wallet->nOrderPosNext, 3);

    // A failed write stops the reordering.
    m_wallet->mapWallet.at(entries[0].tx->GetHash()).nOrderPos = -1;
    m_db->rule = [](const std::string& type, const std::string& op) { return type == "tx" && op == "write"; };
    EXPECT_EQ(m_wallet->ReorderTransactions(), DBErrors::LOAD_FAIL);
}

// ---------------------------------------------------------------------------
// The "-walletnotify" queue.

TEST(WalletNotifyQueue, ManyEventsRunOnAFewThreads)
{
    constexpr int EVENTS = 10000;
    // This and the counters below are declared outside the inner block, because the runner refers
    // to them from the queue's threads. The queue ends first, after which `threads` can be read
    // without the mutex.
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    std::atomic<int> ran{0};
    {
        WalletNotifyQueue queue(4, [&](const std::string& command) {
            const int now = ++running;
            int seen = most_running.load();
            // Keeps the highest number of runners seen at once. When another thread changes the
            // value first, the failed exchange loads the new value into `seen`, and the loop ends
            // as soon as that is no lower than `now`.
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {}
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            // Lowered before the throw below, so the failing command doesn't count as running for
            // the rest of the test.
            --running;
            if (command == "boom") throw std::runtime_error("runner failed");
            ++ran;
        });
        // No thread exists until there is work, and an empty command isn't work: the count is
        // still 0 after it has been queued. The first real command is what starts a thread.
        EXPECT_EQ(queue.ThreadCount(), 0u);
        queue.Enqueue("");
        EXPECT_EQ(queue.ThreadCount(), 0u);
        queue.Enqueue("boom");
        ++ran; // the failing one is logged; the queue goes on
        // Starts at 1, so 9999 commands are counted by the runner; with the one added by hand for
        // the failing command the total comes to 10000.
        for (int i = 1; i < EVENTS; ++i) queue.Enqueue("event " + std::to_string(i));
        // Ending the queue drops commands still waiting, so the count is reliable only after it
        // has gone idle. The limit is scaled for slow machines.
        ASSERT_TRUE(queue.WaitIdle(test::Scaled(std::chrono::seconds(120))));
        EXPECT_EQ(queue.ThreadCount(), 4u);
    }
    EXPECT_EQ(ran.load(), EVENTS);
    EXPECT_LE(threads.size(), 4u);
    EXPECT_LE(most_running.load(), 4);
}

TEST(WalletNotifyQueue, DestructionDropsWhatIsQueued)
{
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    {
        // The single thread is held inside its first command until `release` is set, which leaves
        // the other four commands waiting and makes the state at destruction predictable.
        WalletNotifyQueue queue(1, [&](const std::string&) {
            started = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran;
        });
        for (int i = 0; i < 5; ++i) queue.Enqueue("x");
        // The first command must be running before the queue ends: on a
        // loaded machine its thread may not have picked it up yet.
        const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds(120));
        while (!started && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // EXPECT and not ASSERT: an early return would end the queue while `release` is still
        // false, and destruction would then wait for a command that can't finish.
        EXPECT_TRUE(started) << "the queue's thread did not start in time";
        // One command is held and four are waiting, so the wait has to give up after its 20 ms and
        // report false instead of blocking.
        EXPECT_FALSE(queue.WaitIdle(std::chrono::milliseconds(20)));
        release = true;
        // The queue's end waits for the running command only.
    }
    // The exact number isn't fixed. After `release` the thread may pick up further commands before
    // the queue ends, so anything from the one that had started up to all five is valid.
    EXPECT_GE(ran.load(), 1);
    EXPECT_LE(ran.load(), 5);
}

// ---------------------------------------------------------------------------
// Adding and updating records on a real chain.

class WalletTxAddTest : public wallet_test::WalletTest
{
protected:
    // Goes through `AddToWallet`, which also stores the record, sets its times and position and
    // announces it, unlike the loader path used by the tests without a chain. The result is null
    // when the write fails.
    CWalletTx* Add(const CTransactionRef& tx, const std::optional<ZODE::WalletTxInfo>& info = std::nullopt,
                   CWalletTx::Confirmation confirm = {})
    {
        return wallet().AddToWallet(tx, info, confirm);
    }
    // Returns the record as the database holds it, detached from the wallet, so tests can compare
    // it with the one in memory. A missing record fails the test through EXPECT, since ASSERT
    // can't be used in a function that returns a value, and an empty record comes back.
    CWalletTx Stored(const uint256& id)
    {
        WalletBatch batch(wallet().GetDatabase());
        CWalletTx wtx(nullptr, MakeTransactionRef());
        EXPECT_TRUE(batch.GetBatch().Read(std::make_pair(DBKeys::TX, id), wtx));
        return wtx;
    }
};
INSTANTIATE_TEST_SUITE_P(Formats, WalletTxAddTest, wallet_test::AllFormats(), wallet_test::FormatName);

TEST_P(WalletTxAddTest, AddingTwiceChangesNothingButAnnounces)
{
    std::vector<ChangeType> changes;
    auto connection = wallet().NotifyTransactionChanged.connect(
        [&](CWallet*, const uint256&, ChangeType change) { changes.push_back(change); });
    const CTransactionRef tx = MakeTx({COutPoint(Hash(0x01), 0)});

    CWalletTx* first = Add(tx);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->nOrderPos, 0);
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().nOrderPosNext), 1);
    EXPECT_GT(first->nTimeReceived, 0u);
    // The record isn't in a block, so there is no block time to weigh against the receive time and
    // the two are equal.
    EXPECT_EQ(first->nTimeSmart, first->nTimeReceived);

    // The database's update counter shows whether the second call wrote anything. It has to stay
    // the same, and the same record pointer comes back, while the announcement is still sent as an
    // update.
    const unsigned int updates = wallet().GetDatabase().nUpdateCounter;
    CWalletTx* second = Add(tx);
    EXPECT_EQ(second, first);
    EXPECT_EQ(wallet().GetDatabase().nUpdateCounter, updates);
    EXPECT_EQ(changes, (std::vector<ChangeType>{CT_NEW, CT_UPDATED}));
    // The handler refers to the local `changes`, and the wallet outlives this test body, so the
    // connection must not stay open past it.
    connection.disconnect();

    // The stored record: key "tx" (02 74 78) and the id, value as in memory.
    std::vector<unsigned char> key_bytes = ParseHex("027478");
    key_bytes.insert(key_bytes.end(), tx->GetHash().begin(), tx->GetHash().end());
    const CWalletTx stored = Stored(tx->GetHash());
    EXPECT_EQ(Bytes(stored), Bytes(*first));
    WalletBatch batch(wallet().GetDatabase());
    CDataStream key(SER_DISK, CLIENT_VERSION);
    key << std::make_pair(DBKeys::TX, tx->GetHash());
    EXPECT_EQ(std::vector<unsigned char>(key.begin(), key.end()), key_bytes);
}

TEST_P(WalletTxAddTest, UpdatesFromTheSameTransactionInAnotherForm)
{
    // Without witness first, then with it: the id stays, the witness form is
    // kept and stored.
    CMutableTransaction bare(*MakeTx({COutPoint(Hash(0x01), 0)}));
    CMutableTransaction witnessed(bare);
    // Witness data isn't part of the txid, so both forms lead to the same record. The second add
    // has to notice that its transaction carries more than the stored one and replace it.
    witnessed.vin[0].scriptWitness.stack = {{0x01, 0x02}};
    ASSERT_NE(Add(MakeTransactionRef(bare)), nullptr);
    CWalletTx* record = Add(MakeTransactionRef(witnessed));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->tx->HasWitness());
    EXPECT_TRUE(Stored(bare.GetHash()).tx->HasWitness());

    // A received extension-block coin whose id another transaction turns out
    // to carry: the transaction without witness brings its own (absent)
    // extension-block facts; one with witness leaves them as they were.
    for (const bool with_witness : {false, true}) {
        SCOPED_TRACE(with_witness);
        // The lock time differs between the rounds so that each has its own txid. Witness data
        // alone wouldn't change the id, and the second round would then run into the first round's
        // record.
        CMutableTransaction mtx(*MakeTx({COutPoint(Hash(0x02), 0)}, 1, with_witness ? 2 : 1));
        if (with_witness) mtx.vin[0].scriptWitness.stack = {{0x03}};
        const CTransactionRef tx = MakeTransactionRef(mtx);
        mw::Coin coin;
        coin.address_index = 3;
        coin.amount = 5;
        // The coin's output id is given the same bytes as the txid, which makes both calls to
        // `Add` address one record. The single input checked below shows that the empty
        // transaction was replaced by the real one.
        coin.output_id = mw::Hash(std::vector<uint8_t>(tx->GetHash().begin(), tx->GetHash().end()));
        ASSERT_NE(Add(MakeTransactionRef(), ZODE::WalletTxInfo(coin)), nullptr);
        CWalletTx* merged = Add(tx);
        ASSERT_NE(merged, nullptr);
        EXPECT_EQ(merged->GetHash(), tx->GetHash());
        EXPECT_EQ(merged->tx->vin.size(), 1u);
        EXPECT_EQ(merged->zode_wtx_info.has_value(), with_witness);
    }
}

TEST_P(WalletTxAddTest, ConfirmationChangesAreStored)
{
    const CTransactionRef tx = MakeTx({COutPoint(Hash(0x01), 0)});
    ASSERT_NE(Add(tx), nullptr);
    const int height = fixture().Node().Height();
    const uint256 tip = fixture().Node().Tip()->GetBlockHash();
    // Adding a known transaction again with a different confirmation is how a record moves into a
    // block. With the node's tip as the block the depth is 1, and the hash and index must reach
    // the database as well as memory.
    CWalletTx* record = Add(tx, std::nullopt, {CWalletTx::CONFIRMED, height, tip, 1});
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return record->GetDepthInMainChain()), 1);
    const CWalletTx stored = Stored(tx->GetHash());
    EXPECT_TRUE(stored.isConfirmed());
    EXPECT_EQ(stored.m_confirm.hashBlock, tip);
    EXPECT_EQ(stored.m_confirm.nIndex, 1);
}

TEST_P(WalletTxAddTest, BlockTransactionConflictsWithTheWalletsSpender)
{
    const COutPoint coin(Hash(0x01), 0);
    const CTransactionRef ours = MakeTx({coin}, 1, 1);
    ASSERT_NE(Add(ours), nullptr);
    // Not the wallet's, but spending the same output, in the tip block.
    const CTransactionRef foreign = MakeTx({coin}, 1, 2);
    const int height = fixture().Node().Height();
    const uint256 tip = fixture().Node().Tip()->GetBlockHash();
    LOCK(wallet().cs_wallet);
    // The false result says only that the transaction wasn't added, not that nothing changed.
    // Being in a block, it still marks the wallet's own spender of the same output as conflicted
    // with that block, here at depth -1 because it is the tip.
    EXPECT_FALSE(wallet().AddToWalletIfInvolvingMe(foreign, std::nullopt, {CWalletTx::CONFIRMED, height, tip, 1}, true));
    EXPECT_FALSE(wallet().mapWallet.count(foreign->GetHash()));
    const CWalletTx& record = wallet().mapWallet.at(ours->GetHash());
    EXPECT_TRUE(record.isConflicted());
    EXPECT_EQ(record.GetDepthInMainChain(), -1);
    EXPECT_EQ(record.m_confirm.hashBlock, tip);
    // Already known and not to be updated: nothing happens.
    EXPECT_FALSE(wallet().AddToWalletIfInvolvingMe(ours, std::nullopt, {}, false));
}

TEST_P(WalletTxAddTest, FailedWriteReturnsNullAndAnnouncesNothing)
{
    auto database = std::make_unique<FaultInjectingDatabase>(CreateMockWalletDatabase());
    // The rule is set before the database is handed over, so it already applies when the wallet
    // first writes. A separate wallet is used because the fixture's own one isn't built on this
    // kind of database.
    database->rule = [](const std::string& type, const std::string& op) { return type == "tx" && op == "write"; };
    CWallet other(&fixture().Chain(), "faulty", std::move(database));
    int changes = 0;
    auto connection = other.NotifyTransactionChanged.connect([&](CWallet*, const uint256&, ChangeType) { ++changes; });
    const CTransactionRef tx = MakeTx({COutPoint(Hash(0x01), 0)});
    EXPECT_EQ(other.AddToWallet(tx, std::nullopt, {}), nullptr);
    EXPECT_EQ(changes, 0);
    // The record stays in memory as added.
    EXPECT_EQ(WITH_LOCK(other.cs_wallet, return other.mapWallet.count(tx->GetHash())), 1u);
    connection.disconnect();
}

// Without an older record the smart time is the earlier of block time and receive time: received
// at +1000 gives 0, received at -1000 gives -1000. An older record can raise it, so that times
// follow the order of the records: 200 s after receipt gives 1000 + 200 = 1200. One 400 s after
// receipt is too far ahead and is ignored, giving 0 again.
TEST_P(WalletTxAddTest, SmartTimeOfConfirmedRecords)
{
    const int height = fixture().Node().Height();
    const uint256 tip = fixture().Node().Tip()->GetBlockHash();
    const int64_t block_time = fixture().Node().Tip()->GetBlockTime();
    struct Case {
        const char* name;
        std::optional<int64_t> older_time; // an older record's time, relative to this receipt
        int64_t received;                  // relative to the block time
        int64_t expected;                  // relative to the block time
    };
    const std::vector<Case> cases{
        {"alone, received later", std::nullopt, 1000, 0},
        {"alone, received earlier", std::nullopt, -1000, -1000},
        {"older record 200 s after receipt", 200, 1000, 1200},
        {"older record 400 s after receipt", 400, 1000, 0},
    };
    LOCK(wallet().cs_wallet);
    // Any record already in the ordered list could act as the older one and change the results, so
    // the test goes no further unless the list is empty.
    ASSERT_TRUE(wallet().wtxOrdered.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx older(&wallet(), MakeTx({COutPoint(Hash(0x01), 0)}));
        if (c.older_time) {
            older.nTimeReceived = static_cast<unsigned int>(block_time + c.received + *c.older_time);
            // The list keeps a plain pointer to the local `older`. It is cleared at the end of
            // each round, before `older` goes out of scope, so neither the next case nor the
            // wallet meets a dangling entry.
            wallet().wtxOrdered.emplace(0, &older);
        }
        CWalletTx wtx(&wallet(), MakeTx({COutPoint(Hash(0x02), 0)}));
        wtx.m_confirm = {CWalletTx::CONFIRMED, height, tip, 1};
        wtx.nTimeReceived = static_cast<unsigned int>(block_time + c.received);
        EXPECT_EQ(int64_t{wallet().ComputeTimeSmart(wtx)}, block_time + c.expected);
        wallet().wtxOrdered.clear();
    }
}

// "-walletnotify" through a real shell, for a wallet whose name needs
// quoting.
TEST(WalletNotify, CommandGetsTheIdAndTheQuotedWalletName)
{
    // `mkdtemp` writes the generated name over the XXXXXX in place, so it needs a writable string;
    // the path is taken from `tmpl` only afterwards.
    std::string tmpl = (fs::temp_directory_path() / "qrv_walletnotify_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir(tmpl);
    const fs::path out = dir / "notified";
    uint256 id;
    {
        wallet_test::WalletFixture::Options options;
        // The apostrophe would open a quoted string in the shell if `%w` were inserted as it is.
        // The expected line shows the name arriving as plain a'b, so the quoting is done by the
        // replacement and not by the configured command.
        options.name = "a'b";
        // `%s` occurs twice to check that each occurrence is replaced and not just the first. The
        // output path is escaped as well, since it is pasted into the same shell command.
        options.args = {"-walletnotify=echo %s %w %s > " + ShellEscape(out.string())};
        wallet_test::WalletFixture fixture(options);
        const CTransactionRef tx = MakeTx({COutPoint(Hash(0x01), 0)});
        id = tx->GetHash();
        ASSERT_NE(fixture.Wallet().AddToWallet(tx, std::nullopt, {}), nullptr);
        // The command runs on a queue thread, not inside `AddToWallet`. Without waiting, the file
        // might not exist or might be incomplete when it is read below.
        ASSERT_TRUE(GetWalletNotifyQueue().WaitIdle(test::Scaled(std::chrono::seconds(60))));
    }
    std::ifstream file(out.string());
    std::string line;
    std::getline(file, line);
    EXPECT_EQ(line, id.GetHex() + " a'b " + id.GetHex());
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
