// Serving peers: "getdata" in slices, transactions by age and announcement
// and by the form each request type asks for (the extension-block part only
// to peers that take it), blocks in every form and their limits, block
// transactions, and what a damaged block store answers.
#include <test/peers/peers_test_util.h>

#include <blockencodings.h>
#include <chain.h>
#include <consensus/consensus.h>
#include <node/blockstorage.h>
#include <test/util/zode_txs.h>
#include <txmempool.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace peers_test {
namespace {

class ServingTest : public PeersFixture
{
protected:
    static const CBlockIndex* Tip() { return WITH_LOCK(cs_main, return ::ChainActive().Tip()); }
    static const CBlockIndex* AtHeight(int h) { return WITH_LOCK(cs_main, return ::ChainActive()[h]); }

    void AddToPool(const CTransactionRef& tx, int64_t age)
    {
        CTxMemPool& pool = Chain().Mempool();
        LOCK2(cs_main, pool.cs);
        pool.addUnchecked(CTxMemPoolEntry(tx, 10000, GetTime() - age, 1, false, 4, LockPoints{}));
    }

    std::vector<CTransactionRef> FreshTxs(int count)
    {
        std::vector<CTransactionRef> txs;
        for (const test::SpendableOutput& coin : Chain().FanOut(count, 10 * COIN)) {
            txs.push_back(Chain().Spend({coin}, {CTxOut(coin.txout.nValue - 10000, Chain().Script())}));
        }
        return txs;
    }

    /** A peer that completed the handshake, with `services`. */
    CNode* Peer(ServiceFlags services = FULL_PEER_SERVICES, NetPermissionFlags permissions = PF_NONE,
                ServiceFlags local = NODE_SERVICES)
    {
        CNode* peer = AddPeer(ConnectionType::INBOUND, permissions, CAddress(), local);
        Handshake(peer, services);
        return peer;
    }

    void GetData(CNode* peer, const std::vector<CInv>& invs) { Receive(peer, NetMsgType::GETDATA, Payload(0, invs)); }

    /** The messages of the given types, in order. */
    static std::vector<SentMsg> OfTypes(const std::vector<SentMsg>& sent, const std::set<std::string>& types)
    {
        std::vector<SentMsg> out;
        for (const SentMsg& m : sent) {
            if (types.count(m.type)) out.push_back(m);
        }
        return out;
    }

    /** Overwrites the stored block's message start and first header bytes:
     *  the index still says the data is there, but neither read works. */
    static void DamageStoredBlock(const CBlockIndex* pindex)
    {
        const FlatFilePos pos = WITH_LOCK(cs_main, return pindex->GetBlockPos());
        FILE* file = OpenBlockFile(pos, /*fReadOnly=*/false);
        ASSERT_NE(file, nullptr);
        // The record is the message start, the size, then the block.
        ASSERT_EQ(std::fseek(file, pos.nPos - 8, SEEK_SET), 0);
        const std::vector<uint8_t> junk(16, 0xee);
        ASSERT_EQ(std::fwrite(junk.data(), 1, junk.size(), file), junk.size());
        std::fclose(file);
    }
};

template <typename T>
std::vector<uint8_t> Ser(const T& obj, int flags)
{
    return Payload(flags, obj);
}

// A backlog of three transactions, a block and two more transactions: the
// first call answers the three and the block, the next the other two; a
// full send buffer stops everything and keeps the backlog.
TEST_F(ServingTest, GetDataSlices)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    const std::vector<CTransactionRef> txs = FreshTxs(5);
    for (const auto& tx : txs) AddToPool(tx, 200);
    CNode* peer = Peer();
    const CBlockIndex* tip = Tip();
    std::vector<CInv> invs;
    for (int i = 0; i < 3; i++) invs.emplace_back(MSG_WTX, txs[i]->GetWitnessHash());
    invs.emplace_back(MSG_ZODE_BLOCK, tip->GetBlockHash());
    for (int i = 3; i < 5; i++) invs.emplace_back(MSG_WTX, txs[i]->GetWitnessHash());

    {
        CNetMessage msg(CDataStream(Payload(0, invs), SER_NETWORK, PROTOCOL_VERSION));
        msg.m_command = NetMsgType::GETDATA;
        msg.m_message_size = msg.m_recv.size();
        msg.m_raw_message_size = msg.m_message_size + CMessageHeader::HEADER_SIZE;
        LOCK(peer->cs_vProcessMsg);
        peer->nProcessQueueSize += msg.m_memory_usage;
        peer->vProcessMsg.push_back(std::move(msg));
    }
    // Transactions in a run, then one block; the rest waits and the loop
    // reports more work.
    EXPECT_TRUE(ProcessOnce(peer));
    EXPECT_EQ(SentTypes(peer), (std::vector<std::string>{"tx", "tx", "tx", "block"}));

    // A full send buffer: nothing is answered and nothing dropped, and no
    // new message is read while the backlog stands.
    peer->fPauseSend = true;
    EXPECT_TRUE(ProcessOnce(peer));
    EXPECT_TRUE(Sent(peer).empty());
    peer->fPauseSend = false;
    EXPECT_FALSE(ProcessOnce(peer));
    EXPECT_EQ(SentTypes(peer), (std::vector<std::string>{"tx", "tx"}));
}

// With the send buffer full and no backlog, messages wait unread.
TEST_F(ServingTest, FullSendBufferLeavesMessagesQueued)
{
    CNode* peer = Peer();
    peer->fPauseSend = true;
    {
        LOCK(peer->cs_vProcessMsg);
        CNetMessage msg(CDataStream(Payload(0, uint64_t{5}), SER_NETWORK, PROTOCOL_VERSION));
        msg.m_command = NetMsgType::PING;
        msg.m_message_size = 8;
        msg.m_raw_message_size = 32;
        peer->nProcessQueueSize += msg.m_memory_usage;
        peer->vProcessMsg.push_back(std::move(msg));
    }
    EXPECT_FALSE(ProcessOnce(peer));
    EXPECT_EQ(WITH_LOCK(peer->cs_vProcessMsg, return peer->vProcessMsg.size()), 1u);
    peer->fPauseSend = false;
    EXPECT_FALSE(ProcessOnce(peer));
    EXPECT_EQ(SentTypes(peer), std::vector<std::string>{"pong"});
}

TEST_F(ServingTest, UnknownTypeIsDroppedAndOversizedRequestCostsPoints)
{
    CNode* peer = Peer();
    GetData(peer, {CInv(MSG_BLOCK | MSG_ZODE_FLAG, Tip()->GetBlockHash()), CInv(MSG_BLOCK, Tip()->GetBlockHash())});
    EXPECT_EQ(SentTypes(peer), std::vector<std::string>{"block"});

    GetData(peer, std::vector<CInv>(50001, CInv(MSG_TX, uint256::ONE)));
    EXPECT_EQ(Score(peer), 20);
    EXPECT_TRUE(Sent(peer).empty());
    GetData(peer, std::vector<CInv>(50000, CInv(MSG_TX, uint256::ONE)));
    EXPECT_EQ(Score(peer), 20);
    const std::vector<SentMsg> sent = Sent(peer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "notfound");
}

// A young transaction is served only to a peer it was announced to; after
// two minutes in the pool, to anyone.
TEST_F(ServingTest, TransactionsByAgeAndAnnouncement)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    const std::vector<CTransactionRef> txs = FreshTxs(3);
    CNode* peer = Peer();
    // The handshake's trickle drew the next one; be past it.
    SetTime(GetTime() + 600);
    AddToPool(txs[0], 60);
    AddToPool(txs[1], 121);
    AddToPool(txs[2], 60);
    {
        LOCK(cs_main);
        RelayTransaction(txs[2]->GetHash(), txs[2]->GetWitnessHash(), Connman());
    }
    SendStep(peer);
    ASSERT_EQ(OfTypes(Sent(peer), {"inv"}).size(), 1u);

    GetData(peer, {CInv(MSG_WTX, txs[0]->GetWitnessHash()), CInv(MSG_WTX, txs[1]->GetWitnessHash()),
                   CInv(MSG_WTX, txs[2]->GetWitnessHash())});
    const std::vector<SentMsg> sent = Sent(peer);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, "tx");
    EXPECT_EQ(sent[0].payload, Ser(*txs[1], SERIALIZE_NO_ZODE));
    EXPECT_EQ(sent[1].type, "tx");
    EXPECT_EQ(sent[1].payload, Ser(*txs[2], SERIALIZE_NO_ZODE));
    ASSERT_EQ(sent[2].type, "notfound");
    std::vector<CInv> notfound;
    CDataStream s = sent[2].Stream();
    s >> notfound;
    ASSERT_EQ(notfound.size(), 1u);
    EXPECT_EQ(notfound[0].hash, txs[0]->GetWitnessHash());
}

// Blocks far below the best header count as historical; over the upload
// target only peers allowed to download get them.
TEST_F(ServingTest, HistoricalBlocksOverTheUploadTarget)
{
    // Block 2 lies exactly 604800 s before block 3, block 1 one second more.
    test::ChainFixture::BlockContents contents;
    Chain().Mine();
    contents.time_offset = 7 * 24 * 60 * 60;
    Chain().Mine(contents);
    const uint256 old_block = AtHeight(1)->GetBlockHash();
    const uint256 edge_block = AtHeight(2)->GetBlockHash();
    ASSERT_EQ(Tip()->GetBlockTime() - AtHeight(2)->GetBlockTime(), 7 * 24 * 60 * 60);
    // A day's cycle starting now with a target of one byte: no room is left
    // for old blocks.
    Connman().SetMaxOutboundTimeframe(24 * 60 * 60);
    Connman().SetMaxOutboundTarget(1);

    CNode* peer = Peer();
    GetData(peer, {CInv(MSG_BLOCK, edge_block)});
    EXPECT_EQ(SentTypes(peer), std::vector<std::string>{"block"});
    EXPECT_FALSE(peer->fDisconnect);

    LogCapture log;
    GetData(peer, {CInv(MSG_BLOCK, old_block)});
    EXPECT_TRUE(Sent(peer).empty());
    EXPECT_TRUE(peer->fDisconnect);
    EXPECT_TRUE(LogHas(log, "historical block serving limit reached, disconnect peer="));

    CNode* downloader = Peer(FULL_PEER_SERVICES, PF_DOWNLOAD);
    GetData(downloader, {CInv(MSG_BLOCK, old_block)});
    EXPECT_EQ(SentTypes(downloader), std::vector<std::string>{"block"});
}

// A node that offers only recent blocks keeps to 288 of them (and two spare).
TEST_F(ServingTest, LimitedNodeServesRecentBlocksOnly)
{
    Chain().MineBlocks(292);
    const int tip = Tip()->nHeight;
    const ServiceFlags limited = ServiceFlags(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_ZODE);
    struct Case {
        int depth;
        NetPermissionFlags permissions;
        bool served;
    };
    for (const Case& c : {Case{290, PF_NONE, true}, Case{291, PF_NONE, false}, Case{291, PF_NOBAN, true}}) {
        SCOPED_TRACE(c.depth);
        CNode* peer = Peer(FULL_PEER_SERVICES, c.permissions, limited);
        GetData(peer, {CInv(MSG_BLOCK, AtHeight(tip - c.depth)->GetBlockHash())});
        EXPECT_EQ(SentTypes(peer).size(), c.served ? 1u : 0u);
        EXPECT_EQ(peer->fDisconnect.load(), !c.served);
    }
}

TEST_F(ServingTest, CompactBlocksNearTheTipOnly)
{
    Chain().MineBlocks(7);
    const int tip = Tip()->nHeight;
    CNode* peer = Peer();
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));
    for (const int depth : {0, 5, 6}) {
        SCOPED_TRACE(depth);
        GetData(peer, {CInv(MSG_CMPCT_BLOCK, AtHeight(tip - depth)->GetBlockHash())});
        EXPECT_EQ(SentTypes(peer), std::vector<std::string>{depth <= 5 ? "cmpctblock" : "block"});
    }
}

TEST_F(ServingTest, GetBlocksContinuesWithTheTip)
{
    Chain().MineBlocks(3);
    CNode* peer = Peer();
    const uint256 genesis = Params().GenesisBlock().GetHash();
    Receive(peer, NetMsgType::GETBLOCKS, Payload(0, CBlockLocator({genesis}), AtHeight(2)->GetBlockHash()));
    SendStep(peer);
    const std::vector<SentMsg> invs = OfTypes(Sent(peer), {"inv"});
    ASSERT_EQ(invs.size(), 1u);
    std::vector<CInv> announced;
    CDataStream s = invs[0].Stream();
    s >> announced;
    // Up to the stop hash, which is not included.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].hash, AtHeight(1)->GetBlockHash());
}

// "getblocktxn" is answered from the newest block at once, from disk for a
// block up to 10 deep, and with the whole block (through "getdata") deeper.
TEST_F(ServingTest, BlockTransactions)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    const std::vector<CTransactionRef> txs = FreshTxs(2);
    Chain().Mine(txs);
    Chain().MineBlocks(11);
    CNode* peer = Peer();
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));
    const int tip = Tip()->nHeight;

    struct Case {
        int depth;
        std::vector<uint16_t> indexes;
        std::string answer;
    };
    for (const Case& c : {Case{0, {0}, "blocktxn"}, Case{10, {0}, "blocktxn"}, Case{11, {1, 2}, "block"}}) {
        SCOPED_TRACE(c.depth);
        BlockTransactionsRequest req;
        req.blockhash = AtHeight(tip - c.depth)->GetBlockHash();
        req.indexes = c.indexes;
        Receive(peer, NetMsgType::GETBLOCKTXN, Payload(0, req));
        const std::vector<SentMsg> sent = Sent(peer);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, c.answer);
        if (c.answer == "blocktxn") {
            BlockTransactions resp;
            CDataStream s = sent[0].Stream();
            s >> resp;
            EXPECT_EQ(resp.blockhash, req.blockhash);
            EXPECT_EQ(resp.txn.size(), c.indexes.size());
        }
    }
    // A position past the block's transactions: 100 points and no answer.
    BlockTransactionsRequest bad;
    bad.blockhash = Tip()->GetBlockHash();
    bad.indexes = {1};  // the tip holds its coinbase only
    Receive(peer, NetMsgType::GETBLOCKTXN, Payload(0, bad));
    EXPECT_TRUE(Sent(peer).empty());
    EXPECT_EQ(Score(peer), 100);
}

// A block the index says is stored but that cannot be read is logged and
// not served, whatever the request; the node goes on serving the rest.
TEST_F(ServingTest, DamagedBlockIsNotServed)
{
    Chain().MineBlocks(3);
    const CBlockIndex* damaged = AtHeight(2);
    DamageStoredBlock(damaged);
    CNode* peer = Peer();
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));

    LogCapture log;
    for (const uint32_t type : {uint32_t{MSG_BLOCK}, uint32_t{MSG_WITNESS_BLOCK}, uint32_t{MSG_ZODE_BLOCK},
                                uint32_t{MSG_CMPCT_BLOCK}}) {
        SCOPED_TRACE(type);
        GetData(peer, {CInv(type, damaged->GetBlockHash())});
        EXPECT_TRUE(Sent(peer).empty());
    }
    BlockTransactionsRequest req;
    req.blockhash = damaged->GetBlockHash();
    req.indexes = {0};
    Receive(peer, NetMsgType::GETBLOCKTXN, Payload(0, req));
    EXPECT_TRUE(Sent(peer).empty());
    EXPECT_EQ(LogCount(log, strprintf("Cannot load block %s from disk", damaged->GetBlockHash().ToString())), 5);
    EXPECT_FALSE(peer->fDisconnect);
    EXPECT_EQ(Score(peer), 0);

    // Everything else is served as before.
    GetData(peer, {CInv(MSG_ZODE_BLOCK, AtHeight(3)->GetBlockHash())});
    EXPECT_EQ(SentTypes(peer), std::vector<std::string>{"block"});
}

// A compact announcement that needs the block from a damaged store becomes
// an "inv".
TEST_F(ServingTest, DamagedBlockIsAnnouncedByInv)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    CNode* peer = Peer();
    Receive(peer, NetMsgType::INV, Payload(0, std::vector<CInv>{CInv(MSG_BLOCK, Tip()->GetBlockHash())}));
    // Compact blocks negotiated, but no high-bandwidth announcements yet:
    // the new block is not pushed while it is validated.
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));
    Chain().Mine();
    SyncEvents();
    const CBlockIndex* block = Tip();

    // A newer block passes the block checks (and so becomes the newest
    // block of the cache) but fails to connect: it spends nothing that
    // exists.
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(uint256::ONE, 0));
    spend.vout.emplace_back(1000, Chain().Script());
    test::ChainFixture::BlockContents contents;
    contents.txs = {MakeTransactionRef(spend)};
    contents.fee = 0;
    EXPECT_FALSE(Chain().Submit(Chain().MakeBlock(contents)).IsValid());
    ASSERT_EQ(Tip(), block);

    DamageStoredBlock(block);
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));
    Sent(peer);
    LogCapture log;
    SendStep(peer);
    const std::vector<SentMsg> sent = OfTypes(Sent(peer), {"inv", "cmpctblock", "headers"});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "inv");
    EXPECT_TRUE(LogHas(log, "announcing by inv"));
}

// After activation: the extension block travels only in the forms that ask
// for it, and the extension part of a transaction only to peers that take
// it (the extension flag of the request alone does not decide).
class ExtensionServingTest : public ServingTest
{
protected:
    void SetUp() override
    {
        ServingTest::SetUp();
        Chain().MineUntilActivation();
        const std::vector<test::SpendableOutput> coins = Chain().SpendableOutputs();
        ASSERT_FALSE(coins.empty());
        zode_test::TransparentCoin coin{coins[0].outpoint, coins[0].txout.nValue, coins[0].txout.scriptPubKey,
                                        Chain().Key()};
        zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x24));
        m_pegin = zode_test::MakePegIn({coin}, COIN, 100000, keys, Chain().Script()).tx;
    }

    CTransactionRef m_pegin;
};

TEST_F(ExtensionServingTest, TransactionFormsByRequestAndPeer)
{
    AddToPool(m_pegin, 200);
    CNode* zode_peer = Peer(FULL_PEER_SERVICES);
    CNode* witness_peer = Peer(ServiceFlags(NODE_NETWORK | NODE_WITNESS));
    struct Case {
        CNode* peer;
        uint32_t type;
        int flags;
    };
    const std::vector<Case> cases{
        {zode_peer, MSG_TX, SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE},
        {zode_peer, MSG_WTX, 0},
        {zode_peer, MSG_WITNESS_TX, 0},
        {zode_peer, MSG_ZODE_TX, 0},
        {witness_peer, MSG_TX, SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE},
        {witness_peer, MSG_WTX, SERIALIZE_NO_ZODE},
        {witness_peer, MSG_ZODE_TX, SERIALIZE_NO_ZODE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(strprintf("%08x to %s", c.type, c.peer == zode_peer ? "zode peer" : "witness peer"));
        const uint256 hash = c.type == MSG_WTX ? m_pegin->GetWitnessHash() : m_pegin->GetHash();
        GetData(c.peer, {CInv(c.type, hash)});
        const std::vector<SentMsg> sent = Sent(c.peer);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, "tx");
        EXPECT_EQ(sent[0].payload, Ser(*m_pegin, c.flags));
    }
    EXPECT_NE(Ser(*m_pegin, 0), Ser(*m_pegin, SERIALIZE_NO_ZODE)) << "the forms differ";
}

TEST_F(ExtensionServingTest, BlockFormsByRequest)
{
    Chain().Mine({m_pegin});
    Chain().Mine();  // the block with the peg-in is no longer the newest
    const CBlockIndex* pindex = AtHeight(Tip()->nHeight - 1);
    std::vector<uint8_t> stored;
    ASSERT_TRUE(ReadRawBlockFromDisk(stored, pindex, Params().MessageStart()));
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, pindex, Params().GetConsensus()));
    ASSERT_FALSE(block.zode_block.IsNull());

    CNode* peer = Peer();
    struct Case {
        uint32_t type;
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases{
        {MSG_ZODE_BLOCK, stored},
        {MSG_WITNESS_BLOCK, Ser(block, SERIALIZE_NO_ZODE)},
        {MSG_BLOCK, Ser(block, SERIALIZE_NO_ZODE | SERIALIZE_TRANSACTION_NO_WITNESS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        GetData(peer, {CInv(c.type, pindex->GetBlockHash())});
        const std::vector<SentMsg> sent = Sent(peer);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, "block");
        EXPECT_EQ(sent[0].payload, c.payload);
    }
    EXPECT_EQ(Ser(block, 0), stored) << "the stored form is the full network form";
    EXPECT_GT(stored.size(), Ser(block, SERIALIZE_NO_ZODE).size() + 1) << "with the extension block";
}

}  // namespace
}  // namespace peers_test
