// The block-wait commands: what they answer while the RPC server does not
// run, how a new tip, a timeout and the server's stop end a wait, and their
// argument errors.

#include <chain.h>
#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <test/rpc_chain/rpc_chain_test_util.h>
#include <test/util/chain_fixture.h>
#include <test/util/timeout.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using rpc_chain_test::ErrorText;
using rpc_chain_test::RpcNode;
using test::ChainFixture;

std::string Tip(const CBlockIndex* tip)
{
    return "{\"hash\":\"" + tip->GetBlockHash().GetHex() + "\",\"height\":" + std::to_string(tip->nHeight) + "}";
}

// No wait may outlive a failed expectation: every bound below is far above
// what a passing run needs, and scaled by the timeout factor.
const auto BOUND = test::Scaled(std::chrono::seconds{60});

TEST(BlockWaits, WithoutARunningServerEveryWaitAnswersTheRecordedTipAtOnce)
{
    ChainFixture f;
    RpcNode node(f);
    ASSERT_FALSE(IsRPCRunning());
    f.MineBlocks(3);
    RPCNotifyBlockChange(f.Tip());
    // A null announcement records nothing.
    RPCNotifyBlockChange(nullptr);
    const std::string tip = Tip(f.Tip());
    for (const std::string& call : std::vector<std::string>{
             "waitfornewblock", "waitforblockheight [1000]", "waitforblock [\"" + std::string(64, '5') + "\"]"}) {
        const std::string::size_type space = call.find(' ');
        const std::string method = call.substr(0, space);
        const std::string params = space == std::string::npos ? "[]" : call.substr(space + 1);
        auto answer = std::async(std::launch::async, [&] { return node.Call(method, params).write(); });
        ASSERT_EQ(answer.wait_for(BOUND), std::future_status::ready) << call;
        EXPECT_EQ(answer.get(), tip) << call;
    }
}

TEST(BlockWaits, ArgumentErrors)
{
    ChainFixture f;
    RpcNode node(f);
    const struct {
        const char* method;
        const char* params;
        const char* error;
    } cases[] = {
        {"waitforblock", R"(["xyz"])", "-8: blockhash must be of length 64 (not 3, for 'xyz')"},
        {"waitforblockheight", R"(["5"])", "-1: JSON value is not an integer as expected"},
        {"waitforblockheight", R"([5, "1000"])", "-1: JSON value is not an integer as expected"},
        {"waitfornewblock", R"([true])", "-1: JSON value is not an integer as expected"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorText(node.Error(c.method, c.params)), c.error) << c.method;
}

// Runs the server's running flag for one test. The flag is cleared once per
// process (as at shutdown), so this is the process's last running server;
// ctest runs each test in a process of its own.
class RunningServer : public ::testing::Test
{
protected:
    RunningServer() : m_node(m_fixture)
    {
        m_fixture.MineBlocks(2);
        RPCNotifyBlockChange(m_fixture.Tip());
        StartRPC();
    }
    ~RunningServer() override
    {
        // Wakes whatever a failed expectation left waiting.
        Stop();
    }

    void Stop()
    {
        InterruptRPC();
        RPCNotifyBlockChange(nullptr);
    }

    std::future<std::string> Wait(const std::string& method, const std::string& params)
    {
        return std::async(std::launch::async, [this, method, params] { return m_node.Call(method, params).write(); });
    }

    // Mines a block and announces it as start-up's tip subscription does.
    const CBlockIndex* NextTip()
    {
        m_fixture.Mine();
        RPCNotifyBlockChange(m_fixture.Tip());
        return m_fixture.Tip();
    }

    // The answer of a wait; one that is still waiting after the bound is a
    // failure, and the stop then ends it.
    std::string Answer(std::future<std::string> answer)
    {
        if (answer.wait_for(BOUND) != std::future_status::ready) {
            ADD_FAILURE() << "a wait did not end";
            Stop();
        }
        return answer.get();
    }

    ChainFixture m_fixture;
    RpcNode m_node;
};

TEST_F(RunningServer, NewTipsTimeoutsAndTheStopEndWaits)
{
    const CBlockIndex* start = m_fixture.Tip();
    // Conditions that hold already answer at once, with the tip.
    EXPECT_EQ(Answer(Wait("waitforblockheight", "[1]")), Tip(start));
    EXPECT_EQ(Answer(Wait("waitforblock", "[\"" + start->GetBlockHash().GetHex() + "\"]")), Tip(start));
    // A timeout answers the unchanged tip; a negative one at once.
    EXPECT_EQ(Answer(Wait("waitfornewblock", "[50]")), Tip(start));
    EXPECT_EQ(Answer(Wait("waitforblockheight", "[1000, -1]")), Tip(start));

    // Any new tip ends a wait for a new block. The waiter may begin only
    // after the first one is announced; a later one then ends it.
    auto new_block = Wait("waitfornewblock", "[]");
    NextTip();
    const auto deadline = std::chrono::steady_clock::now() + BOUND;
    while (new_block.wait_for(std::chrono::milliseconds{200}) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        NextTip();
    }
    const std::string seen = Answer(std::move(new_block));
    EXPECT_NE(seen, Tip(start));

    // A wait for a height ends on the first tip that reaches it.
    auto height = Wait("waitforblockheight", "[" + std::to_string(m_fixture.Height() + 2) + "]");
    NextTip();
    EXPECT_EQ(height.wait_for(std::chrono::milliseconds{200}), std::future_status::timeout);
    const CBlockIndex* last = NextTip();
    EXPECT_EQ(Answer(std::move(height)), Tip(last));

    // The stop wakes every waiter, which answers the last recorded tip.
    std::vector<std::future<std::string>> waiting;
    waiting.push_back(Wait("waitforblockheight", "[100000]"));
    waiting.push_back(Wait("waitforblock", "[\"" + std::string(64, '7') + "\", 600000]"));
    EXPECT_EQ(waiting[0].wait_for(std::chrono::milliseconds{200}), std::future_status::timeout);
    Stop();
    for (auto& w : waiting) EXPECT_EQ(Answer(std::move(w)), Tip(last));
}

}  // namespace
