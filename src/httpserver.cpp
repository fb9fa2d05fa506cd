#include <httpserver.h>

#include <chainparamsbase.h>
#include <logging.h>
#include <netbase.h>
#include <node/ui_interface.h>
#include <rpc/protocol.h>
#include <serialize.h>
#include <shutdown.h>
#include <support/wipefreed.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <future>
#include <iterator>
#include <list>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/socket.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/event_struct.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <event2/util.h>

namespace {

// A request on its way to a worker thread.
class HTTPWorkItem final : public HTTPClosure
{
public:
    HTTPWorkItem(std::unique_ptr<HTTPRequest> _req, const std::string& _path, const HTTPRequestHandler& _func)
        : req(std::move(_req)), path(_path), func(_func)
    {
    }
    void operator()() override { func(req.get(), path); }

    std::unique_ptr<HTTPRequest> req;

private:
    std::string path;
    HTTPRequestHandler func;
};

struct HTTPPathHandler {
    HTTPPathHandler(std::string _prefix, bool _exactMatch, HTTPRequestHandler _handler)
        : prefix(std::move(_prefix)), exactMatch(_exactMatch), handler(std::move(_handler))
    {
    }
    std::string prefix;
    bool exactMatch;
    HTTPRequestHandler handler;
};

// A delay as libevent takes it, rounded up to whole microseconds.
template <typename Duration>
struct timeval ToTimeval(Duration delay)
{
    const auto micros = std::chrono::ceil<std::chrono::microseconds>(delay).count();
    struct timeval tv;
    tv.tv_sec = micros / 1000000;
    tv.tv_usec = micros % 1000000;
    return tv;
}

// How often the counts of closed connections and failed accepts are logged:
// at most one line of each per interval.
constexpr std::chrono::seconds CONNECTION_LOG_INTERVAL{10};
// How long accepting pauses after the system refused to accept a connection
// (no descriptor or no memory left): the listening socket stays readable, and
// trying again at once would only spin.
constexpr std::chrono::seconds ACCEPT_RETRY_DELAY{1};
// At the connection limit, a connection accepted this long ago may give way
// to the next caller; a younger one does not. A caller has that long to send
// its request, and a flood of connections turns over at most the limit's
// number of places in that time.
constexpr std::chrono::milliseconds GIVE_WAY_AFTER{250};

// The connections the server holds, from their accept to their close.
//
// Their number is capped below the process's descriptor limit, which the
// node's own files and its peers share. At the cap the listeners stop
// accepting, and a connection that serves nobody is closed so that the next
// caller in line gets its place: the one that has waited longest for a
// request, once it is GIVE_WAY_AFTER old. A caller that sends its request
// soon after it connects is served however many connections others hold
// open; a connection whose request is being served is never closed here.
// Every connection is counted until evhttp has closed it, those already told
// to close among them, so the cap holds at every moment.
//
// The requests received and not yet answered are counted as well: stopping
// waits for their replies. Every operation runs on the event thread, except
// WaitUntilNoRequests, which the stopping thread calls.
class HTTPConnections
{
public:
    // REQUIRES: the listeners are evhttp's, bound on `base`.
    void Start(size_t max_connections, std::vector<evconnlistener*> listeners, struct event_base* base)
    {
        LOCK(m_mutex);
        m_max_connections = max_connections;
        m_listeners = std::move(listeners);
        m_accepting = true;
        m_accept_paused = false;
        m_make_room_armed = false;
        m_resume = std::make_unique<HTTPEvent>(base, false, [this] {
            LOCK(m_mutex);
            m_accept_paused = false;
            UpdateListeners();
        });
        m_learn = std::make_unique<HTTPEvent>(base, false, [this] { LearnConnections(); });
        m_make_room = std::make_unique<HTTPEvent>(base, false, [this] {
            LOCK(m_mutex);
            m_make_room_armed = false;
            MakeRoom();
        });
        for (evconnlistener* listener : m_listeners) {
            evconnlistener_set_error_cb(listener, &HTTPConnections::AcceptFailed);
        }
    }

    // Forgets the listeners, which evhttp frees next, and logs what is left
    // to log. Connections still open are counted on until they close.
    void Stop()
    {
        LearnConnections();
        LOCK(m_mutex);
        m_listeners.clear();
        m_resume.reset();
        m_learn.reset();
        m_make_room.reset();
        LogClosed(/*force=*/true);
        LogAcceptFailures(/*force=*/true);
    }

    // evhttp's maker of a new connection's buffer. The connection object
    // evhttp wraps around it is not ours to see yet: the buffer is held (its
    // socket stays open, whatever evhttp does) until LearnConnections, on
    // the loop's next turn, finds the connection and asks to hear of its
    // close.
    static struct bufferevent* NewConnection(struct event_base* base, void* arg)
    {
        HTTPConnections* self = static_cast<HTTPConnections*>(arg);
        struct bufferevent* bev = bufferevent_socket_new(base, -1, BEV_OPT_CLOSE_ON_FREE);
        if (!bev) return nullptr; // evhttp tries its own, which goes uncounted
        bufferevent_incref(bev);
        LOCK(self->m_mutex);
        self->m_waiting.emplace_back();
        Connection& c = self->m_waiting.back();
        c.self = std::prev(self->m_waiting.end());
        c.bev = bev;
        c.accepted = std::chrono::steady_clock::now();
        self->m_by_buffer.emplace(bev, &c);
        self->m_unlearned.push_back(&c);
        if (self->m_unlearned.size() == 1 && self->m_learn) self->m_learn->trigger(nullptr);
        self->MakeRoom();
        self->UpdateListeners();
        return bev;
    }

    // A complete request arrived on its connection; its reply is awaited.
    // False when the connection was told to close before the request was
    // read (the request was already on its way): it must not be served.
    bool RequestReceived(struct evhttp_request* req)
    {
        evhttp_connection* conn = evhttp_request_get_connection(req);
        if (!conn) return true;
        LOCK(m_mutex);
        const auto found = m_by_buffer.find(evhttp_connection_get_bufferevent(conn));
        if (found == m_by_buffer.end()) return true;
        Connection* c = found->second;
        if (c->requests++ == 0 && c->state == State::WAITING) {
            c->state = State::SERVING;
            m_other.splice(m_other.end(), m_waiting, c->self);
        }
        ++m_requests;
        evhttp_request_set_on_complete_cb(req, &HTTPConnections::RequestCompleted, c);
        return c->state != State::CLOSING;
    }

    // Waits until every request received has its reply, or until the event
    // loop, which writes the replies, has ended (`loop_ended`).
    void WaitUntilNoRequests(const std::atomic<bool>& loop_ended)
    {
        WAIT_LOCK(m_mutex, lock);
        while (m_requests != 0 && !loop_ended) m_cv.wait_for(lock, std::chrono::milliseconds{100});
    }

private:
    enum class State { WAITING, SERVING, CLOSING };
    struct Connection {
        struct bufferevent* bev{nullptr};
        State state{State::WAITING};
        size_t requests{0}; // received and not yet answered
        std::chrono::steady_clock::time_point accepted;
        std::list<Connection>::iterator self;
    };

    size_t Count() const EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_waiting.size() + m_other.size(); }

    // evhttp calls its callbacks on a connection's buffer with the connection
    // as their argument, and clears them when it frees the connection.
    void LearnConnections()
    {
        std::vector<Connection*> unlearned;
        {
            LOCK(m_mutex);
            unlearned.swap(m_unlearned);
        }
        for (Connection* c : unlearned) {
            struct bufferevent* bev = c->bev;
            bufferevent_event_cb eventcb = nullptr;
            void* conn = nullptr;
            bufferevent_getcb(bev, nullptr, nullptr, &eventcb, &conn);
            if (eventcb) {
                evhttp_connection_set_closecb(static_cast<evhttp_connection*>(conn), &HTTPConnections::Closed, c);
            } else {
                Closed(nullptr, c); // gone already
            }
            // Once evhttp has freed it, this frees the buffer and closes the
            // socket.
            bufferevent_decref(bev);
        }
    }

    // Accepting goes on below the cap, unless the system refused an accept
    // a moment ago.
    void UpdateListeners() EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        const bool accept = !m_accept_paused && Count() < m_max_connections;
        if (accept == m_accepting) return;
        m_accepting = accept;
        for (evconnlistener* listener : m_listeners) {
            if (accept) {
                evconnlistener_enable(listener);
            } else {
                evconnlistener_disable(listener);
            }
        }
    }

    // At the cap, and with no connection on its way out already, tells a
    // connection that serves nobody and is GIVE_WAY_AFTER old to close: the
    // one that has waited longest for a request, or else `answered`, which
    // has just had its answer (its owner may keep every connection busy but
    // for such moments). It sees the end of its input, and evhttp closes it.
    void MakeRoom(Connection* answered = nullptr) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        if (Count() < m_max_connections || m_closing > 0 || m_waiting.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        const auto old = [now](const Connection& c) { return c.accepted + GIVE_WAY_AFTER <= now; };
        Connection* victim = nullptr;
        if (old(m_waiting.front())) {
            victim = &m_waiting.front();
        } else if (answered && old(*answered)) {
            victim = answered;
        }
        if (!victim) {
            // Look again when the longest waiting is old enough.
            const auto wait = m_waiting.front().accepted + GIVE_WAY_AFTER - now;
            if (m_make_room && !m_make_room_armed) {
                struct timeval tv = ToTimeval(wait);
                m_make_room->trigger(&tv);
                m_make_room_armed = true;
            }
            return;
        }
        Connection& c = *victim;
        const evutil_socket_t fd = bufferevent_getfd(c.bev);
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        c.state = State::CLOSING;
        m_other.splice(m_other.end(), m_waiting, c.self);
        ++m_closing;
        ++m_closed;
        LogClosed(/*force=*/false);
    }

    void LogClosed(bool force) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_closed == 0 || (!force && now < m_closed_logged + CONNECTION_LOG_INTERVAL)) return;
        LogPrintf("HTTP: at the limit of %d connections: closed %d that had waited longest for a request, since the "
                  "last such line\n",
                  m_max_connections, m_closed);
        m_closed = 0;
        m_closed_logged = now;
    }

    void LogAcceptFailures(bool force) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_accept_failures == 0 || (!force && now < m_accept_failures_logged + CONNECTION_LOG_INTERVAL)) return;
        LogPrintf("HTTP: accepting a connection failed %d times since the last such line (%s); accepting pauses for "
                  "%d s after each\n",
                  m_accept_failures, NetworkErrorString(m_accept_error), ACCEPT_RETRY_DELAY.count());
        m_accept_failures = 0;
        m_accept_failures_logged = now;
    }

    static void Closed(struct evhttp_connection* conn, void* arg);
    static void RequestCompleted(struct evhttp_request* req, void* arg);
    // The system refused an accept: no descriptor, no memory. Accepting
    // pauses for a moment instead of failing again at once, and the
    // failures are counted, not logged each.
    static void AcceptFailed(struct evconnlistener* listener, void* arg);

    Mutex m_mutex;
    std::condition_variable m_cv;
    size_t m_max_connections GUARDED_BY(m_mutex){1};
    // Connections without a request being served, the longest waiting (since
    // their accept or their last answer) first.
    std::list<Connection> m_waiting GUARDED_BY(m_mutex);
    // Connections being served or told to close.
    std::list<Connection> m_other GUARDED_BY(m_mutex);
    std::unordered_map<const struct bufferevent*, Connection*> m_by_buffer GUARDED_BY(m_mutex);
    // Connections whose close evhttp is yet to report to us.
    std::vector<Connection*> m_unlearned GUARDED_BY(m_mutex);
    std::unique_ptr<HTTPEvent> m_learn GUARDED_BY(m_mutex); // runs LearnConnections
    size_t m_requests GUARDED_BY(m_mutex){0};
    size_t m_closing GUARDED_BY(m_mutex){0}; // told to close, not closed yet
    std::vector<evconnlistener*> m_listeners GUARDED_BY(m_mutex);
    bool m_accepting GUARDED_BY(m_mutex){true};
    bool m_accept_paused GUARDED_BY(m_mutex){false};
    std::unique_ptr<HTTPEvent> m_resume GUARDED_BY(m_mutex); // ends an accept pause
    std::unique_ptr<HTTPEvent> m_make_room GUARDED_BY(m_mutex); // runs MakeRoom later
    bool m_make_room_armed GUARDED_BY(m_mutex){false};
    size_t m_closed GUARDED_BY(m_mutex){0};
    std::chrono::steady_clock::time_point m_closed_logged GUARDED_BY(m_mutex);
    size_t m_accept_failures GUARDED_BY(m_mutex){0};
    int m_accept_error GUARDED_BY(m_mutex){0};
    std::chrono::steady_clock::time_point m_accept_failures_logged GUARDED_BY(m_mutex);
};

// The server's state. Written before the threads start and after they stop;
// read by the event thread in between (the work queue has its own lock).
std::vector<CSubNet> rpc_allow_subnets; // clients that may send requests
struct event_base* eventBase = nullptr;
struct evhttp* eventHTTP = nullptr;
std::vector<HTTPPathHandler> pathHandlers; // in registration order
std::vector<evhttp_bound_socket*> boundSockets;
std::unique_ptr<WorkQueue<HTTPClosure>> g_work_queue;
std::thread g_thread_http;
// Set once the event thread's loop has ended.
std::atomic<bool> g_event_loop_ended{false};
std::vector<std::thread> g_thread_http_workers;
HTTPConnections g_connections;

// The requests refused because the work queue was full. A burst of them
// (callers trying again at once, a flood of guesses) must not fill the log:
// the first is logged at once, those after it are counted and told in one
// line per CONNECTION_LOG_INTERVAL. Event thread only.
class QueueRefusals
{
public:
    void Count()
    {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_logged + CONNECTION_LOG_INTERVAL) {
            ++m_not_logged;
            return;
        }
        LogCount();
        LogPrintf("WARNING: request rejected because http work queue depth exceeded, it can be increased with the "
                  "-rpcworkqueue= setting\n");
        m_logged = now;
    }

    // Tells the refusals not logged yet (when the next line is due, and when
    // the server stops).
    void LogCount()
    {
        if (m_not_logged == 0) return;
        LogPrintf("WARNING: %d more requests rejected because http work queue depth exceeded, since the last such "
                  "line; it can be increased with the -rpcworkqueue= setting\n",
                  m_not_logged);
        m_not_logged = 0;
    }

private:
    uint64_t m_not_logged{0};
    std::chrono::steady_clock::time_point m_logged;
};
QueueRefusals g_queue_refusals;

void HTTPConnections::Closed(struct evhttp_connection*, void* arg)
{
    Connection* c = static_cast<Connection*>(arg);
    HTTPConnections& self = g_connections;
    LOCK(self.m_mutex);
    self.m_by_buffer.erase(c->bev);
    self.m_requests -= c->requests;
    if (c->state == State::CLOSING) --self.m_closing;
    self.m_cv.notify_all();
    (c->state == State::WAITING ? self.m_waiting : self.m_other).erase(c->self);
    self.UpdateListeners();
}

void HTTPConnections::RequestCompleted(struct evhttp_request*, void* arg)
{
    Connection* c = static_cast<Connection*>(arg);
    HTTPConnections& self = g_connections;
    LOCK(self.m_mutex);
    --self.m_requests;
    self.m_cv.notify_all();
    if (--c->requests > 0 || c->state != State::SERVING) return;
    c->state = State::WAITING;
    self.m_waiting.splice(self.m_waiting.end(), self.m_other, c->self);
    // At the cap the listeners wait for a place: connections that serve
    // nobody give way in turn, even while others keep theirs busy with
    // requests that are answered late.
    self.MakeRoom(c);
}

void HTTPConnections::AcceptFailed(struct evconnlistener*, void*)
{
    const int error = EVUTIL_SOCKET_ERROR();
    HTTPConnections& self = g_connections;
    LOCK(self.m_mutex);
    ++self.m_accept_failures;
    self.m_accept_error = error;
    self.LogAcceptFailures(/*force=*/false);
    if (self.m_accept_paused || !self.m_resume) return;
    self.m_accept_paused = true;
    self.UpdateListeners();
    struct timeval tv = ToTimeval(ACCEPT_RETRY_DELAY);
    self.m_resume->trigger(&tv);
}

// libevent versions 2.1.6 to 2.2.0 free a request whose client disconnects
// while a worker still holds it; reading is paused until the reply is sent.
bool PauseReadsWhileServing()
{
    const ev_uint32_t version = event_get_version_number();
    return version > 0x020105FF && version <= 0x02020000;
}

void SetReading(evhttp_request* req, short what, bool enable)
{
    evhttp_connection* conn = evhttp_request_get_connection(req);
    if (!conn) return;
    bufferevent* bev = evhttp_connection_get_bufferevent(conn);
    if (!bev) return;
    if (enable) {
        bufferevent_enable(bev, what);
    } else {
        bufferevent_disable(bev, what);
    }
}

// Sends the reply written into `req` (event thread).
void SendReply(struct evhttp_request* req, int status)
{
    evhttp_send_reply(req, status, nullptr, nullptr);
    // The request may be gone: read and write again on its connection.
    if (PauseReadsWhileServing()) SetReading(req, EV_READ | EV_WRITE, true);
}

// A reply that waits on the event thread until it is due: the answers to
// wrong passwords, booked in turn up to many seconds ahead.
//
// Reads are paused while a request is served, so evhttp would learn that a
// caller has gone only once the reply is sent, and the connection would hold
// its place among the connections until then, however many callers wait in
// line behind it. The reply watches the connection itself: when the caller
// closes it (or shuts its sending side) before the reply is due, the
// connection is closed at once, unanswered. A guesser gains nothing by
// hanging up: the checks stay bounded by the turn booked for their answers,
// sent or not. A caller that waits for its answer waits its turn.
//
// Every operation runs on the event thread.
class DelayedReply
{
public:
    using Clock = std::chrono::steady_clock;

    static void Start(struct evhttp_request* req, int status, Clock::time_point due)
    {
        if (s_send_at_once || due <= Clock::now()) {
            SendReply(req, status);
            return;
        }
        DelayedReply* reply = new DelayedReply(req, status, due);
        s_waiting.insert(reply);
        reply->Watch(CallerSocket(req));
    }

    // Sends every reply still waiting, and those that come later at once:
    // stopping must not wait for the turn of every guess.
    static void SendAllNow()
    {
        s_send_at_once = true;
        while (!s_waiting.empty()) (*s_waiting.begin())->Finish(/*send=*/true);
    }

    // Replies wait for their time again (the server starts).
    static void Reset() { s_send_at_once = false; }

private:
    DelayedReply(struct evhttp_request* req, int status, Clock::time_point due)
        : m_req(req), m_status(status), m_due(due)
    {
    }
    ~DelayedReply()
    {
        if (m_ev) event_free(m_ev);
    }
    DelayedReply(const DelayedReply&) = delete;
    DelayedReply& operator=(const DelayedReply&) = delete;

    // The socket of the request's connection while reads are paused, and so
    // evhttp does not close it before the reply; -1 otherwise (evhttp then
    // sees a close itself and frees the connection, keeping the request for
    // its reply).
    static evutil_socket_t CallerSocket(struct evhttp_request* req)
    {
        if (!PauseReadsWhileServing()) return -1;
        evhttp_connection* conn = evhttp_request_get_connection(req);
        struct bufferevent* bev = conn ? evhttp_connection_get_bufferevent(conn) : nullptr;
        return bev ? bufferevent_getfd(bev) : -1;
    }

    // Waits until the reply is due, and for the caller's close on `fd`
    // unless it is -1.
    void Watch(evutil_socket_t fd)
    {
        if (m_ev) event_free(m_ev);
        m_ev = event_new(eventBase, fd, fd < 0 ? 0 : EV_READ | EV_CLOSED, &DelayedReply::Fired, this);
        assert(m_ev); // fails only without memory, as any of evhttp's own steps
        const auto now = Clock::now();
        struct timeval tv = ToTimeval(m_due > now ? m_due - now : Clock::duration::zero());
        event_add(m_ev, &tv);
    }

    static void Fired(evutil_socket_t fd, short what, void* arg)
    {
        DelayedReply* self = static_cast<DelayedReply*>(arg);
        if (what & EV_TIMEOUT) {
            self->Finish(/*send=*/true);
            return;
        }
        if (what & EV_CLOSED) {
            self->Finish(/*send=*/false);
            return;
        }
        char byte;
        const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        const int error = got < 0 ? EVUTIL_SOCKET_ERROR() : 0;
        if (got == 0 || (got < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
            self->Finish(/*send=*/false); // the end of the caller's stream, or a reset
        } else if (got > 0) {
            // The caller sent more (its next request): evhttp reads it after
            // the reply. Until then only the time is watched; the socket
            // would be readable all along.
            self->Watch(-1);
        } else {
            self->Watch(fd);
        }
    }

    void Finish(bool send)
    {
        s_waiting.erase(this);
        struct evhttp_request* req = m_req;
        const int status = m_status;
        delete this;
        evhttp_connection* conn = evhttp_request_get_connection(req);
        if (send || !conn) {
            SendReply(req, status);
        } else {
            // The request goes with its connection; the connection's place
            // is free at once.
            evhttp_connection_free(conn);
        }
    }

    struct evhttp_request* const m_req;
    const int m_status;
    const Clock::time_point m_due;
    struct event* m_ev{nullptr};

    static std::set<DelayedReply*> s_waiting;
    static bool s_send_at_once;
};

std::set<DelayedReply*> DelayedReply::s_waiting;
bool DelayedReply::s_send_at_once = false;

// Runs `fn` on the event thread and waits for it, or runs it here when the
// event thread does not run, or no longer does: its loop ends only when the
// server stops, but were it to end otherwise (libevent failing), the caller,
// a stop among them, must not wait for a call nobody makes.
void RunOnEventThread(const std::function<void()>& fn)
{
    if (!g_thread_http.joinable() || g_thread_http.get_id() == std::this_thread::get_id() || g_event_loop_ended) {
        fn();
        return;
    }
    struct Call {
        const std::function<void()>* fn;
        std::promise<void> done;
    } call{&fn, {}};
    std::future<void> done = call.done.get_future();
    // The event lives on this stack: asking for the call takes no memory
    // from libevent, so it cannot fail (out of memory during shutdown) and
    // leave this thread waiting for a call that was never made.
    struct event ev;
    const int assigned = event_assign(
        &ev, eventBase, -1, 0,
        [](evutil_socket_t, short, void* arg) {
            Call* c = static_cast<Call*>(arg);
            (*c->fn)();
            c->done.set_value();
        },
        &call);
    assert(assigned == 0); // fails only for an event kind given wrongly
    event_active(&ev, EV_TIMEOUT, 1);
    while (done.wait_for(std::chrono::milliseconds{100}) != std::future_status::ready) {
        if (g_event_loop_ended) break;
    }
    // Returns once the event thread has left the callback and with it `ev`,
    // or once its loop has ended: then no callback runs any more, and the
    // call, unless it ran before the end, runs here.
    event_del(&ev);
    if (done.wait_for(std::chrono::seconds{0}) != std::future_status::ready) fn();
}

// --- Clients and endpoints ---------------------------------------------------

// Whether `netaddr` lies in a subnet of the allow list.
bool ClientAllowed(const CNetAddr& netaddr)
{
    if (!netaddr.IsValid()) return false;
    for (const CSubNet& subnet : rpc_allow_subnets) {
        if (subnet.Match(netaddr)) return true;
    }
    return false;
}

// The allow list: the loopback networks and every -rpcallowip subnet.
bool InitHTTPAllowList()
{
    rpc_allow_subnets.clear();
    CNetAddr localv4;
    CNetAddr localv6;
    LookupHost("127.0.0.1", localv4, false);
    LookupHost("::1", localv6, false);
    // The loopback networks are always allowed: 127.0.0.0/8 and ::1.
    rpc_allow_subnets.push_back(CSubNet(localv4, 8));
    rpc_allow_subnets.push_back(CSubNet(localv6));
    for (const std::string& strAllow : gArgs.GetArgs("-rpcallowip")) {
        CSubNet subnet;
        LookupSubNet(strAllow, subnet);
        if (!subnet.IsValid()) {
            uiInterface.ThreadSafeMessageBox(
                Untranslated(strprintf("Invalid -rpcallowip subnet: %s. Valid are a single IP (e.g. "
                                       "1.2.3.4), a network/netmask (e.g. 1.2.3.4/255.255.255.0) or a network/CIDR "
                                       "(e.g. 1.2.3.4/24).",
                                       strAllow)),
                "", CClientUIInterface::MSG_ERROR);
            return false;
        }
        rpc_allow_subnets.push_back(subnet);
    }
    std::string strAllowed;
    for (const CSubNet& subnet : rpc_allow_subnets) {
        strAllowed += subnet.ToString() + " ";
    }
    LogPrint(BCLog::HTTP, "Allowing HTTP connections from: %s\n", strAllowed);
    return true;
}

// One address to listen on: host (empty: every interface) and port, and the
// -rpcbind value that asks for it (empty for the loopback defaults).
struct HTTPEndpoint {
    std::string host;
    uint16_t port;
    std::string rpcbind;
};

// Binds every endpoint the options name into `bound`; true when at least one
// is bound and every one -rpcbind names is. A -rpcbind that cannot be bound
// is reported with its value and the cause: the server must not run
// elsewhere than it was told.
bool HTTPBindAddresses(struct evhttp* http, std::vector<evhttp_bound_socket*>& bound)
{
    const int http_port = static_cast<int>(gArgs.GetArg("-rpcport", BaseParams().RPCPort()));
    std::vector<HTTPEndpoint> endpoints;

    // Loopback only, unless addresses to allow are given as well.
    if (!gArgs.IsArgSet("-rpcallowip") || !gArgs.IsArgSet("-rpcbind")) {
        endpoints.push_back({"::1", static_cast<uint16_t>(http_port), ""});
        endpoints.push_back({"127.0.0.1", static_cast<uint16_t>(http_port), ""});
        if (gArgs.IsArgSet("-rpcallowip")) {
            LogPrintf("WARNING: option -rpcallowip was specified without -rpcbind; this doesn't usually make sense\n");
        }
        if (gArgs.IsArgSet("-rpcbind")) {
            LogPrintf("WARNING: option -rpcbind was ignored because -rpcallowip was not specified, refusing to "
                      "allow everyone to connect\n");
        }
    } else {
        for (const std::string& strRPCBind : gArgs.GetArgs("-rpcbind")) {
            int port = http_port;
            std::string host;
            SplitHostPort(strRPCBind, port, host);
            endpoints.push_back({host, static_cast<uint16_t>(port), strRPCBind});
        }
    }

    for (const HTTPEndpoint& endpoint : endpoints) {
        LogPrint(BCLog::HTTP, "Binding RPC on address %s port %i\n", endpoint.host, endpoint.port);
        // libevent looks the name up itself, but says only that it failed.
        CNetAddr resolved;
        std::string cause = "cannot resolve the address";
        evhttp_bound_socket* bind_handle = nullptr;
        if (endpoint.host.empty() || LookupHost(endpoint.host, resolved, true)) {
            errno = 0;
            bind_handle = evhttp_bind_socket_with_handle(http, endpoint.host.empty() ? nullptr : endpoint.host.c_str(),
                                                         endpoint.port);
            cause = errno != 0 ? std::strerror(errno) : "bind failed";
        }
        if (bind_handle) {
            CNetAddr addr;
            if (endpoint.host.empty() || (LookupHost(endpoint.host, addr, false) && addr.IsBindAny())) {
                LogPrintf("WARNING: the RPC server is not safe to expose to untrusted networks such as the public "
                          "internet\n");
            }
            bound.push_back(bind_handle);
        } else if (!endpoint.rpcbind.empty()) {
            uiInterface.ThreadSafeMessageBox(
                Untranslated(strprintf("Unable to bind the RPC server to -rpcbind=%s (address %s, port %u): %s",
                                       endpoint.rpcbind, endpoint.host, endpoint.port, cause)),
                "", CClientUIInterface::MSG_ERROR);
            return false;
        } else {
            LogPrintf("Binding RPC on address %s port %i failed.\n", endpoint.host, endpoint.port);
        }
    }
    return !bound.empty();
}

// --- Callbacks of the event thread -------------------------------------------

void http_request_cb(struct evhttp_request* req, void* arg)
{
    if (!g_connections.RequestReceived(req)) {
        // A request on a connection told to close is not run: its caller
        // sees the connection close without an answer, as if the request
        // had come a moment later, and may send it again.
        evhttp_send_error(req, HTTP_SERVICE_UNAVAILABLE, nullptr);
        return;
    }
    if (PauseReadsWhileServing()) SetReading(req, EV_READ, false);
    std::unique_ptr<HTTPRequest> hreq(new HTTPRequest(req));

    const CService peer = hreq->GetPeer();
    if (!ClientAllowed(peer)) {
        LogPrint(BCLog::HTTP, "HTTP request from %s rejected: Client network is not allowed RPC access\n",
                 peer.ToString());
        hreq->WriteReply(HTTP_FORBIDDEN);
        return;
    }
    if (hreq->GetRequestMethod() == HTTPRequest::UNKNOWN) {
        LogPrint(BCLog::HTTP, "HTTP request from %s rejected: Unknown HTTP request method\n", peer.ToString());
        hreq->WriteReply(HTTP_BAD_METHOD);
        return;
    }

    const std::string strURI = hreq->GetURI();
    LogPrint(BCLog::HTTP, "Received a %s request for %s from %s\n", RequestMethodString(hreq->GetRequestMethod()),
             SanitizeString(strURI, SAFE_CHARS_URI).substr(0, 100), peer.ToString());

    // The first handler registered for the URI.
    auto i = pathHandlers.cbegin();
    for (; i != pathHandlers.cend(); ++i) {
        const bool match = i->exactMatch ? strURI == i->prefix : strURI.compare(0, i->prefix.size(), i->prefix) == 0;
        if (match) break;
    }
    if (i == pathHandlers.cend()) {
        hreq->WriteReply(HTTP_NOT_FOUND);
        return;
    }

    std::unique_ptr<HTTPWorkItem> item(new HTTPWorkItem(std::move(hreq), strURI.substr(i->prefix.size()), i->handler));
    assert(g_work_queue);
    if (g_work_queue->Enqueue(item.get())) {
        item.release(); // the queue owns it now
    } else {
        g_queue_refusals.Count();
        item->req->WriteReply(HTTP_INTERNAL_SERVER_ERROR, "Work queue depth exceeded");
    }
}

void http_reject_request_cb(struct evhttp_request* req, void*)
{
    g_connections.RequestReceived(req);
    LogPrint(BCLog::HTTP, "Rejecting request while shutting down\n");
    evhttp_send_error(req, HTTP_SERVICE_UNAVAILABLE, nullptr);
}

void libevent_log_cb(int severity, const char* msg)
{
    // Warnings and errors always; the rest with the libevent category.
    if (severity > EVENT_LOG_MSG || LogAcceptCategory(BCLog::LIBEVENT)) {
        LogPrintf("libevent: %s\n", msg);
    }
}

void ThreadHTTP(struct event_base* base)
{
    util::ThreadRename("http");
    LogPrint(BCLog::HTTP, "Entering http event loop\n");
    // The loop runs until the server stops, whatever is pending: at the
    // connection limit, with the listeners disabled and every connection's
    // request in the work queue (their reads paused), nothing is, and a loop
    // that ended then would never send those replies nor accept again.
    if (event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY) != 0) {
        LogPrintf("HTTP: the event loop failed; the server no longer answers\n");
    }
    // Stopping: what is left (the last bytes of a connection, buffers being
    // freed) runs out.
    event_base_dispatch(base);
    g_event_loop_ended = true;
    LogPrint(BCLog::HTTP, "Exited http event loop\n");
}

void HTTPWorkQueueRun(WorkQueue<HTTPClosure>* queue, int worker_num)
{
    util::ThreadRename(strprintf("httpworker.%i", worker_num));
    queue->Run();
}

void httpevent_callback_fn(evutil_socket_t, short, void* data)
{
    HTTPEvent* self = static_cast<HTTPEvent*>(data);
    self->handler();
    if (self->deleteWhenTriggered) delete self;
}

}  // namespace

// --- Server life cycle ----------------------------------------------------------

bool InitHTTPServer(int max_connections)
{
    if (!InitHTTPAllowList()) return false;

    // Requests and replies carry passphrases and private keys, and libevent
    // copies them between its buffers: every block it gives back is wiped.
    // Blocks it took earlier with the standard functions are freed the same
    // way.
    event_set_mem_functions(ZeroedAlloc, WipingRealloc, WipingFree);

    // libevent's own messages go to the log.
    event_set_log_callback(&libevent_log_cb);
    UpdateHTTPServerLogging(LogInstance().WillLogCategory(BCLog::LIBEVENT));

    evthread_use_pthreads();
    // Timers (commands run later, as a wallet's relock) must never fire
    // before their delay. By default libevent reads a coarse monotonic clock,
    // up to a scheduler tick behind the precise one, and while the event
    // thread runs callbacks it uses the time it read when it woke: a timer
    // added then from another thread would count from that earlier time.
    // Hence the precise monotonic clock, read afresh at each use.
    struct event_config* config = event_config_new();
    if (!config) throw std::runtime_error("cannot create event_config");
    event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER | EVENT_BASE_FLAG_NO_CACHE_TIME);
    struct event_base* base = event_base_new_with_config(config);
    event_config_free(config);
    if (!base) throw std::runtime_error("cannot create event_base");

    struct evhttp* http = evhttp_new(base);
    if (!http) {
        LogPrintf("couldn't create evhttp. Exiting.\n");
        event_base_free(base);
        return false;
    }

    evhttp_set_timeout(http, static_cast<int>(gArgs.GetArg("-rpcservertimeout", DEFAULT_HTTP_SERVER_TIMEOUT)));
    evhttp_set_max_headers_size(http, MAX_HEADERS_SIZE);
    evhttp_set_max_body_size(http, MAX_SIZE);
    evhttp_set_gencb(http, http_request_cb, nullptr);
    evhttp_set_bevcb(http, &HTTPConnections::NewConnection, &g_connections);
    // Every method reaches the request callback, which answers the ones it
    // does not serve.
    evhttp_set_allowed_methods(http, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT |
                                         EVHTTP_REQ_DELETE | EVHTTP_REQ_OPTIONS | EVHTTP_REQ_TRACE |
                                         EVHTTP_REQ_CONNECT | EVHTTP_REQ_PATCH);

    std::vector<evhttp_bound_socket*> bound;
    if (!HTTPBindAddresses(http, bound)) {
        LogPrintf("Unable to bind any endpoint for RPC server\n");
        evhttp_free(http);
        event_base_free(base);
        return false;
    }

    LogPrint(BCLog::HTTP, "Initialized HTTP server\n");
    const int workQueueDepth = std::max(static_cast<int>(gArgs.GetArg("-rpcworkqueue", DEFAULT_HTTP_WORKQUEUE)), 1);
    LogPrintf("HTTP: creating work queue of depth %d\n", workQueueDepth);
    g_work_queue = std::make_unique<WorkQueue<HTTPClosure>>(workQueueDepth);

    std::vector<evconnlistener*> listeners;
    for (evhttp_bound_socket* socket : bound) {
        // Callers beyond the limit wait in the system's queue of pending
        // connections, the longest it allows: a flood of connections must
        // not fill it and so have the system turn a caller away.
        listen(evhttp_bound_socket_get_fd(socket), SOMAXCONN);
        listeners.push_back(evhttp_bound_socket_get_listener(socket));
    }
    max_connections = std::max(max_connections, 1);
    LogPrintf("HTTP: at most %d open connections\n", max_connections);
    g_connections.Start(max_connections, std::move(listeners), base);
    DelayedReply::Reset();
    g_queue_refusals = QueueRefusals{};

    eventBase = base;
    eventHTTP = http;
    boundSockets = std::move(bound);
    return true;
}

bool UpdateHTTPServerLogging(bool enable)
{
    event_enable_debug_logging(enable ? EVENT_DBG_ALL : EVENT_DBG_NONE);
    return true;
}

void StartHTTPServer()
{
    LogPrint(BCLog::HTTP, "Starting HTTP server\n");
    const int rpcThreads = std::max(static_cast<int>(gArgs.GetArg("-rpcthreads", DEFAULT_HTTP_THREADS)), 1);
    LogPrintf("HTTP: starting %d worker threads\n", rpcThreads);
    g_event_loop_ended = false;
    g_thread_http = std::thread(ThreadHTTP, eventBase);
    for (int i = 0; i < rpcThreads; i++) {
        g_thread_http_workers.emplace_back(HTTPWorkQueueRun, g_work_queue.get(), i);
    }
}

void InterruptHTTPServer()
{
    LogPrint(BCLog::HTTP, "Interrupting HTTP server\n");
    if (eventHTTP) {
        // Requests from now on are answered 503.
        RunOnEventThread([] { evhttp_set_gencb(eventHTTP, http_reject_request_cb, nullptr); });
    }
    if (g_work_queue) g_work_queue->Interrupt();
}

void StopHTTPServer()
{
    LogPrint(BCLog::HTTP, "Stopping HTTP server\n");
    if (g_work_queue) {
        LogPrint(BCLog::HTTP, "Waiting for HTTP worker threads to exit\n");
        g_work_queue->Interrupt();
        for (std::thread& thread : g_thread_http_workers) {
            thread.join();
        }
        g_thread_http_workers.clear();
        // Items still queued are destroyed: their requests are answered 500.
        g_work_queue.reset();
    }
    if (eventHTTP) {
        // Nothing that arrives from now on reaches a handler; the replies
        // that wait for a delay go now. (The workers are gone, so no reply
        // is handed over from now on.)
        RunOnEventThread([] {
            evhttp_set_gencb(eventHTTP, http_reject_request_cb, nullptr);
            DelayedReply::SendAllNow();
        });
        // Every reply handed over is written out first ...
        if (g_thread_http.joinable()) g_connections.WaitUntilNoRequests(g_event_loop_ended);
        // ... then the listeners go and every connection still open, idle
        // keep-alive ones among them, is closed: the event loop has nothing
        // left to wait for. Both happen in one pass of the loop, which the
        // listeners keep alive until then.
        RunOnEventThread([] {
            g_connections.Stop();
            g_queue_refusals.LogCount();
            for (evhttp_bound_socket* socket : boundSockets) {
                evhttp_del_accept_socket(eventHTTP, socket);
            }
            evhttp_free(eventHTTP);
            // Nothing is left to wait for: the loop ends once what is
            // pending has run out.
            event_base_loopbreak(eventBase);
        });
        boundSockets.clear();
        eventHTTP = nullptr;
    }
    if (eventBase) {
        LogPrint(BCLog::HTTP, "Waiting for HTTP event thread to exit\n");
        if (g_thread_http.joinable()) g_thread_http.join();
        event_base_free(eventBase);
        eventBase = nullptr;
    }
    LogPrint(BCLog::HTTP, "Stopped HTTP server\n");
}

struct event_base* EventBase()
{
    return eventBase;
}

void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler)
{
    LogPrint(BCLog::HTTP, "Registering HTTP handler for %s (exactmatch %d)\n", prefix, exactMatch);
    pathHandlers.emplace_back(prefix, exactMatch, handler);
}

void UnregisterHTTPHandler(const std::string& prefix, bool exactMatch)
{
    for (auto i = pathHandlers.begin(); i != pathHandlers.end(); ++i) {
        if (i->prefix == prefix && i->exactMatch == exactMatch) {
            LogPrint(BCLog::HTTP, "Unregistering HTTP handler for %s (exactmatch %d)\n", prefix, exactMatch);
            pathHandlers.erase(i);
            return;
        }
    }
}

// --- Events ------------------------------------------------------------------------

HTTPEvent::HTTPEvent(struct event_base* base, bool _deleteWhenTriggered, const std::function<void()>& _handler)
    : deleteWhenTriggered(_deleteWhenTriggered), handler(_handler)
{
    ev = event_new(base, -1, 0, httpevent_callback_fn, this);
    assert(ev);
}

HTTPEvent::~HTTPEvent()
{
    event_free(ev);
}

void HTTPEvent::trigger(struct timeval* tv)
{
    if (tv == nullptr) {
        event_active(ev, 0, 0);
    } else {
        evtimer_add(ev, tv);
    }
}

// --- Requests ----------------------------------------------------------------------

HTTPRequest::HTTPRequest(struct evhttp_request* _req) : req(_req), replySent(false) {}

HTTPRequest::~HTTPRequest()
{
    if (!replySent) {
        // Every request leaves with an answer, whatever its handler did.
        LogPrintf("%s: Unhandled request\n", __func__);
        WriteReply(HTTP_INTERNAL_SERVER_ERROR, "Unhandled request");
    }
    // The reply goes out only now that its handler has returned: a handler
    // wipes the secrets it carried as it ends, and a client that holds the
    // answer must find none of them left in the node.
    m_send->trigger(nullptr);
}

std::pair<bool, std::string> HTTPRequest::GetHeader(const std::string& hdr) const
{
    const struct evkeyvalq* headers = evhttp_request_get_input_headers(req);
    assert(headers);
    const char* val = evhttp_find_header(headers, hdr.c_str());
    if (val) return {true, val};
    return {false, ""};
}

std::string HTTPRequest::ReadBody()
{
    struct evbuffer* buf = evhttp_request_get_input_buffer(req);
    if (!buf) return "";
    const size_t size = evbuffer_get_length(buf);
    // Makes the buffer contiguous; nothing is copied when it already is.
    const char* data = reinterpret_cast<const char*>(evbuffer_pullup(buf, size));
    if (!data) return ""; // empty buffer
    std::string rv(data, size);
    evbuffer_drain(buf, size);
    return rv;
}

void HTTPRequest::WriteHeader(const std::string& hdr, const std::string& value)
{
    struct evkeyvalq* headers = evhttp_request_get_output_headers(req);
    assert(headers);
    evhttp_add_header(headers, hdr.c_str(), value.c_str());
}

void HTTPRequest::WriteReply(int nStatus, const std::string& strReply)
{
    WriteReplyAfter(std::chrono::milliseconds{0}, nStatus, strReply);
}

void HTTPRequest::WriteReplyAfter(std::chrono::milliseconds delay, int nStatus, const std::string& strReply)
{
    assert(!replySent && req);
    if (ShutdownRequested()) {
        WriteHeader("Connection", "close");
    }
    // The body goes into the output buffer here; the event thread sends.
    struct evbuffer* evb = evhttp_request_get_output_buffer(req);
    assert(evb);
    evbuffer_add(evb, strReply.data(), strReply.size());
    struct evhttp_request* req_copy = req;
    const DelayedReply::Clock::time_point due = DelayedReply::Clock::now() + delay;
    // Started by the destructor.
    m_send = new HTTPEvent(eventBase, true, [req_copy, nStatus, due] { DelayedReply::Start(req_copy, nStatus, due); });
    replySent = true;
    req = nullptr; // the event thread owns the request again
}

CService HTTPRequest::GetPeer() const
{
    evhttp_connection* con = evhttp_request_get_connection(req);
    CService peer;
    if (con) {
        // evhttp retains ownership of the address text.
        char* address = nullptr;
        uint16_t port = 0;
        evhttp_connection_get_peer(con, &address, &port);
        peer = LookupNumeric(address ? address : "", port);
    }
    return peer;
}

std::string HTTPRequest::GetURI() const
{
    return evhttp_request_get_uri(req);
}

HTTPRequest::RequestMethod HTTPRequest::GetRequestMethod() const
{
    switch (evhttp_request_get_command(req)) {
    case EVHTTP_REQ_GET:
        return GET;
    case EVHTTP_REQ_POST:
        return POST;
    case EVHTTP_REQ_HEAD:
        return HEAD;
    case EVHTTP_REQ_PUT:
        return PUT;
    default:
        return UNKNOWN;
    }
}

std::string RequestMethodString(HTTPRequest::RequestMethod m)
{
    switch (m) {
    case HTTPRequest::GET:
        return "GET";
    case HTTPRequest::POST:
        return "POST";
    case HTTPRequest::HEAD:
        return "HEAD";
    case HTTPRequest::PUT:
        return "PUT";
    default:
        return "unknown";
    }
}
