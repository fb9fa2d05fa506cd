// The end of a wallet action of the user interface that a failed write
// breaks off.
//
// A write to a wallet file that fails (a full disk) tells the user and starts
// the node's fatal stop at once (AbortOnWalletWriteFailure); what the wallet
// throws after it only breaks the action off. Thrown on into the window's
// event loop, or that of the thread that opens wallets, it would end the
// program at once, without a word and without its clean stop. The facades
// end it here instead: the action reports that it failed, as any refused
// action does.
#ifndef QRV_INTERFACES_FAILEDWRITE_H_
#define QRV_INTERFACES_FAILEDWRITE_H_

#include <logging.h>
#include <shutdown.h>

#include <exception>
#include <string>
#include <utility>

namespace interfaces {

// Runs `action` on the wallet that the log calls `wallet` ("[name]") and
// returns what it returns; when it throws after a failed write, `failed`,
// `on_failure` being given the exception's text first (for a reason to
// show). Any other exception is the caller's.
template <typename Result, typename Action, typename OnFailure>
Result GuardWrites(const std::string& wallet, Result failed, Action&& action, OnFailure&& on_failure)
{
    try {
        return action();
    } catch (const std::exception& e) {
        if (!ShutdownIsFatal()) throw;
        LogPrintf("%s Action ended by a failed write: %s\n", wallet, e.what());
        on_failure(e.what());
        return failed;
    }
}

template <typename Result, typename Action>
Result GuardWrites(const std::string& wallet, Result failed, Action&& action)
{
    return GuardWrites(wallet, std::move(failed), std::forward<Action>(action), [](const char*) {});
}

} // namespace interfaces

#endif // QRV_INTERFACES_FAILEDWRITE_H_
