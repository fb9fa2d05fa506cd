// The rule of blocks in flight: who holds a request of each block, who
// failed it, and whom an overdue block is asked of too. One table of
// candidates and requests, each row with the peers the rule must choose.
#include <blockrequests.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Candidate = BlockRequests::Candidate;

const uint256 BLOCK{uint256S("0101010101010101010101010101010101010101010101010101010101010101")};

struct ChoiceCase {
    std::string name;
    /** Peers that hold a request of the block (the first one first). */
    std::vector<NodeId> requested;
    /** Peers that failed it. */
    std::vector<NodeId> failed;
    bool overdue;
    std::vector<Candidate> candidates;
    std::vector<NodeId> chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class BlockRequestsChoiceTest : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(BlockRequestsChoiceTest, ChoosesWhomToAsk)
{
    const ChoiceCase& c = GetParam();
    BlockRequests requests;
    for (const NodeId peer : c.requested) requests.Requested(BLOCK, peer, 100);
    for (const NodeId peer : c.failed) requests.Failed(BLOCK, peer);
    if (c.overdue) requests.MarkOverdue(BLOCK);
    EXPECT_EQ(requests.ToAsk(BLOCK, c.candidates), c.chosen);
}

/** `n` inbound peers without credit from id `first`, connected in id order. */
std::vector<Candidate> Plain(NodeId first, int n)
{
    std::vector<Candidate> out;
    for (int i = 0; i < n; ++i) out.push_back({first + i, false, false, 1000 + first + i});
    return out;
}

std::vector<Candidate> Join(std::vector<Candidate> a, const std::vector<Candidate>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Rule, BlockRequestsChoiceTest,
    ::testing::Values(
        ChoiceCase{"NotOverdueNobody", {1}, {}, false, Plain(2, 3), {}},
        ChoiceCase{"OverdueEveryHolderAtOnce", {1}, {}, true, Join(Plain(1, 1), Plain(2, 3)), {2, 3, 4}},
        // Eight requests at most from peers that have not failed it: seven
        // beside the first, the longest connected first.
        ChoiceCase{"BoundOfEight", {1}, {}, true, Plain(2, 16), {2, 3, 4, 5, 6, 7, 8}},
        // Credit first, then outbound, then the longest connected; the
        // freshest peer with credit beats every older one without.
        ChoiceCase{"CreditThenOutboundThenLongestConnected",
                   {1},
                   {},
                   true,
                   Join(Plain(2, 10), {{20, false, true, 5000}, {21, true, false, 9000}, {22, true, true, 9999}}),
                   {22, 21, 20, 2, 3, 4, 5}},
        // The same peers in another order: the order given decides nothing.
        ChoiceCase{"CandidatesInAnyOrder",
                   {1},
                   {},
                   true,
                   {{22, true, true, 9999}, {9, false, false, 1009}, {21, true, false, 9000}, {2, false, false, 1002},
                    {20, false, true, 5000}},
                   {22, 21, 20, 2, 9}},
        // A failed first holder does not count against the bound: eight more.
        ChoiceCase{"FailedRequestsLeaveRoom", {1}, {1}, true, Plain(2, 16), {2, 3, 4, 5, 6, 7, 8, 9}},
        // Room for the rest only.
        ChoiceCase{"RoomLeft", {1, 2, 3, 4, 5, 6}, {}, true, Plain(2, 16), {7, 8}},
        ChoiceCase{"Full", {1, 2, 3, 4, 5, 6, 7, 8}, {}, true, Plain(2, 16), {}},
        // A peer that failed it is asked again only when no other is left.
        ChoiceCase{"FailedPeerNotAskedWhileAnotherIsLeft", {1}, {1, 3}, true, Plain(2, 3), {2, 4}},
        ChoiceCase{"FailedPeersAskedWhenNobodyElseIsLeft", {1}, {1, 2, 3}, true, {{3, false, false, 1}, {2, false, false, 2}},
                   {3, 2}},
        ChoiceCase{"FailedPeersWaitForARequestStillLive", {1, 2}, {1, 3}, true, {{3, false, false, 1}}, {}},
        ChoiceCase{"NoCandidate", {1}, {}, true, {}, {}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

// Requests come and go: the first copy ends them all, a peer that goes takes
// its requests and failures with it, and an entry lives while a request or a
// failure is left.
TEST(BlockRequestsTest, RequestsAndFailuresComeAndGo)
{
    BlockRequests requests;
    const uint256 other{uint256S("02")};
    requests.MarkOverdue(BLOCK);
    EXPECT_FALSE(requests.Overdue(BLOCK)) << "nothing in flight";
    requests.Requested(BLOCK, 1, 10);
    requests.Requested(BLOCK, 2, 20);
    requests.Requested(BLOCK, 1, 30);
    ASSERT_EQ(requests.Requests(BLOCK).size(), 2u) << "one request per peer";
    EXPECT_EQ(requests.Requests(BLOCK)[0].since, 10);
    requests.Failed(other, 1);
    EXPECT_FALSE(requests.FailedBy(other, 1)) << "a block nobody was asked for";
    requests.Failed(BLOCK, 1);
    EXPECT_TRUE(requests.FailedBy(BLOCK, 1));
    EXPECT_EQ(requests.Live(BLOCK), 1u);
    requests.MarkOverdue(BLOCK);
    EXPECT_TRUE(requests.Overdue(BLOCK));

    requests.Ended(BLOCK, 2);
    EXPECT_FALSE(requests.HasRequest(BLOCK, 2));
    requests.Ended(BLOCK, 1);
    EXPECT_EQ(requests.Size(), 1u) << "the failure stays while its peer is here";
    EXPECT_TRUE(requests.Overdue(BLOCK));
    requests.PeerGone(1);
    EXPECT_EQ(requests.Size(), 0u);

    requests.Requested(BLOCK, 3, 40);
    requests.Requested(BLOCK, 4, 50);
    requests.Requested(other, 3, 60);
    requests.Failed(BLOCK, 4);
    EXPECT_EQ(requests.Received(BLOCK), (std::vector<NodeId>{3, 4}));
    EXPECT_FALSE(requests.FailedBy(BLOCK, 4)) << "had: what was known of it goes";
    EXPECT_TRUE(requests.Received(BLOCK).empty());
    requests.PeerGone(3);
    EXPECT_EQ(requests.Size(), 0u);
}

} // namespace
