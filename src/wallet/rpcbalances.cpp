// The commands that report balances and the amounts received by addresses and
// labels.
#include <wallet/rpcwallet.h>

RPCHelpMan getbalance() { return NotBuiltHelpMan("getbalance", {"dummy", "minconf", "include_watchonly", "avoid_reuse"}); }
RPCHelpMan getbalances() { return NotBuiltHelpMan("getbalances", {}); }
RPCHelpMan getunconfirmedbalance() { return NotBuiltHelpMan("getunconfirmedbalance", {}); }
RPCHelpMan getreceivedbyaddress() { return NotBuiltHelpMan("getreceivedbyaddress", {"address", "minconf"}); }
RPCHelpMan getreceivedbylabel() { return NotBuiltHelpMan("getreceivedbylabel", {"label", "minconf"}); }
RPCHelpMan listreceivedbyaddress()
{
    return NotBuiltHelpMan("listreceivedbyaddress", {"minconf", "include_empty", "include_watchonly", "address_filter"});
}
RPCHelpMan listreceivedbylabel()
{
    return NotBuiltHelpMan("listreceivedbylabel", {"minconf", "include_empty", "include_watchonly"});
}
