#include <net_processing.h>

#include <amount.h>
#include <banman.h>
#include <blockencodings.h>
#include <blockfilter.h>
#include <blockrequests.h>
#include <chainparams.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <core_memusage.h>
#include <hash.h>
#include <index/blockfilterindex.h>
#include <logging.h>
#include <merkleblock.h>
#include <netbase.h>
#include <netmessagemaker.h>
#include <node/blockprecheck.h>
#include <node/blockstorage.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <random.h>
#include <scheduler.h>
#include <streams.h>
#include <timedata.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <version.h>
#include <zode/zode_node.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>

using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------
// Admission

/** Admits `tx` to the pool at the current time, limits not bypassed;
 *  `removed` receives the transactions it replaced or evicted. */
bool AdmitToMemoryPool(CTxMemPool& pool, TxValidationState& state, const CTransactionRef& tx,
                       std::list<CTransactionRef>* removed) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return AcceptToMemoryPool(pool, state, tx, removed, /*bypass_limits=*/false, /*test_accept=*/false,
                              /*fee_out=*/nullptr);
}

// ---------------------------------------------------------------------------
// Limits and intervals

/** How long an announced transaction stays in the relay cache. */
constexpr std::chrono::seconds RELAY_TX_CACHE_TIME{15min};
/** From this age in the pool a transaction is served to anyone who asks. */
constexpr std::chrono::seconds UNCONDITIONAL_RELAY_DELAY{2min};
/** Header-sync deadline: a base plus a little per header expected. */
constexpr int64_t HEADERS_DOWNLOAD_TIMEOUT_BASE = 15 * 60 * 1000000;  // microseconds
constexpr int64_t HEADERS_DOWNLOAD_TIMEOUT_PER_HEADER = 1000;        // microseconds per header
/** Outbound peers at most exempt from the chain-sync timeout. */
constexpr int32_t MAX_OUTBOUND_PEERS_TO_PROTECT_FROM_DISCONNECT = 4;
/** Time an outbound peer has to reach our tip's work, seconds. */
constexpr int64_t CHAIN_SYNC_TIMEOUT = 20 * 60;
/** Time to answer the "getheaders" sent when that deadline passed, seconds. */
constexpr int64_t HEADERS_RESPONSE_TIME = 2 * 60;
/** Interval of the stale-tip check, seconds. */
constexpr int64_t STALE_CHECK_INTERVAL = 150;
/** Period of the scheduled eviction and stale-tip task, seconds. */
constexpr int64_t EXTRA_PEER_CHECK_INTERVAL = 45;
/** Outbound connections younger than this are never evicted as extra, seconds. */
constexpr int64_t MINIMUM_CONNECT_TIME = 30;
/** Domain of the keyed hash that picks the peers an address is relayed to. */
constexpr uint64_t RANDOMIZER_ID_ADDRESS_RELAY = 0x3cac0035b5866b90ULL;
/** Blocks off the active chain older than this are not served, seconds. */
constexpr int STALE_RELAY_AGE_LIMIT = 30 * 24 * 60 * 60;
/** Blocks older than this count as historical when serving, seconds. */
constexpr int HISTORICAL_BLOCK_AGE = 7 * 24 * 60 * 60;
/** Time between pings. */
constexpr std::chrono::minutes PING_INTERVAL{2};
/** Hashes in a block locator, at most. */
constexpr unsigned int MAX_LOCATOR_SZ = 101;
/** Entries of an "inv" or "getdata", at most. */
constexpr unsigned int MAX_INV_SZ = 50000;
/** Transaction requests in flight per peer before it counts as overloaded. */
constexpr int32_t MAX_PEER_TX_REQUEST_IN_FLIGHT = 100;
/** Transaction announcements tracked per peer, at most. */
constexpr int32_t MAX_PEER_TX_ANNOUNCEMENTS = 5000;
/** Extra delays of a transaction request. */
constexpr auto TXID_RELAY_DELAY = std::chrono::seconds{2};
constexpr auto NONPREF_PEER_TX_DELAY = std::chrono::seconds{2};
constexpr auto OVERLOADED_PEER_TX_DELAY = std::chrono::seconds{2};
/** A transaction request expires after this. */
constexpr std::chrono::microseconds GETDATA_TX_INTERVAL{std::chrono::seconds{60}};
/** Entries of one outgoing "getdata", at most. */
constexpr unsigned int MAX_GETDATA_SZ = 1000;
/** Blocks in flight per peer, at most. */
constexpr int MAX_BLOCKS_IN_TRANSIT_PER_PEER = 16;
/** A peer holding up the download window this long is dropped. */
constexpr auto BLOCK_STALLING_TIMEOUT = std::chrono::seconds{2};
/** Headers in one "headers" message, at most. */
constexpr unsigned int MAX_HEADERS_RESULTS = 2000;
/** Compact blocks are served for blocks this deep at most. */
constexpr int MAX_CMPCTBLOCK_DEPTH = 5;
/** "getblocktxn" is answered for blocks this deep at most. */
constexpr int MAX_BLOCKTXN_DEPTH = 10;
/** A block asked for that arrives with more of its peer's blocks queued
 *  behind it waits at most this long (real time, so that a test's frozen
 *  clock holds nothing back) to be connected together with them. */
constexpr std::chrono::microseconds MAX_CONNECT_DEFERRAL{std::chrono::milliseconds{100}};
/** Blocks beyond the last common block that may be requested. */
constexpr unsigned int BLOCK_DOWNLOAD_WINDOW = 1024;
/** Block download timeout, in millionths of the block interval: a base and
 *  an addition per other peer with validated downloads. */
constexpr int64_t BLOCK_DOWNLOAD_TIMEOUT_BASE = 1000000;
constexpr int64_t BLOCK_DOWNLOAD_TIMEOUT_PER_PEER = 500000;
/** Blocks in flight are looked at for being overdue, and overdue ones for
 *  peers to ask for them too, at most this often. */
constexpr auto OVERDUE_CHECK_INTERVAL = std::chrono::seconds{1};
/** Whether another peer has the block a peer is sending is worked out again
 *  after this long (or when that block changes). */
constexpr auto OFFERED_ELSEWHERE_INTERVAL = std::chrono::seconds{1};
/** Blocks announced by header or inventory at once, at most. */
constexpr unsigned int MAX_BLOCKS_TO_ANNOUNCE = 8;
/** Unconnecting "headers" messages tolerated between penalties. */
constexpr int MAX_UNCONNECTING_HEADERS = 10;
/** A peer whose headers we refuse as on a branch we reject is asked for
 *  headers again this many block intervals later at first, twice as long
 *  after each answer refused again, up to the last. */
constexpr int64_t HEADERS_AGAIN_FIRST_WAIT = 1;
constexpr int64_t HEADERS_AGAIN_MAX_WAIT = 64;
/** Blocks a limited peer keeps below its tip. */
constexpr unsigned int NODE_NETWORK_LIMITED_MIN_BLOCKS = 288;
/** Average intervals of advertising our address and of address sends. */
constexpr std::chrono::hours AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL{24};
constexpr std::chrono::seconds AVG_ADDRESS_BROADCAST_INTERVAL{30};
/** Average interval of transaction announcements to inbound peers (one
 *  schedule for all of them), and to each outbound peer. */
constexpr std::chrono::seconds INVENTORY_BROADCAST_INTERVAL{5};
constexpr std::chrono::seconds OUTBOUND_INVENTORY_BROADCAST_INTERVAL{2};
/** Transactions announced per second on average, and per announcement. */
constexpr unsigned int INVENTORY_BROADCAST_PER_SECOND = 7;
constexpr unsigned int INVENTORY_BROADCAST_MAX = INVENTORY_BROADCAST_PER_SECOND * INVENTORY_BROADCAST_INTERVAL.count();
/** Transactions recently announced to one peer that it may ask for. */
constexpr unsigned int INVENTORY_MAX_RECENT_RELAY = 3500;
/** Average interval of "feefilter" sends, and the longest a large change waits. */
constexpr std::chrono::seconds AVG_FEEFILTER_BROADCAST_INTERVAL{10min};
constexpr std::chrono::seconds MAX_FEEFILTER_CHANGE_DELAY{5min};
/** Whether fee filters are sent by default ("-feefilter"). */
constexpr bool DEFAULT_SEND_FEEFILTER = true;
/** Block filters per "getcfilters" and filter hashes per "getcfheaders". */
constexpr uint32_t MAX_GETCFILTERS_SIZE = 1000;
constexpr uint32_t MAX_GETCFHEADERS_SIZE = 2000;
/** Share of known addresses answered to "getaddr", percent. */
constexpr size_t MAX_PCT_ADDR_TO_SEND = 23;
/** Address-processing tokens gained per second, and the bucket's capacity. */
constexpr double MAX_ADDR_RATE_PER_SECOND{0.1};
constexpr size_t MAX_ADDR_PROCESSING_TOKEN_BUCKET{MAX_ADDR_TO_SEND};
/** Refused transactions using this much memory or more stay out of the
 *  compact-block extra ring. */
constexpr size_t MAX_EXTRA_TXN_MEMORY_USAGE = 100000;

/** The legacy final alert, signed, for peers of protocol 70012 or older: it
 *  cancels every earlier alert, never expires and says that the alert key is
 *  compromised. Sent as is. */
const std::array<uint8_t, 164> FINAL_ALERT_PAYLOAD{
    0x5c, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff,
    0xff, 0x7f, 0x00, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x2f, 0x55, 0x52, 0x47, 0x45, 0x4e, 0x54, 0x3a, 0x20, 0x41,
    0x6c, 0x65, 0x72, 0x74, 0x20, 0x6b, 0x65, 0x79, 0x20, 0x63, 0x6f, 0x6d, 0x70, 0x72, 0x6f, 0x6d, 0x69, 0x73,
    0x65, 0x64, 0x2c, 0x20, 0x75, 0x70, 0x67, 0x72, 0x61, 0x64, 0x65, 0x20, 0x72, 0x65, 0x71, 0x75, 0x69, 0x72,
    0x65, 0x64, 0x00, 0x46, 0x30, 0x44, 0x02, 0x20, 0x7e, 0x32, 0x39, 0x82, 0x3d, 0xa2, 0x15, 0x5a, 0x10, 0x5f,
    0x6e, 0x6a, 0xcc, 0x53, 0x44, 0x99, 0x31, 0x40, 0x6e, 0x19, 0x49, 0x30, 0x47, 0x03, 0xb8, 0xc2, 0x99, 0x43,
    0x1f, 0x6d, 0xc6, 0x68, 0x02, 0x20, 0x63, 0x91, 0x3b, 0xa5, 0xd3, 0x6b, 0x31, 0x4c, 0x81, 0xd4, 0xbe, 0xab,
    0xaa, 0xdd, 0x6c, 0x17, 0x79, 0x73, 0x7b, 0x41, 0x3c, 0xd9, 0xbd, 0x4b, 0x5b, 0xa6, 0x97, 0x9f, 0x7f, 0x58,
    0x3d, 0x6c};

}  // namespace

// ---------------------------------------------------------------------------
// Per-peer records

/** One block requested from a peer. */
struct QueuedBlock {
    uint256 hash;
    /** Null while the header is not in the block index. */
    const CBlockIndex* pindex;
    /** The header was validated when the request was made. */
    bool fValidatedHeaders;
    /** Present while the block is being rebuilt from a compact block. */
    std::unique_ptr<PartiallyDownloadedBlock> partialBlock;
    /** When the block was asked of this peer, microseconds. */
    int64_t m_requested{0};
};

/** What we know of a peer's chain and what we asked of it. Guarded by
 *  cs_main. */
struct CNodeState {
    //! The peer's address.
    const CService address;
    //! An outbound connection completed the version handshake.
    bool fCurrentlyConnected{false};
    //! The best block the peer is known to have.
    const CBlockIndex* pindexBestKnownBlock{nullptr};
    //! The best block the peer told us of, set aside while its branch holds
    //! m_rejected_block, a block we reject (found invalid, or left by the
    //! operator); taken back once that block is valid again.
    const CBlockIndex* m_set_aside_best{nullptr};
    const CBlockIndex* m_rejected_block{nullptr};
    //! Asking the peer for headers again, to learn where its chain is now:
    //! what it told us is on a branch we reject, and a peer does not tell us
    //! of blocks whose headers it knows we have. NOW: at the next send step;
    //! ASKED: until it answers, or again at m_headers_again_time; LATER: at
    //! m_headers_again_time, or as soon as m_headers_again_stop is valid
    //! again.
    enum class HeadersAgain { NONE, NOW, ASKED, LATER };
    HeadersAgain m_headers_again{HeadersAgain::NONE};
    //! Where the answer ends: the rejected block, so that a peer still on
    //! its branch answers with little. Null for no end.
    const CBlockIndex* m_headers_again_stop{nullptr};
    //! When to ask (again), and the last wait, microseconds.
    int64_t m_headers_again_time{0};
    int64_t m_headers_again_wait{0};
    //! The latest block hash the peer announced that we had no header of.
    uint256 hashLastUnknownBlock{};
    //! The last block known to be on both our chain and the peer's.
    const CBlockIndex* pindexLastCommonBlock{nullptr};
    //! The best header sent to or known by the peer.
    const CBlockIndex* pindexBestHeaderSent{nullptr};
    //! Unconnecting "headers" messages in a row.
    int nUnconnectingHeaders{0};
    //! Header synchronisation was started with this peer.
    bool fSyncStarted{false};
    //! Deadline of that synchronisation, microseconds.
    int64_t nHeadersSyncTimeout{0};
    //! Since when the peer stalls the download window, microseconds; 0 when not.
    int64_t nStallingSince{0};
    std::list<QueuedBlock> vBlocksInFlight;
    //! When the block at the head of vBlocksInFlight began downloading, microseconds.
    int64_t nDownloadingSince{0};
    //! Since when the peer has held requests without delivering a block it
    //! was asked for (its first request, or its last such block),
    //! microseconds: a block another peer delivers first does not move it.
    int64_t m_progress_since{0};
    //! A block the peer failed was had from elsewhere since it last
    //! delivered one: its next requests do not start its time afresh.
    bool m_owes_block{false};
    int nBlocksInFlight{0};
    //! The connection's flags that tell its receive buffers whether blocks
    //! are in flight from the peer and whether another peer has the one it
    //! is sending; the connection outlives this record.
    std::atomic_bool& m_block_in_flight;
    std::atomic_bool& m_block_offered_elsewhere;
    //! The blocks of vBlocksInFlight, by hash, where the early check of
    //! queued blocks reads them (the connection's record).
    AskedBlocks& m_asked_blocks;
    //! The head block for which, and when, m_block_offered_elsewhere was
    //! last worked out (microseconds).
    uint256 m_offered_checked_block{};
    int64_t m_offered_checked_time{0};
    //! What the peer has delivered of the blocks asked of it (the
    //! connection's record): the download time limit, asking again and the
    //! receive budget's choice read it.
    BlockDelivery& m_delivery;
    //! The download scheduler asks this peer for blocks (set at each send
    //! step).
    bool m_block_source{false};
    //! The peer may be asked for blocks overdue from others: it serves
    //! blocks (set at each send step).
    bool m_serves_overdue{false};
    //! When the connection began, seconds: among peers otherwise equal, the
    //! longest connected are asked first for an overdue block.
    const int64_t m_connected_time;
    //! Overdue blocks the rule chose to ask of this peer too, at its next
    //! send step (BlockRequests::ToAsk).
    std::vector<const CBlockIndex*> m_ask_overdue;
    int nBlocksInFlightValidHeaders{0};
    //! A preferred source of block downloads.
    bool fPreferredDownload{false};
    //! Announce new blocks to the peer with "headers".
    bool fPreferHeaders{false};
    //! Announce new blocks to the peer with "cmpctblock".
    bool fPreferHeaderAndIDs{false};
    //! The peer sent a "sendcmpct" of a version we serve.
    bool fProvidesHeaderAndIDs{false};
    //! The peer offers NODE_WITNESS.
    bool fHaveWitness{false};
    //! The peer offers NODE_WITNESS and NODE_ZODE: it serves and takes
    //! extension-block data.
    bool fHaveZODE{false};
    //! Our compact blocks to the peer carry witnesses (version 2 or 3).
    bool fWantsCmpctWitness{false};
    //! Our compact blocks to the peer carry the extension block (version 3).
    bool fWantsCmpctZODE{false};
    //! The peer announced the compact-block version we want to use with it.
    bool fSupportsDesiredCmpctVersion{false};

    /** The chain-sync deadline of an outbound peer. */
    struct ChainSyncTimeoutState {
        //! Seconds; 0 when no deadline is set.
        int64_t m_timeout{0};
        //! The header whose work the peer must reach before m_timeout.
        const CBlockIndex* m_work_header{nullptr};
        //! A "getheaders" was sent after the deadline passed.
        bool m_sent_getheaders{false};
        //! Exempt from disconnection by this deadline.
        bool m_protect{false};
    };
    ChainSyncTimeoutState m_chain_sync;

    //! When the peer last announced a block new to us, seconds.
    int64_t m_last_block_announcement{0};
    const bool m_is_inbound;
    const bool m_is_manual_connection;
    //! Transactions recently announced to the peer, which it may ask for.
    CRollingBloomFilter m_recently_announced_invs{INVENTORY_MAX_RECENT_RELAY, 0.000001};
    //! The peer relays transactions by witness id.
    bool m_wtxid_relay{false};

    CNodeState(CService addrIn, bool is_inbound, bool is_manual, CNode& node)
        : address(addrIn), m_block_in_flight(node.m_block_in_flight),
          m_block_offered_elsewhere(node.m_block_offered_elsewhere), m_asked_blocks(*node.m_asked_blocks),
          m_delivery(node.m_block_delivery),
          m_connected_time(node.nTimeConnected), m_is_inbound(is_inbound), m_is_manual_connection(is_manual)
    {
        m_recently_announced_invs.reset();
    }
};

/** The per-peer record outside cs_main, reference-counted so that a handler
 *  can keep using it while the peer goes away. */
struct Peer {
    const NodeId m_id{0};

    Mutex m_misbehavior_mutex;
    int m_misbehavior_score GUARDED_BY(m_misbehavior_mutex){0};
    //! The score reached the threshold; the next send step acts on it.
    bool m_should_discourage GUARDED_BY(m_misbehavior_mutex){false};

    //! Orphans (by WholeTxHash) whose missing parent arrived from this peer,
    //! to reconsider.
    std::set<uint256> m_orphan_work_set GUARDED_BY(g_cs_orphans);

    Mutex m_getdata_requests_mutex;
    //! "getdata" items not yet answered, in arrival order.
    std::deque<CInv> m_getdata_requests GUARDED_BY(m_getdata_requests_mutex);

    //! Address-processing tokens (message-handler thread only).
    double m_addr_token_bucket{1.0};
    //! Last refill of the bucket.
    std::chrono::microseconds m_addr_token_timestamp{GetTime<std::chrono::microseconds>()};
    std::atomic<uint64_t> m_addr_rate_limited{0};
    std::atomic<uint64_t> m_addr_processed{0};

    explicit Peer(NodeId id) : m_id(id) {}
};

using PeerRef = std::shared_ptr<Peer>;

namespace {

// ---------------------------------------------------------------------------
// Process-wide tables (cs_main unless another lock is named)

std::map<NodeId, CNodeState> mapNodeState GUARDED_BY(cs_main);

Mutex g_peer_mutex;
std::map<NodeId, PeerRef> g_peer_map GUARDED_BY(g_peer_mutex);

/** Peers header synchronisation was started with. */
int nSyncStarted GUARDED_BY(cs_main) = 0;

/** For a block handed to validation: the peer that sent it, and whether it
 *  may be punished if the block is invalid (false for a block rebuilt from a
 *  compact block). */
std::map<uint256, std::pair<NodeId, bool>> mapBlockSource GUARDED_BY(cs_main);

/** Transactions the memory pool refused recently, for the tip in
 *  hashRecentRejectsChainTip (a new tip clears it). */
std::unique_ptr<CRollingBloomFilter> recentRejects GUARDED_BY(cs_main);
uint256 hashRecentRejectsChainTip GUARDED_BY(cs_main);

/** Ids and witness ids of transactions in recently connected blocks. */
Mutex g_cs_recent_confirmed_transactions;
std::unique_ptr<CRollingBloomFilter> g_recent_confirmed_transactions GUARDED_BY(g_cs_recent_confirmed_transactions);

/** Every block requested from any peer: the peer it was first asked of
 *  (that one's request stands for the block until it ends, when another
 *  request of it takes its place) and its queue entry. */
std::map<uint256, std::pair<NodeId, std::list<QueuedBlock>::iterator>> mapBlocksInFlight GUARDED_BY(cs_main);
/** The rule of blocks in flight: every request of each (the first one
 *  included), since when, who failed it, whether it is overdue, and whom to
 *  ask for it too. */
BlockRequests g_block_requests GUARDED_BY(cs_main);
/** When blocks in flight are next looked at for being overdue,
 *  microseconds. */
int64_t g_next_overdue_check GUARDED_BY(cs_main) = 0;

/** Peers asked to announce new blocks to us by compact block, oldest first. */
std::list<NodeId> lNodesAnnouncingHeaderAndIDs GUARDED_BY(cs_main);

/** Peers with fPreferredDownload. */
int nPreferredDownload GUARDED_BY(cs_main) = 0;
/** Peers with blocks in flight whose headers were validated. */
int nPeersWithValidatedDownloads GUARDED_BY(cs_main) = 0;
/** Peers relaying by witness id. */
int g_wtxid_relay_peers GUARDED_BY(cs_main) = 0;
/** Outbound peers exempt from the chain-sync timeout. */
int g_outbound_peers_with_protect_from_disconnect GUARDED_BY(cs_main) = 0;

/** When the tip last changed, seconds. */
std::atomic<int64_t> g_last_tip_update(0);
/** Whether a peer manager ever tracked a transaction announcement; until
 *  then a connected block has none to forget, and its delivery on the
 *  scheduler thread does not wait for cs_main, which the validating thread
 *  holds for most of an initial download. Never cleared. */
std::atomic<bool> g_tx_announcements_tracked{false};

/** Transactions recently announced, to answer "getdata", and their expiry. */
using MapRelay = std::map<uint256, CTransactionRef>;
MapRelay mapRelay GUARDED_BY(cs_main);
std::deque<std::pair<int64_t, MapRelay::iterator>> vRelayExpiration GUARDED_BY(cs_main);

/** Ring of extra transactions offered to compact-block reconstruction:
 *  orphans, replaced and refused transactions. */
std::vector<std::pair<uint256, CTransactionRef>> vExtraTxnForCompact GUARDED_BY(g_cs_orphans);
size_t vExtraTxnForCompactIt GUARDED_BY(g_cs_orphans) = 0;

/** The newest block with valid proof of work and its compact form. */
RecursiveMutex cs_most_recent_block;
std::shared_ptr<const CBlock> most_recent_block GUARDED_BY(cs_most_recent_block);
std::shared_ptr<const CBlockHeaderAndShortTxIDs> most_recent_compact_block GUARDED_BY(cs_most_recent_block);
uint256 most_recent_block_hash GUARDED_BY(cs_most_recent_block);
bool fWitnessesPresentInMostRecentCompactBlock GUARDED_BY(cs_most_recent_block);
bool fZODEPresentInMostRecentCompactBlock GUARDED_BY(cs_most_recent_block);

/** The greatest height pushed to high-bandwidth peers so far. */
int nHighestFastAnnounce GUARDED_BY(cs_main) = 0;

// ---------------------------------------------------------------------------
// Record lookups

CNodeState* State(NodeId pnode) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const auto it = mapNodeState.find(pnode);
    if (it == mapNodeState.end()) return nullptr;
    return &it->second;
}

PeerRef GetPeerRef(NodeId id)
{
    LOCK(g_peer_mutex);
    const auto it = g_peer_map.find(id);
    return it != g_peer_map.end() ? it->second : nullptr;
}

PeerRef RemovePeer(NodeId id)
{
    PeerRef ret;
    LOCK(g_peer_mutex);
    const auto it = g_peer_map.find(id);
    if (it != g_peer_map.end()) {
        ret = std::move(it->second);
        g_peer_map.erase(it);
    }
    return ret;
}

void UpdatePreferredDownload(const CNode& node, CNodeState* state) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    nPreferredDownload -= state->fPreferredDownload;
    // Outbound and noban peers that serve the chain, but not the short
    // address-fetch connections.
    state->fPreferredDownload =
        (!node.IsInboundConn() || node.HasPermission(PF_NOBAN)) && !node.IsAddrFetchConn() && !node.fClient;
    nPreferredDownload += state->fPreferredDownload;
}

void PushNodeVersion(CNode& pnode, CConnman& connman, int64_t nTime)
{
    const ServiceFlags nLocalNodeServices = pnode.GetLocalServices();
    const uint64_t nonce = pnode.GetLocalNonce();
    const int nNodeStartingHeight = pnode.GetMyStartingHeight();
    const NodeId nodeid = pnode.GetId();
    const CAddress addr = pnode.addr;

    // Tell the peer its address only when it means something to it: not a
    // private address, not our proxy, and expressible in this legacy form.
    const CAddress addrYou = addr.IsRoutable() && !IsProxy(addr) && addr.IsAddrV1Compatible()
                                 ? addr
                                 : CAddress(CService(), addr.nServices);
    const CAddress addrMe = CAddress(CService(), nLocalNodeServices);

    connman.PushMessage(&pnode, CNetMsgMaker(INIT_PROTO_VERSION)
                                    .Make(NetMsgType::VERSION, PROTOCOL_VERSION, static_cast<uint64_t>(nLocalNodeServices),
                                          nTime, addrYou, addrMe, nonce, strSubVersion, nNodeStartingHeight,
                                          ::g_relay_txes && pnode.m_tx_relay != nullptr));

    if (fLogIPs) {
        LogPrint(BCLog::NET, "send version message: version %d, blocks=%d, us=%s, them=%s, peer=%d\n",
                 PROTOCOL_VERSION, nNodeStartingHeight, addrMe.ToString(), addrYou.ToString(), nodeid);
    } else {
        LogPrint(BCLog::NET, "send version message: version %d, blocks=%d, us=%s, peer=%d\n", PROTOCOL_VERSION,
                 nNodeStartingHeight, addrMe.ToString(), nodeid);
    }
}

// ---------------------------------------------------------------------------
// Block download bookkeeping

/** The block at the head of the peer's queue begins downloading now. */
void StartHeadDownload(CNodeState& state, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    state.nDownloadingSince = std::max(state.nDownloadingSince, now);
}

/** Takes one request off its peer's queue. */
void RemoveFromQueue(CNodeState& state, std::list<QueuedBlock>::iterator entry) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    state.nBlocksInFlightValidHeaders -= entry->fValidatedHeaders;
    if (state.nBlocksInFlightValidHeaders == 0 && entry->fValidatedHeaders) {
        // The last validated block from this peer arrived.
        nPeersWithValidatedDownloads--;
    }
    if (state.vBlocksInFlight.begin() == entry) {
        // The first block of the queue is done with, whoever delivered it:
        // the next one's download time starts now.
        StartHeadDownload(state, GetTime<std::chrono::microseconds>().count());
    }
    state.m_asked_blocks.Remove(entry->hash);
    state.vBlocksInFlight.erase(entry);
    state.nBlocksInFlight--;
    state.m_block_in_flight = state.nBlocksInFlight > 0;
    state.nStallingSince = 0;
}

/** The queue entry of `hash` in the peer's queue, or the end. */
std::list<QueuedBlock>::iterator FindInQueue(CNodeState& state, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return std::find_if(state.vBlocksInFlight.begin(), state.vBlocksInFlight.end(),
                        [&](const QueuedBlock& queued) { return queued.hash == hash; });
}

/** Takes the block off the download lists, from every peer it was asked of;
 *  true when it was in flight. `from`, when it was asked of that peer,
 *  delivered it. */
bool MarkBlockAsReceived(const uint256& hash, NodeId from = -1) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (from != -1 && g_block_requests.HasRequest(hash, from)) {
        CNodeState* state = State(from);
        if (state != nullptr) {
            state->m_progress_since = GetTime<std::chrono::microseconds>().count();
            state->m_owes_block = false;
        }
    }
    for (const BlockRequests::Request& request : g_block_requests.Requests(hash)) {
        if (request.peer == from || !g_block_requests.FailedBy(hash, request.peer)) continue;
        CNodeState* state = State(request.peer);
        if (state != nullptr) state->m_owes_block = true;
    }
    bool was_in_flight = false;
    const auto itInFlight = mapBlocksInFlight.find(hash);
    if (itInFlight != mapBlocksInFlight.end()) {
        CNodeState* state = State(itInFlight->second.first);
        assert(state != nullptr);
        RemoveFromQueue(*state, itInFlight->second.second);
        mapBlocksInFlight.erase(itInFlight);
        was_in_flight = true;
    }
    // The other requests of it are withdrawn: what their peers still send
    // of it is a message nobody asked for any more.
    for (const NodeId peer : g_block_requests.Received(hash)) {
        CNodeState* state = State(peer);
        assert(state != nullptr);
        const auto entry = FindInQueue(*state, hash);
        if (entry == state->vBlocksInFlight.end()) continue;
        RemoveFromQueue(*state, entry);
        was_in_flight = true;
    }
    return was_in_flight;
}

/** Ends the peer's request of the block alone (its copy came, whatever it
 *  proves to be): when it was the request the block was first asked by,
 *  the next request of it takes its place. */
void EndRequest(const uint256& hash, NodeId peer) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CNodeState* state = State(peer);
    if (state == nullptr) return;
    const auto entry = FindInQueue(*state, hash);
    if (entry == state->vBlocksInFlight.end()) return;
    const auto first = mapBlocksInFlight.find(hash);
    const bool was_first = first != mapBlocksInFlight.end() && first->second.first == peer;
    if (was_first) mapBlocksInFlight.erase(first);
    RemoveFromQueue(*state, entry);
    g_block_requests.Ended(hash, peer);
    if (!was_first) return;
    for (const BlockRequests::Request& request : g_block_requests.Requests(hash)) {
        CNodeState* other = State(request.peer);
        assert(other != nullptr);
        const auto queued = FindInQueue(*other, hash);
        assert(queued != other->vBlocksInFlight.end());
        mapBlocksInFlight.emplace(hash, std::make_pair(request.peer, queued));
        break;
    }
}

/** After a peer's copy of a block was handed to validation: when it was
 *  checked and stored, it ends every request of the block and counts as the
 *  peer's delivery (`asked`: the block was asked of it); otherwise the
 *  peer failed the block, and the others' requests stay. */
void SettleCopy(const uint256& hash, NodeId peer, bool asked) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const CBlockIndex* pindex = LookupBlockIndex(hash);
    if (pindex != nullptr && (pindex->nStatus & BLOCK_HAVE_DATA)) {
        CNodeState* state = State(peer);
        if (asked && state != nullptr) {
            state->m_progress_since = GetTime<std::chrono::microseconds>().count();
            state->m_owes_block = false;
        }
        MarkBlockAsReceived(hash);
    } else if (asked) {
        g_block_requests.Failed(hash, peer);
    }
}

/** Appends a request of the block to the peer's queue. */
std::list<QueuedBlock>::iterator AddToQueue(CNodeState& state, const uint256& hash, const CBlockIndex* pindex,
                                            std::unique_ptr<PartiallyDownloadedBlock> partial_block)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const auto it = state.vBlocksInFlight.insert(
        state.vBlocksInFlight.end(), {hash, pindex, pindex != nullptr, std::move(partial_block),
                                      GetTime<std::chrono::microseconds>().count()});
    state.nBlocksInFlight++;
    state.m_block_in_flight = true;
    state.m_asked_blocks.Add(hash);
    state.nBlocksInFlightValidHeaders += it->fValidatedHeaders;
    if (state.nBlocksInFlight == 1) {
        // The first block in flight starts the download clock.
        state.nDownloadingSince = GetTime<std::chrono::microseconds>().count();
        if (!state.m_owes_block) state.m_progress_since = state.nDownloadingSince;
    }
    if (state.nBlocksInFlightValidHeaders == 1 && pindex != nullptr) {
        nPeersWithValidatedDownloads++;
    }
    return it;
}

/** Records a request of the block from the peer. False when it is already
 *  in flight from this peer (then `pit` receives that entry). With `pit` the
 *  new entry gets an empty partial block for a compact download. */
bool MarkBlockAsInFlight(CTxMemPool& mempool, NodeId nodeid, const uint256& hash, const CBlockIndex* pindex = nullptr,
                         std::list<QueuedBlock>::iterator** pit = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CNodeState* state = State(nodeid);
    assert(state != nullptr);

    const auto itInFlight = mapBlocksInFlight.find(hash);
    if (itInFlight != mapBlocksInFlight.end() && itInFlight->second.first == nodeid) {
        if (pit) *pit = &itInFlight->second.second;
        return false;
    }

    // A request from another peer is given up.
    MarkBlockAsReceived(hash);

    const auto it = AddToQueue(
        *state, hash, pindex,
        std::unique_ptr<PartiallyDownloadedBlock>(pit ? new PartiallyDownloadedBlock(&mempool, ZODE::Block{}) : nullptr));
    const auto itInFlightNew = mapBlocksInFlight.emplace(hash, std::make_pair(nodeid, it)).first;
    g_block_requests.Requested(hash, nodeid, GetTime<std::chrono::microseconds>().count());
    if (pit) *pit = &itInFlightNew->second.second;
    return true;
}

/** Asks the peer too for an overdue block in flight from others, keeping
 *  their requests: whoever delivers first ends them all. */
void MarkBlockAsAskedToo(NodeId nodeid, const CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const uint256 hash = pindex->GetBlockHash();
    assert(mapBlocksInFlight.count(hash) == 1 && !g_block_requests.HasRequest(hash, nodeid));
    CNodeState* state = State(nodeid);
    assert(state != nullptr);
    AddToQueue(*state, hash, pindex, nullptr);
    g_block_requests.Requested(hash, nodeid, GetTime<std::chrono::microseconds>().count());
}

/** Resolves the peer's last announced unknown block once its header is known. */
void ProcessBlockAvailability(NodeId nodeid) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CNodeState* state = State(nodeid);
    assert(state != nullptr);

    if (!state->hashLastUnknownBlock.IsNull()) {
        const CBlockIndex* pindex = LookupBlockIndex(state->hashLastUnknownBlock);
        if (pindex && pindex->nChainWork > 0) {
            if (state->pindexBestKnownBlock == nullptr || pindex->nChainWork >= state->pindexBestKnownBlock->nChainWork) {
                state->pindexBestKnownBlock = pindex;
            }
            state->hashLastUnknownBlock.SetNull();
        }
    }

    // A best block set aside for a block we rejected comes back once that
    // block is valid again (reconsidered): the peer still has it. Clearing a
    // block's failure clears its ancestors' too; a block rejected higher up
    // its branch sets it aside again.
    if (state->m_set_aside_best != nullptr && state->m_rejected_block->IsValid(BLOCK_VALID_TREE)) {
        if (state->pindexBestKnownBlock == nullptr ||
            state->m_set_aside_best->nChainWork > state->pindexBestKnownBlock->nChainWork) {
            state->pindexBestKnownBlock = state->m_set_aside_best;
        }
        state->m_set_aside_best = nullptr;
        state->m_rejected_block = nullptr;
    }
}

/** The peer's best known block is on a branch that holds `rejected`, a block
 *  we reject: no download target. The peer has the blocks below it; what
 *  else it holds it may never tell us (it told us of its best, and a peer
 *  does not announce blocks whose headers it knows we have). So the best is
 *  set aside (to come back should `rejected` be valid again), its branch
 *  below `rejected` kept, and the peer asked where its chain is now. */
void SetAsideRejectedBest(NodeId nodeid, CNodeState& state, const CBlockIndex* rejected)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    LogPrint(BCLog::NET, "peer=%d: its best block %s (%d) is on a branch we reject from %s (%d)\n", nodeid,
             state.pindexBestKnownBlock->GetBlockHash().ToString(), state.pindexBestKnownBlock->nHeight,
             rejected->GetBlockHash().ToString(), rejected->nHeight);
    if (state.m_set_aside_best == nullptr ||
        state.pindexBestKnownBlock->nChainWork > state.m_set_aside_best->nChainWork) {
        state.m_set_aside_best = state.pindexBestKnownBlock;
        state.m_rejected_block = rejected;
    }
    state.pindexBestKnownBlock = rejected->pprev;
    if (state.m_headers_again == CNodeState::HeadersAgain::NONE) {
        state.m_headers_again = CNodeState::HeadersAgain::NOW;
        state.m_headers_again_stop = rejected;
    }
}

/** Records that the peer has the block `hash`. */
void UpdateBlockAvailability(NodeId nodeid, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CNodeState* state = State(nodeid);
    assert(state != nullptr);

    ProcessBlockAvailability(nodeid);

    const CBlockIndex* pindex = LookupBlockIndex(hash);
    if (pindex && pindex->nChainWork > 0) {
        if (state->pindexBestKnownBlock == nullptr || pindex->nChainWork >= state->pindexBestKnownBlock->nChainWork) {
            state->pindexBestKnownBlock = pindex;
        }
    } else {
        // The latest announcement of a block we do not know is taken as the
        // peer's best.
        state->hashLastUnknownBlock = hash;
    }
}

/** The first wait before a peer is asked for headers again, microseconds. */
int64_t HeadersAgainFirstWait(const Consensus::Params& consensusParams)
{
    return HEADERS_AGAIN_FIRST_WAIT * consensusParams.nPowTargetSpacing * 1000000;
}

/** Twice the last wait, up to the longest. */
int64_t NextHeadersAgainWait(const CNodeState& state, const Consensus::Params& consensusParams)
{
    if (state.m_headers_again_wait == 0) return HeadersAgainFirstWait(consensusParams);
    return std::min(2 * state.m_headers_again_wait,
                    HEADERS_AGAIN_MAX_WAIT * consensusParams.nPowTargetSpacing * 1000000);
}

/** The peer sent headers we refuse as on a branch we reject. It may leave
 *  that branch without telling us (a peer does not announce blocks whose
 *  headers it knows we have): it is asked again later where its chain is,
 *  a block interval later at first, twice as long after each answer
 *  refused again, and at once should the block we reject be valid again. */
void AskHeadersAgainLater(CNodeState& state, const std::vector<CBlockHeader>& headers, int64_t now,
                          const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    using HeadersAgain = CNodeState::HeadersAgain;
    if (state.m_headers_again == HeadersAgain::NOW || state.m_headers_again == HeadersAgain::LATER) return;
    // The answer ends at the lowest header refused, or at the refused block
    // it builds on.
    const CBlockIndex* stop = nullptr;
    for (const CBlockHeader& header : headers) {
        const CBlockIndex* pindex = LookupBlockIndex(header.GetHash());
        if (pindex != nullptr && (pindex->nStatus & BLOCK_FAILED_MASK)) {
            stop = pindex;
            break;
        }
        const CBlockIndex* prev = LookupBlockIndex(header.hashPrevBlock);
        if (prev != nullptr && (prev->nStatus & BLOCK_FAILED_MASK)) {
            stop = prev;
            break;
        }
    }
    // A block interval after the first refusal, twice as long after each
    // refusal of a question asked again.
    const int64_t wait = state.m_headers_again == HeadersAgain::ASKED ? NextHeadersAgainWait(state, consensusParams)
                                                                       : HeadersAgainFirstWait(consensusParams);
    state.m_headers_again = HeadersAgain::LATER;
    state.m_headers_again_stop = stop;
    state.m_headers_again_time = now + wait;
    state.m_headers_again_wait = wait;
}

/** Whether the peer is known to have the header of `pindex`. */
bool PeerHasHeader(const CNodeState* state, const CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (state->pindexBestKnownBlock && pindex == state->pindexBestKnownBlock->GetAncestor(pindex->nHeight)) return true;
    if (state->pindexBestHeaderSent && pindex == state->pindexBestHeaderSent->GetAncestor(pindex->nHeight)) return true;
    return false;
}

/** Whether our tip is recent enough to fetch announced blocks directly. */
bool CanDirectFetch(const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return ::ChainActive().Tip()->GetBlockTime() > GetAdjustedTime() - consensusParams.nPowTargetSpacing * 20;
}

/** Whether the data of a block may be served: any block of the active
 *  chain, and a fully validated block of another chain only while it is
 *  recent, so that peers cannot map our stale forks. */
bool BlockRequestAllowed(const CBlockIndex* pindex, const Consensus::Params& consensusParams)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (::ChainActive().Contains(pindex)) return true;
    return pindex->IsValid(BLOCK_VALID_SCRIPTS) && (pindexBestHeader != nullptr) &&
           (pindexBestHeader->GetBlockTime() - pindex->GetBlockTime() < STALE_RELAY_AGE_LIMIT) &&
           (GetBlockProofEquivalentTime(*pindexBestHeader, *pindex, *pindexBestHeader, consensusParams) <
            STALE_RELAY_AGE_LIMIT);
}

/** Inventory flags for a block or transaction request: witness data from a
 *  witness peer, and the extension block as well from one that also serves
 *  it. */
uint32_t GetFetchFlags(const CNode& pfrom) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const CNodeState* state = State(pfrom.GetId());
    if ((pfrom.GetLocalServices() & NODE_WITNESS) && state->fHaveWitness) {
        if ((pfrom.GetLocalServices() & NODE_ZODE) && state->fHaveZODE) return MSG_WITNESS_FLAG | MSG_ZODE_FLAG;
        return MSG_WITNESS_FLAG;
    }
    return 0;
}

/** Chooses up to `count` blocks to request from the peer inside the
 *  download window above the last block in common; names the peer that
 *  holds the window up in `nodeStaller` when nothing can be chosen. */
void FindNextBlocksToDownload(NodeId nodeid, unsigned int count, std::vector<const CBlockIndex*>& vBlocks,
                              NodeId& nodeStaller, const Consensus::Params& consensusParams)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (count == 0) return;

    vBlocks.reserve(vBlocks.size() + count);
    CNodeState* state = State(nodeid);
    assert(state != nullptr);

    ProcessBlockAvailability(nodeid);

    if (state->pindexBestKnownBlock == nullptr ||
        state->pindexBestKnownBlock->nChainWork < ::ChainActive().Tip()->nChainWork ||
        state->pindexBestKnownBlock->nChainWork < nMinimumChainWork) {
        // The peer has nothing we would take.
        return;
    }

    if (state->pindexLastCommonBlock == nullptr) {
        // A guess, corrected by the next step.
        state->pindexLastCommonBlock =
            ::ChainActive()[std::min(state->pindexBestKnownBlock->nHeight, ::ChainActive().Height())];
    }
    state->pindexLastCommonBlock = LastCommonAncestor(state->pindexLastCommonBlock, state->pindexBestKnownBlock);
    // A block in common that we came to reject (left by the operator, or
    // found invalid once we had it): walk from where its branch leaves our
    // chain, so that the walk meets the block we reject.
    if (state->pindexLastCommonBlock->nStatus & BLOCK_FAILED_MASK) {
        state->pindexLastCommonBlock = LastCommonAncestor(state->pindexLastCommonBlock, ::ChainActive().Tip());
    }
    // Every block up to the one in common had its data. Validation drops the
    // data of a stored block found not to be its header's, and the blocks
    // above it wait for it again: step back below it, so that it is asked
    // for again.
    while (!state->pindexLastCommonBlock->HaveTxsDownloaded()) {
        state->pindexLastCommonBlock = state->pindexLastCommonBlock->pprev;
    }
    if (state->pindexLastCommonBlock == state->pindexBestKnownBlock) return;

    std::vector<const CBlockIndex*> vToFetch;
    const CBlockIndex* pindexWalk = state->pindexLastCommonBlock;
    // One block beyond the window tells which peer holds the window up.
    const int nWindowEnd = state->pindexLastCommonBlock->nHeight + BLOCK_DOWNLOAD_WINDOW;
    const int nMaxHeight = std::min<int>(state->pindexBestKnownBlock->nHeight, nWindowEnd + 1);
    NodeId waitingfor = -1;
    while (pindexWalk->nHeight < nMaxHeight) {
        // One ancestor lookup for a batch, then parent links: at least 128
        // entries at a time.
        const int nToFetch =
            std::min(nMaxHeight - pindexWalk->nHeight, std::max<int>(count - vBlocks.size(), 128));
        vToFetch.resize(nToFetch);
        pindexWalk = state->pindexBestKnownBlock->GetAncestor(pindexWalk->nHeight + nToFetch);
        vToFetch[nToFetch - 1] = pindexWalk;
        for (unsigned int i = nToFetch - 1; i > 0; i--) {
            vToFetch[i - 1] = vToFetch[i]->pprev;
        }

        for (const CBlockIndex* pindex : vToFetch) {
            if (!pindex->IsValid(BLOCK_VALID_TREE)) {
                // The peer's chain holds a block we reject.
                SetAsideRejectedBest(nodeid, *state, pindex);
                return;
            }
            if (!state->fHaveWitness && IsWitnessEnabled(pindex->pprev, consensusParams)) {
                // The peer cannot give us witness data.
                return;
            }
            if (!state->fHaveZODE && IsZODEEnabled(pindex->pprev, consensusParams)) {
                // The peer cannot give us the extension block: it supplies
                // nothing from the activation on.
                return;
            }
            if ((pindex->nStatus & BLOCK_HAVE_DATA) || ::ChainActive().Contains(pindex)) {
                if (pindex->HaveTxsDownloaded()) state->pindexLastCommonBlock = pindex;
            } else if (mapBlocksInFlight.count(pindex->GetBlockHash()) == 0) {
                if (pindex->nHeight > nWindowEnd) {
                    // The window is full of blocks in flight elsewhere.
                    if (vBlocks.size() == 0 && waitingfor != nodeid) {
                        nodeStaller = waitingfor;
                    }
                    return;
                }
                vBlocks.push_back(pindex);
                if (vBlocks.size() == count) return;
            } else if (waitingfor == -1) {
                // The first block in flight holds the window up.
                waitingfor = mapBlocksInFlight[pindex->GetBlockHash()].first;
            }
        }
    }
}

/** The plain download timeout of the block at the head of the peer's queue:
 *  one block interval, plus half an interval per other peer with validated
 *  downloads; microseconds. */
int64_t PlainDownloadTimeout(const CNodeState& state, const Consensus::Params& consensusParams)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    const int others = nPeersWithValidatedDownloads - (state.nBlocksInFlightValidHeaders > 0);
    return consensusParams.nPowTargetSpacing * (BLOCK_DOWNLOAD_TIMEOUT_BASE + BLOCK_DOWNLOAD_TIMEOUT_PER_PEER * others);
}

/** Whether the peer has held requests longer than one block interval (the
 *  plain timeout of a sole download: peers that connect and download do not
 *  stretch it) without delivering a block it was asked for, whatever its
 *  bytes in transit bought: a block another peer delivered first does not
 *  restart its time. Its blocks are overdue then, and the block at the head
 *  of its queue failed by it. */
bool PastPlainTimeout(const CNodeState& state, int64_t now, const Consensus::Params& consensusParams)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return state.nBlocksInFlight > 0 &&
           now > state.m_progress_since + consensusParams.nPowTargetSpacing * BLOCK_DOWNLOAD_TIMEOUT_BASE;
}

/** Whether the peer has held requests longer than a delivery window without
 *  delivering a block, while its bytes do not keep coming at the download's
 *  floor (BlockDelivery), or began to come before the block at the head of
 *  its queue was asked of it (a message begun before cannot be it): it
 *  sends that block too slowly, or not at all. */
bool BelowFloor(const CNodeState& state, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (state.vBlocksInFlight.empty()) return false;
    if (now - state.m_progress_since <= std::chrono::microseconds{BLOCK_DELIVERY_WINDOW}.count()) return false;
    const std::chrono::microseconds requested{state.vBlocksInFlight.front().m_requested};
    return !state.m_delivery.Delivering(std::chrono::microseconds{now}) ||
           !state.m_delivery.InTransitSince(requested);
}

/** Whether the peer has the block and serves the witness and extension
 *  block data it needs. */
bool CanServe(const CNodeState& state, const CBlockIndex* pindex, const Consensus::Params& consensusParams)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return state.pindexBestKnownBlock != nullptr && state.pindexBestKnownBlock->nHeight >= pindex->nHeight &&
           state.pindexBestKnownBlock->GetAncestor(pindex->nHeight) == pindex &&
           (state.fHaveWitness || !IsWitnessEnabled(pindex->pprev, consensusParams)) &&
           (state.fHaveZODE || !IsZODEEnabled(pindex->pprev, consensusParams));
}

/** Whether a block in flight is overdue and no peer but those it is asked
 *  of, and those that failed it, is known to have it. Far behind, headers
 *  come from one peer only: the node would not learn that another peer can
 *  give it the block. */
bool OverdueWithoutOtherSource(const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    for (const auto& entry : mapBlocksInFlight) {
        const uint256& hash = entry.first;
        if (!g_block_requests.Overdue(hash)) continue;
        const CBlockIndex* pindex = entry.second.second->pindex;
        if (pindex == nullptr) continue;
        bool elsewhere = false;
        for (const auto& [id, state] : mapNodeState) {
            if (!g_block_requests.HasRequest(hash, id) && !g_block_requests.FailedBy(hash, id) &&
                CanServe(state, pindex, consensusParams)) {
                elsewhere = true;
                break;
            }
        }
        if (!elsewhere) return true;
    }
    return false;
}

/** Looks at the blocks in flight: a request past the plain timeout failed
 *  its block; a block whose first request is past the plain timeout or
 *  below the download's floor is overdue; and for each overdue block the
 *  rule (BlockRequests::ToAsk) chooses, among the connected peers that have
 *  it and serve blocks, whom to ask for it too, at their next send step. */
void CheckOverdueBlocks(int64_t now, const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    for (auto& [id, state] : mapNodeState) {
        state.m_ask_overdue.clear();
        if (state.vBlocksInFlight.empty()) continue;
        const bool past = PastPlainTimeout(state, now, consensusParams);
        if (past) g_block_requests.Failed(state.vBlocksInFlight.front().hash, id);
        if (!past && !BelowFloor(state, now)) continue;
        for (const QueuedBlock& queued : state.vBlocksInFlight) {
            const auto first = mapBlocksInFlight.find(queued.hash);
            if (first != mapBlocksInFlight.end() && first->second.first == id) {
                if (!g_block_requests.Overdue(queued.hash)) {
                    LogPrint(BCLog::NET, "Block %s overdue from peer=%d (%s)\n", queued.hash.ToString(), id,
                             past ? "past the download timeout" : "below the download's floor");
                }
                g_block_requests.MarkOverdue(queued.hash);
            }
        }
    }
    for (const auto& [hash, in_flight] : mapBlocksInFlight) {
        if (!g_block_requests.Overdue(hash) || g_block_requests.Live(hash) >= BlockRequests::MAX_BLOCK_HOLDERS_ASKED) {
            continue;
        }
        const CBlockIndex* pindex = in_flight.second->pindex;
        if (pindex == nullptr || (pindex->nStatus & BLOCK_HAVE_DATA) || !pindex->IsValid(BLOCK_VALID_TREE)) continue;
        std::vector<BlockRequests::Candidate> candidates;
        for (auto& [id, state] : mapNodeState) {
            if (!state.m_serves_overdue) continue;
            if (state.nBlocksInFlight >= MAX_BLOCKS_IN_TRANSIT_PER_PEER && !g_block_requests.HasRequest(hash, id)) {
                continue;
            }
            ProcessBlockAvailability(id);
            if (!CanServe(state, pindex, consensusParams)) continue;
            // Credit comes only from completed, checked blocks.
            candidates.push_back({id, state.m_delivery.BlocksCompleted() > 0, !state.m_is_inbound,
                                  state.m_connected_time});
        }
        for (const NodeId id : g_block_requests.ToAsk(hash, std::move(candidates))) {
            State(id)->m_ask_overdue.push_back(pindex);
        }
    }
}

/** The overdue blocks to ask of the peer now, lowest first, each with the
 *  peer it was first asked of: those the rule chose for it that are still
 *  in flight, not yet had and not yet asked of it, as many as its queue has
 *  room for. The rest wait for room, until the next look. */
std::vector<std::pair<const CBlockIndex*, NodeId>> FindBlocksToAskAgain(NodeId nodeid) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CNodeState* state = State(nodeid);
    assert(state != nullptr);
    std::vector<const CBlockIndex*>& chosen = state->m_ask_overdue;
    std::sort(chosen.begin(), chosen.end(),
              [](const CBlockIndex* a, const CBlockIndex* b) { return a->nHeight < b->nHeight; });
    const size_t room =
        MAX_BLOCKS_IN_TRANSIT_PER_PEER - std::min<size_t>(state->nBlocksInFlight, MAX_BLOCKS_IN_TRANSIT_PER_PEER);
    std::vector<std::pair<const CBlockIndex*, NodeId>> found;
    std::vector<const CBlockIndex*> waiting;
    for (const CBlockIndex* pindex : chosen) {
        const uint256 hash = pindex->GetBlockHash();
        const auto first = mapBlocksInFlight.find(hash);
        if (first == mapBlocksInFlight.end() || (pindex->nStatus & BLOCK_HAVE_DATA) ||
            g_block_requests.HasRequest(hash, nodeid)) {
            continue;
        }
        if (found.size() < room) {
            found.emplace_back(pindex, first->second.first);
        } else {
            waiting.push_back(pindex);
        }
    }
    chosen = std::move(waiting);
    return found;
}

/** Whether the receive budget, when memory must be freed, may let the peer
 *  go for its rate while it sends `queued` (the head of its queue): this
 *  peer is not delivering it at the download's floor (it stalls) and the
 *  node can have it without this peer: it is asked of another peer too, or
 *  another peer the download scheduler asks for blocks has it. What another
 *  peer has in transit is not known to be the block until it is complete,
 *  so it costs this one nothing; announcing a block, or being asked for it,
 *  is not delivering it either. */
bool OfferedElsewhere(NodeId nodeid, const CNodeState& state, const QueuedBlock& queued, int64_t now,
                      const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (state.m_delivery.Delivering(std::chrono::microseconds{now})) return false;
    if (g_block_requests.Requests(queued.hash).size() > 1) return true;
    if (queued.pindex == nullptr) return false;
    for (const auto& [id, other] : mapNodeState) {
        if (id != nodeid && other.m_block_source && CanServe(other, queued.pindex, consensusParams)) return true;
    }
    return false;
}

/** Works out again whether the node can have the block the peer is sending
 *  (the head of its queue) without it: when that block changed, or after
 *  OFFERED_ELSEWHERE_INTERVAL. */
void UpdateOfferedElsewhere(NodeId nodeid, CNodeState& state, std::chrono::microseconds now,
                            const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (state.vBlocksInFlight.empty()) {
        state.m_block_offered_elsewhere = false;
        state.m_offered_checked_block.SetNull();
        return;
    }
    const QueuedBlock& head = state.vBlocksInFlight.front();
    if (head.hash == state.m_offered_checked_block &&
        now.count() < state.m_offered_checked_time + std::chrono::microseconds{OFFERED_ELSEWHERE_INTERVAL}.count()) {
        return;
    }
    state.m_offered_checked_block = head.hash;
    state.m_offered_checked_time = now.count();
    state.m_block_offered_elsewhere = OfferedElsewhere(nodeid, state, head, now.count(), consensusParams);
}

/** Asks the peer to announce new blocks to us by compact block, keeping at
 *  most three such peers (the oldest is told to stop). */
void MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid, CConnman& connman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    CNodeState* nodestate = State(nodeid);
    if (!nodestate || !nodestate->fSupportsDesiredCmpctVersion) return;
    if (!nodestate->fProvidesHeaderAndIDs) return;

    for (auto it = lNodesAnnouncingHeaderAndIDs.begin(); it != lNodesAnnouncingHeaderAndIDs.end(); it++) {
        if (*it == nodeid) {
            lNodesAnnouncingHeaderAndIDs.erase(it);
            lNodesAnnouncingHeaderAndIDs.push_back(nodeid);
            return;
        }
    }
    connman.ForNode(nodeid, [&connman](CNode* pfrom) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        const CNodeState* state = State(pfrom->GetId());
        const uint64_t nCMPCTBLOCKVersion = state->fWantsCmpctZODE ? 3 : state->fWantsCmpctWitness ? 2 : 1;
        if (lNodesAnnouncingHeaderAndIDs.size() >= 3) {
            // The oldest is demoted with the version just chosen for the
            // newcomer.
            connman.ForNode(lNodesAnnouncingHeaderAndIDs.front(), [&connman, nCMPCTBLOCKVersion](CNode* pnodeStop) {
                connman.PushMessage(pnodeStop, CNetMsgMaker(pnodeStop->GetCommonVersion())
                                                   .Make(NetMsgType::SENDCMPCT, /*fAnnounceUsingCMPCTBLOCK=*/false,
                                                         nCMPCTBLOCKVersion));
                return true;
            });
            lNodesAnnouncingHeaderAndIDs.pop_front();
        }
        connman.PushMessage(pfrom, CNetMsgMaker(pfrom->GetCommonVersion())
                                       .Make(NetMsgType::SENDCMPCT, /*fAnnounceUsingCMPCTBLOCK=*/true,
                                             nCMPCTBLOCKVersion));
        lNodesAnnouncingHeaderAndIDs.push_back(pfrom->GetId());
        return true;
    });
}

/** Whether the tip looks stale: no new tip for three block intervals and
 *  no block in flight. */
bool TipMayBeStale(const Consensus::Params& consensusParams) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (g_last_tip_update == 0) {
        g_last_tip_update = GetTime();
    }
    return g_last_tip_update < GetTime() - consensusParams.nPowTargetSpacing * 3 && mapBlocksInFlight.empty();
}

// ---------------------------------------------------------------------------
// Transactions

/** Refusals by the checks of a transaction's extension-block part against
 *  its peg-in outputs and of the part itself (TX_WITNESS_MUTATED). */
bool IsExtensionDataRefusal(const TxValidationState& state)
{
    if (state.GetResult() != TxValidationResult::TX_WITNESS_MUTATED) return false;
    const std::string& reason = state.GetRejectReason();
    return reason == "bad-zode-txn" || reason == "pegin-mismatch" || reason == "pegin-count-mismatch";
}

/** Whether the ids of `tx` leave out parts of it that a copy under the same
 *  ids may carry otherwise: an extension-block part (present, or missing
 *  where peg-in outputs call for one) and the HogEx mark. The id is the hash
 *  of the transparent part and the witness id adds the witnesses (an
 *  extension-only transaction's id is its first kernel's hash alone); the
 *  extension-block slot is in neither. What is found of such a copy says
 *  nothing of the transaction its ids name: remembered by those ids, or
 *  offered to compact-block reconstruction, it would let any peer keep the
 *  genuine transaction out. */
bool IdsLeaveOutParts(const CTransaction& tx)
{
    if (tx.HasZODETx() || tx.IsHogEx()) return true;
    for (const CTxOut& out : tx.vout) {
        if (out.scriptPubKey.IsZODEPegin()) return true;
    }
    return false;
}

/** Whether the transaction `tx`, refused with `state`, carries an
 *  extension-block part that no valid transaction has: kernels that do not
 *  match its peg-in outputs, or a part that fails its own checks (structure;
 *  sums, signatures and proofs, when admission got that far). None of this
 *  depends on the chain, and a node hands on the part it holds with a
 *  transaction it took: its sender made it up. A transaction that comes
 *  without its part is not made up: it is what a peer relays that does not
 *  take extension-block data, as we serve it to such a peer. */
bool SentInvalidExtensionPart(const CTransaction& tx, const TxValidationState& state)
{
    if (!tx.HasZODETx()) return false;
    if (IsExtensionDataRefusal(state)) return true;
    // Refused by an earlier rule: the part's own checks need no chain and no
    // curve arithmetic.
    TxValidationState part_state;
    return !ZODE::Node::CheckTransaction(tx, part_state) &&
           part_state.GetResult() == TxValidationResult::TX_WITNESS_MUTATED;
}

/** Whether `hash` names a transaction of a block connected lately (a false
 *  positive now and then). */
bool RecentlyConfirmed(const uint256& hash)
{
    LOCK(g_cs_recent_confirmed_transactions);
    return g_recent_confirmed_transactions->contains(hash);
}

/** Whether we have the transaction already, or know not to want it: an
 *  orphan, recently confirmed, recently refused, or in the pool. An orphan
 *  counts only where the hash names all of it: a transaction id finds no
 *  orphan with a witness, and an orphan whose ids leave out parts of it is
 *  found by neither id, as it may be another copy than the transaction the
 *  ids name. */
bool AlreadyHaveTx(const GenTxid& gtxid, const CTxMemPool& mempool) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    assert(recentRejects);
    if (::ChainActive().Tip()->GetBlockHash() != hashRecentRejectsChainTip) {
        // A new tip may make a refused transaction valid: every refused
        // transaction gets a second chance.
        hashRecentRejectsChainTip = ::ChainActive().Tip()->GetBlockHash();
        recentRejects->reset();
    }

    const uint256& hash = gtxid.GetHash();
    if (const CTransactionRef orphan = GetOrphanTx(hash); orphan && !IdsLeaveOutParts(*orphan)) return true;

    if (RecentlyConfirmed(hash)) return true;

    return recentRejects->contains(hash) || mempool.exists(gtxid);
}

bool AlreadyHaveBlock(const uint256& block_hash) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    return LookupBlockIndex(block_hash) != nullptr;
}

/** Offers a transaction to later compact-block reconstruction. */
void AddToCompactExtraTransactions(const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(g_cs_orphans)
{
    const int64_t option = gArgs.GetArg("-blockreconstructionextratxn", DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN);
    if (option <= 0) return;
    const size_t max_extra_txn = static_cast<size_t>(option);
    if (vExtraTxnForCompact.size() != max_extra_txn) {
        // First use, or the option changed since: the ring takes the new size.
        vExtraTxnForCompact.resize(max_extra_txn);
        if (vExtraTxnForCompactIt >= max_extra_txn) vExtraTxnForCompactIt = 0;
    }
    vExtraTxnForCompact[vExtraTxnForCompactIt] = std::make_pair(tx->GetWitnessHash(), tx);
    vExtraTxnForCompactIt = (vExtraTxnForCompactIt + 1) % max_extra_txn;
}

/** The relay of one address to one or two peers, chosen by a keyed hash of
 *  the address and the day so that repeats go to the same peers. */
void RelayAddress(const CAddress& addr, bool fReachable, CConnman& connman)
{
    if (!fReachable && !addr.IsRelayable()) return;

    const uint64_t hashAddr = addr.GetHash();
    const CSipHasher hasher = connman.GetDeterministicRandomizer(RANDOMIZER_ID_ADDRESS_RELAY)
                                  .Write(hashAddr << 32)
                                  .Write((GetTime() + hashAddr) / (24 * 60 * 60));
    // An unreachable address goes to one or two peers, at random but fixed.
    const unsigned int nRelayNodes = (fReachable || (hasher.Finalize() & 1)) ? 2 : 1;

    std::array<std::pair<uint64_t, NodeId>, 2> best{{{0, -1}, {0, -1}}};
    connman.ForEachNode([&best, &hasher, nRelayNodes](CNode* pnode) {
        if (!pnode->RelayAddrsWithConn()) return;
        const uint64_t hashKey = CSipHasher(hasher).Write(pnode->GetId()).Finalize();
        for (unsigned int i = 0; i < nRelayNodes; i++) {
            if (hashKey > best[i].first) {
                std::copy(best.begin() + i, best.begin() + nRelayNodes - 1, best.begin() + i + 1);
                best[i] = std::make_pair(hashKey, pnode->GetId());
                break;
            }
        }
    });

    FastRandomContext insecure_rand;
    for (unsigned int i = 0; i < nRelayNodes && best[i].second != -1; i++) {
        connman.ForNode(best[i].second, [&addr, &insecure_rand](CNode* pnode) {
            pnode->PushAddress(addr, insecure_rand);
            return true;
        });
    }
}

/** Orders queued transaction announcements: a transaction with fewer pool
 *  ancestors first, then the higher fee rate. std::make_heap builds a
 *  max-heap, so the best must compare greatest. */
class CompareInvMempoolOrder
{
    CTxMemPool* mp;
    bool m_wtxid_relay;

public:
    explicit CompareInvMempoolOrder(CTxMemPool* _mempool, bool use_wtxid) : mp(_mempool), m_wtxid_relay(use_wtxid) {}

    bool operator()(std::set<uint256>::iterator a, std::set<uint256>::iterator b)
    {
        return mp->CompareDepthAndScore(*b, *a, m_wtxid_relay);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle

PeerManager::PeerManager(const CChainParams& chainparams, CConnman& connman, BanMan* banman, CScheduler& scheduler,
                         ChainstateManager& chainman, CTxMemPool& pool)
    : m_chainparams(chainparams), m_connman(connman), m_banman(banman), m_chainman(chainman), m_mempool(pool),
      m_connect_deferral(MAX_CONNECT_DEFERRAL)
{
    {
        LOCK(cs_main);
        recentRejects.reset(new CRollingBloomFilter(120000, 0.000001));
        // A new peer manager starts from empty tables, also after another
        // one in the same process (tests): nothing a former one learned of
        // its peers holds for this one's.
        hashRecentRejectsChainTip.SetNull();
        mapBlockSource.clear();
        lNodesAnnouncingHeaderAndIDs.clear();
        nHighestFastAnnounce = 0;
        mapRelay.clear();
        vRelayExpiration.clear();
        g_next_overdue_check = 0;
    }
    {
        LOCK(g_cs_recent_confirmed_transactions);
        g_recent_confirmed_transactions.reset(new CRollingBloomFilter(48000, 0.000001));
    }
    {
        LOCK(cs_most_recent_block);
        most_recent_block.reset();
        most_recent_compact_block.reset();
        most_recent_block_hash.SetNull();
    }
    {
        LOCK(g_cs_orphans);
        vExtraTxnForCompact.clear();
        vExtraTxnForCompactIt = 0;
    }

    scheduler.scheduleEvery([this] { this->CheckForStaleTipAndEvictPeers(); },
                            std::chrono::seconds{EXTRA_PEER_CHECK_INTERVAL});

    // Our own unconfirmed transactions are announced again from 10 to 15
    // minutes on, and then as often, until a peer fetches them.
    const std::chrono::milliseconds delta = std::chrono::minutes{10} + std::chrono::milliseconds{GetRand(300000)};
    scheduler.schedule([this, &scheduler] { this->ReattemptInitialBroadcast(scheduler); },
                       std::chrono::system_clock::now() + delta);
}

void PeerManager::InitializeNode(CNode* pnode)
{
    const CAddress addr = pnode->addr;
    const NodeId nodeid = pnode->GetId();
    {
        LOCK(cs_main);
        mapNodeState.emplace_hint(mapNodeState.end(), std::piecewise_construct, std::forward_as_tuple(nodeid),
                                  std::forward_as_tuple(addr, pnode->IsInboundConn(), pnode->IsManualConn(), *pnode));
        assert(m_txrequest.Count(nodeid) == 0);
    }
    {
        PeerRef peer = std::make_shared<Peer>(nodeid);
        LOCK(g_peer_mutex);
        g_peer_map.emplace_hint(g_peer_map.end(), nodeid, std::move(peer));
    }
    // An inbound peer gets our "version" once its own arrived.
    if (!pnode->IsInboundConn()) PushNodeVersion(*pnode, m_connman, GetTime());
}

void PeerManager::FinalizeNode(const CNode& node, bool& fUpdateConnectionTime)
{
    const NodeId nodeid = node.GetId();
    fUpdateConnectionTime = false;
    LOCK(cs_main);
    int misbehavior{0};
    {
        PeerRef peer = RemovePeer(nodeid);
        assert(peer != nullptr);
        misbehavior = WITH_LOCK(peer->m_misbehavior_mutex, return peer->m_misbehavior_score);
    }
    CNodeState* state = State(nodeid);
    assert(state != nullptr);

    if (state->fSyncStarted) nSyncStarted--;
    // Nothing of the peer is wanted any more, also by a check running ahead.
    state->m_asked_blocks.Clear();

    if (misbehavior == 0 && state->fCurrentlyConnected && !node.IsBlockOnlyConn()) {
        // A block-relay-only connection is kept secret: the address manager
        // does not learn of it.
        fUpdateConnectionTime = true;
    }

    for (const QueuedBlock& entry : state->vBlocksInFlight) {
        const auto first = mapBlocksInFlight.find(entry.hash);
        if (first == mapBlocksInFlight.end() || first->second.first != nodeid) continue;
        mapBlocksInFlight.erase(first);
        // The peer asked for it next carries the request on.
        for (const BlockRequests::Request& request : g_block_requests.Requests(entry.hash)) {
            if (request.peer == nodeid) continue;
            CNodeState* other = State(request.peer);
            assert(other != nullptr);
            const auto queued = FindInQueue(*other, entry.hash);
            assert(queued != other->vBlocksInFlight.end());
            mapBlocksInFlight.emplace(entry.hash, std::make_pair(request.peer, queued));
            break;
        }
    }
    g_block_requests.PeerGone(nodeid);
    EraseOrphansFor(nodeid);
    m_txrequest.DisconnectedPeer(nodeid);
    m_tx_recall.DisconnectedPeer(nodeid);
    nPreferredDownload -= state->fPreferredDownload;
    nPeersWithValidatedDownloads -= (state->nBlocksInFlightValidHeaders != 0);
    assert(nPeersWithValidatedDownloads >= 0);
    g_outbound_peers_with_protect_from_disconnect -= state->m_chain_sync.m_protect;
    assert(g_outbound_peers_with_protect_from_disconnect >= 0);
    g_wtxid_relay_peers -= state->m_wtxid_relay;
    assert(g_wtxid_relay_peers >= 0);

    mapNodeState.erase(nodeid);

    if (mapNodeState.empty()) {
        // With no peer left, every count and table is back at rest.
        assert(mapBlocksInFlight.empty());
        assert(g_block_requests.Size() == 0);
        assert(nPreferredDownload == 0);
        assert(nPeersWithValidatedDownloads == 0);
        assert(g_outbound_peers_with_protect_from_disconnect == 0);
        assert(g_wtxid_relay_peers == 0);
        assert(m_txrequest.Size() == 0);
        assert(m_tx_recall.Size() == 0);
    }
    LogPrint(BCLog::NET, "Cleared nodestate for peer=%d\n", nodeid);
}

bool GetNodeStateStats(NodeId nodeid, CNodeStateStats& stats)
{
    {
        LOCK(cs_main);
        const CNodeState* state = State(nodeid);
        if (state == nullptr) return false;
        stats.nSyncHeight = state->pindexBestKnownBlock ? state->pindexBestKnownBlock->nHeight : -1;
        stats.nCommonHeight = state->pindexLastCommonBlock ? state->pindexLastCommonBlock->nHeight : -1;
        for (const QueuedBlock& queue : state->vBlocksInFlight) {
            if (queue.pindex) stats.vHeightInFlight.push_back(queue.pindex->nHeight);
        }
    }

    const PeerRef peer = GetPeerRef(nodeid);
    if (peer == nullptr) return false;
    stats.m_misbehavior_score = WITH_LOCK(peer->m_misbehavior_mutex, return peer->m_misbehavior_score);
    stats.m_addr_processed = peer->m_addr_processed.load();
    stats.m_addr_rate_limited = peer->m_addr_rate_limited.load();
    return true;
}

// ---------------------------------------------------------------------------
// Misbehaviour

void PeerManager::Misbehaving(NodeId pnode, int howmuch, const std::string& message)
{
    assert(howmuch > 0);

    const PeerRef peer = GetPeerRef(pnode);
    if (peer == nullptr) return;

    LOCK(peer->m_misbehavior_mutex);
    peer->m_misbehavior_score += howmuch;
    const std::string message_prefixed = message.empty() ? "" : (": " + message);
    if (peer->m_misbehavior_score >= DISCOURAGEMENT_THRESHOLD &&
        peer->m_misbehavior_score - howmuch < DISCOURAGEMENT_THRESHOLD) {
        LogPrint(BCLog::NET, "Misbehaving: peer=%d (%d -> %d) DISCOURAGE THRESHOLD EXCEEDED%s\n", pnode,
                 peer->m_misbehavior_score - howmuch, peer->m_misbehavior_score, message_prefixed);
        peer->m_should_discourage = true;
    } else {
        LogPrint(BCLog::NET, "Misbehaving: peer=%d (%d -> %d)%s\n", pnode, peer->m_misbehavior_score - howmuch,
                 peer->m_misbehavior_score, message_prefixed);
    }
}

bool PeerManager::MaybePunishNodeForBlock(NodeId nodeid, const BlockValidationState& state, bool via_compact_block,
                                          const std::string& message)
{
    switch (state.GetResult()) {
    case BlockValidationResult::BLOCK_RESULT_UNSET:
        break;
    case BlockValidationResult::BLOCK_CONSENSUS:
    case BlockValidationResult::BLOCK_MUTATED:
        // A block that came as a compact block may fail through no fault of
        // its sender: it is relayed before it is connected, and a
        // transaction we take from our pool by its short id matches the
        // block's by id yet may carry another witness. The rest of it the
        // sender sent as it chose: the header, the transactions sent whole
        // and the extension block, which every node connects on its tip
        // before it relays the block; a body that is not its header's there
        // is the sender's, wherever it is found.
        if (!via_compact_block ||
            (state.GetResult() == BlockValidationResult::BLOCK_MUTATED && !IsWitnessMismatch(state))) {
            Misbehaving(nodeid, 100, message);
            return true;
        }
        break;
    case BlockValidationResult::BLOCK_CACHED_INVALID: {
        LOCK(cs_main);
        const CNodeState* node_state = State(nodeid);
        if (node_state == nullptr) break;
        // Inbound and manual peers may be on a chain we reject on purpose;
        // an automatic outbound peer we chose should know better.
        if (!via_compact_block && !node_state->m_is_inbound && !node_state->m_is_manual_connection) {
            Misbehaving(nodeid, 100, message);
            return true;
        }
        break;
    }
    case BlockValidationResult::BLOCK_INVALID_HEADER:
    case BlockValidationResult::BLOCK_CHECKPOINT:
    case BlockValidationResult::BLOCK_INVALID_PREV:
        Misbehaving(nodeid, 100, message);
        return true;
    case BlockValidationResult::BLOCK_MISSING_PREV:
        Misbehaving(nodeid, 10, message);
        return true;
    case BlockValidationResult::BLOCK_RECENT_CONSENSUS_CHANGE:
    case BlockValidationResult::BLOCK_TIME_FUTURE:
        break;
    }
    if (!message.empty()) LogPrint(BCLog::NET, "peer=%d: %s\n", nodeid, message);
    return false;
}

bool PeerManager::MaybePunishNodeForTx(NodeId nodeid, const TxValidationState& state, const std::string& message)
{
    switch (state.GetResult()) {
    case TxValidationResult::TX_RESULT_UNSET:
        break;
    case TxValidationResult::TX_CONSENSUS:
        Misbehaving(nodeid, 100, message);
        return true;
    // Policy and context: another node may well accept these.
    case TxValidationResult::TX_RECENT_CONSENSUS_CHANGE:
    case TxValidationResult::TX_INPUTS_NOT_STANDARD:
    case TxValidationResult::TX_NOT_STANDARD:
    case TxValidationResult::TX_MISSING_INPUTS:
    case TxValidationResult::TX_PREMATURE_SPEND:
    case TxValidationResult::TX_WITNESS_MUTATED:
    case TxValidationResult::TX_WITNESS_STRIPPED:
    case TxValidationResult::TX_CONFLICT:
    case TxValidationResult::TX_MEMPOOL_POLICY:
        break;
    }
    if (!message.empty()) LogPrint(BCLog::NET, "peer=%d: %s\n", nodeid, message);
    return false;
}

bool PeerManager::MaybeDiscourageAndDisconnect(CNode& pnode)
{
    const NodeId peer_id{pnode.GetId()};
    const PeerRef peer = GetPeerRef(peer_id);
    if (peer == nullptr) return false;

    {
        LOCK(peer->m_misbehavior_mutex);
        if (!peer->m_should_discourage) return false;
        peer->m_should_discourage = false;
    }

    if (pnode.HasPermission(PF_NOBAN)) {
        LogPrintf("Warning: not punishing noban peer %d!\n", peer_id);
        return false;
    }
    if (pnode.IsManualConn()) {
        LogPrintf("Warning: not punishing manually connected peer %d!\n", peer_id);
        return false;
    }
    if (pnode.addr.IsLocal()) {
        // Discouraging a local address would hit every peer behind it, the
        // node's own tools included.
        LogPrintf("Warning: disconnecting but not discouraging local peer %d!\n", peer_id);
        pnode.fDisconnect = true;
        return true;
    }

    LogPrintf("Disconnecting and discouraging peer %d!\n", peer_id);
    if (m_banman) m_banman->Discourage(pnode.addr);
    m_connman.DisconnectNode(pnode.addr);
    return true;
}

// ---------------------------------------------------------------------------
// Validation events

void PeerManager::BlockConnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindex)
{
    {
        LOCK(g_cs_orphans);
        // Orphans that the block includes or conflicts with can never enter
        // the pool.
        std::vector<uint256> vOrphanErase;
        for (const CTransactionRef& ptx : pblock->vtx) {
            for (const CTxIn& txin : ptx->vin) {
                const auto itByPrev = mapOrphanTransactionsByPrev.find(txin.prevout);
                if (itByPrev == mapOrphanTransactionsByPrev.end()) continue;
                for (const auto& mi : itByPrev->second) {
                    vOrphanErase.push_back(mi->first);
                }
            }
        }
        if (!vOrphanErase.empty()) {
            int nErased = 0;
            for (const uint256& orphanHash : vOrphanErase) {
                nErased += EraseOrphanTx(orphanHash);
            }
            LogPrint(BCLog::MEMPOOL, "Erased %d orphan tx included or conflicted by block\n", nErased);
        }
        g_last_tip_update = GetTime();
    }
    {
        LOCK(g_cs_recent_confirmed_transactions);
        for (const CTransactionRef& ptx : pblock->vtx) {
            g_recent_confirmed_transactions->insert(ptx->GetHash());
            if (ptx->GetHash() != ptx->GetWitnessHash()) {
                g_recent_confirmed_transactions->insert(ptx->GetWitnessHash());
            }
        }
    }
    if (g_tx_announcements_tracked) {
        LOCK(cs_main);
        for (const CTransactionRef& ptx : pblock->vtx) {
            m_txrequest.ForgetTxHash(ptx->GetHash());
            m_txrequest.ForgetTxHash(ptx->GetWitnessHash());
        }
    }
}

void PeerManager::BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex)
{
    {
        // A disconnected block's transactions may be wanted again. Rare
        // enough to forget them all rather than track which filter entries
        // to undo.
        LOCK(g_cs_recent_confirmed_transactions);
        g_recent_confirmed_transactions->reset();
    }
    // What each peer was told or told us is stale too: a peer that left the
    // block as well may have dropped its transactions (a deep invalidation,
    // a lock time above its new tip), and the announcements below and a
    // wallet's offer of them later must reach it again. Forgotten all at
    // once, as above: at worst a peer hears again of what it holds.
    m_connman.ForEachNode([](CNode* node) {
        if (node->m_tx_relay == nullptr) return;
        LOCK(node->m_tx_relay->cs_tx_inventory);
        node->m_tx_relay->filterInventoryKnown.reset();
    });

    // Those of its transactions that went back into the pool are
    // unconfirmed again, and peers that follow the branch that won may
    // never have seen them: announce them. The pool took them back before
    // validation let go of cs_main. A transaction inside the extension block
    // is not in the block's list; its id is its first kernel's.
    std::vector<uint256> txids;
    std::vector<uint256> hashes;
    for (const CTransactionRef& tx : block->vtx) {
        if (tx->IsCoinBase() || tx->IsHogEx()) continue;
        txids.push_back(tx->GetHash());
        hashes.push_back(tx->GetHash());
        if (tx->GetWitnessHash() != tx->GetHash()) hashes.push_back(tx->GetWitnessHash());
    }
    for (const mw::Hash& kernel_id : block->zode_block.GetKernelIDs()) {
        txids.emplace_back(kernel_id.vec());
        hashes.emplace_back(kernel_id.vec());
    }

    {
        // The block gives back the outputs it spent: the orphans spending
        // them are tried again, by a peer that holds each (those it brings
        // into the pool bring their own children).
        LOCK(g_cs_orphans);
        std::set<OrphanMap::iterator, IteratorComparator> spenders;
        for (const CTransactionRef& tx : block->vtx) {
            if (tx->IsCoinBase()) continue;
            for (const CTxIn& txin : tx->vin) {
                const auto it = mapOrphanTransactionsByPrev.find(txin.prevout);
                if (it != mapOrphanTransactionsByPrev.end()) spenders.insert(it->second.begin(), it->second.end());
            }
        }
        for (const mw::Hash& output_id : block->zode_block.GetSpentIDs()) {
            const auto it = g_orphans_by_zode_input.find(output_id);
            if (it != g_orphans_by_zode_input.end()) spenders.insert(it->second.begin(), it->second.end());
        }
        for (const OrphanMap::iterator& orphan : spenders) {
            if (const PeerRef peer = GetPeerRef(orphan->second.holders.front().peer)) {
                peer->m_orphan_work_set.insert(orphan->first);
            }
        }
    }

    LOCK(cs_main);
    for (const uint256& txid : txids) {
        if (const CTransactionRef tx = m_mempool.get(txid)) RelayTransaction(txid, tx->GetWitnessHash(), m_connman);
    }
    // What the pool could not take back, the peers that announced it while
    // we held it confirmed are asked for.
    const auto current_time = GetTime<std::chrono::microseconds>();
    for (const TxRecall::Announcement& ann : m_tx_recall.Take(hashes)) {
        if (AlreadyHaveTx(ann.gtxid, m_mempool)) continue;
        m_connman.ForNode(ann.peer, [&](CNode* node) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
            AddTxAnnouncement(*node, ann.gtxid, current_time, /*again=*/true);
            return true;
        });
    }
}

void PeerManager::NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& pblock)
{
    auto pcmpctblock = std::make_shared<const CBlockHeaderAndShortTxIDs>(*pblock, /*fUseWTXID=*/true);
    // Our own version: every peer that gets it pushed speaks at least
    // INVALID_CB_NO_BAN_VERSION.
    const CNetMsgMaker msgMaker(PROTOCOL_VERSION);

    LOCK(cs_main);

    // A competing block at a height already announced is neither cached
    // nor pushed.
    if (pindex->nHeight <= nHighestFastAnnounce) return;
    nHighestFastAnnounce = pindex->nHeight;

    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const bool fWitnessEnabled = IsWitnessEnabled(pindex->pprev, consensus);
    const bool fZODEEnabled = IsZODEEnabled(pindex->pprev, consensus);
    const uint256 hashBlock(pblock->GetHash());

    {
        LOCK(cs_most_recent_block);
        most_recent_block_hash = hashBlock;
        most_recent_block = pblock;
        most_recent_compact_block = pcmpctblock;
        fWitnessesPresentInMostRecentCompactBlock = fWitnessEnabled;
        fZODEPresentInMostRecentCompactBlock = fZODEEnabled;
    }

    m_connman.ForEachNode([this, &pcmpctblock, pindex, &msgMaker, fWitnessEnabled, fZODEEnabled,
                           &hashBlock](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        if (pnode->GetCommonVersion() < INVALID_CB_NO_BAN_VERSION || pnode->fDisconnect) return;
        ProcessBlockAvailability(pnode->GetId());
        CNodeState& state = *State(pnode->GetId());
        // A peer that did not negotiate the parts the block must carry gets
        // it by its usual road.
        if (state.fPreferHeaderAndIDs && (!fWitnessEnabled || state.fWantsCmpctWitness) &&
            (!fZODEEnabled || state.fWantsCmpctZODE) && !PeerHasHeader(&state, pindex) &&
            PeerHasHeader(&state, pindex->pprev)) {
            LogPrint(BCLog::NET, "%s sending header-and-ids %s to peer=%d\n", "PeerManager::NewPoWValidBlock",
                     hashBlock.ToString(), pnode->GetId());
            const int flags = (state.fWantsCmpctWitness ? 0 : SERIALIZE_TRANSACTION_NO_WITNESS) |
                              (state.fWantsCmpctZODE ? 0 : SERIALIZE_NO_ZODE);
            m_connman.PushMessage(pnode, msgMaker.Make(flags, NetMsgType::CMPCTBLOCK, *pcmpctblock));
            state.pindexBestHeaderSent = pindex;
        }
    });
}

void PeerManager::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload)
{
    const int nNewHeight = pindexNew->nHeight;
    m_connman.SetBestHeight(nNewHeight);

    SetServiceFlagsIBDCache(!fInitialDownload);
    if (fInitialDownload) return;

    // The newest blocks of the new branch, newest first; a larger
    // reorganisation announces only its last few.
    std::vector<uint256> vHashes;
    const CBlockIndex* pindexToAnnounce = pindexNew;
    while (pindexToAnnounce != pindexFork && pindexToAnnounce != nullptr) {
        vHashes.push_back(pindexToAnnounce->GetBlockHash());
        pindexToAnnounce = pindexToAnnounce->pprev;
        if (vHashes.size() == MAX_BLOCKS_TO_ANNOUNCE) break;
    }

    m_connman.ForEachNode([nNewHeight, &vHashes](CNode* pnode) {
        LOCK(pnode->cs_inventory);
        // A peer far ahead of us (by what it said at connection) does not
        // need our blocks.
        if (nNewHeight > (pnode->nStartingHeight != -1 ? pnode->nStartingHeight - 2000 : 0)) {
            for (auto it = vHashes.rbegin(); it != vHashes.rend(); ++it) {
                pnode->vBlockHashesToAnnounce.push_back(*it);
            }
        }
    });
    m_connman.WakeMessageHandler();
}

void PeerManager::BlockChecked(const CBlock& block, const BlockValidationState& state)
{
    LOCK(cs_main);

    const uint256 hash(block.GetHash());
    const auto it = mapBlockSource.find(hash);

    if (state.GetResult() == BlockValidationResult::BLOCK_MUTATED) {
        // Stored data found not to be its header's is dropped (a copy that
        // fails before it is stored leaves the block we have alone): so goes
        // the copy kept for serving and announcing. The genuine block, when
        // it comes, is read from disk.
        const CBlockIndex* pindex = LookupBlockIndex(hash);
        LOCK(cs_most_recent_block);
        if (most_recent_block_hash == hash && pindex != nullptr && !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            most_recent_block.reset();
            most_recent_compact_block.reset();
            most_recent_block_hash.SetNull();
        }
    }

    if (state.IsInvalid()) {
        // The peer may be gone meanwhile.
        if (it != mapBlockSource.end() && State(it->second.first)) {
            const NodeId source = it->second.first;
            const bool via_compact_block = !it->second.second;
            if (!MaybePunishNodeForBlock(source, state, via_compact_block) && via_compact_block &&
                state.GetResult() == BlockValidationResult::BLOCK_MUTATED && mapBlocksInFlight.count(hash) == 0) {
                // A compact block whose witnesses do not match the header
                // (perhaps ours, taken from the pool): the whole block, at
                // once, from a peer that announced it (the sender may not
                // answer at all).
                const CBlockIndex* pindex = LookupBlockIndex(hash);
                if (pindex != nullptr) FetchFromAnotherAnnouncer(pindex, source);
            }
        }
    } else if (state.IsValid() && !::ChainstateActive().IsInitialBlockDownload() &&
               mapBlocksInFlight.count(hash) == mapBlocksInFlight.size()) {
        // A peer that delivered a new block first, while we waited for no
        // other, is a good high-bandwidth announcer.
        if (it != mapBlockSource.end()) {
            MaybeSetPeerAsAnnouncingHeaderAndIDs(it->second.first, m_connman);
        }
    }
    if (it != mapBlockSource.end()) mapBlockSource.erase(it);
}

// ---------------------------------------------------------------------------
// Outbound eviction and stale tips

void PeerManager::ConsiderEviction(CNode& pto, int64_t time_in_seconds)
{
    AssertLockHeld(cs_main);

    CNodeState& state = *State(pto.GetId());
    const CNetMsgMaker msgMaker(pto.GetCommonVersion());

    if (state.m_chain_sync.m_protect || !pto.IsOutboundOrBlockRelayConn() || !state.fSyncStarted) return;

    if (state.pindexBestKnownBlock != nullptr &&
        state.pindexBestKnownBlock->nChainWork >= ::ChainActive().Tip()->nChainWork) {
        // The peer caught up with our tip.
        if (state.m_chain_sync.m_timeout != 0) {
            state.m_chain_sync.m_timeout = 0;
            state.m_chain_sync.m_work_header = nullptr;
            state.m_chain_sync.m_sent_getheaders = false;
        }
    } else if (state.m_chain_sync.m_timeout == 0 ||
               (state.m_chain_sync.m_work_header != nullptr && state.pindexBestKnownBlock != nullptr &&
                state.pindexBestKnownBlock->nChainWork >= state.m_chain_sync.m_work_header->nChainWork)) {
        // Behind our tip: the peer has until the deadline to reach the tip
        // as it is now. Reaching that benchmark earns a new deadline.
        state.m_chain_sync.m_timeout = time_in_seconds + CHAIN_SYNC_TIMEOUT;
        state.m_chain_sync.m_work_header = ::ChainActive().Tip();
        state.m_chain_sync.m_sent_getheaders = false;
    } else if (state.m_chain_sync.m_timeout > 0 && time_in_seconds > state.m_chain_sync.m_timeout) {
        if (state.m_chain_sync.m_sent_getheaders) {
            LogPrintf("Disconnecting outbound peer %d for old chain, best known block = %s\n", pto.GetId(),
                      state.pindexBestKnownBlock != nullptr ? state.pindexBestKnownBlock->GetBlockHash().ToString()
                                                            : "<none>");
            pto.fDisconnect = true;
        } else {
            // Maybe the peer has the chain and just did not tell us: ask.
            assert(state.m_chain_sync.m_work_header);
            LogPrint(BCLog::NET,
                     "sending getheaders to outbound peer=%d to verify chain work (current best known block:%s, "
                     "benchmark blockhash: %s)\n",
                     pto.GetId(),
                     state.pindexBestKnownBlock != nullptr ? state.pindexBestKnownBlock->GetBlockHash().ToString()
                                                           : "<none>",
                     state.m_chain_sync.m_work_header->GetBlockHash().ToString());
            m_connman.PushMessage(&pto, msgMaker.Make(NetMsgType::GETHEADERS,
                                                      ::ChainActive().GetLocator(state.m_chain_sync.m_work_header->pprev),
                                                      uint256()));
            state.m_chain_sync.m_sent_getheaders = true;
            state.m_chain_sync.m_timeout = time_in_seconds + HEADERS_RESPONSE_TIME;
        }
    }
}

void PeerManager::EvictExtraOutboundPeers(int64_t time_in_seconds)
{
    AssertLockHeld(cs_main);

    if (m_connman.GetExtraOutboundCount() <= 0) return;

    // The outbound peer that announced a new block least recently; on a
    // tie, the younger connection.
    NodeId worst_peer = -1;
    int64_t oldest_block_announcement = std::numeric_limits<int64_t>::max();

    m_connman.ForEachNode([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        // Block-relay-only peers are never chosen: they are few and kept
        // for their resistance to partitioning, not for announcements.
        if (!pnode->IsOutboundOrBlockRelayConn() || pnode->fDisconnect || pnode->m_tx_relay == nullptr) return;
        const CNodeState* state = State(pnode->GetId());
        if (state == nullptr) return;
        if (state->m_chain_sync.m_protect) return;
        if (state->m_last_block_announcement < oldest_block_announcement ||
            (state->m_last_block_announcement == oldest_block_announcement && pnode->GetId() > worst_peer)) {
            worst_peer = pnode->GetId();
            oldest_block_announcement = state->m_last_block_announcement;
        }
    });
    if (worst_peer == -1) return;

    const bool disconnected = m_connman.ForNode(worst_peer, [&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        const CNodeState& state = *State(pnode->GetId());
        // Give a new connection time to announce something, and never drop
        // a peer we are downloading from.
        if (time_in_seconds - pnode->nTimeConnected > MINIMUM_CONNECT_TIME && state.nBlocksInFlight == 0) {
            LogPrint(BCLog::NET,
                     "disconnecting extra outbound peer=%d (last block announcement received at time %d)\n",
                     pnode->GetId(), oldest_block_announcement);
            pnode->fDisconnect = true;
            return true;
        }
        LogPrint(BCLog::NET, "keeping outbound peer=%d chosen for eviction (connect time: %d, blocks_in_flight: %d)\n",
                 pnode->GetId(), pnode->nTimeConnected, state.nBlocksInFlight);
        return false;
    });
    if (disconnected) {
        // The extra peer did its job; the connection manager need not look
        // for another one until the tip goes stale again.
        m_connman.SetTryNewOutboundPeer(false);
    }
}

void PeerManager::CheckForStaleTipAndEvictPeers()
{
    LOCK(cs_main);

    const int64_t time_in_seconds = GetTime();

    EvictExtraOutboundPeers(time_in_seconds);

    if (time_in_seconds > m_stale_tip_check_time) {
        // No new tip for a while and nothing downloading: perhaps our peers
        // are all on a stale chain. One extra outbound peer may help.
        if (!fImporting && !fReindex && m_connman.GetNetworkActive() && m_connman.GetUseAddrmanOutgoing() &&
            TipMayBeStale(m_chainparams.GetConsensus())) {
            LogPrintf("Potential stale tip detected, will try using extra outbound peer (last tip update: %d "
                      "seconds ago)\n",
                      time_in_seconds - g_last_tip_update);
            m_connman.SetTryNewOutboundPeer(true);
        } else if (m_connman.GetTryNewOutboundPeer()) {
            m_connman.SetTryNewOutboundPeer(false);
        }
        m_stale_tip_check_time = time_in_seconds + STALE_CHECK_INTERVAL;
    }
}

void PeerManager::ReattemptInitialBroadcast(CScheduler& scheduler) const
{
    const std::set<uint256> unbroadcast_txids = m_mempool.GetUnbroadcastTxs();

    for (const uint256& txid : unbroadcast_txids) {
        const CTransactionRef tx = m_mempool.get(txid);
        if (tx != nullptr) {
            LOCK(cs_main);
            RelayTransaction(txid, tx->GetWitnessHash(), m_connman);
        } else {
            m_mempool.RemoveUnbroadcastTx(txid, true);
        }
    }

    const std::chrono::milliseconds delta = std::chrono::minutes{10} + std::chrono::milliseconds{GetRand(300000)};
    scheduler.schedule([this, &scheduler] { this->ReattemptInitialBroadcast(scheduler); },
                       std::chrono::system_clock::now() + delta);
}

void RelayTransaction(const uint256& txid, const uint256& wtxid, const CConnman& connman)
{
    connman.ForEachNode([&txid, &wtxid](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        AssertLockHeld(::cs_main);
        const CNodeState* state = State(pnode->GetId());
        if (state == nullptr) return;
        pnode->PushTxInventory(state->m_wtxid_relay ? wtxid : txid);
    });
}

// ---------------------------------------------------------------------------
// The message loop

/** How many of a peer's queued messages are looked at for blocks to check
 *  early: the first few, so that a queue of many small messages costs
 *  little at each message. */
static constexpr size_t PRECHECK_LOOKAHEAD = 8;

/** Offers the blocks asked for among the first queued messages of `node`
 *  to the early check, until it takes no more. */
static void OfferPrechecks(BlockPrecheck& precheck, CNode& node)
{
    LOCK(node.cs_vProcessMsg);
    size_t looked = 0;
    for (CNetMessage& queued : node.vProcessMsg) {
        if (++looked > PRECHECK_LOOKAHEAD) break;
        if (!queued.m_asked_block || queued.m_precheck != 0) continue;
        queued.m_precheck = precheck.Offer(node.m_asked_blocks, queued.m_recv, node.GetCommonVersion());
        if (queued.m_precheck == 0) break;
    }
}

bool PeerManager::ProcessMessages(CNode* pfrom, std::atomic<bool>& interruptMsgProc)
{
    bool fMoreWork = false;

    const PeerRef peer = GetPeerRef(pfrom->GetId());
    if (peer == nullptr) return false;

    {
        LOCK(peer->m_getdata_requests_mutex);
        if (!peer->m_getdata_requests.empty()) {
            ProcessGetData(*pfrom, *peer, interruptMsgProc);
        }
    }

    {
        LOCK2(cs_main, g_cs_orphans);
        if (!peer->m_orphan_work_set.empty()) {
            ProcessOrphanTx(peer->m_orphan_work_set);
        }
    }

    if (pfrom->fDisconnect) return false;

    // Requests still unanswered, or orphans still to retry: read nothing
    // new from this peer until they are done.
    {
        LOCK(peer->m_getdata_requests_mutex);
        if (!peer->m_getdata_requests.empty()) return true;
    }
    {
        LOCK(g_cs_orphans);
        if (!peer->m_orphan_work_set.empty()) return true;
    }

    // A full send buffer: the peer does not read what we send, so we read
    // nothing more of it for now.
    if (pfrom->fPauseSend) return false;

    std::list<CNetMessage> msgs;
    {
        LOCK(pfrom->cs_vProcessMsg);
        if (pfrom->vProcessMsg.empty()) return false;
        // Just take the first item.
        msgs.splice(msgs.begin(), pfrom->vProcessMsg, pfrom->vProcessMsg.begin());
        pfrom->nProcessQueueSize -= msgs.front().m_memory_usage;
        pfrom->fPauseRecv = pfrom->nProcessQueueSize > m_connman.GetReceiveFloodSize();
        fMoreWork = !pfrom->vProcessMsg.empty();
    }
    CNetMessage& msg(msgs.front());

    if (m_block_precheck != nullptr) {
        // An import drops the blocks peers send (ProcessBlock): none is
        // checked ahead.
        if (!fImporting && !fReindex) OfferPrechecks(*m_block_precheck, *pfrom);
        // Its proofs are in the caches once a check under way ends.
        m_block_precheck->Claim(msg.m_precheck);
    }

    msg.SetVersion(pfrom->GetCommonVersion());
    // Whatever it turns out to be, the message's block bytes buy no more
    // time: a block that was asked of the peer ends its request here.
    pfrom->m_block_delivery.Judged(msg.m_block_payload);
    const std::string& msg_type = msg.m_command;
    const unsigned int nMessageSize = msg.m_message_size;

    try {
        ProcessMessage(*pfrom, msg_type, msg.m_recv, msg.m_time, interruptMsgProc);
        if (interruptMsgProc) return false;
        {
            LOCK(peer->m_getdata_requests_mutex);
            if (!peer->m_getdata_requests.empty()) fMoreWork = true;
        }
    } catch (const std::exception& e) {
        LogPrint(BCLog::NET, "%s(%s, %u bytes): Exception '%s' (%s) caught\n", __func__, SanitizeString(msg_type),
                 nMessageSize, e.what(), typeid(e).name());
        if (msg_type == NetMsgType::BLOCK) {
            // A block message that is not a block: the peer failed the block
            // it was sending, the head of its queue.
            LOCK(cs_main);
            const CNodeState* state = State(pfrom->GetId());
            if (state != nullptr && !state->vBlocksInFlight.empty()) {
                g_block_requests.Failed(state->vBlocksInFlight.front().hash, pfrom->GetId());
                LogPrint(BCLog::NET, "peer=%d failed block %s: its block message is not a block\n", pfrom->GetId(),
                         state->vBlocksInFlight.front().hash.ToString());
            }
        }
    } catch (...) {
        LogPrint(BCLog::NET, "%s(%s, %u bytes): Unknown exception caught\n", __func__, SanitizeString(msg_type),
                 nMessageSize);
    }

    return fMoreWork;
}

void PeerManager::ProcessMessage(CNode& pfrom, const std::string& msg_type, CDataStream& vRecv,
                                 std::chrono::microseconds time_received, const std::atomic<bool>& interruptMsgProc)
{
    LogPrint(BCLog::NET, "received: %s (%u bytes) peer=%d\n", SanitizeString(msg_type), vRecv.size(), pfrom.GetId());
    if (gArgs.IsArgSet("-dropmessagestest")) {
        const int64_t one_in = gArgs.GetArg("-dropmessagestest", 0);
        if (GetRand(one_in > 0 ? static_cast<uint64_t>(one_in) : 0) == 0) {
            LogPrintf("dropmessagestest DROPPING RECV MESSAGE\n");
            return;
        }
    }

    const PeerRef peer = GetPeerRef(pfrom.GetId());
    if (peer == nullptr) return;

    if (msg_type == NetMsgType::VERSION) {
        ProcessVersion(pfrom, vRecv, *peer);
        return;
    }

    if (pfrom.nVersion == 0) {
        // Everything else must wait for the peer's "version".
        Misbehaving(pfrom.GetId(), 1, "non-version message before version handshake");
        return;
    }

    const CNetMsgMaker msgMaker(pfrom.GetCommonVersion());

    if (msg_type == NetMsgType::VERACK) {
        ProcessVerack(pfrom);
        return;
    }

    if (msg_type == NetMsgType::WTXIDRELAY) {
        // Negotiated between "version" and "verack" only.
        if (pfrom.fSuccessfullyConnected) {
            pfrom.fDisconnect = true;
            return;
        }
        if (pfrom.GetCommonVersion() >= WTXID_RELAY_VERSION) {
            LOCK(cs_main);
            CNodeState* state = State(pfrom.GetId());
            if (!state->m_wtxid_relay) {
                state->m_wtxid_relay = true;
                g_wtxid_relay_peers++;
            }
        }
        return;
    }

    if (msg_type == NetMsgType::SENDADDRV2) {
        if (pfrom.fSuccessfullyConnected) {
            pfrom.fDisconnect = true;
            return;
        }
        pfrom.m_wants_addrv2 = true;
        return;
    }

    if (!pfrom.fSuccessfullyConnected) {
        LogPrint(BCLog::NET, "Unsupported message \"%s\" prior to verack from peer=%d\n", SanitizeString(msg_type),
                 pfrom.GetId());
        return;
    }

    if (msg_type == NetMsgType::ADDR || msg_type == NetMsgType::ADDRV2) {
        ProcessAddr(pfrom, *peer, msg_type, vRecv, interruptMsgProc);
        return;
    }

    if (msg_type == NetMsgType::SENDHEADERS) {
        LOCK(cs_main);
        State(pfrom.GetId())->fPreferHeaders = true;
        return;
    }

    if (msg_type == NetMsgType::SENDCMPCT) {
        ProcessSendCmpct(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::INV) {
        ProcessInv(pfrom, vRecv, interruptMsgProc);
        return;
    }

    if (msg_type == NetMsgType::GETDATA) {
        std::vector<CInv> vInv;
        vRecv >> vInv;
        if (vInv.size() > MAX_INV_SZ) {
            Misbehaving(pfrom.GetId(), 20, strprintf("getdata message size = %u", vInv.size()));
            return;
        }

        LogPrint(BCLog::NET, "received getdata (%u invsz) peer=%d\n", vInv.size(), pfrom.GetId());
        if (vInv.size() > 0) {
            LogPrint(BCLog::NET, "received getdata for: %s peer=%d\n", vInv[0].ToString(), pfrom.GetId());
        }

        {
            LOCK(peer->m_getdata_requests_mutex);
            peer->m_getdata_requests.insert(peer->m_getdata_requests.end(), vInv.begin(), vInv.end());
            ProcessGetData(pfrom, *peer, interruptMsgProc);
        }
        return;
    }

    if (msg_type == NetMsgType::GETBLOCKS) {
        ProcessGetBlocks(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::GETBLOCKTXN) {
        ProcessGetBlockTxn(pfrom, *peer, vRecv);
        return;
    }

    if (msg_type == NetMsgType::GETHEADERS) {
        ProcessGetHeaders(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::TX) {
        ProcessTx(pfrom, *peer, vRecv);
        return;
    }

    if (msg_type == NetMsgType::CMPCTBLOCK) {
        ProcessCmpctBlock(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::BLOCKTXN) {
        ProcessBlockTxn(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::HEADERS) {
        // Headers arriving during an import are of no use yet.
        if (fImporting || fReindex) {
            LogPrint(BCLog::NET, "Unexpected headers message received from peer %d\n", pfrom.GetId());
            return;
        }

        std::vector<CBlockHeader> headers;

        const unsigned int nCount = ReadCompactSize(vRecv);
        if (nCount > MAX_HEADERS_RESULTS) {
            Misbehaving(pfrom.GetId(), 20, strprintf("headers message size = %u", nCount));
            return;
        }
        headers.resize(nCount);
        for (unsigned int n = 0; n < nCount; n++) {
            vRecv >> headers[n];
            ReadCompactSize(vRecv);  // the transaction count, always 0
        }

        ProcessHeadersMessage(pfrom, headers, /*via_compact_block=*/false);
        return;
    }

    if (msg_type == NetMsgType::BLOCK) {
        ProcessBlock(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::GETADDR) {
        // Answering only inbound peers, once per connection, keeps an
        // attacker from harvesting our address table through connections
        // we opened.
        if (!pfrom.IsInboundConn()) {
            LogPrint(BCLog::NET, "Ignoring \"getaddr\" from %s connection. peer=%d\n", pfrom.ConnectionTypeAsString(),
                     pfrom.GetId());
            return;
        }
        if (pfrom.fSentAddr) {
            LogPrint(BCLog::NET, "Ignoring repeated \"getaddr\". peer=%d\n", pfrom.GetId());
            return;
        }
        pfrom.fSentAddr = true;

        pfrom.vAddrToSend.clear();
        std::vector<CAddress> vAddr;
        if (pfrom.HasPermission(PF_ADDR)) {
            vAddr = m_connman.GetAddresses(MAX_ADDR_TO_SEND, MAX_PCT_ADDR_TO_SEND);
        } else {
            vAddr = m_connman.GetAddresses(pfrom, MAX_ADDR_TO_SEND, MAX_PCT_ADDR_TO_SEND);
        }
        FastRandomContext insecure_rand;
        for (const CAddress& addr : vAddr) {
            pfrom.PushAddress(addr, insecure_rand);
        }
        return;
    }

    if (msg_type == NetMsgType::MEMPOOL) {
        if (!(pfrom.GetLocalServices() & NODE_BLOOM) && !pfrom.HasPermission(PF_MEMPOOL)) {
            if (!pfrom.HasPermission(PF_NOBAN)) {
                LogPrint(BCLog::NET, "mempool request with bloom filters disabled, disconnect peer=%d\n",
                         pfrom.GetId());
                pfrom.fDisconnect = true;
            }
            return;
        }

        if (m_connman.OutboundTargetReached(false) && !pfrom.HasPermission(PF_MEMPOOL)) {
            if (!pfrom.HasPermission(PF_NOBAN)) {
                LogPrint(BCLog::NET, "mempool request with bandwidth limit reached, disconnect peer=%d\n",
                         pfrom.GetId());
                pfrom.fDisconnect = true;
            }
            return;
        }

        if (pfrom.m_tx_relay != nullptr) {
            LOCK(pfrom.m_tx_relay->cs_tx_inventory);
            pfrom.m_tx_relay->fSendMempool = true;
        }
        return;
    }

    if (msg_type == NetMsgType::PING) {
        if (pfrom.GetCommonVersion() > BIP0031_VERSION) {
            uint64_t nonce = 0;
            vRecv >> nonce;
            // The nonce tells the peer which ping this answers.
            m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::PONG, nonce));
        }
        return;
    }

    if (msg_type == NetMsgType::PONG) {
        ProcessPong(pfrom, vRecv, time_received);
        return;
    }

    if (msg_type == NetMsgType::FILTERLOAD) {
        if (!(pfrom.GetLocalServices() & NODE_BLOOM)) {
            pfrom.fDisconnect = true;
            return;
        }
        CBloomFilter filter;
        vRecv >> filter;

        if (!filter.IsWithinSizeConstraints()) {
            Misbehaving(pfrom.GetId(), 100, "too-large bloom filter");
        } else if (pfrom.m_tx_relay != nullptr) {
            LOCK(pfrom.m_tx_relay->cs_filter);
            pfrom.m_tx_relay->pfilter.reset(new CBloomFilter(filter));
            pfrom.m_tx_relay->fRelayTxes = true;
        }
        return;
    }

    if (msg_type == NetMsgType::FILTERADD) {
        if (!(pfrom.GetLocalServices() & NODE_BLOOM)) {
            pfrom.fDisconnect = true;
            return;
        }
        std::vector<unsigned char> vData;
        vRecv >> vData;

        // Nothing longer than a script element can be matched, and data
        // without a filter to add it to is a protocol error.
        bool bad = false;
        if (vData.size() > MAX_SCRIPT_ELEMENT_SIZE) {
            bad = true;
        } else if (pfrom.m_tx_relay != nullptr) {
            LOCK(pfrom.m_tx_relay->cs_filter);
            if (pfrom.m_tx_relay->pfilter) {
                pfrom.m_tx_relay->pfilter->insert(vData);
            } else {
                bad = true;
            }
        }
        if (bad) Misbehaving(pfrom.GetId(), 100, "bad filteradd message");
        return;
    }

    if (msg_type == NetMsgType::FILTERCLEAR) {
        if (!(pfrom.GetLocalServices() & NODE_BLOOM)) {
            pfrom.fDisconnect = true;
            return;
        }
        if (pfrom.m_tx_relay == nullptr) return;
        LOCK(pfrom.m_tx_relay->cs_filter);
        pfrom.m_tx_relay->pfilter = nullptr;
        pfrom.m_tx_relay->fRelayTxes = true;
        return;
    }

    if (msg_type == NetMsgType::FEEFILTER) {
        CAmount newFeeFilter = 0;
        vRecv >> newFeeFilter;
        if (MoneyRange(newFeeFilter)) {
            if (pfrom.m_tx_relay != nullptr) {
                LOCK(pfrom.m_tx_relay->cs_feeFilter);
                pfrom.m_tx_relay->minFeeFilter = newFeeFilter;
            }
            LogPrint(BCLog::NET, "received: feefilter of %s from peer=%d\n",
                     CFeeRate(newFeeFilter).ToString(FeeEstimateMode::VTN_KVB), pfrom.GetId());
        }
        return;
    }

    if (msg_type == NetMsgType::GETCFILTERS) {
        ProcessGetCFilters(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::GETCFHEADERS) {
        ProcessGetCFHeaders(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::GETCFCHECKPT) {
        ProcessGetCFCheckPt(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::NOTFOUND) {
        std::vector<CInv> vInv;
        vRecv >> vInv;
        // A longer answer than anything we could have asked for is ignored.
        if (vInv.size() <= MAX_PEER_TX_ANNOUNCEMENTS + MAX_BLOCKS_IN_TRANSIT_PER_PEER) {
            LOCK(::cs_main);
            for (const CInv& inv : vInv) {
                if (inv.IsGenTxMsg()) {
                    // The peer answered; another announcer may be asked.
                    m_txrequest.ReceivedResponse(pfrom.GetId(), inv.hash);
                }
            }
        }
        return;
    }

    // Unknown types are allowed: newer peers speak more.
    LogPrint(BCLog::NET, "Unknown command \"%s\" from peer=%d\n", SanitizeString(msg_type), pfrom.GetId());
}

// ---------------------------------------------------------------------------
// Handshake and negotiation

void PeerManager::ProcessVersion(CNode& pfrom, CDataStream& vRecv, Peer& peer)
{
    if (pfrom.nVersion != 0) {
        Misbehaving(pfrom.GetId(), 1, "redundant version message");
        return;
    }

    int64_t nTime;
    CAddress addrMe;
    CAddress addrFrom;
    uint64_t nNonce = 1;
    uint64_t nServiceInt;
    int nVersion;
    std::string cleanSubVer;
    int nStartingHeight = -1;
    bool fRelay = true;

    vRecv >> nVersion >> nServiceInt >> nTime >> addrMe;
    const ServiceFlags nServices = ServiceFlags(nServiceInt);
    if (!pfrom.IsInboundConn()) {
        m_connman.SetServices(pfrom.addr, nServices);
    }
    if (pfrom.ExpectServicesFromConn() && !HasAllDesirableServiceFlags(nServices)) {
        LogPrint(BCLog::NET, "peer=%d does not offer the expected services (%08x offered, %08x expected); disconnecting\n",
                 pfrom.GetId(), nServices, GetDesirableServiceFlags(nServices));
        pfrom.fDisconnect = true;
        return;
    }

    if (nVersion < MIN_PEER_PROTO_VERSION) {
        LogPrint(BCLog::NET, "peer=%d using obsolete version %i; disconnecting\n", pfrom.GetId(), nVersion);
        pfrom.fDisconnect = true;
        return;
    }

    if (!vRecv.empty()) vRecv >> addrFrom >> nNonce;
    if (!vRecv.empty()) {
        std::string strSubVer;
        vRecv >> LIMITED_STRING(strSubVer, MAX_SUBVERSION_LENGTH);
        cleanSubVer = SanitizeString(strSubVer);
    }
    if (!vRecv.empty()) vRecv >> nStartingHeight;
    if (!vRecv.empty()) vRecv >> fRelay;

    if (pfrom.IsInboundConn()) {
        // Our own nonce: we connected to ourselves.
        if (!m_connman.CheckIncomingNonce(nNonce)) {
            LogPrintf("connected to self at %s, disconnecting\n", pfrom.addr.ToString());
            pfrom.fDisconnect = true;
            return;
        }
        if (addrMe.IsRoutable()) SeenLocal(addrMe);
        // An inbound peer gets our "version" only now.
        PushNodeVersion(pfrom, m_connman, GetAdjustedTime());
    }

    const int greatest_common_version = std::min(nVersion, PROTOCOL_VERSION);
    pfrom.nVersion = nVersion;
    pfrom.SetCommonVersion(greatest_common_version);

    const CNetMsgMaker msg_maker(greatest_common_version);
    if (greatest_common_version >= WTXID_RELAY_VERSION) {
        m_connman.PushMessage(&pfrom, msg_maker.Make(NetMsgType::WTXIDRELAY));
        // Addresses in the BIP155 form, which names every network.
        m_connman.PushMessage(&pfrom, msg_maker.Make(NetMsgType::SENDADDRV2));
    }
    m_connman.PushMessage(&pfrom, msg_maker.Make(NetMsgType::VERACK));

    pfrom.nServices = nServices;
    pfrom.SetAddrLocal(addrMe);
    {
        LOCK(pfrom.cs_SubVer);
        pfrom.cleanSubVer = cleanSubVer;
    }
    pfrom.nStartingHeight = nStartingHeight;

    // A peer that serves no blocks is a client; one that serves only recent
    // blocks is limited.
    pfrom.fClient = !(nServices & NODE_NETWORK) && !(nServices & NODE_NETWORK_LIMITED);
    pfrom.m_limited_node = !(nServices & NODE_NETWORK) && (nServices & NODE_NETWORK_LIMITED);

    if (pfrom.m_tx_relay != nullptr) {
        LOCK(pfrom.m_tx_relay->cs_filter);
        pfrom.m_tx_relay->fRelayTxes = fRelay;
    }

    if ((nServices & NODE_WITNESS)) {
        LOCK(cs_main);
        CNodeState* state = State(pfrom.GetId());
        state->fHaveWitness = true;
        // Extension-block data comes with witness data or not at all.
        if (nServices & NODE_ZODE) state->fHaveZODE = true;
    }

    {
        LOCK(cs_main);
        UpdatePreferredDownload(pfrom, State(pfrom.GetId()));
    }

    if (!pfrom.IsInboundConn() && !pfrom.IsBlockOnlyConn()) {
        // Tell an outbound peer our address, so that others learn of us.
        if (fListen && !::ChainstateActive().IsInitialBlockDownload()) {
            CAddress addr = GetLocalAddress(&pfrom.addr, pfrom.GetLocalServices());
            FastRandomContext insecure_rand;
            if (addr.IsRoutable()) {
                LogPrint(BCLog::NET, "ProcessMessages: advertising address %s\n", addr.ToString());
                pfrom.PushAddress(addr, insecure_rand);
            } else if (IsPeerAddrLocalGood(&pfrom)) {
                addr.SetIP(addrMe);
                LogPrint(BCLog::NET, "ProcessMessages: advertising address %s\n", addr.ToString());
                pfrom.PushAddress(addr, insecure_rand);
            }
        }

        // Ask for addresses; the answer is processed without rate limit.
        m_connman.PushMessage(&pfrom, CNetMsgMaker(greatest_common_version).Make(NetMsgType::GETADDR));
        pfrom.fGetAddr = true;
        peer.m_addr_token_bucket += MAX_ADDR_PROCESSING_TOKEN_BUCKET;
    }

    if (!pfrom.IsInboundConn()) {
        // The address answers and speaks our protocol.
        m_connman.MarkAddressGood(pfrom.addr);
    }

    std::string remoteAddr;
    if (fLogIPs) remoteAddr = ", peeraddr=" + pfrom.addr.ToString();

    LogPrint(BCLog::NET, "receive version message: %s: version %d, blocks=%d, us=%s, peer=%d%s\n", cleanSubVer,
             pfrom.nVersion, pfrom.nStartingHeight, addrMe.ToString(), pfrom.GetId(), remoteAddr);

    const int64_t nTimeOffset = std::max<int64_t>(nTime, 0) - GetTime();
    pfrom.nTimeOffset = nTimeOffset;
    AddTimeData(pfrom.addr, nTimeOffset);

    if (greatest_common_version <= SENDHEADERS_VERSION) {
        // Peers this old may still trust alerts: tell them the key is gone.
        CSerializedNetMsg alert;
        alert.m_type = "alert";
        alert.data.assign(FINAL_ALERT_PAYLOAD.begin(), FINAL_ALERT_PAYLOAD.end());
        m_connman.PushMessage(&pfrom, std::move(alert));
    }

    // A feeler only checks that the address answers.
    if (pfrom.IsFeelerConn()) pfrom.fDisconnect = true;
}

void PeerManager::ProcessVerack(CNode& pfrom)
{
    if (pfrom.fSuccessfullyConnected) return;

    if (!pfrom.IsInboundConn()) {
        {
            LOCK(cs_main);
            State(pfrom.GetId())->fCurrentlyConnected = true;
        }
        LogPrintf("New outbound peer connected: version: %d, blocks=%d, peer=%d%s (%s)\n", pfrom.nVersion.load(),
                  pfrom.nStartingHeight.load(), pfrom.GetId(),
                  (fLogIPs ? strprintf(", peeraddr=%s", pfrom.addr.ToString()) : ""),
                  pfrom.m_tx_relay == nullptr ? "block-relay" : "full-relay");
    }

    const CNetMsgMaker msgMaker(pfrom.GetCommonVersion());
    if (pfrom.GetCommonVersion() >= SENDHEADERS_VERSION) {
        // Announce new blocks to us with "headers" rather than "inv".
        m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::SENDHEADERS));
    }
    if (pfrom.GetCommonVersion() >= SHORT_IDS_BLOCKS_VERSION) {
        // The compact-block versions we serve, best first; none of them asks
        // for high-bandwidth announcements yet.
        const bool fAnnounceUsingCMPCTBLOCK = false;
        if (pfrom.GetLocalServices() & NODE_ZODE) {
            m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::SENDCMPCT, fAnnounceUsingCMPCTBLOCK, uint64_t{3}));
        }
        if (pfrom.GetLocalServices() & NODE_WITNESS) {
            m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::SENDCMPCT, fAnnounceUsingCMPCTBLOCK, uint64_t{2}));
        }
        m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::SENDCMPCT, fAnnounceUsingCMPCTBLOCK, uint64_t{1}));
    }
    pfrom.fSuccessfullyConnected = true;
}

void PeerManager::ProcessSendCmpct(CNode& pfrom, CDataStream& vRecv)
{
    bool fAnnounceUsingCMPCTBLOCK = false;
    uint64_t nCMPCTBLOCKVersion = 0;
    vRecv >> fAnnounceUsingCMPCTBLOCK >> nCMPCTBLOCKVersion;

    const ServiceFlags local = pfrom.GetLocalServices();
    if (nCMPCTBLOCKVersion != 1 && !(nCMPCTBLOCKVersion == 2 && (local & NODE_WITNESS)) &&
        !(nCMPCTBLOCKVersion == 3 && (local & NODE_ZODE))) {
        return;
    }

    LOCK(cs_main);
    CNodeState* state = State(pfrom.GetId());
    // The first accepted version fixes what our compact blocks to this peer
    // carry; later ones may only switch announcements on or off.
    if (!state->fProvidesHeaderAndIDs) {
        state->fProvidesHeaderAndIDs = true;
        state->fWantsCmpctWitness = nCMPCTBLOCKVersion >= 2;
        state->fWantsCmpctZODE = nCMPCTBLOCKVersion >= 3;
    }
    if (state->fWantsCmpctWitness == (nCMPCTBLOCKVersion >= 2) && state->fWantsCmpctZODE == (nCMPCTBLOCKVersion >= 3)) {
        state->fPreferHeaderAndIDs = fAnnounceUsingCMPCTBLOCK;
    }
    if (!state->fSupportsDesiredCmpctVersion) {
        if (local & NODE_ZODE) {
            state->fSupportsDesiredCmpctVersion = (nCMPCTBLOCKVersion == 3);
        } else if (local & NODE_WITNESS) {
            state->fSupportsDesiredCmpctVersion = (nCMPCTBLOCKVersion == 2);
        } else {
            state->fSupportsDesiredCmpctVersion = (nCMPCTBLOCKVersion == 1);
        }
    }
}

// ---------------------------------------------------------------------------
// Addresses and pings

void PeerManager::ProcessAddr(CNode& pfrom, Peer& peer, const std::string& msg_type, CDataStream& vRecv,
                              const std::atomic<bool>& interruptMsgProc)
{
    int stream_version = vRecv.GetVersion();
    if (msg_type == NetMsgType::ADDRV2) {
        stream_version |= ADDRV2_FORMAT;
    } else {
        stream_version &= ~ADDRV2_FORMAT;
    }
    OverrideStream<CDataStream> s(&vRecv, vRecv.GetType(), stream_version);
    std::vector<CAddress> vAddr;
    s >> vAddr;

    // Block-relay-only connections stay out of address relay altogether.
    if (!pfrom.RelayAddrsWithConn()) return;
    if (vAddr.size() > MAX_ADDR_TO_SEND) {
        Misbehaving(pfrom.GetId(), 20, strprintf("%s message size = %u", msg_type, vAddr.size()));
        return;
    }

    std::vector<CAddress> vAddrOk;
    const int64_t nNow = GetAdjustedTime();
    const int64_t nSince = nNow - 10 * 60;

    // Refill the token bucket at the rate limit, to its capacity.
    const auto current_time = GetTime<std::chrono::microseconds>();
    if (peer.m_addr_token_bucket < MAX_ADDR_PROCESSING_TOKEN_BUCKET) {
        const auto time_diff = std::max(current_time - peer.m_addr_token_timestamp, std::chrono::microseconds{0});
        const double increment = (time_diff.count() / 1000000.0) * MAX_ADDR_RATE_PER_SECOND;
        peer.m_addr_token_bucket =
            std::min<double>(peer.m_addr_token_bucket + increment, MAX_ADDR_PROCESSING_TOKEN_BUCKET);
    }
    peer.m_addr_token_timestamp = current_time;

    const bool rate_limited = !pfrom.HasPermission(PF_ADDR);
    uint64_t num_proc = 0;
    uint64_t num_rate_limit = 0;
    // In random order, so that the addresses kept under the rate limit are
    // not the sender's choice.
    Shuffle(vAddr.begin(), vAddr.end(), FastRandomContext());
    for (CAddress& addr : vAddr) {
        if (interruptMsgProc) return;

        if (peer.m_addr_token_bucket < 1.0) {
            if (rate_limited) {
                ++num_rate_limit;
                continue;
            }
        } else {
            peer.m_addr_token_bucket -= 1.0;
        }
        // Addresses of nodes that serve no blocks are of no use to us.
        if (!MayHaveUsefulAddressDB(addr.nServices) && !HasAllDesirableServiceFlags(addr.nServices)) continue;

        if (addr.nTime <= 100000000 || addr.nTime > nNow + 10 * 60) addr.nTime = nNow - 5 * 24 * 60 * 60;
        pfrom.AddAddressKnown(addr);
        if (m_banman && (m_banman->IsDiscouraged(addr) || m_banman->IsBanned(addr))) {
            // Neither stored nor relayed, but remembered as known.
            continue;
        }
        ++num_proc;
        const bool fReachable = IsReachable(addr);
        if (addr.nTime > nSince && !pfrom.fGetAddr && vAddr.size() <= 10 && addr.IsRoutable()) {
            // A fresh address announced on its own: pass it on.
            RelayAddress(addr, fReachable, m_connman);
        }
        if (fReachable) vAddrOk.push_back(addr);
    }
    peer.m_addr_processed += num_proc;
    peer.m_addr_rate_limited += num_rate_limit;
    LogPrint(BCLog::NET, "Received addr: %u addresses (%u processed, %u rate-limited) from peer=%d\n", vAddr.size(),
             num_proc, num_rate_limit, pfrom.GetId());

    m_connman.AddNewAddresses(vAddrOk, pfrom.addr, 2 * 60 * 60);
    // An answer to our "getaddr" is complete once a short message comes.
    if (vAddr.size() < 1000) pfrom.fGetAddr = false;
    if (pfrom.IsAddrFetchConn()) pfrom.fDisconnect = true;
}

void PeerManager::ProcessPong(CNode& pfrom, CDataStream& vRecv, std::chrono::microseconds time_received)
{
    const auto ping_end = time_received;
    uint64_t nonce = 0;
    const size_t nAvail = vRecv.in_avail();
    bool bPingFinished = false;
    std::string sProblem;

    if (nAvail >= sizeof(nonce)) {
        vRecv >> nonce;
        if (pfrom.nPingNonceSent != 0) {
            if (nonce == pfrom.nPingNonceSent) {
                bPingFinished = true;
                const auto ping_time = ping_end - pfrom.m_ping_start.load();
                if (ping_time.count() >= 0) {
                    pfrom.nPingUsecTime = ping_time.count();
                    pfrom.nMinPingUsecTime = std::min(pfrom.nMinPingUsecTime.load(), ping_time.count());
                } else {
                    // The clock went backwards.
                    sProblem = "Timing mishap";
                }
            } else {
                // A newer ping may still be answered.
                sProblem = "Nonce mismatch";
                if (nonce == 0) {
                    // A nonce of zero ends the wait anyway.
                    bPingFinished = true;
                    sProblem = "Nonce zero";
                }
            }
        } else {
            sProblem = "Unsolicited pong without ping";
        }
    } else {
        // A short answer ends the wait: waiting longer would not help.
        bPingFinished = true;
        sProblem = "Short payload";
    }

    if (!sProblem.empty()) {
        LogPrint(BCLog::NET, "pong peer=%d: %s, %x expected, %x received, %u bytes\n", pfrom.GetId(), sProblem,
                 pfrom.nPingNonceSent.load(), nonce, nAvail);
    }
    if (bPingFinished) pfrom.nPingNonceSent = 0;
}

// ---------------------------------------------------------------------------
// Transaction announcements and transactions

void PeerManager::AddTxAnnouncement(const CNode& node, const GenTxid& gtxid, std::chrono::microseconds current_time,
                                    bool again)
{
    AssertLockHeld(::cs_main);
    const NodeId nodeid = node.GetId();
    if (!node.HasPermission(PF_RELAY) && m_txrequest.Count(nodeid) >= MAX_PEER_TX_ANNOUNCEMENTS) {
        // Too many announcements from this peer: it cannot make us track
        // more than this.
        return;
    }
    const CNodeState* state = State(nodeid);

    // Preferred peers first; witness ids before ids while peers announce by
    // witness id (an id may stand for a malleated copy); overloaded peers
    // last.
    auto delay = std::chrono::microseconds{0};
    const bool preferred = state->fPreferredDownload;
    if (!preferred) delay += NONPREF_PEER_TX_DELAY;
    if (!gtxid.IsWtxid() && g_wtxid_relay_peers > 0) delay += TXID_RELAY_DELAY;
    const bool overloaded =
        !node.HasPermission(PF_RELAY) && m_txrequest.CountInFlight(nodeid) >= MAX_PEER_TX_REQUEST_IN_FLIGHT;
    if (overloaded) delay += OVERLOADED_PEER_TX_DELAY;
    if (again) {
        m_txrequest.AskAgain(nodeid, gtxid, preferred, current_time + delay);
    } else {
        m_txrequest.ReceivedInv(nodeid, gtxid, preferred, current_time + delay);
    }
    g_tx_announcements_tracked = true;
}

void PeerManager::AskAgainForEvicted(const std::vector<EvictedOrphan>& evicted)
{
    AssertLockHeld(::cs_main);
    // Only a peer that offered an orphan is asked: one that sent it unasked
    // is not invited to send it again. And each peer once: a copy it gave
    // again, the pool may lose again, as each orphan stored evicts another
    // once the pool is full; orphans many peers share would otherwise be
    // asked for again without end.
    std::map<NodeId, std::vector<CTransactionRef>> to_ask;
    for (const EvictedOrphan& orphan : evicted) {
        for (const OrphanHolder& holder : orphan.holders) {
            if (holder.announced && !holder.asked_again) to_ask[holder.peer].push_back(orphan.tx);
        }
    }
    if (to_ask.empty()) return;

    // One pass over the peers, whatever the number of holders.
    const auto current_time = GetTime<std::chrono::microseconds>();
    m_connman.ForEachNode([&](CNode* node) EXCLUSIVE_LOCKS_REQUIRED(::cs_main) {
        const auto it = to_ask.find(node->GetId());
        if (it == to_ask.end()) return;
        // Nor is a peer that leaves this many requests unanswered: what it
        // holds is asked of it no faster than it answers.
        if (!node->HasPermission(PF_RELAY) &&
            m_txrequest.CountInFlight(node->GetId()) >= MAX_PEER_TX_REQUEST_IN_FLIGHT) {
            return;
        }
        const CNodeState* state = State(node->GetId());
        if (state == nullptr) return;
        for (const CTransactionRef& tx : it->second) {
            // By the hash the peer announces by: it answers with its copy.
            const GenTxid gtxid = state->m_wtxid_relay ? GenTxid(/*is_wtxid=*/true, tx->GetWitnessHash())
                                                       : GenTxid(/*is_wtxid=*/false, tx->GetHash());
            AddTxAnnouncement(*node, gtxid, current_time, /*again=*/true);
            LogPrint(BCLog::MEMPOOL, "asking peer=%d again for evicted orphan tx %s\n", node->GetId(),
                     tx->GetHash().ToString());
        }
    });
}

void PeerManager::ProcessInv(CNode& pfrom, CDataStream& vRecv, const std::atomic<bool>& interruptMsgProc)
{
    std::vector<CInv> vInv;
    vRecv >> vInv;
    if (vInv.size() > MAX_INV_SZ) {
        Misbehaving(pfrom.GetId(), 20, strprintf("inv message size = %u", vInv.size()));
        return;
    }

    // Transactions from a peer we asked not to send any are a protocol
    // violation, unless we let it relay anyway.
    bool fBlocksOnly = !g_relay_txes || pfrom.m_tx_relay == nullptr;
    if (pfrom.HasPermission(PF_RELAY)) fBlocksOnly = false;

    LOCK(cs_main);

    const auto current_time = GetTime<std::chrono::microseconds>();
    const uint256* best_block{nullptr};

    for (const CInv& inv : vInv) {
        if (interruptMsgProc) return;

        // Each peer announces by one kind of id only.
        if (State(pfrom.GetId())->m_wtxid_relay) {
            if (inv.IsMsgTx()) continue;
        } else {
            if (inv.IsMsgWtx()) continue;
        }

        if (inv.IsMsgBlk()) {
            const bool fAlreadyHave = AlreadyHaveBlock(inv.hash);
            LogPrint(BCLog::NET, "got inv: %s  %s peer=%d\n", inv.ToString(), fAlreadyHave ? "have" : "new",
                     pfrom.GetId());

            UpdateBlockAvailability(pfrom.GetId(), inv.hash);
            if (!fAlreadyHave && !fImporting && !fReindex && !mapBlocksInFlight.count(inv.hash)) {
                // Headers first: one "getheaders" after the whole vector,
                // toward the last new block.
                best_block = &inv.hash;
            }
        } else if (inv.IsGenTxMsg()) {
            const GenTxid gtxid = ToGenTxid(inv);
            const bool fAlreadyHave = AlreadyHaveTx(gtxid, m_mempool);
            LogPrint(BCLog::NET, "got inv: %s  %s peer=%d\n", inv.ToString(), fAlreadyHave ? "have" : "new",
                     pfrom.GetId());

            pfrom.AddKnownTx(inv.hash);
            if (fBlocksOnly) {
                LogPrint(BCLog::NET, "transaction (%s) inv sent in violation of protocol, disconnecting peer=%d\n",
                         inv.hash.ToString(), pfrom.GetId());
                pfrom.fDisconnect = true;
                return;
            } else if (fAlreadyHave) {
                // A transaction of a recent block: the peer has it back in
                // its pool, so it left the block. Should we leave it too, we
                // may not be able to put all of it back ourselves.
                if (RecentlyConfirmed(inv.hash) && !m_mempool.exists(gtxid)) m_tx_recall.Add(pfrom.GetId(), gtxid);
                // A hash that names all of a stored orphan: the peer offers
                // those very bytes, and the orphan is kept for it too (asked
                // of it should the pool lose it).
                LOCK(g_cs_orphans);
                AddOrphanHolder(inv.hash, pfrom.GetId(), /*sent=*/false, /*announced=*/true);
            } else if (!::ChainstateActive().IsInitialBlockDownload()) {
                AddTxAnnouncement(pfrom, gtxid, current_time);
            }
        } else {
            LogPrint(BCLog::NET, "Unknown inv type \"%s\" received from peer=%d\n", inv.ToString(), pfrom.GetId());
        }
    }

    if (best_block != nullptr) {
        m_connman.PushMessage(&pfrom, CNetMsgMaker(pfrom.GetCommonVersion())
                                          .Make(NetMsgType::GETHEADERS, ::ChainActive().GetLocator(pindexBestHeader),
                                                *best_block));
        LogPrint(BCLog::NET, "getheaders (%d) %s to peer=%d\n", pindexBestHeader->nHeight, best_block->ToString(),
                 pfrom.GetId());
    }
}

void PeerManager::ProcessTx(CNode& pfrom, Peer& peer, CDataStream& vRecv)
{
    // A peer we asked not to relay transactions sends one anyway.
    if ((!g_relay_txes && !pfrom.HasPermission(PF_RELAY)) || pfrom.m_tx_relay == nullptr) {
        LogPrint(BCLog::NET, "transaction sent in violation of protocol peer=%d\n", pfrom.GetId());
        pfrom.fDisconnect = true;
        return;
    }

    CTransactionRef ptx;
    vRecv >> ptx;
    const CTransaction& tx = *ptx;

    const uint256& txid = ptx->GetHash();
    const uint256& wtxid = ptx->GetWitnessHash();

    LOCK2(cs_main, g_cs_orphans);

    const CNodeState* nodestate = State(pfrom.GetId());

    const uint256& hash = nodestate->m_wtxid_relay ? wtxid : txid;
    pfrom.AddKnownTx(hash);
    if (nodestate->m_wtxid_relay && txid != wtxid) {
        // The peer may also know it by its id; never announce it back.
        pfrom.AddKnownTx(txid);
    }

    // Whether the peer announced it (and was asked for it, or is still to
    // be), or sent it unasked; and whether it was asked for it again, after
    // the orphan pool lost its copy.
    const bool asked_again = m_txrequest.AskedAgain(pfrom.GetId(), txid) ||
                             (tx.HasWitness() && m_txrequest.AskedAgain(pfrom.GetId(), wtxid));
    bool announced = m_txrequest.ReceivedResponse(pfrom.GetId(), txid);
    if (tx.HasWitness()) announced |= m_txrequest.ReceivedResponse(pfrom.GetId(), wtxid);

    // By witness id: a copy with a different witness is a different
    // transaction to the pool.
    if (AlreadyHaveTx(GenTxid(/*is_wtxid=*/true, wtxid), m_mempool)) {
        // A transaction of a recent block, which this peer holds: should the
        // block leave our chain, we may not be able to put all of it back.
        if (RecentlyConfirmed(wtxid) && !m_mempool.exists(txid)) {
            m_tx_recall.Add(pfrom.GetId(), GenTxid{nodestate->m_wtxid_relay, hash});
        }
        // The same bytes as a stored orphan (the witness id names all of
        // it): kept for this peer too.
        if (!IdsLeaveOutParts(tx)) AddOrphanHolder(wtxid, pfrom.GetId(), /*sent=*/true, announced, asked_again);
        if (pfrom.HasPermission(PF_FORCERELAY)) {
            // A peer allowed to force relay may want a transaction it sends
            // to reach the network even though we had it already.
            if (!m_mempool.exists(tx.GetHash())) {
                LogPrintf("Not relaying non-mempool transaction %s from forcerelay peer=%d\n", tx.GetHash().ToString(),
                          pfrom.GetId());
            } else {
                LogPrintf("Force relaying tx %s from peer=%d\n", tx.GetHash().ToString(), pfrom.GetId());
                RelayTransaction(tx.GetHash(), tx.GetWitnessHash(), m_connman);
            }
        }
        return;
    }

    TxValidationState state;
    std::list<CTransactionRef> lRemovedTxn;

    if (AdmitToMemoryPool(m_mempool, state, ptx, &lRemovedTxn)) {
        m_mempool.check(&::ChainstateActive().CoinsTip(), ::ChainActive().Height() + 1);
        // Requests of it from other peers are no longer needed.
        m_txrequest.ForgetTxHash(tx.GetHash());
        m_txrequest.ForgetTxHash(tx.GetWitnessHash());
        RelayTransaction(tx.GetHash(), tx.GetWitnessHash(), m_connman);
        for (const uint256& spender : OrphansSpendingOutputsOf(tx)) {
            peer.m_orphan_work_set.insert(spender);
        }

        pfrom.nLastTXTime = GetTime();

        LogPrint(BCLog::MEMPOOL, "AcceptToMemoryPool: peer=%d: accepted %s (poolsz %u txn, %u kB)\n", pfrom.GetId(),
                 tx.GetHash().ToString(), m_mempool.size(), m_mempool.DynamicMemoryUsage() / 1000);

        for (const CTransactionRef& removedTx : lRemovedTxn) {
            AddToCompactExtraTransactions(removedTx);
        }

        // One waiting orphan at once; the message loop does the rest before
        // this peer's next message.
        ProcessOrphanTx(peer.m_orphan_work_set);
    } else if (state.GetResult() == TxValidationResult::TX_MISSING_INPUTS && !SentInvalidExtensionPart(tx, state)) {
        // Only transparent inputs name a parent transaction; a missing
        // extension-block output names none.
        std::vector<uint256> unique_parents;
        unique_parents.reserve(tx.vin.size());
        for (const CTxIn& txin : tx.vin) {
            unique_parents.push_back(txin.prevout.hash);
        }
        std::sort(unique_parents.begin(), unique_parents.end());
        unique_parents.erase(std::unique(unique_parents.begin(), unique_parents.end()), unique_parents.end());

        bool fRejectedParents = false;
        for (const uint256& parent_txid : unique_parents) {
            if (recentRejects->contains(parent_txid)) {
                fRejectedParents = true;
                break;
            }
        }
        if (!fRejectedParents) {
            const auto current_time = GetTime<std::chrono::microseconds>();

            for (const uint256& parent_txid : unique_parents) {
                // Parents are asked for by id, also from witness-id peers:
                // an input names its parent by id only.
                const GenTxid gtxid{/*is_wtxid=*/false, parent_txid};
                pfrom.AddKnownTx(parent_txid);
                if (!AlreadyHaveTx(gtxid, m_mempool)) AddTxAnnouncement(pfrom, gtxid, current_time);
            }

            // An orphan counts as had by the ids that name all of it: no
            // need to ask anyone else for it by those. Not so by an id that
            // leaves out parts of it (the witness, the extension-block
            // slot): the genuine transaction may still come from another
            // peer.
            const bool whole = !IdsLeaveOutParts(tx);
            if (AddOrphanTx(ptx, pfrom.GetId(), announced, asked_again) && whole) {
                AddToCompactExtraTransactions(ptx);
            }
            if (whole && GetOrphanTx(wtxid) != nullptr) {
                // Stored, under the hash it is announced by: the peers still
                // to be asked for it by that hash hold it instead, so that
                // it stays for them and they are asked again should the
                // pool lose it; those that were asked again already, for a
                // copy the pool lost before, stay so and are not. Only then
                // are their requests dropped.
                std::vector<uint256> hashes{wtxid};
                if (txid == wtxid) hashes.push_back(txid);
                for (const uint256& hash : hashes) {
                    for (const NodeId announcer : m_txrequest.UnansweredAnnouncers(hash)) {
                        AddOrphanHolder(wtxid, announcer, /*sent=*/false, /*announced=*/true,
                                        m_txrequest.AskedAgain(announcer, hash));
                    }
                    m_txrequest.ForgetTxHash(hash);
                }
            } else if (whole && OrphanSizeOverLimit(tx) > 0) {
                // No copy under these ids can be kept: none is asked for.
                m_txrequest.ForgetTxHash(wtxid);
                if (txid == wtxid) m_txrequest.ForgetTxHash(txid);
            }
            // Else not stored because this peer holds another copy of its
            // id: the others are still asked for it.

            const unsigned int nMaxOrphanTx = static_cast<unsigned int>(
                std::max<int64_t>(0, gArgs.GetArg("-maxorphantx", DEFAULT_MAX_ORPHAN_TRANSACTIONS)));
            std::vector<EvictedOrphan> evicted;
            const unsigned int nEvicted = LimitOrphanTxSize(nMaxOrphanTx, &evicted);
            if (nEvicted > 0) {
                LogPrint(BCLog::MEMPOOL, "mapOrphan overflow, removed %u tx\n", nEvicted);
            }
            // With no room for orphans at all, none is asked for again.
            if (nMaxOrphanTx > 0) AskAgainForEvicted(evicted);
        } else {
            LogPrint(BCLog::MEMPOOL, "not keeping orphan with rejected parents %s\n", tx.GetHash().ToString());
            // The parents may only have been refused by witness id, but a
            // child of a refused parent is not worth asking for again.
            recentRejects->insert(tx.GetHash());
            recentRejects->insert(tx.GetWitnessHash());
            m_txrequest.ForgetTxHash(tx.GetHash());
            m_txrequest.ForgetTxHash(tx.GetWitnessHash());
        }
    } else if (state.GetResult() == TxValidationResult::TX_WITNESS_STRIPPED || IdsLeaveOutParts(tx)) {
        // The refusal may rest on what the ids leave out (the witness that
        // was stripped, the extension-block part, the HogEx mark): a peer
        // may have sent a broken copy of a good transaction. Nothing is
        // remembered and the copy is offered to no block reconstruction, so
        // the genuine one can still be fetched and taken.
    } else {
        // The witness id commits to everything the pool judged.
        recentRejects->insert(tx.GetWitnessHash());
        m_txrequest.ForgetTxHash(tx.GetWitnessHash());
        // Inputs that fail policy fail it whatever the witness: the id is
        // refused too.
        if (state.GetResult() == TxValidationResult::TX_INPUTS_NOT_STANDARD && tx.GetWitnessHash() != tx.GetHash()) {
            recentRejects->insert(tx.GetHash());
            m_txrequest.ForgetTxHash(tx.GetHash());
        }
        if (RecursiveDynamicUsage(*ptx) < MAX_EXTRA_TXN_MEMORY_USAGE) {
            AddToCompactExtraTransactions(ptx);
        }
    }

    if (state.IsInvalid()) {
        LogPrint(BCLog::MEMPOOLREJ, "%s from peer=%d was not accepted: %s\n", tx.GetHash().ToString(), pfrom.GetId(),
                 state.ToString());
        // The chain holds it (its outputs are there) and this peer has it:
        // asked for again should its block leave our chain, as we may not be
        // able to put all of it back ourselves.
        if (state.GetRejectReason() == "txn-already-known") {
            m_tx_recall.Add(pfrom.GetId(), GenTxid{nodestate->m_wtxid_relay, hash});
        }
        if (!MaybePunishNodeForTx(pfrom.GetId(), state) && SentInvalidExtensionPart(tx, state)) {
            // The peer made up extension-block data no valid transaction has.
            Misbehaving(pfrom.GetId(), 100, "invalid extension-block part");
        }
    }
}

void PeerManager::ProcessOrphanTx(std::set<uint256>& orphan_work_set)
{
    AssertLockHeld(cs_main);
    AssertLockHeld(g_cs_orphans);

    while (!orphan_work_set.empty()) {
        const uint256 orphanHash = *orphan_work_set.begin();
        orphan_work_set.erase(orphan_work_set.begin());

        const auto orphan_it = mapOrphanTransactions.find(orphanHash);
        if (orphan_it == mapOrphanTransactions.end()) continue;

        const CTransactionRef porphanTx = orphan_it->second.tx;
        const uint256& orphan_txid = porphanTx->GetHash();
        const std::vector<OrphanHolder> holders = orphan_it->second.holders;
        TxValidationState state;
        std::list<CTransactionRef> removed_txn;

        if (AdmitToMemoryPool(m_mempool, state, porphanTx, &removed_txn)) {
            LogPrint(BCLog::MEMPOOL, "   accepted orphan tx %s\n", orphan_txid.ToString());
            RelayTransaction(orphan_txid, porphanTx->GetWitnessHash(), m_connman);
            for (const uint256& spender : OrphansSpendingOutputsOf(*porphanTx)) {
                orphan_work_set.insert(spender);
            }
            EraseOrphanTx(orphanHash);
            for (const CTransactionRef& removedTx : removed_txn) {
                AddToCompactExtraTransactions(removedTx);
            }
            break;
        } else if (state.GetResult() != TxValidationResult::TX_MISSING_INPUTS) {
            if (state.IsInvalid()) {
                // The peers that sent these bytes answer for them; a peer
                // that only announced them, nothing.
                for (const OrphanHolder& holder : holders) {
                    if (!holder.sent) continue;
                    LogPrint(BCLog::MEMPOOL, "   invalid orphan tx %s from peer=%d. %s\n", orphan_txid.ToString(),
                             holder.peer, state.ToString());
                    if (!MaybePunishNodeForTx(holder.peer, state) && SentInvalidExtensionPart(*porphanTx, state)) {
                        Misbehaving(holder.peer, 100, "invalid extension-block part");
                    }
                }
            }
            LogPrint(BCLog::MEMPOOL, "   removed orphan tx %s\n", orphan_txid.ToString());
            // As for a transaction received directly: remember the refusal
            // unless it may rest on what the ids leave out.
            if (state.GetResult() != TxValidationResult::TX_WITNESS_STRIPPED && !IdsLeaveOutParts(*porphanTx)) {
                assert(recentRejects);
                recentRejects->insert(porphanTx->GetWitnessHash());
                if (state.GetResult() == TxValidationResult::TX_INPUTS_NOT_STANDARD &&
                    porphanTx->GetWitnessHash() != porphanTx->GetHash()) {
                    recentRejects->insert(porphanTx->GetHash());
                }
            }
            EraseOrphanTx(orphanHash);
            break;
        }
        // Still missing inputs: it waits for another parent.
    }
    m_mempool.check(&::ChainstateActive().CoinsTip(), ::ChainActive().Height() + 1);
}

// ---------------------------------------------------------------------------
// Serving data

CTransactionRef PeerManager::FindTxForGetData(const CNode& peer, const GenTxid& gtxid,
                                              const std::chrono::seconds mempool_req, const std::chrono::seconds now)
{
    auto txinfo = m_mempool.info(gtxid);
    if (txinfo.tx) {
        // A transaction that was in the pool when the peer asked for its
        // contents, or that has been there long enough for every peer to
        // have heard of it: serving it reveals nothing.
        if ((mempool_req.count() && txinfo.m_time <= mempool_req) || txinfo.m_time <= now - UNCONDITIONAL_RELAY_DELAY) {
            return std::move(txinfo.tx);
        }
    }

    {
        LOCK(cs_main);
        // Otherwise only what we announced to this peer: serving anything
        // younger would tell a spy which transactions reached us first.
        if (State(peer.GetId())->m_recently_announced_invs.contains(gtxid.GetHash())) {
            if (txinfo.tx) return std::move(txinfo.tx);
            const auto mi = mapRelay.find(gtxid.GetHash());
            if (mi != mapRelay.end()) return mi->second;
        }
    }
    return {};
}

// The header cannot name the peer's lock (Peer is defined in this file).
void PeerManager::ProcessGetData(CNode& pfrom, Peer& peer, const std::atomic<bool>& interruptMsgProc)
    EXCLUSIVE_LOCKS_REQUIRED(peer.m_getdata_requests_mutex)
{
    AssertLockNotHeld(cs_main);

    auto it = peer.m_getdata_requests.begin();
    std::vector<CInv> vNotFound;
    const CNetMsgMaker msgMaker(pfrom.GetCommonVersion());

    const std::chrono::seconds now = GetTime<std::chrono::seconds>();
    // The time of the last "mempool" answer; before it, every pool
    // transaction was offered to the peer.
    const std::chrono::seconds mempool_req =
        pfrom.m_tx_relay != nullptr ? pfrom.m_tx_relay->m_last_mempool_req.load() : std::chrono::seconds{0};
    const bool have_zode = WITH_LOCK(cs_main, const CNodeState* state = State(pfrom.GetId());
                                     return state != nullptr && state->fHaveZODE);

    // Transactions in a run, as long as the peer reads what we send.
    while (it != peer.m_getdata_requests.end() && it->IsGenTxMsg()) {
        if (interruptMsgProc) return;
        if (pfrom.fPauseSend) break;

        const CInv& inv = *it++;

        if (pfrom.m_tx_relay == nullptr) {
            // Transactions were never offered on this connection.
            continue;
        }

        CTransactionRef tx = FindTxForGetData(pfrom, ToGenTxid(inv), mempool_req, now);
        if (tx) {
            // MSG_TX asks for the legacy form. Any other type gets the
            // witness, and the extension-block part too when the peer takes
            // extension-block data: the extension flag alone does not decide.
            int nSendFlags = 0;
            if (inv.IsMsgTx()) {
                nSendFlags = SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE;
            } else if (!have_zode) {
                nSendFlags = SERIALIZE_NO_ZODE;
            }
            m_connman.PushMessage(&pfrom, msgMaker.Make(nSendFlags, NetMsgType::TX, *tx));
            m_mempool.RemoveUnbroadcastTx(tx->GetHash());

            // The peer will ask for young parents it lacks next; allow that
            // without announcing them first.
            std::vector<uint256> parent_ids_to_add;
            {
                LOCK(m_mempool.cs);
                const auto txiter = m_mempool.GetIter(tx->GetHash());
                if (txiter) {
                    const CTxMemPoolEntry::Parents& parents = (*txiter)->GetMemPoolParentsConst();
                    parent_ids_to_add.reserve(parents.size());
                    for (const CTxMemPoolEntry& parent : parents) {
                        if (parent.GetTime() > now - UNCONDITIONAL_RELAY_DELAY) {
                            parent_ids_to_add.push_back(parent.GetTx().GetHash());
                        }
                    }
                }
            }
            for (const uint256& parent_txid : parent_ids_to_add) {
                if (WITH_LOCK(pfrom.m_tx_relay->cs_tx_inventory,
                              return !pfrom.m_tx_relay->filterInventoryKnown.contains(parent_txid))) {
                    LOCK(cs_main);
                    State(pfrom.GetId())->m_recently_announced_invs.insert(parent_txid);
                }
            }
        } else {
            vNotFound.push_back(inv);
        }
    }

    // At most one block per call: blocks are large, and other peers' work
    // comes in between.
    if (it != peer.m_getdata_requests.end() && !pfrom.fPauseSend) {
        const CInv& inv = *it++;
        if (inv.IsGenBlkMsg()) ProcessGetBlockData(pfrom, inv);
        // Any other type is dropped without answer.
    }

    peer.m_getdata_requests.erase(peer.m_getdata_requests.begin(), it);

    if (!vNotFound.empty()) {
        // Tells the peer to ask another one at once rather than wait for
        // its request to expire.
        m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::NOTFOUND, vNotFound));
    }
}

void PeerManager::ProcessGetBlockData(CNode& pfrom, const CInv& inv)
{
    const Consensus::Params& consensusParams = m_chainparams.GetConsensus();

    std::shared_ptr<const CBlock> a_recent_block;
    std::shared_ptr<const CBlockHeaderAndShortTxIDs> a_recent_compact_block;
    bool fWitnessesPresentInARecentCompactBlock;
    bool fZODEPresentInARecentCompactBlock;
    {
        LOCK(cs_most_recent_block);
        a_recent_block = most_recent_block;
        a_recent_compact_block = most_recent_compact_block;
        fWitnessesPresentInARecentCompactBlock = fWitnessesPresentInMostRecentCompactBlock;
        fZODEPresentInARecentCompactBlock = fZODEPresentInMostRecentCompactBlock;
    }

    bool need_activate_chain = false;
    {
        LOCK(cs_main);
        const CBlockIndex* pindex = LookupBlockIndex(inv.hash);
        if (pindex && pindex->HaveTxsDownloaded() && !pindex->IsValid(BLOCK_VALID_SCRIPTS) &&
            pindex->IsValid(BLOCK_VALID_TREE)) {
            // A block we have not connected yet (we may have just announced
            // it): connect first, so that the serving checks see it on the
            // active chain.
            need_activate_chain = true;
        }
    }
    if (need_activate_chain) {
        BlockValidationState state;
        if (!ActivateBestChain(state, m_chainparams, a_recent_block)) {
            LogPrint(BCLog::NET, "failed to activate chain (%s)\n", state.ToString());
        }
    }

    LOCK(cs_main);
    const CBlockIndex* pindex = LookupBlockIndex(inv.hash);
    if (!pindex) return;
    bool send = BlockRequestAllowed(pindex, consensusParams);
    if (!send) {
        LogPrint(BCLog::NET, "%s: ignoring request from peer=%i for old block that isn't in the main chain\n",
                 "ProcessGetBlockData", pfrom.GetId());
    }

    // Over the upload target, old blocks and filtered blocks are for peers
    // we allow to download only.
    if (send && m_connman.OutboundTargetReached(true) &&
        (((pindexBestHeader != nullptr) &&
          (pindexBestHeader->GetBlockTime() - pindex->GetBlockTime() > HISTORICAL_BLOCK_AGE)) ||
         inv.IsMsgFilteredBlk()) &&
        !pfrom.HasPermission(PF_DOWNLOAD)) {
        LogPrint(BCLog::NET, "historical block serving limit reached, disconnect peer=%d\n", pfrom.GetId());
        pfrom.fDisconnect = true;
        send = false;
    }
    // A pruned node that offers only recent blocks keeps to its word (two
    // blocks spare for announcements crossing).
    if (send && !pfrom.HasPermission(PF_NOBAN) &&
        ((pfrom.GetLocalServices() & NODE_NETWORK_LIMITED) == NODE_NETWORK_LIMITED) &&
        ((pfrom.GetLocalServices() & NODE_NETWORK) != NODE_NETWORK) &&
        (::ChainActive().Tip()->nHeight - pindex->nHeight > static_cast<int>(NODE_NETWORK_LIMITED_MIN_BLOCKS) + 2)) {
        LogPrint(BCLog::NET, "Ignore block request below NODE_NETWORK_LIMITED threshold from peer=%d\n",
                 pfrom.GetId());
        pfrom.fDisconnect = true;
        send = false;
    }

    if (!send || !(pindex->nStatus & BLOCK_HAVE_DATA)) return;

    const CNetMsgMaker msgMaker(pfrom.GetCommonVersion());
    std::shared_ptr<const CBlock> pblock;
    if (a_recent_block && a_recent_block->GetHash() == pindex->GetBlockHash()) {
        pblock = a_recent_block;
    } else if (inv.IsMsgZODEBlk()) {
        // The stored form is the full network form: send it as stored, once
        // checked.
        std::vector<uint8_t> block_data;
        if (!ReadRawBlockForServing(block_data, pindex, m_chainparams)) {
            LogPrintf("Cannot load block %s from disk for peer=%d; not serving it\n", pindex->GetBlockHash().ToString(),
                      pfrom.GetId());
            return;
        }
        CSerializedNetMsg msg;
        msg.m_type = NetMsgType::BLOCK;
        msg.data = std::move(block_data);
        m_connman.PushMessage(&pfrom, std::move(msg));
    } else {
        auto pblockRead = std::make_shared<CBlock>();
        if (!ReadBlockForServing(*pblockRead, pindex, consensusParams)) {
            // The index says we have it: a damaged block store. Nothing is
            // sent; the node keeps running.
            LogPrintf("Cannot load block %s from disk for peer=%d; not serving it\n", pindex->GetBlockHash().ToString(),
                      pfrom.GetId());
            return;
        }
        pblock = pblockRead;
    }

    if (pblock) {
        if (inv.IsMsgBlk()) {
            m_connman.PushMessage(&pfrom, msgMaker.Make(SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE,
                                                        NetMsgType::BLOCK, *pblock));
        } else if (inv.IsMsgWitnessBlk()) {
            m_connman.PushMessage(&pfrom, msgMaker.Make(SERIALIZE_NO_ZODE, NetMsgType::BLOCK, *pblock));
        } else if (inv.IsMsgZODEBlk()) {
            m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::BLOCK, *pblock));
        } else if (inv.IsMsgFilteredBlk()) {
            bool sendMerkleBlock = false;
            CMerkleBlock merkleBlock;
            if (pfrom.m_tx_relay != nullptr) {
                LOCK(pfrom.m_tx_relay->cs_filter);
                if (pfrom.m_tx_relay->pfilter) {
                    sendMerkleBlock = true;
                    merkleBlock = CMerkleBlock(*pblock, *pfrom.m_tx_relay->pfilter);
                }
            }
            if (sendMerkleBlock) {
                m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::MERKLEBLOCK, merkleBlock));
                // The matching transactions follow, even if the peer knows
                // some: it cannot tell us which it lacks.
                for (const auto& [pos, txid] : merkleBlock.vMatchedTxn) {
                    m_connman.PushMessage(&pfrom, msgMaker.Make(SERIALIZE_TRANSACTION_NO_WITNESS | SERIALIZE_NO_ZODE,
                                                                NetMsgType::TX, *pblock->vtx[pos]));
                }
            }
            // Without a filter there is nothing to send.
        } else if (inv.IsMsgCmpctBlk()) {
            const CNodeState* state = State(pfrom.GetId());
            const bool fPeerWantsWitness = state->fWantsCmpctWitness;
            const bool fPeerWantsZODE = state->fWantsCmpctZODE;
            const int nSendFlags = (fPeerWantsZODE ? 0 : SERIALIZE_NO_ZODE) |
                                   (fPeerWantsWitness ? 0 : SERIALIZE_TRANSACTION_NO_WITNESS);
            // A compact block only helps near the tip, where the peer's pool
            // holds the transactions; deeper, the whole block.
            if (CanDirectFetch(consensusParams) && pindex->nHeight >= ::ChainActive().Height() - MAX_CMPCTBLOCK_DEPTH) {
                if ((fPeerWantsWitness || !fWitnessesPresentInARecentCompactBlock) &&
                    (fPeerWantsZODE || !fZODEPresentInARecentCompactBlock) && a_recent_compact_block &&
                    a_recent_compact_block->header.GetHash() == pindex->GetBlockHash()) {
                    m_connman.PushMessage(&pfrom, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK, *a_recent_compact_block));
                } else {
                    const CBlockHeaderAndShortTxIDs cmpctblock(*pblock, fPeerWantsWitness);
                    m_connman.PushMessage(&pfrom, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK, cmpctblock));
                }
            } else {
                m_connman.PushMessage(&pfrom, msgMaker.Make(nSendFlags, NetMsgType::BLOCK, *pblock));
            }
        }
    }

    // The last block of a "getblocks" batch: announce our tip, so that the
    // peer asks for the next batch.
    if (inv.hash == pfrom.hashContinue) {
        std::vector<CInv> vInv;
        vInv.push_back(CInv(MSG_BLOCK, ::ChainActive().Tip()->GetBlockHash()));
        m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::INV, vInv));
        pfrom.hashContinue.SetNull();
    }
}

// ---------------------------------------------------------------------------
// Headers and block locators

void PeerManager::ProcessGetHeaders(CNode& pfrom, CDataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    if (locator.vHave.size() > MAX_LOCATOR_SZ) {
        LogPrint(BCLog::NET, "getheaders locator size %lld > %d, disconnect peer=%d\n", locator.vHave.size(),
                 MAX_LOCATOR_SZ, pfrom.GetId());
        pfrom.fDisconnect = true;
        return;
    }

    LOCK(cs_main);
    // Our headers may be far behind the network's while we catch up; only
    // peers we allow to download from us get them anyway.
    if (::ChainstateActive().IsInitialBlockDownload() && !pfrom.HasPermission(PF_DOWNLOAD)) {
        LogPrint(BCLog::NET, "Ignoring getheaders from peer=%d because node is in initial block download\n",
                 pfrom.GetId());
        return;
    }

    CNodeState* nodestate = State(pfrom.GetId());
    const CBlockIndex* pindex = nullptr;
    if (locator.IsNull()) {
        // One header, named by the stop hash.
        pindex = LookupBlockIndex(hashStop);
        if (!pindex) return;

        if (!BlockRequestAllowed(pindex, m_chainparams.GetConsensus())) {
            LogPrint(BCLog::NET, "%s: ignoring request from peer=%i for old block header that isn't in the main chain\n",
                     "ProcessMessage", pfrom.GetId());
            return;
        }
    } else {
        pindex = FindForkInGlobalIndex(::ChainActive(), locator);
        if (pindex) pindex = ::ChainActive().Next(pindex);
    }

    std::vector<CBlock> vHeaders;
    int nLimit = MAX_HEADERS_RESULTS;
    LogPrint(BCLog::NET, "getheaders %d to %s from peer=%d\n", (pindex ? pindex->nHeight : -1),
             hashStop.IsNull() ? "end" : hashStop.ToString(), pfrom.GetId());
    for (; pindex; pindex = ::ChainActive().Next(pindex)) {
        vHeaders.push_back(pindex->GetBlockHeader());
        if (--nLimit <= 0 || pindex->GetBlockHash() == hashStop) break;
    }
    // The peer now has these headers, or our tip's when the walk ran off
    // the chain: it asked from there.
    nodestate->pindexBestHeaderSent = pindex ? pindex : ::ChainActive().Tip();
    m_connman.PushMessage(&pfrom, CNetMsgMaker(pfrom.GetCommonVersion()).Make(NetMsgType::HEADERS, vHeaders));
}

void PeerManager::ProcessGetBlocks(CNode& pfrom, CDataStream& vRecv)
{
    CBlockLocator locator;
    uint256 hashStop;
    vRecv >> locator >> hashStop;

    if (locator.vHave.size() > MAX_LOCATOR_SZ) {
        LogPrint(BCLog::NET, "getblocks locator size %lld > %d, disconnect peer=%d\n", locator.vHave.size(),
                 MAX_LOCATOR_SZ, pfrom.GetId());
        pfrom.fDisconnect = true;
        return;
    }

    // The answer should include the block we may just have announced;
    // connect it first.
    {
        std::shared_ptr<const CBlock> a_recent_block;
        {
            LOCK(cs_most_recent_block);
            a_recent_block = most_recent_block;
        }
        BlockValidationState state;
        if (!ActivateBestChain(state, m_chainparams, a_recent_block)) {
            LogPrint(BCLog::NET, "failed to activate chain (%s)\n", state.ToString());
        }
    }

    LOCK(cs_main);

    const CBlockIndex* pindex = FindForkInGlobalIndex(::ChainActive(), locator);
    if (pindex) pindex = ::ChainActive().Next(pindex);
    int nLimit = 500;
    LogPrint(BCLog::NET, "getblocks %d to %s limit %d from peer=%d\n", (pindex ? pindex->nHeight : -1),
             hashStop.IsNull() ? "end" : hashStop.ToString(), nLimit, pfrom.GetId());
    // A pruned node offers only blocks it will likely still have when asked,
    // allowing an hour for the peer's request.
    const int nPrunedBlocksLikelyToHave =
        MIN_BLOCKS_TO_KEEP - 3600 / m_chainparams.GetConsensus().nPowTargetSpacing;
    for (; pindex; pindex = ::ChainActive().Next(pindex)) {
        if (pindex->GetBlockHash() == hashStop) {
            LogPrint(BCLog::NET, "  getblocks stopping at %d %s\n", pindex->nHeight, pindex->GetBlockHash().ToString());
            break;
        }
        if (fPruneMode && (!(pindex->nStatus & BLOCK_HAVE_DATA) ||
                           pindex->nHeight <= ::ChainActive().Tip()->nHeight - nPrunedBlocksLikelyToHave)) {
            LogPrint(BCLog::NET, " getblocks stopping, pruned or too old block at %d %s\n", pindex->nHeight,
                     pindex->GetBlockHash().ToString());
            break;
        }
        WITH_LOCK(pfrom.cs_inventory, pfrom.vInventoryBlockToSend.push_back(pindex->GetBlockHash()));
        if (--nLimit <= 0) {
            // When the peer asks for this block, it gets an "inv" of our tip
            // to ask for the next batch.
            LogPrint(BCLog::NET, "  getblocks stopping at limit %d %s\n", pindex->nHeight,
                     pindex->GetBlockHash().ToString());
            pfrom.hashContinue = pindex->GetBlockHash();
            break;
        }
    }
}

void PeerManager::ProcessHeadersMessage(CNode& pfrom, const std::vector<CBlockHeader>& headers, bool via_compact_block)
{
    const CNetMsgMaker msgMaker(pfrom.GetCommonVersion());
    const size_t nCount = headers.size();

    if (nCount == 0) {
        // Nothing past the start we gave: the peer is on our chain, or
        // behind it.
        LOCK(cs_main);
        CNodeState* nodestate = State(pfrom.GetId());
        if (nodestate->m_headers_again == CNodeState::HeadersAgain::ASKED) {
            nodestate->m_headers_again = CNodeState::HeadersAgain::NONE;
            nodestate->m_headers_again_wait = 0;
        }
        return;
    }

    bool received_new_header = false;
    const CBlockIndex* pindexLast = nullptr;
    {
        LOCK(cs_main);
        CNodeState* nodestate = State(pfrom.GetId());

        // A short run that does not connect is an announcement on a chain
        // whose start we lack: ask for the headers in between. Longer runs
        // go to validation, which judges them.
        if (!LookupBlockIndex(headers[0].hashPrevBlock) && nCount < MAX_BLOCKS_TO_ANNOUNCE) {
            nodestate->nUnconnectingHeaders++;
            m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETHEADERS,
                                                        ::ChainActive().GetLocator(pindexBestHeader), uint256()));
            LogPrint(BCLog::NET,
                     "received header %s: missing prev block %s, sending getheaders (%d) to end (peer=%d, "
                     "nUnconnectingHeaders=%d)\n",
                     headers[0].GetHash().ToString(), headers[0].hashPrevBlock.ToString(), pindexBestHeader->nHeight,
                     pfrom.GetId(), nodestate->nUnconnectingHeaders);
            // The peer can serve the announced block later.
            UpdateBlockAvailability(pfrom.GetId(), headers.back().GetHash());

            if (nodestate->nUnconnectingHeaders % MAX_UNCONNECTING_HEADERS == 0) {
                Misbehaving(pfrom.GetId(), 20, strprintf("%d non-connecting headers", nodestate->nUnconnectingHeaders));
            }
            return;
        }

        uint256 hashLastBlock;
        for (const CBlockHeader& header : headers) {
            if (!hashLastBlock.IsNull() && header.hashPrevBlock != hashLastBlock) {
                Misbehaving(pfrom.GetId(), 20, "non-continuous headers sequence");
                return;
            }
            hashLastBlock = header.GetHash();
        }

        if (!LookupBlockIndex(hashLastBlock)) received_new_header = true;
    }

    BlockValidationState state;
    if (!m_chainman.ProcessNewBlockHeaders(headers, state, m_chainparams, &pindexLast)) {
        if (state.IsInvalid()) {
            if (state.GetResult() == BlockValidationResult::BLOCK_CACHED_INVALID ||
                state.GetResult() == BlockValidationResult::BLOCK_INVALID_PREV) {
                LOCK(cs_main);
                AskHeadersAgainLater(*State(pfrom.GetId()), headers, GetTime<std::chrono::microseconds>().count(),
                                     m_chainparams.GetConsensus());
            }
            MaybePunishNodeForBlock(pfrom.GetId(), state, via_compact_block, "invalid header received");
            return;
        }
    }

    {
        LOCK(cs_main);
        CNodeState* nodestate = State(pfrom.GetId());
        // Headers we take: the peer's chain is not on a branch we reject.
        if (nodestate->m_headers_again == CNodeState::HeadersAgain::ASKED ||
            nodestate->m_headers_again == CNodeState::HeadersAgain::LATER) {
            nodestate->m_headers_again = CNodeState::HeadersAgain::NONE;
            nodestate->m_headers_again_wait = 0;
        }
        if (nodestate->nUnconnectingHeaders > 0) {
            LogPrint(BCLog::NET, "peer=%d: resetting nUnconnectingHeaders (%d -> 0)\n", pfrom.GetId(),
                     nodestate->nUnconnectingHeaders);
        }
        nodestate->nUnconnectingHeaders = 0;

        // Validation accepted no header without saying why: nothing to
        // build on.
        if (pindexLast == nullptr) return;
        UpdateBlockAvailability(pfrom.GetId(), pindexLast->GetBlockHash());

        // A new header with more work than our tip counts as a block
        // announcement (the eviction of extra outbound peers reads it).
        if (received_new_header && pindexLast->nChainWork > ::ChainActive().Tip()->nChainWork) {
            nodestate->m_last_block_announcement = GetTime();
        }

        if (nCount == MAX_HEADERS_RESULTS) {
            // A full message: the peer likely has more.
            LogPrint(BCLog::NET, "more getheaders (%d) to end to peer=%d (startheight:%d)\n", pindexLast->nHeight,
                     pfrom.GetId(), pfrom.nStartingHeight);
            m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETHEADERS,
                                                        ::ChainActive().GetLocator(pindexLast), uint256()));
        }

        const Consensus::Params& consensus = m_chainparams.GetConsensus();
        const bool fCanDirectFetch = CanDirectFetch(consensus);
        // Near the tip, fetch the blocks of a better chain at once instead of
        // waiting for the download scheduler.
        if (fCanDirectFetch && pindexLast->IsValid(BLOCK_VALID_TREE) &&
            ::ChainActive().Tip()->nChainWork <= pindexLast->nChainWork) {
            std::vector<const CBlockIndex*> vToFetch;
            const CBlockIndex* pindexWalk = pindexLast;
            while (pindexWalk && !::ChainActive().Contains(pindexWalk) &&
                   vToFetch.size() <= MAX_BLOCKS_IN_TRANSIT_PER_PEER) {
                if (!(pindexWalk->nStatus & BLOCK_HAVE_DATA) && !mapBlocksInFlight.count(pindexWalk->GetBlockHash()) &&
                    (!IsWitnessEnabled(pindexWalk->pprev, consensus) || nodestate->fHaveWitness) &&
                    (!IsZODEEnabled(pindexWalk->pprev, consensus) || nodestate->fHaveZODE)) {
                    vToFetch.push_back(pindexWalk);
                }
                pindexWalk = pindexWalk->pprev;
            }
            if (!::ChainActive().Contains(pindexWalk)) {
                // Too long a reorganisation for direct fetching: the download
                // scheduler takes it.
                LogPrint(BCLog::NET, "Large reorg, won't direct fetch to %s (%d)\n",
                         pindexLast->GetBlockHash().ToString(), pindexLast->nHeight);
            } else {
                std::vector<CInv> vGetData;
                // Oldest first.
                for (auto it = vToFetch.rbegin(); it != vToFetch.rend(); ++it) {
                    const CBlockIndex* pindex = *it;
                    if (nodestate->nBlocksInFlight >= MAX_BLOCKS_IN_TRANSIT_PER_PEER) break;
                    const uint32_t nFetchFlags = GetFetchFlags(pfrom);
                    vGetData.push_back(CInv(MSG_BLOCK | nFetchFlags, pindex->GetBlockHash()));
                    MarkBlockAsInFlight(m_mempool, pfrom.GetId(), pindex->GetBlockHash(), pindex);
                    LogPrint(BCLog::NET, "Requesting block %s from  peer=%d\n", pindex->GetBlockHash().ToString(),
                             pfrom.GetId());
                }
                if (vGetData.size() > 1) {
                    LogPrint(BCLog::NET, "Downloading blocks toward %s (%d) via headers direct fetch\n",
                             pindexLast->GetBlockHash().ToString(), pindexLast->nHeight);
                }
                if (vGetData.size() > 0) {
                    if (nodestate->fSupportsDesiredCmpctVersion && vGetData.size() == 1 &&
                        mapBlocksInFlight.size() == 1 && pindexLast->pprev->IsValid(BLOCK_VALID_CHAIN)) {
                        // One block on top of our tip: most of it is likely
                        // in our pool already.
                        vGetData[0] = CInv(MSG_CMPCT_BLOCK, vGetData[0].hash);
                    }
                    m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETDATA, vGetData));
                }
            }
        }

        // During initial download, an outbound peer whose whole chain has
        // less work than the minimum is of no use to us.
        if (::ChainstateActive().IsInitialBlockDownload() && nCount != MAX_HEADERS_RESULTS) {
            if (nodestate->pindexBestKnownBlock && nodestate->pindexBestKnownBlock->nChainWork < nMinimumChainWork) {
                if (pfrom.IsOutboundOrBlockRelayConn()) {
                    LogPrintf("Disconnecting outbound peer %d -- headers chain has insufficient work\n",
                              pfrom.GetId());
                    pfrom.fDisconnect = true;
                }
            }
        }

        // A few outbound peers that have shown a chain at least as good as
        // ours are kept whatever happens later, so that an attacker cannot
        // evict all our honest peers.
        if (!pfrom.fDisconnect && pfrom.IsFullOutboundConn() && nodestate->pindexBestKnownBlock != nullptr) {
            if (g_outbound_peers_with_protect_from_disconnect < MAX_OUTBOUND_PEERS_TO_PROTECT_FROM_DISCONNECT &&
                nodestate->pindexBestKnownBlock->nChainWork >= ::ChainActive().Tip()->nChainWork &&
                !nodestate->m_chain_sync.m_protect) {
                LogPrint(BCLog::NET, "Protecting outbound peer=%d from eviction\n", pfrom.GetId());
                nodestate->m_chain_sync.m_protect = true;
                ++g_outbound_peers_with_protect_from_disconnect;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Blocks and compact blocks

void PeerManager::ProcessBlock(CNode& pfrom, CDataStream& vRecv)
{
    // Blocks arriving during an import would only disturb it.
    if (fImporting || fReindex) {
        LogPrint(BCLog::NET, "Unexpected block message received from peer %d\n", pfrom.GetId());
        return;
    }

    auto pblock = std::make_shared<CBlock>();
    vRecv >> *pblock;

    LogPrint(BCLog::NET, "received block %s peer=%d\n", pblock->GetHash().ToString(), pfrom.GetId());

    // A block we asked for is processed even if it does not extend our best
    // chain. The sender's request ends with its copy; the others only once a
    // copy has been checked and stored: a complete block message that fails
    // the checks withdraws nobody else's request.
    const uint256 hash = pblock->GetHash();
    bool force_processing = false;
    bool asked = false;
    {
        LOCK(cs_main);
        force_processing = mapBlocksInFlight.count(hash) > 0;
        asked = g_block_requests.HasRequest(hash, pfrom.GetId());
        EndRequest(hash, pfrom.GetId());
    }
    ProcessBlockFromPeer(pfrom, pblock, force_processing, /*whole_block=*/true);
    LOCK(cs_main);
    SettleCopy(hash, pfrom.GetId(), asked);
}

void PeerManager::ProcessBlockFromPeer(CNode& pfrom, const std::shared_ptr<const CBlock>& pblock,
                                       bool force_processing, bool whole_block)
{
    const uint256 hash(pblock->GetHash());
    // The first peer that sent a block answers for it until validation has
    // judged it (a block stored ahead of its parent is judged when it is
    // connected): a later copy, even the same one again, leaves that entry
    // alone.
    const bool first_source =
        WITH_LOCK(cs_main, return mapBlockSource.emplace(hash, std::make_pair(pfrom.GetId(), whole_block)).second);
    bool fNewBlock = false;
    const bool defer = whole_block && force_processing && DeferConnect(pfrom);
    const bool processed = m_chainman.ProcessNewBlock(m_chainparams, pblock, force_processing, &fNewBlock,
                                                      /*activate=*/!defer);
    if (processed && !defer) {
        // Activation connected whatever was stored before, deferred blocks
        // included.
        LOCK(m_deferred_connect_mutex);
        m_connect_owed_since.reset();
    }
    if (fNewBlock) {
        pfrom.nLastBlockTime = GetTime();
        pfrom.m_block_delivery.Completed();
    } else if (first_source) {
        // Not stored: validation will not judge it (or it did, refusing it,
        // and the entry is gone already).
        LOCK(cs_main);
        mapBlockSource.erase(hash);
    }
}

/** Whether the next message queued from the peer is a block. */
static bool BlockQueuedNext(CNode& node)
{
    LOCK(node.cs_vProcessMsg);
    return !node.vProcessMsg.empty() && node.vProcessMsg.front().m_command == NetMsgType::BLOCK;
}

bool PeerManager::DeferConnect(CNode& pfrom)
{
    // Outside the initial download every activation step that moves the tip
    // ends in a synced write of the block files and index before the tip is
    // shown: a download of blocks from a peer, connected one by one as they
    // are handled, would pay that write at every block. While more of the
    // peer's blocks are queued behind this one, it is only stored; the last
    // of the run (or FinishPass, when the run ends otherwise) connects them
    // all in one step, which shares the write. A run is bounded in time, so
    // that a peer sending block after block cannot hold the tip back.
    if (::ChainstateActive().IsInitialBlockDownload() || !BlockQueuedNext(pfrom)) return false;
    const auto now = std::chrono::steady_clock::now();
    LOCK(m_deferred_connect_mutex);
    if (m_connect_owed_since && now - *m_connect_owed_since >= m_connect_deferral.load()) return false;
    if (!m_connect_owed_since) m_connect_owed_since = now;
    m_connect_owed_peer = pfrom.GetId();
    return true;
}

void PeerManager::FinishPass()
{
    std::optional<NodeId> awaited;
    {
        LOCK(m_deferred_connect_mutex);
        if (!m_connect_owed_since) return;
        if (std::chrono::steady_clock::now() - *m_connect_owed_since < m_connect_deferral.load()) {
            awaited = m_connect_owed_peer;
        }
    }
    // The run goes on, in time, while its peer is here and its next message
    // is another block: the handler's next pass takes that block.
    bool run_goes_on = false;
    if (awaited) {
        m_connman.ForNode(*awaited, [&](CNode* node) {
            run_goes_on = !node->fDisconnect && BlockQueuedNext(*node);
            return true;
        });
    }
    if (run_goes_on) return;
    WITH_LOCK(m_deferred_connect_mutex, m_connect_owed_since.reset());
    BlockValidationState state;
    if (!::ChainstateActive().ActivateBestChain(state, m_chainparams)) {
        LogPrintf("Failed to connect the stored blocks (%s)\n", state.ToString());
    }
}

bool PeerManager::FetchFromAnotherAnnouncer(const CBlockIndex* pindex, NodeId failed_peer)
{
    AssertLockHeld(cs_main);
    if (pindex->nStatus & BLOCK_HAVE_DATA) return false;

    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const bool witness = IsWitnessEnabled(pindex->pprev, consensus);
    const bool zode = IsZODEEnabled(pindex->pprev, consensus);
    // Of the peers that serve blocks and have this one, the one that has
    // delivered the most blocks (the first in connection order among
    // equals): a peer that only relayed the header is asked last.
    NodeId chosen = -1;
    uint64_t chosen_delivered = 0;
    m_connman.ForEachNode([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        if (pnode->GetId() == failed_peer || pnode->fDisconnect || pnode->fClient) return;
        CNodeState* state = State(pnode->GetId());
        if (state == nullptr || state->nBlocksInFlight >= MAX_BLOCKS_IN_TRANSIT_PER_PEER) return;
        if ((witness && !state->fHaveWitness) || (zode && !state->fHaveZODE)) return;
        ProcessBlockAvailability(pnode->GetId());
        if (state->pindexBestKnownBlock == nullptr ||
            state->pindexBestKnownBlock->GetAncestor(pindex->nHeight) != pindex) {
            return;
        }
        const uint64_t delivered = state->m_delivery.BlocksCompleted();
        if (chosen == -1 || delivered > chosen_delivered) {
            chosen = pnode->GetId();
            chosen_delivered = delivered;
        }
    });
    if (chosen == -1) return false;

    return m_connman.ForNode(chosen, [&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(cs_main) {
        MarkBlockAsInFlight(m_mempool, chosen, pindex->GetBlockHash(), pindex);
        const std::vector<CInv> inv{CInv(MSG_BLOCK | GetFetchFlags(*pnode), pindex->GetBlockHash())};
        m_connman.PushMessage(pnode, CNetMsgMaker(pnode->GetCommonVersion()).Make(NetMsgType::GETDATA, inv));
        LogPrint(BCLog::NET, "Requesting block %s (%d) peer=%d, which announced it, after a compact block from peer=%d\n",
                 pindex->GetBlockHash().ToString(), pindex->nHeight, chosen, failed_peer);
        return true;
    });
}

void PeerManager::ProcessCmpctBlock(CNode& pfrom, CDataStream& vRecv)
{
    if (fImporting || fReindex) {
        LogPrint(BCLog::NET, "Unexpected cmpctblock message received from peer %d\n", pfrom.GetId());
        return;
    }

    {
        LOCK(cs_main);
        // Only a peer that negotiated compact blocks with the extension block
        // sends its flag byte.
        if (!State(pfrom.GetId())->fWantsCmpctZODE) vRecv.SetVersion(vRecv.GetVersion() | SERIALIZE_NO_ZODE);
    }

    CBlockHeaderAndShortTxIDs cmpctblock;
    vRecv >> cmpctblock;

    const CNetMsgMaker msgMaker(pfrom.GetCommonVersion());
    bool received_new_header = false;

    {
        LOCK(cs_main);

        if (!LookupBlockIndex(cmpctblock.header.hashPrevBlock)) {
            // We lack its parent: ask for the headers in between, unless we
            // are far behind anyway.
            if (!::ChainstateActive().IsInitialBlockDownload()) {
                m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETHEADERS,
                                                            ::ChainActive().GetLocator(pindexBestHeader), uint256()));
            }
            return;
        }

        if (!LookupBlockIndex(cmpctblock.header.GetHash())) received_new_header = true;
    }

    const CBlockIndex* pindex = nullptr;
    BlockValidationState state;
    if (!m_chainman.ProcessNewBlockHeaders({cmpctblock.header}, state, m_chainparams, &pindex)) {
        if (state.IsInvalid()) {
            MaybePunishNodeForBlock(pfrom.GetId(), state, /*via_compact_block=*/true, "invalid header via cmpctblock");
            return;
        }
    }

    // Where the outcome is acted on once the locks are released.
    bool fProcessBLOCKTXN = false;
    CDataStream blockTxnMsg(SER_NETWORK, PROTOCOL_VERSION);
    bool fRevertToHeaderProcessing = false;
    auto pblock = std::make_shared<CBlock>();
    bool fBlockReconstructed = false;

    {
        LOCK2(cs_main, g_cs_orphans);
        if (pindex == nullptr) return;

        UpdateBlockAvailability(pfrom.GetId(), pindex->GetBlockHash());

        CNodeState* nodestate = State(pfrom.GetId());

        if (received_new_header && pindex->nChainWork > ::ChainActive().Tip()->nChainWork) {
            nodestate->m_last_block_announcement = GetTime();
        }

        const auto blockInFlightIt = mapBlocksInFlight.find(pindex->GetBlockHash());
        const bool fAlreadyInFlight = blockInFlightIt != mapBlocksInFlight.end();

        if (pindex->nStatus & BLOCK_HAVE_DATA) return;  // nothing to do

        if (pindex->nChainWork <= ::ChainActive().Tip()->nChainWork || pindex->nTx != 0) {
            // Not a candidate for our tip, or we have its transactions: a
            // download we started goes on as a whole block.
            if (fAlreadyInFlight) {
                std::vector<CInv> vInv(1);
                vInv[0] = CInv(MSG_BLOCK | GetFetchFlags(pfrom), cmpctblock.header.GetHash());
                m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETDATA, vInv));
            }
            return;
        }

        // Far from the tip, the download scheduler fetches blocks.
        if (!fAlreadyInFlight && !CanDirectFetch(m_chainparams.GetConsensus())) return;

        const Consensus::Params& consensus = m_chainparams.GetConsensus();
        if (IsWitnessEnabled(pindex->pprev, consensus) && !nodestate->fWantsCmpctWitness) {
            // Without witnesses the block cannot be rebuilt.
            return;
        }
        if (IsZODEEnabled(pindex->pprev, consensus) && !nodestate->fWantsCmpctZODE) {
            // Without the extension block the block cannot be rebuilt.
            return;
        }

        if (pindex->nHeight <= ::ChainActive().Height() + 2) {
            if ((!fAlreadyInFlight && nodestate->nBlocksInFlight < MAX_BLOCKS_IN_TRANSIT_PER_PEER) ||
                (fAlreadyInFlight && blockInFlightIt->second.first == pfrom.GetId())) {
                std::list<QueuedBlock>::iterator* queuedBlockIt = nullptr;
                if (!MarkBlockAsInFlight(m_mempool, pfrom.GetId(), pindex->GetBlockHash(), pindex, &queuedBlockIt)) {
                    if (!(*queuedBlockIt)->partialBlock) {
                        (*queuedBlockIt)
                            ->partialBlock.reset(new PartiallyDownloadedBlock(&m_mempool, cmpctblock.zode_block));
                    } else {
                        // The same compact block again: the first one
                        // stands.
                        LogPrint(BCLog::NET, "Peer sent us compact block we were already syncing!\n");
                        return;
                    }
                }

                PartiallyDownloadedBlock& partialBlock = *(*queuedBlockIt)->partialBlock;
                const ReadStatus status = partialBlock.InitData(cmpctblock, vExtraTxnForCompact);
                if (status == READ_STATUS_INVALID) {
                    // Reset the request so that another peer can serve it.
                    MarkBlockAsReceived(pindex->GetBlockHash());
                    Misbehaving(pfrom.GetId(), 100, "invalid compact block");
                    return;
                } else if (status == READ_STATUS_FAILED) {
                    // Perhaps a short-id collision, perhaps a sender that
                    // made one up: the whole block, from another peer that
                    // has it if one can serve it now, else from this one.
                    if (!FetchFromAnotherAnnouncer(pindex, pfrom.GetId())) {
                        std::vector<CInv> vInv(1);
                        vInv[0] = CInv(MSG_BLOCK | GetFetchFlags(pfrom), cmpctblock.header.GetHash());
                        m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETDATA, vInv));
                    }
                    return;
                }

                BlockTransactionsRequest req;
                for (size_t i = 0; i < cmpctblock.BlockTxCount(); i++) {
                    if (!partialBlock.IsTxAvailable(i)) req.indexes.push_back(i);
                }
                if (req.indexes.empty()) {
                    // Everything is at hand: complete it as if an empty
                    // "blocktxn" came.
                    BlockTransactions txn;
                    txn.blockhash = cmpctblock.header.GetHash();
                    blockTxnMsg << txn;
                    fProcessBLOCKTXN = true;
                } else {
                    req.blockhash = pindex->GetBlockHash();
                    m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETBLOCKTXN, req));
                }
            } else {
                // The block is in flight from another peer, or this one is
                // busy: try to rebuild it from what we have, without taking a
                // download slot. Only a complete rebuild is used.
                PartiallyDownloadedBlock tempBlock(&m_mempool, cmpctblock.zode_block);
                ReadStatus status = tempBlock.InitData(cmpctblock, vExtraTxnForCompact);
                if (status != READ_STATUS_OK) return;
                std::vector<CTransactionRef> dummy;
                status = tempBlock.FillBlock(*pblock, dummy);
                if (status == READ_STATUS_OK) fBlockReconstructed = true;
            }
        } else {
            if (fAlreadyInFlight) {
                // More than two blocks above our tip: the whole block.
                std::vector<CInv> vInv(1);
                vInv[0] = CInv(MSG_BLOCK | GetFetchFlags(pfrom), cmpctblock.header.GetHash());
                m_connman.PushMessage(&pfrom, msgMaker.Make(NetMsgType::GETDATA, vInv));
                return;
            } else {
                // An announcement of a block we cannot use yet: treat it as
                // a header.
                fRevertToHeaderProcessing = true;
            }
        }
    }

    if (fProcessBLOCKTXN) {
        ProcessBlockTxn(pfrom, blockTxnMsg);
        return;
    }

    if (fRevertToHeaderProcessing) {
        // Header processing also fetches the blocks in between when it can.
        ProcessHeadersMessage(pfrom, {cmpctblock.header}, /*via_compact_block=*/true);
        return;
    }

    if (fBlockReconstructed) {
        // Forced: this is a block we would have requested.
        ProcessBlockFromPeer(pfrom, pblock, /*force_processing=*/true, /*whole_block=*/false);
        LOCK(cs_main);
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS)) {
            // The download another peer holds is no longer needed.
            MarkBlockAsReceived(pblock->GetHash(), pfrom.GetId());
        }
    }
}

void PeerManager::ProcessBlockTxn(CNode& pfrom, CDataStream& vRecv)
{
    if (fImporting || fReindex) {
        LogPrint(BCLog::NET, "Unexpected blocktxn message received from peer %d\n", pfrom.GetId());
        return;
    }

    BlockTransactions resp;
    vRecv >> resp;

    auto pblock = std::make_shared<CBlock>();
    bool fBlockRead = false;
    {
        LOCK(cs_main);

        const auto it = mapBlocksInFlight.find(resp.blockhash);
        // A partial block that was already filled (a failed rebuild waiting
        // for the whole block) cannot take a second answer.
        if (it == mapBlocksInFlight.end() || !it->second.second->partialBlock ||
            it->second.second->partialBlock->header.IsNull() || it->second.first != pfrom.GetId()) {
            LogPrint(BCLog::NET, "Peer %d sent us block transactions for block we weren't expecting\n",
                     pfrom.GetId());
            return;
        }

        PartiallyDownloadedBlock& partialBlock = *it->second.second->partialBlock;
        const ReadStatus status = partialBlock.FillBlock(*pblock, resp.txn);
        if (status == READ_STATUS_INVALID) {
            // Reset the request so that another peer can serve it.
            MarkBlockAsReceived(resp.blockhash);
            Misbehaving(pfrom.GetId(), 100, "invalid compact block/non-matching block transactions");
            return;
        } else if (status == READ_STATUS_FAILED) {
            // Perhaps a short-id collision, perhaps a sender that made one
            // up: the whole block, from another peer that has it if one can
            // serve it now, else from the same peer (the block stays in
            // flight from it).
            const CBlockIndex* pindex = LookupBlockIndex(resp.blockhash);
            if (pindex == nullptr || !FetchFromAnotherAnnouncer(pindex, pfrom.GetId())) {
                std::vector<CInv> invs;
                invs.push_back(CInv(MSG_BLOCK | GetFetchFlags(pfrom), resp.blockhash));
                m_connman.PushMessage(&pfrom, CNetMsgMaker(pfrom.GetCommonVersion()).Make(NetMsgType::GETDATA, invs));
            }
        } else {
            // A block failing the context-free checks goes to validation all
            // the same, which judges it (and its sender, gently: it came as
            // a compact block). The other requests of it end only once it is
            // checked and stored.
            EndRequest(resp.blockhash, pfrom.GetId());
            fBlockRead = true;
        }
    }
    // Forced: we requested it.
    if (fBlockRead) {
        ProcessBlockFromPeer(pfrom, pblock, /*force_processing=*/true, /*whole_block=*/false);
        LOCK(cs_main);
        SettleCopy(resp.blockhash, pfrom.GetId(), /*asked=*/true);
    }
}

void PeerManager::ProcessGetBlockTxn(CNode& pfrom, Peer& peer, CDataStream& vRecv)
{
    BlockTransactionsRequest req;
    vRecv >> req;

    std::shared_ptr<const CBlock> recent_block;
    {
        LOCK(cs_most_recent_block);
        if (most_recent_block_hash == req.blockhash) recent_block = most_recent_block;
    }
    if (recent_block) {
        SendBlockTransactions(pfrom, *recent_block, req);
        return;
    }

    {
        LOCK(cs_main);

        const CBlockIndex* pindex = LookupBlockIndex(req.blockhash);
        if (!pindex || !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            LogPrint(BCLog::NET, "Peer %d sent us a getblocktxn for a block we don't have\n", pfrom.GetId());
            return;
        }

        if (pindex->nHeight >= ::ChainActive().Height() - MAX_BLOCKTXN_DEPTH) {
            CBlock block;
            if (!ReadBlockForServing(block, pindex, m_chainparams.GetConsensus())) {
                // The index says we have it: a damaged block store. Nothing
                // is sent; the node keeps running.
                LogPrintf("Cannot load block %s from disk for peer=%d; not serving it\n",
                          pindex->GetBlockHash().ToString(), pfrom.GetId());
                return;
            }
            SendBlockTransactions(pfrom, block, req);
            return;
        }
    }

    // A deep block: whoever asks this is far behind and better served with
    // the whole block, through the usual "getdata" handling.
    LogPrint(BCLog::NET, "Peer %d sent us a getblocktxn for a block > %i deep\n", pfrom.GetId(), MAX_BLOCKTXN_DEPTH);
    CInv inv;
    {
        LOCK(cs_main);
        const CNodeState* state = State(pfrom.GetId());
        inv.type = state->fWantsCmpctZODE ? MSG_ZODE_BLOCK : state->fWantsCmpctWitness ? MSG_WITNESS_BLOCK : MSG_BLOCK;
    }
    inv.hash = req.blockhash;
    WITH_LOCK(peer.m_getdata_requests_mutex, peer.m_getdata_requests.push_back(inv));
    // The message loop answers it before the peer's next message.
}

void PeerManager::SendBlockTransactions(CNode& pfrom, const CBlock& block, const BlockTransactionsRequest& req)
{
    BlockTransactions resp(req);
    for (size_t i = 0; i < req.indexes.size(); i++) {
        if (req.indexes[i] >= block.vtx.size()) {
            Misbehaving(pfrom.GetId(), 100, "getblocktxn with out-of-bounds tx indices");
            return;
        }
        resp.txn[i] = block.vtx[req.indexes[i]];
    }
    LOCK(cs_main);
    const CNetMsgMaker msgMaker(pfrom.GetCommonVersion());
    const CNodeState* state = State(pfrom.GetId());
    const int nSendFlags = (state->fWantsCmpctWitness ? 0 : SERIALIZE_TRANSACTION_NO_WITNESS) |
                           (state->fWantsCmpctZODE ? 0 : SERIALIZE_NO_ZODE);
    m_connman.PushMessage(&pfrom, msgMaker.Make(nSendFlags, NetMsgType::BLOCKTXN, resp));
}

// ---------------------------------------------------------------------------
// Compact block filters

namespace {

/** Checks a filter request; true when it may be answered, with the stop
 *  block's entry and the filter index set. A request we cannot serve by our
 *  own offer, or that is malformed, ends the connection. */
bool PrepareBlockFilterRequest(CNode& peer, const CChainParams& chain_params, BlockFilterType filter_type,
                               uint32_t start_height, const uint256& stop_hash, uint32_t max_height_diff,
                               const CBlockIndex*& stop_index, BlockFilterIndex*& filter_index)
{
    const bool supported_filter_type =
        (filter_type == BlockFilterType::BASIC && (peer.GetLocalServices() & NODE_COMPACT_FILTERS));
    if (!supported_filter_type) {
        LogPrint(BCLog::NET, "peer %d requested unsupported block filter type: %d\n", peer.GetId(),
                 static_cast<int>(filter_type));
        peer.fDisconnect = true;
        return false;
    }

    {
        LOCK(cs_main);
        stop_index = LookupBlockIndex(stop_hash);

        // Only blocks we would serve.
        if (!stop_index || !BlockRequestAllowed(stop_index, chain_params.GetConsensus())) {
            LogPrint(BCLog::NET, "peer %d requested invalid block hash: %s\n", peer.GetId(), stop_hash.ToString());
            peer.fDisconnect = true;
            return false;
        }
    }

    const uint32_t stop_height = stop_index->nHeight;
    if (start_height > stop_height) {
        LogPrint(BCLog::NET,
                 "peer %d sent invalid getcfilters/getcfheaders with start height %d and stop height %d\n",
                 peer.GetId(), start_height, stop_height);
        peer.fDisconnect = true;
        return false;
    }
    if (stop_height - start_height >= max_height_diff) {
        LogPrint(BCLog::NET, "peer %d requested too many cfilters/cfheaders: %d / %d\n", peer.GetId(),
                 stop_height - start_height + 1, max_height_diff);
        peer.fDisconnect = true;
        return false;
    }

    filter_index = GetBlockFilterIndex(filter_type);
    if (!filter_index) {
        // Our fault, not the peer's: it stays.
        LogPrint(BCLog::NET, "Filter index for supported type %s not found\n", BlockFilterTypeName(filter_type));
        return false;
    }

    return true;
}

}  // namespace

void PeerManager::ProcessGetCFilters(CNode& peer, CDataStream& vRecv)
{
    uint8_t filter_type_ser;
    uint32_t start_height;
    uint256 stop_hash;

    vRecv >> filter_type_ser >> start_height >> stop_hash;

    const BlockFilterType filter_type = static_cast<BlockFilterType>(filter_type_ser);

    const CBlockIndex* stop_index;
    BlockFilterIndex* filter_index;
    if (!PrepareBlockFilterRequest(peer, m_chainparams, filter_type, start_height, stop_hash, MAX_GETCFILTERS_SIZE,
                                   stop_index, filter_index)) {
        return;
    }

    std::vector<BlockFilter> filters;
    if (!filter_index->LookupFilterRange(start_height, stop_index, filters)) {
        LogPrint(BCLog::NET, "Failed to find block filter in index: filter_type=%s, start_height=%d, stop_hash=%s\n",
                 BlockFilterTypeName(filter_type), start_height, stop_hash.ToString());
        return;
    }

    for (const auto& filter : filters) {
        CSerializedNetMsg msg = CNetMsgMaker(peer.GetCommonVersion())
                                    .Make(NetMsgType::CFILTER, static_cast<uint8_t>(filter.GetFilterType()),
                                          filter.GetBlockHash(), filter.GetEncodedFilter());
        m_connman.PushMessage(&peer, std::move(msg));
    }
}

void PeerManager::ProcessGetCFHeaders(CNode& peer, CDataStream& vRecv)
{
    uint8_t filter_type_ser;
    uint32_t start_height;
    uint256 stop_hash;

    vRecv >> filter_type_ser >> start_height >> stop_hash;

    const BlockFilterType filter_type = static_cast<BlockFilterType>(filter_type_ser);

    const CBlockIndex* stop_index;
    BlockFilterIndex* filter_index;
    if (!PrepareBlockFilterRequest(peer, m_chainparams, filter_type, start_height, stop_hash, MAX_GETCFHEADERS_SIZE,
                                   stop_index, filter_index)) {
        return;
    }

    // The header the range builds on; all zero before the first block.
    uint256 prev_header;
    if (start_height > 0) {
        const CBlockIndex* const prev_block = stop_index->GetAncestor(static_cast<int>(start_height - 1));
        if (!filter_index->LookupFilterHeader(prev_block, prev_header)) {
            LogPrint(BCLog::NET, "Failed to find block filter header in index: filter_type=%s, block_hash=%s\n",
                     BlockFilterTypeName(filter_type), prev_block->GetBlockHash().ToString());
            return;
        }
    }

    std::vector<uint256> filter_hashes;
    if (!filter_index->LookupFilterHashRange(start_height, stop_index, filter_hashes)) {
        LogPrint(BCLog::NET,
                 "Failed to find block filter hashes in index: filter_type=%s, start_height=%d, stop_hash=%s\n",
                 BlockFilterTypeName(filter_type), start_height, stop_hash.ToString());
        return;
    }

    CSerializedNetMsg msg = CNetMsgMaker(peer.GetCommonVersion())
                                .Make(NetMsgType::CFHEADERS, filter_type_ser, stop_index->GetBlockHash(), prev_header,
                                      filter_hashes);
    m_connman.PushMessage(&peer, std::move(msg));
}

void PeerManager::ProcessGetCFCheckPt(CNode& peer, CDataStream& vRecv)
{
    uint8_t filter_type_ser;
    uint256 stop_hash;

    vRecv >> filter_type_ser >> stop_hash;

    const BlockFilterType filter_type = static_cast<BlockFilterType>(filter_type_ser);

    const CBlockIndex* stop_index;
    BlockFilterIndex* filter_index;
    if (!PrepareBlockFilterRequest(peer, m_chainparams, filter_type, /*start_height=*/0, stop_hash,
                                   /*max_height_diff=*/std::numeric_limits<uint32_t>::max(), stop_index,
                                   filter_index)) {
        return;
    }

    std::vector<uint256> headers(stop_index->nHeight / CFCHECKPT_INTERVAL);

    // Walk down from the stop block, one checkpoint at a time.
    const CBlockIndex* block_index = stop_index;
    for (int i = headers.size() - 1; i >= 0; i--) {
        const int height = (i + 1) * CFCHECKPT_INTERVAL;
        block_index = block_index->GetAncestor(height);

        if (!filter_index->LookupFilterHeader(block_index, headers[i])) {
            LogPrint(BCLog::NET, "Failed to find block filter header in index: filter_type=%s, block_hash=%s\n",
                     BlockFilterTypeName(filter_type), block_index->GetBlockHash().ToString());
            return;
        }
    }

    CSerializedNetMsg msg = CNetMsgMaker(peer.GetCommonVersion())
                                .Make(NetMsgType::CFCHECKPT, filter_type_ser, stop_index->GetBlockHash(), headers);
    m_connman.PushMessage(&peer, std::move(msg));
}

// ---------------------------------------------------------------------------
// The send step

void PeerManager::MaybeSendPing(CNode& node_to)
{
    const auto now = GetTime<std::chrono::microseconds>();
    bool pingSend = false;

    if (node_to.fPingQueued) {
        // The user asked for a ping.
        pingSend = true;
    }
    if (node_to.nPingNonceSent == 0 && node_to.m_ping_start.load() + PING_INTERVAL < now) {
        // The last ping was answered long enough ago.
        pingSend = true;
    }
    if (!pingSend) return;

    uint64_t nonce = 0;
    while (nonce == 0) {
        GetRandBytes(reinterpret_cast<unsigned char*>(&nonce), sizeof(nonce));
    }
    node_to.fPingQueued = false;
    node_to.m_ping_start = now;
    const CNetMsgMaker msgMaker(node_to.GetCommonVersion());
    if (node_to.GetCommonVersion() > BIP0031_VERSION) {
        node_to.nPingNonceSent = nonce;
        m_connman.PushMessage(&node_to, msgMaker.Make(NetMsgType::PING, nonce));
    } else {
        // Older peers answer no ping: send one without nonce and expect
        // nothing.
        node_to.nPingNonceSent = 0;
        m_connman.PushMessage(&node_to, msgMaker.Make(NetMsgType::PING));
    }
}

void PeerManager::MaybeSendAddr(CNode& pto, std::chrono::microseconds current_time)
{
    // Block-relay-only connections take no part in address relay.
    if (!pto.RelayAddrsWithConn()) return;

    if (!::ChainstateActive().IsInitialBlockDownload() && pto.m_next_local_addr_send < current_time) {
        AdvertiseLocal(&pto);
        pto.m_next_local_addr_send = PoissonNextSend(current_time, AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL);
    }

    if (pto.m_next_addr_send >= current_time) return;
    pto.m_next_addr_send = PoissonNextSend(current_time, AVG_ADDRESS_BROADCAST_INTERVAL);

    assert(pto.m_addr_known);

    const char* msg_type;
    int make_flags;
    if (pto.m_wants_addrv2) {
        msg_type = NetMsgType::ADDRV2;
        make_flags = ADDRV2_FORMAT;
    } else {
        msg_type = NetMsgType::ADDR;
        make_flags = 0;
    }

    const CNetMsgMaker msgMaker(pto.GetCommonVersion());
    std::vector<CAddress> vAddr;
    vAddr.reserve(pto.vAddrToSend.size());
    for (const CAddress& addr : pto.vAddrToSend) {
        // What the peer knows already is not sent again.
        if (pto.m_addr_known->contains(addr.GetKey())) continue;
        pto.m_addr_known->insert(addr.GetKey());
        vAddr.push_back(addr);
        // A receiver accepts no more than this in one message.
        if (vAddr.size() >= MAX_ADDR_TO_SEND) {
            m_connman.PushMessage(&pto, msgMaker.Make(make_flags, msg_type, vAddr));
            vAddr.clear();
        }
    }
    pto.vAddrToSend.clear();
    if (!vAddr.empty()) m_connman.PushMessage(&pto, msgMaker.Make(make_flags, msg_type, vAddr));
    // A large batch leaves a large buffer behind.
    if (pto.vAddrToSend.capacity() > 40) pto.vAddrToSend.shrink_to_fit();
}

void PeerManager::SendBlockAnnouncements(CNode& pto, CNodeState& state)
{
    AssertLockHeld(cs_main);
    const Consensus::Params& consensusParams = m_chainparams.GetConsensus();
    const CNetMsgMaker msgMaker(pto.GetCommonVersion());

    LOCK(pto.cs_inventory);

    // Headers (or one compact block) when the peer asked for them and the
    // queue is short; "inv" of the tip otherwise.
    std::vector<CBlock> vHeaders;
    bool fRevertToInv =
        ((!state.fPreferHeaders && (!state.fPreferHeaderAndIDs || pto.vBlockHashesToAnnounce.size() > 1)) ||
         pto.vBlockHashesToAnnounce.size() > MAX_BLOCKS_TO_ANNOUNCE);
    const CBlockIndex* pBestIndex = nullptr;  // the last header put in vHeaders
    ProcessBlockAvailability(pto.GetId());

    if (!fRevertToInv) {
        bool fFoundStartingHeader = false;
        // The headers must connect to what the peer has, and to each other.
        for (const uint256& hash : pto.vBlockHashesToAnnounce) {
            const CBlockIndex* pindex = LookupBlockIndex(hash);
            if (pindex == nullptr || ::ChainActive()[pindex->nHeight] != pindex) {
                // We reorganised away from it.
                fRevertToInv = true;
                break;
            }
            if (pBestIndex != nullptr && pindex->pprev != pBestIndex) {
                // The queued blocks do not form a chain.
                fRevertToInv = true;
                break;
            }
            pBestIndex = pindex;
            if (fFoundStartingHeader) {
                vHeaders.push_back(pindex->GetBlockHeader());
            } else if (PeerHasHeader(&state, pindex)) {
                continue;
            } else if (pindex->pprev == nullptr || PeerHasHeader(&state, pindex->pprev)) {
                // The first header the peer lacks, and it connects.
                fFoundStartingHeader = true;
                vHeaders.push_back(pindex->GetBlockHeader());
            } else {
                // Nothing we could send would connect for the peer.
                fRevertToInv = true;
                break;
            }
        }
    }

    if (!fRevertToInv && !vHeaders.empty()) {
        if (vHeaders.size() == 1 && state.fPreferHeaderAndIDs) {
            LogPrint(BCLog::NET, "%s sending header-and-ids %s to peer=%d\n", "SendMessages",
                     vHeaders.front().GetHash().ToString(), pto.GetId());

            // The extension block rides along exactly when the peer wants it.
            const int nSendFlags = (state.fWantsCmpctZODE ? 0 : SERIALIZE_NO_ZODE) |
                                   (state.fWantsCmpctWitness ? 0 : SERIALIZE_TRANSACTION_NO_WITNESS);

            bool fGotBlockFromCache = false;
            {
                LOCK(cs_most_recent_block);
                if (most_recent_block_hash == pBestIndex->GetBlockHash()) {
                    if (state.fWantsCmpctWitness || !fWitnessesPresentInMostRecentCompactBlock) {
                        m_connman.PushMessage(&pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK,
                                                                  *most_recent_compact_block));
                    } else {
                        // Short ids of the ids, for a peer without witnesses.
                        const CBlockHeaderAndShortTxIDs cmpctblock(*most_recent_block, state.fWantsCmpctWitness);
                        m_connman.PushMessage(&pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK, cmpctblock));
                    }
                    fGotBlockFromCache = true;
                }
            }
            if (!fGotBlockFromCache) {
                CBlock block;
                if (ReadBlockForServing(block, pBestIndex, consensusParams)) {
                    const CBlockHeaderAndShortTxIDs cmpctblock(block, state.fWantsCmpctWitness);
                    m_connman.PushMessage(&pto, msgMaker.Make(nSendFlags, NetMsgType::CMPCTBLOCK, cmpctblock));
                } else {
                    // A damaged block store: the peer learns of the block by
                    // "inv" and may fetch it elsewhere.
                    LogPrintf("Cannot load block %s from disk to announce it to peer=%d; announcing by inv\n",
                              pBestIndex->GetBlockHash().ToString(), pto.GetId());
                    fRevertToInv = true;
                }
            }
            if (!fRevertToInv) state.pindexBestHeaderSent = pBestIndex;
        } else if (state.fPreferHeaders) {
            if (vHeaders.size() > 1) {
                LogPrint(BCLog::NET, "%s: %u headers, range (%s, %s), to peer=%d\n", "SendMessages", vHeaders.size(),
                         vHeaders.front().GetHash().ToString(), vHeaders.back().GetHash().ToString(), pto.GetId());
            } else {
                LogPrint(BCLog::NET, "%s: sending header %s to peer=%d\n", "SendMessages",
                         vHeaders.front().GetHash().ToString(), pto.GetId());
            }
            m_connman.PushMessage(&pto, msgMaker.Make(NetMsgType::HEADERS, vHeaders));
            state.pindexBestHeaderSent = pBestIndex;
        } else {
            fRevertToInv = true;
        }
    }

    if (fRevertToInv && !pto.vBlockHashesToAnnounce.empty()) {
        // Only the newest block: the peer asks for the rest with
        // "getheaders" once it sees it.
        const uint256& hashToAnnounce = pto.vBlockHashesToAnnounce.back();
        const CBlockIndex* pindex = LookupBlockIndex(hashToAnnounce);
        if (pindex != nullptr) {
            if (::ChainActive()[pindex->nHeight] != pindex) {
                LogPrint(BCLog::NET, "Announcing block %s not on main chain (tip=%s)\n", hashToAnnounce.ToString(),
                         ::ChainActive().Tip()->GetBlockHash().ToString());
            }
            if (!PeerHasHeader(&state, pindex)) {
                pto.vInventoryBlockToSend.push_back(hashToAnnounce);
                LogPrint(BCLog::NET, "%s: sending inv peer=%d hash=%s\n", "SendMessages", pto.GetId(),
                         hashToAnnounce.ToString());
            }
        }
    }
    pto.vBlockHashesToAnnounce.clear();
}

void PeerManager::SendInventory(CNode& pto, CNodeState& state, std::chrono::microseconds current_time)
{
    AssertLockHeld(cs_main);
    const CNetMsgMaker msgMaker(pto.GetCommonVersion());

    LOCK(pto.cs_inventory);
    std::vector<CInv> vInv;
    vInv.reserve(std::max<size_t>(pto.vInventoryBlockToSend.size(), INVENTORY_BROADCAST_MAX));

    for (const uint256& hash : pto.vInventoryBlockToSend) {
        vInv.push_back(CInv(MSG_BLOCK, hash));
        if (vInv.size() == MAX_INV_SZ) {
            m_connman.PushMessage(&pto, msgMaker.Make(NetMsgType::INV, vInv));
            vInv.clear();
        }
    }
    pto.vInventoryBlockToSend.clear();

    if (pto.m_tx_relay != nullptr) {
        LOCK(pto.m_tx_relay->cs_tx_inventory);
        // Announcements leave in batches at random times, so that a spy
        // connected to many nodes cannot tell where a transaction started;
        // inbound peers share one schedule, so that opening many connections
        // to us gains nothing.
        bool fSendTrickle = pto.HasPermission(PF_NOBAN);
        if (pto.m_tx_relay->nNextInvSend < current_time) {
            fSendTrickle = true;
            if (pto.IsInboundConn()) {
                pto.m_tx_relay->nNextInvSend = std::chrono::microseconds{
                    m_connman.PoissonNextSendInbound(current_time.count(), INVENTORY_BROADCAST_INTERVAL.count())};
            } else {
                pto.m_tx_relay->nNextInvSend = PoissonNextSend(current_time, OUTBOUND_INVENTORY_BROADCAST_INTERVAL);
            }
        }

        if (fSendTrickle) {
            LOCK(pto.m_tx_relay->cs_filter);
            // The peer asked for no transactions.
            if (!pto.m_tx_relay->fRelayTxes) pto.m_tx_relay->setInventoryTxToSend.clear();
        }

        // The answer to a "mempool" request: the whole pool, by the peer's
        // filters.
        if (fSendTrickle && pto.m_tx_relay->fSendMempool) {
            const auto vtxinfo = m_mempool.infoAll();
            pto.m_tx_relay->fSendMempool = false;
            const CFeeRate filterrate{WITH_LOCK(pto.m_tx_relay->cs_feeFilter, return pto.m_tx_relay->minFeeFilter)};

            LOCK(pto.m_tx_relay->cs_filter);

            for (const auto& txinfo : vtxinfo) {
                const uint256& hash = state.m_wtxid_relay ? txinfo.tx->GetWitnessHash() : txinfo.tx->GetHash();
                const CInv inv(state.m_wtxid_relay ? MSG_WTX : MSG_TX, hash);
                pto.m_tx_relay->setInventoryTxToSend.erase(hash);
                if (txinfo.fee < filterrate.GetTotalFee(txinfo.vsize, txinfo.zode_weight)) continue;
                if (pto.m_tx_relay->pfilter && !pto.m_tx_relay->pfilter->IsRelevantAndUpdate(*txinfo.tx)) continue;
                pto.m_tx_relay->filterInventoryKnown.insert(hash);
                vInv.push_back(inv);
                if (vInv.size() == MAX_INV_SZ) {
                    m_connman.PushMessage(&pto, msgMaker.Make(NetMsgType::INV, vInv));
                    vInv.clear();
                }
            }
            pto.m_tx_relay->m_last_mempool_req = GetTime<std::chrono::seconds>();
        }

        if (fSendTrickle) {
            std::vector<std::set<uint256>::iterator> vInvTx;
            vInvTx.reserve(pto.m_tx_relay->setInventoryTxToSend.size());
            for (auto it = pto.m_tx_relay->setInventoryTxToSend.begin();
                 it != pto.m_tx_relay->setInventoryTxToSend.end(); it++) {
                vInvTx.push_back(it);
            }
            const CFeeRate filterrate{WITH_LOCK(pto.m_tx_relay->cs_feeFilter, return pto.m_tx_relay->minFeeFilter)};
            // Parents before children, then by fee rate: the order a block
            // would take them in. A heap sorts only as much as is sent.
            CompareInvMempoolOrder compareInvMempoolOrder(&m_mempool, state.m_wtxid_relay);
            std::make_heap(vInvTx.begin(), vInvTx.end(), compareInvMempoolOrder);
            unsigned int nRelayedTransactions = 0;
            LOCK(pto.m_tx_relay->cs_filter);
            while (!vInvTx.empty() && nRelayedTransactions < INVENTORY_BROADCAST_MAX) {
                std::pop_heap(vInvTx.begin(), vInvTx.end(), compareInvMempoolOrder);
                const std::set<uint256>::iterator it = vInvTx.back();
                vInvTx.pop_back();
                const uint256 hash = *it;
                const CInv inv(state.m_wtxid_relay ? MSG_WTX : MSG_TX, hash);
                pto.m_tx_relay->setInventoryTxToSend.erase(it);
                if (pto.m_tx_relay->filterInventoryKnown.contains(hash)) continue;
                // Gone from the pool meanwhile.
                auto txinfo = m_mempool.info(ToGenTxid(inv));
                if (!txinfo.tx) continue;
                const uint256 txid = txinfo.tx->GetHash();
                const uint256 wtxid = txinfo.tx->GetWitnessHash();
                if (txinfo.fee < filterrate.GetTotalFee(txinfo.vsize, txinfo.zode_weight)) continue;
                if (pto.m_tx_relay->pfilter && !pto.m_tx_relay->pfilter->IsRelevantAndUpdate(*txinfo.tx)) continue;

                // Announced: the peer may ask for it now.
                state.m_recently_announced_invs.insert(hash);
                vInv.push_back(inv);
                nRelayedTransactions++;
                {
                    // Keep it to serve "getdata" even after it leaves the pool.
                    while (!vRelayExpiration.empty() && vRelayExpiration.front().first < current_time.count()) {
                        mapRelay.erase(vRelayExpiration.front().second);
                        vRelayExpiration.pop_front();
                    }

                    const auto ret = mapRelay.emplace(txid, std::move(txinfo.tx));
                    if (ret.second) {
                        vRelayExpiration.emplace_back((current_time + RELAY_TX_CACHE_TIME).count(), ret.first);
                    }
                    // Under its witness id too, for witness-id peers.
                    const auto ret2 = mapRelay.emplace(wtxid, ret.first->second);
                    if (ret2.second) {
                        vRelayExpiration.emplace_back((current_time + RELAY_TX_CACHE_TIME).count(), ret2.first);
                    }
                }
                if (vInv.size() == MAX_INV_SZ) {
                    m_connman.PushMessage(&pto, msgMaker.Make(NetMsgType::INV, vInv));
                    vInv.clear();
                }
                pto.m_tx_relay->filterInventoryKnown.insert(hash);
                if (hash != txid) {
                    // Serving its children checks the known filter by id.
                    pto.m_tx_relay->filterInventoryKnown.insert(txid);
                }
            }
        }
    }
    if (!vInv.empty()) m_connman.PushMessage(&pto, msgMaker.Make(NetMsgType::INV, vInv));
}

void PeerManager::MaybeSendFeefilter(CNode& pto, std::chrono::microseconds current_time)
{
    AssertLockHeld(cs_main);

    if (pto.m_tx_relay == nullptr) return;
    if (pto.GetCommonVersion() < FEEFILTER_VERSION) return;
    if (!gArgs.GetBoolArg("-feefilter", DEFAULT_SEND_FEEFILTER)) return;
    // A peer allowed to force relay sends us whatever it likes anyway.
    if (pto.HasPermission(PF_FORCERELAY)) return;

    CAmount currentFilter =
        m_mempool.GetMinFee(gArgs.GetArg("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000).GetFeePerK();
    // Rounded, so that the filter does not reveal our exact pool minimum.
    static FeeFilterRounder g_filter_rounder{CFeeRate{DEFAULT_MIN_RELAY_TX_FEE}};

    if (::ChainstateActive().IsInitialBlockDownload()) {
        // We act on no announcement while catching up: ask for none.
        currentFilter = MAX_MONEY;
    } else {
        static const CAmount MAX_FILTER{g_filter_rounder.round(MAX_MONEY)};
        if (pto.m_tx_relay->lastSentFeeFilter == MAX_FILTER) {
            // Just left the initial download: the real filter at once.
            pto.m_tx_relay->nextSendTimeFeeFilter = current_time.count() - 1;
        }
    }
    if (current_time.count() > pto.m_tx_relay->nextSendTimeFeeFilter) {
        CAmount filterToSend = g_filter_rounder.round(currentFilter);
        // Nothing below our relay floor would be accepted anyway.
        filterToSend = std::max(filterToSend, ::minRelayTxFee.GetFeePerK());
        if (filterToSend != pto.m_tx_relay->lastSentFeeFilter) {
            m_connman.PushMessage(&pto, CNetMsgMaker(pto.GetCommonVersion()).Make(NetMsgType::FEEFILTER, filterToSend));
            pto.m_tx_relay->lastSentFeeFilter = filterToSend;
        }
        pto.m_tx_relay->nextSendTimeFeeFilter = PoissonNextSend(current_time, AVG_FEEFILTER_BROADCAST_INTERVAL).count();
    } else if (current_time + MAX_FEEFILTER_CHANGE_DELAY < std::chrono::microseconds{pto.m_tx_relay->nextSendTimeFeeFilter} &&
               (currentFilter < 3 * pto.m_tx_relay->lastSentFeeFilter / 4 ||
                currentFilter > 4 * pto.m_tx_relay->lastSentFeeFilter / 3)) {
        // A large change waits at most MAX_FEEFILTER_CHANGE_DELAY.
        pto.m_tx_relay->nextSendTimeFeeFilter =
            current_time.count() + GetRandInt(MAX_FEEFILTER_CHANGE_DELAY.count()) * int64_t{1000000};
    }
}

bool PeerManager::SendMessages(CNode* pto)
{
    const Consensus::Params& consensusParams = m_chainparams.GetConsensus();

    // A peer flagged for misbehaviour goes first, before anything is sent.
    if (MaybeDiscourageAndDisconnect(*pto)) return true;

    // Nothing before the handshake, nothing to a peer on its way out.
    if (!pto->fSuccessfullyConnected || pto->fDisconnect) return true;

    const CNetMsgMaker msgMaker(pto->GetCommonVersion());

    MaybeSendPing(*pto);

    {
        LOCK(cs_main);

        CNodeState* state_ptr = State(pto->GetId());
        if (state_ptr == nullptr) return true;
        CNodeState& state = *state_ptr;

        auto current_time = GetTime<std::chrono::microseconds>();

        MaybeSendAddr(*pto, current_time);

        // Start header synchronisation: with one peer while we are far
        // behind, with every peer once our best header is recent, and with
        // every peer that may serve blocks while a block is overdue and no
        // other peer is known to have it.
        if (pindexBestHeader == nullptr) pindexBestHeader = ::ChainActive().Tip();
        const bool fFetch = state.fPreferredDownload ||
                            (nPreferredDownload == 0 && !pto->fClient && !pto->IsAddrFetchConn());
        if (!state.fSyncStarted && !pto->fClient && !fImporting && !fReindex) {
            if ((nSyncStarted == 0 && fFetch) || pindexBestHeader->GetBlockTime() > GetAdjustedTime() - 24 * 60 * 60 ||
                (!pto->m_limited_node && OverdueWithoutOtherSource(consensusParams))) {
                state.fSyncStarted = true;
                state.nHeadersSyncTimeout =
                    current_time.count() + HEADERS_DOWNLOAD_TIMEOUT_BASE +
                    HEADERS_DOWNLOAD_TIMEOUT_PER_HEADER * (GetAdjustedTime() - pindexBestHeader->GetBlockTime()) /
                        (consensusParams.nPowTargetSpacing);
                nSyncStarted++;
                // From the parent, so that the answer is never empty even
                // when the peer has our best header.
                const CBlockIndex* pindexStart = pindexBestHeader;
                if (pindexStart->pprev) pindexStart = pindexStart->pprev;
                LogPrint(BCLog::NET, "initial getheaders (%d) to peer=%d (startheight:%d)\n", pindexStart->nHeight,
                         pto->GetId(), pto->nStartingHeight);
                m_connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETHEADERS,
                                                         ::ChainActive().GetLocator(pindexStart), uint256()));
            }
        }

        SendBlockAnnouncements(*pto, state);
        SendInventory(*pto, state, current_time);

        current_time = GetTime<std::chrono::microseconds>();

        // A peer holding up the download window for too long.
        if (state.nStallingSince && state.nStallingSince < current_time.count() -
                                                                std::chrono::microseconds{BLOCK_STALLING_TIMEOUT}.count()) {
            LogPrintf("Peer=%d is stalling block download, disconnecting\n", pto->GetId());
            pto->fDisconnect = true;
            return true;
        }
        // A block download that takes too long: one block interval, plus
        // half an interval per other peer we download from at the same time,
        // plus what the peer's block bytes in transit buy while they keep
        // coming at the download's floor (BlockDelivery).
        if (state.vBlocksInFlight.size() > 0) {
            const QueuedBlock& queuedBlock = state.vBlocksInFlight.front();
            if (current_time.count() > state.nDownloadingSince + PlainDownloadTimeout(state, consensusParams) +
                                           state.m_delivery.Bought(current_time)) {
                LogPrintf("Timeout downloading block %s from peer=%d, disconnecting\n", queuedBlock.hash.ToString(),
                          pto->GetId());
                pto->fDisconnect = true;
                return true;
            }
        }
        // Header synchronisation that does not finish in time.
        if (state.fSyncStarted && state.nHeadersSyncTimeout < std::numeric_limits<int64_t>::max()) {
            if (pindexBestHeader->GetBlockTime() <= GetAdjustedTime() - 24 * 60 * 60) {
                // Only the single sync peer is dropped, and only when
                // another preferred peer can take over.
                if (current_time.count() > state.nHeadersSyncTimeout && nSyncStarted == 1 &&
                    (nPreferredDownload - state.fPreferredDownload >= 1)) {
                    if (!pto->HasPermission(PF_NOBAN)) {
                        LogPrintf("Timeout downloading headers from peer=%d, disconnecting\n", pto->GetId());
                        pto->fDisconnect = true;
                        return true;
                    } else {
                        LogPrintf("Timeout downloading headers from noban peer=%d, not disconnecting\n",
                                  pto->GetId());
                        // Another peer may start, and this one again later.
                        state.fSyncStarted = false;
                        nSyncStarted--;
                        state.nHeadersSyncTimeout = 0;
                    }
                }
            } else {
                // Caught up once: never time out later.
                state.nHeadersSyncTimeout = std::numeric_limits<int64_t>::max();
            }
        }

        ConsiderEviction(*pto, GetTime());

        // Whether another peer has the block this one is sending: when
        // memory must be freed, a slow sender of it may be let go.
        UpdateOfferedElsewhere(pto->GetId(), state, current_time, consensusParams);

        // Block requests.
        std::vector<CInv> vGetData;
        state.m_block_source =
            !pto->fClient && ((fFetch && !pto->m_limited_node) || !::ChainstateActive().IsInitialBlockDownload());
        // Any peer that serves blocks may be asked for a block overdue from
        // another (an inbound one in the initial download included); a
        // limited peer only where the scheduler asks it too.
        state.m_serves_overdue = !pto->fClient && (!pto->m_limited_node || state.m_block_source);
        // (Also when the clock went back: a mocked clock may.)
        const int64_t overdue_interval = std::chrono::microseconds{OVERDUE_CHECK_INTERVAL}.count();
        if (current_time.count() >= g_next_overdue_check ||
            g_next_overdue_check - current_time.count() > overdue_interval) {
            g_next_overdue_check = current_time.count() + overdue_interval;
            CheckOverdueBlocks(current_time.count(), consensusParams);
        }
        if (state.m_block_source && state.nBlocksInFlight < MAX_BLOCKS_IN_TRANSIT_PER_PEER) {
            std::vector<const CBlockIndex*> vToDownload;
            NodeId staller = -1;
            FindNextBlocksToDownload(pto->GetId(), MAX_BLOCKS_IN_TRANSIT_PER_PEER - state.nBlocksInFlight, vToDownload,
                                     staller, consensusParams);
            for (const CBlockIndex* pindex : vToDownload) {
                const uint32_t nFetchFlags = GetFetchFlags(*pto);
                vGetData.push_back(CInv(MSG_BLOCK | nFetchFlags, pindex->GetBlockHash()));
                MarkBlockAsInFlight(m_mempool, pto->GetId(), pindex->GetBlockHash(), pindex);
                LogPrint(BCLog::NET, "Requesting block %s (%d) peer=%d\n", pindex->GetBlockHash().ToString(),
                         pindex->nHeight, pto->GetId());
            }
            if (state.nBlocksInFlight == 0 && staller != -1) {
                CNodeState* staller_state = State(staller);
                if (staller_state != nullptr && staller_state->nStallingSince == 0) {
                    staller_state->nStallingSince = current_time.count();
                    LogPrint(BCLog::NET, "Stall started peer=%d\n", staller);
                }
            }
        }
        // Where is the peer's chain now? What it told us is on a branch we
        // reject.
        using HeadersAgain = CNodeState::HeadersAgain;
        const bool stop_rejected =
            state.m_headers_again_stop != nullptr && (state.m_headers_again_stop->nStatus & BLOCK_FAILED_MASK);
        const bool due = current_time.count() >= state.m_headers_again_time;
        if (state.m_headers_again == HeadersAgain::NOW ||
            (state.m_headers_again == HeadersAgain::LATER &&
             (due || (state.m_headers_again_stop != nullptr && !stop_rejected))) ||
            (state.m_headers_again == HeadersAgain::ASKED && due)) {
            // The answer ends at the block we reject, should the peer still
            // be on its branch; a block valid again ends nothing.
            const uint256 stop = stop_rejected ? state.m_headers_again_stop->GetBlockHash() : uint256();
            LogPrint(BCLog::NET, "getheaders (%d) to %s to peer=%d: it told us of a branch we reject\n",
                     ::ChainActive().Height(), stop.IsNull() ? "end" : stop.ToString(), pto->GetId());
            m_connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETHEADERS, ::ChainActive().GetLocator(), stop));
            // A question left unanswered is asked again, later each time.
            if (state.m_headers_again == HeadersAgain::ASKED) {
                state.m_headers_again_wait = NextHeadersAgainWait(state, consensusParams);
            }
            state.m_headers_again = HeadersAgain::ASKED;
            state.m_headers_again_time =
                current_time.count() + (state.m_headers_again_wait > 0 ? state.m_headers_again_wait
                                                                       : HeadersAgainFirstWait(consensusParams));
        }

        // Blocks overdue from others that the rule asks of this peer too:
        // the first complete, checked copy ends every request.
        for (const auto& [pindex, first] : FindBlocksToAskAgain(pto->GetId())) {
            vGetData.push_back(CInv(MSG_BLOCK | GetFetchFlags(*pto), pindex->GetBlockHash()));
            MarkBlockAsAskedToo(pto->GetId(), pindex);
            LogPrint(BCLog::NET, "Requesting block %s (%d) peer=%d too, overdue from peer=%d\n",
                     pindex->GetBlockHash().ToString(), pindex->nHeight, pto->GetId(), first);
        }

        // Transaction requests.
        std::vector<std::pair<NodeId, GenTxid>> expired;
        const auto requestable = m_txrequest.GetRequestable(pto->GetId(), current_time, &expired);
        for (const auto& entry : expired) {
            LogPrint(BCLog::NET, "timeout of inflight %s %s from peer=%d\n", entry.second.IsWtxid() ? "wtx" : "tx",
                     entry.second.GetHash().ToString(), entry.first);
        }
        for (const GenTxid& gtxid : requestable) {
            if (!AlreadyHaveTx(gtxid, m_mempool)) {
                LogPrint(BCLog::NET, "Requesting %s %s peer=%d\n", gtxid.IsWtxid() ? "wtx" : "tx",
                         gtxid.GetHash().ToString(), pto->GetId());
                // By id, the fetch flags ask a witness peer for the witness
                // and an extension-block peer for that part too.
                vGetData.emplace_back(gtxid.IsWtxid() ? MSG_WTX : (MSG_TX | GetFetchFlags(*pto)), gtxid.GetHash());
                if (vGetData.size() >= MAX_GETDATA_SZ) {
                    m_connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETDATA, vGetData));
                    vGetData.clear();
                }
                m_txrequest.RequestedTx(pto->GetId(), gtxid.GetHash(), current_time + GETDATA_TX_INTERVAL);
            } else {
                // Had meanwhile: no other peer need be asked either.
                m_txrequest.ForgetTxHash(gtxid.GetHash());
            }
        }

        if (!vGetData.empty()) m_connman.PushMessage(pto, msgMaker.Make(NetMsgType::GETDATA, vGetData));

        MaybeSendFeefilter(*pto, current_time);
    }
    return true;
}
