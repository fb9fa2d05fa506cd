// The cuckoo set behind the signature cache and the cache itself: sizing,
// re-inserts, erase marks, displacement order, salted entries, the start-up
// sizing from "-maxsigcachesize", and concurrent lookups and inserts.

#include <cuckoocache.h>
#include <random.h>
#include <script/sigcache.h>
#include <test/log_capture.h>
#include <util/system.h>

#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

using Cache = CuckooCache::cache<uint256, SignatureCacheHasher>;

// A key whose eight 32-bit words are the given values.
uint256 KeyOfWords(const std::array<uint32_t, 8>& words)
{
    uint256 key;
    std::memcpy(key.begin(), words.data(), 32);
    return key;
}

}  // namespace

TEST(CuckooCache, SetupSizes)
{
    Cache cache;
    EXPECT_EQ(cache.setup(524288), 524288u);
    EXPECT_EQ(cache.TEST_depth_limit(), 19u);
    EXPECT_EQ(cache.TEST_epoch_size(), 235929u);

    for (uint32_t tiny : {0u, 1u, 2u}) {
        EXPECT_EQ(cache.setup(tiny), 2u);
        EXPECT_EQ(cache.TEST_depth_limit(), 1u);
        EXPECT_EQ(cache.TEST_epoch_size(), 1u);
    }
    EXPECT_EQ(cache.setup_bytes(size_t{1} << 20), 32768u);

    // A cache that was never set up has no displacement budget.
    Cache never;
    EXPECT_EQ(never.TEST_depth_limit(), 0u);
}

TEST(CuckooCache, ReinsertAndEraseMarks)
{
    Cache cache;
    cache.setup(1024);
    const uint256 a = GetRandHash();
    cache.insert(a);
    cache.insert(a);
    EXPECT_TRUE(cache.contains(a, false));

    // An erase mark frees the slot but leaves the value findable until the
    // slot is reused.
    EXPECT_TRUE(cache.contains(a, true));
    EXPECT_TRUE(cache.contains(a, false));
    EXPECT_FALSE(cache.contains(GetRandHash(), false));
}

// Size 2: word values below 2^31 map to slot 0, the others to slot 1, and
// the depth limit is 1, so one displacement happens and its victim is
// dropped. The victim is the slot of selector 1.
TEST(CuckooCache, FirstDisplacementEvictsSelectorOne)
{
    const uint32_t s0 = 0, s1 = 0x80000000;
    const uint256 in_slot0 = KeyOfWords({s0, s0, s0, s0, s0, s0, s0, s0});
    const uint256 in_slot1 = KeyOfWords({s1, s1, s1, s1, s1, s1, s1, s1});
    struct Case {
        std::array<uint32_t, 8> words;
        bool keeps_slot0;
    };
    for (const Case& c : {Case{{s0, s1, s0, s1, s0, s1, s0, s1}, true}, Case{{s1, s0, s1, s0, s1, s0, s1, s0}, false}}) {
        Cache cache;
        cache.setup(2);
        cache.insert(in_slot0);
        cache.insert(in_slot1);
        ASSERT_TRUE(cache.contains(in_slot0, false));
        ASSERT_TRUE(cache.contains(in_slot1, false));
        const uint256 newcomer = KeyOfWords(c.words);
        cache.insert(newcomer);
        EXPECT_TRUE(cache.contains(newcomer, false));
        EXPECT_EQ(cache.contains(in_slot0, false), c.keeps_slot0);
        EXPECT_EQ(cache.contains(in_slot1, false), !c.keeps_slot0);
    }
}

TEST(SignatureCache, SaltedEntries)
{
    CSignatureCache cache;
    const uint256 sighash = GetRandHash();
    const std::vector<unsigned char> sig(71, 0x30);
    const std::vector<unsigned char> key(33, 0x02);
    uint256 ecdsa, schnorr, again;
    cache.ComputeEntryECDSA(ecdsa, sighash, sig, key);
    cache.ComputeEntrySchnorr(schnorr, sighash, sig, Span<const unsigned char>(key.data() + 1, 32));
    cache.ComputeEntryECDSA(again, sighash, sig, key);
    EXPECT_EQ(ecdsa, again);
    EXPECT_NE(ecdsa, schnorr);

    // Another cache has another salt.
    CSignatureCache other;
    uint256 other_entry;
    other.ComputeEntryECDSA(other_entry, sighash, sig, key);
    EXPECT_NE(other_entry, ecdsa);

    cache.setup_bytes(1 << 16);
    EXPECT_FALSE(cache.Get(ecdsa, false));
    cache.Set(ecdsa);
    EXPECT_TRUE(cache.Get(ecdsa, true));
    EXPECT_FALSE(cache.Get(schnorr, false));
}

TEST(SignatureCache, StartupSizing)
{
    struct Case {
        const char* option;  // nullptr: not given
        uint32_t slots;
        std::string line;
    };
    const std::vector<Case> cases{
        {nullptr, 524288, "Using 16 MiB out of 32/2 requested for signature cache, able to store 524288 elements\n"},
        {"0", 2, "Using 0 MiB out of 0/2 requested for signature cache, able to store 2 elements\n"},
        {"1", 2, "Using 0 MiB out of 0/2 requested for signature cache, able to store 2 elements\n"},
        {"-7", 2, "Using 0 MiB out of 0/2 requested for signature cache, able to store 2 elements\n"},
        {"3", 32768, "Using 1 MiB out of 2/2 requested for signature cache, able to store 32768 elements\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "default");
        if (c.option) gArgs.ForceSetArg("-maxsigcachesize", c.option);
        LogCapture log;
        EXPECT_EQ(InitSignatureCache(), c.slots);
        EXPECT_TRUE(log.Contains(c.line)) << (log.Lines().empty() ? "" : log.Lines().back());
        if (c.option) gArgs.ForceSetArg("-maxsigcachesize", "32");
    }
    // The cap: 40000 asks for 20000 MiB, which is held to 16384 MiB.
    EXPECT_EQ(SignatureCacheShareMiB(40000), 16384u);
    EXPECT_EQ(SignatureCacheShareMiB(32), 16u);
}

// Readers look up while writers insert and other readers set erase marks on
// a separate set: every unmarked entry inserted before the readers start
// stays findable, since the load is far below an epoch and keys have free
// candidate slots.
TEST(SignatureCache, ConcurrentLookupsAndInserts)
{
    CSignatureCache cache;
    cache.setup_bytes(size_t{1} << 21);  // 65536 slots, an epoch of 29491 inserts
    std::vector<uint256> before(2000), marked(2000), during(8000);
    for (auto& e : before) e = GetRandHash();
    for (auto& e : marked) e = GetRandHash();
    for (auto& e : during) e = GetRandHash();
    for (const auto& e : before) cache.Set(e);
    for (const auto& e : marked) cache.Set(e);

    std::atomic<int> misses{0};
    boost::thread_group threads;
    for (int r = 0; r < 6; ++r) {
        threads.create_thread([&, r] {
            for (int pass = 0; pass < 5; ++pass) {
                if (r % 2 == 1) {
                    for (const auto& e : marked) cache.Get(e, /*erase=*/true);
                    continue;
                }
                for (const auto& e : before) {
                    if (!cache.Get(e, false)) ++misses;
                }
            }
        });
    }
    for (int w = 0; w < 2; ++w) {
        threads.create_thread([&, w] {
            for (size_t i = w; i < during.size(); i += 2) cache.Set(during[i]);
        });
    }
    threads.join_all();
    EXPECT_EQ(misses.load(), 0);
    for (const auto& e : during) EXPECT_TRUE(cache.Get(e, false));
}
