// BLAKE3: the published vectors (hash mode, all 35 lengths, extended output),
// incremental writes across chunk and tree boundaries, and agreement with the
// b3sum program (where it is installed; in CI it must be).

#include <crypto/blake3/blake3.h>
#include <crypto/blake3/blake3_lanes.h>
#include <test/crypto_test_helpers.h>
#include <test/util/ci.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace crypto_test;

namespace {

// Hashes patterned or seeded random data and compares hex digests with a reference. Blake3Hex,
// which makes one update and one finalize, is the baseline: it is itself held against the stored
// vectors and b3sum's output, and the split-write and resumed-hasher tests then compare with it.
// The multi-chunk test goes below the hasher and calls the lane routines directly, comparing their
// raw chunk outputs.
std::vector<unsigned char> VectorInput(size_t len)
{
    std::vector<unsigned char> in(len);
    // The period 251 shares no factor with the 1024-byte chunk, so neighbouring chunks differ:
    // chunk 1 starts at value 1024 % 251 = 20, not 0. Swapped or repeated chunks therefore change
    // the digest.
    for (size_t i = 0; i < len; ++i) in[i] = static_cast<unsigned char>(i % 251);
    return in;
}

// The digest length is only chosen at finalize, so one helper serves both the default 32 bytes and
// the extended output.
std::string Blake3Hex(const std::vector<unsigned char>& in, size_t out_len = BLAKE3_OUT_LEN)
{
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, in.data(), in.size());
    std::vector<unsigned char> out(out_len);
    blake3_hasher_finalize(&h, out.data(), out.size());
    return HexStr(out);
}

}  // namespace

TEST(Blake3, PublishedVectors)
{
    const UniValue v = ReadVectors("blake3.json");
    const UniValue& cases = v["cases"];
    ASSERT_EQ(cases.size(), 35u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const size_t len = static_cast<size_t>(cases[i]["input_len"].get_int64());
        const std::string expected = cases[i]["hash"].get_str();
        const auto in = VectorInput(len);
        EXPECT_EQ(Blake3Hex(in), expected.substr(0, 64)) << "length " << len;
        // Two hex digits make one byte, so half the string's length is the output length to ask
        // for. The default digest checked above is the first 32 bytes of this longer output.
        EXPECT_EQ(Blake3Hex(in, expected.size() / 2), expected) << "extended output, length " << len;
    }
}

TEST(Blake3, IncrementalWritesEqualOneWrite)
{
    // 31 chunks and a bit: the tree merges at every power of two on the way.
    const auto in = VectorInput(31 * 1024 + 100);
    const std::string expected = Blake3Hex(in);
    // The sizes sit on and beside the 64-byte block and the 1024-byte chunk, so writes end just
    // before, at and just after each boundary.
    for (size_t piece : {1, 63, 64, 65, 1023, 1024, 1025, 4096}) {
        blake3_hasher h;
        blake3_hasher_init(&h);
        for (size_t pos = 0; pos < in.size(); pos += piece) {
            // The last write is cut to what remains: with pieces of 4096, seven writes cover 28672
            // of the 31844 bytes and the eighth takes 3172.
            blake3_hasher_update(&h, in.data() + pos, std::min(piece, in.size() - pos));
            // An empty write with a null pointer must leave the state as it was, even between two
            // pieces.
            blake3_hasher_update(&h, nullptr, 0);
        }
        unsigned char out[BLAKE3_OUT_LEN];
        blake3_hasher_finalize(&h, out, sizeof(out));
        EXPECT_EQ(HexStr(out, sizeof(out)), expected) << "piece " << piece;
    }
}

TEST(Blake3, FinalizeLeavesHasherUsable)
{
    const auto in = VectorInput(3000);
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, in.data(), 1000);
    unsigned char first[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, first, sizeof(first));
    EXPECT_EQ(HexStr(first, sizeof(first)), Blake3Hex(std::vector<unsigned char>(in.begin(), in.begin() + 1000)));
    // The first finalize fell inside chunk 0; these 2000 bytes fill that chunk and cross the
    // boundaries at 1024 and 2048, so any state changed by finalizing would show in the second
    // digest.
    blake3_hasher_update(&h, in.data() + 1000, 2000);
    unsigned char second[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, second, sizeof(second));
    EXPECT_EQ(HexStr(second, sizeof(second)), Blake3Hex(in));
}

TEST(Blake3, MultiChunkRoutinesAgree)
{
    // A long single write goes through the widest multi-chunk routine (the
    // published vectors cover it); small writes never do. Every routine this
    // processor runs must give the chunk chaining values of the 4-lane one.
#if defined(__x86_64__) || defined(__amd64__) || defined(__i386__)
    if (!__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "processor lacks SSE4.1";
    const auto in = VectorInput(16 * 1024);
    const uint32_t key[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                             0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    struct Routine {
        const char* name;
        bool runs;
        size_t lanes;
        blake3_internal::HashChunksFn fn;
    };
    // Naming a routine here does not run it. The runs flag must be tested before the call, because
    // an unsupported instruction would kill the whole test process.
    const Routine routines[] = {
        {"avx2", __builtin_cpu_supports("avx2") != 0, 8, blake3_internal::HashChunks8Avx2},
        {"avx512", __builtin_cpu_supports("avx512f") != 0, 16, blake3_internal::HashChunks16Avx512},
    };
    // The second counter makes lanes cross into the counter's high word.
    for (uint64_t counter : {uint64_t{0}, uint64_t{0xFFFFFFF9}}) {
        uint8_t expected[16 * 32];
        for (size_t k = 0; k < 16; k += 4) {
            blake3_internal::HashChunks4Sse41(in.data() + 1024 * k, key, counter + k, 0, expected + 32 * k);
        }
        for (const Routine& r : routines) {
            if (!r.runs) continue;
            uint8_t got[16 * 32];
            // Each call writes 32 bytes per lane, so 8 lanes fill the 512-byte buffer in two calls
            // and 16 lanes in one.
            for (size_t k = 0; k < 16; k += r.lanes) {
                r.fn(in.data() + 1024 * k, key, counter + k, 0, got + 32 * k);
            }
            EXPECT_EQ(HexStr(got, sizeof(got)), HexStr(expected, sizeof(expected)))
                << r.name << ", counter " << counter;
        }
    }
#else
    GTEST_SKIP() << "no multi-chunk routines on this processor";
#endif
}

TEST(Blake3, AgreesWithB3sum)
{
    if (std::system("b3sum --version > /dev/null 2>&1") != 0) QRV_SKIP_OR_FAIL_IN_CI("b3sum is not installed");
    // The fixed seed gives the same inputs on every run, so a failing length can be reproduced.
    std::mt19937_64 rng(42);
    char path[] = "/tmp/qrv_blake3_XXXXXX";
    // mkstemp writes the chosen name over the XXXXXX, which is why path is a writable array. Only
    // the name is needed afterwards, so the descriptor is closed at once.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (size_t len : {0, 1, 1024, 1025, 2048, 5000, 65536, 100003, 1 << 20}) {
        const auto data = RandomBytes(rng, len);
        FILE* f = std::fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        if (!data.empty()) {
            ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        }
        // Closing flushes the buffered bytes to the file; b3sum must not start before this.
        std::fclose(f);
        const std::string cmd = std::string("b3sum --no-names ") + path;
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[128] = {};
        const bool got = std::fgets(line, sizeof(line), p) != nullptr;
        // The pipe is closed before the assertion, which would return from the test and leave it
        // open.
        pclose(p);
        ASSERT_TRUE(got);
        // Keeps the 64 hex digits and drops the newline that fgets leaves in the line.
        EXPECT_EQ(std::string(line).substr(0, 64), Blake3Hex(data)) << "length " << len;
    }
    std::remove(path);
}
