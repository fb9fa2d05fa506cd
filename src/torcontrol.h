// The Tor onion service of the node.
//
// When onion listening is on, the node asks a local Tor daemon, through its
// control port, to publish a version-3 onion service whose incoming
// connections Tor forwards to one of the node's listening addresses, and
// advertises the onion address as a local address. TorControlConnection
// speaks the control port's line protocol (commands ending in CR LF,
// multi-line replies, one queued callback per command); TorController runs
// the conversation: protocol information, authentication (SAFECOOKIE when the
// daemon offers it and its cookie can be read, else a password or none),
// ADD_ONION with the saved key or a new one, and reconnection with a growing
// delay when the connection drops.
//
// Thread safety: everything runs on the thread "torcontrol" inside its own
// libevent loop; no member is shared with another thread. StartTorControl and
// StopTorControl run on the start-up and shutdown threads, before the thread
// exists and after it has ended; InterruptTorControl may be called from any
// thread.
#ifndef QRV_TORCONTROL_H_
#define QRV_TORCONTROL_H_

#include <fs.h>
#include <netaddress.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct bufferevent;
struct event;
struct event_base;

/** Default of "-torcontrol": the control port of a local daemon. */
extern const std::string DEFAULT_TOR_CONTROL;
/** Default of "-listenonion". */
static const bool DEFAULT_LISTEN_ONION = true;

/** Starts the thread "torcontrol", whose controller publishes an onion
 *  service forwarding to `onion_service_target`. REQUIRES: not running. */
void StartTorControl(CService onion_service_target);
/** Makes the thread's event loop end; returns at once. */
void InterruptTorControl();
/** Joins the thread and frees its event loop. */
void StopTorControl();

/** 127.0.0.1 and the chain's onion service target port: where incoming onion
 *  connections arrive when no "-bind" is tagged "=onion". */
CService DefaultOnionServiceTarget();

/** One reply of the control port: its three-digit status and the text of
 *  each line without status and separator. */
class TorControlReply
{
public:
    TorControlReply() { Clear(); }

    int code;
    std::vector<std::string> lines;

    void Clear()
    {
        code = 0;
        lines.clear();
    }
};

/** One connection to a control port, driven by a libevent loop. Replies are
 *  handed, in order, to the callbacks queued with the commands; asynchronous
 *  events (status 600 and above) go to `async_handler`. */
class TorControlConnection
{
public:
    using ConnectionCB = std::function<void(TorControlConnection&)>;
    using ReplyHandlerCB = std::function<void(TorControlConnection&, const TorControlReply&)>;

    /** The most that may wait in the input as one unfinished line. */
    static constexpr size_t MAX_LINE_LENGTH = 100000;
    /** The most lines one reply may have; the daemon's replies to the
     *  controller's commands have a handful. */
    static constexpr size_t MAX_REPLY_LINES = 1000;

    /** Nothing connected yet; `base` must outlive the object. */
    explicit TorControlConnection(struct event_base* base);
    /** Closes the connection; queued callbacks are dropped uncalled. */
    ~TorControlConnection();
    TorControlConnection(const TorControlConnection&) = delete;
    TorControlConnection& operator=(const TorControlConnection&) = delete;

    /** Starts connecting to a numeric "address:port" (IPv6 in brackets),
     *  replacing an earlier connection and both callbacks. `connected` runs
     *  once the connection is up; `disconnected` when it fails, ends or
     *  breaks the protocol. False when the attempt cannot even start. */
    bool Connect(const std::string& tor_control_center, const ConnectionCB& connected,
                 const ConnectionCB& disconnected);

    /** Closes the connection and drops the callbacks of unanswered commands.
     *  The disconnected callback is not called. */
    void Disconnect();

    /** Sends `cmd` followed by CR LF; `reply_handler` gets its reply. False
     *  without a connection. */
    bool Command(const std::string& cmd, const ReplyHandlerCB& reply_handler);

    /** Asynchronous event replies. */
    boost::signals2::signal<void(TorControlConnection&, const TorControlReply&)> async_handler;

private:
    ConnectionCB connected;
    ConnectionCB disconnected;
    struct event_base* base;
    struct bufferevent* b_conn{nullptr};
    TorControlReply message;
    std::deque<ReplyHandlerCB> reply_handlers;

    /** Frees the buffered socket and forgets the unanswered commands. */
    void Close();

    static void readcb(struct bufferevent* bev, void* ctx);
    static void eventcb(struct bufferevent* bev, short what, void* ctx);
};

/** Runs the conversation with the daemon and keeps the onion service
 *  published while the connection lasts. */
class TorController
{
public:
    /** First reconnection delay, the factor applied after each attempt, and
     *  the longest delay, seconds. */
    static constexpr float RECONNECT_TIMEOUT_START = 1.0;
    static constexpr float RECONNECT_TIMEOUT_EXP = 1.5;
    static constexpr float RECONNECT_TIMEOUT_MAX = 600.0;

    /** Reads the saved key and starts connecting to `tor_control_center`. */
    TorController(struct event_base* base, const std::string& tor_control_center, const CService& target);
    /** Withdraws the advertised onion address. */
    ~TorController();
    TorController(const TorController&) = delete;
    TorController& operator=(const TorController&) = delete;

    /** The key file, "onion_v3_private_key" in the chain data directory. */
    fs::path GetPrivateKeyFile();

    /** Starts a new connection attempt. */
    void Reconnect();

    /** Test hooks: the next reconnection delay, and the published address
     *  (invalid while none is). */
    float TEST_ReconnectTimeout() const { return reconnect_timeout; }
    void TEST_SetReconnectTimeout(float timeout) { reconnect_timeout = timeout; }
    const CService& TEST_Service() const { return service; }

private:
    struct event_base* base;
    const std::string m_tor_control_center;
    TorControlConnection conn;
    std::string private_key;
    std::string service_id;
    bool reconnect;
    struct event* reconnect_ev = nullptr;
    float reconnect_timeout;
    CService service;
    const CService m_target;
    /** The SAFECOOKIE cookie and the client nonce of its exchange. */
    std::vector<uint8_t> cookie;
    std::vector<uint8_t> clientNonce;

    void add_onion_cb(TorControlConnection& conn, const TorControlReply& reply);
    void auth_cb(TorControlConnection& conn, const TorControlReply& reply);
    void authchallenge_cb(TorControlConnection& conn, const TorControlReply& reply);
    void protocolinfo_cb(TorControlConnection& conn, const TorControlReply& reply);
    void connected_cb(TorControlConnection& conn);
    void disconnected_cb(TorControlConnection& conn);

    static void reconnect_cb(int fd, short what, void* arg);
};

/** Splits a reply line at its first space into type and arguments. */
std::pair<std::string, std::string> SplitTorReplyLine(const std::string& s);

/** Reads KEY=VALUE pairs separated by single spaces; values may be quoted
 *  with C-style escapes. Stops at the first word without "=" that is
 *  followed by more text; a trailing word without "=", or an unclosed quote,
 *  makes the whole result empty. */
std::map<std::string, std::string> ParseTorReplyMapping(const std::string& s);

/** Reads a file whole, in 128-byte chunks, stopping once more than `maxsize`
 *  bytes were read (so up to 127 more may be returned). (false, "") when it
 *  cannot be opened or read. */
std::pair<bool, std::string> ReadBinaryFile(const fs::path& filename,
                                            size_t maxsize = std::numeric_limits<size_t>::max());

#endif  // QRV_TORCONTROL_H_
