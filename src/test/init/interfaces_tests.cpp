// The chain facade over a real regtest chain, the validation events it
// forwards to a client, and RPC commands a client registers through it and
// the node facade runs.

#include <test/init/init_test_util.h>

#include <chain.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <sync.h>
#include <test/util/chain_fixture.h>
#include <txmempool.h>
#include <univalue.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

class ChainFacadeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fixture = std::make_unique<test::ChainFixture>();
        m_chain = interfaces::MakeChain(m_node);
    }
    void TearDown() override
    {
        m_chain.reset();
        m_fixture.reset();
        // The fixture pointed the option store at a directory of its own.
        gArgs.ForceSetArg("-datadir", TestDataDir().string());
        ClearDatadirCache();
    }

    uint256 HashAt(int height) { return WITH_LOCK(cs_main, return ::ChainActive()[height]->GetBlockHash()); }

    NodeContext m_node;
    std::unique_ptr<test::ChainFixture> m_fixture;
    std::unique_ptr<interfaces::Chain> m_chain;
};

TEST_F(ChainFacadeTest, QueriesFollowTheActiveChain)
{
    m_fixture->MineBlocks(5);
    ASSERT_EQ(m_chain->getHeight(), 5);
    EXPECT_EQ(m_chain->getBlockHash(3), HashAt(3));
    EXPECT_EQ(m_chain->getBlockHeight(HashAt(3)), 3);
    EXPECT_EQ(m_chain->getBlockHeight(uint256::ONE), std::nullopt);
    EXPECT_TRUE(m_chain->haveBlockOnDisk(5));
    EXPECT_FALSE(m_chain->haveBlockOnDisk(6));
    EXPECT_TRUE(m_chain->hasBlocks(HashAt(5), 0, std::nullopt));

    // A block fills exactly the fields asked for, including its data.
    uint256 hash;
    int height = -1;
    int64_t time = 0;
    CBlock block;
    ASSERT_TRUE(m_chain->findBlock(HashAt(4), interfaces::FoundBlock().hash(hash).height(height).time(time).data(block)));
    EXPECT_EQ(hash, HashAt(4));
    EXPECT_EQ(height, 4);
    EXPECT_EQ(time, block.GetBlockTime());
    EXPECT_EQ(block.GetHash(), HashAt(4));
    EXPECT_FALSE(m_chain->findBlock(uint256::ONE, interfaces::FoundBlock().height(height)));

    // The next block of a block on the chain, and none after the tip.
    bool reorg = true;
    ASSERT_TRUE(m_chain->findNextBlock(HashAt(2), 2, interfaces::FoundBlock().hash(hash), &reorg));
    EXPECT_EQ(hash, HashAt(3));
    EXPECT_FALSE(reorg);
    EXPECT_FALSE(m_chain->findNextBlock(HashAt(5), 5, {}, &reorg));
    EXPECT_FALSE(reorg);

    ASSERT_TRUE(m_chain->findAncestorByHeight(HashAt(5), 1, interfaces::FoundBlock().hash(hash)));
    EXPECT_EQ(hash, HashAt(1));
    EXPECT_TRUE(m_chain->findAncestorByHash(HashAt(5), HashAt(2), {}));
    EXPECT_FALSE(m_chain->findAncestorByHash(HashAt(2), HashAt(5), {}));

    // A locator of the tip forks at the tip.
    EXPECT_EQ(m_chain->findLocatorFork(m_chain->getTipLocator()), 5);
}

TEST_F(ChainFacadeTest, ForksAreSeenFromTheActiveChain)
{
    m_fixture->MineBlocks(3);
    CBlockIndex* fork_point = WITH_LOCK(cs_main, return ::ChainActive()[1]);
    const uint256 old_tip = HashAt(3);

    // A side branch of one block from height 1 does not displace the tip.
    test::ChainFixture::BlockContents contents;
    contents.time_offset = 61; // not the block already at height 2
    const CBlock side = m_fixture->MakeBlock(contents, fork_point);
    ASSERT_TRUE(m_fixture->Submit(side).IsValid());
    ASSERT_EQ(m_chain->getHeight(), 3);

    EXPECT_EQ(m_chain->getBlockHeight(side.GetHash()), std::nullopt) << "a side block is not on the chain";
    uint256 ancestor;
    int height1 = -1;
    int height2 = -1;
    EXPECT_TRUE(m_chain->findCommonAncestor(old_tip, side.GetHash(), interfaces::FoundBlock().hash(ancestor),
                                            interfaces::FoundBlock().height(height1),
                                            interfaces::FoundBlock().height(height2)));
    EXPECT_EQ(ancestor, fork_point->GetBlockHash());
    EXPECT_EQ(height1, 3);
    EXPECT_EQ(height2, 2);

    // A block that left the chain reports the reorganisation and no next block.
    bool reorg = false;
    EXPECT_FALSE(m_chain->findNextBlock(side.GetHash(), 2, {}, &reorg));
    EXPECT_TRUE(reorg);

    // Every output is filled, also when another block is unknown.
    height1 = -1;
    EXPECT_FALSE(m_chain->findCommonAncestor(old_tip, uint256::ONE, {}, interfaces::FoundBlock().height(height1), {}));
    EXPECT_EQ(height1, 3);
}

TEST_F(ChainFacadeTest, WithoutAPoolThePoolQueriesAnswerNeutrally)
{
    ASSERT_EQ(m_node.mempool, nullptr);
    size_t ancestors = 7;
    size_t descendants = 7;
    m_chain->getTransactionAncestry(uint256::ONE, ancestors, descendants);
    EXPECT_EQ(ancestors, 0u);
    EXPECT_EQ(descendants, 0u);
    EXPECT_FALSE(m_chain->hasDescendantsInMempool(uint256::ONE));
    EXPECT_EQ(m_chain->mempoolMinFee(), CFeeRate());
    gArgs.ForceSetArg("-mempoolreplacement", "1");
    EXPECT_FALSE(m_chain->mempoolAcceptsReplacements());

    // Nothing to broadcast into: refused with a reason, not thrown.
    std::string error;
    EXPECT_FALSE(m_chain->broadcastTransaction(MakeTransactionRef(CMutableTransaction()), 0, true, error));
    EXPECT_EQ(error, "AcceptToMemoryPool failed");
}

//! The facade over a node with a memory pool: the fixture's, borrowed.
class ChainFacadePoolTest : public ChainFacadeTest
{
protected:
    void SetUp() override
    {
        ChainFacadeTest::SetUp();
        m_node.mempool.reset(&m_fixture->Mempool());
        m_fixture->MineBlocks(COINBASE_MATURITY + 1);
        m_outputs = m_fixture->FanOut(2, COIN);
    }
    void TearDown() override
    {
        static_cast<void>(m_node.mempool.release());
        ChainFacadeTest::TearDown();
    }

    //! Spends `input` to the fixture's key, paying `fee`.
    CTransactionRef Pay(const test::SpendableOutput& input, CAmount fee)
    {
        return m_fixture->Spend({input}, {CTxOut(input.txout.nValue - fee, m_fixture->Script())});
    }
    bool InPool(const CTransactionRef& tx) { return m_fixture->Mempool().exists(GenTxid(false, tx->GetHash())); }

    std::vector<test::SpendableOutput> m_outputs;
};

TEST_F(ChainFacadePoolTest, FindCoinsSeesThePoolOverTheChain)
{
    const CTransactionRef in_pool = Pay(m_outputs[0], 10000);
    std::string error;
    ASSERT_TRUE(m_chain->broadcastTransaction(in_pool, 0, false, error)) << error;

    const COutPoint chain_coin = m_outputs[1].outpoint;
    const COutPoint pool_output(in_pool->GetHash(), 0);
    const COutPoint spent_in_pool = m_outputs[0].outpoint;
    const COutPoint unknown(uint256::ONE, 0);
    std::map<COutPoint, Coin> coins;
    for (const COutPoint& outpoint : {chain_coin, pool_output, spent_in_pool, unknown}) {
        Coin stale;
        stale.out = CTxOut(1, CScript() << OP_TRUE); // what the caller held must not survive
        coins.emplace(outpoint, stale);
    }
    m_chain->findCoins(coins);

    EXPECT_EQ(coins[chain_coin].out, m_outputs[1].txout);
    EXPECT_GT(coins[chain_coin].nHeight, 0u);
    EXPECT_EQ(coins[pool_output].out, in_pool->vout[0]);
    EXPECT_EQ(static_cast<int32_t>(coins[pool_output].nHeight), MEMPOOL_HEIGHT);
    // A chain coin that a pool transaction spends is still found, so that
    // the pool transaction can be signed again.
    EXPECT_EQ(coins[spent_in_pool].out, m_outputs[0].txout);
    EXPECT_TRUE(coins[unknown].IsSpent());
    EXPECT_EQ(coins.size(), 4u);
}

TEST_F(ChainFacadePoolTest, BroadcastTransactionAdmitsRefusesAndRelays)
{
    const CAmount fee = 10000;
    const CTransactionRef tx = Pay(m_outputs[0], fee);
    std::string error;

    // A fee above the limit: refused with the user's text, the pool unchanged.
    EXPECT_FALSE(m_chain->broadcastTransaction(tx, fee - 1, true, error));
    EXPECT_EQ(error, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    EXPECT_FALSE(InPool(tx));

    // At the limit: admitted, and with relay marked for announcing.
    error.clear();
    ASSERT_TRUE(m_chain->broadcastTransaction(tx, fee, true, error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(InPool(tx));
    EXPECT_EQ(m_fixture->Mempool().GetUnbroadcastTxs().count(tx->GetHash()), 1u);
    // Again: it is in the pool already, which counts as success.
    EXPECT_TRUE(m_chain->broadcastTransaction(tx, 0, true, error)) << error;

    // Without relay the transaction is admitted but not marked.
    const CTransactionRef quiet = Pay(m_outputs[1], fee);
    ASSERT_TRUE(m_chain->broadcastTransaction(quiet, 0, false, error)) << error;
    EXPECT_TRUE(InPool(quiet));
    EXPECT_EQ(m_fixture->Mempool().GetUnbroadcastTxs().count(quiet->GetHash()), 0u);

    // A double spend of a pool input: the admission's own reason.
    const CTransactionRef conflict = Pay(m_outputs[0], 2 * fee);
    EXPECT_FALSE(m_chain->broadcastTransaction(conflict, 0, true, error));
    EXPECT_EQ(error, "txn-mempool-conflict");

    // Unknown inputs.
    test::SpendableOutput missing = m_outputs[0];
    missing.outpoint = COutPoint(uint256::ONE, 0);
    error.clear();
    EXPECT_FALSE(m_chain->broadcastTransaction(Pay(missing, fee), 0, true, error));
    EXPECT_EQ(error, "bad-txns-inputs-missingorspent");

    // Once mined, its outputs are coins of the chain: already confirmed.
    m_fixture->Mine({tx, quiet});
    error.clear();
    EXPECT_FALSE(m_chain->broadcastTransaction(tx, 0, true, error));
    EXPECT_EQ(error, "Transaction already in block chain");
}

// The pool's replacement policy as the wallet asks it: off by default, on for
// any non-zero value, as the pool itself reads the option.
TEST_F(ChainFacadePoolTest, ReplacementPolicyFollowsTheOption)
{
    EXPECT_FALSE(m_chain->mempoolAcceptsReplacements());
    for (const auto& [value, accepts] : {std::pair{"0", false}, {"1", true}, {"2", true}}) {
        SCOPED_TRACE(value);
        gArgs.ForceSetArg("-mempoolreplacement", value);
        EXPECT_EQ(m_chain->mempoolAcceptsReplacements(), accepts);
    }
}

//! Records what the chain facade delivers, in order.
class RecordingClient : public interfaces::Chain::Notifications
{
public:
    void blockConnected(const CBlock& block, int height) override { Add("connected", block.GetHash(), height); }
    void blockDisconnected(const CBlock& block, int height) override
    {
        Add("disconnected", block.GetHash(), height);
    }
    void updatedBlockTip() override { Add("tip", uint256(), -1); }

    struct Event {
        std::string kind;
        uint256 hash;
        int height;
        bool operator==(const Event& other) const
        {
            return kind == other.kind && hash == other.hash && height == other.height;
        }
    };
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void Add(std::string kind, const uint256& hash, int height)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({std::move(kind), hash, height});
    }
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

TEST_F(ChainFacadeTest, NotificationsReachTheClientUntilItsHandlerGoes)
{
    auto client = std::make_shared<RecordingClient>();
    std::unique_ptr<interfaces::Handler> handler = m_chain->handleNotifications(client);

    const auto block = m_fixture->Mine();
    m_fixture->SyncEvents();
    using Event = RecordingClient::Event;
    const std::vector<Event> expected{{"connected", block->GetHash(), 1}, {"tip", uint256(), -1}};
    EXPECT_EQ(client->Events(), expected);

    // A wait for an old tip returns once the client has seen the new one.
    m_chain->waitForNotificationsIfTipChanged(block->hashPrevBlock);
    EXPECT_EQ(client->Events().size(), 2u);

    handler.reset();
    m_fixture->Mine();
    m_fixture->SyncEvents();
    EXPECT_EQ(client->Events(), expected) << "events after the handler went";
}

//! RPC commands registered through the chain facade and run through the
//! node facade, as the wallets register theirs.
class RpcForwardingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_chain = interfaces::MakeChain(m_node);
        m_node_facade = interfaces::MakeNode(&m_node);
        // A process runs one warm-up; the tests share it.
        if (RPCIsInWarmup(nullptr)) SetRPCWarmupFinished();
    }

    //! A command answering `answer`, or refusing with `refusal` when set.
    static CRPCCommand Command(const std::string& name, const std::string& answer, int refusal = 0)
    {
        return CRPCCommand("test", name,
                           [answer, refusal](const JSONRPCRequest& request, UniValue& result, bool) {
                               if (refusal) throw JSONRPCError(refusal, "refused by " + answer);
                               result = answer + ":" + request.URI;
                               return true;
                           },
                           {}, 0);
    }

    std::string Run(const std::string& name, const std::string& uri = "/")
    {
        return m_node_facade->executeRpc(name, UniValue(UniValue::VARR), uri).get_str();
    }
    int ErrorOf(const std::string& name)
    {
        try {
            m_node_facade->executeRpc(name, UniValue(UniValue::VARR), "/");
        } catch (const UniValue& error) {
            return find_value(error, "code").get_int();
        }
        return 0;
    }

    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<interfaces::Node> m_node_facade;
};

TEST_F(RpcForwardingTest, CommandLivesAsLongAsItsHandler)
{
    const CRPCCommand command = Command("facadetest_echo", "echo");
    auto handler = m_chain->handleRpc(command);
    EXPECT_EQ(Run("facadetest_echo", "/wallet/w1"), "echo:/wallet/w1");
    const auto listed = m_node_facade->listRpcCommands();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "facadetest_echo"), listed.end());

    handler->disconnect();
    EXPECT_EQ(ErrorOf("facadetest_echo"), RPC_METHOD_NOT_FOUND);
    handler.reset(); // a second disconnect does nothing
}

TEST_F(RpcForwardingTest, UnknownWalletFallsThroughToTheNextHandler)
{
    const CRPCCommand first = Command("facadetest_dup", "first", RPC_WALLET_NOT_FOUND);
    const CRPCCommand second = Command("facadetest_dup", "second");
    auto first_handler = m_chain->handleRpc(first);
    auto second_handler = m_chain->handleRpc(second);
    EXPECT_EQ(Run("facadetest_dup"), "second:/");

    // The last handler's refusal reaches the caller, as does any other
    // refusal of an earlier one.
    second_handler.reset();
    EXPECT_EQ(ErrorOf("facadetest_dup"), RPC_WALLET_NOT_FOUND);

    const CRPCCommand other = Command("facadetest_other", "other", RPC_INVALID_PARAMETER);
    const CRPCCommand fallback = Command("facadetest_other", "fallback");
    auto other_handler = m_chain->handleRpc(other);
    auto fallback_handler = m_chain->handleRpc(fallback);
    EXPECT_EQ(ErrorOf("facadetest_other"), RPC_INVALID_PARAMETER);
}

} // namespace
