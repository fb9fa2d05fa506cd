// The scrypt proof-of-work hash and its PBKDF2: the three genesis headers,
// agreement with OpenSSL's general scrypt, scratchpad alignment, bounds and
// table layout, concurrent hashing, and the PBKDF2 output-length and
// iteration rules.

#include <crypto/common.h>
#include <crypto/scrypt.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace crypto_test;

namespace {

std::string Reversed(const unsigned char* p, size_t n)
{
    std::vector<unsigned char> v(p, p + n);
    std::reverse(v.begin(), v.end());
    return HexStr(v);
}

/** The 80-byte header of a genesis block: version 1, null parent, the shared merkle root. */
std::vector<unsigned char> GenesisHeader(uint32_t nonce, uint32_t bits)
{
    std::vector<unsigned char> h(80, 0);
    WriteLE32(h.data(), 1);
    auto root = ParseHex("64bd4674c8a837508990713e2b009bdee93b97bc64ceaf5b01cf68c8295044ac");
    std::reverse(root.begin(), root.end());  // shown in reversed byte order
    std::copy(root.begin(), root.end(), h.begin() + 36);
    WriteLE32(h.data() + 68, 1668155688);
    WriteLE32(h.data() + 72, bits);
    WriteLE32(h.data() + 76, nonce);
    return h;
}

std::vector<unsigned char> OpensslScrypt(const std::vector<unsigned char>& header)
{
    std::vector<unsigned char> out(32);
    EXPECT_EQ(EVP_PBE_scrypt(reinterpret_cast<const char*>(header.data()), header.size(), header.data(),
                             header.size(), 1024, 1, 1, 0, out.data(), out.size()),
              1);
    return out;
}

}  // namespace

TEST(Scrypt, GenesisProofOfWork)
{
    struct Case {
        const char* network;
        uint32_t nonce;
        uint32_t bits;
        const char* pow_hash;
    };
    const Case cases[] = {
        {"main", 2084885055, 0x1e0ffff0, "00000b9f0817698717ac2e74dbba1927b8d20e502992b3127fd0699e628414f2"},
        {"test", 1967241, 0x1e0ffff0, "00000b0cbd48611e2a681b8c9395fce0eebba857c6e90c903d3c8b87cf952fdc"},
        {"regtest", 2446, 0x207fffff, "73f9d8d2816275a689cdf7e56054e50a4709824336291a9daa7e31aeebfefd39"},
    };
    for (const Case& c : cases) {
        const auto header = GenesisHeader(c.nonce, c.bits);
        unsigned char out[32];
        scrypt_1024_1_1_256(header.data(), out);
        EXPECT_EQ(Reversed(out, 32), c.pow_hash) << c.network;
    }
}

TEST(Scrypt, EqualsGeneralScrypt)
{
    // The all-zero header's value was computed with python3
    // hashlib.scrypt(h, salt=h, n=1024, r=1, p=1, dklen=32).
    const std::vector<unsigned char> zero(80, 0);
    unsigned char out[32];
    scrypt_1024_1_1_256(zero.data(), out);
    EXPECT_EQ(HexStr(out, 32), "161d0876f3b93b1048cda1bdeaa7332ee210f7131b42013cb43913a6553a4b69");

    // Random headers, and a one-byte change of the nonce, against OpenSSL.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 4; ++i) {
        auto header = RandomBytes(rng, 80);
        for (int flip = 0; flip < 2; ++flip) {
            header[76] ^= static_cast<unsigned char>(flip);
            scrypt_1024_1_1_256(header.data(), out);
            EXPECT_EQ(HexStr(out, 32), HexStr(OpensslScrypt(header))) << "header " << i << " flip " << flip;
        }
    }
}

TEST(Scrypt, ScratchpadAtAnyAlignmentStaysInBounds)
{
    const auto header = GenesisHeader(2446, 0x207fffff);
    unsigned char expected[32];
    scrypt_1024_1_1_256(header.data(), expected);
    unsigned char first_pass[128];
    PBKDF2_SHA256(header.data(), header.size(), header.data(), header.size(), 1, first_pass, sizeof(first_pass));

    constexpr size_t guard = 64;
    std::vector<unsigned char> area(guard + 64 + SCRYPT_SCRATCHPAD_SIZE + guard);
    const size_t base = (64 - (reinterpret_cast<uintptr_t>(area.data() + guard) & 63)) & 63;
    for (size_t offset = 0; offset < 64; ++offset) {
        std::fill(area.begin(), area.end(), 0x5A);
        unsigned char* pad = area.data() + guard + base + offset;
        unsigned char out[32];
        scrypt_1024_1_1_256_sp_generic(header.data(), out, pad);
        EXPECT_EQ(HexStr(out, 32), HexStr(expected, 32)) << "offset " << offset;
        const bool before_intact = std::all_of(area.data(), pad, [](unsigned char b) { return b == 0x5A; });
        const bool after_intact = std::all_of(pad + SCRYPT_SCRATCHPAD_SIZE, area.data() + area.size(),
                                              [](unsigned char b) { return b == 0x5A; });
        EXPECT_TRUE(before_intact && after_intact) << "wrote outside the scratchpad at offset " << offset;
        // The table starts at the first 64-byte boundary, and its first entry
        // is the first PBKDF2 output as host-order words.
        const unsigned char* table = pad + ((64 - (reinterpret_cast<uintptr_t>(pad) & 63)) & 63);
        uint32_t entry0[32];
        std::memcpy(entry0, table, sizeof(entry0));
        for (int k = 0; k < 32; ++k) ASSERT_EQ(entry0[k], ReadLE32(&first_pass[4 * k])) << "offset " << offset;
    }
}

TEST(Scrypt, ConcurrentCallsAgree)
{
    // Hashes from several threads at once must match the one-thread results:
    // a call keeps no state that another call could see.
    std::mt19937_64 rng(7);
    std::vector<std::vector<unsigned char>> headers;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        headers.push_back(RandomBytes(rng, 80));
        unsigned char out[32];
        scrypt_1024_1_1_256(headers.back().data(), out);
        expected.push_back(HexStr(out, 32));
    }

    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread walks the headers from a different start.
            for (size_t n = 0; n < headers.size(); ++n) {
                const size_t i = (n + 2 * t) % headers.size();
                unsigned char out[32];
                scrypt_1024_1_1_256(headers[i].data(), out);
                got[t].push_back(std::to_string(i) + ":" + HexStr(out, 32));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(got[t].size(), headers.size());
        for (size_t n = 0; n < headers.size(); ++n) {
            const size_t i = (n + 2 * t) % headers.size();
            EXPECT_EQ(got[t][n], std::to_string(i) + ":" + expected[i]) << "thread " << t;
        }
    }
}

TEST(Pbkdf2, OutputLengthsIterationsAndKeySizes)
{
    // Expected values computed with python3 hashlib.pbkdf2_hmac('sha256', ...).
    struct Case {
        std::string passwd, salt;
        uint64_t c;
        size_t dklen;
        const char* expected;
    };
    const Case cases[] = {
        {"passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"password", "NaCl", 3, 45,
         "eb2351e2174cc5081e9bf79fae11a9e17158658a08d4e16ec8983cc271ab79b452abeb282c4cea5cda19edeb54"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> out(c.dklen);
        PBKDF2_SHA256(reinterpret_cast<const unsigned char*>(c.passwd.data()), c.passwd.size(),
                      reinterpret_cast<const unsigned char*>(c.salt.data()), c.salt.size(), c.c, out.data(),
                      out.size());
        EXPECT_EQ(HexStr(out), c.expected) << c.passwd;
    }

    // dkLen 0 writes nothing.
    unsigned char untouched[4] = {1, 2, 3, 4};
    PBKDF2_SHA256(untouched, 4, untouched, 4, 1, untouched, 0);
    EXPECT_EQ(HexStr(untouched, 4), "01020304");

    // Keys on both sides of the 64-byte HMAC block: OpenSSL is the oracle.
    std::mt19937_64 rng(5);
    const auto salt = RandomBytes(rng, 80);
    for (size_t keylen : {0, 63, 64, 65, 80}) {
        const auto key = RandomBytes(rng, keylen);
        std::vector<unsigned char> ours(100), theirs(100);
        PBKDF2_SHA256(key.data(), key.size(), salt.data(), salt.size(), 2, ours.data(), ours.size());
        ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()),
                                    salt.data(), static_cast<int>(salt.size()), 2, EVP_sha256(),
                                    static_cast<int>(theirs.size()), theirs.data()),
                  1);
        EXPECT_EQ(HexStr(ours), HexStr(theirs)) << "key length " << keylen;
    }
}

// Many headers at once (eight at a time in vector lanes where the processor
// has them) give what the one-at-a-time hash gives each, at counts that
// leave no group, a single one or a short last group, and across groups
// whose headers differ in one byte or are equal; the genesis headers among
// them keep their published hashes.
TEST(Scrypt, ManyHeadersAtOnceMatchOneByOne)
{
    std::vector<unsigned char> headers;
    for (uint32_t i = 0; i < 19; ++i) {
        std::vector<unsigned char> h = GenesisHeader(1000 + i, 0x1e0ffff0);
        if (i == 5) h = GenesisHeader(1004, 0x1e0ffff0);  // equal to header 4
        if (i == 9) h[0] ^= 0x80;
        headers.insert(headers.end(), h.begin(), h.end());
    }
    const auto main_genesis = GenesisHeader(2084885055, 0x1e0ffff0);
    std::copy(main_genesis.begin(), main_genesis.end(), headers.begin() + 80 * 11);
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(8), size_t(9), size_t(16), size_t(19)}) {
        SCOPED_TRACE(std::to_string(n) + " headers");
        std::vector<unsigned char> got(32 * n + 1, 0xee);
        scrypt_1024_1_1_256_many(headers.data(), got.data(), n);
        for (size_t i = 0; i < n; ++i) {
            unsigned char want[32];
            scrypt_1024_1_1_256(headers.data() + 80 * i, want);
            EXPECT_EQ(HexStr(std::vector<unsigned char>(got.begin() + 32 * i, got.begin() + 32 * i + 32)),
                      HexStr(std::vector<unsigned char>(want, want + 32)))
                << "header " << i;
        }
        EXPECT_EQ(got[32 * n], 0xee) << "nothing written past the last hash";
        if (n > 11) {
            EXPECT_EQ(Reversed(got.data() + 32 * 11, 32),
                      "00000b9f0817698717ac2e74dbba1927b8d20e502992b3127fd0699e628414f2");
        }
    }
}
