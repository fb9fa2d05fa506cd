// ChaCha20: the RFC 8439 vectors in this cipher's 64-bit counter and nonce
// layout, and the counter and partial-block rules.

#include <crypto/chacha20.h>
#include <crypto/common.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>

#include <vector>

using namespace crypto_test;

TEST(ChaCha20, PublishedVectors)
{
    const UniValue v = ReadVectors("chacha20.json");
    const UniValue& cases = v["vectors"];
    ASSERT_EQ(cases.size(), 10u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const UniValue& c = cases[i];
        SCOPED_TRACE(c["name"].get_str());
        const auto key = ParseHex(c["key_hex"].get_str());
        const uint64_t counter = ReadBE64(ParseHex(c["counter64_hex"].get_str()).data());
        const uint64_t iv = ReadLE64(ParseHex(c["iv64_hex"].get_str()).data());
        ChaCha20 cipher(key.data(), key.size());
        cipher.SetIV(iv);
        cipher.Seek(counter);
        if (c["kind"].get_str() == "block") {
            const auto expected = ParseHex(c["keystream_hex"].get_str());
            std::vector<unsigned char> out(expected.size());
            cipher.Keystream(out.data(), out.size());
            EXPECT_EQ(HexStr(out), HexStr(expected));
        } else {
            const auto plain = ParseHex(c["plaintext_hex"].get_str());
            const auto expected = ParseHex(c["ciphertext_hex"].get_str());
            std::vector<unsigned char> out(plain.size());
            cipher.Crypt(plain.data(), out.data(), plain.size());
            EXPECT_EQ(HexStr(out), HexStr(expected));
            // Decrypting in place with the same position restores the text.
            cipher.Seek(counter);
            cipher.Crypt(out.data(), out.data(), out.size());
            EXPECT_EQ(HexStr(out), HexStr(plain));
        }
    }
}

TEST(ChaCha20, CounterAndBlockBoundaries)
{
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7 + 1);
    ChaCha20 ref(key, 32);
    std::vector<unsigned char> stream(64 * 4);
    ref.Keystream(stream.data(), stream.size());

    // 65 bytes use two blocks; the next call starts at the third.
    ChaCha20 c(key, 32);
    std::vector<unsigned char> a(65), b(64);
    c.Keystream(a.data(), a.size());
    c.Keystream(b.data(), b.size());
    EXPECT_EQ(HexStr(a), HexStr(stream.data(), 65));
    EXPECT_EQ(HexStr(b), HexStr(stream.data() + 128, 64));

    // Two 32-byte calls give the first halves of two consecutive blocks.
    ChaCha20 halves(key, 32);
    halves.Keystream(a.data(), 32);
    halves.Keystream(b.data(), 32);
    EXPECT_EQ(HexStr(a.data(), 32), HexStr(stream.data(), 32));
    EXPECT_EQ(HexStr(b.data(), 32), HexStr(stream.data() + 64, 32));

    // Seek addresses blocks, not bytes.
    ChaCha20 seek(key, 32);
    seek.Seek(3);
    seek.Keystream(a.data(), 64);
    EXPECT_EQ(HexStr(a.data(), 64), HexStr(stream.data() + 192, 64));

    // Word 12 wraps into word 13: block 2^32 - 1 is followed by block 2^32.
    ChaCha20 wrap(key, 32);
    wrap.Seek(0xffffffffull);
    std::vector<unsigned char> two(128);
    wrap.Keystream(two.data(), two.size());
    ChaCha20 direct(key, 32);
    direct.Seek(0x100000000ull);
    direct.Keystream(a.data(), 64);
    EXPECT_EQ(HexStr(two.data() + 64, 64), HexStr(a.data(), 64));

    // Zero bytes change nothing.
    ChaCha20 none(key, 32);
    none.Keystream(nullptr, 0);
    none.Crypt(nullptr, nullptr, 0);
    none.Keystream(a.data(), 64);
    EXPECT_EQ(HexStr(a.data(), 64), HexStr(stream.data(), 64));
}

TEST(ChaCha20, ShortKeyRepeatsTheKeyWithItsOwnConstant)
{
    // The 16-byte form differs from a doubled 32-byte key only in the
    // constant words, so the streams differ...
    unsigned char key16[16], key32[32];
    for (int i = 0; i < 16; ++i) key16[i] = key32[i] = key32[i + 16] = static_cast<unsigned char>(0xA0 + i);
    unsigned char s16[64], s32[64];
    ChaCha20(key16, 16).Keystream(s16, 64);
    ChaCha20(key32, 32).Keystream(s32, 64);
    EXPECT_NE(HexStr(s16, 64), HexStr(s32, 64));
    // ...and any key length other than 32 is the 16-byte form.
    unsigned char other[64];
    ChaCha20(key32, 20).Keystream(other, 64);
    EXPECT_EQ(HexStr(other, 64), HexStr(s16, 64));
}
