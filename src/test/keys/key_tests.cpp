// Private and public keys: published signatures and keys, low-R signing,
// the lenient DER signature reader, recoverable signatures, the DER private
// key form and the public key's byte and stream forms.

#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <test/keys/keys_test_util.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <version.h>

#include <secp256k1.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

CKey KeyFromHex(const std::string& hex, bool compressed)
{
    const Bytes secret = ParseHex(hex);
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    EXPECT_TRUE(key.IsValid()) << hex;
    return key;
}

// A key whose secret is i (big-endian), for i >= 1.
CKey KeyOfSecret(unsigned char i, bool compressed)
{
    unsigned char secret[32] = {0};
    secret[31] = i;
    CKey key;
    key.Set(secret, secret + 32, compressed);
    return key;
}

uint256 HashOf(const std::string& text)
{
    return Hash(MakeUCharSpan(text));
}

// The 64-byte R || S form of a parsed signature.
Bytes Compact(const secp256k1_ecdsa_signature& sig)
{
    Bytes out(64);
    secp256k1_ecdsa_signature_serialize_compact(secp256k1_context_static, out.data(), &sig);
    return out;
}

// A tag, a short-form length and the value.
Bytes Tagged(unsigned char tag, const Bytes& value)
{
    Bytes out(2 + value.size());
    out[0] = tag;
    out[1] = static_cast<unsigned char>(value.size());
    std::copy(value.begin(), value.end(), out.begin() + 2);
    return out;
}

// A DER INTEGER of a 32-byte big-endian value, minimally encoded.
Bytes DerInteger(const unsigned char* value32)
{
    size_t skip = 0;
    while (skip < 31 && value32[skip] == 0) skip++;
    Bytes v(value32 + skip, value32 + 32);
    if (v[0] & 0x80) v.insert(v.begin(), 0x00);
    return Tagged(0x02, v);
}

Bytes DerSequence(const Bytes& body)
{
    return Tagged(0x30, body);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The secp256k1 group order, as `openssl ecparam -name secp256k1
// -param_enc explicit -text` prints it.
const Bytes CURVE_ORDER = ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

// n - s for a 32-byte big-endian s.
Bytes OrderMinus(const Bytes& s)
{
    Bytes out(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int d = CURVE_ORDER[i] - s[i] - borrow;
        borrow = d < 0;
        out[i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
    }
    return out;
}

} // namespace

// BIP340 verification vectors through XOnlyPubKey. Rows 15-18 sign
// messages that are not 32 bytes long, which the script layer never
// verifies, so they are left out.
TEST(XOnlyPubKeyTest, Bip340VerificationVectors)
{
    std::istringstream csv(keys_test::ReadDataFile("bip340.csv"));
    std::string line;
    std::getline(csv, line); // header
    int checked = 0;
    while (std::getline(csv, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream ls(line);
        std::string field;
        while (f.size() < 7 && std::getline(ls, field, ',')) f.push_back(field);
        ASSERT_EQ(f.size(), 7u) << line;
        const Bytes pub = ParseHex(f[2]);
        const Bytes msg = ParseHex(f[4]);
        const Bytes sig = ParseHex(f[5]);
        if (msg.size() != 32) continue;
        const XOnlyPubKey key{pub};
        EXPECT_EQ(key.VerifySchnorr(uint256(msg), sig), f[6] == "TRUE") << "row " << f[0];
        checked++;
    }
    EXPECT_EQ(checked, 15);
}

TEST(XOnlyPubKeyTest, PreconditionsAreEnforced)
{
    const Bytes short_key(31, 1);
    EXPECT_ANY_THROW(XOnlyPubKey{short_key});
    const Bytes pub = ParseHex("F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9");
    const Bytes sig63(63, 0);
    EXPECT_ANY_THROW((void)XOnlyPubKey{pub}.VerifySchnorr(uint256(), sig63));
}

// BIP341 output keys: each tweaked key is the internal key plus tweak*G
// with exactly one y parity, the one its control blocks carry.
TEST(XOnlyPubKeyTest, Bip341TweakedKeys)
{
    const UniValue cases = keys_test::ReadJsonFile("bip341.json")["scriptPubKey"];
    ASSERT_GT(cases.size(), 0u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const UniValue& c = cases[i];
        const XOnlyPubKey internal{ParseHex(c["given"]["internalPubkey"].get_str())};
        const XOnlyPubKey tweaked{ParseHex(c["intermediary"]["tweakedPubkey"].get_str())};
        const uint256 tweak{ParseHex(c["intermediary"]["tweak"].get_str())};
        const bool even = tweaked.CheckPayToContract(internal, tweak, false);
        const bool odd = tweaked.CheckPayToContract(internal, tweak, true);
        EXPECT_NE(even, odd) << "case " << i;
        const UniValue& blocks = c["expected"]["scriptPathControlBlocks"];
        if (blocks.isArray() && blocks.size() > 0) {
            const bool parity = ParseHex(blocks[0].get_str())[0] & 1;
            EXPECT_TRUE(tweaked.CheckPayToContract(internal, tweak, parity)) << "case " << i;
        }
        // A different tweak fails with either parity.
        uint256 other = tweak;
        other.begin()[31] ^= 1;
        EXPECT_FALSE(tweaked.CheckPayToContract(internal, other, false) || tweaked.CheckPayToContract(internal, other, true));
    }
}

// The BIP143 examples publish private keys, their public keys, signature
// hashes and DER signatures made over them (RFC 6979 nonces, no grinding).
TEST(KeyTest, Bip143KeysAndSignatures)
{
    const UniValue examples = keys_test::ReadJsonFile("bip143.json")["examples"];
    int checked = 0;
    for (size_t e = 0; e < examples.size(); ++e) {
        const UniValue& sigs = examples[e]["signatures"];
        for (size_t i = 0; i < sigs.size(); ++i) {
            const UniValue& s = sigs[i];
            if (!s.exists("private_key_hex") || !s.exists("signature_hex")) continue;
            const Bytes pub = ParseHex(s["public_key_hex"].get_str());
            const CKey key = KeyFromHex(s["private_key_hex"].get_str(), pub.size() == CPubKey::COMPRESSED_SIZE);
            const CPubKey pubkey = key.GetPubKey();
            EXPECT_EQ(HexStr(pubkey), s["public_key_hex"].get_str());
            EXPECT_TRUE(key.VerifyPubKey(pubkey));

            const uint256 sighash{ParseHex(s["sighash_hex"].get_str())};
            Bytes published = ParseHex(s["signature_hex"].get_str());
            published.pop_back(); // the sighash-type byte
            EXPECT_TRUE(pubkey.Verify(sighash, published));
            EXPECT_TRUE(CPubKey::CheckLowS(published));

            Bytes plain;
            ASSERT_TRUE(key.Sign(sighash, plain, /*grind=*/false));
            EXPECT_EQ(HexStr(plain), HexStr(published)) << "example " << e << " signature " << i;
            checked++;
        }
    }
    EXPECT_EQ(checked, 12);
}

// Default signing grinds the nonce until R needs no sign byte; plain
// RFC 6979 signatures sometimes take 71 bytes; a test case changes the nonce.
TEST(KeyTest, SignGrindsForLowR)
{
    const CKey key = KeyOfSecret(7, true);
    const CPubKey pubkey = key.GetPubKey();
    int plain_high_r = 0;
    for (int i = 0; i < 40; ++i) {
        const uint256 hash = HashOf("message " + std::to_string(i));
        Bytes ground, plain, varied;
        ASSERT_TRUE(key.Sign(hash, ground));
        ASSERT_TRUE(key.Sign(hash, plain, false));
        ASSERT_TRUE(key.Sign(hash, varied, false, 1));

        EXPECT_LE(ground.size(), 70u);
        ASSERT_GE(ground.size(), 5u);
        EXPECT_LE(ground[3], 0x20);   // R needs no sign byte
        EXPECT_LE(plain.size(), 71u); // S is always low
        for (const Bytes* sig : {&ground, &plain, &varied}) {
            EXPECT_TRUE(pubkey.Verify(hash, *sig));
            EXPECT_TRUE(CPubKey::CheckLowS(*sig));
        }
        EXPECT_NE(varied, plain);
        if (plain[3] == 0x21) {
            plain_high_r++;
            EXPECT_NE(ground, plain);
            // Grinding counts from 1, the nonce of test case 1.
            if (varied[3] <= 0x20) {
                EXPECT_EQ(ground, varied);
            }
        } else {
            EXPECT_EQ(ground, plain); // the first nonce was good already
        }
        // Deterministic: the same inputs give the same signature.
        Bytes again;
        ASSERT_TRUE(key.Sign(hash, again));
        EXPECT_EQ(again, ground);
        // Another hash or key does not verify.
        EXPECT_FALSE(pubkey.Verify(HashOf("other"), ground));
        EXPECT_FALSE(KeyOfSecret(8, true).GetPubKey().Verify(hash, ground));
    }
    EXPECT_GT(plain_high_r, 0);

    Bytes sig;
    EXPECT_FALSE(CKey().Sign(uint256(), sig));
    EXPECT_FALSE(CKey().SignCompact(uint256(), sig));
}

// The lenient reader accepts the non-strict encodings found on the chain;
// values it cannot use become the all-zero signature, which never verifies.
TEST(PubKeyTest, LaxDerSignatures)
{
    const CKey key = KeyOfSecret(3, true);
    const CPubKey pubkey = key.GetPubKey();
    const uint256 hash = HashOf("lax");
    Bytes der;
    ASSERT_TRUE(key.Sign(hash, der));
    secp256k1_ecdsa_signature parsed;
    ASSERT_TRUE(ecdsa_signature_parse_der_lax(&parsed, der));
    const Bytes rs = Compact(parsed);
    const Bytes r(rs.begin(), rs.begin() + 32), s(rs.begin() + 32, rs.end());
    const Bytes R = DerInteger(r.data()), S = DerInteger(s.data());
    ASSERT_EQ(DerSequence(Concat({R, S})), der);
    const Bytes rbody(R.begin() + 2, R.end());

    enum Outcome { VERIFIES,
                   ZERO_SIGNATURE,
                   MALFORMED };
    struct Case {
        const char* name;
        Bytes sig;
        Outcome outcome;
    };
    const Bytes big_r = Concat({{0x02, 0x21, 0x01}, r});
    const Case cases[] = {
        {"canonical", der, VERIFIES},
        {"wrong sequence length", Concat({{0x30, 0x00}, R, S}), VERIFIES},
        {"long-form sequence length", Concat({{0x30, 0x81, 0x01}, R, S}), VERIFIES},
        {"sequence length bytes skipped unread", Concat({{0x30, 0x82, 0xFF, 0xFF}, R, S}), VERIFIES},
        {"extra leading zeros in R", DerSequence(Concat({{0x02, static_cast<unsigned char>(rbody.size() + 2), 0x00, 0x00}, rbody, S})), VERIFIES},
        {"long-form R length", DerSequence(Concat({{0x02, 0x81, static_cast<unsigned char>(rbody.size())}, rbody, S})), VERIFIES},
        {"zero length bytes skipped", DerSequence(Concat({{0x02, 0x83, 0x00, 0x00, static_cast<unsigned char>(rbody.size())}, rbody, S})), VERIFIES},
        {"trailing bytes", Concat({der, {0x01, 0x02, 0x03}}), VERIFIES},
        {"33 significant bytes in R", DerSequence(Concat({big_r, S})), ZERO_SIGNATURE},
        {"R equal to the group order", DerSequence(Concat({DerInteger(CURVE_ORDER.data()), S})), ZERO_SIGNATURE},
        {"empty", {}, MALFORMED},
        {"no sequence tag", Concat({{0x31, 0x44}, R, S}), MALFORMED},
        {"sequence length bytes past the end", {0x30, 0x85, 0x00}, MALFORMED},
        {"missing S", DerSequence(R), MALFORMED},
        {"wrong integer tag", DerSequence(Concat({{0x03}, Bytes(R.begin() + 1, R.end()), S})), MALFORMED},
        {"R longer than the input", Concat({{0x30, 0x44, 0x02, 0x50}, rbody}), MALFORMED},
        {"four significant length bytes", DerSequence(Concat({{0x02, 0x84, 0x01, 0x00, 0x00, 0x00}, rbody, S})), MALFORMED},
        {"S cut short", Bytes(der.begin(), der.end() - 1), MALFORMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        secp256k1_ecdsa_signature sig;
        const bool ok = ecdsa_signature_parse_der_lax(&sig, c.sig);
        EXPECT_EQ(ok, c.outcome != MALFORMED);
        EXPECT_EQ(pubkey.Verify(hash, c.sig), c.outcome == VERIFIES);
        if (c.outcome == VERIFIES) {
            EXPECT_EQ(Compact(sig), rs);
        } else if (c.outcome == ZERO_SIGNATURE) {
            EXPECT_EQ(Compact(sig), Bytes(64, 0));
        }
        EXPECT_EQ(CPubKey::CheckLowS(c.sig), c.outcome != MALFORMED);
    }

    // High S verifies here (the low-S rule belongs to the script flags) but
    // fails CheckLowS.
    const Bytes high_s = DerSequence(Concat({R, DerInteger(OrderMinus(s).data())}));
    EXPECT_TRUE(pubkey.Verify(hash, high_s));
    EXPECT_FALSE(CPubKey::CheckLowS(high_s));
}

TEST(KeyTest, CompactSignaturesRecoverTheKey)
{
    const uint256 hash = HashOf("recover me");
    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        const CKey key = KeyOfSecret(11, compressed);
        const CPubKey pubkey = key.GetPubKey();
        Bytes sig;
        ASSERT_TRUE(key.SignCompact(hash, sig));
        ASSERT_EQ(sig.size(), 65u);
        EXPECT_GE(sig[0], compressed ? 31 : 27);
        EXPECT_LE(sig[0], compressed ? 34 : 30);

        CPubKey recovered;
        ASSERT_TRUE(recovered.RecoverCompact(hash, sig));
        EXPECT_EQ(recovered, pubkey);

        // The header alone decides the form of the recovered key.
        Bytes flipped = sig;
        flipped[0] ^= 4;
        CPubKey other_form;
        ASSERT_TRUE(other_form.RecoverCompact(hash, flipped));
        EXPECT_EQ(other_form.IsCompressed(), !compressed);
        EXPECT_EQ(other_form.GetID() == pubkey.GetID(), false);
        CPubKey decompressed = other_form.IsCompressed() ? pubkey : other_form;
        CPubKey reference = other_form.IsCompressed() ? other_form : pubkey;
        ASSERT_TRUE(reference.Decompress());
        EXPECT_EQ(decompressed, reference);

        // Another hash recovers another key.
        CPubKey wrong;
        ASSERT_TRUE(wrong.RecoverCompact(HashOf("other"), sig));
        EXPECT_NE(wrong, pubkey);

        // Wrong lengths fail and leave the key alone.
        for (const size_t len : {0, 64, 66}) {
            Bytes resized = sig;
            resized.resize(len);
            CPubKey unchanged = pubkey;
            EXPECT_FALSE(unchanged.RecoverCompact(hash, resized));
            EXPECT_EQ(unchanged, pubkey);
        }
    }
}

// DER private keys written by `openssl ecparam -name secp256k1 -genkey
// -param_enc explicit -conv_form {compressed,uncompressed} -outform DER`;
// the secrets are those `openssl ec -inform DER -text` prints for them.
TEST(KeyTest, ImportsDerPrivateKeysFromOpenssl)
{
    struct Case {
        const char* der;
        const char* secret;
    };
    const Case cases[] = {
        {"30820131020101042016fbb13a9c211d8702fd79e0086aeaf93a3f18c12cf8f64d274d3bd3a3e25c2fa081c33081c0020101302c06072a8648ce3d0101022100fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f3044042000000000000000000000000000000000000000000000000000000000000000000420000000000000000000000000000000000000000000000000000000000000000704210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141020101a14403420004dcde19c4947e78f18b851b0273d47b5d6c9e386228d132f663c60f19c7f30686dd520e5c9934ad552aac3b2f6416e0d1183aa694a738c8568c6f8d1dce2775fc",
         "16fbb13a9c211d8702fd79e0086aeaf93a3f18c12cf8f64d274d3bd3a3e25c2f"},
        {"30820151020101042069ccafdff9ac12de3bbd67ffbecdbe9909310ba4f44b831b89edbba4848e95a4a081e33081e0020101302c06072a8648ce3d0101022100fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f3044042000000000000000000000000000000000000000000000000000000000000000000420000000000000000000000000000000000000000000000000000000000000000704410479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141020101a14403420004a3fe8865a1a890ba162ab04ae8af2311f89d13f65809dd52f95197f2aeee9dda499f243eb8a7c5205549d7efb958597a0ea0286217986dc516a8c37565ba4e3e",
         "69ccafdff9ac12de3bbd67ffbecdbe9909310ba4f44b831b89edbba4848e95a4"},
    };
    for (const Case& c : cases) {
        const Bytes der = ParseHex(c.der);
        unsigned char secret[32];
        ASSERT_TRUE(ec_seckey_import_der(secret, der));
        EXPECT_EQ(HexStr(secret), c.secret);

        // The public key openssl wrote (uncompressed, at the end) belongs to
        // the secret; Load takes the form of the key it is given.
        const CPubKey uncompressed(der.end() - 65, der.end());
        CPubKey compressed = KeyFromHex(c.secret, true).GetPubKey();
        for (const CPubKey& pub : {uncompressed, compressed}) {
            CKey key;
            ASSERT_TRUE(key.Load(CPrivKey(der.begin(), der.end()), pub));
            EXPECT_EQ(key.IsCompressed(), pub.IsCompressed());
            EXPECT_EQ(key.GetPubKey(), pub);
        }
    }
}

TEST(KeyTest, DerPrivateKeyForm)
{
    // The compressed form of secret 1. `openssl ec -inform DER -text
    // -param_enc explicit` reads these bytes back as secret 1 with public key
    // G and prints the secp256k1 parameters (p, a = 0, b = 7, G, n, h = 1).
    const char* const SECRET_ONE_COMPRESSED =
        "3081d30201010420000000000000000000000000000000000000000000000000000000000000"
        "0001a08185308182020101302c06072a8648ce3d0101022100ffffffffffffffffffffffffff"
        "fffffffffffffffffffffffffffffefffffc2f300604010004010704210279be667ef9dcbbac"
        "55a06295ce870b07029bfcdb2dce28d959f2815b16f81798022100ffffffffffffffffffffff"
        "fffffffffebaaedce6af48a03bbfd25e8cd0364141020101a1240322000279be667ef9dcbbac"
        "55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    EXPECT_EQ(HexStr(KeyOfSecret(1, true).GetPrivKey()), SECRET_ONE_COMPRESSED);

    for (const bool compressed : {true, false}) {
        SCOPED_TRACE(compressed ? "compressed" : "uncompressed");
        const CKey key = KeyFromHex("2b3a1c6f0d9e8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b", compressed);
        const CPrivKey der = key.GetPrivKey();
        ASSERT_EQ(der.size(), compressed ? CKey::COMPRESSED_SIZE : CKey::SIZE);
        const CPubKey pub = key.GetPubKey();
        EXPECT_TRUE(std::equal(pub.begin(), pub.end(), der.end() - pub.size()));
        // G as the same form of the public key of secret 1.
        const CPubKey g = KeyOfSecret(1, compressed).GetPubKey();
        const size_t g_offset = compressed ? 105 : 106;
        EXPECT_TRUE(std::equal(g.begin(), g.end(), der.begin() + g_offset));

        CKey loaded;
        ASSERT_TRUE(loaded.Load(der, pub));
        EXPECT_EQ(loaded, key);

        // Load checks the public key unless told not to; the secret is
        // imported either way.
        const CPubKey stranger = KeyOfSecret(5, compressed).GetPubKey();
        CKey checked;
        EXPECT_FALSE(checked.Load(der, stranger));
        CKey unchecked;
        EXPECT_TRUE(unchecked.Load(der, stranger, /*fSkipCheck=*/true));
        EXPECT_TRUE(std::equal(unchecked.begin(), unchecked.end(), key.begin()));
    }
}

TEST(KeyTest, DerPrivateKeyImportRejectsBrokenStructure)
{
    // A minimal form: a 3-byte secret, left-padded to 32 bytes.
    const Bytes short_secret = ParseHex("3081080201010403010203");
    unsigned char out[32];
    ASSERT_TRUE(ec_seckey_import_der(out, short_secret));
    Bytes expected(32, 0);
    expected[29] = 1, expected[30] = 2, expected[31] = 3;
    EXPECT_EQ(Bytes(out, out + 32), expected);

    struct Case {
        const char* name;
        const char* hex;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a sequence", "3181080201010403010203"},
        {"short-form length", "30080201010403010203"},
        {"three length bytes", "308300000b0201010403010203"},
        {"length beyond the input", "3081090201010403010203"},
        {"wrong version", "3081080201020403010203"},
        {"no octet string", "3081080201010503010203"},
        {"secret longer than 32 bytes", "308126020101042101"
                                        "0000000000000000000000000000000000000000000000000000000000000000"},
        {"secret past the end", "3081080201010404010203"},
        {"secret zero", "308106020101040100"},
        {"secret equal to the group order", "308125020101"
                                            "0420fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(out, 0xAA, sizeof(out));
        EXPECT_FALSE(ec_seckey_import_der(out, ParseHex(c.hex)));
        EXPECT_EQ(Bytes(out, out + 32), Bytes(32, 0));
    }
    // A key that fails to load stays invalid, even one that was valid.
    CKey key = KeyOfSecret(4, true);
    EXPECT_FALSE(key.Load(CPrivKey(1, 0x30), key.GetPubKey(), true));
    EXPECT_FALSE(key.IsValid());
}

TEST(KeyTest, SecretRangeAndNegation)
{
    CKey key;
    EXPECT_FALSE(key.IsValid());
    EXPECT_EQ(key.size(), 0u);
    const Bytes zero(32, 0);
    key.Set(zero.begin(), zero.end(), true);
    EXPECT_FALSE(key.IsValid());
    key.Set(CURVE_ORDER.begin(), CURVE_ORDER.end(), true);
    EXPECT_FALSE(key.IsValid());
    const Bytes below_order = ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
    key.Set(below_order.begin(), below_order.end(), true);
    EXPECT_TRUE(key.IsValid());
    key.Set(below_order.begin(), below_order.end() - 1, true);
    EXPECT_FALSE(key.IsValid());

    // -1 is n - 1, and negating twice gives the key back; the public key
    // flips its y parity.
    CKey one = KeyOfSecret(1, true);
    ASSERT_TRUE(one.Negate());
    EXPECT_EQ(Bytes(one.begin(), one.end()), below_order);
    EXPECT_EQ(one.GetPubKey()[0], 0x03);
    ASSERT_TRUE(one.Negate());
    EXPECT_EQ(one, KeyOfSecret(1, true));

    CKey fresh;
    fresh.MakeNewKey(false);
    EXPECT_TRUE(fresh.IsValid());
    EXPECT_FALSE(fresh.IsCompressed());
    EXPECT_TRUE(fresh.VerifyPubKey(fresh.GetPubKey()));
    EXPECT_FALSE(fresh.VerifyPubKey(KeyOfSecret(1, false).GetPubKey()));
    // The public key's form must match the key's.
    CPubKey pub = fresh.GetPubKey();
    CKey compressed_copy;
    compressed_copy.Set(fresh.begin(), fresh.end(), true);
    EXPECT_FALSE(compressed_copy.VerifyPubKey(pub));
}

// A key stays usable after it was moved from: it keeps its own 32 bytes.
TEST(KeyTest, MovedFromKeyStaysUsable)
{
    CKey a = KeyOfSecret(1, true);
    CKey b = std::move(a);
    EXPECT_EQ(b, KeyOfSecret(1, true));
    a.MakeNewKey(true);
    EXPECT_TRUE(a.VerifyPubKey(a.GetPubKey()));
    CKey c;
    c = std::move(b);
    const Bytes secret(32, 0x11);
    b.Set(secret.begin(), secret.end(), false);
    EXPECT_TRUE(b.IsValid());
    EXPECT_EQ(c, KeyOfSecret(1, true));
}

TEST(PubKeyTest, SizesFollowTheFirstByte)
{
    const CPubKey g = KeyOfSecret(1, false).GetPubKey();
    ASSERT_EQ(g.size(), 65u);
    struct Case {
        unsigned char first;
        size_t len;
        bool valid;
        bool on_curve;
    };
    // G has an even y, so only the hybrid form 0x06 is a point.
    const Case cases[] = {
        {0x04, 65, true, true},
        {0x06, 65, true, true},
        {0x07, 65, true, false},
        {0x02, 33, true, true},
        {0x03, 33, true, true},
        {0x04, 33, false, false},
        {0x02, 65, false, false},
        {0x05, 65, false, false},
        {0x00, 33, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.first) << "/" << c.len);
        Bytes bytes(g.begin(), g.begin() + c.len);
        bytes[0] = c.first;
        const CPubKey key(bytes);
        EXPECT_EQ(CPubKey::ValidSize(bytes), c.valid);
        EXPECT_EQ(key.IsValid(), c.valid);
        EXPECT_EQ(key.IsFullyValid(), c.on_curve);
        EXPECT_EQ(key.size(), c.valid ? c.len : 0u);
    }
    EXPECT_FALSE(CPubKey().IsValid());
    EXPECT_FALSE(CPubKey::ValidSize({}));

    // A hybrid key decompresses to the ordinary form of its point.
    Bytes hybrid(g.begin(), g.end());
    hybrid[0] = 0x06;
    CPubKey h(hybrid);
    ASSERT_TRUE(h.Decompress());
    EXPECT_EQ(h, g);
    CPubKey invalid;
    EXPECT_FALSE(invalid.Decompress());

    // The identifier hashes exactly the key's bytes.
    const CPubKey gc = KeyOfSecret(1, true).GetPubKey();
    EXPECT_EQ(gc.GetID(), CKeyID(Hash160(Bytes(gc.begin(), gc.end()))));
    EXPECT_NE(gc.GetID(), g.GetID());
}

TEST(PubKeyTest, OrderComparesFirstByteThenBytes)
{
    const CPubKey a = KeyOfSecret(1, true).GetPubKey(); // 02...
    const CPubKey b = KeyOfSecret(2, true).GetPubKey();
    const CPubKey u = KeyOfSecret(1, false).GetPubKey(); // 04...
    ASSERT_EQ(a[0], 0x02);                            // G has an even y
    EXPECT_EQ(a < b, std::memcmp(a.data(), b.data(), 33) < 0);
    EXPECT_TRUE(a < u);
    EXPECT_FALSE(u < a);
    EXPECT_FALSE(a < a);
    EXPECT_TRUE(a < CPubKey()); // invalid keys start with 0xFF
}

TEST(PubKeyTest, StreamForm)
{
    const CPubKey key = KeyOfSecret(9, true).GetPubKey();
    CDataStream ss(SER_NETWORK, PROTOCOL_VERSION);
    ss << key;
    EXPECT_EQ(ss.size(), 34u);
    CPubKey read;
    ss >> read;
    EXPECT_EQ(read, key);
    EXPECT_TRUE(ss.empty());

    struct Case {
        const char* name;
        Bytes record;
    };
    Bytes len66{66};
    len66.insert(len66.end(), 66, 0x02);
    Bytes uncompressed33{33, 0x04};
    uncompressed33.insert(uncompressed33.end(), 32, 0x11);
    Bytes len300{0xFD, 0x2C, 0x01};
    len300.insert(len300.end(), 300, 0x03);
    const Case cases[] = {
        {"longer than any key", len66},
        {"much longer", len300},
        {"length against the first byte", uncompressed33},
        {"empty", {0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDataStream in(SER_NETWORK, PROTOCOL_VERSION);
        in.write(reinterpret_cast<const char*>(c.record.data()), c.record.size());
        in << uint8_t{0x5A}; // what follows the record
        CPubKey k = key;
        in >> k;
        EXPECT_FALSE(k.IsValid());
        uint8_t next = 0;
        in >> next;
        EXPECT_EQ(next, 0x5A); // the whole record was consumed
    }

    // Running out of bytes fails as the stream does.
    CDataStream cut(SER_NETWORK, PROTOCOL_VERSION);
    cut << uint8_t{33} << uint8_t{0x02};
    CPubKey k;
    EXPECT_THROW(cut >> k, std::ios_base::failure);
}

// The contexts live for the whole process: a second start is refused, and
// dropping an extra verification handle keeps the context for the others.
TEST(KeyTest, ContextLifecycle)
{
    EXPECT_ANY_THROW(ECC_Start());
    const CKey key = KeyOfSecret(2, true);
    const uint256 hash = HashOf("lifecycle");
    Bytes sig;
    ASSERT_TRUE(key.Sign(hash, sig));
    {
        ECCVerifyHandle extra;
        EXPECT_TRUE(key.GetPubKey().Verify(hash, sig));
    }
    EXPECT_TRUE(key.GetPubKey().Verify(hash, sig));
    EXPECT_TRUE(ECC_InitSanityCheck());
}
