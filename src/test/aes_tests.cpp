// AES: the FIPS-197 and SP 800-38A vectors, the bit-sliced core against
// OpenSSL for every key size, and the CBC length and padding rules.

#include <crypto/aes.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

using namespace crypto_test;

namespace {

/** OpenSSL's ECB encryption of one block: the independent oracle. */
std::vector<unsigned char> OpensslEcb(const EVP_CIPHER* cipher, const std::vector<unsigned char>& key,
                                      const std::vector<unsigned char>& block)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Twice the block size, since OpenSSL may in general write up to a block more than the input
    // on an update. It is cut to 16 before returning.
    std::vector<unsigned char> out(32);
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr), 1);
    // One whole block goes in, so with padding off the update yields all the output and no final
    // call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), 16), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(16);
    return out;
}

// Sixteen or more bytes of each constant are read through a bare pointer, so the lengths must stay
// at 32 for the key and 16 for the IV.
const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

}  // namespace

TEST(Aes, Fips197AndSp80038aVectors)
{
    const UniValue v = ReadVectors("aes.json");
    const UniValue& c3 = v["fips197_c3"];
    const auto key = ParseHex(c3["key_hex"].get_str());
    const auto plain = ParseHex(c3["plaintext_hex"].get_str());
    const auto cipher = ParseHex(c3["ciphertext_hex"].get_str());
    unsigned char out[16];
    // The single-block classes have no chaining and no padding: 16 bytes in, 16 bytes out.
    AES256Encrypt(key.data()).Encrypt(out, plain.data());
    EXPECT_EQ(HexStr(out, 16), HexStr(cipher));
    AES256Decrypt(key.data()).Decrypt(out, cipher.data());
    EXPECT_EQ(HexStr(out, 16), HexStr(plain));

    const UniValue& cbc = v["sp800_38a_cbc_aes256"];
    const auto ckey = ParseHex(cbc["key_hex"].get_str());
    const auto iv = ParseHex(cbc["iv_hex"].get_str());
    const auto cplain = ParseHex(cbc["plaintext_hex_all"].get_str());
    const auto ccipher = ParseHex(cbc["ciphertext_hex_all"].get_str());
    std::vector<unsigned char> buf(cplain.size());
    const int size = static_cast<int>(cplain.size());
    // With padding off the result is as long as the input, so buf needs no extra block and the
    // expected return is `size` itself. The input must be a whole number of blocks.
    EXPECT_EQ(AES256CBCEncrypt(ckey.data(), iv.data(), false).Encrypt(cplain.data(), size, buf.data()), size);
    EXPECT_EQ(HexStr(buf), HexStr(ccipher));
    EXPECT_EQ(AES256CBCDecrypt(ckey.data(), iv.data(), false).Decrypt(ccipher.data(), size, buf.data()), size);
    EXPECT_EQ(HexStr(buf), HexStr(cplain));
}

TEST(Aes, CoreMatchesOpensslForEveryKeySize)
{
    // A constant seed, so a failing round can be repeated.
    std::mt19937_64 rng(17);
    for (int round = 0; round < 8; ++round) {
        // 32 bytes serve all three sizes. AES-128 uses the first 16 and AES-192 the first 24, on
        // both our side and OpenSSL's, so the two always work from the same key.
        const auto key = RandomBytes(rng, 32);
        const auto block = RandomBytes(rng, 16);
        unsigned char enc[16], dec[16];

        AES128_ctx c128;
        AES128_init(&c128, key.data());
        AES128_encrypt(&c128, 1, enc, block.data());
        EXPECT_EQ(HexStr(enc, 16), HexStr(OpensslEcb(EVP_aes_128_ecb(), key, block))) << "AES-128";
        // Decrypts the ciphertext just compared with OpenSSL's, so this direction is tied to the
        // oracle too and not merely to our own encryption.
        AES128_decrypt(&c128, 1, dec, enc);
        EXPECT_EQ(HexStr(dec, 16), HexStr(block));

        AES192_ctx c192;
        AES192_init(&c192, key.data());
        AES192_encrypt(&c192, 1, enc, block.data());
        EXPECT_EQ(HexStr(enc, 16), HexStr(OpensslEcb(EVP_aes_192_ecb(), key, block))) << "AES-192";
        AES192_decrypt(&c192, 1, dec, enc);
        EXPECT_EQ(HexStr(dec, 16), HexStr(block));

        AES256_ctx c256;
        AES256_init(&c256, key.data());
        AES256_encrypt(&c256, 1, enc, block.data());
        EXPECT_EQ(HexStr(enc, 16), HexStr(OpensslEcb(EVP_aes_256_ecb(), key, block))) << "AES-256";
        AES256_decrypt(&c256, 1, dec, enc);
        EXPECT_EQ(HexStr(dec, 16), HexStr(block));
    }

    // Several blocks at once are encrypted independently.
    AES256_ctx ctx;
    AES256_init(&ctx, kKey);
    std::vector<unsigned char> blocks = RandomBytes(rng, 48), many(48), one(16);
    // Three blocks in one call must equal three calls of one block, whatever their position in the
    // batch.
    AES256_encrypt(&ctx, 3, many.data(), blocks.data());
    for (int i = 0; i < 3; ++i) {
        AES256_encrypt(&ctx, 1, one.data(), blocks.data() + 16 * i);
        EXPECT_EQ(HexStr(many.data() + 16 * i, 16), HexStr(one));
    }
}

TEST(AesCbc, PaddedRoundTripsAndLengths)
{
    const AES256CBCEncrypt enc(kKey, kIv, true);
    const AES256CBCDecrypt dec(kKey, kIv, true);
    std::mt19937_64 rng(19);
    // Lengths on both sides of the block boundaries, where the amount of padding jumps from 1 byte
    // (15, 31) to 16 (16, 32).
    for (int len : {1, 15, 16, 17, 31, 32, 33, 100}) {
        const auto msg = RandomBytes(rng, len);
        // Padding always adds at least one byte, so the size is the next multiple of 16 strictly
        // above len: 15 gives 16, 16 gives 32, 100 gives 112. The plaintext buffer is as large,
        // because Decrypt also writes out the padding.
        std::vector<unsigned char> c(len / 16 * 16 + 16), p(c.size());
        const int clen = enc.Encrypt(msg.data(), len, c.data());
        EXPECT_EQ(clen, len / 16 * 16 + 16) << len;
        // The IV is not advanced: the same call gives the same bytes.
        std::vector<unsigned char> again(c.size());
        EXPECT_EQ(enc.Encrypt(msg.data(), len, again.data()), clen);
        EXPECT_EQ(again, c);
        // The return value is the length without padding; only that many bytes of p are the
        // message.
        EXPECT_EQ(dec.Decrypt(c.data(), clen, p.data()), len) << len;
        EXPECT_EQ(HexStr(p.data(), len), HexStr(msg));
    }

    // 16 bytes take a second block, which is a block of sixteen 16s chained
    // on the first.
    const auto block = RandomBytes(rng, 16);
    unsigned char c[32];
    ASSERT_EQ(enc.Encrypt(block.data(), 16, c), 32);
    std::vector<unsigned char> sixteen(16, 16);
    unsigned char raw[32];
    // In CBC each block is combined with the ciphertext block before it, so the first 16 bytes of
    // c serve as the IV to reproduce the second block on its own.
    ASSERT_EQ(AES256CBCEncrypt(kKey, c, false).Encrypt(sixteen.data(), 16, raw), 16);
    EXPECT_EQ(HexStr(c + 16, 16), HexStr(raw, 16));
}

TEST(AesCbc, RefusesWhatItCannotProcess)
{
    const AES256CBCEncrypt padded(kKey, kIv, true);
    const AES256CBCEncrypt raw(kKey, kIv, false);
    const AES256CBCDecrypt dec(kKey, kIv, true);
    // The 0xEE fill marks untouched output. The comparison below covers the encryption calls made
    // before it, not the decryptions that follow.
    std::vector<unsigned char> in(48, 7), out(64, 0xEE);
    EXPECT_EQ(padded.Encrypt(in.data(), 0, out.data()), 0);   // empty input is refused
    EXPECT_EQ(padded.Encrypt(in.data(), -5, out.data()), 0);  // a negative size too
    EXPECT_EQ(padded.Encrypt(nullptr, 16, out.data()), 0);
    EXPECT_EQ(padded.Encrypt(in.data(), 16, nullptr), 0);
    // Without padding, 17 bytes cannot be made into whole blocks.
    EXPECT_EQ(raw.Encrypt(in.data(), 17, out.data()), 0);
    EXPECT_EQ(out, std::vector<unsigned char>(64, 0xEE)) << "a refused call wrote output";
    // Ciphertext is always whole blocks, even for the padded decryptor, so 15 bytes are refused.
    EXPECT_EQ(dec.Decrypt(in.data(), 15, out.data()), 0);
    EXPECT_EQ(dec.Decrypt(in.data(), 0, out.data()), 0);
    EXPECT_EQ(dec.Decrypt(in.data(), -16, out.data()), 0);
    EXPECT_EQ(dec.Decrypt(nullptr, 16, out.data()), 0);
}

TEST(AesCbc, RejectsMalformedPadding)
{
    // Build last plaintext blocks directly and encrypt them without padding,
    // so the padded decryptor sees exactly the padding under test.
    const AES256CBCEncrypt raw(kKey, kIv, false);
    const AES256CBCDecrypt dec(kKey, kIv, true);
    struct Case {
        const char* name;
        std::vector<unsigned char> last;
        int expected;  //!< Decrypt's result for a 16-byte data block then `last`
    };
    // Fills a block with 0x41 (65) and then sets the given positions. The filler is larger than
    // 16, so it can never pass for a padding byte.
    auto block = [](std::initializer_list<std::pair<int, unsigned char>> set) {
        std::vector<unsigned char> b(16, 0x41);
        for (auto [pos, val] : set) b[pos] = val;
        return b;
    };
    // The last byte n must be 1 to 16 and the last n bytes must all equal n; the result is then 32
    // - n, so 3 gives 29 and 16 gives 16. In "one padding byte differs" the last byte claims
    // three, but position 13 holds 2, so the result is 0. Changing position 0 of sixteen 16s shows
    // that the check reaches the far end of the block.
    const Case cases[] = {
        {"one byte of padding", block({{15, 1}}), 31},
        {"three bytes", block({{13, 3}, {14, 3}, {15, 3}}), 29},
        {"a whole block of 16s", std::vector<unsigned char>(16, 16), 16},
        {"padding byte 0", block({{15, 0}}), 0},
        {"padding byte 17", block({{15, 17}}), 0},
        {"padding byte 255", block({{15, 255}}), 0},
        {"one padding byte differs", block({{13, 2}, {14, 3}, {15, 3}}), 0},
        {"first of sixteen differs", [] { std::vector<unsigned char> b(16, 16); b[0] = 15; return b; }(), 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.last.size(), 16u) << c.name;
        // The first block is plain data, so even a full block of padding leaves 16 bytes and a
        // valid result is never confused with the 0 of a refusal.
        std::vector<unsigned char> plain(32, 0x55);
        std::copy(c.last.begin(), c.last.end(), plain.begin() + 16);
        std::vector<unsigned char> cipher(32), out(32);
        // Uses the same key and IV as `dec`, but adds no padding of its own, so the length stays
        // 32.
        ASSERT_EQ(raw.Encrypt(plain.data(), 32, cipher.data()), 32);
        EXPECT_EQ(dec.Decrypt(cipher.data(), 32, out.data()), c.expected) << c.name;
        // Failure or not, out holds the whole decryption.
        EXPECT_EQ(out, plain) << c.name;
    }
}
