// Sockets and the SOCKS5 client against a scripted proxy on 127.0.0.1: the
// exchange byte for byte, every reply text and failure, random credentials,
// the password kept out of the log, and the interrupt.

#include <logging.h>
#include <netbase.h>
#include <test/log_capture.h>
#include <test/net/net_test_util.h>
#include <test/util/timeout.h>
#include <tinyformat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace net_test;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Every wait of the proxy and of the tests ends after this long, scaled by the
// timeout factor.
constexpr auto PROXY_WAIT_LIMIT = std::chrono::seconds{10};

// Joins the parts in order, which lets a test write a message as literal bytes around a variable
// text.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Adds neither a length nor a terminator; callers put the SOCKS5 length byte in front themselves.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A proxy that accepts one connection per script, in order, and plays it:
// read a number of bytes (recorded), write bytes, close, or stay silent until
// the proxy is destroyed. Every wait is bounded, and the destructor stops the
// thread whatever state the client left it in.
class ScriptedProxy
{
public:
    // `read_len` matters only to READ and `bytes` only to WRITE; the factories below fill the
    // unused one with 0 or nothing.
    struct Step {
        enum class Kind { READ, WRITE, CLOSE, HOLD } kind;
        size_t read_len;
        Bytes bytes;
    };
    // Waits for exactly n bytes, in as many pieces as they arrive, before the next step runs. A
    // client that sends fewer ends the script.
    static Step Read(size_t n) { return {Step::Kind::READ, n, {}}; }
    static Step Write(Bytes b) { return {Step::Kind::WRITE, 0, std::move(b)}; }
    static Step Close() { return {Step::Kind::CLOSE, 0, {}}; }
    static Step Hold() { return {Step::Kind::HOLD, 0, {}}; }

    // The socket is listening before the constructor returns, so a client may connect at once;
    // until the thread accepts it, the connection waits in the backlog.
    explicit ScriptedProxy(std::vector<std::vector<Step>> scripts) : m_scripts(std::move(scripts))
    {
        m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_GE(m_listen, 0);
        struct sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;  // any free port
        EXPECT_EQ(bind(m_listen, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(listen(m_listen, 4), 0);
        socklen_t len = sizeof(addr);
        // Only after bind() does the kernel's choice of port exist, and this is how tests learn
        // where to connect.
        EXPECT_EQ(getsockname(m_listen, reinterpret_cast<struct sockaddr*>(&addr), &len), 0);
        m_address = CService(addr);
        // Started in the constructor body, when all members are initialised, including those
        // declared after `m_thread` that Run() uses.
        m_thread = std::thread([this] { Run(); });
    }

    ~ScriptedProxy()
    {
        // The thread notices the flag within one 20 ms poll, after which the remaining scripts run
        // out without waiting. Joining before the close keeps Run() from polling a descriptor that
        // is gone.
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }

    const CService& Address() const { return m_address; }

    // The bytes each connection sent, once every script has run.
    std::vector<Bytes> Received()
    {
        // Meant to be called once the client side is finished. A test that makes fewer connections
        // than there are scripts waits here, because Run() gives each missing connection its own
        // time limit.
        std::unique_lock<std::mutex> lock(m_mutex);
        EXPECT_TRUE(m_cv.wait_for(lock, test::Scaled(PROXY_WAIT_LIMIT), [this] { return m_done == m_scripts.size(); }))
            << "the client left a script unfinished";
        // Returns a copy made under the lock; entry i belongs to script i.
        return m_received;
    }

private:
    // Waits until `fd` is readable (or writable); false on stop or time out.
    bool WaitFor(int fd, short events, Clock::time_point deadline)
    {
        // Polling in 20 ms slices is what lets the destructor interrupt a long wait.
        while (!m_stop && Clock::now() < deadline) {
            struct pollfd pfd{fd, events, 0};
            // A hang-up or socket error also makes poll() return a positive count, so a true
            // result may mean that the following recv() reports the end of the connection.
            if (poll(&pfd, 1, 20) > 0) return true;
        }
        return false;
    }

    // Plays one script on an accepted connection. Returning early is normal, not an error: the
    // bytes gathered so far stay in `received`, and Run() closes the socket in either case.
    void Play(int conn, const std::vector<Step>& script, Bytes& received)
    {
        for (const Step& step : script) {
            // The limit starts afresh with each step, so a long script does not run out of time as
            // a whole.
            const auto deadline = Clock::now() + test::Scaled(PROXY_WAIT_LIMIT);
            switch (step.kind) {
            case Step::Kind::READ:
                for (size_t got = 0; got < step.read_len;) {
                    if (!WaitFor(conn, POLLIN, deadline)) return;
                    uint8_t buf[512];
                    // The cap keeps a READ from taking bytes that belong to a later step. For 600
                    // bytes it would ask for at most 512 and then for no more than what is left.
                    const ssize_t n = recv(conn, buf, std::min(sizeof(buf), step.read_len - got), 0);
                    if (n <= 0) return;  // the client closed early
                    received.insert(received.end(), buf, buf + n);
                    got += n;
                }
                break;
            case Step::Kind::WRITE:
                // Without MSG_NOSIGNAL, writing to a client that has already closed would raise
                // SIGPIPE and end the whole test process.
                if (send(conn, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(step.bytes.size())) {
                    return;
                }
                break;
            case Step::Kind::CLOSE:
                // Skips the draining below, so the connection is closed without waiting for the
                // client.
                return;
            case Step::Kind::HOLD:
                // Silent until stopped; whatever the client sends still counts.
                while (WaitFor(conn, POLLIN, Clock::now() + std::chrono::seconds{60})) {
                    uint8_t buf[512];
                    const ssize_t n = recv(conn, buf, sizeof(buf), 0);
                    if (n <= 0) return;
                    received.insert(received.end(), buf, buf + n);
                }
                return;
            }
        }
        // After the script, take what the client still sends until it closes.
        const auto deadline = Clock::now() + std::chrono::milliseconds{200};
        // The deadline covers the whole drain, not each chunk. Surplus bytes end up in the record,
        // where a comparison with the expected exchange exposes them. For a truncated reply, the
        // close that follows gives the client an end of stream instead of a long wait.
        while (WaitFor(conn, POLLIN, deadline)) {
            uint8_t buf[512];
            const ssize_t n = recv(conn, buf, sizeof(buf), 0);
            if (n <= 0) return;
            received.insert(received.end(), buf, buf + n);
        }
    }

    // Serves connections strictly one after another, so the order in which a test connects decides
    // which script each client meets.
    void Run()
    {
        for (const std::vector<Step>& script : m_scripts) {
            Bytes received;
            // When no client comes in time, an empty record is still stored below, so `m_done`
            // reaches the number of scripts and Received() can return.
            if (WaitFor(m_listen, POLLIN, Clock::now() + test::Scaled(PROXY_WAIT_LIMIT))) {
                const int conn = accept(m_listen, nullptr, nullptr);
                if (conn >= 0) {
                    Play(conn, script, received);
                    close(conn);
                }
            }
            // Taken only to publish the result; while a script plays, `received` belongs to this
            // thread alone.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(std::move(received));
            ++m_done;
            m_cv.notify_all();
        }
    }

    const std::vector<std::vector<Step>> m_scripts;
    int m_listen{-1};
    CService m_address;
    // Set by the destroying thread and read by the proxy thread without the mutex, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Guarded by `m_mutex` together with `m_done`, and grown by one entry per script, even for a
    // connection that failed.
    std::vector<Bytes> m_received;
    size_t m_done{0};
};

using P = ScriptedProxy;

// A client socket that closes itself.
struct ClientSocket {
    // Creates the socket without connecting it; the address only selects the network, and the
    // functions under test do the connecting.
    explicit ClientSocket(const CService& to) : s(CreateSocket(to)) { EXPECT_NE(s, INVALID_SOCKET); }
    // Does no harm after an explicit close: CloseSocket() resets the variable to INVALID_SOCKET
    // and ignores that value.
    ~ClientSocket() { CloseSocket(s); }
    SOCKET s;
};

const std::string DEST = "seed.example.org";
constexpr uint16_t DEST_PORT = 18884;  // 49 c4

// Version 5, one method offered, method 0 (no authentication). The longer greeting below offers
// two methods, 0 and 2 (username and password).
const Bytes GREETING_NOAUTH{0x05, 0x01, 0x00};
const Bytes GREETING_AUTH{0x05, 0x02, 0x00, 0x02};
// Version 5, command 1 (connect), a reserved zero, address type 3 (domain name) and the name's
// length, then the name and the port with its high byte first. The 0x10 is the 16 characters of
// DEST and must change along with it.
const Bytes REQUEST = Concat({{0x05, 0x01, 0x00, 0x03, 0x10}, Text(DEST), {0x49, 0xc4}});
// Address type 1 (IPv4), the address, and port 0x1f90, which is 8080. The type byte is included,
// so this follows directly after the three leading reply bytes.
const Bytes BOUND_IPV4{0x01, 127, 0, 0, 1, 0x1f, 0x90};

// The proxy side of a whole successful exchange without authentication.
std::vector<P::Step> Accepting(Bytes reply_tail = BOUND_IPV4)
{
    // The second WRITE starts with version 5, reply code 0 (success) and the reserved zero;
    // `reply_tail` supplies the bound address from its type byte on.
    return {P::Read(GREETING_NOAUTH.size()), P::Write({0x05, 0x00}), P::Read(REQUEST.size()),
            P::Write(Concat({{0x05, 0x00, 0x00}, reply_tail}))};
}

// Makes one connection and so uses up one script of the proxy. The result is that of the SOCKS5
// exchange.
bool ProxyConnect(const ScriptedProxy& proxy, const std::string& dest = DEST, bool randomize = false)
{
    ClientSocket client(proxy.Address());
    bool proxy_failed = false;
    const bool ok = ConnectThroughProxy(proxyType(proxy.Address(), randomize), dest, DEST_PORT, client.s, 5000,
                                        proxy_failed);
    // The proxy itself was reached, so this must stay false even when the exchange fails; it
    // becomes true when the connection to the proxy is refused, as tested below.
    EXPECT_FALSE(proxy_failed);
    return ok;
}

// The proxy tests start with the proxy wait not interrupted: a connection
// manager stopped by an earlier test in the same process leaves it so.
class Socks5Proxy : public ::testing::Test
{
protected:
    void SetUp() override { InterruptSocks5(false); }
};

}  // namespace

TEST(Sockets, Basics)
{
    LogCapture log;
    const CService onion(ResolveIP(TORV3_NAME), 9050);
    EXPECT_EQ(CreateSocket(onion), INVALID_SOCKET);
    EXPECT_TRUE(log.Contains("Cannot create socket for " + onion.ToString() + ": unsupported network\n"));

    SOCKET invalid = INVALID_SOCKET;
    // Counting the lines shows that closing an invalid socket returns false without logging
    // anything.
    const size_t lines = log.Lines().size();
    EXPECT_FALSE(CloseSocket(invalid));
    EXPECT_EQ(log.Lines().size(), lines);

    // 1500 ms split into one whole second and 500 ms, the latter as 500,000 microseconds.
    const struct timeval tv = MillisToTimeval(1500);
    EXPECT_EQ(tv.tv_sec, 1);
    EXPECT_EQ(tv.tv_usec, 500000);

    EXPECT_EQ(NetworkErrorString(ECONNREFUSED), tfm::format("Connection refused (%d)", ECONNREFUSED));

    // Nothing has to listen on port 1, as the socket is never connected.
    SOCKET s = CreateSocket(ResolveService("127.0.0.1", 1));
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_TRUE(fcntl(static_cast<int>(s), F_GETFL, 0) & O_NONBLOCK);
    int nodelay = 0;
    socklen_t len = sizeof(nodelay);
    ASSERT_EQ(getsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    EXPECT_TRUE(SetSocketNonBlocking(s, false));
    EXPECT_FALSE(fcntl(static_cast<int>(s), F_GETFL, 0) & O_NONBLOCK);
    EXPECT_TRUE(CloseSocket(s));
    // The variable is passed by reference and reset, so a second close of the same variable cannot
    // hit a descriptor number that has since been reused.
    EXPECT_EQ(s, INVALID_SOCKET);

    EXPECT_FALSE(ConnectSocketDirectly(onion, invalid, 100, true));
    EXPECT_TRUE(log.Contains("Cannot connect to " + onion.ToString() + ": invalid socket\n"));
}

TEST(Sockets, ConnectDirectlyAndRefused)
{
    CService closed_port;
    {
        // The listener lives only in this block. Leaving it destroys the client first and then the
        // proxy, which turns a port known to have worked into one that refuses connections.
        ScriptedProxy listener({{P::Close()}});
        ClientSocket client(listener.Address());
        EXPECT_TRUE(ConnectSocketDirectly(listener.Address(), client.s, 5000, false));
        closed_port = listener.Address();
    }
    // The port is free again: a manual connection's refusal is logged, and a
    // proxy that cannot be reached is reported as such.
    LogCapture log;
    ClientSocket client(closed_port);
    EXPECT_FALSE(ConnectSocketDirectly(closed_port, client.s, 5000, true));
    // A refusal may be reported by connect() itself or only after waiting on the non-blocking
    // socket, so either line is accepted.
    EXPECT_TRUE(log.Contains(tfm::format("connect() to %s failed after select(): %s\n", closed_port.ToString(),
                                         NetworkErrorString(ECONNREFUSED))) ||
                log.Contains(tfm::format("connect() to %s failed: %s\n", closed_port.ToString(),
                                         NetworkErrorString(ECONNREFUSED))));

    ClientSocket again(closed_port);
    bool proxy_failed = false;
    // No exchange could begin here, which is what separates this failure from a proxy that answers
    // and then refuses the destination.
    EXPECT_FALSE(ConnectThroughProxy(proxyType(closed_port), DEST, DEST_PORT, again.s, 5000, proxy_failed));
    EXPECT_TRUE(proxy_failed);
}

TEST_F(Socks5Proxy, ConnectsAndCarriesTheStream)
{
    std::vector<P::Step> script = Accepting();
    // Sent right behind the reply, so both may already be waiting when the client reads. A client
    // that read past the end of the reply would lose the start of this text.
    script.push_back(P::Write(Text("hello")));
    ScriptedProxy proxy({script});

    ClientSocket client(proxy.Address());
    bool proxy_failed = false;
    ASSERT_TRUE(ConnectThroughProxy(proxyType(proxy.Address()), DEST, DEST_PORT, client.s, 5000, proxy_failed));

    // The socket now carries the destination's bytes.
    Bytes payload(5);
    size_t got = 0;
    const auto deadline = Clock::now() + test::Scaled(PROXY_WAIT_LIMIT);
    // The five bytes may come in pieces, so reading goes on until all are there, the peer closes
    // or the deadline passes. A poll that times out only starts the next round.
    while (got < payload.size() && Clock::now() < deadline) {
        struct pollfd pfd{static_cast<int>(client.s), POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        const ssize_t n = recv(client.s, payload.data() + got, payload.size() - got, 0);
        if (n <= 0) break;
        got += n;
    }
    EXPECT_EQ(payload, Text("hello"));
    // Closing now ends the proxy's drain early, before Received() waits for the script to finish.
    CloseSocket(client.s);

    const std::vector<Bytes> received = proxy.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Concat({GREETING_NOAUTH, REQUEST}));
}

TEST_F(Socks5Proxy, BoundAddressForms)
{
    // IPv6 and a domain name of length 0 are read through and dropped.
    Bytes bound_ipv6{0x04};
    // One type byte and 16 address bytes make 17; the two port bytes follow.
    bound_ipv6.resize(17, 0);
    bound_ipv6.insert(bound_ipv6.end(), {0x1f, 0x90});
    // The third script has a name of length 3. A client that expected more bytes than the length
    // byte announces would run into the end of the stream and fail.
    ScriptedProxy proxy({Accepting(bound_ipv6), Accepting({0x03, 0x00, 0x1f, 0x90}),
                         Accepting({0x03, 0x03, 'a', 'b', 'c', 0x1f, 0x90})});
    EXPECT_TRUE(ProxyConnect(proxy));
    EXPECT_TRUE(ProxyConnect(proxy));
    EXPECT_TRUE(ProxyConnect(proxy));
}

TEST_F(Socks5Proxy, ReplyTexts)
{
    // Codes 1 to 8 have their own text. 9 is the first one past them and 0xff the largest possible
    // byte, and both must fall back to "unknown".
    const std::pair<uint8_t, const char*> replies[] = {
        {0x01, "general failure"},   {0x02, "connection not allowed"},   {0x03, "network unreachable"},
        {0x04, "host unreachable"},  {0x05, "connection refused"},       {0x06, "TTL expired"},
        {0x07, "protocol error"},    {0x08, "address type not supported"}, {0x09, "unknown"},
        {0xff, "unknown"},
    };
    std::vector<std::vector<P::Step>> scripts;
    // Builds one script per code, in the order in which the second loop connects.
    for (const auto& [code, text] : replies) {
        scripts.push_back({P::Read(GREETING_NOAUTH.size()), P::Write({0x05, 0x00}), P::Read(REQUEST.size()),
                           P::Write(Concat({{0x05, code, 0x00}, BOUND_IPV4}))});
    }
    ScriptedProxy proxy(scripts);
    for (const auto& [code, text] : replies) {
        // A new capture for each code, so a line logged for an earlier one cannot satisfy this
        // check.
        LogCapture log;
        EXPECT_FALSE(ProxyConnect(proxy)) << int{code};
        EXPECT_TRUE(log.Contains(tfm::format("Socks5() connect to %s:%d failed: %s\n", DEST, DEST_PORT, text)))
            << int{code};
    }
}

TEST_F(Socks5Proxy, ProtocolFailures)
{
    const std::vector<P::Step> greeting{P::Read(GREETING_NOAUTH.size())};
    // Builds a script that reads the client's greeting and then goes on with `rest`.
    auto after_greeting = [&](std::vector<P::Step> rest) {
        std::vector<P::Step> s = greeting;
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    };
    // Builds a script that gets past the greeting and the request, so `reply` is the first thing
    // that can fail.
    auto after_request = [&](Bytes reply, std::vector<P::Step> rest = {}) {
        std::vector<P::Step> s = after_greeting({P::Write({0x05, 0x00}), P::Read(REQUEST.size()), P::Write(reply)});
        s.insert(s.end(), rest.begin(), rest.end());
        return s;
    };
    // Replies to the request are checked in stages: four leading bytes, then the address, then the
    // port. So 05 00 00 01 127 0 lacks two address bytes, and the last case lacks one of the two
    // port bytes.
    const struct {
        std::vector<P::Step> script;
        const char* line;
    } cases[] = {
        {after_greeting({P::Write({0x04, 0x00})}), "ERROR: Proxy failed to initialize\n"},
        {after_greeting({P::Write({0x05, 0xff})}), "ERROR: Proxy requested wrong authentication method ff\n"},
        // Username and password were not offered.
        {after_greeting({P::Write({0x05, 0x02})}), "ERROR: Proxy requested wrong authentication method 02\n"},
        {after_greeting({P::Write({0x05})}),
         "Socks5() connect to seed.example.org:18884 failed: InterruptibleRecv() timeout or other failure\n"},
        {after_greeting({P::Write({0x05, 0x00}), P::Read(REQUEST.size()), P::Write({0x05, 0x00})}),
         "ERROR: Error while reading proxy response\n"},
        {after_request({0x04, 0x00, 0x00, 0x01}), "ERROR: Proxy failed to accept request\n"},
        {after_request({0x05, 0x00, 0x01, 0x01}), "ERROR: Error: malformed proxy response\n"},
        {after_request({0x05, 0x00, 0x00, 0x02}), "ERROR: Error: malformed proxy response\n"},
        {after_request({0x05, 0x00, 0x00, 0x01, 127, 0}), "ERROR: Error reading from proxy\n"},
        {after_request({0x05, 0x00, 0x00, 0x03}), "ERROR: Error reading from proxy\n"},
        {after_request({0x05, 0x00, 0x00, 0x03, 0x05, 'a'}), "ERROR: Error reading from proxy\n"},
        {after_request({0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x1f}), "ERROR: Error reading from proxy\n"},
    };
    std::vector<std::vector<P::Step>> scripts;
    for (const auto& c : cases) scripts.push_back(c.script);
    ScriptedProxy proxy(scripts);
    // Runs the cases in table order, because the proxy hands out its scripts in that order;
    // skipping one would pair the rest with the wrong expectations.
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_FALSE(ProxyConnect(proxy)) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
}

TEST_F(Socks5Proxy, DestinationLength)
{
    const std::string longest(255, 'a');
    // 0xff is the largest value the length byte can hold, which makes 255 the limit. The request
    // is 4 + 1 + 255 + 2 = 262 bytes.
    const Bytes request = Concat({{0x05, 0x01, 0x00, 0x03, 0xff}, Text(longest), {0x49, 0xc4}});
    ScriptedProxy proxy({{P::Read(GREETING_NOAUTH.size()), P::Write({0x05, 0x00}), P::Read(request.size()),
                          P::Write(Concat({{0x05, 0x00, 0x00}, BOUND_IPV4}))},
                         {P::Hold()}});
    EXPECT_TRUE(ProxyConnect(proxy, longest));

    // One byte more fails before anything is sent.
    LogCapture log;
    {
        ClientSocket client(proxy.Address());
        bool proxy_failed = false;
        EXPECT_FALSE(ConnectThroughProxy(proxyType(proxy.Address()), longest + "a", DEST_PORT, client.s, 5000,
                                         proxy_failed));
    }
    EXPECT_TRUE(log.Contains("ERROR: Hostname too long\n"));
    const std::vector<Bytes> received = proxy.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], Concat({GREETING_NOAUTH, request}));
    // Not even the greeting arrived, so the length is checked before the exchange starts and not
    // when the request is built.
    EXPECT_TRUE(received[1].empty());
}

TEST_F(Socks5Proxy, RandomCredentialsCountUp)
{
    auto with_auth = [](const std::string& n) {
        // Version 1 of the username and password message, then each text behind its own length
        // byte. The same number serves as both, so "0" gives 01 01 '0' 01 '0'.
        const Bytes auth = Concat({{0x01, static_cast<uint8_t>(n.size())}, Text(n), {static_cast<uint8_t>(n.size())},
                                   Text(n)});
        return std::vector<P::Step>{P::Read(GREETING_AUTH.size()), P::Write({0x05, 0x02}), P::Read(auth.size()),
                                    P::Write({0x01, 0x00}), P::Read(REQUEST.size()),
                                    P::Write(Concat({{0x05, 0x00, 0x00}, BOUND_IPV4}))};
    };
    // ProxyConnect() builds a new proxyType for each call, so the counter has to outlive it.
    // Expecting "0" first assumes that no earlier connection in this process has drawn random
    // credentials.
    ScriptedProxy proxy({with_auth("0"), with_auth("1")});
    EXPECT_TRUE(ProxyConnect(proxy, DEST, true));
    EXPECT_TRUE(ProxyConnect(proxy, DEST, true));
    const std::vector<Bytes> received = proxy.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], Concat({GREETING_AUTH, {0x01, 0x01, '0', 0x01, '0'}, REQUEST}));
    EXPECT_EQ(received[1], Concat({GREETING_AUTH, {0x01, 0x01, '1', 0x01, '1'}, REQUEST}));
}

TEST_F(Socks5Proxy, AuthenticationAndThePasswordStaysOutOfTheLog)
{
    const ProxyCredentials credentials{"alice", "s3cret-passw0rd"};
    // The length bytes are 5 for the name and 0x0f, or 15, for the password; they must match the
    // credentials above.
    const Bytes auth = Concat({{0x01, 0x05}, Text("alice"), {0x0f}, Text("s3cret-passw0rd")});
    // The first script accepts the credentials with status 0, the second rejects them with status
    // 1, and the third only selects the method, since nothing more should follow.
    ScriptedProxy proxy({{P::Read(GREETING_AUTH.size()), P::Write({0x05, 0x02}), P::Read(auth.size()),
                          P::Write({0x01, 0x00}), P::Read(REQUEST.size()),
                          P::Write(Concat({{0x05, 0x00, 0x00}, BOUND_IPV4}))},
                         {P::Read(GREETING_AUTH.size()), P::Write({0x05, 0x02}), P::Read(auth.size()),
                          P::Write({0x01, 0x01})},
                         {P::Read(GREETING_AUTH.size()), P::Write({0x05, 0x02})}});

    // With both categories on, the detailed SOCKS5 lines are really written, and the search for
    // the password covers them. The setting is global to the process and is undone below.
    LogInstance().EnableCategory(BCLog::PROXY);
    LogInstance().EnableCategory(BCLog::NET);
    LogCapture log;
    for (const bool accepted : {true, false}) {
        ClientSocket client(proxy.Address());
        // Socks5() performs only the exchange, so the socket has to be connected to the proxy
        // first. Calling it directly lets the test supply its own credentials.
        ASSERT_TRUE(ConnectSocketDirectly(proxy.Address(), client.s, 5000, true));
        EXPECT_EQ(Socks5(DEST, DEST_PORT, &credentials, client.s), accepted);
    }
    // Credentials longer than 255 bytes are refused before they are sent.
    {
        // 256 is one more than a single length byte can express.
        const ProxyCredentials too_long{"alice", std::string(256, 'p')};
        ClientSocket client(proxy.Address());
        ASSERT_TRUE(ConnectSocketDirectly(proxy.Address(), client.s, 5000, true));
        EXPECT_FALSE(Socks5(DEST, DEST_PORT, &too_long, client.s));
    }
    LogInstance().DisableCategory(BCLog::PROXY);
    LogInstance().DisableCategory(BCLog::NET);

    EXPECT_TRUE(log.Contains("SOCKS5 connecting seed.example.org\n"));
    EXPECT_TRUE(log.Contains("SOCKS5 sending proxy authentication alice\n"));
    EXPECT_TRUE(log.Contains("SOCKS5 connected seed.example.org\n"));
    EXPECT_TRUE(log.Contains("ERROR: Proxy authentication unsuccessful\n"));
    EXPECT_TRUE(log.Contains("ERROR: Proxy username or password too long\n"));
    // Searching for the opening characters alone also catches a password that was logged only in
    // part.
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    const std::vector<Bytes> received = proxy.Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], Concat({GREETING_AUTH, auth, REQUEST}));
    // The third connection carried the greeting and nothing else, so the overlong credentials did
    // not go out even in part.
    EXPECT_EQ(received[2], GREETING_AUTH);
}

TEST_F(Socks5Proxy, InterruptEndsAWaitWithinASecond)
{
    // The proxy takes the greeting and never answers, which leaves the client waiting for the
    // choice of method.
    ScriptedProxy proxy({{P::Read(GREETING_NOAUTH.size()), P::Hold()}});

    std::atomic<bool> finished{false};
    // `returned` and `result` are plain variables written by the client thread; the test reads
    // them only after join(). `finished` is read while that thread runs, hence atomic.
    Clock::time_point returned;
    bool result = true;
    std::thread client_thread([&] {
        result = ProxyConnect(proxy);
        returned = Clock::now();
        finished = true;
    });
    // Gives the client time to connect and settle into its wait, so the interrupt meets a wait in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    EXPECT_FALSE(finished);  // still waiting for the silent proxy
    // Taken before the interrupt, so the measured span includes the whole reaction to it.
    const Clock::time_point interrupted = Clock::now();
    InterruptSocks5(true);
    client_thread.join();
    // Cleared only after the join; clearing it earlier could let the client miss the interrupt
    // between two looks at the flag.
    InterruptSocks5(false);

    EXPECT_FALSE(result);
    // One poll tick is at most a second; allow for a slow, instrumented build
    // and a loaded machine (the wait itself would last 20 s).
    EXPECT_LT(returned - interrupted, test::Scaled(std::chrono::milliseconds{1500}));
}
