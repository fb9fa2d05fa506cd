// Standard output templates and destinations.
#include <test/script/script_test_util.h>

#include <mw/models/crypto/Hash.h>
#include <mw/models/wallet/StealthAddress.h>
#include <script/standard.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace script_test;

namespace {

// Checks how output scripts are sorted into templates and how they turn into destinations and
// back. Solver reports a type and a list of byte strings, which this helper flattens to text so
// that a table can state them. The destination tests build on that: they go from destination to
// script and back, and cover the scripts that name no destination and the destinations that have
// no script. The remaining tests fix the ordering of destinations and the form of peg-in outputs.
std::string Solutions(const std::vector<valtype>& sol)
{
    std::string out;
    // The list {01, aabb} becomes "01 aabb", and an empty list becomes "".
    for (const auto& s : sol) out += (out.empty() ? "" : " ") + HexStr(s);
    return out;
}

TEST(SolverTest, TemplatesInOrder)
{
    // The first byte and the length make these look like keys: 1 + 32 bytes after 02, and 1 + 64
    // bytes after 04.
    const valtype pub33 = Bytes("02" + std::string(64, '1'));
    const valtype pub65 = Bytes("04" + std::string(128, '2'));
    const valtype h20(20, 0xaa), h32(32, 0xbb);
    // A well-formed 1-of-1 script except for the OP_NOP between the key count and
    // OP_CHECKMULTISIG.
    CScript trailing = CScript() << OP_1 << pub33 << OP_1 << OP_NOP << OP_CHECKMULTISIG;
    // Templates with a fixed meaning report only their hash or key. Taproot and unknown witness
    // programs put the version byte first, and multisig lists the required count, the keys and the
    // key count. Near misses sit beside the matches: version 9 is a peg-in with 32 bytes but an
    // unknown program with 20.
    const struct {
        std::string name;
        CScript script;
        TxoutType type;
        std::string solutions;
    } cases[] = {
        {"empty", CScript(), TxoutType::NONSTANDARD, ""},
        {"checksig alone", CScript() << OP_CHECKSIG, TxoutType::NONSTANDARD, ""},
        {"p2sh", CScript() << OP_HASH160 << h20 << OP_EQUAL, TxoutType::SCRIPTHASH, HexStr(h20)},
        {"p2wpkh", CScript() << OP_0 << h20, TxoutType::WITNESS_V0_KEYHASH, HexStr(h20)},
        {"p2wsh", CScript() << OP_0 << h32, TxoutType::WITNESS_V0_SCRIPTHASH, HexStr(h32)},
        {"v0 of 25 bytes", CScript() << OP_0 << valtype(25, 1), TxoutType::NONSTANDARD, ""},
        {"taproot", CScript() << OP_1 << h32, TxoutType::WITNESS_V1_TAPROOT, "01 " + HexStr(h32)},
        {"v2 of 40 bytes", CScript() << OP_2 << valtype(40, 1), TxoutType::WITNESS_UNKNOWN, "02 " + HexStr(valtype(40, 1))},
        {"peg-in", CScript() << OP_9 << h32, TxoutType::WITNESS_ZODE_PEGIN, HexStr(h32)},
        {"hog address", CScript() << OP_8 << h32, TxoutType::WITNESS_ZODE_HOGADDR, HexStr(h32)},
        {"v9 of 20 bytes", CScript() << OP_9 << h20, TxoutType::WITNESS_UNKNOWN, "09 " + HexStr(h20)},
        {"v1 of 20 bytes", CScript() << OP_1 << h20, TxoutType::WITNESS_UNKNOWN, "01 " + HexStr(h20)},
        {"op_return", CScript() << OP_RETURN, TxoutType::NULL_DATA, ""},
        {"op_return 200 bytes", CScript() << OP_RETURN << valtype(100, 1) << valtype(100, 2), TxoutType::NULL_DATA, ""},
        {"op_return add", CScript() << OP_RETURN << OP_ADD, TxoutType::NONSTANDARD, ""},
        {"p2pk compressed", CScript() << pub33 << OP_CHECKSIG, TxoutType::PUBKEY, HexStr(pub33)},
        {"p2pk uncompressed", CScript() << pub65 << OP_CHECKSIG, TxoutType::PUBKEY, HexStr(pub65)},
        {"p2pk 33 bytes starting 04", CScript() << Bytes("04" + std::string(64, '1')) << OP_CHECKSIG, TxoutType::NONSTANDARD, ""},
        {"p2pkh", CScript() << OP_DUP << OP_HASH160 << h20 << OP_EQUALVERIFY << OP_CHECKSIG, TxoutType::PUBKEYHASH, HexStr(h20)},
        {"1-of-1", CScript() << OP_1 << pub33 << OP_1 << OP_CHECKMULTISIG, TxoutType::MULTISIG, "01 " + HexStr(pub33) + " 01"},
        {"1-of-2 mixed", CScript() << OP_1 << pub33 << pub65 << OP_2 << OP_CHECKMULTISIG, TxoutType::MULTISIG, "01 " + HexStr(pub33) + " " + HexStr(pub65) + " 02"},
        {"2-of-1", CScript() << OP_2 << pub33 << OP_1 << OP_CHECKMULTISIG, TxoutType::NONSTANDARD, ""},
        {"0-of-1", CScript() << OP_0 << pub33 << OP_1 << OP_CHECKMULTISIG, TxoutType::NONSTANDARD, ""},
        {"key of 05", CScript() << OP_1 << Bytes("05" + std::string(64, '1')) << OP_1 << OP_CHECKMULTISIG, TxoutType::NONSTANDARD, ""},
        {"missing key", CScript() << OP_1 << pub33 << pub33 << OP_3 << OP_CHECKMULTISIG, TxoutType::NONSTANDARD, ""},
        {"byte before checkmultisig", trailing, TxoutType::NONSTANDARD, ""},
    };
    for (const auto& c : cases) {
        // The list starts with a leftover entry, so a Solver that did not clear it would show "99"
        // even for nonstandard scripts.
        std::vector<valtype> sol{{0x99}};
        // Comparing names instead of enum values makes a mismatch readable.
        EXPECT_EQ(GetTxnOutputType(Solver(c.script, sol)), GetTxnOutputType(c.type)) << c.name;
        EXPECT_EQ(Solutions(sol), c.solutions) << c.name;
    }

    // 16-of-16 is the largest bare multisig.
    CScript m16 = CScript() << OP_16;
    // The same key sixteen times is accepted; the template does not look for duplicates.
    for (int i = 0; i < 16; ++i) m16 << pub33;
    m16 << OP_16 << OP_CHECKMULTISIG;
    std::vector<valtype> sol;
    EXPECT_EQ(Solver(m16, sol), TxoutType::MULTISIG);
    // 18 entries: the required count, 16 keys and the key count.
    EXPECT_EQ(sol.size(), 18u);
}

// The names are compared as literal text, so renaming one fails here even if the enum is
// unchanged.
TEST(SolverTest, TypeNames)
{
    const std::pair<TxoutType, const char*> names[] = {
        {TxoutType::NONSTANDARD, "nonstandard"},
        {TxoutType::PUBKEY, "pubkey"},
        {TxoutType::PUBKEYHASH, "pubkeyhash"},
        {TxoutType::SCRIPTHASH, "scripthash"},
        {TxoutType::MULTISIG, "multisig"},
        {TxoutType::NULL_DATA, "nulldata"},
        {TxoutType::WITNESS_V0_SCRIPTHASH, "witness_v0_scripthash"},
        {TxoutType::WITNESS_V0_KEYHASH, "witness_v0_keyhash"},
        {TxoutType::WITNESS_V1_TAPROOT, "witness_v1_taproot"},
        {TxoutType::WITNESS_ZODE_PEGIN, "witness_zode_pegin"},
        {TxoutType::WITNESS_ZODE_HOGADDR, "witness_zode_hogaddr"},
        {TxoutType::WITNESS_UNKNOWN, "witness_unknown"},
    };
    for (const auto& [type, name] : names) EXPECT_EQ(GetTxnOutputType(type), name);
}

TEST(DestinationTest, ExtractAndRebuild)
{
    const CKey key = KeyFromByte(1);
    const CPubKey pub = key.GetPubKey();
    const PKHash pkhash(pub);
    const CScript redeem = CScript() << OP_1;

    // Each destination's script gives the destination back.
    WitnessUnknown taproot;
    taproot.version = 1;
    taproot.length = 32;
    // The whole 40-byte buffer is filled, but length makes only the first 32 bytes part of the
    // script.
    std::fill(taproot.program, taproot.program + 40, 0x33);
    const CTxDestination dests[] = {pkhash, ScriptHash(redeem), WitnessV0KeyHash(pub), WitnessV0ScriptHash(redeem),
                                    taproot};
    for (const auto& d : dests) {
        const CScript s = GetScriptForDestination(d);
        CTxDestination back;
        ASSERT_TRUE(ExtractDestination(s, back)) << HexStr(s);
        EXPECT_TRUE(back == d) << HexStr(s);
    }
    std::vector<valtype> sol;
    // Taproot has its own script type but no destination type of its own here: it travels as a
    // WitnessUnknown of version 1 and length 32.
    EXPECT_EQ(Solver(GetScriptForDestination(taproot), sol), TxoutType::WITNESS_V1_TAPROOT);

    // A public key script names the key's hash.
    CTxDestination d;
    // This direction does not round-trip: rebuilding a script from the key hash gives a P2PKH
    // script, not the bare key script.
    ASSERT_TRUE(ExtractDestination(GetScriptForRawPubKey(pub), d));
    EXPECT_TRUE(d == CTxDestination(pkhash));

    // No destination: the destination is left as it was.
    const CScript none[] = {CScript() << OP_9 << valtype(32, 1), CScript() << OP_8 << valtype(32, 1),
                            GetScriptForMultisig(1, {pub}), CScript() << OP_RETURN, CScript() << OP_NOP};
    for (const auto& s : none) {
        // A known starting value makes any write on the failing path visible.
        CTxDestination keep = pkhash;
        EXPECT_FALSE(ExtractDestination(s, keep)) << HexStr(s);
        EXPECT_TRUE(keep == CTxDestination(pkhash));
    }
}

TEST(DestinationTest, ExtractDestinationsOfMultisigAndPegIn)
{
    const CPubKey k1 = KeyFromByte(2).GetPubKey(), k2 = KeyFromByte(3).GetPubKey();
    TxoutType type;
    std::vector<CTxDestination> out;
    int required = 0;
    // Multisig yields one key hash per key, in script order, and the required count comes from the
    // script's first number.
    ASSERT_TRUE(ExtractDestinations(GetScriptForMultisig(1, {k1, k2}), type, out, required));
    EXPECT_EQ(type, TxoutType::MULTISIG);
    EXPECT_EQ(required, 1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[0] == CTxDestination(PKHash(k1)));
    EXPECT_TRUE(out[1] == CTxDestination(PKHash(k2)));

    // The three stale entries show that a failing call still empties the list and still reports
    // the script's type.
    out.assign(3, CNoDestination());
    EXPECT_FALSE(ExtractDestinations(CScript() << OP_9 << valtype(32, 1), type, out, required));
    EXPECT_EQ(type, TxoutType::WITNESS_ZODE_PEGIN);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(required, 1);
    EXPECT_FALSE(ExtractDestinations(CScript() << OP_RETURN, type, out, required));
    EXPECT_EQ(type, TxoutType::NULL_DATA);
}

TEST(DestinationTest, ScriptsForDestinationsAndKeys)
{
    const StealthAddress stealth(PublicKey(Bytes("02" + std::string(64, '1')).data()),
                                 PublicKey(Bytes("03" + std::string(64, '2')).data()));
    // An empty script does not mean an invalid destination: a stealth address is valid but has no
    // script form, while CNoDestination has neither.
    EXPECT_TRUE(GetScriptForDestination(stealth).empty());
    EXPECT_TRUE(IsValidDestination(stealth));
    EXPECT_TRUE(GetScriptForDestination(CNoDestination()).empty());
    EXPECT_FALSE(IsValidDestination(CNoDestination()));

    // An empty key is not refused. It becomes an empty push, 00, followed by OP_CHECKSIG, ac.
    EXPECT_EQ(HexStr(GetScriptForRawPubKey(CPubKey())), "00ac");

    const CPubKey pub = KeyFromByte(4).GetPubKey();
    // The counts are not checked either: zero of zero gives OP_0, OP_0 and OP_CHECKMULTISIG, so
    // callers must pass sensible numbers.
    EXPECT_EQ(HexStr(GetScriptForMultisig(0, {})), "0000ae");
    const CScript m = GetScriptForMultisig(2, {pub, pub, pub});
    EXPECT_EQ(m.front(), OP_2);
    // The last byte is OP_CHECKMULTISIG, so the key count is the one before it.
    EXPECT_EQ(m[m.size() - 2], OP_3);

    // Equal hashes under their different names.
    const PKHash as_pkh(pub);
    const WitnessV0KeyHash as_wkh(pub);
    // The bytes agree because both hash the same public key; only the type tells a P2PKH
    // destination from a P2WPKH one.
    EXPECT_TRUE(std::equal(as_pkh.begin(), as_pkh.end(), as_wkh.begin()));
    const CScript s = CScript() << OP_2;
    EXPECT_TRUE(CScriptID(s) == CScriptID(ScriptHash(s)));
    EXPECT_TRUE(ScriptHash(CScriptID(s)) == ScriptHash(s));
    EXPECT_TRUE(ToKeyID(PKHash(pub)) == pub.GetID());
}

// Destinations are keys of ordered sets and maps (address books, change
// lists): "<" must be a strict weak order on every kind, the empty
// destination included.
TEST(DestinationTest, OrderIsStrictAndWeak)
{
    const CPubKey pub = KeyFromByte(5).GetPubKey();
    const CScript script = CScript() << OP_2;
    WitnessUnknown unknown{2, 2, {1, 2}};
    // Two key hashes are included so that the order is tested within one kind as well as between
    // kinds.
    const std::vector<CTxDestination> kinds{
        CNoDestination(),          PKHash(pub),      PKHash(KeyFromByte(6).GetPubKey()),
        ScriptHash(script),        WitnessV0KeyHash(pub), WitnessV0ScriptHash(script),
        unknown,
    };
    for (const CTxDestination& a : kinds) {
        EXPECT_FALSE(a < a) << a.which();
        for (const CTxDestination& b : kinds) {
            // Two destinations must not each come before the other, or a set's search could go
            // either way.
            EXPECT_FALSE(a < b && b < a) << a.which() << " " << b.which();
            // Neither coming first must mean that they are equal. Otherwise a set would treat two
            // different destinations as one and drop the second.
            EXPECT_EQ(!(a < b) && !(b < a), a == b) << a.which() << " " << b.which();
        }
    }
    // Each kind twice: a set keeps one of each and finds each.
    std::set<CTxDestination> set(kinds.begin(), kinds.end());
    // The second pass must add nothing: 14 insertions leave 7 entries.
    set.insert(kinds.begin(), kinds.end());
    EXPECT_EQ(set.size(), kinds.size());
    for (const CTxDestination& d : kinds) EXPECT_EQ(set.count(d), 1u) << d.which();
}

TEST(PegInTest, ScriptAndOutputTest)
{
    valtype id(32);
    // Gives 32 different bytes, from f0 and f1 up to ef at index 31, so a reversed or shifted id
    // would not go unnoticed.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<unsigned char>(0xf0 ^ i);
    const CScript s = GetScriptForPegin(mw::Hash(id));
    // 59 is OP_9 and 20 pushes 32 bytes; the id follows in stored order.
    EXPECT_EQ(HexStr(s), "5920" + HexStr(id));
    std::vector<valtype> sol;
    EXPECT_EQ(Solver(s, sol), TxoutType::WITNESS_ZODE_PEGIN);
    ASSERT_EQ(sol.size(), 1u);
    EXPECT_EQ(sol[0], id);

    EXPECT_TRUE(IsPegInOutput(CTxOutput(COutPoint(uint256::ONE, 0), CTxOut(5, s))));
    // The same 32 bytes under version 8 are a different template, so the version alone decides
    // here.
    EXPECT_FALSE(IsPegInOutput(CTxOutput(COutPoint(uint256::ONE, 0), CTxOut(5, CScript() << OP_8 << id))));
    // An output given only by its hash carries no script to look at, and the answer must be false.
    EXPECT_FALSE(IsPegInOutput(CTxOutput(mw::Hash(id))));
}

}  // namespace
