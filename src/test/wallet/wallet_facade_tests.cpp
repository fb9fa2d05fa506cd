// The wallet as the user interface reaches it: the facade over one wallet
// (balances without waiting for a busy wallet, reserved keys and commits,
// the address book without change, transaction and coin views of both
// ledger layers, subscriptions) and the load callbacks and unloading that
// see the wallet through a facade.

#include <amount.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <random.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/address.h>
#include <script/script.h>
#include <script/standard.h>
#include <shutdown.h>
#include <sync.h>
#include <test/util/timeout.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <span.h>
#include <support/wipefreed.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/settings.h>
#include <util/system.h>
#include <util/translation.h>
#include <util/url.h>
#include <wallet/coincontrol.h>
#include <wallet/db.h>
#include <wallet/reserve.h>
#include <wallet/rpcwallet.h>
#include <wallet/transaction.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>
#include <zode/zode_wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// The program's URL decoder, as the node sets it: the wallet's command table
// (which the wallet client registers) reads "/wallet/<name>" through it.
// Defined once per program.
UrlDecodeFn* const URL_DECODE = urlDecode;

namespace {

using namespace std::chrono_literals;
using wallet_test::MakeCoin;
using wallet_test::RecordsTest;
using wallet_test::Seed;
using wallet_test::WalletFixture;

using wallet_test::CENT;
const auto kWait = test::Scaled(30s);

// The facade does not depend on the back end: one is enough.
class WalletFacadeTest : public RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        m_facade = interfaces::MakeWallet(fixture().SharedWallet());
        ASSERT_TRUE(m_facade);
    }
    void TearDown() override
    {
        m_facade.reset();
        RecordsTest::TearDown();
    }

    interfaces::Wallet& facade() { return *m_facade; }



    std::unique_ptr<interfaces::Wallet> m_facade;
};

INSTANTIATE_TEST_SUITE_P(Format, WalletFacadeTest, ::testing::Values(DatabaseFormat::BERKELEY),
                         wallet_test::FormatName);

TEST(WalletFacade, NoWalletGivesNoFacade)
{
    EXPECT_EQ(interfaces::MakeWallet(nullptr), nullptr);
}

TEST_P(WalletFacadeTest, FacadeSharesTheWallet)
{
    const std::shared_ptr<CWallet> shared = fixture().SharedWallet();
    const long before = shared.use_count();
    auto second = interfaces::MakeWallet(shared);
    EXPECT_EQ(shared.use_count(), before + 1);
    EXPECT_EQ(second->wallet(), shared.get());
    EXPECT_EQ(second->getWalletName(), "fixture");
    second.reset();
    EXPECT_EQ(shared.use_count(), before);
}

// --- Balances -----------------------------------------------------------------------

TEST_P(WalletFacadeTest, TryGetBalances)
{
    Add(MakeTx({}, {CTxOut(3 * COIN, Receiving())}), 2);
    Add(MakeTx({}, {CTxOut(COIN, Receiving())}), 0);

    const interfaces::WalletBalances expected = facade().getBalances();
    EXPECT_EQ(expected.balance, wallet().GetBalance().m_mine_trusted);
    EXPECT_GE(expected.balance, 3 * COIN);

    // The wallet's own answer, with the hash of the block it has processed.
    interfaces::WalletBalances balances;
    uint256 block_hash;
    ASSERT_TRUE(facade().tryGetBalances(balances, block_hash));
    EXPECT_FALSE(balances.balanceChanged(expected));
    EXPECT_EQ(block_hash, fixture().Chain().getBlockHash(*fixture().Chain().getHeight()));

    // Untouched outputs are recognisable by these values.
    interfaces::WalletBalances marker;
    marker.balance = 12345;
    const uint256 marker_hash = GetRandHash();

    // Another thread holds cs_wallet: false at once, not after the lock is
    // given back (the holder keeps it until the call has returned).
    {
        std::promise<void> held, done;
        std::thread holder([&] {
            LOCK(wallet().cs_wallet);
            held.set_value();
            done.get_future().wait();
        });
        held.get_future().wait();
        auto call = std::async(std::launch::async, [&] {
            interfaces::WalletBalances out = marker;
            uint256 hash = marker_hash;
            const bool got = facade().tryGetBalances(out, hash);
            return std::make_tuple(got, out, hash);
        });
        const bool returned = call.wait_for(kWait) == std::future_status::ready;
        done.set_value();
        holder.join();
        ASSERT_TRUE(returned) << "tryGetBalances waited for the wallet's lock";
        const auto [got, out, hash] = call.get();
        EXPECT_FALSE(got);
        EXPECT_FALSE(out.balanceChanged(marker));
        EXPECT_EQ(hash, marker_hash);
    }

    // A wallet that has processed no block has no block to name.
    {
        LOCK(wallet().cs_wallet);
        const int height = wallet().m_last_block_processed_height;
        wallet().m_last_block_processed_height = -1;
        interfaces::WalletBalances out = marker;
        uint256 hash = marker_hash;
        EXPECT_FALSE(facade().tryGetBalances(out, hash));
        EXPECT_FALSE(out.balanceChanged(marker));
        EXPECT_EQ(hash, marker_hash);
        wallet().m_last_block_processed_height = height;
    }
}

TEST(WalletBalances, ChangedComparesTheSixAmountsOnly)
{
    const interfaces::WalletBalances base;
    CAmount interfaces::WalletBalances::*const amounts[] = {
        &interfaces::WalletBalances::balance,
        &interfaces::WalletBalances::unconfirmed_balance,
        &interfaces::WalletBalances::immature_balance,
        &interfaces::WalletBalances::watch_only_balance,
        &interfaces::WalletBalances::unconfirmed_watch_only_balance,
        &interfaces::WalletBalances::immature_watch_only_balance,
    };
    for (auto amount : amounts) {
        interfaces::WalletBalances changed;
        changed.*amount = 1;
        EXPECT_TRUE(changed.balanceChanged(base));
    }
    interfaces::WalletBalances watch;
    watch.have_watch_only = true;
    EXPECT_FALSE(watch.balanceChanged(base));
}

// --- Reserved keys and commits ------------------------------------------------------

// A key reserved for a send is kept before the commit runs: even when the
// commit fails, the key never goes back to the pool (a second payment to it
// would link the two). A reservation dropped without a commit returns its key.
TEST_P(WalletFacadeTest, ReservedKeysAreKeptThoughTheCommitFails)
{
    // The commit fails: the wallet already holds this transaction with
    // metadata of its own.
    const CTransactionRef tx = MakeTx({}, {CTxOut(COIN, wallet_test::ForeignScript())});
    {
        LOCK(wallet().cs_wallet);
        Add(tx, 0).mapValue["comment"] = "committed before";
    }

    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        CTxDestination reserved;
        std::shared_ptr<ReserveDestination> reservation = facade().reserveNewDestination(reserved);
        ASSERT_TRUE(reservation);
        if (commit) {
            bilingual_str refusal;
            EXPECT_THROW(facade().commitTransaction(tx, {{"comment", "again"}}, {}, {reservation.get()}, refusal),
                         NonFatalCheckError);
        }
        reservation.reset();

        CTxDestination next;
        auto again = facade().reserveNewDestination(next);
        ASSERT_TRUE(again);
        EXPECT_EQ(next == reserved, !commit);
    }
}

// The road of a send through the facade: built and signed under the
// wallet's lock, committed with the sender's metadata and a reserved key,
// then shown by the views. A build that cannot be paid gives no transaction
// and the reason.
TEST_P(WalletFacadeTest, SendThroughTheFacade)
{
    const CWalletTx& funding = Add(MakeTx({}, {CTxOut(5 * COIN, Receiving())}), 3);
    CCoinControl coin_control;
    coin_control.m_feerate = CFeeRate(20000);
    const CScript payee = wallet_test::ForeignScript();

    int change_pos = -1;
    CAmount fee = -1;
    bilingual_str fail_reason;
    EXPECT_EQ(facade().createTransaction({CRecipient{payee, 100 * COIN, false}}, coin_control, true, change_pos, fee,
                                         fail_reason),
              nullptr);
    EXPECT_EQ(fail_reason.original, "Insufficient funds");

    change_pos = -1;
    fail_reason = {};
    const CTransactionRef tx =
        facade().createTransaction({CRecipient{payee, COIN, false}}, coin_control, true, change_pos, fee, fail_reason);
    ASSERT_NE(tx, nullptr) << fail_reason.original;
    EXPECT_GT(fee, 0);
    ASSERT_GE(change_pos, 0);
    ASSERT_LT(change_pos, static_cast<int>(tx->vout.size()));
    ASSERT_EQ(tx->vin.size(), 1U);
    EXPECT_EQ(tx->vin[0].prevout, COutPoint(funding.GetHash(), 0));
    EXPECT_FALSE(tx->vin[0].scriptWitness.IsNull()); // signed
    EXPECT_EQ(tx->GetValueOut() + fee, 5 * COIN);

    CTxDestination reserved;
    std::shared_ptr<ReserveDestination> reservation = facade().reserveNewDestination(reserved);
    ASSERT_TRUE(reservation);
    bilingual_str refusal;
    EXPECT_TRUE(facade().commitTransaction(tx, {{"comment", "rent"}}, {{"Message", "thanks"}}, {reservation.get()},
                                           refusal))
        << refusal.original;

    EXPECT_EQ(facade().getTx(tx->GetHash()), tx);
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm order_form;
    bool in_mempool = false;
    int num_blocks = 0;
    const interfaces::WalletTx view = facade().getWalletTxDetails(tx->GetHash(), status, order_form, in_mempool, num_blocks);
    EXPECT_EQ(view.value_map.at("comment"), "rent");
    EXPECT_EQ(order_form, (interfaces::WalletOrderForm{{"Message", "thanks"}}));
    EXPECT_EQ(view.debit, 5 * COIN);
    EXPECT_EQ(view.fee, fee);
    EXPECT_EQ(view.txin_is_mine, std::vector<isminetype>{ISMINE_SPENDABLE});
    EXPECT_EQ(view.txout_is_mine[change_pos], ISMINE_SPENDABLE);
    EXPECT_EQ(view.txout_is_mine[1 - change_pos], ISMINE_NO);
    EXPECT_FALSE(facade().getWalletTx(tx->GetHash()).empty());
    {
        LOCK(wallet().cs_wallet);
        EXPECT_TRUE(wallet().IsSpent(OutputIndex(COutPoint(funding.GetHash(), 0))));
    }
}

// Every action of the window that writes to the wallet meets a write that
// fails (a full disk) the same way: the failed write has begun the node's
// fatal stop and told the user, and the action reports that it failed, with
// the wallet's reason where it gives one. Nothing it throws leaves the facade
// into the window's event loop, which would end the program at once.
TEST_P(WalletFacadeTest, WritingActionsMeetAFailedWriteWithAFailure)
{
    // A bump needs a pool that takes replacements; the fixture's forced
    // options end with it.
    gArgs.ForceSetArg("-mempoolreplacement", "1");
    Add(MakeTx({}, {CTxOut(5 * COIN, Receiving())}), 3);
    Add(MakeTx({}, {CTxOut(5 * COIN, Receiving())}), 3);
    CCoinControl coin_control;
    coin_control.m_feerate = CFeeRate(20000);
    coin_control.m_signal_bip125_rbf = true;
    const auto build = [&](bilingual_str& reason) {
        int change_pos = -1;
        CAmount fee = 0;
        return facade().createTransaction({CRecipient{wallet_test::ForeignScript(), COIN, false}}, coin_control,
                                          /*sign=*/true, change_pos, fee, reason);
    };
    // A send in the pool to bump, and one built, not yet committed. Both took
    // change keys: the next key handed out refills the pools, a write.
    bilingual_str reason;
    const CTransactionRef sent = build(reason);
    ASSERT_TRUE(sent) << reason.original;
    ASSERT_TRUE(facade().commitTransaction(sent, {}, {}, {}, reason)) << reason.original;
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0;
    CAmount new_fee = 0;
    CMutableTransaction bump;
    CCoinControl higher = coin_control;
    higher.m_feerate = CFeeRate(50000);
    ASSERT_TRUE(facade().createBumpTransaction(sent->GetHash(), higher, errors, old_fee, new_fee, bump))
        << (errors.empty() ? "" : errors[0].original);
    ASSERT_TRUE(facade().signBumpTransaction(bump));
    const CTransactionRef unsent = build(reason);
    ASSERT_TRUE(unsent) << reason.original;
    CTxDestination own;
    ASSERT_TRUE(facade().getNewDestination(OutputType::BECH32, "own", own));

    const struct {
        const char* name;
        std::function<bool()> fails; // runs the action: whether it reported a failure
    } actions[] = {
        {"new receiving address", [&] {
             CTxDestination dest;
             return !facade().getNewDestination(OutputType::BECH32, "new", dest);
         }},
        {"receiving address reserved for a peg-out", [&] {
             CTxDestination dest;
             return facade().reserveNewDestination(dest) == nullptr;
         }},
        {"send built", [&] {
             bilingual_str why;
             return !build(why) && !why.empty();
         }},
        {"send committed", [&] {
             bilingual_str why;
             return !facade().commitTransaction(unsent, {}, {}, {}, why) &&
                    why.original.find("could not be written to the wallet file") != std::string::npos;
         }},
        {"fee bump committed", [&] {
             std::vector<bilingual_str> why;
             uint256 bumped;
             return !facade().commitBumpTransaction(sent->GetHash(), CMutableTransaction(bump), why, bumped) &&
                    !why.empty();
         }},
        {"label", [&] { return !facade().setAddressBook(own, "renamed", "receive"); }},
        {"receive request", [&] { return !facade().addDestData(own, "rr1", "request"); }},
        {"encryption", [&] { return !facade().encryptWallet("a passphrase"); }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.name);
        TEST_g_storage_fault = [](const std::string& step) { return step == "write"; };
        bool failed = false;
        EXPECT_NO_THROW(failed = action.fails());
        TEST_g_storage_fault = nullptr;
        EXPECT_TRUE(failed);
        EXPECT_TRUE(ShutdownIsFatal());
        AbortShutdown();
    }
}

// Receiving keys come from the bech32 receiving chain whatever the wallet's
// defaults say.
TEST_P(WalletFacadeTest, ReservedDestinationIsABech32ReceivingKey)
{
    wallet().m_default_address_type = OutputType::LEGACY;
    wallet().m_default_change_type = OutputType::LEGACY;
    CTxDestination dest;
    auto reservation = facade().reserveNewDestination(dest);
    ASSERT_TRUE(reservation);
    const WitnessV0KeyHash* key_hash = boost::get<WitnessV0KeyHash>(&dest);
    ASSERT_NE(key_hash, nullptr);
    const std::unique_ptr<CKeyMetadata> meta = Keys().GetMetadata(dest);
    ASSERT_TRUE(meta);
    // The receiving chain is m/0'/0'; change comes from m/0'/1'.
    EXPECT_EQ(meta->hdKeypath.rfind("m/0'/0'/", 0), 0U) << meta->hdKeypath;
}

// --- Address book -------------------------------------------------------------------

TEST_P(WalletFacadeTest, AddressBookHidesChange)
{
    const CTxDestination labelled = fixture().NewDestination();
    ASSERT_TRUE(facade().setAddressBook(labelled, "shop", "receive"));
    const CTxDestination change = fixture().NewChangeDestination();
    {
        // An entry without a label is the wallet's change.
        LOCK(wallet().cs_wallet);
        wallet().m_address_book[change].purpose = "receive";
    }
    const CTxDestination unknown = WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 7)));

    std::string name = "untouched", purpose = "untouched";
    isminetype is_mine = ISMINE_WATCH_ONLY;
    EXPECT_TRUE(facade().getAddress(labelled, &name, &is_mine, &purpose));
    EXPECT_EQ(name, "shop");
    EXPECT_EQ(purpose, "receive");
    EXPECT_EQ(is_mine, ISMINE_SPENDABLE);
    EXPECT_TRUE(facade().getAddress(labelled, nullptr, nullptr, nullptr));

    for (const CTxDestination& hidden : {change, unknown}) {
        name = purpose = "untouched";
        is_mine = ISMINE_WATCH_ONLY;
        EXPECT_FALSE(facade().getAddress(hidden, &name, &is_mine, &purpose));
        EXPECT_EQ(name, "untouched");
        EXPECT_EQ(purpose, "untouched");
        EXPECT_EQ(is_mine, ISMINE_WATCH_ONLY);
    }

    bool saw_labelled = false;
    for (const interfaces::WalletAddress& entry : facade().getAddresses()) {
        EXPECT_FALSE(entry.dest == change);
        if (entry.dest == labelled) {
            saw_labelled = true;
            EXPECT_EQ(entry.name, "shop");
            EXPECT_EQ(entry.purpose, "receive");
            EXPECT_EQ(entry.is_mine, ISMINE_SPENDABLE);
        }
    }
    EXPECT_TRUE(saw_labelled);
}

// The book for sending holds other people's addresses only: a destination
// of the wallet's own named as one to send to (a send to itself, a peg's own
// address) is booked as receiving; anyone else's keeps the purpose given.
TEST_P(WalletFacadeTest, OwnDestinationIsNeverBookedForSending)
{
    const struct {
        const char* what;
        CTxDestination dest;
        std::string expected;
    } cases[] = {
        {"own", fixture().NewDestination(), "receive"},
        {"someone else's", WitnessV0KeyHash(uint160(std::vector<unsigned char>(20, 9))), "send"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(facade().setAddressBook(c.dest, "Bob", "send"));
        std::string name, purpose;
        ASSERT_TRUE(facade().getAddress(c.dest, &name, nullptr, &purpose));
        EXPECT_EQ(name, "Bob");
        EXPECT_EQ(purpose, c.expected);
    }
}

TEST_P(WalletFacadeTest, DestinationDataReachesTheFile)
{
    const CTxDestination dest = fixture().NewDestination();
    ASSERT_TRUE(facade().setAddressBook(dest, "x", "receive"));
    ASSERT_TRUE(facade().addDestData(dest, "rr0", "first"));
    ASSERT_TRUE(facade().addDestData(dest, "rr1", "second"));
    EXPECT_EQ(facade().getDestValues("rr"), (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(facade().eraseDestData(dest, "rr0"));
    EXPECT_EQ(facade().getDestValues("rr"), (std::vector<std::string>{"second"}));
}

// --- Transaction and coin views -----------------------------------------------------

// A peg-in paying two wallet outputs besides the peg-in output: the view
// lists the two and the extension-block output, never the peg-in output.
TEST_P(WalletFacadeTest, TransactionViewLeavesPeginOutputsOut)
{
    zode_test::SeedKeychain seed(Seed(40));
    const CScript change = Receiving();
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({OwnCoin(10 * COIN)}, 6 * COIN, CENT, seed, change);
    LoadCoin(pegin.coins[0]);
    // The same transaction with a second wallet output.
    CMutableTransaction mtx(*pegin.tx);
    const CScript second = Receiving();
    mtx.vout.emplace_back(CENT, second);
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    const CWalletTx& wtx = Add(tx, 0);

    size_t pegin_outputs = 0;
    for (const CTxOut& out : tx->vout) pegin_outputs += out.scriptPubKey.IsZODEPegin();
    ASSERT_EQ(pegin_outputs, 1U);

    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm order_form;
    bool in_mempool = true;
    int num_blocks = -5;
    const interfaces::WalletTx view = facade().getWalletTxDetails(tx->GetHash(), status, order_form, in_mempool, num_blocks);

    EXPECT_EQ(view.tx, tx);
    EXPECT_EQ(view.wtx_hash, tx->GetHash());
    ASSERT_EQ(view.outputs.size(), tx->vout.size() - 1 + 1); // less the peg-in, plus the extension-block coin
    ASSERT_EQ(view.txout_is_mine.size(), view.outputs.size());
    ASSERT_EQ(view.txout_address_is_mine.size(), view.outputs.size());
    for (size_t i = 0; i < view.outputs.size(); ++i) {
        const interfaces::WalletTxOut& out = view.outputs[i];
        EXPECT_EQ(view.txout_is_mine[i], ISMINE_SPENDABLE) << i;
        if (out.txout.IsZODE()) {
            EXPECT_EQ(std::get<mw::Hash>(out.output_index), pegin.coins[0].output_id);
            EXPECT_EQ(out.nValue, pegin.coins[0].amount);
            EXPECT_TRUE(out.address.IsZODE());
        } else {
            EXPECT_FALSE(out.txout.GetScriptPubKey().IsZODEPegin());
            EXPECT_EQ(out.address.GetScript(), out.txout.GetScriptPubKey());
            EXPECT_EQ(view.txout_address_is_mine[i], ISMINE_SPENDABLE) << i;
        }
    }
    EXPECT_EQ(view.inputs.size(), view.txin_is_mine.size());
    EXPECT_EQ(view.txin_is_mine.front(), ISMINE_SPENDABLE);
    EXPECT_TRUE(view.pegouts.empty());
    EXPECT_TRUE(view.pegout_is_mine.empty());
    EXPECT_FALSE(view.is_coinbase);

    // Unconfirmed: the largest height, no depth.
    EXPECT_EQ(status.block_height, std::numeric_limits<int>::max());
    EXPECT_EQ(status.depth_in_main_chain, 0);
    EXPECT_FALSE(status.is_in_main_chain);
    EXPECT_FALSE(in_mempool);
    EXPECT_EQ(num_blocks, *fixture().Chain().getHeight());
    EXPECT_EQ(view.debit, wtx.GetDebit(ISMINE_ALL));
}

// A record of an extension-block coin seen only in a block: its own id, not
// the (empty) transaction's, and the coin as its one output.
TEST_P(WalletFacadeTest, ExtensionBlockReceiptView)
{
    const mw::Coin coin = MakeCoin(5, 2 * COIN);
    LoadCoin(coin);
    const CWalletTx& wtx = Add(MakeTransactionRef(), 2, ZODE::WalletTxInfo(coin));
    ASSERT_NE(wtx.GetHash(), wtx.tx->GetHash());

    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm order_form;
    bool in_mempool = true;
    int num_blocks = 0;
    const interfaces::WalletTx view = facade().getWalletTxDetails(wtx.GetHash(), status, order_form, in_mempool, num_blocks);
    EXPECT_EQ(view.wtx_hash, wtx.GetHash());
    ASSERT_EQ(view.outputs.size(), 1U);
    EXPECT_EQ(std::get<mw::Hash>(view.outputs[0].output_index), coin.output_id);
    EXPECT_EQ(view.outputs[0].nValue, 2 * COIN);
    StealthAddress address;
    ASSERT_TRUE(wallet().GetMWWallet()->GetStealthAddress(coin, address));
    EXPECT_EQ(view.outputs[0].address, DestinationAddr(address));
    EXPECT_EQ(status.depth_in_main_chain, 2);
    EXPECT_TRUE(status.is_in_main_chain);
    EXPECT_EQ(status.block_height, *fixture().Chain().getHeight() - 1);

    // An unknown coin of the same kind: amount 0, no address.
    const std::vector<interfaces::WalletTxOut> outs = facade().getCoins({OutputIndex(coin.output_id)});
    ASSERT_EQ(outs.size(), 1U);
    EXPECT_EQ(outs[0].nValue, 2 * COIN);
}

TEST_P(WalletFacadeTest, UnknownTransactionLeavesTheOutputsAlone)
{
    interfaces::WalletTxStatus status;
    status.block_height = 77;
    interfaces::WalletOrderForm order_form{{"k", "v"}};
    bool in_mempool = true;
    int num_blocks = 99;
    const uint256 unknown = GetRandHash();
    const interfaces::WalletTx view = facade().getWalletTxDetails(unknown, status, order_form, in_mempool, num_blocks);
    EXPECT_EQ(view.tx, nullptr);
    EXPECT_TRUE(view.outputs.empty());
    EXPECT_TRUE(view.wtx_hash.IsNull());
    EXPECT_EQ(status.block_height, 77);
    EXPECT_EQ(order_form.size(), 1U);
    EXPECT_TRUE(in_mempool);
    EXPECT_EQ(num_blocks, 99);
    EXPECT_EQ(facade().getTx(unknown), nullptr);
    EXPECT_TRUE(facade().getWalletTx(unknown).empty());
}

// getCoins answers every requested output in its place; what it cannot show
// is the default view.
TEST_P(WalletFacadeTest, CoinViewsInRequestOrder)
{
    const CScript script = Receiving();
    const CWalletTx& confirmed = Add(MakeTx({}, {CTxOut(4 * COIN, script)}), 3);
    const CWalletTx& conflicted = Add(MakeTx({}, {CTxOut(5 * COIN, script)}), 0);
    {
        LOCK(wallet().cs_wallet);
        const_cast<CWalletTx&>(conflicted).m_confirm = CWalletTx::Confirmation(
            CWalletTx::CONFLICTED, *fixture().Chain().getHeight(), fixture().Chain().getBlockHash(*fixture().Chain().getHeight()), 0);
    }
    const COutPoint good(confirmed.GetHash(), 0);

    const std::vector<OutputIndex> asked = {
        OutputIndex(COutPoint(GetRandHash(), 0)),   // no record
        OutputIndex(good),                          //
        OutputIndex(COutPoint(conflicted.GetHash(), 0)),
        OutputIndex(COutPoint(confirmed.GetHash(), 1)), // past the last output
        OutputIndex(wallet_test::RandomOutputId()),     // no extension-block record
    };
    const std::vector<interfaces::WalletTxOut> outs = facade().getCoins(asked);
    ASSERT_EQ(outs.size(), asked.size());
    for (size_t i : {0, 2, 3, 4}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outs[i].depth_in_main_chain, -1);
        EXPECT_EQ(outs[i].nValue, 0);
        EXPECT_TRUE(std::get<COutPoint>(outs[i].output_index).IsNull());
        EXPECT_FALSE(outs[i].is_spent);
    }
    EXPECT_EQ(std::get<COutPoint>(outs[1].output_index), good);
    EXPECT_EQ(outs[1].nValue, 4 * COIN);
    EXPECT_EQ(outs[1].depth_in_main_chain, 3);
    EXPECT_EQ(outs[1].address.GetScript(), script);
    EXPECT_EQ(outs[1].time, confirmed.GetTxTime());

    // The same coin in the spendable listing, under its destination.
    CTxDestination dest;
    ASSERT_TRUE(ExtractDestination(script, dest));
    const interfaces::Wallet::CoinsList coins = facade().listCoins();
    bool listed = false;
    for (const auto& [group_dest, group] : coins) {
        for (const auto& [index, out] : group) {
            if (index != OutputIndex(good)) continue;
            listed = true;
            EXPECT_EQ(out.nValue, 4 * COIN);
            EXPECT_EQ(out.txout.GetTxOut().nValue, 4 * COIN);
            EXPECT_EQ(out.depth_in_main_chain, 3);
        }
    }
    EXPECT_TRUE(listed);
}

// --- Extension-block address and subscriptions --------------------------------------

TEST_P(WalletFacadeTest, PeginAddressIsIndexOne)
{
    StealthAddress first, second, expected;
    ASSERT_TRUE(facade().getPeginAddress(first));
    ASSERT_TRUE(facade().getPeginAddress(second));
    ASSERT_TRUE(wallet().GetMWWallet()->GetStealthAddress(mw::PEGIN_INDEX, expected));
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

TEST_P(WalletFacadeTest, SubscriptionsDropTheWalletAndEndWithTheirHandler)
{
    std::vector<std::string> heard;
    auto book = facade().handleAddressBookChanged(
        [&](const CTxDestination& dest, const std::string& label, bool is_mine, const std::string& purpose, ChangeType status) {
            heard.push_back(EncodeDestination(dest) + "|" + label + "|" + (is_mine ? "mine" : "theirs") + "|" + purpose +
                            "|" + std::to_string(status));
        });
    auto status = facade().handleStatusChanged([&] { heard.push_back("status"); });
    auto tx_changed = facade().handleTransactionChanged(
        [&](const uint256& txid, ChangeType change) { heard.push_back(txid.ToString() + "|" + std::to_string(change)); });

    const CTxDestination dest = fixture().NewDestination();
    ASSERT_TRUE(facade().setAddressBook(dest, "shop", "receive"));
    wallet().NotifyStatusChanged(&wallet());
    const uint256 txid = GetRandHash();
    wallet().NotifyTransactionChanged(&wallet(), txid, CT_UPDATED);

    const std::vector<std::string> expected = {
        EncodeDestination(dest) + "|shop|mine|receive|" + std::to_string(CT_NEW),
        "status",
        txid.ToString() + "|" + std::to_string(CT_UPDATED),
    };
    EXPECT_EQ(heard, expected);

    // A handler outlives the facade; its destruction ends the subscription.
    m_facade.reset();
    wallet().NotifyStatusChanged(&wallet());
    EXPECT_EQ(heard.size(), expected.size() + 1);
    status.reset();
    book->disconnect();
    wallet().NotifyStatusChanged(&wallet());
    ASSERT_TRUE(wallet().SetAddressBook(dest, "shop2", "receive"));
    EXPECT_EQ(heard.size(), expected.size() + 1);
}

// --- Unloading ----------------------------------------------------------------------

// A facade shares its wallet: unloading tells the facade's subscriber, then
// waits until the facade held on another thread lets go.
TEST(WalletFacadeUnload, WaitsForAFacadeHeldElsewhere)
{
    WalletFixture fixture;
    std::shared_ptr<CWallet> wallet = fixture.TakeWallet();
    ASSERT_TRUE(AddWallet(wallet));
    ASSERT_TRUE(RemoveWallet(wallet, std::nullopt));

    std::unique_ptr<interfaces::Wallet> facade = interfaces::MakeWallet(wallet);
    std::promise<void> unload_heard, let_go;
    std::unique_ptr<interfaces::Handler> on_unload = facade->handleUnload([&] { unload_heard.set_value(); });
    std::thread holder([&, held = std::move(facade), handler = std::move(on_unload)]() mutable {
        let_go.get_future().wait();
        handler.reset(); // a wallet is destroyed with no unload subscriber left
        held.reset();
    });

    auto unloaded = std::async(std::launch::async, [w = std::move(wallet)]() mutable { UnloadWallet(std::move(w)); });
    const bool heard = unload_heard.get_future().wait_for(kWait) == std::future_status::ready;
    const bool waited = unloaded.wait_for(200ms) == std::future_status::timeout;
    let_go.set_value();
    holder.join();
    const bool finished = unloaded.wait_for(kWait) == std::future_status::ready;

    EXPECT_TRUE(heard) << "the facade's unload subscriber was not called";
    EXPECT_TRUE(waited) << "UnloadWallet returned while a facade still held the wallet";
    ASSERT_TRUE(finished) << "UnloadWallet did not return after the facade let go";
}

// --- The wallet client --------------------------------------------------------------

class WalletClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_node_fixture = std::make_unique<test::ChainFixture>();
        m_chain = interfaces::MakeChain(m_node);
        m_node_fixture->MineBlocks(3);
        m_client = interfaces::MakeWalletClient(*m_chain, gArgs);
    }
    void TearDown() override
    {
        m_client.reset();
        wallet_test::UnloadAllWallets();
        m_chain->updateRwSetting("wallet", {});
        m_chain.reset();
        m_node_fixture.reset();
    }

    std::vector<std::string> StartupList()
    {
        std::vector<std::string> names;
        const util::SettingsValue setting = m_chain->getRwSetting("wallet");
        if (setting.isArray()) {
            for (const util::SettingsValue& name : setting.getValues()) names.push_back(name.get_str());
        }
        return names;
    }

    NodeContext m_node;
    std::unique_ptr<test::ChainFixture> m_node_fixture;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<interfaces::WalletClient> m_client;
};

// Creating and loading report through the result and the error only; each
// success is told to the load subscribers with a facade of its own, and
// recorded for loading at start-up.
TEST_F(WalletClientTest, CreateLoadAndList)
{
    EXPECT_TRUE(m_client->getWallets().empty());
    EXPECT_EQ(m_client->getWalletDir(), GetWalletDir().string());

    std::vector<std::string> told;
    std::unique_ptr<interfaces::Handler> on_load =
        m_client->handleLoadWallet([&](std::unique_ptr<interfaces::Wallet> wallet) {
            ASSERT_TRUE(wallet);
            told.push_back(wallet->getWalletName());
        });

    bilingual_str error;
    std::vector<bilingual_str> warnings;
    std::unique_ptr<interfaces::Wallet> created = m_client->createWallet("w1", SecureString(), 0, error, warnings);
    ASSERT_TRUE(created) << error.original;
    EXPECT_EQ(created->getWalletName(), "w1");
    EXPECT_FALSE(created->isCrypted());
    EXPECT_EQ(told, std::vector<std::string>{"w1"});
    EXPECT_EQ(StartupList(), std::vector<std::string>{"w1"});

    // An existing name cannot be created, a missing one cannot be loaded.
    error = {};
    EXPECT_EQ(m_client->createWallet("w1", SecureString(), 0, error, warnings), nullptr);
    EXPECT_FALSE(error.original.empty());
    error = {};
    EXPECT_EQ(m_client->loadWallet("nothing-here", error, warnings), nullptr);
    EXPECT_FALSE(error.original.empty());
    EXPECT_EQ(told, std::vector<std::string>{"w1"});

    // An encrypted creation: the passphrase reaches the wallet.
    std::unique_ptr<interfaces::Wallet> secret =
        m_client->createWallet("w2", SecureString("correct horse"), 0, error, warnings);
    ASSERT_TRUE(secret) << error.original;
    EXPECT_TRUE(secret->isCrypted());
    EXPECT_TRUE(secret->isLocked());
    EXPECT_FALSE(secret->unlock(SecureString("wrong")));
    EXPECT_TRUE(secret->unlock(SecureString("correct horse")));

    std::vector<std::string> names;
    for (const auto& wallet : m_client->getWallets()) names.push_back(wallet->getWalletName());
    EXPECT_EQ(names, (std::vector<std::string>{"w1", "w2"}));
    const std::vector<std::string> listed = m_client->listWalletDir();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "w1"), 1);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "w2"), 1);

    // Unloaded through its facade, then loaded again by name.
    std::shared_ptr<CWallet> w1 = GetWallet("w1");
    created->remove();
    created.reset();
    UnloadWallet(std::move(w1));
    EXPECT_EQ(StartupList(), std::vector<std::string>{"w2"});
    std::unique_ptr<interfaces::Wallet> loaded = m_client->loadWallet("w1", error, warnings);
    ASSERT_TRUE(loaded) << error.original;
    EXPECT_EQ(told, (std::vector<std::string>{"w1", "w2", "w1"}));

    // The subscription ends with its handler.
    on_load.reset();
    ASSERT_TRUE(m_client->createWallet("w3", SecureString(), 0, error, warnings));
    EXPECT_EQ(told.size(), 3U);

    // The client goes last and takes every wallet with it, once no facade
    // holds one.
    secret.reset();
    loaded.reset();
    auto destroyed = std::async(std::launch::async, [&] { m_client.reset(); });
    ASSERT_EQ(destroyed.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(GetWallets().empty());
}

// Every wallet command enters the node's table under its own name, and goes
// again with the client.
// A wallet created (or loaded) from the window on a disk that is full meets
// the failed write as the window's other actions do: no wallet, the reason
// as the error, nothing thrown into the thread that opens wallets.
TEST_F(WalletClientTest, CreationMeetsAFailedWriteWithAFailure)
{
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    TEST_g_storage_fault = [](const std::string& step) { return step == "write"; };
    std::unique_ptr<interfaces::Wallet> created;
    EXPECT_NO_THROW(created = m_client->createWallet("full", SecureString(), 0, error, warnings));
    TEST_g_storage_fault = nullptr;
    EXPECT_EQ(created, nullptr);
    EXPECT_NE(error.original.find("failed"), std::string::npos) << error.original;
    EXPECT_TRUE(ShutdownIsFatal());
    AbortShutdown();
}

TEST_F(WalletClientTest, CommandsLiveWithTheClient)
{
    const Span<const CRPCCommand> commands = GetWalletRPCCommands();
    ASSERT_FALSE(commands.empty());
    const auto help = [](const std::string& name) {
        JSONRPCRequest request{util::Ref{}};
        return tableRPC.help(name, request);
    };

    m_client->registerRpcs();
    std::vector<std::string> texts;
    for (const CRPCCommand& command : commands) {
        SCOPED_TRACE(command.name);
        // The table's entry reaches the listed command: its help names it.
        texts.push_back(help(command.name));
        EXPECT_NE(texts.back().find(command.name), std::string::npos) << texts.back();
    }

    m_client.reset();
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].name);
        EXPECT_NE(help(commands[i].name), texts[i]);
    }
}

// Every wallet command handles secrets: whoever calls it, it runs inside the
// wipe of freed memory. Those given a passphrase, a private key or a seed
// say so (a console masks their lines), and so does the one whose reply is
// a private key.
TEST_F(WalletClientTest, CommandsRunInsideTheWipe)
{
    m_client->registerRpcs();
    const std::set<std::string> secret_arguments{"createwallet",      "encryptwallet", "importdescriptors",
                                                 "importmulti",       "importprivkey", "sethdseed",
                                                 "walletpassphrase", "walletpassphrasechange"};
    for (const CRPCCommand& command : GetWalletRPCCommands()) {
        EXPECT_TRUE(tableRPC.CarriesSecrets(command.name)) << command.name;
        const RPCSecrets expected = secret_arguments.count(command.name) ? RPCSecrets::ARGUMENTS
                                    : command.name == "dumpprivkey"      ? RPCSecrets::REPLY
                                                                         : RPCSecrets::HANDLED;
        EXPECT_EQ(tableRPC.Secrets(command.name), expected) << command.name;
    }
    if (!QRV_WIPES_FREED_BLOCKS) return; // this build keeps its sanitizer's operator delete
    if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
    JSONRPCRequest request{util::Ref{}};
    request.strMethod = "listwallets";
    request.params.setArray();
    const unsigned long long before = WipeFreedBlocks::TEST_WipedBlocks();
    EXPECT_TRUE(tableRPC.execute(request).isArray());
    EXPECT_GT(WipeFreedBlocks::TEST_WipedBlocks(), before);
}

} // namespace
