// BIP32 extended keys (the published test vectors 1 to 4, through the
// 74-byte form and its Base58Check text) and derivation-path text.

#include <base58.h>
#include <key.h>
#include <pubkey.h>
#include <test/keys/keys_test_util.h>
#include <util/bip32.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The vectors print main-network keys with these version bytes.
const Bytes XPRV_VERSION = ParseHex("0488ade4");
const Bytes XPUB_VERSION = ParseHex("0488b21e");

// Builds the 78-byte payload of an extended key text: 4 version bytes and the 74 bytes of the key.
// code must point to at least BIP32_EXTKEY_SIZE bytes, as the length is not passed.
Bytes WithVersion(const Bytes& version, const unsigned char* code)
{
    Bytes out = version;
    out.insert(out.end(), code, code + BIP32_EXTKEY_SIZE);
    return out;
}

// The limit of 78 is exactly 4 version bytes plus 74. A failure is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value; callers check the size before they
// read from the result.
Bytes DecodeCheck(const std::string& text)
{
    Bytes out;
    EXPECT_TRUE(DecodeBase58Check(text, out, 78)) << text;
    return out;
}

} // namespace

TEST(Bip32Test, PublishedVectors)
{
    const UniValue vectors = keys_test::ReadJsonFile("bip32.json")["valid"];
    ASSERT_EQ(vectors.size(), 4u);
    int chains = 0;
    for (size_t v = 0; v < vectors.size(); ++v) {
        const Bytes seed = ParseHex(vectors[v]["seed_hex"].get_str());
        CExtKey master;
        master.SetSeed(seed.data(), seed.size());
        ASSERT_TRUE(master.key.IsValid());
        const UniValue& list = vectors[v]["chains"];
        for (size_t c = 0; c < list.size(); ++c) {
            const UniValue& chain = list[c];
            SCOPED_TRACE(vectors[v]["name"].get_str() + " " + chain["path"].get_str());
            // Derive privately step by step; follow publicly where the step
            // allows it, from the neutered parent.
            CExtKey key = master;
            CExtPubKey pub = master.Neuter();
            bool pub_follows = true;
            const UniValue& path = chain["path_indices"];
            for (size_t i = 0; i < path.size(); ++i) {
                // Hardened indices start at 2147483648, which does not fit a 32-bit int, so the
                // value is read as 64 bits and then narrowed.
                const unsigned int child = static_cast<unsigned int>(path[i].get_int64());
                CExtKey next;
                ASSERT_TRUE(key.Derive(next, child));
                // The top bit marks a hardened step, which needs the private key. The public chain
                // cannot follow it and starts afresh from the neutered private child.
                if (child >> 31) {
                    pub = next.Neuter();
                } else {
                    CExtPubKey next_pub;
                    ASSERT_TRUE(pub.Derive(next_pub, child));
                    // The result is accumulated because a later hardened step replaces pub; a
                    // mismatch before it would otherwise be forgotten by the end of the path.
                    pub_follows = pub_follows && next_pub == next.Neuter();
                    pub = next_pub;
                }
                key = next;
            }
            EXPECT_TRUE(pub_follows);

            const UniValue& d = chain["decoded"];
            // For an empty path the loop did not run, and these checks apply to the master key
            // itself.
            EXPECT_EQ(key.nDepth, d["depth"].get_int());
            EXPECT_EQ(HexStr(key.vchFingerprint), d["parent_fingerprint_hex"].get_str());
            EXPECT_EQ(key.nChild, static_cast<unsigned int>(d["child_number"].get_int64()));
            EXPECT_EQ(HexStr(key.chaincode), d["chain_code_hex"].get_str());
            EXPECT_EQ(HexStr(Span<const unsigned char>(key.key.begin(), key.key.size())), d["private_key_hex"].get_str());
            EXPECT_EQ(HexStr(pub.pubkey), d["public_key_hex"].get_str());

            // The 74-byte forms are what the published texts carry.
            unsigned char code[BIP32_EXTKEY_SIZE];
            key.Encode(code);
            EXPECT_EQ(EncodeBase58Check(WithVersion(XPRV_VERSION, code)), chain["ext_prv"].get_str());
            pub.Encode(code);
            EXPECT_EQ(EncodeBase58Check(WithVersion(XPUB_VERSION, code)), chain["ext_pub"].get_str());

            // And they decode back to the same keys.
            const Bytes prv_payload = DecodeCheck(chain["ext_prv"].get_str());
            const Bytes pub_payload = DecodeCheck(chain["ext_pub"].get_str());
            ASSERT_EQ(prv_payload.size(), 78u);
            ASSERT_EQ(pub_payload.size(), 78u);
            CExtKey decoded;
            // The first 4 bytes are the version. The size was asserted above, so 74 readable bytes
            // remain behind them.
            decoded.Decode(prv_payload.data() + 4);
            EXPECT_EQ(decoded, key);
            CExtPubKey decoded_pub;
            decoded_pub.Decode(pub_payload.data() + 4);
            EXPECT_EQ(decoded_pub, pub);
            chains++;
        }
    }
    // The total guards against a chain list that is empty or cut short, for which the inner loop
    // would pass without checking anything.
    EXPECT_EQ(chains, 17);
}

TEST(Bip32Test, DecodeLeavesUnusableKeysInvalid)
{
    CExtKey master;
    const Bytes seed(16, 0x42);
    master.SetSeed(seed.data(), seed.size());
    unsigned char code[BIP32_EXTKEY_SIZE];

    // A public key byte other than 0x02/0x03 leaves the key invalid; the
    // other fields are read all the same.
    master.Neuter().Encode(code);
    for (const unsigned char first : {0x00, 0x01, 0x04, 0x06}) {
        // The key data starts at offset 41, after 1 byte of depth, 4 of fingerprint, 4 of child
        // number and 32 of chain code.
        code[41] = first;
        CExtPubKey pub;
        pub.Decode(code);
        EXPECT_FALSE(pub.pubkey.IsValid()) << int(first);
        EXPECT_EQ(pub.chaincode, master.chaincode);
    }

    // A secret of zero or not below the group order leaves the key invalid.
    master.Encode(code);
    // The order itself is the smallest value that is too large, so together with zero it tests
    // both edges of the valid range.
    const Bytes order = ParseHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
    for (const Bytes& secret : {Bytes(32, 0), order}) {
        // In the private form offset 41 holds a zero byte and the secret follows at 42. Its 32
        // bytes end at 74, exactly the end of the buffer.
        std::memcpy(code + 42, secret.data(), 32);
        CExtKey key;
        key.Decode(code);
        EXPECT_FALSE(key.key.IsValid());
    }
}

// Depth is one byte: a key at depth 255 has no children, rather than
// children that would claim to be master keys.
TEST(Bip32Test, DerivationStopsAtTheLargestDepth)
{
    CExtKey key;
    const Bytes seed(32, 0x07);
    key.SetSeed(seed.data(), seed.size());
    // Setting the depth by hand saves 254 derivations. The next step reaches 255, which is still
    // allowed; one more would need 256, which wraps to 0 in a byte.
    key.nDepth = 254;
    CExtKey child;
    ASSERT_TRUE(key.Derive(child, 1));
    EXPECT_EQ(child.nDepth, 255);
    CExtKey grandchild;
    // The limit holds for normal, hardened and public derivation alike, and each reports it by
    // returning false.
    EXPECT_FALSE(child.Derive(grandchild, 1));
    EXPECT_FALSE(child.Derive(grandchild, 0x80000001));
    CExtPubKey pub_grandchild;
    EXPECT_FALSE(child.Neuter().Derive(pub_grandchild, 1));

    // Deriving into the parent itself gives the same child as into another.
    CExtKey in_place = key;
    // Input and output are the same object here, so Derive() must not overwrite a parent field
    // that it still has to read.
    ASSERT_TRUE(in_place.Derive(in_place, 1));
    EXPECT_EQ(in_place, child);
    CExtPubKey pub_in_place = key.Neuter();
    ASSERT_TRUE(pub_in_place.Derive(pub_in_place, 1));
    EXPECT_EQ(pub_in_place, child.Neuter());
}

TEST(Bip32Test, PublicDerivationRefusesHardenedSteps)
{
    CExtKey key;
    const Bytes seed(32, 0x09);
    key.SetSeed(seed.data(), seed.size());
    CExtPubKey out;
    // A hardened step on a public key throws, whereas the depth limit returns false. The cast
    // discards the result, which is not reached.
    EXPECT_ANY_THROW((void)key.Neuter().Derive(out, 0x80000000));
}

TEST(Bip32Test, ParseHDKeypath)
{
    constexpr uint32_t H = 0x80000000;
    struct Case {
        const char* text;
        bool ok;
        std::vector<uint32_t> path;
    };
    // A number may fill all 32 bits, and the apostrophe sets the top bit, so "m/2147483647'" and
    // "m/4294967295" give the same element. One slash at the end is accepted, but an empty element
    // between two slashes is not.
    const Case cases[] = {
        {"", true, {}},
        {"m", true, {}},
        {"m/", true, {}},
        {"m/0'/1", true, {H | 0, 1}},
        {"0/1/2", true, {0, 1, 2}},
        {"m/1/", true, {1}},
        {"m/007", true, {7}},
        {"m/4294967295", true, {0xFFFFFFFF}},
        {"m/2147483648", true, {H}},
        {"m/2147483647'", true, {0xFFFFFFFF}},
        {"m/4294967296", false, {}},
        {"m/m", false, {}},
        {"0/m", false, {}},
        {"m/0'1", false, {}},
        {"m/0''", false, {}},
        {"m/1h", false, {}},
        {"m//1", false, {}},
        {"m/+1", false, {}},
        {"m/-1", false, {}},
        {"m/ 1", false, {}},
        {"m/1 ", false, {}},
        {"m/'", false, {}},
        {"M/1", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint32_t> path;
        EXPECT_EQ(ParseHDKeypath(c.text, path), c.ok);
        // After a failure the path is not compared, because it may hold the elements parsed before
        // the bad one.
        if (c.ok) {
            EXPECT_EQ(path, c.path);
        }
    }

    // Elements before a bad one stay appended, after what was there.
    std::vector<uint32_t> path{9};
    // 1 and 2' are appended after the 9 that was there, "x" stops the parser, and 3 is not
    // reached.
    EXPECT_FALSE(ParseHDKeypath("m/1/2'/x/3", path));
    EXPECT_EQ(path, (std::vector<uint32_t>{9, 1, H | 2}));
}

TEST(Bip32Test, FormatHDKeypath)
{
    const std::vector<uint32_t> path{0x80000000, 5, 0xFFFFFFFF, 0x7FFFFFFF};
    // FormatHDKeypath() writes a slash before each element and no "m"; WriteHDKeypath() adds the
    // "m". That is why an empty path gives "" from one and "m" from the other.
    EXPECT_EQ(FormatHDKeypath(path), "/0'/5/2147483647'/2147483647");
    EXPECT_EQ(WriteHDKeypath(path), "m/0'/5/2147483647'/2147483647");
    EXPECT_EQ(FormatHDKeypath({}), "");
    EXPECT_EQ(WriteHDKeypath({}), "m");

    std::vector<uint32_t> round_trip;
    // The path mixes both edges of the plain and the hardened range, so the text has to keep the
    // top bit of each element for it to come back unchanged.
    ASSERT_TRUE(ParseHDKeypath(WriteHDKeypath(path), round_trip));
    EXPECT_EQ(round_trip, path);
}
