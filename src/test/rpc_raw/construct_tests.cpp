// The JSON side of building and signing: ConstructTransaction's checks in
// their order and its defaults, the previous outputs a signing request
// describes, and the signing report.

#include <coins.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/util.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/rpc_raw/rpc_raw_test_util.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

using rpc_raw_test::ErrorText;

namespace {

// 63 zeros and a 1 make the 64 hex digits that the txid check asks for, so this id passes it and
// parses to the number 1.
const std::string TXID = std::string(63, '0') + "1";
// An extension-block address of the test networks (regtest shares them).
const std::string STEALTH =
    "tzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsghf7v0j";

UniValue Json(const std::string& text)
{
    // Bad text is recorded as a failure but does not stop the test, and v is returned as the read
    // left it. Callers also pass bare values such as null, -1 and 4294967296, not just objects and
    // arrays.
    UniValue v;
    if (!v.read(text)) ADD_FAILURE() << "not JSON: " << text;
    return v;
}

// The error a call throws, as "code: message"; "" when it succeeds.
template <typename F>
std::string Failure(F&& f)
{
    // RPC errors are thrown as UniValue objects, which do not derive from std::exception, so each
    // kind needs its own handler.
    try {
        f();
    } catch (const UniValue& error) {
        return ErrorText(error);
    } catch (const std::exception& e) {
        // A standard exception has no RPC code, so -1 is put in front here. This lets the tables
        // compare both kinds of error as one text.
        return "-1: " + std::string(e.what());
    }
    return "";
}

class ConstructTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the addresses are encoded, since EncodeDestination takes its prefixes
        // from the selected chain.
        rpc_raw_test::Setup();
        // 40 hex digits give the 20 bytes of a uint160. One address is a witness key hash and the
        // other a legacy key hash, and no test needs the private key of either.
        addr1 = EncodeDestination(WitnessV0KeyHash(uint160(ParseHex("0101010101010101010101010101010101010101"))));
        addr2 = EncodeDestination(PKHash(uint160(ParseHex("0202020202020202020202020202020202020202"))));
    }
    // The extra text goes in unchanged just before the closing brace, so it must bring its own
    // leading comma: ,"sequence":1 gives an object with txid, vout 0 and sequence 1.
    std::string Input(const std::string& extra = "") const
    {
        return "{\"txid\":\"" + TXID + "\",\"vout\":0" + extra + "}";
    }
    std::string addr1, addr2;
};

// Rows with several faults prove the order: the expected error names the check that ran first. The
// first row has a bad input, null outputs and a lock time of -1, and only the outputs are
// reported. Moving a check in ConstructTransaction changes which row fails.
TEST_F(ConstructTest, ChecksRunInOrderAndTheFirstFailureWins)
{
    struct Case {
        std::string inputs, outputs, locktime;
        bool rbf;
        std::string error;
    };
    // A valid input and a valid output, so that a row using them can fail only on its other
    // arguments.
    const std::string in = Input();
    const std::string out = "{\"" + addr1 + "\":1}";
    const std::vector<Case> cases{
        // Outputs null wins over every other fault.
        {"[1]", "null", "-1", false, "-8: Invalid parameter, output argument must be non-null"},
        {"{}", out, "-1", false, "-1: JSON value is not an array as expected"},
        {"[]", "\"x\"", "-1", false, "-1: JSON value is not an array as expected"},
        // The lock time before any input.
        {"[1]", out, "-1", false, "-8: Invalid parameter, locktime out of range"},
        {"[]", out, "4294967296", false, "-8: Invalid parameter, locktime out of range"},
        {"[1]", out, "0", false, "-1: JSON value is not an object as expected"},
        {"[{\"vout\":0}]", out, "0", false, "-1: JSON value is not a string as expected"},
        {"[{\"txid\":\"00\",\"vout\":0}]", out, "0", false,
         "-8: txid must be of length 64 (not 2, for '00')"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":\"0\"}]", out, "0", false, "-8: Invalid parameter, missing vout key"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":-1}]", out, "0", false,
         "-8: Invalid parameter, vout cannot be negative"},
        {"[" + Input(",\"sequence\":-1") + "]", out, "0", false, "-8: Invalid parameter, sequence number is out of range"},
        {"[" + Input(",\"sequence\":4294967296") + "]", out, "0", false,
         "-8: Invalid parameter, sequence number is out of range"},
        // Then the shape of an output array.
        {"[" + in + "]", "[1]", "0", false, "-8: Invalid parameter, key-value pair not an object as expected"},
        {"[" + in + "]", "[{}]", "0", false, "-8: Invalid parameter, key-value pair must contain exactly one key"},
        {"[" + in + "]", "[{\"" + addr1 + "\":1,\"" + addr2 + "\":1}]", "0", false,
         "-8: Invalid parameter, key-value pair must contain exactly one key"},
        // Then each output key in turn.
        {"[" + in + "]", "[{\"data\":\"00\"},{\"data\":\"01\"}]", "0", false, "-8: Invalid parameter, duplicate key: data"},
        {"[" + in + "]", "{\"data\":\"\"}", "0", false, "-8: Data must be hexadecimal string (not '')"},
        {"[" + in + "]", "{\"data\":\"abc\"}", "0", false, "-8: Data must be hexadecimal string (not 'abc')"},
        {"[" + in + "]", "{\"nonsense\":1}", "0", false, "-5: Invalid Quorvalenton address: nonsense"},
        {"[" + in + "]", "[{\"" + addr1 + "\":1},{\"" + addr1 + "\":2}]", "0", false,
         "-8: Invalid parameter, duplicated address: " + addr1},
        {"[" + in + "]", "{\"" + addr1 + "\":-1}", "0", false, "-3: Amount out of range"},
        {"[" + in + "]", "{\"" + addr1 + "\":\"1.000000001\"}", "0", false, "-3: Invalid amount"},
        {"[" + in + "]", "{\"" + addr1 + "\":true}", "0", false, "-3: Amount is not a number or string"},
        // An output script cannot pay a stealth address.
        {"[" + in + "]", "{\"" + STEALTH + "\":1}", "0", false,
         "-5: Stealth addresses cannot be paid by a raw transaction: " + STEALTH},
        {"[" + in + "]", "[{\"" + addr1 + "\":1},{\"" + STEALTH + "\":1}]", "0", false,
         "-5: Stealth addresses cannot be paid by a raw transaction: " + STEALTH},
        // The replaceability check comes last.
        {"[" + Input(",\"sequence\":4294967294") + "]", "{\"nonsense\":1}", "0", true,
         "-5: Invalid Quorvalenton address: nonsense"},
        {"[" + Input(",\"sequence\":4294967294") + "]", out, "0", true,
         "-8: Invalid parameter combination: Sequence number(s) contradict replaceable option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs + " " + c.outputs + " " + c.locktime);
        // Failure gives "" for a call that succeeds, so a row whose fault is accepted shows up as
        // a mismatch too.
        EXPECT_EQ(Failure([&] { ConstructTransaction(Json(c.inputs), Json(c.outputs), Json(c.locktime), c.rbf); }),
                  c.error);
    }
}

// The replaceable flag gives 0xfffffffd whatever the lock time. Otherwise a nonzero lock time
// gives 0xfffffffe, because a lock time is ignored when all inputs have the final sequence
// 0xffffffff. With neither, the input is final. A numeric sequence in the input replaces the
// default.
TEST_F(ConstructTest, DefaultSequencesFollowLockTimeAndReplaceability)
{
    struct Case {
        std::string locktime;
        bool rbf;
        std::string extra;
        uint32_t sequence;
    };
    // 4294967295 is the largest lock time accepted; the test above shows 4294967296 refused.
    const std::vector<Case> cases{
        {"null", false, "", 0xffffffff},
        {"0", false, "", 0xffffffff},
        {"1", false, "", 0xfffffffe},
        {"0", true, "", 0xfffffffd},
        {"4294967295", true, "", 0xfffffffd},
        {"0", false, ",\"sequence\":4294967295", 0xffffffff},
        {"0", false, ",\"sequence\":\"5\"", 0xffffffff}, // not a number: ignored
        {"0", false, ",\"sequence\":1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locktime + c.extra);
        // The output amount is 0, which is accepted: only negative amounts are out of range.
        const CMutableTransaction tx = ConstructTransaction(Json("[" + Input(c.extra) + "]"),
                                                            Json("{\"" + addr1 + "\":0}"), Json(c.locktime), c.rbf);
        // Stops the test here if the input is missing, as the next line indexes it.
        ASSERT_EQ(tx.vin.size(), 1u);
        EXPECT_EQ(tx.vin[0].nSequence, c.sequence);
        EXPECT_EQ(tx.nVersion, 2);
        // std::stoul would throw on "null", so that row is singled out; a null lock time means 0.
        EXPECT_EQ(tx.nLockTime, c.locktime == "null" ? 0u : static_cast<uint32_t>(std::stoul(c.locktime)));
        EXPECT_FALSE(tx.HasZODETx());
    }
    // Without inputs the replaceable flag has nothing to contradict.
    EXPECT_TRUE(ConstructTransaction(Json("null"), Json("{}"), Json("null"), true).vin.empty());
}

TEST_F(ConstructTest, OutputsKeepTheirOrderAndDataIsOneOpReturnPush)
{
    const CMutableTransaction tx =
        ConstructTransaction(Json("[]"), Json("[{\"" + addr1 + "\":0.5},{\"data\":1234},{\"" + addr2 + "\":\"2\"}]"),
                             Json("null"), false);
    ASSERT_EQ(tx.vout.size(), 3u);
    // Amounts are counted in units of 1/100000000 coin, so 0.5 becomes 50000000. The number 0.5
    // and the string "2" go through the same conversion.
    EXPECT_EQ(tx.vout[0].nValue, 50000000);
    EXPECT_EQ(tx.vout[0].scriptPubKey, GetScriptForDestination(DecodeDestination(addr1)));
    // A number as written: 1234 gives the bytes 12 34.
    EXPECT_EQ(tx.vout[1].nValue, 0);
    // 6a is OP_RETURN, 02 pushes two bytes, and 1234 is the data.
    EXPECT_EQ(HexStr(tx.vout[1].scriptPubKey), "6a021234");
    EXPECT_EQ(tx.vout[2].nValue, 200000000);

    // 80 bytes need OP_PUSHDATA1.
    const CMutableTransaction big =
        ConstructTransaction(Json("[]"), Json("{\"data\":\"" + std::string(160, 'a') + "\"}"), Json("null"), false);
    // 160 hex digits are 80 bytes, or 0x50. A single length byte can push at most 75, so the
    // script reads 6a, then 4c for OP_PUSHDATA1, then the length 50.
    EXPECT_EQ(HexStr(big.vout[0].scriptPubKey).substr(0, 6), "6a4c50");
}

// --- Previous outputs ------------------------------------------------------------

class PrevoutsTest : public ConstructTest
{
protected:
    // Entries share one txid and vout, so two of them in a list describe the same output twice,
    // which the mismatch row relies on. The script is not checked here, which lets a row pass
    // "zz".
    std::string Entry(const std::string& script, const std::string& extra = "") const
    {
        return "{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"" + script + "\"" + extra + "}";
    }
};

TEST_F(PrevoutsTest, Errors)
{
    // OP_TRUE is the single byte 51. The P2WSH script holds the hash of it, and the P2SH script in
    // turn holds the hash of the P2WSH script.
    const CScript witness_script = CScript() << OP_TRUE;
    const std::string ws = HexStr(witness_script);
    const CScript p2wsh_script = GetScriptForDestination(WitnessV0ScriptHash(witness_script));
    const std::string p2wsh = HexStr(p2wsh_script);
    const std::string p2sh_p2wsh = HexStr(GetScriptForDestination(ScriptHash(p2wsh_script)));
    struct Case {
        std::string prevtxs;
        std::string error;
    };
    // The mismatch row shows scripts in readable form, where 51 prints as 1 and 52 as 2. The
    // witnessScript 52 is well formed, but its hash is not the one in the P2WSH script, which was
    // made from 51.
    const std::vector<Case> cases{
        {"{}", "-1: JSON value is not an array as expected"},
        {"[1]", "-22: expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}"},
        {"[{\"txid\":\"" + TXID + "\",\"vout\":0}]", "-3: Missing scriptPubKey"},
        {"[{\"scriptPubKey\":\"51\",\"vout\":0}]", "-3: Missing txid"},
        {"[{\"scriptPubKey\":\"51\",\"txid\":\"" + TXID + "\",\"vout\":\"0\"}]", "-3: Expected type number for vout, got string"},
        {"[{\"scriptPubKey\":\"51\",\"txid\":\"" + TXID + "\",\"vout\":-1}]", "-22: vout cannot be negative"},
        {"[" + Entry("zz") + "]", "-8: scriptPubKey must be hexadecimal string (not 'zz')"},
        {"[" + Entry("51", ",\"amount\":-1") + "]", "-3: Amount out of range"},
        {"[" + Entry("51") + "," + Entry("52") + "]", "-22: Previous output scriptPubKey mismatch:\n1\nvs:\n2"},
        {"[" + Entry(p2wsh) + "]", "-8: Missing redeemScript/witnessScript"},
        {"[" + Entry(p2wsh, ",\"witnessScript\":1") + "]", "-3: Expected type string for witnessScript, got number"},
        {"[" + Entry(p2wsh, ",\"witnessScript\":\"52\"") + "]", "-8: redeemScript/witnessScript does not match scriptPubKey"},
        {"[" + Entry(p2sh_p2wsh, ",\"witnessScript\":\"" + ws + "\",\"redeemScript\":\"00\"") + "]",
         "-8: redeemScript does not correspond to witnessScript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prevtxs);
        // Both are new for each row: a coin left at the shared outpoint by an earlier row could
        // raise the script mismatch instead of the expected error. The key store is passed because
        // the redeemScript and witnessScript checks run only with one.
        FillableSigningProvider keystore;
        std::map<COutPoint, Coin> coins;
        EXPECT_EQ(Failure([&] { ParsePrevouts(Json(c.prevtxs), &keystore, coins); }), c.error);
    }
}

TEST_F(PrevoutsTest, CoinsAndScripts)
{
    const CScript witness_script = CScript() << OP_TRUE;
    const CScript p2wsh = GetScriptForDestination(WitnessV0ScriptHash(witness_script));
    const CScript p2sh_p2wsh = GetScriptForDestination(ScriptHash(p2wsh));
    const COutPoint out(uint256S(TXID), 0);

    // Null and empty change nothing.
    std::map<COutPoint, Coin> coins;
    // A null key store is enough here, since only the coins are looked at.
    ParsePrevouts(NullUniValue, nullptr, coins);
    ParsePrevouts(Json("[]"), nullptr, coins);
    EXPECT_TRUE(coins.empty());

    // Without an amount the coin is worth MAX_MONEY, replacing the chain's.
    Coin known;
    // The known coin has the same script, 51, as the entry below. A different one would be refused
    // as a mismatch before the value could be replaced.
    known.out = CTxOut(5, CScript() << OP_TRUE);
    coins[out] = known;
    ParsePrevouts(Json("[" + Entry("51") + "]"), nullptr, coins);
    EXPECT_EQ(coins[out].out.nValue, MAX_MONEY);
    // The height comes from ParsePrevouts, as the known coin was never given one.
    EXPECT_EQ(coins[out].nHeight, 1u);
    // The coin now in the map is the one the last call made, and it is replaced again, this time
    // with the stated amount.
    ParsePrevouts(Json("[" + Entry("51", ",\"amount\":\"0.5\"") + "]"), nullptr, coins);
    EXPECT_EQ(coins[out].out.nValue, 50000000);

    // P2SH-P2WSH with only the witness script, the old way with only the
    // P2WSH script as redeem script, and both texts equal: all accepted.
    for (const std::string& extra : {",\"witnessScript\":\"" + HexStr(witness_script) + "\"",
                                     ",\"redeemScript\":\"" + HexStr(p2wsh) + "\"",
                                     ",\"redeemScript\":\"" + HexStr(witness_script) + "\",\"witnessScript\":\"" +
                                         HexStr(witness_script) + "\""}) {
        SCOPED_TRACE(extra);
        FillableSigningProvider keystore;
        std::map<COutPoint, Coin> c;
        // Only the last text has the witness script itself as redeemScript, and it belongs to a
        // plain P2WSH output. The second one also has a redeemScript, but that starts with the
        // P2WSH script's 00 and not with 51, so it is not matched and gets the P2SH form like the
        // first.
        const std::string script = extra.find("redeemScript\":\"" + HexStr(witness_script)) != std::string::npos
                                       ? HexStr(p2wsh)
                                       : HexStr(p2sh_p2wsh);
        EXPECT_EQ(Failure([&] { ParsePrevouts(Json("[" + Entry(script, extra) + "]"), &keystore, c); }), "");
        CScript found;
        // Either script will do, because the second text never reveals the witness script: only
        // the P2WSH script can be stored then.
        EXPECT_TRUE(keystore.GetCScript(CScriptID(witness_script), found) ||
                    keystore.GetCScript(CScriptID(p2wsh), found));
    }

    // Without a key store scripts are neither needed nor checked.
    std::map<COutPoint, Coin> c;
    // The same P2SH-P2WSH output with no scripts at all; given a key store, a P2WSH entry like
    // this is refused for its missing scripts.
    EXPECT_EQ(Failure([&] { ParsePrevouts(Json("[" + Entry(HexStr(p2sh_p2wsh)) + "]"), nullptr, c); }), "");
}

// --- The signing report ----------------------------------------------------------

TEST_F(ConstructTest, SigningReport)
{
    CKey key;
    // The true asks for a compressed key, which witness key hash outputs need.
    key.MakeNewKey(true);
    const CScript p2wpkh = GetScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
    const CScript p2pkh = GetScriptForDestination(PKHash(key.GetPubKey()));

    // Three inputs, one for each outcome: the first needs a signature, the second needs none, and
    // the third has no usable coin.
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S(TXID), 0));
    mtx.vin.emplace_back(COutPoint(uint256S(TXID), 1));
    mtx.vin.emplace_back(COutPoint(uint256S(TXID), 2));
    mtx.vout.emplace_back(1000, p2pkh);

    FillableSigningProvider keystore;
    keystore.AddKey(key);
    std::map<COutPoint, Coin> coins;
    // Neither entry states an amount. That does no harm here, because a legacy signature does not
    // commit to the amount and OP_TRUE needs no signature.
    ParsePrevouts(Json("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"" + HexStr(p2pkh) +
                       "\"},{\"txid\":\"" + TXID + "\",\"vout\":1,\"scriptPubKey\":\"51\"}]"),
                  &keystore, coins);
    // The subscript inserts a default Coin, which counts as spent, so the input is reported
    // although the map has an entry for it.
    coins[COutPoint(uint256S(TXID), 2)]; // spent

    // An input without a coin and one whose script fails are reported in
    // input order, before the errors the result already held.
    CMutableTransaction copy = mtx;
    UniValue result(UniValue::VOBJ);
    UniValue old(UniValue::VARR);
    old.push_back("earlier");
    result.pushKV("errors", old);
    // The null hash type selects the default. The call signs what it can and reports the rest in
    // result instead of throwing.
    SignTransaction(copy, &keystore, coins, NullUniValue, result);
    // "errors" stays first because the key was there before the call and only its value is
    // replaced; the other two keys are appended.
    EXPECT_EQ(result.getKeys(), (std::vector<std::string>{"errors", "hex", "complete"}));
    EXPECT_FALSE(result["complete"].get_bool());
    const UniValue& errors = result["errors"];
    // One new error for the third input plus the older one; the first two inputs add none.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["vout"].get_int(), 2);
    EXPECT_EQ(errors[0]["error"].get_str(), "Input not found or already spent");
    EXPECT_EQ(errors[0].getKeys(),
              (std::vector<std::string>{"txid", "vout", "witness", "scriptSig", "sequence", "error"}));
    EXPECT_EQ(errors[1].get_str(), "earlier");
    // OP_TRUE spends without a signature, the key-hash input got one.
    CMutableTransaction signed_tx;
    // The hex is given even though complete is false, so a partly signed transaction can be passed
    // on to another signer.
    ASSERT_TRUE(DecodeHexTx(signed_tx, result["hex"].get_str()));
    EXPECT_FALSE(signed_tx.vin[0].scriptSig.empty());

    // A witness signature over an unknown amount fails the whole call.
    coins.clear();
    ParsePrevouts(Json("[{\"txid\":\"" + TXID + "\",\"vout\":0,\"scriptPubKey\":\"" + HexStr(p2wpkh) + "\"}]"), &keystore,
                  coins);
    CMutableTransaction one;
    one.vin.emplace_back(COutPoint(uint256S(TXID), 0));
    one.vout.emplace_back(1000, p2pkh);
    UniValue r(UniValue::VOBJ);
    // The entry gives no amount, so the coin holds MAX_MONEY, and the error prints that value as
    // whole coins and eight decimals. The script is cut to 30 hex digits, which is 15 of its 22
    // bytes.
    EXPECT_EQ(Failure([&] { SignTransaction(one, &keystore, coins, NullUniValue, r); }),
              strprintf("-3: Missing amount for CTxOut(nValue=%d.%08d, scriptPubKey=%s)", MAX_MONEY / COIN, MAX_MONEY % COIN,
                        HexStr(p2wpkh).substr(0, 30)));
    // The throw comes before any key is written, so the caller's result is left as it was.
    EXPECT_TRUE(r.empty());

    // An unknown hash type fails before anything is signed.
    UniValue r2(UniValue::VOBJ);
    // The transaction and coins are the ones that just failed for the missing amount. Getting the
    // hash type error instead shows that the type is parsed first.
    EXPECT_EQ(Failure([&] { SignTransaction(one, &keystore, coins, UniValue("EVERYTHING"), r2); }),
              "-1: EVERYTHING is not a valid sighash parameter.");
}

}  // namespace
