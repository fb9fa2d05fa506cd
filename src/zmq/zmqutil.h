// Error logging shared by the ZeroMQ notifiers.
#ifndef QRV_ZMQ_ZMQUTIL_H_
#define QRV_ZMQ_ZMQUTIL_H_

#include <string>

/** Logs "zmq: Error: <str>, errno=<library text of errno>". Always written,
 *  not only under -debug=zmq: every caller is about to drop a notifier (or
 *  all of them), and an operator who mistyped an address must learn why no
 *  message arrives. */
void zmqError(const std::string& str);

#endif  // QRV_ZMQ_ZMQUTIL_H_
