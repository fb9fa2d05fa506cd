// The connection manager and its peers.
//
// CConnman owns every peer connection of the node: the listening sockets,
// the live peers (CNode) and those waiting to be freed, the address manager,
// the slots that bound outbound and added-node connections, the byte
// counters and the upload target. Five threads do its work:
//
//   "net"      moves bytes between sockets and peers, accepts inbound peers,
//              frees disconnected ones and applies the inactivity timeouts;
//   "msghand"  hands complete messages to peer processing (NetEventsInterface)
//              and lets it queue replies;
//   "opencon"  keeps the outbound targets (anchors, full-relay, block-relay-
//              only, feelers) or connects to the "-connect" list;
//   "addcon"   keeps the "-addnode" destinations connected;
//   "dnsseed"  asks the DNS seeds for addresses when few are known.
//
// Every message on the wire is framed by a 24-byte header; the version-1
// transport cuts a peer's byte stream into checked messages
// (V1TransportDeserializer) and frames outgoing ones (V1TransportSerializer).
//
// Also here: the process-wide table of the node's own addresses with their
// scores, the reachable networks, and the listening sockets.
//
// Thread safety and lock order: cs_main -> g_cs_orphans -> cs_vNodes -> a
// peer's cs_vSend -> the peer's cs_hSocket. cs_vProcessMsg and cs_vRecv are
// taken alone. Leaf locks, never held while calling out: the address
// manager's cs, BanMan's lock, cs_mapLocalHost, mutexMsgProc,
// cs_totalBytesRecv, cs_totalBytesSent, m_addr_fetches_mutex and
// cs_vAddedNodes (the last two never together with cs_vNodes); the receive
// budget's lock, taken inside a peer's cs_vRecv, calls out only to the
// messages it holds, which report their state, or free their buffers and log
// when evicted. A CNode is
// shared by raw pointer and kept alive by its reference count; setting
// fDisconnect is the only way to close a peer, and the "net" thread does the
// closing and freeing.
#ifndef QRV_NET_H_
#define QRV_NET_H_

#include <addrman.h>
#include <amount.h>
#include <blockdelivery.h>
#include <bloom.h>
#include <compat/socket.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <net_permissions.h>
#include <netaddress.h>
#include <protocol.h>
#include <random.h>
#include <streams.h>
#include <sync.h>
#include <threadinterrupt.h>
#include <uint256.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class BanMan;
class CChainParams;
class CClientUIInterface;
class CNode;
class CScheduler;
struct bilingual_str;

/** A peer's id: handed out in increasing order, never reused in a process. */
using NodeId = int64_t;

/** Seconds without a send, a receive or a ping answer after which a peer is
 *  dropped (20 minutes). */
static const int TIMEOUT_INTERVAL = 20 * 60;
/** Mean spacing of feeler connections, seconds. */
static const int FEELER_INTERVAL = 2 * 60;
/** Addresses queued for relay to one peer, at most. */
static const unsigned int MAX_ADDR_TO_SEND = 1000;
/** The largest payload accepted from a peer, bytes. */
static const unsigned int MAX_PROTOCOL_MESSAGE_LENGTH = 4 * 1000 * 1000;
/** The largest user agent accepted from a peer, bytes. */
static const unsigned int MAX_SUBVERSION_LENGTH = 256;
/** Automatic full-relay outbound connections wanted. */
static const int MAX_OUTBOUND_FULL_RELAY_CONNECTIONS = 8;
/** Connections to added nodes, at most. */
static const int MAX_ADDNODE_CONNECTIONS = 8;
/** Automatic block-relay-only outbound connections wanted. */
static const int MAX_BLOCK_RELAY_ONLY_CONNECTIONS = 2;
/** Feeler connections, at most. */
static const int MAX_FEELER_CONNECTIONS = 1;
/** Block-relay-only peers written to "anchors.dat" at stop, at most. */
static const int MAX_BLOCK_RELAY_ONLY_ANCHORS = 2;
/** Default of "-listen". */
static const bool DEFAULT_LISTEN = true;
/** Default of "-maxconnections". */
static const unsigned int DEFAULT_MAX_PEER_CONNECTIONS = 125;
/** Default of "-maxuploadtarget" (0: no target). */
static const uint64_t DEFAULT_MAX_UPLOAD_TARGET = 0;
/** Length of one upload-target cycle, seconds. */
static const uint64_t MAX_UPLOAD_TIMEFRAME = 60 * 60 * 24;
/** Default of "-blocksonly". */
static const bool DEFAULT_BLOCKSONLY = false;
/** Default of "-peertimeout", seconds. */
static const int64_t DEFAULT_PEER_CONNECT_TIMEOUT = 60;
/** Defaults of "-whitelistrelay" and "-whitelistforcerelay": the relay
 *  permissions of whitelisted inbound peers that name none. */
static const bool DEFAULT_WHITELISTRELAY = true;
static const bool DEFAULT_WHITELISTFORCERELAY = false;
/** Default of "-forcednsseed". */
static const bool DEFAULT_FORCEDNSSEED = false;
/** Defaults of "-maxreceivebuffer" and "-maxsendbuffer", in units of 1000 bytes.
 *
 * Both count what a peer's queues hold in memory (CNetMessage::m_memory_usage,
 * CNode::nSendSize), whatever the size of the messages on the wire. What one
 * peer can make the node hold is then bounded: its received messages waiting
 * to be processed, up to "-maxreceivebuffer" (reading pauses beyond it), plus
 * the messages of the read that passed it (64 KiB of them, at most 400 KB)
 * and the first RECV_BUFFER_FREE_BYTES of its last message; its unfinished
 * message's first RECV_BUFFER_FREE_BYTES; and what waits to be sent to it, up
 * to "-maxsendbuffer" (its messages are not processed beyond it) plus one
 * message. Beyond their free bytes, the unfinished and the waiting large
 * messages of all peers share the receive budget (g_recv_buffer_budget). */
static const size_t DEFAULT_MAXRECEIVEBUFFER = 5 * 1000;
static const size_t DEFAULT_MAXSENDBUFFER = 1 * 1000;

/** The key under which received bytes of unlisted or undecodable messages
 *  are counted: "*other*". */
extern const std::string NET_MESSAGE_COMMAND_OTHER;
/** Bytes per message type, the 24-byte header included. */
using mapMsgCmdSize = std::map<std::string, uint64_t>;

/** The node's user agent, sent in "version" messages; set once at start-up. */
extern std::string strSubVersion;
/** Whether this node wants transactions relayed (false with "-blocksonly");
 *  set once at start-up. */
extern bool g_relay_txes;

/** The 64-bit purpose ids of the connection manager's keyed randomizer. */
static const uint64_t RANDOMIZER_ID_NETGROUP = 0x6c0edd8036ef4036ULL;
static const uint64_t RANDOMIZER_ID_LOCALHOSTNONCE = 0xd93e69e2bbfa5735ULL;
static const uint64_t RANDOMIZER_ID_ADDRCACHE = 0x1cf2e4ddd306dda9ULL;

// ---------------------------------------------------------------------------
// Messages and their transport

/** One message sent to a peer: the payload and its type. */
struct CSerializedNetMsg {
    CSerializedNetMsg() = default;
    CSerializedNetMsg(CSerializedNetMsg&&) = default;
    CSerializedNetMsg& operator=(CSerializedNetMsg&&) = default;
    // Payloads can be large; a copy is always a mistake.
    CSerializedNetMsg(const CSerializedNetMsg& msg) = delete;
    CSerializedNetMsg& operator=(const CSerializedNetMsg&) = delete;

    std::vector<unsigned char> data;
    std::string m_type;
};

/** The memory that the unfinished messages of all peers, and the large
 *  messages that wait to be processed, may hold together.
 *
 * A message's payload buffer grows with the bytes that arrive, never past the
 * size its header announced. The first RECV_BUFFER_FREE_BYTES of each buffer
 * are the peer's own; beyond them a buffer draws from this budget. The draw
 * stays with the message once it is complete (Keep) until it has been
 * processed or dropped, and goes back at once when an unfinished message is
 * dropped or its peer goes. The budget is never exceeded, whoever asked for
 * the messages that hold it.
 *
 * When it is full, unfinished messages nobody asked for give way first, the
 * largest first: a message nobody asked for gets room only while the budget
 * has it, or by taking it from a larger one; when its own would be the
 * largest, its peer goes instead. A message the node asked for (a block, or
 * the transactions of a compact block, in flight from its peer) takes the
 * room it needs from every message nobody asked for, then from the slowest
 * of the messages the node asked for: the one that has waited longest for its
 * last RECV_BUFFER_PROGRESS_BYTES, if it has waited longer than the asking
 * one (a message that has only begun has waited for nothing); otherwise the
 * asking peer goes. A complete message waiting to be processed gives way
 * only when it counts as nobody's asked-for message: it was not asked for,
 * or its peer does not read what the node sends, so that it is not processed
 * (QueuedDraw); its memory then goes with its peer, within a pass of the
 * socket loop. A peer that has not finished the version handshake draws only
 * while the budget's use stays within a small part of it and takes room from
 * no one, so unknown peers cannot take the room that blocks from known peers
 * need.
 *
 * The rate: once an unfinished message that holds a draw has received more
 * than RECV_BUFFER_FREE_BYTES, each further RECV_BUFFER_PROGRESS_BYTES (or all
 * that it lacks) must arrive within RECV_BUFFER_PROGRESS_TIMEOUT. Its clock
 * stands still while the node itself reads nothing from its peer (the peer's
 * received messages wait to be processed, or what is queued to the peer waits
 * to be sent). A message nobody asked for that falls below the rate is
 * evicted. A message the node asked for is evicted for its rate only when
 * memory must be freed and it can be done without: while the budget is under
 * pressure (more than half of it used) and peer processing says the node can
 * have what it carries without it (this one stalls below the block
 * download's floor and another peer has the block; what another peer has in
 * transit is not known to be the block, and announcing a block, or being
 * asked for it, is not delivering it); otherwise a slow peer may finish,
 * within the block download's time limit, and stays the first to give way to
 * a faster message the node asked for. A message that counts as nobody's asked-for message may hold a draw
 * for RECV_BUFFER_DRAW_TIMEOUT from its first draw at most, complete or not.
 *
 * A message that loses its draw is evicted: its buffer is freed at once (with
 * its peer, when it is complete) and its peer's connection ends (a refused
 * draw ends the asking peer's). An unfinished message that the node asked for
 * when it began and no longer asks for (another peer delivered its block
 * first) only loses its buffer: the rest of it is read and dropped, holding
 * nothing, and its peer stays, for it was sending what it was asked for. Its
 * block bytes then count as dropped: they buy no download time.
 *
 * Thread safety: the budget's state is under its lock. Draws and evictions
 * touch other peers' messages, so they all happen on the one thread that
 * reads the peers' sockets, where every unfinished message lives; a holder
 * gives back before it is destroyed, on any thread (a complete message's,
 * on the thread that processes or frees it). */
class RecvBufferBudget
{
public:
    /** Why a message lost its draw. */
    enum class Eviction {
        ROOM,    //!< another message needed the room
        OVERDUE, //!< nobody asked for it and it held memory too long
        SLOW,    //!< it did not keep the rate
    };

    /** One peer's unfinished message as the budget sees it. */
    class Holder
    {
    public:
        /** The node asked the peer for what this message carries. Read
         *  afresh at every decision: what was solicited may stop being so. */
        virtual bool Solicited() const = 0;
        /** The node can have what the message carries without this peer
         *  (peer processing's judgement, TransportFlags::offered_elsewhere). */
        virtual bool OfferedElsewhere() const = 0;
        /** Payload bytes of the message that have arrived. */
        virtual uint64_t Received() const = 0;
        /** The node reads nothing from the peer for now: the rate is not
         *  measured. */
        virtual bool ReadingPaused() const = 0;
        /** The budget took the message's draw back: free the buffer and end
         *  the connection (or, for a message no longer asked for, drop the
         *  rest of it as it arrives). Called under the budget's lock: must
         *  not call back. */
        virtual void Evict(Eviction why) = 0;

    protected:
        Holder() = default;
        ~Holder() = default;
    };

    RecvBufferBudget(uint64_t limit, uint64_t limit_before_handshake)
        : m_limit(limit), m_limit_before_handshake(limit_before_handshake)
    {
    }
    RecvBufferBudget(const RecvBufferBudget&) = delete;
    RecvBufferBudget& operator=(const RecvBufferBudget&) = delete;

    /** Draws `bytes` more for `holder`'s message, evicting others as the
     *  rules above allow; false, drawing nothing more, when refused. */
    [[nodiscard]] bool Draw(Holder& holder, uint64_t bytes, bool handshake_complete) LOCKS_EXCLUDED(m_mutex);
    /** Gives back all that `holder` drew; nothing when it holds nothing. */
    void GiveBack(Holder& holder) LOCKS_EXCLUDED(m_mutex);
    /** `unfinished`'s message is complete: what it drew moves to `complete`,
     *  which stands for the message while it waits to be processed and gives
     *  the draw back when the message goes. A complete message is not held
     *  to the rate; while `complete` says it was not asked for, it gives way
     *  like an unfinished message nobody asked for, and holds its draw
     *  RECV_BUFFER_DRAW_TIMEOUT from its first draw at most. Nothing when
     *  `unfinished` holds nothing. */
    void Keep(Holder& unfinished, Holder& complete) LOCKS_EXCLUDED(m_mutex);
    /** Notes each unfinished message's progress and evicts those the rate
     *  and time rules above end (mockable clock). Called once per pass of
     *  the socket loop. */
    void EvictOverdue() LOCKS_EXCLUDED(m_mutex);
    /** Bytes drawn and not given back, kept draws included. */
    uint64_t Used() const LOCKS_EXCLUDED(m_mutex);

private:
    /** What one unfinished message holds. */
    struct Claim {
        Holder* holder;
        uint64_t drawn;
        /** When the message first drew. */
        std::chrono::microseconds since;
        /** When the message last made progress (its clock's start, a
         *  further RECV_BUFFER_PROGRESS_BYTES, or its first draw), moved
         *  forward by the time the node read nothing from the peer; and its
         *  received bytes then. */
        std::chrono::microseconds progress_time;
        uint64_t progress_received;
        /** When EvictOverdue last looked at the message. */
        std::chrono::microseconds checked;
        /** The message is complete and waits to be processed. */
        bool complete;
    };

    const uint64_t m_limit;
    const uint64_t m_limit_before_handshake;
    mutable Mutex m_mutex;
    uint64_t m_used GUARDED_BY(m_mutex){0};
    /** Every unfinished message that holds a draw: one per peer at most. */
    std::vector<Claim> m_claims GUARDED_BY(m_mutex);

    std::vector<Claim>::iterator Find(const Holder& holder) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void Evict(std::vector<Claim>::iterator claim, Eviction why) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
};

/** What a complete message that waits to be processed holds of the receive
 *  budget: given back when it is destroyed, with the message.
 *
 * It counts as asked for while the message was asked for when it completed
 * and its peer reads what the node sends: a peer that does not read is not
 * processed, and its message would wait without end. Otherwise it gives way
 * like a message nobody asked for, and its draw is held to the time limit;
 * either way its peer's connection ends (`evicted`, the transport's flag),
 * and the message's memory goes with the peer. */
class QueuedDraw final : public RecvBufferBudget::Holder
{
public:
    QueuedDraw(RecvBufferBudget& budget, NodeId node_id, std::string command, uint32_t size, bool solicited,
               const std::atomic_bool* send_paused, std::atomic_bool& evicted)
        : m_budget(budget), m_node_id(node_id), m_command(std::move(command)), m_size(size), m_solicited(solicited),
          m_send_paused(send_paused), m_evicted(evicted)
    {
    }
    ~QueuedDraw() { m_budget.GiveBack(*this); }
    QueuedDraw(const QueuedDraw&) = delete;
    QueuedDraw& operator=(const QueuedDraw&) = delete;

    bool Solicited() const override { return m_solicited && !(m_send_paused != nullptr && m_send_paused->load()); }
    bool OfferedElsewhere() const override { return false; }
    uint64_t Received() const override { return m_size; }
    bool ReadingPaused() const override { return false; }
    void Evict(RecvBufferBudget::Eviction why) override;

private:
    RecvBufferBudget& m_budget;
    const NodeId m_node_id;
    const std::string m_command;
    const uint32_t m_size;
    const bool m_solicited;
    /** The peer's flag: what waits to be sent to it is over its limit; may
     *  be null. */
    const std::atomic_bool* const m_send_paused;
    std::atomic_bool& m_evicted;
};

/** One message received from a peer: its payload with the read position at
 *  the start, when it was completed, its sizes, and what it holds of the
 *  receive budget until it has been processed. */
class CNetMessage
{
public:
    /** What the message holds in memory while it waits to be processed: its
     *  list node and its payload buffer, as the allocator counts them (the
     *  transport reserves exactly the payload). Counted against the peer's
     *  receive limit ("-maxreceivebuffer"), whatever the message's size. */
    size_t m_memory_usage;
    CDataStream m_recv;
    /** When the last byte arrived (mockable clock), microseconds. */
    std::chrono::microseconds m_time{0};
    /** Payload size from the header. */
    uint32_t m_message_size{0};
    /** Payload size plus the 24-byte header. */
    uint32_t m_raw_message_size{0};
    /** The header's command, up to its first NUL byte. */
    std::string m_command;
    /** Payload bytes the transport counted as block bytes (the whole
     *  payload of a message that carries a block, else 0): the handler
     *  judges them when it takes the message (BlockDelivery). */
    uint32_t m_block_payload{0};
    /** The receive budget's draw of the payload beyond the free bytes; null
     *  when it drew nothing. */
    std::unique_ptr<QueuedDraw> m_queued_draw;
    /** A "block" message that the node asked for when it began and still
     *  did when it was complete (the transport's judgement). */
    bool m_asked_block{false};
    /** The early check's ticket of the message (BlockPrecheck), 0 when it
     *  has none. */
    uint64_t m_precheck{0};

    explicit CNetMessage(CDataStream&& recv_in) : m_memory_usage(QueuedMemory(recv_in.size())), m_recv(std::move(recv_in))
    {
    }

    void SetVersion(int nVersionIn) { m_recv.SetVersion(nVersionIn); }

    /** What a queued message with a payload of `payload_size` bytes holds. */
    static size_t QueuedMemory(size_t payload_size);
};

/** Payload bytes of each unfinished message that draw nothing from a budget:
 *  every ordinary message fits in them. */
static constexpr uint32_t RECV_BUFFER_FREE_BYTES = 256 * 1024;
/** How long an unfinished message nobody asked for may hold a draw: twice
 *  the block interval, time enough for the largest block at half the rate
 *  that a chain of such blocks needs anyway. */
static constexpr std::chrono::seconds RECV_BUFFER_DRAW_TIMEOUT{2 * 60};
/** The rate an unfinished message that holds a draw is held to, once past
 *  its free bytes: a further 256 KiB (or the rest of the message) within 20
 *  seconds, about 100 kbit/s. A peer that sends a large message nobody asked
 *  for so slowly is let go; one the node asked for is let go when memory
 *  must be freed and the node can have what it sends without it. */
static constexpr uint64_t RECV_BUFFER_PROGRESS_BYTES = 256 * 1024;
static constexpr std::chrono::seconds RECV_BUFFER_PROGRESS_TIMEOUT{20};
/** The budget of the node's peers: room for ten of the largest blocks at
 *  once, more than the peers that download blocks in parallel need; peers
 *  before the handshake share the first 16 MB of it. */
extern RecvBufferBudget g_recv_buffer_budget;

/** The flags of its peer that a transport reads; each may be null, which
 *  reads as false. */
struct TransportFlags {
    /** The node waits for a block from the peer (set by peer processing). */
    const std::atomic_bool* block_in_flight{nullptr};
    /** The socket loop does not read from the peer. */
    const std::atomic_bool* reading_paused{nullptr};
    /** The node can have the block it waits for from this peer without it:
     *  this peer stalls and another has it (set by peer processing). */
    const std::atomic_bool* offered_elsewhere{nullptr};
    /** What waits to be sent to the peer is over its limit: its messages
     *  are not processed. */
    const std::atomic_bool* send_paused{nullptr};
};

/** Cuts a peer's byte stream into messages. Used only by the "net" thread,
 *  under the peer's cs_vRecv. */
class TransportDeserializer
{
public:
    /** A whole message has been read. */
    virtual bool Complete() const = 0;
    /** Sets the serialization version of the streams. */
    virtual void SetVersion(int version) = 0;
    /** Whether the peer has finished the version handshake: only then may a
     *  message that carries a block be larger than 4,000,000 bytes. */
    virtual void SetHandshakeComplete(bool complete) = 0;
    /** Consumes bytes of `pch`: returns how many, or a negative value for a
     *  framing error that must end the connection. */
    virtual int Read(const char* pch, unsigned int nBytes) = 0;
    /** Takes the completed message. Empty when it must be dropped (bad
     *  checksum or command); `out_err_raw_size` then holds its size with the
     *  header. REQUIRES: Complete(). */
    virtual std::optional<CNetMessage> GetMessage(std::chrono::microseconds time, uint32_t& out_err_raw_size) = 0;
    /** The receive budget took the memory of the unfinished message or of a
     *  complete one that waits: the connection must end, and every later
     *  Read fails. Safe to ask from any thread. */
    virtual bool Evicted() const = 0;
    /** Payload bytes read so far, over the connection's life, of messages
     *  that carry a block or block transactions; and of those, the bytes of
     *  messages dropped for a bad checksum. */
    virtual uint64_t BlockPayloadReceived() const = 0;
    virtual uint64_t BlockPayloadDropped() const = 0;
    virtual ~TransportDeserializer() = default;
};

/** The version-1 transport: a 24-byte header (message start, command,
 *  payload size, checksum) followed by the payload.
 *
 * Bytes may arrive in any split. A header is checked as soon as its 24 bytes
 * are in: the wrong message start or a payload above the limit of its type
 * is a framing error, and so is payload memory that `budget` refuses. The
 * checksum is computed while the payload arrives and compared, like the
 * command, only when the message is taken; a failure there drops that one
 * message and keeps the connection.
 *
 * A message that carries a block or block transactions is solicited while
 * the peer's flag `block_in_flight` says that the node waits for a block from
 * the peer, and offered elsewhere while `offered_elsewhere` says that the node
 * can have that block without the peer; `reading_paused` tells the budget when the node reads
 * nothing from the peer, and `send_paused` when the peer's complete messages
 * are not processed (TransportFlags). */
class V1TransportDeserializer final : public TransportDeserializer, private RecvBufferBudget::Holder
{
public:
    V1TransportDeserializer(const CChainParams& chain_params, NodeId node_id, int nTypeIn, int nVersionIn,
                            RecvBufferBudget& budget = g_recv_buffer_budget, TransportFlags flags = {});
    /** Gives back what the unfinished message drew. */
    ~V1TransportDeserializer() override;
    V1TransportDeserializer(const V1TransportDeserializer&) = delete;
    V1TransportDeserializer& operator=(const V1TransportDeserializer&) = delete;

    bool Complete() const override
    {
        if (!in_data) return false;
        return (hdr.nMessageSize == nDataPos);
    }
    void SetVersion(int nVersionIn) override
    {
        hdrbuf.SetVersion(nVersionIn);
        vRecv.SetVersion(nVersionIn);
    }
    void SetHandshakeComplete(bool complete) override { m_handshake_complete = complete; }
    int Read(const char* pch, unsigned int nBytes) override
    {
        if (m_evicted) return -1;
        const int ret = in_data ? readData(pch, nBytes) : readHeader(pch, nBytes);
        if (ret < 0) Reset();
        return ret;
    }
    std::optional<CNetMessage> GetMessage(std::chrono::microseconds time, uint32_t& out_err_raw_size) override;
    bool Evicted() const override { return m_evicted; }
    uint64_t BlockPayloadReceived() const override { return m_block_payload_received; }
    uint64_t BlockPayloadDropped() const override { return m_block_payload_dropped; }

    /** The largest payload a message of `command` may carry from a peer
     *  past the handshake: 4,000,000 bytes, but the largest valid block with
     *  its extension block for "block", "cmpctblock" and "blocktxn". Before
     *  the handshake every message has the 4,000,000-byte limit. */
    static uint32_t MaxPayloadSize(const std::string& command);

private:
    const CChainParams& m_chain_params;
    const NodeId m_node_id;
    RecvBufferBudget& m_budget;
    const TransportFlags m_flags;
    bool m_handshake_complete{false};
    /** The unfinished message carries a block or block transactions. */
    bool m_carries_block{false};
    /** The node asked for what the unfinished message carries when it
     *  began. */
    bool m_asked{false};
    /** The unfinished message was asked for and no longer is: what is left
     *  of it is read and dropped, holding no memory. */
    bool m_discarding{false};
    uint64_t m_block_payload_received{0};
    uint64_t m_block_payload_dropped{0};
    std::atomic_bool m_evicted{false};
    /** Payload bytes reserved for the unfinished message. */
    uint32_t m_reserved{0};
    mutable CHash256 hasher;
    mutable uint256 data_hash;
    bool in_data;
    CDataStream hdrbuf;
    CMessageHeader hdr;
    CDataStream vRecv;
    unsigned int nHdrPos;
    unsigned int nDataPos;

    const uint256& GetMessageHash() const;
    int readHeader(const char* pch, unsigned int nBytes);
    int readData(const char* pch, unsigned int nBytes);
    /** Reserves room for `bytes` payload bytes, drawing from the budget
     *  what lies beyond the free bytes; false when the budget refuses. */
    bool Reserve(uint32_t bytes);
    /** Forgets the payload buffer and gives its draw back. */
    void ReleaseBuffer();
    /** Forgets the payload buffer alone. */
    void FreeBuffer();
    void Reset();

    bool Solicited() const override;
    bool OfferedElsewhere() const override;
    uint64_t Received() const override { return nDataPos; }
    bool ReadingPaused() const override { return m_flags.reading_paused != nullptr && m_flags.reading_paused->load(); }
    void Evict(RecvBufferBudget::Eviction why) override;
};

/** Frames outgoing messages. */
class TransportSerializer
{
public:
    /** Writes the header of `msg` into `header`; the payload stays where it
     *  is and is sent as a second buffer. */
    virtual void prepareForTransport(CSerializedNetMsg& msg, std::vector<unsigned char>& header) = 0;
    virtual ~TransportSerializer() = default;
};

class V1TransportSerializer final : public TransportSerializer
{
public:
    void prepareForTransport(CSerializedNetMsg& msg, std::vector<unsigned char>& header) override;
};

// ---------------------------------------------------------------------------
// Peers

/** The kind of a connection, fixed when the peer is created. */
enum class ConnectionType {
    /** The peer connected to us. */
    INBOUND,
    /** Automatic outbound connection relaying blocks, transactions and
     *  addresses. */
    OUTBOUND_FULL_RELAY,
    /** Outbound connection the user asked for ("-connect", "-addnode", RPC). */
    MANUAL,
    /** Short outbound connection that only tests an address. */
    FEELER,
    /** Outbound connection relaying blocks only: no transaction relay record
     *  and no address filter. */
    BLOCK_RELAY,
    /** Short outbound connection that only asks for addresses. */
    ADDR_FETCH,
};

/** A snapshot of one peer for RPC and the user interface. */
class CNodeStats
{
public:
    NodeId nodeid{0};
    ServiceFlags nServices{NODE_NONE};
    bool fRelayTxes{false};
    int64_t nLastSend{0};
    int64_t nLastRecv{0};
    int64_t nLastTXTime{0};
    int64_t nLastBlockTime{0};
    int64_t nTimeConnected{0};
    int64_t nTimeOffset{0};
    std::string addrName;
    int nVersion{0};
    std::string cleanSubVer;
    bool fInbound{false};
    bool m_manual_connection{false};
    int nStartingHeight{0};
    uint64_t nSendBytes{0};
    mapMsgCmdSize mapSendBytesPerMsgCmd;
    uint64_t nRecvBytes{0};
    mapMsgCmdSize mapRecvBytesPerMsgCmd;
    NetPermissionFlags m_permissionFlags{PF_NONE};
    bool m_legacyWhitelisted{false};
    int64_t m_ping_usec{0};
    int64_t m_ping_wait_usec{0};
    int64_t m_min_ping_usec{0};
    CAmount minFeeFilter{0};
    /** Our address as the peer reported it; empty when unknown. */
    std::string addrLocal;
    CAddress addr;
    /** Our end of the connection. */
    CAddress addrBind;
    /** The network the connection came through ("onion" for the onion
     *  service). */
    std::string m_network;
    /** The peer's AS number under the ASN map; 0 without one. */
    uint32_t m_mapped_as{0};
    std::string m_conn_type_string;
};

/** The blocks the node waits for from one peer, by hash: peer processing
 *  keeps it beside its download queue, and whoever works ahead on a block
 *  from the peer (BlockPrecheck) asks it whether the block is still wanted.
 *  Shared, so that it may outlive the connection; Clear empties it for
 *  good when the peer goes. Thread safe. */
class AskedBlocks
{
public:
    void Add(const uint256& hash)
    {
        LOCK(m_mutex);
        if (!m_closed) m_hashes.push_back(hash);
    }
    /** Forgets one request of `hash`. */
    void Remove(const uint256& hash)
    {
        LOCK(m_mutex);
        for (auto it = m_hashes.begin(); it != m_hashes.end(); ++it) {
            if (*it != hash) continue;
            *it = m_hashes.back();
            m_hashes.pop_back();
            return;
        }
    }
    /** Forgets every request, and every later one. */
    void Clear()
    {
        LOCK(m_mutex);
        m_closed = true;
        m_hashes.clear();
    }
    bool Contains(const uint256& hash) const
    {
        LOCK(m_mutex);
        return std::find(m_hashes.begin(), m_hashes.end(), hash) != m_hashes.end();
    }

private:
    mutable Mutex m_mutex;
    std::vector<uint256> m_hashes GUARDED_BY(m_mutex);
    bool m_closed GUARDED_BY(m_mutex){false};
};

/** One peer connection: its socket, send and receive queues, transport,
 *  the handshake and relay state that peer processing keeps on it, and the
 *  reference count that keeps it alive while threads work on it.
 *
 * Fields marked "processor" are written and read by peer processing and only
 * initialized here. */
class CNode
{
    friend class CConnman;

public:
    std::unique_ptr<TransportDeserializer> m_deserializer;  // GUARDED_BY(cs_vRecv)
    std::unique_ptr<TransportSerializer> m_serializer;

    /** Services the peer announced (processor). */
    std::atomic<ServiceFlags> nServices{NODE_NONE};
    SOCKET hSocket GUARDED_BY(cs_hSocket);
    /** What the buffers queued in vSendMsg hold in memory, as the allocator
     *  counts them, counted against "-maxsendbuffer". */
    size_t nSendSize GUARDED_BY(cs_vSend){0};
    /** Bytes of the first queued buffer already sent. */
    size_t nSendOffset GUARDED_BY(cs_vSend){0};
    uint64_t nSendBytes GUARDED_BY(cs_vSend){0};
    std::deque<std::vector<unsigned char>> vSendMsg GUARDED_BY(cs_vSend);
    RecursiveMutex cs_vSend;
    RecursiveMutex cs_hSocket;
    RecursiveMutex cs_vRecv;

    RecursiveMutex cs_vProcessMsg;
    /** Complete messages waiting for peer processing. */
    std::list<CNetMessage> vProcessMsg GUARDED_BY(cs_vProcessMsg);
    /** Sum of m_memory_usage over vProcessMsg, counted against
     *  "-maxreceivebuffer". */
    size_t nProcessQueueSize GUARDED_BY(cs_vProcessMsg){0};

    /** Held by the message handler around peer processing's send step. */
    RecursiveMutex cs_sendProcessing;

    uint64_t nRecvBytes GUARDED_BY(cs_vRecv){0};

    /** Last successful write and last read, system clock seconds; 0 = never. */
    std::atomic<int64_t> nLastSend{0};
    std::atomic<int64_t> nLastRecv{0};
    /** System clock seconds at creation. */
    const int64_t nTimeConnected;
    /** The peer's clock minus ours, seconds (processor). */
    std::atomic<int64_t> nTimeOffset{0};
    /** The peer's address. */
    const CAddress addr;
    /** Our local address of this connection. */
    const CAddress addrBind;
    /** Protocol version the peer announced (processor). */
    std::atomic<int> nVersion{0};
    RecursiveMutex cs_SubVer;
    /** The peer's sanitized user agent (processor). */
    std::string cleanSubVer GUARDED_BY(cs_SubVer){};
    /** Evict this peer first (a discouraged inbound peer). Set before the
     *  peer is shared. */
    bool m_prefer_evict{false};
    /** Permissions came from an implicit whitelist entry. Set before the
     *  peer is shared. */
    bool m_legacyWhitelisted{false};
    /** The peer does not serve the full chain (processor). */
    bool fClient{false};
    /** The peer serves recent blocks only (processor). */
    bool m_limited_node{false};
    /** The peer asked for BIP155 addresses (processor). */
    std::atomic_bool m_wants_addrv2{false};
    /** The version handshake is complete (processor). */
    std::atomic_bool fSuccessfullyConnected{false};
    /** The connection is to be closed; never cleared. */
    std::atomic_bool fDisconnect{false};
    bool fSentAddr{false};
    /** The outbound slot this connection holds, given back when it ends. */
    CSemaphoreGrant grantOutbound;
    std::atomic<int> nRefCount{0};

    /** Keyed hash of the peer's network group (eviction). */
    const uint64_t nKeyedNetGroup;
    /** Do not read from the socket: the process queue is full. */
    std::atomic_bool fPauseRecv{false};
    /** The socket loop did not watch the socket for reading on its last
     *  pass: the process queue was full, or data queued to the peer waited
     *  to be sent. The receive budget does not measure the peer's rate
     *  meanwhile. */
    std::atomic_bool m_recv_held{false};
    /** The send queue is over its limit: peer processing skips the peer. */
    std::atomic_bool fPauseSend{false};
    /** The peer closed its end of the connection (or its socket failed)
     *  after complete messages that still wait to be processed: the socket
     *  is closed, and the connection ends once they have been handled, or
     *  once they can no longer be (the send queue is over its limit). Set
     *  by the socket thread (CloseSocketAfterQueue); never cleared. */
    std::atomic_bool m_socket_closed{false};

protected:
    mapMsgCmdSize mapSendBytesPerMsgCmd GUARDED_BY(cs_vSend);
    mapMsgCmdSize mapRecvBytesPerMsgCmd GUARDED_BY(cs_vRecv);

public:
    uint256 hashContinue;
    /** Chain height the peer announced (processor). */
    std::atomic<int> nStartingHeight{-1};

    // Address relay (processor).
    std::vector<CAddress> vAddrToSend;
    /** Addresses the peer knows, by CService::GetKey; absent on
     *  block-relay-only connections. */
    std::unique_ptr<CRollingBloomFilter> m_addr_known{nullptr};
    bool fGetAddr{false};
    std::chrono::microseconds m_next_addr_send{0};
    std::chrono::microseconds m_next_local_addr_send{0};

    // Block inventory (processor).
    Mutex cs_inventory;
    std::vector<uint256> vInventoryBlockToSend GUARDED_BY(cs_inventory);
    std::vector<uint256> vBlockHashesToAnnounce GUARDED_BY(cs_inventory);

    /** Transaction relay state of a connection that relays transactions. */
    struct TxRelay {
        mutable RecursiveMutex cs_filter;
        /** The peer wants transaction announcements. */
        bool fRelayTxes GUARDED_BY(cs_filter){false};
        std::unique_ptr<CBloomFilter> pfilter PT_GUARDED_BY(cs_filter) GUARDED_BY(cs_filter){nullptr};

        mutable RecursiveMutex cs_tx_inventory;
        CRollingBloomFilter filterInventoryKnown GUARDED_BY(cs_tx_inventory){50000, 0.000001};
        std::set<uint256> setInventoryTxToSend GUARDED_BY(cs_tx_inventory);
        bool fSendMempool GUARDED_BY(cs_tx_inventory){false};
        /** Last "mempool" request, seconds. */
        std::atomic<std::chrono::seconds> m_last_mempool_req{std::chrono::seconds{0}};
        std::chrono::microseconds nNextInvSend{0};

        RecursiveMutex cs_feeFilter;
        CAmount minFeeFilter GUARDED_BY(cs_feeFilter){0};
        CAmount lastSentFeeFilter{0};
        int64_t nextSendTimeFeeFilter{0};
    };
    /** Absent on block-relay-only connections. */
    std::unique_ptr<TxRelay> m_tx_relay;

    /** Peer processing waits for a block it asked this peer for, whole or
     *  as the transactions of a compact block: the block messages the peer
     *  sends meanwhile are solicited (processor). */
    std::atomic_bool m_block_in_flight{false};
    /** The node can have the block it waits for from this peer without it
     *  (this peer stalls and another has it): the receive budget may let
     *  this peer go for its rate when memory must be freed (processor). */
    std::atomic_bool m_block_offered_elsewhere{false};
    /** The blocks peer processing waits for from this peer, by hash
     *  (processor). */
    const std::shared_ptr<AskedBlocks> m_asked_blocks{std::make_shared<AskedBlocks>()};
    /** What the peer has delivered of the blocks asked of it: the
     *  transport counts the bytes of block messages, peer processing judges
     *  them. */
    BlockDelivery m_block_delivery;
    /** Last time the peer sent a block new to us, seconds (processor). */
    std::atomic<int64_t> nLastBlockTime{0};
    /** Last time the peer sent a transaction accepted into the memory pool,
     *  seconds (processor). */
    std::atomic<int64_t> nLastTXTime{0};

    // Ping (processor). nPingNonceSent 0 means no ping outstanding.
    std::atomic<uint64_t> nPingNonceSent{0};
    std::atomic<std::chrono::microseconds> m_ping_start{std::chrono::microseconds{0}};
    std::atomic<int64_t> nPingUsecTime{0};
    std::atomic<int64_t> nMinPingUsecTime{std::numeric_limits<int64_t>::max()};
    std::atomic<bool> fPingQueued{false};

    CNode(NodeId id, ServiceFlags nLocalServicesIn, int nMyStartingHeightIn, SOCKET hSocketIn, const CAddress& addrIn,
          uint64_t nKeyedNetGroupIn, uint64_t nLocalHostNonceIn, const CAddress& addrBindIn,
          const std::string& addrNameIn, ConnectionType conn_type_in, bool inbound_onion = false);
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    bool IsOutboundOrBlockRelayConn() const;
    bool IsFullOutboundConn() const { return m_conn_type == ConnectionType::OUTBOUND_FULL_RELAY; }
    bool IsManualConn() const { return m_conn_type == ConnectionType::MANUAL; }
    bool IsBlockOnlyConn() const { return m_conn_type == ConnectionType::BLOCK_RELAY; }
    bool IsFeelerConn() const { return m_conn_type == ConnectionType::FEELER; }
    bool IsAddrFetchConn() const { return m_conn_type == ConnectionType::ADDR_FETCH; }
    bool IsInboundConn() const { return m_conn_type == ConnectionType::INBOUND; }
    /** Addresses are relayed over every kind but block-relay-only. */
    bool RelayAddrsWithConn() const { return m_conn_type != ConnectionType::BLOCK_RELAY; }
    /** The peer must offer the desirable services (automatic outbound and
     *  address-fetch connections). */
    bool ExpectServicesFromConn() const;

    /** NET_ONION for an inbound peer that came through the onion service,
     *  else the network class of its address. */
    Network ConnectedThroughNetwork() const;

    NodeId GetId() const { return id; }
    uint64_t GetLocalNonce() const { return nLocalHostNonce; }
    int GetMyStartingHeight() const { return nMyStartingHeight; }
    ServiceFlags GetLocalServices() const { return nLocalServices; }
    ConnectionType GetConnectionType() const { return m_conn_type; }

    int GetRefCount() const;
    CNode* AddRef()
    {
        nRefCount++;
        return this;
    }
    void Release() { nRefCount--; }

    bool HasPermission(NetPermissionFlags permission) const
    {
        return NetPermissions::HasFlag(m_permissionFlags, permission);
    }

    void SetCommonVersion(int greatest_common_version) { m_greatest_common_version = greatest_common_version; }
    int GetCommonVersion() const { return m_greatest_common_version; }

    /** Feeds received bytes to the transport; complete messages go to
     *  vRecvMsg and set `complete`. False on a framing error: the caller
     *  disconnects. Only the "net" thread calls it. */
    bool ReceiveMsgBytes(const char* pch, unsigned int nBytes, bool& complete);

    /** Marks the peer for disconnection and closes its socket. */
    void CloseSocketDisconnect();
    /** The peer's socket closed or failed: closes it, and marks the peer
     *  for disconnection at once unless complete messages it sent before
     *  wait to be processed (then m_socket_closed). True when it is marked
     *  at once. */
    bool CloseSocketAfterQueue();

    void copyStats(CNodeStats& stats, const std::vector<bool>& m_asmap);

    std::string GetAddrName() const;
    /** Sets the name only while it is empty. */
    void MaybeSetAddrName(const std::string& addrNameIn);

    /** Our address as the peer reported it; invalid until set. */
    CService GetAddrLocal() const;
    /** Records our address as the peer reported it, once. */
    void SetAddrLocal(const CService& addrLocalIn);

    std::string ConnectionTypeAsString() const;

    void AddAddressKnown(const CAddress& _addr)
    {
        assert(m_addr_known);
        m_addr_known->insert(_addr.GetKey());
    }

    /** Queues an address for relay unless it is invalid, known to the peer
     *  or not expressible in the format the peer reads. A full queue has a
     *  random entry replaced. */
    void PushAddress(const CAddress& _addr, FastRandomContext& insecure_rand);

    void AddKnownTx(const uint256& hash);
    void PushTxInventory(const uint256& hash);

    NetPermissionFlags m_permissionFlags{PF_NONE};

private:
    const NodeId id;
    /** The nonce of our "version" to this peer (self-connection check). */
    const uint64_t nLocalHostNonce;
    const ConnectionType m_conn_type;
    std::atomic<int> m_greatest_common_version;
    /** Services we offer this peer. */
    const ServiceFlags nLocalServices;
    const int nMyStartingHeight;

    /** Complete messages not yet moved to vProcessMsg ("net" thread only). */
    std::list<CNetMessage> vRecvMsg;

    mutable RecursiveMutex cs_addrName;
    std::string addrName GUARDED_BY(cs_addrName);

    mutable RecursiveMutex cs_addrLocal;
    CService addrLocal GUARDED_BY(cs_addrLocal);

    /** Inbound connection that came through the onion service. */
    const bool m_inbound_onion;
};

/** What the connection manager needs of peer processing. Implemented by the
 *  peer manager; the connection manager never owns it. */
class NetEventsInterface
{
public:
    /** Handles queued received messages of the peer; true when more work is
     *  waiting for it. */
    virtual bool ProcessMessages(CNode* pnode, std::atomic<bool>& interrupt) = 0;
    /** Queues outgoing messages for the peer; called with its
     *  cs_sendProcessing held. The result is not used. */
    virtual bool SendMessages(CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(pnode->cs_sendProcessing) = 0;
    /** A new peer was created; called once, before it is shared. */
    virtual void InitializeNode(CNode* pnode) = 0;
    /** The peer is about to be freed; sets `fUpdateConnectionTime` when the
     *  address manager should record that it was connected. */
    virtual void FinalizeNode(const CNode& node, bool& fUpdateConnectionTime) = 0;
    /** Called by the message handler after each pass over the peers, before
     *  it waits for more: work held back for a later message of a peer is
     *  done here when that message is no longer coming. */
    virtual void FinishPass() {}

protected:
    /** Protected non-virtual: the interface is never deleted through. */
    ~NetEventsInterface() = default;
};

/** An exponentially distributed event time: `now` plus a delay with the
 *  given mean, rounded to the nearest microsecond. */
int64_t PoissonNextSend(int64_t now, int average_interval_seconds);
inline std::chrono::microseconds PoissonNextSend(std::chrono::microseconds now, std::chrono::seconds average_interval)
{
    return std::chrono::microseconds{PoissonNextSend(now.count(), average_interval.count())};
}

/** The state of one added node. */
struct AddedNodeInfo {
    std::string strAddedNode;
    /** The connected peer's address; empty when not connected. */
    CService resolvedAddress;
    bool fConnected;
    bool fInbound;
};

/** What inbound eviction knows of one candidate peer. */
struct NodeEvictionCandidate {
    NodeId id;
    int64_t nTimeConnected;
    int64_t nMinPingUsecTime;
    int64_t nLastBlockTime;
    int64_t nLastTXTime;
    bool fRelevantServices;
    bool fRelayTxes;
    bool fBloomFilter;
    uint64_t nKeyedNetGroup;
    bool prefer_evict;
    bool m_is_local;
};

/** Chooses the inbound peer to evict: shields the peers that are hard to
 *  imitate (network groups, low pings, useful transactions and blocks,
 *  block-relay-only peers, uptime with a reserve for local peers), then picks
 *  the youngest peer of the largest remaining network group, preferring
 *  peers marked for eviction. Empty when everyone is shielded. */
std::optional<NodeId> SelectNodeToEvict(std::vector<NodeEvictionCandidate>&& vEvictionCandidates);

// ---------------------------------------------------------------------------
// The connection manager

class CConnman
{
public:
    enum NumConnections {
        CONNECTIONS_NONE = 0,
        CONNECTIONS_IN = (1U << 0),
        CONNECTIONS_OUT = (1U << 1),
        CONNECTIONS_ALL = (CONNECTIONS_IN | CONNECTIONS_OUT),
    };

    struct Options {
        ServiceFlags nLocalServices = NODE_NONE;
        int nMaxConnections = 0;
        int m_max_outbound_full_relay = 0;
        int m_max_outbound_block_relay = 0;
        int nMaxAddnode = 0;
        int nMaxFeeler = 0;
        int nBestHeight = 0;
        CClientUIInterface* uiInterface = nullptr;
        NetEventsInterface* m_msgproc = nullptr;
        BanMan* m_banman = nullptr;
        unsigned int nSendBufferMaxSize = 0;
        unsigned int nReceiveFloodSize = 0;
        uint64_t nMaxOutboundTimeframe = 0;
        uint64_t nMaxOutboundLimit = 0;
        int64_t m_peer_connect_timeout = DEFAULT_PEER_CONNECT_TIMEOUT;
        std::vector<std::string> vSeedNodes;
        std::vector<NetWhitelistPermissions> vWhitelistedRange;
        std::vector<NetWhitebindPermissions> vWhiteBinds;
        std::vector<CService> vBinds;
        std::vector<CService> onion_binds;
        bool m_use_addrman_outgoing = true;
        std::vector<std::string> m_specified_outgoing;
        std::vector<std::string> m_added_nodes;
        std::vector<bool> m_asmap;
    };

    /** Copies the options into the members (limits, interfaces, buffers,
     *  upload target, whitelist, added nodes, onion binds). */
    void Init(const Options& connOptions);

    CConnman(uint64_t seed0, uint64_t seed1, bool network_active = true);
    ~CConnman();
    CConnman(const CConnman&) = delete;
    CConnman& operator=(const CConnman&) = delete;

    /** Loads "peers.dat" and "anchors.dat", binds the listening sockets and
     *  starts the threads. Called once. False when nothing could be bound
     *  while listening is wanted, or when both "-connect" and automatic
     *  outbound connections were asked for (a message box says which). */
    bool Start(CScheduler& scheduler, const Options& options);

    /** Asks every thread to stop; returns at once. */
    void Interrupt();
    /** Joins the threads. */
    void StopThreads();
    /** Saves "peers.dat" and "anchors.dat", closes and frees every peer. Run
     *  after StopThreads (shutdown holds cs_main and the orphan lock, which
     *  FinalizeNode takes). */
    void StopNodes();
    void Stop()
    {
        StopThreads();
        StopNodes();
    }

    bool GetNetworkActive() const { return fNetworkActive; }
    bool GetUseAddrmanOutgoing() const { return m_use_addrman_outgoing; }
    /** Switches networking on or off. Off: the socket loop drops every peer
     *  and refuses new ones, and no outbound connection is opened. */
    void SetNetworkActive(bool active);

    /** Opens one outbound connection to an address or (with pszDest) to a
     *  host name or numeric address with optional port. Success shows as a
     *  new peer in the list. REQUIRES: conn_type is not INBOUND. */
    void OpenNetworkConnection(const CAddress& addrConnect, bool fCountFailure, CSemaphoreGrant* grantOutbound,
                               const char* strDest, ConnectionType conn_type);
    /** False when `nonce` is the one of our own "version" to an outbound
     *  peer still in its handshake: the "version" came from ourselves. */
    bool CheckIncomingNonce(uint64_t nonce);

    /** Runs `func` on the peer with that id when it is fully connected;
     *  false otherwise. `func` runs with cs_vNodes held. */
    bool ForNode(NodeId id, std::function<bool(CNode* pnode)> func);

    void PushMessage(CNode* pnode, CSerializedNetMsg&& msg);

    using NodeFn = std::function<void(CNode*)>;
    /** Runs `func` on every fully connected peer, with cs_vNodes held. */
    void ForEachNode(const NodeFn& func)
    {
        LOCK(cs_vNodes);
        for (auto&& node : vNodes) {
            if (NodeFullyConnected(node)) func(node);
        }
    };
    void ForEachNode(const NodeFn& func) const
    {
        LOCK(cs_vNodes);
        for (auto&& node : vNodes) {
            if (NodeFullyConnected(node)) func(node);
        }
    };

    // Address manager operations for peer processing.
    void SetServices(const CService& addr, ServiceFlags nServices);
    void MarkAddressGood(const CAddress& addr);
    bool AddNewAddresses(const std::vector<CAddress>& vAddr, const CAddress& addrFrom, int64_t nTimePenalty = 0);
    /** Fresh from the address manager, without banned or discouraged ones. */
    std::vector<CAddress> GetAddresses(size_t max_addresses, size_t max_pct);
    /** The cached answer for `requestor`: one cache per requestor network
     *  and local socket address, renewed after 21 to 27 hours. Only the
     *  message-processing thread calls it. */
    std::vector<CAddress> GetAddresses(CNode& requestor, size_t max_addresses, size_t max_pct);

    /** Asks for one full-relay connection above the target (stale tip). */
    void SetTryNewOutboundPeer(bool flag);
    bool GetTryNewOutboundPeer() const;

    /** Fully connected full-relay and block-relay-only outbound peers above
     *  both targets together; never negative. */
    int GetExtraOutboundCount();

    bool AddNode(const std::string& node);
    bool RemoveAddedNode(const std::string& node);
    std::vector<AddedNodeInfo> GetAddedNodeInfo();

    /** Opens one connection of the given kind to a host name or numeric
     *  address with optional port when the limits allow. True when an
     *  outbound slot was taken and the attempt made. For tests ("addconnection"). */
    bool AddConnection(const std::string& address, ConnectionType conn_type);

    size_t GetNodeCount(NumConnections num);
    void GetNodeStats(std::vector<CNodeStats>& vstats);
    bool DisconnectNode(const std::string& node);
    bool DisconnectNode(const CSubNet& subnet);
    bool DisconnectNode(const CNetAddr& addr);
    bool DisconnectNode(NodeId id);

    /** The services this node offers. */
    ServiceFlags GetLocalServices() const;

    // Upload target and traffic totals.
    void SetMaxOutboundTarget(uint64_t limit);
    uint64_t GetMaxOutboundTarget();
    /** Changing the time frame restarts the cycle at now. */
    void SetMaxOutboundTimeframe(uint64_t timeframe);
    uint64_t GetMaxOutboundTimeframe();
    /** With `historicalBlockServingLimit`, also true once the bytes left no
     *  longer leave room for one largest block per 10 minutes of the cycle. */
    bool OutboundTargetReached(bool historicalBlockServingLimit);
    uint64_t GetOutboundTargetBytesLeft();
    uint64_t GetMaxOutboundTimeLeftInCycle();
    uint64_t GetTotalBytesRecv();
    uint64_t GetTotalBytesSent();

    void SetBestHeight(int height);
    int GetBestHeight() const;

    /** A SipHash state keyed with the two seeds, already fed `id`. */
    CSipHasher GetDeterministicRandomizer(uint64_t id) const;

    unsigned int GetReceiveFloodSize() const;

    void WakeMessageHandler();
    /** Ends the socket thread's current wait for readiness, or its next one
     *  if it is not waiting: it then builds its watch sets afresh. Any
     *  thread may call it; it does not block. */
    void WakeSocketHandler();

    /** One next send time shared by all inbound peers, redrawn only once it
     *  has passed. Only the message-processing thread calls it. */
    int64_t PoissonNextSendInbound(int64_t now, int average_interval_seconds);

    void SetAsmap(std::vector<bool> asmap) { addrman.m_asmap = std::move(asmap); }

    /** Writes "peers.dat". */
    void DumpAddresses();

    /** Test seam: replaces the direct TCP connect of outbound connections
     *  (proxied ones are not affected). It receives the destination and the
     *  kind and returns a connected socket, or INVALID_SOCKET for a failed
     *  attempt. Set before Start. */
    using DirectConnectFn = std::function<SOCKET(const CService& addr, ConnectionType conn_type)>;
    void TEST_SetDirectConnect(DirectConnectFn fn) { m_direct_connect = std::move(fn); }
    /** Test hook: shares `pnode` like an accepted peer (InitializeNode, one
     *  reference, appended to the peer list). */
    void TEST_AddNode(CNode* pnode);
    /** Test hook: the peer that the socket loop would refuse a new inbound
     *  connection for, marked for disconnection; see AttemptToEvictConnection. */
    bool TEST_AttemptToEvictConnection() { return AttemptToEvictConnection(); }
    /** Test hook: counts bytes as sent, as the socket loop does. */
    void TEST_RecordBytesSent(uint64_t bytes) { RecordBytesSent(bytes); }
    /** Test hook: bytes read from the peer's socket, handled as the socket
     *  loop handles them (ReceiveBytes). */
    void TEST_ReceiveBytes(CNode& node, const char* pch, unsigned int nBytes) { ReceiveBytes(node, pch, nBytes); }
    /** Test hook: the DNS seeds to ask in place of the chain's. Set before
     *  Start. */
    void TEST_SetDNSSeeds(std::vector<std::string> seeds) { m_test_dns_seeds = std::move(seeds); }
    /** Test hook: the address manager. */
    CAddrMan& TEST_AddrMan() { return addrman; }
    /** Test hook: anchors still to be tried. */
    std::vector<CAddress> TEST_Anchors() const { return m_anchors; }
    /** Test hook: the longest wait of the socket thread's poll and of the
     *  message handler's sleep, in place of 50 and 100 ms, so that a test can
     *  show that a wake-up, not a timeout, ended a wait. Set before Start. */
    void TEST_SetWaitLimits(std::chrono::milliseconds poll, std::chrono::milliseconds message_handler)
    {
        m_poll_timeout = poll;
        m_msgproc_timeout = message_handler;
    }

private:
    struct ListenSocket {
    public:
        SOCKET socket;
        inline void AddSocketPermissionFlags(NetPermissionFlags& flags) const
        {
            NetPermissions::AddFlag(flags, m_permissions);
        }
        ListenSocket(SOCKET socket_, NetPermissionFlags permissions_) : socket(socket_), m_permissions(permissions_) {}

    private:
        NetPermissionFlags m_permissions;
    };

    bool BindListenPort(const CService& bindAddr, bilingual_str& strError, NetPermissionFlags permissions);
    //! `option` ("-bind"), when given, names the option that asked for the
    //! address in the error shown.
    bool Bind(const CService& addr, unsigned int flags, NetPermissionFlags permissions, const char* option = nullptr);
    //! Binds the listening sockets. False, with the error shown, when an
    //! address -bind or -whitebind names is given twice or cannot be bound,
    //! or when nothing at all could be bound.
    bool InitBinds(const std::vector<CService>& binds, const std::vector<NetWhitebindPermissions>& whiteBinds,
                   const std::vector<CService>& onion_binds);

    void ThreadOpenAddedConnections();
    void AddAddrFetch(const std::string& strDest);
    void ProcessAddrFetch();
    void ThreadOpenConnections(std::vector<std::string> connect);
    void ThreadMessageHandler();
    void AcceptConnection(const ListenSocket& hListenSocket);
    void DisconnectNodes();
    /** Has the allocator return the free memory of its heaps to the system
     *  whenever the socket thread asks ("memtrim" thread). */
    void ThreadReturnFreedMemory();
    void NotifyNumConnectionsChanged();
    void InactivityCheck(CNode* pnode) const;
    bool GenerateSelectSet(std::set<SOCKET>& recv_set, std::set<SOCKET>& send_set, std::set<SOCKET>& error_set);
    void SocketEvents(std::set<SOCKET>& recv_set, std::set<SOCKET>& send_set, std::set<SOCKET>& error_set);
    void SocketHandler();
    /** Bytes read from the peer's socket: framed into messages, complete ones
     *  handed to peer processing (a framing error ends the connection). */
    void ReceiveBytes(CNode& node, const char* pch, unsigned int nBytes);
    void ThreadSocketHandler();
    void ThreadDNSAddressSeed();

    uint64_t CalculateKeyedNetGroup(const CAddress& ad) const;

    CNode* FindNode(const CNetAddr& ip);
    CNode* FindNode(const CSubNet& subNet);
    CNode* FindNode(const std::string& addrName);
    CNode* FindNode(const CService& addr);

    /** Whether a peer has the address's IP, or its IP-and-port text as name. */
    bool AlreadyConnectedToAddress(const CAddress& addr);

    bool AttemptToEvictConnection();
    CNode* ConnectNode(CAddress addrConnect, const char* pszDest, bool fCountFailure, ConnectionType conn_type);
    void AddWhitelistPermissionFlags(NetPermissionFlags& flags, const CNetAddr& addr) const;

    void DeleteNode(CNode* pnode);

    NodeId GetNewNodeId();

    size_t SocketSendData(CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(pnode->cs_vSend);
    /** Reads and discards what woke the socket thread. */
    void DrainSocketWakeups();

    void RecordBytesRecv(uint64_t bytes);
    void RecordBytesSent(uint64_t bytes);

    /** The addresses of the current block-relay-only peers. */
    std::vector<CAddress> GetCurrentBlockRelayOnlyConns() const;

    static bool NodeFullyConnected(const CNode* pnode);

    // Traffic totals and the upload target.
    RecursiveMutex cs_totalBytesRecv;
    RecursiveMutex cs_totalBytesSent;
    uint64_t nTotalBytesRecv GUARDED_BY(cs_totalBytesRecv){0};
    uint64_t nTotalBytesSent GUARDED_BY(cs_totalBytesSent){0};
    uint64_t nMaxOutboundTotalBytesSentInCycle GUARDED_BY(cs_totalBytesSent){0};
    uint64_t nMaxOutboundCycleStartTime GUARDED_BY(cs_totalBytesSent){0};
    uint64_t nMaxOutboundLimit GUARDED_BY(cs_totalBytesSent){0};
    uint64_t nMaxOutboundTimeframe GUARDED_BY(cs_totalBytesSent){0};

    // Set before the threads start.
    int64_t m_peer_connect_timeout{DEFAULT_PEER_CONNECT_TIMEOUT};
    std::vector<NetWhitelistPermissions> vWhitelistedRange;
    unsigned int nSendBufferMaxSize{0};
    unsigned int nReceiveFloodSize{0};

    std::vector<ListenSocket> vhListenSocket;
    std::atomic<bool> fNetworkActive{true};
    bool fAddressesInitialized{false};
    CAddrMan addrman;
    std::deque<std::string> m_addr_fetches GUARDED_BY(m_addr_fetches_mutex);
    RecursiveMutex m_addr_fetches_mutex;
    std::vector<std::string> vAddedNodes GUARDED_BY(cs_vAddedNodes);
    RecursiveMutex cs_vAddedNodes;
    std::vector<CNode*> vNodes GUARDED_BY(cs_vNodes);
    std::list<CNode*> vNodesDisconnected;
    /** What the queues of the peers freed since the last trim was handed to
     *  the "memtrim" thread held, and when the first and the last of them
     *  was freed ("net" thread only). */
    uint64_t m_freed_since_trim{0};
    std::chrono::steady_clock::time_point m_first_freed{};
    std::chrono::steady_clock::time_point m_last_freed{};
    /** What the peers' queues held whose memory the "memtrim" thread is
     *  returning to the system (or returned less than TRIM_INTERVAL ago), 0
     *  when it takes another; it is to stop when m_trim_stop. */
    Mutex m_trim_mutex;
    std::condition_variable m_trim_cv;
    uint64_t m_trim_freed GUARDED_BY(m_trim_mutex){0};
    bool m_trim_stop GUARDED_BY(m_trim_mutex){false};
    std::thread m_trim_thread;
    mutable RecursiveMutex cs_vNodes;
    std::atomic<NodeId> nLastNodeId{0};
    unsigned int nPrevNodeCount{0};

    /** One cached "getaddr" answer. */
    struct CachedAddrResponse {
        std::vector<CAddress> m_addrs_response_cache;
        std::chrono::microseconds m_cache_entry_expiration{0};
    };
    /** Answers by requestor network and local address; entries are never
     *  removed. Only the message-processing thread uses it. */
    std::map<uint64_t, CachedAddrResponse> m_addr_response_caches;

    ServiceFlags nLocalServices{NODE_NONE};

    std::unique_ptr<CSemaphore> semOutbound;
    std::unique_ptr<CSemaphore> semAddnode;
    int nMaxConnections{0};
    int m_max_outbound_full_relay{0};
    int m_max_outbound_block_relay{0};
    int nMaxAddnode{0};
    int nMaxFeeler{0};
    int m_max_outbound{0};
    bool m_use_addrman_outgoing{true};
    std::atomic<int> nBestHeight{0};
    CClientUIInterface* clientInterface{nullptr};
    NetEventsInterface* m_msgproc{nullptr};
    BanMan* m_banman{nullptr};

    /** Block-relay-only peers of the last run, tried first; taken from the
     *  back. Only "opencon" touches it after Start. */
    std::vector<CAddress> m_anchors;

    const uint64_t nSeed0, nSeed1;

    bool fMsgProcWake GUARDED_BY(mutexMsgProc){false};
    std::condition_variable condMsgProc;
    Mutex mutexMsgProc;
    std::atomic<bool> flagInterruptMsgProc{false};

    CThreadInterrupt interruptNet;

    // The socket thread's wake-up: a non-blocking pipe whose read end is
    // polled with the sockets. A thread that gives the socket thread new
    // work it is not watching for (a send queue that was empty, a peer it
    // may read from again) writes a byte. Both ends are -1 when the pipe
    // could not be made; waits then end only by their time limit.
    int m_wakeup_read{-1};
    int m_wakeup_write{-1};

    // How long the socket thread's poll and the message handler's sleep last
    // at most; written before Start only (TEST_SetWaitLimits).
    std::chrono::milliseconds m_poll_timeout;
    std::chrono::milliseconds m_msgproc_timeout;

    std::thread threadDNSAddressSeed;
    std::thread threadSocketHandler;
    std::thread threadOpenAddedConnections;
    std::thread threadOpenConnections;
    std::thread threadMessageHandler;

    std::atomic_bool m_try_another_outbound_peer{false};
    std::atomic<int64_t> m_next_send_inv_to_incoming{0};

    std::vector<CService> m_onion_binds;

    DirectConnectFn m_direct_connect;
    std::optional<std::vector<std::string>> m_test_dns_seeds;
};

// ---------------------------------------------------------------------------
// Local addresses, reachable networks, listening

/** Accept inbound connections ("-listen"). Written during start-up only. */
extern bool fListen;
/** Find our own addresses on the network interfaces ("-discover"). Written
 *  during start-up only. */
extern bool fDiscover;

/** Score levels of a local address: where it was learned. */
enum {
    LOCAL_NONE,   // unknown
    LOCAL_IF,     // found on a network interface
    LOCAL_BIND,   // a bound listening address
    LOCAL_UPNP,   // reserved: port mapping does nothing in this system
    LOCAL_MANUAL, // "-externalip", the onion service
    LOCAL_MAX
};

/** Flags of Bind. */
enum BindFlags {
    BF_NONE = 0,
    /** Given by the user: bind even when the network is unreachable. */
    BF_EXPLICIT = (1U << 0),
    /** Show a failure to the user. */
    BF_REPORT_ERROR = (1U << 1),
    /** Never add as a local address (onion binds). */
    BF_DONT_ADVERTISE = (1U << 2),
};

/** One entry of the local-address table. */
struct LocalServiceInfo {
    int nScore;
    int nPort;
};

extern RecursiveMutex cs_mapLocalHost;
/** The node's own addresses with their scores. */
extern std::map<CNetAddr, LocalServiceInfo> mapLocalHost GUARDED_BY(cs_mapLocalHost);

/** The "-port" option, else the chain's default port. */
uint16_t GetListenPort();

/** Adds the interfaces' addresses (with "-discover"). */
void Discover();
/** Port mapping is not supported; these do nothing. */
void StartMapPort();
void InterruptMapPort();
void StopMapPort();

/** Whether a network may be used. NET_UNROUTABLE and NET_INTERNAL are never
 *  changed. */
void SetReachable(enum Network net, bool reachable);
bool IsReachable(enum Network net);
bool IsReachable(const CNetAddr& addr);

/** Adds a routable address of a reachable network to the table (non-manual
 *  ones only with "-discover"); a known one gains a point when its score is
 *  not above the new one. */
bool AddLocal(const CService& addr, int nScore = LOCAL_NONE);
bool AddLocal(const CNetAddr& addr, int nScore = LOCAL_NONE);
void RemoveLocal(const CService& addr);
/** A peer saw us at this address: one more point. False when unknown. */
bool SeenLocal(const CService& addr);
/** Whether the address (any port) is in the table. */
bool IsLocal(const CService& addr);
/** The best local address for a peer at `paddrPeer` (may be null). */
bool GetLocal(CService& addr, const CNetAddr* paddrPeer = nullptr);
/** The address to advertise to that peer, stamped with the adjusted time. */
CAddress GetLocalAddress(const CNetAddr* paddrPeer, ServiceFlags nLocalServices);
/** Whether the address the peer says it sees us at can be advertised. */
bool IsPeerAddrLocalGood(CNode* pnode);
/** Queues our address to a fully connected peer (when listening). */
void AdvertiseLocal(CNode* pnode);

/** The local end of a connected socket; the empty address when unknown. */
CAddress GetBindAddress(SOCKET sock);

#endif  // QRV_NET_H_
