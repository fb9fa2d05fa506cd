#include <support/wipefreed.h>

#include <support/cleanse.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <malloc.h>

namespace {

thread_local bool g_wipe_freed = false;

// The deallocation function this program's replaces: the next definition of
// `name` (its mangled name) after the program in the lookup order, the C++
// library's or a sanitizer's. Allocation and release stay theirs, with every
// check they make; only the wipe comes first.
template <typename Function>
Function Replaced(const char* name)
{
    void* const next = dlsym(RTLD_NEXT, name);
    if (!next) {
        std::fprintf(stderr, "operator delete: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(next);
}

void Wipe(void* p) noexcept
{
    // The whole block, slack included: the allocator hands it out again as is.
    if (p && g_wipe_freed) memory_cleanse(p, malloc_usable_size(p));
}

using Plain = void (*)(void*) noexcept;
using Sized = void (*)(void*, std::size_t) noexcept;
using NoThrow = void (*)(void*, const std::nothrow_t&) noexcept;
using Aligned = void (*)(void*, std::align_val_t) noexcept;
using SizedAligned = void (*)(void*, std::size_t, std::align_val_t) noexcept;
using AlignedNoThrow = void (*)(void*, std::align_val_t, const std::nothrow_t&) noexcept;

}  // namespace

#if defined(__x86_64__)
namespace {

// The registers every x86-64 processor has, 128 bits each.
void ZeroXmm()
{
    __asm__ __volatile__(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm12", "xmm13", "xmm14", "xmm15");
}

// vzeroall clears registers 0 to 15 whole, whatever their width.
__attribute__((target("avx"))) void ZeroYmm()
{
    __asm__ __volatile__("vzeroall"
                         :
                         :
                         : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                           "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

// With AVX-512 there are 16 more registers, which vzeroall leaves as they
// are; the C library's copying functions use them precisely because of that.
__attribute__((target("avx512f"))) void ZeroZmm()
{
    __asm__ __volatile__(
        "vzeroall\n\t"
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22",
          "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}

}  // namespace
#endif

void WipeVectorRegisters()
{
#if defined(__x86_64__)
    // Both tests include the system's support for the registers' state.
    if (__builtin_cpu_supports("avx512f")) {
        ZeroZmm();
    } else if (__builtin_cpu_supports("avx")) {
        ZeroYmm();
    } else {
        ZeroXmm();
    }
#endif
}

void* ZeroedAlloc(std::size_t size) { return std::calloc(1, size ? size : 1); }

void WipingFree(void* ptr)
{
    if (!ptr) return;
    memory_cleanse(ptr, malloc_usable_size(ptr));
    std::free(ptr);
}

void* WipingRealloc(void* ptr, std::size_t size)
{
    if (!ptr) return ZeroedAlloc(size);
    void* fresh = ZeroedAlloc(size);
    if (!fresh) return nullptr;
    std::memcpy(fresh, ptr, std::min(size, malloc_usable_size(ptr)));
    WipingFree(ptr);
    return fresh;
}

WipeFreedBlocks::WipeFreedBlocks() : m_outermost(!g_wipe_freed) { g_wipe_freed = true; }

WipeFreedBlocks::~WipeFreedBlocks()
{
    if (!m_outermost) return;
    g_wipe_freed = false;
    // The secrets last copied are still in the registers that moved them.
    WipeVectorRegisters();
}

// A runtime linked statically into the program (clang's AddressSanitizer,
// unless the build links its shared runtime) defines its allocation functions
// in the program itself: a replacement here would take the place of its
// operator delete and hand the block to the C++ library's, which frees memory
// the sanitizer's operator new gave out. Such builds keep the sanitizer's
// functions and do without the wipe.
#if defined(__has_feature) && !defined(QRV_SHARED_SANITIZER_RUNTIME)
#if __has_feature(address_sanitizer)
#define QRV_STATIC_SANITIZER_RUNTIME 1
#endif
#endif

#ifndef QRV_STATIC_SANITIZER_RUNTIME
// Every form of the replaceable global deallocation functions.
#define QRV_WIPING_DELETE(Type, mangled, params, args)           \
    void operator delete params noexcept                        \
    {                                                           \
        static const Type next = Replaced<Type>(mangled);       \
        Wipe(p);                                                \
        next args;                                              \
    }
#define QRV_WIPING_DELETE_ARRAY(Type, mangled, params, args)     \
    void operator delete[] params noexcept                      \
    {                                                           \
        static const Type next = Replaced<Type>(mangled);       \
        Wipe(p);                                                \
        next args;                                              \
    }

QRV_WIPING_DELETE(Plain, "_ZdlPv", (void* p), (p))
QRV_WIPING_DELETE_ARRAY(Plain, "_ZdaPv", (void* p), (p))
QRV_WIPING_DELETE(Sized, "_ZdlPvm", (void* p, std::size_t n), (p, n))
QRV_WIPING_DELETE_ARRAY(Sized, "_ZdaPvm", (void* p, std::size_t n), (p, n))
QRV_WIPING_DELETE(NoThrow, "_ZdlPvRKSt9nothrow_t", (void* p, const std::nothrow_t& t), (p, t))
QRV_WIPING_DELETE_ARRAY(NoThrow, "_ZdaPvRKSt9nothrow_t", (void* p, const std::nothrow_t& t), (p, t))
QRV_WIPING_DELETE(Aligned, "_ZdlPvSt11align_val_t", (void* p, std::align_val_t a), (p, a))
QRV_WIPING_DELETE_ARRAY(Aligned, "_ZdaPvSt11align_val_t", (void* p, std::align_val_t a), (p, a))
QRV_WIPING_DELETE(SizedAligned, "_ZdlPvmSt11align_val_t", (void* p, std::size_t n, std::align_val_t a), (p, n, a))
QRV_WIPING_DELETE_ARRAY(SizedAligned, "_ZdaPvmSt11align_val_t", (void* p, std::size_t n, std::align_val_t a), (p, n, a))
QRV_WIPING_DELETE(AlignedNoThrow, "_ZdlPvSt11align_val_tRKSt9nothrow_t",
                  (void* p, std::align_val_t a, const std::nothrow_t& t), (p, a, t))
QRV_WIPING_DELETE_ARRAY(AlignedNoThrow, "_ZdaPvSt11align_val_tRKSt9nothrow_t",
                        (void* p, std::align_val_t a, const std::nothrow_t& t), (p, a, t))

#undef QRV_WIPING_DELETE
#undef QRV_WIPING_DELETE_ARRAY
#endif  // QRV_STATIC_SANITIZER_RUNTIME
