// A process-wide pool of memory for secrets: pages locked against paging,
// left out of core dumps, and wiped before they go back to the system.
//
// The pool maps arenas of ARENA_SIZE bytes and serves small allocations from
// them with a best-fit allocator (`Arena`). Memory that the system refuses to
// lock is used all the same, so a low locking limit never stops the process.
//
// Thread safety: `LockedPool` (and so `LockedPoolManager`) serialises every
// operation with its own mutex. `Arena` has no lock of its own; it is used
// only under the pool's.
#ifndef QRV_SUPPORT_LOCKEDPOOL_H_
#define QRV_SUPPORT_LOCKEDPOOL_H_

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

/** The operating system's page mapping, as the pool needs it. An interface
 *  so that tests can stand in for the kernel (limits, lock refusals). */
class LockedPageAllocator
{
public:
    virtual ~LockedPageAllocator() = default;
    /** Maps at least `len` bytes of fresh memory and tries to lock them;
     *  `*lockingSuccess` tells whether locking worked. Null when nothing
     *  could be mapped. */
    virtual void* AllocateLocked(size_t len, bool* lockingSuccess) = 0;
    /** Wipes, unlocks and unmaps memory from AllocateLocked; `len` must be
     *  the length given there. */
    virtual void FreeLocked(void* addr, size_t len) = 0;
    /** Bytes the process may lock in total; SIZE_MAX when unlimited or
     *  unknown. */
    virtual size_t GetLimit() = 0;
};

/** Page mapping through mmap/mlock/madvise. */
class PosixLockedPageAllocator : public LockedPageAllocator
{
public:
    PosixLockedPageAllocator();
    void* AllocateLocked(size_t len, bool* lockingSuccess) override;
    void FreeLocked(void* addr, size_t len) override;
    size_t GetLimit() override;

private:
    size_t page_size;
};

/** Best-fit allocator over one contiguous region that it does not own.
 *  Allocations are cut from the end of the chosen free chunk, so a region
 *  fills from its top downwards; freed chunks merge with free neighbours. */
class Arena
{
public:
    Arena(void* base, size_t size, size_t alignment);
    virtual ~Arena();

    Arena(const Arena& other) = delete;
    Arena& operator=(const Arena&) = delete;

    struct Stats {
        size_t used;
        size_t free;
        size_t total;
        size_t chunks_used;
        size_t chunks_free;
    };

    /** A chunk of at least `size` bytes (rounded up to the alignment), or
     *  null when `size` is 0 or no free chunk is large enough. */
    void* alloc(size_t size);

    /** Returns a chunk from alloc. Null does nothing. Anything that is not
     *  the start of a used chunk throws std::runtime_error and changes
     *  nothing. */
    void free(void* ptr);

    Stats stats() const;

    /** True when `ptr` lies inside this arena's region. */
    bool addressInArena(void* ptr) const { return ptr >= base && ptr < end; }

private:
    typedef std::multimap<size_t, char*> SizeToChunkSortedMap;
    typedef std::unordered_map<char*, SizeToChunkSortedMap::const_iterator> ChunkToSizeMap;

    /** Free chunks by size; equal sizes stay in insertion order. */
    SizeToChunkSortedMap size_to_free_chunk;
    /** Free chunks by start address. */
    ChunkToSizeMap chunks_free;
    /** Free chunks by end address (one past the last byte). */
    ChunkToSizeMap chunks_free_end;
    /** Used chunks: start address to size. */
    std::unordered_map<char*, size_t> chunks_used;

    char* base;
    char* end;
    size_t alignment;
};

/** The pool: a growing list of locked arenas. Arenas are never released
 *  while the pool lives. */
class LockedPool
{
public:
    /** Size of one arena; also the largest single allocation. */
    static constexpr size_t ARENA_SIZE = 256 * 1024;
    /** Alignment (and size granularity) of every allocation. */
    static constexpr size_t ARENA_ALIGN = 16;

    /** Called when a new arena could not be locked. Returning false gives the
     *  arena back and fails the allocation; true uses it unlocked. */
    typedef bool (*LockingFailed_Callback)();

    struct Stats {
        size_t used;
        size_t free;
        size_t total;
        size_t locked;
        size_t chunks_used;
        size_t chunks_free;
    };

    explicit LockedPool(std::unique_ptr<LockedPageAllocator> allocator,
                        LockingFailed_Callback lf_cb_in = nullptr);
    ~LockedPool();

    LockedPool(const LockedPool& other) = delete;
    LockedPool& operator=(const LockedPool&) = delete;

    /** `size` bytes of pool memory, or null for 0, for more than ARENA_SIZE,
     *  or when no arena can be mapped. */
    void* alloc(size_t size);

    /** Returns memory from alloc. Throws std::runtime_error for an address
     *  outside every arena or not at the start of a used chunk. */
    void free(void* ptr);

    Stats stats() const;

private:
    /** An arena that owns its pages and returns them when destroyed. */
    class LockedPageArena : public Arena
    {
    public:
        LockedPageArena(LockedPageAllocator* alloc_in, void* base_in, size_t size, size_t align);
        ~LockedPageArena();

        LockedPageArena(const LockedPageArena&) = delete;
        LockedPageArena& operator=(const LockedPageArena&) = delete;

    private:
        void* base;
        size_t size;
        LockedPageAllocator* allocator;
    };

    bool new_arena(size_t size, size_t align);

    std::unique_ptr<LockedPageAllocator> allocator;
    std::list<LockedPageArena> arenas;
    LockingFailed_Callback lf_cb;
    size_t cumulative_bytes_locked;
    /** Guards everything above; held through calls to the page allocator
     *  and the callback. */
    mutable std::mutex mutex;
};

/** The process-wide pool, made on first use and kept until exit. Memory
 *  that cannot be locked is used unlocked. */
class LockedPoolManager : public LockedPool
{
public:
    /** The one pool; safe from any thread at any time. */
    static LockedPoolManager& Instance();

private:
    explicit LockedPoolManager(std::unique_ptr<LockedPageAllocator> allocator);

    static void CreateInstance();
    static bool LockingFailed();

    static LockedPoolManager* _instance;
};

#endif  // QRV_SUPPORT_LOCKEDPOOL_H_
