/*
 * Builds a regtest node and a wallet on a temporary database file, then offers helpers that mine
 * blocks, hand out addresses and plant records in that wallet. The constructor works upwards from
 * node to chain interface to database to wallet, and the destructor goes the other way because
 * each layer borrows from the one below. Mining helpers end by draining the validation queue, so a
 * test can inspect the wallet as soon as they return. RecordsTest builds on the same fixture but
 * makes transactions by hand and adds them directly, without mining them. Set-up failures are
 * thrown as runtime_error.
 */
#include <test/wallet/wallet_fixture.h>

#include <chain.h>
#include <clientversion.h>
#include <key.h>
#include <random.h>
#include <script/signingprovider.h>
#include <zode/zode_wallet.h>
#include <streams.h>
#include <txmempool.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <boost/system/error_code.hpp>

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace wallet_test {

WalletFixture::WalletFixture(Options options) : m_options(std::move(options))
{
    // Copy() leaves the shared template untouched, so several tests can start from the same one.
    // With the default options the argument pushed below is "-keypool=10".
    test::ChainFixture::Options node_options =
        m_options.chain ? m_options.chain->Copy() : test::ChainFixture::Options{};
    node_options.args = m_options.args;
    node_options.args.push_back("-keypool=" + std::to_string(m_options.keypool));
    m_node_fixture = std::make_unique<test::ChainFixture>(std::move(node_options));
    // The pool is the chain fixture's, borrowed for the facade.
    m_node.mempool.reset(&m_node_fixture->Mempool());
    m_chain = interfaces::MakeChain(m_node);

    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
    // afterwards tmpl holds the real directory name.
    std::string tmpl = (fs::temp_directory_path() / "qrv_wallet_core_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("WalletFixture: mkdtemp failed");
    m_dir = tmpl;

    DatabaseOptions db_options;
    db_options.require_create = true;
    db_options.require_format = m_options.format;
    DatabaseStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database = MakeDatabase(m_dir / "w", db_options, status, error);
    if (!database) throw std::runtime_error("WalletFixture: cannot create the wallet file: " + error.original);

    // The custom deleter rules out make_shared. ReleaseWallet runs when the last reference goes,
    // which may be one a test obtained from SharedWallet().
    m_wallet = std::shared_ptr<CWallet>(new CWallet(m_chain.get(), m_options.name, std::move(database)), ReleaseWallet);
    {
        LOCK(m_wallet->cs_wallet);
        m_wallet->SetMinVersion(FEATURE_LATEST);
        m_wallet->SetupLegacyScriptPubKeyMan();
        LegacyScriptPubKeyMan* spk_man = m_wallet->GetLegacyScriptPubKeyMan();
        if (!spk_man || !spk_man->SetupGeneration()) throw std::runtime_error("WalletFixture: cannot generate keys");

        // A chain with only the genesis block gives height 0. Recording the tip in memory and as
        // the best block in the file makes the new wallet count as caught up with a chain it never
        // scanned.
        const int height = *m_chain->getHeight();
        m_wallet->m_last_block_processed_height = height;
        m_wallet->m_last_block_processed = m_chain->getBlockHash(height);
        WalletBatch batch(m_wallet->GetDatabase());
        batch.WriteBestBlock(m_chain->getTipLocator());
    }
    // Registered last, so that events reach a wallet which already has its keys and its tip.
    m_wallet->m_chain_notifications_handler = m_chain->handleNotifications(m_wallet);
}

WalletFixture::~WalletFixture()
{
    // Null after TakeWallet(), in which case the caller has charge of unloading.
    if (m_wallet) {
        // A test that listed the wallet may have left it there.
        RemoveWallet(m_wallet, std::nullopt);
        m_wallet->m_chain_notifications_handler.reset();
    }
    // The notification proxy may still hold the wallet while it delivers.
    m_node_fixture->SyncEvents();
    // The wallet was given a raw pointer to m_chain, so it has to go before the chain interface
    // does.
    m_wallet.reset();

    m_chain.reset();
    // The chain fixture owns the pool. Releasing the borrowed pointer keeps the node context from
    // deleting it a second time.
    static_cast<void>(m_node.mempool.release());
    m_node_fixture.reset();

    // The error_code overload keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ec;
    fs::remove_all(m_dir, ec);
}

CTxDestination WalletFixture::NewDestination(OutputType type)
{
    LOCK(m_wallet->cs_wallet);
    ScriptPubKeyMan* spk_man = m_wallet->GetScriptPubKeyMan(type, /*internal=*/false);
    if (!spk_man) throw std::runtime_error("WalletFixture: no key manager for the type");
    CTxDestination dest;
    std::string error;
    if (!spk_man->GetNewDestination(type, dest, error)) throw std::runtime_error("WalletFixture: " + error);
    return dest;
}

CTxDestination WalletFixture::NewChangeDestination(OutputType type)
{
    CTxDestination dest;
    std::string error;
    if (!m_wallet->GetNewChangeDestination(type, dest, error)) throw std::runtime_error("WalletFixture: " + error);
    return dest;
}

std::shared_ptr<const CBlock> WalletFixture::MineTo(const CScript& script)
{
    // Only the script of the first coinbase output is replaced, its amount stays. The new script
    // changes the coinbase id and with it the merkle root, so Finish has to come after the swap.
    CBlock block = m_node_fixture->MakeBlock();
    CMutableTransaction coinbase(*block.vtx[0]);
    coinbase.vout[0].scriptPubKey = script;
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    m_node_fixture->Finish(block);

    auto shared = std::make_shared<const CBlock>(std::move(block));
    // Mock time only moves forward here: at 1000 a block stamped 1600 raises it to 1600, while at
    // 2000 it stays put.
    SetMockTime(std::max<int64_t>(GetMockTime(), shared->GetBlockTime()));
    const BlockValidationState state = m_node_fixture->Submit(*shared);
    // A valid state alone is not enough, since a valid block can still fail to become the tip.
    if (!state.IsValid() || m_node_fixture->Tip()->GetBlockHash() != shared->GetHash()) {
        throw std::runtime_error("WalletFixture: block refused: " + state.ToString());
    }
    SyncWithValidationQueue();
    return shared;
}

void WalletFixture::MineToWallet(int count)
{
    for (int i = 0; i < count; ++i) MineTo(GetScriptForDestination(NewDestination()));
}

void WalletFixture::MineBlocks(int count)
{
    m_node_fixture->MineBlocks(count);
    SyncWithValidationQueue();
}

void WalletFixture::SyncWithValidationQueue()
{
    m_node_fixture->SyncEvents();
}

// Leaves m_wallet null, so Wallet() must not be called afterwards. The wallet still points at the
// fixture's chain interface and should be let go before the fixture is.
std::shared_ptr<CWallet> WalletFixture::TakeWallet()
{
    return std::move(m_wallet);
}

::testing::internal::ParamGenerator<DatabaseFormat> AllFormats()
{
    static const std::array<DatabaseFormat, 2> formats{DatabaseFormat::BERKELEY, DatabaseFormat::SQLITE};
    return ::testing::ValuesIn(formats);
}

// The result becomes part of the test's name, where googletest accepts only letters, digits and
// underscores.
std::string FormatName(const ::testing::TestParamInfo<DatabaseFormat>& info)
{
    return info.param == DatabaseFormat::BERKELEY ? "BerkeleyDB" : "SQLite";
}

void WalletTest::SetUp()
{
    WalletFixture::Options options;
    options.format = GetParam();
    options.chain = StartChain();
    m_fixture = std::make_unique<WalletFixture>(std::move(options));
}

INSTANTIATE_TEST_SUITE_P(Formats, WalletTest, AllFormats(), FormatName);

mw::Hash RandomOutputId()
{
    const uint256 id = GetRandHash();
    return mw::Hash(id.begin());
}

CScript ForeignScript()
{
    CKey key;
    // Compressed, as witness key hash outputs require. The key is dropped on return, so the script
    // cannot be spent later.
    key.MakeNewKey(true);
    return GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
}

mw::Coin MakeCoin(uint32_t index, CAmount amount, const mw::Hash& id)
{
    mw::Coin coin;
    coin.address_index = index;
    coin.amount = amount;
    coin.output_id = id;
    return coin;
}

size_t CountRecords(WalletDatabase& database, const std::string& type)
{
    auto batch = database.MakeBatch(false);
    if (!batch->StartCursor()) throw std::runtime_error("cannot start a cursor");
    size_t n = 0;
    while (true) {
        CDataStream key(SER_DISK, CLIENT_VERSION), value(SER_DISK, CLIENT_VERSION);
        bool complete = false;
        const bool ok = batch->ReadAtCursor(key, value, complete);
        // The end of the data is checked before the result, so that running out of records is not
        // taken for a failed read.
        if (complete) break;
        if (!ok) throw std::runtime_error("cursor read failed");
        std::string record_type;
        // A record's key starts with its type as a serialized string. The whole string is
        // compared, so counting "key" does not pick up "keymeta".
        key >> record_type;
        n += record_type == type;
    }
    batch->CloseCursor();
    return n;
}

std::vector<unsigned char> Seed(unsigned char first)
{
    std::vector<unsigned char> seed(32);
    // Wraps past 255: Seed(250) gives 250 to 255, then 0, 1 and so on.
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(first + i);
    return seed;
}

void RecordsTest::SetUp()
{
    WalletTest::SetUp();
    // Room for records confirmed a few blocks deep.
    fixture().MineBlocks(10);
    SyncTip();
}

void RecordsTest::SyncTip()
{
    // Drained before cs_wallet is taken, because handlers that need the lock could not finish
    // while this thread waits holding it.
    fixture().SyncWithValidationQueue();
    LOCK(wallet().cs_wallet);
    const int height = *fixture().Chain().getHeight();
    wallet().m_last_block_processed_height = height;
    wallet().m_last_block_processed = fixture().Chain().getBlockHash(height);
}

CTransactionRef RecordsTest::MakeTx(std::vector<COutPoint> inputs, const std::vector<CTxOut>& outputs, bool hogex,
                                    uint32_t lock_time)
{
    CMutableTransaction mtx;
    if (inputs.empty()) inputs.emplace_back(GetRandHash(), 0);
    // A lock time is ignored when every input has the final sequence number, hence 0 for the
    // inputs whenever one is set.
    for (const COutPoint& input : inputs) mtx.vin.emplace_back(input, CScript(), lock_time ? 0 : CTxIn::SEQUENCE_FINAL);
    mtx.vout = outputs;
    mtx.m_hogEx = hogex;
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

CTransactionRef RecordsTest::MakeCoinbase(const CScript& script, CAmount amount)
{
    CMutableTransaction mtx;
    // The null outpoint is what marks a transaction as a coinbase. Its scriptSig is two bytes, the
    // shortest that consensus allows. Equal script and amount give equal ids.
    mtx.vin.emplace_back(COutPoint());
    mtx.vin[0].scriptSig = CScript() << OP_1 << OP_1;
    mtx.vout.emplace_back(amount, script);
    return MakeTransactionRef(std::move(mtx));
}

CWalletTx& RecordsTest::Add(const CTransactionRef& tx, int depth, const std::optional<ZODE::WalletTxInfo>& info)
{
    CWalletTx::Confirmation confirm;
    if (depth > 0) {
        // The tip itself has depth 1. With the tip at 10, depth 3 gives height 8, as blocks 8, 9
        // and 10 each count. The depth may not exceed the tip height plus one. The named block
        // does not really contain the transaction.
        const int height = *fixture().Chain().getHeight() - depth + 1;
        confirm = CWalletTx::Confirmation(CWalletTx::CONFIRMED, height, fixture().Chain().getBlockHash(height), 1);
    }
    CWalletTx* wtx = wallet().AddToWallet(tx, info, confirm);
    if (wtx == nullptr) throw std::runtime_error("AddToWallet failed");
    return *wtx;
}

void RecordsTest::LoadCoin(const mw::Coin& coin)
{
    LOCK(wallet().cs_wallet);
    wallet().GetMWWallet()->LoadToWallet(coin);
}

CScript RecordsTest::Receiving(const std::string& label)
{
    const CTxDestination dest = fixture().NewDestination();
    EXPECT_TRUE(wallet().SetAddressBook(dest, label, "receive"));
    return GetScriptForDestination(dest);
}

CScript RecordsTest::ChangeScript()
{
    return GetScriptForDestination(fixture().NewChangeDestination());
}

zode_test::TransparentCoin RecordsTest::OwnCoin(CAmount amount)
{
    const CScript script = Receiving();
    // Being the only output, the coin sits at index 0, which the outpoint below relies on.
    const CTransactionRef parent = MakeTx({}, {CTxOut(amount, script)});
    Add(parent, 3);
    zode_test::TransparentCoin coin;
    coin.outpoint = COutPoint(parent->GetHash(), 0);
    coin.amount = amount;
    coin.script = script;
    CTxDestination dest;
    EXPECT_TRUE(ExtractDestination(script, dest));
    LOCK(Keys().cs_KeyStore);
    EXPECT_TRUE(Keys().GetKey(GetKeyForDestination(Keys(), dest), coin.key));
    return coin;
}

} // namespace wallet_test
