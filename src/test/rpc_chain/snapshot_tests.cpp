// The UTXO snapshot file of "dumptxoutset": its bytes, the path rule, and
// the ways a write can go wrong: a leftover or planted temporary file, a
// target that appears during the write, an unreadable coin record, an
// interrupted walk, a second writer, and blocks connected meanwhile.

#include <chain.h>
#include <clientversion.h>
#include <coins.h>
#include <fs.h>
#include <primitives/transaction.h>
#include <rpc/blockchain.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/amount_cases.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <txdb.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using rpc_chain_test::ErrorText;
using rpc_chain_test::RpcNode;
using test::ChainFixture;

using CoinList = std::vector<std::pair<COutPoint, Coin>>;

struct Snapshot {
    uint256 base;
    uint64_t count{0};
    uint32_t nchaintx{0};
    CoinList coins;
};

std::vector<unsigned char> ReadBytes(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Parses a snapshot file as a reader that knows only its format would; the
// file must end right after the last record.
Snapshot ReadSnapshot(const fs::path& path)
{
    const std::vector<unsigned char> bytes = ReadBytes(path);
    CDataStream stream(bytes, SER_DISK, CLIENT_VERSION);
    Snapshot snapshot;
    stream >> snapshot.base >> snapshot.count >> snapshot.nchaintx;
    for (uint64_t i = 0; i < snapshot.count; ++i) {
        COutPoint outpoint;
        Coin coin;
        stream >> outpoint >> coin;
        snapshot.coins.emplace_back(outpoint, std::move(coin));
    }
    EXPECT_TRUE(stream.empty()) << stream.size() << " bytes after the last record";
    return snapshot;
}

// The coins of the chain state's database, in the cursor's order.
CoinList DatabaseCoins()
{
    ::ChainstateActive().ForceFlushStateToDisk();
    LOCK(cs_main);
    CoinList coins;
    std::unique_ptr<CCoinsViewCursor> cursor = ::ChainstateActive().CoinsDB().Cursor();
    for (; cursor->Valid(); cursor->Next()) {
        COutPoint key;
        Coin coin;
        EXPECT_TRUE(cursor->GetKey(key) && cursor->GetValue(coin));
        coins.emplace_back(key, std::move(coin));
    }
    return coins;
}

bool SameCoins(const CoinList& a, const CoinList& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const Coin& x = a[i].second;
        const Coin& y = b[i].second;
        if (a[i].first != b[i].first || x.out != y.out || x.nHeight != y.nHeight || x.fCoinBase != y.fCoinBase ||
            x.fPegout != y.fPegout) {
            return false;
        }
    }
    return true;
}

std::string AlreadyExists(const fs::path& path)
{
    return "-8: " + path.string() + " already exists. If you are sure this is what you want, move it out of the way first";
}

fs::path Incomplete(const fs::path& path) { return path.string() + ".incomplete"; }

// A record's coin part as the file stores it, for coins of chosen kinds.
TEST(SnapshotRecord, CoinEncodings)
{
    const CScript p2wpkh = CScript() << OP_0 << std::vector<unsigned char>(20, 0x11);
    const CScript p2pkh = CScript() << OP_DUP << OP_HASH160 << std::vector<unsigned char>(20, 0x22) << OP_EQUALVERIFY
                                    << OP_CHECKSIG;
    const struct {
        const char* what;
        Coin coin;
        std::string code_hex;    // VARINT of height * 2 + coinbase + peg-out * 2^31
        std::string amount_hex;  // VARINT of the compressed amount
        std::string script_hex;  // the compressed script
    } cases[] = {
        {"height 100", Coin(CTxOut(COIN, p2wpkh), 100, false), "8048", "09", "1c" + HexStr(p2wpkh)},
        {"coinbase at height 1", Coin(CTxOut(COIN, p2wpkh), 1, true), "03", "09", "1c" + HexStr(p2wpkh)},
        {"peg-out at height 10", Coin(CTxOut(COIN, p2wpkh), 10, false, true), "86fefeff14", "09", "1c" + HexStr(p2wpkh)},
        {"no value", Coin(CTxOut(0, p2wpkh), 5, false), "0a", "00", "1c" + HexStr(p2wpkh)},
        {"pay to key hash", Coin(CTxOut(COIN, p2pkh), 5, false), "0a", "09", "00" + std::string(40, '2') },
    };
    COutPoint outpoint;
    *outpoint.hash.begin() = 0xab;
    outpoint.n = 0x01020304;
    for (const auto& c : cases) {
        CDataStream stream(SER_DISK, CLIENT_VERSION);
        stream << outpoint << c.coin;
        const std::string hex = HexStr(MakeUCharSpan(stream));
        EXPECT_EQ(hex.substr(0, 72), "ab" + std::string(62, '0') + "04030201") << c.what;
        EXPECT_EQ(hex.substr(72), c.code_hex + c.amount_hex + c.script_hex) << c.what;
    }
}

// A chain whose coin set is large enough for the walk to reach the
// interruption point more than once (every 5000 coins).
class SnapshotTest : public ::testing::Test
{
protected:
    SnapshotTest() : m_node(m_fixture)
    {
        m_fixture.MineBlocks(101);
        m_spendable = m_fixture.FanOut(6000, 10 * COIN);
        m_dir = GetDataDir();
    }

    UniValue Dump(const fs::path& path, UniValue* error = nullptr)
    {
        try {
            return CreateUTXOSnapshot(m_node.Context(), ::ChainstateActive(), path);
        } catch (const UniValue& e) {
            if (error) {
                *error = e;
            } else {
                ADD_FAILURE() << ErrorText(e);
            }
        }
        return NullUniValue;
    }

    ChainFixture m_fixture;
    RpcNode m_node;
    std::vector<test::SpendableOutput> m_spendable;
    fs::path m_dir;
};

TEST_F(SnapshotTest, FileHoldsTheDatabaseStateAndLandsInTheDataDirectory)
{
    const CoinList expected = DatabaseCoins();
    ASSERT_GT(expected.size(), 6000U);

    const UniValue result = m_node.Call("dumptxoutset", "[\"utxo.dat\"]");
    const fs::path path = m_dir / "utxo.dat";
    EXPECT_EQ(result["path"].get_str(), path.string());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(result["coins_written"].get_int64(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(result["base_hash"].get_str(), m_fixture.Tip()->GetBlockHash().GetHex());
    EXPECT_EQ(result["base_height"].get_int(), 102);
    EXPECT_FALSE(fs::exists(Incomplete(path)));

    const Snapshot snapshot = ReadSnapshot(path);
    EXPECT_EQ(snapshot.base, m_fixture.Tip()->GetBlockHash());
    EXPECT_EQ(snapshot.count, expected.size());
    EXPECT_EQ(snapshot.nchaintx, m_fixture.Tip()->nChainTx);
    EXPECT_TRUE(SameCoins(snapshot.coins, expected));
    // The 44-byte head: hash, count and transaction count, little-endian.
    const std::vector<unsigned char> bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 44U);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 32),
              std::vector<unsigned char>(snapshot.base.begin(), snapshot.base.end()));
    uint64_t count_le = 0;
    for (int i = 7; i >= 0; --i) count_le = (count_le << 8) | bytes[32 + i];
    EXPECT_EQ(count_le, expected.size());

    // The same path again, and a directory, are refused; the file stays.
    EXPECT_EQ(ErrorText(m_node.Error("dumptxoutset", "[\"utxo.dat\"]")), AlreadyExists(path));
    EXPECT_EQ(ReadBytes(path), bytes);
    fs::create_directory(m_dir / "adir");
    EXPECT_EQ(ErrorText(m_node.Error("dumptxoutset", "[\"adir\"]")), AlreadyExists(m_dir / "adir"));
    // An absolute path is taken as given.
    const fs::path elsewhere = m_dir / "sub" / "abs.dat";
    fs::create_directory(m_dir / "sub");
    EXPECT_EQ(m_node.Call("dumptxoutset", "[\"" + elsewhere.string() + "\"]")["path"].get_str(), elsewhere.string());
    EXPECT_EQ(ReadBytes(elsewhere), bytes);
}

// Amounts across the whole 64-bit range, written into the database and
// dumped: each record carries the stored form of the shared table and reads
// back to its amount. (2^64 - 1 is left out: as a signed amount it is -1,
// the spent coin's null value, which has no stored coin.)
TEST_F(SnapshotTest, AmountsOfTheWholeRangeKeepTheirBytes)
{
    const uint256 txid(0x99);
    std::map<uint32_t, const test::AmountCase*> by_index;
    {
        LOCK(cs_main);
        ::ChainstateActive().ForceFlushStateToDisk();
        CCoinsMap map;
        uint32_t n = 0;
        for (const test::AmountCase& c : test::AMOUNT_CASES) {
            Coin coin(CTxOut(static_cast<CAmount>(c.amount), CScript() << OP_TRUE), 7, false);
            if (coin.IsSpent()) continue;
            CCoinsCacheEntry entry(std::move(coin));
            entry.flags = CCoinsCacheEntry::DIRTY;
            map.emplace(COutPoint(txid, n), std::move(entry));
            by_index[n++] = &c;
        }
        ASSERT_TRUE(::ChainstateActive().CoinsDB().BatchWrite(map, m_fixture.Tip()->GetBlockHash(), nullptr));
    }
    ASSERT_EQ(by_index.size(), std::size(test::AMOUNT_CASES) - 1);

    const fs::path path = m_dir / "amounts.dat";
    Dump(path);
    const Snapshot snapshot = ReadSnapshot(path);
    const std::string file = HexStr(ReadBytes(path));
    size_t found = 0;
    for (const auto& [outpoint, coin] : snapshot.coins) {
        if (outpoint.hash != txid) continue;
        const test::AmountCase& c = *by_index.at(outpoint.n);
        SCOPED_TRACE(c.amount);
        ++found;
        EXPECT_EQ(static_cast<uint64_t>(coin.out.nValue), c.amount);
        // Outpoint, code 0e (height 7), the amount's stored form, then the
        // raw script: VARINT(1 + 6) and OP_TRUE.
        CDataStream key(SER_DISK, CLIENT_VERSION);
        key << outpoint;
        const std::string record = HexStr(MakeUCharSpan(key)) + "0e" + c.stored + "07" "51";
        EXPECT_NE(file.find(record), std::string::npos) << record;
    }
    EXPECT_EQ(found, by_index.size());
}

TEST_F(SnapshotTest, LeftoverTemporaryFileAndPlantedLinkAreReplacedNotFollowed)
{
    const fs::path leftover_target = m_dir / "first.dat";
    {
        std::ofstream(Incomplete(leftover_target).string()) << "cut short by an earlier call";
    }
    Dump(leftover_target);
    EXPECT_FALSE(fs::exists(Incomplete(leftover_target)));
    const std::vector<unsigned char> good = ReadBytes(leftover_target);

    // A link in the temporary file's place must not lead the write to the
    // file it points to.
    const fs::path victim = m_dir / "victim";
    {
        std::ofstream(victim.string()) << "precious";
    }
    const fs::path linked_target = m_dir / "second.dat";
    fs::create_symlink(victim, Incomplete(linked_target));
    Dump(linked_target);
    EXPECT_EQ(ReadBytes(victim), (std::vector<unsigned char>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Incomplete(linked_target))));
    EXPECT_EQ(fs::symlink_status(linked_target).type(), fs::regular_file);
    EXPECT_EQ(ReadBytes(linked_target), good);
}

TEST_F(SnapshotTest, TargetCreatedDuringTheWriteIsNotReplaced)
{
    const fs::path path = m_dir / "utxo.dat";
    int calls = 0;
    m_node.Context().rpc_interruption_point = [&] {
        if (++calls == 2) std::ofstream(path.string()) << "theirs";
    };
    UniValue error;
    Dump(path, &error);
    EXPECT_EQ(ErrorText(error), AlreadyExists(path));
    EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_FALSE(fs::exists(Incomplete(path)));
}

TEST_F(SnapshotTest, FailuresRemoveTheTemporaryFile)
{
    const fs::path path = m_dir / "utxo.dat";

    // Interrupted half-way: the server stops.
    int calls = 0;
    m_node.Context().rpc_interruption_point = [&] {
        EXPECT_TRUE(fs::exists(Incomplete(path)));
        if (++calls == 2) throw JSONRPCError(RPC_CLIENT_NOT_CONNECTED, "Shutting down");
    };
    UniValue error;
    Dump(path, &error);
    EXPECT_EQ(ErrorText(error), "-9: Shutting down");
    EXPECT_FALSE(fs::exists(Incomplete(path)));
    EXPECT_FALSE(fs::exists(path));

    // A second writer while one writes is refused; the first goes on.
    UniValue second_error;
    m_node.Context().rpc_interruption_point = [&] {
        if (!second_error.isNull()) return;
        // From another thread, as a second RPC worker would call.
        auto second = std::async(std::launch::async, [&] { Dump(m_dir / "other.dat", &second_error); });
        ASSERT_EQ(second.wait_for(test::Scaled(std::chrono::minutes{2})), std::future_status::ready);
    };
    Dump(path);
    EXPECT_EQ(ErrorText(second_error), "-1: A UTXO snapshot is being written already; try again when it is done");
    EXPECT_FALSE(fs::exists(m_dir / "other.dat"));
    EXPECT_FALSE(fs::exists(Incomplete(m_dir / "other.dat")));
    EXPECT_TRUE(fs::exists(path));
    m_node.Context().rpc_interruption_point = [] {};

    // A coin record that does not parse: no file whose head disagrees with
    // its records.
    COutPoint bad;
    *bad.hash.begin() = 0x80;
    {
        LOCK(cs_main);
        ::ChainstateActive().CoinsDB().GetDB()->Write(CoinEntry(&bad), uint8_t{0x80});  // a cut VARINT
    }
    const fs::path broken = m_dir / "broken.dat";
    error = UniValue();
    Dump(broken, &error);
    EXPECT_EQ(ErrorText(error), "-32603: Unable to read UTXO set");
    EXPECT_FALSE(fs::exists(broken));
    EXPECT_FALSE(fs::exists(Incomplete(broken)));
    EXPECT_EQ(ErrorText(m_node.Error("gettxoutsetinfo")), "-32603: Unable to read UTXO set");
}

TEST_F(SnapshotTest, BlockConnectedDuringTheWalkChangesNothingWritten)
{
    const CoinList before = DatabaseCoins();
    const uint256 base = m_fixture.Tip()->GetBlockHash();
    const int base_height = m_fixture.Height();

    int calls = 0;
    m_node.Context().rpc_interruption_point = [&] {
        if (++calls != 2) return;
        // Half-way through the walk a block spends and creates coins and the
        // chain state is flushed, from another thread: the walk holds no
        // lock that this needs.
        auto mined = std::async(std::launch::async, [&] {
            const CTransactionRef spend = m_fixture.Spend({m_spendable.begin(), m_spendable.begin() + 50},
                                                          {CTxOut(400 * COIN, m_fixture.Script())});
            m_fixture.Mine({spend});
            ::ChainstateActive().ForceFlushStateToDisk();
        });
        ASSERT_EQ(mined.wait_for(test::Scaled(std::chrono::minutes{2})), std::future_status::ready);
        mined.get();
    };
    const fs::path path = m_dir / "utxo.dat";
    const UniValue result = Dump(path);
    ASSERT_EQ(calls, 2);
    EXPECT_EQ(m_fixture.Height(), base_height + 1);

    EXPECT_EQ(result["base_hash"].get_str(), base.GetHex());
    EXPECT_EQ(result["base_height"].get_int(), base_height);
    EXPECT_EQ(result["coins_written"].get_int64(), static_cast<int64_t>(before.size()));
    const Snapshot snapshot = ReadSnapshot(path);
    EXPECT_EQ(snapshot.base, base);
    EXPECT_TRUE(SameCoins(snapshot.coins, before));
    EXPECT_FALSE(SameCoins(DatabaseCoins(), before));
}

}  // namespace
