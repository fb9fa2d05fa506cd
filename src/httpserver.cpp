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

#include <cassert>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/event_struct.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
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

// The requests received and not yet answered, by connection. Shutdown waits
// until every reply has been written before it closes the connections; a
// connection that closes takes its requests with it. Updated on the event
// thread, waited on by the thread that stops the server.
class HTTPRequestTracker
{
public:
    void AddRequest(evhttp_request* req)
    {
        evhttp_connection* conn = evhttp_request_get_connection(req);
        if (!conn) return;
        {
            LOCK(m_mutex);
            if (m_tracker[conn]++ == 0) {
                evhttp_connection_set_closecb(conn, &HTTPRequestTracker::ConnectionClosed, this);
            }
        }
        evhttp_request_set_on_complete_cb(req, &HTTPRequestTracker::RequestCompleted, this);
    }

    // Waits until no request is outstanding.
    void WaitUntilEmpty()
    {
        WAIT_LOCK(m_mutex, lock);
        m_cv.wait(lock, [this]() EXCLUSIVE_LOCKS_REQUIRED(m_mutex) { return m_tracker.empty(); });
    }

private:
    static void RequestCompleted(evhttp_request* req, void* arg)
    {
        HTTPRequestTracker* self = static_cast<HTTPRequestTracker*>(arg);
        evhttp_connection* conn = evhttp_request_get_connection(req);
        LOCK(self->m_mutex);
        const auto it = self->m_tracker.find(conn);
        if (it != self->m_tracker.end() && --it->second == 0) self->m_tracker.erase(it);
        self->m_cv.notify_all();
    }

    static void ConnectionClosed(evhttp_connection* conn, void* arg)
    {
        HTTPRequestTracker* self = static_cast<HTTPRequestTracker*>(arg);
        LOCK(self->m_mutex);
        self->m_tracker.erase(conn);
        self->m_cv.notify_all();
    }

    Mutex m_mutex;
    std::condition_variable m_cv;
    std::map<const evhttp_connection*, size_t> m_tracker GUARDED_BY(m_mutex);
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
std::vector<std::thread> g_thread_http_workers;
HTTPRequestTracker g_requests;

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

// Runs `fn` on the event thread and waits for it, or runs it here when the
// event thread does not run.
void RunOnEventThread(const std::function<void()>& fn)
{
    if (!g_thread_http.joinable() || g_thread_http.get_id() == std::this_thread::get_id()) {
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
    done.wait();
    // Returns once the event thread has left the callback and with it `ev`.
    event_del(&ev);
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

// Binds every endpoint the options name into `bound`; true when at least one
// is bound.
bool HTTPBindAddresses(struct evhttp* http, std::vector<evhttp_bound_socket*>& bound)
{
    const int http_port = static_cast<int>(gArgs.GetArg("-rpcport", BaseParams().RPCPort()));
    std::vector<std::pair<std::string, uint16_t>> endpoints;

    // Loopback only, unless addresses to allow are given as well.
    if (!gArgs.IsArgSet("-rpcallowip") || !gArgs.IsArgSet("-rpcbind")) {
        endpoints.emplace_back("::1", http_port);
        endpoints.emplace_back("127.0.0.1", http_port);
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
            endpoints.emplace_back(host, port);
        }
    }

    for (const auto& endpoint : endpoints) {
        LogPrint(BCLog::HTTP, "Binding RPC on address %s port %i\n", endpoint.first, endpoint.second);
        evhttp_bound_socket* bind_handle = evhttp_bind_socket_with_handle(
            http, endpoint.first.empty() ? nullptr : endpoint.first.c_str(), endpoint.second);
        if (bind_handle) {
            CNetAddr addr;
            if (endpoint.first.empty() || (LookupHost(endpoint.first, addr, false) && addr.IsBindAny())) {
                LogPrintf("WARNING: the RPC server is not safe to expose to untrusted networks such as the public "
                          "internet\n");
            }
            bound.push_back(bind_handle);
        } else {
            LogPrintf("Binding RPC on address %s port %i failed.\n", endpoint.first, endpoint.second);
        }
    }
    return !bound.empty();
}

// --- Callbacks of the event thread -------------------------------------------

void http_request_cb(struct evhttp_request* req, void* arg)
{
    g_requests.AddRequest(req);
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
        LogPrintf("WARNING: request rejected because http work queue depth exceeded, it can be increased with the "
                  "-rpcworkqueue= setting\n");
        item->req->WriteReply(HTTP_INTERNAL_SERVER_ERROR, "Work queue depth exceeded");
    }
}

void http_reject_request_cb(struct evhttp_request* req, void*)
{
    g_requests.AddRequest(req);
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
    event_base_dispatch(base);
    // The loop ends once the server is stopped and no event is left.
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

bool InitHTTPServer()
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
        // Nothing that arrives from now on reaches a handler.
        RunOnEventThread([] { evhttp_set_gencb(eventHTTP, http_reject_request_cb, nullptr); });
        // Every reply handed over is written out first ...
        if (g_thread_http.joinable()) g_requests.WaitUntilEmpty();
        // ... then the listeners go and every connection still open, idle
        // keep-alive ones among them, is closed: the event loop has nothing
        // left to wait for. Both happen in one pass of the loop, which the
        // listeners keep alive until then.
        RunOnEventThread([] {
            for (evhttp_bound_socket* socket : boundSockets) {
                evhttp_del_accept_socket(eventHTTP, socket);
            }
            evhttp_free(eventHTTP);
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
    if (m_send_delay.count() > 0) {
        struct timeval tv;
        tv.tv_sec = m_send_delay.count() / 1000;
        tv.tv_usec = (m_send_delay.count() % 1000) * 1000;
        // The timer counts from the loop's cached time, which is as old as
        // the loop's current round: refresh it, so that the reply is never
        // sent before the delay has passed.
        event_base_update_cache_time(eventBase);
        m_send->trigger(&tv);
    } else {
        m_send->trigger(nullptr);
    }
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
    // Started by the destructor.
    m_send = new HTTPEvent(eventBase, true, [req_copy, nStatus] {
        evhttp_send_reply(req_copy, nStatus, nullptr, nullptr);
        // The request may be gone: read and write again on its connection.
        if (PauseReadsWhileServing()) SetReading(req_copy, EV_READ | EV_WRITE, true);
    });
    m_send_delay = delay;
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
