// The coin commands over a wallet on a real chain: listunspent's selection
// (depths, values, addresses, stop limits), the keys it writes for either
// kind of coin and for wrapped scripts, its argument errors; lockunspent's
// checks (all before any change), listlockunspent's order and forms; and
// bumpfee and psbtbumpfee: their answers, their option and bumper errors,
// and the refusals of a PSBT that would lose extension-block data.
//
// Records enter the wallet through AddToWallet with the confirmation a test
// chooses; the commands run as the dispatcher runs them, on the only loaded
// wallet.

#include <amount.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/Coin.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/standard.h>
#include <sync.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <uint256.h>
#include <util/rbf.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::MakeCoin;
using wallet_test::RecordsTest;
using wallet_test::Seed;

// Goes from an output script to the address text the commands print. A script with no single
// destination is recorded as a failure but doesn't stop the test, so callers pass only scripts
// that pay one address.
std::string Text(const CScript& script)
{
    CTxDestination dest;
    EXPECT_TRUE(ExtractDestination(script, dest));
    return EncodeDestination(dest);
}

// The keys of an object, in order, each followed by a blank.
std::string KeyList(const UniValue& obj)
{
    // Because the keys come in the order they were written and each ends with a blank, comparing
    // this one string checks three things at once: that no key is missing, that none is extra, and
    // that their order holds.
    std::string keys;
    for (const std::string& key : obj.getKeys()) keys += key + " ";
    return keys;
}

// Text that doesn't parse is recorded as a failure along with the text itself, and whatever value
// is left is still returned.
UniValue Json(const std::string& text)
{
    UniValue value;
    EXPECT_TRUE(value.read(text)) << text;
    return value;
}

// Runs wallet commands in-process and turns their outcome into values a test can compare. Call
// gives the plain result, CallError turns either kind of exception into one error object, and
// ExpectError and Listed build on these two.
class CoinsRpcTest : public RecordsTest
{
protected:
    // The base class has to set up first, since the wallet registered here comes from its fixture.
    // A failed ASSERT in SetUp makes gtest skip the test body, so no command runs without a loaded
    // wallet.
    void SetUp() override
    {
        RecordsTest::SetUp();
        // The commands act on the only loaded wallet.
        ASSERT_TRUE(AddWallet(fixture().SharedWallet()));
    }

    // Takes the function that builds a command's description, builds it afresh and hands it the
    // request, so argument type checks run along with the command body. The list becomes the
    // positional parameters; an empty list means that no argument was given.
    UniValue Call(RPCHelpMan (*builder)(), std::vector<UniValue> args = {})
    {
        util::Ref context;
        JSONRPCRequest request(context);
        request.params = UniValue(UniValue::VARR);
        // The arguments can be moved because the vector is this call's own copy. That is also what
        // lets a test pass the same table row to two commands in turn.
        for (UniValue& arg : args) request.params.push_back(std::move(arg));
        return builder().HandleRequest(request);
    }

    // The JSON-RPC error a call throws; a plain exception (reported as -1 by
    // the dispatcher) comes back with code -1 and its text.
    UniValue CallError(RPCHelpMan (*builder)(), std::vector<UniValue> args)
    {
        // RPC errors are thrown as UniValue objects, which don't derive from std::exception, so
        // each kind needs its own handler.
        try {
            Call(builder, std::move(args));
        } catch (const UniValue& error) {
            return error;
        } catch (const std::exception& e) {
            return JSONRPCError(RPC_MISC_ERROR, e.what());
        }
        // A call that succeeds is a failure here. The empty object returned makes the comparisons
        // in ExpectError fail as well, as neither code nor message is found in it.
        ADD_FAILURE() << "the call succeeded";
        return UniValue(UniValue::VOBJ);
    }

    // Compares the code through its printed form and the message in full, so a change of wording
    // in a command breaks the test that expects it.
    void ExpectError(RPCHelpMan (*builder)(), std::vector<UniValue> args, int code, const std::string& message)
    {
        const UniValue error = CallError(builder, std::move(args));
        EXPECT_EQ(error["code"].getValStr(), std::to_string(code));
        EXPECT_EQ(error["message"].getValStr(), message);
    }

    // The txids listunspent returns for these arguments, in order.
    std::vector<std::string> Listed(std::vector<UniValue> args)
    {
        // One txid is collected per listed output, not per transaction, so a transaction with two
        // listed outputs would appear twice. The records made by Coin have a single output, which
        // keeps the two counts equal.
        std::vector<std::string> txids;
        const UniValue listed = Call(listunspent, std::move(args));
        for (const UniValue& entry : listed.getValues()) {
            txids.push_back(entry["txid"].get_str());
        }
        return txids;
    }

    // A coin of `amount` to `script` in a record `depth` deep (0: in the
    // memory pool); its txid.
    std::string Coin(CAmount amount, const CScript& script, int depth)
    {
        // The record has just one output, at index 0, which is why the lock tests pass 0 as vout
        // for these coins and use 1 as an index out of bounds.
        const CWalletTx& wtx = Add(MakeTx({}, {CTxOut(amount, script)}), depth);
        // Depth 0 says only that the record is in no block. Membership of the pool is a separate
        // mark, set here by hand on the stored record since no transaction is really submitted.
        if (depth == 0) wtx.fInMempool = true;
        return wtx.GetHash().GetHex();
    }

    // Builds the array form that lockunspent takes, with one element. The vout is a signed int so
    // that a test can also send a negative index.
    static UniValue LockArg(const std::string& txid, int vout)
    {
        UniValue outputs(UniValue::VARR);
        UniValue o(UniValue::VOBJ);
        o.pushKV("txid", txid);
        o.pushKV("vout", vout);
        outputs.push_back(o);
        return outputs;
    }
};

// Runs each test of this suite once, on an SQLite wallet, with the format's name in the test name.
INSTANTIATE_TEST_SUITE_P(Formats, CoinsRpcTest, ::testing::Values(DatabaseFormat::SQLITE), wallet_test::FormatName);

// --- listunspent ---------------------------------------------------------------------

TEST_P(CoinsRpcTest, ListUnspentSelectsByDepthValueAddressAndLimits)
{
    // Three coins that differ in depth, value and address: 1 coin to a at depth 3, 2 coins to b at
    // depth 5, and 3 coins to a at depth 0. Each filter below can therefore be told by which of
    // them remain.
    const CScript a_script = Receiving("a");
    const CScript b_script = Receiving("b");
    const std::string a3 = Coin(1 * COIN, a_script, 3);
    const std::string b5 = Coin(2 * COIN, b_script, 5);
    const std::string a0 = Coin(3 * COIN, a_script, 0);
    // A foreign output is not listed at all.
    Coin(4 * COIN, ForeignScript(), 4);

    // The walk follows the stored bytes of the txids.
    const auto walk = [](std::vector<std::string> txids) {
        // A txid's hex shows its bytes in reverse, so sorting the text would give another order.
        // Of a text starting 01 and ending 00 and a text starting 00 and ending 02, the first
        // sorts earlier here, because its first stored byte is 00 and the other's is 02.
        std::sort(txids.begin(), txids.end(),
                  [](const std::string& x, const std::string& y) { return uint256S(x) < uint256S(y); });
        return txids;
    };
    // Which of the two comes first depends on their hashes, so the cases that stop after one coin
    // expect confirmed[0] and not a fixed coin.
    const std::vector<std::string> confirmed = walk({a3, b5});
    const std::string a = Text(a_script);
    const std::string b = Text(b_script);

    struct Case {
        const char* name;
        std::vector<UniValue> args;
        std::vector<std::string> expected;
    };
    // Stands for a positional argument left at its default. The order is minconf, maxconf,
    // addresses, include_unsafe, query_options, so reaching the options takes four of these.
    const UniValue null;
    // The bounds are inclusive: a maximumAmount of 1 keeps the coin worth exactly 1, and a
    // minimumSumAmount of 3 is met only once 1 + 2 have been listed. The sum is tested after a
    // coin is taken, so a minimum of 0 still yields one coin. With minconf 5 and maxconf 4, the
    // coin at depth 5 passes the first bound and fails the second.
    const Case cases[] = {
        {"defaults: confirmed only", {}, confirmed},
        {"minconf 0 adds the pool's", {0}, walk({a3, b5, a0})},
        {"minconf 4", {4}, {b5}},
        {"maxconf 4", {1, 4}, {a3}},
        {"minconf above maxconf", {5, 4}, {}},
        {"address filter", {0, 9999999, Json("[\"" + a + "\"]")}, walk({a3, a0})},
        {"empty address filter", {1, 9999999, Json("[]")}, confirmed},
        {"minimumAmount", {null, null, null, null, Json(R"({"minimumAmount": 1.5})")}, {b5}},
        {"maximumAmount", {null, null, null, null, Json(R"({"maximumAmount": "1"})")}, {a3}},
        {"maximumCount 1", {null, null, null, null, Json(R"({"maximumCount": 1})")}, {confirmed[0]}},
        {"maximumCount 0: no limit", {null, null, null, null, Json(R"({"maximumCount": 0})")}, confirmed},
        {"negative maximumCount: no limit", {null, null, null, null, Json(R"({"maximumCount": -1})")}, confirmed},
        {"minimumSumAmount 0 stops at once", {null, null, null, null, Json(R"({"minimumSumAmount": 0})")},
         {confirmed[0]}},
        {"minimumSumAmount reached by both", {null, null, null, null, Json(R"({"minimumSumAmount": 3})")}, confirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Listed(c.args), c.expected);
    }

    // The stop limits count before the address filter: when the walk's first
    // coin pays another address, nothing is left.
    const std::string first_address = confirmed[0] == a3 ? a : b;
    const std::string other_address = confirmed[0] == a3 ? b : a;
    // Both calls are needed to tell the order of the steps. If the address filter ran before the
    // count, each call would return one coin; as the count runs first, the second call has already
    // stopped at a coin it then drops.
    EXPECT_EQ(Listed({null, null, Json("[\"" + first_address + "\"]"), null, Json(R"({"maximumCount": 1})")}).size(), 1U);
    EXPECT_TRUE(Listed({null, null, Json("[\"" + other_address + "\"]"), null, Json(R"({"maximumCount": 1})")}).empty());
}

TEST_P(CoinsRpcTest, ListUnspentLeavesOutUnsafeOnRequest)
{
    // An unconfirmed replacement is never safe to spend.
    CWalletTx& replacement = Add(MakeTx({}, {CTxOut(COIN, Receiving())}), 0);
    // Both marks are set on the stored record before the first listing: the pool mark as in Coin,
    // and the replaces_txid key that makes this output count as a replacement.
    replacement.fInMempool = true;
    replacement.mapValue["replaces_txid"] = uint256().GetHex();
    const std::string txid = replacement.GetHash().GetHex();

    // With minconf 0 and include_unsafe left out, the output is still listed and only flagged, so
    // leaving it out takes an explicit false.
    const UniValue listed = Call(listunspent, {0});
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]["txid"].get_str(), txid);
    EXPECT_FALSE(listed[0]["safe"].get_bool());
    // The empty address array means no filter, and the depths still admit an unconfirmed coin, so
    // the empty result is due to the false in the fourth place alone.
    EXPECT_TRUE(Listed({0, 9999999, UniValue(UniValue::VARR), false}).empty());
}

TEST_P(CoinsRpcTest, ListUnspentWritesTheKeysOfEachKindOfCoin)
{
    const CScript labelled = Receiving("tabby");
    const std::string plain = Coin(COIN, labelled, 2);

    // A watch-only script the wallet cannot spend.
    const CScript watched = ForeignScript();
    {
        LOCK(Keys().cs_KeyStore);
        ASSERT_TRUE(Keys().AddWatchOnly(watched));
    }
    const std::string watch = Coin(2 * COIN, watched, 2);

    // P2WSH and P2SH-P2WSH of a script of the wallet's own key.
    CPubKey pubkey;
    {
        const CTxDestination dest = fixture().NewDestination();
        LOCK(Keys().cs_KeyStore);
        // The destination leads to a key id and the key id to the public key, which the raw key
        // script below needs in full, not as a hash.
        ASSERT_TRUE(Keys().GetPubKey(GetKeyForDestination(Keys(), dest), pubkey));
    }
    // The witness script is simply the key followed by a signature check, which is why the
    // descriptors expected later have pk( at their core.
    const CScript witness_script = GetScriptForRawPubKey(pubkey);
    const CScript p2wsh = GetScriptForDestination(WitnessV0ScriptHash(witness_script));
    const CScript p2sh_p2wsh = GetScriptForDestination(ScriptHash(p2wsh));
    // A P2SH output holds only the hash of its redeem script, and a P2WSH output only the hash of
    // its witness script. The key store needs both scripts themselves to solve the nested coin;
    // for the native one the witness script is enough.
    ASSERT_TRUE(Keys().AddCScript(witness_script));
    ASSERT_TRUE(Keys().AddCScript(p2wsh));
    const std::string wrapped = Coin(3 * COIN, p2sh_p2wsh, 2);
    const std::string native = Coin(4 * COIN, p2wsh, 2);

    // An extension-block coin the wallet received.
    const mw::Coin coin = MakeCoin(5, 5 * COIN);
    // The coin is loaded into the wallet first, then a record is added whose transaction is empty.
    // What that record received is told by its WalletTxInfo alone, so it has no transparent output
    // to list.
    LoadCoin(coin);
    const std::string received = Add(MakeTransactionRef(), 2, ZODE::WalletTxInfo(coin)).GetHash().GetHex();

    // The listing follows the txids, which differ from run to run, so the entries are looked up by
    // txid. The size is asserted before any lookup because operator[] on a map would quietly
    // insert a null entry for a missing coin.
    std::map<std::string, UniValue> by_txid;
    const UniValue all = Call(listunspent);
    for (const UniValue& entry : all.getValues()) by_txid[entry["txid"].get_str()] = entry;
    ASSERT_EQ(by_txid.size(), 5U);

    const UniValue& p = by_txid[plain];
    EXPECT_EQ(KeyList(p), "txid amount confirmations spendable address label vout scriptPubKey solvable desc safe ");
    EXPECT_EQ(p["address"].get_str(), Text(labelled));
    EXPECT_EQ(p["label"].get_str(), "tabby");
    EXPECT_EQ(p["amount"].getValStr(), "1.00000000");
    EXPECT_EQ(p["confirmations"].get_int(), 2);
    EXPECT_EQ(p["scriptPubKey"].get_str(), HexStr(labelled));
    // Searching backwards from position 0 can only match at the very start, so rfind works as a
    // prefix test: 0 on a match, npos otherwise. The key origin and checksum that follow are not
    // compared.
    EXPECT_EQ(p["desc"].get_str().rfind("wpkh(", 0), 0U) << p["desc"].get_str();

    // An unlabelled watch-only output: no label, not spendable.
    const UniValue& w = by_txid[watch];
    // There is no desc either, as the wallet has no key or script from which to describe an output
    // it cannot solve.
    EXPECT_EQ(KeyList(w), "txid amount confirmations spendable address vout scriptPubKey solvable safe ");
    EXPECT_FALSE(w["spendable"].get_bool());
    EXPECT_FALSE(w["solvable"].get_bool());

    const UniValue& s = by_txid[wrapped];
    // The nesting of the descriptor mirrors the two hashes: sh for the outer script, wsh for the
    // redeem script inside it, pk for the witness script. Each hashed script is then given in its
    // own key.
    EXPECT_EQ(s["desc"].get_str().rfind("sh(wsh(pk(", 0), 0U) << s["desc"].get_str();
    EXPECT_EQ(s["redeemScript"].get_str(), HexStr(p2wsh));
    EXPECT_EQ(s["witnessScript"].get_str(), HexStr(witness_script));
    const UniValue& n = by_txid[native];
    EXPECT_EQ(n["desc"].get_str().rfind("wsh(pk(", 0), 0U) << n["desc"].get_str();
    // A native P2WSH output carries the witness program in its scriptPubKey, so there is no redeem
    // script to give, only the witness script.
    EXPECT_TRUE(n["redeemScript"].isNull());
    EXPECT_EQ(n["witnessScript"].get_str(), HexStr(witness_script));

    const UniValue& z = by_txid[received];
    // An extension-block coin has no output index and no script, so vout, scriptPubKey and the
    // keys derived from a script are absent.
    EXPECT_EQ(KeyList(z), "txid amount confirmations spendable address ");
    EXPECT_TRUE(z["spendable"].get_bool());
    EXPECT_EQ(z["amount"].getValStr(), "5.00000000");
    const CTxDestination stealth = DecodeDestination(z["address"].get_str());
    // The pointer form of boost::get returns null when the variant holds another type, so this
    // checks the kind of address without throwing.
    EXPECT_NE(boost::get<StealthAddress>(&stealth), nullptr);

    // The stealth address filters like any other address.
    const UniValue only_stealth = Call(listunspent, {1, 9999999, Json("[\"" + z["address"].get_str() + "\"]")});
    ASSERT_EQ(only_stealth.size(), 1U);
    EXPECT_EQ(only_stealth[0]["txid"].get_str(), received);

    // A wallet that avoids reuse marks every transparent object, and only those.
    wallet().SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    {
        LOCK(wallet().cs_wallet);
        WalletBatch batch(wallet().GetDatabase());
        std::set<CTxDestination> used;
        // Marks the address paid by output 0 of the plain coin as used without spending anything,
        // so the coin itself stays in the listing and can show the mark.
        wallet().SetSpentKeyState(batch, uint256S(plain), 0, true, used);
    }
    const UniValue marked = Call(listunspent);
    for (const UniValue& entry : marked.getValues()) {
        const std::string& txid = entry["txid"].get_str();
        SCOPED_TRACE(txid);
        if (txid == received) {
            EXPECT_FALSE(entry.exists("reused"));
        } else {
            // The key is written for the other transparent coins too, with the value false; it is
            // not left out where an address is fresh.
            EXPECT_EQ(entry["reused"].get_bool(), txid == plain);
        }
    }
}

TEST_P(CoinsRpcTest, ListUnspentRefusesBadArguments)
{
    const std::string address = Text(Receiving());
    const UniValue null;
    struct Case {
        const char* name;
        std::vector<UniValue> args;
        int code;
        std::string message;
    };
    // No coin is added in this test, so each refusal comes from the arguments alone. Errors thrown
    // as plain exceptions arrive as RPC_MISC_ERROR through CallError. Option names are
    // case-sensitive, as maximumcount shows, and 1.000000001 fails because it has nine decimals
    // where an amount has at most eight.
    const Case cases[] = {
        {"minconf a string", {"1"}, RPC_TYPE_ERROR, "Expected type number, got string"},
        {"maxconf a bool", {1, true}, RPC_TYPE_ERROR, "Expected type number, got bool"},
        {"addresses an object", {1, 2, Json("{}")}, RPC_TYPE_ERROR, "Expected type array, got object"},
        {"include_unsafe a number", {1, 2, null, 1}, RPC_TYPE_ERROR, "Expected type bool, got number"},
        {"not an address", {1, 2, Json(R"(["nope"])")}, RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address: nope"},
        {"address element not a string", {1, 2, Json("[1]")}, RPC_MISC_ERROR, "JSON value is not a string as expected"},
        {"duplicated address", {1, 2, Json("[\"" + address + "\",\"" + address + "\"]")}, RPC_INVALID_PARAMETER,
         "Invalid parameter, duplicated address: " + address},
        // Bech32 in capitals is the same destination.
        {"duplicated in another case",
         {1, 2, Json("[\"" + address + "\",\"" + ToUpper(address) + "\"]")},
         RPC_INVALID_PARAMETER,
         "Invalid parameter, duplicated address: " + ToUpper(address)},
        {"query_options not an object", {1, 2, null, null, 5}, RPC_MISC_ERROR,
         "JSON value is not an object as expected"},
        {"unexpected key", {1, 2, null, null, Json(R"({"maximumcount": 1})")}, RPC_TYPE_ERROR,
         "Unexpected key maximumcount"},
        {"maximumCount type before unknown keys", {1, 2, null, null, Json(R"({"zzz": 1, "maximumCount": "1"})")},
         RPC_TYPE_ERROR, "Expected type number for maximumCount, got string"},
        {"null minimumAmount", {1, 2, null, null, Json(R"({"minimumAmount": null})")}, RPC_TYPE_ERROR,
         "Amount is not a number or string"},
        {"bad maximumAmount", {1, 2, null, null, Json(R"({"maximumAmount": "1.000000001"})")}, RPC_TYPE_ERROR,
         "Invalid amount"},
        {"negative minimumSumAmount", {1, 2, null, null, Json(R"({"minimumSumAmount": -1})")}, RPC_TYPE_ERROR,
         "Amount out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectError(listunspent, c.args, c.code, c.message);
    }
}

// --- lockunspent and listlockunspent -------------------------------------------------

TEST_P(CoinsRpcTest, LocksKeepCoinsFromListingAndSelection)
{
    const std::string first = Coin(COIN, Receiving(), 2);
    const std::string second = Coin(2 * COIN, Receiving(), 2);
    EXPECT_EQ(Call(listlockunspent).size(), 0U);

    // The same output twice in one call: both pass the checks before either
    // is locked.
    UniValue twice = LockArg(first, 0);
    twice.push_back(twice[0]);
    EXPECT_TRUE(Call(lockunspent, {false, twice}).get_bool());
    EXPECT_EQ(Listed({}), std::vector<std::string>{second});
    {
        LOCK(wallet().cs_wallet);
        // The lock is also checked on the wallet itself, where OutputIndex wraps either an
        // outpoint or an extension-block output id, so both kinds share one set of locks.
        EXPECT_TRUE(wallet().IsLockedCoin(OutputIndex(COutPoint(uint256S(first), 0))));
    }

    // An extension-block output id locked through the facade's path sorts
    // after every outpoint and is written in stored byte order.
    const mw::Hash output_id = wallet_test::RandomOutputId();
    {
        LOCK(wallet().cs_wallet);
        // Elements of lockunspent must have a txid, so an output id is locked on the wallet
        // directly.
        wallet().LockCoin(OutputIndex(output_id));
    }
    const UniValue locked = Call(listlockunspent);
    ASSERT_EQ(locked.size(), 2U);
    EXPECT_EQ(KeyList(locked[0]), "txid vout ");
    EXPECT_EQ(locked[0]["txid"].get_str(), first);
    EXPECT_EQ(locked[0]["vout"].get_int(), 0);
    EXPECT_EQ(KeyList(locked[1]), "zode_out ");
    // The expected text is the raw bytes from first to last. A txid is printed the other way
    // round, so the two hex forms in this listing must not be read alike.
    EXPECT_EQ(locked[1]["zode_out"].get_str(), HexStr(Span<const uint8_t>(output_id.data(), output_id.size())));

    // Locking without outputs changes nothing; unlocking with an empty array
    // unlocks nothing; unlocking without outputs unlocks all, output ids too.
    EXPECT_TRUE(Call(lockunspent, {false}).get_bool());
    EXPECT_TRUE(Call(lockunspent, {true, UniValue(UniValue::VARR)}).get_bool());
    // Still the outpoint and the output id: neither of the two calls above touched a lock.
    EXPECT_EQ(Call(listlockunspent).size(), 2U);
    EXPECT_TRUE(Call(lockunspent, {true}).get_bool());
    EXPECT_EQ(Call(listlockunspent).size(), 0U);
    EXPECT_EQ(Listed({}).size(), 2U);

    // Lock, then unlock singly.
    Call(lockunspent, {false, LockArg(second, 0)});
    EXPECT_EQ(Listed({}), std::vector<std::string>{first});
    Call(lockunspent, {true, LockArg(second, 0)});
    EXPECT_EQ(Listed({}).size(), 2U);
}

TEST_P(CoinsRpcTest, LockUnspentChecksEveryOutputBeforeChangingAny)
{
    // A coin of the wallet's own, spent by the confirmed transaction added next. It is known and
    // its index is valid, so only the check for an unspent output can refuse it.
    const zode_test::TransparentCoin spent_coin = OwnCoin(COIN);
    Add(MakeTx({spent_coin.outpoint}, {CTxOut(COIN / 2, ForeignScript())}), 1);
    const std::string spent = spent_coin.outpoint.hash.GetHex();
    const std::string free_coin = Coin(COIN, Receiving(), 2);
    // Someone else's output of a wallet transaction can be locked too.
    const std::string foreign = Coin(COIN, ForeignScript(), 2);
    const std::string extension_only = [&] {
        const mw::Coin coin = MakeCoin(6, COIN);
        LoadCoin(coin);
        return Add(MakeTransactionRef(), 2, ZODE::WalletTxInfo(coin)).GetHash().GetHex();
    }();

    // One lock is in place before the table runs. Each failing case can then be checked both ways:
    // a second entry would mean that something was locked, an empty list that something was
    // unlocked.
    Call(lockunspent, {false, LockArg(foreign, 0)});
    // Parsing and printing pads the short text to 64 digits, so this txid passes the length check
    // and gets as far as the wallet lookup. The bare text ab in the table stops at the length
    // check.
    const std::string unknown = uint256S("ab").GetHex();

    struct Case {
        const char* name;
        UniValue unlock;
        UniValue outputs;
        int code;
        std::string message;
    };
    // The first element could be locked and the second has a txid of two digits. Were each output
    // locked as soon as it was checked, free_coin would be left locked after the error.
    const auto with_extra = [&] {
        UniValue outputs = LockArg(free_coin, 0);
        outputs.push_back(Json(R"({"txid": "00", "vout": 0})"));
        return outputs;
    };
    const Case cases[] = {
        {"unlock null", UniValue(), UniValue(), RPC_TYPE_ERROR, "Expected type bool, got null"},
        {"unlock a string", "true", UniValue(), RPC_TYPE_ERROR, "Expected type bool, got string"},
        {"transactions an object", false, Json("{}"), RPC_TYPE_ERROR, "Expected type array, got object"},
        {"element not an object", false, Json("[1]"), RPC_MISC_ERROR, "JSON value is not an object as expected"},
        {"missing txid", false, Json(R"([{"vout": 0}])"), RPC_TYPE_ERROR, "Missing txid"},
        {"vout a string", false, Json("[{\"txid\": \"" + free_coin + "\", \"vout\": \"0\"}]"), RPC_TYPE_ERROR,
         "Expected type number for vout, got string"},
        {"short txid", false, Json(R"([{"txid": "ab", "vout": 0}])"), RPC_INVALID_PARAMETER,
         "txid must be of length 64 (not 2, for 'ab')"},
        {"vout negative", false, LockArg(free_coin, -1), RPC_INVALID_PARAMETER,
         "Invalid parameter, vout cannot be negative"},
        {"unknown transaction", false, LockArg(unknown, 0), RPC_INVALID_PARAMETER,
         "Invalid parameter, unknown transaction"},
        {"vout out of bounds", false, LockArg(free_coin, 1), RPC_INVALID_PARAMETER,
         "Invalid parameter, vout index out of bounds"},
        {"no transparent outputs", false, LockArg(extension_only, 0), RPC_INVALID_PARAMETER,
         "Invalid parameter, vout index out of bounds"},
        {"spent", false, LockArg(spent, 0), RPC_INVALID_PARAMETER, "Invalid parameter, expected unspent output"},
        {"unlock what is not locked", true, LockArg(free_coin, 0), RPC_INVALID_PARAMETER,
         "Invalid parameter, expected locked output"},
        {"lock what is locked", false, LockArg(foreign, 0), RPC_INVALID_PARAMETER,
         "Invalid parameter, output already locked"},
        {"a good element before a bad one", false, with_extra(), RPC_INVALID_PARAMETER,
         "txid must be of length 64 (not 2, for '00')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null in the outputs column means that the argument is not sent at all, which differs
        // from sending an empty array.
        std::vector<UniValue> args{c.unlock};
        if (!c.outputs.isNull()) args.push_back(c.outputs);
        ExpectError(lockunspent, args, c.code, c.message);
        // Nothing changed: only the foreign output stays locked.
        const UniValue locked = Call(listlockunspent);
        ASSERT_EQ(locked.size(), 1U);
        EXPECT_EQ(locked[0]["txid"].get_str(), foreign);
    }

    // An extra key beside txid and vout is accepted.
    UniValue extra = LockArg(free_coin, 0);
    // The element is copied out, extended and put into a new array, because indexing a UniValue
    // gives read-only access.
    UniValue element = extra[0];
    element.pushKV("note", "kept");
    UniValue outputs(UniValue::VARR);
    outputs.push_back(element);
    EXPECT_TRUE(Call(lockunspent, {false, outputs}).get_bool());
    // The foreign output locked at the start and the one just locked.
    EXPECT_EQ(Call(listlockunspent).size(), 2U);
}

// --- bumpfee and psbtbumpfee ---------------------------------------------------------

class BumpRpcTest : public CoinsRpcTest
{
protected:
    // The option is set after the base class has set up, since it is the fixture built there that
    // takes forced options back at its end.
    void SetUp() override
    {
        CoinsRpcTest::SetUp();
        // A pool that takes replacements, as a bump needs; the fixture's
        // forced options end with it.
        gArgs.ForceSetArg("-mempoolreplacement", "1");
    }

    // A replaceable, unconfirmed wallet send of half a coin to someone, with
    // change, paying `fee`.
    uint256 Send(CAmount fee = 2000, int depth = 0)
    {
        // With the default fee, an input of 100,000,000 units pays 50,000,000 to a foreign script
        // and 49,998,000 to change, leaving 2000 as the fee. The change belongs to the wallet, so
        // a bump has an output from which to take a higher fee.
        const zode_test::TransparentCoin coin = OwnCoin(COIN);
        CMutableTransaction mtx;
        // Replaceability is signalled by the input's sequence number under BIP 125; this is the
        // highest value that still signals.
        mtx.vin.emplace_back(coin.outpoint, CScript(), MAX_BIP125_RBF_SEQUENCE);
        mtx.vout.emplace_back(COIN / 2, ForeignScript());
        mtx.vout.emplace_back(COIN / 2 - fee, ChangeScript());
        return Add(MakeTransactionRef(std::move(mtx)), depth).GetHash();
    }
};

// A derived fixture needs its own instantiation. It inherits the helpers of CoinsRpcTest but
// doesn't run that suite's tests again.
INSTANTIATE_TEST_SUITE_P(Formats, BumpRpcTest, ::testing::Values(DatabaseFormat::SQLITE), wallet_test::FormatName);

TEST_P(BumpRpcTest, PsbtBumpFeeReturnsTheUnsignedReplacement)
{
    const uint256 txid = Send();
    // The same transaction can be bumped twice because this command stores nothing; after a
    // committed bump the second round would be refused.
    for (const bool replaceable : {true, false}) {
        SCOPED_TRACE(replaceable);
        UniValue options(UniValue::VOBJ);
        options.pushKV("replaceable", replaceable);
        const UniValue result = Call(psbtbumpfee, {txid.GetHex(), options});
        EXPECT_EQ(KeyList(result), "psbt origfee fee errors ");
        EXPECT_EQ(result["origfee"].getValStr(), "0.00002000");
        EXPECT_GT(AmountFromValue(result["fee"]), 2000);
        EXPECT_TRUE(result["errors"].empty());

        PartiallySignedTransaction psbt;
        std::string error;
        ASSERT_TRUE(DecodeBase64PSBT(psbt, result["psbt"].get_str(), error)) << error;
        // Asserted before the first input is indexed below. The two outputs expected next are the
        // payment and the change, so the higher fee did not use up the change.
        ASSERT_EQ(psbt.tx->vin.size(), 1U);
        EXPECT_EQ(psbt.tx->vout.size(), 2U);
        // Nothing is signed; the spent output is filled in from the wallet.
        EXPECT_TRUE(psbt.inputs[0].final_script_witness.IsNull());
        // Either form of the spent output will do: the whole previous transaction or just the
        // output.
        EXPECT_FALSE(psbt.inputs[0].non_witness_utxo == nullptr && psbt.inputs[0].witness_utxo.IsNull());
        // One above the highest signalling value is the lowest that doesn't signal. The comparison
        // is therefore false when replaceable was asked for and true when it was declined, in both
        // cases the opposite of the option.
        EXPECT_EQ(psbt.tx->vin[0].nSequence >= MAX_BIP125_RBF_SEQUENCE + 1, !replaceable);
    }
    // Nothing was stored.
    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().GetWalletTx(txid)->mapValue.count("replaced_by_txid"), 0U);
}

TEST_P(BumpRpcTest, BumpFeeCommitsTheReplacement)
{
    const uint256 txid = Send();
    const UniValue result = Call(bumpfee, {txid.GetHex()});
    EXPECT_EQ(KeyList(result), "txid origfee fee errors ");
    EXPECT_TRUE(result["errors"].empty());
    const uint256 replacement = ParseHashV(result["txid"], "txid");
    {
        LOCK(wallet().cs_wallet);
        const CWalletTx* bumped = wallet().GetWalletTx(replacement);
        ASSERT_NE(bumped, nullptr);
        // The link is kept on both records, each naming the other. The second of them is what the
        // refused second bump below quotes in its message.
        EXPECT_EQ(bumped->mapValue.at("replaces_txid"), txid.GetHex());
        EXPECT_EQ(wallet().GetWalletTx(txid)->mapValue.at("replaced_by_txid"), replacement.GetHex());
    }
    ExpectError(bumpfee, {txid.GetHex()}, RPC_WALLET_ERROR,
                "Cannot bump transaction " + txid.GetHex() + " which was already bumped by transaction " +
                    replacement.GetHex());
}

TEST_P(BumpRpcTest, RefusalsAndTheirCodes)
{
    const std::string txid = Send().GetHex();
    // The same send at depth 1, so confirmation is the one thing that sets it apart from the send
    // above.
    const std::string mined = Send(2000, 1).GetHex();
    // A data-carrier output has no destination to pay again.
    const zode_test::TransparentCoin coin = OwnCoin(COIN);
    CMutableTransaction data_tx;
    // Signals replacement, is unconfirmed and pays 2000 like the others, so the OP_RETURN output
    // is the only ground for refusing it.
    data_tx.vin.emplace_back(coin.outpoint, CScript(), MAX_BIP125_RBF_SEQUENCE);
    data_tx.vout.emplace_back(0, CScript() << OP_RETURN << std::vector<unsigned char>{1, 2});
    data_tx.vout.emplace_back(COIN - 2000, ChangeScript());
    const std::string data = Add(MakeTransactionRef(std::move(data_tx)), 0).GetHash().GetHex();

    struct Case {
        const char* name;
        std::vector<UniValue> args;
        int code;
        std::string message;
    };
    // Sixty-four letters g pass the length check and fail only as hex. The deprecated confTarget
    // with 0 reaches the same range check as conf_target, and the message uses the newer name.
    const Case cases[] = {
        {"txid not hex", {std::string(64, 'g')}, RPC_INVALID_PARAMETER,
         "txid must be hexadecimal string (not '" + std::string(64, 'g') + "')"},
        {"txid short", {"abc"}, RPC_INVALID_PARAMETER, "txid must be of length 64 (not 3, for 'abc')"},
        {"txid a number", {1}, RPC_TYPE_ERROR, "Expected type string, got number"},
        {"options a string", {txid, "x"}, RPC_TYPE_ERROR, "Expected type object, got string"},
        {"options null", {txid, UniValue()}, RPC_TYPE_ERROR, "Expected type object, got null"},
        {"both targets", {txid, Json(R"({"confTarget": 2, "conf_target": 2})")}, RPC_INVALID_PARAMETER,
         "confTarget and conf_target options should not both be set. Use conf_target (confTarget is deprecated)."},
        {"old rate key", {txid, Json(R"({"feeRate": 0.001})")}, RPC_TYPE_ERROR, "Unexpected key feeRate"},
        {"replaceable a string", {txid, Json(R"({"replaceable": "no"})")}, RPC_TYPE_ERROR,
         "Expected type bool for replaceable, got string"},
        {"conf_target out of range", {txid, Json(R"({"confTarget": 0})")}, RPC_INVALID_PARAMETER,
         "Invalid conf_target, must be between 1 and 1008"},
        {"not in the wallet", {uint256S("01").GetHex()}, RPC_INVALID_ADDRESS_OR_KEY,
         "Invalid or non-wallet transaction id"},
        {"mined", {mined}, RPC_WALLET_ERROR, "Transaction has been mined, or is conflicted with a mined transaction"},
        {"output without destination", {data}, RPC_INVALID_ADDRESS_OR_KEY,
         "Transaction has an output whose destination is unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row is given to both commands, which must refuse alike. As nothing in the table
        // succeeds, txid is never marked as bumped and later rows still reach the check they are
        // meant for.
        ExpectError(bumpfee, c.args, c.code, c.message);
        ExpectError(psbtbumpfee, c.args, c.code, c.message);
    }
}

// Without replacements in the pool neither command builds a replacement:
// the refusal names the option, and the wallet keeps what it had.
TEST_P(BumpRpcTest, APoolWithoutReplacementsRefusesBothCommands)
{
    const uint256 txid = Send();
    // Overrides the value from SetUp once the send exists, so that send would be bumpable but for
    // this option.
    gArgs.ForceSetArg("-mempoolreplacement", "0");
    // Counted before either command runs; a replacement that was stored despite the error would
    // raise the number compared at the end.
    const size_t records = WITH_LOCK(wallet().cs_wallet, return wallet().mapWallet.size());
    for (const auto command : {bumpfee, psbtbumpfee}) {
        ExpectError(command, {txid.GetHex()}, RPC_WALLET_ERROR,
                    "This node's memory pool does not accept replacements (-mempoolreplacement is off): restart the "
                    "node with -mempoolreplacement=1 to bump a fee");
    }
    LOCK(wallet().cs_wallet);
    EXPECT_EQ(wallet().mapWallet.size(), records);
    EXPECT_EQ(wallet().GetWalletTx(txid)->mapValue.count("replaced_by_txid"), 0U);
}

TEST_P(BumpRpcTest, FeeRateOptionsGoThroughTheSharedFeeRules)
{
    const std::string txid = Send().GetHex();
    ExpectError(psbtbumpfee, {txid, Json(R"({"fee_rate": 10, "conf_target": 2})")}, RPC_INVALID_PARAMETER,
                "Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks "
                "for automatic fee estimation, or an explicit fee rate.");
    // A rate of 1000 mot/vB on a ~141-vB replacement.
    const UniValue result = Call(psbtbumpfee, {txid, Json(R"({"fee_rate": 1000, "estimate_mode": "unset"})")});
    // At 1000 units per vbyte, about 141 vbytes come to some 141,000 units. The bounds of 100,000
    // and 200,000 leave room for the size to vary but would catch a rate read in another unit.
    const CAmount fee = AmountFromValue(result["fee"]);
    EXPECT_GT(fee, 100 * 1000);
    EXPECT_LT(fee, 200 * 1000);
}

TEST_P(BumpRpcTest, AWalletWithoutPrivateKeysGetsAPsbtOnlyOnRequest)
{
    // A send from a watched coin whose key the wallet knows, as a wallet
    // without private keys holds.
    CKey key;
    // The key is made compressed, as witness v0 key-hash outputs require.
    key.MakeNewKey(true);
    const CPubKey pubkey = key.GetPubKey();
    const CScript watched = GetScriptForDestination(WitnessV0KeyHash(pubkey));
    {
        LOCK(wallet().cs_wallet);
        // Only the public key goes into the wallet, and the private key stays in the test. The
        // first import lets the wallet describe inputs that use the key, the second makes it watch
        // the script that is paid.
        ASSERT_TRUE(wallet().ImportPubKeys({pubkey.GetID()}, {{pubkey.GetID(), pubkey}}, {}, false, false, 1));
        ASSERT_TRUE(wallet().ImportScriptPubKeys("", {DestinationAddr(watched)}, true, false, 1));
    }
    const CTransactionRef parent = MakeTx({}, {CTxOut(COIN, watched)});
    Add(parent, 3);
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(parent->GetHash(), 0), CScript(), MAX_BIP125_RBF_SEQUENCE);
    mtx.vout.emplace_back(COIN / 2, ForeignScript());
    // The change returns to the watched script, so this send has the same shape and the same fee
    // of 2000 as those made by Send.
    mtx.vout.emplace_back(COIN / 2 - 2000, watched);
    const std::string txid = Add(MakeTransactionRef(std::move(mtx)), 0).GetHash().GetHex();
    wallet().SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    ExpectError(bumpfee, {txid}, RPC_METHOD_DEPRECATED,
                "Using bumpfee with wallets that have private keys disabled is deprecated. Use psbtbumpfee instead or "
                "restart quorvalentond with -deprecatedrpc=bumpfee. This functionality will be removed in 0.22");

    gArgs.ForceSetArg("-deprecatedrpc", "bumpfee");
    UniValue result;
    // A thrown UniValue would leave the test at once and reach gtest as an unknown exception.
    // Catching it here prints the error and lets the option below be reset.
    try {
        result = Call(bumpfee, {txid});
    } catch (const UniValue& error) {
        ADD_FAILURE() << error.write();
    }
    gArgs.ForceSetArg("-deprecatedrpc", "");
    // With the deprecated use allowed, bumpfee answers with the keys of psbtbumpfee: a psbt in
    // place of a txid, since this wallet cannot sign.
    EXPECT_EQ(KeyList(result), "psbt origfee fee errors ");
}

TEST_P(BumpRpcTest, APsbtCannotCarryExtensionBlockData)
{
    // A replaceable peg-in of the wallet's coin.
    zode_test::SeedKeychain seed(Seed(60));
    const zode_test::TransparentCoin coin = OwnCoin(10 * COIN);
    const zode_test::ZodeTx pegin =
        zode_test::MakePegIn({coin}, 6 * COIN, COIN / 100, seed, ChangeScript());
    // The finished transaction is constant, so a mutable copy is edited. Changing the sequence
    // numbers changes the hash, which is why the txid is taken from the stored record and not from
    // pegin.
    CMutableTransaction mtx(*pegin.tx);
    for (CTxIn& txin : mtx.vin) txin.nSequence = MAX_BIP125_RBF_SEQUENCE;
    const std::string txid = Add(MakeTransactionRef(std::move(mtx)), 0).GetHash().GetHex();

    ExpectError(psbtbumpfee, {txid}, RPC_WALLET_ERROR, "Transaction has extension-block data, which a PSBT cannot carry");
    // On a wallet with private keys bumpfee would sign and not build a PSBT. The flag sends it
    // down the PSBT path, and the option gets it past the deprecation refusal to the check tested
    // here.
    wallet().SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    gArgs.ForceSetArg("-deprecatedrpc", "bumpfee");
    // The error is fetched first and compared only after the option has been reset, so the reset
    // doesn't depend on the outcome.
    const UniValue error = CallError(bumpfee, {txid});
    gArgs.ForceSetArg("-deprecatedrpc", "");
    EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR);
    EXPECT_EQ(error["message"].get_str(), "Transaction has extension-block data, which a PSBT cannot carry");
}

} // namespace
