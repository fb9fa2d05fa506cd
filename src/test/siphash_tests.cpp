// SipHash-2-4: the reference vectors, and the fast 256-bit paths and word
// writes against the streaming hasher.

#include <crypto/common.h>
#include <crypto/siphash.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace crypto_test;

namespace {

uint256 BlobFrom(const std::vector<unsigned char>& bytes)
{
    uint256 v;
    std::memcpy(v.begin(), bytes.data(), 32);
    return v;
}

}  // namespace

TEST(SipHash, ReferenceVectors)
{
    const UniValue v = ReadVectors("siphash.json");
    const auto key = ParseHex(v["key_hex"].get_str());
    const uint64_t k0 = ReadLE64(key.data()), k1 = ReadLE64(key.data() + 8);
    const UniValue& cases = v["sip64"];
    ASSERT_EQ(cases.size(), 64u);
    for (size_t n = 0; n < cases.size(); ++n) {
        const auto msg = ParseHex(cases[n]["message_hex"].get_str());
        const uint64_t expected = ReadBE64(ParseHex(cases[n]["out_u64_hex"].get_str()).data());
        CSipHasher h(k0, k1);
        h.Write(msg.data(), msg.size());
        EXPECT_EQ(h.Finalize(), expected) << "length " << n;

        // The same bytes one at a time, finalizing on the way (Finalize must
        // not disturb the state).
        CSipHasher step(k0, k1);
        for (unsigned char b : msg) {
            step.Finalize();
            step.Write(&b, 1);
        }
        EXPECT_EQ(step.Finalize(), expected) << "byte-wise, length " << n;
    }
}

TEST(SipHash, WordWritesAndFastPathsMatchByteWrites)
{
    std::mt19937_64 rng(11);
    for (int round = 0; round < 20; ++round) {
        const uint64_t k0 = rng(), k1 = rng();
        const auto bytes = RandomBytes(rng, 36);
        const uint256 val = BlobFrom(bytes);
        const uint32_t extra = ReadLE32(bytes.data() + 32);

        EXPECT_EQ(SipHashUint256(k0, k1, val), CSipHasher(k0, k1).Write(bytes.data(), 32).Finalize());
        EXPECT_EQ(SipHashUint256Extra(k0, k1, val, extra), CSipHasher(k0, k1).Write(bytes.data(), 36).Finalize());

        CSipHasher words(k0, k1);
        for (int i = 0; i < 4; ++i) words.Write(ReadLE64(bytes.data() + 8 * i));
        words.Write(bytes.data() + 32, 4);
        EXPECT_EQ(words.Finalize(), CSipHasher(k0, k1).Write(bytes.data(), 36).Finalize());
    }
}

TEST(SipHash, LengthEntersModulo256)
{
    // 256 bytes leave the same length byte as no bytes, yet the words differ,
    // so the hashes must differ from each other and from 255 or 257 bytes.
    std::vector<unsigned char> data(257, 0x33);
    const uint64_t h0 = CSipHasher(1, 2).Finalize();
    const uint64_t h255 = CSipHasher(1, 2).Write(data.data(), 255).Finalize();
    const uint64_t h256 = CSipHasher(1, 2).Write(data.data(), 256).Finalize();
    const uint64_t h257 = CSipHasher(1, 2).Write(data.data(), 257).Finalize();
    EXPECT_NE(h0, h256);
    EXPECT_NE(h255, h256);
    EXPECT_NE(h256, h257);
}

TEST(SipHashDeathTest, WordWriteOffABoundaryIsACallerError)
{
    const unsigned char b = 1;
    EXPECT_DEATH(CSipHasher(1, 2).Write(&b, 1).Write(uint64_t{5}), "count % 8 == 0");
}
