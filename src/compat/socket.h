// The platform's socket interface as the connection layer uses it: system
// headers, the descriptor type and its invalid value.
//
// A socket is an unsigned handle; INVALID_SOCKET (all bits set) is what the
// platform's socket() returns on failure, so a failed call converts to it.
//
// Thread safety: declarations only.
#ifndef QRV_COMPAT_SOCKET_H_
#define QRV_COMPAT_SOCKET_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

typedef unsigned int SOCKET;
static constexpr SOCKET INVALID_SOCKET = static_cast<SOCKET>(~0U);
static constexpr int SOCKET_ERROR = -1;

#endif  // QRV_COMPAT_SOCKET_H_
