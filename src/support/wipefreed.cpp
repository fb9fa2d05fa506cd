#include <support/wipefreed.h>

#include <support/cleanse.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <alloca.h>
#include <malloc.h>
#include <pthread.h>
#include <stdlib.h>

namespace {

thread_local bool g_wipe_freed = false;
// A scope asked for the stack to be wiped when the outermost one ends.
thread_local bool g_wipe_stack = false;
thread_local unsigned long long g_wiped_blocks = 0;
std::atomic<bool> g_switched_off{false};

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

#if defined(__SANITIZE_ADDRESS__)
#define QRV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRV_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QRV_ADDRESS_SANITIZER
#define QRV_ADDRESS_SANITIZER 0
#endif

namespace {

// How far below the frame that ends a scope the stack is wiped, when asked:
// the calls made inside the scope (a command's, the libraries' and the
// dynamic linker's, which saves the vector registers on the stack when it
// binds a function at its first call) left their frames there, with
// whatever they held, until later calls write over them.
constexpr std::size_t DEAD_STACK_BYTES = 256 * 1024;
// What is left alone at the stack's far end (its guard page and the frames
// of the wipe itself).
constexpr std::size_t STACK_MARGIN = 16 * 1024;

// The lowest address of the calling thread's stack, or 0 when unknown; asked
// once per thread (for the main thread the C library reads the process's
// memory map).
std::uintptr_t StackLowEnd()
{
    thread_local std::uintptr_t low = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* addr = nullptr;
        std::size_t size = 0;
        const int got = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        return got == 0 ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
    }();
    return low;
}

// Not instrumented: the area must lie on the thread's own stack, where a
// sanitizer would otherwise put a local of this size elsewhere.
[[gnu::noinline]] __attribute__((no_sanitize_address)) void WipeDeadStack()
{
    char here;
    const auto top = reinterpret_cast<std::uintptr_t>(&here);
    const std::uintptr_t low = StackLowEnd();
    std::size_t size = DEAD_STACK_BYTES;
    if (low != 0) size = top > low + STACK_MARGIN ? std::min(size, top - low - STACK_MARGIN) : 0;
    if (size == 0) return;
    void* area = alloca(size);
#if QRV_ADDRESS_SANITIZER
    // The sanitizer's memset would judge the dead frames by what it knew of
    // them while they lived: written word by word instead.
    volatile std::uint64_t* word = static_cast<volatile std::uint64_t*>(area);
    for (std::size_t i = 0; i < size / sizeof(std::uint64_t); ++i) word[i] = 0;
#else
    memory_cleanse(area, size);
#endif
}

}  // namespace

void* ZeroedAlloc(std::size_t size) { return std::calloc(1, size ? size : 1); }

void WipingFree(void* ptr)
{
    if (!ptr) return;
    if (!g_switched_off.load(std::memory_order_relaxed)) memory_cleanse(ptr, malloc_usable_size(ptr));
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

WipeFreedBlocks::WipeFreedBlocks(Stack stack)
    : m_outermost(!g_wipe_freed && !g_switched_off.load(std::memory_order_relaxed))
{
    if (m_outermost) g_wipe_freed = true;
    if (stack == Stack::WIPE && g_wipe_freed) g_wipe_stack = true;
}

WipeFreedBlocks::~WipeFreedBlocks()
{
    if (!m_outermost) return;
    g_wipe_freed = false;
    // The secrets last copied are still in the frames and the registers
    // that moved them.
    if (g_wipe_stack) {
        g_wipe_stack = false;
        WipeDeadStack();
    }
    WipeVectorRegisters();
}

unsigned long long WipeFreedBlocks::TEST_WipedBlocks() { return g_wiped_blocks; }

void WipeFreedBlocks::TEST_SwitchOff(bool off) { g_switched_off.store(off, std::memory_order_relaxed); }

// A runtime linked statically into the program (clang's AddressSanitizer,
// unless the build links its shared runtime) defines its allocation functions
// in the program itself, where they cannot be replaced. Such builds keep the
// sanitizer's functions and do without the wipe.
#if QRV_WIPES_FREED_BLOCKS
namespace {

// What every throwing form of operator new does when the allocator's first
// answer is no block: try again, with the new handler's turn before each
// further try, until there is a block or no handler.
template <typename TryAllocate>
[[gnu::noinline, gnu::cold]] void* AllocateSlowly(TryAllocate try_allocate)
{
    while (true) {
        if (void* p = try_allocate()) return p;
        const std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// A block of at least one byte: one call of malloc, as in any program, with
// the rest kept out of its way. (This malloc gives a block of its own for 0
// bytes; one that gives none gets a byte in the slow path.)
inline void* Allocate(std::size_t size)
{
    if (void* p = std::malloc(size)) return p;
    return AllocateSlowly([size] { return std::malloc(size ? size : 1); });
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
    // posix_memalign takes no alignment below that of a pointer.
    const std::size_t align = std::max(static_cast<std::size_t>(alignment), sizeof(void*));
    const auto try_allocate = [size, align]() -> void* {
        void* p = nullptr;
        return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
    };
    if (void* p = try_allocate()) return p;
    return AllocateSlowly(try_allocate);
}

void* AllocateNoThrow(std::size_t size) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* AllocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept
{
    try {
        return AllocateAligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

[[gnu::noinline]] void WipeAndFree(void* p) noexcept
{
    if (p) {
        // The whole block, slack included: the allocator hands it out again
        // as is.
        memory_cleanse(p, malloc_usable_size(p));
        ++g_wiped_blocks;
    }
    std::free(p);
}

// Every form of operator delete ends here, and only here. Outside a scope it
// is one test before free.
inline void Release(void* p) noexcept
{
    if (__builtin_expect(g_wipe_freed, false)) {
        WipeAndFree(p);
        return;
    }
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateAligned(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return AllocateAlignedNoThrow(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return AllocateAlignedNoThrow(n, a);
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
#endif  // QRV_WIPES_FREED_BLOCKS
