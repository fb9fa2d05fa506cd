// Fuzz target: what a Tor control port says. The input is both a text for
// the reply parsers (SplitTorReplyLine, ParseTorReplyMapping) and the whole
// byte stream of a control port answering the onion service controller: the
// controller connects to a loopback listener of this process, the stream is
// written and the listener's side shut, and the controller's event loop runs
// until it has handled the end of the stream. Replies arrive in order, so one
// input can lead the conversation through protocol information,
// authentication and ADD_ONION.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <chainparams.h>
#include <chainparamsbase.h>
#include <netbase.h>
#include <test/fuzz/fuzz_net_util.h>
#include <torcontrol.h>
#include <util/system.h>

#include <event2/event.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int g_listen = -1;
std::string g_address;

void SendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return;  // the controller may close first
        data += n;
        size -= n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_net::SilenceLog();
    signal(SIGPIPE, SIG_IGN);
    SelectParams(CBaseChainParams::REGTEST);
    // The key file goes to a directory of this process.
    const fs::path dir = fuzz::ProcessTempDir("qrv_fuzz_tor");
    gArgs.ForceSetArg("-datadir", dir.string());

    g_listen = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(g_listen, reinterpret_cast<struct sockaddr*>(&addr), len) != 0 || listen(g_listen, 4) != 0 ||
        getsockname(g_listen, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
        std::abort();
    }
    g_address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Past the line limit the controller only disconnects.
    if (size > 2 * TorControlConnection::MAX_LINE_LENGTH) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)SplitTorReplyLine(text);
    (void)ParseTorReplyMapping(text);

    struct event_base* base = event_base_new();
    {
        TorController controller(base, g_address, DefaultOnionServiceTarget());
        const int conn = accept(g_listen, nullptr, nullptr);
        if (conn < 0) std::abort();
        SendAll(conn, data, size);
        shutdown(conn, SHUT_WR);
        // The end of the stream makes the controller schedule a reconnection,
        // which raises its delay from the first to the second step.
        while (controller.TEST_ReconnectTimeout() == TorController::RECONNECT_TIMEOUT_START) {
            event_base_loop(base, EVLOOP_ONCE);
        }
        close(conn);
    }
    event_base_free(base);
    return 0;
}
