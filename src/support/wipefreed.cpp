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
    if (m_outermost) g_wipe_freed = false;
}

// A runtime linked statically into the program (clang's AddressSanitizer)
// defines its allocation functions in the program itself: a replacement here
// would take the place of its operator delete and hand the block to the C++
// library's, which frees memory the sanitizer's operator new gave out. Such
// builds keep the sanitizer's functions and do without the wipe.
#if defined(__has_feature)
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
