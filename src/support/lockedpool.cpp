#include <support/lockedpool.h>

#include <support/cleanse.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

LockedPoolManager* LockedPoolManager::_instance = nullptr;

namespace {

/** `x` rounded up to a multiple of `align` (a power of two); 0 on overflow. */
size_t align_up(size_t x, size_t align) { return (x + align - 1) & ~(align - 1); }

} // namespace

// ---------------------------------------------------------------------------
// Arena

Arena::Arena(void* base_in, size_t size_in, size_t alignment_in)
    : base(static_cast<char*>(base_in)), end(static_cast<char*>(base_in) + size_in), alignment(alignment_in)
{
    // The whole region starts as one free chunk.
    auto it = size_to_free_chunk.emplace(size_in, base);
    chunks_free.emplace(base, it);
    chunks_free_end.emplace(base + size_in, it);
}

Arena::~Arena() = default;

void* Arena::alloc(size_t size)
{
    size = align_up(size, alignment);
    if (size == 0) return nullptr;

    // Best fit: the smallest free chunk that is large enough; among equal
    // sizes, the one entered first.
    auto size_ptr_it = size_to_free_chunk.lower_bound(size);
    if (size_ptr_it == size_to_free_chunk.end()) return nullptr;

    // Cut from the end so the remaining free chunk keeps its start address
    // (and its `chunks_free` entry).
    const size_t chunk_size = size_ptr_it->first;
    char* const chunk_start = size_ptr_it->second;
    const size_t remaining = chunk_size - size;
    char* const allocated = chunk_start + remaining;
    chunks_used.emplace(allocated, size);

    chunks_free_end.erase(chunk_start + chunk_size);
    if (remaining == 0) {
        chunks_free.erase(chunk_start);
    } else {
        auto it_remaining = size_to_free_chunk.emplace(remaining, chunk_start);
        chunks_free[chunk_start] = it_remaining;
        chunks_free_end.emplace(chunk_start + remaining, it_remaining);
    }
    size_to_free_chunk.erase(size_ptr_it);
    return allocated;
}

void Arena::free(void* ptr)
{
    if (ptr == nullptr) return;

    auto i = chunks_used.find(static_cast<char*>(ptr));
    if (i == chunks_used.end()) throw std::runtime_error("Arena: invalid or double free");
    std::pair<char*, size_t> freed = *i;
    chunks_used.erase(i);

    // Merge with a free chunk that ends where this one starts.
    auto prev = chunks_free_end.find(freed.first);
    if (prev != chunks_free_end.end()) {
        freed.first -= prev->second->first;
        freed.second += prev->second->first;
        size_to_free_chunk.erase(prev->second);
        chunks_free_end.erase(prev);
    }
    // Merge with a free chunk that starts where this one ends.
    auto next = chunks_free.find(freed.first + freed.second);
    if (next != chunks_free.end()) {
        freed.second += next->second->first;
        size_to_free_chunk.erase(next->second);
        chunks_free.erase(next);
    }

    auto it = size_to_free_chunk.emplace(freed.second, freed.first);
    chunks_free[freed.first] = it;
    chunks_free_end[freed.first + freed.second] = it;
}

Arena::Stats Arena::stats() const
{
    Arena::Stats r{0, 0, 0, chunks_used.size(), chunks_free.size()};
    for (const auto& chunk : chunks_used) r.used += chunk.second;
    for (const auto& chunk : chunks_free) r.free += chunk.second->first;
    r.total = r.used + r.free;
    return r;
}

// ---------------------------------------------------------------------------
// PosixLockedPageAllocator

PosixLockedPageAllocator::PosixLockedPageAllocator()
{
    const long sz = sysconf(_SC_PAGESIZE);
    page_size = sz > 0 ? static_cast<size_t>(sz) : 4096;
}

void* PosixLockedPageAllocator::AllocateLocked(size_t len, bool* lockingSuccess)
{
    len = align_up(len, page_size);
    if (len == 0) return nullptr;
    void* addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (addr == MAP_FAILED || addr == nullptr) return nullptr;
    *lockingSuccess = mlock(addr, len) == 0;
    // Keep secrets out of core dumps whether or not the pages are locked.
    madvise(addr, len, MADV_DONTDUMP);
    return addr;
}

void PosixLockedPageAllocator::FreeLocked(void* addr, size_t len)
{
    len = align_up(len, page_size);
    memory_cleanse(addr, len);
    munlock(addr, len);
    munmap(addr, len);
}

size_t PosixLockedPageAllocator::GetLimit()
{
    struct rlimit rlim;
    if (getrlimit(RLIMIT_MEMLOCK, &rlim) == 0) {
        if (rlim.rlim_cur == RLIM_INFINITY) return std::numeric_limits<size_t>::max();
        return static_cast<size_t>(rlim.rlim_cur);
    }
    return std::numeric_limits<size_t>::max();
}

// ---------------------------------------------------------------------------
// LockedPool

LockedPool::LockedPool(std::unique_ptr<LockedPageAllocator> allocator_in, LockingFailed_Callback lf_cb_in)
    : allocator(std::move(allocator_in)), lf_cb(lf_cb_in), cumulative_bytes_locked(0)
{
}

// Arenas go first: each returns its pages through `allocator`.
LockedPool::~LockedPool() { arenas.clear(); }

void* LockedPool::alloc(size_t size)
{
    std::lock_guard<std::mutex> lock(mutex);

    if (size == 0 || size > ARENA_SIZE) return nullptr;

    for (auto& arena : arenas) {
        void* addr = arena.alloc(size);
        if (addr) return addr;
    }
    if (new_arena(ARENA_SIZE, ARENA_ALIGN)) {
        void* addr = arenas.back().alloc(size);
        if (addr) return addr;
        // Only a first arena capped at a small locking limit can be too small
        // for a request; a second arena has the full size and holds it.
        if (new_arena(ARENA_SIZE, ARENA_ALIGN)) return arenas.back().alloc(size);
    }
    return nullptr;
}

void LockedPool::free(void* ptr)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& arena : arenas) {
        if (arena.addressInArena(ptr)) {
            arena.free(ptr);
            return;
        }
    }
    throw std::runtime_error("LockedPool: invalid address not pointing to any arena");
}

LockedPool::Stats LockedPool::stats() const
{
    std::lock_guard<std::mutex> lock(mutex);
    LockedPool::Stats r{0, 0, 0, cumulative_bytes_locked, 0, 0};
    for (const auto& arena : arenas) {
        Arena::Stats i = arena.stats();
        r.used += i.used;
        r.free += i.free;
        r.total += i.total;
        r.chunks_used += i.chunks_used;
        r.chunks_free += i.chunks_free;
    }
    return r;
}

bool LockedPool::new_arena(size_t size, size_t align)
{
    bool locked = false;
    // Fit the first arena within the process's locking limit, so that at
    // least the first secrets are locked; later arenas take the full size.
    if (arenas.empty()) {
        size_t limit = allocator->GetLimit();
        if (limit > 0) size = std::min(size, limit);
    }
    void* addr = allocator->AllocateLocked(size, &locked);
    if (!addr) return false;
    if (locked) {
        cumulative_bytes_locked += size;
    } else if (lf_cb) {
        if (!lf_cb()) {
            allocator->FreeLocked(addr, size);
            return false;
        }
    }
    arenas.emplace_back(allocator.get(), addr, size, align);
    return true;
}

LockedPool::LockedPageArena::LockedPageArena(LockedPageAllocator* allocator_in, void* base_in, size_t size_in,
                                             size_t align_in)
    : Arena(base_in, size_in, align_in), base(base_in), size(size_in), allocator(allocator_in)
{
}

LockedPool::LockedPageArena::~LockedPageArena() { allocator->FreeLocked(base, size); }

// ---------------------------------------------------------------------------
// LockedPoolManager

LockedPoolManager::LockedPoolManager(std::unique_ptr<LockedPageAllocator> allocator_in)
    : LockedPool(std::move(allocator_in), &LockedPoolManager::LockingFailed)
{
}

bool LockedPoolManager::LockingFailed()
{
    // Unlocked memory is still better than no memory: use it.
    return true;
}

void LockedPoolManager::CreateInstance()
{
    // A function-local static is destroyed at exit after everything made
    // after it, so the pool outlives every secure container built on it.
    static LockedPoolManager instance(std::make_unique<PosixLockedPageAllocator>());
    LockedPoolManager::_instance = &instance;
}

LockedPoolManager& LockedPoolManager::Instance()
{
    static std::once_flag init_flag;
    std::call_once(init_flag, LockedPoolManager::CreateInstance);
    return *LockedPoolManager::_instance;
}
