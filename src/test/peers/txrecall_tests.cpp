// Announcements of transactions the chain held: what is taken back when a
// block leaves, and the bounds a flood of announcements meets.
#include <txrecall.h>

#include <primitives/transaction.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

uint256 RecallHash(uint32_t n)
{
    uint256 hash;
    for (int i = 0; i < 4; i++) hash.begin()[i] = static_cast<uint8_t>(n >> (8 * i));
    hash.begin()[31] = 1;
    return hash;
}

GenTxid RecallWtxid(uint32_t n) { return GenTxid{/*is_wtxid=*/true, RecallHash(n)}; }
GenTxid RecallTxid(uint32_t n) { return GenTxid{/*is_wtxid=*/false, RecallHash(n)}; }

/** (peer, is_wtxid, hash) of each announcement, comparable. */
std::vector<std::tuple<NodeId, bool, uint256>> RecallFlat(const std::vector<TxRecall::Announcement>& anns)
{
    std::vector<std::tuple<NodeId, bool, uint256>> flat;
    for (const TxRecall::Announcement& ann : anns) flat.emplace_back(ann.peer, ann.gtxid.IsWtxid(), ann.gtxid.GetHash());
    return flat;
}

}  // namespace

TEST(TxRecall, TakesWhatTheBlockHeldOnce)
{
    TxRecall recall;
    EXPECT_TRUE(recall.Add(1, RecallWtxid(1)));
    EXPECT_TRUE(recall.Add(2, RecallWtxid(1)));
    EXPECT_FALSE(recall.Add(2, RecallWtxid(1))) << "the same peer twice";
    EXPECT_TRUE(recall.Add(1, RecallTxid(2)));
    EXPECT_TRUE(recall.Add(3, RecallWtxid(3)));

    // A block holding 2 and 1 (and 9, never announced) leaves.
    EXPECT_EQ(RecallFlat(recall.Take({RecallHash(2), RecallHash(9), RecallHash(1)})),
              (std::vector<std::tuple<NodeId, bool, uint256>>{
                  {1, false, RecallHash(2)}, {1, true, RecallHash(1)}, {2, true, RecallHash(1)}}));
    EXPECT_TRUE(recall.Take({RecallHash(1), RecallHash(2)}).empty()) << "asked for once";
    EXPECT_EQ(recall.Size(), 1u);
    EXPECT_EQ(recall.CountFor(1), 0u);
    EXPECT_EQ(recall.CountFor(3), 1u);
}

TEST(TxRecall, PeerThatLeavesIsAskedForNothing)
{
    TxRecall recall;
    ASSERT_TRUE(recall.Add(1, RecallWtxid(1)));
    ASSERT_TRUE(recall.Add(2, RecallWtxid(1)));
    ASSERT_TRUE(recall.Add(1, RecallWtxid(2)));
    recall.DisconnectedPeer(1);
    EXPECT_EQ(recall.Size(), 1u) << "hash 2 had no other announcer";
    EXPECT_EQ(recall.CountFor(1), 0u);
    EXPECT_EQ(RecallFlat(recall.Take({RecallHash(1), RecallHash(2)})),
              (std::vector<std::tuple<NodeId, bool, uint256>>{{2, true, RecallHash(1)}}));
}

// A flood: one peer gets at most its share, a hash at most its announcers,
// and the table at most its size, the oldest hashes giving way.
TEST(TxRecall, Bounds)
{
    TxRecall recall(/*max_hashes=*/100, /*max_per_peer=*/60);
    for (uint32_t n = 0; n < 1000; n++) recall.Add(1, RecallWtxid(n));
    EXPECT_EQ(recall.CountFor(1), 60u);
    EXPECT_EQ(recall.Size(), 60u);

    for (NodeId peer = 2; peer < 2 + static_cast<NodeId>(MAX_RECALL_ANNOUNCERS) + 3; peer++) recall.Add(peer, RecallWtxid(0));
    EXPECT_EQ(recall.Take({RecallHash(0)}).size(), MAX_RECALL_ANNOUNCERS);

    // Peer 2 had hash 0 only, which is gone. Its new hashes fill the table;
    // peer 1's oldest give way.
    for (uint32_t n = 1000; n < 1060; n++) ASSERT_TRUE(recall.Add(2, RecallWtxid(n)));
    EXPECT_EQ(recall.Size(), 100u);
    EXPECT_EQ(recall.CountFor(1) + recall.CountFor(2), 100u);
    EXPECT_TRUE(recall.Take({RecallHash(1)}).empty()) << "the oldest gave way";
    EXPECT_EQ(recall.Take({RecallHash(59)}).size(), 1u) << "the newest of peer 1 stays";
    EXPECT_EQ(recall.Take({RecallHash(1059)}).size(), 1u);
}
