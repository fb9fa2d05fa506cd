// Coin views: the cache's entry flags and their transitions, flushing
// through layered caches (checked against a simple model under random
// operation sequences), exact memory accounting, the extension-block side
// of the cache, the coin record and the error-catching view.

#include <coins.h>
#include <consensus/consensus.h>
#include <streams.h>
#include <test/consensus/consensus_test_util.h>
#include <test/mw/mw_state_util.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace consensus_test;

namespace {

// DIRTY marks an entry the level below has yet to learn of, FRESH one whose coin the level below
// does not hold unspent. Flags of 0 mean a clean copy of what is below.
constexpr unsigned char DIRTY = CCoinsCacheEntry::DIRTY;
constexpr unsigned char FRESH = CCoinsCacheEntry::FRESH;

// The bottom of a stack: a plain map of unspent coins that counts the calls
// made to it. Writing a FRESH entry for a coin it holds is a fault of the
// cache above, reported as a test failure.
class StoreView : public CCoinsView
{
public:
    std::map<COutPoint, Coin> coins;
    uint256 best;
    std::shared_ptr<mw_test::ZodeStore> zode = std::make_shared<mw_test::ZodeStore>();
    // Mutable because the const lookups count themselves. The tests read the counts to tell
    // whether an answer came from a cache or from down here.
    mutable int get_coin_calls = 0;
    mutable int best_block_calls = 0;
    mutable int zode_coin_calls = 0;
    // Counts the DIRTY entries a flush delivers, spends included; clean entries are skipped and
    // not counted.
    int entries_written = 0;

    bool GetCoin(const COutPoint& outpoint, Coin& coin) const override
    {
        ++get_coin_calls;
        auto it = coins.find(outpoint);
        if (it == coins.end()) return false;
        coin = it->second;
        return true;
    }
    uint256 GetBestBlock() const override
    {
        ++best_block_calls;
        return best;
    }
    // Applies the DIRTY entries, erasing the coin for a spent one and storing a copy for the
    // others, then empties the map and takes over the best block. The extension-block argument is
    // ignored, so a flush into this store leaves its extension outputs as they were.
    bool BatchWrite(CCoinsMap& map, const uint256& hashBlock, const mw::CoinsViewCache::Ptr&) override
    {
        for (auto& [outpoint, entry] : map) {
            if (!(entry.flags & DIRTY)) continue;
            if ((entry.flags & FRESH) && coins.count(outpoint)) ADD_FAILURE() << "FRESH entry over a stored coin";
            ++entries_written;
            if (entry.coin.IsSpent()) {
                coins.erase(outpoint);
            } else {
                coins[outpoint] = entry.coin;
            }
        }
        map.clear();
        best = hashBlock;
        return true;
    }
    mw::ICoinsView::Ptr GetZODEView() const override { return zode->view; }
    bool GetZODECoin(const mw::Hash& id, Output& output) const override
    {
        ++zode_coin_calls;
        UTXO::CPtr utxo = zode->view->GetUTXO(id);
        if (!utxo) return false;
        output = utxo->GetOutput();
        return true;
    }
};

// A cache whose entries the tests can set and inspect.
class TestCache : public CCoinsViewCache
{
public:
    using CCoinsViewCache::CCoinsViewCache;

    // Installs an entry in any state, including wrong ones that AddCoin would not produce. The old
    // coin's usage has to come off the count before the coin is replaced, or the total drifts and
    // SelfTest fails.
    void Put(const COutPoint& outpoint, Coin coin, unsigned char flags)
    {
        CCoinsCacheEntry& entry = cacheCoins[outpoint];
        cachedCoinsUsage -= entry.coin.DynamicMemoryUsage();
        entry.coin = std::move(coin);
        entry.flags = flags;
        cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
    }
    // Looks straight into the map, so inspecting an entry does not fetch it from the view below or
    // change the cache, as a lookup through GetCoin could.
    const CCoinsCacheEntry* Entry(const COutPoint& outpoint) const
    {
        auto it = cacheCoins.find(outpoint);
        return it == cacheCoins.end() ? nullptr : &it->second;
    }
    size_t BucketCount() const { return cacheCoins.bucket_count(); }

    // The memory count equals a fresh sum over the entries, the total follows
    // its formula, and every entry is in a state valid use can reach.
    void SelfTest() const
    {
        size_t sum = 0;
        for (const auto& [outpoint, entry] : cacheCoins) {
            sum += entry.coin.DynamicMemoryUsage();
            // DIRTY alone is the one combination without a check on the coin: it may hold an
            // unspent coin or a spend that the level below still has to hear about.
            if (entry.flags == 0) {
                EXPECT_FALSE(entry.coin.IsSpent()) << "clean entries hold unspent coins";
            }
            if (entry.flags == FRESH) {
                EXPECT_TRUE(entry.coin.IsSpent()) << "FRESH alone marks an empty entry";
            }
            if (entry.flags == (DIRTY | FRESH)) {
                EXPECT_FALSE(entry.coin.IsSpent()) << "spent FRESH entries are dropped";
            }
        }
        ASSERT_EQ(cachedCoinsUsage, sum);
        // An entry counts as 128 bytes and a bucket as 8, with the bucket array rounded up to its
        // heap block. The array therefore still counts when no entry is left, and script memory
        // comes on top through the sum.
        ASSERT_EQ(DynamicMemoryUsage(), 128 * cacheCoins.size() + HeapBlockUsage(8 * cacheCoins.bucket_count()) + sum);
    }
};

COutPoint Op(uint8_t tx, uint32_t n = 0) { return COutPoint(uint256(tx), n); }

// A coin whose value tells coins apart; `script_len` above 28 puts the
// script on the heap.
Coin MakeCoin(CAmount value, size_t script_len = 1, uint32_t height = 1, bool coinbase = false, bool pegout = false)
{
    // OP_TRUE keeps the script spendable at ordinary lengths. A script that starts with OP_RETURN
    // or exceeds MAX_SCRIPT_SIZE would be dropped by AddCoin, and the tests would find no entry.
    std::vector<unsigned char> script(script_len, OP_TRUE);
    return Coin(CTxOut(value, CScript(script.begin(), script.end())), height, coinbase, pegout);
}

// Compares height and both marks as well as the output, so a coin that keeps its value but loses a
// mark on the way through the layers counts as different.
bool SameCoin(const Coin& a, const Coin& b)
{
    return a.out == b.out && a.nHeight == b.nHeight && a.fCoinBase == b.fCoinBase && a.fPegout == b.fPegout;
}

}  // namespace

// ---------------------------------------------------------------------------
// Flag transitions of single entries.

TEST(CoinsCacheFlags, AddCoin)
{
    // Entry before: none, or (unspent?, flags). Result: flags after, or a
    // throw that leaves the entry as it was.
    struct Case {
        const char* name;
        std::optional<std::pair<bool, unsigned char>> before;
        bool possible_overwrite;
        int flags_after;  // -1: throws
    };
    // Without possible_overwrite the caller vouches that no unspent coin exists, so an absent
    // entry becomes FRESH and a later spend can vanish without going down. With it the level below
    // may hold a coin, so an absent entry gets DIRTY alone. An entry that is already FRESH stays
    // so either way, since nothing about the level below has changed.
    const Case cases[] = {
        {"absent", std::nullopt, false, DIRTY | FRESH},
        {"absent, may overwrite", std::nullopt, true, DIRTY},
        {"clean unspent", std::make_pair(true, 0), false, -1},
        {"clean unspent, may overwrite", std::make_pair(true, 0), true, DIRTY},
        {"dirty unspent, may overwrite", std::make_pair(true, DIRTY), true, DIRTY},
        {"new, may overwrite", std::make_pair(true, DIRTY | FRESH), true, DIRTY | FRESH},
        {"new", std::make_pair(true, DIRTY | FRESH), false, -1},
        // A spend the parent has yet to learn: the parent may hold the coin.
        {"dirty spent", std::make_pair(false, DIRTY), false, DIRTY},
        {"dirty spent, may overwrite", std::make_pair(false, DIRTY), true, DIRTY},
        {"empty", std::make_pair(false, FRESH), false, DIRTY | FRESH},
        {"empty, may overwrite", std::make_pair(false, FRESH), true, DIRTY | FRESH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreView store;
        TestCache cache(&store);
        // The old coin has value 5 and a 40-byte script, the new one value 7 and 60 bytes. Both
        // scripts are on the heap, so a mistake in swapping their memory shows up in the count.
        if (c.before) cache.Put(Op(1), c.before->first ? MakeCoin(5, 40) : Coin(), c.before->second);
        const size_t usage = cache.DynamicMemoryUsage();
        if (c.flags_after < 0) {
            try {
                cache.AddCoin(Op(1), MakeCoin(7, 60), false);
                ADD_FAILURE() << "no throw";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "Attempted to overwrite an unspent coin (when possible_overwrite is false)");
            }
            // The refusal must come before anything is touched: value, flags and memory count are
            // still those of the old coin.
            EXPECT_EQ(cache.Entry(Op(1))->coin.out.nValue, 5);
            EXPECT_EQ(cache.Entry(Op(1))->flags, c.before->second);
            EXPECT_EQ(cache.DynamicMemoryUsage(), usage);
        } else {
            cache.AddCoin(Op(1), MakeCoin(7, 60), c.possible_overwrite);
            ASSERT_NE(cache.Entry(Op(1)), nullptr);
            EXPECT_EQ(cache.Entry(Op(1))->coin.out.nValue, 7);
            EXPECT_EQ(cache.Entry(Op(1))->flags, c.flags_after);
        }
        cache.SelfTest();
        EXPECT_EQ(store.get_coin_calls, 0) << "adding never reads the backend";
    }
}

TEST(CoinsCacheFlags, SpendCoin)
{
    struct Case {
        const char* name;
        bool in_store;
        std::optional<std::pair<bool, unsigned char>> before;
        // True means that an entry was there, not that it held a coin: the rows "empty" and
        // "already spent" expect true although there is nothing left to spend. A caller that needs
        // to know must look at the moved coin or check beforehand.
        bool found;
        int flags_after;  // -1: no entry left
    };
    // Spending a FRESH entry erases it, because the level below has no coin to remove. Otherwise
    // the entry stays as a spent DIRTY one, which carries the removal down at the next flush; a
    // coin fetched from the store goes the same way.
    const Case cases[] = {
        {"nowhere", false, std::nullopt, false, -1},
        {"fetched from the store", true, std::nullopt, true, DIRTY},
        {"clean", false, std::make_pair(true, 0), true, DIRTY},
        {"dirty", false, std::make_pair(true, DIRTY), true, DIRTY},
        {"new", false, std::make_pair(true, DIRTY | FRESH), true, -1},
        {"empty", false, std::make_pair(false, FRESH), true, -1},
        {"already spent", false, std::make_pair(false, DIRTY), true, DIRTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreView store;
        // Height 9 and both marks differ from the defaults, so the comparison of the moved coin
        // notices any field that is lost in the spend.
        if (c.in_store) store.coins[Op(1)] = MakeCoin(5, 40, 9, true, true);
        TestCache cache(&store);
        if (c.before) cache.Put(Op(1), c.before->first ? MakeCoin(5, 40, 9, true, true) : Coin(), c.before->second);
        Coin moved;
        EXPECT_EQ(cache.SpendCoin(Op(1), &moved), c.found);
        // A found row without a stored coin has an entry before, so the dereference is valid. Rows
        // whose entry was already spent have no coin to compare.
        if (c.found && (c.in_store || c.before->first)) {
            EXPECT_TRUE(SameCoin(moved, MakeCoin(5, 40, 9, true, true)));
        }
        const CCoinsCacheEntry* entry = cache.Entry(Op(1));
        if (c.flags_after < 0) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->flags, c.flags_after);
            EXPECT_TRUE(entry->coin.IsSpent());
            EXPECT_EQ(entry->coin.DynamicMemoryUsage(), 0u) << "a spent coin keeps no script memory";
        }
        cache.SelfTest();
    }
}

// Merges a child map of one entry into a parent in a known state. The store below stays empty, so
// the result depends on the two entries' coins and flags alone.
TEST(CoinsCacheFlags, BatchWriteIntoParent)
{
    // Parent entry before and child entry -> parent entry after.
    using Entry = std::optional<std::pair<bool, unsigned char>>;
    struct Case {
        const char* name;
        Entry parent;
        Entry child;
        Entry after;  // value 7 when unspent
        bool throws;
    };
    const auto E = [](bool unspent, unsigned char flags) { return Entry(std::make_pair(unspent, flags)); };
    // The parent's FRESH flag speaks about the level below the parent, so a merge keeps it when
    // the coin is modified and erases the entry when it is spent. In the row "new over unflushed
    // spend" the level below may still hold the old coin; taking over the child's FRESH would let
    // a later spend vanish and leave that coin alive.
    const Case cases[] = {
        {"clean child is skipped", std::nullopt, E(true, 0), std::nullopt, false},
        {"modified into nothing", std::nullopt, E(true, DIRTY), E(true, DIRTY), false},
        {"new into nothing", std::nullopt, E(true, DIRTY | FRESH), E(true, DIRTY | FRESH), false},
        {"spend into nothing", std::nullopt, E(false, DIRTY), E(false, DIRTY), false},
        {"fresh spend into nothing vanishes", std::nullopt, E(false, DIRTY | FRESH), std::nullopt, false},
        {"modified over clean", E(true, 0), E(true, DIRTY), E(true, DIRTY), false},
        {"spend over clean", E(true, 0), E(false, DIRTY), E(false, DIRTY), false},
        {"spend over new erases", E(true, DIRTY | FRESH), E(false, DIRTY), std::nullopt, false},
        {"spend over empty erases", E(false, FRESH), E(false, DIRTY), std::nullopt, false},
        {"modified over new stays fresh", E(true, DIRTY | FRESH), E(true, DIRTY), E(true, DIRTY | FRESH), false},
        {"new over empty", E(false, FRESH), E(true, DIRTY | FRESH), E(true, DIRTY | FRESH), false},
        {"new over unflushed spend gains no FRESH", E(false, DIRTY), E(true, DIRTY | FRESH), E(true, DIRTY), false},
        {"new over clean unspent", E(true, 0), E(true, DIRTY | FRESH), E(true, 0), true},
        {"new over modified unspent", E(true, DIRTY), E(true, DIRTY | FRESH), E(true, DIRTY), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreView store;
        TestCache parent(&store);
        if (c.parent) parent.Put(Op(1), c.parent->first ? MakeCoin(5, 40) : Coin(), c.parent->second);
        CCoinsMap child;
        child[Op(1)] = CCoinsCacheEntry(c.child->first ? MakeCoin(7, 50) : Coin());
        // Set after the assignment above, which replaces the whole entry and its flags with it.
        child[Op(1)].flags = c.child->second;
        if (c.throws) {
            try {
                parent.BatchWrite(child, uint256(9), nullptr);
                ADD_FAILURE() << "no throw";
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "FRESH flag misapplied to coin that exists in parent cache");
            }
            EXPECT_EQ(child.size(), 1u) << "the offending entry stays with the child";
            // The best block may move only once the merge is complete. Otherwise a parent that
            // stopped halfway would claim to be at a block whose coins it does not have.
            EXPECT_TRUE(parent.GetBestBlock() != uint256(9));
        } else {
            EXPECT_TRUE(parent.BatchWrite(child, uint256(9), nullptr));
            EXPECT_TRUE(child.empty());
            EXPECT_EQ(parent.GetBestBlock(), uint256(9));
        }
        const CCoinsCacheEntry* entry = parent.Entry(Op(1));
        if (!c.after) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->flags, c.after->second);
            EXPECT_EQ(!entry->coin.IsSpent(), c.after->first);
            if (c.after->first) {
                // The parent's coin is worth 5 and the child's 7, so the value tells whose coin
                // survived: the child's after a merge, the parent's after a throw.
                EXPECT_EQ(entry->coin.out.nValue, c.throws ? 5 : 7);
            }
        }
        parent.SelfTest();
    }
}

// ---------------------------------------------------------------------------
// Random operation sequences on a stack of caches, against a model that
// keeps, for every level, the coins that level should show.

namespace {

Coin RandomCoin(std::mt19937_64& rng)
{
    // Of 20 kinds, 0 to 7 get a script of 29 to 128 bytes on the heap and the rest one of 1 to 28
    // bytes inline. Kind 0, one coin in 20 on average, also becomes unspendable, so that AddCoin's
    // silent refusal is part of the mix.
    const int kind = rng() % 20;
    size_t len = 1 + rng() % 28;                // inline
    if (kind < 8) len = 29 + rng() % 100;       // on the heap
    Coin coin = MakeCoin(1 + rng() % 100000, len, rng() % 1000000, rng() % 2, rng() % 2);
    if (kind == 0) coin.out.scriptPubKey[0] = OP_RETURN;  // never cached
    return coin;
}

}  // namespace

// Applies random operations to the top cache and to the model together and compares the two.
// Besides the coins shown, the run checks flags and memory through SelfTest, and the store reports
// a misplaced FRESH flag at each flush that reaches it.
TEST(CoinsCacheSimulation, LayeredCachesMatchModel)
{
    // 40 ids with 4 outputs give 160 outpoints. Over 3000 steps one is drawn about 19 times on
    // average, so overwrites, repeated spends and re-creations of the same coin are common.
    std::vector<COutPoint> outpoints;
    for (uint8_t tx = 1; tx <= 40; ++tx) {
        for (uint32_t n = 0; n < 4; ++n) outpoints.emplace_back(uint256(tx), n);
    }

    for (uint64_t seed : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        StoreView store;
        // Held by pointer because a cache refers to the one below it by address, and a growing
        // vector moves its elements.
        std::vector<std::unique_ptr<TestCache>> caches;
        // truth[0] is the store, truth[i] what caches[i - 1] should show.
        std::vector<std::map<COutPoint, Coin>> truth(1);
        // From here on truth has one element more than caches, and there is at least one cache, so
        // truth.size() - 2 is a valid index for the level below the top.
        caches.push_back(std::make_unique<TestCache>(&store));
        truth.push_back(truth.back());

        auto view_at = [&](size_t level) -> const CCoinsView& {
            return level == 0 ? static_cast<const CCoinsView&>(store) : *caches[level - 1];
        };
        // A failed ASSERT leaves just this lambda and not the test, so a caller that has to stop
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        auto check_level = [&](size_t level, const COutPoint& op) {
            Coin got;
            const bool found = view_at(level).GetCoin(op, got);
            auto it = truth[level].find(op);
            ASSERT_EQ(found, it != truth[level].end()) << "level " << level;
            if (found) {
                ASSERT_TRUE(SameCoin(got, it->second)) << "level " << level;
            }
        };

        for (int step = 0; step < 3000; ++step) {
            // Both references are taken anew at each step, because adding or removing a level
            // below invalidates them. Those branches do not use them afterwards, and the self-test
            // at the end of the step goes through caches.back() for the same reason.
            TestCache& top = *caches.back();
            auto& t = truth.back();
            const COutPoint& op = outpoints[rng() % outpoints.size()];
            // One draw from 0 to 99 picks the operation: 30 in 100 add, 20 spend, 20 read the top
            // level, and the other six branches get 5 each.
            const int r = rng() % 100;
            if (r < 30) {
                Coin coin = RandomCoin(rng);
                const bool unspendable = coin.out.scriptPubKey.IsUnspendable();
                const bool exists = t.count(op) > 0;
                // AddCoin does not read the levels below, so it can refuse an overwrite only when
                // the unspent coin is in this very cache. A coin known to the model but held
                // further down would not throw.
                if (exists && !unspendable && top.HaveCoinInCache(op) && rng() % 4 == 0) {
                    EXPECT_THROW(top.AddCoin(op, std::move(coin), false), std::logic_error);
                } else {
                    // Whenever the model has the coin, overwriting must be allowed: with false, a
                    // coin held only further down would get a FRESH entry above it. When the model
                    // has none, both values are valid and the draw tries both.
                    top.AddCoin(op, Coin(coin), exists || rng() % 2);
                    if (!unspendable) t[op] = coin;
                    if (unspendable) {
                        // An unspendable coin is ignored and whatever was there before stays, so
                        // the model is left alone too. This checks that the new coin did not take
                        // the place of an old one.
                        EXPECT_FALSE(top.HaveCoinInCache(op) && SameCoin(top.AccessCoin(op), coin));
                    }
                }
            } else if (r < 50) {
                Coin moved;
                const bool found = top.SpendCoin(op, rng() % 2 ? &moved : nullptr);
                auto it = t.find(op);
                // The result is checked in one direction only, since SpendCoin also returns true
                // for an entry that is already spent, where the model has no coin.
                if (it != t.end()) {
                    EXPECT_TRUE(found);
                    t.erase(it);
                }
                EXPECT_FALSE(top.HaveCoin(op));
            } else if (r < 70) {
                check_level(truth.size() - 1, op);
                EXPECT_EQ(top.HaveCoin(op), t.count(op) > 0);
                EXPECT_EQ(top.AccessCoin(op).IsSpent(), t.count(op) == 0);
            } else if (r < 75) {
                // The model does not change: Uncache may drop a clean copy, but what the level
                // shows has to stay the same, which later reads confirm.
                top.Uncache(op);
            } else if (r < 80) {
                // Reads of lower levels pull coins into them; they must keep
                // showing their own state.
                check_level(rng() % truth.size(), op);
            } else if (r < 85) {
                // After a flush the level below must show exactly what the top shows, so its model
                // becomes a copy. Levels further down keep theirs.
                EXPECT_TRUE(top.Flush());
                EXPECT_EQ(top.GetCacheSize(), 0u);
                truth[truth.size() - 2] = t;
            } else if (r < 90) {
                if (caches.size() < 4) {
                    // A new level starts empty and reads through, so it shows the same coins as
                    // the level it stands on. The limit is four caches.
                    caches.push_back(std::make_unique<TestCache>(caches.back().get()));
                    truth.push_back(truth.back());
                }
            } else if (r < 95) {
                if (caches.size() > 1) {
                    // Leave the level, with or without its changes.
                    if (rng() % 2) {
                        // Without this flush the level's changes are simply lost, and the model of
                        // the level below, left as it was, becomes the expected state again.
                        caches.back()->Flush();
                        truth[truth.size() - 2] = truth.back();
                    }
                    caches.pop_back();
                    truth.pop_back();
                }
            } else {
                // ReallocateCache refuses a cache that still has entries, so the flush has to come
                // first.
                top.Flush();
                truth[truth.size() - 2] = t;
                top.ReallocateCache();
            }
            ASSERT_NO_FATAL_FAILURE(caches.back()->SelfTest());

            // The single reads above look at one drawn outpoint; this compares all 160 at all
            // levels, 12 times in a run. It also pulls coins into the caches, which gives later
            // steps many clean entries to work on.
            if (step % 250 == 0) {
                for (size_t level = 0; level < truth.size(); ++level) {
                    for (const COutPoint& each : outpoints) ASSERT_NO_FATAL_FAILURE(check_level(level, each));
                }
            }
        }
        // Everything down to the store.
        while (!caches.empty()) {
            // Top first, since a flush reaches just one level down. Flushing a lower cache before
            // the one above it would leave the upper changes out of the store.
            caches.back()->Flush();
            truth[truth.size() - 2] = truth.back();
            caches.pop_back();
            truth.pop_back();
        }
        for (const COutPoint& each : outpoints) check_level(0, each);
    }
}

// ---------------------------------------------------------------------------
// Single behaviours.

TEST(CoinsCache, UnspendableOutputsAreNotCached)
{
    StoreView store;
    TestCache cache(&store);
    // One byte over the limit makes the script unspendable by its length alone, though it holds
    // nothing but OP_TRUE.
    std::vector<unsigned char> big(MAX_SCRIPT_SIZE + 1, OP_TRUE);
    cache.AddCoin(Op(1), Coin(CTxOut(5, CScript() << OP_RETURN << OP_TRUE), 1, false), false);
    cache.AddCoin(Op(2), Coin(CTxOut(5, CScript(big.begin(), big.end())), 1, false), false);
    EXPECT_EQ(cache.GetCacheSize(), 0u);

    CMutableTransaction tx;
    tx.vin.push_back(MakeTxIn(3));
    tx.vout = {MakeTxOut(1), CTxOut(2, CScript() << OP_RETURN), MakeTxOut(3)};
    const CTransaction ctx(tx);
    AddCoins(cache, ctx, 10, false);
    // Of the three outputs the middle one is OP_RETURN and is skipped, which leaves two entries
    // and nothing at index 1.
    EXPECT_EQ(cache.GetCacheSize(), 2u);
    EXPECT_FALSE(cache.HaveCoinInCache(COutPoint(ctx.GetHash(), 1)));
    cache.SelfTest();
}

TEST(CoinsCache, AddCoinsOverwriteRulesAndPegouts)
{
    StoreView store;
    TestCache cache(&store);

    CMutableTransaction coinbase;
    // The null outpoint in a single input is what makes this a coinbase, and AddCoins lets a
    // coinbase overwrite without being asked to check.
    coinbase.vin.push_back(CTxIn(COutPoint(), CScript() << OP_1 << OP_1));
    coinbase.vout = {MakeTxOut(50)};
    const CTransaction cb(coinbase);
    AddCoins(cache, cb, 1, false);
    // A coinbase with the same txid replaces the unspent coin.
    AddCoins(cache, cb, 2, false);
    EXPECT_EQ(cache.AccessCoin(COutPoint(cb.GetHash(), 0)).nHeight, 2u);
    EXPECT_TRUE(cache.AccessCoin(COutPoint(cb.GetHash(), 0)).IsCoinBase());

    CMutableTransaction plain;
    plain.vin.push_back(MakeTxIn(4));
    plain.vout = {MakeTxOut(1)};
    const CTransaction ptx(plain);
    AddCoins(cache, ptx, 3, false);
    // The first call left the output unspent in the cache, and for an ordinary transaction with
    // checking off a second one counts as a caller's error.
    EXPECT_THROW(AddCoins(cache, ptx, 4, false), std::logic_error);
    AddCoins(cache, ptx, 5, true);  // checking first allows the overwrite
    EXPECT_EQ(cache.AccessCoin(COutPoint(ptx.GetHash(), 0)).nHeight, 5u);

    // The HogEx mark is in no id: a transaction that carries it is not
    // thereby a block's integrating transaction, and pays no peg-out.
    CMutableTransaction marked;
    marked.vin.push_back(MakeTxIn(6));
    marked.vout = {MakeTxOut(20), MakeTxOut(21)};
    marked.m_hogEx = true;
    const CTransaction mtx(marked);
    AddCoins(cache, mtx, 100, false);
    EXPECT_FALSE(cache.AccessCoin(COutPoint(mtx.GetHash(), 1)).IsPegout());

    // An integrating transaction, as its block tells: output 0 is ordinary,
    // the rest peg-outs.
    CMutableTransaction hogex;
    hogex.vin.push_back(MakeTxIn(5));
    hogex.vout = {MakeTxOut(10), MakeTxOut(11), MakeTxOut(12)};
    const CTransaction htx(hogex);
    AddCoins(cache, htx, 100, false, /*is_hogex=*/true);
    EXPECT_FALSE(cache.AccessCoin(COutPoint(htx.GetHash(), 0)).IsPegout());
    EXPECT_TRUE(cache.AccessCoin(COutPoint(htx.GetHash(), 1)).IsPegout());
    EXPECT_TRUE(cache.AccessCoin(COutPoint(htx.GetHash(), 2)).IsPegout());

    CDataStream ss(SER_DISK, PROTOCOL_VERSION);
    ss << cache.AccessCoin(COutPoint(htx.GetHash(), 1));
    EXPECT_EQ(ss[0] & 0x80, 0x80) << "bit 31 of the code makes a multi-byte VARINT";
    Coin back;
    ss >> back;
    EXPECT_TRUE(back.IsPegout());
    EXPECT_EQ(back.nHeight, 100u);
    cache.SelfTest();
}

TEST(CoinsCache, CreatedAndSpentBetweenFlushesNeverReachesStore)
{
    StoreView store;
    TestCache cache(&store);
    cache.AddCoin(Op(1), MakeCoin(5, 40), false);
    cache.AddCoin(Op(2), MakeCoin(6), false);
    // Op(1) is still FRESH here, so the spend erases its entry at once. The flush then delivers
    // Op(2) alone, which is the one write counted below.
    EXPECT_TRUE(cache.SpendCoin(Op(1)));
    EXPECT_EQ(cache.GetCacheSize(), 1u);
    EXPECT_TRUE(cache.Flush());
    EXPECT_EQ(store.entries_written, 1);
    EXPECT_EQ(store.coins.count(Op(1)), 0u);
    EXPECT_EQ(store.coins.count(Op(2)), 1u);
    EXPECT_EQ(cache.DynamicMemoryUsage(), HeapBlockUsage(8 * cache.BucketCount()));
}

TEST(CoinsCache, SpentFetchedCoinAndUncache)
{
    StoreView store;
    store.coins[Op(1)] = MakeCoin(5);
    store.coins[Op(2)] = MakeCoin(6);
    TestCache cache(&store);
    ASSERT_TRUE(cache.SpendCoin(Op(1)));
    Coin coin;
    EXPECT_FALSE(cache.GetCoin(Op(1), coin));
    EXPECT_FALSE(cache.HaveCoinInCache(Op(1)));
    // The spend stays as an entry although both lookups deny the coin. If it were dropped, the
    // store's unspent copy would show through again.
    EXPECT_EQ(cache.GetCacheSize(), 1u);
    EXPECT_EQ(cache.Entry(Op(1))->flags, DIRTY);

    // Uncache drops only clean entries, and never touches output ids.
    EXPECT_TRUE(cache.HaveCoin(Op(2)));
    cache.AddCoin(Op(3), MakeCoin(7), false);
    // Op(1) is an unflushed spend, Op(2) a clean copy and Op(3) a new coin. Op(2) alone can be
    // read again from the store, so it is the one that may go.
    for (const COutPoint& op : {Op(1), Op(2), Op(3)}) cache.Uncache(op);
    cache.Uncache(OutputIndex(mw::Hash(Filled<32>(1))));
    EXPECT_NE(cache.Entry(Op(1)), nullptr);
    EXPECT_EQ(cache.Entry(Op(2)), nullptr);
    EXPECT_NE(cache.Entry(Op(3)), nullptr);
    EXPECT_FALSE(cache.HaveCoinInCache(OutputIndex(mw::Hash(Filled<32>(1)))));
    cache.SelfTest();
}

TEST(CoinsCache, MemoryAccountingIsExact)
{
    StoreView store;
    TestCache cache(&store);
    const size_t empty = cache.DynamicMemoryUsage();
    EXPECT_EQ(empty, HeapBlockUsage(8 * cache.BucketCount()));

    // A 29-byte script takes a 29-byte heap block, counted as 48 bytes
    // (python3: (29 + 31) // 16 * 16); a 28-byte one stays inline.
    cache.AddCoin(Op(1), MakeCoin(1, 29), false);
    EXPECT_EQ(cache.DynamicMemoryUsage(), 128 + HeapBlockUsage(8 * cache.BucketCount()) + 48);
    cache.AddCoin(Op(2), MakeCoin(1, 28), false);
    EXPECT_EQ(cache.DynamicMemoryUsage(), 2 * 128 + HeapBlockUsage(8 * cache.BucketCount()) + 48);
    // Overwriting swaps the old script's memory for the new one's: 100
    // bytes count as 128.
    cache.AddCoin(Op(1), MakeCoin(1, 100), true);
    EXPECT_EQ(cache.DynamicMemoryUsage(), 2 * 128 + HeapBlockUsage(8 * cache.BucketCount()) + 128);
    // Op(1) kept its FRESH flag through the overwrite, so spending erases the entry: its 128 bytes
    // and the 128-byte script block both go. What remains is Op(2), whose script is inline.
    cache.SpendCoin(Op(1));
    EXPECT_EQ(cache.DynamicMemoryUsage(), 128 + HeapBlockUsage(8 * cache.BucketCount()));

    // After a large flush only a new map gives the bucket array back.
    for (uint32_t n = 0; n < 2000; ++n) cache.AddCoin(COutPoint(uint256(7), n), MakeCoin(1), false);
    cache.Flush();
    const size_t buckets = cache.BucketCount();
    EXPECT_GT(buckets, 1000u);
    EXPECT_EQ(cache.DynamicMemoryUsage(), HeapBlockUsage(8 * buckets));
    cache.ReallocateCache();
    EXPECT_LT(cache.BucketCount(), buckets);
    EXPECT_LT(cache.DynamicMemoryUsage(), HeapBlockUsage(8 * buckets));

    cache.AddCoin(Op(1), MakeCoin(1), false);
    // Replacing the map would lose the unflushed coin just added, so a cache with entries is
    // refused. The next line shows that AddCoin refuses a spent coin, which a default-constructed
    // one is.
    EXPECT_THROW(cache.ReallocateCache(), NonFatalCheckError);
    EXPECT_THROW(cache.AddCoin(Op(4), Coin(), true), NonFatalCheckError);
    cache.SelfTest();
}

TEST(CoinsCache, FailedMergeKeepsChildConsistent)
{
    // The parent holds Op(1) unspent; the child wrongly claims it is new.
    StoreView store;
    TestCache parent(&store);
    parent.AddCoin(Op(1), MakeCoin(1), false);
    TestCache child(&parent);
    child.Put(Op(1), MakeCoin(2, 40), DIRTY | FRESH);
    // The map's order decides whether this good entry is merged before Op(1) stops the flush, so
    // the checks below allow for either outcome.
    child.Put(Op(2), MakeCoin(3, 50), DIRTY);
    child.SetBestBlock(uint256(5));

    EXPECT_THROW(child.Flush(), std::logic_error);
    // Whatever was merged before the bad entry left the child; what is left
    // is still counted exactly, and the parent's best block did not move.
    EXPECT_GE(child.GetCacheSize(), 1u);
    EXPECT_NE(child.Entry(Op(1)), nullptr);
    child.SelfTest();
    parent.SelfTest();
    EXPECT_NE(parent.GetBestBlock(), uint256(5));
}

TEST(CoinsCache, BestBlockAndCursor)
{
    StoreView store;
    TestCache cache(&store);
    cache.GetBestBlock();
    cache.GetBestBlock();
    EXPECT_EQ(store.best_block_calls, 2) << "a zero best block is asked for again";
    store.best = uint256(3);
    EXPECT_EQ(cache.GetBestBlock(), uint256(3));
    EXPECT_EQ(cache.GetBestBlock(), uint256(3));
    // Two calls met a zero best block and a third fetched the real one; the fourth was answered
    // from the cache and did not count.
    EXPECT_EQ(store.best_block_calls, 3);

    // Flushing carries the best block down and keeps it.
    cache.SetBestBlock(uint256(4));
    cache.Flush();
    EXPECT_EQ(store.best, uint256(4));
    EXPECT_EQ(cache.GetBestBlock(), uint256(4));

    try {
        cache.Cursor();
        ADD_FAILURE() << "no throw";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "CCoinsViewCache cursor iteration not supported.");
    }
    // The base view has nothing to iterate and returns null, where the cache throws.
    EXPECT_TRUE(CCoinsView().Cursor() == nullptr);
}

TEST(CoinsCache, AccessByTxidProbes)
{
    StoreView store;
    TestCache cache(&store);
    // Compares addresses, because a miss returns a reference to the shared empty coin itself and
    // callers can recognise it that way.
    EXPECT_EQ(&AccessByTxid(cache, uint256(1)), &coinEmpty);
    EXPECT_EQ(store.get_coin_calls, 111111);
    EXPECT_EQ(cache.GetCacheSize(), 0u) << "missing coins are not cached";

    store.coins[Op(2, 5)] = MakeCoin(9);
    store.coins[Op(2, 6)] = MakeCoin(10);
    store.get_coin_calls = 0;
    // The probe starts at index 0 and stops at the first unspent coin: indexes 0 to 5 make 6
    // reads, and the coin at index 6, worth 10, is not reached.
    EXPECT_EQ(AccessByTxid(cache, uint256(2)).out.nValue, 9);
    EXPECT_EQ(store.get_coin_calls, 6);
    EXPECT_TRUE(cache.HaveCoinInCache(Op(2, 5)));
}

// ---------------------------------------------------------------------------
// The extension-block side.

namespace {
mw::Hash IdOf(const Output& output) { return output.GetOutputID(); }

// A memory-pool transaction of the extension block spending `spent` and
// creating `created` (nothing here checks sums or signatures).
mw::Transaction::CPtr ZodeTx(std::vector<Output> created, const std::vector<Output>& spent = {})
{
    std::vector<Input> inputs;
    for (const Output& output : spent) {
        inputs.emplace_back(0, IdOf(output), output.GetCommitment(), PublicKey(Filled<33>(0x02)),
                            output.GetReceiverPubKey(), Signature(Filled<64>(0x05)));
    }
    return mw::Transaction::Create(BlindingFactor(), BlindingFactor(), std::move(inputs), std::move(created), {});
}
}  // namespace

TEST(CoinsCacheZode, LookupsFlushesAndBackendSwitch)
{
    StoreView store;
    const Output stored = MakeOutput(1, 1);
    const Output added = MakeOutput(2, 2);
    store.zode->Add(stored);

    CCoinsViewCache parent(&store);
    ASSERT_NE(parent.GetZODECacheView(), nullptr);
    // What a cache offers as its extension-block view is its own cache with the pending changes,
    // not the view of the store.
    EXPECT_EQ(parent.GetZODEView(), parent.GetZODECacheView());
    EXPECT_TRUE(parent.HaveCoin(IdOf(stored)));
    EXPECT_FALSE(parent.HaveCoin(IdOf(added)));
    EXPECT_FALSE(parent.HaveCoinInCache(IdOf(stored)));

    CCoinsViewCache child(&parent);
    // Creates one output and spends the other in the child alone; the parent learns of both at the
    // flush further down.
    child.GetZODECacheView()->AddTx(ZodeTx({added}, {stored}));

    // A spend pending in the cache answers without asking below.
    Output out;
    // The lookups through the parent may already have raised the count, so it starts again from
    // zero.
    store.zode_coin_calls = 0;
    EXPECT_FALSE(child.HaveCoin(IdOf(stored)));
    EXPECT_FALSE(child.GetZODECoin(IdOf(stored), out));
    EXPECT_EQ(store.zode_coin_calls, 0);
    EXPECT_TRUE(child.GetZODECoin(IdOf(added), out));
    EXPECT_EQ(IdOf(out), IdOf(added));
    EXPECT_FALSE(parent.HaveCoin(IdOf(added)));

    // One flush moves both kinds of change down one level.
    child.AddCoin(Op(1), MakeCoin(1), false);
    EXPECT_TRUE(child.Flush());
    EXPECT_TRUE(parent.HaveCoinInCache(Op(1)));
    EXPECT_TRUE(parent.HaveCoin(IdOf(added)));
    EXPECT_FALSE(parent.HaveCoin(IdOf(stored)));
    EXPECT_TRUE(store.zode->view->GetUTXO(IdOf(stored)) != nullptr) << "the store is written only by the chain state";

    // A new backend brings a new extension-block cache: pending changes go.
    StoreView other;
    parent.SetBackend(other);
    EXPECT_FALSE(parent.HaveCoin(IdOf(added)));
    EXPECT_FALSE(parent.HaveCoin(IdOf(stored)));
    EXPECT_TRUE(parent.HaveCoinInCache(Op(1))) << "transparent entries stay";
}

TEST(CoinsCacheZode, HaveInputsCoversBothKinds)
{
    StoreView store;
    const Output output = MakeOutput(3, 3);
    store.zode->Add(output);
    store.coins[Op(1)] = MakeCoin(1);
    CCoinsViewCache cache(&store);

    const auto tx_spending = [&](std::vector<COutPoint> prevouts, std::vector<Input> inputs) {
        CMutableTransaction tx;
        for (const COutPoint& p : prevouts) tx.vin.emplace_back(p);
        tx.vout = {MakeTxOut(1)};
        // The extension part is set only when there are inputs for it, so a transaction without
        // any has none at all.
        if (!inputs.empty()) tx.zode_tx = ZODE::Tx(MakeZodeTx({KernelParts{}}, std::move(inputs)));
        return CTransaction(tx);
    };
    const Input good(0, IdOf(output), output.GetCommitment(), PublicKey(Filled<33>(0x02)),
                     output.GetReceiverPubKey(), Signature(Filled<64>(0x05)));
    EXPECT_TRUE(cache.HaveInputs(tx_spending({Op(1)}, {good})));
    EXPECT_FALSE(cache.HaveInputs(tx_spending({Op(1), Op(2)}, {good})));
    EXPECT_FALSE(cache.HaveInputs(tx_spending({Op(1)}, {good, MakeInput(0x44, 1, 1)})));
    // Marks the output as spent in the cache. The transaction checked next has no transparent
    // inputs, so this one spent extension input alone makes the answer false.
    cache.GetZODECacheView()->AddTx(ZodeTx({}, {output}));
    EXPECT_FALSE(cache.HaveInputs(tx_spending({}, {good})));

    // A view with no extension-block store knows no extension outputs.
    CCoinsView empty;
    CCoinsViewCache bare(&empty);
    EXPECT_EQ(bare.GetZODECacheView(), nullptr);
    EXPECT_FALSE(bare.HaveCoin(IdOf(output)));
    Output out;
    EXPECT_FALSE(bare.GetZODECoin(IdOf(output), out));
}

// ---------------------------------------------------------------------------
// The coin record.

TEST(CoinRecord, BytesAndFlags)
{
    const std::vector<unsigned char> hash(20, 0xab);
    CScript p2pkh;
    p2pkh << OP_DUP << OP_HASH160 << hash << OP_EQUALVERIFY << OP_CHECKSIG;
    // The amount 100000000 is 1 followed by eight zeros and compresses to 1 + 8 = 9. Type 00
    // stands for pay-to-pubkey-hash, so the 20-byte hash follows in place of the full script.
    const std::string tail = "09" "00" + HexStr(hash);

    // Codes derived with python3: VARINT(200) = 80 48, VARINT(201) = 80 49,
    // VARINT(0x800000C8) = 86 fe ff 80 48.
    const struct {
        bool coinbase;
        bool pegout;
        std::string hex;
    } cases[] = {
        {false, false, "8048" + tail},
        {true, false, "8049" + tail},
        {false, true, "86feff8048" + tail},
    };
    for (const auto& c : cases) {
        const Coin coin(CTxOut(100000000, p2pkh), 100, c.coinbase, c.pegout);
        CDataStream ss(SER_DISK, PROTOCOL_VERSION);
        ss << coin;
        EXPECT_EQ(HexStr(MakeUCharSpan(ss)), c.hex);
        Coin back;
        ss >> back;
        EXPECT_TRUE(SameCoin(back, coin));
    }

    // A spent coin has no record.
    CDataStream ss(SER_DISK, PROTOCOL_VERSION);
    EXPECT_THROW(ss << Coin(), NonFatalCheckError);
    // The refusal comes before the first byte is written, so no partial record is left in the
    // stream.
    EXPECT_TRUE(ss.empty());

    // A truncated record is a stream error.
    CDataStream cut(ParseHex("86feff8048" "09" "00abab"), SER_DISK, PROTOCOL_VERSION);
    Coin partial;
    EXPECT_THROW(cut >> partial, std::ios_base::failure);
}

// ---------------------------------------------------------------------------
// The error-catching view.

namespace {
// Fails lookups with one of two exception types, which is the difference the catcher acts on. The
// switch is public so that a test can flip it after a catcher has been built on top; the catcher
// then meets the new behaviour.
class FailingView : public CCoinsView
{
public:
    bool runtime = true;
    bool GetCoin(const COutPoint&, Coin&) const override
    {
        if (runtime) throw std::runtime_error("disk gone");
        throw std::logic_error("not a read error");
    }
};
}  // namespace

TEST(CoinsViewErrorCatcherDeathTest, ReadErrorRunsCallbacksThenAborts)
{
    FailingView failing;
    CCoinsViewErrorCatcher catcher(&failing);
    catcher.AddReadErrCallback([] { std::fprintf(stderr, "first callback\n"); });
    catcher.AddReadErrCallback([] { std::fprintf(stderr, "second callback\n"); });
    Coin coin;
    // The statement runs in a child process, so the abort does not end the test run. The pattern
    // is matched against that process's stderr, which is why the callbacks print there, and it
    // also fixes their order: first added, first called.
    EXPECT_DEATH(catcher.GetCoin(Op(1), coin), "first callback\nsecond callback");

    // Other exceptions are not read errors and pass through.
    failing.runtime = false;
    EXPECT_THROW(catcher.GetCoin(Op(1), coin), std::logic_error);
}
