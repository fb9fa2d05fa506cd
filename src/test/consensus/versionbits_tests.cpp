// Version-bits deployments: the regtest deployment through every state,
// height and time modes with their timeouts, the signalling condition,
// statistics and the cache.

#include <chainparams.h>
#include <test/consensus/consensus_test_util.h>
#include <util/system.h>
#include <versionbits.h>

#include <gtest/gtest.h>

using namespace consensus_test;

namespace {

const int32_t SIGNAL_28 = VERSIONBITS_TOP_BITS | (1 << 28);

// A chain of `n` blocks, one a minute; the blocks whose height lies in
// [signal_from, signal_to) carry `signal_version`.
CBlockIndex* BuildChain(IndexChain& chain, int n, int signal_from, int signal_to, int32_t signal_version = SIGNAL_28)
{
    CBlockIndex* tip = nullptr;
    for (int h = 0; h < n; ++h) {
        const int32_t version = (h >= signal_from && h < signal_to) ? signal_version : VERSIONBITS_TOP_BITS;
        tip = chain.Add(tip, 1600000000 + 60 * h, 0x207fffff, version);
    }
    return tip;
}

// A checker whose settings the test chooses; the condition is bit 0.
class TestChecker final : public AbstractThresholdConditionChecker
{
public:
    int64_t begin_time{0}, end_time{0}, begin_height{0}, end_height{0};
    int period{10}, threshold{8};

protected:
    bool Condition(const CBlockIndex* pindex, const Consensus::Params&) const override { return pindex->nVersion & 1; }
    int64_t BeginTime(const Consensus::Params&) const override { return begin_time; }
    int64_t EndTime(const Consensus::Params&) const override { return end_time; }
    int64_t BeginHeight(const Consensus::Params&) const override { return begin_height; }
    int64_t EndHeight(const Consensus::Params&) const override { return end_height; }
    int Period(const Consensus::Params&) const override { return period; }
    int Threshold(const Consensus::Params&) const override { return threshold; }
};

const Consensus::Params& Regtest()
{
    static ArgsManager args;
    static const auto params = CreateChainParams(args, "regtest");
    return params->GetConsensus();
}

}  // namespace

// Regtest: a period of 144 and a threshold of 108. The dummy deployment
// starts at time 0, so it is STARTED from 144; 108 signalling blocks in that
// period lock it in from 288, and it is ACTIVE from 432.
TEST(VersionBits, RegtestStateTransitions)
{
    const Consensus::Params& params = Regtest();
    for (const int signalling : {108, 107}) {
        SCOPED_TRACE(signalling);
        IndexChain chain;
        BuildChain(chain, 600, 144, 144 + signalling);
        VersionBitsCache cache;
        auto state_at = [&](int height) {
            const CBlockIndex* prev = height == 0 ? nullptr : &chain.entries[height - 1];
            return VersionBitsState(prev, params, Consensus::DEPLOYMENT_TESTDUMMY, cache);
        };
        auto since = [&](int height) {
            return VersionBitsStateSinceHeight(&chain.entries[height - 1], params, Consensus::DEPLOYMENT_TESTDUMMY, cache);
        };
        const bool locks = signalling >= 108;
        for (int h : {0, 1, 143}) EXPECT_EQ(state_at(h), ThresholdState::DEFINED) << h;
        for (int h : {144, 200, 287}) EXPECT_EQ(state_at(h), ThresholdState::STARTED) << h;
        for (int h : {288, 431}) EXPECT_EQ(state_at(h), locks ? ThresholdState::LOCKED_IN : ThresholdState::STARTED) << h;
        for (int h : {432, 599}) EXPECT_EQ(state_at(h), locks ? ThresholdState::ACTIVE : ThresholdState::STARTED) << h;
        EXPECT_EQ(since(100), 0);
        EXPECT_EQ(since(200), 144);
        EXPECT_EQ(since(300), locks ? 288 : 144);
        EXPECT_EQ(since(599), locks ? 432 : 144);

        // The cache holds period ends only; clearing it changes no answer.
        for (const auto& [pindex, state] : cache.caches[Consensus::DEPLOYMENT_TESTDUMMY]) {
            if (pindex) {
                EXPECT_EQ((pindex->nHeight + 1) % 144, 0);
            }
        }
        const ThresholdState before = state_at(599);
        cache.Clear();
        EXPECT_TRUE(cache.caches[Consensus::DEPLOYMENT_TESTDUMMY].empty());
        EXPECT_EQ(state_at(599), before);
    }
}

TEST(VersionBits, AlwaysAndNeverActive)
{
    const Consensus::Params& params = Regtest();
    IndexChain chain;
    CBlockIndex* tip = BuildChain(chain, 300, 0, 0);
    VersionBitsCache cache;
    // Taproot is always active on regtest.
    EXPECT_EQ(VersionBitsState(nullptr, params, Consensus::DEPLOYMENT_TAPROOT, cache), ThresholdState::ACTIVE);
    EXPECT_EQ(VersionBitsState(tip, params, Consensus::DEPLOYMENT_TAPROOT, cache), ThresholdState::ACTIVE);
    EXPECT_EQ(VersionBitsStateSinceHeight(tip, params, Consensus::DEPLOYMENT_TAPROOT, cache), 0);
    EXPECT_TRUE(cache.caches[Consensus::DEPLOYMENT_TAPROOT].empty());

    TestChecker never;
    never.begin_time = Consensus::BIP9Deployment::NEVER_ACTIVE;
    ThresholdConditionCache never_cache;
    EXPECT_EQ(never.GetStateFor(tip, params, never_cache), ThresholdState::FAILED);
    EXPECT_EQ(never.GetStateSinceHeightFor(tip, params, never_cache), 0);
    EXPECT_TRUE(never_cache.empty());

    EXPECT_EQ(VersionBitsMask(params, Consensus::DEPLOYMENT_TAPROOT), 4u);
    EXPECT_EQ(VersionBitsMask(params, Consensus::DEPLOYMENT_ZODE), 16u);
}

TEST(VersionBits, HeightModeLocksInAtTimeout)
{
    const Consensus::Params& params = Regtest();
    IndexChain chain;
    CBlockIndex* tip = BuildChain(chain, 60, 0, 0);  // nobody signals
    TestChecker checker;
    checker.begin_height = 20;
    checker.end_height = 40;
    ThresholdConditionCache cache;
    auto state_at = [&](int height) { return checker.GetStateFor(&chain.entries[height - 1], params, cache); };
    EXPECT_EQ(state_at(19), ThresholdState::DEFINED);
    EXPECT_EQ(state_at(20), ThresholdState::STARTED);
    EXPECT_EQ(state_at(39), ThresholdState::STARTED);
    EXPECT_EQ(state_at(40), ThresholdState::LOCKED_IN);
    EXPECT_EQ(state_at(50), ThresholdState::ACTIVE);
    EXPECT_EQ(checker.GetStateFor(tip, params, cache), ThresholdState::ACTIVE);

    // A start height of -1 is an ordinary number here: DEFINED for the first
    // period only, and with no timeout it needs signalling.
    TestChecker minus_one;
    minus_one.begin_height = -1;
    minus_one.end_height = Consensus::BIP9Deployment::NO_TIMEOUT;
    ThresholdConditionCache cache2;
    EXPECT_EQ(minus_one.GetStateFor(&chain.entries[8], params, cache2), ThresholdState::DEFINED);
    EXPECT_EQ(minus_one.GetStateFor(&chain.entries[9], params, cache2), ThresholdState::STARTED);
    EXPECT_EQ(minus_one.GetStateFor(tip, params, cache2), ThresholdState::STARTED);
}

TEST(VersionBits, TimeModeFailsAtTimeout)
{
    const Consensus::Params& params = Regtest();
    IndexChain chain;
    // Signalling starts too late to help: periods end at heights 9, 19, ...
    CBlockIndex* tip = BuildChain(chain, 80, 50, 80, VERSIONBITS_TOP_BITS | 1);
    TestChecker checker;
    checker.begin_time = 1;
    checker.end_time = chain.entries[19].GetMedianTimePast();
    ThresholdConditionCache cache;
    EXPECT_EQ(checker.GetStateFor(&chain.entries[8], params, cache), ThresholdState::DEFINED);
    EXPECT_EQ(checker.GetStateFor(&chain.entries[9], params, cache), ThresholdState::STARTED);
    EXPECT_EQ(checker.GetStateFor(&chain.entries[19], params, cache), ThresholdState::FAILED);
    EXPECT_EQ(checker.GetStateFor(tip, params, cache), ThresholdState::FAILED);

    // Reaching the threshold in the period that also reaches the timeout
    // still locks in: signalling is counted first.
    IndexChain signalled;
    CBlockIndex* stip = BuildChain(signalled, 40, 10, 20, VERSIONBITS_TOP_BITS | 1);
    TestChecker both;
    both.begin_time = 1;
    both.end_time = signalled.entries[19].GetMedianTimePast();
    ThresholdConditionCache cache2;
    EXPECT_EQ(both.GetStateFor(&signalled.entries[19], params, cache2), ThresholdState::LOCKED_IN);
    EXPECT_EQ(both.GetStateFor(stip, params, cache2), ThresholdState::ACTIVE);
}

TEST(VersionBits, SignallingConditionAndStatistics)
{
    const Consensus::Params& params = Regtest();
    struct Case {
        int32_t version;
        bool signals;
    };
    const std::vector<Case> cases{
        {SIGNAL_28, true},
        {int32_t(0x30000000 | (1 << 28)), true},
        {int32_t(0x60000000 | (1 << 28)), false},  // top bits 011
        {int32_t(1 << 28), false},                  // no top bits
        {VERSIONBITS_TOP_BITS, false},
    };
    for (const Case& c : cases) {
        IndexChain chain;
        CBlockIndex* tip = BuildChain(chain, 144 + 10, 144, 154, c.version);
        const BIP9Stats stats = VersionBitsStatistics(tip, params, Consensus::DEPLOYMENT_TESTDUMMY);
        EXPECT_EQ(stats.elapsed, 10);
        EXPECT_EQ(stats.count, c.signals ? 10 : 0) << std::hex << c.version;
    }

    // 36 misses are the most a period of 144 with threshold 108 can take.
    IndexChain chain;
    CBlockIndex* tip = BuildChain(chain, 144 + 37, 144 + 36, 144 + 37);
    BIP9Stats stats = VersionBitsStatistics(tip->pprev, params, Consensus::DEPLOYMENT_TESTDUMMY);
    EXPECT_EQ(stats.period, 144);
    EXPECT_EQ(stats.threshold, 108);
    EXPECT_EQ(stats.elapsed, 36);
    EXPECT_EQ(stats.count, 0);
    EXPECT_TRUE(stats.possible);
    IndexChain chain2;
    tip = BuildChain(chain2, 144 + 37, 0, 0);
    stats = VersionBitsStatistics(tip, params, Consensus::DEPLOYMENT_TESTDUMMY);
    EXPECT_EQ(stats.elapsed, 37);
    EXPECT_FALSE(stats.possible);

    // At the last block of a period nothing has elapsed yet.
    stats = VersionBitsStatistics(&chain2.entries[143], params, Consensus::DEPLOYMENT_TESTDUMMY);
    EXPECT_EQ(stats.elapsed, 0);
    EXPECT_TRUE(stats.possible);
}
