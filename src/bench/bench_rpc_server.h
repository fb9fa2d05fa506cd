// Shared by the benchmarks that call the JSON-RPC server over loopback: a
// free port, the server started as the node starts it (user "bench",
// password "bench"), and a keep-alive client that posts one call at a time.
// The commands the server answers, and the end of warm-up, are the
// benchmark's own.
#ifndef QRV_BENCH_BENCH_RPC_SERVER_H_
#define QRV_BENCH_BENCH_RPC_SERVER_H_

#include <httprpc.h>
#include <httpserver.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench_rpc {

const std::string USERPASS = "bench:bench";

//! A loopback port that nothing used when the system was asked; 0 when it
//! could not tell.
inline uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

//! One keep-alive connection that posts `body` and reads whole replies.
class Client
{
public:
    Client(uint16_t port, const std::string& body)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        const int one = 1;
        if (m_fd >= 0) setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        m_request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + EncodeBase64(USERPASS) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body;
    }
    ~Client()
    {
        if (m_fd >= 0) close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    //! One round trip: the reply's body when it is a 200, else empty.
    std::string Call()
    {
        if (m_fd < 0 || send(m_fd, m_request.data(), m_request.size(), MSG_NOSIGNAL) != ssize_t(m_request.size())) {
            return {};
        }
        size_t header_end;
        while ((header_end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore()) return {};
        }
        const size_t length_at = m_buffer.find("Content-Length: ");
        if (length_at == std::string::npos || length_at > header_end) return {};
        const size_t length = std::strtoul(m_buffer.c_str() + length_at + 16, nullptr, 10);
        while (m_buffer.size() < header_end + 4 + length) {
            if (!ReadMore()) return {};
        }
        std::string body;
        if (m_buffer.compare(0, 12, "HTTP/1.1 200") == 0) body = m_buffer.substr(header_end + 4, length);
        m_buffer.erase(0, header_end + 4 + length);
        return body;
    }

private:
    bool ReadMore()
    {
        char buf[1 << 16];
        const ssize_t n = recv(m_fd, buf, sizeof(buf), 0);
        if (n <= 0) return false;
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    }

    int m_fd{-1};
    std::string m_request;
    std::string m_buffer;
};

//! The JSON-RPC server, started as the node starts it, on a free port;
//! stopped when the object goes.
class Server
{
public:
    Server()
    {
        port = FreePort();
        gArgs.ForceSetArg("-rpcport", std::to_string(port));
        gArgs.ForceSetArg("-rpcuser", "bench");
        gArgs.ForceSetArg("-rpcpassword", "bench");
        static const util::Ref context;
        m_init = InitHTTPServer(/*max_connections=*/64);
        m_started = m_init && StartHTTPRPC(context);
        if (m_started) StartHTTPServer();
    }
    ~Server()
    {
        if (!m_init) return;
        InterruptHTTPServer();
        InterruptHTTPRPC();
        if (m_started) StopHTTPRPC();
        StopHTTPServer();
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    bool ok() const { return m_started; }
    uint16_t port{0};

private:
    bool m_init{false};
    bool m_started{false};
};

}  // namespace bench_rpc

#endif  // QRV_BENCH_BENCH_RPC_SERVER_H_
