// Blocks between peers: header synchronisation and direct fetching, the
// download window with its stall and time-out rules, overdue blocks asked
// of every peer that has them, compact blocks in both
// directions, announcements, and serving blocks and block transactions
// (also from a damaged block store).
#include <test/peers/peers_test_util.h>

#include <blockencodings.h>
#include <chain.h>
#include <consensus/consensus.h>
#include <mw/models/block/Block.h>
#include <node/blockstorage.h>
#include <test/util/zode_txs.h>
#include <txdb.h>
#include <txmempool.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

namespace peers_test {
namespace {

class BlocksTest : public PeersFixture
{
protected:
    /** The block index entry of the tip's header. */
    static CBlockHeader TipHeader() { return WITH_LOCK(cs_main, return ::ChainActive().Tip()->GetBlockHeader()); }
    static int TipHeight() { return WITH_LOCK(cs_main, return ::ChainActive().Height()); }
    static uint256 TipHash() { return WITH_LOCK(cs_main, return ::ChainActive().Tip()->GetBlockHash()); }

    /** The inventory of each "getdata" sent. */
    static std::vector<CInv> GetDataOf(const std::vector<SentMsg>& sent)
    {
        std::vector<CInv> all;
        for (const SentMsg& m : sent) {
            if (m.type != "getdata") continue;
            std::vector<CInv> invs;
            CDataStream s = m.Stream();
            s >> invs;
            all.insert(all.end(), invs.begin(), invs.end());
        }
        return all;
    }

    /** The messages of the given types, in order. */
    static std::vector<SentMsg> OfTypes(const std::vector<SentMsg>& sent, const std::set<std::string>& types)
    {
        std::vector<SentMsg> out;
        for (const SentMsg& m : sent) {
            if (types.count(m.type)) out.push_back(m);
        }
        return out;
    }

    /** Blocks in flight from the peer. */
    static size_t InFlight(const CNode* peer)
    {
        CNodeStateStats stats;
        EXPECT_TRUE(GetNodeStateStats(peer->GetId(), stats));
        return stats.vHeightInFlight.size();
    }

    static const SentMsg* Find(const std::vector<SentMsg>& sent, const std::string& type)
    {
        for (const SentMsg& m : sent) {
            if (m.type == type) return &m;
        }
        return nullptr;
    }

    /** An outbound peer that completed the handshake and told us it has
     *  our tip. */
    CNode* SyncedPeer(ConnectionType type = ConnectionType::OUTBOUND_FULL_RELAY, ServiceFlags services = FULL_PEER_SERVICES)
    {
        CNode* peer = AddPeer(type);
        Handshake(peer, services);
        Receive(peer, NetMsgType::INV, Payload(0, std::vector<CInv>{CInv(MSG_BLOCK, TipHash())}));
        Sent(peer);
        return peer;
    }

    /** A new peer that has `block` announces it: it is asked for the block
     *  at once, and the block, delivered, becomes the tip. */
    void FetchFromHolder(const CBlock& block)
    {
        CNode* holder = SyncedPeer();
        Receive(holder, NetMsgType::HEADERS, HeadersPayload({block}));
        SendStep(holder);
        const std::vector<CInv> getdata = GetDataOf(Sent(holder));
        ASSERT_EQ(getdata.size(), 1u);
        EXPECT_EQ(getdata[0].hash, block.GetHash());
        Receive(holder, NetMsgType::BLOCK, Payload(0, block));
        EXPECT_EQ(TipHash(), block.GetHash());
    }

    /** Adds a transaction to the pool, entered `age` seconds ago. */
    void AddToPool(const CTransactionRef& tx, int64_t age = 0)
    {
        CTxMemPool& pool = Chain().Mempool();
        LOCK2(cs_main, pool.cs);
        pool.addUnchecked(CTxMemPoolEntry(tx, 1000, GetTime() - age, 1, false, 4, LockPoints{}));
    }

    /** Fresh transactions spending mature coins of the chain. */
    std::vector<CTransactionRef> FreshTxs(int count)
    {
        std::vector<CTransactionRef> txs;
        for (const test::SpendableOutput& coin : Chain().FanOut(count, 10 * COIN)) {
            txs.push_back(Chain().Spend({coin}, {CTxOut(coin.txout.nValue - 1000, Chain().Script())}));
        }
        return txs;
    }
};

// The type of a direct fetch: the extension block and witnesses from a peer
// that serves both, witnesses from a witness peer, and nothing from a peer
// that cannot give us the witnesses our blocks need.
TEST_F(BlocksTest, DirectFetchAsksForWhatThePeerServes)
{
    struct Case {
        const char* name;
        ServiceFlags services;
        uint32_t type;  // 0: no request
    };
    const std::vector<Case> cases{
        {"extension block", FULL_PEER_SERVICES, MSG_ZODE_BLOCK},
        {"witness", ServiceFlags(NODE_NETWORK | NODE_WITNESS), MSG_WITNESS_BLOCK},
        {"extension block without witness", ServiceFlags(NODE_NETWORK | NODE_ZODE), 0},
        {"neither", NODE_NETWORK, 0},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNode* peer = AddPeer(ConnectionType::MANUAL);
        Handshake(peer, c.services);
        const CBlock block = NextBlock(TipHeader(), TipHeight() + 1, {}, ++tag);
        Receive(peer, NetMsgType::HEADERS, HeadersPayload({block}));
        const std::vector<CInv> getdata = GetDataOf(Sent(peer));
        if (c.type == 0) {
            EXPECT_TRUE(getdata.empty());
        } else {
            ASSERT_EQ(getdata.size(), 1u);
            EXPECT_EQ(getdata[0].type, c.type);
            EXPECT_EQ(getdata[0].hash, block.GetHash());
        }
    }
}

TEST_F(BlocksTest, DirectlyFetchedBlockIsConnected)
{
    CNode* peer = SyncedPeer();
    const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({block}));
    ASSERT_EQ(GetDataOf(Sent(peer)).size(), 1u);
    CNodeStateStats stats;
    ASSERT_TRUE(GetNodeStateStats(peer->GetId(), stats));
    EXPECT_EQ(stats.vHeightInFlight, std::vector<int>{TipHeight() + 1});

    Receive(peer, NetMsgType::BLOCK, Payload(0, block));
    EXPECT_EQ(TipHash(), block.GetHash());
    EXPECT_EQ(peer->nLastBlockTime, GetTime());
    stats = CNodeStateStats{};
    ASSERT_TRUE(GetNodeStateStats(peer->GetId(), stats));
    EXPECT_TRUE(stats.vHeightInFlight.empty());
}

// Outside the initial download each step of chain activation that moves
// the tip ends in a synced write of the block files and index before the
// tip is shown. A peer's blocks queued one behind the other are connected
// together, in one step sharing one write; the run ends at a message that
// is not a block, when the peer leaves (the blocks it delivered are
// connected all the same), or once its first block has waited the
// deferral. Each pass is the message handler's: the peer's next message,
// its send step, the end of the pass.
TEST_F(BlocksTest, BlocksQueuedTogetherShareOneSyncedWrite)
{
    struct Case {
        const char* name;
        std::string queued;  // 'B': the next block, 'P': a ping
        std::chrono::microseconds deferral;
        int passes;
        bool leaves;  // the peer goes after the passes
        int synced_writes;
        int connected;
    };
    constexpr std::chrono::microseconds LONG{std::chrono::hours{1}};
    const std::vector<Case> cases{
        {"four blocks queued together", "BBBB", LONG, 4, false, 1, 4},
        {"a ping between them", "BBPBB", LONG, 5, false, 2, 4},
        {"each block waited the deferral", "BBBB", std::chrono::microseconds{0}, 4, false, 4, 4},
        {"the peer left with blocks queued", "BBBB", LONG, 2, true, 1, 2},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peerman().TEST_SetConnectDeferral(c.deferral);
        CNode* peer = SyncedPeer(ConnectionType::MANUAL);
        const std::vector<CBlock> blocks = NextBlocks(TipHeader(), TipHeight(), 4, ++tag);
        Receive(peer, NetMsgType::HEADERS, HeadersPayload(blocks));
        ASSERT_EQ(GetDataOf(Sent(peer)).size(), blocks.size());

        int synced_writes = 0;
        pblocktree->TEST_SetWriteObserver(
            [&](const leveldb::WriteBatch&, bool fSync) { synced_writes += fSync ? 1 : 0; });
        size_t next = 0;
        for (const char type : c.queued) {
            if (type == 'B') {
                Queue(peer, NetMsgType::BLOCK, Payload(0, blocks[next++]));
            } else {
                Queue(peer, NetMsgType::PING, Payload(0, uint64_t{7}));
            }
        }
        for (int pass = 0; pass < c.passes; pass++) {
            ProcessOnce(peer);
            SendStep(peer);
            Peerman().FinishPass();
        }
        if (c.leaves) {
            peer->fDisconnect = true;
            Peerman().FinishPass();
        }
        pblocktree->TEST_SetWriteObserver(nullptr);
        EXPECT_EQ(synced_writes, c.synced_writes);
        EXPECT_EQ(TipHash(), blocks[c.connected - 1].GetHash());
        peer->fDisconnect = true;
    }
}

// One block on our tip, from a peer that negotiated our compact-block
// version, while nothing else downloads: asked as a compact block.
TEST_F(BlocksTest, SingleBlockOnTheTipIsAskedCompact)
{
    CNode* peer = SyncedPeer();
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));
    const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({block}));
    const std::vector<CInv> getdata = GetDataOf(Sent(peer));
    ASSERT_EQ(getdata.size(), 1u);
    EXPECT_EQ(getdata[0].type, MSG_CMPCT_BLOCK);
}

TEST_F(BlocksTest, HeaderMisbehaviour)
{
    LogCapture log;
    CNode* peer = SyncedPeer(ConnectionType::INBOUND);

    // Too many headers: the count alone is read.
    std::vector<uint8_t> too_many;
    CVectorWriter(SER_NETWORK, PROTOCOL_VERSION, too_many, 0) << uint8_t{0xfd} << uint16_t{2001};
    Receive(peer, NetMsgType::HEADERS, too_many);
    EXPECT_EQ(Score(peer), 20);
    EXPECT_TRUE(LogHas(log, "headers message size = 2001"));

    // Headers that do not follow each other.
    const std::vector<CBlock> chain = NextBlocks(TipHeader(), TipHeight(), 3);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({chain[0], chain[2]}));
    EXPECT_EQ(Score(peer), 40);
    EXPECT_TRUE(LogHas(log, "non-continuous headers sequence"));
}

// Short runs whose first header does not connect are announcements of a
// chain we lack the start of: each is answered with "getheaders", and every
// tenth costs 20 points. A longer run goes to validation.
TEST_F(BlocksTest, UnconnectingHeaders)
{
    CNode* peer = SyncedPeer(ConnectionType::INBOUND);
    const std::vector<CBlock> chain = NextBlocks(TipHeader(), TipHeight(), 9);
    const std::vector<CBlock> unconnecting(chain.begin() + 1, chain.begin() + 8);  // 7, first parent unknown

    for (int i = 1; i <= 10; i++) {
        Receive(peer, NetMsgType::HEADERS, HeadersPayload(unconnecting));
        EXPECT_NE(Find(Sent(peer), "getheaders"), nullptr) << i;
        EXPECT_EQ(Score(peer), i < 10 ? 0 : 20) << i;
    }

    // Eight: validation refuses the missing parent, for 10 points.
    const std::vector<CBlock> eight(chain.begin() + 1, chain.begin() + 9);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload(eight));
    EXPECT_EQ(Score(peer), 30);
    EXPECT_EQ(Find(Sent(peer), "getheaders"), nullptr);

    // A connecting run resets the count: the next nine unconnecting runs
    // cost nothing.
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({chain[0]}));
    Sent(peer);
    for (int i = 0; i < 9; i++) Receive(peer, NetMsgType::HEADERS, HeadersPayload(unconnecting));
    EXPECT_EQ(Score(peer), 30);
}

// A peer whose headers we refuse as on a branch we reject may leave that
// branch without telling us (a peer does not announce blocks whose headers it
// knows we have): it is asked where its chain is a block interval after the
// refusal, then twice as long after each answer refused again, at most 64
// intervals; the answer ends at the block we reject. An answer we take ends
// the asking.
TEST_F(BlocksTest, APeerOnABranchWeRejectIsAskedAgainLaterEachTime)
{
    CNode* peer = SyncedPeer(ConnectionType::INBOUND);
    const std::vector<CBlock> branch = NextBlocks(TipHeader(), TipHeight(), 2);
    {
        BlockValidationState state;
        const std::vector<CBlockHeader> headers{branch[0].GetBlockHeader(), branch[1].GetBlockHeader()};
        ASSERT_TRUE(Chain().Chainman().ProcessNewBlockHeaders(headers, state, Params()));
        CBlockIndex* first = WITH_LOCK(cs_main, return LookupBlockIndex(branch[0].GetHash()));
        ASSERT_TRUE(InvalidateBlock(state, Params(), first)) << state.ToString();
    }
    // The stop hash of each "getheaders" sent; pings answered, so that the
    // hours that pass keep the peer.
    const auto asked = [&]() {
        std::vector<uint256> stops;
        for (const SentMsg& m : Sent(peer)) {
            CDataStream s = m.Stream();
            if (m.type == "getheaders") {
                CBlockLocator locator;
                uint256 stop;
                s >> locator >> stop;
                stops.push_back(stop);
            } else if (m.type == "ping") {
                uint64_t nonce;
                s >> nonce;
                Receive(peer, NetMsgType::PONG, Payload(0, nonce));
            }
        }
        return stops;
    };

    int64_t now = GetTime();
    SetTime(now);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload(branch));
    EXPECT_EQ(Score(peer), 0);
    SendStep(peer);
    EXPECT_TRUE(asked().empty());

    int64_t wait = 60;
    for (int refusal = 1; refusal <= 9; refusal++) {
        SCOPED_TRACE(refusal);
        SetTime(now + wait - 1);
        SendStep(peer);
        EXPECT_TRUE(asked().empty());
        now += wait;
        SetTime(now);
        SendStep(peer);
        EXPECT_EQ(asked(), std::vector<uint256>{branch[0].GetHash()});
        // Still on the branch.
        Receive(peer, NetMsgType::HEADERS, HeadersPayload({branch[0]}));
        EXPECT_FALSE(peer->fDisconnect);
        wait = std::min<int64_t>(2 * wait, 64 * 60);
    }
    EXPECT_EQ(wait, 64 * 60);

    // Unanswered, the question is asked again, later each time.
    now += wait;
    SetTime(now);
    SendStep(peer);
    EXPECT_EQ(asked().size(), 1u);
    SetTime(now + wait - 1);
    SendStep(peer);
    EXPECT_TRUE(asked().empty());
    now += wait;
    SetTime(now);
    SendStep(peer);
    EXPECT_EQ(asked().size(), 1u);

    // Nothing past our tip: no more questions.
    Receive(peer, NetMsgType::HEADERS, HeadersPayload(std::vector<CBlock>{}));
    SetTime(now + 10 * wait);
    SendStep(peer);
    EXPECT_TRUE(asked().empty());
}

TEST_F(BlocksTest, FullHeadersMessageAsksForMore)
{
    CNode* peer = SyncedPeer(ConnectionType::INBOUND);
    const std::vector<CBlock> chain = NextBlocks(TipHeader(), TipHeight(), 2000 /* the most one message may hold */);
    SetTime(chain.back().nTime - 60 * 60);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload(chain));
    const std::vector<SentMsg> sent = Sent(peer);
    const SentMsg* getheaders = Find(sent, "getheaders");
    ASSERT_NE(getheaders, nullptr);
    CBlockLocator locator;
    uint256 stop;
    CDataStream s = getheaders->Stream();
    s >> locator >> stop;
    ASSERT_FALSE(locator.vHave.empty());
    EXPECT_EQ(locator.vHave.front(), chain.back().GetHash());
    EXPECT_TRUE(stop.IsNull());
}

TEST_F(BlocksTest, GetHeadersAnswers)
{
    Chain().MineBlocks(3);
    CNode* peer = SyncedPeer(ConnectionType::INBOUND);
    const uint256 genesis = Params().GenesisBlock().GetHash();
    const uint256 at_two = WITH_LOCK(cs_main, return ::ChainActive()[2]->GetBlockHash());

    struct Case {
        const char* name;
        std::vector<uint256> locator;
        uint256 stop;
        int answer;  // -1: no answer
    };
    const std::vector<Case> cases{
        {"from genesis", {genesis}, uint256(), TipHeight()},
        {"from genesis to block 2", {genesis}, at_two, 2},
        {"stop hash alone", {}, at_two, 1},
        {"unknown stop hash alone", {}, uint256::ONE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(peer, NetMsgType::GETHEADERS, Payload(0, CBlockLocator(c.locator), c.stop));
        const std::vector<SentMsg> sent = Sent(peer);
        if (c.answer < 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].type, "headers");
        std::vector<CBlock> headers;
        CDataStream s = sent[0].Stream();
        s >> headers;
        EXPECT_EQ(headers.size(), static_cast<size_t>(c.answer));
        if (!c.stop.IsNull() && !headers.empty()) {
            EXPECT_EQ(headers.back().GetHash(), c.stop);
        }
    }

    Receive(peer, NetMsgType::GETHEADERS, Payload(0, CBlockLocator(std::vector<uint256>(102, genesis)), uint256()));
    EXPECT_TRUE(peer->fDisconnect);
}

// A block in flight may take one block interval, plus half an interval for
// every other peer we download from at the same time.
class DownloadTimeoutTest : public BlocksTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(DownloadTimeoutTest, BlockDownloadTimeout)
{
    const int others = GetParam();
    std::vector<CNode*> peers;
    for (int i = 0; i <= others; i++) peers.push_back(SyncedPeer());
    const int64_t start = GetTime();
    for (size_t i = 0; i < peers.size(); i++) {
        const CBlock block = NextBlock(TipHeader(), TipHeight() + 1, {}, static_cast<int>(i));
        Receive(peers[i], NetMsgType::HEADERS, HeadersPayload({block}));
        ASSERT_EQ(GetDataOf(Sent(peers[i])).size(), 1u);
    }
    const int64_t allowance = 60 + 30 * others;
    SetTime(start + allowance);
    SendStep(peers[0]);
    EXPECT_FALSE(peers[0]->fDisconnect);
    LogCapture log;
    SetTime(start + allowance + 1);
    SendStep(peers[0]);
    EXPECT_TRUE(peers[0]->fDisconnect);
    EXPECT_TRUE(LogHas(log, "Timeout downloading block"));
}

INSTANTIATE_TEST_SUITE_P(OtherPeers, DownloadTimeoutTest, ::testing::Values(0, 2));

// The download window: when every block of it is in flight elsewhere and the
// next one would come from this peer, the peer holding the first block is
// stalling us, and is dropped two seconds later unless that block arrives.
class StallTest : public BlocksTest
{
protected:
    /** 64 peers hold the 1024 blocks of the window in flight; a 65th finds
     *  only the block beyond it. */
    void FillTheWindow()
    {
        const int height = TipHeight();
        m_window = NextBlocks(TipHeader(), height, 1026);
        // An old tip and a far chain: no direct fetch; the download
        // scheduler works.
        SetTime(m_window.back().nTime - 60 * 60);

        for (int i = 0; i < 64; i++) {
            CNode* peer = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY);
            Handshake(peer);
            if (i == 0) {
                Receive(peer, NetMsgType::HEADERS, HeadersPayload(m_window));
            } else {
                Receive(peer, NetMsgType::INV, Payload(0, std::vector<CInv>{CInv(MSG_BLOCK, m_window.back().GetHash())}));
            }
            SendStep(peer);
            ASSERT_EQ(GetDataOf(Sent(peer)).size(), 16u) << i;
            m_holders.push_back(peer);
        }
        m_latecomer = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY);
        Handshake(m_latecomer);
        Receive(m_latecomer, NetMsgType::INV,
                Payload(0, std::vector<CInv>{CInv(MSG_BLOCK, m_window.back().GetHash())}));
    }

    std::vector<CBlock> m_window;
    std::vector<CNode*> m_holders;
    CNode* m_latecomer{nullptr};
};

TEST_F(StallTest, StallingPeerIsDroppedAfterTwoSeconds)
{
    FillTheWindow();
    LogCapture log;
    const int64_t start = GetTime();
    SendStep(m_latecomer);
    EXPECT_TRUE(GetDataOf(Sent(m_latecomer)).empty());
    EXPECT_TRUE(LogHas(log, strprintf("Stall started peer=%d\n", m_holders[0]->GetId())));

    SetTime(start + 2);
    SendStep(m_holders[0]);
    EXPECT_FALSE(m_holders[0]->fDisconnect);
    SetTime(start + 3);
    SendStep(m_holders[0]);
    EXPECT_TRUE(m_holders[0]->fDisconnect);
    EXPECT_TRUE(LogHas(log, strprintf("Peer=%d is stalling block download, disconnecting\n", m_holders[0]->GetId())));
}

TEST_F(StallTest, ArrivingBlockEndsTheStall)
{
    FillTheWindow();
    LogCapture log;
    const int64_t start = GetTime();
    SendStep(m_latecomer);
    ASSERT_TRUE(LogHas(log, strprintf("Stall started peer=%d\n", m_holders[0]->GetId())));
    Receive(m_holders[0], NetMsgType::BLOCK, Payload(0, m_window[0]));
    EXPECT_EQ(TipHash(), m_window[0].GetHash());
    SetTime(start + 3);
    SendStep(m_holders[0]);
    EXPECT_FALSE(m_holders[0]->fDisconnect);
}

// A block whose first holder sends nothing of it is overdue once a delivery
// window has passed (below the download's floor): it is asked at once of
// every other peer that has it, whatever they took for their last blocks (one
// took 50 s) and however fresh they are. The first holder's request stays;
// the first copy completes the block and ends every request. The chain's end
// lies inside the download window: nobody counts as stalling meanwhile.
TEST_F(BlocksTest, AnOverdueBlockIsAskedOfEveryHolderAtOnce)
{
    CNode* slow = SyncedPeer();
    CNode* paced = SyncedPeer();
    const CBlock first = NextBlock(TipHeader(), TipHeight() + 1);
    Receive(paced, NetMsgType::HEADERS, HeadersPayload({first}));
    ASSERT_EQ(GetDataOf(Sent(paced)).size(), 1u);
    SetTime(GetTime() + 50);
    Receive(paced, NetMsgType::BLOCK, Payload(0, first));
    ASSERT_EQ(TipHash(), first.GetHash());
    CNode* fresh = SyncedPeer();

    const std::vector<CBlock> blocks = NextBlocks(TipHeader(), TipHeight(), 3);
    LogCapture log;
    const int64_t start = GetTime();
    Receive(slow, NetMsgType::HEADERS, HeadersPayload(blocks));
    ASSERT_EQ(GetDataOf(Sent(slow)).size(), 3u);
    for (CNode* other : {paced, fresh}) Receive(other, NetMsgType::HEADERS, HeadersPayload(blocks));
    for (int64_t t = 0; t <= 21; ++t) {
        SetTime(start + t);
        for (CNode* peer : {slow, paced, fresh}) SendStep(peer);
        const bool asked = !GetDataOf(Sent(paced)).empty();
        ASSERT_TRUE(GetDataOf(Sent(fresh)).size() == (asked ? 3u : 0u)) << t << " s: both at once";
        if (t <= 20) {
            ASSERT_FALSE(asked) << t << " s: a delivery window has not passed";
        } else {
            ASSERT_TRUE(asked) << t << " s: below the floor";
        }
    }
    for (CNode* other : {paced, fresh}) {
        EXPECT_TRUE(LogHas(log, strprintf("peer=%d too, overdue from peer=%d\n", other->GetId(), slow->GetId())));
    }
    EXPECT_EQ(InFlight(slow), 3u) << "the slow peer may still deliver";
    EXPECT_FALSE(LogHas(log, "Stall started"));

    Receive(fresh, NetMsgType::BLOCK, Payload(0, blocks[0]));
    EXPECT_EQ(TipHash(), blocks[0].GetHash());
    for (CNode* peer : {slow, paced, fresh}) EXPECT_EQ(InFlight(peer), 2u);
    Receive(slow, NetMsgType::BLOCK, Payload(0, blocks[1]));
    EXPECT_EQ(TipHash(), blocks[1].GetHash());
    Receive(paced, NetMsgType::BLOCK, Payload(0, blocks[2]));
    EXPECT_EQ(TipHash(), blocks[2].GetHash());
    for (CNode* peer : {slow, paced, fresh}) {
        EXPECT_EQ(InFlight(peer), 0u);
        EXPECT_FALSE(peer->m_block_in_flight);
        EXPECT_FALSE(peer->fDisconnect);
    }
}

// Of the peers that have an overdue block, at most eight that have not failed
// it are asked at once: those with credit (a completed, checked block) first,
// then outbound ones, then the longest connected. A peer whose request passes
// the plain timeout has failed the block and no longer counts: the next is
// asked in its place.
TEST_F(BlocksTest, AnOverdueBlockIsAskedOfEightAtOnceCreditFirst)
{
    // Outside the connection manager, so that the test controls who
    // connected when; let go however the test ends.
    struct Owned : std::vector<std::unique_ptr<CNode>> {
        PeerManager& peerman;
        explicit Owned(PeerManager& p) : peerman(p) {}
        ~Owned()
        {
            for (auto& p : *this) {
                bool update = false;
                peerman.FinalizeNode(*p, update);
            }
        }
    } owned(Peerman());
    const auto peer = [&](ConnectionType type) {
        const NodeId id = 7000 + static_cast<NodeId>(owned.size());
        owned.push_back(std::make_unique<CNode>(id, NODE_SERVICES, 1, INVALID_SOCKET, PeerAddress(id), 0, id,
                                                CAddress(), "", type));
        Peerman().InitializeNode(owned.back().get());
        Handshake(owned.back().get());
        return owned.back().get();
    };
    // The first holder, then ten inbound peers, then an outbound one, then
    // an inbound one that has delivered a block.
    CNode* holder = peer(ConnectionType::OUTBOUND_FULL_RELAY);
    std::vector<CNode*> inbound;
    for (int i = 0; i < 10; ++i) inbound.push_back(peer(ConnectionType::INBOUND));
    CNode* outbound = peer(ConnectionType::OUTBOUND_FULL_RELAY);
    CNode* credited = peer(ConnectionType::INBOUND);
    const CBlock delivered = NextBlock(TipHeader(), TipHeight() + 1);
    Receive(credited, NetMsgType::HEADERS, HeadersPayload({delivered}));
    ASSERT_EQ(GetDataOf(Sent(credited)).size(), 1u);
    Receive(credited, NetMsgType::BLOCK, Payload(0, delivered));
    ASSERT_EQ(TipHash(), delivered.GetHash());

    const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
    const int64_t start = GetTime();
    Receive(holder, NetMsgType::HEADERS, HeadersPayload({block}));
    ASSERT_EQ(GetDataOf(Sent(holder)).size(), 1u);
    for (auto& p : owned) {
        if (p.get() != holder) Receive(p.get(), NetMsgType::HEADERS, HeadersPayload({block}));
    }
    const auto step = [&](int64_t t) {
        SetTime(start + t);
        std::vector<CNode*> asked;
        for (auto& p : owned) {
            SendStep(p.get());
            if (!GetDataOf(Sent(p.get())).empty()) asked.push_back(p.get());
        }
        return asked;
    };
    for (int64_t t = 0; t <= 20; ++t) ASSERT_TRUE(step(t).empty()) << t << " s";
    const std::vector<CNode*> first_wave = step(21);
    EXPECT_EQ(first_wave.size(), 7u) << "seven beside the first holder";
    const auto has = [&](CNode* p) { return std::find(first_wave.begin(), first_wave.end(), p) != first_wave.end(); };
    EXPECT_TRUE(has(credited)) << "credit first";
    EXPECT_TRUE(has(outbound)) << "then outbound";
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(has(inbound[i])) << "then the longest connected: " << i;
    for (int i = 5; i < 10; ++i) EXPECT_FALSE(has(inbound[i])) << i;

    // Nobody sends: a block interval without a block fails the first holder
    // (however many peers download), whose request stays; the next peer is
    // asked in its place.
    for (int64_t t = 22; t <= 60; ++t) ASSERT_TRUE(step(t).empty()) << t << " s";
    EXPECT_EQ(step(61), std::vector<CNode*>{inbound[5]});
    EXPECT_FALSE(holder->fDisconnect) << "its own download timeout grows with the peers that download";
    EXPECT_EQ(InFlight(holder), 1u);
}

// When the peer a block was first asked of goes, another request of it
// carries it on: the block stays in flight, and that peer's copy completes
// it.
TEST_F(BlocksTest, WhenTheFirstHolderGoesAnotherRequestCarriesTheBlock)
{
    // Outside the connection manager, so that the test lets it go.
    const NodeId first_id = 6000;
    auto first = std::make_unique<CNode>(first_id, NODE_SERVICES, 1, INVALID_SOCKET, PeerAddress(first_id), 0, first_id,
                                         CAddress(), "", ConnectionType::OUTBOUND_FULL_RELAY);
    Peerman().InitializeNode(first.get());
    Handshake(first.get());
    CNode* second = SyncedPeer();
    CNode* third = SyncedPeer();
    const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
    const int64_t start = GetTime();
    Receive(first.get(), NetMsgType::HEADERS, HeadersPayload({block}));
    ASSERT_EQ(GetDataOf(Sent(first.get())).size(), 1u);
    Receive(second, NetMsgType::HEADERS, HeadersPayload({block}));
    Receive(third, NetMsgType::HEADERS, HeadersPayload({block}));
    SetTime(start + 21);
    SendStep(first.get());
    SendStep(second);
    SendStep(third);
    ASSERT_EQ(GetDataOf(Sent(second)).size(), 1u);
    ASSERT_EQ(GetDataOf(Sent(third)).size(), 1u);

    bool update = false;
    Peerman().FinalizeNode(*first, update);
    first.reset();
    EXPECT_EQ(InFlight(second), 1u);
    EXPECT_EQ(InFlight(third), 1u);
    SetTime(start + 22);
    SendStep(second);
    SendStep(third);
    EXPECT_TRUE(GetDataOf(Sent(second)).empty() && GetDataOf(Sent(third)).empty()) << "nothing asked twice";
    Receive(third, NetMsgType::BLOCK, Payload(0, block));
    EXPECT_EQ(TipHash(), block.GetHash());
    for (CNode* peer : {second, third}) {
        EXPECT_EQ(InFlight(peer), 0u);
        EXPECT_FALSE(peer->m_block_in_flight);
    }
}

// A first holder that sends bytes of a block message at the floor or faster
// keeps the block from being overdue only until the plain timeout: what is in
// transit is not yet known to be the block. Then every other peer that has
// the block is asked, however steadily the bytes come; and nobody's request
// is taken from it for another's, a fresh peer's arrival included.
TEST_F(BlocksTest, BytesInTransitHoldABlockFromOthersOnlyUntilThePlainTimeout)
{
    CNode* first = SyncedPeer();
    CNode* second = SyncedPeer();
    CNode* third = SyncedPeer();
    const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
    const int64_t start = GetTime();
    Receive(first, NetMsgType::HEADERS, HeadersPayload({block}));
    ASSERT_EQ(GetDataOf(Sent(first)).size(), 1u);
    for (CNode* other : {second, third}) Receive(other, NetMsgType::HEADERS, HeadersPayload({block}));

    // One peer downloads: the plain timeout is 60 s.
    uint64_t bytes = 0;
    CNode* fresh = nullptr;
    for (int64_t t = 1; t <= 120; ++t) {
        // A first mark at once, then twice the floor: the first holder keeps
        // its own request alive.
        bytes += t == 1 ? BLOCK_DELIVERY_MARK_BYTES : 2 * BLOCK_DELIVERY_MIN_RATE;
        first->m_block_delivery.Transport(bytes, 0, std::chrono::seconds{start + t});
        SetTime(start + t);
        if (t == 90) {
            fresh = SyncedPeer();
            Receive(fresh, NetMsgType::HEADERS, HeadersPayload({block}));
        }
        SendStep(first);
        ASSERT_FALSE(first->fDisconnect) << t << " s";
        for (CNode* other : {second, third}) {
            SendStep(other);
            const size_t asked = GetDataOf(Sent(other)).size();
            ASSERT_EQ(asked, t == 61 ? 1u : 0u) << t << " s";
        }
        if (fresh != nullptr) {
            SendStep(fresh);
            // Asked at the first look after it has been seen to serve blocks.
            ASSERT_EQ(GetDataOf(Sent(fresh)).size(), t == 91 ? 1u : 0u) << t << " s: a holder too";
        }
        if (t > 61) {
            for (CNode* peer : {first, second, third}) ASSERT_EQ(InFlight(peer), 1u) << t << " s: nothing taken";
        }
    }
    Receive(third, NetMsgType::BLOCK, Payload(0, block));
    EXPECT_EQ(TipHash(), block.GetHash());
    for (CNode* peer : {first, second, third, fresh}) EXPECT_EQ(InFlight(peer), 0u);
}

// Only a checked copy ends the other requests: a complete block message
// whose transactions are not its header's (another coinbase) ends its
// sender's request alone, and the block stays asked of the others, whose
// copy then completes it.
TEST_F(BlocksTest, ACopyThatFailsTheChecksWithdrawsNobodyElsesRequest)
{
    CNode* first = SyncedPeer();
    CNode* hostile = SyncedPeer();
    CNode* honest = SyncedPeer();
    const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
    const int64_t start = GetTime();
    Receive(first, NetMsgType::HEADERS, HeadersPayload({block}));
    ASSERT_EQ(GetDataOf(Sent(first)).size(), 1u);
    for (CNode* other : {hostile, honest}) Receive(other, NetMsgType::HEADERS, HeadersPayload({block}));
    SetTime(start + 21);
    for (CNode* peer : {first, hostile, honest}) SendStep(peer);
    ASSERT_EQ(GetDataOf(Sent(hostile)).size(), 1u);
    ASSERT_EQ(GetDataOf(Sent(honest)).size(), 1u);

    CBlock mutated = block;
    CMutableTransaction coinbase(*mutated.vtx[0]);
    coinbase.vout[0].nValue += 1;
    mutated.vtx[0] = MakeTransactionRef(std::move(coinbase));
    ASSERT_EQ(mutated.GetHash(), block.GetHash()) << "the same header";
    Receive(hostile, NetMsgType::BLOCK, Payload(0, mutated));
    EXPECT_NE(TipHash(), block.GetHash());
    EXPECT_EQ(InFlight(hostile), 0u) << "its own request ended with its copy";
    EXPECT_EQ(InFlight(first), 1u);
    EXPECT_EQ(InFlight(honest), 1u);
    EXPECT_TRUE(honest->m_block_in_flight) << "the honest copy is still one the node asked for";

    Receive(honest, NetMsgType::BLOCK, Payload(0, block));
    EXPECT_EQ(TipHash(), block.GetHash());
    for (CNode* peer : {first, honest}) {
        EXPECT_EQ(InFlight(peer), 0u);
        EXPECT_FALSE(peer->m_block_in_flight);
    }
    EXPECT_EQ(honest->m_block_delivery.BlocksCompleted(), 1u);
}

// When memory must be freed, a slow sender of a block may be let go only when
// it stalls below the floor and the node can have the block without it.
// What another peer has in transit is not known to be the block: it costs
// the slow sender nothing, even when that peer has delivered blocks before
// and has more of its message in.
TEST_F(BlocksTest, AnotherPeersBytesInTransitDoNotOfferABlockElsewhere)
{
    CNode* slow = SyncedPeer();
    CNode* other = SyncedPeer();
    const CBlock delivered = NextBlock(TipHeader(), TipHeight() + 1);
    Receive(other, NetMsgType::HEADERS, HeadersPayload({delivered}));
    ASSERT_EQ(GetDataOf(Sent(other)).size(), 1u);
    Receive(other, NetMsgType::BLOCK, Payload(0, delivered));
    ASSERT_EQ(TipHash(), delivered.GetHash());
    ASSERT_EQ(other->m_block_delivery.BlocksCompleted(), 1u);

    const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
    const int64_t start = GetTime();
    Receive(slow, NetMsgType::HEADERS, HeadersPayload({block}));
    ASSERT_EQ(GetDataOf(Sent(slow)).size(), 1u);
    Receive(other, NetMsgType::HEADERS, HeadersPayload({block}));

    uint64_t slow_bytes = 0;
    uint64_t other_bytes = 0;
    for (int64_t t = 4; t <= 62; ++t) {
        // The slow sender 64 KiB at once, then 8 KiB/s up to 40 s, then
        // nothing; the other 64 KiB/s throughout.
        if (t <= 40) slow_bytes += t == 4 ? 64 * 1024 : 8 * 1024;
        other_bytes += 64 * 1024;
        slow->m_block_delivery.Transport(slow_bytes, 0, std::chrono::seconds{start + t});
        other->m_block_delivery.Transport(other_bytes, 0, std::chrono::seconds{start + t});
        SetTime(start + t);
        SendStep(slow);
        SendStep(other);
        ASSERT_FALSE(slow->fDisconnect) << t << " s";
        // Its last mark at 36 s: delivering until 56 s.
        if (t <= 56) {
            ASSERT_FALSE(slow->m_block_offered_elsewhere) << t << " s: the other's bytes are not the block yet";
        }
    }
    EXPECT_TRUE(slow->m_block_offered_elsewhere) << "it stalls, and the other has the block";
}

// The handler writes a block message's bytes off when it takes the message:
// a peer that keeps sending complete block messages that are not the block
// (1 MiB, then 64 KiB every 10 s) is held to the plain timeout, however
// steadily they come.
TEST_F(BlocksTest, HandledBlockMessagesBuyNothingMore)
{
    CNode* peer = SyncedPeer();
    const int64_t start = GetTime();
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({NextBlock(TipHeader(), TipHeight() + 1)}));
    ASSERT_EQ(GetDataOf(Sent(peer)).size(), 1u);
    LogCapture log;
    for (int64_t t = 1; t <= 61; ++t) {
        SetTime(start + t);
        if (t == 1 || t % 10 == 0) {
            ReceiveBytes(peer, Frame(NetMsgType::BLOCKTXN, std::vector<uint8_t>(t == 1 ? 1024 * 1024 : 64 * 1024)));
            for (int i = 0; i < 10 && ProcessOnce(peer); ++i) {
            }
        }
        SendStep(peer);
        if (t <= 60) {
            ASSERT_FALSE(peer->fDisconnect) << t << " s";
        }
    }
    EXPECT_TRUE(peer->fDisconnect) << "61 s after the request";
    EXPECT_TRUE(LogHas(log, "Timeout downloading block"));
}

// Far behind (the tip a month old), headers come from one outbound peer only,
// and inbound peers are not asked for blocks. A block of that peer past the
// plain timeout is asked of any peer known to have it, an inbound one
// included; when no other peer is known to have it, the node asks its other
// peers for headers to find one.
class FarBehindTest : public BlocksTest
{
protected:
    FarBehindTest() { m_defer_start = true; }

    void SetUp() override
    {
        BlocksTest::SetUp();
        StartFarBehind();
        ASSERT_TRUE(::ChainstateActive().IsInitialBlockDownload());
        m_chain_blocks = NextBlocks(TipHeader(), TipHeight(), 20);
    }

    /** The outbound source has the chain's headers and is asked for its
     *  first 16 blocks; it sends bytes of a block message at twice the floor
     *  from then on (Feed), so that it keeps its requests. */
    CNode* Source()
    {
        CNode* source = AddPeer(ConnectionType::OUTBOUND_FULL_RELAY);
        Handshake(source);
        Receive(source, NetMsgType::HEADERS, HeadersPayload(m_chain_blocks));
        SendStep(source);
        EXPECT_EQ(GetDataOf(Sent(source)).size(), 16u);
        m_source_since = GetTime();
        return source;
    }

    /** Seconds since the source was asked: its bytes up to then. */
    void Feed(CNode* source, int64_t t)
    {
        source->m_block_delivery.Transport(static_cast<uint64_t>(t) * 2 * BLOCK_DELIVERY_MIN_RATE, 0,
                                           std::chrono::seconds{m_source_since + t});
        SetTime(m_source_since + t);
    }

    std::vector<CBlock> m_chain_blocks;
    int64_t m_source_since{0};
};

TEST_F(FarBehindTest, AnOverdueBlockNobodyElseHasAsksOtherPeersForHeaders)
{
    CNode* source = Source();
    CNode* inbound = AddPeer(ConnectionType::INBOUND);
    Handshake(inbound);
    for (int64_t t = 1; t <= 60; ++t) {
        Feed(source, t);
        SendStep(source);
        SendStep(inbound);
        const std::vector<SentMsg> sent = Sent(inbound);
        ASSERT_EQ(Find(sent, NetMsgType::GETHEADERS), nullptr) << t << " s: not overdue yet";
        ASSERT_EQ(Find(sent, NetMsgType::GETDATA), nullptr) << t << " s";
    }
    Feed(source, 61);
    SendStep(source);
    SendStep(inbound);
    ASSERT_FALSE(source->fDisconnect);
    ASSERT_NE(Find(Sent(inbound), NetMsgType::GETHEADERS), nullptr) << "past the plain timeout";

    // It has the chain: it is asked for the overdue blocks.
    Receive(inbound, NetMsgType::HEADERS, HeadersPayload(m_chain_blocks));
    Feed(source, 62);
    SendStep(inbound);
    const std::vector<CInv> asked = GetDataOf(Sent(inbound));
    ASSERT_EQ(asked.size(), 16u);
    EXPECT_EQ(asked[0].hash, m_chain_blocks[0].GetHash());
}

// Another peer known to have the blocks is asked for them at once, without
// waiting for headers; once every peer known to have them is asked, the
// others are asked for headers too, in case one of them has the blocks.
TEST_F(FarBehindTest, AnotherKnownSourceIsAskedAtOnce)
{
    CNode* source = Source();
    CNode* inbound = AddPeer(ConnectionType::INBOUND);
    Handshake(inbound);
    CNode* announcer = AddPeer(ConnectionType::INBOUND);
    Handshake(announcer);
    // It announces the chain's end: the node knows it has every block.
    Receive(announcer, NetMsgType::HEADERS, HeadersPayload({m_chain_blocks.back()}));
    for (int64_t t = 1; t <= 61; ++t) {
        Feed(source, t);
        SendStep(source);
        SendStep(announcer);
        SendStep(inbound);
        if (t <= 60) {
            ASSERT_TRUE(GetDataOf(Sent(announcer)).empty()) << t << " s";
            ASSERT_EQ(Find(Sent(inbound), NetMsgType::GETHEADERS), nullptr) << t << " s";
        }
    }
    EXPECT_EQ(GetDataOf(Sent(announcer)).size(), 16u) << "asked for the overdue blocks";
    EXPECT_NE(Find(Sent(inbound), NetMsgType::GETHEADERS), nullptr) << "every known source is asked";
}

// A source that has delivered none of the blocks asked of it for its plain
// timeout has the blocks asked of it next overdue at once: in the initial
// download an inbound peer that has them is asked for them too at the next
// look, not a plain timeout later (another peer delivering the source's
// blocks does not restart its time).
TEST_F(FarBehindTest, ASourceThatDeliversNothingHasItsNextBlocksAskedOfOthersAtOnce)
{
    CNode* source = Source();
    CNode* inbound = AddPeer(ConnectionType::INBOUND);
    Handshake(inbound);
    Receive(inbound, NetMsgType::HEADERS, HeadersPayload(m_chain_blocks));
    for (int64_t t = 1; t <= 61; ++t) {
        Feed(source, t);
        SendStep(source);
        SendStep(inbound);
        if (t <= 60) {
            ASSERT_TRUE(GetDataOf(Sent(inbound)).empty()) << t << " s: not overdue yet";
        }
    }
    const std::vector<CInv> overdue = GetDataOf(Sent(inbound));
    ASSERT_EQ(overdue.size(), 16u);
    for (int i = 0; i < 16; ++i) Receive(inbound, NetMsgType::BLOCK, Payload(0, m_chain_blocks[i]));
    ASSERT_EQ(TipHash(), m_chain_blocks[15].GetHash());
    SendStep(source);
    ASSERT_EQ(GetDataOf(Sent(source)).size(), 4u) << "the rest of the chain asked of the source";

    Feed(source, 62);
    SendStep(source);
    SendStep(inbound);
    ASSERT_EQ(GetDataOf(Sent(inbound)).size(), 4u) << "overdue at once";
    for (int i = 16; i < 20; ++i) Receive(inbound, NetMsgType::BLOCK, Payload(0, m_chain_blocks[i]));
    EXPECT_EQ(TipHash(), m_chain_blocks.back().GetHash());
}

// What a peer delivers of block messages buys its block download time while
// it keeps coming at the download's floor: a second per 4,096 bytes in
// transit, beyond the block interval, as the bytes arrive and never ahead of
// them (a burst buys the first 64 KiB's 16 s, nothing more), up to what the
// largest block takes at that rate. Bytes that stopped coming, or of a
// message handled already (it was not the block, or the block would have
// ended the request), buy nothing.
struct BoughtTime {
    const char* name;
    /** Payload bytes of block messages arriving in second `t` after the
     *  request. */
    uint64_t (*arriving)(int64_t t);
    /** Each message is handled as it completes. */
    bool judged;
    /** The last second the request is kept. */
    int64_t allowed;
};

void PrintTo(const BoughtTime& c, std::ostream* os) { *os << c.name; }

class BlockBytesTest : public BlocksTest, public ::testing::WithParamInterface<BoughtTime>
{
};

TEST_P(BlockBytesTest, DeliveredBlockBytesBuyDownloadTime)
{
    const BoughtTime& c = GetParam();
    CNode* peer = SyncedPeer();
    const int64_t start = GetTime();
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({NextBlock(TipHeader(), TipHeight() + 1)}));
    ASSERT_EQ(GetDataOf(Sent(peer)).size(), 1u);
    uint64_t received = 0;
    LogCapture log;
    for (int64_t t = 1; t <= c.allowed + 1; ++t) {
        const uint64_t bytes = c.arriving(t);
        received += bytes;
        peer->m_block_delivery.Transport(received, 0, std::chrono::seconds{start + t});
        if (c.judged) peer->m_block_delivery.Judged(bytes);
        SetTime(start + t);
        SendStep(peer);
        if (t <= c.allowed) {
            ASSERT_FALSE(peer->fDisconnect) << t << " s after the request";
        }
    }
    EXPECT_TRUE(peer->fDisconnect) << c.allowed + 1 << " s after the request";
    EXPECT_TRUE(LogHas(log, "Timeout downloading block"));
}

constexpr uint64_t FLOOR = BLOCK_DELIVERY_MIN_RATE;
constexpr int64_t LARGEST_AT_THE_FLOOR = int64_t{MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE} / int64_t{FLOOR};

INSTANTIATE_TEST_SUITE_P(
    Delivered, BlockBytesTest,
    ::testing::Values(
        BoughtTime{"Nothing", [](int64_t) -> uint64_t { return 0; }, false, 60},
        // Marks every 16 s, the last at 288 s: delivering until 308 s.
        BoughtTime{"AtTheFloorWhileItKeepsComing", [](int64_t t) -> uint64_t { return t <= 300 ? FLOOR : 0; },
                   false, 308},
        // The largest block at the floor: its last byte at 6,299 s.
        BoughtTime{"TheLargestBlockAtTheFloor",
                   [](int64_t t) -> uint64_t { return t <= LARGEST_AT_THE_FLOOR + 1 ? FLOOR : 0; }, false,
                   (LARGEST_AT_THE_FLOOR + 1) / 16 * 16 + 20},
        BoughtTime{"ABurstBuysTheFirstMark", [](int64_t t) -> uint64_t { return t == 59 ? 100 * FLOOR : 0; }, false,
                   60 + 16},
        // 64 KiB every 19 s after the burst: 16 s bought every 19 s.
        BoughtTime{"ABurstThenATrickleBelowTheFloor",
                   [](int64_t t) -> uint64_t {
                       if (t == 1) return 4 * 1024 * 1024;
                       return (t - 1) % 19 == 0 ? 64 * 1024 : 0;
                   },
                   false, 396},
        BoughtTime{"StoppedComing", [](int64_t t) -> uint64_t { return t == 1 ? 100 * FLOOR : 0; }, false, 60},
        BoughtTime{"HandledMessages", [](int64_t t) -> uint64_t { return t % 10 == 0 ? 64 * 1024 : 0; }, true, 60}),
    [](const ::testing::TestParamInfo<BoughtTime>& info) { return std::string(info.param.name); });

// The connection knows whether another peer the node downloads from has the
// block it waits for from its own peer: then the receive budget may let a
// slow sender of it go when memory must be freed. A peer that serves no
// blocks does not count.
TEST_F(BlocksTest, ConnectionKnowsWhetherAnotherPeerHasItsBlock)
{
    struct Case {
        const char* name;
        ServiceFlags other_services;
        bool offered;
    };
    const std::vector<Case> cases{
        {"a full peer", FULL_PEER_SERVICES, true},
        {"a peer that serves no blocks", ServiceFlags(NODE_WITNESS | NODE_ZODE), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNode* holder = SyncedPeer();
        const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
        Receive(holder, NetMsgType::HEADERS, HeadersPayload({block}));
        ASSERT_EQ(GetDataOf(Sent(holder)).size(), 1u);
        SendStep(holder);
        EXPECT_FALSE(holder->m_block_offered_elsewhere) << "nobody else has it";

        CNode* other = SyncedPeer(ConnectionType::INBOUND, c.other_services);
        Receive(other, NetMsgType::HEADERS, HeadersPayload({block}));
        SendStep(other);
        Sent(other);
        SetTime(GetTime() + 1);
        SendStep(holder);
        EXPECT_EQ(holder->m_block_offered_elsewhere.load(), c.offered);

        Receive(holder, NetMsgType::BLOCK, Payload(0, block));
        ASSERT_EQ(TipHash(), block.GetHash());
        SendStep(holder);
        EXPECT_FALSE(holder->m_block_offered_elsewhere) << "no block in flight";
    }
}

// The connection knows while a block is in flight from its peer, which makes
// the peer's block messages solicited for the receive buffers: set by a
// request of a whole block or of a compact block's transactions, cleared
// when the block comes, from this peer or another.
TEST_F(BlocksTest, ConnectionKnowsWhileABlockIsInFlight)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    const std::vector<CTransactionRef> txs = FreshTxs(1);
    CNode* peer = SyncedPeer();
    CNode* other = SyncedPeer();
    EXPECT_FALSE(peer->m_block_in_flight);

    const CBlock whole = NextBlock(TipHeader(), TipHeight() + 1);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({whole}));
    ASSERT_EQ(GetDataOf(Sent(peer)).size(), 1u);
    EXPECT_TRUE(peer->m_block_in_flight);
    EXPECT_FALSE(other->m_block_in_flight);
    Receive(peer, NetMsgType::BLOCK, Payload(0, whole));
    ASSERT_EQ(TipHash(), whole.GetHash());
    EXPECT_FALSE(peer->m_block_in_flight);

    const CBlock from_other = NextBlock(TipHeader(), TipHeight() + 1);
    Receive(peer, NetMsgType::HEADERS, HeadersPayload({from_other}));
    ASSERT_EQ(GetDataOf(Sent(peer)).size(), 1u);
    EXPECT_TRUE(peer->m_block_in_flight);
    Receive(other, NetMsgType::BLOCK, Payload(0, from_other));
    ASSERT_EQ(TipHash(), from_other.GetHash());
    EXPECT_FALSE(peer->m_block_in_flight);

    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));
    const CBlock compact = Chain().MakeBlock(txs);
    Receive(peer, NetMsgType::CMPCTBLOCK, Payload(0, CBlockHeaderAndShortTxIDs(compact, true)));
    ASSERT_NE(Find(Sent(peer), "getblocktxn"), nullptr);
    EXPECT_TRUE(peer->m_block_in_flight);
    BlockTransactions answer;
    answer.blockhash = compact.GetHash();
    answer.txn = txs;
    Receive(peer, NetMsgType::BLOCKTXN, Payload(0, answer));
    ASSERT_EQ(TipHash(), compact.GetHash());
    EXPECT_FALSE(peer->m_block_in_flight);
    EXPECT_FALSE(other->m_block_in_flight);
}

// A compact block all of whose transactions we have is validated at once.
TEST_F(BlocksTest, CompactBlockFromThePool)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    const std::vector<CTransactionRef> txs = FreshTxs(2);
    for (const auto& tx : txs) AddToPool(tx);
    CNode* peer = SyncedPeer();
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));

    const CBlock block = Chain().MakeBlock(txs);
    Receive(peer, NetMsgType::CMPCTBLOCK, Payload(0, CBlockHeaderAndShortTxIDs(block, true)));
    EXPECT_EQ(Find(Sent(peer), "getblocktxn"), nullptr);
    EXPECT_EQ(TipHash(), block.GetHash());
}

// A missing transaction is asked for by position; the answer completes the
// block. A wrong answer is punished or, when it may be a collision, the
// whole block is asked for, and a second answer is not expected.
TEST_F(BlocksTest, CompactBlockWithMissingTransactions)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    const std::vector<CTransactionRef> all_txs = FreshTxs(9);

    // The answer, from the block's three transactions.
    struct Case {
        const char* name;
        std::vector<int> answer;
        bool connected;
        int score;
        bool asks_whole_block;
    };
    const std::vector<Case> cases{
        {"one too many", {1, 0}, false, 100, false},
        {"wrong transaction", {0}, false, 0, true},
        {"right", {1}, true, 0, false},
    };
    for (size_t n = 0; n < cases.size(); n++) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::vector<CTransactionRef> txs(all_txs.begin() + 3 * n, all_txs.begin() + 3 * n + 3);
        AddToPool(txs[0]);
        AddToPool(txs[2]);
        const CBlock block = Chain().MakeBlock(txs);
        const CBlockHeaderAndShortTxIDs cmpct(block, true);
        LogCapture log;
        CNode* peer = SyncedPeer();
        Receive(peer, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));
        Receive(peer, NetMsgType::CMPCTBLOCK, Payload(0, cmpct));
        const std::vector<SentMsg> sent = Sent(peer);
        const SentMsg* request = Find(sent, "getblocktxn");
        ASSERT_NE(request, nullptr);
        BlockTransactionsRequest req;
        CDataStream s = request->Stream();
        s >> req;
        EXPECT_EQ(req.blockhash, block.GetHash());
        EXPECT_EQ(req.indexes, std::vector<uint16_t>{2});

        BlockTransactions answer;
        answer.blockhash = block.GetHash();
        for (const int i : c.answer) answer.txn.push_back(txs[i]);
        Receive(peer, NetMsgType::BLOCKTXN, Payload(0, answer));
        EXPECT_EQ(TipHash() == block.GetHash(), c.connected);
        EXPECT_EQ(Score(peer), c.score);
        const std::vector<CInv> getdata = GetDataOf(Sent(peer));
        EXPECT_EQ(!getdata.empty(), c.asks_whole_block);
        if (c.asks_whole_block) {
            EXPECT_EQ(getdata[0].type, MSG_ZODE_BLOCK);
            // The partial block is spent: a second answer is not expected.
            Receive(peer, NetMsgType::BLOCKTXN, Payload(0, answer));
            EXPECT_TRUE(LogHas(log, "sent us block transactions for block we weren't expecting"));
        }
        peer->fDisconnect = true;
    }
}

// A compact block that does not rebuild leaves the whole block to another
// peer that announced it: one that serves blocks (a peer without
// NODE_NETWORK relays headers and serves none), and of those the one that
// has delivered blocks before a mere header relayer connected earlier; the
// compact block's sender when there is none.
TEST_F(BlocksTest, AfterAFailedCompactBlockTheWholeBlockIsAskedOfAPeerThatServesIt)
{
    Chain().MineBlocks(COINBASE_MATURITY);
    const std::vector<CTransactionRef> all_txs = FreshTxs(9);

    enum class Asked { SENDER, RELAYER, DELIVERER };
    struct Case {
        const char* name;
        ServiceFlags relayer_services;
        bool deliverer;  // a peer connected after the relayer, which delivered a block, announces it too
        Asked asked;
    };
    const std::vector<Case> cases{
        {"a relayer that serves no blocks", ServiceFlags(NODE_WITNESS | NODE_ZODE), false, Asked::SENDER},
        {"a relayer that serves blocks", FULL_PEER_SERVICES, false, Asked::RELAYER},
        {"a relayer connected before a peer that delivered blocks", FULL_PEER_SERVICES, true, Asked::DELIVERER},
    };
    for (size_t n = 0; n < cases.size(); n++) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.name);
        CNode* sender = SyncedPeer();
        CNode* relayer = SyncedPeer(ConnectionType::INBOUND, c.relayer_services);
        CNode* deliverer = nullptr;
        if (c.deliverer) {
            deliverer = SyncedPeer(ConnectionType::INBOUND);
            const CBlock earlier = NextBlock(TipHeader(), TipHeight() + 1);
            Receive(deliverer, NetMsgType::HEADERS, HeadersPayload({earlier}));
            ASSERT_EQ(GetDataOf(Sent(deliverer)).size(), 1u);
            Receive(deliverer, NetMsgType::BLOCK, Payload(0, earlier));
            ASSERT_EQ(TipHash(), earlier.GetHash());
        }

        // The sender's compact block lacks one transaction, whose answer is
        // the wrong one: it may be a collision.
        const std::vector<CTransactionRef> txs(all_txs.begin() + 3 * n, all_txs.begin() + 3 * n + 3);
        AddToPool(txs[0]);
        AddToPool(txs[2]);
        const CBlock block = Chain().MakeBlock(txs);
        Receive(sender, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));
        Receive(sender, NetMsgType::CMPCTBLOCK, Payload(0, CBlockHeaderAndShortTxIDs(block, true)));
        ASSERT_NE(Find(Sent(sender), "getblocktxn"), nullptr);
        for (CNode* announcer : {relayer, deliverer}) {
            if (announcer == nullptr) continue;
            Receive(announcer, NetMsgType::HEADERS, HeadersPayload({block}));
            Sent(announcer);
        }
        BlockTransactions answer;
        answer.blockhash = block.GetHash();
        answer.txn = {txs[0]};
        Receive(sender, NetMsgType::BLOCKTXN, Payload(0, answer));

        const auto asks = [&](CNode* peer) {
            if (peer == nullptr) return false;
            const std::vector<CInv> getdata = GetDataOf(Sent(peer));
            return std::any_of(getdata.begin(), getdata.end(),
                               [&](const CInv& inv) { return inv.hash == block.GetHash(); });
        };
        EXPECT_EQ(asks(sender), c.asked == Asked::SENDER);
        EXPECT_EQ(asks(relayer), c.asked == Asked::RELAYER);
        EXPECT_EQ(asks(deliverer), c.asked == Asked::DELIVERER);
        // The next case builds on the block, with peers of its own.
        Receive(sender, NetMsgType::BLOCK, Payload(0, block));
        ASSERT_EQ(TipHash(), block.GetHash());
        for (CNode* peer : {sender, relayer, deliverer}) {
            if (peer != nullptr) peer->fDisconnect = true;
        }
    }
}

TEST_F(BlocksTest, CompactBlockFarAboveTheTipIsAHeader)
{
    CNode* peer = SyncedPeer();
    Receive(peer, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));
    const std::vector<CBlock> chain = NextBlocks(TipHeader(), TipHeight(), 3);
    BlockValidationState state;
    ASSERT_TRUE(Chain().Chainman().ProcessNewBlockHeaders({chain[0].GetBlockHeader(), chain[1].GetBlockHeader()}, state,
                                                          Params()));
    // Three above the tip: the header is processed, and the blocks in
    // between fetched directly.
    Receive(peer, NetMsgType::CMPCTBLOCK, Payload(0, CBlockHeaderAndShortTxIDs(chain[2], true)));
    const std::vector<CInv> getdata = GetDataOf(Sent(peer));
    ASSERT_EQ(getdata.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(getdata[i].hash, chain[i].GetHash());
}

// Compact blocks on a chain past the extension block's activation.
class ZodeCompactBlocks : public BlocksTest
{
protected:
    ZodeCompactBlocks()
    {
        m_defer_start = true;
        m_chain_options = test::BeforeActivation().Copy();
    }

    void SetUp() override
    {
        BlocksTest::SetUp();
        StartNode();
        // The first extension block, which must carry a peg-in.
        const test::SpendableOutput coin = Chain().SpendableOutputs().at(0);
        zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
        const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                               Chain().Key()};
        m_first = Chain().Mine({zode_test::MakePegIn({input}, 5 * COIN, 5000, keys, Chain().Script()).tx});
    }

    std::shared_ptr<const CBlock> m_first;
};

// A compact block is judged by where it went wrong. A transaction rebuilt
// from the pool by its short id may be another than the block's through no
// fault of the sender: that costs nothing. The extension block travels
// whole, as the sender chose it: one that is not the header's costs the
// sender its connection. Either way the header stays good, and a peer that
// has the block is asked for it at once.
TEST_F(ZodeCompactBlocks, ExtensionBlockMismatchIsTheSenders)
{
    const std::vector<CTransactionRef> txs = FreshTxs(1);
    // The block holds the transaction with another witness than the pool's
    // (same id): rebuilt from the pool, its witness commitment fails.
    CMutableTransaction other_witness(*txs[0]);
    other_witness.vin[0].scriptWitness.stack[0][8] ^= 1;
    CBlock rebuilt = Chain().MakeBlock({MakeTransactionRef(std::move(other_witness))});
    rebuilt.vtx[1] = txs[0];
    AddToPool(txs[0]);
    // The extension body of the first extension block under this one's
    // header.
    const CBlock genuine = Chain().MakeBlock();
    CBlock swapped = genuine;
    swapped.zode_block = ZODE::Block(std::make_shared<const mw::Block>(genuine.zode_block.GetZODEHeader(),
                                                                       m_first->zode_block.m_block->GetTxBody()));

    const uint256 tip = TipHash();
    const struct {
        const char* name;
        const CBlock& block;
        const char* reason;
        int score;
    } cases[] = {
        {"a transaction rebuilt from the pool", rebuilt, "bad-witness-merkle-match", 0},
        {"the extension block", swapped, "bad-blk-zode", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CNode* peer = SyncedPeer();
        Receive(peer, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));
        Receive(peer, NetMsgType::CMPCTBLOCK, Payload(0, CBlockHeaderAndShortTxIDs(c.block, true)));
        EXPECT_EQ(TipHash(), tip);
        EXPECT_TRUE(LogHas(log, std::string("AcceptBlock FAILED (") + c.reason)) << c.reason;
        EXPECT_EQ(Score(peer), c.score);
        SendStep(peer);
        EXPECT_EQ(peer->fDisconnect, c.score >= 100);
        peer->fDisconnect = true;
    }

    FetchFromHolder(genuine);
}

// Past the extension block's activation: the node's tip A on the first
// extension block P; beside A, X1 (a send of P's coin) and X2; on A, Y
// (another send of that coin). None but P and A is known to the node.
class ZodeSwappedBodies : public BlocksTest
{
protected:
    ZodeSwappedBodies()
    {
        m_defer_start = true;
        m_chain_options = test::BeforeActivation().Copy();
    }

    void SetUp() override
    {
        BlocksTest::SetUp();
        zode_test::SeedKeychain keys(std::vector<unsigned char>(32, 0x42));
        CBlock p, a;
        {
            // Made by another node, before this one starts.
            test::ChainFixture builder(m_chain_options);
            const test::SpendableOutput coin = builder.SpendableOutputs().at(0);
            const zode_test::TransparentCoin input{coin.outpoint, coin.txout.nValue, coin.txout.scriptPubKey,
                                                   builder.Key()};
            const zode_test::ZodeTx pegin = zode_test::MakePegIn({input}, 5 * COIN, 5000, keys, builder.Script());
            p = *builder.Mine({pegin.tx});
            m_x1 = *builder.Mine({zode_test::MakeSend(pegin.coins, keys.GetAddress(3), COIN, 5000, keys).tx});
            m_x2 = *builder.Mine();
            BlockValidationState state;
            CBlockIndex* x1 = WITH_LOCK(cs_main, return LookupBlockIndex(m_x1.GetHash()));
            if (!InvalidateBlock(state, builder.Params(), x1)) FAIL() << state.ToString();
            a = *builder.Mine();
            m_y = builder.MakeBlock({zode_test::MakeSend(pegin.coins, keys.GetAddress(4), COIN, 5000, keys).tx});
        }
        StartNode();
        ASSERT_TRUE(Chain().Submit(p).IsValid());
        ASSERT_TRUE(Chain().Submit(a).IsValid());
        ASSERT_EQ(TipHash(), a.GetHash());
        SetTime(a.GetBlockTime());
    }

    // The block with its first extension input stating the other point of
    // its commitment (which nothing signs): a body that passes every check
    // a block meets before it is stored, and fails when it is connected.
    static CBlock Swapped(const CBlock& block)
    {
        const mw::Block& genuine = *block.zode_block.m_block;
        std::vector<Input> inputs = genuine.GetInputs();
        std::vector<uint8_t> negated = inputs.at(0).GetCommitment().vec();
        negated[0] ^= 1;
        inputs[0] = Input(inputs[0].GetFeatures(), inputs[0].GetOutputID(), Commitment(BigInt<33>(negated)),
                          *inputs[0].GetInputPubKey(), inputs[0].GetOutputPubKey(), inputs[0].GetSignature());
        CBlock swapped = block;
        swapped.zode_block = ZODE::Block(std::make_shared<const mw::Block>(
            genuine.GetHeader(), TxBody(std::move(inputs), genuine.GetOutputs(), genuine.GetKernels())));
        return swapped;
    }

    CBlock m_x1, m_x2, m_y;
};

// A whole block whose extension body is not its header's, met only when the
// block is connected (it came while its parent was not the tip), costs its
// sender; its data is dropped, and a peer that has the block is asked for
// it again, also one whose download already went past it.
TEST_F(ZodeSwappedBodies, FoundWhenConnectingTheBlockIsFetchedAgain)
{
    const uint256 a = TipHash();

    // The sender's block has only as much work as the tip: it is stored.
    CNode* sender = SyncedPeer();
    Receive(sender, NetMsgType::HEADERS, HeadersPayload({m_x1}));
    Receive(sender, NetMsgType::BLOCK, Payload(0, Swapped(m_x1)));
    EXPECT_EQ(TipHash(), a);

    // The holder of X1 and X2: its download goes past the stored X1.
    CNode* holder = SyncedPeer();
    Receive(holder, NetMsgType::HEADERS, HeadersPayload({m_x1, m_x2}));
    SendStep(holder);
    std::vector<CInv> getdata = GetDataOf(Sent(holder));
    ASSERT_EQ(getdata.size(), 1u);
    EXPECT_EQ(getdata[0].hash, m_x2.GetHash());

    // X2 makes the branch the best: connecting X1 finds the body.
    Receive(holder, NetMsgType::BLOCK, Payload(0, m_x2));
    EXPECT_EQ(TipHash(), a);
    EXPECT_EQ(Score(sender), 100);
    EXPECT_EQ(Score(holder), 0);
    SendStep(sender);
    EXPECT_TRUE(sender->fDisconnect);
    {
        LOCK(cs_main);
        const CBlockIndex* x1 = LookupBlockIndex(m_x1.GetHash());
        EXPECT_FALSE(x1->nStatus & (BLOCK_FAILED_MASK | BLOCK_HAVE_DATA));
    }

    SendStep(holder);
    getdata = GetDataOf(Sent(holder));
    ASSERT_EQ(getdata.size(), 1u);
    EXPECT_EQ(getdata[0].hash, m_x1.GetHash());
    Receive(holder, NetMsgType::BLOCK, Payload(0, m_x1));
    EXPECT_EQ(TipHash(), m_x2.GetHash());
}

// A new block on the tip is kept for serving and announcing as it arrives,
// before it is connected; a copy whose body is not its header's never is:
// once the genuine block is in, that is what peers get.
TEST_F(ZodeSwappedBodies, CopyNotTheHeadersIsNotServed)
{
    CNode* sender = SyncedPeer();
    Receive(sender, NetMsgType::HEADERS, HeadersPayload({m_y}));
    Receive(sender, NetMsgType::BLOCK, Payload(0, Swapped(m_y)));
    EXPECT_EQ(Score(sender), 100);

    FetchFromHolder(m_y);
    ASSERT_EQ(TipHash(), m_y.GetHash());

    CNode* asker = SyncedPeer();
    Receive(asker, NetMsgType::GETDATA, Payload(0, std::vector<CInv>{CInv(MSG_ZODE_BLOCK, m_y.GetHash())}));
    const std::vector<SentMsg> blocks = OfTypes(Sent(asker), {NetMsgType::BLOCK});
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].payload, Payload(0, m_y));
}

// A body that is not its header's, sent for a new block on the tip, is
// refused before the block is stored or announced, whether its first input
// states another commitment than the coin it spends or a third party added
// an input naming no coin (signed, and leaving the stealth sums as they
// were); either way, as a whole block or as a compact block, it costs the
// sender its connection and its address, and a peer that has the block is
// asked for it at once.
TEST_F(ZodeSwappedBodies, NotTheHeadersOnTheTipIsRefusedBeforeItIsStored)
{
    const CBlock foreign = zode_test::WithForeignInput(m_y, std::vector<unsigned char>(32, 0x77));
    const struct {
        const char* name;
        CBlock block;
        bool compact;
    } cases[] = {
        {"another commitment, as cmpctblock", Swapped(m_y), true},
        {"another commitment, as block", Swapped(m_y), false},
        {"a third party's input, as cmpctblock", foreign, true},
        {"a third party's input, as block", foreign, false},
    };
    const uint64_t usage = CalculateCurrentUsage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CNode* watcher = SyncedPeer();
        Receive(watcher, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));
        CNode* sender = SyncedPeer();
        Receive(sender, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));
        Sent(watcher);
        if (c.compact) {
            Receive(sender, NetMsgType::CMPCTBLOCK, Payload(0, CBlockHeaderAndShortTxIDs(c.block, true)));
        } else {
            Receive(sender, NetMsgType::BLOCK, Payload(0, c.block));
        }
        SyncEvents();
        EXPECT_TRUE(LogHas(log, "AcceptBlock FAILED (zode-connect-failed"));
        EXPECT_FALSE(WITH_LOCK(cs_main, return LookupBlockIndex(m_y.GetHash())->nStatus & BLOCK_HAVE_DATA));
        EXPECT_EQ(CalculateCurrentUsage(), usage);
        SendStep(watcher);
        EXPECT_TRUE(OfTypes(Sent(watcher), {"inv", "headers", "cmpctblock"}).empty()) << "announced";
        EXPECT_EQ(Score(sender), 100);
        SendStep(sender);
        EXPECT_TRUE(sender->fDisconnect);
        EXPECT_TRUE(Banman().IsDiscouraged(sender->addr));
        watcher->fDisconnect = true;
    }

    FetchFromHolder(m_y);
}

// A body that is not its header's, stored ahead of its parent and found
// when the block is connected, costs its sender however it came: as a
// compact block, and as a whole block sent twice (the second copy, of a
// block already stored, changes nothing). A peer that has the block is asked
// for it at once, and the same body sent again, now on the tip, is refused
// before it reaches the block files.
class ZodeSwappedAhead : public ZodeSwappedBodies, public ::testing::WithParamInterface<std::pair<bool, int>>
{
};

TEST_P(ZodeSwappedAhead, CostsItsSenderWhenConnected)
{
    const auto [compact, copies] = GetParam();
    const CBlock foreign = zode_test::WithForeignInput(m_x2, std::vector<unsigned char>(32, 0x77));

    // The holder of X1 and X2 is asked for both.
    CNode* holder = SyncedPeer();
    Receive(holder, NetMsgType::HEADERS, HeadersPayload({m_x1, m_x2}));
    ASSERT_EQ(GetDataOf(Sent(holder)).size(), 2u);

    CNode* sender = SyncedPeer();
    Receive(sender, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));
    for (int i = 0; i < copies; i++) {
        if (compact) {
            Receive(sender, NetMsgType::CMPCTBLOCK, Payload(0, CBlockHeaderAndShortTxIDs(foreign, true)));
        } else {
            Receive(sender, NetMsgType::BLOCK, Payload(0, foreign));
        }
    }
    ASSERT_TRUE(WITH_LOCK(cs_main, return LookupBlockIndex(m_x2.GetHash())->nStatus & BLOCK_HAVE_DATA));
    EXPECT_EQ(Score(sender), 0);

    // X1 makes the branch the best: connecting X2 finds the body.
    const uint256 a = TipHash();
    Receive(holder, NetMsgType::BLOCK, Payload(0, m_x1));
    EXPECT_EQ(TipHash(), a);
    EXPECT_EQ(Score(sender), 100);
    EXPECT_EQ(Score(holder), 0);
    SendStep(sender);
    EXPECT_TRUE(sender->fDisconnect);
    EXPECT_TRUE(Banman().IsDiscouraged(sender->addr));

    SendStep(holder);
    const std::vector<CInv> getdata = GetDataOf(Sent(holder));
    ASSERT_EQ(getdata.size(), 1u);
    EXPECT_EQ(getdata[0].hash, m_x2.GetHash());

    const uint64_t usage = CalculateCurrentUsage();
    CNode* again = SyncedPeer();
    Receive(again, NetMsgType::BLOCK, Payload(0, foreign));
    EXPECT_EQ(Score(again), 100);
    EXPECT_EQ(CalculateCurrentUsage(), usage);

    Receive(holder, NetMsgType::BLOCK, Payload(0, m_x2));
    EXPECT_EQ(TipHash(), m_x2.GetHash());
}

INSTANTIATE_TEST_SUITE_P(HowItCame, ZodeSwappedAhead,
                         ::testing::Values(std::make_pair(true, 1), std::make_pair(false, 1),
                                           std::make_pair(false, 2)),
                         [](const ::testing::TestParamInfo<std::pair<bool, int>>& info) {
                             return std::string(info.param.first ? "CompactBlock" : "Block") +
                                    std::to_string(info.param.second);
                         });

// New blocks are announced in the form each peer asked for.
TEST_F(BlocksTest, AnnouncementsByPreference)
{
    CNode* by_inv = SyncedPeer(ConnectionType::INBOUND);
    CNode* by_headers = SyncedPeer(ConnectionType::INBOUND);
    Receive(by_headers, NetMsgType::SENDHEADERS);
    CNode* by_cmpct = SyncedPeer(ConnectionType::INBOUND);
    Receive(by_cmpct, NetMsgType::SENDCMPCT, Payload(0, true, uint64_t{3}));

    const std::shared_ptr<const CBlock> block = Chain().Mine();
    SyncEvents();
    // The high-bandwidth peer got it pushed while the block was validated.
    const std::set<std::string> announcements{"inv", "headers", "cmpctblock"};
    const std::vector<SentMsg> pushed = OfTypes(Sent(by_cmpct), announcements);
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].type, "cmpctblock");
    for (CNode* peer : {by_inv, by_headers, by_cmpct}) SendStep(peer);

    const std::vector<SentMsg> inv = OfTypes(Sent(by_inv), announcements);
    ASSERT_EQ(inv.size(), 1u);
    EXPECT_EQ(inv[0].type, "inv");
    const std::vector<SentMsg> headers = OfTypes(Sent(by_headers), announcements);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].type, "headers");
    EXPECT_TRUE(OfTypes(Sent(by_cmpct), announcements).empty()) << "announced once";

    // Nine new blocks at once are too many headers: "inv" of the newest.
    for (int i = 0; i < 9; i++) {
        Chain().Mine();
        SyncEvents();
    }
    SendStep(by_headers);
    const std::vector<SentMsg> nine = OfTypes(Sent(by_headers), announcements);
    ASSERT_EQ(nine.size(), 1u);
    EXPECT_EQ(nine[0].type, "inv");
    std::vector<CInv> invs;
    CDataStream s = nine[0].Stream();
    s >> invs;
    ASSERT_EQ(invs.size(), 1u);
    EXPECT_EQ(invs[0].hash, TipHash());
}

// The fourth peer chosen for high-bandwidth announcements displaces the
// oldest, which is told with the version chosen for the newcomer.
TEST_F(BlocksTest, HighBandwidthPeersRotate)
{
    Chain().MineBlocks(1);
    std::vector<CNode*> peers;
    for (int i = 0; i < 4; i++) {
        CNode* peer = SyncedPeer();
        // The newest peer fixed witness-only compact blocks first.
        Receive(peer, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{i == 3 ? 2u : 3u}));
        Receive(peer, NetMsgType::SENDCMPCT, Payload(0, false, uint64_t{3}));
        peers.push_back(peer);
    }
    for (CNode* peer : peers) {
        const CBlock block = NextBlock(TipHeader(), TipHeight() + 1);
        Receive(peer, NetMsgType::HEADERS, HeadersPayload({block}));
        Sent(peer);
        Receive(peer, NetMsgType::BLOCK, Payload(0, block));
        ASSERT_EQ(TipHash(), block.GetHash());
    }
    auto sendcmpcts = [&](CNode* peer) {
        std::vector<std::pair<bool, uint64_t>> out;
        for (const SentMsg& m : Sent(peer)) {
            if (m.type != "sendcmpct") continue;
            bool announce;
            uint64_t version;
            CDataStream s = m.Stream();
            s >> announce >> version;
            out.emplace_back(announce, version);
        }
        return out;
    };
    // The first peer was asked, then demoted with the newcomer's version 2.
    EXPECT_EQ(sendcmpcts(peers[0]), (std::vector<std::pair<bool, uint64_t>>{{true, 3}, {false, 2}}));
    EXPECT_EQ(sendcmpcts(peers[1]), (std::vector<std::pair<bool, uint64_t>>{{true, 3}}));
    EXPECT_EQ(sendcmpcts(peers[3]), (std::vector<std::pair<bool, uint64_t>>{{true, 2}}));
}

}  // namespace
}  // namespace peers_test
