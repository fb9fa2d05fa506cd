// The in-memory Merkle mountain range: leaf and parent hash preimages, roots
// of small ranges, rewinding and the walk over the nodes of one height.
//
// Expected hashes come from the b3sum tool on this machine, fed the
// preimages by a short python3 script: leaf n of the test ranges holds the
// 3 bytes n, n+1, n+2; a leaf hash is b3sum(position as 8 bytes LE ||
// CompactSize length || data), a parent hash b3sum(position 8 bytes LE ||
// left || right), and bagging uses the range size in place of a position.
#include <mw/mmr/Leaf.h>
#include <mw/mmr/MMRUtil.h>
#include <mw/mmr/MemMMR.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mw_test_util.h"

using namespace mw_test;

namespace {

mw::Hash MmrHash(const char* hex) { return mw::Hash::FromHex(hex); }

MemMMR WithLeaves(uint64_t num_leaves)
{
    MemMMR mmr;
    for (uint64_t n = 0; n < num_leaves; ++n) mmr.Add(Pattern(3, static_cast<uint8_t>(n)));
    return mmr;
}

TEST(MwMemMMR, RootsOfSmallRanges)
{
    const struct {
        uint64_t num_leaves;
        const char* root;
    } cases[] = {
        // One leaf: the leaf hash itself.
        {1, "64d5d7ccb1d73a3cce9f8656445ff053a87f2e11bb8f02d9d860069472ff6034"},
        // Two and four leaves: a single peak (positions 2 and 6), no bagging.
        {2, "f7b35913440e05cfc40338e02a2413665980204c552e53d7fab9b4c7d9bbedcb"},
        {4, "9ab6e3c4a8594b9846b39b6beefe8f704c1de720f28426ddf3898bd4f8d6e45f"},
        // Three leaves: b3(size 4 || hash(2) || hash(3)).
        {3, "df651d04bcad8f9b12b1ee05590716da495752c2999881f9196aeb30fd5e36e1"},
        // Seven leaves: peaks 6, 9, 10 bagged from the right with size 11.
        {7, "69d8fdaa2245e5378eaeb09b1ccc49ab82006be04ee1ef965c8e3e33941ecd20"},
    };
    for (const auto& c : cases) {
        const MemMMR mmr = WithLeaves(c.num_leaves);
        EXPECT_EQ(mmr.GetNumLeaves(), c.num_leaves);
        EXPECT_EQ(mmr.Root(), MmrHash(c.root)) << c.num_leaves << " leaves";
    }
    EXPECT_EQ(MemMMR().Root(), mw::Hash());
}

TEST(MwMemMMR, NodesAndLeavesSitAtTheirPositions)
{
    const MemMMR mmr = WithLeaves(7);
    EXPECT_EQ(mmr.GetNextLeafIdx().Get(), 7u);
    EXPECT_EQ(mmr.GetNextLeafIdx().GetPosition(), 11u);
    // Leaf 2 sits at position 3 and is hashed with 3, not with its number.
    const mmr::Leaf leaf2 = mmr.GetLeaf(mmr::LeafIndex::At(2));
    EXPECT_EQ(leaf2.vec(), Pattern(3, 2));
    EXPECT_EQ(mmr.GetHash(mmr::Index::At(3)), leaf2.GetHash());
    EXPECT_EQ(leaf2.GetHash(), mmr::Leaf::CalcHash(mmr::LeafIndex::At(2), Pattern(3, 2)));
    EXPECT_NE(leaf2.GetHash(), mmr::Leaf::CalcHash(mmr::LeafIndex::At(3), Pattern(3, 2)));
    // Every parent is the hash of its position and its two children.
    for (uint64_t pos : {2, 5, 6, 9}) {
        const mmr::Index parent = mmr::Index::At(pos);
        EXPECT_EQ(mmr.GetHash(parent), MMRUtil::CalcParentHash(parent, mmr.GetHash(parent.GetLeftChild()),
                                                               mmr.GetHash(parent.GetRightChild())))
            << pos;
    }
}

TEST(MwMemMMR, LeafLengthPrefixes)
{
    const struct {
        size_t length;
        const char* hash;
    } cases[] = {
        {252, "e2c6f4743e4befd261f3ceddeb19d346d1d775c022f71339e89e8e0d04cc772d"},   // prefix FC
        {253, "648b638745c6acdb39217f20e82d1a52caba68827258f1462d0a953c50fa8963"},   // FD FD 00
        {65536, "d54bf7a9022d3cc966fb822011659ec0f5bde3b0ef360860052812c884dbad00"}, // FE 00 00 01 00
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mmr::Leaf::CalcHash(mmr::LeafIndex::At(0), std::vector<uint8_t>(c.length)), MmrHash(c.hash)) << c.length;
    }
}

TEST(MwMemMMR, RewindDropsLeavesAndTheirParents)
{
    MemMMR mmr = WithLeaves(7);
    const mw::Hash root7 = mmr.Root();
    mmr.Rewind(7);
    EXPECT_EQ(mmr.Root(), root7);

    mmr.Rewind(mmr::LeafIndex::At(3));
    EXPECT_EQ(mmr.GetNumLeaves(), 3u);
    EXPECT_EQ(mmr.Root(), WithLeaves(3).Root());
    // Appending again after a rewind rebuilds the same range.
    for (uint64_t n = 3; n < 7; ++n) mmr.Add(Pattern(3, static_cast<uint8_t>(n)));
    EXPECT_EQ(mmr.Root(), root7);
    mmr.Rewind(0);
    EXPECT_EQ(mmr.Root(), mw::Hash());
}

TEST(MwSiblingIter, WalksOneHeight)
{
    const struct {
        uint64_t height;
        uint64_t last;
        std::vector<uint64_t> positions;
    } cases[] = {
        {1, 11, {2, 5, 9}},
        {1, 17, {2, 5, 9, 12, 17}},
        {2, 21, {6, 13, 21}},
        {0, 4, {0, 1, 3, 4}},
        {3, 13, {}},
    };
    for (const auto& c : cases) {
        SiblingIter iter(c.height, mmr::Index::At(c.last));
        std::vector<uint64_t> walked;
        while (iter.Next()) walked.push_back(iter.GetPosition());
        EXPECT_EQ(walked, c.positions) << "height " << c.height << " up to " << c.last;
    }
}

} // namespace
