// Batch imports and the rescans after imports.
// (Skeleton: each builder is replaced by the command it names.)
#include <wallet/rpcwallet.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

void RescanWallet(CWallet& wallet, const WalletRescanReserver& reserver, int64_t time_begin, bool update)
{
    const int64_t scanned_time = wallet.RescanFromTime(time_begin, reserver, update);
    // An abort wins over an unreadable block: the user asked for the stop.
    if (wallet.IsAbortingRescan()) {
        throw JSONRPCError(RPC_MISC_ERROR, "Rescan aborted by user.");
    }
    if (scanned_time > time_begin) {
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    }
}

RPCHelpMan importdescriptors()
{
    return RPCHelpMan{"importdescriptors", "", {{"requests", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan importmulti()
{
    return RPCHelpMan{"importmulti", "", {{"requests", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}
