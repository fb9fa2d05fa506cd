// Private keys (wallet import format) and extended keys as text, per
// network: the BIP32 texts, which use the main network's version bytes, and
// the network checks of every form.

#include <base58.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <key.h>
#include <key_io.h>
#include <test/keys/keys_test_util.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

class KeyIoTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectParams(CBaseChainParams::MAIN); }
};

CKey SmallKey(unsigned char i, bool compressed)
{
    unsigned char secret[32] = {0};
    secret[31] = i;
    CKey key;
    key.Set(secret, secret + 32, compressed);
    return key;
}

} // namespace

TEST_F(KeyIoTest, Bip32Texts)
{
    const UniValue vectors = keys_test::ReadJsonFile("bip32.json")["valid"];
    int checked = 0;
    for (size_t v = 0; v < vectors.size(); ++v) {
        const UniValue& chains = vectors[v]["chains"];
        for (size_t c = 0; c < chains.size(); ++c) {
            const std::string prv = chains[c]["ext_prv"].get_str();
            const std::string pub = chains[c]["ext_pub"].get_str();
            SCOPED_TRACE(prv);
            const CExtKey key = DecodeExtKey(prv);
            ASSERT_TRUE(key.key.IsValid());
            EXPECT_EQ(EncodeExtKey(key), prv);
            const CExtPubKey pubkey = DecodeExtPubKey(pub);
            ASSERT_TRUE(pubkey.pubkey.IsValid());
            EXPECT_EQ(EncodeExtPubKey(pubkey), pub);
            EXPECT_EQ(key.Neuter(), pubkey);
            // Each form is refused where the other is expected.
            EXPECT_FALSE(DecodeExtKey(pub).key.IsValid());
            EXPECT_FALSE(DecodeExtPubKey(prv).pubkey.IsValid());
            checked++;
        }
    }
    EXPECT_EQ(checked, 17);

    // The test network has its own version bytes.
    const CExtKey main_key = DecodeExtKey(vectors[0]["chains"][0]["ext_prv"].get_str());
    SelectParams(CBaseChainParams::TESTNET);
    const std::string test_text = EncodeExtKey(main_key);
    EXPECT_EQ(DecodeExtKey(test_text), main_key);
    EXPECT_FALSE(DecodeExtKey(vectors[0]["chains"][0]["ext_prv"].get_str()).key.IsValid());
    SelectParams(CBaseChainParams::MAIN);
    EXPECT_FALSE(DecodeExtKey(test_text).key.IsValid());
}

// BIP32 test vector 5. These keys decode to unusable keys here: wrong
// version, a public key byte other than 0x02/0x03, a secret out of range,
// a bad checksum. The reader does not examine the byte before a secret, the
// depth-zero fields or whether a public key is on the curve; later users
// check the key itself.
TEST_F(KeyIoTest, Bip32InvalidKeys)
{
    const std::set<std::string> refused = {
        "pubkey version / prvkey mismatch",
        "invalid pubkey prefix 04",
        "invalid pubkey prefix 01",
        "unknown extended key version",
        "private key 0 not in 1..n-1",
        "private key n not in 1..n-1",
        "invalid checksum",
    };
    const UniValue invalid = keys_test::ReadJsonFile("bip32.json")["invalid"];
    int checked = 0;
    for (size_t i = 0; i < invalid.size(); ++i) {
        const std::string reason = invalid[i]["reason"].get_str();
        if (!refused.count(reason)) continue;
        const std::string text = invalid[i]["ext_key"].get_str();
        SCOPED_TRACE(reason + ": " + text);
        EXPECT_FALSE(DecodeExtKey(text).key.IsValid());
        EXPECT_FALSE(DecodeExtPubKey(text).pubkey.IsValid());
        checked++;
    }
    EXPECT_EQ(checked, 8);
}

TEST_F(KeyIoTest, Secrets)
{
    // Form of the main network's secrets.
    const std::string compressed = EncodeSecret(SmallKey(1, true));
    const std::string uncompressed = EncodeSecret(SmallKey(1, false));
    EXPECT_EQ(compressed.size(), 52u);
    EXPECT_EQ(compressed[0], 'T');
    EXPECT_EQ(uncompressed.size(), 51u);
    EXPECT_EQ(uncompressed[0], '6');
    Bytes payload;
    ASSERT_TRUE(DecodeBase58Check(compressed, payload, 34));
    EXPECT_EQ(HexStr(payload), "b0" + std::string(62, '0') + "01"
                                                             "01");

    for (const bool comp : {true, false}) {
        CKey fresh;
        fresh.MakeNewKey(comp);
        const CKey decoded = DecodeSecret(EncodeSecret(fresh));
        ASSERT_TRUE(decoded.IsValid());
        EXPECT_EQ(decoded, fresh);
        EXPECT_EQ(decoded.IsCompressed(), comp);
    }

    // Payloads that are not a secret of this network.
    const Bytes prefix{0xB0};
    auto with = [&](const Bytes& p, const Bytes& body) {
        Bytes all = p;
        all.insert(all.end(), body.begin(), body.end());
        return EncodeBase58Check(all);
    };
    Bytes secret(32, 0);
    secret[31] = 5;
    Bytes ends_in_zero = secret;
    ends_in_zero.push_back(0x00);
    Bytes ends_in_two = secret;
    ends_in_two.push_back(0x02);
    const std::string bad[] = {
        with(prefix, ends_in_zero),
        with(prefix, ends_in_two),
        with(prefix, Bytes(secret.begin(), secret.end() - 1)),
        with(prefix, Bytes(32, 0)), // zero is no secret
        with({0xEF}, secret),       // the test network's prefix
        with({0xB0, 0xB0}, secret),
        "",
        compressed.substr(0, 51) + (compressed.back() == 'z' ? 'y' : 'z'),
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(DecodeSecret(text).IsValid()) << text;
    }

    // A test-network secret is refused on the main network and read there.
    SelectParams(CBaseChainParams::TESTNET);
    const std::string test_secret = EncodeSecret(SmallKey(3, true));
    EXPECT_TRUE(DecodeSecret(test_secret).IsValid());
    SelectParams(CBaseChainParams::MAIN);
    EXPECT_FALSE(DecodeSecret(test_secret).IsValid());
}
