// Batch imports: what the analysis of an imported output script keeps and
// refuses, how a request's timestamp is read, importmulti into a legacy
// wallet (results, warnings, a rescan finding an imported address's coins,
// the rescan slot) and importdescriptors into a descriptor wallet (ranges,
// a bad timestamp mid-batch, an active extension-block descriptor).
//
// One chain and one legacy wallet serve the whole suite; every test imports
// keys of its own, and the descriptor tests add a fresh descriptor wallet on
// the same chain. The commands run as the dispatcher runs them, on the only
// loaded wallet.

#include <amount.h>
#include <chain.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <mw/models/wallet/StealthAddress.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/address.h>
#include <script/descriptor_checksum.h>
#include <script/script.h>
#include <script/standard.h>
#include <sync.h>
#include <test/wallet/wallet_fixture.h>
#include <uint256.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <validation.h>
#include <wallet/db.h>
#include <wallet/ismine.h>
#include <wallet/rpcimport.h>
#include <wallet/rpcwallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using wallet_test::WalletFixture;

// Returns a fresh random key, so tests that share one wallet do not meet each other's imports. It
// is compressed because version 0 witness programs demand compressed public keys, and because the
// key ID is the hash of the serialized form.
CKey NewKey()
{
    CKey key;
    key.MakeNewKey(/* fCompressed */ true);
    return key;
}

CScript P2PKH(const CPubKey& pubkey) { return GetScriptForDestination(PKHash(pubkey)); }
CScript P2WPKH(const CPubKey& pubkey) { return GetScriptForDestination(WitnessV0KeyHash(pubkey)); }
CScript P2SH(const CScript& inner) { return GetScriptForDestination(ScriptHash(inner)); }
// Like P2SH, this commits to the inner script by hash alone. An importer given just the output
// script therefore cannot recover the inner one, which is why the cases below hand over redeem and
// witness scripts separately.
CScript P2WSH(const CScript& inner) { return GetScriptForDestination(WitnessV0ScriptHash(inner)); }

// Turns an output script back into its address text for use in a JSON request. The check is EXPECT
// and not ASSERT because a function that returns a value cannot use the fatal form.
std::string Address(const CScript& script)
{
    CTxDestination dest;
    EXPECT_TRUE(ExtractDestination(script, dest));
    return EncodeDestination(dest);
}

// ---------------------------------------------------------------------------
// RecurseImportData

struct RecurseCase {
    std::string name;
    CScript script;
    // Handed to the walk as ImportData::redeemscript when set; an empty optional leaves that
    // pointer null, as if the caller had supplied none.
    std::optional<CScript> redeem;
    std::optional<CScript> witness;
    // The exact text RecurseImportData returns. NonSolvable() further down wraps the same kind of
    // text into the warning that importmulti shows.
    std::string reason;                       // "" = solvable
    // Compared as a whole set, so a script stored without need fails the case just as a missing
    // one does.
    std::set<CScript> stored;                 // import_scripts afterwards
    // The flag is true where the output holds just the key's hash, so the public key must be
    // supplied, and false where the script already contains the full key, as in bare pubkey and
    // multisig outputs.
    std::map<CKeyID, bool> keys;              // used_keys afterwards
    bool redeem_left{false};                  // the redeem script was not used
};

// Table test of the walk through an output's layers. Each case checks the returned reason together
// with what is left in ImportData, because the walk reports through both.
TEST(RecurseImportData, WalksLayersAndRecordsWhatTheOutputNeeds)
{
    const CPubKey a = NewKey().GetPubKey();
    const CPubKey b = NewKey().GetPubKey();
    const CScript multisig = GetScriptForMultisig(1, {a, b});
    // An unrelated script that stands in for a wrong redeem or witness script: its hash matches
    // none of the outputs it is paired with.
    const CScript other = P2PKH(NewKey().GetPubKey());

    // As an example, P2SH(P2WSH(multisig)) takes two steps down: the redeem script matches the
    // P2SH hash and is stored, then the witness script matches the P2WSH hash and is stored, then
    // both multisig keys are recorded with false. The failing cases break one of these steps and
    // show what had been stored by then.
    const std::vector<RecurseCase> cases{
        {"p2pkh", P2PKH(a), {}, {}, "", {}, {{a.GetID(), true}}},
        {"bare pubkey", GetScriptForRawPubKey(a), {}, {}, "", {}, {{a.GetID(), false}}},
        {"bare multisig", multisig, {}, {}, "", {}, {{a.GetID(), false}, {b.GetID(), false}}},
        // The wrapped program is stored once, as the redeem script.
        {"p2sh-p2wpkh", P2SH(P2WPKH(a)), P2WPKH(a), {}, "", {P2WPKH(a)}, {{a.GetID(), true}}},
        // A native witness output must itself be a known script.
        {"p2wpkh", P2WPKH(a), {}, {}, "", {P2WPKH(a)}, {{a.GetID(), true}}},
        {"p2wsh multisig", P2WSH(multisig), {}, multisig, "", {P2WSH(multisig), multisig},
         {{a.GetID(), false}, {b.GetID(), false}}},
        {"p2wsh p2pkh", P2WSH(P2PKH(a)), {}, P2PKH(a), "", {P2WSH(P2PKH(a)), P2PKH(a)}, {{a.GetID(), true}}},
        // Wrapped: the P2WSH program and the witness script, not the outer script.
        {"p2sh-p2wsh", P2SH(P2WSH(multisig)), P2WSH(multisig), multisig, "", {P2WSH(multisig), multisig},
         {{a.GetID(), false}, {b.GetID(), false}}},
        {"p2sh multisig", P2SH(multisig), multisig, {}, "", {multisig}, {{a.GetID(), false}, {b.GetID(), false}}},
        // A redeem script the output does not use stays behind.
        {"p2pkh with a redeem script", P2PKH(a), multisig, {}, "", {}, {{a.GetID(), true}}, true},
        {"p2sh without redeem script", P2SH(multisig), {}, {}, "missing redeemscript", {}, {}},
        {"p2sh, wrong redeem script", P2SH(multisig), other, {}, "redeemScript does not match the scriptPubKey", {}, {}},
        {"p2wsh without witness script", P2WSH(multisig), {}, {}, "missing witnessscript", {}, {}},
        {"p2wsh, wrong witness script", P2WSH(multisig), {}, other,
         "witnessScript does not match the scriptPubKey or redeemScript", {}, {}},
        // The redeem script matched and is kept; the inner layer then fails.
        {"p2sh-p2wsh without witness script", P2SH(P2WSH(multisig)), P2WSH(multisig), {}, "missing witnessscript",
         {P2WSH(multisig)}, {}},
        {"op_return", CScript() << OP_RETURN << std::vector<unsigned char>{1, 2}, {}, {}, "unspendable script", {}, {}},
        {"nonstandard", CScript() << OP_TRUE, {}, {}, "unrecognized script", {}, {}},
        {"peg-in", GetScriptForPegin(wallet_test::RandomOutputId()), {}, {}, "unrecognized script", {}, {}},
        {"empty", CScript(), {}, {}, "unrecognized script", {}, {}},
    };
    for (const RecurseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new ImportData for each case, since the walk adds to the sets it finds and would
        // otherwise carry scripts and keys over from the case before.
        ImportData data;
        // The walk takes ownership of the script when it uses it, so a null pointer afterwards is
        // the sign that it was consumed.
        if (c.redeem) data.redeemscript = std::make_unique<CScript>(*c.redeem);
        if (c.witness) data.witnessscript = std::make_unique<CScript>(*c.witness);
        EXPECT_EQ(RecurseImportData(c.script, data, ScriptContext::TOP), c.reason);
        // Checked for unsolvable outputs too, as a failure in an inner layer does not undo what an
        // outer layer stored.
        EXPECT_EQ(data.import_scripts, c.stored);
        EXPECT_EQ(data.used_keys, c.keys);
        // A redeem script that fails to match still counts as consumed: the wrong redeem script
        // case expects a null pointer here. It stays behind just where no P2SH layer asks for it,
        // as with the plain P2PKH output.
        EXPECT_EQ(data.redeemscript != nullptr, c.redeem_left);
        // A witness script is always consumed by the layer that meets it.
        if (c.witness && c.reason.empty()) {
            EXPECT_EQ(data.witnessscript, nullptr);
        }
    }
}

TEST(RecurseImportData, KeyHashWinsOverAFullKeyOfTheSameKey)
{
    // Multisig records the key as not needed; a key hash then requires it,
    // and a later full key does not lower that again.
    const CPubKey a = NewKey().GetPubKey();
    // One ImportData goes through all three calls, because the rule under test is how a later
    // record for a key combines with an earlier one: false, then true, then still true.
    ImportData data;
    ASSERT_EQ(RecurseImportData(GetScriptForRawPubKey(a), data, ScriptContext::TOP), "");
    ASSERT_EQ(RecurseImportData(P2PKH(a), data, ScriptContext::TOP), "");
    ASSERT_EQ(RecurseImportData(GetScriptForRawPubKey(a), data, ScriptContext::TOP), "");
    EXPECT_EQ(data.used_keys, (std::map<CKeyID, bool>{{a.GetID(), true}}));
}

// Nestings that the script rules do not allow are thrown as RPC errors, unlike missing or
// mismatched scripts, which come back as a reason and still permit a watch-only import.
TEST(RecurseImportData, ForbiddenNestingsThrow)
{
    const CPubKey a = NewKey().GetPubKey();
    const CScript p2pkh = P2PKH(a);
    struct Case {
        std::string name;
        CScript script;
        std::optional<CScript> redeem;
        std::optional<CScript> witness;
        std::string message;
    };
    // The supplied scripts match their hashes in every case. With a mismatch the walk would return
    // a reason at the outer layer and would not reach the forbidden inner one.
    const std::vector<Case> cases{
        {"p2sh in p2sh", P2SH(P2SH(p2pkh)), P2SH(p2pkh), {}, "Trying to nest P2SH inside another P2SH"},
        {"p2sh in p2wsh", P2WSH(P2SH(p2pkh)), {}, P2SH(p2pkh), "Trying to nest P2SH inside a P2WSH"},
        {"p2wsh in p2wsh", P2WSH(P2WSH(p2pkh)), {}, P2WSH(p2pkh), "Trying to nest P2WSH inside another P2WSH"},
        {"p2wpkh in p2wsh", P2WSH(P2WPKH(a)), {}, P2WPKH(a), "Trying to nest P2WPKH inside P2WSH"},
        {"p2wpkh in p2wsh in p2sh", P2SH(P2WSH(P2WPKH(a))), P2WSH(P2WPKH(a)), P2WPKH(a),
         "Trying to nest P2WPKH inside P2WSH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportData data;
        if (c.redeem) data.redeemscript = std::make_unique<CScript>(*c.redeem);
        if (c.witness) data.witnessscript = std::make_unique<CScript>(*c.witness);
        try {
            RecurseImportData(c.script, data, ScriptContext::TOP);
            // Without this line a call that returns normally would skip the catch block and the
            // case would pass unchecked.
            ADD_FAILURE() << "no error";
        } catch (const UniValue& error) {
            // The thrown object is the JSON-RPC error itself, so code and message are read
            // straight from it. An exception of another type is not caught here and fails the
            // test.
            EXPECT_EQ(error["code"].get_int(), RPC_INVALID_ADDRESS_OR_KEY);
            EXPECT_EQ(error["message"].get_str(), c.message);
        }
    }
}

// ---------------------------------------------------------------------------
// GetImportTimestamp

UniValue Request(const std::string& json)
{
    // Parses JSON text into the value a command receives. A typing mistake in a test's JSON is
    // reported here with the text, and not later as a puzzling command error.
    UniValue value;
    EXPECT_TRUE(value.read(json)) << json;
    return value;
}

TEST(GetImportTimestamp, ReadsNumbersAndNow)
{
    // A fixed clock value passed in by the caller, which makes the result for "now" exact and
    // independent of the real time.
    constexpr int64_t now = 1'600'000'000;
    struct Case {
        std::string json;
        int64_t expected;
    };
    // Numbers come back unchanged, with no clamping: a negative time stays negative, and the
    // largest signed 64-bit value still fits.
    const std::vector<Case> cases{
        {R"({"timestamp": 0})", 0},
        {R"({"timestamp": -5})", -5},
        {R"({"timestamp": 1455191478})", 1455191478},
        {R"({"timestamp": 9223372036854775807})", 9223372036854775807},
        {R"({"timestamp": "now"})", now},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(GetImportTimestamp(Request(c.json), now), c.expected);
    }
}

TEST(GetImportTimestamp, RefusesWhatIsNotATime)
{
    struct Case {
        std::string json;
        std::string message;
    };
    // The tail of the message names the JSON type that was found, so each case appends its own
    // type to this common part.
    const std::string prefix = "Expected number or \"now\" timestamp value for key. got type ";
    // A field that is present but null counts as a wrong type and not as missing. The word is
    // matched exactly, so "Now" is refused like any other string, and so is a number in quotes.
    const std::vector<Case> cases{
        {R"({})", "Missing required timestamp field for key"},
        {R"({"time": 5})", "Missing required timestamp field for key"},
        {R"({"timestamp": "Now"})", prefix + "string"},
        {R"({"timestamp": "5"})", prefix + "string"},
        {R"({"timestamp": true})", prefix + "bool"},
        {R"({"timestamp": null})", prefix + "null"},
        {R"({"timestamp": {}})", prefix + "object"},
        {R"({"timestamp": []})", prefix + "array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            GetImportTimestamp(Request(c.json), 1);
            ADD_FAILURE() << "no error";
        } catch (const UniValue& error) {
            EXPECT_EQ(error["code"].get_int(), RPC_TYPE_ERROR);
            EXPECT_EQ(error["message"].get_str(), c.message);
        }
    }
    // Not an integer: the JSON library's own error, which the dispatcher
    // reports for the whole call.
    for (const std::string json : {R"({"timestamp": 1.5})", R"({"timestamp": 9223372036854775808})"}) {
        SCOPED_TRACE(json);
        // The first value has a fraction and the second is one above the largest signed 64-bit
        // integer. Both are JSON numbers, so they pass the type check and fail at the conversion,
        // with a standard exception in place of a JSON-RPC error object.
        EXPECT_THROW(GetImportTimestamp(Request(json), 1), std::runtime_error);
    }
}

// ---------------------------------------------------------------------------
// The commands on a wallet

// The suite's chain and legacy wallet, shared by every test.
class ImportRpcTest : public ::testing::Test
{
protected:
    // GoogleTest runs this pair once per test suite. ImportDescriptorsTest inherits both, so it
    // gets a fixture of its own, built when that suite starts and not carried over from this one.
    static void SetUpTestSuite() { s_fixture = std::make_unique<WalletFixture>(); }
    static void TearDownTestSuite() { s_fixture.reset(); }

    static WalletFixture& fixture() { return *s_fixture; }
    static CWallet& wallet() { return s_fixture->Wallet(); }

    // Lists `wallet` as the only loaded wallet for the scope.
    class Loaded
    {
    public:
        // Takes shared ownership, so the wallet outlives its entry in the list. ImportMulti and
        // ImportOne create one of these themselves; a test that already holds one goes through
        // Call or CallError, because adding the same wallet twice would trip the check.
        explicit Loaded(std::shared_ptr<CWallet> wallet) : m_wallet(std::move(wallet)) { EXPECT_TRUE(AddWallet(m_wallet)); }
        // Unlisting in the destructor also covers a test that leaves early through a failed
        // ASSERT, so the next test can list the wallet again.
        ~Loaded() { RemoveWallet(m_wallet, std::nullopt); }

    private:
        std::shared_ptr<CWallet> m_wallet;
    };

    // Runs a command the way a client's positional call would: the arguments become the params
    // array, and HandleRequest of the command's own help object does the work. Whatever the
    // command throws passes through to the caller.
    static UniValue Call(RPCHelpMan (*builder)(), std::vector<UniValue> args)
    {
        util::Ref context;
        JSONRPCRequest request(context);
        request.params = UniValue(UniValue::VARR);
        for (UniValue& arg : args) request.params.push_back(std::move(arg));
        return builder().HandleRequest(request);
    }

    // The JSON-RPC error object a call throws.
    static UniValue CallError(RPCHelpMan (*builder)(), std::vector<UniValue> args)
    {
        // Catches JSON-RPC error objects and nothing else. A standard exception, such as the JSON
        // library's type error, passes through, so tests that expect one use EXPECT_THROW around
        // Call.
        try {
            Call(builder, std::move(args));
        } catch (const UniValue& error) {
            return error;
        }
        ADD_FAILURE() << "the call succeeded";
        // Reached when the call wrongly succeeded. The empty object just satisfies the return
        // type; the failure has been recorded on the line before.
        return UniValue(UniValue::VOBJ);
    }

    // Lists the shared wallet for this one call. An empty options text leaves the second argument
    // out altogether, so the command's default applies, which is to rescan.
    static UniValue ImportMulti(const std::string& requests, const std::string& options = "")
    {
        Loaded loaded(fixture().SharedWallet());
        std::vector<UniValue> args{Request(requests)};
        if (!options.empty()) args.push_back(Request(options));
        return Call(importmulti, std::move(args));
    }

    // One request's result of importmulti.
    static UniValue ImportOne(const std::string& request) { return ImportMulti("[" + request + "]")[0]; }

    static std::vector<std::string> Warnings(const UniValue& result)
    {
        std::vector<std::string> texts;
        // A result without warnings has no such member at all, so its absence is read as an empty
        // list and callers can compare vectors directly.
        if (result.exists("warnings")) {
            for (const UniValue& w : result["warnings"].getValues()) texts.push_back(w.get_str());
        }
        return texts;
    }

    // Asks the legacy wallet who owns an output. The parameter type accepts a script as well as a
    // stealth address, and the lock is taken here, so callers need not hold it.
    static isminetype Mine(const DestinationAddr& dest)
    {
        LOCK(wallet().cs_wallet);
        return wallet().IsMine(dest);
    }

    static std::unique_ptr<WalletFixture> s_fixture;
};

std::unique_ptr<WalletFixture> ImportRpcTest::s_fixture;

// The tests compare these texts exactly, so any change to the command's wording has to be repeated
// here.
const std::string MISSING_KEYS =
    "Some private keys are missing, outputs will be considered watchonly. If this is intentional, specify the "
    "watchonly flag.";
const std::string ALL_KEYS =
    "All private keys are provided, outputs will be considered spendable. If this is intentional, do not specify "
    "the watchonly flag.";
// Builds the full warning around a reason from RecurseImportData, which keeps the reasons in the
// table above and the warnings below in step.
std::string NonSolvable(const std::string& reason)
{
    return "Importing as non-solvable: " + reason +
           ". If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript.";
}

// The steps build on each other: the first address and the spendable key are imported again at the
// end, where one is accepted and the other refused because of what the wallet then holds.
TEST_F(ImportRpcTest, ImportMultiResultsAndWarnings)
{
    const CKey key = NewKey();
    const CPubKey pub = key.GetPubKey();
    const std::string p2pkh = Address(P2PKH(pub));
    const std::string pub_hex = HexStr(pub);

    // A key-hash address with its public key only: watch-only, and the
    // caller is told unless it said so.
    UniValue result = ImportOne(R"({"scriptPubKey": {"address": ")" + p2pkh + R"("}, "timestamp": "now", "pubkeys": [")" +
                                pub_hex + R"("]})");
    // Comparing the serialized object pins the member names and their order, and also proves that
    // no further member, such as an error, is present.
    EXPECT_EQ(result.write(), R"({"success":true,"warnings":[")" + MISSING_KEYS + R"("]})");
    EXPECT_EQ(Mine(P2PKH(pub)), ISMINE_WATCH_ONLY);

    // A second key, so that this result does not depend on the import above. The request differs
    // from the first by its watchonly flag, which silences the missing-keys warning.
    const CPubKey pub2 = NewKey().GetPubKey();
    result = ImportOne(R"({"scriptPubKey": {"address": ")" + Address(P2PKH(pub2)) +
                       R"("}, "timestamp": "now", "watchonly": true, "pubkeys": [")" + HexStr(pub2) + R"("]})");
    EXPECT_EQ(result.write(), R"({"success":true})");

    // A P2SH address with a redeem script that does not match: imported
    // watch-only, with the reason; no key was recorded, so the key check
    // counted it spendable and "watchonly" draws its warning first.
    const CScript multisig = GetScriptForMultisig(1, {NewKey().GetPubKey()});
    const CScript wrong = P2PKH(NewKey().GetPubKey());
    result = ImportOne(R"({"scriptPubKey": {"address": ")" + Address(P2SH(multisig)) + R"("}, "timestamp": "now", "redeemscript": ")" +
                       HexStr(wrong) + R"(", "watchonly": true})");
    EXPECT_EQ(Warnings(result), (std::vector<std::string>{ALL_KEYS, NonSolvable("redeemScript does not match the scriptPubKey")}));
    EXPECT_TRUE(result["success"].get_bool());
    EXPECT_EQ(Mine(P2SH(multisig)), ISMINE_WATCH_ONLY);

    // Keys the output does not use are dropped, each with a warning.
    const CKey spend = NewKey();
    const CPubKey stray = NewKey().GetPubKey();
    result = ImportOne(R"({"scriptPubKey": {"address": ")" + Address(P2WPKH(spend.GetPubKey())) + R"("}, "timestamp": "now", "keys": [")" +
                       EncodeSecret(spend) + R"(", ")" + EncodeSecret(NewKey()) + R"("], "pubkeys": [")" + HexStr(stray) + R"("]})");
    EXPECT_TRUE(result["success"].get_bool());
    EXPECT_EQ(Warnings(result), (std::vector<std::string>{"Ignoring irrelevant private key.",
                                                          "Ignoring public key \"" + HexStr(stray.GetID()) +
                                                              "\" as it doesn't appear inside P2PKH or P2WPKH."}));
    // The dropped extras do not weaken the import: the matching private key was stored, so the
    // output is spendable and not merely watched.
    EXPECT_EQ(Mine(P2WPKH(spend.GetPubKey())), ISMINE_SPENDABLE);
    {
        LOCK(wallet().cs_wallet);
        EXPECT_FALSE(wallet().GetLegacyScriptPubKeyMan()->HaveWatchOnly(P2PKH(stray)));
    }

    // The same output again, now owned with its key.
    result = ImportOne(R"({"scriptPubKey": {"address": ")" + Address(P2WPKH(spend.GetPubKey())) + R"("}, "timestamp": "now"})");
    // The named raw-string delimiter is needed because the message ends with a closing parenthesis
    // after an escaped quote, and a further quote after a parenthesis would end a plain raw string
    // too early.
    EXPECT_EQ(result["error"].write(), R"x({"code":-4,"message":"The wallet already contains the private key for this address or script (\")x" +
                                           HexStr(P2WPKH(spend.GetPubKey())) + R"x(\")"})x");
    // A watched one is imported again without complaint.
    EXPECT_TRUE(ImportOne(R"({"scriptPubKey": {"address": ")" + p2pkh + R"("}, "timestamp": "now"})")["success"].get_bool());
}

// Errors inside a request land in that request's result and do not throw. All cases can therefore
// share one call, which also shows that a failing request does not stop those after it.
TEST_F(ImportRpcTest, ImportMultiRequestErrors)
{
    const CKey key = NewKey();
    const std::string address = Address(P2PKH(key.GetPubKey()));
    // The inside of a valid request without its braces. A case adds one offending field to it, so
    // the error can come from that field alone.
    const std::string spk = R"("scriptPubKey": {"address": ")" + address + R"("}, "timestamp": "now")";
    struct Case {
        std::string request;
        int code;
        std::string message;
    };
    // Some inputs are close misses: "0200" is proper hex but too short for a public key, "51" is
    // the one-byte script OP_TRUE, and an empty label still counts as a label for an internal
    // address. A label of the wrong JSON type ends in the general missing-fields error.
    const std::vector<Case> cases{
        {"{" + spk + R"(, "internal": true, "label": ""})", RPC_INVALID_PARAMETER, "Internal addresses should not have a label"},
        {"{" + spk + R"(, "keypool": true})", RPC_INVALID_PARAMETER,
         "Keys can only be imported to the keypool when private keys are disabled"},
        {"{" + spk + R"(, "desc": "x"})", RPC_INVALID_PARAMETER, "Both a descriptor and a scriptPubKey should not be provided."},
        {R"({"timestamp": 0})", RPC_INVALID_PARAMETER, "Either a descriptor or scriptPubKey must be provided."},
        {R"({"scriptPubKey": {"addr": "x"}, "timestamp": 0})", RPC_INVALID_PARAMETER,
         "scriptPubKey must be string with script or JSON with address string"},
        {"{" + spk + R"(, "range": 4})", RPC_INVALID_PARAMETER, "Range should not be specified for a non-descriptor import"},
        {R"({"scriptPubKey": {"address": "nope"}, "timestamp": 0})", RPC_INVALID_ADDRESS_OR_KEY, "Invalid address \"nope\""},
        {R"({"scriptPubKey": "0g", "timestamp": 0})", RPC_INVALID_ADDRESS_OR_KEY, "Invalid scriptPubKey \"0g\""},
        {R"({"scriptPubKey": "51", "timestamp": 0})", RPC_INVALID_PARAMETER,
         "Internal must be set to true for nonstandard scriptPubKey imports."},
        {"{" + spk + R"(, "redeemscript": "xyz"})", RPC_INVALID_ADDRESS_OR_KEY, "Invalid redeem script \"xyz\": must be hex string"},
        {"{" + spk + R"(, "witnessscript": "0"})", RPC_INVALID_ADDRESS_OR_KEY, "Invalid witness script \"0\": must be hex string"},
        {"{" + spk + R"(, "pubkeys": ["zz"]})", RPC_INVALID_ADDRESS_OR_KEY, "Pubkey \"zz\" must be a hex string"},
        {"{" + spk + R"(, "pubkeys": ["0200"]})", RPC_INVALID_ADDRESS_OR_KEY, "Pubkey \"0200\" is not a valid public key"},
        {"{" + spk + R"(, "keys": ["notakey"]})", RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding"},
        {"{" + spk + R"(, "label": 5})", RPC_MISC_ERROR, "Missing required fields"},
        {R"x({"desc": "pkh()", "timestamp": 0})x", RPC_INVALID_ADDRESS_OR_KEY, "Missing checksum"},
    };
    std::string batch = "[";
    // The batch starts as a single bracket, so a size above one means a request is already there
    // and a comma must come first.
    for (const Case& c : cases) batch += (batch.size() > 1 ? "," : "") + c.request;
    const UniValue results = ImportMulti(batch + "]");
    // Fatal on purpose: the loop pairs results with cases by index, which makes sense just when
    // there is one result per request, in the same order.
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        EXPECT_FALSE(results[i]["success"].get_bool());
        EXPECT_EQ(results[i]["error"]["code"].get_int(), cases[i].code);
        EXPECT_EQ(results[i]["error"]["message"].get_str(), cases[i].message);
    }
    // Each request failed before storing anything.
    EXPECT_EQ(Mine(P2PKH(key.GetPubKey())), ISMINE_NO);

    // A nonstandard script is watched once it is declared change.
    const CScript nonstandard = CScript() << OP_TRUE << OP_DROP << std::vector<unsigned char>(5, 7);
    EXPECT_EQ(ImportOne(R"({"scriptPubKey": ")" + HexStr(nonstandard) + R"(", "timestamp": 0, "internal": true})").write(),
              R"({"success":true})");
    EXPECT_EQ(Mine(nonstandard), ISMINE_WATCH_ONLY);
}

// The first request is valid and the second has the bad timestamp. Since the first address stays
// unknown, the timestamps must be read for the whole batch before any request is imported.
TEST_F(ImportRpcTest, ImportMultiBadTimestampImportsNothing)
{
    const CPubKey a = NewKey().GetPubKey();
    const CPubKey b = NewKey().GetPubKey();
    Loaded loaded(fixture().SharedWallet());
    // A bad timestamp fails the call as a whole, so it arrives as a thrown error and not as one
    // entry in a result array.
    const UniValue bad = CallError(importmulti, {Request(R"([{"scriptPubKey": {"address": ")" + Address(P2PKH(a)) +
                                                        R"("}, "timestamp": 0}, {"scriptPubKey": {"address": ")" +
                                                        Address(P2PKH(b)) + R"("}, "timestamp": "yesterday"}])")});
    EXPECT_EQ(bad.write(), R"({"code":-3,"message":"Expected number or \"now\" timestamp value for key. got type string"})");
    EXPECT_EQ(Mine(P2PKH(a)), ISMINE_NO);
    EXPECT_EQ(Mine(P2PKH(b)), ISMINE_NO);
}

// A stealth address has no output script, yet the import must keep it under its own identity: the
// address book entry is looked up by the stealth destination.
TEST_F(ImportRpcTest, ImportMultiWatchesAStealthAddressAsItself)
{
    const StealthAddress stealth = StealthAddress::Random();
    const std::string text = EncodeDestination(CTxDestination(stealth));
    // Keys supplied with it are dropped: a stealth address has no script to
    // solve (and no key was recorded, so the missing-keys warning stays off).
    const CKey key = NewKey();
    const UniValue result = ImportOne(R"({"scriptPubKey": {"address": ")" + text + R"("}, "timestamp": "now", "label": "hidden", "keys": [")" +
                                      EncodeSecret(key) + R"("]})");
    // The same reason that the RecurseImportData table gives for an empty script and for a peg-in,
    // here wrapped into the non-solvable warning. The exact list also shows that no missing-keys
    // warning joined it.
    EXPECT_EQ(Warnings(result), std::vector<std::string>{NonSolvable("unrecognized script")});
    EXPECT_TRUE(result["success"].get_bool());

    // Held to the end of the test, because the entry pointer below leads into the wallet's address
    // book and may be used just as long as that cannot change.
    LOCK(wallet().cs_wallet);
    const CAddressBookData* entry = wallet().FindAddressBookEntry(CTxDestination(stealth));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "hidden");
    EXPECT_EQ(entry->purpose, "receive");
    // Never an empty script, which every script-less output would match.
    EXPECT_FALSE(wallet().GetLegacyScriptPubKeyMan()->HaveWatchOnly(CScript()));
    // The supplied private key was dropped together with the rest of the solving data, so it must
    // not have entered the key store.
    EXPECT_FALSE(wallet().GetLegacyScriptPubKeyMan()->HaveKey(key.GetPubKey().GetID()));
}

TEST_F(ImportRpcTest, ImportMultiDescriptorWithItsKey)
{
    const CKey key = NewKey();
    // The private key sits in the descriptor text itself, so no separate keys field is needed and
    // the result is spendable without a warning.
    const std::string desc = "wpkh(" + EncodeSecret(key) + ")";
    const UniValue result = ImportOne(R"({"desc": ")" + AddChecksum(desc) + R"(", "timestamp": "now", "label": "d"})");
    EXPECT_EQ(result.write(), R"({"success":true})");
    EXPECT_EQ(Mine(P2WPKH(key.GetPubKey())), ISMINE_SPENDABLE);

    // Ranged descriptors need their range.
    CExtKey master;
    // A fixed seed makes the ranged keys the same in every run; the test derives them again below
    // to compare.
    const std::vector<unsigned char> seed(32, 0x42);
    master.SetSeed(seed.data(), seed.size());
    // Neuter strips the private part, so the wallet can watch these outputs and not spend them.
    // The steps after the key are unhardened, which is what lets them be derived from a public key
    // at all.
    const std::string ranged = AddChecksum("pkh(" + EncodeExtPubKey(master.Neuter()) + "/0/*)");
    EXPECT_EQ(ImportOne(R"({"desc": ")" + ranged + R"(", "timestamp": "now"})")["error"]["message"].get_str(),
              "Descriptor is ranged, please specify the range");
    // Both ends of the range are included, so [2, 3] imports exactly two addresses.
    const UniValue watched = ImportOne(R"({"desc": ")" + ranged + R"(", "timestamp": "now", "range": [2, 3]})");
    EXPECT_EQ(Warnings(watched), std::vector<std::string>{MISSING_KEYS});
    CExtKey child;
    // Follows the descriptor's path by hand: first the fixed step 0, then one leaf per index in
    // the loop.
    ASSERT_TRUE(master.Derive(child, 0));
    // Indexes 1 and 4 lie just outside the range on either side, so an end that is off by one
    // shows up as a wrong owner.
    for (const unsigned int index : {1U, 2U, 3U, 4U}) {
        CExtKey leaf;
        ASSERT_TRUE(child.Derive(leaf, index));
        SCOPED_TRACE(index);
        EXPECT_EQ(Mine(P2PKH(leaf.key.GetPubKey())), index == 2 || index == 3 ? ISMINE_WATCH_ONLY : ISMINE_NO);
    }
}

TEST_F(ImportRpcTest, RescanFindsTheCoinsOfAnImportedAddress)
{
    const CScript paid = P2WPKH(NewKey().GetPubKey());
    // The coin is mined before its address is imported, so the wallet cannot have noticed it when
    // the block arrived. The coinbase is the block's first transaction.
    const uint256 coinbase = fixture().MineTo(paid)->vtx[0]->GetHash();
    fixture().MineBlocks(1);
    // Looks for the coinbase in the wallet's transaction map, which tells a rescan that found the
    // coin from an import that merely stored the address.
    const auto has_tx = [&] {
        LOCK(wallet().cs_wallet);
        return wallet().mapWallet.count(coinbase) > 0;
    };

    // Without a rescan the old coin stays unknown; "now" would skip it too.
    const std::string request = R"({"scriptPubKey": {"address": ")" + Address(paid) + R"("}, "timestamp": 0})";
    EXPECT_TRUE(ImportMulti("[" + request + "]", R"({"rescan": false})")[0]["success"].get_bool());
    EXPECT_FALSE(has_tx());

    // While another rescan holds the wallet, a rescanning import is refused
    // and one without a rescan goes through.
    {
        // Holds the wallet's rescan slot until the inner scope ends. If it lived longer, the last
        // import of this test would be refused as well.
        WalletRescanReserver other(wallet());
        ASSERT_TRUE(other.reserve());
        Loaded loaded(fixture().SharedWallet());
        EXPECT_EQ(CallError(importmulti, {Request("[" + request + "]")})["message"].get_str(),
                  "Wallet is currently rescanning. Abort existing rescan or wait.");
        // Goes through Call because the wallet is already listed in this scope.
        EXPECT_TRUE(Call(importmulti, {Request("[" + request + "]"), Request(R"({"rescan": false})")})[0]["success"].get_bool());
    }

    // The address has been imported twice by now, so the coin can appear just because this call
    // rescans. Timestamp 0 makes the scan reach back far enough to include the old block.
    EXPECT_EQ(ImportMulti("[" + request + "]").write(), R"([{"success":true}])");
    EXPECT_TRUE(has_tx());
}

// Makes a block unreadable for the scope, as pruning would.
class UnreadableBlock
{
public:
    explicit UnreadableBlock(CBlockIndex* index) : m_index(index)
    {
        LOCK(cs_main);
        // Changes the flag in the in-memory block index and leaves the block's data on disk alone,
        // which is what makes the change easy to undo.
        m_index->nStatus &= ~BLOCK_HAVE_DATA;
    }
    ~UnreadableBlock()
    {
        LOCK(cs_main);
        // Sets the flag without looking at what it was before, so the class may be used just on a
        // block whose data was present.
        m_index->nStatus |= BLOCK_HAVE_DATA;
    }

private:
    CBlockIndex* const m_index;
};

// Asks the next rescan to stop as soon as it starts.
class AbortAtStart
{
public:
    // Connects to the wallet's progress signal and sets the abort flag from inside the running
    // rescan, at a progress report of 0. It does so for any rescan that starts while this object
    // lives.
    explicit AbortAtStart(CWallet& wallet)
        : m_wallet(wallet), m_connection(wallet.ShowProgress.connect([&wallet](const std::string&, int progress) {
              if (progress == 0) wallet.fAbortRescan = true;
          }))
    {
    }
    ~AbortAtStart()
    {
        // Disconnects first, so that no later report can set the flag again, then clears it. The
        // wallet is shared, and a flag left standing could reach into another test.
        m_connection.disconnect();
        m_wallet.fAbortRescan = false;
    }

private:
    CWallet& m_wallet;
    boost::signals2::connection m_connection;
};

TEST_F(ImportRpcTest, RescanWalletReportsAbortBeforeAnUnreadableBlock)
{
    fixture().MineBlocks(1);
    // RescanWallet takes a reserver that already holds the slot, so the test reserves it once and
    // keeps it for all three scans.
    WalletRescanReserver reserver(wallet());
    ASSERT_TRUE(reserver.reserve());
    // Reduces a scan to one comparable text: the serialized error, or "none" when the scan went
    // through.
    const auto error_of = [&] {
        try {
            RescanWallet(wallet(), reserver);
        } catch (const UniValue& error) {
            return error.write();
        }
        return std::string("none");
    };
    // The baseline, without which the errors below could have had another cause.
    EXPECT_EQ(error_of(), "none");

    UnreadableBlock unreadable(fixture().Node().Tip());
    EXPECT_EQ(error_of(), R"({"code":-4,"message":"Rescan was unable to fully rescan the blockchain. Some transactions may be missing."})");
    // From here on both conditions hold, since the unreadable block stays in place until the test
    // ends. The abort is what gets reported, with code -1 and not the -4 of the incomplete scan.
    AbortAtStart abort(wallet());
    EXPECT_EQ(error_of(), R"({"code":-1,"message":"Rescan aborted by user."})");
}

TEST_F(ImportRpcTest, FailedBatchRescanReplacesTheResultsItConcerns)
{
    fixture().MineBlocks(1);
    CBlockIndex* const tip = fixture().Node().Tip();
    // The time the error message is expected to quote: the highest block time in the chain up to
    // and including this block.
    const int64_t failed_time = tip->GetBlockTimeMax();
    const CPubKey old_key = NewKey().GetPubKey();
    const CPubKey new_key = NewKey().GetPubKey();
    // Three requests for three outcomes: one key old enough to be affected, one whose timestamp
    // lies far beyond the block's time, and one that fails on its own because of a bad private
    // key.
    const std::string requests =
        R"([{"scriptPubKey": {"address": ")" + Address(P2PKH(old_key)) + R"("}, "timestamp": 0, "pubkeys": [")" + HexStr(old_key) + R"("]},
            {"scriptPubKey": {"address": ")" + Address(P2PKH(new_key)) + R"("}, "timestamp": 99999999999},
            {"scriptPubKey": {"address": ")" + Address(P2PKH(new_key)) + R"("}, "timestamp": 0, "keys": ["bad"]}])";
    // Declared outside the inner scope so that the block is readable again before the results are
    // checked.
    UniValue results;
    {
        UnreadableBlock unreadable(tip);
        results = ImportMulti(requests);
    }
    ASSERT_EQ(results.size(), 3u);
    // Keys that may predate the unreadable block lose their success and
    // their warnings; the import itself stays.
    EXPECT_EQ(results[0].write(),
              strprintf(R"({"success":false,"error":{"code":-1,"message":"Rescan failed for key with creation timestamp 0. )"
                        R"(There was an error reading a block from time %d, which is after or within 7200 seconds of key )"
                        R"(creation, and could contain transactions pertaining to the key. As a result, transactions and )"
                        R"(coins using this key may not appear in the wallet. This error could be caused by pruning or data )"
                        R"(corruption (see quorvalentond log for details) and could be dealt with by downloading and )"
                        R"(rescanning the relevant blocks (see -reindex and -rescan options)."}})",
                        failed_time));
    EXPECT_EQ(Mine(P2PKH(old_key)), ISMINE_WATCH_ONLY);
    // Newer keys, and requests that failed on their own, keep their result.
    EXPECT_EQ(results[1].write(), R"({"success":true})");
    EXPECT_EQ(results[2]["error"]["message"].get_str(), "Invalid private key encoding");
}

// Unlike an unreadable block, an abort gives no per-request results: the whole call throws. The
// address is still watched afterwards, because the import is stored before the rescan begins, so a
// caller must not take the error to mean that nothing was imported.
TEST_F(ImportRpcTest, AbortedBatchRescanFailsTheCallAndKeepsTheImports)
{
    const CPubKey key = NewKey().GetPubKey();
    AbortAtStart abort(wallet());
    Loaded loaded(fixture().SharedWallet());
    EXPECT_EQ(CallError(importmulti, {Request(R"([{"scriptPubKey": {"address": ")" + Address(P2PKH(key)) +
                                              R"("}, "timestamp": 0}])")})
                  .write(),
              R"({"code":-1,"message":"Rescan aborted by user."})");
    EXPECT_EQ(Mine(P2PKH(key)), ISMINE_WATCH_ONLY);
}

TEST_F(ImportRpcTest, ImportMultiEmptyBatchAndOptionTypes)
{
    // An empty batch is valid and yields an empty array. This call lists the wallet itself, so it
    // has to come before the Loaded object below.
    EXPECT_EQ(ImportMulti("[]").write(), "[]");
    Loaded loaded(fixture().SharedWallet());
    // An object where the array of requests belongs; the next check passes an array where the
    // options object belongs. Both are refused as type errors before any request is looked at.
    EXPECT_EQ(CallError(importmulti, {Request("{}")})["code"].get_int(), RPC_TYPE_ERROR);
    EXPECT_EQ(CallError(importmulti, {Request("[]"), Request("[]")})["code"].get_int(), RPC_TYPE_ERROR);
    // A number is not accepted as a boolean. The JSON library raises this as a standard exception,
    // so CallError would not catch it.
    EXPECT_THROW(Call(importmulti, {Request("[]"), Request(R"({"rescan": 1})")}), std::runtime_error);
    // A legacy wallet has no use for descriptors.
    EXPECT_EQ(CallError(importdescriptors, {Request("[]")}).write(),
              R"({"code":-4,"message":"importdescriptors is not available for non-descriptor wallets"})");
}

// ---------------------------------------------------------------------------
// importdescriptors

class ImportDescriptorsTest : public ImportRpcTest
{
protected:
    // Builds an empty descriptor wallet on the fixture's chain and lists it as the loaded wallet,
    // so each test starts without any descriptor. The legacy wallet is not listed during these
    // tests, which leaves the commands no choice of wallet.
    void SetUp() override
    {
        DatabaseOptions options;
        options.require_create = true;
        options.require_format = fixture().Format();
        DatabaseStatus status;
        bilingual_str error;
        // The counter keeps the names apart, as all these wallets live in the same directory and
        // require_create demands that the database does not exist yet.
        const std::string name = "desc" + std::to_string(++s_count);
        auto database = MakeDatabase(fixture().WalletDir() / name, options, status, error);
        ASSERT_TRUE(database) << error.original;
        // The custom deleter runs when the last shared reference goes, so the wallet is shut down
        // through ReleaseWallet and not by a plain delete.
        m_desc = std::shared_ptr<CWallet>(new CWallet(&fixture().Chain(), name, std::move(database)), ReleaseWallet);
        // The blank flag goes with a wallet that starts without keys of its own. Private keys are
        // not disabled, which is why RequestErrors expects a public-only descriptor to be refused.
        m_desc->m_wallet_flags = WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET;
        LOCK(m_desc->cs_wallet);
        m_desc->SetMinVersion(FEATURE_LATEST);
        const int height = *fixture().Chain().getHeight();
        // Sets by hand which block the wallet has processed last, here the current tip. A test
        // that mines more blocks has to move this forward itself, as
        // RescanFindsTheDescriptorsCoins does.
        m_desc->m_last_block_processed_height = height;
        m_desc->m_last_block_processed = fixture().Chain().getBlockHash(height);
        m_loaded.emplace(m_desc);

        // The counter is also the seed byte, so the first test's seed is 32 bytes of 1, the
        // second's 32 bytes of 2, and no two tests here share a master key.
        const std::vector<unsigned char> seed(32, static_cast<unsigned char>(s_count));
        m_master.SetSeed(seed.data(), seed.size());
    }
    void TearDown() override
    {
        // Unlists the wallet before dropping the fixture's own reference. Both members own the
        // wallet, so the order lets the last line be the one that releases it.
        m_loaded.reset();
        m_desc.reset();
    }

    // Needs no Loaded of its own, because SetUp has listed the wallet for the whole test.
    UniValue Import(const std::string& requests) { return Call(importdescriptors, {Request(requests)}); }

    // A ranged descriptor text with checksum over the test's own master key.
    std::string Ranged(const std::string& function, const std::string& path)
    {
        return AddChecksum(function + "(" + EncodeExtKey(m_master) + path + "/*)");
    }

    // Finds the wallet's manager for a descriptor text, or null if it was not imported, which
    // BadTimestampMidBatchImportsNothing relies on. It takes the wallet lock itself.
    DescriptorScriptPubKeyMan* Stored(const std::string& text)
    {
        FlatSigningProvider keys;
        std::string error;
        std::shared_ptr<Descriptor> desc = Parse(text, keys, error, true);
        EXPECT_TRUE(desc) << error;
        LOCK(m_desc->cs_wallet);
        // The zeros fill in creation time, range and next index. The lookup goes by the descriptor
        // alone, so managers with other ranges are found all the same.
        return m_desc->GetDescriptorScriptPubKeyMan(WalletDescriptor(desc, 0, 0, 0, 0));
    }

    // Static, so it goes on counting across the test objects, of which GoogleTest creates a new
    // one for each test.
    static inline int s_count = 0;
    std::shared_ptr<CWallet> m_desc;
    // Optional, so that SetUp can list the wallet after building it and TearDown can unlist it
    // before letting it go.
    std::optional<Loaded> m_loaded;
    CExtKey m_master;
};

TEST_F(ImportDescriptorsTest, RangesAndNextIndex)
{
    const std::string desc = Ranged("wpkh", "/84'/1'/0'/0");
    // The range [0, 99] includes both ends, so 99 is the last valid next index and 100 is one too
    // far. Both requests use the same descriptor, and the refused one must not get in the way of
    // the other.
    const UniValue results = Import(R"([{"desc": ")" + desc + R"(", "timestamp": "now", "range": [0, 99], "next_index": 100},
                                       {"desc": ")" + desc + R"(", "timestamp": "now", "range": [0, 99], "next_index": 99}])");
    EXPECT_EQ(results[0].write(), R"({"success":false,"error":{"code":-8,"message":"next_index is out of range"}})");
    EXPECT_EQ(results[1].write(), R"({"success":true})");
    DescriptorScriptPubKeyMan* stored = Stored(desc);
    ASSERT_NE(stored, nullptr);
    const WalletDescriptor w_desc = stored->GetWalletDescriptor();
    EXPECT_EQ(w_desc.range_start, 0);
    // The key pool tops the range up beyond the next index.
    EXPECT_GE(w_desc.range_end, 100);
    EXPECT_EQ(w_desc.next_index, 99);

    // The start may only move down.
    EXPECT_EQ(Import(R"([{"desc": ")" + desc + R"(", "timestamp": "now", "range": [5, 99]}])")[0]["error"].write(),
              R"({"code":-32602,"message":"range_start can only decrease; current range = [0,)" +
                  std::to_string(w_desc.range_end) + R"(]"})");
    // The same start with a higher end is accepted: a range may grow upwards on a repeated import.
    EXPECT_TRUE(Import(R"([{"desc": ")" + desc + R"(", "timestamp": "now", "range": [0, 120]}])")[0]["success"].get_bool());

    // Without a range: the key pool's size, with a warning.
    const std::string other = Ranged("pkh", "/44'/1'/0'/0");
    EXPECT_EQ(Import(R"([{"desc": ")" + other + R"(", "timestamp": "now"}])")[0].write(),
              R"({"success":true,"warnings":["Range not given, using default keypool range"]})");
    EXPECT_EQ(Stored(other)->GetWalletDescriptor().range_end, 10); // the fixture's -keypool
}

TEST_F(ImportDescriptorsTest, RequestErrors)
{
    const std::string ranged = Ranged("wpkh", "/84'/1'/0'/0");
    const CKey key = NewKey();
    // Carries its private key, so the cases built on it fail for the option they add and not for a
    // missing key.
    const std::string single = AddChecksum("wpkh(" + EncodeSecret(key) + ")");
    const std::string public_only = AddChecksum("wpkh(" + HexStr(NewKey().GetPubKey()) + ")");
    // A ranged combo descriptor, so that making it active fails because of its kind and not
    // because it lacks a range.
    const std::string combo = Ranged("combo", "/0");
    struct Case {
        std::string request;
        std::string error;
    };
    // The whole error object is compared, code included. The text "wpkh(" is broken as well as
    // lacking a checksum, and the checksum is what gets reported.
    const std::vector<Case> cases{
        {R"({"timestamp": 0})", R"({"code":-8,"message":"Descriptor not found."})"},
        {R"({"desc": "wpkh(", "timestamp": 0})", R"({"code":-5,"message":"Missing checksum"})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "range": 4})",
         R"({"code":-8,"message":"Range should not be specified for an un-ranged descriptor"})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "active": true})",
         R"({"code":-8,"message":"Active descriptors must be ranged"})"},
        {R"({"desc": ")" + ranged + R"(", "timestamp": 0, "label": "x"})",
         R"({"code":-8,"message":"Ranged descriptors should not have a label"})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "internal": true, "label": "x"})",
         R"({"code":-8,"message":"Internal addresses should not have a label"})"},
        {R"({"desc": ")" + combo + R"(", "timestamp": 0, "active": true})",
         R"({"code":-4,"message":"Combo descriptors cannot be set to active"})"},
        {R"({"desc": ")" + public_only + R"(", "timestamp": 0})",
         R"({"code":-4,"message":"Cannot import descriptor without private keys to a wallet with private keys enabled"})"},
        {R"({"desc": ")" + ranged + R"(", "timestamp": 0, "range": [5, 2]})",
         R"({"code":-8,"message":"Range specified as [begin,end] must not have begin after end"})"},
        {R"({"desc": ")" + single + R"(", "timestamp": 0, "active": "yes"})",
         R"({"code":-1,"message":"Missing required fields"})"},
    };
    std::string batch = "[";
    for (const Case& c : cases) batch += (batch.size() > 1 ? "," : "") + c.request;
    const UniValue results = Import(batch + "]");
    ASSERT_EQ(results.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        EXPECT_FALSE(results[i]["success"].get_bool());
        EXPECT_EQ(results[i]["error"].write(), cases[i].error);
    }
    LOCK(m_desc->cs_wallet);
    // No manager of any kind exists afterwards, so none of the refused requests left a partly
    // imported descriptor behind.
    EXPECT_TRUE(m_desc->GetAllScriptPubKeyMans().empty());
}

// The second request has no timestamp at all. As with importmulti, this fails the whole call, and
// the valid first request is not imported either.
TEST_F(ImportDescriptorsTest, BadTimestampMidBatchImportsNothing)
{
    const CKey key = NewKey();
    const std::string first = AddChecksum("wpkh(" + EncodeSecret(key) + ")");
    const UniValue error = CallError(importdescriptors, {Request(R"([{"desc": ")" + first + R"(", "timestamp": 0},
                                                                     {"desc": ")" + first + R"("}])")});
    EXPECT_EQ(error.write(), R"({"code":-3,"message":"Missing required timestamp field for key"})");
    // Done before the lock below is taken, as Stored acquires the wallet lock on its own.
    EXPECT_EQ(Stored(first), nullptr);
    LOCK(m_desc->cs_wallet);
    EXPECT_EQ(m_desc->IsMine(DestinationAddr(P2WPKH(key.GetPubKey()))), ISMINE_NO);
}

TEST_F(ImportDescriptorsTest, ActiveExtensionBlockDescriptor)
{
    const std::string zode = Ranged("zode", "/100'/1'/0'/0");
    const UniValue results = Import(R"([{"desc": ")" + zode + R"(", "timestamp": "now", "range": [0, 4], "active": true}])");
    EXPECT_EQ(results.write(), R"([{"success":true}])");
    DescriptorScriptPubKeyMan* stored = Stored(zode);
    ASSERT_NE(stored, nullptr);
    LOCK(m_desc->cs_wallet);
    // Compares pointers: the active manager for external addresses must be the imported one
    // itself, not another with the same output type.
    EXPECT_EQ(m_desc->GetScriptPubKeyMan(OutputType::ZODE, /* internal */ false), stored);
    // The request did not say internal, so the slot for change addresses stays empty.
    EXPECT_EQ(m_desc->GetScriptPubKeyMan(OutputType::ZODE, /* internal */ true), nullptr);
    // It hands out stealth addresses of its own.
    CTxDestination dest;
    std::string error;
    // Asks the wallet by output type, so the address comes from whichever manager is active for
    // it, which the checks above have shown to be the imported one.
    ASSERT_TRUE(m_desc->GetNewDestination(OutputType::ZODE, "", dest, error)) << error;
    // The pointer form of get returns null for another alternative, so a wrong address type is
    // reported as a failure and not as an exception.
    ASSERT_NE(boost::get<StealthAddress>(&dest), nullptr);
    EXPECT_EQ(m_desc->IsMine(DestinationAddr(dest)), ISMINE_SPENDABLE);
}

TEST_F(ImportDescriptorsTest, RescanFindsTheDescriptorsCoins)
{
    const CKey key = NewKey();
    const CScript paid = P2WPKH(key.GetPubKey());
    // Mined after SetUp and before the import, so the descriptor's coin can reach the wallet just
    // through the rescan.
    const uint256 coinbase = fixture().MineTo(paid)->vtx[0]->GetHash();
    {
        LOCK(m_desc->cs_wallet);
        const int height = *fixture().Chain().getHeight();
        // Moves the wallet's position to the block just mined, as SetUp recorded the tip from
        // before it.
        m_desc->m_last_block_processed_height = height;
        m_desc->m_last_block_processed = fixture().Chain().getBlockHash(height);
    }
    const std::string desc = AddChecksum("wpkh(" + EncodeSecret(key) + ")");
    // This command takes no rescan option; timestamp 0 by itself makes it scan back over the mined
    // block.
    EXPECT_EQ(Import(R"([{"desc": ")" + desc + R"(", "timestamp": 0, "label": "paid"}])").write(), R"([{"success":true}])");
    LOCK(m_desc->cs_wallet);
    EXPECT_EQ(m_desc->mapWallet.count(coinbase), 1u);
    // The label is filed under the descriptor's P2WPKH destination, which is how a descriptor
    // without a range gets an address book entry.
    const CAddressBookData* entry = m_desc->FindAddressBookEntry(CTxDestination(WitnessV0KeyHash(key.GetPubKey())));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetLabel(), "paid");
}

// Needs no wallet or chain: building the help object and rendering its text is enough to run
// through the descriptions of both commands.
TEST(ImportRpcHelp, DescriptionsRender)
{
    for (RPCHelpMan (*builder)() : {importmulti, importdescriptors}) {
        const RPCHelpMan help = builder();
        // Both descriptions promise one result per request, the rule that the batch tests above
        // depend on when they match results by index.
        EXPECT_NE(help.ToString().find("Response is an array with the same size as the input"), std::string::npos);
    }
}

} // namespace
