#include <support/allocators/secure.h>
#include <support/allocators/zeroafterfree.h>
#include <support/lockedpool.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An arena over a plain buffer, with the region bounds at hand.
class ArenaTest : public ::testing::Test
{
protected:
    static constexpr size_t kSize = 1024;
    alignas(16) unsigned char region[kSize];
    Arena arena{region, kSize, 16};

    unsigned char* at(size_t offset) { return region + offset; }
};

TEST_F(ArenaTest, FirstAllocationIsCutFromTheTop)
{
    void* p = arena.alloc(1);
    EXPECT_EQ(p, at(kSize - 16));
    Arena::Stats s = arena.stats();
    EXPECT_EQ(s.used, 16u);
    EXPECT_EQ(s.free, kSize - 16);
    EXPECT_EQ(s.total, kSize);
    EXPECT_EQ(s.chunks_used, 1u);
    EXPECT_EQ(s.chunks_free, 1u);
    EXPECT_EQ(arena.alloc(0), nullptr);
    EXPECT_EQ(arena.alloc(kSize + 1), nullptr);
}

TEST_F(ArenaTest, FreeingNeighboursInEitherOrderMergesBackToOneChunk)
{
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "later first" : "earlier first");
        void* a = arena.alloc(16);
        void* b = arena.alloc(16);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        arena.free(reverse ? b : a);
        arena.free(reverse ? a : b);
        Arena::Stats s = arena.stats();
        EXPECT_EQ(s.chunks_free, 1u);
        EXPECT_EQ(s.chunks_used, 0u);
        EXPECT_EQ(s.free, kSize);
        // The whole region is one chunk again: a full-size request fits.
        void* all = arena.alloc(kSize);
        EXPECT_EQ(all, at(0));
        arena.free(all);
    }
}

TEST_F(ArenaTest, MiddleFreeMergesBothWays)
{
    void* a = arena.alloc(32);
    void* b = arena.alloc(32);
    void* c = arena.alloc(32);
    arena.free(a);
    arena.free(c);
    EXPECT_EQ(arena.stats().chunks_free, 2u);  // c merged with the big chunk below
    arena.free(b);
    EXPECT_EQ(arena.stats().chunks_free, 1u);
    EXPECT_EQ(arena.stats().free, kSize);
}

TEST_F(ArenaTest, BestFitPrefersSmallestThenOldest)
{
    // Layout from the top down: x1(32) g1(32) x2(32) g2(32) x3(16) rest.
    void* x1 = arena.alloc(32);
    void* g1 = arena.alloc(32);
    void* x2 = arena.alloc(32);
    void* g2 = arena.alloc(32);
    void* x3 = arena.alloc(16);
    (void)x1;
    (void)x2;
    (void)x3;
    // Two free 32-byte holes: g2 entered the size index first.
    arena.free(g2);
    arena.free(g1);
    EXPECT_EQ(arena.alloc(20), g2);
    EXPECT_EQ(arena.alloc(20), g1);
}

TEST_F(ArenaTest, BestFitCutsFromTheEndOfTheSmallestFittingChunk)
{
    // Holes of 48 and 64 bytes separated by used chunks.
    void* x1 = arena.alloc(16);
    void* h64 = arena.alloc(64);
    void* x2 = arena.alloc(16);
    void* h48 = arena.alloc(48);
    void* x3 = arena.alloc(16);
    (void)x1;
    (void)x2;
    (void)x3;
    arena.free(h64);
    arena.free(h48);
    void* p = arena.alloc(20);
    EXPECT_EQ(p, static_cast<char*>(h48) + 16);
    // 16 bytes stay free at the start of the 48-byte hole.
    EXPECT_EQ(arena.alloc(16), h48);
}

TEST_F(ArenaTest, BadFreesThrowAndChangeNothing)
{
    void* a = arena.alloc(64);
    arena.free(nullptr);  // nothing
    const Arena::Stats before = arena.stats();
    EXPECT_THROW(arena.free(static_cast<char*>(a) + 16), std::runtime_error);
    arena.free(a);
    try {
        arena.free(a);
        FAIL() << "double free not detected";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Arena: invalid or double free");
    }
    EXPECT_EQ(before.total, arena.stats().total);
    EXPECT_EQ(arena.stats().free, kSize);
}

// A mixed run of allocations and frees: every live chunk keeps its own
// contents (no overlap) and the chunks always tile the region.
TEST_F(ArenaTest, RandomRunKeepsChunksDisjoint)
{
    std::map<unsigned char*, std::pair<size_t, unsigned char>> live;
    uint32_t lcg = 12345;
    auto next = [&] { return lcg = lcg * 1103515245u + 12345u, (lcg >> 16) & 0x7fff; };
    unsigned char tag = 0;
    for (int i = 0; i < 2000; ++i) {
        if (live.empty() || next() % 3 != 0) {
            size_t size = 1 + next() % 100;
            auto* p = static_cast<unsigned char*>(arena.alloc(size));
            if (!p) continue;
            ASSERT_GE(p, region);
            ASSERT_LE(p + size, region + kSize);
            memset(p, ++tag, size);
            live[p] = {size, tag};
        } else {
            auto it = live.begin();
            std::advance(it, next() % live.size());
            for (size_t k = 0; k < it->second.first; ++k) ASSERT_EQ(it->first[k], it->second.second);
            arena.free(it->first);
            live.erase(it);
        }
        Arena::Stats s = arena.stats();
        ASSERT_EQ(s.total, kSize);
        ASSERT_EQ(s.chunks_used, live.size());
    }
    for (auto& [p, v] : live) {
        for (size_t k = 0; k < v.first; ++k) ASSERT_EQ(p[k], v.second);
        arena.free(p);
    }
    EXPECT_EQ(arena.stats().chunks_free, 1u);
}

// A stand-in for the kernel: a settable locking limit and a settable answer
// to each lock request.
class FakePageAllocator : public LockedPageAllocator
{
public:
    struct Log {
        std::vector<size_t> mapped;
        std::vector<size_t> freed;
        std::vector<char*> bases;
    };
    FakePageAllocator(size_t limit, std::vector<bool> lock_answers, Log* log)
        : m_limit(limit), m_answers(std::move(lock_answers)), m_log(log)
    {
    }
    void* AllocateLocked(size_t len, bool* lockingSuccess) override
    {
        void* p = std::aligned_alloc(4096, (len + 4095) / 4096 * 4096);
        size_t i = m_log->mapped.size();
        *lockingSuccess = i < m_answers.size() ? m_answers[i] : true;
        m_log->mapped.push_back(len);
        m_log->bases.push_back(static_cast<char*>(p));
        return p;
    }
    void FreeLocked(void* addr, size_t len) override
    {
        // What the real allocator must do: wipe before giving pages back.
        memset(addr, 0, len);
        m_log->freed.push_back(len);
        std::free(addr);
    }
    size_t GetLimit() override { return m_limit; }

private:
    size_t m_limit;
    std::vector<bool> m_answers;
    Log* m_log;
};

TEST(LockedPoolTest, FirstArenaFitsTheLimitAndLaterArenasAreUsedUnlocked)
{
    FakePageAllocator::Log log;
    {
        LockedPool pool(std::make_unique<FakePageAllocator>(65536, std::vector<bool>{true, false}, &log),
                        [] { return true; });
        void* a = pool.alloc(60000);
        ASSERT_NE(a, nullptr);
        void* b = pool.alloc(60000);  // does not fit the first arena
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(log.mapped, (std::vector<size_t>{65536, LockedPool::ARENA_SIZE}));
        LockedPool::Stats s = pool.stats();
        EXPECT_EQ(s.locked, 65536u);
        EXPECT_EQ(s.total, 65536u + LockedPool::ARENA_SIZE);
        EXPECT_EQ(s.chunks_used, 2u);
        pool.free(a);
        pool.free(b);
        // Arenas stay mapped while the pool lives.
        EXPECT_TRUE(log.freed.empty());
        EXPECT_EQ(pool.stats().used, 0u);
    }
    EXPECT_EQ(log.freed.size(), 2u);
}

TEST(LockedPoolTest, FirstByteComesFromTheTopOfTheFirstArena)
{
    FakePageAllocator::Log log;
    LockedPool pool(std::make_unique<FakePageAllocator>(SIZE_MAX, std::vector<bool>{}, &log));
    void* p = pool.alloc(1);
    ASSERT_EQ(log.bases.size(), 1u);
    EXPECT_EQ(log.mapped[0], LockedPool::ARENA_SIZE);
    EXPECT_EQ(p, log.bases[0] + LockedPool::ARENA_SIZE - 16);
    LockedPool::Stats s = pool.stats();
    EXPECT_EQ(s.used, 16u);
    EXPECT_EQ(s.locked, LockedPool::ARENA_SIZE);
    pool.free(p);
}

// A first request larger than a small locking limit must not fail just
// because the first arena was cut down to that limit.
TEST(LockedPoolTest, LargeFirstRequestUnderASmallLimit)
{
    FakePageAllocator::Log log;
    LockedPool pool(std::make_unique<FakePageAllocator>(65536, std::vector<bool>{true, false}, &log),
                    [] { return true; });
    void* big = pool.alloc(100000);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(log.mapped, (std::vector<size_t>{65536, LockedPool::ARENA_SIZE}));
    EXPECT_EQ(log.bases[1] + LockedPool::ARENA_SIZE - 100000, big);
    // Small secrets still go to the locked first arena.
    void* small = pool.alloc(32);
    EXPECT_EQ(small, log.bases[0] + 65536 - 32);
    EXPECT_EQ(pool.stats().locked, 65536u);
    pool.free(big);
    pool.free(small);
}

TEST(LockedPoolTest, RefusedLockWithStrictCallbackFailsAndReturnsThePages)
{
    FakePageAllocator::Log log;
    LockedPool pool(std::make_unique<FakePageAllocator>(SIZE_MAX, std::vector<bool>{false}, &log),
                    [] { return false; });
    EXPECT_EQ(pool.alloc(16), nullptr);
    EXPECT_EQ(log.mapped.size(), 1u);
    EXPECT_EQ(log.freed.size(), 1u);
    EXPECT_EQ(pool.stats().total, 0u);
}

TEST(LockedPoolTest, RejectsBadSizesAndForeignAddresses)
{
    FakePageAllocator::Log log;
    LockedPool pool(std::make_unique<FakePageAllocator>(SIZE_MAX, std::vector<bool>{}, &log));
    EXPECT_EQ(pool.alloc(0), nullptr);
    EXPECT_EQ(pool.alloc(LockedPool::ARENA_SIZE + 1), nullptr);
    EXPECT_EQ(log.mapped.size(), 0u);  // refused before mapping anything

    void* whole = pool.alloc(LockedPool::ARENA_SIZE);
    ASSERT_NE(whole, nullptr);
    int outside = 0;
    try {
        pool.free(&outside);
        FAIL() << "foreign address accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LockedPool: invalid address not pointing to any arena");
    }
    pool.free(whole);
    EXPECT_THROW(pool.free(whole), std::runtime_error);
    // The pool is still usable after the refused frees.
    void* again = pool.alloc(LockedPool::ARENA_SIZE);
    EXPECT_EQ(again, whole);
    pool.free(again);
}

// The real page allocator under a small locking limit: the pool still
// serves everything asked of it.
TEST(LockedPoolTest, RealPagesUnderA64KiBLockingLimit)
{
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 65536;
    if (old_limit.rlim_max != RLIM_INFINITY && old_limit.rlim_max < 65536) small.rlim_cur = old_limit.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &small), 0);
    {
        LockedPool pool(std::make_unique<PosixLockedPageAllocator>(), [] { return true; });
        std::vector<unsigned char*> chunks;
        for (int i = 0; i < 10; ++i) {  // 10 × 32 KiB spans two arenas
            auto* p = static_cast<unsigned char*>(pool.alloc(32768));
            ASSERT_NE(p, nullptr);
            memset(p, 0x5a, 32768);
            chunks.push_back(p);
        }
        // A limit of 0 (locking not allowed at all) leaves the size alone.
        const size_t first_arena = small.rlim_cur > 0 ? static_cast<size_t>(small.rlim_cur) : LockedPool::ARENA_SIZE;
        LockedPool::Stats s = pool.stats();
        EXPECT_EQ(s.total, first_arena + LockedPool::ARENA_SIZE);
        // Locking is all or nothing per arena; a privileged process may lock
        // beyond the limit.
        EXPECT_TRUE(s.locked == 0 || s.locked == small.rlim_cur || s.locked == s.total) << s.locked;
        for (unsigned char* p : chunks) pool.free(p);
    }
    ASSERT_EQ(setrlimit(RLIMIT_MEMLOCK, &old_limit), 0);
}

TEST(SecureAllocatorTest, WipesExactlyTheRequestedBytes)
{
    secure_allocator<uint32_t> alloc;
    uint32_t* p = alloc.allocate(5);  // 20 bytes inside a 32-byte chunk
    auto* bytes = reinterpret_cast<unsigned char*>(p);
    memset(bytes, 0xff, 32);
    alloc.deallocate(p, 5);
    // The pool keeps the pages mapped, so the released chunk can be read.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (int i = 20; i < 32; ++i) EXPECT_EQ(bytes[i], 0xff) << i;
}

// The flags the kernel lists for the mapping that holds `address` (the
// "VmFlags:" line of /proc/self/smaps); empty when no mapping holds it.
std::set<std::string> MappingFlags(const void* address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long start, end;
        // A mapping's first line: "start-end perms offset device inode path".
        if (sscanf(line.c_str(), "%lx-%lx ", &start, &end) == 2) {
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream words(line.substr(8));
            return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        }
    }
    return {};
}

// Secrets stay out of core dumps: the pages of the process's pool are marked
// "dd" (do not dump), while ordinary heap memory is not.
TEST(SecureAllocatorTest, PoolPagesAreLeftOutOfCoreDumps)
{
    const SecureString secret(100, 'x');
    const std::vector<unsigned char> plain(100, 'x');
    EXPECT_EQ(MappingFlags(secret.data()).count("dd"), 1u);
    const std::set<std::string> heap = MappingFlags(plain.data());
    ASSERT_EQ(heap.count("rd"), 1u) << "no mapping found for the heap";
    EXPECT_EQ(heap.count("dd"), 0u);
}

TEST(SecureAllocatorTest, ContainersWorkAndOversizeThrows)
{
    const std::string text = "a passphrase long enough to leave the string's inline buffer";
    SecureString pass(text.c_str());
    pass += pass;
    EXPECT_EQ(std::string(pass.c_str()), text + text);
    std::vector<unsigned char, secure_allocator<unsigned char>> key(32, 7);
    EXPECT_EQ(key[31], 7);

    std::vector<unsigned char, secure_allocator<unsigned char>> big;
    EXPECT_THROW(big.resize(LockedPool::ARENA_SIZE + 1), std::bad_alloc);
    EXPECT_NO_THROW(big.resize(LockedPool::ARENA_SIZE));
    EXPECT_THROW((secure_allocator<uint64_t>().allocate(SIZE_MAX / 4)), std::bad_alloc);
    // A count whose byte size wraps to a small number (here 8) is refused,
    // not served with 8 bytes.
    EXPECT_THROW((secure_allocator<uint64_t>().allocate(SIZE_MAX / sizeof(uint64_t) + 2)), std::bad_alloc);
    EXPECT_THROW((secure_allocator<uint32_t>().allocate(SIZE_MAX / sizeof(uint32_t) + 3)), std::bad_alloc);
    // Releasing nothing is allowed, as for std::allocator.
    secure_allocator<uint64_t>().deallocate(nullptr, 4);
    zero_after_free_allocator<uint64_t>().deallocate(nullptr, 4);
    EXPECT_GE(LockedPoolManager::Instance().stats().used, LockedPool::ARENA_SIZE);
}

TEST(ZeroAfterFreeAllocatorTest, BehavesAsAVector)
{
    CSerializeData data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i));
    EXPECT_EQ(data.size(), 1000u);
    EXPECT_EQ(data[999], static_cast<char>(999));
}

} // namespace
