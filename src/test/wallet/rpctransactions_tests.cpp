// The wallet's history commands and rescan over a wallet on a real chain:
// the JSON of a wallet transaction (block keys or trust, the categories of
// mined and integrating transactions by depth, extension-block receipts,
// spends and peg-outs, the value map without the stored coin secrets),
// gettransaction, the windows of listtransactions, listsinceblock's last
// block, the order of listwallettransactions, and rescanblockchain's ranges,
// its held slot and what it finds.
//
// Records enter the wallet through AddToWallet with the confirmation a test
// chooses; the commands run as the dispatcher runs them, on the only loaded
// wallet.

#include <amount.h>
#include <chain.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <uint256.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <validation.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::MakeCoin;
using wallet_test::RandomOutputId;
using wallet_test::RecordsTest;
using wallet_test::Seed;

using wallet_test::CENT;

std::string AddressText(const CScript& script)
{
    CTxDestination dest;
    EXPECT_TRUE(ExtractDestination(script, dest));
    return EncodeDestination(dest);
}

// The keys of an object, in order, each followed by a blank.
std::string TxKeyList(const UniValue& obj)
{
    std::string keys;
    for (const std::string& key : obj.getKeys()) keys += key + " ";
    return keys;
}

// The txid form of 32 bytes in stored order: the same bytes reversed.
std::string ReversedHex(const std::string& hex)
{
    std::vector<unsigned char> bytes = ParseHex(hex);
    std::reverse(bytes.begin(), bytes.end());
    return HexStr(bytes);
}

class HistoryRpcTest : public RecordsTest
{
protected:
    void SetUp() override
    {
        RecordsTest::SetUp();
        // The commands act on the only loaded wallet.
        ASSERT_TRUE(AddWallet(fixture().SharedWallet()));
    }

    UniValue Call(RPCHelpMan (*builder)(), std::vector<UniValue> args = {})
    {
        util::Ref context;
        JSONRPCRequest request(context);
        request.params = UniValue(UniValue::VARR);
        for (UniValue& arg : args) request.params.push_back(std::move(arg));
        return builder().HandleRequest(request);
    }

    // The JSON-RPC error a call throws.
    UniValue CallError(RPCHelpMan (*builder)(), std::vector<UniValue> args)
    {
        try {
            Call(builder, std::move(args));
        } catch (const UniValue& error) {
            return error;
        }
        ADD_FAILURE() << "the call succeeded";
        return UniValue(UniValue::VOBJ);
    }

    void ExpectError(RPCHelpMan (*builder)(), std::vector<UniValue> args, int code, const std::string& message)
    {
        const UniValue error = CallError(builder, std::move(args));
        EXPECT_EQ(error["code"].getValStr(), std::to_string(code));
        EXPECT_EQ(error["message"].getValStr(), message);
    }

    int TipHeight() { return *fixture().Chain().getHeight(); }
    uint256 BlockHash(int height) { return fixture().Chain().getBlockHash(height); }



    UniValue Details(const CWalletTx& wtx) { return Call(gettransaction, {wtx.GetHash().GetHex()})["details"]; }
};

INSTANTIATE_TEST_SUITE_P(Formats, HistoryRpcTest, ::testing::Values(DatabaseFormat::SQLITE), wallet_test::FormatName);

// --- The JSON of a wallet transaction -------------------------------------------------

TEST_P(HistoryRpcTest, ReceivedCategoryFollowsTheTransactionAndItsDepth)
{
    struct Case {
        const char* name;
        enum { PLAIN, COINBASE, HOGEX } kind;
        int depth;
        const char* category;
    };
    // A coinbase matures at depth 101, a block's integrating transaction at
    // depth 6; the chain is too short for a mature coinbase.
    const Case cases[] = {
        {"unconfirmed receipt", Case::PLAIN, 0, "receive"},
        {"confirmed receipt", Case::PLAIN, 4, "receive"},
        {"coinbase out of the chain", Case::COINBASE, 0, "orphan"},
        {"coinbase at depth 10", Case::COINBASE, 10, "immature"},
        {"integrating tx out of the chain", Case::HOGEX, 0, "orphan"},
        {"integrating tx at depth 5", Case::HOGEX, 5, "immature"},
        {"integrating tx at depth 6", Case::HOGEX, 6, "hogex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CScript script = Receiving();
        const CTransactionRef tx = c.kind == Case::COINBASE ? MakeCoinbase(script, 3 * COIN)
                                                            : MakeTx({}, {CTxOut(3 * COIN, script)}, c.kind == Case::HOGEX);
        const CWalletTx& wtx = Add(tx, c.depth);
        const UniValue details = Details(wtx);
        ASSERT_EQ(details.size(), 1U);
        EXPECT_EQ(details[0]["category"].get_str(), c.category);
        EXPECT_EQ(details[0]["address"].get_str(), AddressText(script));
        EXPECT_EQ(details[0]["vout"].get_int(), 0);
        EXPECT_EQ(details[0]["amount"].getValStr(), "3.00000000");

        const UniValue tx_json = Call(gettransaction, {wtx.GetHash().GetHex()});
        EXPECT_EQ(tx_json["generated"].isTrue(), c.kind == Case::COINBASE);
        EXPECT_EQ(tx_json["confirmations"].get_int(), c.depth);
    }
}

TEST_P(HistoryRpcTest, TransactionKeysInOrderWithoutStoredCoinSecrets)
{
    const CScript script = Receiving("salary");
    CWalletTx& confirmed = Add(MakeTx({}, {CTxOut(2 * COIN, script)}), 2);
    confirmed.mapValue["to"] = "Bob";
    confirmed.mapValue["comment"] = "rent";
    // Loading takes this entry out of the map; a reply must not carry it even
    // when it is there.
    confirmed.mapValue["zode_info"] = "00ff";

    const UniValue json = Call(gettransaction, {confirmed.GetHash().GetHex()});
    EXPECT_EQ(TxKeyList(json), "amount confirmations blockhash blockheight blockindex blocktime txid walletconflicts time "
                          "timereceived bip125-replaceable comment to details hex ");
    EXPECT_EQ(json["amount"].getValStr(), "2.00000000");
    EXPECT_EQ(json["blockhash"].get_str(), BlockHash(TipHeight() - 1).GetHex());
    EXPECT_EQ(json["blockheight"].get_int(), TipHeight() - 1);
    EXPECT_EQ(json["bip125-replaceable"].get_str(), "no");
    EXPECT_EQ(json["comment"].get_str(), "rent");
    EXPECT_EQ(json["details"][0]["label"].get_str(), "salary");
    // The details carry none of the transaction-wide keys.
    EXPECT_EQ(TxKeyList(json["details"][0]), "address category amount label vout ");

    // Long entries repeat the transaction keys, the value map last.
    const UniValue listed = Call(listtransactions);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(TxKeyList(listed[0]), "address category amount label vout confirmations blockhash blockheight blockindex "
                               "blocktime txid walletconflicts time timereceived bip125-replaceable comment to ");

    // Unconfirmed: trust in place of the block keys.
    const CWalletTx& pending = Add(MakeTx({}, {CTxOut(COIN, script)}), 0);
    const UniValue pending_json = Call(gettransaction, {pending.GetHash().GetHex()});
    EXPECT_EQ(TxKeyList(pending_json),
              "amount confirmations trusted txid walletconflicts time timereceived bip125-replaceable details hex ");
    EXPECT_FALSE(pending_json["trusted"].get_bool());
}

TEST_P(HistoryRpcTest, ExtensionBlockReceiptsAndSpends)
{
    // A coin received in a block for which the wallet holds no transaction:
    // the record's id is the output id's bytes, shown reversed as a txid.
    const mw::Coin coin = MakeCoin(5, 2 * COIN);
    LoadCoin(coin);
    const CWalletTx& received = Add(MakeTransactionRef(), 1, ZODE::WalletTxInfo(coin));
    const std::string id_hex = coin.output_id.ToHex();

    const UniValue json = Call(gettransaction, {received.GetHash().GetHex()});
    EXPECT_EQ(json["amount"].getValStr(), "2.00000000");
    EXPECT_EQ(json["txid"].get_str(), ReversedHex(id_hex));
    // The coin's amount in mottlins, an integer, beside the coins above.
    EXPECT_EQ(json["partial_zode"].write(),
              "{\"received\":{\"output_id\":\"" + id_hex + "\",\"amount\":200000000}}");
    // Listed once, as the receipt of that output.
    const UniValue details = json["details"];
    ASSERT_EQ(details.size(), 1U);
    EXPECT_EQ(details[0]["category"].get_str(), "receive");
    EXPECT_EQ(details[0]["amount"].getValStr(), "2.00000000");
    EXPECT_EQ(details[0]["zode_out"].get_str(), id_hex);

    // Its history line names the output in stored order.
    const UniValue records = Call(listwallettransactions);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]["zode_out"].get_str(), id_hex);
    EXPECT_TRUE(records[0]["vout"].isNull());
    EXPECT_EQ(records[0]["txid"].get_str(), received.GetHash().GetHex());
    EXPECT_EQ(records[0]["partial_zode"].write(), json["partial_zode"].write());

    // A spend of a wallet coin by a transaction the wallet does not hold.
    const mw::Hash spent_id = RandomOutputId();
    const CWalletTx& spent = Add(MakeTransactionRef(), 1, ZODE::WalletTxInfo(spent_id));
    const UniValue spent_json = Call(gettransaction, {spent.GetHash().GetHex()});
    EXPECT_EQ(spent_json["partial_zode"].write(), "{\"spent\":{\"output_id\":\"" + spent_id.ToHex() + "\"}}");
}

TEST_P(HistoryRpcTest, PegOutsHaveNoOutputOfTheirOwn)
{
    zode_test::SeedKeychain seed(Seed(40));
    const zode_test::ZodeTx pegin =
        zode_test::MakePegIn({OwnCoin(10 * COIN)}, 6 * COIN, CENT, seed, ChangeScript());
    ASSERT_EQ(pegin.coins.size(), 1U);
    const mw::Coin own_coin = pegin.coins[0];
    LoadCoin(own_coin);
    Add(pegin.tx, 0);

    const CAmount pegout_amount = own_coin.amount - CENT;
    const CScript foreign = ForeignScript();
    const zode_test::ZodeTx to_other = zode_test::MakePegOut({own_coin}, foreign, pegout_amount, CENT, seed);
    const UniValue sent = Details(Add(to_other.tx, 0));
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(TxKeyList(sent[0]), "address category amount fee abandoned ");
    EXPECT_EQ(sent[0]["address"].get_str(), AddressText(foreign));
    EXPECT_EQ(sent[0]["amount"].getValStr(), ValueFromAmount(-pegout_amount).getValStr());
    EXPECT_EQ(sent[0]["fee"].getValStr(), "-0.01000000");

    // Paid to the wallet's own address it is received too, under the
    // all-zero output id.
    const CScript receive = Receiving();
    const zode_test::ZodeTx to_self = zode_test::MakePegOut({own_coin}, receive, pegout_amount, CENT, seed);
    const UniValue self = Details(Add(to_self.tx, 0));
    bool found_receipt = false;
    for (const UniValue& entry : self.getValues()) {
        EXPECT_TRUE(entry["vout"].isNull());
        if (entry["category"].get_str() != "receive") continue;
        found_receipt = true;
        EXPECT_EQ(entry["zode_out"].get_str(), std::string(64, '0'));
        EXPECT_EQ(entry["address"].get_str(), AddressText(receive));
    }
    EXPECT_TRUE(found_receipt);
}

// --- gettransaction --------------------------------------------------------------------

TEST_P(HistoryRpcTest, GetTransactionAmountsAndErrors)
{
    const zode_test::TransparentCoin coin = OwnCoin(5 * COIN);
    // Pays 3 to someone else and 1.99 back; 0.01 fee.
    const CTransactionRef payment =
        MakeTx({coin.outpoint}, {CTxOut(3 * COIN, ForeignScript()), CTxOut(2 * COIN - CENT, ChangeScript())});
    const CWalletTx& wtx = Add(payment, 1);
    const UniValue json = Call(gettransaction, {wtx.GetHash().GetHex(), UniValue(), true});
    EXPECT_EQ(json["amount"].getValStr(), "-3.00000000");
    EXPECT_EQ(json["fee"].getValStr(), "-0.01000000");
    EXPECT_EQ(json["decoded"]["txid"].get_str(), payment->GetHash().GetHex());
    const UniValue plain = Call(gettransaction, {wtx.GetHash().GetHex()});
    EXPECT_TRUE(plain["decoded"].isNull());

    const std::string short_id(63, 'a');
    const std::string bad_hex = std::string(63, 'a') + "g";
    struct Case {
        std::string txid;
        int code;
        std::string message;
    } cases[] = {
        {short_id, RPC_INVALID_PARAMETER, "txid must be of length 64 (not 63, for '" + short_id + "')"},
        {bad_hex, RPC_INVALID_PARAMETER, "txid must be hexadecimal string (not '" + bad_hex + "')"},
        {GetRandHash().GetHex(), RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.txid);
        ExpectError(gettransaction, {c.txid}, c.code, c.message);
        ExpectError(listwallettransactions, {c.txid}, c.code, c.message);
    }
}

// --- listtransactions --------------------------------------------------------------------

TEST_P(HistoryRpcTest, ListTransactionsWindowsAndOrder)
{
    const CScript labelled = Receiving("lab");
    for (int depth : {5, 4, 3}) Add(MakeTx({}, {CTxOut(depth * COIN, labelled)}), depth);
    // Two payments out and one receipt in one transaction, newest.
    const zode_test::TransparentCoin coin = OwnCoin(10 * COIN);
    const CScript other = Receiving("other");
    const CTransactionRef mixed = MakeTx(
        {coin.outpoint}, {CTxOut(COIN, ForeignScript()), CTxOut(2 * COIN, ForeignScript()), CTxOut(3 * COIN, other)});
    Add(mixed, 0);

    const UniValue all = Call(listtransactions, {"*", 1000});
    // The coin's own receipt, the three receipts, then the mixed transaction:
    // its sends come after its receipts, in reverse.
    std::vector<std::string> seen;
    for (const UniValue& entry : all.getValues()) {
        seen.push_back(entry["category"].get_str() + ":" + entry["amount"].getValStr());
    }
    const std::vector<std::string> expected_tail = {"receive:3.00000000", "send:-3.00000000", "send:-2.00000000",
                                                    "send:-1.00000000"};
    ASSERT_GE(seen.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()), expected_tail);
    const int n = static_cast<int>(all.size());

    struct Case {
        const char* name;
        std::vector<UniValue> args;
        int first; // index into `all`
        int count;
    };
    const Case cases[] = {
        {"default window", {}, std::max(0, n - 10), std::min(n, 10)},
        {"count 2 skip 1", {"*", 2, 1}, n - 3, 2},
        {"count 0", {"*", 0}, 0, 0},
        {"skip past the end", {"*", 10, n + 5}, 0, 0},
        {"everything but the newest", {"*", INT_MAX, 1}, 0, n - 1},
        {"null label as no filter", {UniValue(), 3}, n - 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UniValue window = Call(listtransactions, c.args);
        ASSERT_EQ(static_cast<int>(window.size()), c.count);
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(window[i].write(), all[c.first + i].write());
    }

    // A label keeps only the receipts to it: no sends.
    const UniValue lab = Call(listtransactions, {"lab"});
    ASSERT_EQ(lab.size(), 3U);
    for (const UniValue& entry : lab.getValues()) {
        EXPECT_EQ(entry["category"].get_str(), "receive");
        EXPECT_EQ(entry["label"].get_str(), "lab");
    }
    EXPECT_EQ(Call(listtransactions, {"nobody"}).size(), 0U);
}

TEST_P(HistoryRpcTest, ListTransactionsArgumentErrors)
{
    struct Case {
        const char* name;
        std::vector<UniValue> args;
        std::string message;
    };
    const Case cases[] = {
        {"empty label", {""}, "Label argument must be a valid label name or \"*\"."},
        {"negative count", {"*", -1}, "Negative count"},
        {"negative skip", {"*", 1, -1}, "Negative from"},
        {"both negative", {"*", -1, -1}, "Negative count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError(listtransactions, c.args, RPC_INVALID_PARAMETER, c.message);
    }
}

// --- listsinceblock ------------------------------------------------------------------------

TEST_P(HistoryRpcTest, ListSinceBlockLastBlockAndDepth)
{
    const CScript script = Receiving();
    Add(MakeTx({}, {CTxOut(COIN, script)}), 3);
    const CWalletTx& pending = Add(MakeTx({}, {CTxOut(2 * COIN, script)}), 0);
    const int tip = TipHeight();

    const UniValue everything = Call(listsinceblock);
    EXPECT_EQ(everything["transactions"].size(), 2U);
    EXPECT_EQ(everything["removed"].size(), 0U);
    EXPECT_EQ(everything["lastblock"].get_str(), BlockHash(tip).GetHex());

    // Since the tip: only what no block holds yet.
    const UniValue since_tip = Call(listsinceblock, {BlockHash(tip).GetHex()});
    ASSERT_EQ(since_tip["transactions"].size(), 1U);
    EXPECT_EQ(since_tip["transactions"][0]["txid"].get_str(), pending.GetHash().GetHex());
    // Since the block below the old transaction's: that one too.
    EXPECT_EQ(Call(listsinceblock, {BlockHash(tip - 3).GetHex()})["transactions"].size(), 2U);
    EXPECT_EQ(Call(listsinceblock, {BlockHash(tip - 2).GetHex()})["transactions"].size(), 1U);

    EXPECT_EQ(Call(listsinceblock, {"", 6})["lastblock"].get_str(), BlockHash(tip - 5).GetHex());
    EXPECT_EQ(Call(listsinceblock, {"", tip + 50})["lastblock"].get_str(), BlockHash(0).GetHex());
    EXPECT_FALSE(Call(listsinceblock, {"", 1, false, false}).exists("removed"));

    ExpectError(listsinceblock, {GetRandHash().GetHex()}, RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
    ExpectError(listsinceblock, {"", 0}, RPC_INVALID_PARAMETER, "Invalid parameter");
    // The block hash is checked before the target.
    ExpectError(listsinceblock, {"zz", 0}, RPC_INVALID_PARAMETER, "blockhash must be of length 64 (not 2, for 'zz')");
}

TEST_P(HistoryRpcTest, ListSinceBlockReportsTheDetachedBranch)
{
    const CBlockIndex* fork_parent = fixture().Node().Tip();
    const CScript script = Receiving();
    const uint256 cb1 = fixture().MineTo(script)->vtx[0]->GetHash();
    const std::shared_ptr<const CBlock> detached_tip = fixture().MineTo(script);
    const uint256 cb2 = detached_tip->vtx[0]->GetHash();

    // A longer branch from the fork point takes over.
    const CBlockIndex* prev = fork_parent;
    for (int i = 0; i < 3; ++i) {
        const CBlock block = fixture().Node().MakeBlock(std::vector<CTransactionRef>{}, prev);
        ASSERT_TRUE(fixture().Node().Submit(block).IsValid());
        prev = WITH_LOCK(cs_main, return LookupBlockIndex(block.GetHash()));
        ASSERT_NE(prev, nullptr);
    }
    ASSERT_EQ(prev->GetBlockHash(), fixture().Node().Tip()->GetBlockHash());
    fixture().SyncWithValidationQueue();

    const UniValue since = Call(listsinceblock, {detached_tip->GetHash().GetHex()});
    // The detached blocks' wallet transactions, newest block first, in the
    // long form.
    const UniValue& removed = since["removed"];
    ASSERT_EQ(removed.size(), 2U);
    EXPECT_EQ(removed[0]["txid"].get_str(), cb2.GetHex());
    EXPECT_EQ(removed[1]["txid"].get_str(), cb1.GetHex());
    EXPECT_EQ(removed[0]["category"].get_str(), "orphan");
    EXPECT_EQ(since["lastblock"].get_str(), fixture().Node().Tip()->GetBlockHash().GetHex());
    // Both now lie above the fork point with depth 0: listed again.
    EXPECT_EQ(since["transactions"].size(), 2U);
}

// --- listwallettransactions -----------------------------------------------------------------

TEST_P(HistoryRpcTest, ListWalletTransactionsOrder)
{
    EXPECT_EQ(Call(listwallettransactions).size(), 0U);
    EXPECT_EQ(Call(listwallettransactions, {UniValue()}).size(), 0U);

    // 1001 outputs to the wallet: the index parts sort as text, so output
    // 1000 comes after output 999, and output 1 before output 0.
    const CScript script = Receiving();
    const CTransactionRef wide = MakeTx({}, std::vector<CTxOut>(1001, CTxOut(COIN, script)));
    const CWalletTx& wide_wtx = Add(wide, 2);
    const CWalletTx& pending = Add(MakeTx({}, {CTxOut(COIN, script)}), 0);

    const UniValue records = Call(listwallettransactions);
    ASSERT_EQ(records.size(), 1002U);
    // Not yet in a block: first.
    EXPECT_EQ(records[0]["txid"].get_str(), pending.GetHash().GetHex());
    std::vector<int> vouts;
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["txid"].get_str(), wide_wtx.GetHash().GetHex());
        vouts.push_back(records[i]["vout"].get_int());
    }
    const auto pos = [&](int vout) { return std::find(vouts.begin(), vouts.end(), vout) - vouts.begin(); };
    EXPECT_LT(pos(999), pos(1000));
    EXPECT_LT(pos(1), pos(0));
    // Each record's keys, then its transaction's.
    EXPECT_EQ(records[0]["type"].get_str(), "RecvWithAddress");
    EXPECT_EQ(records[0]["confirmations"].get_int(), 0);

    const UniValue one = Call(listwallettransactions, {pending.GetHash().GetHex()});
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one[0].write(), records[0].write());
}

// --- rescanblockchain ------------------------------------------------------------------------

TEST_P(HistoryRpcTest, RescanRangesAndHeldSlot)
{
    const int tip = TipHeight();
    struct Case {
        const char* name;
        std::vector<UniValue> args;
        std::string message;
    };
    const Case cases[] = {
        {"start above the tip", {tip + 1}, "Invalid start_height"},
        {"negative start", {-1}, "Invalid start_height"},
        {"negative stop", {0, -1}, "Invalid stop_height"},
        {"stop above the tip", {0, tip + 1}, "Invalid stop_height"},
        {"stop below start", {5, 4}, "stop_height must be greater than start_height"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError(rescanblockchain, c.args, RPC_INVALID_PARAMETER, c.message);
    }

    EXPECT_EQ(Call(rescanblockchain).write(), "{\"start_height\":0,\"stop_height\":" + std::to_string(tip) + "}");
    EXPECT_EQ(Call(rescanblockchain, {3, 3}).write(), "{\"start_height\":3,\"stop_height\":3}");
    EXPECT_EQ(Call(rescanblockchain, {tip}).write(),
              "{\"start_height\":" + std::to_string(tip) + ",\"stop_height\":" + std::to_string(tip) + "}");

    {
        // Another rescan holds the slot: refused before the arguments are read.
        WalletRescanReserver reserver(wallet());
        ASSERT_TRUE(reserver.reserve());
        ExpectError(rescanblockchain, {}, RPC_WALLET_ERROR,
                    "Wallet is currently rescanning. Abort existing rescan or wait.");
        ExpectError(rescanblockchain, {tip + 1}, RPC_WALLET_ERROR,
                    "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
    // Every path out released the slot.
    WalletRescanReserver after(wallet());
    EXPECT_TRUE(after.reserve());
}

TEST_P(HistoryRpcTest, RescanFindsPaymentsToKeysAddedLater)
{
    CKey key;
    key.MakeNewKey(true);
    const CScript script = GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
    fixture().MineTo(script);
    fixture().MineBlocks(1);
    SyncTip();
    const int paid_height = TipHeight() - 1;
    const uint256 coinbase_id = [&] {
        CBlock block;
        EXPECT_TRUE(fixture().Chain().findBlock(BlockHash(paid_height), interfaces::FoundBlock().data(block)));
        return block.vtx[0]->GetHash();
    }();
    ASSERT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().mapWallet.count(coinbase_id)), 0U);

    ASSERT_TRUE(Keys().AddKeyPubKey(key, key.GetPubKey()));
    // A range above the payment finds nothing; one that holds it does.
    Call(rescanblockchain, {paid_height + 1});
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().mapWallet.count(coinbase_id)), 0U);
    Call(rescanblockchain, {paid_height, paid_height});
    EXPECT_EQ(WITH_LOCK(wallet().cs_wallet, return wallet().mapWallet.count(coinbase_id)), 1U);
    const UniValue details = Call(gettransaction, {coinbase_id.GetHex()})["details"];
    ASSERT_EQ(details.size(), 1U);
    EXPECT_EQ(details[0]["category"].get_str(), "immature");
}

} // namespace

namespace {

// Every description renders: a malformed result tree would only show when a
// user asks for help.
TEST(HistoryRpcHelp, DescriptionsRender)
{
    for (RPCHelpMan (*builder)() :
         {gettransaction, listsinceblock, listtransactions, listwallettransactions, rescanblockchain}) {
        const RPCHelpMan help = builder();
        SCOPED_TRACE(help.m_name);
        const std::string text = help.ToString();
        EXPECT_EQ(text.rfind(help.m_name, 0), 0U);
        EXPECT_NE(text.find("Examples:"), std::string::npos);
    }
    // The transaction-wide keys close with the replaceability text.
    EXPECT_NE(gettransaction().ToString().find("may be unknown for unconfirmed transactions not in the mempool"),
              std::string::npos);
}

} // namespace
