// PSBTs and raw transactions signed with the wallet's keys.
// (Skeleton: each builder is replaced by the command it names.)
#include <wallet/rpcwallet.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

RPCHelpMan signrawtransactionwithwallet()
{
    return RPCHelpMan{"signrawtransactionwithwallet", "", {{"hexstring", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"prevtxs", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"sighashtype", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan walletcreatefundedpsbt()
{
    return RPCHelpMan{"walletcreatefundedpsbt", "", {{"inputs", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"outputs", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"locktime", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"bip32derivs", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan walletprocesspsbt()
{
    return RPCHelpMan{"walletprocesspsbt", "", {{"psbt", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"sign", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"sighashtype", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"bip32derivs", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}
