// The commands that hand out addresses, manage labels and describe addresses.
#include <wallet/rpcwallet.h>

RPCHelpMan addmultisigaddress()
{
    return NotBuiltHelpMan("addmultisigaddress", {"nrequired", "keys", "label", "address_type"});
}
RPCHelpMan getaddressesbylabel() { return NotBuiltHelpMan("getaddressesbylabel", {"label"}); }
RPCHelpMan getaddressinfo() { return NotBuiltHelpMan("getaddressinfo", {"address"}); }
RPCHelpMan getnewaddress() { return NotBuiltHelpMan("getnewaddress", {"label", "address_type"}); }
RPCHelpMan getrawchangeaddress() { return NotBuiltHelpMan("getrawchangeaddress", {"address_type"}); }
RPCHelpMan listaddressgroupings() { return NotBuiltHelpMan("listaddressgroupings", {}); }
RPCHelpMan listlabels() { return NotBuiltHelpMan("listlabels", {"purpose"}); }
RPCHelpMan setlabel() { return NotBuiltHelpMan("setlabel", {"address", "label"}); }
