// The block download against peers that hold a block with bytes that are
// not it: one table of peer behaviours, each played in each position against
// the real peer manager, the peers' bytes through the real transport and
// receive budget, on the mocked clock, a second at a time.
//
// The rule the table shows: what may cost another peer (not being asked,
// being let go) rests only on what was checked, a completed block or a
// message judged not the block. Bytes in transit extend only their own
// sender's deadline, as they arrive; once the plain timeout has passed (or
// while they come below the floor) they never stop the node from asking
// every other peer that has the block, nor get another sender let go. How
// fast a peer was, how fresh it is and when it connected decide nothing: the
// block is asked of up to eight at once, credit (a completed block) first.
// So with an honest peer connected the block arrives within the plain
// timeout plus the honest peer's own transfer time, whatever the number of
// hostile holders connected before it and however many fresh silent ones
// connect meanwhile; a hostile sole source is let go once its own bytes no
// longer pay for its time.
#include <test/peers/peers_test_util.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <tinyformat.h>
#include <util/time.h>
#include <validation.h>
#include <versionbits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t KIB = 1024;
/** The honest peers' slow link. */
constexpr uint64_t SLOW_RATE = 8 * KIB;
/** About the size of a full block of a legacy chain. */
constexpr size_t LARGE_BLOCK_BYTES = 990000;
/** Small blocks after the large one in the initial download: more than one
 *  peer's requests. */
constexpr int TAIL_BLOCKS = 38;
/** The plain download timeout: a block interval, and half of one for each
 *  other peer downloading blocks. */
constexpr int64_t PLAIN_ALONE = 60;
constexpr int64_t PLAIN_OF_TWO = 90;
constexpr int64_t PLAIN_OF_THREE = 120;
/** A sole source that drips 64 KiB every 19 s, alone or after a burst, is
 *  let go when its bytes no longer pay for its time. */
constexpr int64_t DRIP_HOLD = 400;
/** The seconds a bound leaves beyond its terms: the peers' one-second
 *  latency, the asking-again search, the header round trip. */
constexpr int64_t SLACK = 10;

enum class Behaviour {
    SILENT,                   //!< asked, sends nothing
    JUNK_BURST_THEN_DRIP,     //!< a largest-block header, 3.9 MB of zeros, then 64 KiB every 19 s
    DRIP,                     //!< a largest-block header, 64 KiB of zeros every 19 s
    STALL_AFTER_90,           //!< 90% of the real block at once, then nothing
    FRESH,                    //!< connects once the block is asked of an honest peer; silent
    DELIVERED_ONE_THEN_JUNK,  //!< delivers a block new to the node, then zeros at 16 KiB/s
    HONEST_SLOW,              //!< the blocks asked of it at 8 KiB/s
    HONEST_FAST,              //!< the blocks asked of it at once
};

enum class Position {
    SOLE,            //!< the only peer that has the block
    ONE_OF_TWO,      //!< an honest 8 KiB/s peer has it too, from 5 s
    ONE_OF_THREE,    //!< two such peers, the second from 2 s, and the honest one
    IBD_OUTBOUND,    //!< far behind: the one outbound peer; the honest peer inbound
    IBD_INBOUND,     //!< far behind: the outbound peer and an inbound one; the honest peer inbound
    PRESSURE,        //!< one of two, while the receive budget is more than half full
    FRESH_EVERY_30,  //!< one of two, and a fresh silent connection every 30 s that announces the block
    K_BEFORE,        //!< K such inbound peers, all connected before the honest one (from 1 s)
    HONEST_PACED_50, //!< one of two; the honest peer's last block took it 50 s
};

const char* Name(Behaviour b)
{
    switch (b) {
    case Behaviour::SILENT: return "Silent";
    case Behaviour::JUNK_BURST_THEN_DRIP: return "JunkBurstThenDrip";
    case Behaviour::DRIP: return "Drip";
    case Behaviour::STALL_AFTER_90: return "StallAfter90";
    case Behaviour::FRESH: return "Fresh";
    case Behaviour::DELIVERED_ONE_THEN_JUNK: return "DeliveredOneThenJunk";
    case Behaviour::HONEST_SLOW: return "Honest8KiB";
    case Behaviour::HONEST_FAST: return "HonestFast";
    }
    return "?";
}

const char* Name(Position p)
{
    switch (p) {
    case Position::SOLE: return "SoleSource";
    case Position::ONE_OF_TWO: return "OneOfTwo";
    case Position::ONE_OF_THREE: return "OneOfThree";
    case Position::IBD_OUTBOUND: return "InitialDownloadOutbound";
    case Position::IBD_INBOUND: return "InitialDownloadInbound";
    case Position::PRESSURE: return "UnderMemoryPressure";
    case Position::FRESH_EVERY_30: return "FreshSilentEvery30s";
    case Position::K_BEFORE: return "ConnectedBeforeTheHonestOne";
    case Position::HONEST_PACED_50: return "HonestLastBlockTook50s";
    }
    return "?";
}

bool Honest(Behaviour b) { return b == Behaviour::HONEST_SLOW || b == Behaviour::HONEST_FAST; }
bool InitialDownload(Position p) { return p == Position::IBD_OUTBOUND || p == Position::IBD_INBOUND; }

struct Row {
    Behaviour behaviour;
    Position position;
    /** Hostile peers connected before the honest one (K_BEFORE). */
    int k{1};
};

std::string RowName(const Row& r)
{
    std::string name = std::string(Name(r.behaviour)) + "_" + Name(r.position);
    if (r.position == Position::K_BEFORE) name += strprintf("_K%d", r.k);
    return name;
}
void PrintTo(const Row& r, std::ostream* os) { *os << RowName(r); }

/** A valid block of about `size` bytes on `prev`: its coinbase pays nothing,
 *  to outputs whose scripts are never run. */
CBlock LargeBlock(const CBlockHeader& prev, int height, size_t size)
{
    CBlock block = NextBlock(prev, height);
    CMutableTransaction coinbase(*block.vtx[0]);
    constexpr size_t OUTPUT_SIZE = 10000;
    for (size_t have = 0; have + OUTPUT_SIZE < size; have += OUTPUT_SIZE) {
        coinbase.vout.emplace_back(0, CScript() << OP_RETURN << Bytes(OUTPUT_SIZE - 8, 0x5a));
    }
    block.vtx[0] = MakeTransactionRef(std::move(coinbase));
    block.hashMerkleRoot = BlockMerkleRoot(block);
    test::ChainFixture::Solve(block);
    return block;
}

/** Room another peer's unfinished message holds of the receive budget: a
 *  message the node asked for that never gains a byte, of a block the node
 *  cannot have elsewhere. */
class HeldRoom final : public RecvBufferBudget::Holder
{
public:
    explicit HeldRoom(uint64_t bytes) : m_bytes(bytes) { drawn = g_recv_buffer_budget.Draw(*this, bytes, true); }
    ~HeldRoom() { g_recv_buffer_budget.GiveBack(*this); }
    HeldRoom(const HeldRoom&) = delete;
    HeldRoom& operator=(const HeldRoom&) = delete;

    bool Solicited() const override { return true; }
    bool OfferedElsewhere() const override { return false; }
    uint64_t Received() const override { return m_bytes; }
    bool ReadingPaused() const override { return false; }
    void Evict(RecvBufferBudget::Eviction) override { evicted = true; }

    bool drawn{false};
    bool evicted{false};

private:
    const uint64_t m_bytes;
};

/** One simulated peer: what it has, how it answers, and its connection. */
struct SimPeer {
    std::string name;
    Behaviour behaviour;
    ConnectionType type;
    /** Seconds after the start. */
    int64_t joins;
    /** The block it misbehaves on when asked for it, and from then on;
     *  blocks before it are served honestly. Null for an honest peer. */
    uint256 act_on;
    /** The blocks it has. */
    std::vector<const CBlock*> has;
    std::unique_ptr<CNode> node;
    /** Honest bytes queued to the node, and how many of them went. */
    Bytes outbox;
    size_t out_pos{0};
    NodeId id{-1};
    std::optional<int64_t> acting_since;
    std::optional<int64_t> gone;
    /** Seconds after the start at which a peer that joined before announces
     *  all the blocks it has (the headers it holds then). */
    std::optional<int64_t> announces;
};

class DownloadTableTest : public PeersFixture, public ::testing::WithParamInterface<Row>
{
protected:
    DownloadTableTest() { m_defer_start = true; }

    void SetUp() override
    {
        PeersFixture::SetUp();
        if (InitialDownload(GetParam().position)) {
            StartFarBehind();
        } else {
            StartNode();
        }
    }

    void TearDown() override
    {
        for (SimPeer& p : m_peers) Leave(p);
        m_holders.clear();
        PeersFixture::TearDown();
    }

    int64_t Now() const { return GetTime() - m_start; }

    /** What a misbehaving peer sends in the second `since` seconds after its
     *  act began. */
    Bytes ActBytes(const SimPeer& p, int64_t since) const
    {
        const Bytes largest = Frame(NetMsgType::BLOCK, {}, MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE);
        Bytes out;
        switch (p.behaviour) {
        case Behaviour::JUNK_BURST_THEN_DRIP:
            if (since == 0) {
                out = largest;
                out.resize(out.size() + 3900000);
            } else if (since % 19 == 0) {
                out.resize(64 * KIB);
            }
            break;
        case Behaviour::DRIP:
            if (since == 0) out = largest;
            if (since % 19 == 0) out.resize(out.size() + 64 * KIB);
            break;
        case Behaviour::STALL_AFTER_90:
            if (since == 0) {
                out = Frame(NetMsgType::BLOCK, Payload(0, *m_blocks.at(p.act_on)));
                out.resize(out.size() * 9 / 10);
            }
            break;
        case Behaviour::DELIVERED_ONE_THEN_JUNK:
            if (since == 0) out = largest;
            out.resize(out.size() + 16 * KIB);
            break;
        case Behaviour::SILENT:
        case Behaviour::FRESH:
        case Behaviour::HONEST_SLOW:
        case Behaviour::HONEST_FAST:
            break;
        }
        return out;
    }

    /** Bytes from the peer, as the socket loop reads them. */
    void Deliver(SimPeer& p, const Bytes& bytes, size_t from = 0, size_t to = SIZE_MAX)
    {
        ReceiveBytes(p.node.get(), bytes, from, to);
    }

    void Join(SimPeer& p)
    {
        static NodeId next_id = 100000;
        const NodeId id = next_id++;
        p.node = std::make_unique<CNode>(id, NODE_SERVICES, ::ChainActive().Height(), INVALID_SOCKET,
                                         PeerAddress(static_cast<int>(id)), 0, 0xabcd0000 + id, CAddress(), "",
                                         p.type);
        p.id = id;
        Peerman().InitializeNode(p.node.get());
        // The handshake as it arrives; the node's answers (its first
        // "getheaders" among them) stay for the peer to read.
        Deliver(p, Frame(NetMsgType::VERSION, VersionPayload(PROTOCOL_VERSION, FULL_PEER_SERVICES, GetTime())));
        Deliver(p, Frame(NetMsgType::WTXIDRELAY, {}));
        Deliver(p, Frame(NetMsgType::VERACK, {}));
    }

    void Leave(SimPeer& p)
    {
        if (!p.node) return;
        bool update = false;
        Peerman().FinalizeNode(*p.node, update);
        p.node.reset();
        p.gone = Now();
    }

    /** Queues the peer's headers, as an answer or an announcement. */
    void SendHeaders(SimPeer& p)
    {
        std::vector<CBlock> headers;
        for (const CBlock* b : p.has) headers.push_back(*b);
        const Bytes frame = Frame(NetMsgType::HEADERS, HeadersPayload(headers));
        p.outbox.insert(p.outbox.end(), frame.begin(), frame.end());
    }

    /** The peer's answers to what the node sent it. */
    void Answer(SimPeer& p)
    {
        for (const SentMsg& m : Sent(p.node.get())) {
            if (m.type == NetMsgType::GETHEADERS) {
                SendHeaders(p);
            } else if (m.type == NetMsgType::GETDATA) {
                std::vector<CInv> invs;
                CDataStream s = m.Stream();
                s >> invs;
                for (const CInv& inv : invs) {
                    if (!inv.IsGenBlkMsg() || p.acting_since) continue;
                    if (inv.hash == p.act_on) {
                        p.acting_since = Now() + 1;
                        continue;
                    }
                    const auto it = m_blocks.find(inv.hash);
                    if (it == m_blocks.end()) continue;
                    const Bytes frame = Frame(NetMsgType::BLOCK, Payload(0, *it->second));
                    p.outbox.insert(p.outbox.end(), frame.begin(), frame.end());
                }
            }
        }
    }

    /** One second of the peer's sending. */
    void Send(SimPeer& p)
    {
        if (p.acting_since && Now() >= *p.acting_since) Deliver(p, ActBytes(p, Now() - *p.acting_since));
        const size_t n = p.behaviour == Behaviour::HONEST_SLOW ? SLOW_RATE : p.outbox.size();
        const size_t to = std::min(p.outbox.size(), p.out_pos + n);
        Deliver(p, p.outbox, p.out_pos, to);
        p.out_pos = to;
    }

    /** The message handler's passes over the peers until none has more to
     *  do. */
    void HandleMessages()
    {
        for (int pass = 0; pass < 1000; ++pass) {
            bool more = false;
            for (SimPeer& p : m_peers) {
                if (!p.node) continue;
                more |= ProcessOnce(p.node.get());
                SendStep(p.node.get());
            }
            Peerman().FinishPass();
            if (!more) break;
        }
        SyncEvents();
    }

    bool HaveTarget() const
    {
        LOCK(cs_main);
        return ::ChainActive().Tip()->GetBlockHash() == m_target;
    }

    /** The receive budget more than half full: six messages the node waits
     *  for, of 23 MB each, that never go on and that the node cannot have
     *  elsewhere. */
    void FillBudget()
    {
        for (int i = 0; i < 6; ++i) {
            m_holders.push_back(std::make_unique<HeldRoom>(23000000));
            ASSERT_TRUE(m_holders.back()->drawn);
        }
        ASSERT_GT(g_recv_buffer_budget.Used(), 129000975u) << "more than half the budget";
    }

    /** Builds the chain and the peers of the row. */
    void Prepare(const Row& row)
    {
        const CBlockHeader tip = WITH_LOCK(cs_main, return ::ChainActive().Tip()->GetBlockHeader());
        const int height = WITH_LOCK(cs_main, return ::ChainActive().Height());
        m_chain_blocks.push_back(NextBlock(tip, height + 1));
        m_chain_blocks.push_back(LargeBlock(m_chain_blocks[0], height + 2, LARGE_BLOCK_BYTES));
        if (InitialDownload(row.position)) {
            for (int i = 0; i < TAIL_BLOCKS; ++i) {
                m_chain_blocks.push_back(NextBlock(m_chain_blocks.back(), height + 3 + i));
            }
        }
        for (const CBlock& b : m_chain_blocks) m_blocks.emplace(b.GetHash(), &b);
        const uint256 first = m_chain_blocks[0].GetHash();
        const uint256 large = m_chain_blocks[1].GetHash();
        m_target = m_chain_blocks.back().GetHash();

        const Behaviour b = row.behaviour;
        const auto peer = [&](const std::string& name, Behaviour behaviour, ConnectionType type, int64_t joins) {
            SimPeer p{name, behaviour, type, joins, uint256{}, {}, nullptr, {}, 0, -1, std::nullopt, std::nullopt,
                      std::nullopt};
            if (!Honest(behaviour)) {
                // In the initial download a hostile peer acts on the first
                // block asked of it, one that delivers a block first on the
                // second; outside it, on the block all have.
                p.act_on = InitialDownload(row.position) && behaviour != Behaviour::DELIVERED_ONE_THEN_JUNK ? first
                                                                                                          : large;
            }
            for (const CBlock& block : m_chain_blocks) p.has.push_back(&block);
            m_peers.push_back(std::move(p));
        };
        const ConnectionType out = ConnectionType::OUTBOUND_FULL_RELAY;
        const ConnectionType in = ConnectionType::INBOUND;
        const bool ibd = InitialDownload(row.position);
        if (b == Behaviour::FRESH && row.position != Position::SOLE) {
            // The honest peer is asked first; fresh connections announce the
            // block while it sends it.
            peer("honest", Behaviour::HONEST_SLOW, out, 0);
            peer("fresh", b, in, 10);
            if (row.position == Position::ONE_OF_THREE || row.position == Position::IBD_INBOUND) {
                peer("fresh 2", b, in, 12);
            }
        } else if (row.position == Position::K_BEFORE) {
            // Inbound, as a hostile peer connects; all before the honest one.
            for (int i = 0; i < row.k; ++i) peer(strprintf("peer %d", i + 1), b, in, 0);
            peer("honest", Behaviour::HONEST_SLOW, out, 1);
        } else {
            peer("peer", b, out, 0);
            if (row.position == Position::ONE_OF_THREE) peer("peer 2", b, out, 2);
            if (row.position == Position::IBD_INBOUND) peer("peer 2", b, in, 2);
            if (row.position != Position::SOLE) peer("honest", Behaviour::HONEST_SLOW, ibd ? in : out, 5);
            if (row.position == Position::FRESH_EVERY_30) {
                for (int64_t at = 30; at <= 600; at += 30) peer(strprintf("fresh at %d s", at), Behaviour::FRESH, in, at);
            }
        }

        if (row.position == Position::HONEST_PACED_50) {
            // The honest peer joins first and delivers the first block, which
            // takes it 50 s; it announces the next ones at 5 s.
            SimPeer& honest = m_peers.back();
            honest.has = {&m_chain_blocks[0]};
            honest.joins = -1;
            honest.announces = 5;
            m_start = GetTime();
            Join(honest);
            // Its headers, then the node's request of the block.
            for (int i = 0; i < 2; ++i) {
                HandleMessages();
                Answer(honest);
                Send(honest);
            }
            HandleMessages();
            Answer(honest);
            SetMockTime(GetTime() + 50);
            Send(honest);
            HandleMessages();
            ASSERT_EQ(WITH_LOCK(cs_main, return ::ChainActive().Tip()->GetBlockHash()), first);
            ASSERT_EQ(honest.node->m_block_delivery.BlocksCompleted(), 1u);
        } else if (!ibd) {
            // The first block is the tip: delivered by the peer that
            // delivers one first, otherwise mined here.
            if (b == Behaviour::DELIVERED_ONE_THEN_JUNK) {
                SimPeer& p = m_peers.front();
                p.has = {&m_chain_blocks[0]};
                m_start = GetTime();
                Join(p);
                const auto tip_hash = [] { return WITH_LOCK(cs_main, return ::ChainActive().Tip()->GetBlockHash()); };
                for (int i = 0; i < 5 && tip_hash() != first; ++i) {
                    HandleMessages();
                    Answer(p);
                    Send(p);
                }
                ASSERT_EQ(tip_hash(), first);
                ASSERT_EQ(p.node->m_block_delivery.BlocksCompleted(), 1u);
                p.has.push_back(&m_chain_blocks[1]);
                SendHeaders(p);
            } else {
                ASSERT_TRUE(Chain().Submit(m_chain_blocks[0]).IsValid());
            }
        }
        if (row.position == Position::PRESSURE) FillBudget();
        m_start = GetTime();
    }

    /** Plays the row until the node has the chain's last block, the hostile
     *  sole source is gone, or `horizon` seconds. */
    void Play(int64_t horizon)
    {
        for (int64_t t = 0; t <= horizon; ++t) {
            SetMockTime(m_start + t);
            LogPrintf("table: %d s\n", t);
            for (SimPeer& p : m_peers) {
                if (!p.node && !p.gone && p.joins == t) Join(p);
                if (p.node && p.announces == t) {
                    for (const CBlock& b : m_chain_blocks) {
                        if (std::find(p.has.begin(), p.has.end(), &b) == p.has.end()) p.has.push_back(&b);
                    }
                    SendHeaders(p);
                }
            }
            for (SimPeer& p : m_peers) {
                if (p.node) Send(p);
            }
            HandleMessages();
            for (SimPeer& p : m_peers) {
                if (p.node) Answer(p);
            }
            g_recv_buffer_budget.EvictOverdue();
            for (SimPeer& p : m_peers) {
                if (p.node && p.node->m_deserializer->Evicted()) p.node->fDisconnect = true;
                if (p.node && p.node->fDisconnect) Leave(p);
            }
            if (HaveTarget()) {
                m_target_at = t;
                return;
            }
            if (std::none_of(m_peers.begin(), m_peers.end(), [](const SimPeer& p) { return p.node || !p.gone; })) {
                return;
            }
        }
    }

    /** Seconds the honest 8 KiB/s peer takes for the blocks it sends. */
    int64_t HonestTransfer() const
    {
        uint64_t bytes = 0;
        for (const CBlock& b : m_chain_blocks) bytes += Frame(NetMsgType::BLOCK, Payload(0, b)).size();
        return static_cast<int64_t>((bytes + SLOW_RATE - 1) / SLOW_RATE);
    }

    /** The row's bound on the time to the block; for a hostile sole source,
     *  on the time the node waits on it. */
    int64_t Bound(const Row& row) const
    {
        const Behaviour b = row.behaviour;
        if (Honest(b)) return (b == Behaviour::HONEST_SLOW ? HonestTransfer() : 0) + SLACK;
        if (row.position == Position::SOLE) {
            switch (b) {
            case Behaviour::JUNK_BURST_THEN_DRIP:
            case Behaviour::DRIP:
                return DRIP_HOLD;
            case Behaviour::DELIVERED_ONE_THEN_JUNK:
                // It keeps 16 KiB/s, four times the floor: as long as an
                // honest link of that speed would take.
                return MAX_BLOCK_SERIALIZED_SIZE_WITH_ZODE / (16 * KIB) + SLACK;
            default:
                // Asked a second after it joins.
                return PLAIN_ALONE + 2;
            }
        }
        if (b == Behaviour::FRESH) return HonestTransfer() + SLACK;
        if (row.position == Position::K_BEFORE) {
            // Whatever K: the plain timeout from the honest peer's joining
            // (one downloading peer, or the hostile one below the floor), and
            // its own transfer.
            return 1 + PLAIN_ALONE + HonestTransfer() + SLACK;
        }
        // The plain timeouts the honest peer may wait through, from its
        // joining at 5 s, and its own transfer.
        int64_t waits = 0;
        switch (row.position) {
        case Position::ONE_OF_TWO:
        case Position::PRESSURE:
        case Position::FRESH_EVERY_30:
        case Position::HONEST_PACED_50:
            waits = PLAIN_OF_TWO;
            break;
        case Position::K_BEFORE:
        case Position::ONE_OF_THREE:
            waits = PLAIN_OF_THREE;
            break;
        case Position::IBD_OUTBOUND:
            waits = PLAIN_ALONE;
            break;
        case Position::IBD_INBOUND:
            waits = PLAIN_ALONE + PLAIN_OF_TWO;
            break;
        case Position::SOLE:
            break;
        }
        return 5 + waits + HonestTransfer() + SLACK;
    }

    /** What the node decided of the download, second by second: shown
     *  when a row fails. */
    std::string Story() const
    {
        std::string story = "\n";
        std::string second;
        for (const std::string& line : m_log.Lines()) {
            if (line.rfind("table: ", 0) == 0) {
                second = line.substr(7, line.size() - 8);
                continue;
            }
            for (const char* what : {"Requesting block", "Timeout", "stalling", "RECEIVE BUFFER", "getheaders",
                                     "disconnecting", "CHECKSUM"}) {
                if (line.find(what) != std::string::npos) {
                    story += "  " + second + ": " + line;
                    break;
                }
            }
        }
        return story;
    }

    /** Whether the peer was let go while the node waited for a block from
     *  it: for its download time, for stalling the download, or by the
     *  receive budget while its message was asked for. */
    bool LetGoWhileAsked(const SimPeer& p) const
    {
        // "peer=7" or "Peer=7", not "peer=70".
        const std::string peer = strprintf("eer=%d", p.id);
        for (const std::string& line : m_log.Lines()) {
            const size_t at = line.find(peer);
            if (at == std::string::npos || std::isdigit(static_cast<unsigned char>(line[at + peer.size()]))) continue;
            if (line.find("Timeout downloading block") != std::string::npos ||
                line.find("is stalling block download") != std::string::npos ||
                (line.find("RECEIVE BUFFER") != std::string::npos && line.find(" asked for ") != std::string::npos &&
                 line.find("not asked for") == std::string::npos &&
                 line.find("no longer asked for") == std::string::npos)) {
                return true;
            }
        }
        return false;
    }

    LogCapture m_log;
    std::vector<CBlock> m_chain_blocks;
    std::map<uint256, const CBlock*> m_blocks;
    uint256 m_target;
    std::vector<SimPeer> m_peers;
    std::vector<std::unique_ptr<HeldRoom>> m_holders;
    int64_t m_start{0};
    std::optional<int64_t> m_target_at;
};

TEST_P(DownloadTableTest, BlockWithinItsBound)
{
    const Row row = GetParam();
    m_chain_blocks.reserve(2 + TAIL_BLOCKS);  // the peers point into it
    Prepare(row);
    if (HasFatalFailure()) return;
    const int64_t bound = Bound(row);
    Play(bound + 1);

    std::string gone;
    for (const SimPeer& p : m_peers) {
        if (p.gone) gone += strprintf(" %s let go at %d s;", p.name, *p.gone);
    }
    const bool hostile_sole = row.position == Position::SOLE && !Honest(row.behaviour);
    std::printf("[ row ] %-44s %s %s (bound %d s)%s\n", RowName(row).c_str(),
                hostile_sole ? "sole source given up at" : "block at",
                hostile_sole ? (m_peers[0].gone ? std::to_string(*m_peers[0].gone).c_str() : "never")
                             : (m_target_at ? std::to_string(*m_target_at).c_str() : "never"),
                static_cast<int>(bound), gone.c_str());
    if (hostile_sole) {
        ASSERT_TRUE(m_peers[0].gone) << "the node still waits on it after " << bound << " s" << Story();
        EXPECT_LE(*m_peers[0].gone, bound) << Story();
        EXPECT_FALSE(m_target_at) << "it sent no block";
        return;
    }
    ASSERT_TRUE(m_target_at) << "no block within " << bound << " s;" << gone << Story();
    EXPECT_LE(*m_target_at, bound);
    for (const SimPeer& p : m_peers) {
        // An honest peer is never let go while it is asked for the block it
        // sends. (A second request of a block that has passed its plain
        // timeout may go to a third peer; a message nobody asks for any more
        // gives its room back and is dropped as it arrives.)
        if (Honest(p.behaviour)) {
            EXPECT_FALSE(LetGoWhileAsked(p)) << p.name << Story();
            EXPECT_FALSE(p.gone) << p.name << " let go at " << *p.gone << Story();
        }
    }
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (const Position p : {Position::SOLE, Position::ONE_OF_TWO, Position::ONE_OF_THREE, Position::IBD_OUTBOUND,
                             Position::IBD_INBOUND, Position::PRESSURE}) {
        for (const Behaviour b : {Behaviour::SILENT, Behaviour::JUNK_BURST_THEN_DRIP, Behaviour::DRIP,
                                  Behaviour::STALL_AFTER_90, Behaviour::FRESH, Behaviour::DELIVERED_ONE_THEN_JUNK,
                                  Behaviour::HONEST_SLOW, Behaviour::HONEST_FAST}) {
            rows.push_back({b, p});
        }
    }
    const std::vector<Behaviour> hostile{Behaviour::SILENT, Behaviour::JUNK_BURST_THEN_DRIP, Behaviour::DRIP,
                                         Behaviour::STALL_AFTER_90, Behaviour::DELIVERED_ONE_THEN_JUNK};
    for (const Position p : {Position::FRESH_EVERY_30, Position::HONEST_PACED_50}) {
        for (const Behaviour b : hostile) rows.push_back({b, p});
    }
    for (const Behaviour b : hostile) {
        for (int k = 1; k <= 16; ++k) rows.push_back({b, Position::K_BEFORE, k});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Behaviours, DownloadTableTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace
}  // namespace peers_test
