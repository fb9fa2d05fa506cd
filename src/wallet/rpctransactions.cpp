// The commands that rescan the chain for a wallet and list its transactions.
#include <wallet/rpcwallet.h>

RPCHelpMan gettransaction() { return NotBuiltHelpMan("gettransaction", {"txid", "include_watchonly", "verbose"}); }
RPCHelpMan listsinceblock()
{
    return NotBuiltHelpMan("listsinceblock", {"blockhash", "target_confirmations", "include_watchonly", "include_removed"});
}
RPCHelpMan listtransactions()
{
    return NotBuiltHelpMan("listtransactions", {"label|dummy", "count", "skip", "include_watchonly"});
}
RPCHelpMan listwallettransactions() { return NotBuiltHelpMan("listwallettransactions", {"txid"}); }
RPCHelpMan rescanblockchain() { return NotBuiltHelpMan("rescanblockchain", {"start_height", "stop_height"}); }
