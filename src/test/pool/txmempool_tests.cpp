// The memory pool: entries and their scores, ancestry with the package
// limits, links through extension-block outputs, re-linking after a
// reorganisation, every way out (block, conflict, reorganisation, expiry,
// trimming), the rolling minimum fee, prioritisation, queries, the memory
// estimate and the consistency check.
//
// Most tests compare the pool's cached totals with totals computed here from
// the transactions' own figures; `ExpectConsistent` runs the pool's full
// check, which recomputes every cached figure.
#include <test/log_capture.h>
#include <test/mw/mw_state_util.h>
#include <test/pool/pool_test_util.h>

#include <coins.h>
#include <core_memusage.h>
#include <consensus/consensus.h>
#include <memusage.h>
#include <policy/policy.h>
#include <policy/settings.h>
#include <primitives/block.h>
#include <txmempool.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace pool_test;

namespace {

constexpr uint64_t NO_LIMIT = std::numeric_limits<uint64_t>::max();

// Sets the mock time for one test and clears it after.
class MockTime
{
public:
    explicit MockTime(int64_t t) { SetMockTime(t); }
    ~MockTime() { SetMockTime(0); }
    void Set(int64_t t) { SetMockTime(t); }
};

// Records the removal notifications of a pool.
struct RemovalLog {
    struct Removal {
        uint256 txid;
        MemPoolRemovalReason reason;
        uint64_t sequence;
    };
    std::vector<Removal> removals;
    boost::signals2::scoped_connection connection;

    explicit RemovalLog(CTxMemPool& pool)
        : connection(pool.NotifyEntryRemoved.connect(
              [this](const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t sequence) {
                  removals.push_back({tx->GetHash(), reason, sequence});
              }))
    {
    }

    std::map<uint256, MemPoolRemovalReason> Reasons() const
    {
        std::map<uint256, MemPoolRemovalReason> out;
        for (const Removal& r : removals) out[r.txid] = r.reason;
        return out;
    }
};

// The pool fixture: a chain view holding the coins that pool transactions
// spend from outside the pool, so that the full check can replay them.
class PoolTest : public ::testing::Test
{
protected:
    // The chain below the pool's view: no transparent coins of its own, and
    // an extension-block store on disk that tests can plant outputs in.
    class ChainBase : public CCoinsView
    {
    public:
        mw_test::ZodeStore zode;
        mw::ICoinsView::Ptr GetZODEView() const override { return zode.view; }
    };

    CTxMemPool pool;
    ChainBase chain_base;
    CCoinsViewCache chain{&chain_base};
    uint8_t next_coin{0};

    PoolTest() { pool.setSanityCheck(1.0); }

    // A chain coin of `value` that a pool transaction may spend.
    COutPoint ChainCoin(CAmount value = 1000000, bool coinbase = false, int height = 1, bool pegout = false)
    {
        const COutPoint prevout = ChainOutpoint(++next_coin);
        chain.AddCoin(prevout, Coin(CTxOut(value, TrueScript()), height, coinbase, pegout), false);
        return prevout;
    }

    // Makes `output` an unspent extension-block output of the chain view, as
    // a connected block does, so that the full check can replay its spend.
    void OnChain(const Output& output)
    {
        chain.GetZODECacheView()->AddTx(mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, {output}, {}));
    }

    // Adds `tx` with `fee`; returns it.
    CTransactionRef Add(const CMutableTransaction& tx, CAmount fee, int64_t time = 0)
    {
        return Add(MakeTransactionRef(tx), fee, time);
    }
    CTransactionRef Add(const CTransactionRef& tx, CAmount fee, int64_t time = 0)
    {
        LOCK(pool.cs);
        pool.addUnchecked(EntryBuilder().Fee(fee).Time(time).FromTx(tx));
        return tx;
    }

    // A chain transaction: one chain coin into `outputs` outputs of 10000.
    CTransactionRef AddRoot(CAmount fee, size_t outputs = 1, int64_t time = 0)
    {
        return Add(MakeTx({ChainCoin()}, std::vector<CAmount>(outputs, 10000)), fee, time);
    }

    // A child spending output `n` of each parent.
    CTransactionRef AddChild(const std::vector<CTransactionRef>& parents, CAmount fee, int64_t time = 0,
                             uint32_t n = 0)
    {
        std::vector<COutPoint> inputs;
        for (const auto& parent : parents) inputs.emplace_back(parent->GetHash(), n);
        return Add(MakeTx(inputs, {5000}), fee, time);
    }

    const CTxMemPoolEntry& Entry(const CTransactionRef& tx)
    {
        LOCK(pool.cs);
        const auto it = pool.mapTx.find(tx->GetHash());
        EXPECT_NE(it, pool.mapTx.end());
        return *it;
    }

    bool Has(const CTransactionRef& tx) { return pool.exists(tx->GetHash()); }

    // The full consistency check; it ends the process on a broken invariant.
    void ExpectConsistent()
    {
        LOCK(pool.cs);
        pool.check(&chain, 2);
    }

    CBlock BlockOf(const std::vector<CTransactionRef>& txs)
    {
        CBlock block;
        block.vtx = txs;
        return block;
    }
};

// The sums of the entry and a set of other transactions, as the pool must
// cache them.
struct Totals {
    uint64_t count{0};
    uint64_t size{0};
    CAmount fees{0};
    uint64_t zode_weight{0};
};

// --- entries ----------------------------------------------------------------

TEST_F(PoolTest, FreshEntryCountsOnlyItself)
{
    const CTransactionRef tx = MakeTransactionRef(MakeTx({ChainOutpoint(1)}, {10000, 20000}));
    const CTxMemPoolEntry entry = EntryBuilder().Fee(1234).SigOps(8).Time(77).Height(9).FromTx(tx);
    EXPECT_EQ(entry.GetTxWeight(), static_cast<size_t>(GetTransactionWeight(*tx)));
    EXPECT_EQ(entry.GetTxSize(), static_cast<size_t>((GetTransactionWeight(*tx) + 3) / 4));
    EXPECT_EQ(entry.GetCountWithAncestors(), 1u);
    EXPECT_EQ(entry.GetCountWithDescendants(), 1u);
    EXPECT_EQ(entry.GetSizeWithAncestors(), entry.GetTxSize());
    EXPECT_EQ(entry.GetSizeWithDescendants(), entry.GetTxSize());
    EXPECT_EQ(entry.GetModFeesWithAncestors(), 1234);
    EXPECT_EQ(entry.GetModFeesWithDescendants(), 1234);
    EXPECT_EQ(entry.GetSigOpCostWithAncestors(), 8);
    EXPECT_EQ(entry.GetZODEWeightWithAncestors(), 0u);
    EXPECT_EQ(entry.GetTime().count(), 77);
    EXPECT_EQ(entry.GetHeight(), 9u);

    // Enough signature operations make the virtual size: 8 * 20 = 160
    // weight units would not; 1000 * 20 / 4 = 5000 virtual bytes do.
    const CTxMemPoolEntry heavy = EntryBuilder().SigOps(1000).FromTx(tx);
    EXPECT_EQ(heavy.GetTxSize(), 5000u);
}

TEST_F(PoolTest, ExtensionOnlyEntryWeighsNothingTransparent)
{
    const ZodeWallet wallet;
    ZodeParts parts;
    parts.outputs = {wallet.Pay(5000)};
    parts.fee = 3000;
    const CTransactionRef tx = MakeZodeOnlyTx(parts);
    const CTxMemPoolEntry entry = EntryBuilder().Fee(3000).FromTx(tx);
    // No peg-outs, no transparent parts: weight and virtual size 0; the
    // extension-block weight is counted apart (18 for an output with
    // standard fields, 2 for a kernel).
    EXPECT_EQ(entry.GetTxSize(), 0u);
    EXPECT_EQ(entry.GetZODEWeight(), tx->zode_tx.GetZODEWeight());
    EXPECT_GT(entry.GetZODEWeight(), 0u);
    EXPECT_EQ(entry.GetZODEWeightWithAncestors(), entry.GetZODEWeight());
    EXPECT_EQ(entry.GetZODEWeightWithDescendants(), entry.GetZODEWeight());
}

TEST_F(PoolTest, FeeDeltaIsAbsoluteAndMovesBothTotals)
{
    CTxMemPoolEntry entry = EntryBuilder().Fee(100).FromTx(MakeTx({ChainOutpoint(1)}, {10000}));
    entry.UpdateFeeDelta(5);
    entry.UpdateFeeDelta(3);
    EXPECT_EQ(entry.GetModifiedFee(), 103);
    EXPECT_EQ(entry.GetModFeesWithAncestors(), 103);
    EXPECT_EQ(entry.GetModFeesWithDescendants(), 103);
    EXPECT_EQ(entry.GetFee(), 100);
}

TEST_F(PoolTest, IndexOrders)
{
    // Equal sizes throughout (one input, one output each).
    const CTransactionRef low = AddRoot(1000, 1, /*time=*/10);
    const CTransactionRef high = AddRoot(5000, 1, 20);
    const CTransactionRef tie_old = AddRoot(3000, 1, 30);
    const CTransactionRef tie_new = AddRoot(3000, 1, 40);
    LOCK(pool.cs);

    // Eviction order: lowest rate first; equal rates put the newer first.
    std::vector<uint256> by_descendant;
    for (const auto& e : pool.mapTx.get<descendant_score>()) by_descendant.push_back(e.GetTx().GetHash());
    EXPECT_EQ(by_descendant, (std::vector<uint256>{low->GetHash(), tie_new->GetHash(), tie_old->GetHash(),
                                                   high->GetHash()}));

    // Mining order: highest rate first; equal rates by the smaller id.
    std::vector<uint256> by_ancestor;
    for (const auto& e : pool.mapTx.get<ancestor_score>()) by_ancestor.push_back(e.GetTx().GetHash());
    const bool old_first = tie_old->GetHash() < tie_new->GetHash();
    EXPECT_EQ(by_ancestor, (std::vector<uint256>{high->GetHash(), old_first ? tie_old->GetHash() : tie_new->GetHash(),
                                                 old_first ? tie_new->GetHash() : tie_old->GetHash(),
                                                 low->GetHash()}));

    // Expiry order: oldest first.
    std::vector<uint256> by_time;
    for (const auto& e : pool.mapTx.get<entry_time>()) by_time.push_back(e.GetTx().GetHash());
    EXPECT_EQ(by_time, (std::vector<uint256>{low->GetHash(), high->GetHash(), tie_old->GetHash(),
                                             tie_new->GetHash()}));

    // The listing score ignores deltas; the other two see them.
    pool.PrioritiseTransaction(low->GetHash(), 10000);
    EXPECT_EQ(pool.mapTx.get<descendant_score>().rbegin()->GetTx().GetHash(), low->GetHash());
    EXPECT_EQ(pool.mapTx.get<ancestor_score>().begin()->GetTx().GetHash(), low->GetHash());
    std::vector<uint256> listed;
    pool.queryHashes(listed);
    EXPECT_EQ(listed.back(), low->GetHash());
}

TEST_F(PoolTest, ZeroSizeEntriesScoreAboveEveryRate)
{
    const ZodeWallet wallet;
    ZodeParts parts;
    parts.fee = 100;
    const CTransactionRef zode_a = Add(MakeZodeOnlyTx(parts), 100, /*time=*/1);
    const CTransactionRef zode_b = Add(MakeZodeOnlyTx(parts), 100, /*time=*/2);
    const CTransactionRef rich = AddRoot(1000000);
    LOCK(pool.cs);
    // A positive fee over size 0 beats any finite rate; two such entries
    // tie and fall to the time rule, the newer first.
    std::vector<uint256> order;
    for (const auto& e : pool.mapTx.get<descendant_score>()) order.push_back(e.GetTx().GetHash());
    EXPECT_EQ(order, (std::vector<uint256>{rich->GetHash(), zode_b->GetHash(), zode_a->GetHash()}));
}

TEST_F(PoolTest, InfoReportsPlainFeeAndDeltaApart)
{
    const CTransactionRef tx = AddRoot(1000, 1, 123);
    pool.PrioritiseTransaction(tx->GetHash(), 500);
    const TxMempoolInfo info = pool.info(tx->GetHash());
    EXPECT_EQ(info.tx, tx);
    EXPECT_EQ(info.fee, 1000);
    EXPECT_EQ(info.nFeeDelta, 500);
    EXPECT_EQ(info.m_time.count(), 123);
    EXPECT_EQ(info.vsize, Entry(tx).GetTxSize());
    EXPECT_EQ(pool.info(uint256()).tx, nullptr);
}

// --- insertion and ancestry -------------------------------------------------

// Deltas come from callers and from "mempool.dat" and may be any 64-bit
// amount, and fees reach the whole supply: a modified fee and the package
// totals are exact sums beyond 64 bits, and come back exactly when deltas
// are taken back or entries leave. A recorded total that would leave 64 bits
// is refused, nothing changed.
TEST_F(PoolTest, PrioritisationIsExactBeyond64Bits)
{
    constexpr CAmount MAX = std::numeric_limits<CAmount>::max();
    constexpr CAmount MIN = std::numeric_limits<CAmount>::min();
    // Two deltas for an absent transaction, whether the second is taken,
    // the total recorded, and that total applied to a fee of MAX_MONEY.
    struct Case {
        CAmount first, second;
        bool accepted;
        CAmount recorded;
    };
    const Case cases[] = {
        {MAX, 1, false, MAX},     {MIN, -1, false, MIN},      {MAX, MIN, true, -1},
        {MAX - 1, 1, true, MAX},  {MIN + 1, -1, true, MIN},   {-5, MAX, true, MAX - 5},
        {1, MAX, false, 1},
    };
    uint8_t n = 100;
    for (const Case& c : cases) {
        const uint256 absent = ChainOutpoint(++n).hash;
        EXPECT_TRUE(pool.PrioritiseTransaction(absent, c.first));
        EXPECT_EQ(pool.PrioritiseTransaction(absent, c.second), c.accepted) << c.first << " + " << c.second;
        LOCK(pool.cs);
        EXPECT_EQ(pool.mapDeltas.at(absent), c.recorded) << c.first << " + " << c.second;
        CAmountSum fee = MAX_MONEY;
        pool.ApplyDelta(absent, fee);
        EXPECT_TRUE(fee == CAmountSum{MAX_MONEY} + c.recorded) << c.recorded;
    }

    // In the pool, a -> b -> c with fees at the scale of the supply.
    const CTransactionRef a = AddRoot(MAX_MONEY);
    const CTransactionRef b = AddChild({a}, MAX_MONEY - 1);
    const CTransactionRef c = AddChild({b}, 7);
    const CAmountSum fees = CAmountSum{MAX_MONEY} + (MAX_MONEY - 1) + 7;
    EXPECT_TRUE(Entry(a).GetModFeesWithDescendants() == fees);
    EXPECT_TRUE(Entry(c).GetModFeesWithAncestors() == fees);

    const struct {
        CAmount delta;
        CAmount total;  // b's recorded delta afterwards
    } steps[] = {{MAX, MAX}, {MIN, -1}, {MIN + 1, MIN}, {MAX, -1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.delta);
        ASSERT_TRUE(pool.PrioritiseTransaction(b->GetHash(), step.delta));
        EXPECT_TRUE(Entry(b).GetModifiedFee() == CAmountSum{MAX_MONEY - 1} + step.total);
        EXPECT_TRUE(Entry(a).GetModFeesWithDescendants() == fees + step.total);
        EXPECT_TRUE(Entry(b).GetModFeesWithDescendants() == fees - MAX_MONEY + step.total);
        EXPECT_TRUE(Entry(b).GetModFeesWithAncestors() == CAmountSum{MAX_MONEY} + (MAX_MONEY - 1) + step.total);
        EXPECT_TRUE(Entry(c).GetModFeesWithAncestors() == fees + step.total);
        EXPECT_EQ(Entry(a).GetModifiedFee(), MAX_MONEY);
        ExpectConsistent();
    }

    // b (and with it c) leaves: a's totals are its own fee again, exactly.
    ASSERT_TRUE(pool.PrioritiseTransaction(b->GetHash(), MAX));
    {
        LOCK(pool.cs);
        pool.removeRecursive(*b, MemPoolRemovalReason::CONFLICT);
    }
    EXPECT_TRUE(Entry(a).GetModFeesWithDescendants() == MAX_MONEY);
    EXPECT_EQ(Entry(a).GetCountWithDescendants(), 1u);
    ExpectConsistent();
}

TEST_F(PoolTest, TotalsFollowAChainAndADiamond)
{
    // a -> b -> d and a -> c -> d.
    const CTransactionRef a = AddRoot(1000, 2);
    const CTransactionRef b = AddChild({a}, 2000, 0, 0);
    const CTransactionRef c = AddChild({a}, 3000, 0, 1);
    const CTransactionRef d = AddChild({b, c}, 4000);
    ExpectConsistent();

    const auto size = [&](const CTransactionRef& tx) { return Entry(tx).GetTxSize(); };
    EXPECT_EQ(Entry(a).GetCountWithDescendants(), 4u);
    EXPECT_EQ(Entry(a).GetModFeesWithDescendants(), 10000);
    EXPECT_EQ(Entry(a).GetSizeWithDescendants(), size(a) + size(b) + size(c) + size(d));
    EXPECT_EQ(Entry(d).GetCountWithAncestors(), 4u);
    EXPECT_EQ(Entry(d).GetModFeesWithAncestors(), 10000);
    EXPECT_EQ(Entry(b).GetCountWithDescendants(), 2u);
    EXPECT_EQ(Entry(b).GetCountWithAncestors(), 2u);
    EXPECT_EQ(Entry(d).GetMemPoolParentsConst().size(), 2u);
    EXPECT_EQ(Entry(a).GetMemPoolChildrenConst().size(), 2u);

    size_t ancestors = 0, descendants = 0;
    pool.GetTransactionAncestry(d->GetHash(), ancestors, descendants);
    EXPECT_EQ(ancestors, 4u);
    EXPECT_EQ(descendants, 4u);
}

TEST_F(PoolTest, LinksThroughExtensionOutputs)
{
    const ZodeWallet wallet;
    ZodeParts parent_parts;
    parent_parts.outputs = {wallet.Pay(5000), wallet.Pay(6000)};
    parent_parts.fee = 1000;
    const CTransactionRef parent = Add(MakeZodeOnlyTx(parent_parts), 1000);

    // The child's only pool parent is found through an extension input.
    ZodeParts child_parts;
    child_parts.inputs = {wallet.Spend(parent_parts.outputs[1])};
    child_parts.outputs = {wallet.Pay(4000)};
    child_parts.fee = 2000;
    CMutableTransaction child_mtx = MakeTx({ChainCoin()}, {10000});
    child_mtx.zode_tx = ZODE::Tx(MakeZodeTx(child_parts));
    const CTransactionRef child = Add(child_mtx, 2000);

    {
        LOCK(pool.cs);
        EXPECT_EQ(pool.mapTxOutputs_ZODE.size(), 3u);
        EXPECT_TRUE(pool.isSpent(parent_parts.outputs[1].GetOutputID()));
        EXPECT_FALSE(pool.isSpent(parent_parts.outputs[0].GetOutputID()));
        EXPECT_EQ(pool.GetConflictTx(parent_parts.outputs[1].GetOutputID()), child.get());
    }
    uint256 creator;
    EXPECT_TRUE(pool.GetCreatedTx(parent_parts.outputs[0].GetOutputID(), creator));
    EXPECT_EQ(creator, parent->GetHash());
    EXPECT_FALSE(pool.GetCreatedTx(mw::Hash(), creator));

    EXPECT_EQ(Entry(child).GetMemPoolParentsConst().size(), 1u);
    EXPECT_EQ(Entry(parent).GetMemPoolChildrenConst().size(), 1u);
    EXPECT_EQ(Entry(child).GetCountWithAncestors(), 2u);
    EXPECT_EQ(Entry(child).GetModFeesWithAncestors(), 3000);
    EXPECT_EQ(Entry(child).GetZODEWeightWithAncestors(), Entry(parent).GetZODEWeight() + Entry(child).GetZODEWeight());
    EXPECT_EQ(Entry(parent).GetZODEWeightWithDescendants(), Entry(parent).GetZODEWeight() + Entry(child).GetZODEWeight());
    {
        LOCK(pool.cs);
        EXPECT_FALSE(pool.HasNoInputsOf(*child));
        EXPECT_TRUE(pool.HasNoInputsOf(*parent));
    }

    // The check replays both: the child's extension input must find the
    // parent's output and match its commitment and key.
    ExpectConsistent();

    // Removing the parent takes the child along.
    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeRecursive(*parent, MemPoolRemovalReason::CONFLICT);
    }
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(log.removals.size(), 2u);
    LOCK(pool.cs);
    EXPECT_TRUE(pool.mapTxOutputs_ZODE.empty());
    EXPECT_TRUE(pool.mapNextTx.empty());
}

TEST_F(PoolTest, DeltaRecordedBeforeArrivalApplies)
{
    CMutableTransaction parent_mtx = MakeTx({ChainCoin()}, {10000});
    pool.PrioritiseTransaction(parent_mtx.GetHash(), 700);
    const CTransactionRef parent = Add(parent_mtx, 1000);
    const CTransactionRef child = AddChild({parent}, 1000);
    EXPECT_EQ(Entry(parent).GetModifiedFee(), 1700);
    EXPECT_EQ(Entry(parent).GetModFeesWithDescendants(), 2700);
    EXPECT_EQ(Entry(child).GetModFeesWithAncestors(), 2700);
    ExpectConsistent();
}

// The package-limit texts, at the node's default limits of 25 transactions
// and 101000 virtual bytes.
class PackageLimits : public PoolTest
{
protected:
    static constexpr uint64_t COUNT = 25;
    static constexpr uint64_t SIZE = 101000;

    // The error text of adding a child of `parents`, "" when it fits.
    std::string Limits(const CMutableTransaction& tx, uint64_t ancestor_count = COUNT,
                       uint64_t ancestor_size = SIZE, uint64_t descendant_count = COUNT,
                       uint64_t descendant_size = SIZE)
    {
        LOCK(pool.cs);
        CTxMemPool::setEntries ancestors;
        std::string error;
        const CTxMemPoolEntry entry = EntryBuilder().Fee(1000).FromTx(tx);
        const bool ok = pool.CalculateMemPoolAncestors(entry, ancestors, ancestor_count, ancestor_size,
                                                       descendant_count, descendant_size, error);
        EXPECT_EQ(ok, error.empty());
        return error;
    }

    // A chain of `length` transactions from a chain coin; returns them.
    std::vector<CTransactionRef> Chain(size_t length)
    {
        std::vector<CTransactionRef> chain{AddRoot(1000)};
        while (chain.size() < length) chain.push_back(AddChild({chain.back()}, 1000));
        return chain;
    }

    // A transaction whose outputs make it about `vbytes` virtual bytes.
    CMutableTransaction Sized(const std::vector<COutPoint>& inputs, size_t vbytes)
    {
        CMutableTransaction tx = MakeTx(inputs, {1000});
        const size_t base = GetVirtualTransactionSize(CTransaction(tx), 0, 0);
        std::vector<unsigned char> data(vbytes > base + 3 ? vbytes - base - 3 : 0, 0x42);
        tx.vout[0].scriptPubKey = CScript() << OP_RETURN << data;
        return tx;
    }
};

TEST_F(PackageLimits, CountsAtTwentyFive)
{
    const std::vector<CTransactionRef> chain = Chain(COUNT);

    // The 26th in a chain: too many ancestors (the 24th staged).
    const CMutableTransaction next = MakeTx({COutPoint(chain.back()->GetHash(), 0)}, {100});
    EXPECT_EQ(Limits(next), "too many unconfirmed ancestors [limit: 25]");
    EXPECT_EQ(Limits(next, COUNT + 1, SIZE, COUNT + 1), "");

    // A second child of the 24th: 24 ancestors fit, but the root's package
    // already holds 25 transactions. (The limits do not look at which
    // output is spent.)
    const CMutableTransaction sibling = MakeTx({COutPoint(chain[COUNT - 2]->GetHash(), 1)}, {100});
    EXPECT_EQ(Limits(sibling), "too many descendants for tx " + chain[0]->GetHash().ToString() + " [limit: 25]");
    EXPECT_EQ(Limits(sibling, COUNT, SIZE, COUNT + 1), "");
}

TEST_F(PackageLimits, ParentsStagedOneByOne)
{
    const CTransactionRef p1 = AddRoot(1000);
    const CTransactionRef p2 = AddRoot(1000);
    const CMutableTransaction child = MakeTx({COutPoint(p1->GetHash(), 0), COutPoint(p2->GetHash(), 0)}, {100});
    EXPECT_EQ(Limits(child, 2), "too many unconfirmed parents [limit: 2]");
    EXPECT_EQ(Limits(child, 3), "");
}

TEST_F(PackageLimits, SizesAt101Kvb)
{
    const CTransactionRef big = Add(Sized({ChainCoin()}, 60000), 1000);
    const CMutableTransaction second = Sized({COutPoint(big->GetHash(), 0)}, 45000);
    const std::string big_id = big->GetHash().ToString();
    // The ancestor's package plus the new transaction exceeds the
    // descendant size before the ancestor size is tested.
    EXPECT_EQ(Limits(second), "exceeds descendant size limit for tx " + big_id + " [limit: 101000]");
    EXPECT_EQ(Limits(second, COUNT, SIZE, COUNT, NO_LIMIT), "exceeds ancestor size limit [limit: 101000]");
    EXPECT_EQ(Limits(Sized({COutPoint(big->GetHash(), 0)}, 30000)), "");
}

TEST_F(PackageLimits, CarveOutAllowsOneMoreSmallChild)
{
    // A parent with 24 descendants (25 with itself).
    const CTransactionRef parent = AddRoot(1000, 2);
    CTransactionRef tip = AddChild({parent}, 1000);
    for (size_t i = 2; i < COUNT; ++i) tip = AddChild({tip}, 1000);
    ASSERT_EQ(Entry(parent).GetCountWithDescendants(), COUNT);

    // A second child of the parent fails the ordinary limits...
    const CMutableTransaction small = MakeTx({COutPoint(parent->GetHash(), 1)}, {100});
    EXPECT_EQ(Limits(small), "too many descendants for tx " + parent->GetHash().ToString() + " [limit: 25]");
    // ...and passes the carve-out's: one ancestor at most, one more
    // descendant, 10000 more virtual bytes.
    EXPECT_EQ(Limits(small, 2, SIZE, COUNT + 1, SIZE + 10000), "");

    // With a second in-pool ancestor the carve-out does not apply.
    const CTransactionRef other = AddRoot(1000);
    const CMutableTransaction two_parents =
        MakeTx({COutPoint(parent->GetHash(), 1), COutPoint(other->GetHash(), 0)}, {100});
    EXPECT_EQ(Limits(two_parents, 2, SIZE, COUNT + 1, SIZE + 10000), "too many unconfirmed parents [limit: 2]");
}

TEST_F(PoolTest, ReAddedParentsRelinkLikeNaturalOrder)
{
    // The natural order: parent, then children.
    CTxMemPool reference;
    const CMutableTransaction parent = MakeTx({ChainCoin()}, {10000, 10000});
    const CMutableTransaction child1 = MakeTx({COutPoint(parent.GetHash(), 0)}, {9000});
    const CMutableTransaction child2 = MakeTx({COutPoint(parent.GetHash(), 1), COutPoint(child1.GetHash(), 0)}, {9000});
    const CMutableTransaction grandchild = MakeTx({COutPoint(child2.GetHash(), 0)}, {8000});
    {
        LOCK(reference.cs);
        for (const auto* tx : {&parent, &child1, &child2, &grandchild}) {
            reference.addUnchecked(EntryBuilder().Fee(1000).FromTx(*tx));
        }
    }

    // A reorganisation: the children stay in the pool, the parent and
    // child1 come back from a disconnected block after them, and child1 is
    // in the list of re-added transactions itself.
    Add(child2, 1000);
    Add(grandchild, 1000);
    Add(parent, 1000);
    Add(child1, 1000);
    {
        LOCK(pool.cs);
        pool.UpdateTransactionsFromBlock({parent.GetHash(), child1.GetHash()});
    }
    ExpectConsistent();

    LOCK2(pool.cs, reference.cs);
    for (const auto* tx : {&parent, &child1, &child2, &grandchild}) {
        SCOPED_TRACE(tx->GetHash().ToString());
        const CTxMemPoolEntry& got = *pool.mapTx.find(tx->GetHash());
        const CTxMemPoolEntry& want = *reference.mapTx.find(tx->GetHash());
        EXPECT_EQ(got.GetCountWithAncestors(), want.GetCountWithAncestors());
        EXPECT_EQ(got.GetSizeWithAncestors(), want.GetSizeWithAncestors());
        EXPECT_EQ(got.GetModFeesWithAncestors(), want.GetModFeesWithAncestors());
        EXPECT_EQ(got.GetCountWithDescendants(), want.GetCountWithDescendants());
        EXPECT_EQ(got.GetSizeWithDescendants(), want.GetSizeWithDescendants());
        EXPECT_EQ(got.GetModFeesWithDescendants(), want.GetModFeesWithDescendants());
        EXPECT_EQ(got.GetMemPoolChildrenConst().size(), want.GetMemPoolChildrenConst().size());
        EXPECT_EQ(got.GetMemPoolParentsConst().size(), want.GetMemPoolParentsConst().size());
    }
    EXPECT_EQ(pool.DynamicMemoryUsage(), reference.DynamicMemoryUsage());
}

TEST_F(PoolTest, DescendantMaximumLooksAtRootAncestors)
{
    // p1 has three descendants besides itself, p2 one: the child of both
    // reports the larger package.
    const CTransactionRef p1 = AddRoot(1000, 3);
    const CTransactionRef p2 = AddRoot(1000);
    AddChild({p1}, 1000, 0, 1);
    AddChild({p1}, 1000, 0, 2);
    const CTransactionRef child = AddChild({p1, p2}, 1000);
    size_t ancestors = 0, descendants = 0;
    pool.GetTransactionAncestry(child->GetHash(), ancestors, descendants);
    EXPECT_EQ(ancestors, 3u);
    EXPECT_EQ(descendants, 4u);
    pool.GetTransactionAncestry(uint256(), ancestors, descendants);
    EXPECT_EQ(ancestors, 0u);
    EXPECT_EQ(descendants, 0u);
}

TEST_F(PoolTest, SequenceNumbersStartAtOne)
{
    LOCK(pool.cs);
    EXPECT_EQ(pool.GetAndIncrementSequence(), 1u);
    EXPECT_EQ(pool.GetAndIncrementSequence(), 2u);
    EXPECT_EQ(pool.GetSequence(), 3u);
}

// --- removal ----------------------------------------------------------------

TEST_F(PoolTest, BlockConfirmsConflictsAndKeepsDescendants)
{
    const CTransactionRef parent = AddRoot(1000);
    const CTransactionRef child = AddChild({parent}, 2000);
    const COutPoint shared = ChainCoin();
    const CTransactionRef conflicted = Add(MakeTx({shared}, {5000}), 1000);
    const CTransactionRef conflicted_child = AddChild({conflicted}, 1000);
    pool.PrioritiseTransaction(parent->GetHash(), 100);
    pool.PrioritiseTransaction(conflicted->GetHash(), 100);

    // The block confirms the parent and spends the conflicted transaction's
    // input otherwise.
    const CTransactionRef rival = MakeTransactionRef(MakeTx({shared}, {4000}));
    DisconnectedBlockTransactions queued;
    queued.addTransaction(parent);
    queued.addTransaction(child);

    RemovalLog log(pool);
    uint64_t sequence_before;
    {
        LOCK(pool.cs);
        sequence_before = pool.GetSequence();
        pool.removeForBlock(BlockOf({parent, rival}), 10, &queued);
        // Every removal took a sequence number, the confirmed one included.
        EXPECT_EQ(pool.GetSequence(), sequence_before + 3);
        EXPECT_TRUE(pool.mapDeltas.empty());
    }
    EXPECT_FALSE(Has(parent));
    EXPECT_TRUE(Has(child));
    EXPECT_FALSE(Has(conflicted));
    EXPECT_FALSE(Has(conflicted_child));

    // The confirmed one raises no event; the conflicts raise CONFLICT.
    const auto reasons = log.Reasons();
    EXPECT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons.at(conflicted->GetHash()), MemPoolRemovalReason::CONFLICT);
    EXPECT_EQ(reasons.at(conflicted_child->GetHash()), MemPoolRemovalReason::CONFLICT);

    // The child now stands alone.
    EXPECT_EQ(Entry(child).GetCountWithAncestors(), 1u);
    EXPECT_EQ(Entry(child).GetModFeesWithAncestors(), 2000);
    EXPECT_EQ(Entry(child).GetSizeWithAncestors(), Entry(child).GetTxSize());
    EXPECT_TRUE(Entry(child).GetMemPoolParentsConst().empty());

    // The queue of disconnected transactions lost the confirmed one only.
    EXPECT_EQ(queued.queuedTx.size(), 1u);
    EXPECT_EQ(queued.queuedTx.count(child->GetHash()), 1u);
    queued.clear();
}

TEST_F(PoolTest, BlockConfirmsExtensionTransactionsByKernel)
{
    const ZodeWallet wallet;
    ZodeParts mined_parts;
    mined_parts.outputs = {wallet.Pay(1000)};
    mined_parts.fee = 500;
    const mw::Transaction::CPtr mined_zode = MakeZodeTx(mined_parts);
    CMutableTransaction mined_mtx;
    mined_mtx.nVersion = 2;
    mined_mtx.zode_tx = ZODE::Tx(mined_zode);
    const CTransactionRef mined = Add(mined_mtx, 500);
    ZodeParts other_parts;
    other_parts.fee = 600;
    const CTransactionRef other = Add(MakeZodeOnlyTx(other_parts), 600);

    // The block carries the transaction only inside its extension block,
    // aggregated: the pool finds it by kernel.
    CBlock block;
    block.vtx = {MakeTransactionRef(MakeTx({COutPoint()}, {1}))};
    const auto header = std::make_shared<const mw::Header>(1, mw::Hash(), mw::Hash(), mw::Hash(), BlindingFactor(),
                                                           BlindingFactor(), 1, 1);
    block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, mined_zode->GetBody()));

    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeForBlock(block, 5);
    }
    EXPECT_FALSE(Has(mined));
    EXPECT_TRUE(Has(other));
    EXPECT_TRUE(log.removals.empty());
    for (const mw::Hash& kernel_id : mined->zode_tx.GetKernelIDs()) {
        ASSERT_TRUE(pool.recentTxsByKernel.Cached(kernel_id));
        EXPECT_EQ(pool.recentTxsByKernel.Get(kernel_id), mined);
    }
    for (const mw::Hash& kernel_id : other->zode_tx.GetKernelIDs()) {
        EXPECT_FALSE(pool.recentTxsByKernel.Cached(kernel_id));
    }
    LOCK(pool.cs);
    EXPECT_TRUE(pool.mapTxOutputs_ZODE.empty());
}

// A block's extension block spends and creates what no pool transaction
// may spend or create any more: the pool transactions that spend one of its
// inputs' outputs, or create one of its outputs, leave as conflicts with
// their descendants, though they share no kernel and no id with the block.
TEST_F(PoolTest, BlockTakesOutWhatSpendsOrCreatesItsExtensionCoins)
{
    const ZodeWallet wallet;
    const Output coin = wallet.Pay(9000);
    OnChain(coin);
    const Output made = wallet.Pay(3000);

    const auto with_child = [&](ZodeParts parts) {
        parts.outputs.push_back(wallet.Pay(2000));
        const CTransactionRef tx = Add(MakeZodeOnlyTx(parts), 1000);
        ZodeParts child_parts;
        child_parts.inputs = {wallet.Spend(parts.outputs.back())};
        const CTransactionRef child = Add(MakeZodeOnlyTx(child_parts), 1000);
        return std::make_pair(tx, child);
    };
    ZodeParts spends_coin;
    spends_coin.inputs = {wallet.Spend(coin)};
    const auto [spender, spender_child] = with_child(spends_coin);
    ZodeParts creates_made;
    creates_made.outputs = {made};
    const auto [creator, creator_child] = with_child(creates_made);
    ZodeParts other_parts;
    other_parts.outputs = {wallet.Pay(4000)};
    const CTransactionRef bystander = Add(MakeZodeOnlyTx(other_parts), 1000);
    pool.PrioritiseTransaction(spender->GetHash(), 100);
    pool.PrioritiseTransaction(creator->GetHash(), 100);
    ExpectConsistent();

    // Another owner's copy of the coin's spend, creating `made` too.
    ZodeParts rival_parts;
    rival_parts.inputs = {wallet.Spend(coin)};
    rival_parts.outputs = {made, wallet.Pay(5000)};
    const mw::Transaction::CPtr rival = MakeZodeTx(rival_parts);
    CBlock block;
    block.vtx = {MakeTransactionRef(MakeTx({COutPoint()}, {1}))};
    const auto header = std::make_shared<const mw::Header>(1, mw::Hash(), mw::Hash(), mw::Hash(), BlindingFactor(),
                                                           BlindingFactor(), 2, 1);
    block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, rival->GetBody()));

    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeForBlock(block, 5);
        EXPECT_TRUE(pool.mapDeltas.empty());
    }
    EXPECT_TRUE(Has(bystander));
    EXPECT_EQ(pool.size(), 1u);
    const auto reasons = log.Reasons();
    ASSERT_EQ(reasons.size(), 4u);
    for (const CTransactionRef& tx : {spender, spender_child, creator, creator_child}) {
        EXPECT_EQ(reasons.at(tx->GetHash()), MemPoolRemovalReason::CONFLICT);
    }
    // None of them was mined: none comes back when the block goes.
    for (const mw::Hash& kernel_id : spender->zode_tx.GetKernelIDs()) {
        EXPECT_FALSE(pool.recentTxsByKernel.Cached(kernel_id));
    }
    {
        LOCK(pool.cs);
        EXPECT_EQ(pool.mapTxOutputs_ZODE.size(), 1u);
        EXPECT_EQ(pool.mapNextTx.size(), 0u);
    }
    ExpectConsistent();
}

// A block may hold a pool transaction's kernel under another body (its owner
// can make one). The pool transaction is taken as confirmed, but its outputs
// that the block does not create exist nowhere: their spenders leave.
TEST_F(PoolTest, BlockWithAnotherBodyUnderAPoolKernel)
{
    const ZodeWallet wallet;
    ZodeParts parts;
    parts.outputs = {wallet.Pay(1000), wallet.Pay(2000)};
    const mw::Transaction::CPtr pooled = MakeZodeTx(parts);
    CMutableTransaction pooled_mtx;
    pooled_mtx.nVersion = 2;
    pooled_mtx.zode_tx = ZODE::Tx(pooled);
    const CTransactionRef confirmed = Add(pooled_mtx, 1000);
    const auto child_of = [&](const Output& spent) {
        ZodeParts child_parts;
        child_parts.inputs = {wallet.Spend(spent)};
        return Add(MakeZodeOnlyTx(child_parts), 1000);
    };
    const CTransactionRef kept = child_of(parts.outputs[0]);
    const CTransactionRef orphaned = child_of(parts.outputs[1]);

    // The block's body: the kernel and the first output only.
    CBlock block;
    block.vtx = {MakeTransactionRef(MakeTx({COutPoint()}, {1}))};
    const auto header = std::make_shared<const mw::Header>(1, mw::Hash(), mw::Hash(), mw::Hash(), BlindingFactor(),
                                                           BlindingFactor(), 1, 1);
    block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(
        header, TxBody({}, {parts.outputs[0]}, pooled->GetKernels())));

    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeForBlock(block, 5);
    }
    EXPECT_FALSE(Has(confirmed));
    EXPECT_TRUE(Has(kept));
    EXPECT_FALSE(Has(orphaned));
    ASSERT_EQ(log.removals.size(), 1u);
    EXPECT_EQ(log.removals[0].txid, orphaned->GetHash());
    EXPECT_EQ(log.removals[0].reason, MemPoolRemovalReason::CONFLICT);
    // What the block confirmed is now the chain's.
    OnChain(parts.outputs[0]);
    ExpectConsistent();
}

// A block confirms by kernel a line of extension-block transactions, each
// spending the one before, while a pool transaction spending the last one
// stays. The pool finds them in no order of their own; they leave parents
// first, so that the one that stays counts only itself, whichever order the
// pool's hash table holds them in (a line of 8 is out of order in all but 1
// of 40320 orders).
TEST_F(PoolTest, BlockConfirmsALineByKernelParentsFirst)
{
    const ZodeWallet wallet;
    std::vector<ZodeParts> line(8);
    std::vector<CTransactionRef> confirmed;
    std::vector<Kernel> kernels;
    for (size_t i = 0; i < line.size(); ++i) {
        if (i > 0) line[i].inputs = {wallet.Spend(line[i - 1].outputs[0])};
        line[i].outputs = {wallet.Pay(10000 - i)};
        line[i].fee = 100;
        const mw::Transaction::CPtr zode = MakeZodeTx(line[i]);
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        mtx.zode_tx = ZODE::Tx(zode);
        confirmed.push_back(Add(mtx, 100));
        kernels.insert(kernels.end(), zode->GetKernels().begin(), zode->GetKernels().end());
    }
    ZodeParts stays_parts;
    stays_parts.inputs = {wallet.Spend(line.back().outputs[0])};
    stays_parts.outputs = {wallet.Pay(5000)};
    const CTransactionRef stays = Add(MakeZodeOnlyTx(stays_parts), 100);
    EXPECT_EQ(Entry(stays).GetCountWithAncestors(), 9u);

    // The line's transactions only inside the block's extension block,
    // aggregated: what is left of the line is its last output.
    CBlock block;
    block.vtx = {MakeTransactionRef(MakeTx({COutPoint()}, {1}))};
    const auto header = std::make_shared<const mw::Header>(1, mw::Hash(), mw::Hash(), mw::Hash(), BlindingFactor(),
                                                           BlindingFactor(), 1, 1);
    block.zode_block = ZODE::Block(
        std::make_shared<const mw::Block>(header, TxBody({}, {line.back().outputs[0]}, kernels)));
    {
        LOCK(pool.cs);
        pool.removeForBlock(block, 5);
    }
    for (const CTransactionRef& tx : confirmed) EXPECT_FALSE(Has(tx));
    ASSERT_TRUE(Has(stays));
    EXPECT_EQ(Entry(stays).GetCountWithAncestors(), 1u);
    EXPECT_EQ(Entry(stays).GetSizeWithAncestors(), Entry(stays).GetTxSize());
    EXPECT_EQ(Entry(stays).GetModFeesWithAncestors(), 100);
    OnChain(line.back().outputs[0]);
    ExpectConsistent();
}

// A block holds, under another body, the kernel of a pool transaction whose
// pool parent it does not confirm: the parent stays, and so does the child
// of the confirmed one (the block creates the output it spends). The link
// between them is gone: each counts only itself.
TEST_F(PoolTest, BlockConfirmsUnderAnotherBodyAChildOfAPoolTransaction)
{
    const ZodeWallet wallet;
    ZodeParts parent_parts;
    parent_parts.outputs = {wallet.Pay(9000)};
    parent_parts.fee = 100;
    const CTransactionRef parent = Add(MakeZodeOnlyTx(parent_parts), 100);
    ZodeParts middle_parts;
    middle_parts.inputs = {wallet.Spend(parent_parts.outputs[0])};
    middle_parts.outputs = {wallet.Pay(8000)};
    middle_parts.fee = 200;
    const mw::Transaction::CPtr middle_zode = MakeZodeTx(middle_parts);
    CMutableTransaction middle_mtx;
    middle_mtx.nVersion = 2;
    middle_mtx.zode_tx = ZODE::Tx(middle_zode);
    const CTransactionRef middle = Add(middle_mtx, 200);
    ZodeParts child_parts;
    child_parts.inputs = {wallet.Spend(middle_parts.outputs[0])};
    child_parts.outputs = {wallet.Pay(7000)};
    child_parts.fee = 300;
    const CTransactionRef child = Add(MakeZodeOnlyTx(child_parts), 300);
    EXPECT_EQ(Entry(parent).GetCountWithDescendants(), 3u);

    // The block: the middle one's kernel and output, without its input.
    CBlock block;
    block.vtx = {MakeTransactionRef(MakeTx({COutPoint()}, {1}))};
    const auto header = std::make_shared<const mw::Header>(1, mw::Hash(), mw::Hash(), mw::Hash(), BlindingFactor(),
                                                           BlindingFactor(), 1, 1);
    block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(
        header, TxBody({}, {middle_parts.outputs[0]}, middle_zode->GetKernels())));
    {
        LOCK(pool.cs);
        pool.removeForBlock(block, 5);
    }
    EXPECT_FALSE(Has(middle));
    ASSERT_TRUE(Has(parent));
    ASSERT_TRUE(Has(child));
    EXPECT_EQ(Entry(parent).GetCountWithDescendants(), 1u);
    EXPECT_EQ(Entry(parent).GetModFeesWithDescendants(), 100);
    EXPECT_EQ(Entry(child).GetCountWithAncestors(), 1u);
    EXPECT_EQ(Entry(child).GetModFeesWithAncestors(), 300);
    OnChain(middle_parts.outputs[0]);
    ExpectConsistent();
}

TEST_F(PoolTest, RemoveRecursiveOfAnAbsentTransaction)
{
    // A transaction that did not come back into the pool: its spenders, by
    // transparent and by extension output, go with their descendants.
    const ZodeWallet wallet;
    ZodeParts absent_parts;
    absent_parts.outputs = {wallet.Pay(7000)};
    CMutableTransaction absent = MakeTx({ChainOutpoint(200)}, {10000});
    absent.zode_tx = ZODE::Tx(MakeZodeTx(absent_parts));

    const CTransactionRef transparent_spender = Add(MakeTx({COutPoint(absent.GetHash(), 0)}, {9000}), 1000);
    const CTransactionRef grandchild = AddChild({transparent_spender}, 1000);
    ZodeParts spender_parts;
    spender_parts.inputs = {wallet.Spend(absent_parts.outputs[0])};
    const CTransactionRef zode_spender = Add(MakeZodeOnlyTx(spender_parts), 1000);
    const CTransactionRef bystander = AddRoot(1000);

    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeRecursive(CTransaction(absent), MemPoolRemovalReason::REORG);
    }
    EXPECT_EQ(pool.size(), 1u);
    EXPECT_TRUE(Has(bystander));
    EXPECT_EQ(log.removals.size(), 3u);
    // A reorganisation's removals are kept by kernel, for a later
    // disconnection.
    for (const mw::Hash& kernel_id : zode_spender->zode_tx.GetKernelIDs()) {
        EXPECT_TRUE(pool.recentTxsByKernel.Cached(kernel_id));
    }
    ExpectConsistent();
}

TEST_F(PoolTest, ExpiryAtTheAgeLimitTakesDescendants)
{
    constexpr int64_t EXPIRY = DEFAULT_MEMPOOL_EXPIRY * 60 * 60;  // 336 hours
    const int64_t now = 2000000000;
    const CTransactionRef old_parent = AddRoot(1000, 1, now - EXPIRY - 1);
    const CTransactionRef young_child = AddChild({old_parent}, 1000, now - 10);
    const CTransactionRef at_limit = AddRoot(1000, 1, now - EXPIRY);

    RemovalLog log(pool);
    int removed;
    {
        LOCK(pool.cs);
        removed = pool.Expire(std::chrono::seconds{now - EXPIRY});
    }
    EXPECT_EQ(removed, 2);
    EXPECT_TRUE(Has(at_limit));  // entered exactly at the limit: stays
    EXPECT_FALSE(Has(old_parent));
    EXPECT_FALSE(Has(young_child));
    ASSERT_EQ(log.removals.size(), 2u);
    for (const auto& r : log.removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::EXPIRY);
}

TEST_F(PoolTest, TrimmingEvictsTheLowestPackageAndRaisesTheMinimumFee)
{
    MockTime mock(1000000);
    // A cheap parent whose child pays a lot: the package scores at its
    // combined rate, above the lone cheap transaction.
    const CTransactionRef cheap = AddRoot(100, 1);
    const CTransactionRef parent = AddRoot(200, 1);
    const CTransactionRef child = AddChild({parent}, 50000);
    const CTransactionRef rich = AddRoot(40000, 1);

    LogCapture logs;
    LogInstance().EnableCategory(BCLog::MEMPOOL);
    const size_t usage = pool.DynamicMemoryUsage();
    {
        LOCK(pool.cs);
        pool.TrimToSize(usage);  // nothing to do
    }
    EXPECT_EQ(pool.size(), 4u);
    EXPECT_EQ(pool.GetMinFee(1).GetFeePerK(), 0);

    std::vector<COutPoint> no_spends;
    {
        LOCK(pool.cs);
        pool.TrimToSize(usage - 1, &no_spends);
    }
    EXPECT_EQ(pool.size(), 3u);
    EXPECT_FALSE(Has(cheap));
    EXPECT_EQ(no_spends, std::vector<COutPoint>{cheap->vin[0].prevout});

    // The minimum is the evicted rate plus the incremental relay fee.
    const CAmount evicted_rate = CFeeRate(100, Entry(rich).GetTxSize()).GetFeePerK();
    const CFeeRate expected(evicted_rate + DEFAULT_INCREMENTAL_RELAY_FEE);
    EXPECT_EQ(pool.GetMinFee(usage), expected);
    EXPECT_TRUE(logs.Contains(strprintf("Removed 1 txn, rolling minimum fee bumped to %s\n", expected.ToString())));

    // Without a block it does not decay, however long it waits.
    mock.Set(1000000 + 100 * 3600);
    EXPECT_EQ(pool.GetMinFee(usage), expected);
    LogInstance().DisableCategory(BCLog::MEMPOOL);
}

TEST_F(PoolTest, RollingMinimumFeeHalvesByFullnessAndResets)
{
    const struct {
        const char* name;
        int limit_factor;  // limit = usage * factor
        int64_t halflife;
    } cases[] = {
        {"under a quarter full: 3 hours", 5, 3 * 3600},
        {"under half full: 6 hours", 3, 6 * 3600},
        {"at least half full: 12 hours", 1, 12 * 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MockTime mock(5000000);
        CTxMemPool local;
        CMutableTransaction tx = MakeTx({ChainOutpoint(1)}, {1000});
        // One evicted package at 64000 per kvB, then one survivor.
        {
            LOCK(local.cs);
            local.addUnchecked(EntryBuilder().Fee(CFeeRate(63000).GetFee(GetVirtualTransactionSize(CTransaction(tx), 0, 0))).FromTx(tx));
            local.TrimToSize(0);
            local.addUnchecked(EntryBuilder().Fee(1000).FromTx(MakeTx({ChainOutpoint(2)}, {1000})));
        }
        const size_t usage = local.DynamicMemoryUsage();
        const size_t limit = usage * c.limit_factor;
        const CAmount start = local.GetMinFee(limit).GetFeePerK();
        ASSERT_EQ(start, 64000);

        // A block starts the decay.
        {
            LOCK(local.cs);
            local.removeForBlock(CBlock(), 1);
        }
        mock.Set(5000000 + c.halflife);
        EXPECT_EQ(local.GetMinFee(limit).GetFeePerK(), 32000);
        mock.Set(5000000 + 2 * c.halflife);
        EXPECT_EQ(local.GetMinFee(limit).GetFeePerK(), 16000);

        // Below half the incremental relay fee it resets to zero, and stays
        // zero (not the incremental fee) until the next eviction.
        mock.Set(5000000 + 8 * c.halflife);  // 64000 / 256 = 250 < 500
        EXPECT_EQ(local.GetMinFee(limit).GetFeePerK(), 0);
        mock.Set(5000000 + 9 * c.halflife);
        EXPECT_EQ(local.GetMinFee(limit).GetFeePerK(), 0);
    }
}

// The whole supply as the fee of a small transaction is a rate held at the
// 64-bit limit. Evicted, it raises the rolling minimum to that limit, whose
// double is 2^63, one beyond the range: the minimum is the largest rate (a
// wrapped, negative one would let everything in), and decays from there.
TEST_F(PoolTest, RollingMinimumAtTheLargestRate)
{
    MockTime mock(5000000);
    CTxMemPool local;
    {
        LOCK(local.cs);
        local.addUnchecked(EntryBuilder().Fee(MAX_MONEY).FromTx(MakeTx({ChainOutpoint(1)}, {1000})));
        local.TrimToSize(0);
    }
    EXPECT_EQ(local.size(), 0u);
    EXPECT_EQ(local.GetMinFee(0).GetFeePerK(), std::numeric_limits<CAmount>::max());
    {
        LOCK(local.cs);
        local.removeForBlock(CBlock(), 1);
    }
    // An empty pool at a limit of 0 decays with the full half-life: 2^62.
    mock.Set(5000000 + 12 * 3600);
    EXPECT_EQ(local.GetMinFee(0).GetFeePerK(), CAmount{1} << 62);
}

TEST_F(PoolTest, ReorgRemovesImmatureAndUnlockedSpends)
{
    // Spenders of a coinbase and of a peg-out coin at the new tip + 1 = 200.
    const unsigned int mempool_height = 200;
    const auto spender_of = [&](bool coinbase, bool pegout, int coin_height) {
        return Add(MakeTx({ChainCoin(100000, coinbase, coin_height, pegout)}, {90000}), 1000);
    };
    // spendsCoinbase is what admission sets for these.
    const auto add_flagged = [&](const COutPoint& prevout) {
        LOCK(pool.cs);
        const CTransactionRef tx = MakeTransactionRef(MakeTx({prevout}, {90000}));
        pool.addUnchecked(EntryBuilder().Fee(1000).SpendsCoinbase(true).FromTx(tx));
        return tx;
    };
    const CTransactionRef coinbase_99 = add_flagged(ChainCoin(100000, true, mempool_height - 99));
    const CTransactionRef coinbase_100 = add_flagged(ChainCoin(100000, true, mempool_height - 100));
    const CTransactionRef pegout_5 = add_flagged(ChainCoin(100000, false, mempool_height - 5, true));
    const CTransactionRef pegout_6 = add_flagged(ChainCoin(100000, false, mempool_height - 6, true));
    const CTransactionRef child_of_immature = AddChild({coinbase_99}, 1000);
    const CTransactionRef locked = spender_of(false, false, 1);
    const CTransactionRef child_of_locked = AddChild({locked}, 1000);
    const CTransactionRef relocked = spender_of(false, false, 1);

    LockPoints recomputed;
    recomputed.height = 1234;
    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeForReorg(&chain, mempool_height, /*zode_active=*/true,
                            [&](const CTransaction& tx, LockPoints& lp, bool& lp_recomputed) {
                                if (tx.GetHash() == relocked->GetHash()) {
                                    lp = recomputed;
                                    lp_recomputed = true;
                                }
                                return tx.GetHash() != locked->GetHash();
                            });
    }
    EXPECT_FALSE(Has(coinbase_99));
    EXPECT_FALSE(Has(child_of_immature));
    EXPECT_TRUE(Has(coinbase_100));
    EXPECT_FALSE(Has(pegout_5));
    EXPECT_TRUE(Has(pegout_6));
    EXPECT_FALSE(Has(locked));
    EXPECT_FALSE(Has(child_of_locked));
    EXPECT_TRUE(Has(relocked));
    EXPECT_EQ(Entry(relocked).GetLockPoints().height, 1234);
    ASSERT_EQ(log.removals.size(), 5u);
    for (const auto& r : log.removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::REORG);
}

// An extension-block output spent in the pool must come from the chain or
// from a pool transaction; one that a reorganisation took away (its creator
// came back without its extension-block part, or not at all) takes its
// spender and the spender's descendants out of the pool.
TEST_F(PoolTest, ReorgRemovesSpendsOfMissingExtensionOutputs)
{
    const ZodeWallet wallet;
    const Output on_chain = wallet.Pay(9000);
    chain_base.zode.Add(on_chain);
    const Output gone = wallet.Pay(8000);

    ZodeParts parent_parts;
    parent_parts.outputs = {wallet.Pay(1000)};
    const CTransactionRef pool_parent = Add(MakeZodeOnlyTx(parent_parts), 1000);
    const auto spender = [&](const Output& spent) {
        ZodeParts parts;
        parts.inputs = {wallet.Spend(spent)};
        parts.outputs = {wallet.Pay(500)};
        return Add(MakeZodeOnlyTx(parts), 1000);
    };
    const CTransactionRef spends_chain = spender(on_chain);
    const CTransactionRef spends_pool = spender(parent_parts.outputs[0]);
    const CTransactionRef spends_gone = spender(gone);
    // A transparent child of the orphan, through an output the orphan has
    // on the transparent side.
    CMutableTransaction orphan_mtx = MakeTx({ChainCoin()}, {10000});
    ZodeParts orphan_parts;
    orphan_parts.inputs = {wallet.Spend(gone)};
    orphan_mtx.zode_tx = ZODE::Tx(MakeZodeTx(orphan_parts));
    const CTransactionRef mixed_orphan = Add(orphan_mtx, 1000);
    const CTransactionRef child_of_orphan = AddChild({mixed_orphan}, 1000);

    {
        LOCK(pool.cs);
        EXPECT_FALSE(pool.SpendsMissingZODEOutput(*spends_chain, chain));
        EXPECT_FALSE(pool.SpendsMissingZODEOutput(*spends_pool, chain));
        EXPECT_TRUE(pool.SpendsMissingZODEOutput(*spends_gone, chain));
        EXPECT_FALSE(pool.SpendsMissingZODEOutput(*child_of_orphan, chain));
    }

    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeForReorg(&chain, 200, /*zode_active=*/true,
                            [](const CTransaction&, LockPoints&, bool&) { return true; });
    }
    EXPECT_TRUE(Has(pool_parent));
    EXPECT_TRUE(Has(spends_chain));
    EXPECT_TRUE(Has(spends_pool));
    EXPECT_FALSE(Has(spends_gone));
    EXPECT_FALSE(Has(mixed_orphan));
    EXPECT_FALSE(Has(child_of_orphan));
    ASSERT_EQ(log.removals.size(), 3u);
    for (const auto& r : log.removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::REORG);
}

// A disconnected block gives back the outputs it spent. A pool transaction
// that created one of them anew while it was spent can be mined no more:
// it leaves, with its descendants.
TEST_F(PoolTest, ReorgRemovesCreatorsOfOutputsTheChainHoldsAgain)
{
    const ZodeWallet wallet;
    const Output returned = wallet.Pay(7000);
    ZodeParts creator_parts;
    creator_parts.outputs = {returned, wallet.Pay(1000)};
    const CTransactionRef creator = Add(MakeZodeOnlyTx(creator_parts), 1000);
    ZodeParts child_parts;
    child_parts.inputs = {wallet.Spend(creator_parts.outputs[1])};
    const CTransactionRef child = Add(MakeZodeOnlyTx(child_parts), 1000);
    ZodeParts other_parts;
    other_parts.outputs = {wallet.Pay(3000)};
    const CTransactionRef other = Add(MakeZodeOnlyTx(other_parts), 1000);
    const CTransactionRef transparent = AddRoot(1000);

    OnChain(returned);
    {
        LOCK(pool.cs);
        EXPECT_TRUE(CTxMemPool::CreatesHeldZODEOutput(*creator, chain));
        EXPECT_FALSE(CTxMemPool::CreatesHeldZODEOutput(*child, chain));
        EXPECT_FALSE(CTxMemPool::CreatesHeldZODEOutput(*other, chain));
        EXPECT_FALSE(CTxMemPool::CreatesHeldZODEOutput(*transparent, chain));
    }
    RemovalLog log(pool);
    {
        LOCK(pool.cs);
        pool.removeCreatorsOfHeldOutputs(chain);
    }
    EXPECT_FALSE(Has(creator));
    EXPECT_FALSE(Has(child));
    EXPECT_TRUE(Has(other));
    EXPECT_TRUE(Has(transparent));
    ASSERT_EQ(log.removals.size(), 2u);
    for (const auto& r : log.removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::REORG);
    ExpectConsistent();
}

// A reorganisation that takes the tip back below extension-block activation
// leaves no block able to carry an extension-block part: every transaction
// with one leaves the pool, with its descendants, however it got there.
TEST_F(PoolTest, ReorgBelowActivationRemovesExtensionTransactions)
{
    const ZodeWallet wallet;
    const CTransactionRef transparent = AddRoot(1000);
    ZodeParts only_parts;
    only_parts.outputs = {wallet.Pay(1000)};
    const CTransactionRef zode_only = Add(MakeZodeOnlyTx(only_parts), 1000);
    CMutableTransaction pegin_mtx = MakeTx({ChainCoin()}, {10000});
    ZodeParts pegin_parts;
    pegin_parts.outputs = {wallet.Pay(2000)};
    pegin_mtx.zode_tx = ZODE::Tx(MakeZodeTx(pegin_parts));
    const CTransactionRef pegin = Add(pegin_mtx, 1000);
    const CTransactionRef child_of_pegin = AddChild({pegin}, 1000);
    const auto reorg = [&](bool zode_active) {
        LOCK(pool.cs);
        pool.removeForReorg(&chain, 200, zode_active, [](const CTransaction&, LockPoints&, bool&) { return true; });
    };

    RemovalLog log(pool);
    reorg(/*zode_active=*/true);
    EXPECT_TRUE(log.removals.empty());
    reorg(/*zode_active=*/false);
    EXPECT_TRUE(Has(transparent));
    EXPECT_FALSE(Has(zode_only));
    EXPECT_FALSE(Has(pegin));
    EXPECT_FALSE(Has(child_of_pegin));
    ASSERT_EQ(log.removals.size(), 3u);
    for (const auto& r : log.removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::REORG);
}

TEST_F(PoolTest, PrioritisationMovesPackageTotals)
{
    LogCapture logs;
    const CTransactionRef a = AddRoot(1000);
    const CTransactionRef b = AddChild({a}, 1000);
    const CTransactionRef c = AddChild({b}, 1000);
    const unsigned int updated = pool.GetTransactionsUpdated();
    pool.PrioritiseTransaction(b->GetHash(), 2500);
    EXPECT_EQ(pool.GetTransactionsUpdated(), updated + 1);
    EXPECT_EQ(Entry(b).GetModifiedFee(), 3500);
    EXPECT_EQ(Entry(a).GetModFeesWithDescendants(), 5500);
    EXPECT_EQ(Entry(c).GetModFeesWithAncestors(), 5500);
    EXPECT_EQ(Entry(b).GetModFeesWithAncestors(), 4500);
    EXPECT_EQ(Entry(b).GetModFeesWithDescendants(), 4500);
    EXPECT_TRUE(logs.Contains("PrioritiseTransaction: " + b->GetHash().ToString() + " feerate += 0.000025\n"));
    ExpectConsistent();

    // An absent transaction: the delta waits, logged just the same.
    const uint256 absent = ChainOutpoint(99).hash;
    pool.PrioritiseTransaction(absent, -700);
    EXPECT_TRUE(logs.Contains("PrioritiseTransaction: " + absent.ToString() + " feerate += -0.000007\n"));
    LOCK(pool.cs);
    CAmountSum delta = 10;
    pool.ApplyDelta(absent, delta);
    EXPECT_EQ(delta, -690);
    pool.ClearPrioritisation(absent);
    delta = 10;
    pool.ApplyDelta(absent, delta);
    EXPECT_EQ(delta, 10);
}

TEST_F(PoolTest, ClearKeepsDeltasAndTheUnbroadcastSet)
{
    const CTransactionRef tx = AddRoot(1000);
    pool.AddUnbroadcastTx(tx->GetHash());
    pool.AddUnbroadcastTx(ChainOutpoint(77).hash);  // not in the pool: ignored
    pool.PrioritiseTransaction(tx->GetHash(), 5);
    const unsigned int updated = pool.GetTransactionsUpdated();
    pool.clear();
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.GetTransactionsUpdated(), updated + 1);
    EXPECT_EQ(pool.GetUnbroadcastTxs(), std::set<uint256>{tx->GetHash()});
    LOCK(pool.cs);
    EXPECT_EQ(pool.mapDeltas.size(), 1u);
    EXPECT_EQ(pool.GetTotalTxSize(), 0u);
}

TEST_F(PoolTest, UnbroadcastSetLogsRemovals)
{
    LogCapture logs;
    LogInstance().EnableCategory(BCLog::MEMPOOL);
    const CTransactionRef relayed = AddRoot(1000);
    const CTransactionRef mined = AddRoot(1000);
    pool.AddUnbroadcastTx(relayed->GetHash());
    pool.AddUnbroadcastTx(mined->GetHash());
    {
        LOCK(pool.cs);
        EXPECT_TRUE(pool.IsUnbroadcastTx(relayed->GetHash()));
    }
    pool.RemoveUnbroadcastTx(relayed->GetHash());
    pool.RemoveUnbroadcastTx(relayed->GetHash());  // absent: nothing logged
    {
        LOCK(pool.cs);
        pool.removeForBlock(BlockOf({mined}), 1);
    }
    EXPECT_TRUE(pool.GetUnbroadcastTxs().empty());
    const auto lines = logs.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Removed " + relayed->GetHash().GetHex() + " from set of unbroadcast txns\n"),
              1);
    EXPECT_TRUE(logs.Contains("Removed " + mined->GetHash().GetHex() +
                              " from set of unbroadcast txns before confirmation that txn was sent out\n"));
    LogInstance().DisableCategory(BCLog::MEMPOOL);
}

// --- queries ----------------------------------------------------------------

TEST_F(PoolTest, ExistsByWitnessIdOrTransactionId)
{
    CMutableTransaction segwit = MakeTx({ChainCoin()}, {10000});
    segwit.vin[0].scriptWitness.stack.push_back({0x01, 0x02});
    const CTransactionRef tx = Add(segwit, 1000);
    ASSERT_NE(tx->GetHash(), tx->GetWitnessHash());
    EXPECT_TRUE(pool.exists(GenTxid(true, tx->GetWitnessHash())));
    EXPECT_FALSE(pool.exists(GenTxid(true, tx->GetHash())));
    EXPECT_TRUE(pool.exists(GenTxid(false, tx->GetHash())));
    EXPECT_FALSE(pool.exists(GenTxid(false, tx->GetWitnessHash())));
    EXPECT_EQ(pool.info(GenTxid(true, tx->GetWitnessHash())).tx, tx);
    EXPECT_EQ(pool.get(tx->GetHash()), tx);
    EXPECT_EQ(pool.get(tx->GetWitnessHash()), nullptr);
}

TEST_F(PoolTest, DepthAndScoreOrder)
{
    const CTransactionRef parent = AddRoot(100);
    const CTransactionRef child = AddChild({parent}, 100000);
    const CTransactionRef rich = AddRoot(50000);
    const uint256 absent = ChainOutpoint(88).hash;

    // Parents first, whatever their rates; then the plain rate.
    EXPECT_TRUE(pool.CompareDepthAndScore(parent->GetHash(), child->GetHash()));
    EXPECT_FALSE(pool.CompareDepthAndScore(child->GetHash(), parent->GetHash()));
    EXPECT_TRUE(pool.CompareDepthAndScore(rich->GetHash(), parent->GetHash()));
    EXPECT_TRUE(pool.CompareDepthAndScore(rich->GetWitnessHash(), parent->GetWitnessHash(), true));
    EXPECT_FALSE(pool.CompareDepthAndScore(absent, absent));
    EXPECT_TRUE(pool.CompareDepthAndScore(parent->GetHash(), absent));
    EXPECT_FALSE(pool.CompareDepthAndScore(absent, parent->GetHash()));

    std::vector<uint256> hashes;
    pool.queryHashes(hashes);
    EXPECT_EQ(hashes, (std::vector<uint256>{rich->GetHash(), parent->GetHash(), child->GetHash()}));
    const std::vector<TxMempoolInfo> infos = pool.infoAll();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[2].tx, child);
}

TEST_F(PoolTest, MemoryEstimateGrowsByTheModel)
{
    // On a 64-bit platform an entry is charged 448 bytes: the entry record
    // (304 bytes, with its two 128-bit fee totals) plus 15 pointers, in the
    // allocator's 16-byte steps.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(memusage::MallocUsage(sizeof(CTxMemPoolEntry) + 15 * sizeof(void*)), 448u);
    }
    const CTransactionRef parent = AddRoot(1000, 2);
    const size_t before = pool.DynamicMemoryUsage();
    size_t vtx_hashes_before;
    {
        LOCK(pool.cs);
        vtx_hashes_before = memusage::DynamicUsage(pool.vTxHashes);
    }

    const ZodeWallet wallet;
    ZodeParts parts;
    parts.outputs = {wallet.Pay(1000), wallet.Pay(2000)};
    CMutableTransaction mtx = MakeTx({COutPoint(parent->GetHash(), 0), COutPoint(parent->GetHash(), 1), ChainCoin()},
                                     {1000});
    mtx.zode_tx = ZODE::Tx(MakeZodeTx(parts));
    const CTransactionRef tx = Add(mtx, 1000);

    LOCK(pool.cs);
    const size_t entry_charge = memusage::MallocUsage(sizeof(CTxMemPoolEntry) + 15 * sizeof(void*));
    const size_t spend_charge = memusage::IncrementalDynamicUsage(pool.mapNextTx);
    const size_t output_charge = memusage::IncrementalDynamicUsage(pool.mapTxOutputs_ZODE);
    const size_t link_charge = 64;
    const size_t expected = before + entry_charge + 3 * spend_charge + 2 * output_charge +
                            Entry(tx).DynamicMemoryUsage() + 2 * link_charge +
                            (memusage::DynamicUsage(pool.vTxHashes) - vtx_hashes_before);
    EXPECT_EQ(pool.DynamicMemoryUsage(), expected);
}

TEST_F(PoolTest, CheckSamplesAndCatchesBrokenBookkeeping)
{
    const CTransactionRef parent = AddRoot(1000);
    AddChild({parent}, 1000);
    const CTransactionRef lone = AddRoot(1000);
    ExpectConsistent();

    // Break the spend map: the check names the failed condition.
    {
        LOCK(pool.cs);
        pool.mapNextTx.erase(OutputIndex(lone->vin[0].prevout));
    }
    EXPECT_DEATH(ExpectConsistent(), "it3 != mapNextTx.end\\(\\)");

    // Switched off, the check does nothing.
    pool.setSanityCheck(0);
    ExpectConsistent();
}

// The index of extension-block outputs by creator follows every way into
// and out of the pool: after each, the outputs of the transactions still
// there are indexed under them, those of the others under none, and the
// check (which compares the index with the pool's outputs) holds.
TEST_F(PoolTest, ExtensionOutputIndexFollowsEveryWayOut)
{
    MockTime mock(1000000);
    struct Case {
        const char* name;
        std::function<void(CTxMemPool&, const std::vector<CTransactionRef>&)> remove;
        std::vector<bool> stays;  // parent, child, bystander
    };
    const std::vector<Case> cases = {
        {"expiry of the parent",
         [](CTxMemPool& p, const std::vector<CTransactionRef>&) {
             LOCK(p.cs);
             p.Expire(std::chrono::seconds{1000000 - 50});
         },
         {false, false, true}},
        {"trimming the cheapest package",
         [](CTxMemPool& p, const std::vector<CTransactionRef>&) {
             LOCK(p.cs);
             p.TrimToSize(p.DynamicMemoryUsage() - 1);
         },
         {false, false, true}},
        {"replacement of the parent",
         [](CTxMemPool& p, const std::vector<CTransactionRef>& txs) {
             LOCK(p.cs);
             CTxMemPool::setEntries stage;
             p.CalculateDescendants(*p.GetIter(txs[0]->GetHash()), stage);
             p.RemoveStaged(stage, false, MemPoolRemovalReason::REPLACED);
         },
         {false, false, true}},
        {"the parent mined by kernel",
         [this](CTxMemPool& p, const std::vector<CTransactionRef>& txs) {
             CBlock block;
             block.vtx = {MakeTransactionRef(MakeTx({COutPoint()}, {1}))};
             const mw::Transaction& mined = *txs[0]->zode_tx.m_transaction;
             const auto header = std::make_shared<const mw::Header>(1, mw::Hash(), mw::Hash(), mw::Hash(),
                                                                    BlindingFactor(), BlindingFactor(), 2, 1);
             block.zode_block = ZODE::Block(std::make_shared<const mw::Block>(header, mined.GetBody()));
             WITH_LOCK(p.cs, p.removeForBlock(block, 5));
             for (const Output& output : mined.GetOutputs()) OnChain(output);
         },
         {false, true, true}},
        {"a reorganisation below activation",
         [](CTxMemPool& p, const std::vector<CTransactionRef>&) {
             LOCK(p.cs);
             p.removeForReorg(nullptr, 200, /*zode_active=*/false,
                              [](const CTransaction&, LockPoints&, bool&) { return true; });
         },
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZodeWallet wallet;
        CTxMemPool local;
        local.setSanityCheck(1.0);
        ZodeParts parent_parts;
        parent_parts.outputs = {wallet.Pay(1000), wallet.Pay(2000)};
        ZodeParts child_parts;
        child_parts.inputs = {wallet.Spend(parent_parts.outputs[0])};
        child_parts.outputs = {wallet.Pay(500)};
        ZodeParts bystander_parts;
        bystander_parts.outputs = {wallet.Pay(3000)};
        // The parent has a transparent part: a size, by which it pays least.
        CMutableTransaction parent = MakeTx({ChainCoin()}, {10000});
        parent.zode_tx = ZODE::Tx(MakeZodeTx(parent_parts));
        const std::vector<CTransactionRef> txs = {MakeTransactionRef(parent), MakeZodeOnlyTx(child_parts),
                                                  MakeZodeOnlyTx(bystander_parts)};
        {
            LOCK(local.cs);
            // The parent is the oldest.
            local.addUnchecked(EntryBuilder().Fee(1).Time(1000000 - 100).FromTx(txs[0]));
            local.addUnchecked(EntryBuilder().Fee(1).Time(1000000).FromTx(txs[1]));
            local.addUnchecked(EntryBuilder().Fee(100000).Time(1000000).FromTx(txs[2]));
        }
        c.remove(local, txs);
        LOCK(local.cs);
        for (size_t i = 0; i < txs.size(); ++i) {
            EXPECT_EQ(local.exists(txs[i]->GetHash()), c.stays[i]) << i;
            for (const mw::Hash& output_id : txs[i]->zode_tx.GetOutputIDs()) {
                EXPECT_EQ(local.GetCreatorTx(output_id), c.stays[i] ? txs[i].get() : nullptr) << i;
            }
        }
        local.check(&chain, 2);
    }
}

// What the check finds wrong with extension-block outputs is a broken
// invariant that names its condition, never an exception of the
// extension-block view through the check's callers (block connection,
// admission): an output the chain holds unspent, created again by a pool
// transaction; an output indexed under another creator.
TEST_F(PoolTest, CheckNamesExtensionOutputsNoBlockCanCarry)
{
    const ZodeWallet wallet;
    ZodeParts parts;
    parts.outputs = {wallet.Pay(1000)};
    const CTransactionRef creator = Add(MakeZodeOnlyTx(parts), 1000);
    ExpectConsistent();

    OnChain(parts.outputs[0]);
    EXPECT_DEATH(ExpectConsistent(), "!pcoins->HaveCoin\\(OutputIndex\\(output_id\\)\\)");

    CTxMemPool second;
    second.setSanityCheck(1.0);
    ZodeParts twin_parts;
    twin_parts.outputs = {wallet.Pay(2000)};
    ZodeParts other_parts = twin_parts;
    other_parts.fee = 1;
    {
        LOCK(second.cs);
        second.addUnchecked(EntryBuilder().Fee(1000).FromTx(MakeZodeOnlyTx(twin_parts)));
        second.addUnchecked(EntryBuilder().Fee(1000).FromTx(MakeZodeOnlyTx(other_parts)));
    }
    EXPECT_DEATH(WITH_LOCK(second.cs, second.check(&chain, 2)), "created->second == &tx");
}

// --- the pool's coin view ---------------------------------------------------

TEST_F(PoolTest, CoinViewShowsPoolOutputsFirst)
{
    const CTransactionRef tx = AddRoot(1000, 2);
    // The chain view also has a coin at output 2 of that id: the pool's
    // answer wins, and output 2 is out of range.
    chain.AddCoin(COutPoint(tx->GetHash(), 2), Coin(CTxOut(5, TrueScript()), 7, false), false);
    const COutPoint chain_coin = ChainCoin(4242, true, 3);

    LOCK(pool.cs);
    CCoinsViewMemPool view(&chain, pool);
    Coin coin;
    ASSERT_TRUE(view.GetCoin(COutPoint(tx->GetHash(), 1), coin));
    EXPECT_EQ(coin.out, tx->vout[1]);
    EXPECT_EQ(coin.nHeight, static_cast<uint32_t>(MEMPOOL_HEIGHT));
    EXPECT_EQ(coin.nHeight, 2147483647u);
    EXPECT_FALSE(coin.IsCoinBase());
    EXPECT_FALSE(coin.IsPegout());
    EXPECT_FALSE(view.GetCoin(COutPoint(tx->GetHash(), 2), coin));

    ASSERT_TRUE(view.GetCoin(chain_coin, coin));
    EXPECT_EQ(coin.out.nValue, 4242);
    EXPECT_TRUE(coin.IsCoinBase());
    EXPECT_TRUE(view.HaveCoin(chain_coin));
}

TEST_F(PoolTest, CoinViewKeepsPegOutCoins)
{
    // Outputs of a pool transaction that pegs out are peg-out coins.
    ZodeParts parts;
    parts.pegouts.emplace_back(50000, P2WPKH());
    CMutableTransaction mtx = MakeTx({ChainCoin()}, {10000});
    mtx.zode_tx = ZODE::Tx(MakeZodeTx(parts));
    const CTransactionRef tx = Add(mtx, 1000);
    LOCK(pool.cs);
    CCoinsViewMemPool view(&chain, pool);
    Coin coin;
    ASSERT_TRUE(view.GetCoin(COutPoint(tx->GetHash(), 0), coin));
    EXPECT_TRUE(coin.IsPegout());
    EXPECT_EQ(coin.nHeight, static_cast<uint32_t>(MEMPOOL_HEIGHT));
}

TEST_F(PoolTest, CoinViewExtensionOutputs)
{
    const ZodeWallet wallet;
    // The chain's extension view holds one unspent output.
    const Output chain_output = wallet.Pay(9000);
    chain_base.zode.Add(chain_output);

    ZodeParts parent_parts;
    parent_parts.outputs = {wallet.Pay(1000), wallet.Pay(2000)};
    Add(MakeZodeOnlyTx(parent_parts), 1000);
    ZodeParts child_parts;
    child_parts.inputs = {wallet.Spend(parent_parts.outputs[0])};
    Add(MakeZodeOnlyTx(child_parts), 1000);

    LOCK(pool.cs);
    CCoinsViewMemPool view(&chain, pool);
    const mw::Hash& spent_in_pool = parent_parts.outputs[0].GetOutputID();
    const mw::Hash& unspent_in_pool = parent_parts.outputs[1].GetOutputID();
    Output output;

    EXPECT_FALSE(view.HaveCoin(spent_in_pool));
    EXPECT_FALSE(view.GetZODECoin(spent_in_pool, output));

    EXPECT_TRUE(view.HaveCoin(unspent_in_pool));
    ASSERT_TRUE(view.GetZODECoin(unspent_in_pool, output));
    EXPECT_EQ(output.GetOutputID(), unspent_in_pool);

    EXPECT_TRUE(view.HaveCoin(chain_output.GetOutputID()));
    ASSERT_TRUE(view.GetZODECoin(chain_output.GetOutputID(), output));
    EXPECT_EQ(output.GetCommitment(), chain_output.GetCommitment());

    EXPECT_FALSE(view.HaveCoin(mw::Hash()));
    EXPECT_FALSE(view.GetZODECoin(mw::Hash(), output));
}

// --- transactions of disconnected blocks ------------------------------------

TEST(DisconnectedTransactions, QueueOnceAndPrune)
{
    DisconnectedBlockTransactions queue;
    const CTransactionRef a = MakeTransactionRef(MakeTx({ChainOutpoint(1)}, {1000}));
    const CTransactionRef b = MakeTransactionRef(MakeTx({ChainOutpoint(2)}, {1000, 2000}));
    const CTransactionRef c = MakeTransactionRef(MakeTx({ChainOutpoint(3)}, {1000}));

    queue.removeForBlock({a});  // empty: nothing happens
    EXPECT_EQ(queue.DynamicMemoryUsage(), 0u);

    queue.addTransaction(a);
    const size_t one = queue.DynamicMemoryUsage();
    queue.addTransaction(a);
    EXPECT_EQ(queue.DynamicMemoryUsage(), one);
    EXPECT_EQ(queue.queuedTx.size(), 1u);
    queue.addTransaction(b);
    queue.addTransaction(c);
    const size_t three = queue.DynamicMemoryUsage();

    // Pruning for a block removes exactly its transactions, in insertion
    // order the rest stay.
    queue.removeForBlock({b, MakeTransactionRef(MakeTx({ChainOutpoint(4)}, {1}))});
    EXPECT_EQ(queue.DynamicMemoryUsage(),
              three - memusage::MallocUsage(sizeof(CTransactionRef) + 6 * sizeof(void*)) - RecursiveDynamicUsage(b));
    std::vector<uint256> order;
    for (const CTransactionRef& tx : queue.queuedTx.get<1>()) order.push_back(tx->GetHash());
    EXPECT_EQ(order, (std::vector<uint256>{a->GetHash(), c->GetHash()}));

    queue.removeEntry(queue.queuedTx.get<1>().begin());
    EXPECT_EQ(queue.queuedTx.size(), 1u);
    queue.clear();
    EXPECT_EQ(queue.DynamicMemoryUsage(), 0u);
}

}  // namespace
