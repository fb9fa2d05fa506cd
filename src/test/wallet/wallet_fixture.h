// WalletFixture: a wallet as the node runs it, for the wallet core's tests.
//
// A regtest chain (test::ChainFixture) with its memory pool, the real chain
// interface over it, and a CWallet on a fresh database file of the chosen
// back end in a temporary directory. The wallet is owned as every loaded
// wallet is (released through ReleaseWallet), has its legacy key manager set
// up with an HD seed, key pools and the extension-block keychain, has
// processed the chain's tip, and is registered for chain notifications.
// Destruction takes the wallet off the registry if a test listed it, drops
// its chain registration, delivers the queued events, releases the wallet
// and removes its directory.
//
// WalletTest runs a test once per back end:
//   TEST_P(WalletTest, Something) { ...; wallet().... }
// (WalletTest itself is instantiated in wallet_fixture.cpp). A suite of its
// own derives from it and instantiates itself:
//   class RescanTest : public wallet_test::WalletTest {};
//   INSTANTIATE_TEST_SUITE_P(Formats, RescanTest, wallet_test::AllFormats(), wallet_test::FormatName);
//
// REQUIRES: the key contexts are started (the test binary's environment).
// Only one fixture may exist at a time (the chain state is process-wide).
//
// Thread safety: one test thread drives a fixture; the scheduler thread
// delivers chain events to the wallet.
#ifndef QRV_TEST_WALLET_WALLET_FIXTURE_H_
#define QRV_TEST_WALLET_WALLET_FIXTURE_H_

#include <amount.h>
#include <fs.h>
#include <interfaces/chain.h>
#include <mw/models/wallet/Coin.h>
#include <node/context.h>
#include <outputtype.h>
#include <primitives/block.h>
#include <script/script.h>
#include <script/standard.h>
#include <test/util/chain_fixture.h>
#include <test/util/zode_txs.h>
#include <wallet/db.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet_test {

//! A hundredth of a coin, the step of most amounts in the wallet tests.
constexpr CAmount CENT = COIN / 100;

class WalletFixture
{
public:
    struct Options {
        DatabaseFormat format{DatabaseFormat::BERKELEY};
        //! The wallet's name ("" is the default wallet).
        std::string name{"fixture"};
        //! Keys per key pool; small, so that set-up stays quick.
        int keypool{10};
        //! Further node options ("-walletbroadcast=0", ...).
        std::vector<std::string> args;
        //! The chain the node starts from, copied (test::BeforeActivation(),
        //! ...); the genesis block alone when null. The wallet is made on
        //! its tip and holds nothing of it.
        const test::ChainTemplate* chain{nullptr};
    };

    WalletFixture() : WalletFixture(Options{}) {}
    explicit WalletFixture(Options options);
    ~WalletFixture();

    WalletFixture(const WalletFixture&) = delete;
    WalletFixture& operator=(const WalletFixture&) = delete;

    CWallet& Wallet() { return *m_wallet; }
    //! A new reference, as a view or an RPC call would hold.
    std::shared_ptr<CWallet> SharedWallet() { return m_wallet; }
    interfaces::Chain& Chain() { return *m_chain; }
    test::ChainFixture& Node() { return *m_node_fixture; }
    const fs::path& WalletDir() const { return m_dir; }
    DatabaseFormat Format() const { return m_options.format; }

    //! A fresh receiving destination of the wallet, straight from its
    //! legacy key manager.
    CTxDestination NewDestination(OutputType type = OutputType::BECH32);
    //! A fresh change destination of the wallet (a key of its change
    //! chain), as a send takes one for its change.
    CTxDestination NewChangeDestination(OutputType type = OutputType::BECH32);

    //! Mines a block on the tip whose coinbase pays `script` and waits until
    //! the wallet has seen it.
    std::shared_ptr<const CBlock> MineTo(const CScript& script);
    //! Mines `count` blocks paying new wallet addresses.
    void MineToWallet(int count = 1);
    //! Mines `count` blocks paying the chain fixture's key (not the wallet).
    void MineBlocks(int count);

    //! Delivers every queued validation event to the wallet.
    void SyncWithValidationQueue();

    //! Takes over the wallet: the fixture no longer releases it (for tests
    //! of unloading). The chain registration stays with the wallet.
    std::shared_ptr<CWallet> TakeWallet();

private:
    Options m_options;
    std::unique_ptr<test::ChainFixture> m_node_fixture;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    fs::path m_dir;
    std::shared_ptr<CWallet> m_wallet;
};

//! The database back ends a parameterised test runs on, and their names
//! ("BerkeleyDB", "SQLite").
::testing::internal::ParamGenerator<DatabaseFormat> AllFormats();
std::string FormatName(const ::testing::TestParamInfo<DatabaseFormat>& info);

//! A test run once per back end, each on a fresh fixture.
class WalletTest : public ::testing::TestWithParam<DatabaseFormat>
{
protected:
    void SetUp() override;
    //! The chain the fixture's node starts from (Options::chain).
    virtual const test::ChainTemplate* StartChain() { return nullptr; }
    void TearDown() override { m_fixture.reset(); }

    WalletFixture& fixture() { return *m_fixture; }
    CWallet& wallet() { return m_fixture->Wallet(); }

    std::unique_ptr<WalletFixture> m_fixture;
};

// A random extension-block output id.
mw::Hash RandomOutputId();
// A P2WPKH script of a fresh key no wallet holds.
CScript ForeignScript();
// A wallet coin record: address index, amount and output id only.
mw::Coin MakeCoin(uint32_t index, CAmount amount, const mw::Hash& id = RandomOutputId());
// How many records of `type` ("pool", "flags", ...) the database holds.
size_t CountRecords(WalletDatabase& database, const std::string& type);
// 32 seed bytes counting up from `first`.
std::vector<unsigned char> Seed(unsigned char first);

// A wallet on a chain ten blocks high, for tests that put records into the
// wallet themselves and read what it makes of them.
class RecordsTest : public WalletTest
{
protected:
    void SetUp() override;

    // The wallet follows the chain's tip (what the chain notifications do).
    void SyncTip();
    LegacyScriptPubKeyMan& Keys() { return *wallet().GetLegacyScriptPubKeyMan(); }

    // A transaction from `inputs` to `outputs`; without inputs of its own it
    // spends a random foreign outpoint, which keeps the ids apart. A lock
    // time makes the inputs non-final.
    static CTransactionRef MakeTx(std::vector<COutPoint> inputs, const std::vector<CTxOut>& outputs,
                                  bool hogex = false, uint32_t lock_time = 0);
    static CTransactionRef MakeCoinbase(const CScript& script, CAmount amount);

    // Adds the record confirmed `depth` blocks deep, or unconfirmed (0).
    // Throws when the wallet refuses it.
    CWalletTx& Add(const CTransactionRef& tx, int depth, const std::optional<ZODE::WalletTxInfo>& info = std::nullopt);
    // Puts a coin into the wallet's extension-block coins (memory only).
    void LoadCoin(const mw::Coin& coin);

    // An address handed out for receiving: labelled, so it is not change.
    CScript Receiving(const std::string& label = "");
    // A change address of the wallet (never handed out): its change.
    CScript ChangeScript();
    // A wallet coin of `amount`, confirmed three blocks deep, with its key,
    // for building a spend of it.
    zode_test::TransparentCoin OwnCoin(CAmount amount);
};

//! Unloads every wallet still loaded in the process, the newest first, so
//! that a later test finds the names free again (also after a test that
//! stopped early).
inline void UnloadAllWallets()
{
    std::vector<std::shared_ptr<CWallet>> wallets = GetWallets();
    while (!wallets.empty()) {
        std::shared_ptr<CWallet> wallet = std::move(wallets.back());
        wallets.pop_back();
        RemoveWallet(wallet, std::nullopt);
        UnloadWallet(std::move(wallet));
    }
}

} // namespace wallet_test

#endif // QRV_TEST_WALLET_WALLET_FIXTURE_H_
