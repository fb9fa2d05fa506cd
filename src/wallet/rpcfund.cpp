// Funding raw transactions from the wallet, and the general send command.
// (Skeleton: each builder is replaced by the command it names.)
#include <wallet/rpcwallet.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

void FundTransaction(CWallet*, CMutableTransaction&, CAmount&, int&, const UniValue&, CCoinControl&, bool)
{
    throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
}

RPCHelpMan fundrawtransaction()
{
    return RPCHelpMan{"fundrawtransaction", "", {{"hexstring", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"iswitness", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan send()
{
    return RPCHelpMan{"send", "", {{"outputs", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"conf_target", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"estimate_mode", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"fee_rate", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}
