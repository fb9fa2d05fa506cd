// The wallet's signing commands on one wallet and chain shared by the suite:
// signrawtransactionwithwallet (coins from the chain, from "prevtxs", the
// missing-amount marker, per-input errors, the order of its checks),
// walletprocesspsbt (filling, signing, key origins, sighash agreement, bad
// encodings) and walletcreatefundedpsbt (funding into an unsigned PSBT, its
// replaceability and argument checks, refused stealth outputs).
//
// Signing needs coins the node knows: blocks mined to wallet addresses put
// them into the chain state. Funding only needs coins the wallet knows, so
// those are confirmed wallet records.

#include <amount.h>
#include <coins.h>
#include <core_io.h>
#include <key_io.h>
#include <outputtype.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <test/util/zode_txs.h>
#include <test/wallet/wallet_fixture.h>
#include <uint256.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using wallet_test::ForeignScript;
using wallet_test::WalletFixture;

// A reply's error as the dispatcher would answer it: a JSON error object
// keeps its code, any other exception is a general error (-1) with its text.
struct RpcFailure {
    // Zero is the value left when Fail sees no exception. None of the codes the tests expect is
    // zero, so a call that wrongly succeeds fails the code comparison too.
    int code{0};
    std::string message;
};

// Joins the keys in the order the object holds them, with a space after each, so {"psbt",
// "complete"} gives "psbt complete ". Comparing the whole string checks the order and the absence
// of extra keys at once, and the expected text must keep its trailing space.
std::string PsbtKeyList(const UniValue& obj)
{
    std::string keys;
    for (const std::string& key : obj.getKeys()) keys += key + " ";
    return keys;
}

// Serializes in the network format and wraps the bytes in base64, the form the PSBT commands take
// as their argument.
std::string EncodePsbt(const PartiallySignedTransaction& psbtx)
{
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << psbtx;
    return EncodeBase64(MakeUCharSpan(stream));
}

// Throws on a reply that does not decode, so the running test fails there instead of going on to
// index the inputs of an empty PSBT.
PartiallySignedTransaction DecodePsbt(const UniValue& base64)
{
    PartiallySignedTransaction psbtx;
    std::string error;
    if (!DecodeBase64PSBT(psbtx, base64.get_str(), error)) throw std::runtime_error("bad PSBT: " + error);
    return psbtx;
}

// The two flags turn off the reading without witness data and turn on the one with it. The tests
// look at witness stacks, so the extended format is the one to accept.
CMutableTransaction DecodeTx(const UniValue& hex)
{
    CMutableTransaction mtx;
    if (!DecodeHexTx(mtx, hex.get_str(), false, true)) throw std::runtime_error("bad transaction hex");
    return mtx;
}

// Drives the wallet commands directly, through Call for replies and Fail for errors. One wallet
// and chain serve the whole suite, so coins made by one test are still there in the next. Tests
// therefore make their own coins through MinedCoin or WalletCoin, and must not assume a total
// balance or which coins funding will pick.
class PsbtRpcTest : public ::testing::Test
{
protected:
    // The requests built by Call name no wallet, so the commands fall back on the one that is
    // loaded. AddWallet puts the fixture's wallet on that list; without it they would find none.
    static void SetUpTestSuite()
    {
        s_fixture = new WalletFixture();
        s_fixture->MineBlocks(10);
        ASSERT_TRUE(AddWallet(s_fixture->SharedWallet()));
    }
    static void TearDownTestSuite()
    {
        delete s_fixture;
        s_fixture = nullptr;
    }

    // The wallet outlives each test, so its replaceability default is put back before every one.
    // The sequence numbers expected of funded transactions depend on it.
    void SetUp() override { wallet().m_signal_rbf = DEFAULT_WALLET_RBF; }

    static CWallet& wallet() { return s_fixture->Wallet(); }

    // Runs a command's handler without the RPC server around it. Arguments are positional, so one
    // in the middle can be skipped only by passing a null. Errors leave as the exceptions the
    // handler threw, which is what Fail relies on.
    static UniValue Call(RPCHelpMan (*builder)(), std::vector<UniValue> args = {})
    {
        // The request is constructed over this context, so the context is declared first and
        // outlives it.
        util::Ref context;
        JSONRPCRequest request(context);
        // The parameters must be made an array first, because push_back adds nothing to a null
        // value.
        request.params = UniValue(UniValue::VARR);
        for (UniValue& arg : args) request.params.push_back(std::move(arg));
        return builder().HandleRequest(request);
    }

    // Expects the call to throw and turns either kind of exception into a code and a message. JSON
    // errors are thrown as a plain UniValue, which is no std::exception, so each kind needs its
    // own handler.
    static RpcFailure Fail(RPCHelpMan (*builder)(), std::vector<UniValue> args)
    {
        try {
            Call(builder, std::move(args));
        } catch (const UniValue& error) {
            return {error["code"].get_int(), error["message"].get_str()};
        } catch (const std::exception& e) {
            return {RPC_MISC_ERROR, e.what()};
        }
        // This marks the test as failed without stopping it, so a loop over many cases still
        // reports the rest.
        ADD_FAILURE() << "the call succeeded";
        return {};
    }

    // A block's coinbase paying a fresh wallet address: a coin the chain
    // state holds and the wallet can sign for.
    static test::SpendableOutput MinedCoin(OutputType type = OutputType::BECH32)
    {
        const CScript script = GetScriptForDestination(s_fixture->NewDestination(type));
        // Nothing is mined on top of this block. The tests sign over the coin but never send the
        // spend, so the age of the coinbase does not matter.
        const std::shared_ptr<const CBlock> block = s_fixture->MineTo(script);
        return {COutPoint(block->vtx[0]->GetHash(), 0), block->vtx[0]->vout[0]};
    }

    // A confirmed wallet record paying `amount` to a fresh wallet address,
    // for funding (the chain does not hold it).
    static COutPoint WalletCoin(CAmount amount)
    {
        CMutableTransaction mtx;
        // A random previous hash gives each record its own txid and keeps the transaction from
        // counting as a coinbase, which is one input with a null outpoint.
        mtx.vin.emplace_back(COutPoint(GetRandHash(), 0));
        mtx.vout.emplace_back(amount, GetScriptForDestination(s_fixture->NewDestination()));
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        // Held from reading the last block to adding the record, so that height, hash and record
        // belong to the same tip.
        LOCK(wallet().cs_wallet);
        // Naming the wallet's last processed block makes the record confirmed there. Index 1 is
        // the place just after the coinbase.
        const CWalletTx::Confirmation confirm(CWalletTx::CONFIRMED, wallet().GetLastBlockHeight(),
                                              wallet().GetLastBlockHash(), 1);
        if (wallet().AddToWallet(tx, std::nullopt, confirm) == nullptr) throw std::runtime_error("AddToWallet failed");
        return COutPoint(tx->GetHash(), 0);
    }

    // Spends `inputs` to one foreign output of `amount`.
    static CMutableTransaction Spend(const std::vector<COutPoint>& inputs, CAmount amount)
    {
        CMutableTransaction mtx;
        // Inputs keep the caller's order, which the tests rely on when they index vin. They start
        // with empty scripts and the final sequence number.
        for (const COutPoint& input : inputs) mtx.vin.emplace_back(input);
        mtx.vout.emplace_back(amount, ForeignScript());
        return mtx;
    }

    // Describes a previous output in the form "prevtxs" takes. Passing no amount leaves the key
    // out altogether, which is how a test reaches the missing-amount case.
    static UniValue Prevout(const COutPoint& outpoint, const CScript& script, std::optional<CAmount> amount)
    {
        UniValue prev(UniValue::VOBJ);
        prev.pushKV("txid", outpoint.hash.GetHex());
        prev.pushKV("vout", static_cast<int>(outpoint.n));
        prev.pushKV("scriptPubKey", HexStr(script));
        if (amount) prev.pushKV("amount", ValueFromAmount(*amount));
        return prev;
    }

    static UniValue Array(std::vector<UniValue> items)
    {
        UniValue array(UniValue::VARR);
        for (UniValue& item : items) array.push_back(std::move(item));
        return array;
    }

    // Builds the outputs argument as an array holding one object from address to amount. For COIN
    // / 2 the value is written as 0.50000000, in whole coins.
    static UniValue Output(const std::string& address, CAmount amount)
    {
        UniValue output(UniValue::VOBJ);
        output.pushKV(address, ValueFromAmount(amount));
        return Array({output});
    }

    // Gives the address of the same script Spend pays, one the wallet holds no key for. The check
    // is an EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    static std::string ForeignAddress()
    {
        CTxDestination dest;
        EXPECT_TRUE(ExtractDestination(ForeignScript(), dest));
        return EncodeDestination(dest);
    }

    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, and null
    // outside that span.
    static WalletFixture* s_fixture;
};

WalletFixture* PsbtRpcTest::s_fixture = nullptr;

// --- signrawtransactionwithwallet --------------------------------------------

TEST_F(PsbtRpcTest, SignsKnownInputsAndReportsTheRestPerInput)
{
    const test::SpendableOutput coin = MinedCoin();
    // Output index 3 and the sequence 7 set below differ from the defaults, so the error entry can
    // show them only by copying them from this input.
    const COutPoint unknown(GetRandHash(), 3);
    // The unknown input comes first, which shows that a failure does not stop the signing of the
    // inputs after it.
    CMutableTransaction mtx = Spend({unknown, coin.outpoint}, coin.txout.nValue / 2);
    mtx.vin[0].nSequence = 7;

    const UniValue result = Call(signrawtransactionwithwallet, {EncodeHexTx(CTransaction(mtx))});
    EXPECT_EQ(PsbtKeyList(result), "hex complete errors ");
    EXPECT_FALSE(result["complete"].get_bool());

    // The known input is signed even though the other one is not.
    const CMutableTransaction signed_tx = DecodeTx(result["hex"]);
    EXPECT_TRUE(signed_tx.vin[0].scriptWitness.IsNull());
    // The coin pays to a key hash in a version 0 witness program, so its witness is a signature
    // followed by the public key.
    EXPECT_EQ(signed_tx.vin[1].scriptWitness.stack.size(), 2u);

    const UniValue& errors = result["errors"];
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(PsbtKeyList(errors[0]), "txid vout witness scriptSig sequence error ");
    EXPECT_EQ(errors[0]["txid"].get_str(), unknown.hash.GetHex());
    EXPECT_EQ(errors[0]["vout"].get_int(), 3);
    EXPECT_TRUE(errors[0]["witness"].isArray());
    EXPECT_TRUE(errors[0]["witness"].empty());
    EXPECT_EQ(errors[0]["sequence"].get_int64(), 7);
    EXPECT_EQ(errors[0]["error"].get_str(), "Input not found or already spent");

}

TEST_F(PsbtRpcTest, PrevtxsFillAndOverrideTheNodesCoins)
{
    const test::SpendableOutput coin = MinedCoin();

    // A wallet output the node has never seen, described by the caller.
    const CScript script = GetScriptForDestination(s_fixture->NewDestination());
    // The hash is random, so neither the chain state nor the wallet has this output. Script and
    // amount can come only from "prevtxs", while the key is the wallet's.
    const COutPoint unseen(GetRandHash(), 1);
    const CMutableTransaction mtx = Spend({unseen}, COIN / 2);
    // The amount is needed here because a version 0 witness signature commits to the value being
    // spent.
    const UniValue signed_prev =
        Call(signrawtransactionwithwallet, {EncodeHexTx(CTransaction(mtx)), Array({Prevout(unseen, script, COIN)})});
    EXPECT_TRUE(signed_prev["complete"].get_bool());
    EXPECT_FALSE(signed_prev.exists("errors"));

    // Without an amount the marker replaces even the node's own amount, and
    // a witness signature cannot be made over it.
    const CMutableTransaction spend_mined = Spend({coin.outpoint}, COIN);
    const RpcFailure missing = Fail(signrawtransactionwithwallet,
                                    {EncodeHexTx(CTransaction(spend_mined)),
                                     Array({Prevout(coin.outpoint, coin.txout.scriptPubKey, std::nullopt)})});
    EXPECT_EQ(missing.code, RPC_TYPE_ERROR);
    // MAX_MONEY as whole coins, then the first 30 hex digits of the script.
    EXPECT_EQ(missing.message, "Missing amount for CTxOut(nValue=75000000001.00000000, scriptPubKey=" +
                                   HexStr(coin.txout.scriptPubKey).substr(0, 30) + ")");

    // A script that contradicts the node's unspent coin.
    const CScript other = ForeignScript();
    // The amount is given this time, so the call gets past the missing-amount case and fails on
    // the script alone.
    const RpcFailure mismatch =
        Fail(signrawtransactionwithwallet,
             {EncodeHexTx(CTransaction(spend_mined)), Array({Prevout(coin.outpoint, other, COIN)})});
    EXPECT_EQ(mismatch.code, RPC_DESERIALIZATION_ERROR);
    EXPECT_EQ(mismatch.message, "Previous output scriptPubKey mismatch:\n" + ScriptToAsmStr(coin.txout.scriptPubKey) +
                                    "\nvs:\n" + ScriptToAsmStr(other));
}

// Walks through the checks in the order the command makes them: argument types, transaction
// decoding, the "prevtxs" entries, then the sighash name.
TEST_F(PsbtRpcTest, SignRawTransactionChecksInOrder)
{
    const test::SpendableOutput coin = MinedCoin();
    const std::string hex = EncodeHexTx(CTransaction(Spend({coin.outpoint}, COIN)));
    const UniValue no_prev(UniValue::VNULL);

    UniValue no_keys(UniValue::VOBJ);
    struct Case {
        const char* what;
        std::vector<UniValue> args;
        int code;
        std::string message;
    };
    // A null gets past the type check. That is why "hex null" ends in the general error from
    // reading the string, while a number is refused with a type error. The "trailing bytes" row
    // adds one whole byte, so the text is still valid hex and it is the decoding that refuses the
    // leftover.
    const std::vector<Case> cases{
        {"hex not a string", {UniValue(5)}, RPC_TYPE_ERROR, "Expected type string, got number"},
        {"prevtxs not an array", {UniValue(hex), UniValue("x")}, RPC_TYPE_ERROR, "Expected type array, got string"},
        {"hex null", {no_prev}, RPC_MISC_ERROR, "JSON value is not a string as expected"},
        {"not hex", {UniValue("zz")}, RPC_DESERIALIZATION_ERROR,
         "TX decode failed. Make sure the tx has at least one input."},
        {"trailing bytes", {UniValue(hex + "00")}, RPC_DESERIALIZATION_ERROR,
         "TX decode failed. Make sure the tx has at least one input."},
        {"prevtxs element not an object", {UniValue(hex), Array({UniValue(1)})}, RPC_DESERIALIZATION_ERROR,
         "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"},
        {"prevtxs element lacking every key", {UniValue(hex), Array({no_keys})}, RPC_TYPE_ERROR,
         "Missing scriptPubKey"},
        {"bad sighash after good prevtxs", {UniValue(hex), no_prev, UniValue("all")}, RPC_MISC_ERROR,
         "all is not a valid sighash parameter."},
    };
    for (const Case& c : cases) {
        const RpcFailure failure = Fail(signrawtransactionwithwallet, c.args);
        EXPECT_EQ(failure.code, c.code) << c.what;
        EXPECT_EQ(failure.message, c.message) << c.what;
    }

    // Null sighash means ALL: the signature ends in the ALL byte.
    const UniValue result = Call(signrawtransactionwithwallet, {UniValue(hex), no_prev, no_prev});
    // Fatal on purpose: an unsigned input would have an empty witness stack, and the lines below
    // read its first element.
    ASSERT_TRUE(result["complete"].get_bool());
    const CMutableTransaction signed_tx = DecodeTx(result["hex"]);
    EXPECT_EQ(signed_tx.vin[0].scriptWitness.stack[0].back(), SIGHASH_ALL);

    const UniValue single = Call(signrawtransactionwithwallet, {UniValue(hex), no_prev, UniValue("NONE|ANYONECANPAY")});
    // The last byte of a signature is its sighash type. NONE is 0x02 and ANYONECANPAY is 0x80, so
    // the byte expected here is 0x82.
    EXPECT_EQ(DecodeTx(single["hex"]).vin[0].scriptWitness.stack[0].back(), SIGHASH_NONE | SIGHASH_ANYONECANPAY);
}

TEST_F(PsbtRpcTest, SignRawTransactionKeepsTheExtensionBlockPart)
{
    // A peg-in spending a wallet coin the caller describes, built and
    // signed outside the wallet.
    zode_test::TransparentCoin coin;
    coin.outpoint = COutPoint(GetRandHash(), 0);
    coin.amount = 2 * COIN;
    coin.script = GetScriptForDestination(s_fixture->NewDestination());
    CTxDestination dest;
    ASSERT_TRUE(ExtractDestination(coin.script, dest));
    {
        // The key is copied out of the wallet so that the peg-in can be signed without it. The
        // script is the wallet's own, which lets the wallet make the same signature again later.
        LegacyScriptPubKeyMan& keys = *wallet().GetLegacyScriptPubKeyMan();
        LOCK(keys.cs_KeyStore);
        ASSERT_TRUE(keys.GetKey(GetKeyForDestination(keys, dest), coin.key));
    }
    zode_test::SeedKeychain seed(wallet_test::Seed(7));
    const zode_test::ZodeTx pegin =
        zode_test::MakePegIn({coin}, COIN, 5000, seed, GetScriptForDestination(s_fixture->NewDestination()));
    // Without an extension-block part the comparison at the end would hold without proving
    // anything about it.
    ASSERT_FALSE(pegin.tx->zode_tx.IsNull());

    // The wallet signs the transparent input again; everything else,
    // the extension-block part included, comes back byte for byte.
    CMutableTransaction unsigned_tx(*pegin.tx);
    // Clearing the witness is enough to unsign these inputs, since a native witness spend carries
    // nothing in scriptSig.
    for (CTxIn& txin : unsigned_tx.vin) txin.scriptWitness.SetNull();
    const UniValue result =
        Call(signrawtransactionwithwallet,
             {EncodeHexTx(CTransaction(unsigned_tx)), Array({Prevout(coin.outpoint, coin.script, coin.amount)})});
    EXPECT_TRUE(result["complete"].get_bool());
    // Whole transactions can be compared because signing is deterministic: the same key over the
    // same data, amount included, gives the same signature bytes.
    EXPECT_EQ(result["hex"].get_str(), EncodeHexTx(*pegin.tx));
}

// --- walletprocesspsbt -----------------------------------------------------------

TEST_F(PsbtRpcTest, ProcessFillsThenSigns)
{
    const test::SpendableOutput coin = MinedCoin();
    const CMutableTransaction mtx = Spend({coin.outpoint}, COIN);
    // Building a PSBT from a transaction adds one empty entry per input and output. All that the
    // checks below find in those entries was put there by the command.
    const std::string bare = EncodePsbt(PartiallySignedTransaction(mtx));

    // Not signing: the previous transaction and the key's origin arrive,
    // no signature does.
    const UniValue filled = Call(walletprocesspsbt, {UniValue(bare), UniValue(false)});
    EXPECT_EQ(PsbtKeyList(filled), "psbt complete ");
    EXPECT_FALSE(filled["complete"].get_bool());
    const PartiallySignedTransaction filled_psbt = DecodePsbt(filled["psbt"]);
    ASSERT_TRUE(filled_psbt.inputs[0].non_witness_utxo);
    // The whole previous transaction is stored, so its hash can be matched with the outpoint the
    // input spends.
    EXPECT_EQ(filled_psbt.inputs[0].non_witness_utxo->GetHash(), coin.outpoint.hash);
    // A key-hash script involves one key, hence a single origin.
    EXPECT_EQ(filled_psbt.inputs[0].hd_keypaths.size(), 1u);
    EXPECT_TRUE(filled_psbt.inputs[0].partial_sigs.empty());
    EXPECT_TRUE(filled_psbt.inputs[0].final_script_witness.IsNull());

    // Without key origins nothing of them is added.
    const PartiallySignedTransaction no_origins = DecodePsbt(
        Call(walletprocesspsbt, {UniValue(bare), UniValue(false), UniValue("ALL"), UniValue(false)})["psbt"]);
    EXPECT_TRUE(no_origins.inputs[0].hd_keypaths.empty());

    // The defaults sign; the signed PSBT finalizes into a valid spend.
    const UniValue signed_reply = Call(walletprocesspsbt, {UniValue(bare)});
    EXPECT_TRUE(signed_reply["complete"].get_bool());
    PartiallySignedTransaction signed_psbt = DecodePsbt(signed_reply["psbt"]);
    CMutableTransaction final_tx;
    // Finalizing succeeds only if every input is complete. It also changes the PSBT it is given,
    // which is why signed_psbt is not const.
    ASSERT_TRUE(FinalizeAndExtractPSBT(signed_psbt, final_tx));
    EXPECT_FALSE(final_tx.vin[0].scriptWitness.IsNull());

    // An input this wallet cannot sign leaves the answer incomplete.
    const CMutableTransaction foreign = Spend({coin.outpoint, COutPoint(GetRandHash(), 0)}, COIN);
    // The second outpoint is random, so the wallet has nothing to sign it with. "complete" speaks
    // for all inputs, so the signature on the first is not enough.
    EXPECT_FALSE(Call(walletprocesspsbt, {EncodePsbt(PartiallySignedTransaction(foreign))})["complete"].get_bool());
}

TEST_F(PsbtRpcTest, ProcessSighashMustAgreeWithTheInputs)
{
    const test::SpendableOutput coin = MinedCoin();
    PartiallySignedTransaction psbtx(Spend({coin.outpoint}, COIN));
    psbtx.inputs[0].sighash_type = SIGHASH_ALL;
    const std::string text = EncodePsbt(psbtx);

    // NONE is a valid name, so it passes parsing and is refused only when compared with the ALL
    // stored in the input.
    const RpcFailure mismatch = Fail(walletprocesspsbt, {UniValue(text), UniValue(true), UniValue("NONE")});
    EXPECT_EQ(mismatch.code, RPC_DESERIALIZATION_ERROR);
    EXPECT_EQ(mismatch.message, "Specified sighash value does not match value stored in PSBT");
    // Not signing, the requested type is never compared.
    EXPECT_FALSE(Call(walletprocesspsbt, {UniValue(text), UniValue(false), UniValue("NONE")})["complete"].get_bool());
    // The stored type signs.
    EXPECT_TRUE(Call(walletprocesspsbt, {UniValue(text), UniValue(true), UniValue("ALL")})["complete"].get_bool());
}

TEST_F(PsbtRpcTest, ProcessRefusesBadArguments)
{
    const test::SpendableOutput coin = MinedCoin();
    const std::string text = EncodePsbt(PartiallySignedTransaction(Spend({coin.outpoint}, COIN)));
    CDataStream stream(SER_NETWORK, PROTOCOL_VERSION);
    stream << PartiallySignedTransaction(Spend({coin.outpoint}, COIN));
    // One byte after a complete PSBT: the front part decodes in full, and the leftover alone
    // causes the refusal.
    stream << uint8_t{0};
    const std::string trailing = EncodeBase64(MakeUCharSpan(stream));
    const UniValue null_value(UniValue::VNULL);

    struct Case {
        const char* what;
        std::vector<UniValue> args;
        int code;
        std::string message;
    };
    // Unlike "prevtxs" above, a null "sign" is refused by the type check. "bip32derivs" is not
    // covered by that check, so a wrong type there surfaces as the general error when the value is
    // read. The sighash name is parsed even when nothing is to be signed, so a bad one fails in
    // that mode too.
    const std::vector<Case> cases{
        // A named call giving "bip32derivs" passes the two before it as null.
        {"null sign", {UniValue(text), null_value, null_value, UniValue(true)}, RPC_TYPE_ERROR,
         "Expected type bool, got null"},
        {"sign as a string", {UniValue(text), UniValue("yes")}, RPC_TYPE_ERROR, "Expected type bool, got string"},
        {"not base64", {UniValue("cHNid!!")}, RPC_DESERIALIZATION_ERROR, "TX decode failed invalid base64"},
        {"extra bytes", {UniValue(trailing)}, RPC_DESERIALIZATION_ERROR, "TX decode failed extra data after PSBT"},
        {"lower-case sighash, not signing", {UniValue(text), UniValue(false), UniValue("all")}, RPC_MISC_ERROR,
         "all is not a valid sighash parameter."},
        {"bip32derivs as a number", {UniValue(text), UniValue(true), UniValue("ALL"), UniValue(1)}, RPC_MISC_ERROR,
         "JSON value is not a boolean as expected"},
    };
    for (const Case& c : cases) {
        const RpcFailure failure = Fail(walletprocesspsbt, c.args);
        EXPECT_EQ(failure.code, c.code) << c.what;
        EXPECT_EQ(failure.message, c.message) << c.what;
    }
}

// --- walletcreatefundedpsbt ----------------------------------------------------

TEST_F(PsbtRpcTest, CreateFundedRefusesBeforeBuilding)
{
    const COutPoint coin = WalletCoin(COIN);
    UniValue final_input(UniValue::VOBJ);
    final_input.pushKV("txid", coin.hash.GetHex());
    final_input.pushKV("vout", static_cast<int>(coin.n));
    // The final sequence is 0xffffffff, too large for an int, so it is widened to 64 bits.
    final_input.pushKV("sequence", static_cast<int64_t>(CTxIn::SEQUENCE_FINAL));

    UniValue replaceable(UniValue::VOBJ);
    replaceable.pushKV("replaceable", true);
    UniValue replaceable_text(UniValue::VOBJ);
    replaceable_text.pushKV("replaceable", "yes");

    const std::string stealth = EncodeDestination(s_fixture->NewDestination(OutputType::ZODE));
    const UniValue outputs = Output(ForeignAddress(), COIN / 2);
    const UniValue no_inputs(UniValue::VARR);
    const UniValue zero(0);

    struct Case {
        const char* what;
        std::vector<UniValue> args;
        int code;
        std::string message;
    };
    // In the "final input" row the input is a coin the wallet holds, so only its sequence is at
    // odds with the options: replaceability is signalled by 0xfffffffd or lower, and 0xffffffff is
    // above that.
    const std::vector<Case> cases{
        {"options as a bool", {no_inputs, outputs, zero, UniValue(true)}, RPC_TYPE_ERROR,
         "Expected type object, got bool"},
        // Checked before the outputs are read.
        {"replaceable as text", {no_inputs, UniValue(UniValue::VNULL), zero, replaceable_text}, RPC_TYPE_ERROR,
         "Expected type bool, got string"},
        {"no outputs", {no_inputs, UniValue(UniValue::VNULL)}, RPC_INVALID_PARAMETER,
         "Invalid parameter, output argument must be non-null"},
        {"final input but replaceable", {Array({final_input}), outputs, zero, replaceable}, RPC_INVALID_PARAMETER,
         "Invalid parameter combination: Sequence number(s) contradict replaceable option"},
        // A PSBT cannot carry an extension-block output, and an empty
        // transparent script would let anyone take the coins.
        {"stealth output", {no_inputs, Output(stealth, COIN / 2)}, RPC_INVALID_ADDRESS_OR_KEY,
         "Stealth addresses cannot be paid by a raw transaction: " + stealth},
    };
    for (const Case& c : cases) {
        const RpcFailure failure = Fail(walletcreatefundedpsbt, c.args);
        EXPECT_EQ(failure.code, c.code) << c.what;
        EXPECT_EQ(failure.message, c.message) << c.what;
    }
}

// Other tests leave coins in the wallet, so this one does not assume which inputs are chosen. It
// adds up whatever came back and checks that the parts agree.
TEST_F(PsbtRpcTest, CreateFundedChoosesInputsAndLeavesThemUnsigned)
{
    WalletCoin(2 * COIN);
    WalletCoin(3 * COIN);

    const UniValue result = Call(walletcreatefundedpsbt, {UniValue(UniValue::VARR), Output(ForeignAddress(), COIN)});
    EXPECT_EQ(PsbtKeyList(result), "psbt fee changepos ");
    const PartiallySignedTransaction psbtx = DecodePsbt(result["psbt"]);
    ASSERT_FALSE(psbtx.tx->vin.empty());

    // Input values are read from the previous transactions inside the PSBT, so the fee is checked
    // from the PSBT's own data. If one input of 2 coins paid 1 coin and 0.9999 of change, the
    // reported fee would have to be 0.0001.
    CAmount in = 0;
    for (size_t i = 0; i < psbtx.tx->vin.size(); ++i) {
        const CTxIn& txin = psbtx.tx->vin[i];
        EXPECT_TRUE(txin.scriptSig.empty());
        EXPECT_TRUE(txin.scriptWitness.IsNull());
        // Not replaceable by the wallet's default.
        EXPECT_EQ(txin.nSequence, CTxIn::SEQUENCE_FINAL - 1);
        const PSBTInput& input = psbtx.inputs[i];
        // Fatal, because the sum below reads an output of this transaction.
        ASSERT_TRUE(input.non_witness_utxo) << i;
        EXPECT_TRUE(input.partial_sigs.empty());
        EXPECT_EQ(input.hd_keypaths.size(), 1u);
        in += input.non_witness_utxo->vout[txin.prevout.n].nValue;
    }
    CAmount out = 0;
    for (const CTxOut& txout : psbtx.tx->vout) out += txout.nValue;
    EXPECT_EQ(AmountFromValue(result["fee"]), in - out);
    EXPECT_GT(in - out, 0);

    const int changepos = result["changepos"].get_int();
    // The position is -1 when there is no change, which must not be used as an index.
    ASSERT_GE(changepos, 0);
    // With exactly two outputs, 1 - changepos is the payee: position 0 gives 1, and 1 gives 0.
    ASSERT_EQ(psbtx.tx->vout.size(), 2u);
    // The wallet knows its change key's origin; the payee's it does not.
    EXPECT_EQ(psbtx.outputs[changepos].hd_keypaths.size(), 1u);
    EXPECT_TRUE(psbtx.outputs[1 - changepos].hd_keypaths.empty());

    // Key origins can be left out.
    const UniValue bare = Call(walletcreatefundedpsbt, {UniValue(UniValue::VARR), Output(ForeignAddress(), COIN),
                                                         UniValue(0), UniValue(UniValue::VOBJ), UniValue(false)});
    // The lock time 0 and the empty options object in the call are there only to reach
    // "bip32derivs", the fifth positional argument.
    const PartiallySignedTransaction bare_psbt = DecodePsbt(bare["psbt"]);
    for (const PSBTInput& input : bare_psbt.inputs) EXPECT_TRUE(input.hd_keypaths.empty());
    for (const PSBTOutput& output : bare_psbt.outputs) EXPECT_TRUE(output.hd_keypaths.empty());

    // The wallet signs its own PSBT completely.
    EXPECT_TRUE(Call(walletprocesspsbt, {result["psbt"]})["complete"].get_bool());
}

TEST_F(PsbtRpcTest, CreateFundedKeepsGivenInputs)
{
    const COutPoint small = WalletCoin(COIN / 10);
    // The wallet can afford the payment with this coin, so the first refusal below comes from the
    // inputs being fixed, not from a lack of money.
    WalletCoin(4 * COIN);
    UniValue input(UniValue::VOBJ);
    input.pushKV("txid", small.hash.GetHex());
    input.pushKV("vout", static_cast<int>(small.n));

    // Too little, and the wallet may not add more.
    const RpcFailure short_funds = Fail(walletcreatefundedpsbt, {Array({input}), Output(ForeignAddress(), COIN)});
    EXPECT_EQ(short_funds.code, RPC_WALLET_ERROR);
    EXPECT_EQ(short_funds.message, "Insufficient funds");

    // With "add_inputs" the given input stays first and more follow; a lock
    // time gives the given input the non-final, non-replaceable sequence.
    UniValue add(UniValue::VOBJ);
    add.pushKV("add_inputs", true);
    const UniValue result = Call(walletcreatefundedpsbt, {Array({input}), Output(ForeignAddress(), COIN), UniValue(100), add});
    const PartiallySignedTransaction psbtx = DecodePsbt(result["psbt"]);
    // The given 0.1 coin cannot pay 1 coin, so at least one more input has to be there.
    ASSERT_GE(psbtx.tx->vin.size(), 2u);
    EXPECT_EQ(psbtx.tx->vin[0].prevout, small);
    // The value is 0xfffffffe. A lock time is ignored when all inputs are final, so it must be
    // below 0xffffffff, yet above 0xfffffffd so as not to signal replacement.
    EXPECT_EQ(psbtx.tx->vin[0].nSequence, CTxIn::SEQUENCE_FINAL - 1);
    EXPECT_EQ(psbtx.tx->nLockTime, 100u);

    // Replaceable: the given input signals it.
    UniValue rbf(UniValue::VOBJ);
    rbf.pushKV("add_inputs", true);
    rbf.pushKV("replaceable", true);
    const PartiallySignedTransaction replaceable = DecodePsbt(
        Call(walletcreatefundedpsbt, {Array({input}), Output(ForeignAddress(), COIN), UniValue(0), rbf})["psbt"]);
    // The value is 0xfffffffd, the highest that signals replaceability. The loop also covers the
    // inputs the wallet added by itself.
    for (const CTxIn& txin : replaceable.tx->vin) EXPECT_EQ(txin.nSequence, CTxIn::SEQUENCE_FINAL - 2);
}

} // namespace
