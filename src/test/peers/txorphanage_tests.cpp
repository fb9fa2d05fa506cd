// The orphan pool: storing and erasing with its five tables kept consistent,
// copies that share an id, the weight and size limits, expiry sweeps and
// random eviction.
#include <txorphanage.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/validation.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <test/log_capture.h>
#include <test/mw/mw_test_util.h>
#include <util/time.h>
#include <version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <string>

namespace {

class OrphanageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectParams(CBaseChainParams::REGTEST);
        LogInstance().EnableCategory(BCLog::MEMPOOL);
        SetMockTime(1600000000);
        LOCK(g_cs_orphans);
        ClearOrphans();
        TEST_ResetOrphanSweep();
    }
    void TearDown() override
    {
        LOCK(g_cs_orphans);
        ClearOrphans();
        SetMockTime(0);
    }

    /** Every table agrees with every other one. */
    static void ExpectConsistent()
    {
        LOCK(g_cs_orphans);
        ASSERT_EQ(g_orphan_list.size(), mapOrphanTransactions.size());
        for (size_t i = 0; i < g_orphan_list.size(); i++) {
            EXPECT_EQ(g_orphan_list[i]->second.list_pos, i);
        }
        size_t spends = 0;
        size_t zode_spends = 0;
        size_t holdings = 0;
        for (auto it = mapOrphanTransactions.begin(); it != mapOrphanTransactions.end(); ++it) {
            const COrphanTx& orphan = it->second;
            EXPECT_EQ(it->first, WholeTxHash(*orphan.tx));
            EXPECT_FALSE(orphan.holders.empty());
            for (size_t i = 0; i < orphan.holders.size(); i++) {
                if (i > 0) {
                    EXPECT_LT(orphan.holders[i - 1].peer, orphan.holders[i].peer);
                }
                const auto by_holder = g_orphans_by_holder.find({orphan.holders[i].peer, orphan.tx->GetHash()});
                ASSERT_NE(by_holder, g_orphans_by_holder.end());
                EXPECT_EQ(by_holder->second, it);
            }
            holdings += orphan.holders.size();
            for (const CTxIn& in : orphan.tx->vin) {
                EXPECT_EQ(mapOrphanTransactionsByPrev.at(in.prevout).count(it), 1u);
            }
            spends += orphan.tx->vin.size();
            for (const mw::Hash& output_id : orphan.tx->zode_tx.GetSpentIDs()) {
                EXPECT_EQ(g_orphans_by_zode_input.at(output_id).count(it), 1u);
                zode_spends++;
            }
        }
        size_t indexed = 0;
        for (const auto& [prevout, set] : mapOrphanTransactionsByPrev) {
            EXPECT_FALSE(set.empty());
            indexed += set.size();
        }
        EXPECT_EQ(indexed, spends);
        size_t zode_indexed = 0;
        for (const auto& [output_id, set] : g_orphans_by_zode_input) {
            EXPECT_FALSE(set.empty());
            zode_indexed += set.size();
        }
        EXPECT_EQ(zode_indexed, zode_spends);
        EXPECT_EQ(g_orphans_by_holder.size(), holdings);
    }

    /** The peers the orphan stored under `hash` is kept for, as (peer,
     *  sent, announced); empty when there is no such orphan. */
    static std::vector<std::tuple<NodeId, bool, bool>> Holders(const uint256& hash)
    {
        LOCK(g_cs_orphans);
        std::vector<std::tuple<NodeId, bool, bool>> holders;
        const auto it = mapOrphanTransactions.find(hash);
        if (it == mapOrphanTransactions.end()) return holders;
        for (const OrphanHolder& h : it->second.holders) holders.emplace_back(h.peer, h.sent, h.announced);
        return holders;
    }
};

using HolderList = std::vector<std::tuple<NodeId, bool, bool>>;
constexpr bool SENT{true}, NOT_SENT{false}, ANNOUNCED{true}, UNASKED{false};

/** A transaction spending `prevouts`, told apart by `tag`. */
CTransactionRef Spender(const std::vector<COutPoint>& prevouts, uint32_t tag)
{
    CMutableTransaction tx;
    for (const COutPoint& prevout : prevouts) tx.vin.emplace_back(prevout);
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    tx.nLockTime = tag;
    return MakeTransactionRef(std::move(tx));
}

COutPoint Prevout(uint8_t n, uint32_t index = 0)
{
    uint256 hash;
    *hash.begin() = n;
    return COutPoint(hash, index);
}

CMutableTransaction Sized(size_t script_len, size_t witness_len, uint32_t tag)
{
    CMutableTransaction tx;
    tx.nLockTime = tag;
    tx.vin.emplace_back(Prevout(1));
    if (witness_len > 0) tx.vin[0].scriptWitness.stack.emplace_back(witness_len, 0x51);
    CScript script;
    script.resize(script_len);
    tx.vout.emplace_back(1000, script);
    return tx;
}

int64_t Weight(const CMutableTransaction& tx) { return GetTransactionWeight(CTransaction(tx)); }

/** A transaction of exactly `target` weight: the output script brings it a
 *  little below (four units a byte), the witness item the rest (one unit a
 *  byte while its length fits one byte). */
CTransactionRef OfWeight(int64_t target)
{
    // Transactions of different weights differ in their ids too.
    const uint32_t tag = static_cast<uint32_t>(target);
    const int64_t empty = Weight(Sized(0, 1, tag));
    size_t script_len = static_cast<size_t>((target - 200 - empty) / 4) - 8;
    while (Weight(Sized(script_len + 1, 1, tag)) < target - 200) script_len++;
    const int64_t base = Weight(Sized(script_len, 1, tag));
    const CMutableTransaction tx = Sized(script_len, static_cast<size_t>(1 + target - base), tag);
    if (Weight(tx) != target) throw std::runtime_error("no transaction of that weight");
    return MakeTransactionRef(tx);
}

TEST_F(OrphanageTest, StoreAndEraseKeepTheTablesTogether)
{
    LOCK(g_cs_orphans);
    // Two orphans share a spent output; one spends two.
    const CTransactionRef a = Spender({Prevout(1), Prevout(2)}, 1);
    const CTransactionRef b = Spender({Prevout(1)}, 2);
    const CTransactionRef c = Spender({Prevout(3)}, 3);
    EXPECT_TRUE(AddOrphanTx(a, 10, ANNOUNCED));
    EXPECT_TRUE(AddOrphanTx(b, 10, ANNOUNCED));
    EXPECT_TRUE(AddOrphanTx(c, 11, ANNOUNCED));
    EXPECT_FALSE(AddOrphanTx(b, 12, UNASKED)) << "the same transaction is stored once";
    EXPECT_EQ(Holders(b->GetHash()), (HolderList{{10, SENT, ANNOUNCED}, {12, SENT, UNASKED}}));
    EXPECT_EQ(mapOrphanTransactionsByPrev.at(Prevout(1)).size(), 2u);
    ExpectConsistent();

    EXPECT_EQ(GetOrphanTx(a->GetHash()), a) << "without witness the id names all of it";
    EXPECT_EQ(GetOrphanTx(uint256::ONE), nullptr);

    // From the front of the list: the last entry takes its place.
    EXPECT_EQ(EraseOrphanTx(a->GetHash()), 1);
    EXPECT_EQ(EraseOrphanTx(a->GetHash()), 0);
    ExpectConsistent();
    EXPECT_EQ(g_orphan_list[0]->first, c->GetHash());
    // The shared key stays for the other spender; the other key goes.
    EXPECT_EQ(mapOrphanTransactionsByPrev.at(Prevout(1)).size(), 1u);
    EXPECT_EQ(mapOrphanTransactionsByPrev.count(Prevout(2)), 0u);

    // b stays for peer 12, which sent it too.
    EraseOrphansFor(10);
    ExpectConsistent();
    EXPECT_EQ(mapOrphanTransactions.size(), 2u);
    EXPECT_EQ(Holders(b->GetHash()), (HolderList{{12, SENT, UNASKED}}));
    EraseOrphansFor(12);
    ExpectConsistent();
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
    EXPECT_EQ(mapOrphanTransactions.count(c->GetHash()), 1u);
}

/** `tx` with an extension-block part of one kernel and this kernel offset. */
CTransactionRef WithExtensionPart(CMutableTransaction tx, uint8_t offset_byte)
{
    Kernel kernel(Kernel::EXTRA_DATA_FEATURE_BIT, boost::none, boost::none, {}, boost::none, boost::none,
                  std::vector<uint8_t>(8, 0x01), Commitment(), Signature());
    std::array<uint8_t, 32> offset{};
    offset[31] = offset_byte;
    tx.zode_tx = ZODE::Tx(std::make_shared<const mw::Transaction>(BlindingFactor(offset), BlindingFactor(),
                                                                  TxBody({}, {}, {kernel})));
    return MakeTransactionRef(std::move(tx));
}

/** A spend of Prevout(1) with this witness item. */
CTransactionRef WithWitness(uint8_t item)
{
    CMutableTransaction tx(*Spender({Prevout(1)}, 7));
    tx.vin[0].scriptWitness.stack.emplace_back(1, item);
    return MakeTransactionRef(std::move(tx));
}

// A copy that shares an id with the genuine transaction, stored first, does
// not keep it out: each peer may hold one orphan of an id, and the genuine
// one from another peer is stored beside the copy, both brought back by
// their parent. Only the hash that names all of an orphan finds it.
TEST_F(OrphanageTest, CopiesThatShareAnIdAreKeptApart)
{
    const CMutableTransaction base(*Spender({Prevout(1)}, 7));
    struct Case {
        std::string name;
        CTransactionRef genuine, copy;
        bool wtxid_names_it;
    };
    const std::vector<Case> cases{
        {"another witness", WithWitness(0x01), WithWitness(0x02), true},
        {"another kernel offset", WithExtensionPart(base, 1), WithExtensionPart(base, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LOCK(g_cs_orphans);
        ASSERT_EQ(c.copy->GetHash(), c.genuine->GetHash());
        ASSERT_EQ(c.copy->GetWitnessHash() == c.genuine->GetWitnessHash(), !c.wtxid_names_it);
        ASSERT_NE(WholeTxHash(*c.copy), WholeTxHash(*c.genuine));

        EXPECT_TRUE(AddOrphanTx(c.copy, 1, UNASKED));
        EXPECT_FALSE(AddOrphanTx(c.genuine, 1, ANNOUNCED)) << "one orphan of an id per peer";
        EXPECT_TRUE(AddOrphanTx(c.genuine, 2, ANNOUNCED));
        EXPECT_FALSE(AddOrphanTx(c.genuine, 3, ANNOUNCED)) << "the same transaction is stored once";
        EXPECT_EQ(Holders(WholeTxHash(*c.genuine)), (HolderList{{2, SENT, ANNOUNCED}, {3, SENT, ANNOUNCED}}));
        EXPECT_EQ(Holders(WholeTxHash(*c.copy)), (HolderList{{1, SENT, UNASKED}}));
        ExpectConsistent();
        std::vector<uint256> spenders = OrphansSpendingOutputsOf(Prevout(1).hash, 1);
        std::sort(spenders.begin(), spenders.end());
        std::vector<uint256> expected{WholeTxHash(*c.copy), WholeTxHash(*c.genuine)};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(spenders, expected);

        EXPECT_EQ(GetOrphanTx(c.genuine->GetHash()), nullptr) << "the id names neither copy whole";
        EXPECT_EQ(GetOrphanTx(c.genuine->GetWitnessHash()), c.wtxid_names_it ? c.genuine : nullptr);
        EXPECT_EQ(GetOrphanTx(WholeTxHash(*c.genuine)), c.genuine);

        // The copy refused, the genuine one stays, and the other way round.
        EXPECT_EQ(EraseOrphanTx(WholeTxHash(*c.copy)), 1);
        ExpectConsistent();
        EXPECT_EQ(GetOrphanTx(WholeTxHash(*c.genuine)), c.genuine);
        EXPECT_TRUE(AddOrphanTx(c.copy, 1, UNASKED));
        EraseOrphansFor(2);
        EraseOrphansFor(3);
        ExpectConsistent();
        EXPECT_EQ(GetOrphanTx(WholeTxHash(*c.copy)), c.copy);
        EXPECT_EQ(mapOrphanTransactions.size(), 1u);
        ClearOrphans();
    }
}

// An orphan is kept for every peer that holds it, by sending its bytes or
// announcing a hash that names them all, and leaves with the last of them;
// a peer holds one orphan of an id, however it came to hold it.
TEST_F(OrphanageTest, KeptWhileAnyHolderStays)
{
    LOCK(g_cs_orphans);
    const CTransactionRef x = WithWitness(0x01);
    const CTransactionRef copy = WithWitness(0x02);
    const uint256 key = WholeTxHash(*x);
    ASSERT_TRUE(AddOrphanTx(x, 5, UNASKED));
    EXPECT_TRUE(AddOrphanHolder(key, 7, NOT_SENT, ANNOUNCED));
    EXPECT_TRUE(AddOrphanHolder(key, 6, NOT_SENT, ANNOUNCED));
    EXPECT_TRUE(AddOrphanHolder(key, 6, SENT, UNASKED)) << "an announcer that sends it becomes a sender";
    EXPECT_TRUE(AddOrphanHolder(key, 6, NOT_SENT, UNASKED)) << "and stays both";
    EXPECT_EQ(Holders(key), (HolderList{{5, SENT, UNASKED}, {6, SENT, ANNOUNCED}, {7, NOT_SENT, ANNOUNCED}}));
    EXPECT_FALSE(AddOrphanHolder(WholeTxHash(*copy), 8, NOT_SENT, ANNOUNCED)) << "no such orphan";

    // Peer 9 holds a copy of the id: it can hold neither the other copy nor
    // announce it, and peer 7, holding x, cannot store the copy.
    ASSERT_TRUE(AddOrphanTx(copy, 9, UNASKED));
    EXPECT_FALSE(AddOrphanHolder(key, 9, NOT_SENT, ANNOUNCED));
    EXPECT_FALSE(AddOrphanTx(x, 9, ANNOUNCED));
    EXPECT_FALSE(AddOrphanTx(copy, 7, ANNOUNCED));
    EXPECT_EQ(Holders(key), (HolderList{{5, SENT, UNASKED}, {6, SENT, ANNOUNCED}, {7, NOT_SENT, ANNOUNCED}}));
    EXPECT_EQ(Holders(WholeTxHash(*copy)), (HolderList{{9, SENT, UNASKED}}));
    ExpectConsistent();

    for (const NodeId peer : {5, 6}) {
        EraseOrphansFor(peer);
        ExpectConsistent();
        EXPECT_EQ(GetOrphanTx(key), x) << "kept for the holders still here, after peer " << peer;
    }
    EXPECT_EQ(Holders(key), (HolderList{{7, NOT_SENT, ANNOUNCED}}));
    EraseOrphansFor(7);
    ExpectConsistent();
    EXPECT_EQ(GetOrphanTx(key), nullptr) << "the last holder left";
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
}

// Eviction tells who held each evicted orphan, so that they can be asked for
// it again; expiry does not.
TEST_F(OrphanageTest, EvictionReportsTheHolders)
{
    const int64_t start = GetTime();
    {
        LOCK(g_cs_orphans);
        for (uint32_t i = 0; i < 6; i++) {
            const CTransactionRef tx = Spender({Prevout(static_cast<uint8_t>(i))}, i);
            ASSERT_TRUE(AddOrphanTx(tx, 1 + i % 2, /*announced=*/i % 2 == 0));
            ASSERT_TRUE(AddOrphanHolder(WholeTxHash(*tx), 10 + i, NOT_SENT, ANNOUNCED));
        }
    }
    std::vector<EvictedOrphan> evicted;
    EXPECT_EQ(LimitOrphanTxSize(2, &evicted), 4u);
    ExpectConsistent();
    ASSERT_EQ(evicted.size(), 4u);
    for (const EvictedOrphan& orphan : evicted) {
        const uint32_t i = orphan.tx->nLockTime;
        EXPECT_EQ(GetOrphanTx(WholeTxHash(*orphan.tx)), nullptr);
        ASSERT_EQ(orphan.holders.size(), 2u);
        EXPECT_EQ(orphan.holders[0].peer, 1 + i % 2);
        EXPECT_TRUE(orphan.holders[0].sent);
        EXPECT_EQ(orphan.holders[0].announced, i % 2 == 0);
        EXPECT_EQ(orphan.holders[1].peer, 10 + i);
        EXPECT_FALSE(orphan.holders[1].sent);
        EXPECT_TRUE(orphan.holders[1].announced);
    }

    SetMockTime(start + ORPHAN_TX_EXPIRE_TIME + ORPHAN_TX_EXPIRE_INTERVAL);
    evicted.clear();
    EXPECT_EQ(LimitOrphanTxSize(2, &evicted), 0u);
    EXPECT_TRUE(evicted.empty());
    EXPECT_TRUE(WITH_LOCK(g_cs_orphans, return mapOrphanTransactions.empty())) << "expired";
}

TEST_F(OrphanageTest, SpendersOfAParent)
{
    LOCK(g_cs_orphans);
    uint256 parent;
    *parent.begin() = 9;
    const CTransactionRef x = Spender({COutPoint(parent, 0)}, 1);
    const CTransactionRef y = Spender({COutPoint(parent, 2)}, 2);
    const CTransactionRef z = Spender({COutPoint(parent, 5)}, 3);
    for (const auto& tx : {x, y, z}) ASSERT_TRUE(AddOrphanTx(tx, 1, ANNOUNCED));
    const std::vector<uint256> spenders = OrphansSpendingOutputsOf(parent, 3);
    EXPECT_EQ(spenders, (std::vector<uint256>{x->GetHash(), y->GetHash()})) << "output 5 is not among three";
}

/** An extension-block output, told apart by `tag`. */
Output ExtensionOutput(uint8_t tag)
{
    return Output(Commitment(BigInt<33>(mw_test::Pattern(33, tag))), PublicKey(BigInt<33>(mw_test::Pattern(33, 2))),
                  PublicKey(BigInt<33>(mw_test::Pattern(33, 3))), OutputMessage(), std::make_shared<const RangeProof>(),
                  Signature(BigInt<64>(mw_test::Pattern(64, 4))));
}

/** A transaction with only an extension-block part: inputs spending
 *  `spent`, outputs `outputs`, one kernel told apart by `tag`. */
CTransactionRef ExtensionTx(const std::vector<mw::Hash>& spent, const std::vector<Output>& outputs, uint8_t tag)
{
    std::vector<Input> inputs;
    for (const mw::Hash& output_id : spent) {
        inputs.emplace_back(0, output_id, Commitment(), PublicKey(), PublicKey(), Signature());
    }
    Kernel kernel(Kernel::EXTRA_DATA_FEATURE_BIT, boost::none, boost::none, {}, boost::none, boost::none,
                  std::vector<uint8_t>(8, tag), Commitment(), Signature());
    CMutableTransaction tx;
    tx.zode_tx = ZODE::Tx(std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(),
                                                                  TxBody(inputs, outputs, {kernel})));
    return MakeTransactionRef(std::move(tx));
}

// An orphan missing extension-block outputs is found by the transaction that
// creates them, as one missing transparent outputs is by its parent; a
// parent's transparent spenders come first. Erasing it leaves no entry.
TEST_F(OrphanageTest, ExtensionOrphanIsFoundByItsParent)
{
    LOCK(g_cs_orphans);
    const Output made = ExtensionOutput(10);
    const Output other = ExtensionOutput(11);
    CMutableTransaction parent_mut(*ExtensionTx({}, {made, other}, 1));
    parent_mut.vout.emplace_back(1000, CScript() << OP_TRUE);
    const CTransaction parent(parent_mut);

    const CTransactionRef child = ExtensionTx({made.GetOutputID()}, {ExtensionOutput(12)}, 2);
    const CTransactionRef unrelated = ExtensionTx({ExtensionOutput(13).GetOutputID()}, {}, 3);
    const CTransactionRef transparent = Spender({COutPoint(parent.GetHash(), 0)}, 4);
    for (const auto& tx : {child, unrelated, transparent}) ASSERT_TRUE(AddOrphanTx(tx, 1, ANNOUNCED));
    EXPECT_EQ(mapOrphanTransactionsByPrev.size(), 1u) << "only the transparent spender names a parent output";
    ExpectConsistent();

    EXPECT_EQ(OrphansSpendingOutputsOf(parent), (std::vector<uint256>{WholeTxHash(*transparent), WholeTxHash(*child)}));

    EXPECT_EQ(EraseOrphanTx(WholeTxHash(*child)), 1);
    EXPECT_EQ(g_orphans_by_zode_input.count(made.GetOutputID()), 0u);
    EXPECT_EQ(OrphansSpendingOutputsOf(parent), (std::vector<uint256>{WholeTxHash(*transparent)}));
    ExpectConsistent();
}

TEST_F(OrphanageTest, SizeLimits)
{
    LogCapture log;
    LOCK(g_cs_orphans);
    const CTransactionRef at_limit = OfWeight(MAX_STANDARD_TX_WEIGHT);
    const CTransactionRef above = OfWeight(MAX_STANDARD_TX_WEIGHT + 1);
    EXPECT_TRUE(AddOrphanTx(at_limit, 1, ANNOUNCED));
    EXPECT_FALSE(AddOrphanTx(above, 1, ANNOUNCED));
    EXPECT_TRUE(log.Contains(strprintf("ignoring large orphan tx (size: 400001, hash: %s)\n", above->GetHash().ToString())));

    // The weight leaves the extension-block body out: a small transaction
    // with a large extension part is refused by its full size.
    CMutableTransaction small;
    small.vin.emplace_back(Prevout(7));
    small.vout.emplace_back(1000, CScript() << OP_TRUE);
    Kernel kernel(Kernel::EXTRA_DATA_FEATURE_BIT, boost::none, boost::none, {}, boost::none, boost::none,
                  std::vector<uint8_t>(MAX_STANDARD_TX_WEIGHT, 0x01), Commitment(), Signature());
    small.zode_tx = ZODE::Tx(std::make_shared<const mw::Transaction>(BlindingFactor(), BlindingFactor(),
                                                                     TxBody({}, {}, {kernel})));
    const CTransactionRef bulky = MakeTransactionRef(std::move(small));
    ASSERT_LT(GetTransactionWeight(*bulky), 1000);
    const size_t size = GetSerializeSize(*bulky, PROTOCOL_VERSION);
    ASSERT_GT(size, MAX_STANDARD_TX_WEIGHT);
    EXPECT_FALSE(AddOrphanTx(bulky, 1, ANNOUNCED));
    EXPECT_TRUE(log.Contains(strprintf("ignoring large orphan tx (size: %u, hash: %s)\n", size, bulky->GetHash().ToString())));
    EXPECT_EQ(mapOrphanTransactions.size(), 1u);
}

TEST_F(OrphanageTest, ExpiryAfterTwentyMinutes)
{
    const int64_t start = GetTime();
    const CTransactionRef tx = Spender({Prevout(1)}, 1);
    {
        LOCK(g_cs_orphans);
        ASSERT_TRUE(AddOrphanTx(tx, 1, ANNOUNCED));
    }
    // The first sweep runs now and plans the next for 5 minutes after the
    // earliest expiry.
    EXPECT_EQ(LimitOrphanTxSize(100), 0u);

    SetMockTime(start + 1199);
    {
        LOCK(g_cs_orphans);
        TEST_ResetOrphanSweep();
    }
    EXPECT_EQ(LimitOrphanTxSize(100), 0u);
    EXPECT_NE(GetOrphanTx(tx->GetHash()), nullptr);

    // Without a forced sweep, the next one waits for expiry + 300 s.
    SetMockTime(start + 1200);
    EXPECT_EQ(LimitOrphanTxSize(100), 0u);
    EXPECT_NE(GetOrphanTx(tx->GetHash()), nullptr);
    SetMockTime(start + 1200 + 300);
    LogCapture log;
    EXPECT_EQ(LimitOrphanTxSize(100), 0u) << "expired orphans are not counted as evicted";
    EXPECT_EQ(GetOrphanTx(tx->GetHash()), nullptr);
    EXPECT_TRUE(log.Contains("Erased 1 orphan tx due to expiration\n"));
}

TEST_F(OrphanageTest, RandomEvictionToTheLimit)
{
    for (const unsigned int limit : {5u, 0u}) {
        SCOPED_TRACE(limit);
        {
            LOCK(g_cs_orphans);
            for (uint32_t i = 0; i < 10; i++) {
                ASSERT_TRUE(AddOrphanTx(Spender({Prevout(static_cast<uint8_t>(i))}, i), 1, ANNOUNCED));
            }
        }
        EXPECT_EQ(LimitOrphanTxSize(limit), 10 - limit);
        ExpectConsistent();
        LOCK(g_cs_orphans);
        EXPECT_EQ(mapOrphanTransactions.size(), limit);
        ClearOrphans();
    }
}

}  // namespace
