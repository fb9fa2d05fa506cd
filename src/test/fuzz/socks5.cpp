// Fuzz target: SOCKS5 replies. The input is what a proxy answers; the client
// runs its exchange over a socket pair with the whole answer already sent
// and the proxy's side shut, so every read ends. The first byte chooses
// whether credentials are offered.
//
// Built only with -DQRV_BUILD_FUZZ=ON and clang (libFuzzer).

#include <netbase.h>
#include <test/fuzz/fuzz_net_util.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_net::SilenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A pair's buffer holds the whole answer only when it is small.
    if (size == 0 || size > 4096) return 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    const ssize_t sent = send(fds[1], data + 1, size - 1, MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(size - 1)) std::abort();
    shutdown(fds[1], SHUT_WR);

    const ProxyCredentials credentials{"user", "password"};
    const SOCKET client = static_cast<SOCKET>(fds[0]);
    (void)Socks5("seed.example.org", 18884, (data[0] & 1) ? &credentials : nullptr, client);
    close(fds[0]);
    close(fds[1]);
    return 0;
}
