#include <support/cleanse.h>
#include <support/wipefreed.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

TEST(CleanseTest, ZeroesEveryByte)
{
    std::array<unsigned char, 37> buf;
    buf.fill(0xa5);
    memory_cleanse(buf.data(), buf.size());
    for (unsigned char c : buf) EXPECT_EQ(c, 0);
}

// <new> declares the sized forms only where the compiler itself calls them
// (-fsized-deallocation); compiled code elsewhere, the C++ library's own
// among it, calls them all the same.
#if !defined(__cpp_sized_deallocation)
void operator delete(void* p, std::size_t n) noexcept;
void operator delete[](void* p, std::size_t n) noexcept;
void operator delete(void* p, std::size_t n, std::align_val_t a) noexcept;
void operator delete[](void* p, std::size_t n, std::align_val_t a) noexcept;
#endif

// Keeps the compiler from pairing up an allocation and its release and
// dropping both.
void Escape(void* p) { __asm__ __volatile__("" : : "r"(p) : "memory"); }

// Each form of operator delete wipes the block it frees once inside a scope
// (a form that handed the block on to another would wipe it again), and not
// at all outside one.
TEST(WipeFreedBlocksTest, EachDeleteFormWipesItsBlockOnce)
{
    if (!QRV_WIPES_FREED_BLOCKS) GTEST_SKIP() << "this build keeps its sanitizer's operator delete: nothing wipes";
    constexpr std::size_t n = 48;
    const std::align_val_t al{64};
    const std::nothrow_t& nt = std::nothrow;
    struct Form {
        std::string name;
        std::function<void()> new_and_delete;
    };
    const std::vector<Form> forms{
        {"delete", [&] { void* p = ::operator new(n); Escape(p); ::operator delete(p); }},
        {"delete[]", [&] { void* p = ::operator new[](n); Escape(p); ::operator delete[](p); }},
        {"sized delete", [&] { void* p = ::operator new(n); Escape(p); ::operator delete(p, n); }},
        {"sized delete[]", [&] { void* p = ::operator new[](n); Escape(p); ::operator delete[](p, n); }},
        {"nothrow delete", [&] { void* p = ::operator new(n, nt); Escape(p); ::operator delete(p, nt); }},
        {"nothrow delete[]", [&] { void* p = ::operator new[](n, nt); Escape(p); ::operator delete[](p, nt); }},
        {"aligned delete", [&] { void* p = ::operator new(n, al); Escape(p); ::operator delete(p, al); }},
        {"aligned delete[]", [&] { void* p = ::operator new[](n, al); Escape(p); ::operator delete[](p, al); }},
        {"sized aligned delete", [&] { void* p = ::operator new(n, al); Escape(p); ::operator delete(p, n, al); }},
        {"sized aligned delete[]",
         [&] { void* p = ::operator new[](n, al); Escape(p); ::operator delete[](p, n, al); }},
        {"aligned nothrow delete",
         [&] { void* p = ::operator new(n, al, nt); Escape(p); ::operator delete(p, al, nt); }},
        {"aligned nothrow delete[]",
         [&] { void* p = ::operator new[](n, al, nt); Escape(p); ::operator delete[](p, al, nt); }},
        // What containers and smart pointers call.
        {"std::string", [&] { std::string s(n, 'k'); Escape(s.data()); }},
        {"std::vector", [&] { std::vector<char> v(n, 'k'); Escape(v.data()); }},
    };
    for (const Form& form : forms) {
        unsigned long long before = WipeFreedBlocks::TEST_WipedBlocks();
        form.new_and_delete();
        EXPECT_EQ(WipeFreedBlocks::TEST_WipedBlocks(), before) << form.name << " wiped outside a scope";
        {
            const WipeFreedBlocks wipe;
            before = WipeFreedBlocks::TEST_WipedBlocks();
            form.new_and_delete();
            EXPECT_EQ(WipeFreedBlocks::TEST_WipedBlocks(), before + 1) << form.name;
        }
    }
}

// The aligned forms keep their alignment, also below a pointer's.
TEST(WipeFreedBlocksTest, AlignedFormsAlign)
{
    for (const std::size_t alignment : {std::size_t{4}, std::size_t{64}, std::size_t{4096}}) {
        void* p = ::operator new(24, std::align_val_t{alignment});
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
        ::operator delete(p, std::align_val_t{alignment});
    }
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

namespace {

constexpr std::size_t DEAD_FRAME_BYTES = 4096;

// Leaves `byte` all over a frame below the caller's, which is dead once this
// returns; `address` gets the address of that frame's area. Not instrumented:
// the area lies on the thread's own stack, where a sanitizer would otherwise
// not put it.
[[gnu::noinline]] __attribute__((no_sanitize_address)) void LeaveInADeadFrame(unsigned char byte,
                                                                                std::uintptr_t& address)
{
    unsigned char area[DEAD_FRAME_BYTES];
    std::memset(area, byte, sizeof(area));
    __asm__ __volatile__("" : : "r"(area) : "memory");
    address = reinterpret_cast<std::uintptr_t>(area);
}

// How many of the deeper half of that area's bytes hold `byte` (the upper
// half is where the calls since have put their frames).
[[gnu::noinline]] __attribute__((no_sanitize_address)) std::size_t CountInDeadFrame(std::uintptr_t area,
                                                                                      unsigned char byte)
{
    const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(area);
    std::size_t count = 0;
    for (std::size_t i = 0; i < DEAD_FRAME_BYTES / 2; ++i) count += p[i] == byte;
    return count;
}

}  // namespace

// The frames of the calls made inside a thread's outermost scope are wiped
// when it ends, if a scope inside asked for it (a call given a secret, which
// a frame may have kept, or the registers the dynamic linker saved there);
// not before, and not when no scope asked.
TEST(WipeFreedBlocksTest, TheOutermostScopeWipesTheStackBelowItWhenAsked)
{
    for (const auto stack : {WipeFreedBlocks::Stack::KEEP, WipeFreedBlocks::Stack::WIPE}) {
        const bool wiped = stack == WipeFreedBlocks::Stack::WIPE;
        SCOPED_TRACE(wiped ? "asked" : "not asked");
        std::uintptr_t area = 0;
        {
            const WipeFreedBlocks outer;
            {
                const WipeFreedBlocks inner(stack);
                LeaveInADeadFrame(0xa7, area);
            }
            ASSERT_EQ(CountInDeadFrame(area, 0xa7), DEAD_FRAME_BYTES / 2) << "the dead frame cannot be read back";
        }
        EXPECT_EQ(CountInDeadFrame(area, 0xa7), wiped ? 0u : DEAD_FRAME_BYTES / 2);
    }
}
