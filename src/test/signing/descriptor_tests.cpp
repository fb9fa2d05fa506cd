// Output descriptors: the language with its error texts, expansion with and
// without the cache, printing, output types, stealth descriptors and
// inference back from scripts.

#include <test/signing/signing_test_util.h>

#include <key_io.h>
#include <outputtype.h>
#include <script/descriptor.h>
#include <script/descriptor_checksum.h>
#include <script/sign.h>
#include <script/standard.h>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>
#include <univalue.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace signing_test;

namespace {

/** BIP32 test vector 1, read from the published vector file. */
struct Bip32Vector1 {
    // The keys are spelled as in the file, with a capital H for hardened steps, while the
    // descriptors below write h or an apostrophe. Lookups use at(), which throws on any other
    // spelling.
    std::map<std::string, std::string> xprv; // by path text ("m", "m/0H", ...)
    std::map<std::string, std::string> xpub;

    Bip32Vector1()
    {
        // Without the variable the path is taken from the current directory, so the tests then
        // have to be started in the source root.
        const char* dir = std::getenv("QRV_SOURCE_DIR");
        std::ifstream file(std::string(dir ? dir : ".") + "/src/test/data/bip32.json");
        std::stringstream text;
        text << file.rdbuf();
        UniValue root;
        // A missing file gives an empty text, which does not parse, and the maps stay empty. The
        // constructor reports nothing itself; VectorFileIsPresent turns that into a readable
        // failure.
        if (!root.read(text.str())) return;
        // Only the first seed of the file is used; its chains are the derivation steps from m
        // downwards.
        const UniValue& chains = root["valid"][0]["chains"];
        for (size_t i = 0; i < chains.size(); ++i) {
            xprv[chains[i]["path"].get_str()] = chains[i]["ext_prv"].get_str();
            xpub[chains[i]["path"].get_str()] = chains[i]["ext_pub"].get_str();
        }
    }
};

const Bip32Vector1& Vector1()
{
    // Built on the first call and then shared, so the file is read once and not before the tests
    // start.
    static const Bip32Vector1 v;
    return v;
}

// The public key the published vectors give for a path. It is the independent expected value for
// derivations made through descriptors; a path not in the file throws std::out_of_range, which
// gtest reports as a failure.
CPubKey PubOf(const std::string& path) { return DecodeExtPubKey(Vector1().xpub.at(path)).pubkey; }

// Parses text that is expected to be valid and puts its private keys into `keys`. On failure the
// test is marked as failed with the parser's error, and the result is null, so it has to be
// checked before use.
std::unique_ptr<Descriptor> MustParse(const std::string& text, FlatSigningProvider& keys)
{
    std::string error;
    auto desc = Parse(text, keys, error);
    EXPECT_TRUE(desc) << text << ": " << error;
    return desc;
}

// Expands one position and requires success; cases that must fail call Expand() directly. Keys and
// origins go to `out` if given and are otherwise dropped with the local provider. Without a cache
// the caller gets no record of the derived parent keys.
std::vector<DestinationAddr> ExpandAt(const Descriptor& desc, int pos, const SigningProvider& keys,
                                      FlatSigningProvider* out = nullptr, DescriptorCache* cache = nullptr)
{
    std::vector<DestinationAddr> outputs;
    FlatSigningProvider local;
    EXPECT_TRUE(desc.Expand(pos, keys, outputs, out ? *out : local, cache));
    return outputs;
}

// The same `first` always gives the same key, so texts and expected scripts can be built
// separately. The result has 66 hex digits for a compressed key and 130 for an uncompressed one.
std::string HexPub(unsigned char first, bool compressed = true)
{
    return HexStr(SequentialKey(first, compressed).GetPubKey());
}

} // namespace

TEST(DescriptorParse, VectorFileIsPresent)
{
    // If this fails, the tests that look up paths in Vector1() fail as well, with less telling
    // exceptions.
    ASSERT_FALSE(Vector1().xprv.empty()) << "src/test/data/bip32.json not found (QRV_SOURCE_DIR)";
}

TEST(DescriptorParse, ErrorTexts)
{
    const std::string K = HexPub(1);
    const std::string U = HexPub(2, false);
    // Sixteen keys are just too many for P2SH: each takes 34 bytes with its length byte, and
    // threshold, key count and opcode take 3 more, so 16 x 34 + 3 = 547 bytes against a limit of
    // 520. Fifteen keys fit, as MultisigSortsOnlyTheScript checks.
    std::string sixteen = "sh(multi(1";
    for (int i = 0; i < 16; ++i) sixteen += "," + HexPub(10 + i);
    sixteen += "))";
    // Each text breaks one rule and the whole error must match, so any change of wording in the
    // parser shows up here. K is a compressed key and U an uncompressed one. 2147483648 is 2^31,
    // the first index that no longer fits, because the top bit of a path step marks it as
    // hardened. The two checksum rows differ from the right one only in the case of a letter and
    // in length.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"wsh(sh(pkh(" + K + ")))", "Cannot have sh in non-top level"},
        {"wsh(wsh(pkh(" + K + ")))", "Cannot have wsh within wsh"},
        {"wsh(wpkh(" + K + "))", "Cannot have wpkh within wsh"},
        {"sh(combo(" + K + "))", "Cannot have combo in non-top level"},
        {"sh(addr(ZC8arfGRBtyi97qTDrV3jovJSjGG87PFXr))", "A function is needed within P2SH"},
        {"wsh(raw(00))", "A function is needed within P2WSH"},
        {"foo(" + K + ")", "foo(...) is not a valid descriptor function"},
        {"PKH(" + K + ")", "PKH(...) is not a valid descriptor function"},
        {" pkh(" + K + ")", " pkh(...) is not a valid descriptor function"},
        {"zode(" + U + ")", "Uncompressed keys are not allowed"},
        {"wpkh(" + U + ")", "Uncompressed keys are not allowed"},
        {"wsh(pk(" + U + "))", "Uncompressed keys are not allowed"},
        {"multi(0," + K + ")", "Multisig threshold cannot be 0, must be at least 1"},
        {"multi(2," + K + ")", "Multisig threshold cannot be larger than the number of keys; threshold is 2 but only 1 keys specified"},
        {"multi(x," + K + ")", "Multi threshold 'x' is not valid"},
        {"multi(1," + K + "," + K + "," + K + "," + K + ")", "Cannot have 4 pubkeys in bare multisig; only at most 3 pubkeys"},
        {sixteen, "P2SH script is too large, 547 bytes is larger than 520 bytes"},
        {"pkh([deadbee]" + K + ")", "Fingerprint is not 4 bytes (7 characters instead of 8 characters)"},
        {"pkh([deadbeeg]" + K + ")", "Fingerprint 'deadbeeg' is not hex"},
        {"pkh([deadbeef])", "No key provided"},
        {"pkh(deadbeef]" + K + ")", "Key origin start '[ character expected but not found, got 'd' instead"},
        {"pkh([deadbeef]]" + K + ")", "Multiple ']' characters found for a single pubkey"},
        {"pkh(" + Vector1().xpub.at("m") + "/2147483648)", "Key path value 2147483648 is out of range"},
        {"pkh(" + Vector1().xpub.at("m") + "/*/1)", "Key path value '*' is not a valid uint32"},
        {"pkh(" + Vector1().xpub.at("m") + "/)", "Key path value '' is not a valid uint32"},
        {"pkh(02" + std::string(64, '0') + ")", "Pubkey '02" + std::string(64, '0') + "' is invalid"},
        {"pkh(" + K + "/1)", "key at position 0 is not valid"},
        {"pkh(abc)", "key at position 0 is not valid"},
        {"raw()", "Raw script is not hex"},
        {"addr(notanaddress)", "Address is not valid"},
        {"raw(deadbeef)#89f8spxM", "Provided checksum '89f8spxM' does not match computed checksum '89f8spxm'"},
        {"raw(deadbeef)#89f8spx", "Expected 8 character checksum, not 7 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new provider and error text for each row, so nothing from an earlier parse can hide a
        // failure.
        FlatSigningProvider keys;
        std::string error;
        EXPECT_FALSE(Parse(c.text, keys, error));
        EXPECT_EQ(error, c.error);
    }
}

// Text after a complete expression is named by its length, never quoted:
// it may be a second key.
TEST(DescriptorParse, TextLeftOverIsAnError)
{
    const std::string K = HexPub(1);
    const std::string wif = EncodeSecret(SequentialKey(1));
    // The count starts right after the expression that is complete. In the second row the rest is
    // a comma, "pkh(", 66 hex digits and a bracket: 1 + 4 + 66 + 1 = 72. In the last row it is
    // ",x", hence 2. The function named in the error is the one whose brackets hold the extra
    // text.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"wpkh(" + wif + "))", "Unexpected text after the descriptor: 1 character left over after a complete expression"},
        {"pkh(" + K + "),pkh(" + K + ")",
         "Unexpected text after the descriptor: 72 characters left over after a complete expression"},
        {"sh(pkh(" + K + "),pkh(" + K + "))",
         "Unexpected text inside sh(): 72 characters left over after a complete expression"},
        {"wsh(pk(" + K + "),x)", "Unexpected text inside wsh(): 2 characters left over after a complete expression"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FlatSigningProvider keys;
        // Preset, so that a failure that leaves the error text unwritten is noticed.
        std::string error = "untouched";
        EXPECT_FALSE(Parse(c.text, keys, error));
        EXPECT_EQ(error, c.error);
        // The first row holds a valid private key before the stray bracket. The parse fails only
        // after reading it, and the key must not reach the caller.
        EXPECT_TRUE(keys.keys.empty());
    }
    FlatSigningProvider keys;
    std::string error;
    // Without the flag the same text parses, since a checksum is optional by default; the only
    // thing that differs in the accepted call below is the checksum.
    EXPECT_FALSE(Parse("raw(deadbeef)", keys, error, /*require_checksum=*/true));
    EXPECT_EQ(error, "Missing checksum");
    EXPECT_TRUE(Parse("raw(deadbeef)#89f8spxm", keys, error, /*require_checksum=*/true));
}

TEST(DescriptorParse, SecretsAreNeverEchoedNorKept)
{
    const CKey key = SequentialKey(1);
    std::string wif = EncodeSecret(key);
    std::string bad_wif = wif;
    // Picking between two letters makes sure that the character really changes, whatever it was
    // before.
    bad_wif[10] = bad_wif[10] == 'a' ? 'b' : 'a'; // checksum now fails
    const std::string xprv = Vector1().xprv.at("m");
    std::string bad_xprv = xprv;
    bad_xprv[20] = bad_xprv[20] == 'a' ? 'b' : 'a';
    // The bare 32 bytes as 64 hex digits, which is not a valid way to write a key in a descriptor
    // but is just as secret as the WIF.
    const std::string raw_secret = HexStr(Span<const unsigned char>(key.begin(), key.size()));

    // The texts fail at different stages: a damaged key, a misspelled function around a good key,
    // raw hex in place of a key, text left over after a good xprv, and a good key followed by a
    // bad one. The last kind matters most for the provider, because a private key has already been
    // read when the error is found.
    const std::string texts[] = {
        "pkh(" + bad_wif + ")",
        "pkh(" + bad_xprv + "/0)",
        "pkhh(" + wif + ")",
        "wpkh(" + raw_secret + ")",
        "sh(wpkh(" + xprv + "/1)" + ",x)",
        "multi(1," + wif + "," + bad_wif + ")",
        "multi(1," + xprv + ",02" + std::string(64, '0') + ")",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        std::string error;
        EXPECT_FALSE(Parse(text, keys, error));
        for (const std::string& secret : {wif, bad_wif, xprv, bad_xprv, raw_secret}) {
            // Looks for 20 characters from the middle of the secret, so quoting a part of it is
            // caught too. The first four are skipped because they hold a common prefix such as
            // xprv. The altered characters, at 10 and 20, lie inside the piece, so the damaged
            // keys are searched for in their own form.
            EXPECT_EQ(error.find(secret.substr(4, 20)), std::string::npos) << error;
        }
        EXPECT_TRUE(keys.keys.empty()); // a failed parse leaves no private key behind
    }
}

TEST(DescriptorExpand, SingleKeyKindsAndPrinting)
{
    const CKey key = SequentialKey(1);
    const CPubKey pub = key.GetPubKey();
    const std::string wif = EncodeSecret(key);
    const struct {
        std::string text;
        // Compared by position, so the order matters: combo gives pay-to-pubkey, key hash, witness
        // key hash and the latter wrapped in a script hash.
        std::vector<CScript> scripts;
        // boost::none stands for descriptors without one address type: a bare public key has no
        // address form, and combo mixes several.
        boost::optional<OutputType> type;
        bool single;
    } cases[] = {
        {"pk(" + wif + ")", {GetScriptForRawPubKey(pub)}, boost::none, true},
        {"pkh(" + wif + ")", {GetScriptForDestination(PKHash(pub))}, OutputType::LEGACY, true},
        {"wpkh(" + wif + ")", {GetScriptForDestination(WitnessV0KeyHash(pub))}, OutputType::BECH32, true},
        {"sh(wpkh(" + wif + "))",
         {GetScriptForDestination(ScriptHash(GetScriptForDestination(WitnessV0KeyHash(pub))))}, OutputType::P2SH_SEGWIT, true},
        {"sh(pk(" + wif + "))", {GetScriptForDestination(ScriptHash(GetScriptForRawPubKey(pub)))}, OutputType::LEGACY, true},
        {"sh(wsh(pkh(" + wif + ")))",
         {GetScriptForDestination(ScriptHash(GetScriptForDestination(WitnessV0ScriptHash(GetScriptForDestination(PKHash(pub))))))},
         OutputType::P2SH_SEGWIT, true},
        {"combo(" + wif + ")",
         {GetScriptForRawPubKey(pub), GetScriptForDestination(PKHash(pub)), GetScriptForDestination(WitnessV0KeyHash(pub)),
          GetScriptForDestination(ScriptHash(GetScriptForDestination(WitnessV0KeyHash(pub))))},
         boost::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FlatSigningProvider keys;
        auto desc = MustParse(c.text, keys);
        ASSERT_TRUE(desc);
        // One key in the text means one private key in the provider, also for nested forms and for
        // combo with its four scripts.
        EXPECT_EQ(keys.keys.size(), 1u);
        FlatSigningProvider out;
        // The public key is known from the WIF at parse time, so expanding needs no private key
        // and an empty provider will do. Position 0 has no influence, as none of these is ranged.
        const std::vector<DestinationAddr> outputs = ExpandAt(*desc, 0, DUMMY_SIGNING_PROVIDER, &out);
        ASSERT_EQ(outputs.size(), c.scripts.size());
        for (size_t i = 0; i < outputs.size(); ++i) EXPECT_TRUE(outputs[i].GetScript() == c.scripts[i]) << i;
        EXPECT_TRUE(desc->GetOutputType() == c.type);
        EXPECT_EQ(desc->IsSingleType(), c.single);
        EXPECT_TRUE(desc->IsSolvable());
        EXPECT_FALSE(desc->IsRange());

        // Everything to sign is in `out` together with the parse's keys.
        const FlatSigningProvider all = Merge(out, keys);
        for (const CScript& script : c.scripts) {
            // Solver() wants a place to store the parts it finds; only the returned type is used
            // here, so that vector is thrown away. Plain pay-to-pubkey scripts are left out of the
            // check.
            if (Solver(script, *std::make_unique<std::vector<std::vector<unsigned char>>>()) != TxoutType::PUBKEY) {
                EXPECT_TRUE(IsSolvable(all, DestinationAddr(script)));
            }
        }

        // Public text shows the hex key; the private text gives the WIF back.
        std::string text_no_checksum = c.text;
        size_t at = text_no_checksum.find(wif);
        // Replaces each occurrence of the WIF. The loop ends because the hex text put in its place
        // cannot contain the WIF again.
        while (at != std::string::npos) {
            text_no_checksum.replace(at, wif.size(), HexStr(pub));
            at = text_no_checksum.find(wif);
        }
        EXPECT_EQ(desc->ToString(), AddChecksum(text_no_checksum));
        std::string priv;
        ASSERT_TRUE(desc->ToPrivateString(keys, priv));
        // The private text must equal the input, including the way the key was written, with only
        // the checksum added.
        EXPECT_EQ(priv, AddChecksum(c.text));
        std::string fails = "prev";
        // The descriptor itself does not hold the private key; without a provider that has it, the
        // private text cannot be made.
        EXPECT_FALSE(desc->ToPrivateString(DUMMY_SIGNING_PROVIDER, fails));

        // The printed form parses back to the same outputs.
        FlatSigningProvider none;
        // Parsed with an empty provider, since the public text carries all that printing needs.
        auto again = MustParse(desc->ToString(), none);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->ToString(), desc->ToString());
    }
}

TEST(DescriptorExpand, ComboOverUncompressedKeyHasTwoOutputs)
{
    const std::string U = HexPub(2, false);
    FlatSigningProvider keys;
    auto desc = MustParse("combo(" + U + ")", keys);
    ASSERT_TRUE(desc);
    // Witness outputs need compressed keys, so only pay-to-pubkey and the key hash remain of the
    // four outputs a compressed key gives.
    EXPECT_EQ(ExpandAt(*desc, 0, DUMMY_SIGNING_PROVIDER).size(), 2u);
}

TEST(DescriptorExpand, MultisigSortsOnlyTheScript)
{
    const std::string A = HexPub(1), B = HexPub(2);
    FlatSigningProvider keys;
    auto ab = MustParse("sortedmulti(1," + A + "," + B + ")", keys);
    auto ba = MustParse("sortedmulti(1," + B + "," + A + ")", keys);
    auto plain = MustParse("multi(1," + B + "," + A + ")", keys);
    ASSERT_TRUE(ab && ba && plain);
    // The keys are sorted when the script is built, so both orders pay to the same script. The
    // text keeps the order in which the keys were written, which is why the two descriptors print
    // differently.
    EXPECT_TRUE(ExpandAt(*ab, 0, keys)[0] == ExpandAt(*ba, 0, keys)[0]);
    EXPECT_NE(ab->ToString(), ba->ToString());
    EXPECT_EQ(ba->ToString(), AddChecksum("sortedmulti(1," + B + "," + A + ")"));
    CPubKey pa = SequentialKey(1).GetPubKey(), pb = SequentialKey(2).GetPubKey();
    // Plain multi() takes the keys as written, here second key first; sorting them would change
    // the script and so where coins are sent.
    EXPECT_TRUE(ExpandAt(*plain, 0, keys)[0].GetScript() == GetScriptForMultisig(1, {pb, pa}));
    EXPECT_TRUE(plain->GetOutputType() == boost::none);

    std::string fifteen = "sh(multi(1";
    // The first bytes start at 10, which keeps these keys apart from the two used above.
    for (int i = 0; i < 15; ++i) fifteen += "," + HexPub(10 + i);
    fifteen += "))";
    EXPECT_TRUE(MustParse(fifteen, keys)); // 15 x 34 + 3 = 513 bytes
}

TEST(DescriptorExpand, ExtendedKeysFollowBip32)
{
    const Bip32Vector1& v = Vector1();
    // Hardened ranged derivation needs the private key: m/0H/1/2H.
    {
        FlatSigningProvider keys;
        auto desc = MustParse("pkh(" + v.xprv.at("m") + "/0h/1/*h)", keys);
        ASSERT_TRUE(desc);
        EXPECT_TRUE(desc->IsRange());
        // Printing swaps the xprv for the xpub of the same node and keeps the path behind it. Both
        // the h and the apostrophe mark hardened steps on input, but the output uses the
        // apostrophe.
        EXPECT_EQ(desc->ToString(), AddChecksum("pkh(" + v.xpub.at("m") + "/0'/1/*')"));

        DescriptorCache cache;
        FlatSigningProvider out;
        // Passes the parse's keys, because each hardened step is computed from a private key.
        const auto outputs = ExpandAt(*desc, 2, keys, &out, &cache);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_TRUE(outputs[0].GetScript() == GetScriptForDestination(PKHash(PubOf("m/0H/1/2H"))));
        KeyOriginInfo info;
        ASSERT_TRUE(out.GetKeyOrigin(PubOf("m/0H/1/2H").GetID(), info));
        // A hardened step is stored with the top bit set, so 0H is 0x80000000, 1 stays 1 and 2H is
        // 0x80000002. The last entry is the position that was expanded.
        EXPECT_EQ(info.path, (std::vector<uint32_t>{0x80000000, 1, 0x80000002}));

        // The cache holds that one position, and only that one.
        std::vector<DestinationAddr> cached;
        FlatSigningProvider cached_out;
        ASSERT_TRUE(desc->ExpandFromCache(2, cache, cached, cached_out));
        EXPECT_TRUE(cached == outputs);
        // With a hardened last step each position is derived from the private parent, so having
        // position 2 says nothing about position 3.
        EXPECT_FALSE(desc->ExpandFromCache(3, cache, cached, cached_out));

        // The public form alone cannot derive hardened steps.
        FlatSigningProvider none;
        auto pub_only = MustParse(desc->ToString(), none);
        std::vector<DestinationAddr> nothing;
        FlatSigningProvider nothing_out;
        // Parsing succeeds, as the text is valid; only the expansion fails. The checks below
        // require that a failed expansion leaves neither scripts nor key origins behind.
        EXPECT_FALSE(pub_only->Expand(2, DUMMY_SIGNING_PROVIDER, nothing, nothing_out));
        EXPECT_TRUE(nothing.empty());
        EXPECT_TRUE(nothing_out.origins.empty());

        FlatSigningProvider priv_out;
        // Derives the private key of the position itself. It is stored under the id of its public
        // key, so finding the id of m/0H/1/2H shows that it belongs to the script expanded above.
        desc->ExpandPrivate(2, keys, priv_out);
        EXPECT_EQ(priv_out.keys.count(PubOf("m/0H/1/2H").GetID()), 1u);
    }
    // Unhardened ranged derivation from an xpub with an origin:
    // [fingerprint/0'/1/2']xpub(m/0H/1/2H)/* at 2 is m/0H/1/2H/2.
    {
        FlatSigningProvider keys;
        // The fingerprint is an arbitrary one; the parser cannot check it against the xpub and
        // just carries it along.
        auto desc = MustParse("wpkh([deadbeef/0'/1/2h]" + v.xpub.at("m/0H/1/2H") + "/*)", keys);
        ASSERT_TRUE(desc);
        DescriptorCache cache;
        FlatSigningProvider out;
        // The dummy provider is enough here: unhardened children follow from the xpub alone.
        const auto outputs = ExpandAt(*desc, 2, DUMMY_SIGNING_PROVIDER, &out, &cache);
        ASSERT_EQ(outputs.size(), 1u);
        EXPECT_TRUE(outputs[0].GetScript() == GetScriptForDestination(WitnessV0KeyHash(PubOf("m/0H/1/2H/2"))));
        KeyOriginInfo info;
        ASSERT_TRUE(out.GetKeyOrigin(PubOf("m/0H/1/2H/2").GetID(), info));
        EXPECT_EQ(HexStr(Span<const unsigned char>(info.fingerprint, 4)), "deadbeef");
        // The three steps come from the origin in brackets and the final 2 is the expanded
        // position, so the full path from the master key is kept although the descriptor starts
        // further down.
        EXPECT_EQ(info.path, (std::vector<uint32_t>{0x80000000, 1, 0x80000002, 2}));

        // A parent key in the cache serves any position.
        for (const int pos : {2, 7, 1000}) {
            std::vector<DestinationAddr> from_cache;
            FlatSigningProvider cache_out;
            ASSERT_TRUE(desc->ExpandFromCache(pos, cache, from_cache, cache_out));
            // Positions 7 and 1000 were never expanded with this cache, so they can only come from
            // the stored parent; a fresh expansion gives the value to compare with.
            EXPECT_TRUE(from_cache == ExpandAt(*desc, pos, DUMMY_SIGNING_PROVIDER));
        }
        // There is one entry for the one key expression, and reading several positions from the
        // cache has not added more.
        EXPECT_EQ(cache.GetCachedParentExtPubKeys().size(), 1u);
    }
}

TEST(DescriptorExpand, RememberedParentStandsInForThePrivateKey)
{
    // An xprv with a hardened path step: the first expansion needs the key,
    // later unhardened positions derive from the remembered parent.
    const Bip32Vector1& v = Vector1();
    FlatSigningProvider keys;
    auto desc = MustParse("pkh(" + v.xprv.at("m") + "/0h/*)", keys);
    ASSERT_TRUE(desc);
    // This call has the private key and takes the hardened step; the parent found on the way is
    // what the next call depends on.
    const auto first = ExpandAt(*desc, 1, keys);
    std::vector<DestinationAddr> later;
    FlatSigningProvider out;
    // Neither a cache nor a private key is passed, so the parent can only come from the descriptor
    // object itself. A descriptor parsed anew would not have it.
    ASSERT_TRUE(desc->Expand(1, DUMMY_SIGNING_PROVIDER, later, out));
    EXPECT_TRUE(later == first);
    EXPECT_TRUE(first[0].GetScript() == GetScriptForDestination(PKHash(PubOf("m/0H/1"))));
}

TEST(DescriptorExpand, AddressAndRawTypes)
{
    const CPubKey a = SequentialKey(1).GetPubKey(), b = SequentialKey(2).GetPubKey();
    // addr() and raw() take their type from the form of the output. A script hash given as raw
    // counts as LEGACY, as what lies inside it is unknown, and a bare multisig script has no type.
    // The stealth address is built with the scan key first and the spend key second.
    const struct {
        std::string text;
        boost::optional<OutputType> type;
    } cases[] = {
        {"addr(" + EncodeDestination(PKHash(a)) + ")", OutputType::LEGACY},
        {"addr(" + EncodeDestination(WitnessV0KeyHash(a)) + ")", OutputType::BECH32},
        {"addr(" + EncodeDestination(StealthAddress(PublicKey(b.data()), PublicKey(a.data()))) + ")", OutputType::ZODE},
        {"raw(" + HexStr(GetScriptForMultisig(1, {a, b})) + ")", boost::none},
        {"raw(" + HexStr(GetScriptForDestination(ScriptHash(CScript() << OP_1))) + ")", OutputType::LEGACY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FlatSigningProvider keys;
        auto desc = MustParse(c.text, keys);
        ASSERT_TRUE(desc);
        EXPECT_TRUE(desc->GetOutputType() == c.type);
        // These descriptors name an output but no keys, so nothing can be signed from them, even
        // when the address belongs to a known key.
        EXPECT_FALSE(desc->IsSolvable());
        EXPECT_EQ(desc->ToString(), AddChecksum(c.text));
        EXPECT_EQ(ExpandAt(*desc, 0, DUMMY_SIGNING_PROVIDER).size(), 1u);
    }
}

TEST(DescriptorZode, StealthAddressesNeedTheKeysScanSecret)
{
    const Bip32Vector1& v = Vector1();
    FlatSigningProvider keys;
    auto desc = MustParse("zode(" + v.xprv.at("m") + "/0h/*)", keys);
    ASSERT_TRUE(desc);
    EXPECT_TRUE(desc->GetOutputType() == OutputType::ZODE);

    const auto at1 = ExpandAt(*desc, 1, keys);
    const auto at2 = ExpandAt(*desc, 2, keys);
    ASSERT_EQ(at1.size(), 1u);
    ASSERT_TRUE(at1[0].IsZODE());
    const StealthAddress& addr1 = at1[0].GetZODEAddress();
    const StealthAddress& addr2 = at2[0].GetZODEAddress();
    // The spend key is the ordinary BIP32 child at the position, so it can be checked against the
    // published vector.
    EXPECT_EQ(HexStr(addr1.GetSpendPubKey().vec()), HexStr(PubOf("m/0H/1")));
    EXPECT_NE(addr1.GetSpendPubKey(), addr2.GetSpendPubKey());
    // Both scan keys are their spend key times the one secret of the root key.
    SecretKey scan_secret;
    // The secret comes from the key at the root of the expression, m, and not from the child at
    // each position. That is why a single secret serves both addresses.
    ASSERT_TRUE(DeriveZODEScanSecret(DecodeExtKey(v.xprv.at("m")).key, scan_secret));
    EXPECT_EQ(addr1.GetScanPubKey(), MultiplyStealthKey(addr1.GetSpendPubKey(), scan_secret));
    EXPECT_EQ(addr2.GetScanPubKey(), MultiplyStealthKey(addr2.GetSpendPubKey(), scan_secret));
    // The same descriptor text always gives the same addresses.
    EXPECT_NE(addr1.GetScanPubKey(), addr2.GetScanPubKey());
    FlatSigningProvider keys_again;
    auto same = MustParse("zode(" + v.xprv.at("m") + "/0h/*)", keys_again);
    // The second descriptor and provider are built from scratch, so the equality shows that
    // nothing random enters the address. A wallet restored from the text would find the same
    // addresses.
    EXPECT_TRUE(ExpandAt(*same, 1, keys_again) == at1);
    EXPECT_EQ(EncodeDestination(addr1).size(), 121u);

    // Once expanded with the key, the scan secret is remembered, so a wallet
    // can top up from its cache while locked.
    DescriptorCache cache;
    FlatSigningProvider cache_out;
    ExpandAt(*same, 1, keys_again, &cache_out, &cache);
    std::vector<DestinationAddr> from_cache;
    // Only position 1 was expanded into this cache. Position 2 is derived from the cached parent,
    // and the remembered scan secret completes it; the result must equal the address `desc`
    // derived with the private key.
    ASSERT_TRUE(same->ExpandFromCache(2, cache, from_cache, cache_out));
    EXPECT_TRUE(from_cache == at2);

    // Without the private key there is no scan secret: a clean failure.
    FlatSigningProvider none;
    // Starts at m/0H, so the rest of the path is unhardened and the spend keys could be derived
    // from the xpub. What is missing is the private key from which the scan secret is made.
    auto pub_only = MustParse("zode(" + v.xpub.at("m/0H") + "/*)", none);
    ASSERT_TRUE(pub_only);
    std::vector<DestinationAddr> outputs;
    FlatSigningProvider out;
    EXPECT_FALSE(pub_only->Expand(1, DUMMY_SIGNING_PROVIDER, outputs, out));
    EXPECT_TRUE(outputs.empty());

    // A stealth address cannot be wrapped in a script hash.
    FlatSigningProvider wrapped_keys;
    // The parser accepts this nesting, so the refusal comes only when the descriptor is expanded.
    auto wrapped = MustParse("sh(zode(" + EncodeSecret(SequentialKey(1)) + "))", wrapped_keys);
    ASSERT_TRUE(wrapped);
    EXPECT_FALSE(wrapped->Expand(0, wrapped_keys, outputs, out));

    // A scan key that equals the spend key times the secret: the inferred
    // descriptor prints only the spend key.
    auto inferred = InferDescriptor(at1[0], DUMMY_SIGNING_PROVIDER);
    // The scan key does not appear in the text, so this descriptor cannot be turned back into the
    // full address without the private key.
    EXPECT_EQ(inferred->ToString(), AddChecksum("zode(" + HexStr(PubOf("m/0H/1")) + ")"));
}

TEST(DescriptorInfer, MostSpecificForm)
{
    const CKey key = SequentialKey(1);
    const CPubKey pub = key.GetPubKey();
    const std::string P = HexStr(pub);
    FlatSigningProvider known;
    known.pubkeys[pub.GetID()] = pub;
    KeyOriginInfo origin;
    origin.fingerprint[0] = 0xaa;
    origin.fingerprint[1] = 0xbb;
    origin.fingerprint[2] = 0xcc;
    origin.fingerprint[3] = 0xdd;
    origin.path = {0x80000000, 1};
    // Copied before the scripts are added to `known`, so this provider holds the public key and
    // its origin but no scripts.
    FlatSigningProvider with_origin = known;
    with_origin.origins[pub.GetID()] = {pub, origin};
    const CScript p2wpkh = GetScriptForDestination(WitnessV0KeyHash(pub));
    known.scripts[CScriptID(p2wpkh)] = p2wpkh;
    // Matches no standard script form, so even when the provider knows it, the inner part can only
    // be described as raw().
    const CScript raw_inner = CScript() << OP_1 << OP_ADD;
    known.scripts[CScriptID(raw_inner)] = raw_inner;
    FlatSigningProvider empty;

    // How specific the result is depends on what the provider can add. A key hash alone yields
    // addr(), with the public key pkh(), and with an origin also the path. Bare pubkey and
    // multisig scripts contain their keys, so the empty provider is enough, and the multisig keeps
    // its key order, 3 before 2. OP_RETURN has no address, which leaves raw() with its byte 6a.
    const struct {
        CScript script;
        const FlatSigningProvider* provider;
        std::string text;
    } cases[] = {
        {GetScriptForDestination(PKHash(pub)), &empty, "addr(" + EncodeDestination(PKHash(pub)) + ")"},
        {GetScriptForDestination(PKHash(pub)), &known, "pkh(" + P + ")"},
        {GetScriptForDestination(PKHash(pub)), &with_origin, "pkh([aabbccdd/0'/1]" + P + ")"},
        {GetScriptForDestination(ScriptHash(p2wpkh)), &known, "sh(wpkh(" + P + "))"},
        {GetScriptForDestination(ScriptHash(p2wpkh)), &empty, "addr(" + EncodeDestination(ScriptHash(p2wpkh)) + ")"},
        {GetScriptForDestination(ScriptHash(raw_inner)), &known, "sh(raw(" + HexStr(raw_inner) + "))"},
        {GetScriptForRawPubKey(pub), &empty, "pk(" + P + ")"},
        {GetScriptForMultisig(1, {SequentialKey(3).GetPubKey(), SequentialKey(2).GetPubKey()}), &empty,
         "multi(1," + HexPub(3) + "," + HexPub(2) + ")"},
        {CScript() << OP_RETURN, &empty, "raw(6a)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto desc = InferDescriptor(DestinationAddr(c.script), *c.provider);
        ASSERT_TRUE(desc);
        EXPECT_EQ(desc->ToString(), AddChecksum(c.text));
    }

    // A witness script hash whose witness script is a witness key hash is not
    // wsh(wpkh(...)): the inner script falls back to addr().
    FlatSigningProvider wsh_known = known;
    wsh_known.scripts[CScriptID(p2wpkh)] = p2wpkh;
    // The output holds the SHA-256 of the script. The script id is the RIPEMD-160 of that hash, so
    // the entry stored under CScriptID can be found from the output alone.
    const CScript p2wsh = GetScriptForDestination(WitnessV0ScriptHash(p2wpkh));
    EXPECT_EQ(InferDescriptor(DestinationAddr(p2wsh), wsh_known)->ToString(),
              AddChecksum("wsh(addr(" + EncodeDestination(WitnessV0KeyHash(pub)) + "))"));

    // Two stealth addresses with the same spend key infer to the same text.
    const StealthAddress one(PublicKey(SequentialKey(5).GetPubKey().data()), PublicKey(pub.data()));
    // Differs from the first only in its scan key, made from 6 instead of 5.
    const StealthAddress two(PublicKey(SequentialKey(6).GetPubKey().data()), PublicKey(pub.data()));
    EXPECT_EQ(InferDescriptor(DestinationAddr(one), empty)->ToString(), AddChecksum("zode(" + P + ")"));
    // The same text for two different addresses: an inferred zode() descriptor identifies the
    // spend key, not the address it was made from.
    EXPECT_EQ(InferDescriptor(DestinationAddr(two), empty)->ToString(), AddChecksum("zode(" + P + ")"));
}
