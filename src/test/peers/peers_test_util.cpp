/*
 * Builds blocks and wire messages for the peer tests and runs a node's parts around peers that
 * have no socket. StartNode puts the parts together from the chain upward, and TearDown takes them
 * apart in an order that keeps callbacks valid. Input reaches a peer's receive queue either
 * ready-made through Queue or as raw bytes through ReceiveBytes, and ProcessOnce hands it to the
 * peer manager. Replies gather in the peer's send queue until Sent parses and empties it, so a
 * second call returns just what was pushed since.
 */
#include <test/peers/peers_test_util.h>

#include <chainparamsbase.h>
#include <consensus/merkle.h>
#include <hash.h>
#include <util/system.h>
#include <logging.h>
#include <netmessagemaker.h>
#include <txorphanage.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>
#include <versionbits.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace peers_test {

CBlock NextBlock(const CBlockHeader& prev, int height, const std::vector<CTransactionRef>& txs, int tag)
{
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    coinbase.vin[0].prevout.SetNull();
    // The height comes first, as BIP34 asks. Blocks with the same parent, height and transactions
    // differ through `tag`.
    coinbase.vin[0].scriptSig = CScript() << height << tag << OP_0;
    coinbase.vout.emplace_back(0, CScript() << OP_TRUE);

    CBlock block;
    block.nVersion = VERSIONBITS_TOP_BITS;
    block.hashPrevBlock = prev.GetHash();
    // Times rise strictly along a run of blocks: the third block of NextBlocks is 180 s after
    // `prev`.
    block.nTime = prev.nTime + 60;
    block.nBits = prev.nBits;
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
    // The root needs the complete transaction list, and the proof of work covers the root, so
    // Solve comes last.
    block.hashMerkleRoot = BlockMerkleRoot(block);
    test::ChainFixture::Solve(block);
    return block;
}

std::vector<CBlock> NextBlocks(const CBlockHeader& prev, int height, int count, int tag)
{
    std::vector<CBlock> blocks;
    blocks.reserve(count);  // `last` points into it
    const CBlockHeader* last = &prev;
    for (int i = 0; i < count; i++) {
        // `height` is that of `prev`, while NextBlock takes the new block's own: with height 10
        // and count 3 the blocks get 11, 12 and 13.
        blocks.push_back(NextBlock(*last, height + 1 + i, {}, tag));
        last = &blocks.back();
    }
    return blocks;
}

std::vector<uint8_t> HeadersPayload(const std::vector<CBlock>& blocks)
{
    // Blocks without transactions, not bare headers: a "headers" message carries a transaction
    // count after each header, and the empty list supplies that zero.
    std::vector<CBlock> headers;
    headers.reserve(blocks.size());
    for (const CBlock& block : blocks) headers.emplace_back(block.GetBlockHeader());
    return Payload(0, headers);
}

std::vector<uint8_t> Frame(const std::string& command, const std::vector<uint8_t>& payload,
                           std::optional<uint32_t> declared)
{
    CMessageHeader hdr(Params().MessageStart(), command.c_str(), declared.value_or(payload.size()));
    // The checksum covers the bytes really given, even when `declared` announces another size.
    const uint256 hash = Hash(payload);
    std::memcpy(hdr.pchChecksum, hash.begin(), CMessageHeader::CHECKSUM_SIZE);
    std::vector<uint8_t> out;
    CVectorWriter{SER_NETWORK, PROTOCOL_VERSION, out, 0, hdr};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

CAddress PeerAddress(int n, ServiceFlags services)
{
    return CAddress(LookupNumeric(strprintf("8.%d.%d.%d", 1 + n / 65536 % 250, n / 256 % 256, n % 256), 18884),
                    services);
}

bool LogHas(const LogCapture& log, const std::string& text) { return LogCount(log, text) > 0; }

int LogCount(const LogCapture& log, const std::string& text)
{
    int n = 0;
    for (const std::string& line : log.Lines()) {
        // Counts lines, not occurrences: a line holding the text twice adds one.
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

void PeersFixture::SetUp()
{
    // Every category, so that the tests can read what the peer manager
    // decided.
    LogInstance().EnableCategory(BCLog::ALL);
    if (!m_defer_start) StartNode();
}

void PeersFixture::StartNode(const std::vector<std::string>& args)
{
    // A copy, so that the extra arguments do not stay behind in m_chain_options.
    test::ChainFixture::Options options = m_chain_options;
    options.args.insert(options.args.end(), args.begin(), args.end());
    m_chain = std::make_unique<test::ChainFixture>(options);
    // One block, so that the node is out of the initial block download.
    if (m_chain->Height() == 0) m_chain->MineBlocks(1);

    m_banman = std::make_unique<BanMan>(m_chain->DataDir() / "banlist.dat", nullptr, DEFAULT_MISBEHAVING_BANTIME);
    m_connman = std::make_unique<CConnman>(0x1337, 0x1338);
    // No thread serves this scheduler: its tasks run only when a test calls
    // them.
    m_scheduler = std::make_unique<CScheduler>();
    // Is handed the objects built above, so they have to exist first.
    m_peerman = std::make_unique<PeerManager>(Params(), *m_connman, m_banman.get(), *m_scheduler, m_chain->Chainman(),
                                              m_chain->Mempool());
    RegisterValidationInterface(m_peerman.get());

    CConnman::Options connman_options;
    connman_options.nLocalServices = NODE_SERVICES;
    connman_options.nMaxConnections = 125;
    connman_options.m_max_outbound_full_relay = MAX_OUTBOUND_FULL_RELAY_CONNECTIONS;
    connman_options.m_max_outbound_block_relay = MAX_BLOCK_RELAY_ONLY_CONNECTIONS;
    connman_options.m_msgproc = m_peerman.get();
    connman_options.m_banman = m_banman.get();
    // The defaults count units of 1000 bytes, the options bytes.
    connman_options.nSendBufferMaxSize = 1000 * DEFAULT_MAXSENDBUFFER;
    connman_options.nReceiveFloodSize = 1000 * DEFAULT_MAXRECEIVEBUFFER;
    connman_options.m_use_addrman_outgoing = false;
    m_connman->Init(connman_options);
}

void PeersFixture::StartFarBehind()
{
    const int64_t genesis = CreateChainParams(gArgs, CBaseChainParams::REGTEST)->GenesisBlock().nTime;
    // The clock moves before StartNode, so that the node starts up 2592000 s past the genesis
    // block.
    SetMockTime(genesis + 30 * 24 * 60 * 60);
    StartNode();
}

void PeersFixture::TearDown()
{
    // Null when a test deferred the start and never called StartNode. Unregistering stops new
    // events; the wait then lets those already queued finish before the object goes away.
    if (m_peerman) {
        UnregisterValidationInterface(m_peerman.get());
        SyncEvents();
    }
    if (m_connman) {
        // Frees every peer through FinalizeNode, as shutdown does.
        m_connman->Stop();
        m_connman.reset();
    }
    // Has to outlive Stop() above, which calls back into it for the peers being freed.
    m_peerman.reset();
    m_scheduler.reset();
    m_banman.reset();
    {
        // Orphans live in global state and would otherwise reach the next test in the process.
        LOCK(g_cs_orphans);
        ClearOrphans();
    }
    // Goes last: the ban list lies in its data directory, and the peer manager was given its chain
    // state and mempool.
    m_chain.reset();
}

CNode* PeersFixture::AddPeer(ConnectionType type, NetPermissionFlags permissions, const CAddress& addr_in,
                             ServiceFlags local_services)
{
    // Unique in the process, as the connection manager's ids are.
    static NodeId next_id = 1;
    const NodeId id = next_id++;
    const CAddress addr = addr_in.IsValid() ? addr_in : PeerAddress(static_cast<int>(id));
    // The connection manager takes ownership through TEST_AddNode, so the returned pointer is
    // dangling after TearDown.
    CNode* node = new CNode(id, local_services, ::ChainActive().Height(), INVALID_SOCKET, addr,
                            /*nKeyedNetGroupIn=*/0, /*nLocalHostNonceIn=*/0xabcd0000 + id, CAddress(), "", type);
    node->m_permissionFlags = permissions;
    m_connman->TEST_AddNode(node);
    return node;
}

bool PeersFixture::ProcessOnce(CNode* peer) { return m_peerman->ProcessMessages(peer, m_interrupt); }

void PeersFixture::ReceiveBytes(CNode* peer, const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    constexpr size_t READ = 64 * 1024;
    // Brings the default SIZE_MAX down to the real end. 150000 bytes then arrive as reads of
    // 65536, 65536 and 18928, unless the peer is disconnected on the way.
    to = std::min(to, bytes.size());
    for (size_t pos = from; pos < to && !peer->fDisconnect; pos += READ) {
        m_connman->TEST_ReceiveBytes(*peer, reinterpret_cast<const char*>(bytes.data() + pos),
                                     std::min(READ, to - pos));
    }
}

void PeersFixture::Queue(CNode* peer, const std::string& type, const std::vector<uint8_t>& payload)
{
    CNetMessage msg(CDataStream(payload, SER_NETWORK, INIT_PROTO_VERSION));
    msg.m_command = type;
    msg.m_message_size = payload.size();
    msg.m_raw_message_size = payload.size() + CMessageHeader::HEADER_SIZE;
    msg.m_time = GetTime<std::chrono::microseconds>();
    // The size counter and the queue change under one lock, so that a reader holding it sees them
    // agree.
    LOCK(peer->cs_vProcessMsg);
    peer->nProcessQueueSize += msg.m_memory_usage;
    peer->vProcessMsg.push_back(std::move(msg));
}

void PeersFixture::Receive(CNode* peer, const std::string& type, const std::vector<uint8_t>& payload)
{
    Queue(peer, type, payload);
    // Bounded: a peer whose send buffer is full keeps "more work" forever.
    for (int i = 0; i < 1000 && ProcessOnce(peer); i++) {
    }
}

void PeersFixture::SendStep(CNode* peer)
{
    LOCK(peer->cs_sendProcessing);
    m_peerman->SendMessages(peer);
}

std::vector<SentMsg> PeersFixture::Sent(CNode* peer)
{
    std::vector<SentMsg> out;
    // Held from parsing through clearing, so that no message pushed in between is lost.
    LOCK(peer->cs_vSend);
    // The queue holds each message as its 24-byte header, then its payload
    // when it has one.
    auto it = peer->vSendMsg.begin();
    while (it != peer->vSendMsg.end()) {
        const std::vector<unsigned char>& header_bytes = *it++;
        if (header_bytes.size() != CMessageHeader::HEADER_SIZE) {
            throw std::runtime_error("unexpected send queue layout");
        }
        CDataStream header_stream(header_bytes, SER_NETWORK, PROTOCOL_VERSION);
        CMessageHeader header;
        header_stream >> header;
        SentMsg msg{header.GetCommand(), {}};
        // A message such as "verack" has no payload entry; taking one regardless would swallow the
        // next message's header.
        if (header.nMessageSize > 0) {
            if (it == peer->vSendMsg.end()) throw std::runtime_error("payload missing from send queue");
            msg.payload.assign(it->begin(), it->end());
            ++it;
        }
        out.push_back(std::move(msg));
    }
    peer->vSendMsg.clear();
    // The counters have to follow the emptied queue, or the peer would still seem to have unsent
    // data. This also lifts a pause that a test set by hand, which must be set again if still
    // wanted.
    peer->nSendSize = 0;
    peer->nSendOffset = 0;
    peer->fPauseSend = false;
    return out;
}

std::vector<std::string> PeersFixture::SentTypes(CNode* peer)
{
    std::vector<std::string> types;
    // Empties the queue like Sent, so the payloads are gone afterwards.
    for (const SentMsg& msg : Sent(peer)) types.push_back(msg.type);
    return types;
}

void PeersFixture::Handshake(CNode* peer, ServiceFlags services, int version, bool wtxidrelay)
{
    Receive(peer, NetMsgType::VERSION, VersionPayload(version, services, GetTime()));
    // BIP339 places "wtxidrelay" between "version" and "verack", so the order of these calls
    // matters.
    if (wtxidrelay && version >= WTXID_RELAY_VERSION) Receive(peer, NetMsgType::WTXIDRELAY);
    Receive(peer, NetMsgType::VERACK);
    SendStep(peer);
    Sent(peer);
}

int PeersFixture::Score(CNode* peer)
{
    CNodeStateStats stats;
    if (!GetNodeStateStats(peer->GetId(), stats)) return -1;
    return stats.m_misbehavior_score;
}

void PeersFixture::SyncEvents() { SyncWithValidationInterfaceQueue(); }

void PeersFixture::SetTime(int64_t seconds) { SetMockTime(seconds); }

}  // namespace peers_test
