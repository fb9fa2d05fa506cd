#include <random.h>

#include <crypto/common.h>
#include <crypto/sha512.h>
#include <logging.h>
#include <randomenv.h>
#include <test/log_capture.h>
#include <uint256.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <cpuid.h>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// How many of the next getrandom calls the interposed syscall() below fails
// with EINTR, as a signal arriving during the call would.
std::atomic<int> g_getrandom_interrupts{0};
}  // namespace

// The test binary's own syscall(): the generator's getrandom call reaches it
// first. It forwards everything else (the C++ runtime's futex calls
// included) unchanged. The six argument words are read as the C library's
// syscall() reads them; the sanitizer would misread that as an overflow.
extern "C" __attribute__((no_sanitize("address"))) long syscall(long number, ...) noexcept
{
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& arg : a) arg = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_getrandom && g_getrandom_interrupts.load() > 0) {
        --g_getrandom_interrupts;
        errno = EINTR;
        return -1;
    }
    using Syscall = long (*)(long, ...);
    static const Syscall real = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

std::vector<unsigned char> FromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The keystream of the all-zero ChaCha20 key at block `counter`, from the
// published RFC 8439 vectors (Appendix A.1 #1 and #2).
std::vector<unsigned char> ZeroKeyBlock(uint64_t counter)
{
    const char* root = std::getenv("QRV_SOURCE_DIR");
    std::ifstream f(std::string(root ? root : ".") + "/src/test/data/chacha20.json");
    std::stringstream ss;
    ss << f.rdbuf();
    UniValue json;
    if (!json.read(ss.str())) return {};
    const UniValue& vectors = json["vectors"];
    for (size_t i = 0; i < vectors.size(); ++i) {
        const UniValue& v = vectors[i];
        if (v["kind"].get_str() == "block" && v["key_hex"].get_str() == std::string(64, '0') &&
            v["iv64_hex"].get_str() == std::string(16, '0') && v["counter64"].get_int64() == int64_t(counter)) {
            return FromHex(v["keystream_hex"].get_str());
        }
    }
    return {};
}

TEST(FastRandomContextTest, DeterministicStreamIsTheZeroKeyKeystream)
{
    const std::vector<unsigned char> block0 = ZeroKeyBlock(0), block1 = ZeroKeyBlock(1);
    ASSERT_EQ(block0.size(), 64u);
    ASSERT_EQ(block1.size(), 64u);
    ASSERT_EQ(block0[0], 0x76);  // 76b8e0ad...

    {
        FastRandomContext ctx(true);
        std::vector<unsigned char> both = block0;
        both.insert(both.end(), block1.begin(), block1.end());
        EXPECT_EQ(ctx.randbytes(128), both);
    }
    {
        FastRandomContext ctx(true);
        // The first 8 keystream bytes read little-endian (python3:
        // struct.unpack('<Q', bytes.fromhex('76b8e0ada0f13d90'))).
        EXPECT_EQ(ctx.rand64(), 0x903df1a0ade0b876u);
        EXPECT_EQ(ctx.rand64(), ReadLE64(block0.data() + 8));
        // The next 32 buffered bytes, then a fresh block.
        uint256 r = ctx.rand256();
        EXPECT_TRUE(std::equal(r.begin(), r.end(), block0.begin() + 16));
        EXPECT_EQ(ctx.rand64(), ReadLE64(block0.data() + 48));
        EXPECT_EQ(ctx.rand64(), ReadLE64(block0.data() + 56));
        EXPECT_EQ(ctx.rand64(), ReadLE64(block1.data()));
    }
    {
        // Small draws come from one 64-bit value, low bits first.
        FastRandomContext ctx(true);
        const uint64_t first = ReadLE64(block0.data());
        EXPECT_EQ(ctx.randbits(0), 0u);
        EXPECT_EQ(ctx.randbits(32), first & 0xffffffff);
        EXPECT_EQ(ctx.randbits(16), (first >> 32) & 0xffff);
        EXPECT_EQ(ctx.randbits(17), ReadLE64(block0.data() + 8) & 0x1ffff);  // refill drops the 16 left
        EXPECT_EQ(ctx.randbits(64), ReadLE64(block0.data() + 16));
        EXPECT_EQ(ctx.randbits(40), ReadLE64(block0.data() + 24) >> 24);
    }
    {
        // A context keyed with a zero seed is the same stream.
        FastRandomContext ctx(uint256{});
        EXPECT_EQ(ctx.rand64(), 0x903df1a0ade0b876u);
    }
}

TEST(FastRandomContextTest, OrdinaryContextsDiffer)
{
    FastRandomContext a, b;
    EXPECT_NE(a.randbytes(32), b.randbytes(32));
    EXPECT_NE(a.rand256(), b.rand256());
    EXPECT_TRUE(a.randbytes(0).empty());
    FastRandomContext zero(true);
    EXPECT_NE(a.rand64(), zero.rand64());
}

TEST(FastRandomContextTest, MoveAssignmentContinuesTheStream)
{
    FastRandomContext reference(true), source(true);
    for (int i = 0; i < 3; ++i) {
        reference.rand64();
        source.rand64();
    }
    reference.randbits(5);
    source.randbits(5);
    FastRandomContext target(false);
    target = std::move(source);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(target.randbits(7), reference.randbits(7));
        ASSERT_EQ(target.rand64(), reference.rand64());
    }
    // The moved-from context keys itself afresh: not the zero-key stream.
    FastRandomContext zero(true);
    EXPECT_NE(source.rand64(), zero.rand64());
}

TEST(FastRandomContextTest, RangesAndBits)
{
    FastRandomContext ctx;
    for (int bits = 0; bits <= 64; ++bits) {
        for (int i = 0; i < 50; ++i) {
            const uint64_t v = ctx.randbits(bits);
            if (bits < 64) {
                ASSERT_LT(v, uint64_t{1} << bits) << bits;
            }
        }
    }
    for (uint64_t range : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{7}, uint64_t{8}, uint64_t{1000},
                           (uint64_t{1} << 32) + 1, ~uint64_t{0}}) {
        for (int i = 0; i < 200; ++i) ASSERT_LT(ctx.randrange(range), range) << range;
    }
    // A range of one draws nothing: the stream is where it was.
    FastRandomContext a(true), b(true);
    EXPECT_EQ(a.randrange(1), 0u);
    EXPECT_EQ(a.rand64(), b.rand64());
    // Every value of a small range shows up (each missing has chance 0.9^2000).
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(ctx.randrange(10));
    EXPECT_EQ(seen.size(), 10u);
}

TEST(FastRandomContextTest, WorksWithStandardAlgorithms)
{
    FastRandomContext ctx;
    std::vector<int> v(100);
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), ctx);
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(sorted[i], i);
    std::uniform_int_distribution<int> dist(5, 9);
    for (int i = 0; i < 100; ++i) {
        int x = dist(ctx);
        ASSERT_GE(x, 5);
        ASSERT_LE(x, 9);
    }
}

TEST(GetRandTest, Ranges)
{
    EXPECT_EQ(GetRand(0), 0u);  // no randomness wanted: no crash
    EXPECT_EQ(GetRand(1), 0u);
    EXPECT_EQ(GetRandInt(0), 0);
    EXPECT_EQ(GetRandMillis(std::chrono::milliseconds{0}).count(), 0);
    EXPECT_EQ(GetRandMicros(std::chrono::microseconds{1}).count(), 0);
    for (int i = 0; i < 100; ++i) {
        EXPECT_LT(GetRand(3), 3u);
        EXPECT_LT(GetRandInt(7), 7);
        EXPECT_GE(GetRandInt(7), 0);
        EXPECT_LT(GetRandMillis(std::chrono::milliseconds{250}).count(), 250);
    }
    std::set<uint64_t> seen;
    for (int i = 0; i < 500; ++i) seen.insert(GetRand(4));
    EXPECT_EQ(seen.size(), 4u);
}

TEST(ShuffleTest, PermutesUniformlyAndSmallRangesDrawNothing)
{
    {
        FastRandomContext a(true), b(true);
        std::vector<int> empty, one{7};
        Shuffle(empty.begin(), empty.end(), a);
        Shuffle(one.begin(), one.end(), a);
        EXPECT_EQ(one, std::vector<int>{7});
        EXPECT_EQ(a.rand64(), b.rand64());
    }
    {
        // All six orders of three elements occur, roughly equally often.
        FastRandomContext ctx;
        std::map<std::vector<int>, int> counts;
        for (int i = 0; i < 6000; ++i) {
            std::vector<int> v{0, 1, 2};
            Shuffle(v.begin(), v.end(), ctx);
            ++counts[v];
        }
        ASSERT_EQ(counts.size(), 6u);
        for (const auto& [order, n] : counts) {
            EXPECT_GT(n, 800);  // mean 1000, sd about 29
            EXPECT_LT(n, 1200);
        }
    }
    {
        // Element types with their own swap, e.g. strings.
        FastRandomContext ctx;
        std::vector<std::string> seeds{"a.example", "b.example", "c.example", "d.example"};
        Shuffle(seeds.begin(), seeds.end(), ctx);
        std::sort(seeds.begin(), seeds.end());
        EXPECT_EQ(seeds, (std::vector<std::string>{"a.example", "b.example", "c.example", "d.example"}));
    }
}

TEST(ByteVectorHashTest, SaltedPerObject)
{
    ByteVectorHash h1, h2;
    const std::vector<unsigned char> a{1, 2, 3}, a2{1, 2, 3}, b{1, 2, 4};
    EXPECT_EQ(h1(a), h1(a2));
    EXPECT_NE(h1(a), h1(b));
    EXPECT_NE(h1(a), h2(a));
}

TEST(RandomTest, GeneratorOutputs)
{
    unsigned char a[32] = {}, b[32] = {};
    GetRandBytes(a, 32);
    GetRandBytes(b, 32);
    EXPECT_FALSE(std::equal(a, a + 32, b));
    GetRandBytes(nullptr, 0);  // only stirs the pool
    GetStrongRandBytes(a, 32);
    EXPECT_FALSE(std::equal(a, a + 32, b));
    EXPECT_NE(GetRandHash(), GetRandHash());
    RandAddEvent(0x12345678);
    unsigned char short_out[5] = {};
    GetStrongRandBytes(short_out, 5);
    unsigned char os[NUM_OS_RANDOM_BYTES] = {}, os2[NUM_OS_RANDOM_BYTES] = {};
    GetOSRand(os);
    GetOSRand(os2);
    EXPECT_FALSE(std::equal(os, os + NUM_OS_RANDOM_BYTES, os2));
    EXPECT_TRUE(Random_SanityCheck());
}

// Asking for more than one extraction's worth would hand out the pool state:
// the process ends instead, in every build.
TEST(RandomDeathTest, OversizedOrNullRequestsEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsigned char buf[64];
    EXPECT_DEATH(GetRandBytes(buf, 33), "num >= 0 && num <= 32");
    EXPECT_DEATH(GetRandBytes(buf, -1), "num >= 0 && num <= 32");
    EXPECT_DEATH(GetStrongRandBytes(nullptr, 1), "out != nullptr");
}

// A getrandom call interrupted by a signal is asked again, not taken as a
// broken source (which ends the process).
TEST(RandomDeathTest, InterruptedGetrandomIsRetried)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsigned char buf[NUM_OS_RANDOM_BYTES] = {};
            g_getrandom_interrupts = 3;
            GetOSRand(buf);
            const bool filled = std::any_of(std::begin(buf), std::end(buf), [](unsigned char b) { return b != 0; });
            std::exit(g_getrandom_interrupts.load() == 0 && filled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GetRandTest, NegativeDurationBoundsGiveZero)
{
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(GetRandMicros(std::chrono::microseconds{-1}).count(), 0);
        EXPECT_EQ(GetRandMillis(std::chrono::milliseconds{-1000}).count(), 0);
        EXPECT_EQ(GetRandomDuration<std::chrono::seconds>(std::chrono::seconds{std::numeric_limits<int64_t>::min()}).count(), 0);
    }
    const auto drawn = GetRandMillis(std::chrono::milliseconds{5});
    EXPECT_GE(drawn.count(), 0);
    EXPECT_LT(drawn.count(), 5);
}

// A context's buffered output is someone's random choice: it does not outlive
// the context. The context is built in raw storage so the bytes can be
// inspected after its destructor ran.
TEST(FastRandomContextTest, DestructorWipesBufferedOutput)
{
    // What the zero-key context buffers on its first draw: the first 64
    // keystream bytes, 8 of them moved into the bit buffer.
    const std::vector<unsigned char> buffered = FastRandomContext(true).randbytes(64);
    alignas(FastRandomContext) unsigned char storage[sizeof(FastRandomContext)];
    auto* ctx = new (storage) FastRandomContext(true);
    ctx->randbool();
    // The byte buffer's eight words, and the bit buffer: the first word less
    // the bit just drawn.
    std::vector<std::vector<unsigned char>> patterns;
    for (size_t from = 0; from < buffered.size(); from += 8) {
        patterns.emplace_back(buffered.begin() + from, buffered.begin() + from + 8);
    }
    const uint64_t bits = ReadLE64(buffered.data()) >> 1;
    patterns.emplace_back(8);
    std::memcpy(patterns.back().data(), &bits, 8);
    auto holds_part_of_output = [&] {
        for (size_t at = 0; at + 8 <= sizeof(storage); ++at) {
            for (const auto& p : patterns) {
                if (std::equal(p.begin(), p.end(), storage + at)) return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(holds_part_of_output());  // the search finds what is there
    ctx->~FastRandomContext();
    EXPECT_FALSE(holds_part_of_output());
}

TEST(RandomTest, PeriodicReseedLogsTheEnvironmentFed)
{
    GetRandBytes(nullptr, 0);  // start-up seeding done before capturing
    LogCapture log;
    LogInstance().EnableCategory(BCLog::RAND);
    RandAddPeriodic();
    LogInstance().DisableCategory(BCLog::RAND);
    RandAddPeriodic();  // category off: nothing
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    unsigned long long n = 0;
    ASSERT_EQ(sscanf(lines[0].c_str(), "Feeding %llu bytes of dynamic environment data into RNG\n", &n), 1);
    EXPECT_GT(n, 100u);
}

TEST(RandomEnvTest, SourcesAddBytes)
{
    // Two readings of the changing environment differ (clocks, addresses).
    unsigned char d1[CSHA512::OUTPUT_SIZE], d2[CSHA512::OUTPUT_SIZE];
    CSHA512 h1, h2;
    RandAddDynamicEnv(h1);
    RandAddDynamicEnv(h2);
    EXPECT_GT(h1.Size(), 100u);
    h1.Finalize(d1);
    h2.Finalize(d2);
    EXPECT_FALSE(std::equal(d1, d1 + sizeof(d1), d2));

    // The static part holds at least the build facts, CPUID records and the
    // process ids; it is bounded by the per-file cap.
    CSHA512 s;
    RandAddStaticEnv(s);
    EXPECT_GT(s.Size(), 200u);
    EXPECT_LT(s.Size(), 20u * 1048576u);
}

TEST(RandomTest, InitReportsTheProcessorSources)
{
    unsigned int eax, ebx, ecx, edx;
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    const bool rdrand = ecx & 0x40000000;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool rdseed = ebx & 0x40000;
    std::vector<std::string> expected;
    if (rdseed) expected.push_back("Using RdSeed as additional entropy source\n");
    if (rdrand) expected.push_back("Using RdRand as an additional entropy source\n");

    LogCapture log;
    RandomInit();
    EXPECT_EQ(log.Lines(), expected);
}

} // namespace
