// SHA-256: published digests, streaming edge cases, every processor-specific
// routine this machine runs against the portable one, and the routine choice
// as a function of the CPUID/XCR0 bits.

#include <crypto/sha256.h>
#include <crypto/sha256_internal.h>
#include <test/crypto_test_helpers.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#if defined(QRV_SHA256_X86)
#include <cpuid.h>
#endif

using namespace crypto_test;
using sha256_internal::Implementation;

namespace {

// Hashes with whichever routine is selected at the moment of the call. MatchesPortableRoutines
// relies on this: it calls the function once under the portable routine and again under the one
// being tested.
std::vector<unsigned char> Sha256(const std::vector<unsigned char>& m)
{
    std::vector<unsigned char> out(CSHA256::OUTPUT_SIZE);
    CSHA256().Write(m.data(), m.size()).Finalize(out.data());
    return out;
}

/** The double hash of one 64-byte input, through the streaming hasher. */
std::vector<unsigned char> Sha256d(const unsigned char* in64)
{
    unsigned char first[32];
    std::vector<unsigned char> out(32);
    CSHA256().Write(in64, 64).Finalize(first);
    CSHA256().Write(first, 32).Finalize(out.data());
    return out;
}

/** OpenSSL's SHA-256: an independent implementation on the machine. */
std::vector<unsigned char> OpensslSha256(const std::vector<unsigned char>& m)
{
    std::vector<unsigned char> out(32);
    unsigned int len = 0;
    EVP_Digest(m.data(), m.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

#if defined(QRV_SHA256_X86)
/** Whether the processor has the SHA extensions (CPUID leaf 7, EBX bit 29):
 *  asked directly, since not every compiler's __builtin_cpu_supports knows
 *  the feature. */
bool HasShaExtensions()
{
    unsigned int eax, ebx, ecx, edx;
    // __get_cpuid_count returns 0 when the processor has no leaf 7, and the registers are then not
    // filled in, so the bit is read only after the call has succeeded.
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && ((ebx >> 29) & 1);
}
#endif

// Tells whether a routine can be run here without hitting an illegal instruction. On builds
// without the x86 routines only STANDARD is accepted.
bool MachineRuns(Implementation impl)
{
    switch (impl) {
    case Implementation::STANDARD: return true;
#if defined(QRV_SHA256_X86)
    // SSE4.1 is required next to the SHA extensions, the same condition that the table in
    // ChoiceFollowsCpuidBits expects of the automatic choice.
    case Implementation::SHANI: return __builtin_cpu_supports("sse4.1") && HasShaExtensions();
    case Implementation::SSE4: return __builtin_cpu_supports("sse4.1");
    case Implementation::SSE4_AVX2: return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("avx2");
#else
    default: return false;
#endif
    }
    return false;
}

/** Restores the start-up selection when a test that switches routines ends. */
class Sha256RoutineTest : public ::testing::TestWithParam<Implementation>
{
protected:
    // gtest calls this also after a skipped or failed body. The selection belongs to the whole
    // process, so without this step later tests would run on whatever routine was selected last.
    void TearDown() override { SHA256AutoDetect(); }
};

}  // namespace

TEST(Sha256, PublishedDigests)
{
    const UniValue v = ReadVectors("hashes.json");
    const UniValue& cases = v["sha256"];
    // A vector file with few or no cases must fail here; otherwise the loop would run zero times
    // and the test would pass without checking anything.
    ASSERT_GE(cases.size(), 5u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const UniValue& c = cases[i];
        SCOPED_TRACE(c["name"].get_str());
        const auto msg = ParseHex(c["message_hex"].get_str());
        const int64_t repeat = c["repeat"].get_int64();
        CSHA256 h;
        // The file stores a long message as a short piece and a count, and the piece is written
        // that many times, which also exercises many writes into one hasher.
        for (int64_t r = 0; r < repeat; ++r) h.Write(msg.data(), msg.size());
        unsigned char out[32];
        h.Finalize(out);
        EXPECT_EQ(HexStr(out, 32), c["digest_hex"].get_str());
    }
}

TEST(Sha256, PiecewiseWritesEqualOneWrite)
{
    // Lengths around the block and padding boundaries: 55 bytes leave room
    // for the length in the same block, 56 need an extra block.
    std::mt19937_64 rng(1);
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    const auto data = RandomBytes(rng, 300);
    // 119 and 120 repeat the 55/56 boundary one block later: 64 + 55 still leaves room for the
    // length, 64 + 56 does not.
    const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 300};
    const size_t pieces[] = {1, 7, 55, 56, 63, 64, 65};
    for (size_t len : lengths) {
        const std::vector<unsigned char> msg(data.begin(), data.begin() + len);
        const auto expected = OpensslSha256(msg);
        EXPECT_EQ(HexStr(Sha256(msg)), HexStr(expected)) << "len " << len;
        for (size_t piece : pieces) {
            CSHA256 h;
            for (size_t pos = 0; pos < len; pos += piece) {
                // The last piece is cut to what remains: length 129 in pieces of 55 is written as
                // 55, 55 and 19 bytes.
                h.Write(msg.data() + pos, std::min(piece, len - pos));
                // An empty write with a null pointer must change nothing, wherever the buffer
                // stands between two blocks.
                h.Write(nullptr, 0);
            }
            unsigned char out[32];
            h.Finalize(out);
            EXPECT_EQ(HexStr(out, 32), HexStr(expected)) << "len " << len << " piece " << piece;
        }
    }
}

TEST(Sha256, ResetAndCopiedMidstate)
{
    // The prefix is 64 bytes, one full block, so the copy below is taken right at a block boundary
    // with no bytes waiting in the buffer.
    const std::string prefix = "salt-salt-salt-salt-salt-salt-salt-salt-salt-salt-salt-salt-salt";
    const std::string msg = "message";
    CSHA256 h;
    // These nine bytes stay in the buffer, so Reset() has to clear the buffered data and the byte
    // count as well as the state. If anything were left over, both digests below would differ from
    // OpenSSL's.
    h.Write(reinterpret_cast<const unsigned char*>("discarded"), 9);
    h.Reset();
    h.Write(reinterpret_cast<const unsigned char*>(prefix.data()), prefix.size());
    CSHA256 copy = h;  // the midstate after the prefix
    unsigned char a[32], b[32];
    h.Write(reinterpret_cast<const unsigned char*>(msg.data()), msg.size()).Finalize(a);
    // Runs after h has been written to and finalized, so it also shows that the copy shares no
    // state with the original.
    copy.Write(reinterpret_cast<const unsigned char*>(msg.data()), msg.size()).Finalize(b);
    const std::string whole = prefix + msg;
    const auto expected = OpensslSha256(std::vector<unsigned char>(whole.begin(), whole.end()));
    EXPECT_EQ(HexStr(a, 32), HexStr(expected));
    EXPECT_EQ(HexStr(b, 32), HexStr(expected));
}

TEST(Sha256, ChoiceFollowsCpuidBits)
{
    // Bits of CPUID leaf 1 in ECX on this line and of leaf 7 in EBX on the next. The XCR0 mask 6
    // is bit 1 (SSE state) plus bit 2 (AVX state), which the operating system sets when it saves
    // those registers.
    constexpr uint32_t SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;
    constexpr uint32_t AVX2 = 1u << 5, SHANI = 1u << 29;
    constexpr uint64_t XCR0_SSE_AVX = 6;
    struct Case {
        const char* name;
        sha256_internal::CpuidBits bits;
        const char* expected;
    };
    // The bits are made up, so each combination can be checked on any machine. AVX2 needs all of
    // its conditions at once: the feature bit, AVX, OSXSAVE and both XCR0 bits; the last rows each
    // take one away and fall back to the 4-way set. SHA-NI does not depend on the AVX state.
    const Case cases[] = {
        {"nothing", {0, 0, 0}, "standard"},
        {"no SSE4.1 hides leaf 7", {OSXSAVE | AVX, AVX2 | SHANI, XCR0_SSE_AVX}, "standard"},
        {"SSE4.1 only", {SSE41, 0, 0}, "sse4(1way),sse41(4way)"},
        {"SHA-NI wins over AVX2", {SSE41 | OSXSAVE | AVX, AVX2 | SHANI, XCR0_SSE_AVX}, "shani(1way,2way)"},
        {"SHA-NI without AVX", {SSE41, SHANI, 0}, "shani(1way,2way)"},
        {"AVX2 enabled", {SSE41 | OSXSAVE | AVX, AVX2, XCR0_SSE_AVX}, "sse4(1way),sse41(4way),avx2(8way)"},
        {"AVX state not saved (bit 2)", {SSE41 | OSXSAVE | AVX, AVX2, 2}, "sse4(1way),sse41(4way)"},
        {"AVX state not saved (bit 1)", {SSE41 | OSXSAVE | AVX, AVX2, 4}, "sse4(1way),sse41(4way)"},
        {"no OSXSAVE", {SSE41 | AVX, AVX2, XCR0_SSE_AVX}, "sse4(1way),sse41(4way)"},
        {"no AVX flag", {SSE41 | OSXSAVE, AVX2, XCR0_SSE_AVX}, "sse4(1way),sse41(4way)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_internal::Describe(sha256_internal::Choose(c.bits)), c.expected) << c.name;
    }
}

TEST(Sha256, AutoDetectNamesAKnownRoutineSet)
{
    const std::string desc = SHA256AutoDetect();
    // Which of the four comes back depends on the machine, so the test can only require that it is
    // one of them.
    EXPECT_TRUE(desc == "standard" || desc == "shani(1way,2way)" || desc == "sse4(1way),sse41(4way)" ||
                desc == "sse4(1way),sse41(4way),avx2(8way)")
        << desc;
    EXPECT_TRUE(sha256_internal::SelfTest());
}

TEST_P(Sha256RoutineTest, MatchesPortableRoutines)
{
    const Implementation impl = GetParam();
    // GTEST_SKIP returns from the test body, so an unsupported routine is never selected.
    if (!MachineRuns(impl)) GTEST_SKIP() << "processor lacks " << sha256_internal::Describe(impl);

    std::mt19937_64 rng(static_cast<uint64_t>(impl) + 7);
    // Expected values from the portable routines.
    sha256_internal::Select(Implementation::STANDARD);
    std::vector<std::vector<unsigned char>> msgs, digests;
    // 63, 64 and 65 lie around one block, while 4097 is 64 blocks and one byte, so that many
    // blocks are handed over in one write.
    for (size_t len : {0, 1, 63, 64, 65, 200, 1000, 4097}) {
        msgs.push_back(RandomBytes(rng, len));
        digests.push_back(Sha256(msgs.back()));
    }
    // 33 is four rounds of eight plus one, so the widest routine runs several times and each
    // remainder after it occurs.
    const size_t max_blocks = 33;
    // One spare byte in front, so the inputs start at an odd address.
    const auto input = RandomBytes(rng, 64 * max_blocks + 1);
    std::vector<std::vector<unsigned char>> d64;
    for (size_t i = 0; i < max_blocks; ++i) d64.push_back(Sha256d(input.data() + 1 + 64 * i));

    // Select() returns the description of what is now in use; comparing it shows that the
    // requested routine was really installed. From here on Sha256() and SHA256D64() run on it.
    EXPECT_EQ(sha256_internal::Select(impl), sha256_internal::Describe(impl));
    EXPECT_TRUE(sha256_internal::SelfTest());
    for (size_t i = 0; i < msgs.size(); ++i) {
        EXPECT_EQ(HexStr(Sha256(msgs[i])), HexStr(digests[i])) << "length " << msgs[i].size();
    }
    // Every count from 0 up, so each routine width and every remainder runs,
    // both into a separate buffer and in place.
    for (size_t blocks = 0; blocks <= max_blocks; ++blocks) {
        // One byte more than the digests need, preset to 0xAA, guards the end of the output.
        std::vector<unsigned char> out(32 * blocks + 1, 0xAA);
        SHA256D64(out.data(), input.data() + 1, blocks);
        std::vector<unsigned char> inplace(input.begin(), input.begin() + 1 + 64 * blocks);
        // Digest i goes to offset 32 * i and input i starts at 64 * i, so the output overlaps
        // inputs: digest 1 lands in the second half of input 0. A routine must have read an input
        // before it writes over it.
        SHA256D64(inplace.data() + 1, inplace.data() + 1, blocks);
        for (size_t i = 0; i < blocks; ++i) {
            EXPECT_EQ(HexStr(out.data() + 32 * i, 32), HexStr(d64[i])) << blocks << " inputs, #" << i;
            EXPECT_EQ(HexStr(inplace.data() + 1 + 32 * i, 32), HexStr(d64[i])) << "in place, " << blocks;
        }
        // For 0 inputs this is the first byte, so the check then shows that nothing was written at
        // all.
        EXPECT_EQ(out[32 * blocks], 0xAA) << "wrote past the output of " << blocks << " inputs";
    }
}

INSTANTIATE_TEST_SUITE_P(AllRoutines, Sha256RoutineTest,
                         ::testing::Values(Implementation::STANDARD, Implementation::SHANI, Implementation::SSE4,
                                           Implementation::SSE4_AVX2),
                         [](const ::testing::TestParamInfo<Implementation>& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so the texts of Describe(), which contain brackets and commas,
                             // cannot serve here.
                             switch (info.param) {
                             case Implementation::STANDARD: return std::string("standard");
                             case Implementation::SHANI: return std::string("shani");
                             case Implementation::SSE4: return std::string("sse4");
                             case Implementation::SSE4_AVX2: return std::string("avx2");
                             }
                             return std::string("unknown");
                         });
