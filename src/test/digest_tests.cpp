// SHA-512, SHA-1, RIPEMD-160 and the two HMACs: published vectors, writes in
// pieces against OpenSSL's implementations, and the HMAC key-length rules.

#include <crypto/hmac_sha256.h>
#include <crypto/hmac_sha512.h>
#include <crypto/ripemd160.h>
#include <crypto/sha1.h>
#include <crypto/sha3.h>
#include <crypto/sha512.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

using namespace crypto_test;

namespace {

// Checks the hash and MAC classes in two ways: against expected hex strings read from hashes.json,
// and against digests OpenSSL computes for the same pseudo-random input. The templates in the
// unnamed namespace carry the shared work, so one body serves several classes that offer Write,
// Finalize and OUTPUT_SIZE. Digest and MacHex turn a message into hex, CheckPublished walks one
// family of the JSON, and CheckPieces varies how a message is split. The SHA3-256 test has its own
// loops because it passes Write a span instead of a pointer and a length.
template <typename Hasher>
std::string Digest(const std::vector<unsigned char>& msg, int64_t repeat = 1)
{
    Hasher h;
    // The repeats feed one running hash, so "abc" with repeat 2 is hashed as "abcabc", and long
    // messages need no large buffer.
    for (int64_t r = 0; r < repeat; ++r) h.Write(msg.data(), msg.size());
    unsigned char out[Hasher::OUTPUT_SIZE];
    h.Finalize(out);
    return HexStr(out, sizeof(out));
}

template <typename Hasher>
void CheckPublished(const char* family)
{
    const UniValue v = ReadVectors("hashes.json");
    const UniValue& cases = v[family];
    // Without this minimum, a family with no cases would run the loop zero times and pass.
    // ASSERT_GE leaves only this helper, which must therefore return void.
    ASSERT_GE(cases.size(), 4u) << family;
    for (size_t i = 0; i < cases.size(); ++i) {
        const UniValue& c = cases[i];
        EXPECT_EQ(Digest<Hasher>(ParseHex(c["message_hex"].get_str()), c["repeat"].get_int64()),
                  c["digest_hex"].get_str())
            << family << ": " << c["name"].get_str();
    }
}

/** Writes in pieces of every size near the block boundaries; OpenSSL is the oracle. */
template <typename Hasher>
void CheckPieces(const EVP_MD* md, size_t block)
{
    ASSERT_NE(md, nullptr);
    // The fixed seed gives the same bytes on each run, so a failing length and piece can be
    // reproduced.
    std::mt19937_64 rng(block);
    const auto data = RandomBytes(rng, 3 * block + 50);
    // Padding takes one marker byte plus the length field. With a 128-byte block and a 16-byte
    // length, 111 bytes (block - 17) still fit in one block and 112 spill into a second. With a
    // 64-byte block and an 8-byte length, the same edge lies at 55 and 56 (block - 9 and block -
    // 8).
    const size_t lengths[] = {0, 1, block - 17, block - 16, block - 9, block - 8, block - 1, block, block + 1,
                              2 * block + 44, 3 * block + 50};
    for (size_t len : lengths) {
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(data.data(), len, expected, &n, md, nullptr), 1);
        // A piece of len + 1 sends the message in a single write, or in none when len is 0. A
        // piece of block - 1 makes later writes straddle a boundary: 65 bytes in pieces of 63
        // arrive as 63 and 2.
        for (size_t piece : {size_t{1}, size_t{13}, block - 1, block, block + 1, len + 1}) {
            Hasher h;
            for (size_t pos = 0; pos < len; pos += piece) h.Write(data.data() + pos, std::min(piece, len - pos));
            unsigned char out[Hasher::OUTPUT_SIZE];
            h.Finalize(out);
            EXPECT_EQ(HexStr(out, sizeof(out)), HexStr(expected, n)) << "len " << len << " piece " << piece;
        }
    }
}

template <typename Mac>
std::string MacHex(const std::vector<unsigned char>& key, const std::vector<unsigned char>& msg)
{
    Mac mac(key.data(), key.size());
    mac.Write(msg.data(), msg.size());
    unsigned char out[Mac::OUTPUT_SIZE];
    mac.Finalize(out);
    return HexStr(out, sizeof(out));
}

}  // namespace

TEST(Hashes, PublishedDigests)
{
    CheckPublished<CSHA512>("sha512");
    CheckPublished<CSHA1>("sha1");
    CheckPublished<CRIPEMD160>("ripemd160");
}

TEST(Hashes, PiecewiseWritesMatchOpenssl)
{
    // The block size only steers the chosen lengths and pieces. A wrong value could still pass,
    // but would miss the padding edges.
    CheckPieces<CSHA512>(EVP_sha512(), 128);
    CheckPieces<CSHA1>(EVP_sha1(), 64);
    EVP_MD* ripemd = EVP_MD_fetch(nullptr, "RIPEMD160", nullptr);
    // The fetch yields null when no loaded provider offers RIPEMD-160, and the comparison is then
    // skipped. A fetched digest must be freed, unlike the ones EVP_sha512 and EVP_sha1 return.
    if (ripemd) {
        CheckPieces<CRIPEMD160>(ripemd, 64);
        EVP_MD_free(ripemd);
    }
}

TEST(Hashes, FinalizeSpendsTheStateUntilReset)
{
    const std::vector<unsigned char> msg = {'a', 'b', 'c'};
    CSHA512 h;
    unsigned char a[64], b[64], c[64];
    h.Write(msg.data(), msg.size()).Finalize(a);
    // The first call left 3 + 109 + 16 = 128 bytes absorbed; this one adds 112 of padding and 16
    // of length on top, so the result differs.
    h.Finalize(b);
    EXPECT_NE(HexStr(a, 64), HexStr(b, 64));
    // 3 bytes padded to 112, 16 length bytes, then a whole second pad block.
    EXPECT_EQ(h.Size(), 256u);
    h.Reset().Write(msg.data(), msg.size()).Finalize(c);
    EXPECT_EQ(HexStr(a, 64), HexStr(c, 64));
}

TEST(Hmac, Rfc4231Vectors)
{
    const UniValue v = ReadVectors("hashes.json");
    for (const char* family : {"hmac_sha256", "hmac_sha512"}) {
        const UniValue& cases = v[family];
        ASSERT_EQ(cases.size(), 7u);
        for (size_t i = 0; i < cases.size(); ++i) {
            const UniValue& c = cases[i];
            const auto key = ParseHex(c["key_hex"].get_str());
            const auto data = ParseHex(c["data_hex"].get_str());
            std::string mac = std::string(family) == "hmac_sha256" ? MacHex<CHMAC_SHA256>(key, data)
                                                                   : MacHex<CHMAC_SHA512>(key, data);
            // Two hex characters stand for one byte, so truncating to 16 bytes keeps 32
            // characters. Cases without the field compare the whole MAC.
            if (!c["truncate_to_bytes"].isNull()) mac = mac.substr(0, 2 * c["truncate_to_bytes"].get_int64());
            EXPECT_EQ(mac, c["mac_hex"].get_str()) << family << " case " << c["test_case"].getValStr();
        }
    }
}

TEST(Hmac, KeyLengthsAroundTheBlockSize)
{
    // A key of exactly one block is used as it is, a longer one is hashed
    // first; OpenSSL's HMAC is the oracle.
    std::mt19937_64 rng(9);
    const auto msg = RandomBytes(rng, 77);
    // The lengths surround both block sizes, 64 for SHA-256 and 128 for SHA-512. A 65-byte key is
    // hashed first by the former but used directly by the latter. Keys come from one generator in
    // sequence, so editing this list changes the later keys.
    for (size_t keylen : {0, 1, 32, 63, 64, 65, 127, 128, 129, 300}) {
        const auto key = RandomBytes(rng, keylen);
        unsigned char expected[64];
        unsigned int n = 0;
        HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), expected, &n);
        EXPECT_EQ(MacHex<CHMAC_SHA256>(key, msg), HexStr(expected, n)) << "HMAC-SHA256 key " << keylen;
        HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), expected, &n);
        EXPECT_EQ(MacHex<CHMAC_SHA512>(key, msg), HexStr(expected, n)) << "HMAC-SHA512 key " << keylen;
    }
    // Pieces give the same MAC as one write.
    const auto key = RandomBytes(rng, 20);
    CHMAC_SHA256 mac(key.data(), key.size());
    // The empty write in the middle must leave the state unchanged: 10 + 0 + 67 bytes make up the
    // 77-byte message.
    mac.Write(msg.data(), 10).Write(msg.data() + 10, 0).Write(msg.data() + 10, msg.size() - 10);
    unsigned char out[32];
    mac.Finalize(out);
    EXPECT_EQ(HexStr(out, 32), MacHex<CHMAC_SHA256>(key, msg));
}

TEST(Sha3, PublishedDigestsAndLaneBoundaries)
{
    const UniValue v = ReadVectors("hashes.json");
    const UniValue& cases = v["sha3_256"];
    ASSERT_GE(cases.size(), 2u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const UniValue& c = cases[i];
        const auto msg = ParseHex(c["message_hex"].get_str());
        SHA3_256 h;
        for (int64_t r = 0; r < c["repeat"].get_int64(); ++r) h.Write(msg);
        unsigned char out[SHA3_256::OUTPUT_SIZE];
        h.Finalize(out);
        EXPECT_EQ(HexStr(out, sizeof(out)), c["digest_hex"].get_str()) << c["name"].get_str();
    }

    // Around the 136-byte rate (135 bytes pad into the block's last byte, 136
    // permute first), written at once, byte by byte and in odd pieces;
    // OpenSSL's SHA3-256 is the oracle.
    std::mt19937_64 rng(13);
    const auto data = RandomBytes(rng, 300);
    // 7, 8 and 9 surround one 8-byte lane, and 271 and 272 repeat the rate edge at the end of the
    // second block.
    for (size_t len : {0, 1, 7, 8, 9, 135, 136, 137, 271, 272, 300}) {
        unsigned char expected[32];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(data.data(), len, expected, &n, EVP_sha3_256(), nullptr), 1);
        // Pieces of 8 stay aligned to lanes, while 3 and 13 do not: after 13 bytes the next write
        // starts 5 bytes into a lane.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{8}, size_t{13}, len + 1}) {
            SHA3_256 h;
            for (size_t pos = 0; pos < len; pos += piece) {
                h.Write(Span<const unsigned char>(data.data() + pos, std::min(piece, len - pos)));
            }
            unsigned char out[32];
            h.Finalize(out);
            EXPECT_EQ(HexStr(out, 32), HexStr(expected, n)) << "len " << len << " piece " << piece;
        }
    }

    // Reset forgets everything.
    SHA3_256 h;
    unsigned char a[32], b[32];
    h.Write(Span<const unsigned char>(data.data(), 50)).Finalize(a);
    // The 50 bytes end 2 bytes into a lane, so a partial lane or an old sponge state surviving
    // Reset would change the second digest.
    h.Reset().Write(Span<const unsigned char>(data.data(), 50)).Finalize(b);
    EXPECT_EQ(HexStr(a, 32), HexStr(b, 32));
}
