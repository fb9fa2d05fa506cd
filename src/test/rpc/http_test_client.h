// A blocking HTTP/1.1 client over a loopback TCP socket for the server tests:
// raw requests (so malformed and oversized ones can be sent), keep-alive, and
// every read bounded by a timeout.
#ifndef QRV_TEST_RPC_HTTP_TEST_CLIENT_H_
#define QRV_TEST_RPC_HTTP_TEST_CLIENT_H_

#include <fs.h>
#include <test/log_capture.h>
#include <test/rpc/rpc_test_util.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rpc_test {

// A free TCP port on 127.0.0.1 (bound once by the kernel's choice, then
// released).
uint16_t FreePort();

struct HttpResponse {
    int status{0}; // 0: no complete response before the timeout or the close
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string Header(const std::string& name) const;
};

class HttpClient
{
public:
    // Connects to 127.0.0.1:port, from `source` when given (any 127.x
    // address). Check connected().
    explicit HttpClient(uint16_t port, const std::string& source = "");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends a request with Basic credentials `userpass` (none when empty)
    // and reads the reply.
    HttpResponse Post(const std::string& body, const std::string& userpass, const std::string& path = "/");
    HttpResponse Request(const std::string& method, const std::string& path, const std::string& body,
                         const std::map<std::string, std::string>& headers);

    // Sends bytes as they are.
    bool SendRaw(const std::string& bytes);
    // Reads one response, waiting at most `timeout` scaled by the timeout
    // factor.
    HttpResponse ReadResponse(std::chrono::milliseconds timeout = std::chrono::seconds{20});
    // Whether the server closes the connection within `timeout` (scaled by
    // the timeout factor).
    bool WaitForClose(std::chrono::milliseconds timeout);

private:
    int m_fd{-1};
    std::string m_buffer; // bytes read beyond the last response
};

// "Basic " and the Base64 of `userpass`.
std::string BasicAuth(const std::string& userpass);

// Waits (at most 20 seconds, scaled by the timeout factor) until `capture`
// holds `count` lines of POST requests received (the "http" log category
// must be on). The event thread queues a request right after logging it and
// handles requests one at a time, so a request logged is queued before the
// next one is looked at.
bool WaitForReceived(const LogCapture& capture, size_t count);

// The HTTP server with JSON-RPC on a free loopback port and a fresh data
// directory, started as the node starts it and stopped (even when a test
// fails) as the node stops it. The test commands are registered and warm-up
// is over.
// Connections the test servers accept at a time: more than any test but the
// limit's own opens.
constexpr int TEST_MAX_CONNECTIONS = 256;

class TestServer
{
public:
    TestServer() = default;
    ~TestServer() { Stop(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts with `args` besides -datadir and -rpcport, accepting at most
    // `max_connections` connections; false when the HTTP server or JSON-RPC
    // refused to start.
    bool Start(const std::vector<std::string>& args, int max_connections = TEST_MAX_CONNECTIONS);
    // Interrupts and stops, once.
    void Stop();

    uint16_t port() const { return m_port; }
    const fs::path& datadir() const { return m_datadir.path(); }

private:
    TempDir m_datadir;
    uint16_t m_port{0};
    bool m_http_started{false};
    bool m_rpc_started{false};
};

}  // namespace rpc_test

#endif  // QRV_TEST_RPC_HTTP_TEST_CLIENT_H_
