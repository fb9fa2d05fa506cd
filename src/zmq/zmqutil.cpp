/*
 * Logs a ZeroMQ failure; callers must not disturb errno beforehand.
 */
#include <zmq/zmqutil.h>

#include <logging.h>

#include <cerrno>

#include <zmq.h>

void zmqError(const std::string& str)
{
    LogPrintf("zmq: Error: %s, errno=%s\n", str, zmq_strerror(errno));
}
