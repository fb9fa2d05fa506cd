// Fee bumping, unspent outputs and output locks.
// (Skeleton: each builder is replaced by the command it names.)
#include <wallet/rpcwallet.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

RPCHelpMan bumpfee()
{
    return RPCHelpMan{"bumpfee", "", {{"txid", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan psbtbumpfee()
{
    return RPCHelpMan{"psbtbumpfee", "", {{"txid", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan listlockunspent()
{
    return RPCHelpMan{"listlockunspent", "", {}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan listunspent()
{
    return RPCHelpMan{"listunspent", "", {{"minconf", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"maxconf", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"addresses", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"include_unsafe", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"query_options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan lockunspent()
{
    return RPCHelpMan{"lockunspent", "", {{"unlock", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"transactions", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}
