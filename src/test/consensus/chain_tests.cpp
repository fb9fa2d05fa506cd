// The block index: skip-list ancestors, median time past, locators, chain
// tips, forks, time searches and chain work.

#include <chain.h>
#include <chainparams.h>
#include <test/consensus/consensus_test_util.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <vector>

using namespace consensus_test;

namespace {
// A straight chain of `n` entries with times 1000 + height.
CBlockIndex* Straight(IndexChain& chain, int n)
{
    // The first entry gets a null parent and height 0, so in a store filled by one call entries[h]
    // is the entry at height h. With n = 0 the result is null.
    CBlockIndex* tip = nullptr;
    for (int h = 0; h < n; ++h) tip = chain.Add(tip, 1000 + h);
    return tip;
}

// Looks up the locator's hashes in the store and keeps their order. A hash the store lacks adds
// nothing and shows as a list that is too short.
std::vector<int> Heights(const CBlockLocator& locator, const IndexChain& chain)
{
    std::vector<int> heights;
    for (const uint256& hash : locator.vHave) {
        for (const CBlockIndex& e : chain.entries) {
            if (e.GetBlockHash() == hash) heights.push_back(e.nHeight);
        }
    }
    return heights;
}
}  // namespace

// The pairs follow from the height in binary. An even height clears its lowest set bit: 6 (110)
// goes to 4 (100). An odd one takes one off, clears up to two bits and adds one: 15 to 14, 12, 8,
// then 9.
TEST(BlockIndex, SkipHeightsAndAncestors)
{
    IndexChain chain;
    CBlockIndex* tip = Straight(chain, 5000);
    const std::vector<std::pair<int, int>> skips{{3, 1}, {6, 4}, {10, 8}, {14, 12}, {15, 9},
                                                 {100, 96}, {101, 65}, {4096, 0}, {4097, 1}};
    for (const auto& [height, skip] : skips) {
        ASSERT_NE(chain.entries[height].pskip, nullptr);
        EXPECT_EQ(chain.entries[height].pskip->nHeight, skip) << height;
    }
    EXPECT_EQ(chain.entries[0].pskip, nullptr);

    for (int h : {0, 1, 2, 777, 2048, 4095, 4999}) {
        EXPECT_EQ(tip->GetAncestor(h), &chain.entries[h]);
    }
    EXPECT_EQ(tip->GetAncestor(-1), nullptr);
    EXPECT_EQ(tip->GetAncestor(5000), nullptr);

    // Without skip pointers the walk goes through parents and still lands right.
    for (CBlockIndex& e : chain.entries) e.pskip = nullptr;
    EXPECT_EQ(tip->GetAncestor(1234), &chain.entries[1234]);
}

// With fewer than eleven entries the median is taken from those that exist, at half their count:
// sorted {5, 9} gives index 2 / 2 = 1, so 9.
TEST(BlockIndex, MedianTimePast)
{
    IndexChain one;
    EXPECT_EQ(one.Add(nullptr, 77)->GetMedianTimePast(), 77);

    IndexChain two;
    EXPECT_EQ(two.Add(two.Add(nullptr, 5), 9)->GetMedianTimePast(), 9);

    // Times out of order: the 6th smallest of the last eleven.
    IndexChain many;
    CBlockIndex* tip = nullptr;
    for (uint32_t t : {1u, 500u, 90u, 30u, 70u, 10u, 60u, 20u, 80u, 40u, 50u, 100u}) tip = many.Add(tip, t);
    EXPECT_EQ(tip->GetMedianTimePast(), 60);
}

TEST(BlockIndex, LocatorFromHeights)
{
    IndexChain store;
    CBlockIndex* tip = Straight(store, 1001);
    CChain chain;
    chain.SetTip(tip);

    // Eleven steps of one give the twelve hashes from 1000 to 989. Then the step doubles: 2 to
    // 987, 4 to 983, up to 256 to 479. The next step, 512, would pass below zero and is cut to 0.
    EXPECT_EQ(Heights(chain.GetLocator(), store),
              (std::vector<int>{1000, 999, 998, 997, 996, 995, 994, 993, 992, 991, 990, 989,
                                987, 983, 975, 959, 927, 863, 735, 479, 0}));
    EXPECT_EQ(Heights(chain.GetLocator(&store.entries[12]), store),
              (std::vector<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // From 13 the twelfth hash is height 2, and the first step of two lands on 0, so height 1 is
    // left out.
    EXPECT_EQ(Heights(chain.GetLocator(&store.entries[13]), store),
              (std::vector<int>{13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0}));
    EXPECT_EQ(Heights(chain.GetLocator(&store.entries[0]), store), std::vector<int>{0});
    EXPECT_TRUE(CChain().GetLocator().IsNull());

    // An entry off the chain is described by its own ancestry.
    CBlockIndex* side = store.Add(&store.entries[500], 5);
    side = store.Add(side, 6);
    const std::vector<int> off = Heights(chain.GetLocator(side), store);
    EXPECT_EQ(off.front(), 502);
    // The store also holds a main-chain entry at 502, so the hashes are compared to prove that the
    // side entries come first.
    EXPECT_EQ(chain.GetLocator(side).vHave[0], side->GetBlockHash());
    EXPECT_EQ(chain.GetLocator(side).vHave[1], side->pprev->GetBlockHash());
}

TEST(BlockIndex, TipForkAndSearch)
{
    IndexChain store;
    CBlockIndex* tip = Straight(store, 100);
    CChain chain;
    chain.SetTip(tip);
    EXPECT_EQ(chain.Height(), 99);
    EXPECT_EQ(chain.Genesis(), &store.entries[0]);
    EXPECT_EQ(chain[100], nullptr);
    EXPECT_EQ(chain[-1], nullptr);
    EXPECT_EQ(chain.Next(tip), nullptr);
    EXPECT_EQ(chain.Next(&store.entries[5]), &store.entries[6]);

    // A side branch from height 40, longer than the main chain.
    CBlockIndex* side = &store.entries[40];
    // The side entries run from height 41 to 110. They are appended to the store, so entries[41]
    // stays the main-chain entry.
    for (int i = 0; i < 70; ++i) side = store.Add(side, 5000 + i);
    EXPECT_EQ(chain.FindFork(side), &store.entries[40]);
    EXPECT_EQ(chain.FindFork(&store.entries[50]), &store.entries[50]);
    EXPECT_EQ(LastCommonAncestor(tip, side), &store.entries[40]);
    EXPECT_EQ(LastCommonAncestor(&store.entries[10], tip), &store.entries[10]);

    chain.SetTip(side);
    EXPECT_EQ(chain.Height(), 110);
    EXPECT_EQ(chain[40], &store.entries[40]);
    EXPECT_EQ(chain[41], side->GetAncestor(41));
    EXPECT_FALSE(chain.Contains(&store.entries[41]));
    // An entry above the tip on the chain's own branch forks at the tip.
    CBlockIndex* above = store.Add(side, 9999);
    EXPECT_EQ(chain.FindFork(above), side);

    chain.SetTip(nullptr);
    EXPECT_EQ(chain.Height(), -1);
    EXPECT_EQ(chain.Tip(), nullptr);
    EXPECT_EQ(chain.FindFork(side), nullptr);
}

// The search goes by nTimeMax, the highest time up to an entry: here 100, 200, 200, 300. For 150
// the first match is therefore height 1, unless the minimum height rules it out.
TEST(BlockIndex, FindEarliestAtLeast)
{
    IndexChain store;
    CBlockIndex* tip = nullptr;
    // Times 100, 200, 150 (lower than its parent), 300.
    for (uint32_t t : {100u, 200u, 150u, 300u}) tip = store.Add(tip, t);
    CChain chain;
    chain.SetTip(tip);
    EXPECT_EQ(chain.FindEarliestAtLeast(0, 0), &store.entries[0]);
    EXPECT_EQ(chain.FindEarliestAtLeast(150, 0), &store.entries[1]);
    EXPECT_EQ(chain.FindEarliestAtLeast(150, 2), &store.entries[2]);  // through its nTimeMax
    EXPECT_EQ(chain.FindEarliestAtLeast(301, 0), nullptr);
}

// Work is 2^256 / (target + 1) in whole numbers, and nBits without a usable target count as zero
// work. 0x207fffff is a target just under 2^255, so a result a little above 2 is cut to 2.
TEST(BlockIndex, ProofAndEquivalentTime)
{
    CBlockIndex e;
    for (uint32_t bad : {0x04923456u /* negative */, 0x01000000u /* zero */, 0xff123456u /* overflow */}) {
        e.nBits = bad;
        EXPECT_EQ(GetBlockProof(e), arith_uint256(0)) << bad;
    }
    e.nBits = 0x207fffff;
    EXPECT_EQ(GetBlockProof(e), arith_uint256(2));  // 2^256 / 2^255

    static ArgsManager args;
    const auto params = CreateChainParams(args, "regtest");
    CBlockIndex a, b, tip;
    tip.nBits = 0x207fffff;  // work 2 per block
    a.nChainWork = arith_uint256(100);
    b.nChainWork = arith_uint256(100);
    EXPECT_EQ(GetBlockProofEquivalentTime(a, b, tip, params->GetConsensus()), 0);
    a.nChainWork = arith_uint256(110);
    // The lead of 10 is 5 blocks of work 2, at 60 seconds a block. Swapping the two entries turns
    // the sign.
    EXPECT_EQ(GetBlockProofEquivalentTime(a, b, tip, params->GetConsensus()), 5 * 60);
    EXPECT_EQ(GetBlockProofEquivalentTime(b, a, tip, params->GetConsensus()), -5 * 60);
    a.nChainWork = arith_uint256(1) << 200;
    // A lead near 2^200 gives more seconds than an int64_t holds, so the result is clamped, to
    // -max and not the lowest int64_t on the negative side.
    EXPECT_EQ(GetBlockProofEquivalentTime(a, b, tip, params->GetConsensus()), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(GetBlockProofEquivalentTime(b, a, tip, params->GetConsensus()), -std::numeric_limits<int64_t>::max());
}

// nStatus holds a validity level and separate flags in one number. RaiseValidity reports whether
// the level went up, so a repeat returns false, and raising keeps the data flags. A failure flag
// overrides the level: even TREE is refused after SCRIPTS was reached.
TEST(BlockIndex, Validity)
{
    CBlockIndex e;
    EXPECT_TRUE(e.RaiseValidity(BLOCK_VALID_TREE));
    EXPECT_FALSE(e.RaiseValidity(BLOCK_VALID_TREE));
    EXPECT_TRUE(e.IsValid(BLOCK_VALID_TREE));
    EXPECT_FALSE(e.IsValid(BLOCK_VALID_SCRIPTS));
    e.nStatus |= BLOCK_HAVE_DATA | BLOCK_HAVE_ZODE;
    EXPECT_TRUE(e.RaiseValidity(BLOCK_VALID_SCRIPTS));
    EXPECT_EQ(e.nStatus, uint32_t(BLOCK_VALID_SCRIPTS | BLOCK_HAVE_DATA | BLOCK_HAVE_ZODE));
    e.nStatus |= BLOCK_FAILED_CHILD;
    EXPECT_FALSE(e.IsValid(BLOCK_VALID_TREE));
    EXPECT_FALSE(e.RaiseValidity(BLOCK_VALID_SCRIPTS));
}
