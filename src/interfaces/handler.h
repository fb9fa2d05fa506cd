// Subscriptions across the facades. Every subscription that a facade hands
// out (to a user-interface signal, a wallet's signals, chain notifications,
// a registered command, a callback for loaded wallets) comes back as one
// uniquely owned Handler. The subscriber keeps it as long as it wants the
// callbacks and ends the subscription by calling disconnect() or by
// destroying it.
//
// Thread safety: a handler made from a signal connection may be disconnected
// or destroyed on any thread, also while the signal is raised on another: the
// callback is not called again, though a call already running finishes. A
// handler made from a clean-up function has no lock: its owner must not
// disconnect it from two threads at once.
#ifndef QRV_INTERFACES_HANDLER_H_
#define QRV_INTERFACES_HANDLER_H_

#include <functional>
#include <memory>

#include <boost/signals2/connection.hpp>

namespace interfaces {

/** One subscription. Born connected; disconnected at the first disconnect()
 *  or at destruction, with no way back. */
class Handler
{
public:
    /** Ends the subscription if disconnect() has not. */
    virtual ~Handler() {}

    /** Ends the subscription now. Calling it again does nothing. */
    virtual void disconnect() = 0;
};

/** A handler that owns a signal connection. Disconnecting it after the
 *  signal is gone does nothing. */
std::unique_ptr<Handler> MakeHandler(boost::signals2::connection connection);

/** A handler that runs `cleanup` exactly once: at the first disconnect(), or
 *  at destruction when disconnect() was never called. An empty function
 *  makes a handler that does nothing. */
std::unique_ptr<Handler> MakeHandler(std::function<void()> cleanup);

} // namespace interfaces

#endif  // QRV_INTERFACES_HANDLER_H_
