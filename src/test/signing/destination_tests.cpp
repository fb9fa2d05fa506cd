// Address text of every destination kind on each network, payment targets
// spanning both layers, output types, the replaceability signal and signed
// messages.

#include <test/signing/signing_test_util.h>

#include <key_io.h>
#include <mw/exceptions/CryptoException.h>
#include <outputtype.h>
#include <script/address.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <util/message.h>
#include <util/rbf.h>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <algorithm>

using namespace signing_test;

namespace {

// The 20-byte payload 01 02 .. 14 and the 32-byte payload 01 02 .. 20.
uint160 Hash20()
{
    uint160 h;
    // Bytes are written through begin() in storage order, the order in which address encoders read
    // them. GetHex would print them reversed, starting with 14.
    for (int i = 0; i < 20; ++i) *(h.begin() + i) = static_cast<unsigned char>(i + 1);
    return h;
}

uint256 Hash32()
{
    uint256 h;
    for (int i = 0; i < 32; ++i) *(h.begin() + i) = static_cast<unsigned char>(i + 1);
    return h;
}

// Decoding a version 1 address is expected to give back a WitnessUnknown, so this is the form the
// round trips compare with. The length field must match the number of bytes copied into program,
// because it tells how much of the array counts.
WitnessUnknown V1Program()
{
    WitnessUnknown w;
    w.version = 1;
    w.length = 32;
    const uint256 h = Hash32();
    std::copy(h.begin(), h.end(), w.program);
    return w;
}

// Public keys of the secrets 01 02 .. 20 (scan) and 21 22 .. 40 (spend),
// derived with `openssl ec -conv_form compressed`.
const char* const SCAN_PUBKEY = "0284bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0";
const char* const SPEND_PUBKEY = "02207bba70bc66309baa582a6ac120fd52d68026c51f6326f8ccedcbd2c1b7eb82";

// Scan key first, spend key second: swapping them would give a different address. PublicKey
// receives only a pointer and no length, so both hex constants have to decode to a full 33-byte
// compressed key.
StealthAddress TestStealthAddress()
{
    const std::vector<unsigned char> scan = Bytes(SCAN_PUBKEY);
    const std::vector<unsigned char> spend = Bytes(SPEND_PUBKEY);
    return StealthAddress(PublicKey(scan.data()), PublicKey(spend.data()));
}

// One row checked in both directions: dest must encode to text on the given chain, and text must
// decode back to dest.
struct AddressCase {
    const char* chain;
    CTxDestination dest;
    const char* text;
};

} // namespace

// Expected texts computed with python3: hashlib for Base58Check, and the
// bech32/bech32m checksum of BIP173/BIP350 with this chain's prefixes.
TEST(DestinationEncoding, EveryKindOnEveryNetwork)
{
    // The destinations themselves do not depend on a network, so the whole table can be built
    // before one is selected. Test and regtest share their Base58 and stealth texts and differ
    // only in the witness prefix, tqrv against rqrv.
    const AddressCase cases[] = {
        {"main", PKHash(Hash20()), "ZC8arfGRBtyi97qTDrV3jovJSjGG87PFXr"},
        {"main", ScriptHash(Hash20()), "23MnonG8atXR3PTbWwDoMgayNW3JHw6Zd5z"},
        {"main", WitnessV0KeyHash(Hash20()), "qrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5jqptfq"},
        {"main", WitnessV0ScriptHash(Hash32()), "qrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7rusqntszgp"},
        {"main", V1Program(), "qrv1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7rusqeustsa"},
        {"main", TestStealthAddress(),
         "qrvzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsgs70na6"},
        {"test", PKHash(Hash20()), "2XXT2hrzkb9rNdoMaeb7fdN2SZMLKdKcL4o"},
        {"test", ScriptHash(Hash20()), "2eNCHSi4efDjGYAj44in5sVepFviMmTwp5Y"},
        {"test", WitnessV0KeyHash(Hash20()), "tqrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc59jzz62"},
        {"test", WitnessV0ScriptHash(Hash32()), "tqrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7rusqcy5uh5"},
        {"test", V1Program(), "tqrv1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7rusqjn540g"},
        {"test", TestStealthAddress(),
         "tzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsghf7v0j"},
        {"regtest", PKHash(Hash20()), "2XXT2hrzkb9rNdoMaeb7fdN2SZMLKdKcL4o"},
        {"regtest", WitnessV0KeyHash(Hash20()), "rqrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5q7rc25"},
        {"regtest", WitnessV0ScriptHash(Hash32()), "rqrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7rusqzagyju"},
        {"regtest", V1Program(), "rqrv1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7rusqg2gd2q"},
        {"regtest", TestStealthAddress(),
         "tzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsghf7v0j"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Encoding and decoding take their prefixes from the selected network, so it must be in
        // place before the calls below and is chosen anew for each row.
        ScopedNetwork net(c.chain);
        EXPECT_EQ(EncodeDestination(c.dest), c.text);
        // Equality of two destinations covers the kind as well as the bytes. A key hash and a
        // script hash with the same 20 bytes would not match.
        EXPECT_TRUE(DecodeDestination(c.text) == c.dest);
        EXPECT_TRUE(IsValidDestinationString(c.text));
    }
}

// No ScopedNetwork here: the expected shapes rely on the main network being the one in force when
// a test starts.
TEST(DestinationEncoding, MainNetworkShapes)
{
    const std::string pkh = EncodeDestination(PKHash(Hash20()));
    EXPECT_EQ(pkh.size(), 34u);
    EXPECT_EQ(pkh[0], 'Z');
    const std::string sh = EncodeDestination(ScriptHash(Hash20()));
    EXPECT_EQ(sh.size(), 35u);
    EXPECT_EQ(sh[0], '2');
    // 121 characters are 7 for the prefix qrvzode, 1 separator, 1 version value, 106 for the 66
    // payload bytes (528 bits in groups of 5, rounded up) and 6 for the checksum.
    EXPECT_EQ(EncodeDestination(TestStealthAddress()).size(), 121u);
    // Both keys hold the same secret bytes and differ only in the compression flag. The compressed
    // form appends one marker byte before the checksum, which makes its text 52 characters instead
    // of 51 and changes the first letter.
    const CKey key = SequentialKey(1, false);
    const CKey ckey = SequentialKey(1, true);
    EXPECT_EQ(EncodeSecret(key).size(), 51u);
    EXPECT_EQ(EncodeSecret(key)[0], '6');
    EXPECT_EQ(EncodeSecret(ckey).size(), 52u);
    EXPECT_EQ(EncodeSecret(ckey)[0], 'T');
}

TEST(DestinationEncoding, ScriptHashReadOnlyPrefixDecodesToSameHash)
{
    // Prefix 0x55 (python3 Base58Check of 55 || 01..14) is read, never written.
    const CTxDestination dest = DecodeDestination("bCpbnCkrjoJ6EHXtLx9eASHEbFYyikt35C");
    EXPECT_TRUE(dest == CTxDestination(ScriptHash(Hash20())));
    // The round trip is deliberately not an identity: both prefixes lead to one ScriptHash, which
    // does not remember the prefix it was read with, so encoding gives the usual text.
    EXPECT_EQ(EncodeDestination(dest), "23MnonG8atXR3PTbWwDoMgayNW3JHw6Zd5z");
}

TEST(DestinationEncoding, RefusedTexts)
{
    // Most rows are well-formed text that breaks a single rule, and why names that rule in the
    // failure trace. The test network rows reuse texts accepted in the table above, so only the
    // selected network makes them fail. In the row with x = 0, the curve equation would need a
    // square root of 7, which does not exist in the field.
    const struct {
        const char* chain;
        const char* text;
        const char* why;
    } cases[] = {
        // python3: version 0 with the bech32m checksum, version 1 with bech32.
        {"main", "qrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc58u38vz", "v0 under bech32m"},
        {"main", "qrv1pqypqxpq9qcrsszg2pvxq6rs0zqg3yyc5z5tpwxqergd3c8g7rusqvqq84l", "v1 under bech32"},
        {"main", "tqrv1qqypqxpq9qcrsszg2pvxq6rs0zqg3yyc59jzz62", "test address on main"},
        {"main", "2XXT2hrzkb9rNdoMaeb7fdN2SZMLKdKcL4o", "test key hash on main"},
        {"main", "tzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsghf7v0j",
         "test stealth address on main"},
        {"main", "qrvzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdlt5japhk",
         "65-byte stealth payload"},
        {"main", "qrvzode1qq2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsg9zllcc",
         "stealth address under bech32m"},
        {"main", "qrvzode1qqgqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsg946t2z",
         "scan key with x = 0 is no curve point"},
        {"main", "", "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedNetwork net(c.chain);
        EXPECT_FALSE(IsValidDestinationString(c.text));
        // A refused text is reported as CNoDestination, not by an exception. The cast gives the
        // returned temporary an address for the pointer form of boost::get. That pointer is valid
        // only until the end of this expression, so it is compared here and not stored.
        EXPECT_TRUE(boost::get<CNoDestination>(&static_cast<const CTxDestination&>(DecodeDestination(c.text))) != nullptr);
    }
}

TEST(DestinationEncoding, StealthVersionSlotIsNotRead)
{
    // python3: the same payload with 5 as first data value.
    const CTxDestination dest = DecodeDestination(
        "qrvzode19q2zt7atzyc4m662qppt53ua7dta99t33w923s8kwxxmxx5wvl7jtqq3q0wa8p0rxxzd65kp2dtqjpl2j66qzd3glvvn03n8de0fvrdltsgw9x4zq");
    // In the bech32 alphabet q stands for 0 and 9 for 5, so the text differs from the usual one
    // right after the separator, and in its checksum. The decoded keys are still the same.
    EXPECT_TRUE(dest == CTxDestination(TestStealthAddress()));
}

TEST(DestinationEncoding, WitnessWithoutAddressEncodesEmpty)
{
    WitnessUnknown v0 = V1Program();
    // Version 0 programs have their own destination types for key and script hashes, so a
    // WitnessUnknown claiming version 0 gets no address, even with a 32-byte length.
    v0.version = 0;
    EXPECT_EQ(EncodeDestination(v0), "");
    WitnessUnknown long_program = V1Program();
    // Witness programs are limited to 40 bytes, so 41 is the first length past the limit. Only the
    // length field changes; no byte is added to program.
    long_program.length = 41;
    EXPECT_EQ(EncodeDestination(long_program), "");
    EXPECT_EQ(EncodeDestination(CNoDestination()), "");
}

TEST(DestinationEncoding, SecretsAreNetworkBound)
{
    const CKey key = SequentialKey(7);
    // The text is made on the main network, before the inner block switches to the test network.
    // When that block ends the main network is in force again, which the second decode needs.
    const std::string wif = EncodeSecret(key);
    {
        ScopedNetwork net(CBaseChainParams::TESTNET);
        EXPECT_FALSE(DecodeSecret(wif).IsValid());
    }
    const CKey back = DecodeSecret(wif);
    ASSERT_TRUE(back.IsValid());
    EXPECT_TRUE(back == key);
}

TEST(DestinationAddr, EmptyNonStandardAndOrder)
{
    // Braces are needed here: with parentheses the line would be parsed as the declaration of a
    // function named none.
    const DestinationAddr none{CTxDestination(CNoDestination())};
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(none.Encode(), "");

    const CScript nonstandard = CScript() << OP_1 << OP_ADD;
    // A script that has no address form is shown as the hex of its bytes: OP_1 is 51 and OP_ADD is
    // 93.
    EXPECT_EQ(DestinationAddr(nonstandard).Encode(), "5193");

    const DestinationAddr stealth(TestStealthAddress());
    EXPECT_FALSE(stealth.IsEmpty());
    EXPECT_TRUE(stealth.IsZODE());
    CTxDestination extracted;
    ASSERT_TRUE(stealth.ExtractDestination(extracted));
    EXPECT_EQ(stealth.Encode(), EncodeDestination(TestStealthAddress()));

    const DestinationAddr pkh{CTxDestination(PKHash(Hash20()))};
    EXPECT_EQ(pkh.Encode(), "ZC8arfGRBtyi97qTDrV3jovJSjGG87PFXr");

    // The elements start in exactly the reverse of the expected order, so an ordering that leaves
    // them alone cannot pass. The three scripts are 0, 1 and 25 bytes long.
    std::vector<DestinationAddr> mixed = {stealth, pkh, DestinationAddr(CScript() << OP_1), none};
    std::sort(mixed.begin(), mixed.end());
    EXPECT_TRUE(mixed[0] == none);                       // shortest script
    EXPECT_TRUE(mixed[1] == DestinationAddr(CScript() << OP_1));
    EXPECT_TRUE(mixed[2] == pkh);
    EXPECT_TRUE(mixed[3] == stealth);                    // scripts first
}

TEST(OutputTypes, ParseIsExact)
{
    // Starts at a value that differs from the first expected result, so a parse that returns true
    // without writing the output is noticed.
    OutputType type = OutputType::LEGACY;
    EXPECT_TRUE(ParseOutputType("zode", type));
    EXPECT_EQ(type, OutputType::ZODE);
    EXPECT_TRUE(ParseOutputType("p2sh-segwit", type));
    EXPECT_EQ(type, OutputType::P2SH_SEGWIT);
    for (const char* bad : {"Legacy", "BECH32", "p2sh_segwit", ""}) {
        EXPECT_FALSE(ParseOutputType(bad, type)) << bad;
        // A failed parse must leave the output untouched, so the type from the last successful
        // call is still there. Matching is sensitive to case and to hyphen against underscore.
        EXPECT_EQ(type, OutputType::P2SH_SEGWIT);
    }
    for (const OutputType t : OUTPUT_TYPES) {
        OutputType parsed;
        // ASSERT and not EXPECT, because parsed is uninitialised and may be read only after a
        // successful parse.
        ASSERT_TRUE(ParseOutputType(FormatOutputType(t), parsed));
        EXPECT_EQ(parsed, t);
    }
}

TEST(OutputTypes, DestinationsForKey)
{
    const CPubKey compressed = SequentialKey(1, true).GetPubKey();
    const CPubKey uncompressed = SequentialKey(1, false).GetPubKey();
    std::array<uint8_t, 32> three{};
    three[31] = 3; // the scalar 3, big-endian
    const SecretKey scan(three);

    // Witness version 0 accepts compressed keys only, so an uncompressed key gets its plain key
    // hash even though BECH32 was asked for.
    EXPECT_TRUE(GetDestinationForKey(uncompressed, OutputType::BECH32, SecretKey()) == CTxDestination(PKHash(uncompressed)));
    EXPECT_TRUE(GetDestinationForKey(compressed, OutputType::BECH32, SecretKey()) ==
                CTxDestination(WitnessV0KeyHash(compressed)));
    // The script hash here covers the witness output script (version 0 plus the 20-byte key hash),
    // not the key itself.
    EXPECT_TRUE(GetDestinationForKey(compressed, OutputType::P2SH_SEGWIT, SecretKey()) ==
                CTxDestination(ScriptHash(GetScriptForDestination(WitnessV0KeyHash(compressed)))));

    // A compressed key yields three destinations, and the stealth address joins as a fourth once a
    // scan secret is supplied. An uncompressed key yields one, with or without that secret being
    // useful.
    EXPECT_EQ(GetAllDestinationsForKey(compressed, SecretKey()).size(), 3u);
    EXPECT_EQ(GetAllDestinationsForKey(uncompressed, scan).size(), 1u);
    const std::vector<CTxDestination> all = GetAllDestinationsForKey(compressed, scan);
    ASSERT_EQ(all.size(), 4u);

    // The stealth address: spend key is the key itself, scan key = spend x 3.
    const StealthAddress* stealth = boost::get<StealthAddress>(&all[3]);
    // The pointer form of boost::get returns null when the variant holds another kind. On success
    // it points into all, which must therefore stay alive and unchanged below.
    ASSERT_NE(stealth, nullptr);
    EXPECT_EQ(HexStr(stealth->GetSpendPubKey().vec()), HexStr(compressed));
    // The scan key must be the public key of 3k mod n, with k the secret
    // 01 02 .. 20 (the product computed with python3 integers).
    const std::vector<unsigned char> product = Bytes("0306090c0f1215181b1e2124272a2d303336393c3f4245484b4e5154575a5d60");
    // The product can be checked by eye: each byte is three times the matching byte of k, from 01
    // x 3 = 03 to 20 x 3 = 60 in hex. No byte carries, and the result is below n, so no reduction
    // takes place.
    CKey k3;
    // The last argument marks the key as compressed, so that its public key has the same 33-byte
    // form as the scan key.
    k3.Set(product.begin(), product.end(), true);
    ASSERT_TRUE(k3.IsValid());
    EXPECT_EQ(HexStr(stealth->GetScanPubKey().vec()), HexStr(k3.GetPubKey()));

    // An uncompressed key cannot be a spend key.
    EXPECT_THROW(GetDestinationForKey(uncompressed, OutputType::ZODE, scan), CryptoException);
}

TEST(OutputTypes, ScriptDestinationFallsBackWhenWitnessUnsolvable)
{
    const CPubKey compressed = SequentialKey(1, true).GetPubKey();
    const CPubKey uncompressed = SequentialKey(2, false).GetPubKey();

    // A FillableSigningProvider knows public keys only through private keys.
    FillableSigningProvider keystore;
    keystore.AddKey(SequentialKey(1, true));
    // A bare pay-to-pubkey script, whose form does not itself favour an output type. The type
    // argument alone decides how it is wrapped.
    const CScript pk_script = GetScriptForRawPubKey(compressed);
    EXPECT_TRUE(AddAndGetDestinationForScript(keystore, pk_script, OutputType::BECH32) ==
                CTxDestination(WitnessV0ScriptHash(pk_script)));
    // Two layers: the inner hash commits to pk_script, and the outer one to the version 0 output
    // script that carries the inner hash.
    EXPECT_TRUE(AddAndGetDestinationForScript(keystore, pk_script, OutputType::P2SH_SEGWIT) ==
                CTxDestination(ScriptHash(GetScriptForDestination(WitnessV0ScriptHash(pk_script)))));

    // Uncompressed keys are refused in witness scripts: fall back to P2SH.
    const CScript unc_script = GetScriptForRawPubKey(uncompressed);
    // The fallback hashes the script directly, without a witness layer, so it equals what LEGACY
    // returns for the same script.
    EXPECT_TRUE(AddAndGetDestinationForScript(keystore, unc_script, OutputType::BECH32) ==
                CTxDestination(ScriptHash(unc_script)));
    EXPECT_TRUE(AddAndGetDestinationForScript(keystore, unc_script, OutputType::LEGACY) ==
                CTxDestination(ScriptHash(unc_script)));
}

TEST(Replaceability, SequenceSignal)
{
    // An input signals when its sequence is at most 0xFFFFFFFD, so 0xFFFFFFFE is the lowest value
    // that does not. One such input is enough wherever it stands, as the second row shows, and a
    // transaction without inputs has none to signal.
    const struct {
        std::vector<uint32_t> sequences;
        bool signals;
    } cases[] = {
        {{0xFFFFFFFE, 0xFFFFFFFF}, false},
        {{0xFFFFFFFF, 0xFFFFFFFD, 0xFFFFFFFF}, true},
        {{0}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        CMutableTransaction tx;
        // Inputs repeat the same outpoint, since the transaction is never validated and only the
        // sequences matter to the result.
        for (const uint32_t seq : c.sequences) tx.vin.emplace_back(COutPoint(Hash32(), 0), CScript(), seq);
        tx.vout.emplace_back(1, CScript() << OP_TRUE);
        EXPECT_EQ(SignalsOptInRBF(CTransaction(tx)), c.signals);
    }
}

TEST(SignedMessages, RoundTripAndKeyForms)
{
    // One secret with two serialisations of its public key. The key hashes differ, and so do the
    // two addresses.
    const CKey ckey = SequentialKey(9, true);
    const CKey ukey = SequentialKey(9, false);
    const std::string caddr = EncodeDestination(PKHash(ckey.GetPubKey()));
    const std::string uaddr = EncodeDestination(PKHash(ukey.GetPubKey()));
    const std::string message = "Trust no one";

    std::string csig, usig;
    ASSERT_TRUE(MessageSign(ckey, message, csig));
    ASSERT_TRUE(MessageSign(ukey, message, usig));

    EXPECT_EQ(MessageVerify(caddr, csig, message), MessageVerificationResult::OK);
    EXPECT_EQ(MessageVerify(uaddr, usig, message), MessageVerificationResult::OK);
    // Verification recovers a public key from the signature and compares its hash with the
    // address. The signature's header decides the serialisation, so the other form of the very
    // same key does not match.
    EXPECT_EQ(MessageVerify(uaddr, csig, message), MessageVerificationResult::ERR_NOT_SIGNED);
    EXPECT_EQ(MessageVerify(caddr, usig, message), MessageVerificationResult::ERR_NOT_SIGNED);
    // Recovery over a changed message still produces a key, but a different one. The failure
    // therefore shows up as a mismatch and not as a recovery error.
    EXPECT_EQ(MessageVerify(caddr, csig, message + "!"), MessageVerificationResult::ERR_NOT_SIGNED);

    // Header byte 31 (compressed) changed to 27 recovers the uncompressed key.
    bool invalid = false;
    std::vector<unsigned char> raw = DecodeBase64(csig.c_str(), &invalid);
    ASSERT_FALSE(invalid);
    ASSERT_EQ(raw.size(), 65u);
    // The header is 27 plus a recovery id from 0 to 3, plus 4 for a compressed key. Subtracting 4
    // from 31..34 keeps the id, so the same curve point is recovered and only its serialisation
    // changes.
    ASSERT_GE(raw[0], 31);
    raw[0] -= 4;
    EXPECT_EQ(MessageVerify(caddr, EncodeBase64(raw), message), MessageVerificationResult::ERR_NOT_SIGNED);
    EXPECT_EQ(MessageVerify(uaddr, EncodeBase64(raw), message), MessageVerificationResult::OK);

    const std::string waddr = EncodeDestination(WitnessV0KeyHash(ckey.GetPubKey()));
    // The address is valid and holds the hash of the signing key, yet only a PKHash destination is
    // accepted for verification.
    EXPECT_EQ(MessageVerify(waddr, csig, message), MessageVerificationResult::ERR_ADDRESS_NO_KEY);
    EXPECT_EQ(MessageVerify("not an address", csig, message), MessageVerificationResult::ERR_INVALID_ADDRESS);
    EXPECT_EQ(MessageVerify(caddr, "#invalid#base64", message), MessageVerificationResult::ERR_MALFORMED_SIGNATURE);
    // This is proper base64, so it passes the decoding step, but a compact signature takes 65
    // bytes and no key can be recovered from 64.
    EXPECT_EQ(MessageVerify(caddr, EncodeBase64(std::vector<unsigned char>(64, 1)), message),
              MessageVerificationResult::ERR_PUBKEY_NOT_RECOVERED);

    EXPECT_EQ(SigningResultString(SigningResult::PRIVATE_KEY_NOT_AVAILABLE), "Private key not available");
}

// Both parts are hashed with a length in front: 1d is 29, the byte count of the magic text with
// its newline, and 00 is the length of the message. Changing the magic would change every message
// hash, and existing signatures would stop verifying.
TEST(SignedMessages, HashCoversMagicAndLength)
{
    // python3: sha256(sha256(b'\x1d' + b'Quorvalenton Signed Message:\n' + b'\x00'))
    // printed in uint256 order (reversed).
    EXPECT_EQ(MessageHash("").GetHex(), "9c8ed7e09631e84ce6b15ab968dd25d1a1f146825a6a01aef32028f41ce4441a");
}
