// Single imports, key and wallet dumps, pruned funds.
// (Skeleton: each builder is replaced by the command it names.)
#include <wallet/rpcwallet.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

RPCHelpMan abortrescan()
{
    return RPCHelpMan{"abortrescan", "", {}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan dumpprivkey()
{
    return RPCHelpMan{"dumpprivkey", "", {{"address", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan dumpwallet()
{
    return RPCHelpMan{"dumpwallet", "", {{"filename", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan importaddress()
{
    return RPCHelpMan{"importaddress", "", {{"address", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"label", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"rescan", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"p2sh", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan importprivkey()
{
    return RPCHelpMan{"importprivkey", "", {{"privkey", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"label", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"rescan", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan importprunedfunds()
{
    return RPCHelpMan{"importprunedfunds", "", {{"rawtransaction", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"txoutproof", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan importpubkey()
{
    return RPCHelpMan{"importpubkey", "", {{"pubkey", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"label", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"rescan", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan importwallet()
{
    return RPCHelpMan{"importwallet", "", {{"filename", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan removeprunedfunds()
{
    return RPCHelpMan{"removeprunedfunds", "", {{"txid", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}
