// The stateless utility commands: addresses of every kind, multisig
// addresses, descriptors and their expansion, signed messages.

#include <test/rpc_misc/rpc_misc_test_util.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <script/descriptor_checksum.h>
#include <script/standard.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rpc_misc_test::Call;
using rpc_misc_test::NoNode;
using rpc_misc_test::Outcome;

namespace {

// Fixture for commands that need no node: the tests call them with the empty context. Address and
// key texts depend on the selected chain, which is state of the whole process, so regtest is
// selected before each test.
class UtilCommands : public ::testing::Test
{
protected:
    void SetUp() override { SelectParams(CBaseChainParams::REGTEST); }

    // The key is random, so tests compare relations between results and not fixed texts. The flag
    // decides how the public key is serialized, in 33 or 65 bytes, and with that its hash and
    // address.
    static CKey NewKey(bool compressed = true)
    {
        CKey key;
        key.MakeNewKey(compressed);
        return key;
    }

    // A JSON array text of `n` fresh public keys in hex.
    static std::string KeyArray(int n, bool compressed = true)
    {
        std::string out = "[";
        for (int i = 0; i < n; ++i) {
            if (i) out += ",";
            out += "\"" + HexStr(NewKey(compressed).GetPubKey()) + "\"";
        }
        return out + "]";
    }

    // An extended private key of a fixed seed, as descriptor text.
    static std::string Xprv()
    {
        CExtKey master;
        // The fixed seed gives the same text on every call, which DescriptorInfo relies on when it
        // searches an answer for the key it passed in earlier.
        const std::vector<unsigned char> seed(32, 0x42);
        master.SetSeed(seed.data(), seed.size());
        return EncodeExtKey(master);
    }

    // Appends the checksum that deriveaddresses insists on and getdescriptorinfo treats as
    // optional.
    static std::string WithChecksum(const std::string& desc) { return desc + "#" + GetDescriptorChecksum(desc); }

    // `encode` run with the main network selected: texts of another network.
    template <typename F>
    static std::string OnMain(F encode)
    {
        // The selection holds for the whole process, so the text is made at once and regtest comes
        // back before any command runs.
        SelectParams(CBaseChainParams::MAIN);
        const std::string text = encode();
        SelectParams(CBaseChainParams::REGTEST);
        return text;
    }
};

// Runs one address of each kind through the command and compares the answer with what the key and
// script library makes of the same destination. Some keys are present only for some kinds, so
// presence and value are checked separately.
TEST_F(UtilCommands, ValidateAddressDescribesEveryDestinationKind)
{
    const CKey key = NewKey();
    const CPubKey pub = key.GetPubKey();
    const CScript script = GetScriptForDestination(PKHash(pub));
    WitnessUnknown unknown{};
    // A witness version without assigned rules here, with a program of two bytes. The program
    // array is larger than that, and length tells how much of it counts.
    unknown.version = 2;
    unknown.length = 2;
    unknown.program[0] = 0xab;
    unknown.program[1] = 0xcd;
    // A stealth address needs a scan key besides the public key; any valid fixed secret will do.
    SecretKey scan_secret(std::vector<uint8_t>(32, 0x07));
    const CTxDestination stealth = GetDestinationForKey(pub, OutputType::ZODE, scan_secret);

    // Expected answer for one kind of destination. isscript is missing for an unknown witness,
    // since nobody can tell what its program commits to.
    struct Case {
        const char* kind;
        CTxDestination dest;
        bool has_isscript;
        bool isscript;
        bool iswitness;
        int witness_version;  // -1: no witness keys
        bool iszode;
    };
    // The script flag and the witness flag are independent: a witness script hash sets both, a
    // plain script hash only the first. A stealth address sets neither and is told by iszode.
    const std::vector<Case> cases{
        {"key hash", PKHash(pub), true, false, false, -1, false},
        {"script hash", ScriptHash(script), true, true, false, -1, false},
        {"witness key hash", WitnessV0KeyHash(pub), true, false, true, 0, false},
        {"witness script hash", WitnessV0ScriptHash(script), true, true, true, 0, false},
        {"unknown witness", unknown, false, false, true, 2, false},
        {"stealth", stealth, true, false, false, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string address = EncodeDestination(c.dest);
        const Outcome out = Call(NoNode(), "validateaddress", "[\"" + address + "\"]");
        ASSERT_TRUE(out.ok()) << out.message();
        const UniValue& r = out.result;
        EXPECT_TRUE(r["isvalid"].get_bool());
        EXPECT_EQ(r["address"].get_str(), address);
        EXPECT_EQ(r["scriptPubKey"].get_str(), HexStr(GetScriptForDestination(c.dest)));
        EXPECT_EQ(r.exists("isscript"), c.has_isscript);
        if (c.has_isscript) {
            EXPECT_EQ(r["isscript"].get_bool(), c.isscript);
        }
        EXPECT_EQ(r["iswitness"].get_bool(), c.iswitness);
        // The version key appears only for witness addresses, so -1 in the table stands for its
        // absence.
        EXPECT_EQ(r.exists("witness_version"), c.witness_version >= 0);
        if (c.witness_version >= 0) {
            EXPECT_EQ(r["witness_version"].get_int(), c.witness_version);
        }
        EXPECT_EQ(r["iszode"].get_bool(), c.iszode);
    }
    // The stealth address has no output script of its own.
    const Outcome out = Call(NoNode(), "validateaddress", "[\"" + EncodeDestination(stealth) + "\"]");
    EXPECT_EQ(out.result["scriptPubKey"].get_str(), "");
    // rfind with start position 0 can match only at the very beginning, so this checks that the
    // address starts with "tzode".
    EXPECT_EQ(out.result["address"].get_str().rfind("tzode", 0), 0u);
}

TEST_F(UtilCommands, ValidateAddressOfNothingIsOnlyInvalid)
{
    for (const std::string text : {"", "notanaddress", "rqrv1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"}) {
        const Outcome out = Call(NoNode(), "validateaddress", "[\"" + text + "\"]");
        ASSERT_TRUE(out.ok());
        // The whole answer is compared, which also shows that no address or script key slips in
        // for an invalid text. Being invalid is a result here, not an error.
        EXPECT_EQ(out.result.write(), "{\"isvalid\":false}") << text;
    }
    // An address of the main network is nothing on regtest.
    const CKey key = NewKey();
    // The key hash is the same on both networks; only the encoding differs, and that is enough for
    // regtest to reject it.
    const std::string main_address = OnMain([&] { return EncodeDestination(PKHash(key.GetPubKey())); });
    EXPECT_FALSE(Call(NoNode(), "validateaddress", "[\"" + main_address + "\"]").result["isvalid"].get_bool());
}

// Checks both limits on a multisig script. It takes 3 bytes plus 34 for each compressed or 66 for
// each uncompressed key, and may not exceed 520: 15 compressed keys make 3 + 15 * 34 = 513, 16
// make 547; 7 uncompressed keys make 465, 8 make 531.
TEST_F(UtilCommands, CreateMultisigLimitsAndTypes)
{
    struct Case {
        const char* what;
        std::string params;
        int code;             // 0: success
        std::string message;  // of the error
    };
    // Right length and valid hex, so it passes the checks of form and is caught only when the
    // point itself is checked.
    const std::string bad_point = "02" + std::string(64, 'f');  // x beyond the field: no point
    // 17 keys would break the size limit too, but the number of keys is checked first, so that
    // message appears. The wrong-length and non-hex keys fail on their form, before any point is
    // computed.
    const std::vector<Case> cases{
        {"15 compressed keys (513 bytes)", "[1," + KeyArray(15) + "]", 0, ""},
        {"16 compressed keys", "[1," + KeyArray(16) + "]", -8, "redeemScript exceeds size limit: 547 > 520"},
        {"7 uncompressed keys", "[1," + KeyArray(7, false) + "]", 0, ""},
        {"8 uncompressed keys", "[1," + KeyArray(8, false) + "]", -8, "redeemScript exceeds size limit: 531 > 520"},
        {"17 keys", "[1," + KeyArray(17) + "]", -8,
         "Number of keys involved in the multisignature address creation > 16\nReduce the number"},
        {"no keys", "[1,[]]", -8, "not enough keys supplied (got 0 keys, but need at least 1 to redeem)"},
        {"zero required", "[0," + KeyArray(2) + "]", -8,
         "a multisignature address must require at least one key to redeem"},
        {"zode type", "[1," + KeyArray(2) + ",\"zode\"]", -5, "ZODE address type not supported for multi-sig"},
        {"type in capitals", "[1," + KeyArray(2) + ",\"Legacy\"]", -5, "Unknown address type 'Legacy'"},
        {"key of wrong length", "[1,[\"0203\"]]", -5, "Invalid public key: 0203\n."},
        {"key not hex", "[1,[\"" + std::string(66, 'z') + "\"]]", -5,
         "Invalid public key: " + std::string(66, 'z') + "\n."},
        {"no point on the curve", "[1,[\"" + bad_point + "\"]]", -5, "Invalid public key: " + bad_point},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = Call(NoNode(), "createmultisig", c.params);
        EXPECT_EQ(out.code(), c.code);
        // Successful calls have no error text to compare.
        if (c.code) {
            EXPECT_EQ(out.message(), c.message);
        }
    }
}

TEST_F(UtilCommands, CreateMultisigAddressForms)
{
    const std::string keys = KeyArray(2);
    struct Case {
        const char* type;
        std::string keys;
        int which;  // index into CTxDestination's alternatives of the expected kind
    };
    // Only the kind of these two matters for which(), so the empty script is as good as any.
    const CTxDestination script_hash = ScriptHash(CScript());
    const CTxDestination witness_script_hash = WitnessV0ScriptHash(CScript());
    // p2sh-segwit wraps the witness program in a script hash, so its address is of the same kind
    // as a legacy one. The last row has a single uncompressed key, which witness scripts do not
    // allow; bech32 then yields a script hash.
    const std::vector<Case> cases{
        {"legacy", keys, script_hash.which()},
        {"p2sh-segwit", keys, script_hash.which()},
        {"bech32", keys, witness_script_hash.which()},
        // An uncompressed key makes any type legacy.
        {"bech32", "[\"" + HexStr(NewKey(false).GetPubKey()) + "\"]", script_hash.which()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Outcome out = Call(NoNode(), "createmultisig", "[1," + c.keys + ",\"" + c.type + "\"]");
        ASSERT_TRUE(out.ok()) << out.message();
        // Decoding the address shows which kind was really made, whatever type was asked for.
        EXPECT_EQ(DecodeDestination(out.result["address"].get_str()).which(), c.which);
        EXPECT_FALSE(out.result["redeemScript"].get_str().empty());
        // The inferred descriptor round-trips through the descriptor tools.
        const Outcome derived = Call(NoNode(), "deriveaddresses", "[\"" + out.result["descriptor"].get_str() + "\"]");
        // The descriptor is passed on as it came, so this also requires it to carry a valid
        // checksum.
        ASSERT_TRUE(derived.ok()) << derived.message();
        EXPECT_EQ(derived.result[0].get_str(), out.result["address"].get_str());
    }
}

TEST_F(UtilCommands, DescriptorInfo)
{
    const std::string desc = "wpkh(" + HexStr(NewKey().GetPubKey()) + ")";
    const Outcome bare = Call(NoNode(), "getdescriptorinfo", "[\"" + desc + "\"]");
    const Outcome summed = Call(NoNode(), "getdescriptorinfo", "[\"" + WithChecksum(desc) + "\"]");
    ASSERT_TRUE(bare.ok() && summed.ok());
    // The checksum is optional on input and makes no difference to the answer, which carries it in
    // either case.
    EXPECT_EQ(bare.result.write(), summed.result.write());
    EXPECT_EQ(bare.result["descriptor"].get_str(), WithChecksum(desc));
    EXPECT_FALSE(bare.result["isrange"].get_bool());
    EXPECT_TRUE(bare.result["issolvable"].get_bool());
    EXPECT_FALSE(bare.result["hasprivatekeys"].get_bool());

    // The trailing * stands for any child index and makes the descriptor ranged.
    const Outcome priv = Call(NoNode(), "getdescriptorinfo", "[\"wpkh(" + Xprv() + "/0/*)\"]");
    ASSERT_TRUE(priv.ok()) << priv.message();
    EXPECT_TRUE(priv.result["isrange"].get_bool());
    EXPECT_TRUE(priv.result["hasprivatekeys"].get_bool());
    // The returned descriptor holds the public form of the key, so the answer can be passed on
    // without giving away the means to spend.
    EXPECT_EQ(priv.result["descriptor"].get_str().find(Xprv()), std::string::npos) << "no private key shown";

    // A checksum may be left out, but one that is given has to match.
    EXPECT_EQ(Call(NoNode(), "getdescriptorinfo", "[\"" + desc + "#aaaaaaaa\"]").code(), -5);
    EXPECT_EQ(Call(NoNode(), "getdescriptorinfo", "[5]").code(), -3);
}

// Covers the forms a range can take: a single number is the end of a range starting at 0, a pair
// is begin and end, and both ends are included. A ranged descriptor needs a range and a plain one
// must not have any.
TEST_F(UtilCommands, DeriveAddressesRanges)
{
    const std::string ranged = WithChecksum("wpkh(" + Xprv() + "/0/*)");
    const std::string single = WithChecksum("wpkh(" + HexStr(NewKey().GetPubKey()) + ")");
    const std::string q = "\"" + ranged + "\"";

    // End 2 means positions 0, 1 and 2, hence three addresses.
    const Outcome three = Call(NoNode(), "deriveaddresses", "[" + q + ",2]");
    ASSERT_TRUE(three.ok()) << three.message();
    ASSERT_EQ(three.result.size(), 3u);
    // Each position derives the same address alone as within the range.
    for (int i = 0; i < 3; ++i) {
        // The pair [i,i] selects exactly one position.
        const Outcome one = Call(NoNode(), "deriveaddresses", "[" + q + ",[" + std::to_string(i) + "," + std::to_string(i) + "]]");
        ASSERT_EQ(one.result.size(), 1u);
        EXPECT_EQ(one.result[0].get_str(), three.result[i].get_str());
    }
    // A null range passed positionally derives position 0.
    const Outcome null_range = Call(NoNode(), "deriveaddresses", "[" + q + ",null]");
    // Leaving the range out is an error for this descriptor, but an explicit null counts as given.
    ASSERT_EQ(null_range.result.size(), 1u);
    EXPECT_EQ(null_range.result[0].get_str(), three.result[0].get_str());

    struct Case {
        std::string params;
        int code;
        std::string message;
    };
    // A bare -1 is taken as an end, so the error speaks of the end, while [-1,2] fails on its
    // begin. [0,1000000] includes both ends and asks for 1000001 positions. A plain descriptor
    // refuses even null. A bare multi() has an output script but no address form, so its failure
    // comes after successful parsing.
    const std::vector<Case> cases{
        {"[" + q + ",-1]", -8, "End of range is too high"},
        {"[" + q + ",[0,1000000]]", -8, "Range is too large"},
        {"[" + q + ",[3,2]]", -8, "Range specified as [begin,end] must not have begin after end"},
        {"[" + q + ",[-1,2]]", -8, "Range should be greater or equal than 0"},
        {"[" + q + ",\"2\"]", -8, "Range must be specified as end or as [begin,end]"},
        {"[" + q + "]", -8, "Range must be specified for a ranged descriptor"},
        {"[\"" + single + "\",null]", -8, "Range should not be specified for an un-ranged descriptor"},
        {"[\"" + single + "\",1]", -8, "Range should not be specified for an un-ranged descriptor"},
        {"[\"" + single.substr(0, single.find('#')) + "\"]", -5, ""},
        {"[\"" + WithChecksum("multi(1," + HexStr(NewKey().GetPubKey()) + ")") + "\"]", -5,
         "Descriptor does not have a corresponding address"},
        {"[5]", -3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const Outcome out = Call(NoNode(), "deriveaddresses", c.params);
        EXPECT_EQ(out.code(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(out.message(), c.message);
        }
    }
}

TEST_F(UtilCommands, DeriveAddressesOfStealthDescriptor)
{
    // The step 0h is hardened and can be derived only from a private key, which is why the
    // descriptor is built on Xprv. The range [0,1] gives two positions.
    const Outcome out = Call(NoNode(), "deriveaddresses", "[\"" + WithChecksum("zode(" + Xprv() + "/0h/*)") + "\",[0,1]]");
    ASSERT_TRUE(out.ok()) << out.message();
    ASSERT_EQ(out.result.size(), 2u);
    // Each position must yield an address of its own; a repeated one would link the payments made
    // to it.
    EXPECT_NE(out.result[0].get_str(), out.result[1].get_str());
    for (size_t i = 0; i < 2; ++i) {
        const Outcome v = Call(NoNode(), "validateaddress", "[\"" + out.result[i].get_str() + "\"]");
        EXPECT_TRUE(v.result["iszode"].get_bool());
    }
}

// Verification recovers the public key from the signature and compares its hash with the address,
// so address, signature and message must all belong together. Each of the negative checks changes
// just one of them.
TEST_F(UtilCommands, SignedMessagesRoundTrip)
{
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        const CKey key = NewKey(compressed);
        const std::string wif = EncodeSecret(key);
        const std::string own = EncodeDestination(PKHash(key.GetPubKey()));
        CKey flipped;
        // The same secret with the other serialization: the point is equal, but the bytes hashed
        // differ, and so does the address.
        flipped.Set(key.begin(), key.end(), !compressed);
        const std::string other = EncodeDestination(PKHash(flipped.GetPubKey()));

        for (const std::string message : {"", "hello world"}) {
            const Outcome sig = Call(NoNode(), "signmessagewithprivkey", "[\"" + wif + "\",\"" + message + "\"]");
            ASSERT_TRUE(sig.ok()) << sig.message();
            const std::string s = sig.result.get_str();
            EXPECT_TRUE(Call(NoNode(), "verifymessage", "[\"" + own + "\",\"" + s + "\",\"" + message + "\"]").result.get_bool());
            // The signature records whether the key was compressed, so the recovered key hashes to
            // one of the two addresses and not to both.
            EXPECT_FALSE(Call(NoNode(), "verifymessage", "[\"" + other + "\",\"" + s + "\",\"" + message + "\"]").result.get_bool());
            // One more character changes the message hash, and what is recovered from it is not
            // the signer's key.
            EXPECT_FALSE(Call(NoNode(), "verifymessage", "[\"" + own + "\",\"" + s + "\",\"" + message + "x\"]").result.get_bool());
        }
    }
}

TEST_F(UtilCommands, SignedMessageErrors)
{
    const CKey key = NewKey();
    const std::string wif = EncodeSecret(key);
    const std::string own = EncodeDestination(PKHash(key.GetPubKey()));
    // A valid signature over "m", so the cases that use it fail because of their address alone.
    const std::string sig = Call(NoNode(), "signmessagewithprivkey", "[\"" + wif + "\",\"m\"]").result.get_str();
    const std::string main_address = OnMain([&] { return EncodeDestination(PKHash(key.GetPubKey())); });
    const std::string main_secret = OnMain([&] { return EncodeSecret(key); });
    SecretKey scan_secret(std::vector<uint8_t>(32, 0x07));

    struct Case {
        std::string method;
        std::string params;
        int code;
        std::string message;
    };
    // The witness and stealth addresses are built from the signing key itself and are still
    // refused, since only a plain key hash can be compared with a recovered key. The main network
    // texts hold the right key in the wrong encoding. In the last two rows the secret fails to
    // decode: one lacks its first character, the other belongs to another network.
    const std::vector<Case> cases{
        {"verifymessage", "[\"" + EncodeDestination(WitnessV0KeyHash(key.GetPubKey())) + "\",\"" + sig + "\",\"m\"]", -3,
         "Address does not refer to key"},
        {"verifymessage",
         "[\"" + EncodeDestination(GetDestinationForKey(key.GetPubKey(), OutputType::ZODE, scan_secret)) + "\",\"" + sig +
             "\",\"m\"]",
         -3, "Address does not refer to key"},
        {"verifymessage", "[\"" + main_address + "\",\"" + sig + "\",\"m\"]",
         -3, "Invalid address"},
        {"verifymessage", "[\"" + own + "\",\"not*base64\",\"m\"]", -5, "Malformed base64 encoding"},
        {"signmessagewithprivkey", "[\"" + EncodeSecret(key).substr(1) + "\",\"m\"]", -5, "Invalid private key"},
        {"signmessagewithprivkey", "[\"" + main_secret + "\",\"m\"]", -5, "Invalid private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const Outcome out = Call(NoNode(), c.method, c.params);
        EXPECT_EQ(out.code(), c.code);
        EXPECT_EQ(out.message(), c.message);
    }
    // Valid Base64 of the wrong length recovers no key: false, no error.
    const Outcome short_sig = Call(NoNode(), "verifymessage", "[\"" + own + "\",\"AAAA\",\"m\"]");
    // "AAAA" decodes to 3 bytes, while a compact signature has 65. Text that is not Base64 is an
    // error, but a signature that cannot match is an ordinary false.
    ASSERT_TRUE(short_sig.ok());
    EXPECT_FALSE(short_sig.result.get_bool());
}

}  // namespace
