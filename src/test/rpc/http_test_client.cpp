/*
 * Gives the RPC tests a raw HTTP/1.1 client over a loopback socket and a server that runs inside
 * the test process. The client builds requests as plain text, sends them on one connection and
 * parses replies out of a buffer that outlives each call, so several exchanges can share that
 * connection. The server side picks a port, sets the arguments, then brings up HTTP and RPC in a
 * fixed order, recording how far it got so that stopping undoes just that much.
 */
#include <test/rpc/http_test_client.h>

#include <httprpc.h>
#include <httpserver.h>
#include <shutdown.h>
#include <test/util/timeout.h>
#include <util/strencodings.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rpc_test {

namespace {

sockaddr_in Loopback(const std::string& host, uint16_t port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    return addr;
}

// Milliseconds left until `deadline`, at least 0.
int MillisLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped because poll() takes a negative timeout as "wait forever". The cast truncates, so
    // with 0.4 ms left this gives 0 and poll() returns at once.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Binds to port 0 so that the kernel picks an unused port, then reads the choice back. The socket
// is closed before returning, which leaves the port for the caller to bind, or to find nobody
// listening on. Returns 0 on failure.
uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr = Loopback("127.0.0.1", 0);
    socklen_t len = sizeof(addr);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

// ReadResponse stores names in lower case, so the lookup ignores case. An absent header and an
// empty one both give "".
std::string HttpResponse::Header(const std::string& name) const
{
    const auto it = headers.find(ToLower(name));
    return it == headers.end() ? "" : it->second;
}

std::string BasicAuth(const std::string& userpass)
{
    return "Basic " + EncodeBase64(userpass);
}

// A non-empty `source` is the local address to connect from, with the local port left to the
// kernel. On failure m_fd is -1, which the destructor relies on to skip the close.
HttpClient::HttpClient(uint16_t port, const std::string& source)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    if (!source.empty()) {
        sockaddr_in local = Loopback(source, 0);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
    }
    sockaddr_in addr = Loopback("127.0.0.1", port);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(m_fd);
        m_fd = -1;
        return;
    }
    // Without this, small pieces sent by separate SendRaw calls could be held back and merged.
    const int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

HttpClient::~HttpClient()
{
    if (m_fd >= 0) close(m_fd);
}

bool HttpClient::SendRaw(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error instead of SIGPIPE.
        const ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

HttpResponse HttpClient::Request(const std::string& method, const std::string& path, const std::string& body,
                                 const std::map<std::string, std::string>& headers)
{
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& header : headers) {
        request += header.first + ": " + header.second + "\r\n";
    }
    // Content-Length is written even for an empty body, as 0, so callers should not pass it in
    // `headers`.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!SendRaw(request)) return {};
    return ReadResponse();
}

HttpResponse HttpClient::Post(const std::string& body, const std::string& userpass, const std::string& path)
{
    std::map<std::string, std::string> headers;
    if (!userpass.empty()) headers["Authorization"] = BasicAuth(userpass);
    return Request("POST", path, body, headers);
}

// One deadline covers the whole reply, however many reads it takes. The status is set last, so a
// reply cut short comes back with the initial status even if its headers were parsed.
HttpResponse HttpClient::ReadResponse(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(timeout);
    HttpResponse response;
    size_t header_end;
    // Reads more bytes; false at the close, an error or the deadline.
    const auto read_more = [&]() {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, MillisLeft(deadline)) <= 0) return false;
        char buf[65536];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    };
    while ((header_end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more()) return response;
    }
    const std::string head = m_buffer.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    const size_t space = status_line.find(' ');
    if (space == std::string::npos) return response;
    // In "HTTP/1.1 200 OK" the space is at index 8, and atoi reads 200 from index 9, stopping at
    // the next space.
    const int status = std::atoi(status_line.c_str() + space + 1);
    while (line_end != std::string::npos) {
        const size_t next = head.find("\r\n", line_end + 2);
        // line_end is at the CRLF before this header, so the text starts 2 further on. The last
        // header has no CRLF after it in `head` and runs to the end.
        const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const size_t value = line.find_first_not_of(' ', colon + 1);
            response.headers[ToLower(line.substr(0, colon))] = value == std::string::npos ? "" : line.substr(value);
        }
        line_end = next;
    }
    // Without the header atoll("") gives 0, and the body counts as empty.
    const size_t length = static_cast<size_t>(std::atoll(response.Header("Content-Length").c_str()));
    while (m_buffer.size() < header_end + 4 + length) {
        if (!read_more()) return response;
    }
    response.body = m_buffer.substr(header_end + 4, length);
    // Removes this reply only; bytes of a following one stay for the next call.
    m_buffer.erase(0, header_end + 4 + length);
    response.status = status;
    return response;
}

// Discards whatever still arrives. A receive error, such as a reset, counts as closed too; only
// the deadline gives false.
bool HttpClient::WaitForClose(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(timeout);
    while (true) {
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, MillisLeft(deadline)) <= 0) return false;
        char buf[4096];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0) return true;
    }
}

bool WaitForReceived(const LogCapture& capture, size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + test::Scaled(std::chrono::seconds{20});
    while (std::chrono::steady_clock::now() < deadline) {
        size_t received = 0;
        for (const std::string& line : capture.Lines()) {
            // rfind from position 0 matches only at the start of the line. Each pass recounts the
            // whole capture, so `count` is a total, not an increase.
            received += line.rfind("Received a POST request for / from ", 0) == 0;
        }
        if (received >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return false;
}

bool TestServer::Start(const std::vector<std::string>& args, int max_connections)
{
    RegisterTestCommands();
    FinishWarmup();
    // As the node does: a write to a connection that is gone fails, it does
    // not end the process.
    signal(SIGPIPE, SIG_IGN);
    m_port = FreePort();
    std::vector<std::string> all{"-datadir=" + m_datadir.path().string(), "-rpcport=" + std::to_string(m_port)};
    all.insert(all.end(), args.begin(), args.end());
    SetArgs(all);
    if (!InitHTTPServer(max_connections)) return false;
    // Set before the RPC start so that Stop() on its failure also takes the HTTP server down.
    m_http_started = true;
    if (!StartHTTPRPC(EmptyContext())) {
        Stop();
        return false;
    }
    m_rpc_started = true;
    StartHTTPServer();
    return true;
}

// The flags limit the teardown to what was started, so a repeated call skips it. Both layers are
// interrupted before either is stopped, HTTP first.
void TestServer::Stop()
{
    if (m_http_started) {
        InterruptHTTPServer();
        if (m_rpc_started) {
            InterruptHTTPRPC();
            StopHTTPRPC();
        }
        StopHTTPServer();
    }
    m_http_started = false;
    m_rpc_started = false;
    AbortShutdown();
}

}  // namespace rpc_test
