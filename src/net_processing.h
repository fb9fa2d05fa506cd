// The peer manager: the node's side of the peer protocol.
//
// The connection manager hands PeerManager every new connection, every
// received message and, on each pass of its message-handler thread, a send
// step per peer (NetEventsInterface); validation tells it of checked blocks,
// new tips and connected blocks (CValidationInterface). In between it keeps,
// per peer, what the peer has told us and what we asked of it, and it:
//   - completes the version handshake and the feature negotiation
//     (transaction ids or witness ids, address format, header and compact
//     block announcements, the extension block, fee filters);
//   - synchronises headers and downloads blocks in a moving window, with
//     compact blocks that carry the extension block; a block held up by a
//     slower peer is asked of an idle faster one too;
//   - announces new blocks as headers, compact blocks or inventory, and
//     transactions as inventory trickled by fee and ancestry;
//   - requests announced transactions through the request tracker, hands
//     them to the memory pool and keeps orphans until their parents arrive;
//   - serves blocks, transactions, compact blocks, merkle blocks and compact
//     block filters;
//   - relays addresses, pings, and punishes, disconnects or evicts peers
//     that misbehave, stall or fall behind.
// Extension-block data travels only inside "block", "cmpctblock" and "tx",
// and only to and from peers that offer NODE_WITNESS and NODE_ZODE.
//
// Thread safety: the message-handler thread runs ProcessMessages and
// SendMessages; validation events arrive on the scheduler thread
// (BlockChecked and NewPoWValidBlock on the validating thread, inside
// cs_main); RPC threads read statistics. cs_main guards the per-peer chain
// state and the process-wide tables. Lock order: cs_main, then g_cs_orphans,
// then the memory pool's lock or the recently-confirmed filter's lock;
// cs_main before the connection manager's node-list lock and before a
// peer's own locks. The peer-map lock is never held while another is taken.
#ifndef QRV_NET_PROCESSING_H_
#define QRV_NET_PROCESSING_H_

#include <consensus/params.h>
#include <net.h>
#include <sync.h>
#include <txorphanage.h>
#include <txrequest.h>
#include <txrecall.h>
#include <validationinterface.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class BanMan;
class BlockPrecheck;
class BlockTransactionsRequest;
class BlockValidationState;
class CBlockHeader;
class CChainParams;
class ChainstateManager;
class CScheduler;
class CInv;
class CTxMemPool;
class TxValidationState;
struct CNodeState;
struct Peer;

extern RecursiveMutex cs_main;

/** Default of "-maxorphantx": orphans kept at most. */
static const unsigned int DEFAULT_MAX_ORPHAN_TRANSACTIONS = 100;
/** Default of "-blockreconstructionextratxn": size of the ring of extra
 *  transactions offered to compact-block reconstruction. */
static const unsigned int DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN = 100;
/** Default of "-peerbloomfilters": serve bloom-filtered data (NODE_BLOOM). */
static const bool DEFAULT_PEERBLOOMFILTERS = false;
/** Default of "-peerblockfilters": serve compact block filters. */
static const bool DEFAULT_PEERBLOCKFILTERS = false;
/** Misbehaviour score at which a peer is disconnected and discouraged. */
static const int DISCOURAGEMENT_THRESHOLD = 100;

/** What peer processing knows of one peer, for "getpeerinfo" and the peer
 *  view. */
struct CNodeStateStats {
    int m_misbehavior_score = 0;
    /** Height of the best block the peer is known to have; -1 when none. */
    int nSyncHeight = -1;
    /** Height of the last block in common with the peer; -1 when none. */
    int nCommonHeight = -1;
    /** Heights of the blocks in flight from the peer, in request order. */
    std::vector<int> vHeightInFlight;
    uint64_t m_addr_processed = 0;
    uint64_t m_addr_rate_limited = 0;
};

class PeerManager final : public CValidationInterface, public NetEventsInterface
{
public:
    /** Registers the stale-tip check (every 45 s) and the first
     *  re-announcement of our own unconfirmed transactions (10 to 15 minutes
     *  from now) with `scheduler`, which must stop before this object dies.
     *  Start-up registers the object as a validation listener afterwards. */
    PeerManager(const CChainParams& chainparams, CConnman& connman, BanMan* banman, CScheduler& scheduler,
                ChainstateManager& chainman, CTxMemPool& pool);

    PeerManager(const PeerManager&) = delete;
    PeerManager& operator=(const PeerManager&) = delete;

    // CValidationInterface
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override;
    void BlockConnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexConnected) override;
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;
    /** Runs on the validating thread inside cs_main. */
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override;
    /** Runs on the validating thread inside cs_main. */
    void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& pblock) override;

    // NetEventsInterface
    void InitializeNode(CNode* pnode) override;
    void FinalizeNode(const CNode& node, bool& fUpdateConnectionTime) override;
    /** Answers queued "getdata" items and retries an orphan whose parent
     *  arrived, then handles at most one received message. True when the
     *  peer has more work ready. */
    bool ProcessMessages(CNode* pfrom, std::atomic<bool>& interrupt) override;
    /** The periodic send step of one peer. Always true. */
    bool SendMessages(CNode* pto) override EXCLUSIVE_LOCKS_REQUIRED(pto->cs_sendProcessing);
    /** Connects the blocks stored while more of their peer's blocks were
     *  queued (ProcessBlockFromPeer) once the run has ended: the next
     *  queued message of that peer is not a block, the peer is gone, or the
     *  first of them waited `m_connect_deferral`. */
    void FinishPass() override;

    /** The scheduled task: evicts one extra outbound peer when there are
     *  more than the targets, and asks for one more outbound peer when the
     *  tip looks stale. */
    void CheckForStaleTipAndEvictPeers();

    /** Queues our unconfirmed transactions that no peer has fetched yet for
     *  announcement again, then schedules itself 10 to 15 minutes later. */
    void ReattemptInitialBroadcast(CScheduler& scheduler) const;

    /** Adds `howmuch` (positive) points to the peer's misbehaviour score;
     *  at DISCOURAGEMENT_THRESHOLD the next send step disconnects it. */
    void Misbehaving(NodeId pnode, int howmuch, const std::string& message);

    /** Handles one message of `pfrom`. Throws std::ios_base::failure on a
     *  malformed payload (ProcessMessages catches it). */
    void ProcessMessage(CNode& pfrom, const std::string& msg_type, CDataStream& vRecv,
                        std::chrono::microseconds time_received, const std::atomic<bool>& interruptMsgProc);

    /** The chain-sync check of one outbound peer: a peer behind our tip's
     *  work gets a deadline, then one "getheaders", then is disconnected. */
    void ConsiderEviction(CNode& pto, int64_t time_in_seconds) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Disconnects the outbound peer that announced a new block least
     *  recently when there are more outbound peers than the targets. */
    void EvictExtraOutboundPeers(int64_t time_in_seconds) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Hands the blocks asked for that wait in a peer's queue to `precheck`
     *  (null: none) ahead of their turn. Set before messages are handled;
     *  `precheck` must outlive the handling of messages. */
    void SetBlockPrecheck(BlockPrecheck* precheck) { m_block_precheck = precheck; }

    /** Test hook: how long a stored block may wait for the blocks queued
     *  behind it before it is connected. */
    void TEST_SetConnectDeferral(std::chrono::microseconds deferral) { m_connect_deferral = deferral; }
    /** Test hook: the next stale-tip check may run at once. */
    void TEST_ResetStaleTipCheck() { m_stale_tip_check_time = 0; }
    /** Test hook: the request tracker. REQUIRES: cs_main. */
    TxRequestTracker& TEST_TxRequest() EXCLUSIVE_LOCKS_REQUIRED(cs_main) { return m_txrequest; }

private:
    /** Acts on a misbehaviour flag: disconnects the peer (and discourages
     *  its address unless it is local) and returns true, or warns about an
     *  exempt peer and returns false. */
    bool MaybeDiscourageAndDisconnect(CNode& pnode);

    /** Points for a block that failed validation, by its result; true when
     *  points were given. */
    bool MaybePunishNodeForBlock(NodeId nodeid, const BlockValidationState& state, bool via_compact_block,
                                 const std::string& message = "");

    /** Points for a transaction that failed validation, by its result; true
     *  when points were given. */
    bool MaybePunishNodeForTx(NodeId nodeid, const TxValidationState& state, const std::string& message = "");

    /** Retries the orphans of a peer's work set until one is accepted or
     *  given up; the rest wait for the next call. */
    void ProcessOrphanTx(std::set<uint256>& orphan_work_set) EXCLUSIVE_LOCKS_REQUIRED(cs_main, g_cs_orphans);

    /** A run of headers from one peer (a "headers" message, or the header
     *  of a compact block too far ahead to rebuild). */
    void ProcessHeadersMessage(CNode& pfrom, const std::vector<CBlockHeader>& headers, bool via_compact_block);

    void SendBlockTransactions(CNode& pfrom, const CBlock& block, const BlockTransactionsRequest& req);

    /** Asks a peer other than `failed_peer` that announced the block of
     *  `pindex` for the whole block at once, when one can take the request:
     *  after a compact block from `failed_peer` that did not give the block
     *  its header names, without proof that its sender made it up (a
     *  transaction of ours may have taken a slot or given a witness).
     *  `failed_peer`'s request, if it held one, is given up. Returns whether
     *  a peer was asked. */
    bool FetchFromAnotherAnnouncer(const CBlockIndex* pindex, NodeId failed_peer) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    /** Hands one transaction announcement to the request tracker with its
     *  delay. With `again`, the peer's copy was taken and lost: it is asked
     *  again even when it answered for the hash before. */
    void AddTxAnnouncement(const CNode& node, const GenTxid& gtxid, std::chrono::microseconds current_time,
                           bool again = false) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Asks the peers that announced the evicted orphans for them again:
     *  the pool had no room to keep them, but they are wanted once their
     *  parents come, and no peer announces a transaction to us twice. */
    void AskAgainForEvicted(const std::vector<EvictedOrphan>& evicted) EXCLUSIVE_LOCKS_REQUIRED(::cs_main);

    /** Answers a slice of the peer's queued "getdata" items: transactions
     *  while the peer reads, then at most one block.
     *  REQUIRES: the peer's m_getdata_requests_mutex (stated on the
     *  definition, where Peer is complete). */
    void ProcessGetData(CNode& pfrom, Peer& peer, const std::atomic<bool>& interruptMsgProc)
        LOCKS_EXCLUDED(::cs_main);
    void ProcessGetBlockData(CNode& pfrom, const CInv& inv);
    /** The transaction to serve for a request, or null. */
    CTransactionRef FindTxForGetData(const CNode& peer, const GenTxid& gtxid, std::chrono::seconds mempool_req,
                                     std::chrono::seconds now);

    // Message handlers.
    void ProcessVersion(CNode& pfrom, CDataStream& vRecv, Peer& peer);
    void ProcessVerack(CNode& pfrom);
    void ProcessSendCmpct(CNode& pfrom, CDataStream& vRecv);
    void ProcessAddr(CNode& pfrom, Peer& peer, const std::string& msg_type, CDataStream& vRecv,
                     const std::atomic<bool>& interruptMsgProc);
    void ProcessPong(CNode& pfrom, CDataStream& vRecv, std::chrono::microseconds time_received);
    void ProcessInv(CNode& pfrom, CDataStream& vRecv, const std::atomic<bool>& interruptMsgProc);
    void ProcessTx(CNode& pfrom, Peer& peer, CDataStream& vRecv);
    void ProcessGetHeaders(CNode& pfrom, CDataStream& vRecv);
    void ProcessGetBlocks(CNode& pfrom, CDataStream& vRecv);
    void ProcessBlock(CNode& pfrom, CDataStream& vRecv);
    /** Hands a block from `pfrom`, received whole or rebuilt from its
     *  compact block, to validation, which processes it even unrequested
     *  with `force_processing`. `pfrom` answers for the block unless an
     *  earlier sender of it does. */
    void ProcessBlockFromPeer(CNode& pfrom, const std::shared_ptr<const CBlock>& pblock, bool force_processing,
                              bool whole_block);
    /** Whether a block `pfrom` was asked for is only stored for now, to be
     *  connected with the blocks of the peer queued behind it; if so, the
     *  connection is owed (FinishPass). */
    bool DeferConnect(CNode& pfrom) LOCKS_EXCLUDED(m_deferred_connect_mutex);
    void ProcessCmpctBlock(CNode& pfrom, CDataStream& vRecv);
    void ProcessBlockTxn(CNode& pfrom, CDataStream& vRecv);
    void ProcessGetBlockTxn(CNode& pfrom, Peer& peer, CDataStream& vRecv);
    void ProcessGetCFilters(CNode& peer, CDataStream& vRecv);
    void ProcessGetCFHeaders(CNode& peer, CDataStream& vRecv);
    void ProcessGetCFCheckPt(CNode& peer, CDataStream& vRecv);

    // Parts of the send step.
    void MaybeSendPing(CNode& node_to);
    void MaybeSendAddr(CNode& pto, std::chrono::microseconds current_time) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void SendBlockAnnouncements(CNode& pto, CNodeState& state) EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void SendInventory(CNode& pto, CNodeState& state, std::chrono::microseconds current_time)
        EXCLUSIVE_LOCKS_REQUIRED(cs_main);
    void MaybeSendFeefilter(CNode& pto, std::chrono::microseconds current_time) EXCLUSIVE_LOCKS_REQUIRED(cs_main);

    const CChainParams& m_chainparams;
    CConnman& m_connman;
    /** Null when discouragement is off (tests). */
    BanMan* const m_banman;
    ChainstateManager& m_chainman;
    CTxMemPool& m_mempool;
    BlockPrecheck* m_block_precheck{nullptr};
    TxRequestTracker m_txrequest GUARDED_BY(::cs_main);
    /** Who announced transactions the chain held when they came: asked
     *  for them should their block leave the chain. */
    TxRecall m_tx_recall GUARDED_BY(::cs_main);

    /** Next time the stale-tip check may run, seconds. */
    int64_t m_stale_tip_check_time = 0;

    /** Blocks stored but not yet connected because more of one peer's
     *  blocks were queued behind them: since when (steady clock), and the
     *  peer whose queue is awaited. */
    Mutex m_deferred_connect_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_connect_owed_since GUARDED_BY(m_deferred_connect_mutex);
    NodeId m_connect_owed_peer GUARDED_BY(m_deferred_connect_mutex){-1};
    /** How long the first such block may wait, at most. */
    std::atomic<std::chrono::microseconds> m_connect_deferral;
};

/** Fills `stats` for the peer; false when peer processing does not know it
 *  (the heights may be filled even then). */
bool GetNodeStateStats(NodeId nodeid, CNodeStateStats& stats);

/** Queues a transaction accepted into the memory pool for announcement to
 *  every fully connected peer, by witness id or id as each peer relays. */
void RelayTransaction(const uint256& txid, const uint256& wtxid, const CConnman& connman)
    EXCLUSIVE_LOCKS_REQUIRED(cs_main);

#endif  // QRV_NET_PROCESSING_H_
