// JSON and text forms of amounts, scripts and transactions.
#include <test/script/script_test_util.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <core_io.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <test/consensus/consensus_test_util.h>
#include <util/strencodings.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// Pins the exact text that the amount, script and transaction writers produce, so key order, digit
// count and spacing count as behaviour. The amount and script tests loop over tables of an input
// and its expected text; the transaction tests fill a CMutableTransaction, turn it into a
// CTransaction, run it through TxToUniv and read the resulting object field by field. The hex
// helper copies parsed bytes into a script without checking that they form whole opcodes, so a
// table can hold cut-off pushes such as 4c05ab.
CScript FromHex(const std::string& hex)
{
    const valtype b = ParseHex(hex);
    return CScript(b.begin(), b.end());
}

// Joins the keys in the object's own order, with one space between them and none in front of the
// first. One comparison of the result thus catches a missing, an added and a moved key; an empty
// object gives an empty string.
std::string Keys(const UniValue& obj)
{
    std::string out;
    for (const auto& k : obj.getKeys()) out += (out.empty() ? "" : " ") + k;
    return out;
}

TEST(CoreWriteTest, AmountsAlwaysHaveEightDecimals)
{
    // The sign is written once, before a magnitude split at 10**8: -150000000 becomes 1 and
    // 50000000, so -1.50000000. The minimum needs care because its magnitude, 9223372036854775808,
    // does not fit in CAmount and a plain negation would overflow.
    const std::pair<CAmount, const char*> cases[] = {
        {0, "0.00000000"},
        {1, "0.00000001"},
        {-1, "-0.00000001"},
        {100000000, "1.00000000"},
        {-150000000, "-1.50000000"},
        {7500000000000000000, "75000000000.00000000"},
        // from python3: 2**63 split at 10**8
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"},
    };
    for (const auto& [amount, text] : cases) {
        const UniValue v = ValueFromAmount(amount);
        EXPECT_TRUE(v.isNum());
        EXPECT_EQ(v.getValStr(), text);
        EXPECT_EQ(v.write(), text);
    }
}

// Sums of amounts (a package's fees with prioritisation deltas, a block's
// outputs) may leave 64 bits: their JSON forms are exact. Expected texts from
// python3: str(abs(v) // 10**8) + "." + str(abs(v) % 10**8).zfill(8), and str(v).
TEST(CoreWriteTest, SumsBeyond64BitsAreExact)
{
    // Widened before the table does its arithmetic: 2 * 7500000000100000000 is
    // 15000000000200000000, above the 64-bit maximum of 9223372036854775807, and would overflow if
    // both factors were CAmount.
    const CAmountSum max_money{MAX_MONEY};
    const CAmountSum int64_max{std::numeric_limits<CAmount>::max()};
    // The rows step just past both 64-bit ends, then take both ends of the 128-bit type. The
    // lowest value has a magnitude one above the highest, so it cannot be negated within the type
    // before printing.
    const struct {
        CAmountSum sum;
        const char* coins;
        const char* mottlins;
    } cases[] = {
        {max_money, "75000000001.00000000", "7500000000100000000"},
        {2 * max_money, "150000000002.00000000", "15000000000200000000"},
        {-2 * max_money, "-150000000002.00000000", "-15000000000200000000"},
        {int64_max + 1, "92233720368.54775808", "9223372036854775808"},
        {-int64_max - 2, "-92233720368.54775809", "-9223372036854775809"},
        {~(CAmountSum{1} << 127), "1701411834604692317316873037158.84105727",
         "170141183460469231731687303715884105727"},
        {CAmountSum{1} << 127, "-1701411834604692317316873037158.84105728",
         "-170141183460469231731687303715884105728"},
        {0, "0.00000000", "0"},
        {-1, "-0.00000001", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mottlins);
        const UniValue coins = ValueFromAmount(c.sum);
        EXPECT_TRUE(coins.isNum());
        EXPECT_EQ(coins.write(), c.coins);
        const UniValue mottlins = ValueFromMottlins(c.sum);
        EXPECT_TRUE(mottlins.isNum());
        EXPECT_EQ(mottlins.write(), c.mottlins);
    }
}

TEST(CoreWriteTest, AsmText)
{
    const std::string sig = "300602010102010101";  // strict DER, hash type ALL
    // A push of up to 4 bytes is shown as a little-endian number, so ff00 reads 255, while 5 bytes
    // stay hex. In 4c05ab the length byte promises 5 bytes but one follows, hence [error].
    // Decoding cuts the last signature byte and appends its name; without the flag, after
    // OP_RETURN or with an unnamed type the push stays whole.
    const struct {
        std::string script;
        bool decode;
        std::string asm_text;
    } cases[] = {
        {"00", false, "0"},
        {"4f5160", false, "-1 1 16"},
        {"02ff00", false, "255"},
        {"05ffffffff00", false, "ffffffff00"},
        {"51 4c05ab", false, "1 [error]"},
        {"76a988ac", false, "OP_DUP OP_HASH160 OP_EQUALVERIFY OP_CHECKSIG"},
        {"09" + sig, true, "3006020101020101[ALL]"},
        {"09" + sig, false, sig},
        {"6a09" + sig, true, "OP_RETURN " + sig},
        {"09300602010102010184", true, "300602010102010184"},  // no name for 0x84
    };
    for (const auto& c : cases) {
        std::string hex = c.script;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        EXPECT_EQ(ScriptToAsmStr(FromHex(hex), c.decode), c.asm_text) << c.script;
    }
    EXPECT_EQ(SighashToStr(0), "");
    EXPECT_EQ(SighashToStr(0x84), "");
    EXPECT_EQ(SighashToStr(0x81), "ALL|ANYONECANPAY");
}

TEST(CoreWriteTest, FormatScriptReadsBack)
{
    const std::string h20 = std::string(40, 'a');
    EXPECT_EQ(FormatScript(FromHex("76a914" + h20 + "88ac")), "DUP HASH160 0x14 0x" + h20 + " EQUALVERIFY CHECKSIG");
    EXPECT_EQ(FormatScript(CScript()), "");
    EXPECT_EQ(FormatScript(FromHex("4c")), "0x4c");
    EXPECT_EQ(FormatScript(FromHex("004f60ab")), "0 -1 16 CODESEPARATOR");

    // An 80-byte push is beyond the 75 bytes that a single length opcode can express, so it takes
    // OP_PUSHDATA1; the text must keep that form for the bytes to match on reading back.
    const CScript mixed = CScript() << OP_0 << OP_16 << OP_1NEGATE << valtype(80, 7) << OP_CHECKSIGADD
                                    << OP_NOP10 << valtype{1, 2, 3} << OP_RETURN;
    EXPECT_EQ(ParseScript(FormatScript(mixed)), mixed);
}

// Selects the main chain parameters once, before the first test of the suite. They are global
// state, and EncodeDestination takes its address prefixes from them.
class TxToUnivTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { SelectParams(CBaseChainParams::MAIN); }
};

TEST_F(TxToUnivTest, KeysInOrderAndTheirValues)
{
    const CPubKey pub = KeyFromByte(1).GetPubKey();
    CMutableTransaction mtx;
    // The JSON shows the version as an unsigned 32-bit value, so -1 has to come out as 4294967295.
    mtx.nVersion = -1;
    mtx.nLockTime = 0xfffffffe;
    mtx.vin.emplace_back(COutPoint(uint256::ONE, 7), CScript() << valtype{0xab}, 0xffffffff);
    // The empty second item has to survive as "" in txinwitness; dropping it would change the
    // witness.
    mtx.vin[0].scriptWitness.stack = {{0x01, 0x02}, {}};
    mtx.vout.emplace_back(150000000, GetScriptForDestination(PKHash(pub)));
    // OP_9 with a 32-byte push is reported as witness_zode_pegin, without the reqSigs and
    // addresses keys.
    mtx.vout.emplace_back(5, CScript() << OP_9 << valtype(32, 0x11));
    const CTransaction tx(mtx);

    UniValue entry(UniValue::VOBJ);
    // A null block hash leaves out "blockhash", and include_hex false leaves out "hex"; the later
    // call with both given appends them at the end.
    TxToUniv(tx, uint256(), entry, /*include_hex=*/false);
    EXPECT_EQ(Keys(entry), "txid hash version size vsize weight locktime vin vout");
    EXPECT_EQ(entry["txid"].get_str(), tx.GetHash().GetHex());
    EXPECT_EQ(entry["hash"].get_str(), tx.GetWitnessHash().GetHex());
    EXPECT_EQ(entry["version"].get_int64(), 4294967295);
    EXPECT_EQ(entry["locktime"].get_int64(), 0xfffffffe);
    EXPECT_EQ(entry["weight"].get_int64(), GetTransactionWeight(tx));
    // Virtual size is the weight divided by 4 and rounded up: a weight of 401 gives 404 / 4 = 101.
    EXPECT_EQ(entry["vsize"].get_int64(), (GetTransactionWeight(tx) + 3) / 4);

    const UniValue& in = entry["vin"][0];
    EXPECT_EQ(Keys(in), "iszode txid vout scriptSig txinwitness sequence");
    EXPECT_FALSE(in["iszode"].get_bool());
    EXPECT_EQ(in["vout"].get_int(), 7);
    EXPECT_EQ(in["scriptSig"]["hex"].get_str(), "01ab");
    EXPECT_EQ(in["txinwitness"].write(), "[\"0102\",\"\"]");
    EXPECT_EQ(in["sequence"].get_int64(), 4294967295);

    ASSERT_EQ(entry["vout"].size(), 2u);
    const UniValue& pay = entry["vout"][0];
    EXPECT_EQ(Keys(pay), "iszode value n scriptPubKey");
    EXPECT_EQ(pay["value"].write(), "1.50000000");
    EXPECT_EQ(pay["n"].get_int(), 0);
    EXPECT_EQ(Keys(pay["scriptPubKey"]), "asm hex reqSigs type addresses");
    EXPECT_EQ(pay["scriptPubKey"]["type"].get_str(), "pubkeyhash");
    EXPECT_EQ(pay["scriptPubKey"]["addresses"][0].get_str(), EncodeDestination(PKHash(pub)));
    const UniValue& pegin = entry["vout"][1];
    EXPECT_EQ(pegin["n"].get_int(), 1);
    EXPECT_EQ(Keys(pegin["scriptPubKey"]), "asm hex type");
    EXPECT_EQ(pegin["scriptPubKey"]["type"].get_str(), "witness_zode_pegin");

    UniValue full(UniValue::VOBJ);
    TxToUniv(tx, uint256::ONE, full, /*include_hex=*/true);
    EXPECT_EQ(Keys(full), "txid hash version size vsize weight locktime vin vout blockhash hex");
    EXPECT_EQ(full["blockhash"].get_str(), uint256::ONE.GetHex());
    EXPECT_EQ(full["hex"].get_str(), EncodeHexTx(tx));
    CMutableTransaction back;
    ASSERT_TRUE(DecodeHexTx(back, full["hex"].get_str()));
    // The witness hash is compared because the txid does not cover witness data, so a decode that
    // lost the stack would still match by txid.
    EXPECT_EQ(CTransaction(back).GetWitnessHash(), tx.GetWitnessHash());
    // Without witnesses the hex is the legacy form.
    EXPECT_EQ(EncodeHexTx(tx, SERIALIZE_TRANSACTION_NO_WITNESS).size() / 2,
              ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_TRANSACTION_NO_WITNESS));
}

TEST_F(TxToUnivTest, CoinbaseAndPayToKey)
{
    const CPubKey pub = KeyFromByte(2).GetPubKey();
    CMutableTransaction mtx;
    // A single input with a null outpoint marks a coinbase, so the JSON has its script under
    // "coinbase" in place of txid, vout and scriptSig. OP_1 and OP_2 are the bytes 51 and 52.
    mtx.vin.emplace_back(COutPoint(), CScript() << OP_1 << OP_2);
    mtx.vout.emplace_back(1, GetScriptForRawPubKey(pub));
    UniValue entry(UniValue::VOBJ);
    TxToUniv(CTransaction(mtx), uint256(), entry, false);
    EXPECT_EQ(Keys(entry["vin"][0]), "iszode coinbase sequence");
    EXPECT_EQ(entry["vin"][0]["coinbase"].get_str(), "5152");
    // A pay-to-key output shows no address.
    EXPECT_EQ(Keys(entry["vout"][0]["scriptPubKey"]), "asm hex type");
    EXPECT_EQ(entry["vout"][0]["scriptPubKey"]["type"].get_str(), "pubkey");

    UniValue s(UniValue::VOBJ);
    ScriptToUniv(GetScriptForDestination(WitnessV0KeyHash(pub)), s, /*include_address=*/true);
    EXPECT_EQ(Keys(s), "asm hex type address");
    EXPECT_EQ(s["address"].get_str(), EncodeDestination(WitnessV0KeyHash(pub)));
    UniValue p(UniValue::VOBJ);
    ScriptToUniv(GetScriptForRawPubKey(pub), p, /*include_address=*/true);
    EXPECT_EQ(Keys(p), "asm hex type");
}

TEST_F(TxToUnivTest, ExtensionBlockParts)
{
    using namespace consensus_test;
    // Two transparent outputs and one extension-block output: three "vout"
    // objects, the transparent ones numbered 0 and 1.
    CMutableTransaction mixed;
    mixed.vin.push_back(MakeTxIn(1));
    mixed.vout.push_back(MakeTxOut(1));
    mixed.vout.push_back(MakeTxOut(2));
    KernelParts fee_kernel;
    fee_kernel.fee = 250;
    fee_kernel.pegouts.emplace_back(100000000, CScript() << OP_0 << valtype(20, 3));
    // The first MakeInput argument fills the 32 bytes of the output id, which the vin check below
    // relies on.
    mixed.zode_tx = ZODE::Tx(MakeZodeTx({fee_kernel}, {MakeInput(7, 1, 2)}, {MakeOutput(4, 5)}));
    const CTransaction tx(mixed);
    UniValue entry(UniValue::VOBJ);
    TxToUniv(tx, uint256(), entry, false);
    EXPECT_EQ(Keys(entry), "txid hash version size vsize weight locktime vin vout vkern");
    // Transparent entries come first in vin and vout; the extension-block ones follow with just
    // iszode and output_id.
    ASSERT_EQ(entry["vin"].size(), 2u);
    EXPECT_EQ(Keys(entry["vin"][1]), "iszode output_id");
    EXPECT_TRUE(entry["vin"][1]["iszode"].get_bool());
    EXPECT_EQ(entry["vin"][1]["output_id"].get_str(), HexStr(valtype(32, 7)));
    ASSERT_EQ(entry["vout"].size(), 3u);
    EXPECT_EQ(entry["vout"][1]["n"].get_int(), 1);
    EXPECT_EQ(Keys(entry["vout"][2]), "iszode output_id");
    EXPECT_EQ(entry["vout"][2]["output_id"].get_str(), HexStr(tx.zode_tx.m_transaction->GetOutputs()[0].GetOutputID().vec()));
    const UniValue& kern = entry["vkern"][0];
    EXPECT_EQ(Keys(kern), "kernel_id fee pegin pegout");
    EXPECT_EQ(kern["fee"].write(), "0.00000250");
    EXPECT_EQ(kern["pegin"].write(), "0.00000000");
    EXPECT_EQ(kern["pegout"][0]["value"].write(), "1.00000000");
    EXPECT_EQ(kern["pegout"][0]["scriptPubKey"]["type"].get_str(), "witness_v0_keyhash");

    // Extension-block only: the id is the first kernel's id, shown reversed
    // as a uint256, while "kernel_id" shows the stored bytes.
    CMutableTransaction only;
    only.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{}}));
    const CTransaction only_tx(only);
    UniValue o(UniValue::VOBJ);
    TxToUniv(only_tx, uint256(), o, false);
    const std::string kernel_id = o["vkern"][0]["kernel_id"].get_str();
    EXPECT_EQ(kernel_id, HexStr(only_tx.GetHash()));
    EXPECT_EQ(o["txid"].get_str(), only_tx.GetHash().GetHex());
    // No pegouts gives an empty array, and an unset fee gives zero; neither key is dropped.
    EXPECT_EQ(o["vkern"][0]["pegout"].write(), "[]");
    EXPECT_EQ(o["vkern"][0]["fee"].write(), "0.00000000");
    EXPECT_TRUE(o["vin"].empty());
}

}  // namespace
