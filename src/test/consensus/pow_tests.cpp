// Proof-of-work retargeting and the target check. Expected compact targets
// were computed with python3 (256-bit arithmetic reduced modulo 2^256 after
// the multiplication, as the rule says), not typed from elsewhere.

#include <arith_uint256.h>
#include <chain.h>
#include <chainparams.h>
#include <pow.h>
#include <test/consensus/consensus_test_util.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <memory>

using namespace consensus_test;

namespace {
std::unique_ptr<const CChainParams> ParamsOf(const std::string& chain)
{
    static ArgsManager args;
    return CreateChainParams(args, chain);
}
}  // namespace

TEST(Pow, CalculateNextWorkRequiredTable)
{
    const auto main = ParamsOf("main");
    struct Case {
        uint32_t bits;
        int64_t timespan;
        uint32_t expected;
    };
    const std::vector<Case> cases{
        {0x1e0ffff0, 120960, 0x1e0ffff0},
        {0x1e0ffff0, 483840, 0x1e3fffc0},
        {0x1e0ffff0, 10000000, 0x1e3fffc0},  // clamped to four timespans
        {0x1e0ffff0, 1, 0x1e03fffc},         // clamped to a quarter
        {0x1e0ffff0, 0, 0x1e03fffc},
        {0x1e0ffff0, -5, 0x1e03fffc},
        // The minimum difficulty: the one-bit shift does not stop the
        // product from wrapping, and the wrapped value is the rule.
        {0x207fffff, 120960, 0x1f011466},
        {0x207fffff, 30240, 0x1f011526},
        {0x207fffff, 483840, 0x1f011166},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timespan);
        CBlockIndex last;
        last.nHeight = 2015;
        last.nBits = c.bits;
        last.nTime = 1700000000;
        EXPECT_EQ(CalculateNextWorkRequired(&last, int64_t(last.nTime) - c.timespan, main->GetConsensus()), c.expected);
    }

    // Regression test: targets never change.
    CBlockIndex last;
    last.nBits = 0x1d00ffff;
    last.nTime = 1000;
    EXPECT_EQ(CalculateNextWorkRequired(&last, 0, ParamsOf("regtest")->GetConsensus()), 0x1d00ffffu);
}

// Main network: every block of the first period carries the genesis bits;
// the first retarget measures from genesis to block 2015, the second from
// block 2015 to block 4031.
TEST(Pow, RetargetBoundariesOnMain)
{
    const auto main = ParamsOf("main");
    const Consensus::Params& params = main->GetConsensus();
    IndexChain chain;
    CBlockIndex* tip = chain.Add(nullptr, 1000000, 0x1e0ffff0);
    for (int h = 1; h < 2016; ++h) tip = chain.Add(tip, 1000000 + 30 * h, 0x1e0ffff0);  // twice too fast
    CBlockHeader next;
    next.nTime = tip->nTime + 30;
    EXPECT_EQ(GetNextWorkRequired(chain.entries[1000].pprev, &next, params), 0x1e0ffff0u);
    // Height 2016: the span from genesis to block 2015 is 2015 * 30 seconds.
    EXPECT_EQ(GetNextWorkRequired(tip, &next, params),
              CalculateNextWorkRequired(tip, chain.entries[0].GetBlockTime(), params));
    const uint32_t bits2016 = GetNextWorkRequired(tip, &next, params);
    EXPECT_NE(bits2016, 0x1e0ffff0u);

    for (int h = 2016; h < 4032; ++h) tip = chain.Add(tip, 1000000 + 30 * h, bits2016);
    EXPECT_EQ(GetNextWorkRequired(tip, &next, params),
              CalculateNextWorkRequired(tip, chain.entries[2015].GetBlockTime(), params));
}

TEST(Pow, MinimumDifficultyBetweenRetargets)
{
    const auto test = ParamsOf("test");
    const Consensus::Params& params = test->GetConsensus();
    IndexChain chain;
    CBlockIndex* tip = chain.Add(nullptr, 1000000, 0x1e0ffff0);
    tip = chain.Add(tip, 1000060, 0x1e0ffff0);
    tip = chain.Add(tip, 1000120, 0x207fffff);  // a minimum-difficulty block
    tip = chain.Add(tip, 1000180, 0x207fffff);

    CBlockHeader next;
    next.nTime = tip->nTime + 121;
    EXPECT_EQ(GetNextWorkRequired(tip, &next, params), 0x207fffffu);
    // 120 seconds do not qualify: the last real target is found behind the
    // minimum-difficulty blocks.
    next.nTime = tip->nTime + 120;
    EXPECT_EQ(GetNextWorkRequired(tip, &next, params), 0x1e0ffff0u);

    // The walk stops at the genesis block whatever its bits.
    IndexChain all_min;
    CBlockIndex* t = all_min.Add(nullptr, 1000000, 0x207fffff);
    t = all_min.Add(t, 1000060, 0x207fffff);
    next.nTime = t->nTime + 60;
    EXPECT_EQ(GetNextWorkRequired(t, &next, params), 0x207fffffu);

    // Regression test: always the previous bits, retarget heights included.
    const auto regtest = ParamsOf("regtest");
    IndexChain reg;
    CBlockIndex* r = reg.Add(nullptr, 1000, 0x207fffff);
    for (int h = 1; h < 2016; ++h) r = reg.Add(r, 1000 + h, 0x207fffff);
    next.nTime = r->nTime + 1;
    EXPECT_EQ(GetNextWorkRequired(r, &next, regtest->GetConsensus()), 0x207fffffu);
}

TEST(Pow, CheckProofOfWork)
{
    const auto main = ParamsOf("main");
    const Consensus::Params& params = main->GetConsensus();
    arith_uint256 target;
    target.SetCompact(0x1e0ffff0);
    EXPECT_TRUE(CheckProofOfWork(ArithToUint256(target), 0x1e0ffff0, params));  // equal passes
    EXPECT_FALSE(CheckProofOfWork(ArithToUint256(target + 1), 0x1e0ffff0, params));
    EXPECT_TRUE(CheckProofOfWork(uint256(), 0x1e0ffff0, params));

    EXPECT_FALSE(CheckProofOfWork(uint256(), 0x1e8ffff0, params));  // negative
    EXPECT_FALSE(CheckProofOfWork(uint256(), 0x1e000000, params));  // zero
    EXPECT_FALSE(CheckProofOfWork(uint256(), 0xff0ffff0, params));  // overflow
    EXPECT_FALSE(CheckProofOfWork(uint256(), 0x21010000, params));  // above the limit
    EXPECT_TRUE(CheckProofOfWork(uint256(), 0x207fffff, params));   // the limit itself
}
