// The wallet's history lines on a real chain and a wallet file of either
// back end: which lines each kind of transaction gives (receipts, payments,
// payments to self, mined and integrating transactions, watch-only
// receipts, peg-ins, peg-outs, extension-block sends and receipts, mixed
// transactions), the filtered listing, and each line's status, sort key,
// texts and JSON form, including the status update giving up while another
// thread holds the wallet's lock.
//
// Records enter the wallet through AddToWallet with the confirmation a test
// chooses; extension-block coins enter the wallet's coin map as the wallet
// stores them once it has rewound an output.

#include <amount.h>
#include <consensus/consensus.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <random.h>
#include <script/address.h>
#include <script/script.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/timeout.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/txlist.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>
#include <zode/zode_wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::MakeCoin;
using wallet_test::RandomOutputId;
using wallet_test::RecordsTest;
using wallet_test::Seed;

using wallet_test::CENT;

// A 32-byte id of one repeated byte, such as 0xab giving "ab" 32 times in hex. The tests use it
// for a kernel or output the wallet holds nothing for.
mw::Hash FilledHash(uint8_t fill) { return mw::Hash(std::vector<uint8_t>(32, fill)); }

// Goes through the same destination encoding a line's address is compared with. The script must
// have a standard destination: a bare multisig or a data output fails the expectation here, so
// those rows spell out their text instead.
std::string AddressText(const CScript& script)
{
    CTxDestination dest;
    EXPECT_TRUE(ExtractDestination(script, dest));
    return EncodeDestination(dest);
}

// What a test expects of one line.
struct Row {
    // Rows are written as brace lists, so the order of these fields matters; the two trailing
    // fields have defaults and are left out where a line is neither watch-only nor a move between
    // layers.
    WalletTxRecord::Type type;
    std::string address;
    // Signed as the record stores them: debit and fee are zero or negative, credit is zero or
    // positive, so their sum is the line's effect on the balance.
    CAmount debit, credit, fee;
    std::string index; // GetComponentIndex
    bool watch_only{false};
    WalletTxRecord::LayerMove move{WalletTxRecord::LayerMove::None};
};

// Adds tip lookups, watch-only scripts and row comparison to the shared records fixture. Tests
// build transactions, add them at a chosen depth, then compare the lines with the rows they
// expect.
class TxListTest : public RecordsTest
{
protected:
    // Dereferences an optional height, so the chain must already have a tip.
    int TipHeight() { return *fixture().Chain().getHeight(); }
    uint256 TipHash() { return fixture().Chain().getBlockHash(TipHeight()); }
    // FoundBlock().time() asks findBlock to write the block's time into the local variable; the
    // lookup is expected to succeed because the hash comes from the active chain.
    int64_t TipTime()
    {
        int64_t time = 0;
        EXPECT_TRUE(fixture().Chain().findBlock(TipHash(), interfaces::FoundBlock().time(time)));
        return time;
    }

    // The script starts out foreign, so the wallet has no key for it, and adding it to the key
    // store makes it watched but not spendable. The store's own lock must be held while adding.
    CScript WatchOnlyScript()
    {
        const CScript script = ForeignScript();
        LOCK(Keys().cs_KeyStore);
        EXPECT_TRUE(Keys().AddWatchOnly(script));
        return script;
    }


    // Asks the wallet for the coin's address rather than deriving it, so the coin should be loaded
    // first. A coin stored without its address fails the expectation; the extension send below is
    // therefore matched by its "to" text.
    std::string StealthText(const mw::Coin& coin)
    {
        StealthAddress address;
        EXPECT_TRUE(wallet().GetMWWallet()->GetStealthAddress(coin, address));
        return DestinationAddr(address).Encode();
    }


    // Lists one transaction with neither a depth nor a label limit. The lock is held for the
    // listing alone; the returned records still point at the wallet and at wtx, which must outlive
    // them.
    std::vector<WalletTxRecord> Rows(const CWalletTx& wtx, isminefilter filter = ISMINE_ALL)
    {
        LOCK(wallet().cs_wallet);
        return TxList(wallet()).List(wtx, filter, std::nullopt, std::nullopt);
    }

    // Order counts: record i is compared with row i. The size check is an ASSERT, so a mismatch
    // leaves this helper before an index can run past the shorter list, while the calling test
    // goes on to its next case.
    static void ExpectRows(const std::vector<WalletTxRecord>& records, const std::vector<Row>& rows)
    {
        ASSERT_EQ(records.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE("row " + std::to_string(i));
            EXPECT_EQ(records[i].type, rows[i].type);
            EXPECT_EQ(records[i].address, rows[i].address);
            EXPECT_EQ(records[i].debit, rows[i].debit);
            EXPECT_EQ(records[i].credit, rows[i].credit);
            EXPECT_EQ(records[i].fee, rows[i].fee);
            EXPECT_EQ(records[i].GetComponentIndex(), rows[i].index);
            EXPECT_EQ(records[i].involvesWatchAddress, rows[i].watch_only);
            EXPECT_EQ(records[i].layer_move, rows[i].move);
        }
    }
};

// Runs each test below once per wallet file format, with the format's name in the test name.
INSTANTIATE_TEST_SUITE_P(Formats, TxListTest, wallet_test::AllFormats(), wallet_test::FormatName);

// --- Lines of each kind of transparent transaction ---------------------------------

TEST_P(TxListTest, TransparentTransactions)
{
    using R = WalletTxRecord;
    // Two separate receiving addresses, so that a line naming the wrong one of the wallet's own
    // addresses is caught.
    const CScript receive = Receiving();
    const CScript receive2 = Receiving();
    const CScript change = ChangeScript();
    const CScript foreign = ForeignScript();
    const CScript foreign2 = ForeignScript();
    const CScript data = CScript() << OP_RETURN << std::vector<unsigned char>{1, 2, 3};
    const CScript watched = WatchOnlyScript();
    // A watched bare multisig: ours to watch, yet without an address.
    CKey bare_key;
    bare_key.MakeNewKey(true);
    const CScript bare = CScript() << OP_1 << ToByteVector(bare_key.GetPubKey()) << OP_1 << OP_CHECKMULTISIG;
    {
        LOCK(Keys().cs_KeyStore);
        ASSERT_TRUE(Keys().AddWatchOnly(bare));
    }

    // One parent for each of the three spends below (sent, to self, mixed). Each holds 10 coins in
    // output 0, which is where the debits of 10 in the expected rows start from.
    const CTransactionRef parent = MakeTx({}, {CTxOut(10 * COIN, receive)});
    const CTransactionRef parent2 = MakeTx({}, {CTxOut(10 * COIN, receive)});
    const CTransactionRef parent3 = MakeTx({}, {CTxOut(10 * COIN, receive)});
    Add(parent, 3);
    Add(parent2, 3);
    Add(parent3, 3);

    // Output 0 pays someone else and must give no line; the wallet's receipt keeps its real
    // position, so its index is "1" and not "0".
    CWalletTx& received = Add(MakeTx({}, {CTxOut(COIN, foreign), CTxOut(5 * COIN, receive)}), 1);
    // Sent: to two foreign addresses, a data output, an output without a
    // script, with change back. Fee 10 - (3 + 2 + 0.5 + 0.01 + 4) = 0.49.
    CWalletTx& sent = Add(MakeTx({COutPoint(parent->GetHash(), 0)},
                                 {CTxOut(3 * COIN, foreign), CTxOut(2 * COIN, foreign2), CTxOut(COIN / 2, data),
                                  CTxOut(CENT, CScript()), CTxOut(4 * COIN, change)}),
                          0);
    sent.mapValue["to"] = "Bob";
    // To self: 4 to a receiving address, 5.99 change, 0.01 fee.
    CWalletTx& self = Add(MakeTx({COutPoint(parent2->GetHash(), 0)},
                                 {CTxOut(4 * COIN, receive2), CTxOut(599 * CENT, change)}),
                          0);
    // A coinbase at depth 0 is not spendable yet, but the history still shows it with its full
    // credit of 50.
    CWalletTx& generated = Add(MakeCoinbase(receive, 50 * COIN), 0);
    CWalletTx& watch = Add(MakeTx({}, {CTxOut(2 * COIN, watched)}), 1);
    // The script has no address to show, so the line falls back to the "from" text set next and
    // becomes RecvFromOther.
    CWalletTx& from_other = Add(MakeTx({}, {CTxOut(3 * COIN, bare)}), 1);
    from_other.mapValue["from"] = "Alice";
    // One input ours, one not: 10 out of the wallet, nothing back.
    CWalletTx& mixed = Add(MakeTx({COutPoint(parent3->GetHash(), 0), COutPoint(GetRandHash(), 1)},
                                  {CTxOut(12 * COIN, foreign)}),
                           0);
    // Its single output belongs to someone else. The reference is kept so that the full listing
    // can be checked for the absence of this very transaction.
    const CWalletTx& unrelated = Add(MakeTx({}, {CTxOut(COIN, foreign)}), 1);
    (void)unrelated;

    struct Case {
        const char* name;
        // A reference, not a copy: the records point at the wallet transaction itself, and texts
        // such as "to" and "from" set on it above are read when the case is listed.
        const CWalletTx& wtx;
        std::vector<Row> rows;
    };
    // The whole fee sits on the first line of a payment: the four sent lines add up to -5.51 in
    // debits and -0.49 in fee, which is the 6 that left the wallet. A payment to self carries no
    // separate fee: -(10 - 5.99) = -4.01 against a credit of 4 nets the 0.01 paid.
    const std::vector<Case> cases{
        {"received", received, {{R::RecvWithAddress, AddressText(receive), 0, 5 * COIN, 0, "1"}}},
        {"sent",
         sent,
         {{R::SendToAddress, AddressText(foreign), -3 * COIN, 0, -49 * CENT, "0"},
          {R::SendToAddress, AddressText(foreign2), -2 * COIN, 0, 0, "1"},
          {R::SendToAddress, HexStr(data), -COIN / 2, 0, 0, "2"},
          {R::SendToOther, "Bob", -CENT, 0, 0, "3"}}},
        // Named for what it paid, not for its change.
        {"to self", self, {{R::SendToSelf, AddressText(receive2), -(10 * COIN - 599 * CENT), 4 * COIN, 0, "0"}}},
        {"generated, immature", generated, {{R::Generated, AddressText(receive), 0, 50 * COIN, 0, "0"}}},
        {"watch-only", watch, {{R::RecvWithAddress, AddressText(watched), 0, 2 * COIN, 0, "0", true}}},
        {"received from other", from_other, {{R::RecvFromOther, "Alice", 0, 3 * COIN, 0, "0", true}}},
        {"mixed", mixed, {{R::Other, "", -10 * COIN, 0, 0, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRows(Rows(c.wtx), c.rows);
    }

    // A transaction that concerns the wallet only through someone else's
    // outputs is not in the history; ListAll walks mapWallet in id order.
    LOCK(wallet().cs_wallet);
    // The seven cases give ten lines, four of them from the sent transaction, so with the parents'
    // three lines the list must hold 13.
    const std::vector<WalletTxRecord> all = TxList(wallet()).ListAll();
    size_t expected = 3; // the three parents
    for (const Case& c : cases) expected += c.rows.size();
    ASSERT_EQ(all.size(), expected);
    for (size_t i = 1; i < all.size(); ++i) {
        // Equal ids are allowed because lines of one transaction sit next to each other, as the
        // four of the sent one do.
        EXPECT_LE(all[i - 1].m_wtx->GetHash().Compare(all[i].m_wtx->GetHash()), 0);
    }
    for (const WalletTxRecord& record : all) {
        EXPECT_NE(record.m_wtx, &unrelated);
        EXPECT_EQ(record.m_pWallet, &wallet());
    }
}

TEST_P(TxListTest, FilterOnlyCountsCreditAndDebit)
{
    // Under the spendable filter a watch-only receipt nets nothing and its
    // input is foreign: one mixed line of 0.
    const CWalletTx& watch = Add(MakeTx({}, {CTxOut(2 * COIN, WatchOnlyScript())}), 1);
    // The same kind of transaction gives a RecvWithAddress line of 2 coins when listed with
    // ISMINE_ALL, so the filter alone makes the difference here.
    ExpectRows(Rows(watch, ISMINE_SPENDABLE), {{WalletTxRecord::Other, "", 0, 0, 0, ""}});
}

TEST_P(TxListTest, IntegratingTransactionLeavesOwnPegoutsToTheirKernel)
{
    using R = WalletTxRecord;
    const CScript receive = Receiving();
    const CScript receive2 = Receiving();
    // A wallet transaction holding kernel K (found by kernel id).
    zode_test::SeedKeychain seed(Seed(40));
    // Of these 10 coins, 6 are pegged in and the rest goes back as change; what matters to this
    // test is that the resulting transaction, once added, puts its kernel into the wallet.
    const zode_test::TransparentCoin coin = OwnCoin(10 * COIN);
    const zode_test::ZodeTx pegin = zode_test::MakePegIn({coin}, 6 * COIN, CENT, seed, ChangeScript());
    LoadCoin(pegin.coins[0]);
    Add(pegin.tx, 0);
    // The peg-in's kernel serves as the known one; the id 0x77 repeated, used below, belongs to no
    // transaction added here.
    const mw::Hash own_kernel = *pegin.tx->zode_tx.GetKernelIDs().begin();

    // The trailing true makes this an integrating transaction, the same flag the maturity cases
    // use further down.
    CWalletTx& hogex = Add(MakeTx({}, {CTxOut(COIN, receive), CTxOut(2 * COIN, receive2)}, true), 1);
    // Entry i tells which kernel's peg-out became output i. Output 0 belongs to the kernel the
    // wallet holds, so its line is left to that kernel's own transaction and would otherwise be
    // counted twice. Output 1 comes from an unknown kernel and is listed here as an ordinary
    // receipt.
    hogex.pegout_indices = {{own_kernel, 0}, {FilledHash(0x77), 0}};
    ExpectRows(Rows(hogex), {{R::RecvWithAddress, AddressText(receive2), 0, 2 * COIN, 0, "1"}});
}

// --- The extension block ------------------------------------------------------------

TEST_P(TxListTest, ExtensionBlockTransactions)
{
    using R = WalletTxRecord;
    zode_test::SeedKeychain seed(Seed(40));
    const CScript receive = Receiving();
    const CScript foreign = ForeignScript();

    // Peg-in of 6 to the wallet's own extension-block output (5.99 after the
    // kernel fee), 4 back as change: a payment to self, named a peg-in and
    // for the output it paid, in which the peg-in output never shows.
    const CScript change = ChangeScript();
    // Figures for the row below: debit -6, credit 5.99 and fee 0, so the line nets the 0.01 kernel
    // fee. The 4 coins of change never enter the line.
    const zode_test::ZodeTx pegin_self = zode_test::MakePegIn({OwnCoin(10 * COIN)}, 6 * COIN, CENT, seed, change);
    ASSERT_EQ(pegin_self.coins.size(), 1U);
    const mw::Coin own_coin = pegin_self.coins[0];
    // Must be in the coin map before the listing: that is where the wallet learns the amount and
    // address of an extension-block output.
    LoadCoin(own_coin);
    const CWalletTx& wtx_pegin_self = Add(pegin_self.tx, 0);

    // Peg-in to someone else's extension-block output: the wallet knows the
    // coin it built, recipient's address included.
    const zode_test::ZodeTx pegin_other =
        zode_test::MakePegIn({OwnCoin(10 * COIN)}, 6 * COIN, CENT, seed, ChangeScript());
    // Works on a copy, because pegin_other.coins[0] is used again below as the input of a peg-out
    // and needs its original data for building that transaction.
    mw::Coin foreign_coin = pegin_other.coins[0];
    // Without a known address index the coin no longer counts as the wallet's own, while the
    // address stored in it can still be shown.
    foreign_coin.address_index = mw::UNKNOWN_INDEX;
    LoadCoin(foreign_coin);
    const CWalletTx& wtx_pegin_other = Add(pegin_other.tx, 0);

    // An extension-block coin received in a block the wallet holds no
    // transaction for.
    const mw::Coin received_coin = MakeCoin(5, 2 * COIN);
    LoadCoin(received_coin);
    // The transaction itself is empty; the coin in the WalletTxInfo is what ties this record to
    // the output, so the line has to be built from that coin.
    const CWalletTx& wtx_received = Add(MakeTransactionRef(), 1, ZODE::WalletTxInfo(received_coin));

    // A send inside the extension block from the wallet's coin to someone
    // else, change back to the wallet; the recipient's coin is known without
    // its address, so the line names the recipient from the metadata.
    StealthAddress their_address = zode_test::SeedKeychain(Seed(90)).GetAddress(3);
    // The own coin holds 5.99: 2 go to the recipient, 0.01 is the fee and 3.98 return as change.
    // The row shows -2 and -0.01 and leaves the change out.
    const zode_test::ZodeTx send = zode_test::MakeSend({own_coin}, their_address, 2 * COIN, CENT, seed);
    ASSERT_EQ(send.coins.size(), 1U); // the change: the seed's
    LoadCoin(send.coins[0]);
    mw::Coin their_coin;
    // The transaction has the change output and the recipient's. Skipping the change's id leaves
    // the recipient's, whose coin is then made up with the amount sent and no known index.
    for (const mw::Hash& id : send.tx->zode_tx.GetOutputIDs()) {
        if (id != send.coins[0].output_id) their_coin = MakeCoin(mw::UNKNOWN_INDEX, 2 * COIN, id);
    }
    LoadCoin(their_coin);
    CWalletTx& wtx_send = Add(send.tx, 0);
    wtx_send.mapValue["to"] = "Carol";

    // Peg-outs from the wallet's coin: to someone else, then to the wallet
    // (the whole coin less the fee, no change).
    const CAmount pegout_amount = own_coin.amount - CENT;
    // The send above and both peg-outs spend the same own_coin. Each row is still worked out from
    // its own transaction, so each shows that coin's full debit.
    const zode_test::ZodeTx pegout_other = zode_test::MakePegOut({own_coin}, foreign, pegout_amount, CENT, seed);
    const mw::Hash other_kernel = *pegout_other.tx->zode_tx.GetKernelIDs().begin();
    const CWalletTx& wtx_pegout_other = Add(pegout_other.tx, 0);
    const zode_test::ZodeTx pegout_self = zode_test::MakePegOut({own_coin}, receive, pegout_amount, CENT, seed);
    const mw::Hash self_kernel = *pegout_self.tx->zode_tx.GetKernelIDs().begin();
    const CWalletTx& wtx_pegout_self = Add(pegout_self.tx, 0);
    // A peg-out to the wallet from coins that are not its own.
    const zode_test::ZodeTx pegout_in = zode_test::MakePegOut({pegin_other.coins[0]}, receive,
                                                              pegin_other.coins[0].amount - CENT, CENT, seed);
    // Peg-out lines are named by kernel id and position, so the id is kept to spell out the
    // expected index with position 0.
    const mw::Hash in_kernel = *pegout_in.tx->zode_tx.GetKernelIDs().begin();
    // The input is the coin loaded above without a known index, so it counts as foreign: no debit
    // and no fee, just a receipt of 5.98.
    const CWalletTx& wtx_pegout_in = Add(pegout_in.tx, 0);

    struct Case {
        const char* name;
        const CWalletTx& wtx;
        std::vector<Row> rows;
    };
    // The layer move is set on the two payments to self alone. A peg-in or peg-out that pays
    // someone else, and a peg-out received, are plain payments or receipts with the move left at
    // None.
    const std::vector<Case> cases{
        {"peg-in to self",
         wtx_pegin_self,
         {{R::SendToSelf, StealthText(own_coin), -6 * COIN, own_coin.amount, 0,
           "ZODE Output (" + own_coin.output_id.ToHex() + ")", false, R::LayerMove::PegIn}}},
        {"peg-in to other",
         wtx_pegin_other,
         {{R::SendToAddress, StealthText(foreign_coin), -foreign_coin.amount, 0, -CENT,
           "ZODE Output (" + foreign_coin.output_id.ToHex() + ")"}}},
        {"extension receipt",
         wtx_received,
         {{R::RecvWithAddress, StealthText(received_coin), 0, 2 * COIN,
           0, "ZODE Output (" + received_coin.output_id.ToHex() + ")"}}},
        {"extension send",
         wtx_send,
         {{R::SendToOther, "Carol", -2 * COIN, 0, -CENT, "ZODE Output (" + their_coin.output_id.ToHex() + ")"}}},
        {"peg-out to other",
         wtx_pegout_other,
         {{R::SendToAddress, AddressText(foreign), -pegout_amount, 0, -CENT, "Pegout (" + other_kernel.ToHex() + ":0)"}}},
        // The peg-out comes back: the line costs the fee alone.
        {"peg-out to self",
         wtx_pegout_self,
         {{R::SendToSelf, AddressText(receive), -own_coin.amount, pegout_amount, 0, "Pegout (" + self_kernel.ToHex() + ":0)",
           false, R::LayerMove::PegOut}}},
        {"peg-out received",
         wtx_pegout_in,
         {{R::RecvWithAddress, AddressText(receive), 0, pegin_other.coins[0].amount - CENT, 0,
           "Pegout (" + in_kernel.ToHex() + ":0)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRows(Rows(c.wtx), c.rows);
    }
}

// --- The filtered listing -----------------------------------------------------------

TEST_P(TxListTest, FilteredListing)
{
    const CScript labelled = Receiving("savings");
    const CScript unlabelled = Receiving();
    const CScript change = ChangeScript(); // no address-book entry
    const CTransactionRef parent = MakeTx({}, {CTxOut(10 * COIN, labelled)});
    Add(parent, 3);
    // One transaction with a labelled, an unlabelled and a change output, so a label filter has to
    // choose between lines of the same transaction, and not between whole transactions.
    const CWalletTx& deep = Add(MakeTx({}, {CTxOut(COIN, labelled), CTxOut(COIN, unlabelled), CTxOut(COIN, change)}), 3);
    const CWalletTx& shallow = Add(MakeTx({}, {CTxOut(COIN, labelled)}), 1);
    const CWalletTx& payment =
        Add(MakeTx({COutPoint(parent->GetHash(), 0)}, {CTxOut(9 * COIN, ForeignScript())}), 0);

    // Reduces a listing to its component indexes, which is enough to tell the lines of one
    // transaction apart.
    const auto indexes = [&](const CWalletTx& wtx, std::optional<int> depth, std::optional<std::string> label) {
        LOCK(wallet().cs_wallet);
        std::vector<std::string> out;
        for (const WalletTxRecord& r : TxList(wallet()).List(wtx, ISMINE_ALL, depth, label)) {
            out.push_back(r.GetComponentIndex());
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(indexes(deep, std::nullopt, std::nullopt), (V{"0", "1", "2"}));
    EXPECT_EQ(indexes(deep, std::nullopt, std::string("savings")), (V{"0"}));
    // "" keeps receipts on addresses labelled "" and on addresses without
    // an entry (change).
    EXPECT_EQ(indexes(deep, std::nullopt, std::string("")), (V{"1", "2"}));
    // The depth is an inclusive minimum: a transaction 3 deep passes 3 and fails 4.
    EXPECT_EQ(indexes(deep, 3, std::nullopt), (V{"0", "1", "2"}));
    EXPECT_EQ(indexes(deep, 4, std::nullopt), V{});
    // Both limits must hold: the label matches here, but a depth of 1 is below 2.
    EXPECT_EQ(indexes(shallow, 2, std::string("savings")), V{});
    EXPECT_EQ(indexes(shallow, 1, std::string("savings")), (V{"0"}));
    // Payments: kept whatever the depth, dropped by any label.
    EXPECT_EQ(indexes(payment, 100, std::nullopt), (V{"0"}));
    EXPECT_EQ(indexes(payment, std::nullopt, std::string("")), V{});
}

// --- Status, sort key, texts and JSON ------------------------------------------------

TEST_P(TxListTest, SortKeys)
{
    const CScript receive = Receiving();
    CWalletTx& wtx = Add(MakeTx({}, {CTxOut(COIN, ForeignScript()), CTxOut(COIN, receive)}), 1);
    // Depth 2 puts the coinbase one block below the tip, hence the TipHeight() - 1 in its expected
    // key.
    CWalletTx& coinbase = Add(MakeCoinbase(receive, 50 * COIN), 2);
    const uint256 tip = TipHash();
    LOCK(wallet().cs_wallet);
    // Fixed receive times make the third part of the key predictable; 42 also shows that short
    // times are padded to ten digits.
    wtx.nTimeReceived = 1700000000;
    coinbase.nTimeReceived = 42;

    std::vector<uint8_t> counting(32);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    const mw::Hash id(counting);
    const std::string id_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    struct Case {
        const char* name;
        WalletTxRecord record;
        CWalletTx::Confirmation confirm;
        std::string key;
    };
    // The height of 12 is made up: the key must take the height from the transaction's
    // confirmation and not from the real chain.
    const CWalletTx::Confirmation in_block(CWalletTx::CONFIRMED, 12, wtx.m_confirm.hashBlock, 1);
    // A key reads height, coinbase flag, receive time, component. The component starts with 0 for
    // a plain output, 1 for an extension-block output and 2 for a peg-out. Output numbers and
    // peg-out positions are padded to at least three digits: 1 gives "0001", while 1234 gives
    // "01234". An unconfirmed transaction takes the largest 32-bit height, 2147483647, and so
    // sorts after those in blocks.
    const std::vector<Case> cases{
        {"output 1 in a block", WalletTxRecord(&wallet(), &wtx, COutPoint(wtx.GetHash(), 1)), in_block,
         "0000000012-0-1700000000-0001"},
        {"output 1234", WalletTxRecord(&wallet(), &wtx, COutPoint(wtx.GetHash(), 1234)), in_block,
         "0000000012-0-1700000000-01234"},
        {"no index", WalletTxRecord(&wallet(), &wtx), in_block, "0000000012-0-1700000000-0000"},
        {"unconfirmed", WalletTxRecord(&wallet(), &wtx, COutPoint(wtx.GetHash(), 1)), {},
         "2147483647-0-1700000000-0001"},
        {"conflicted keeps its height",
         WalletTxRecord(&wallet(), &wtx, COutPoint(wtx.GetHash(), 1)),
         {CWalletTx::CONFLICTED, 7, tip, 0},
         "0000000007-0-1700000000-0001"},
        {"extension-block output", WalletTxRecord(&wallet(), &wtx, OutputIndex(id)), in_block,
         "0000000012-0-1700000000-1" + id_hex},
        {"peg-out at position 2", WalletTxRecord(&wallet(), &wtx, PegoutIndex{id, 2}), in_block,
         "0000000012-0-1700000000-2" + id_hex + "002"},
    };
    const CWalletTx::Confirmation kept = wtx.m_confirm;
    // Copies the case because the update writes into its record. Each record starts without a
    // block hash, so its first update always computes a key.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // The records share one wallet transaction, so its confirmation is swapped before each
        // update and put back after the loop.
        wtx.m_confirm = c.confirm;
        ASSERT_TRUE(c.record.UpdateStatusIfNeeded(tip));
        EXPECT_EQ(c.record.status.sortKey, c.key);
    }
    wtx.m_confirm = kept;

    WalletTxRecord generated(&wallet(), &coinbase, COutPoint(coinbase.GetHash(), 0));
    ASSERT_TRUE(generated.UpdateStatusIfNeeded(tip));
    // Pads the height to ten digits by hand: with a tip at 200 the key begins "0000000199-1-", the
    // 1 marking a coinbase.
    EXPECT_EQ(generated.status.sortKey,
              std::string(10 - std::to_string(TipHeight() - 1).size(), '0') + std::to_string(TipHeight() - 1) +
                  "-1-0000000042-0000");
}

TEST_P(TxListTest, StatusByDepthMaturityAndFinality)
{
    const CScript receive = Receiving();
    struct Case {
        const char* name;
        CTransactionRef tx;
        int depth;
        bool abandon;
        bool conflict;
        WalletTxStatus::Status status;
        // Negative for a conflict: a conflicting block at the tip gives -1.
        int64_t shown_depth;
        // -7 is the value planted before the update, so it means the update left this field alone;
        // 0 means the update wrote that nothing remains to mature.
        int matures_in;
        bool counts;
    };
    // The cases sit on both sides of the limits. Depth 5 is still Confirming and 6 is Confirmed. A
    // coinbase at depth 1 has COINBASE_MATURITY blocks to go. An integrating transaction matures
    // at depth 6, so at depth 2 it has 4 to go.
    const std::vector<Case> cases{
        {"unconfirmed", MakeTx({}, {CTxOut(COIN, receive)}), 0, false, false, WalletTxStatus::Unconfirmed, 0, -7, false},
        {"abandoned", MakeTx({}, {CTxOut(COIN, receive)}), 0, true, false, WalletTxStatus::Abandoned, 0, -7, false},
        {"conflicted", MakeTx({}, {CTxOut(COIN, receive)}), 0, false, true, WalletTxStatus::Conflicted, -1, -7, false},
        {"depth 1", MakeTx({}, {CTxOut(COIN, receive)}), 1, false, false, WalletTxStatus::Confirming, 1, 0, true},
        {"depth 5", MakeTx({}, {CTxOut(COIN, receive)}), 5, false, false, WalletTxStatus::Confirming, 5, 0, true},
        {"depth 6", MakeTx({}, {CTxOut(COIN, receive)}), 6, false, false, WalletTxStatus::Confirmed, 6, 0, true},
        // Generated and not in the main chain: its old matures_in stays.
        {"generated at depth 0", MakeCoinbase(receive, COIN), 0, false, false, WalletTxStatus::NotAccepted, 0, -7,
         false},
        {"generated at depth 1", MakeCoinbase(receive, COIN), 1, false, false, WalletTxStatus::Immature, 1,
         COINBASE_MATURITY, false},
        {"integrating at depth 2", MakeTx({}, {CTxOut(COIN, receive)}, true), 2, false, false,
         WalletTxStatus::Immature, 2, 4, false},
        {"integrating at depth 6", MakeTx({}, {CTxOut(COIN, receive)}, true), 6, false, false,
         WalletTxStatus::Confirmed, 6, 0, true},
    };
    const uint256 tip = TipHash();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWalletTx& wtx = Add(c.tx, c.depth);
        LOCK(wallet().cs_wallet);
        if (c.abandon) wtx.setAbandoned();
        // Names the tip as the conflicting block, which is what makes the shown depth -1.
        if (c.conflict) wtx.m_confirm = CWalletTx::Confirmation(CWalletTx::CONFLICTED, TipHeight(), tip, 0);
        std::vector<WalletTxRecord> rows = TxList(wallet()).List(wtx, ISMINE_ALL, std::nullopt, std::nullopt);
        ASSERT_EQ(rows.size(), 1U);
        WalletTxRecord& row = rows[0];
        // Planted after listing and before updating, so that an untouched field can be told from
        // one set to 0.
        row.status.matures_in = -7;
        ASSERT_TRUE(row.UpdateStatusIfNeeded(tip));
        EXPECT_EQ(row.status.status, c.status);
        EXPECT_EQ(row.status.depth, c.shown_depth);
        EXPECT_EQ(row.status.matures_in, c.matures_in);
        EXPECT_EQ(row.status.countsForBalance, c.counts);
        EXPECT_EQ(row.status.m_cur_block_hash, tip);
    }
}

TEST_P(TxListTest, LockTimesShowOnlyWhileTheWalletIsUpToDate)
{
    const CScript receive = Receiving();
    const int height = TipHeight();
    const int64_t tip_time = TipTime();
    // 499999999 is a height; 4000000000 a time far ahead; both not final.
    CWalletTx& by_height = Add(MakeTx({}, {CTxOut(COIN, receive)}, false, 499999999), 0);
    // Lock times below 500000000 are block heights and the rest are Unix times, so this value is a
    // date while 499999999 is the highest possible height.
    CWalletTx& by_time = Add(MakeTx({}, {CTxOut(COIN, receive)}, false, 4000000000U), 0);
    const uint256 tip = TipHash();
    struct Case {
        // Seconds between the tip's time and the mocked clock.
        int64_t age;
        WalletTxStatus::Status height_status, time_status;
    };
    // The limit is 90 minutes: with the tip 5399 seconds old the lock time is shown, at 5400 the
    // tip is too old and both transactions are plainly Unconfirmed.
    for (const Case& c : std::vector<Case>{
             {5399, WalletTxStatus::OpenUntilBlock, WalletTxStatus::OpenUntilDate},
             {5400, WalletTxStatus::Unconfirmed, WalletTxStatus::Unconfirmed},
         }) {
        SCOPED_TRACE(c.age);
        SetMockTime(tip_time + c.age);
        LOCK(wallet().cs_wallet);
        WalletTxRecord a(&wallet(), &by_height, COutPoint(by_height.GetHash(), 0));
        WalletTxRecord b(&wallet(), &by_time, COutPoint(by_time.GetHash(), 0));
        // A planted value again: it must survive when the status is not an open one.
        a.status.open_for = b.status.open_for = -1;
        ASSERT_TRUE(a.UpdateStatusIfNeeded(tip));
        ASSERT_TRUE(b.UpdateStatusIfNeeded(tip));
        EXPECT_EQ(a.status.status, c.height_status);
        EXPECT_EQ(b.status.status, c.time_status);
        const bool open = c.age < 5400;
        // For a height the field holds the blocks still to come, so 499999799 at a tip of 200; for
        // a time it holds the lock time itself.
        EXPECT_EQ(a.status.open_for, open ? 499999999 - height : -1);
        EXPECT_EQ(b.status.open_for, open ? 4000000000 : -1);
    }
    // Back to the real clock, since the mocked time is global and would reach later tests.
    SetMockTime(0);
}

TEST_P(TxListTest, UpdatesOnlyWhenNeededAndNeverWaitsForTheLock)
{
    CWalletTx& wtx = Add(MakeTx({}, {CTxOut(COIN, Receiving())}), 1);
    const uint256 tip = TipHash();
    WalletTxRecord row(&wallet(), &wtx, COutPoint(wtx.GetHash(), 0));

    // Another thread holds cs_wallet: the update gives up at once and
    // leaves the status as built.
    std::promise<void> locked, release;
    // The lock has to be held by a different thread: cs_wallet is recursive, so holding it on this
    // thread would not block the update.
    std::thread holder([&] {
        LOCK(wallet().cs_wallet);
        locked.set_value();
        // Waits with a limit, so that the holder ends even if the release never comes.
        release.get_future().wait_for(test::Scaled(std::chrono::seconds(30)));
    });
    // Without this wait the update could run before the holder has the lock, and the test would
    // prove nothing.
    const bool held = locked.get_future().wait_for(test::Scaled(std::chrono::seconds(30))) == std::future_status::ready;
    const bool updated_while_held = held && row.UpdateStatusIfNeeded(tip);
    // Release and join come before the ASSERT: it returns from the test on failure, and destroying
    // a thread that is still joinable ends the program.
    release.set_value();
    holder.join();
    ASSERT_TRUE(held);
    EXPECT_FALSE(updated_while_held);
    // A null block hash marks a status never computed, which is what lets the next call try again
    // with the same tip.
    EXPECT_TRUE(row.status.m_cur_block_hash.IsNull());
    EXPECT_TRUE(row.status.sortKey.empty());

    // Free again: the next call retries and succeeds; a second call with the
    // same block changes nothing unless a holder asks for it.
    EXPECT_TRUE(row.UpdateStatusIfNeeded(tip));
    EXPECT_EQ(row.status.status, WalletTxStatus::Confirming);
    {
        LOCK(wallet().cs_wallet);
        // Changes the transaction behind the record's back; the tip stays the same, so the record
        // cannot notice by itself.
        wtx.setAbandoned();
    }
    EXPECT_FALSE(row.UpdateStatusIfNeeded(tip));
    EXPECT_EQ(row.status.status, WalletTxStatus::Confirming);
    // Asks for one recomputation despite the unchanged block; a successful update clears the flag
    // again.
    row.status.needsUpdate = true;
    EXPECT_TRUE(row.UpdateStatusIfNeeded(tip));
    EXPECT_EQ(row.status.status, WalletTxStatus::Abandoned);
    EXPECT_FALSE(row.status.needsUpdate);
    // A new block recomputes too; the caller holding the lock is no obstacle.
    fixture().MineBlocks(1);
    SyncTip();
    LOCK(wallet().cs_wallet);
    EXPECT_TRUE(row.UpdateStatusIfNeeded(TipHash()));
}

TEST_P(TxListTest, UnknownLastBlockIsAnInternalError)
{
    CWalletTx& wtx = Add(MakeTx({}, {CTxOut(COIN, Receiving())}), 1);
    WalletTxRecord row(&wallet(), &wtx, COutPoint(wtx.GetHash(), 0));
    LOCK(wallet().cs_wallet);
    // Saved because the wallet goes on being used after the test swaps in a block the chain does
    // not know.
    const uint256 kept = wallet().m_last_block_processed;
    wallet().m_last_block_processed = GetRandHash();
    try {
        // Throws before anything is stored in the record; reaching the next line is the failure.
        row.UpdateStatusIfNeeded(wallet().m_last_block_processed);
        ADD_FAILURE() << "no error";
    } catch (const NonFatalCheckError& e) {
        // The error text carries the source file and function of the failed check, so this also
        // proves that it was raised in the update and not deeper down.
        EXPECT_NE(std::string(e.what()).find("wallet/txrecord"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("UpdateStatusIfNeeded"), std::string::npos);
    }
    // Restored outside the try block, so the final update sees a block the chain can find.
    wallet().m_last_block_processed = kept;
    EXPECT_TRUE(row.status.m_cur_block_hash.IsNull());
    // Taken again, the lock was released by the failure.
    EXPECT_TRUE(row.UpdateStatusIfNeeded(kept));
}

TEST_P(TxListTest, TextsOfARecord)
{
    std::vector<uint8_t> counting(32);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    const mw::Hash id(counting);
    const std::string id_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

    // The id's bytes count from 0 to 31, so a reversed or shortened hex text would show.
    const mw::Coin coin = MakeCoin(5, 123456789, id);
    LoadCoin(coin);
    const CWalletTx& received = Add(MakeTransactionRef(), 1, ZODE::WalletTxInfo(coin));
    // Built from an id alone, this info stands for a spent output; built from a coin, as above,
    // for a received one.
    const CWalletTx& spent = Add(MakeTransactionRef(), 1, ZODE::WalletTxInfo(FilledHash(0xab)));
    const CWalletTx& plain = Add(MakeTx({}, {CTxOut(COIN, Receiving())}), 1);

    LOCK(wallet().cs_wallet);
    WalletTxRecord r_received(&wallet(), &received);
    // Both extension-block records wrap an empty transaction, whose own hash could not tell them
    // apart, so the hash comes from the info instead.
    EXPECT_EQ(r_received.GetTxHash(), received.zode_wtx_info->hash);
    // The amount is printed in base units, without a decimal point.
    EXPECT_EQ(r_received.GetTxString(), "ZODE Output(ID=" + id_hex + ", amount=123456789)");
    WalletTxRecord r_spent(&wallet(), &spent);
    std::string ab_hex;
    for (int i = 0; i < 32; ++i) ab_hex += "ab";
    EXPECT_EQ(r_spent.GetTxHash(), spent.zode_wtx_info->hash);
    // The input text ends in a newline and the output text does not; callers that join or compare
    // these texts depend on it.
    EXPECT_EQ(r_spent.GetTxString(), "ZODE Input(ID=" + ab_hex + ")\n");
    WalletTxRecord r_plain(&wallet(), &plain);
    EXPECT_EQ(r_plain.GetTxHash(), plain.tx->GetHash());
    EXPECT_EQ(r_plain.GetTxString(), plain.tx->ToString());
    EXPECT_EQ(r_plain.GetTxTime(), plain.GetTxTime());

    struct Case {
        WalletTxRecord record;
        std::string text;
    };
    // Same transaction throughout: the text follows the kind of index the record was built with,
    // and is empty without one.
    for (const Case& c : std::vector<Case>{
             {WalletTxRecord(&wallet(), &plain), ""},
             {WalletTxRecord(&wallet(), &plain, COutPoint(plain.GetHash(), 7)), "7"},
             {WalletTxRecord(&wallet(), &plain, OutputIndex(id)), "ZODE Output (" + id_hex + ")"},
             {WalletTxRecord(&wallet(), &plain, PegoutIndex{id, 12}), "Pegout (" + id_hex + ":12)"},
         }) {
        EXPECT_EQ(c.record.GetComponentIndex(), c.text);
    }

    const std::vector<std::pair<WalletTxRecord::Type, std::string>> types{
        {WalletTxRecord::Other, "Other"},
        {WalletTxRecord::Generated, "Generated"},
        {WalletTxRecord::SendToAddress, "SendToAddress"},
        {WalletTxRecord::SendToOther, "SendToOther"},
        {WalletTxRecord::RecvWithAddress, "RecvWithAddress"},
        {WalletTxRecord::RecvFromOther, "RecvFromOther"},
        {WalletTxRecord::SendToSelf, "SendToSelf"},
    };
    // A new record for each type; the type is set by hand, so the name cannot depend on the
    // transaction.
    for (const auto& [type, text] : types) {
        WalletTxRecord r(&wallet(), &plain);
        r.type = type;
        EXPECT_EQ(r.GetType(), text);
    }
}

TEST_P(TxListTest, JsonOfARecord)
{
    const CScript labelled = Receiving("savings");
    const CScript watched = WatchOnlyScript();
    CWalletTx& wtx = Add(MakeTx({}, {CTxOut(COIN, labelled)}), 1);
    std::vector<uint8_t> counting(32);
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    const mw::Hash id(counting);
    const std::string id_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

    LOCK(wallet().cs_wallet);
    // Joins the keys in the order they were added, each followed by a space, so one comparison
    // checks which keys are present and in what order.
    const auto keys = [](const UniValue& obj) {
        std::string out;
        for (const std::string& key : obj.getKeys()) out += key + " ";
        return out;
    };

    // The transaction has a single output; index 3 is used because the JSON takes the number from
    // the record without looking the output up.
    WalletTxRecord receipt(&wallet(), &wtx, COutPoint(wtx.GetHash(), 3));
    receipt.type = WalletTxRecord::RecvWithAddress;
    receipt.credit = COIN;
    receipt.address = AddressText(labelled);
    UniValue obj = receipt.ToUniValue();
    EXPECT_EQ(keys(obj), "type amount net label address vout ");
    EXPECT_EQ(find_value(obj, "type").get_str(), "RecvWithAddress");
    // getValStr gives the number's text as written, which checks the eight decimals as well as the
    // value.
    EXPECT_EQ(find_value(obj, "amount").getValStr(), "1.00000000");
    EXPECT_EQ(find_value(obj, "label").get_str(), "savings");
    EXPECT_EQ(find_value(obj, "vout").get_int(), 3);

    // A send: the amount is the debit; fee (negative, as stored) and
    // abandonment follow the index.
    WalletTxRecord send(&wallet(), &wtx, OutputIndex(id));
    send.type = WalletTxRecord::SendToOther;
    send.debit = -COIN;
    send.fee = -CENT;
    obj = send.ToUniValue();
    EXPECT_EQ(keys(obj), "type amount net zode_out fee abandoned ");
    EXPECT_EQ(find_value(obj, "amount").getValStr(), "-1.00000000");
    // The net is credit plus debit plus fee: 0 - 1 - 0.01 = -1.01. A fee added with the wrong sign
    // would give -0.99.
    EXPECT_EQ(find_value(obj, "net").getValStr(), "-1.01000000");
    EXPECT_EQ(find_value(obj, "zode_out").get_str(), id_hex);
    EXPECT_EQ(find_value(obj, "fee").getValStr(), "-0.01000000");
    EXPECT_FALSE(find_value(obj, "abandoned").get_bool());

    // Not a valid destination: the address shows, no label.
    WalletTxRecord peg(&wallet(), &wtx, PegoutIndex{id, 2});
    peg.credit = COIN;
    peg.address = "not an address";
    obj = peg.ToUniValue();
    EXPECT_EQ(keys(obj), "type amount net address pegout ");
    EXPECT_EQ(find_value(obj, "pegout").get_str(), id_hex + ":2");

    // A watched address, no address-book entry.
    WalletTxRecord watch(&wallet(), &wtx);
    watch.credit = COIN;
    watch.address = AddressText(watched);
    obj = watch.ToUniValue();
    EXPECT_EQ(keys(obj), "type amount net involvesWatchonly address ");
    EXPECT_TRUE(find_value(obj, "involvesWatchonly").get_bool());

    // No address at all.
    WalletTxRecord whole(&wallet(), &wtx);
    // The three keys that appear in each of the forms above are also there for a bare record; the
    // address, index and fee keys are left out instead of being written empty.
    EXPECT_EQ(keys(whole.ToUniValue()), "type amount net ");
}

} // namespace
