// Fee options, the send core and the simple sending commands.
// (Skeleton: each builder is replaced by the command it names.)
#include <wallet/rpcwallet.h>

#include <rpc/protocol.h>
#include <rpc/request.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

void SetFeeEstimateMode(const CWallet&, CCoinControl&, const UniValue&, const UniValue&, const UniValue&, bool)
{
    throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
}

void ParseRecipients(const UniValue&, const UniValue&, std::vector<CRecipient>&)
{
    throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
}

UniValue SendMoney(CWallet*, const CCoinControl&, std::vector<CRecipient>&, mapValue_t, bool)
{
    throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
}

RPCHelpMan abandontransaction()
{
    return RPCHelpMan{"abandontransaction", "", {{"txid", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan sendmany()
{
    return RPCHelpMan{"sendmany", "", {{"dummy", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"amounts", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"minconf", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"comment", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"subtractfeefrom", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"replaceable", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"conf_target", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"estimate_mode", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"fee_rate", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"verbose", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan sendtoaddress()
{
    return RPCHelpMan{"sendtoaddress", "", {{"address", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"amount", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"comment", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"comment_to", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"subtractfeefromamount", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"replaceable", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"conf_target", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"estimate_mode", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"avoid_reuse", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"fee_rate", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"verbose", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan settxfee()
{
    return RPCHelpMan{"settxfee", "", {{"amount", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan signmessage()
{
    return RPCHelpMan{"signmessage", "", {{"address", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"message", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}
