// Tests of the wallet's in-memory indexes as a wallet file fills them: the
// order of ids the maps keep (the same as the ids' own order, though decided
// by a shortcut), and the spend index and metadata sharing of records read
// from a file of either back end.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <fs.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <test/wallet/wallet_fixture.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <wallet/db.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

uint256 Id(const std::string& hex_in_storage_order)
{
    const std::vector<unsigned char> bytes = ParseHex(hex_in_storage_order);
    uint256 id;
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

// Ids in storage order; the shortcut reads the first eight bytes as one
// big-endian number, so the cases probe byte order within those eight, a tie
// on them settled by the rest, and equality.
const std::vector<uint256>& OrderCases()
{
    static const std::vector<uint256> ids{
        Id(""),
        Id("01"),
        Id("0001"),
        Id("00000000000000ff"),
        Id("0000000000000100"),
        Id("ff00000000000000"),
        Id("ffffffffffffffff"),
        Id("ffffffffffffffff01"),
        Id("ffffffffffffffff00000000000000000000000000000000000000000000000001"),
        Id("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
        Id("0102030405060708090a"),
        Id("0102030405060708090b"),
        Id("0102030405060709"),
        Id("8000000000000000"),
        Id("7fffffffffffffff"),
    };
    return ids;
}

TEST(WalletIdOrderTest, AgreesWithTheIdsOwnOrder)
{
    const WalletIdLess less;
    for (const uint256& a : OrderCases()) {
        for (const uint256& b : OrderCases()) {
            EXPECT_EQ(less(a, b), a < b) << a.GetHex() << " < " << b.GetHex();
        }
    }
}

TEST(WalletIdOrderTest, AgreesWithTheOutputOrder)
{
    std::vector<OutputIndex> outputs;
    for (const uint256& id : OrderCases()) {
        outputs.emplace_back(COutPoint(id, 0));
        outputs.emplace_back(COutPoint(id, 1));
        outputs.emplace_back(COutPoint(id, 0xffffffff));
    }
    // Extension-block output ids sort after every outpoint.
    outputs.emplace_back(mw::Hash(Id("00").begin()));
    outputs.emplace_back(mw::Hash(Id("01").begin()));
    outputs.emplace_back(mw::Hash(Id("ff00000000000000").begin()));

    const WalletIdLess less;
    for (const OutputIndex& a : outputs) {
        for (const OutputIndex& b : outputs) {
            EXPECT_EQ(less(a, b), a < b) << a.index() << " vs " << b.index();
        }
    }
}

// A wallet file of either back end holding the records a test writes, and a
// wallet loaded from it.
class WalletIndexLoadTest : public ::testing::TestWithParam<DatabaseFormat>
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        std::string tmpl = (fs::temp_directory_path() / "qrv_wallet_index_XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        m_wallet.reset();
        boost::system::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::unique_ptr<WalletDatabase> Open(bool create)
    {
        DatabaseOptions options;
        options.require_format = GetParam();
        options.require_create = create;
        options.require_existing = !create;
        DatabaseStatus status;
        bilingual_str error;
        auto db = MakeDatabase(m_dir / "w", options, status, error);
        EXPECT_TRUE(db) << error.original;
        return db;
    }

    // Stores each transaction as a record at the order position of its
    // place in the list.
    void Store(const std::vector<CWalletTx*>& records)
    {
        auto db = Open(true);
        ASSERT_TRUE(db);
        WalletBatch batch(*db);
        for (size_t i = 0; i < records.size(); ++i) {
            records[i]->nOrderPos = static_cast<int64_t>(i);
            ASSERT_TRUE(batch.WriteTx(*records[i]));
        }
        ASSERT_TRUE(batch.WriteOrderPosNext(static_cast<int64_t>(records.size())));
    }

    CWallet& Load()
    {
        m_wallet = std::make_unique<CWallet>(nullptr, "index", Open(false));
        bool first_run;
        EXPECT_EQ(m_wallet->LoadWallet(first_run), DBErrors::LOAD_OK);
        return *m_wallet;
    }

    fs::path m_dir;
    std::unique_ptr<CWallet> m_wallet;
};

CTransactionRef Spend(const COutPoint& prevout, const CScript& script_sig, CAmount amount)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(prevout, script_sig);
    mtx.vout.emplace_back(amount, CScript() << OP_TRUE);
    return MakeTransactionRef(std::move(mtx));
}

TEST_P(WalletIndexLoadTest, SpendIndexAndSharedMetadataSurviveALoad)
{
    const COutPoint coin(Id("aa"), 0);
    // One payment under two ids (the signature changed in transit), and a
    // different payment of the same coin.
    CWalletTx first(nullptr, Spend(coin, CScript() << OP_1, 500));
    first.mapValue["comment"] = "rent";
    first.vOrderForm.emplace_back("Message", "March");
    CWalletTx malleated(nullptr, Spend(coin, CScript() << OP_2, 500));
    CWalletTx other(nullptr, Spend(coin, CScript() << OP_1, 400));
    CWalletTx unrelated(nullptr, Spend(COutPoint(Id("bb"), 3), CScript(), 100));
    // A child of `first`: its spend sits right beside the spends of
    // first's own id in the index.
    CWalletTx child(nullptr, Spend(COutPoint(first.GetHash(), 0), CScript(), 300));
    Store({&first, &malleated, &other, &unrelated, &child});

    CWallet& wallet = Load();
    LOCK(wallet.cs_wallet);
    ASSERT_EQ(wallet.mapWallet.size(), 5u);
    EXPECT_EQ(wallet.wtxOrdered.size(), 5u);

    // Every spender of the shared coin is in the index; the spent coin's
    // own id and the child's parent are found by the ordered search.
    EXPECT_EQ(wallet.mapTxSpends.count(OutputIndex(coin)), 3u);
    EXPECT_EQ(wallet.mapTxSpends.count(OutputIndex(COutPoint(Id("bb"), 3))), 1u);
    EXPECT_EQ(wallet.mapTxSpends.size(), 5u);
    EXPECT_TRUE(wallet.HasWalletSpend(first.GetHash()));
    EXPECT_FALSE(wallet.HasWalletSpend(child.GetHash()));
    EXPECT_EQ(wallet.GetConflicts(first.GetHash()),
              (std::set<uint256>{first.GetHash(), malleated.GetHash(), other.GetHash()}));

    // The oldest record of the payment lends its metadata to its equivalent,
    // not to the different payment of the same coin nor to a lone spender.
    const CWalletTx& loaded_malleated = wallet.mapWallet.at(malleated.GetHash());
    EXPECT_EQ(loaded_malleated.mapValue.count("comment") ? loaded_malleated.mapValue.at("comment") : "", "rent");
    EXPECT_EQ(loaded_malleated.vOrderForm, first.vOrderForm);
    EXPECT_EQ(wallet.mapWallet.at(other.GetHash()).mapValue.count("comment"), 0u);
    EXPECT_EQ(wallet.mapWallet.at(child.GetHash()).mapValue.count("comment"), 0u);

    // The maps iterate in id order, as everything listing them relies on.
    std::vector<uint256> ids;
    for (const auto& entry : wallet.mapWallet) ids.push_back(entry.first);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

INSTANTIATE_TEST_SUITE_P(Formats, WalletIndexLoadTest, wallet_test::AllFormats(), wallet_test::FormatName);

} // namespace
