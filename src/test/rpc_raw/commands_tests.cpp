// The commands that read only their arguments: decoding of transactions and
// scripts, creation of transactions and PSBTs, and the PSBT roles, with the
// published BIP174 workflow as the reference.

#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/rawtransaction.h>
#include <script/script.h>
#include <script/standard.h>
#include <streams.h>
#include <test/rpc_raw/rpc_raw_test_util.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using rpc_raw_test::Caller;
using rpc_raw_test::ErrorText;
using rpc_raw_test::Quote;

namespace {

// Gives the reference vectors, read once on first use and kept until the program ends. If the file
// can't be read, the value is null instead of an object; Bip174Workflow tests for that before
// using it.
const UniValue& Bip174()
{
    static const UniValue root = [] {
        // The variable names the root of the source tree. Without it the path is relative to the
        // current directory, so the test must then be started from that root.
        const char* dir = std::getenv("QRV_SOURCE_DIR");
        std::ifstream file(std::string(dir ? dir : ".") + "/src/test/data/bip174.json");
        std::stringstream text;
        text << file.rdbuf();
        UniValue v;
        v.read(text.str());
        return v;
    }();
    return root;
}

// Looks up the PSBT that the reference expects after a step of its workflow. A step name that
// isn't in the file ends in an exception from get_str, as there is no string to return.
std::string Result(const char* step) { return Bip174()["workflow"][step]["result"]["base64"].get_str(); }

// Decodes what a command returned so that tests can look at its fields. A failure is recorded with
// the decoder's message, but the caller still gets the object and carries on.
PartiallySignedTransaction DecodePSBT(const std::string& base64)
{
    PartiallySignedTransaction psbt;
    std::string error;
    EXPECT_TRUE(DecodeBase64PSBT(psbt, base64, error)) << error;
    return psbt;
}

// The opposite of DecodePSBT. It lets tests hand the commands PSBTs with contents the creating
// commands wouldn't give, such as made-up signatures or amounts out of range.
std::string EncodePSBT(const PartiallySignedTransaction& psbt)
{
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << psbt;
    return EncodeBase64(MakeUCharSpan(ss));
}

// The hex comes with its JSON quotes, ready to be put into a parameter list; an empty script gives
// a pair of quotes.
std::string HexOf(const CScript& script) { return Quote(HexStr(script)); }

class CommandsTest : public ::testing::Test
{
protected:
    // Made without a chain, unlike the caller in ChainTest, so the tests here can only use what a
    // command does with its arguments.
    Caller rpc;
};

TEST_F(CommandsTest, TableRegistersEveryCommand)
{
    // The list is written out by hand, so a new command has to be added here to be covered.
    for (const char* name : {"getrawtransaction", "createrawtransaction", "decoderawtransaction", "decodescript",
                             "sendrawtransaction", "combinerawtransaction", "signrawtransactionwithkey",
                             "testmempoolaccept", "decodepsbt", "combinepsbt", "finalizepsbt", "createpsbt",
                             "converttopsbt", "utxoupdatepsbt", "joinpsbts", "analyzepsbt", "gettxoutproof",
                             "verifytxoutproof"}) {
        SCOPED_TRACE(name);
        // Too many parameters: every command answers with its help.
        const UniValue error = rpc.Error(name, "[1,2,3,4,5,6]");
        EXPECT_EQ(error["code"].get_int(), -1);
        // Searching backwards from position 0 can only match at the start. The help must therefore
        // begin with the name of the command that was called.
        EXPECT_EQ(error["message"].get_str().rfind(name, 0), 0u);
    }
}

// Runs a table of scripts through decodescript and checks which members appear for each, then what
// they hold. The wrapped addresses are computed here from the script and not written out in the
// table.
TEST_F(CommandsTest, DecodeScript)
{
    // The inner scope drops the private key, as only the public keys are used. They come from two
    // separate keys, not from two encodings of one.
    CPubKey compressed, uncompressed;
    {
        CKey key;
        key.MakeNewKey(true);
        compressed = key.GetPubKey();
        key.MakeNewKey(false);
        uncompressed = key.GetPubKey();
    }
    // 32 bytes, so that it fits the programs of the taproot, peg-in and hogaddr rows; the byte
    // itself has no meaning.
    const std::vector<unsigned char> program(32, 0xab);
    struct Case {
        std::string name;
        CScript script;
        std::string type;
        // `req_sigs` stands for two members, as "reqSigs" and "addresses" are expected together or
        // not at all. `p2sh` is false only for a script that is already a script hash, which isn't
        // wrapped again.
        bool req_sigs, p2sh;
        std::string segwit_type; // "" when there is no segwit member
    };
    // The segwit column follows a few rules. A compressed key or its hash becomes a key hash, and
    // other scripts become a script hash. There is no segwit form if the script has an
    // uncompressed key, is a script hash or witness program already, or can't be spent. A bare
    // pubkey has no address, so it has no "reqSigs" either, though its type is recognised.
    const std::vector<Case> cases{
        {"empty", CScript(), "nonstandard", false, true, "witness_v0_scripthash"},
        {"p2sh", GetScriptForDestination(ScriptHash(CScript() << OP_TRUE)), "scripthash", true, false, ""},
        {"pubkey", GetScriptForRawPubKey(compressed), "pubkey", false, true, "witness_v0_keyhash"},
        {"pubkey uncompressed", GetScriptForRawPubKey(uncompressed), "pubkey", false, true, ""},
        {"pubkeyhash", GetScriptForDestination(PKHash(compressed)), "pubkeyhash", true, true, "witness_v0_keyhash"},
        {"multisig", GetScriptForMultisig(1, {compressed, compressed}), "multisig", true, true, "witness_v0_scripthash"},
        {"multisig uncompressed", GetScriptForMultisig(1, {compressed, uncompressed}), "multisig", true, true, ""},
        {"v0 keyhash", GetScriptForDestination(WitnessV0KeyHash(compressed)), "witness_v0_keyhash", true, true, ""},
        {"taproot", CScript() << OP_1 << program, "witness_v1_taproot", true, true, ""},
        {"nulldata", CScript() << OP_RETURN << program, "nulldata", false, true, ""},
        {"peg-in", CScript() << OP_9 << program, "witness_zode_pegin", false, true, ""},
        {"hogaddr", CScript() << OP_8 << program, "witness_zode_hogaddr", false, true, ""},
        {"truncated push", CScript() << OP_PUSHDATA1, "nonstandard", false, true, "witness_v0_scripthash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UniValue r = rpc.Call("decodescript", "[" + HexOf(c.script) + "]");
        EXPECT_EQ(r["type"].get_str(), c.type);
        EXPECT_EQ(r.exists("reqSigs"), c.req_sigs);
        EXPECT_EQ(r.exists("addresses"), c.req_sigs);
        // The caller passed the hex in, so the reply doesn't repeat it at the top level; the
        // nested segwit object does have it.
        EXPECT_FALSE(r.exists("hex"));
        EXPECT_EQ(r.exists("p2sh"), c.p2sh);
        if (c.p2sh) {
            // This address wraps the decoded script itself; the one inside "segwit" further down
            // wraps the witness program instead.
            EXPECT_EQ(r["p2sh"].get_str(), EncodeDestination(ScriptHash(c.script)));
        }
        EXPECT_EQ(r.exists("segwit"), !c.segwit_type.empty());
        if (!c.segwit_type.empty()) {
            const UniValue& sw = r["segwit"];
            EXPECT_EQ(sw["type"].get_str(), c.segwit_type);
            // The nested object has its signature count and address in every case, even where the
            // outer script has neither, as with a bare pubkey.
            EXPECT_EQ(sw.getKeys(),
                      (std::vector<std::string>{"asm", "hex", "reqSigs", "type", "addresses", "p2sh-segwit"}));
            CScript segwit_script;
            const std::vector<unsigned char> bytes = ParseHex(sw["hex"].get_str());
            // Rebuilds the witness program from the printed hex, so the hex and the nested address
            // are checked against each other.
            segwit_script = CScript(bytes.begin(), bytes.end());
            EXPECT_EQ(sw["p2sh-segwit"].get_str(), EncodeDestination(ScriptHash(segwit_script)));
        }
    }
    // Extension-block programs read as the version, a space and the program.
    EXPECT_EQ(rpc.Call("decodescript", "[" + HexOf(CScript() << OP_9 << program) + "]")["asm"].get_str(),
              "9 " + HexStr(program));
    // 4c is a push whose length byte is missing. The script is still accepted as an argument, and
    // the text shows an error marker where reading stopped.
    EXPECT_EQ(rpc.Call("decodescript", "[\"4c\"]")["asm"].get_str(), "[error]");
    // The empty script's segwit form is the script hash of no bytes.
    EXPECT_EQ(rpc.Call("decodescript", "[\"\"]")["segwit"]["hex"].get_str(),
              HexStr(GetScriptForDestination(WitnessV0ScriptHash(CScript()))));

    EXPECT_EQ(ErrorText(rpc.Error("decodescript", "[\"zz\"]")), "-8: argument must be hexadecimal string (not 'zz')");
    // A single digit is valid hex but only half a byte, so it is refused with the same message as
    // "zz".
    EXPECT_EQ(ErrorText(rpc.Error("decodescript", "[\"0\"]")), "-8: argument must be hexadecimal string (not '0')");
    EXPECT_EQ(ErrorText(rpc.Error("decodescript", "[null]")), "-3: Expected type string, got null");
}

// Encodes one transaction with and without its witness and checks which of the two forms each
// setting of the second argument will read.
TEST_F(CommandsTest, DecodeRawTransaction)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("01"), 3));
    // Two stack items of different lengths, so the count checked below can't be confused with a
    // number of bytes.
    mtx.vin[0].scriptWitness.stack = {{1, 2}, {3}};
    mtx.vout.emplace_back(12345, CScript() << OP_TRUE);
    const CTransaction tx(mtx);
    const std::string with_witness = EncodeHexTx(tx);
    const std::string without_witness = EncodeHexTx(tx, SERIALIZE_TRANSACTION_NO_WITNESS);

    const UniValue r = rpc.Call("decoderawtransaction", "[" + Quote(with_witness) + "]");
    // The full list of members for a plain transaction: there is no "hex", and no "vkern" without
    // an extension-block part.
    EXPECT_EQ(r.getKeys(), (std::vector<std::string>{"txid", "hash", "version", "size", "vsize", "weight", "locktime",
                                                     "vin", "vout"}));
    // The txid leaves out the witness, so the form without witness has to decode to the same id
    // further down.
    EXPECT_EQ(r["txid"].get_str(), tx.GetHash().GetHex());
    EXPECT_EQ(r["vin"][0]["txinwitness"].size(), 2u);
    EXPECT_FALSE(r["vin"][0]["iszode"].get_bool());

    const std::string decode_failed = "-22: TX decode failed";
    // With false the witness form isn't tried. The marker byte then reads as an empty input list,
    // and the bytes after it no longer form a whole transaction.
    EXPECT_EQ(ErrorText(rpc.Error("decoderawtransaction", "[" + Quote(with_witness) + ", false]")), decode_failed);
    EXPECT_EQ(rpc.Call("decoderawtransaction", "[" + Quote(without_witness) + ", false]")["txid"].get_str(),
              tx.GetHash().GetHex());
    // Neither reading consumes an extra byte.
    EXPECT_EQ(ErrorText(rpc.Error("decoderawtransaction", "[" + Quote(without_witness + "00") + "]")), decode_failed);
    EXPECT_EQ(ErrorText(rpc.Error("decoderawtransaction", "[\"zz\"]")), decode_failed);
    // An explicit null is not the same as leaving the argument out, and is refused by type.
    EXPECT_EQ(ErrorText(rpc.Error("decoderawtransaction", "[" + Quote(with_witness) + ", null]")),
              "-3: Expected type bool, got null");
}

// Passes one argument string to both creators, so that any difference in how they read inputs,
// outputs, locktime or replaceability shows up as different hex.
TEST_F(CommandsTest, CreateRawTransactionAndPSBTDescribeOneTransaction)
{
    const std::string addr = EncodeDestination(WitnessV0KeyHash(uint160()));
    // Combines the cases that matter: an input with the default sequence and one with its own, a
    // data output between two addresses, an output of zero, a locktime, and replaceability
    // switched on.
    const std::string args = "[[{\"txid\":\"" + uint256S("aa").GetHex() + "\",\"vout\":1},{\"txid\":\"" +
                             uint256S("bb").GetHex() + "\",\"vout\":0,\"sequence\":7}],[{\"" + addr +
                             "\":1.5},{\"data\":\"00010203\"},{\"" + EncodeDestination(PKHash(uint160())) +
                             "\":0}], 500000, true]";
    const std::string hex = rpc.Call("createrawtransaction", args).get_str();
    const PartiallySignedTransaction psbt = DecodePSBT(rpc.Call("createpsbt", args).get_str());
    ASSERT_TRUE(psbt.tx);
    // Comparing the serialized form covers the order of inputs and outputs as well as their
    // values. The checks that follow then tie the shared result to the arguments.
    EXPECT_EQ(EncodeHexTx(CTransaction(*psbt.tx)), hex);
    // A PSBT keeps one map for each input and output of its transaction, even if there is nothing
    // to put in it yet.
    EXPECT_EQ(psbt.inputs.size(), 2u);
    EXPECT_EQ(psbt.outputs.size(), 3u);
    EXPECT_TRUE(psbt.unknown.empty());
    // The input gave no sequence, so being replaceable sets it to 0xffffffff - 2, the highest
    // value that signals replacement.
    EXPECT_EQ(psbt.tx->vin[0].nSequence, 0xfffffffdu);
    // A sequence given by the caller wins over the default. 7 is low enough to signal replacement
    // too, so it doesn't contradict the last argument.
    EXPECT_EQ(psbt.tx->vin[1].nSequence, 7u);
    EXPECT_EQ(psbt.tx->nLockTime, 500000u);

    EXPECT_EQ(ErrorText(rpc.Error("createrawtransaction", "[[], {}, 0, \"yes\"]")), "-3: Expected type bool, got string");
    EXPECT_EQ(ErrorText(rpc.Error("createpsbt", "[{}, {}]")), "-3: Expected type array, got object");
    // The stealth-address refusal reaches both creators.
    const std::string stealth =
        "tzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsghf7v0j";
    // Both commands must refuse with the same code and text, since a caller may use either of
    // them.
    for (const char* command : {"createrawtransaction", "createpsbt"}) {
        EXPECT_EQ(ErrorText(rpc.Error(command, "[[], {\"" + stealth + "\": 1}]")),
                  "-5: Stealth addresses cannot be paid by a raw transaction: " + stealth);
    }
}

// Converting drops signature data, so it needs the caller's explicit consent; without it the
// command refuses and doesn't strip anything silently.
TEST_F(CommandsTest, ConvertToPSBTStripsSignaturesOnlyWhenAllowed)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("01"), 0));
    // One input has only a scriptSig and the other only a witness, so both places where signatures
    // live are covered by one transaction.
    mtx.vin.emplace_back(COutPoint(uint256S("02"), 0), CScript() << OP_TRUE);
    mtx.vin[0].scriptWitness.stack = {{1}};
    mtx.vout.emplace_back(1, CScript() << OP_TRUE);
    const std::string hex = EncodeHexTx(CTransaction(mtx));

    EXPECT_EQ(ErrorText(rpc.Error("converttopsbt", "[" + Quote(hex) + "]")),
              "-22: Inputs must not have scriptSigs and scriptWitnesses");
    const PartiallySignedTransaction psbt = DecodePSBT(rpc.Call("converttopsbt", "[" + Quote(hex) + ", true]").get_str());
    // Checks the transaction inside the PSBT, which has to be unsigned; signatures belong in the
    // maps beside it.
    for (const CTxIn& in : psbt.tx->vin) {
        EXPECT_TRUE(in.scriptSig.empty());
        EXPECT_TRUE(in.scriptWitness.IsNull());
    }
    EXPECT_EQ(ErrorText(rpc.Error("converttopsbt", "[\"00\"]")), "-22: TX decode failed");
}

// Plays the reference workflow through the commands and compares each result with the published
// text. The input of a step is taken from the reference and not from the step before, so one
// failure doesn't spread to the others.
TEST_F(CommandsTest, Bip174Workflow)
{
    const UniValue& v = Bip174();
    // Must stay ahead of the uses of `v` and Result(), which have nothing to read if the file
    // wasn't loaded.
    ASSERT_TRUE(v.isObject()) << "src/test/data/bip174.json not found (QRV_SOURCE_DIR)";
    for (const UniValue& c : v["valid"].getValues()) {
        SCOPED_TRACE(c["description"].get_str());
        EXPECT_TRUE(rpc.Call("decodepsbt", "[" + Quote(c["base64"].get_str()) + "]").isObject());
    }
    for (const UniValue& c : v["invalid"].getValues()) {
        SCOPED_TRACE(c["description"].get_str());
        const std::string message =
            rpc.Error("decodepsbt", "[" + Quote(c["base64"].get_str()) + "]")["message"].get_str();
        // Only the start of the message is fixed; the rest depends on what is wrong with the PSBT.
        EXPECT_EQ(message.rfind("TX decode failed", 0), 0u) << message;
    }

    // Creator: the addresses of the BIP's output scripts come from decodescript.
    const UniValue& creator = v["workflow"]["creator"];
    // Both strings start with the opening bracket, so a length above 1 means an entry is already
    // there and a comma is needed. The closing brackets are added in the call.
    std::string inputs = "[", outputs = "[";
    for (const UniValue& in : creator["inputs"].getValues()) {
        if (inputs.size() > 1) inputs += ",";
        // The output index is written as JSON and stays a number, while the txid needs quotes.
        inputs += "{\"txid\":" + Quote(in["txid"].get_str()) + ",\"vout\":" + in["vout"].write() + "}";
    }
    for (const UniValue& out : creator["outputs"].getValues()) {
        if (outputs.size() > 1) outputs += ",";
        const UniValue decoded = rpc.Call("decodescript", "[" + Quote(out["script_pubkey_hex"].get_str()) + "]");
        // createpsbt takes addresses and not scripts, so the script is turned into its address
        // first. The amount is passed as text, which keeps its digits as they stand in the file.
        outputs += "{" + Quote(decoded["addresses"][0].get_str()) + ":" + Quote(out["amount_text"].get_str()) + "}";
    }
    EXPECT_EQ(rpc.Call("createpsbt", "[" + inputs + "]," + outputs + "]]").get_str(), Result("creator"));

    // Combiner, also of unknown pairs.
    EXPECT_EQ(rpc.Call("combinepsbt", "[[" + Quote(Result("signer_1")) + "," + Quote(Result("signer_2")) + "]]").get_str(),
              Result("combiner"));
    // These pairs have keys the format doesn't define; combining must keep those of both inputs
    // instead of dropping what it can't interpret.
    const UniValue& unknown = v["combiner_unknown_pairs"];
    EXPECT_EQ(rpc.Call("combinepsbt", "[[" + Quote(unknown["inputs"][0]["base64"].get_str()) + "," +
                                          Quote(unknown["inputs"][1]["base64"].get_str()) + "]]")
                  .get_str(),
              unknown["result"]["base64"].get_str());
    // Both arguments are valid PSBTs, so it is the comparison of their transactions that fails,
    // not the decoding.
    EXPECT_EQ(ErrorText(rpc.Error("combinepsbt", "[[" + Quote(Result("creator")) + "," +
                                                     Quote(unknown["inputs"][0]["base64"].get_str()) + "]]")),
              "-8: PSBTs not compatible (different transactions)");
    EXPECT_EQ(ErrorText(rpc.Error("combinepsbt", "[[]]")), "-8: Parameter 'txs' cannot be empty");

    // Finalizer and extractor.
    const UniValue finalized = rpc.Call("finalizepsbt", "[" + Quote(Result("combiner")) + ", false]");
    EXPECT_EQ(finalized["psbt"].get_str(), Result("finalizer"));
    EXPECT_TRUE(finalized["complete"].get_bool());
    // By default a complete PSBT is turned into the network transaction, and "psbt" is left out of
    // the reply.
    const UniValue extracted = rpc.Call("finalizepsbt", "[" + Quote(Result("combiner")) + "]");
    const std::string tx_hex = v["workflow"]["extractor"]["tx_hex"].get_str();
    EXPECT_EQ(extracted["hex"].get_str(), tx_hex);
    EXPECT_EQ(extracted.getKeys(), (std::vector<std::string>{"hex", "complete"}));
    // One signer's part isn't enough to finalize. That isn't an error: the PSBT comes back with
    // "complete" set to false.
    const UniValue partial = rpc.Call("finalizepsbt", "[" + Quote(Result("signer_1")) + "]");
    EXPECT_FALSE(partial["complete"].get_bool());
    EXPECT_TRUE(partial.exists("psbt"));

    // The extracted transaction converts back to the creator's PSBT.
    EXPECT_EQ(rpc.Call("converttopsbt", "[" + Quote(tx_hex) + ", true]").get_str(), Result("creator"));
    EXPECT_EQ(ErrorText(rpc.Error("converttopsbt", "[" + Quote(tx_hex) + "]")),
              "-22: Inputs must not have scriptSigs and scriptWitnesses");

    // The roles along the way.
    const std::vector<std::pair<const char*, const char*>> roles{
        {"creator", "updater"}, {"updater", "signer"}, {"signer_1", "signer"},
        {"combiner", "finalizer"}, {"finalizer", "extractor"}};
    // Each pair is a workflow step and the role that has to act next. After "signer_1" the answer
    // is still "signer", because the second signer's signatures are missing.
    for (const auto& [step, next] : roles) {
        SCOPED_TRACE(step);
        const UniValue a = rpc.Call("analyzepsbt", "[" + Quote(Result(step)) + "]");
        EXPECT_EQ(a["next"].get_str(), next);
        EXPECT_FALSE(a.exists("error"));
        // The fee needs the value of each spent coin. The creator's PSBT has only outpoints; the
        // updater adds the coins, so later steps can show a fee.
        EXPECT_EQ(a.exists("fee"), std::string(step) != "creator");
    }
    // The finalized PSBT has every amount: the fee is inputs minus outputs.
    const UniValue decoded = rpc.Call("decodepsbt", "[" + Quote(Result("finalizer")) + "]");
    // Here "fee" is present and comes last; the creator's PSBT below has none.
    EXPECT_EQ(decoded.getKeys(), (std::vector<std::string>{"tx", "unknown", "inputs", "outputs", "fee"}));
    EXPECT_TRUE(decoded["inputs"][0].exists("final_scriptSig"));
    EXPECT_TRUE(decoded["unknown"].empty());
    EXPECT_FALSE(rpc.Call("decodepsbt", "[" + Quote(Result("creator")) + "]").exists("fee"));
}

// Joins PSBTs that differ in version, locktime and input, and checks how each is merged and what
// is thrown away.
TEST_F(CommandsTest, JoinPSBTs)
{
    // Builds an encoded PSBT with one input and one output. The outpoint index is fixed at 1, so
    // two results spend the same coin exactly when they are made with the same txid.
    const auto make = [&](const std::string& txid, uint32_t sequence, int32_t version, uint32_t locktime) {
        CMutableTransaction mtx;
        mtx.nVersion = version;
        mtx.nLockTime = locktime;
        mtx.vin.emplace_back(COutPoint(uint256S(txid), 1), CScript(), sequence);
        mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
        PartiallySignedTransaction psbt;
        psbt.tx = mtx;
        // The numbers of input and output maps must match the transaction, or the encoded PSBT
        // couldn't be decoded again.
        psbt.inputs.resize(1);
        psbt.outputs.resize(1);
        CKey key;
        key.MakeNewKey(true);
        const CPubKey pubkey = key.GetPubKey();
        // The signature is the single byte 1. It doesn't need to be valid, as it is there only to
        // show that joining removes it.
        psbt.inputs[0].partial_sigs.emplace(pubkey.GetID(), std::make_pair(pubkey, std::vector<unsigned char>{1}));
        return EncodePSBT(psbt);
    };
    const std::string a = make("aa", 0xffffffff, 1, 500000);
    const std::string b = make("bb", 0xffffffff, 2, 0);

    const PartiallySignedTransaction joined =
        DecodePSBT(rpc.Call("joinpsbts", "[[" + Quote(a) + "," + Quote(b) + "]]").get_str());
    // The highest version of the two is taken and the lowest locktime: 2 out of 1 and 2, and 0 out
    // of 500000 and 0.
    EXPECT_EQ(joined.tx->nVersion, 2);
    EXPECT_EQ(joined.tx->nLockTime, 0u);
    // Stops the test here if an input is missing, because the next line reads both by index.
    ASSERT_EQ(joined.tx->vin.size(), 2u);
    // A set, because the order of inputs in a joined PSBT isn't something to rely on.
    const std::set<uint256> spent{joined.tx->vin[0].prevout.hash, joined.tx->vin[1].prevout.hash};
    EXPECT_EQ(spent, (std::set<uint256>{uint256S("aa"), uint256S("bb")}));
    EXPECT_EQ(joined.tx->vout.size(), 2u);
    // A signature made for one of the original transactions doesn't fit the joined one, which has
    // other inputs and outputs, so it must not be carried over.
    for (const PSBTInput& in : joined.inputs) EXPECT_TRUE(in.partial_sigs.empty());

    // One outpoint spent twice can never be valid, whatever the sequences.
    const std::string dup = "-8: Input " + uint256S("aa").GetHex() + ":1 exists in multiple PSBTs";
    EXPECT_EQ(ErrorText(rpc.Error("joinpsbts", "[[" + Quote(a) + "," + Quote(a) + "]]")), dup);
    // The same outpoint with sequence 5 instead of 0xffffffff: the inputs differ as a whole, yet
    // they spend the same coin and must be refused.
    EXPECT_EQ(ErrorText(rpc.Error("joinpsbts", "[[" + Quote(a) + "," + Quote(make("aa", 5, 2, 0)) + "]]")), dup);

    EXPECT_EQ(ErrorText(rpc.Error("joinpsbts", "[[" + Quote(a) + "]]")),
              "-8: At least two PSBTs are required to join PSBTs.");
    EXPECT_EQ(ErrorText(rpc.Error("joinpsbts", "[null]")), "-1: JSON value is not an array as expected");
    // The first PSBT is good and the second isn't base64, so each element has to be decoded and
    // not just the first.
    EXPECT_EQ(ErrorText(rpc.Error("joinpsbts", "[[" + Quote(a) + ",\"!!\"]]")), "-22: TX decode failed invalid base64");
}

// An amount out of range doesn't make the PSBT undecodable: both commands still answer, and the
// problem shows up in what they report.
TEST_F(CommandsTest, AnalyzePSBTReportsInvalidValues)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S("01"), 0));
    PartiallySignedTransaction psbt;
    psbt.tx = mtx;
    psbt.inputs.resize(1);
    // One above the largest valid amount. The value comes from the PSBT itself, and no chain is
    // asked about it.
    psbt.inputs[0].witness_utxo = CTxOut(MAX_MONEY + 1, CScript() << OP_TRUE);
    const UniValue a = rpc.Call("analyzepsbt", "[" + Quote(EncodePSBT(psbt)) + "]");
    // The reply is cut down to these two members, so there is no list of inputs and no fee when
    // the PSBT is invalid.
    EXPECT_EQ(a.getKeys(), (std::vector<std::string>{"next", "error"}));
    // An invalid PSBT is sent back to the first role, since a later one can't repair it.
    EXPECT_EQ(a["next"].get_str(), "creator");
    EXPECT_EQ(a["error"].get_str(), "PSBT is not valid. Input 0 has invalid value");
    // decodepsbt shows it, without a fee.
    EXPECT_FALSE(rpc.Call("decodepsbt", "[" + Quote(EncodePSBT(psbt)) + "]").exists("fee"));
}

// A PSBT's amounts come from outside: each may be up to MAX_MONEY, and two
// of them already leave 64 bits. A fee is shown only when the inputs' and
// the outputs' totals are in the money range; it is never a wrapped sum.
TEST_F(CommandsTest, PsbtFeesAtTheMoneyLimit)
{
    // MAX_MONEY is 7500000000100000000 in the smallest unit, so two of them make about 1.5e19,
    // above the signed 64-bit limit of about 9.2e18. The third row goes over the range by just 1
    // without overflowing. Where the inputs are at fault, input 1 is named, as the running total
    // first leaves the range there. The last two rows sit exactly on the limit and must still give
    // a fee.
    const struct {
        const char* what;
        std::vector<CAmount> inputs, outputs;
        const char* fee;            // decodepsbt's and analyzepsbt's "fee"; null for none
        const char* analyze_error;  // analyzepsbt's "error"; null for none
    } cases[] = {
        {"inputs beyond 64 bits", {MAX_MONEY, MAX_MONEY}, {1}, nullptr, "PSBT is not valid. Input 1 has invalid value"},
        {"outputs beyond 64 bits", {MAX_MONEY}, {MAX_MONEY, MAX_MONEY}, nullptr, "PSBT is not valid. Output amount invalid"},
        {"inputs just above MAX_MONEY", {MAX_MONEY, 1}, {1}, nullptr, "PSBT is not valid. Input 1 has invalid value"},
        {"a fee of MAX_MONEY", {MAX_MONEY - 1, 1}, {0}, "75000000001.00000000", nullptr},
        {"no fee at MAX_MONEY", {MAX_MONEY}, {MAX_MONEY - 1, 1}, "0.00000000", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CMutableTransaction mtx;
        PartiallySignedTransaction psbt;
        // The inputs share a txid and differ by index, so none is a duplicate of another.
        for (size_t i = 0; i < c.inputs.size(); ++i) mtx.vin.emplace_back(COutPoint(uint256S("01"), i));
        for (const CAmount value : c.outputs) mtx.vout.emplace_back(value, CScript() << OP_TRUE);
        psbt.tx = mtx;
        psbt.inputs.resize(c.inputs.size());
        psbt.outputs.resize(c.outputs.size());
        // The input amounts exist only in these attached coins; the transaction itself holds just
        // the outpoints. Without them no fee could be worked out in any row.
        for (size_t i = 0; i < c.inputs.size(); ++i) psbt.inputs[i].witness_utxo = CTxOut(c.inputs[i], CScript() << OP_TRUE);
        // Already has its JSON quotes, so it goes into both parameter lists as it is.
        const std::string base64 = Quote(EncodePSBT(psbt));

        const UniValue decoded = rpc.Call("decodepsbt", "[" + base64 + "]");
        EXPECT_EQ(decoded.exists("fee"), c.fee != nullptr);
        if (c.fee) {
            // Compared as printed text, so that a fee of zero must appear as 0.00000000 and not be
            // left out.
            EXPECT_EQ(decoded["fee"].write(), c.fee);
        }
        // Both commands must agree on whether there is a fee and on its value; only this one also
        // explains why it is missing.
        const UniValue analyzed = rpc.Call("analyzepsbt", "[" + base64 + "]");
        EXPECT_EQ(analyzed.exists("fee"), c.fee != nullptr);
        if (c.fee) {
            EXPECT_EQ(analyzed["fee"].write(), c.fee);
        }
        // In this table a row has either a fee or an error, not both, so a valid PSBT must come
        // back without an "error" member.
        EXPECT_EQ(analyzed.exists("error"), c.analyze_error != nullptr);
        if (c.analyze_error) {
            EXPECT_EQ(analyzed["error"].get_str(), c.analyze_error);
        }
    }
}

// Covers proofs that fail before any block is looked up, which is why no chain is needed;
// ChainTest checks proofs of real blocks.
TEST_F(CommandsTest, VerifyTxOutProofParsing)
{
    // The hex check comes first and names the argument. Valid hex that is too short gets past it
    // and fails on reading, with a different code.
    EXPECT_EQ(ErrorText(rpc.Error("verifytxoutproof", "[\"zz\"]")), "-8: proof must be hexadecimal string (not 'zz')");
    // Too short for a header: the stream's read error.
    EXPECT_EQ(rpc.Error("verifytxoutproof", "[\"00\"]")["code"].get_int(), -1);
}

}  // namespace
