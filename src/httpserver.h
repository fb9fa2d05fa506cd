// The node's HTTP server, on libevent's evhttp.
//
// One event thread ("http") accepts connections, up to a limit the caller
// sets below the process's descriptor limit, checks each complete request
// (client address, method), finds the handler registered for its URL and
// hands it to the worker threads ("httpworker.N") through a bounded work
// queue; a full queue is answered at once with 500. A handler answers on
// its worker with WriteReply; the bytes are sent by the event thread once
// the handler has returned. The server knows nothing of JSON-RPC or REST:
// those register handlers for URL prefixes.
//
// Life cycle: InitHTTPServer (bind, make the queue), handlers registered,
// StartHTTPServer (threads), InterruptHTTPServer (new requests get 503,
// workers stop taking work), StopHTTPServer (threads joined, every
// connection closed, libevent freed).
//
// Thread safety: the handler table and the allow list are written only
// before StartHTTPServer and after InterruptHTTPServer, and read without a
// lock on the event thread. An HTTPRequest has one owner at a time: the event
// thread, then the work item, then the worker that runs it. WorkQueue and
// HTTPEvent are safe to use from any thread (libevent runs in its
// thread-safe mode).
#ifndef QRV_HTTPSERVER_H_
#define QRV_HTTPSERVER_H_

#include <netaddress.h>
#include <sync.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

static const int DEFAULT_HTTP_THREADS = 4;
static const int DEFAULT_HTTP_WORKQUEUE = 16;
static const int DEFAULT_HTTP_SERVER_TIMEOUT = 30;

// The largest request header block and body the server reads, in bytes.
static const int MAX_HEADERS_SIZE = 8192;

struct evhttp_request;
struct event_base;
struct event;
struct timeval;
class HTTPEvent;
class HTTPRequest;

// Binds the listening sockets and makes the work queue. At most
// `max_connections` (at least 1) connections are open at a time: at the
// limit the server stops accepting, and closes the connection that has
// waited longest for a request (once it is a quarter of a second old) to
// make room for the next; a connection whose request is being served stays.
// False (after telling the user) when an option is invalid or no endpoint
// could be bound.
bool InitHTTPServer(int max_connections);
// Starts the event thread and the worker threads.
void StartHTTPServer();
// New requests are answered 503 from now on; workers stop taking work.
void InterruptHTTPServer();
// Joins the threads, closes every connection and frees libevent's objects.
void StopHTTPServer();

// Switches libevent's own debug messages on or off; always true.
bool UpdateHTTPServerLogging(bool enable);

// Handles a request on a worker thread; `path` is the URI after the prefix
// the handler was registered for. The result is not used.
typedef std::function<bool(HTTPRequest* req, const std::string& path)> HTTPRequestHandler;

// Registers `handler` for the URI `prefix` (exactMatch) or every URI that
// begins with it. The first registered match wins.
void RegisterHTTPHandler(const std::string& prefix, bool exactMatch, const HTTPRequestHandler& handler);
// Removes the first handler registered with these arguments.
void UnregisterHTTPHandler(const std::string& prefix, bool exactMatch);

// The event loop, for components that schedule their own events on the
// event thread; null before InitHTTPServer and after StopHTTPServer.
struct event_base* EventBase();

// One request in flight.
class HTTPRequest
{
public:
    enum RequestMethod {
        UNKNOWN,
        GET,
        POST,
        HEAD,
        PUT,
    };

    explicit HTTPRequest(struct evhttp_request* req);
    // Answers 500 "Unhandled request" unless a reply was written.
    ~HTTPRequest();
    HTTPRequest(const HTTPRequest&) = delete;
    HTTPRequest& operator=(const HTTPRequest&) = delete;

    // The URI as the client sent it: path and query, not decoded.
    std::string GetURI() const;
    // The client's address and port; an invalid CService when the request
    // has no connection.
    CService GetPeer() const;
    RequestMethod GetRequestMethod() const;

    // (true, value) when the request carries header `hdr` (any case), else
    // (false, "").
    std::pair<bool, std::string> GetHeader(const std::string& hdr) const;

    // The whole body, taken out of the request: a second call returns "".
    std::string ReadBody();

    // Adds an output header. REQUIRES: no reply written yet.
    void WriteHeader(const std::string& hdr, const std::string& value);

    // Sends the status and body once this object is destroyed (after the
    // handler has returned); the event thread does the sending.
    // REQUIRES: no reply written yet.
    void WriteReply(int nStatus, const std::string& strReply = "");

    // The same, but the event thread sends only once `delay` has passed from
    // then, or at once when the server stops: the client waits, the calling
    // worker does not. A client that closes its connection meanwhile gets no
    // reply: the connection is closed at once, and its place is free.
    void WriteReplyAfter(std::chrono::milliseconds delay, int nStatus, const std::string& strReply = "");

private:
    struct evhttp_request* req;
    bool replySent;
    // The event that hands the reply written to the event thread.
    HTTPEvent* m_send{nullptr};
};

// "GET", "POST", "HEAD", "PUT", or "unknown".
std::string RequestMethodString(HTTPRequest::RequestMethod m);

// A unit of work for a worker thread.
class HTTPClosure
{
public:
    virtual void operator()() = 0;
    virtual ~HTTPClosure() = default;
};

// A bounded first-in-first-out queue of work items, served by Run on every
// worker thread. Items still queued when the queue is destroyed are
// destroyed unrun.
template <typename WorkItem>
class WorkQueue
{
public:
    explicit WorkQueue(size_t maxDepth) : maxDepth(maxDepth) {}

    // Takes `item` when there is room; false, leaving it with the caller,
    // when the queue holds maxDepth items.
    bool Enqueue(WorkItem* item)
    {
        LOCK(cs);
        if (queue.size() >= maxDepth) return false;
        queue.emplace_back(std::unique_ptr<WorkItem>(item));
        // The worker that went idle last is woken: it is the likeliest to
        // be still on a processor, and workers the load does not need stay
        // asleep. Signalled under the lock, which keeps the waiter alive.
        if (!idle.empty()) {
            Waiter* waiter = idle.back();
            idle.pop_back();
            waiter->woken = true;
            waiter->cond.notify_one();
        }
        return true;
    }

    // Runs items, oldest first, until Interrupt; an item in hand is finished.
    void Run()
    {
        Waiter self;
        while (true) {
            std::unique_ptr<WorkItem> i;
            {
                WAIT_LOCK(cs, lock);
                while (running && queue.empty()) {
                    self.woken = false;
                    idle.push_back(&self);
                    self.cond.wait(lock, [&]() EXCLUSIVE_LOCKS_REQUIRED(cs) { return self.woken || !running; });
                    if (!self.woken) idle.erase(std::find(idle.begin(), idle.end(), &self));
                }
                if (!running) break;
                i = std::move(queue.front());
                queue.pop_front();
            }
            (*i)();
        }
    }

    // Makes every worker return after the item it runs, if any.
    void Interrupt()
    {
        LOCK(cs);
        running = false;
        for (Waiter* waiter : idle) {
            waiter->cond.notify_one();
        }
    }

private:
    // A worker waiting for an item.
    struct Waiter {
        std::condition_variable cond;
        bool woken{false}; //!< taken off the idle list by Enqueue
    };

    Mutex cs;
    std::deque<std::unique_ptr<WorkItem>> queue GUARDED_BY(cs);
    std::vector<Waiter*> idle GUARDED_BY(cs); //!< most recently idle last
    bool running GUARDED_BY(cs){true};
    const size_t maxDepth;
};

// A function run on the thread of an event loop, at once or after a delay.
class HTTPEvent
{
public:
    // With deleteWhenTriggered the event deletes itself after its handler
    // has run once; otherwise its owner deletes it, which cancels it if
    // pending.
    HTTPEvent(struct event_base* base, bool deleteWhenTriggered, const std::function<void()>& handler);
    ~HTTPEvent();
    HTTPEvent(const HTTPEvent&) = delete;
    HTTPEvent& operator=(const HTTPEvent&) = delete;

    // Runs the handler on the loop's next pass (tv null) or once `tv` has
    // passed.
    void trigger(struct timeval* tv);

    bool deleteWhenTriggered;
    std::function<void()> handler;

private:
    struct event* ev;
};

#endif  // QRV_HTTPSERVER_H_
