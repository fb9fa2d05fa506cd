// What a wallet counts as its own and what it is worth, on a real chain and
// a wallet file of either back end: ownership, value, credit, debit, change
// and fee of outputs and transactions of both ledger layers (transparent
// outputs of every type, extension-block coins, peg-ins and peg-outs); the
// per-record amount caches; trust and the six balance figures; address
// balances and groupings; used-address marks; signed-size estimates against
// the size of the really signed transaction.
//
// Records enter the wallet through AddToWallet with the confirmation a test
// chooses, so that depth, memory-pool presence and ownership are set
// exactly; extension-block coins enter the wallet's coin map as the wallet
// stores them once it has rewound an output.

#include <amount.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <outputtype.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <wallet/receive.h>
#include <wallet/transaction.h>
#include <wallet/txsize.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <zode/zode_wallet.h>

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::MakeCoin;
using wallet_test::RandomOutputId;
using wallet_test::RecordsTest;
using wallet_test::Seed;

using wallet_test::CENT;

CScript DataScript() { return CScript() << OP_RETURN << std::vector<unsigned char>{1, 2, 3}; }

// Destinations as address texts, so that a failing comparison shows them.
std::set<std::string> Texts(const std::set<CTxDestination>& dests)
{
    std::set<std::string> texts;
    for (const CTxDestination& dest : dests) texts.insert(EncodeDestination(dest));
    return texts;
}

class ReceiveTest : public RecordsTest
{
protected:
    // An address handed out for receiving: labelled, so it is not change.
    CTxDestination Receiving(OutputType type = OutputType::BECH32)
    {
        const CTxDestination dest = fixture().NewDestination(type);
        EXPECT_TRUE(wallet().SetAddressBook(dest, "", "receive"));
        return dest;
    }
    // A wallet address never handed out: the wallet's change.
    CScript ChangeScript(OutputType type = OutputType::BECH32)
    {
        return GetScriptForDestination(fixture().NewChangeDestination(type));
    }
    // A watched script, labelled as an import would label it.
    CScript WatchOnlyScript()
    {
        const CScript script = ForeignScript();
        {
            LOCK(Keys().cs_KeyStore);
            EXPECT_TRUE(Keys().AddWatchOnly(script));
        }
        CTxDestination dest;
        EXPECT_TRUE(ExtractDestination(script, dest));
        EXPECT_TRUE(wallet().SetAddressBook(dest, "watched", "receive"));
        return script;
    }


    // Adds the record: confirmed `depth` blocks deep, or unconfirmed (depth
    // 0) and, when asked, in the memory pool.
    const CWalletTx& Add(const CTransactionRef& tx, int depth, bool in_mempool = false,
                         const std::optional<ZODE::WalletTxInfo>& info = std::nullopt)
    {
        CWalletTx& wtx = RecordsTest::Add(tx, depth, info);
        wtx.fInMempool = in_mempool;
        return wtx;
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, ReceiveTest, wallet_test::AllFormats(), wallet_test::FormatName);

// --- Ownership, value and change of single outputs ---------------------------------

TEST_P(ReceiveTest, OutputsOfBothLayers)
{
    const CTxDestination labelled = Receiving();
    const CScript watch_only = WatchOnlyScript();
    const mw::Coin change_coin = MakeCoin(mw::CHANGE_INDEX, 2 * COIN);
    const mw::Coin own_coin = MakeCoin(7, 3 * COIN);
    const mw::Coin foreign_coin = MakeCoin(mw::UNKNOWN_INDEX, 4 * COIN); // built by us for someone else
    for (const mw::Coin& coin : {change_coin, own_coin, foreign_coin}) LoadCoin(coin);

    const auto transparent = [](const CScript& script, CAmount value) {
        return CTxOutput(COutPoint(GetRandHash(), 0), CTxOut(value, script));
    };
    struct Case {
        const char* name;
        CTxOutput output;
        isminetype mine;
        bool change;
        CAmount value;
        bool has_destination;
    };
    const std::vector<Case> cases{
        {"legacy change", transparent(ChangeScript(OutputType::LEGACY), 1 * COIN), ISMINE_SPENDABLE, true, 1 * COIN, true},
        {"p2sh-segwit change", transparent(ChangeScript(OutputType::P2SH_SEGWIT), 2 * COIN), ISMINE_SPENDABLE, true,
         2 * COIN, true},
        {"bech32 change", transparent(ChangeScript(), 3 * COIN), ISMINE_SPENDABLE, true, 3 * COIN, true},
        {"labelled bech32", transparent(GetScriptForDestination(labelled), 4 * COIN), ISMINE_SPENDABLE, false,
         4 * COIN, true},
        // A receiving key's address with no entry (another copy of the
        // wallet handed it out): a payment to it is no change.
        {"receiving key, no entry", transparent(GetScriptForDestination(fixture().NewDestination()), 7 * COIN),
         ISMINE_SPENDABLE, false, 7 * COIN, true},
        {"watch-only", transparent(watch_only, 5 * COIN), ISMINE_WATCH_ONLY, false, 5 * COIN, true},
        {"foreign", transparent(ForeignScript(), 6 * COIN), ISMINE_NO, false, 6 * COIN, true},
        {"data carrier", transparent(DataScript(), 0), ISMINE_NO, false, 0, false},
        {"extension change", CTxOutput(change_coin.output_id), ISMINE_SPENDABLE, true, 2 * COIN, true},
        {"extension own", CTxOutput(own_coin.output_id), ISMINE_SPENDABLE, false, 3 * COIN, true},
        {"extension for another", CTxOutput(foreign_coin.output_id), ISMINE_NO, false, 4 * COIN, false},
        {"extension unknown", CTxOutput(RandomOutputId()), ISMINE_NO, false, 0, false},
    };

    LOCK(wallet().cs_wallet);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wallet().IsMine(c.output), c.mine);
        EXPECT_EQ(wallet().GetValue(c.output), c.value);
        for (const isminefilter filter : {ISMINE_SPENDABLE, ISMINE_WATCH_ONLY, ISMINE_ALL}) {
            EXPECT_EQ(wallet().GetCredit(c.output, filter), (c.mine & filter) ? c.value : 0) << int{filter};
        }
        EXPECT_EQ(wallet().IsChange(c.output), c.change);
        EXPECT_EQ(wallet().GetChange(c.output), c.change ? c.value : 0);
        CTxDestination dest;
        EXPECT_EQ(wallet().ExtractOutputDestination(c.output, dest), c.has_destination);
        DestinationAddr script;
        EXPECT_EQ(wallet().ExtractDestinationScript(c.output, script), !c.output.IsZODE() || c.has_destination);
    }

    // An owned extension-block output pays the stealth address of its index.
    CTxDestination dest;
    StealthAddress expected;
    ASSERT_TRUE(wallet().zode_wallet->GetStealthAddress(7, expected));
    ASSERT_TRUE(wallet().ExtractOutputDestination(CTxOutput(own_coin.output_id), dest));
    EXPECT_TRUE(dest == CTxDestination(expected));
    StealthAddress change_address;
    ASSERT_TRUE(wallet().zode_wallet->GetStealthAddress(mw::CHANGE_INDEX, change_address));
    EXPECT_TRUE(wallet().IsChange(DestinationAddr(change_address)));
    EXPECT_FALSE(wallet().IsChange(DestinationAddr(expected)));
}

// --- Amounts of transactions ------------------------------------------------------------------

TEST_P(ReceiveTest, TransparentReceiveAndSpend)
{
    const CScript receive = GetScriptForDestination(Receiving());
    const CScript watch_only = WatchOnlyScript();
    const CScript change = ChangeScript();
    const CScript foreign = ForeignScript();

    const CTransactionRef received =
        MakeTx({}, {CTxOut(5 * COIN, receive), CTxOut(3 * COIN, foreign), CTxOut(1 * COIN, watch_only)});
    const CWalletTx& wtx_received = Add(received, 2);
    const CTransactionRef spend = MakeTx({COutPoint(received->GetHash(), 0)},
                                         {CTxOut(2 * COIN, foreign), CTxOut(290 * CENT, change), CTxOut(0, DataScript())});
    const CWalletTx& wtx_spend = Add(spend, 0, true);

    LOCK(wallet().cs_wallet);
    struct Case {
        const char* name;
        const CWalletTx& wtx;
        CAmount debit, credit_mine, credit_watch, change, fee;
        bool from_me, all_from_me;
    };
    for (const Case& c : std::vector<Case>{
             {"received", wtx_received, 0, 5 * COIN, 1 * COIN, 0, 0, false, false},
             {"spend", wtx_spend, 5 * COIN, 290 * CENT, 0, 290 * CENT, 10 * CENT, true, true},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wtx.GetDebit(ISMINE_SPENDABLE), c.debit);
        EXPECT_EQ(c.wtx.GetDebit(ISMINE_WATCH_ONLY), 0);
        EXPECT_EQ(c.wtx.GetCredit(ISMINE_SPENDABLE), c.credit_mine);
        EXPECT_EQ(c.wtx.GetCredit(ISMINE_WATCH_ONLY), c.credit_watch);
        EXPECT_EQ(c.wtx.GetCredit(ISMINE_ALL), c.credit_mine + c.credit_watch);
        EXPECT_EQ(c.wtx.GetChange(), c.change);
        EXPECT_EQ(c.wtx.GetFee(ISMINE_ALL), c.fee);
        EXPECT_EQ(wallet().IsFromMe(*c.wtx.tx, std::nullopt), c.from_me);
        EXPECT_EQ(wallet().IsAllFromMe(*c.wtx.tx, ISMINE_SPENDABLE), c.all_from_me);
        EXPECT_TRUE(wallet().IsMine(*c.wtx.tx, std::nullopt));
    }

    // The spend lists what left the wallet (change aside; the data carrier
    // without a destination); the receipt lists what came in.
    std::list<COutputEntry> received_list, sent_list;
    CAmount fee = -1;
    wtx_spend.GetAmounts(received_list, sent_list, fee, ISMINE_ALL);
    EXPECT_EQ(fee, 10 * CENT);
    EXPECT_TRUE(received_list.empty());
    ASSERT_EQ(sent_list.size(), 2U);
    EXPECT_EQ(sent_list.front().amount, 2 * COIN);
    EXPECT_TRUE(sent_list.front().index == OutputIndex(COutPoint(spend->GetHash(), 0)));
    EXPECT_TRUE(sent_list.back().destination == CTxDestination(CNoDestination()));
    EXPECT_TRUE(sent_list.back().index == OutputIndex(COutPoint(spend->GetHash(), 2)));

    wtx_received.GetAmounts(received_list, sent_list, fee, ISMINE_SPENDABLE);
    EXPECT_EQ(fee, 0);
    EXPECT_TRUE(sent_list.empty());
    ASSERT_EQ(received_list.size(), 1U);
    CTxDestination receive_dest;
    ASSERT_TRUE(ExtractDestination(receive, receive_dest));
    EXPECT_TRUE(received_list.front().destination == receive_dest);
    EXPECT_EQ(received_list.front().amount, 5 * COIN);

    // A transaction that only pays someone else does not concern us.
    EXPECT_FALSE(wallet().IsMine(*MakeTx({}, {CTxOut(COIN, foreign)}), std::nullopt));
    // An input naming an output its parent does not have is not ours.
    EXPECT_EQ(wallet().IsMine(CTxInput(CTxIn(COutPoint(received->GetHash(), 9)))), ISMINE_NO);
    EXPECT_EQ(wallet().GetDebit(CTxInput(CTxIn(COutPoint(received->GetHash(), 9))), ISMINE_ALL), 0);
}

TEST_P(ReceiveTest, ExtensionBlockRecordsPegInsAndPegOuts)
{
    zode_test::SeedKeychain seed(Seed(40));
    const CTxDestination receive = Receiving();
    const CScript receive_script = GetScriptForDestination(receive);

    // Peg-in from a wallet coin: 6 into the extension block (0.01 kernel
    // fee), 4 back as change. The new extension-block output is one the
    // wallet built for someone else: worth its amount, not ours.
    const CTransactionRef parent = MakeTx({}, {CTxOut(10 * COIN, receive_script)});
    Add(parent, 3);
    zode_test::TransparentCoin coin;
    coin.outpoint = COutPoint(parent->GetHash(), 0);
    coin.amount = 10 * COIN;
    coin.script = receive_script;
    {
        LOCK(Keys().cs_KeyStore);
        ASSERT_TRUE(Keys().GetKey(GetKeyForDestination(Keys(), receive), coin.key));
    }
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({coin}, 6 * COIN, CENT, seed, ChangeScript());
    ASSERT_EQ(pegin.coins.size(), 1U);
    mw::Coin sent_coin = pegin.coins[0];
    sent_coin.address_index = mw::UNKNOWN_INDEX;
    LoadCoin(sent_coin);
    const CWalletTx& wtx_pegin = Add(pegin.tx, 0, true);

    // A coin the wallet received in a block it holds no transaction for,
    // and the record of that coin being spent.
    const mw::Coin received_coin = MakeCoin(5, 2 * COIN);
    LoadCoin(received_coin);
    const CWalletTx& wtx_coin = Add(MakeTransactionRef(), 1, false, ZODE::WalletTxInfo(received_coin));
    const mw::Coin spent_coin = MakeCoin(6, 3 * COIN);
    LoadCoin(spent_coin);
    const CWalletTx& wtx_coin_spent = Add(MakeTransactionRef(), 1, false, ZODE::WalletTxInfo(spent_coin.output_id));

    LOCK(wallet().cs_wallet);
    struct Case {
        const char* name;
        const CWalletTx& wtx;
        CAmount debit, credit, change;
    };
    for (const Case& c : std::vector<Case>{
             {"peg-in", wtx_pegin, 10 * COIN, 4 * COIN, 4 * COIN},
             {"received coin", wtx_coin, 0, 2 * COIN, 0},
             {"spent coin", wtx_coin_spent, 3 * COIN, 0, 0},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wtx.GetDebit(ISMINE_ALL), c.debit);
        EXPECT_EQ(c.wtx.GetCredit(ISMINE_ALL), c.credit);
        EXPECT_EQ(c.wtx.GetChange(), c.change);
    }
    // The peg-in output is not counted as paid out: its value reappears as
    // the extension-block output, which the wallet built and knows.
    EXPECT_EQ(wtx_pegin.GetFee(ISMINE_ALL), CENT);
    EXPECT_EQ(wtx_coin.GetFee(ISMINE_ALL), 0);
    EXPECT_TRUE(wallet().IsMine(*wtx_coin.tx, wtx_coin.zode_wtx_info));
    EXPECT_FALSE(wallet().IsMine(*wtx_coin.tx, ZODE::WalletTxInfo(sent_coin)));
    // Extension-block inputs are never watch-only debit.
    EXPECT_EQ(wtx_coin_spent.GetDebit(ISMINE_WATCH_ONLY), 0);

    // A peg-out to a wallet address from coins that are not ours is credit.
    const CAmount pegout_amount = sent_coin.amount - CENT;
    const zode_test::ZodeTx pegout = zode_test::MakePegOut({pegin.coins[0]}, receive_script, pegout_amount, CENT, seed);
    EXPECT_TRUE(wallet().IsMine(*pegout.tx, std::nullopt));
    EXPECT_EQ(wallet().GetCredit(*pegout.tx, std::nullopt, ISMINE_SPENDABLE), pegout_amount);
    EXPECT_EQ(wallet().GetCredit(*pegout.tx, std::nullopt, ISMINE_WATCH_ONLY), 0);
    EXPECT_EQ(wallet().GetDebit(*pegout.tx, std::nullopt, ISMINE_ALL), 0);

    // Once the spent coin is ours, the peg-out moves our own money: no
    // credit; listed as sent (the address is not change) and as received.
    mw::Coin own = pegin.coins[0];
    LoadCoin(own);
    ASSERT_NE(own.address_index, mw::UNKNOWN_INDEX);
    const CWalletTx& wtx_pegout = Add(pegout.tx, 0, true);
    EXPECT_EQ(wtx_pegout.GetCredit(ISMINE_ALL), 0);
    EXPECT_EQ(wtx_pegout.GetDebit(ISMINE_ALL), own.amount);
    EXPECT_EQ(wtx_pegout.GetFee(ISMINE_ALL), CENT);
    std::list<COutputEntry> received_list, sent_list;
    CAmount fee = 0;
    wtx_pegout.GetAmounts(received_list, sent_list, fee, ISMINE_ALL);
    EXPECT_EQ(fee, CENT);
    for (const auto* list : {&received_list, &sent_list}) {
        ASSERT_EQ(list->size(), 1U);
        EXPECT_TRUE(list->front().destination == receive);
        EXPECT_EQ(list->front().amount, pegout_amount);
        EXPECT_TRUE(list->front().index == OutputIndex(mw::Hash()));
    }
}

// The sent and received lists show each payment once: a coin found in a
// block for which the wallet holds no transaction is listed by its record,
// and a peg-out to the wallet is listed with the transaction whose kernel
// made it, not again with the block's integrating transaction that pays it
// out (which still lists the peg-outs of kernels the wallet does not hold).
TEST_P(ReceiveTest, AmountsListEachPaymentOnce)
{
    const auto expect_lists = [](const CWalletTx& wtx, const std::vector<std::pair<OutputIndex, CAmount>>& received) {
        std::list<COutputEntry> received_list, sent_list;
        CAmount fee = -1;
        wtx.GetAmounts(received_list, sent_list, fee, ISMINE_ALL);
        EXPECT_TRUE(sent_list.empty());
        EXPECT_EQ(fee, 0);
        std::vector<std::pair<OutputIndex, CAmount>> listed;
        for (const COutputEntry& entry : received_list) listed.emplace_back(entry.index, entry.amount);
        EXPECT_TRUE(listed == received) << listed.size() << " entries";
    };

    const mw::Coin coin = MakeCoin(5, 2 * COIN);
    LoadCoin(coin);
    {
        SCOPED_TRACE("a coin found in a block");
        expect_lists(Add(MakeTransactionRef(), 1, false, ZODE::WalletTxInfo(coin)), {{coin.output_id, 2 * COIN}});
    }

    // Someone's extension-block coin (the wallet's peg-in made it, for a
    // seed the wallet does not hold), pegged out to the wallet.
    zode_test::SeedKeychain seed(Seed(41));
    const CScript receive = GetScriptForDestination(Receiving());
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({OwnCoin(10 * COIN)}, 6 * COIN, CENT, seed, ChangeScript());
    const CAmount pegout_amount = pegin.coins.at(0).amount - CENT;
    const zode_test::ZodeTx pegout = zode_test::MakePegOut({pegin.coins[0]}, receive, pegout_amount, CENT, seed);
    const mw::Hash kernel_id = *pegout.tx->zode_tx.GetKernelIDs().begin();
    {
        SCOPED_TRACE("the peg-out");
        expect_lists(Add(pegout.tx, 1), {{OutputIndex(mw::Hash()), pegout_amount}});
    }
    {
        SCOPED_TRACE("the integrating transaction paying it out");
        // Output 0 holds the extension block's funds; output 2 pays the
        // wallet a peg-out of a kernel it does not hold.
        const CTransactionRef hogex_tx = MakeTx(
            {}, {CTxOut(COIN, ForeignScript()), CTxOut(pegout_amount, receive), CTxOut(3 * COIN, receive)}, true);
        CWalletTx& hogex = RecordsTest::Add(hogex_tx, 6);
        hogex.pegout_indices = {{mw::Hash(), 0}, {kernel_id, 0}, {RandomOutputId(), 0}};
        expect_lists(hogex, {{COutPoint(hogex_tx->GetHash(), 2), 3 * COIN}});
    }
}

TEST_P(ReceiveTest, CachedAmountsAreClearedNeverAdjusted)
{
    const mw::Coin coin = MakeCoin(5, 2 * COIN);
    LoadCoin(coin);
    const CWalletTx& wtx = Add(MakeTransactionRef(), 1, false, ZODE::WalletTxInfo(coin));

    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wtx.GetCredit(ISMINE_SPENDABLE), 2 * COIN);
    EXPECT_EQ(wtx.GetChange(), 0);
    EXPECT_EQ(wtx.GetAvailableCredit(true, ISMINE_SPENDABLE), 2 * COIN);
    EXPECT_EQ(wtx.GetAvailableCredit(true, ISMINE_ALL), 2 * COIN);
    EXPECT_FALSE(wtx.m_is_cache_empty);

    // The wallet learns more of the coin: a different amount, and that it
    // is change. The cached figures stay as they were ...
    LoadCoin(MakeCoin(mw::CHANGE_INDEX, 7 * COIN, coin.output_id));
    EXPECT_EQ(wtx.GetCredit(ISMINE_SPENDABLE), 2 * COIN);
    EXPECT_EQ(wtx.GetChange(), 0);
    EXPECT_EQ(wtx.GetAvailableCredit(true, ISMINE_SPENDABLE), 2 * COIN);
    // ... except where the filter is never cached: mixed ownership.
    EXPECT_EQ(wtx.GetAvailableCredit(true, ISMINE_ALL), 7 * COIN);

    // Clearing brings the new values in.
    wtx.MarkDirty();
    EXPECT_TRUE(wtx.m_is_cache_empty);
    EXPECT_EQ(wtx.GetCredit(ISMINE_SPENDABLE), 7 * COIN);
    EXPECT_EQ(wtx.GetChange(), 7 * COIN);
    EXPECT_EQ(wtx.GetAvailableCredit(true, ISMINE_SPENDABLE), 7 * COIN);
}

TEST_P(ReceiveTest, SumsOutOfRangeThrow)
{
    const CScript receive = GetScriptForDestination(Receiving());
    const CTransactionRef big = MakeTx({}, {CTxOut(MAX_MONEY, ChangeScript()), CTxOut(MAX_MONEY, ChangeScript())});
    const CWalletTx& wtx = Add(big, 2);
    const CTransactionRef spend_both =
        MakeTx({COutPoint(big->GetHash(), 0), COutPoint(big->GetHash(), 1)}, {CTxOut(COIN, ForeignScript())});
    const CTxOutput too_much(COutPoint(GetRandHash(), 0), CTxOut(MAX_MONEY + 1, receive));

    LOCK(wallet().cs_wallet);
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases{
        {"credit of one output", [&] { wallet().GetCredit(too_much, ISMINE_ALL); }, "GetCredit: value out of range"},
        {"change of one output", [&] { wallet().GetChange(too_much); }, "GetChange: value out of range"},
        {"credit of a transaction", [&] { wallet().GetCredit(*big, std::nullopt, ISMINE_SPENDABLE); },
         "GetCredit: value out of range"},
        {"change of a transaction", [&] { wallet().GetChange(*big, std::nullopt); }, "GetChange: value out of range"},
        {"debit of a transaction", [&] { wallet().GetDebit(*spend_both, std::nullopt, ISMINE_SPENDABLE); },
         "GetDebit: value out of range"},
        {"available credit", [&] { wtx.GetAvailableCredit(false, ISMINE_SPENDABLE); },
         "GetAvailableCredit : value out of range"},
        {"balance", [&] { wallet().GetBalance(); }, "GetAvailableCredit : value out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The largest amount there is still counts.
    EXPECT_EQ(wallet().GetCredit(CTxOutput(COutPoint(GetRandHash(), 0), CTxOut(MAX_MONEY, receive)), ISMINE_ALL),
              MAX_MONEY);
}

// --- Trust and balances ----------------------------------------------------------------------

TEST_P(ReceiveTest, TrustAndBalances)
{
    const CScript receive = GetScriptForDestination(Receiving());
    const CScript watch_only = WatchOnlyScript();
    const CScript foreign = ForeignScript();

    // Confirmed: 5 ours (3 deep), 2 watch-only (1 deep).
    const CTransactionRef deep = MakeTx({}, {CTxOut(5 * COIN, receive)});
    Add(deep, 3);
    Add(MakeTx({}, {CTxOut(2 * COIN, watch_only)}), 1);
    // Unconfirmed from someone else: 1 in the memory pool, 8 not (anymore).
    const CWalletTx& theirs = Add(MakeTx({}, {CTxOut(1 * COIN, receive)}), 0, true);
    Add(MakeTx({}, {CTxOut(8 * COIN, receive)}), 0, false);
    // Our own unconfirmed spend of the 5, and its child spending its change.
    const CTransactionRef spend = MakeTx({COutPoint(deep->GetHash(), 0)},
                                         {CTxOut(1 * COIN, foreign), CTxOut(390 * CENT, ChangeScript())});
    const CWalletTx& own = Add(spend, 0, true);
    const CTransactionRef child =
        MakeTx({COutPoint(spend->GetHash(), 1)}, {CTxOut(COIN, foreign), CTxOut(280 * CENT, ChangeScript())});
    const CWalletTx& own_child = Add(child, 0, true);
    // Immature: a coinbase paying us 7 and one paying the watch-only
    // script 6, both in the tip block.
    Add(MakeCoinbase(receive, 7 * COIN), 1);
    Add(MakeCoinbase(watch_only, 6 * COIN), 1);

    LOCK(wallet().cs_wallet);
    EXPECT_FALSE(theirs.IsTrusted());
    EXPECT_TRUE(own.IsTrusted());
    EXPECT_TRUE(own_child.IsTrusted());

    const CWallet::Balance balance = wallet().GetBalance();
    EXPECT_EQ(balance.m_mine_trusted, 280 * CENT); // the 5 and the 3.9 are spent
    EXPECT_EQ(balance.m_mine_untrusted_pending, 1 * COIN);
    EXPECT_EQ(balance.m_mine_immature, 7 * COIN);
    EXPECT_EQ(balance.m_watchonly_trusted, 2 * COIN);
    EXPECT_EQ(balance.m_watchonly_untrusted_pending, 0);
    EXPECT_EQ(balance.m_watchonly_immature, 6 * COIN);

    // Trusted records below the requested depth count nowhere.
    const CWallet::Balance deeper = wallet().GetBalance(2);
    EXPECT_EQ(deeper.m_mine_trusted, 0);
    EXPECT_EQ(deeper.m_watchonly_trusted, 0);
    EXPECT_EQ(deeper.m_mine_untrusted_pending, 1 * COIN);

    // Without spending unconfirmed change our own spends are untrusted too.
    wallet().m_spend_zero_conf_change = false;
    EXPECT_FALSE(own.IsTrusted());
    const CWallet::Balance strict = wallet().GetBalance();
    EXPECT_EQ(strict.m_mine_trusted, 0);
    EXPECT_EQ(strict.m_mine_untrusted_pending, 1 * COIN + 280 * CENT);
    wallet().m_spend_zero_conf_change = true;

    // An immature coinbase is credit only once it matures.
    const CWalletTx* coinbase = nullptr;
    for (const auto& entry : wallet().mapWallet) {
        if (entry.second.IsCoinBase() && wallet().IsMine(entry.second.tx->GetOutput(0)) == ISMINE_SPENDABLE) {
            coinbase = &entry.second;
        }
    }
    ASSERT_NE(coinbase, nullptr);
    EXPECT_EQ(coinbase->GetCredit(ISMINE_ALL), 0);
    EXPECT_EQ(coinbase->GetImmatureCredit(), 7 * COIN);
    EXPECT_EQ(coinbase->GetImmatureWatchOnlyCredit(), 0);
}

TEST_P(ReceiveTest, UnconfirmedTrustNeedsSpendableTrustedParents)
{
    const CScript receive = GetScriptForDestination(Receiving());
    const CScript watch_only = WatchOnlyScript();
    const CScript foreign = ForeignScript();
    const CTransactionRef funds =
        MakeTx({}, {CTxOut(5 * COIN, receive), CTxOut(5 * COIN, watch_only), CTxOut(5 * COIN, receive)});
    Add(funds, 2);
    const CTransactionRef untrusted_parent = MakeTx({}, {CTxOut(3 * COIN, receive)});
    Add(untrusted_parent, 0, true);

    struct Case {
        const char* name;
        std::vector<COutPoint> inputs;
        bool in_mempool;
        bool hogex;
        bool trusted;
    };
    const std::vector<Case> cases{
        {"spends a confirmed coin of ours", {COutPoint(funds->GetHash(), 0)}, true, false, true},
        {"not in the memory pool", {COutPoint(funds->GetHash(), 0)}, false, false, false},
        {"one watch-only input", {COutPoint(funds->GetHash(), 0), COutPoint(funds->GetHash(), 1)}, true, false, false},
        {"a parent we do not hold", {COutPoint(funds->GetHash(), 0), COutPoint(GetRandHash(), 0)}, true, false, false},
        {"an untrusted parent", {COutPoint(untrusted_parent->GetHash(), 0)}, true, false, false},
        {"an integrating transaction", {COutPoint(funds->GetHash(), 2)}, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CWalletTx& wtx = Add(MakeTx(c.inputs, {CTxOut(COIN, foreign)}, c.hogex), 0, c.in_mempool);
        LOCK(wallet().cs_wallet);
        std::set<uint256> trusted_parents;
        EXPECT_EQ(wallet().IsTrusted(wtx, trusted_parents), c.trusted);
    }
}

// --- Address reuse, address balances and groupings ---------------------------------------------

TEST_P(ReceiveTest, UsedAddressesAndAvoidReuse)
{
    wallet().SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    const CTxDestination wrapped = Receiving(OutputType::P2SH_SEGWIT);
    const CTxDestination plain = Receiving();
    CTxDestination same_key_legacy;
    {
        LOCK(Keys().cs_KeyStore);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // gcc 12 false positive: boost::variant's assignment, in alternatives never held
#endif
        same_key_legacy = PKHash(GetKeyForDestination(Keys(), wrapped));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    }
    const CTransactionRef funds = MakeTx({}, {CTxOut(1 * COIN, GetScriptForDestination(wrapped)),
                                              CTxOut(2 * COIN, GetScriptForDestination(same_key_legacy)),
                                              CTxOut(4 * COIN, GetScriptForDestination(plain))});
    const CWalletTx& wtx = Add(funds, 2);

    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().GetBalance(0, true).m_mine_trusted, 7 * COIN);
    EXPECT_EQ(wtx.GetAvailableCredit(true, ISMINE_SPENDABLE), 7 * COIN);

    // Spending the wrapped output marks its address used, once.
    std::set<CTxDestination> marked;
    {
        WalletBatch batch(wallet().GetDatabase());
        wallet().SetSpentKeyState(batch, funds->GetHash(), 0, true, marked);
        EXPECT_EQ(Texts(marked), Texts({wrapped}));
        marked.clear();
        wallet().SetSpentKeyState(batch, funds->GetHash(), 0, true, marked);
        EXPECT_TRUE(marked.empty());
        // Outputs that are not ours, or not in the wallet, are left alone.
        wallet().SetSpentKeyState(batch, GetRandHash(), 0, true, marked);
        EXPECT_TRUE(marked.empty());
    }
    std::string value;
    EXPECT_TRUE(wallet().GetDestData(wrapped, "used", &value));
    EXPECT_EQ(value, "p");

    // The legacy address of the same key is used too; another key is not.
    EXPECT_TRUE(wallet().IsSpentKey(funds->GetOutput(0)));
    EXPECT_TRUE(wallet().IsSpentKey(funds->GetOutput(1)));
    EXPECT_FALSE(wallet().IsSpentKey(funds->GetOutput(2)));

    // Balances avoid the used addresses only when asked to (the cached
    // available credit is cleared, as a new mark requires).
    wtx.MarkDirty();
    EXPECT_EQ(wallet().GetBalance(0, true).m_mine_trusted, 4 * COIN);
    EXPECT_EQ(wallet().GetBalance(0, false).m_mine_trusted, 7 * COIN);
    EXPECT_EQ(wtx.GetAvailableCredit(true, ISMINE_SPENDABLE | ISMINE_USED), 7 * COIN);
}

TEST_P(ReceiveTest, AddressBalancesAndGroupings)
{
    const CTxDestination a = Receiving();
    const CTxDestination b = Receiving(OutputType::LEGACY);
    const CTxDestination d = Receiving();
    const CTxDestination c = fixture().NewChangeDestination(); // change
    const CScript foreign = ForeignScript();

    const CTransactionRef to_a = MakeTx({}, {CTxOut(3 * COIN, GetScriptForDestination(a))});
    const CTransactionRef to_b = MakeTx({}, {CTxOut(2 * COIN, GetScriptForDestination(b))});
    Add(to_a, 3);
    Add(to_b, 3);
    // a and b pay together, with change to c: one owner to anyone watching.
    Add(MakeTx({COutPoint(to_a->GetHash(), 0), COutPoint(to_b->GetHash(), 0)},
               {CTxOut(4 * COIN, foreign), CTxOut(90 * CENT, GetScriptForDestination(c))}),
        1);
    Add(MakeTx({}, {CTxOut(1 * COIN, GetScriptForDestination(d))}), 2);
    // Unconfirmed from someone else: not in the address balances.
    Add(MakeTx({}, {CTxOut(6 * COIN, GetScriptForDestination(d))}), 0, true);

    LOCK(wallet().cs_wallet);
    std::set<std::set<std::string>> groups;
    for (const std::set<CTxDestination>& group : wallet().GetAddressGroupings()) groups.insert(Texts(group));
    EXPECT_EQ(groups, (std::set<std::set<std::string>>{Texts({a, b, c}), Texts({d})}));

    std::map<std::string, CAmount> balances;
    for (const auto& [dest, amount] : wallet().GetAddressBalances()) balances.emplace(EncodeDestination(dest), amount);
    const std::map<std::string, CAmount> expected_balances{{EncodeDestination(a), 0},
                                                           {EncodeDestination(b), 0},
                                                           {EncodeDestination(c), 90 * CENT},
                                                           {EncodeDestination(d), 1 * COIN}};
    EXPECT_EQ(balances, expected_balances);
}

// --- Signed sizes ---------------------------------------------------------------------------

TEST_P(ReceiveTest, SignedSizeEstimatesMatchRealSignatures)
{
    const CScript foreign = ForeignScript();
    for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        SCOPED_TRACE(FormatOutputType(type));
        const CScript script = GetScriptForDestination(Receiving(type));
        const CTransactionRef parent = MakeTx({}, {CTxOut(COIN, foreign), CTxOut(2 * COIN, script)});
        Add(parent, 2);
        CMutableTransaction spend;
        spend.vin.emplace_back(COutPoint(parent->GetHash(), 1));
        spend.vout.emplace_back(190 * CENT, foreign);

        LOCK(wallet().cs_wallet);
        const int64_t estimate = CalculateMaximumSignedTxSize(CTransaction(spend), &wallet());
        const int64_t estimate_max = CalculateMaximumSignedTxSize(CTransaction(spend), &wallet(), true);
        EXPECT_EQ(CalculateMaximumSignedTxSize(CTransaction(spend), &wallet(), {parent->vout[1]}), estimate);
        const int input_estimate = CalculateMaximumSignedInputSize(parent->vout[1], &wallet());

        // Sign for real. A real signature is at most as long as the
        // placeholder of the largest size and, ground to a low R, rarely a
        // byte shorter than the ordinary placeholder.
        CMutableTransaction signed_tx = spend;
        {
            LOCK(Keys().cs_KeyStore);
            ASSERT_TRUE(SignSignature(Keys(), script, signed_tx, 0, parent->vout[1].nValue, SIGHASH_ALL));
        }
        const int64_t real = GetVirtualTransactionSize(CTransaction(signed_tx), 0, 0);
        const int64_t real_input = GetVirtualTransactionInputSize(signed_tx.vin[0], 0, 0);
        EXPECT_LE(real, estimate);
        EXPECT_LE(estimate - real, 1);
        EXPECT_LE(estimate, estimate_max);
        EXPECT_LE(estimate_max - estimate, 1);
        EXPECT_LE(real_input, input_estimate);
        EXPECT_LE(input_estimate - real_input, 1);
        EXPECT_GE(CalculateMaximumSignedInputSize(parent->vout[1], &wallet(), true), input_estimate);
    }
}

TEST_P(ReceiveTest, SignedSizeNeedsNoPrivateKey)
{
    // A watched key-hash script whose public key the wallet knows, but not
    // its private key, sizes like one of the wallet's own.
    CKey key;
    key.MakeNewKey(true);
    const CPubKey pubkey = key.GetPubKey();
    const CScript watched = GetScriptForDestination(WitnessV0KeyHash(pubkey));
    {
        LOCK(Keys().cs_KeyStore);
        ASSERT_TRUE(Keys().ImportPubKeys({pubkey.GetID()}, {{pubkey.GetID(), pubkey}}, {}, false, false, 1));
        ASSERT_TRUE(Keys().ImportScriptPubKeys({DestinationAddr(watched)}, true, 1));
    }
    const CScript own = GetScriptForDestination(Receiving());

    LOCK(wallet().cs_wallet);
    ASSERT_EQ(wallet().IsMine(DestinationAddr(watched)), ISMINE_WATCH_ONLY);
    for (const bool use_max_sig : {false, true}) {
        const int own_size = CalculateMaximumSignedInputSize(CTxOut(COIN, own), &wallet(), use_max_sig);
        EXPECT_GT(own_size, 0);
        EXPECT_EQ(CalculateMaximumSignedInputSize(CTxOut(COIN, watched), &wallet(), use_max_sig), own_size);
    }
}

TEST_P(ReceiveTest, SignedSizeOfWhatCannotBeSignedIsMinusOne)
{
    const CScript foreign = ForeignScript();
    const CScript mine = GetScriptForDestination(Receiving());
    const CTransactionRef parent = MakeTx({}, {CTxOut(2 * COIN, mine)});
    Add(parent, 2);
    const auto spending = [&](const COutPoint& prevout) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(prevout);
        mtx.vout.emplace_back(COIN, foreign);
        return CTransaction(mtx);
    };

    LOCK(wallet().cs_wallet);
    ASSERT_GT(CalculateMaximumSignedTxSize(spending(COutPoint(parent->GetHash(), 0)), &wallet()), 0);
    struct Case {
        const char* name;
        int64_t size;
    };
    for (const Case& c : std::vector<Case>{
             {"input of a foreign script", CalculateMaximumSignedInputSize(CTxOut(COIN, foreign), &wallet())},
             {"input of a data carrier", CalculateMaximumSignedInputSize(CTxOut(0, DataScript()), &wallet(), true)},
             {"parent not in the wallet", CalculateMaximumSignedTxSize(spending(COutPoint(GetRandHash(), 0)), &wallet())},
             {"output beyond the parent's", CalculateMaximumSignedTxSize(spending(COutPoint(parent->GetHash(), 1)), &wallet())},
             {"foreign spent output", CalculateMaximumSignedTxSize(spending(COutPoint(parent->GetHash(), 0)), &wallet(),
                                                                   {CTxOut(COIN, foreign)})},
             {"fewer spent outputs than inputs",
              CalculateMaximumSignedTxSize(spending(COutPoint(parent->GetHash(), 0)), &wallet(), std::vector<CTxOut>{})},
         }) {
        EXPECT_EQ(c.size, -1) << c.name;
    }
}

} // namespace
