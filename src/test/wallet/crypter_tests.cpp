// Key encryption: the passphrase derivation, the cipher wrapper, the stored
// master key, one secret under the master key, and private keys checked
// against their public keys. Expected values come from tools on the machine,
// named beside each one; nothing is typed from memory.
#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <streams.h>
#include <util/strencodings.h>
#include <wallet/crypter.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CKeyingMaterial Material(const std::string& hex)
{
    const std::vector<unsigned char> v = ParseHex(hex);
    return CKeyingMaterial(v.begin(), v.end());
}

std::string Hex(const CKeyingMaterial& m) { return HexStr(Span<const unsigned char>(m.data(), m.size())); }

const SecureString PASSPHRASE{"correct horse battery staple"};
const std::vector<unsigned char> SALT = ParseHex("0102030405060708");

// 32 plaintext bytes c8..e7 under key 00..1f and IV 64..73, from
//   openssl enc -aes-256-cbc -K 000102..1f -iv 6465..73
const std::string K_HEX = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string IV_HEX = "6465666768696a6b6c6d6e6f70717273";
const std::string P_HEX = "c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7";
const std::string C_HEX = "ba99174afe0e1a23e97ccb897c0670f754891d161a2637a4e81130dd49aa76c4a7a7df370a5660ce90e00e1d53fd92c6";

// The same plaintext under key and IV derived from PASSPHRASE and SALT with
// one round: key and IV from python3 hashlib.sha512(passphrase + salt), the
// ciphertext from openssl enc -aes-256-cbc with them.
const std::string PASS_C_HEX = "91e2be21a5ac073d7afb91db3fac734e6f1b5ebb274af7ae5b80465513778cb033e344e1fd78dd4017aa5e74865adf24";

// The same plaintext under an all-zero key and IV (openssl enc -aes-256-cbc
// -K 00..00 -iv 00..00).
const std::string ZERO_C_HEX = "098e19fe78494c28a1ead09d8f0eba76c6de7ffa582b3b6dbf061ef2ee6c04bca6fbb9de30aa20863b9bb5b5b93d4cdb";

std::string EncryptHex(const CCrypter& crypter, const std::string& plain_hex)
{
    std::vector<unsigned char> out;
    if (!crypter.Encrypt(Material(plain_hex), out)) return "failed";
    return HexStr(out);
}

// Key and IV of method 0 for one and for 1000 rounds, from python3 hashlib:
// d = sha512(passphrase + salt), then d = sha512(d) count - 1 times; key
// d[0:32], IV d[32:48].
TEST(CrypterTest, DerivationMatchesRepeatedSha512)
{
    struct Case {
        int count;
        const char* key;
        const char* iv;
    };
    const Case cases[] = {
        {1, "f503ae483c5ef7e0f47613f71853d05add56a8f2e5425070538701896934b840", "c7f38e7d2ce9346c9489660f5a9dfb91"},
        {1000, "62293d188df0b04c0d40e6e6558a0a56544c2a6faa78c99df2b2b1c910d95e95", "c2762a2db46b84ff31c533e075651b42"},
    };
    CCrypter crypter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        unsigned char key[WALLET_CRYPTO_KEY_SIZE];
        unsigned char iv[WALLET_CRYPTO_IV_SIZE];
        ASSERT_EQ(crypter.BytesToKeySHA512AES(SALT, PASSPHRASE, c.count, key, iv), 32);
        EXPECT_EQ(HexStr(key), c.key);
        EXPECT_EQ(HexStr(iv), c.iv);
    }
    unsigned char key[WALLET_CRYPTO_KEY_SIZE];
    unsigned char iv[WALLET_CRYPTO_IV_SIZE];
    EXPECT_EQ(crypter.BytesToKeySHA512AES(SALT, PASSPHRASE, 0, key, iv), 0);
    EXPECT_EQ(crypter.BytesToKeySHA512AES(SALT, PASSPHRASE, 1, nullptr, iv), 0);
    EXPECT_EQ(crypter.BytesToKeySHA512AES(SALT, PASSPHRASE, 1, key, nullptr), 0);
}

TEST(CrypterTest, PassphraseKeyEncryptsLikeOpenssl)
{
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyFromPassphrase(PASSPHRASE, SALT, 1, 0));
    EXPECT_EQ(EncryptHex(crypter, P_HEX), PASS_C_HEX);
}

// A refused derivation: a bad salt or no rounds leave the earlier key in
// place; an unknown method wipes key and IV, and the crypter stays set (so it
// now encrypts under zeros) only if it was set before.
TEST(CrypterTest, RefusedDerivations)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> salt;
        unsigned int rounds;
        unsigned int method;
        const std::string& after; // what the earlier-set crypter then encrypts to
    };
    const Case cases[] = {
        {"salt 7 bytes", ParseHex("01020304050607"), 1, 0, C_HEX},
        {"salt 9 bytes", ParseHex("010203040506070809"), 1, 0, C_HEX},
        {"salt empty", {}, 1, 0, C_HEX},
        {"rounds 0", SALT, 0, 0, C_HEX},
        {"method 1", SALT, 1, 1, ZERO_C_HEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCrypter set;
        ASSERT_TRUE(set.SetKey(Material(K_HEX), ParseHex(IV_HEX)));
        EXPECT_FALSE(set.SetKeyFromPassphrase(PASSPHRASE, c.salt, c.rounds, c.method));
        EXPECT_EQ(EncryptHex(set, P_HEX), c.after);

        CCrypter fresh;
        EXPECT_FALSE(fresh.SetKeyFromPassphrase(PASSPHRASE, c.salt, c.rounds, c.method));
        EXPECT_EQ(EncryptHex(fresh, P_HEX), "failed");
    }
}

TEST(CrypterTest, SetKeyNeedsExactSizes)
{
    CCrypter crypter;
    EXPECT_FALSE(crypter.SetKey(Material(K_HEX.substr(2)), ParseHex(IV_HEX)));
    EXPECT_FALSE(crypter.SetKey(Material(K_HEX + "20"), ParseHex(IV_HEX)));
    EXPECT_FALSE(crypter.SetKey(Material(K_HEX), ParseHex(IV_HEX.substr(2))));
    EXPECT_FALSE(crypter.SetKey(Material(K_HEX), ParseHex(IV_HEX + "74")));
    EXPECT_EQ(EncryptHex(crypter, P_HEX), "failed");

    // A refused key leaves an earlier one in place.
    ASSERT_TRUE(crypter.SetKey(Material(K_HEX), ParseHex(IV_HEX)));
    EXPECT_FALSE(crypter.SetKey(Material(K_HEX.substr(2)), ParseHex(IV_HEX)));
    EXPECT_EQ(EncryptHex(crypter, P_HEX), C_HEX);

    crypter.CleanKey();
    EXPECT_EQ(EncryptHex(crypter, P_HEX), "failed");
    CKeyingMaterial plain;
    EXPECT_FALSE(crypter.Decrypt(ParseHex(C_HEX), plain));
}

TEST(CrypterTest, EncryptAndDecryptLikeOpenssl)
{
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Material(K_HEX), ParseHex(IV_HEX)));

    std::vector<unsigned char> cipher;
    ASSERT_TRUE(crypter.Encrypt(Material(P_HEX), cipher));
    EXPECT_EQ(cipher.size(), 48u);
    EXPECT_EQ(HexStr(cipher), C_HEX);

    CKeyingMaterial plain;
    ASSERT_TRUE(crypter.Decrypt(cipher, plain));
    EXPECT_EQ(Hex(plain), P_HEX);

    // Sizes around the block: padding always adds 1 to 16 bytes.
    for (size_t n : {0, 1, 15, 16, 17, 31, 33}) {
        SCOPED_TRACE(n);
        CKeyingMaterial in(n, 0x5a);
        ASSERT_TRUE(crypter.Encrypt(in, cipher));
        EXPECT_EQ(cipher.size(), n == 0 ? 0 : (n / 16 + 1) * 16);
        if (n == 0) continue;
        ASSERT_TRUE(crypter.Decrypt(cipher, plain));
        EXPECT_TRUE(plain == in);
    }
}

TEST(CrypterTest, DecryptRefusesMalformedCiphertext)
{
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKey(Material(K_HEX), ParseHex(IV_HEX)));
    const std::vector<unsigned char> good = ParseHex(C_HEX);
    CKeyingMaterial plain;

    EXPECT_FALSE(crypter.Decrypt({}, plain));
    EXPECT_FALSE(crypter.Decrypt(std::vector<unsigned char>(good.begin(), good.end() - 1), plain));
    // The last block decrypts to garbage padding once it is altered.
    std::vector<unsigned char> bad = good;
    bad.back() ^= 0x01;
    EXPECT_FALSE(crypter.Decrypt(bad, plain));
    // The right bytes under another key: the padding check fails.
    CCrypter other;
    ASSERT_TRUE(other.SetKey(Material(std::string(64, '1')), ParseHex(IV_HEX)));
    EXPECT_FALSE(other.Decrypt(good, plain));
}

// The stored master key: python3 struct.pack gives the expected bytes (48-byte
// ciphertext and 8-byte salt, each with a one-byte length; method and rounds
// as 4-byte little-endian; an empty last vector as one 0 byte).
TEST(CrypterTest, MasterKeyRecordBytes)
{
    CMasterKey def;
    CDataStream s(SER_DISK, 0);
    s << def;
    EXPECT_EQ(HexStr(MakeUCharSpan(s)), "000000000000a861000000");

    CMasterKey mk;
    mk.vchCryptedKey = ParseHex(PASS_C_HEX);
    mk.vchSalt = SALT;
    s.clear();
    s << mk;
    EXPECT_EQ(HexStr(MakeUCharSpan(s)), "3091e2be21a5ac073d7afb91db3fac734e6f1b5ebb274af7ae5b80465513778cb033e344e1fd78dd4017aa5e74865adf2408010203040506070800000000a861000000");

    CMasterKey back;
    s >> back;
    EXPECT_EQ(back.vchCryptedKey, mk.vchCryptedKey);
    EXPECT_EQ(back.vchSalt, SALT);
    EXPECT_EQ(back.nDerivationMethod, 0u);
    EXPECT_EQ(back.nDeriveIterations, 25000u);
    EXPECT_TRUE(back.vchOtherDerivationParameters.empty());

    // The whole passphrase road: derive, decrypt the stored key.
    CCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyFromPassphrase(PASSPHRASE, back.vchSalt, 1, back.nDerivationMethod));
    CKeyingMaterial master;
    ASSERT_TRUE(crypter.Decrypt(back.vchCryptedKey, master));
    EXPECT_EQ(Hex(master), P_HEX);

    // A truncated record does not decode.
    CDataStream cut(SER_DISK, 0);
    cut << mk;
    std::vector<unsigned char> bytes(cut.begin(), cut.end() - 1);
    CDataStream trunc(bytes, SER_DISK, 0);
    CMasterKey junk;
    EXPECT_THROW(trunc >> junk, std::ios_base::failure);
}

// Secret 1 and its public key G, written out by
//   openssl ecparam -name secp256k1 -param_enc explicit [-conv_form compressed] -text
// The IV of each form is the first 16 bytes of the double SHA-256 of its raw
// 33 or 65 bytes (python3 hashlib); the expected ciphertexts are
//   openssl enc -aes-256-cbc -K <MASTER> -iv <IV> of 31 zero bytes and 01,
// with MASTER = hashlib.sha256(b"wallet master key").
const std::string MASTER_HEX = "f279712dbd1499ee9f2ed535b0dd6adcf931e5e651ddbe5fb63c7e765a376601";
const std::string SECRET_ONE = "0000000000000000000000000000000000000000000000000000000000000001";
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G_UNCOMPRESSED = "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const std::string IV_COMPRESSED = "b1cd0a4eb6d1cea5eb288fb4474ac403";
const std::string IV_UNCOMPRESSED = "b860f56795fc03f3c21685383d1b5a2f";
const std::string CT_COMPRESSED = "887cc18c3b31978d29e3a723b8f17ef4af558d84ccd7b63922f17c24721b30beb1faac054c46ebdf7d1a941015a35242";
const std::string CT_UNCOMPRESSED = "50906db36b9820a41376fcdfb0e339c8bce69b74a6c5552e9f3aee38d0885b0623688b86c9fb6561f4a52126c9c551be";

CPubKey PubKey(const std::string& hex)
{
    const std::vector<unsigned char> v = ParseHex(hex);
    return CPubKey(v.begin(), v.end());
}

class DecryptKeyTest : public ::testing::Test
{
protected:
    const CKeyingMaterial master = Material(MASTER_HEX);
};

// The IV is taken from the raw key bytes: a length prefix in the hash would
// give another IV, and keys stored by one manager would not decrypt in the
// other.
TEST_F(DecryptKeyTest, IvIsHashOfRawPublicKeyBytes)
{
    EXPECT_EQ(HexStr(PubKeyHash(PubKey(G_COMPRESSED))).substr(0, 32), IV_COMPRESSED);
    EXPECT_EQ(HexStr(PubKeyHash(PubKey(G_UNCOMPRESSED))).substr(0, 32), IV_UNCOMPRESSED);

    for (const auto& [pub, expected] : {std::pair{G_COMPRESSED, CT_COMPRESSED}, std::pair{G_UNCOMPRESSED, CT_UNCOMPRESSED}}) {
        std::vector<unsigned char> cipher;
        ASSERT_TRUE(EncryptSecret(master, Material(SECRET_ONE), PubKeyHash(PubKey(pub)), cipher));
        EXPECT_EQ(HexStr(cipher), expected);
    }
}

TEST_F(DecryptKeyTest, KeyTakesCompressionFromPublicKey)
{
    struct Case {
        const std::string& pub;
        const std::string& cipher;
        bool compressed;
    };
    for (const Case& c : {Case{G_COMPRESSED, CT_COMPRESSED, true}, Case{G_UNCOMPRESSED, CT_UNCOMPRESSED, false}}) {
        SCOPED_TRACE(c.pub);
        CKey key;
        ASSERT_TRUE(DecryptKey(master, ParseHex(c.cipher), PubKey(c.pub), key));
        EXPECT_TRUE(key.IsValid());
        EXPECT_EQ(key.IsCompressed(), c.compressed);
        EXPECT_EQ(HexStr(Span<const unsigned char>(key.begin(), key.size())), SECRET_ONE);
        EXPECT_EQ(HexStr(key.GetPubKey()), c.pub);
    }
}

TEST_F(DecryptKeyTest, Refusals)
{
    CKey other;
    other.MakeNewKey(true);
    const CPubKey g = PubKey(G_COMPRESSED);

    std::vector<unsigned char> short_secret, long_secret, invalid_secret;
    ASSERT_TRUE(EncryptSecret(master, CKeyingMaterial(16, 0x01), PubKeyHash(g), short_secret));
    ASSERT_TRUE(EncryptSecret(master, CKeyingMaterial(48, 0x01), PubKeyHash(g), long_secret));
    // 32 zero bytes: the right length but not a secret.
    ASSERT_TRUE(EncryptSecret(master, CKeyingMaterial(32, 0x00), PubKeyHash(g), invalid_secret));

    CKeyingMaterial wrong_master = master;
    wrong_master[0] ^= 1;

    struct Case {
        const char* name;
        CKeyingMaterial master;
        std::vector<unsigned char> cipher;
        CPubKey pub;
    };
    const Case cases[] = {
        {"16-byte secret", master, short_secret, g},
        {"48-byte secret", master, long_secret, g},
        {"zero secret", master, invalid_secret, g},
        {"another key's public key", master, ParseHex(CT_COMPRESSED), other.GetPubKey()},
        // Same secret, other form: the IV differs, so the bytes come out wrong.
        {"uncompressed key's ciphertext", master, ParseHex(CT_UNCOMPRESSED), g},
        {"wrong master key", wrong_master, ParseHex(CT_COMPRESSED), g},
        {"31-byte master key", CKeyingMaterial(master.begin(), master.end() - 1), ParseHex(CT_COMPRESSED), g},
        {"empty ciphertext", master, {}, g},
        {"47-byte ciphertext", master, std::vector<unsigned char>(47, 0), g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKey key;
        EXPECT_FALSE(DecryptKey(c.master, c.cipher, c.pub, key));
    }

    // EncryptSecret refuses a master key of the wrong size.
    std::vector<unsigned char> cipher;
    EXPECT_FALSE(EncryptSecret(CKeyingMaterial(31, 1), Material(SECRET_ONE), PubKeyHash(g), cipher));
    EXPECT_FALSE(EncryptSecret(CKeyingMaterial(), Material(SECRET_ONE), PubKeyHash(g), cipher));
}

// Every key has its own IV: one secret under one master key gives other
// bytes for another public key.
TEST_F(DecryptKeyTest, KeysGetDistinctIvs)
{
    CKey a, b;
    a.MakeNewKey(true);
    b.MakeNewKey(true);
    const CKeyingMaterial secret(a.begin(), a.end());
    std::vector<unsigned char> ca, cb;
    ASSERT_TRUE(EncryptSecret(master, secret, PubKeyHash(a.GetPubKey()), ca));
    ASSERT_TRUE(EncryptSecret(master, secret, PubKeyHash(b.GetPubKey()), cb));
    EXPECT_NE(ca, cb);
    CKey back;
    EXPECT_TRUE(DecryptKey(master, ca, a.GetPubKey(), back));
    EXPECT_FALSE(DecryptKey(master, cb, a.GetPubKey(), back));
}

} // namespace
