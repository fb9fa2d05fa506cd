// The address manager: bucket placement against hashes computed outside the
// program, insertion and its limits, attempts and successes, tried-table
// collisions, selection and sampling, invariants under random operation, and
// the stored body ("peers.dat") with its re-bucketing and its refusals.

#include <addrman.h>
#include <clientversion.h>
#include <hash.h>
#include <netaddress.h>
#include <random.h>
#include <streams.h>
#include <test/log_capture.h>
#include <test/net/net_test_util.h>
#include <timedata.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace net_test;

namespace {

// Feeds the address manager announcements, successes and failures, then reads its tables directly.
// TestAddrMan exposes the protected tables and computes, from the manager's key and ASN map, the
// slot an address would get, so tests can compare real places with predicted ones. The AddrManTest
// fixture pins the clock to this constant, supplies a fresh manager and checks its consistency at
// teardown. Serialized and Load make round trips of the stored body, while Body writes it by hand
// so that its fields may disagree. Key and ASN map have to be set before entries go in, since both
// decide the placement.
constexpr int64_t kAddrmanNow = 1'600'000'000;

// The key bytes 00 01 ... 1f.
uint256 TestKey()
{
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<unsigned char>(i));
    return uint256(bytes);
}

// Three zero bytes: a valid ASN map that assigns AS1 to every address.
const std::vector<bool> AS1_MAP(24, false);

// The default time is one minute before the mocked clock, recent enough that the entry does not
// count as terrible. The stored time has 32 bits, so the 64-bit argument is narrowed here.
CAddress AddrmanAddr(const std::string& ip, uint16_t port = 8883, int64_t time = kAddrmanNow - 60,
              ServiceFlags services = NODE_NETWORK)
{
    CAddress addr(ResolveService(ip, port), services);
    addr.nTime = static_cast<uint32_t>(time);
    return addr;
}

// The address a.b.c.d; every one used here is publicly routable.
std::string AddrmanIPv4(int a, int b, int c, int d) { return strprintf("%d.%d.%d.%d", a, b, c, d); }

using Slot = std::pair<int, int>;

// A manager whose tables the tests may read. Deterministic by default.
class TestAddrMan : public CAddrMan
{
public:
    explicit TestAddrMan(bool deterministic = true) : CAddrMan(deterministic) {}

    // REQUIRES: the manager is empty (entries are placed by the key).
    void SetKey(const uint256& key)
    {
        // Changing the key moves nothing: entries already in a table would stay in slots that the
        // new key no longer gives them.
        LOCK(cs);
        nKey = key;
    }
    uint256 Key() const
    {
        LOCK(cs);
        return nKey;
    }
    // Zero means that the manager's own consistency check found nothing wrong; tests compare with
    // 0 and do not interpret other values.
    int Check() const
    {
        LOCK(cs);
        return Check_();
    }
    int NewCount() const
    {
        LOCK(cs);
        return nNew;
    }
    int TriedCount() const
    {
        LOCK(cs);
        return nTried;
    }
    size_t Collisions() const
    {
        LOCK(cs);
        return m_tried_collisions.size();
    }
    // Looks up by address alone, without the port, and returns a copy, so the caller keeps no
    // pointer into the table once the lock is released. An unknown address gives nullopt.
    std::optional<CAddrInfo> Info(const CNetAddr& addr)
    {
        LOCK(cs);
        const CAddrInfo* info = Find(addr);
        if (!info) return std::nullopt;
        return *info;
    }
    // Scans the whole new table instead of trusting a reference counter, because one entry may sit
    // in several buckets at once. The set is empty both for an unknown address and for an entry
    // that is only in the tried table.
    std::set<Slot> NewSlots(const CNetAddr& addr)
    {
        LOCK(cs);
        std::set<Slot> slots;
        int id = -1;
        if (!Find(addr, &id)) return slots;
        for (int b = 0; b < ADDRMAN_NEW_BUCKET_COUNT; ++b) {
            for (int i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
                if (vvNew[b][i] == id) slots.emplace(b, i);
            }
        }
        return slots;
    }
    // Stops at the first match, as an entry has at most one tried slot. Unknown addresses and
    // entries still in the new table both give nullopt; use Info to tell them apart.
    std::optional<Slot> TriedSlot(const CNetAddr& addr)
    {
        LOCK(cs);
        int id = -1;
        if (!Find(addr, &id)) return std::nullopt;
        for (int b = 0; b < ADDRMAN_TRIED_BUCKET_COUNT; ++b) {
            for (int i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
                if (vvTried[b][i] == id) return Slot{b, i};
            }
        }
        return std::nullopt;
    }
    // Every address with its new slots and its tried slot.
    std::map<CService, std::pair<std::set<Slot>, std::optional<Slot>>> Layout()
    {
        LOCK(cs);
        std::map<CService, std::pair<std::set<Slot>, std::optional<Slot>>> layout;
        // Gives each entry an empty record first, so that one without any slot would still appear
        // in the result and be noticed in a comparison.
        mapInfo.ForEach([&](int, const CAddrInfo& info) { layout[info]; });
        for (int b = 0; b < ADDRMAN_NEW_BUCKET_COUNT; ++b) {
            for (int i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
                // An empty slot holds -1. Any other id must exist in mapInfo, since the result of
                // Find is dereferenced without a test.
                if (vvNew[b][i] != -1) layout[*mapInfo.Find(vvNew[b][i])].first.emplace(b, i);
            }
        }
        for (int b = 0; b < ADDRMAN_TRIED_BUCKET_COUNT; ++b) {
            for (int i = 0; i < ADDRMAN_BUCKET_SIZE; ++i) {
                if (vvTried[b][i] != -1) layout[*mapInfo.Find(vvTried[b][i])].second = Slot{b, i};
            }
        }
        return layout;
    }

    // Computes where the address would go in the tried table, whether or not the manager knows it
    // or the slot is free. The source plays no part in this placement, so an empty one is passed.
    // The position is hashed with the bucket, hence the order of the two steps.
    Slot TriedPlace(const CAddress& addr) const
    {
        const CAddrInfo info(addr, CNetAddr{});
        const uint256 key = Key();
        const int bucket = info.GetTriedBucket(key, m_asmap);
        return {bucket, info.GetBucketPosition(key, false, bucket)};
    }
    // The counterpart for the new table, where the source does matter: the same address announced
    // from another group usually lands in another bucket.
    Slot NewPlace(const CAddress& addr, const CNetAddr& source) const
    {
        const CAddrInfo info(addr, source);
        const uint256 key = Key();
        const int bucket = info.GetNewBucket(key, m_asmap);
        return {bucket, info.GetBucketPosition(key, true, bucket)};
    }
};

// The stream carries no ADDRV2_FORMAT flag. The body adds it to its entries by itself, as
// BodyLayout shows in the version field of the entry.
std::vector<unsigned char> Serialized(const CAddrMan& addrman)
{
    CDataStream s(SER_DISK, CLIENT_VERSION);
    s << addrman;
    return {s.begin(), s.end()};
}

// An exception from a malformed body passes through to the caller, which is how the refusal tests
// get their message.
void Load(CAddrMan& addrman, const std::vector<unsigned char>& bytes)
{
    CDataStream s(bytes, SER_DISK, CLIENT_VERSION);
    s >> addrman;
}

// Holds the manager by pointer so that a test can replace it halfway with a fresh one; the check
// at teardown then applies to the replacement.
class AddrManTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMockTime(kAddrmanNow);
        // The time data is global, so what earlier tests left there is dropped before a manager is
        // used.
        TestOnlyResetTimeData();
        m_addrman = std::make_unique<TestAddrMan>();
    }
    void TearDown() override
    {
        // Runs after each test of this fixture, so even a test that looks at a single field also
        // fails if it leaves the tables inconsistent.
        EXPECT_EQ(m_addrman->Check(), 0);
        SetMockTime(0);
    }

    // Two addresses of the group 1.<group>/16 that share a tried slot and,
    // announced by the two sources, sit in different new slots.
    std::pair<CAddress, CAddress> TriedPair(TestAddrMan& addrman, int group, const CNetAddr& source_a,
                                            const CNetAddr& source_b)
    {
        // Keeps the first address found for each tried slot. One group reaches at most 8 tried
        // buckets of 64 positions, 512 slots, so a shared slot turns up by the 513th address at
        // the latest; the remaining tries serve the condition on the new slots.
        std::map<Slot, CAddress> seen;
        for (int i = 1; i < 10000; ++i) {
            // The last byte runs from 1 to 250 and the third goes up every 250 steps: i = 1 gives
            // 1.group.0.2 and i = 250 gives 1.group.1.1, so no address repeats.
            const CAddress addr = AddrmanAddr(AddrmanIPv4(1, group, i / 250, 1 + i % 250));
            const Slot slot = addrman.TriedPlace(addr);
            const auto it = seen.find(slot);
            // Different new slots are needed because the callers add both addresses before either
            // is tried. In a shared new slot the second would be turned away by the healthy first
            // one, and there would be no collision to test.
            if (it != seen.end() && addrman.NewPlace(it->second, source_a) != addrman.NewPlace(addr, source_b)) {
                return {it->second, addr};
            }
            seen.emplace(slot, addr);
        }
        // ADD_FAILURE marks the test as failed but does not leave it, so the caller goes on with
        // two empty addresses.
        ADD_FAILURE() << "no colliding pair in group " << group;
        return {};
    }

    std::unique_ptr<TestAddrMan> m_addrman;
    const CNetAddr m_source = ResolveIP("98.76.54.32");
};

// ---------------------------------------------------------------------------
// The index of entries by id

// Ids from a range much larger than the table, so that they share home slots
// and erasing has to move later entries back; checked against a map.
TEST(AddrInfoIndex, AgreesWithAMapUnderRandomOperations)
{
    // The fixed seed makes the sequence the same on each run, so a failing step can be reproduced.
    FastRandomContext rng(true);
    AddrInfoIndex index;
    std::map<int, uint32_t> model;  // id -> the entry's time, as its mark
    // Remembers where each entry was first stored. Pointers handed out by the index have to stay
    // valid while other ids come and go, and comparing addresses, not contents, shows that.
    std::map<int, const CAddrInfo*> where;
    for (int step = 0; step < 20000; ++step) {
        // Half of the draws come from 200 ids, which repeat often and so reach the erase branch,
        // and half from 5000, which keep the index growing.
        const int id = static_cast<int>(rng.randrange(rng.randbool() ? 200 : 5000));
        if (model.count(id)) {
            ASSERT_EQ(index.Find(id), where.at(id));
            // A known id is erased one time in three; otherwise the lookup above is the whole
            // step. An unknown id is inserted in the branch below.
            if (rng.randrange(3) == 0) {
                index.Erase(id);
                model.erase(id);
                where.erase(id);
            }
        } else {
            CAddrInfo info;
            info.nTime = static_cast<uint32_t>(step);
            const CAddrInfo& stored = index.Insert(id, info);
            model[id] = info.nTime;
            where[id] = &stored;
        }
        ASSERT_EQ(index.size(), model.size());
        // The full comparison makes 5000 lookups, so it runs only on every 97th step, while the
        // size is compared on each one.
        if (step % 97 == 0) {
            // Every entry is found, where it has always been.
            for (const auto& [k, mark] : model) {
                const CAddrInfo* found = index.Find(k);
                ASSERT_EQ(found, where.at(k)) << k;
                ASSERT_EQ(found->nTime, mark);
            }
            // Checks absent ids too: after an erase, a lookup must neither find the removed id nor
            // miss one stored behind it.
            for (int k = 0; k < 5000; ++k) ASSERT_EQ(index.Find(k) != nullptr, model.count(k) == 1) << k;
            size_t seen = 0;
            index.ForEach([&](int k, const CAddrInfo& info) {
                ++seen;
                // The at call throws for an id the model lacks, so a stale entry cannot pass
                // unnoticed; the count below catches entries that were skipped.
                EXPECT_EQ(model.at(k), info.nTime);
            });
            ASSERT_EQ(seen, model.size());
        }
    }
    index.Clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.Find(1), nullptr);
}

// ---------------------------------------------------------------------------
// Placement

// Expected buckets and slots were computed with python3 hashlib (double
// SHA-256) from the definitions in addrman.h, with the key 00 01 ... 1f, the
// source 98.76.54.32 (group 01 62 4c) and the groups 01 0c 22 (12.34.56.78),
// 02 20 01 04 70 af (2001:470:abcd::1, a /36 of its allocation) and, under
// the map of three zero bytes, 02 01 00 00 00 (AS1) for both addresses.
TEST(AddrManPlacement, BucketHashesMatchAnIndependentComputation)
{
    struct Case {
        std::string ip;
        uint16_t port;
        bool asmap;
        int tried_bucket, tried_pos, new_bucket, new_pos;
    };
    const Case cases[] = {
        {"12.34.56.78", 8883, false, 235, 44, 614, 40},
        {"2001:470:abcd::1", 18884, false, 232, 41, 803, 15},
        {"12.34.56.78", 8883, true, 99, 59, 19, 55},
    };
    const uint256 key = TestKey();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip + (c.asmap ? " with a map" : ""));
        // An empty map means that addresses are grouped by their prefix. With the map the group
        // changes, and the same address and port move from tried bucket 235 to 99.
        const std::vector<bool> asmap = c.asmap ? AS1_MAP : std::vector<bool>{};
        const CAddrInfo info(AddrmanAddr(c.ip, c.port), ResolveIP("98.76.54.32"));
        EXPECT_EQ(info.GetTriedBucket(key, asmap), c.tried_bucket);
        // The position is asked for the expected bucket, not the computed one, so a wrong bucket
        // does not make the position fail as well.
        EXPECT_EQ(info.GetBucketPosition(key, false, c.tried_bucket), c.tried_pos);
        EXPECT_EQ(info.GetNewBucket(key, asmap), c.new_bucket);
        EXPECT_EQ(info.GetBucketPosition(key, true, c.new_bucket), c.new_pos);
    }
}

TEST(AddrManPlacement, OneSourceGroupReachesAtMost64NewBuckets)
{
    const uint256 key = TestKey();
    std::set<int> from_one_group, from_many_groups;
    for (int i = 0; i < 4000; ++i) {
        // Each i gives another pair of leading bytes for the address, 4000 in all, while the
        // sources differ only in their third byte and so remain in the one group 98.76.
        const CAddrInfo info(AddrmanAddr(AddrmanIPv4(1 + i % 200, i / 200, 1, 1)), ResolveIP(AddrmanIPv4(98, 76, i % 250, 1)));
        from_one_group.insert(info.GetNewBucket(key, {}));
        // Passes a source explicitly, overriding the one stored in the entry. The addresses are
        // the same as in the line above, so any wider spread comes from the sources alone.
        from_many_groups.insert(info.GetNewBucket(key, ResolveIP(AddrmanIPv4(20 + i % 150, i / 150, 1, 1)), {}));
    }
    EXPECT_LE(from_one_group.size(), 64u);
    // Without this lower bound the test would also pass if placement used few buckets for
    // everyone.
    EXPECT_GT(from_many_groups.size(), 64u);

    // And one address group reaches at most 8 tried buckets.
    std::set<int> tried;
    for (int i = 0; i < 2000; ++i) {
        tried.insert(CAddrInfo(AddrmanAddr(AddrmanIPv4(1, 2, i / 250, 1 + i % 250)), CNetAddr{}).GetTriedBucket(key, {}));
    }
    EXPECT_LE(tried.size(), 8u);
}

// ---------------------------------------------------------------------------
// Insertion

TEST_F(AddrManTest, AddRefusesAddressesThatAreNotRoutable)
{
    for (const char* ip : {"127.0.0.1", "10.0.0.1", "192.168.1.1", "0.0.0.0", "169.254.1.1", "::1", "fe80::1"}) {
        // Add returns whether it counted anything as added; a refused address leaves neither an
        // entry nor a count behind.
        EXPECT_FALSE(m_addrman->Add({AddrmanAddr(ip)}, m_source)) << ip;
    }
    EXPECT_EQ(m_addrman->size(), 0u);
    EXPECT_TRUE(m_addrman->Add({AddrmanAddr("12.34.56.78")}, m_source));
    EXPECT_EQ(m_addrman->size(), 1u);
    EXPECT_EQ(m_addrman->NewCount(), 1);
}

TEST_F(AddrManTest, AnnouncementsOfAKnownAddressUpdateItButKeepItsPort)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::ADDRMAN);
    // The first announcement is 10000 seconds old and the next one 100, a gap large enough for the
    // stored time to be brought forward.
    ASSERT_TRUE(m_addrman->Add({AddrmanAddr("12.34.56.78", 8883, kAddrmanNow - 10000, NODE_NETWORK)}, m_source));
    EXPECT_TRUE(log.Contains("Added 1 addresses from 98.76.54.32: 0 tried, 1 new\n"));
    LogInstance().DisableCategory(BCLog::ADDRMAN);

    // Another port: the time and the services merge, the port stays.
    EXPECT_FALSE(m_addrman->Add({AddrmanAddr("12.34.56.78", 9999, kAddrmanNow - 100, NODE_WITNESS)}, m_source));
    auto info = m_addrman->Info(ResolveIP("12.34.56.78"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetPort(), 8883);
    EXPECT_EQ(info->nTime, kAddrmanNow - 100);
    EXPECT_EQ(info->nServices, NODE_NETWORK | NODE_WITNESS);

    // An announcement without a time only adds services.
    EXPECT_FALSE(m_addrman->Add({AddrmanAddr("12.34.56.78", 8883, 0, NODE_BLOOM)}, m_source));
    info = m_addrman->Info(ResolveIP("12.34.56.78"));
    EXPECT_EQ(info->nTime, kAddrmanNow - 100);
    EXPECT_EQ(info->nServices, NODE_NETWORK | NODE_WITNESS | NODE_BLOOM);

    // Reports about the other port change nothing.
    const CService other = ResolveService("12.34.56.78", 9999);
    // Lookups ignore the port, so these calls do find the entry; they have to compare the whole
    // service before they change it.
    m_addrman->Good(other, true, kAddrmanNow);
    m_addrman->Attempt(other, true, kAddrmanNow);
    m_addrman->Connected(other, kAddrmanNow);
    m_addrman->SetServices(other, NODE_NONE);
    info = m_addrman->Info(ResolveIP("12.34.56.78"));
    EXPECT_EQ(info->nLastTry, 0);
    EXPECT_EQ(info->nLastSuccess, 0);
    EXPECT_EQ(info->nAttempts, 0);
    EXPECT_EQ(info->nTime, kAddrmanNow - 100);
    EXPECT_EQ(info->nServices, NODE_NETWORK | NODE_WITNESS | NODE_BLOOM);
    EXPECT_FALSE(m_addrman->TriedSlot(other));

    // The stored port: services are replaced, not combined.
    m_addrman->SetServices(ResolveService("12.34.56.78", 8883), NODE_WITNESS);
    EXPECT_EQ(m_addrman->Info(ResolveIP("12.34.56.78"))->nServices, NODE_WITNESS);
}

TEST_F(AddrManTest, TimePenaltySparesASourceAnnouncingItself)
{
    struct Case {
        std::string ip;
        std::string source;
        int64_t announced;
        int64_t expected;
    };
    const Case cases[] = {
        {"12.34.56.78", "12.34.56.78", kAddrmanNow - 60, kAddrmanNow - 60},  // its own address
        {"12.34.56.79", "98.76.54.32", kAddrmanNow - 60, kAddrmanNow - 60 - 7200},
        {"12.34.56.80", "98.76.54.32", 1000, 0},  // made older than 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        // With a penalty of 7200 the second case is stored as 7260 seconds old. The third would
        // become 1000 - 7200 = -6200 and is held at 0, which also keeps it from wrapping around in
        // the unsigned field. The first is spared because the source is the address itself.
        ASSERT_TRUE(m_addrman->Add({AddrmanAddr(c.ip, 8883, c.announced)}, ResolveIP(c.source), 7200));
        const auto info = m_addrman->Info(ResolveIP(c.ip));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->nTime, c.expected);
        // A time of 0 counts as no time and makes the entry terrible at once, while 7260 seconds
        // is still far inside the 30 days.
        EXPECT_EQ(info->IsTerrible(kAddrmanNow), c.expected == 0);
    }
}

TEST_F(AddrManTest, FurtherReferencesGetHarderAndStopAtEight)
{
    const CAddress addr = AddrmanAddr("12.34.56.78", 8883, kAddrmanNow - 5000);
    ASSERT_TRUE(m_addrman->Add({addr}, m_source));
    // Announced again and again, a little newer each time, from other groups.
    std::vector<size_t> refs_after;
    for (int i = 1; i <= 3000; ++i) {
        const CAddress again = AddrmanAddr("12.34.56.78", 8883, kAddrmanNow - 5000 + i);
        // Each i has its own pair of leading bytes in the source, from 21.0 for i = 1 to 20.15 for
        // i = 3000, so the announcements are spread over many new buckets. The result is not
        // checked, because a repeat normally adds no entry.
        m_addrman->Add({again}, ResolveIP(AddrmanIPv4(20 + i % 200, i / 200, 1, 1)));
        refs_after.push_back(m_addrman->NewSlots(addr).size());
    }
    EXPECT_EQ(m_addrman->size(), 1u);
    EXPECT_EQ(refs_after.back(), static_cast<size_t>(ADDRMAN_NEW_BUCKETS_PER_ADDRESS));
    // The second reference comes at once (probability 1/2), the last ones
    // only after many tries.
    EXPECT_GE(refs_after[10], 2u);
    // Index 10 is the state after the eleventh repeat: some reference must have been gained by
    // then, but not yet the full eight.
    EXPECT_LT(refs_after[10], 8u);
}

TEST_F(AddrManTest, NewSlotOfAHealthyEntryIsKeptAndOfATerribleOneTaken)
{
    // Two addresses whose new slot from this source is the same.
    std::map<Slot, CAddress> seen;
    CAddress first, second;
    // A default CAddress is not valid, which keeps the loop going until a pair is found. One
    // source reaches at most 64 buckets of 64 positions, 4096 slots, so 4999 addresses must
    // produce a repeat.
    for (int i = 1; i < 5000 && !first.IsValid(); ++i) {
        const CAddress addr = AddrmanAddr(AddrmanIPv4(1 + i % 100, i / 100, 1, 1));
        const auto [it, inserted] = seen.emplace(m_addrman->NewPlace(addr, m_source), addr);
        // A failed emplace leaves the earlier address in the map, so the iterator gives the one
        // that took the slot first and addr is the latecomer.
        if (!inserted) std::tie(first, second) = std::make_pair(it->second, addr);
    }
    ASSERT_TRUE(first.IsValid());

    ASSERT_TRUE(m_addrman->Add({first}, m_source));
    // Counted as added, though the healthy occupant keeps the slot.
    EXPECT_TRUE(m_addrman->Add({second}, m_source));
    EXPECT_EQ(m_addrman->size(), 1u);
    EXPECT_TRUE(m_addrman->Info(first));
    EXPECT_FALSE(m_addrman->Info(second));

    // An occupant whose time is more than 30 days old is terrible. (A
    // deterministic manager draws the same key each time.)
    m_addrman = std::make_unique<TestAddrMan>();
    CAddress stale = first;
    // One second past the horizon. With the same slot and the same two addresses as above, only
    // the age of the occupant differs between the two halves of the test.
    stale.nTime = static_cast<uint32_t>(kAddrmanNow - ADDRMAN_HORIZON - 1);
    ASSERT_TRUE(m_addrman->Add({stale}, m_source));
    EXPECT_TRUE(m_addrman->Add({second}, m_source));
    EXPECT_EQ(m_addrman->size(), 1u);
    EXPECT_FALSE(m_addrman->Info(first));
    EXPECT_TRUE(m_addrman->Info(second));
}

// ---------------------------------------------------------------------------
// Attempts and successes

TEST_F(AddrManTest, FailuresCountOncePerSuccessAnywhere)
{
    const CAddress a = AddrmanAddr("12.34.56.78");
    ASSERT_TRUE(m_addrman->Add({a, AddrmanAddr("98.1.2.3")}, m_source));

    m_addrman->Attempt(a, true, kAddrmanNow - 50);  // the first always counts
    m_addrman->Attempt(a, true, kAddrmanNow - 40);
    m_addrman->Attempt(a, false, kAddrmanNow - 30);  // not a failure
    auto info = m_addrman->Info(a);
    // Only the attempt at -50 counted. The one at -40 had no success since the last counted
    // attempt, and the one at -30 was not reported as a failure, though it still moved the time of
    // the last try.
    EXPECT_EQ(info->nAttempts, 1);
    EXPECT_EQ(info->nLastTry, kAddrmanNow - 30);
    EXPECT_EQ(info->nLastCountAttempt, kAddrmanNow - 50);

    // A success elsewhere, even of an unknown address, lets the next count.
    m_addrman->Good(ResolveService("44.1.2.3", 8883), true, kAddrmanNow - 20);
    // The success at -20 is later than the counted attempt at -50, so this one counts and the
    // total becomes 2. The next, at -5, does not, since no success followed this attempt at -10.
    m_addrman->Attempt(a, true, kAddrmanNow - 10);
    m_addrman->Attempt(a, true, kAddrmanNow - 5);
    EXPECT_EQ(m_addrman->Info(a)->nAttempts, 2);

    // Connected refreshes the time once it is more than 20 minutes old.
    m_addrman->Connected(a, kAddrmanNow - 60 + 1200);
    EXPECT_EQ(m_addrman->Info(a)->nTime, kAddrmanNow - 60);
    m_addrman->Connected(a, kAddrmanNow - 60 + 1201);
    EXPECT_EQ(m_addrman->Info(a)->nTime, kAddrmanNow - 60 + 1201);
}

TEST_F(AddrManTest, GoodMovesAnEntryToItsTriedSlot)
{
    const CAddress a = AddrmanAddr("12.34.56.78");
    ASSERT_TRUE(m_addrman->Add({a}, m_source));
    // Raises the failure count to 1 first, so that the 0 expected below shows a reset and not just
    // the initial value.
    m_addrman->Attempt(a, true, kAddrmanNow - 100);
    m_addrman->Good(a, true, kAddrmanNow - 10);

    const auto info = m_addrman->Info(a);
    EXPECT_EQ(info->nLastSuccess, kAddrmanNow - 10);
    EXPECT_EQ(info->nLastTry, kAddrmanNow - 10);
    EXPECT_EQ(info->nAttempts, 0);
    EXPECT_EQ(info->nTime, kAddrmanNow - 60);  // unchanged
    EXPECT_EQ(m_addrman->TriedSlot(a), m_addrman->TriedPlace(a));
    // An entry is in one table only: moving to tried gives up its new slots, and the two counts
    // change together.
    EXPECT_TRUE(m_addrman->NewSlots(a).empty());
    EXPECT_EQ(m_addrman->TriedCount(), 1);
    EXPECT_EQ(m_addrman->NewCount(), 0);
}

// ---------------------------------------------------------------------------
// Tried-table collisions

TEST_F(AddrManTest, ACollisionWaitsForATestOfTheOccupant)
{
    LogCapture log;
    LogInstance().EnableCategory(BCLog::ADDRMAN);
    const CNetAddr source_b = ResolveIP("99.1.1.1");
    const auto [a, b] = TriedPair(*m_addrman, 2, m_source, source_b);
    ASSERT_TRUE(m_addrman->Add({a}, m_source));
    ASSERT_TRUE(m_addrman->Add({b}, source_b));
    // With nothing queued the answer is an invalid address, which callers must test for.
    EXPECT_EQ(m_addrman->SelectTriedCollision().IsValid(), false);

    // The slot is still free, so the entry moves at once even though testing before eviction is
    // asked for. The success is 20000 seconds old, past the 4 hours that would protect the
    // occupant.
    m_addrman->Good(a, true, kAddrmanNow - 20000);
    m_addrman->Good(b, true, kAddrmanNow - 100);
    // The number at the end is the length of the queue before this entry joins it, hence 0 here
    // although one collision waits afterwards.
    EXPECT_TRUE(log.Contains(strprintf(
        "Collision inserting element into tried table (%s), moving %s to m_tried_collisions=0\n", a.ToString(),
        b.ToString())));
    LogInstance().DisableCategory(BCLog::ADDRMAN);
    EXPECT_EQ(m_addrman->Collisions(), 1u);
    EXPECT_FALSE(m_addrman->TriedSlot(b));
    // What comes back is the occupant, the address that has to be tested, and not the one waiting
    // for its slot.
    EXPECT_EQ(static_cast<CService>(m_addrman->SelectTriedCollision()), static_cast<CService>(a));

    // Without the test, Good evicts the occupant into the new table.
    m_addrman->Good(b, false, kAddrmanNow - 90);
    // The evicted address shares this tried slot with the newcomer, so its predicted place is now
    // where the newcomer sits.
    EXPECT_EQ(m_addrman->TriedSlot(b), m_addrman->TriedPlace(a));
    EXPECT_FALSE(m_addrman->TriedSlot(a));
    EXPECT_EQ(m_addrman->NewSlots(a).size(), 1u);
    // The queued entry now holds the slot itself: its queue entry goes.
    m_addrman->ResolveCollisions();
    EXPECT_EQ(m_addrman->Collisions(), 0u);
}

TEST_F(AddrManTest, ResolveCollisionsFollowsTheOccupantsHistory)
{
    // One row for each way a waiting collision can end. The times belong to the occupant a and to
    // the waiting b; log is a format taking a and then b, and an empty one means that no message
    // is checked.
    struct Case {
        std::string name;
        int64_t a_success;
        std::optional<int64_t> a_try;  // after the success
        // The moment b asked for the slot. Without a test of the occupant, 1000 seconds leaves the
        // collision waiting and 3000 settles it in favour of b.
        int64_t b_success;
        bool still_queued;
        bool b_in_tried;
        std::string log;
    };
    const Case cases[] = {
        {"occupant succeeded within 4 hours", kAddrmanNow - 3600, std::nullopt, kAddrmanNow - 100, false, false, ""},
        {"occupant failed its test", kAddrmanNow - 20000, kAddrmanNow - 120, kAddrmanNow - 100, false, true, "Replacing %s with %s in tried table\n"},
        {"occupant test still running", kAddrmanNow - 20000, kAddrmanNow - 30, kAddrmanNow - 100, true, false, ""},
        {"no test in time", kAddrmanNow - 20000, std::nullopt, kAddrmanNow - 3000, false, true,
         "Unable to test; replacing %s with %s in tried table anyway\n"},
        {"test window still open", kAddrmanNow - 20000, std::nullopt, kAddrmanNow - 1000, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto addrman = std::make_unique<TestAddrMan>();
        const CNetAddr source_b = ResolveIP("99.1.1.1");
        const auto [a, b] = TriedPair(*addrman, 3, m_source, source_b);
        ASSERT_TRUE(addrman->Add({a}, m_source));
        ASSERT_TRUE(addrman->Add({b}, source_b));
        addrman->Good(a, true, c.a_success);
        // A try later than the last success is how a running or failed test shows in the entry.
        // After 30 seconds it may still succeed, so the collision waits; after 120 it is taken as
        // failed. It is not counted as a failure, which the decision does not need.
        if (c.a_try) addrman->Attempt(a, false, *c.a_try);
        addrman->Good(b, true, c.b_success);
        ASSERT_EQ(addrman->Collisions(), 1u);

        LogCapture log;
        LogInstance().EnableCategory(BCLog::ADDRMAN);
        addrman->ResolveCollisions();
        LogInstance().DisableCategory(BCLog::ADDRMAN);
        EXPECT_EQ(addrman->Collisions(), c.still_queued ? 1u : 0u);
        EXPECT_EQ(addrman->TriedSlot(b).has_value(), c.b_in_tried);
        // The two share one tried slot, so exactly one of them can hold it. In the first row b
        // loses its place in the queue but stays in the new table.
        EXPECT_EQ(addrman->TriedSlot(a).has_value(), !c.b_in_tried);
        // Whoever lost the slot is in the new table.
        EXPECT_EQ(addrman->NewSlots(c.b_in_tried ? a : b).size(), 1u);
        if (!c.log.empty()) {
            EXPECT_TRUE(log.Contains(strprintf(c.log, a.ToString(), b.ToString())));
        }
        EXPECT_EQ(addrman->Check(), 0);
    }
}

TEST_F(AddrManTest, AtMostTenCollisionsWait)
{
    // Eleven groups, 10 to 20, each give one collision, and nothing here resolves any. The
    // expected queue length is 1 for group 10, 10 for group 19, and still 10 for group 20.
    for (int group = 10; group < 21; ++group) {
        const CNetAddr source_b = ResolveIP(AddrmanIPv4(99, group, 1, 1));
        const auto [a, b] = TriedPair(*m_addrman, group, m_source, source_b);
        ASSERT_TRUE(m_addrman->Add({a}, m_source));
        ASSERT_TRUE(m_addrman->Add({b}, source_b));
        m_addrman->Good(a, true, kAddrmanNow - 100);
        LogCapture log;
        LogInstance().EnableCategory(BCLog::ADDRMAN);
        m_addrman->Good(b, true, kAddrmanNow - 50);
        LogInstance().DisableCategory(BCLog::ADDRMAN);
        // The eleventh is logged but not queued.
        EXPECT_EQ(m_addrman->Collisions(), static_cast<size_t>(std::min(group - 9, 10)));
        EXPECT_TRUE(log.Contains(strprintf(
            "Collision inserting element into tried table (%s), moving %s to m_tried_collisions=%d\n",
            a.ToString(), b.ToString(), group - 10)));
    }
}

// ---------------------------------------------------------------------------
// Selection and sampling

TEST_F(AddrManTest, SelectDrawsFromTheTablesThatHoldEntries)
{
    // On an empty manager a draw has to come back with an invalid address instead of searching for
    // an entry that is not there.
    EXPECT_FALSE(m_addrman->Select().IsValid());
    EXPECT_FALSE(m_addrman->Select(true).IsValid());
    EXPECT_TRUE(m_addrman->GetAddr(0, 0).empty());

    const CAddress a = AddrmanAddr("12.34.56.78");
    ASSERT_TRUE(m_addrman->Add({a}, m_source));
    EXPECT_EQ(static_cast<CService>(m_addrman->Select(true)), static_cast<CService>(a));
    m_addrman->Good(a, true, kAddrmanNow - 10);
    // Only a tried entry: new-only finds nothing, the other draw finds it.
    EXPECT_FALSE(m_addrman->Select(true).IsValid());
    const CAddrInfo drawn = m_addrman->Select();
    EXPECT_EQ(static_cast<CService>(drawn), static_cast<CService>(a));
    // The drawn entry comes with its history, not just its address.
    EXPECT_EQ(drawn.nLastSuccess, kAddrmanNow - 10);

    // With both tables filled each is drawn about half of the time.
    const CAddress b = AddrmanAddr("98.1.2.3");
    ASSERT_TRUE(m_addrman->Add({b}, m_source));
    // The success above set the last try to 10 seconds ago, which cuts the chance of being drawn
    // to a hundredth. Moving the last try back by hours restores it to 1.
    m_addrman->Attempt(a, false, kAddrmanNow - 10000);  // so the weights are equal
    int from_new = 0;
    for (int i = 0; i < 200; ++i) from_new += static_cast<CService>(m_addrman->Select()) == static_cast<CService>(b);
    // Of 200 draws about 100 are expected from each table. The bounds lie 40 away, more than five
    // standard deviations of about 7.
    EXPECT_GT(from_new, 60);
    EXPECT_LT(from_new, 140);
}

TEST(AddrInfo, ChanceFallsWithRecentTriesAndFailures)
{
    struct Case {
        int64_t last_try;
        int attempts;
        double chance;
    };
    // Each failure multiplies the chance by 0.66, up to eight of them, so 12 failures give the
    // same 0.036 or so as 8. A try less than 600 seconds ago multiplies by 0.01 on top, and 600
    // itself is already outside.
    const Case cases[] = {
        {0, 0, 1.0},
        {kAddrmanNow - 599, 0, 0.01},
        {kAddrmanNow - 600, 0, 1.0},
        {0, 1, 0.66},
        {0, 8, std::pow(0.66, 8)},
        {0, 12, std::pow(0.66, 8)},
        {kAddrmanNow - 10, 8, 0.01 * std::pow(0.66, 8)},
    };
    for (const Case& c : cases) {
        CAddrInfo info(AddrmanAddr("12.34.56.78"), CNetAddr{});
        info.nLastTry = c.last_try;
        info.nAttempts = c.attempts;
        EXPECT_DOUBLE_EQ(info.GetChance(kAddrmanNow), c.chance) << c.last_try << " " << c.attempts;
    }
}

TEST(AddrInfo, TerribleAddresses)
{
    struct Case {
        std::string name;
        int64_t time, last_try, last_success;
        int attempts;
        bool terrible;
    };
    // Rows come in pairs around a limit: 600 seconds ahead is accepted and 601 is not, and a last
    // success exactly ADDRMAN_MIN_FAIL ago still excuses ten failures. The row tried a minute ago
    // has no time and 50 failures, so the recent try must outrank every other rule. A last success
    // of 0 means never.
    const Case cases[] = {
        {"fresh", kAddrmanNow - 60, 0, 0, 0, false},
        {"from the future", kAddrmanNow + 601, 0, 0, 0, true},
        {"slightly ahead", kAddrmanNow + 600, 0, 0, 0, false},
        {"no time", 0, 0, 0, 0, true},
        {"older than 30 days", kAddrmanNow - ADDRMAN_HORIZON - 1, 0, 0, 0, true},
        {"tried a minute ago, whatever else", 0, kAddrmanNow - 60, 0, 50, false},
        {"three failures, never a success", kAddrmanNow - 60, 0, 0, 3, true},
        {"ten failures, last success over a week ago", kAddrmanNow - 60, 0, kAddrmanNow - ADDRMAN_MIN_FAIL - 1, 10, true},
        {"ten failures, success this week", kAddrmanNow - 60, 0, kAddrmanNow - ADDRMAN_MIN_FAIL, 10, false},
    };
    for (const Case& c : cases) {
        CAddrInfo info(AddrmanAddr("12.34.56.78", 8883, c.time), CNetAddr{});
        info.nLastTry = c.last_try;
        info.nLastSuccess = c.last_success;
        info.nAttempts = c.attempts;
        EXPECT_EQ(info.IsTerrible(kAddrmanNow), c.terrible) << c.name;
    }
}

TEST_F(AddrManTest, GetAddrHonoursBothLimitsAndSkipsTerribleEntries)
{
    // Addresses from many sources, so that few are lost to full slots.
    std::vector<CAddress> batch;
    for (int i = 0; i < 10000; ++i) {
        m_addrman->Add({AddrmanAddr(AddrmanIPv4(1 + i % 200, (i / 200) % 250, i % 7, 1 + i / 1400))},
                       ResolveIP(AddrmanIPv4(20 + i % 150, i % 97, 1, 1)));
    }
    const size_t n = m_addrman->size();
    // Fewer than 10000 remain, because the range includes 10.x and 127.x, which are refused, and
    // because some entries lose their slot. The limits below are therefore computed from n.
    ASSERT_GT(n, 8000u);

    const std::vector<CAddress> sample = m_addrman->GetAddr(1000, 23);
    // With more than 8000 entries, 23 percent is above 1840, so the absolute limit of 1000
    // decides.
    EXPECT_EQ(sample.size(), 1000u);
    std::set<CService> unique(sample.begin(), sample.end());
    EXPECT_EQ(unique.size(), sample.size());
    // A limit of 0 means no limit, for the count and for the percentage alike. The division rounds
    // down, and a percentage over 100 still gives each entry once. These sizes are exact only
    // because nothing in the batch is terrible.
    EXPECT_EQ(m_addrman->GetAddr(0, 5).size(), 5 * n / 100);
    EXPECT_EQ(m_addrman->GetAddr(0, 0).size(), n);
    EXPECT_EQ(m_addrman->GetAddr(0, 250).size(), n);

    // A hundred entries, three of them terrible.
    auto small = std::make_unique<TestAddrMan>();
    for (int i = 0; i < 100; ++i) {
        const int64_t time = i < 3 ? kAddrmanNow - ADDRMAN_HORIZON - 10 : kAddrmanNow - 60;
        ASSERT_TRUE(small->Add({AddrmanAddr(AddrmanIPv4(40 + i / 2, 1 + i % 2, 1, 1), 8883, time)},
                               ResolveIP(AddrmanIPv4(150 + i % 50, 1 + i / 50, 1, 1))));
    }
    // The result of Add is not enough to know this: it is also true when a healthy occupant kept
    // the slot and the new address was dropped.
    ASSERT_EQ(small->size(), 100u);
    // Terrible entries that are drawn get skipped and not replaced, so the answer may fall short
    // of the 23 that the percentage allows.
    EXPECT_LE(small->GetAddr(1000, 23).size(), 23u);
    const std::vector<CAddress> good = small->GetAddr(0, 0);
    EXPECT_EQ(good.size(), 97u);
    for (const CAddress& addr : good) EXPECT_EQ(addr.nTime, kAddrmanNow - 60);
}

// ---------------------------------------------------------------------------
// Invariants

TEST_F(AddrManTest, RandomOperationsKeepEveryInvariant)
{
    FastRandomContext rng(true);
    // A small address space, so that announcements repeat and slots fill.
    auto random_addr = [&] {
        // There are 2 * 3 * 40 = 240 addresses with two ports each. A call about a known address
        // therefore often names the wrong port, which must leave the entry alone.
        CAddress addr = AddrmanAddr(AddrmanIPv4(1 + rng.randrange(2), rng.randrange(3), 1, 1 + rng.randrange(40)),
                             static_cast<uint16_t>(8883 + rng.randrange(2)));
        addr.nTime = static_cast<uint32_t>(kAddrmanNow - rng.randrange(3 * 86400));
        return addr;
    };
    auto random_source = [&] { return ResolveIP(AddrmanIPv4(50 + rng.randrange(40), rng.randrange(3), 1, 1)); };
    for (int step = 0; step < 600; ++step) {
        // The clock advances 37 seconds a step, about 6 hours over 600 steps, so collisions can
        // outlive both the 4 hours that protect an occupant and the time allowed for its test.
        SetMockTime(kAddrmanNow + step * 37);
        switch (rng.randrange(9)) {
        case 0:
        case 1:
        case 2:
            // The cases are weighted by repetition: Add gets three of the nine numbers, so the
            // tables fill faster than other calls change them.
            m_addrman->Add({random_addr(), random_addr()}, random_source(), rng.randrange(2) ? 7200 : 0);
            break;
        case 3:
            m_addrman->Good(random_addr(), rng.randbool());
            break;
        case 4:
            m_addrman->Attempt(random_addr(), rng.randbool());
            break;
        case 5:
            m_addrman->Connected(random_addr());
            m_addrman->SetServices(random_addr(), NODE_WITNESS);
            break;
        case 6:
            (void)m_addrman->Select(rng.randbool());
            (void)m_addrman->GetAddr(rng.randrange(30), 23);
            break;
        case 7:
            m_addrman->ResolveCollisions();
            break;
        case 8:
            (void)m_addrman->SelectTriedCollision();
            break;
        }
        // Checking after each step names the call that broke the tables, and the fixed seed leads
        // back to the same step.
        ASSERT_EQ(m_addrman->Check(), 0) << "after step " << step;
    }
    // Makes sure the run really exercised both tables; a run that added nothing would keep its
    // invariants without proving much.
    EXPECT_GT(m_addrman->TriedCount(), 0);
    EXPECT_GT(m_addrman->NewCount(), 0);
}

// ---------------------------------------------------------------------------
// The stored body

std::string LE32(uint32_t v)
{
    // Goes through the stream so that the bytes are those of the real encoding, lowest byte first:
    // 1 becomes 01000000.
    CDataStream s(SER_DISK, CLIENT_VERSION);
    s << v;
    return HexStr(MakeUCharSpan(s));
}

TEST_F(AddrManTest, BodyLayout)
{
    // Has to precede Add: bucket 614 below is the place of this address and source under this key
    // only.
    m_addrman->SetKey(TestKey());
    ASSERT_TRUE(m_addrman->Add({AddrmanAddr("12.34.56.78")}, m_source));

    // Integers are little-endian, so 1024 ^ 2^30 = 0x40000400 is written 00040040. Only the port
    // is big-endian.
    std::string expected = "03"  // format
                           "23"  // compatibility: 32 + 3
                           + HexStr(TestKey()) +
                           "01000000"  // new count
                           "00000000"  // tried count
                           "00040040"  // 1024 ^ 2^30
                           // the entry
                           "1a350320"  // CLIENT_VERSION | ADDRV2_FORMAT
                           + LE32(kAddrmanNow - 60) +
                           "01"            // services, CompactSize
                           "01040c22384e"  // IPv4, 4 bytes
                           "22b3"          // port 8883, big-endian
                           "0104624c3620"  // the source
                           "0000000000000000"  // last success
                           "00000000";         // attempts
    // Bucket 614 (see BucketHashesMatchAnIndependentComputation) holds the
    // first new entry.
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; ++bucket) {
        // Each bucket is a count followed by entry numbers. Bucket 614 has the count 1 and then
        // entry 0, while the others consist of a count of 0. The list does not record the position
        // inside the bucket.
        expected += bucket == 614 ? "0100000000000000" : "00000000";
    }
    expected += std::string(64, '0');  // no ASN map
    EXPECT_EQ(HexStr(Serialized(*m_addrman)), expected);

    // With a map its checksum ends the body: the double SHA-256 of 0x18 (24
    // bits, as a CompactSize) and 24 zero bytes, computed with python3
    // hashlib.
    auto with_map = std::make_unique<TestAddrMan>();
    with_map->m_asmap = AS1_MAP;
    const std::vector<unsigned char> body = Serialized(*with_map);
    // Only the last 32 bytes are compared, so the rest of this empty manager's body does not
    // matter here.
    EXPECT_EQ(HexStr(Span<const unsigned char>(body).last(32)),
              "58af42878f6735457b61d832ac861cec4ad3dd4bd8c915b0b2b1938dc0ebfe5e");
}

// A manager with new entries (some with several references) and tried ones.
void Populate(TestAddrMan& addrman)
{
    // Each i gives its own address and a source from many groups, so most entries find a free
    // slot.
    for (int i = 0; i < 3000; ++i) {
        addrman.Add({AddrmanAddr(AddrmanIPv4(1 + i % 100, i / 100, 1, 1))}, ResolveIP(AddrmanIPv4(20 + i % 150, i % 13, 1, 1)));
    }
    for (int i = 0; i < 40; ++i) {
        for (int s = 0; s < 6; ++s) {
            // Repeats the first 40 addresses from six further source groups, each time with a
            // newer time than the stored one, so that several gain more than one reference.
            addrman.Add({AddrmanAddr(AddrmanIPv4(1 + i % 100, i / 100, 1, 1), 8883, kAddrmanNow - 50 + s)},
                        ResolveIP(AddrmanIPv4(180 + s, 1, 1, 1)));
        }
    }
    // Reports 60 addresses as good, every fiftieth. Passing false evicts an occupant at once, so
    // no collision is left waiting when the manager is written.
    for (int i = 0; i < 3000; i += 50) addrman.Good(ResolveService(AddrmanIPv4(1 + i % 100, i / 100, 1, 1), 8883), false);
}

TEST_F(AddrManTest, ReadsBackIntoTheSameBucketsAndTriedSlots)
{
    Populate(*m_addrman);
    // Somewhat under the 60 reported is accepted, as an address may have lost its new slot before
    // the report or been evicted after it.
    ASSERT_GT(m_addrman->TriedCount(), 50);
    const auto before = m_addrman->Layout();

    LogCapture log;
    LogInstance().EnableCategory(BCLog::ADDRMAN);
    // Not deterministic on purpose: a deterministic manager starts with the writer's key anyway,
    // and the comparison of keys below would not show that it was read from the body.
    auto loaded = std::make_unique<TestAddrMan>(false);
    Load(*loaded, Serialized(*m_addrman));
    LogInstance().DisableCategory(BCLog::ADDRMAN);
    EXPECT_EQ(loaded->Check(), 0);
    EXPECT_EQ(loaded->Key(), m_addrman->Key());
    EXPECT_EQ(loaded->size(), m_addrman->size());
    EXPECT_EQ(loaded->TriedCount(), m_addrman->TriedCount());
    // Writer and reader use the same bucket count and both have no map, so the stored buckets must
    // be taken over as they are.
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("re-bucketing"), std::string::npos) << line;

    const auto after = loaded->Layout();
    ASSERT_EQ(after.size(), before.size());
    size_t multi = 0;
    for (const auto& [serv, places] : before) {
        const auto& [new_slots, tried_slot] = after.at(serv);
        EXPECT_EQ(tried_slot, places.second) << serv.ToString();
        if (places.second) continue;
        // Exactly one reference now, in one of the slots it held.
        ASSERT_EQ(new_slots.size(), 1u) << serv.ToString();
        EXPECT_EQ(places.first.count(*new_slots.begin()), 1u) << serv.ToString();
        multi += places.first.size() > 1;
    }
    // Without entries that had several references, the check that one of them survives would be
    // empty.
    EXPECT_GT(multi, 0u);

    // Written again, the loaded manager reads back the same once more.
    auto again = std::make_unique<TestAddrMan>(false);
    Load(*again, Serialized(*loaded));
    // Exact equality is possible this time, because after the first load each new entry has a
    // single reference and nothing more is lost.
    EXPECT_EQ(again->Layout(), after);
}

TEST_F(AddrManTest, AnotherAsnMapRebucketsTheNewTable)
{
    struct Case {
        bool write_map, read_map;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.write_map ? "written with a map" : "read with a map");
        auto writer = std::make_unique<TestAddrMan>();
        // Set before any entry is added, since the map decides the buckets. It puts all addresses
        // and sources into one group, so the new entries compete for the 64 positions of a single
        // bucket.
        if (c.write_map) writer->m_asmap = AS1_MAP;
        Populate(*writer);
        const std::vector<unsigned char> body = Serialized(*writer);
        const int written_new = writer->NewCount();

        auto reader = std::make_unique<TestAddrMan>(false);
        // The map must be in place before loading: the body carries the checksum of the writer's
        // map, and only a difference from the reader's own leads to new buckets.
        if (c.read_map) reader->m_asmap = AS1_MAP;
        LogCapture log;
        LogInstance().EnableCategory(BCLog::ADDRMAN);
        Load(*reader, body);
        LogInstance().DisableCategory(BCLog::ADDRMAN);
        EXPECT_EQ(reader->Check(), 0);

        const auto lines = log.Lines();
        // The message appears once for each stored new entry, also for those that then find their
        // slot taken, so the number written is expected and not the number that survives.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Bucketing method was updated, re-bucketing addrman entries from disk\n"),
                  written_new);
        // Every new entry sits where its own source puts it under the map
        // now in use.
        for (const auto& [serv, places] : reader->Layout()) {
            if (places.second) continue;
            const auto info = reader->Info(serv);
            EXPECT_EQ(*places.first.begin(), reader->NewPlace(*info, info->GetSource())) << serv.ToString();
        }
    }
}

// A body assembled field by field.
struct Body {
    // The format written and the lowest format a reader needs are separate. The second is stored
    // with 32 added, so 35 means that knowing format 3 is enough.
    uint8_t format{3};
    uint8_t compat{35};
    // The counts are written as set here and are not derived from the entry vectors, which lets a
    // test announce more entries than follow, or a negative number.
    int32_t new_count{0};
    int32_t tried_count{0};
    int32_t buckets{1024 ^ (1 << 30)};
    std::vector<CAddrInfo> new_entries, tried_entries;
    // Raw entries written after new_entries.
    std::vector<unsigned char> raw_new;
    // Bucket lists: bucket number → positions.
    std::map<int, std::vector<int32_t>> lists;
    // How many lists are really written, while the buckets field only announces a number. Callers
    // that change one have to change the other for the body to be read to its end.
    int list_count{1024};
    bool checksum{true};

    std::vector<unsigned char> Bytes() const
    {
        // From format 3 on the entries use the BIP155 address form; older ones use the 16-byte
        // form, so the stream's flag has to follow the format.
        CDataStream s(SER_DISK, CLIENT_VERSION | (format >= 3 ? ADDRV2_FORMAT : 0));
        s << format << compat << TestKey() << new_count << tried_count << buckets;
        for (const CAddrInfo& e : new_entries) s << e;
        s.write(reinterpret_cast<const char*>(raw_new.data()), raw_new.size());
        for (const CAddrInfo& e : tried_entries) s << e;
        for (int b = 0; b < list_count; ++b) {
            const auto it = lists.find(b);
            const std::vector<int32_t> positions = it == lists.end() ? std::vector<int32_t>{} : it->second;
            s << static_cast<int32_t>(positions.size());
            for (const int32_t pos : positions) s << pos;
        }
        // The checksum of a writer without an ASN map, as in BodyLayout. Formats 0 and 1 end
        // before it.
        if (checksum) s << uint256();
        return {s.begin(), s.end()};
    }
};

CAddrInfo Entry(const std::string& ip) { return CAddrInfo(AddrmanAddr(ip), ResolveIP("98.76.54.32")); }

TEST_F(AddrManTest, RefusesCorruptAndNewerBodies)
{
    struct Case {
        std::string name;
        Body body;
        std::string failure;
    };
    Body too_many_new;
    // One more than 1024 buckets of 64 positions can hold, 65536. The tried limit below works the
    // same way with 16384.
    too_many_new.new_count = 65537;
    Body too_many_tried;
    too_many_tried.tried_count = 16385;
    Body negative_new;
    negative_new.new_count = -1;
    Body negative_tried;
    negative_tried.tried_count = -5;
    Body newer;
    // This is 32 + 4: the body calls itself format 3 but asks for a reader that knows format 4,
    // and that demand alone has to cause the refusal.
    newer.compat = 36;
    Body short_body;
    short_body.new_count = 2;
    short_body.new_entries = {Entry("12.34.56.78")};
    // Together with the missing checksum this ends the body right after the first entry. Otherwise
    // the reader would take the bytes of the bucket lists for the second entry and not run out of
    // data.
    short_body.list_count = 0;
    short_body.checksum = false;
    const Case cases[] = {
        {"new count above its limit", too_many_new, "Corrupt CAddrMan serialization, nNew exceeds limit."},
        {"tried count above its limit", too_many_tried, "Corrupt CAddrMan serialization, nTried exceeds limit."},
        {"negative new count", negative_new, "Corrupt CAddrMan serialization, nNew is negative."},
        {"negative tried count", negative_tried, "Corrupt CAddrMan serialization, nTried is negative."},
        {"format 4 required", newer,
         "Unsupported format of addrman database: 3. It is compatible with formats >=4, but the maximum supported "
         "by this version of Quorvalenton Core is 3."},
        {"cut short", short_body, "CDataStream::read(): end of data"},
    };
    for (const Case& c : cases) {
        auto addrman = std::make_unique<TestAddrMan>();
        EXPECT_EQ(FailureText([&] { Load(*addrman, c.body.Bytes()); }), c.failure) << c.name;
    }
}

TEST_F(AddrManTest, ReadsOlderFormatsAndANewerCompatibleOne)
{
    struct Case {
        std::string name;
        uint8_t format;
        uint8_t compat;
        int32_t buckets;
        bool checksum;
        bool rebucketed;
    };
    const Case cases[] = {
        {"format 0: bucket count plain", 0, 32, 1024, false, true},
        {"format 1: no map checksum", 1, 32, 1024 ^ (1 << 30), false, true},
        {"format 2: legacy addresses", 2, 32, 1024 ^ (1 << 30), true, false},
        {"format 4, readable as 3", 4, 35, 1024 ^ (1 << 30), true, false},
        {"another bucket count", 3, 35, 512 ^ (1 << 30), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto addrman = std::make_unique<TestAddrMan>();
        addrman->SetKey(TestKey());
        Body body;
        body.format = c.format;
        body.compat = c.compat;
        body.buckets = c.buckets;
        body.checksum = c.checksum;
        body.new_count = 2;
        body.new_entries = {Entry("12.34.56.78"), Entry("2001:470:abcd::1")};
        // Stored in bucket 7 (not where the source would put them).
        body.lists[7] = {0, 1};
        // Undoes the 2^30 mark that formats from 1 on put on the bucket count: 512 ^ 2^30 gives
        // 512 lists, while format 0 stores the plain 1024.
        body.list_count = (c.buckets ^ (c.format >= 1 ? 1 << 30 : 0));

        LogCapture log;
        LogInstance().EnableCategory(BCLog::ADDRMAN);
        Load(*addrman, body.Bytes());
        LogInstance().DisableCategory(BCLog::ADDRMAN);
        EXPECT_EQ(addrman->Check(), 0);
        ASSERT_EQ(addrman->size(), 2u);
        for (const CAddrInfo& e : body.new_entries) {
            const auto slots = addrman->NewSlots(e);
            ASSERT_EQ(slots.size(), 1u);
            EXPECT_EQ(slots.begin()->first, c.rebucketed ? addrman->NewPlace(e, e.GetSource()).first : 7);
        }
        EXPECT_EQ(log.Contains("Bucketing method was updated, re-bucketing addrman entries from disk\n"),
                  c.rebucketed);
    }
}

TEST_F(AddrManTest, LoadingDropsCollidingRepeatedAndUnreadableEntries)
{
    // The pair below must share a tried slot under the key that Body writes, because that key is
    // the one in force once the body is loaded.
    m_addrman->SetKey(TestKey());
    const CNetAddr source_b = ResolveIP("99.1.1.1");
    const auto [a, b] = TriedPair(*m_addrman, 4, m_source, source_b);

    Body body;
    // Three entries from the vector and the one in raw_new.
    body.new_count = 4;
    // A repeated address, and one of a network this version does not know
    // (BIP155 id 0x99), which reads back invalid.
    body.new_entries = {Entry("12.34.56.78"), Entry("12.34.56.78"), Entry("98.1.2.3")};
    CDataStream unknown(SER_DISK, CLIENT_VERSION | ADDRV2_FORMAT);
    // Writes an entry field by field: version, time, services, network id, 20 address bytes
    // preceded by their length, port, source, last success and attempts. The port is given as
    // 0xb322 because the stream writes the low byte first, which leaves 22 b3, port 8883 in
    // big-endian.
    unknown << int32_t{CLIENT_VERSION | ADDRV2_FORMAT} << static_cast<uint32_t>(kAddrmanNow - 60) << uint8_t{1}
            << uint8_t{0x99} << std::vector<unsigned char>(20, 7) << uint16_t{0xb322} << ResolveIP("98.76.54.32")
            << int64_t{0} << int32_t{0};
    body.raw_new.assign(unknown.begin(), unknown.end());
    // Two tried entries in one slot: the later is lost; a third repeats a
    // new entry.
    body.tried_count = 3;
    body.tried_entries = {CAddrInfo(a, m_source), CAddrInfo(b, m_source), Entry("98.1.2.3")};

    LogCapture log;
    LogInstance().EnableCategory(BCLog::ADDRMAN);
    auto addrman = std::make_unique<TestAddrMan>();
    Load(*addrman, body.Bytes());
    LogInstance().DisableCategory(BCLog::ADDRMAN);
    EXPECT_EQ(addrman->Check(), 0);
    EXPECT_EQ(addrman->size(), 3u);
    EXPECT_EQ(addrman->TriedCount(), 1);
    EXPECT_TRUE(addrman->TriedSlot(a));
    EXPECT_FALSE(addrman->Info(b));
    EXPECT_TRUE(log.Contains("addrman lost 2 new and 2 tried addresses due to collisions\n"));
}

}  // namespace
