#include <support/cleanse.h>
#include <support/wipefreed.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

TEST(CleanseTest, ZeroesEveryByte)
{
    std::array<unsigned char, 37> buf;
    buf.fill(0xa5);
    memory_cleanse(buf.data(), buf.size());
    for (unsigned char c : buf) EXPECT_EQ(c, 0);
}

#if defined(__x86_64__)
namespace {

constexpr std::size_t ZMM_BYTES = 64;
constexpr std::size_t ZMM_COUNT = 32;

#define QRV_EACH_ZMM(X)                                                                                  \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) \
    X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)
#define QRV_LOAD(n) "vmovdqu64 (%0), %%zmm" #n "\n\t"
#define QRV_STORE(n) "vmovdqu64 %%zmm" #n ", " #n "*64(%0)\n\t"
#define QRV_CLOBBER(n) "xmm" #n,

// Fills every vector register with the 64 bytes at `pattern`, as a copy of a
// secret would leave them.
__attribute__((target("avx512f"), noinline)) void FillVectorRegisters(const unsigned char* pattern)
{
    __asm__ __volatile__(QRV_EACH_ZMM(QRV_LOAD) : : "r"(pattern) : QRV_EACH_ZMM(QRV_CLOBBER) "memory");
}

// Stores every vector register, in order, at `out`.
__attribute__((target("avx512f"), noinline)) void StoreVectorRegisters(unsigned char* out)
{
    __asm__ __volatile__(QRV_EACH_ZMM(QRV_STORE) : : "r"(out) : "memory");
}

#undef QRV_EACH_ZMM
#undef QRV_LOAD
#undef QRV_STORE
#undef QRV_CLOBBER

}  // namespace

TEST(WipeVectorRegistersTest, ZeroesEveryRegisterWhole)
{
    if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "checked on processors with AVX-512 only";
    std::array<unsigned char, ZMM_BYTES> pattern;
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(0xa5 ^ i);
    std::array<unsigned char, ZMM_BYTES * ZMM_COUNT> registers;

    FillVectorRegisters(pattern.data());
    StoreVectorRegisters(registers.data());
    ASSERT_EQ(registers[ZMM_BYTES * ZMM_COUNT - 1], pattern[ZMM_BYTES - 1]) << "the registers were not filled";

    FillVectorRegisters(pattern.data());
    WipeVectorRegisters();
    StoreVectorRegisters(registers.data());
    for (std::size_t i = 0; i < registers.size(); ++i) {
        EXPECT_EQ(registers[i], 0) << "zmm" << i / ZMM_BYTES << " byte " << i % ZMM_BYTES;
    }
}

// A thread's registers are wiped when its outermost WipeFreedBlocks ends,
// not before.
TEST(WipeVectorRegistersTest, WhenTheOutermostWipeFreedBlocksEnds)
{
    if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "checked on processors with AVX-512 only";
    std::array<unsigned char, ZMM_BYTES> pattern;
    pattern.fill(0x5a);
    std::array<unsigned char, ZMM_BYTES * ZMM_COUNT> registers;
    {
        const WipeFreedBlocks outer;
        {
            const WipeFreedBlocks inner;
            FillVectorRegisters(pattern.data());
        }
        StoreVectorRegisters(registers.data());
        EXPECT_EQ(registers[ZMM_BYTES * 16], 0x5a) << "an inner scope wiped the registers";
        FillVectorRegisters(pattern.data());
    }
    StoreVectorRegisters(registers.data());
    for (std::size_t i = 0; i < registers.size(); ++i) {
        EXPECT_EQ(registers[i], 0) << "zmm" << i / ZMM_BYTES << " byte " << i % ZMM_BYTES;
    }
}
#endif
