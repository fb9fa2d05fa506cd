// Readers of the `include_watchonly` and `avoid_reuse` arguments that several
// wallet commands take (balances, received amounts, history).
#ifndef QRV_WALLET_RPCBALANCES_H_
#define QRV_WALLET_RPCBALANCES_H_

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <univalue.h>

/** The `include_watchonly` argument: the given boolean, or, when null or
 *  omitted, whether the wallet is watch-only (private keys disabled). */
inline bool ParseIncludeWatchonly(const UniValue& include_watchonly, const CWallet& wallet)
{
    if (include_watchonly.isNull()) return wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    return include_watchonly.get_bool();
}

/** The `avoid_reuse` argument: the given boolean, or, when null or omitted,
 *  whether the wallet avoids address reuse. Asking for it on a wallet
 *  without the feature is RPC_WALLET_ERROR. */
inline bool GetAvoidReuseFlag(const CWallet& wallet, const UniValue& param)
{
    const bool can_avoid_reuse = wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
    const bool avoid_reuse = param.isNull() ? can_avoid_reuse : param.get_bool();
    if (avoid_reuse && !can_avoid_reuse) {
        throw JSONRPCError(RPC_WALLET_ERROR, "wallet does not have the \"avoid reuse\" feature enabled");
    }
    return avoid_reuse;
}

#endif // QRV_WALLET_RPCBALANCES_H_
