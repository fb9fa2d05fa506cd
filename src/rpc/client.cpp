/*
 * Turns the text arguments of a command call into the JSON parameters of a request, by position
 * into an array or by name into an object. The rows of vRPCConvertParams decide which arguments
 * are parsed as JSON; an argument without a row is passed on as a JSON string. The rows are
 * indexed once, during static initialization, and both converters only read that index afterwards.
 * Text that has a row but doesn't parse as exactly one JSON value ends the whole conversion with a
 * std::runtime_error, so no partial result is returned.
 */
#include <rpc/client.h>

#include <set>
#include <stdexcept>
#include <utility>

// Each method lists the positions of the arguments it takes as JSON: numbers,
// booleans, arrays and objects. A row names the parameter as the command's
// description does, so that named arguments convert as well ("getblock"
// accepts its position 1 under two names).
const std::vector<CRPCConvertParam> vRPCConvertParams = {
    {"setmocktime", 0, "timestamp"},
    {"mockscheduler", 0, "delta_time"},
    {"utxoupdatepsbt", 1, "descriptors"},
    {"generatetoaddress", 0, "nblocks"},
    {"generatetoaddress", 2, "maxtries"},
    {"generatetodescriptor", 0, "num_blocks"},
    {"generatetodescriptor", 2, "maxtries"},
    {"generateblock", 1, "transactions"},
    {"getnetworkhashps", 0, "nblocks"},
    {"getnetworkhashps", 1, "height"},
    {"sendtoaddress", 1, "amount"},
    {"sendtoaddress", 4, "subtractfeefromamount"},
    {"sendtoaddress", 5, "replaceable"},
    {"sendtoaddress", 6, "conf_target"},
    {"sendtoaddress", 8, "avoid_reuse"},
    {"sendtoaddress", 9, "fee_rate"},
    {"sendtoaddress", 10, "verbose"},
    {"settxfee", 0, "amount"},
    {"sethdseed", 0, "newkeypool"},
    {"getreceivedbyaddress", 1, "minconf"},
    {"getreceivedbylabel", 1, "minconf"},
    {"listreceivedbyaddress", 0, "minconf"},
    {"listreceivedbyaddress", 1, "include_empty"},
    {"listreceivedbyaddress", 2, "include_watchonly"},
    {"listreceivedbylabel", 0, "minconf"},
    {"listreceivedbylabel", 1, "include_empty"},
    {"listreceivedbylabel", 2, "include_watchonly"},
    {"getbalance", 1, "minconf"},
    {"getbalance", 2, "include_watchonly"},
    {"getbalance", 3, "avoid_reuse"},
    {"getblockhash", 0, "height"},
    {"waitforblockheight", 0, "height"},
    {"waitforblockheight", 1, "timeout"},
    {"waitforblock", 1, "timeout"},
    {"waitfornewblock", 0, "timeout"},
    {"listtransactions", 1, "count"},
    {"listtransactions", 2, "skip"},
    {"listtransactions", 3, "include_watchonly"},
    {"walletpassphrase", 1, "timeout"},
    {"getblocktemplate", 0, "template_request"},
    {"listsinceblock", 1, "target_confirmations"},
    {"listsinceblock", 2, "include_watchonly"},
    {"listsinceblock", 3, "include_removed"},
    {"sendmany", 1, "amounts"},
    {"sendmany", 2, "minconf"},
    {"sendmany", 4, "subtractfeefrom"},
    {"sendmany", 5, "replaceable"},
    {"sendmany", 6, "conf_target"},
    {"sendmany", 8, "fee_rate"},
    {"sendmany", 9, "verbose"},
    {"deriveaddresses", 1, "range"},
    {"scantxoutset", 1, "scanobjects"},
    {"addmultisigaddress", 0, "nrequired"},
    {"addmultisigaddress", 1, "keys"},
    {"createmultisig", 0, "nrequired"},
    {"createmultisig", 1, "keys"},
    {"listunspent", 0, "minconf"},
    {"listunspent", 1, "maxconf"},
    {"listunspent", 2, "addresses"},
    {"listunspent", 3, "include_unsafe"},
    {"listunspent", 4, "query_options"},
    {"getblock", 1, "verbosity"},
    {"getblock", 1, "verbose"},
    {"getblockheader", 1, "verbose"},
    {"getchaintxstats", 0, "nblocks"},
    {"gettransaction", 1, "include_watchonly"},
    {"gettransaction", 2, "verbose"},
    {"getrawtransaction", 1, "verbose"},
    {"createrawtransaction", 0, "inputs"},
    {"createrawtransaction", 1, "outputs"},
    {"createrawtransaction", 2, "locktime"},
    {"createrawtransaction", 3, "replaceable"},
    {"decoderawtransaction", 1, "iswitness"},
    {"signrawtransactionwithkey", 1, "privkeys"},
    {"signrawtransactionwithkey", 2, "prevtxs"},
    {"signrawtransactionwithwallet", 1, "prevtxs"},
    {"sendrawtransaction", 1, "maxfeerate"},
    {"testmempoolaccept", 0, "rawtxs"},
    {"testmempoolaccept", 1, "maxfeerate"},
    {"combinerawtransaction", 0, "txs"},
    {"fundrawtransaction", 1, "options"},
    {"fundrawtransaction", 2, "iswitness"},
    {"walletcreatefundedpsbt", 0, "inputs"},
    {"walletcreatefundedpsbt", 1, "outputs"},
    {"walletcreatefundedpsbt", 2, "locktime"},
    {"walletcreatefundedpsbt", 3, "options"},
    {"walletcreatefundedpsbt", 4, "bip32derivs"},
    {"walletprocesspsbt", 1, "sign"},
    {"walletprocesspsbt", 3, "bip32derivs"},
    {"createpsbt", 0, "inputs"},
    {"createpsbt", 1, "outputs"},
    {"createpsbt", 2, "locktime"},
    {"createpsbt", 3, "replaceable"},
    {"combinepsbt", 0, "txs"},
    {"joinpsbts", 0, "txs"},
    {"finalizepsbt", 1, "extract"},
    {"converttopsbt", 1, "permitsigdata"},
    {"converttopsbt", 2, "iswitness"},
    {"gettxout", 1, "n"},
    {"gettxout", 2, "include_mempool"},
    {"gettxoutproof", 0, "txids"},
    {"lockunspent", 0, "unlock"},
    {"lockunspent", 1, "transactions"},
    {"send", 0, "outputs"},
    {"send", 1, "conf_target"},
    {"send", 3, "fee_rate"},
    {"send", 4, "options"},
    {"importprivkey", 2, "rescan"},
    {"importaddress", 2, "rescan"},
    {"importaddress", 3, "p2sh"},
    {"importpubkey", 2, "rescan"},
    {"importmulti", 0, "requests"},
    {"importmulti", 1, "options"},
    {"importdescriptors", 0, "requests"},
    {"verifychain", 0, "checklevel"},
    {"verifychain", 1, "nblocks"},
    {"getblockstats", 0, "hash_or_height"},
    {"getblockstats", 1, "stats"},
    {"pruneblockchain", 0, "height"},
    {"keypoolrefill", 0, "newsize"},
    {"getrawmempool", 0, "verbose"},
    {"getrawmempool", 1, "mempool_sequence"},
    {"estimatesmartfee", 0, "conf_target"},
    {"estimaterawfee", 0, "conf_target"},
    {"estimaterawfee", 1, "threshold"},
    {"prioritisetransaction", 1, "dummy"},
    {"prioritisetransaction", 2, "fee_delta"},
    {"setban", 2, "bantime"},
    {"setban", 3, "absolute"},
    {"setnetworkactive", 0, "state"},
    {"setwalletflag", 1, "value"},
    {"getmempoolancestors", 1, "verbose"},
    {"getmempooldescendants", 1, "verbose"},
    {"bumpfee", 1, "options"},
    {"psbtbumpfee", 1, "options"},
    {"logging", 0, "include"},
    {"logging", 1, "exclude"},
    {"disconnectnode", 1, "nodeid"},
    {"upgradewallet", 0, "version"},
    {"echojson", 0, "arg0"},
    {"echojson", 1, "arg1"},
    {"echojson", 2, "arg2"},
    {"echojson", 3, "arg3"},
    {"echojson", 4, "arg4"},
    {"echojson", 5, "arg5"},
    {"echojson", 6, "arg6"},
    {"echojson", 7, "arg7"},
    {"echojson", 8, "arg8"},
    {"echojson", 9, "arg9"},
    {"rescanblockchain", 0, "start_height"},
    {"rescanblockchain", 1, "stop_height"},
    {"createwallet", 1, "disable_private_keys"},
    {"createwallet", 2, "blank"},
    {"createwallet", 4, "avoid_reuse"},
    {"createwallet", 5, "descriptors"},
    {"createwallet", 6, "load_on_startup"},
    {"loadwallet", 1, "load_on_startup"},
    {"unloadwallet", 1, "load_on_startup"},
    {"getnodeaddresses", 0, "count"},
    {"addpeeraddress", 1, "port"},
    {"stop", 0, "wait"},
};

namespace {

// Index over vRPCConvertParams that answers whether an argument is to be parsed as JSON. It keeps
// one set for each way of naming an argument, since a call gives either positions or names.
// Nothing changes it after construction.
class CRPCConvertTable
{
public:
    CRPCConvertTable()
    {
        for (const CRPCConvertParam& row : vRPCConvertParams) {
            // Rows that share a position under different names collapse here: both "getblock" rows
            // give the single entry ("getblock", 1).
            members.emplace(row.methodName, row.paramIdx);
            // Here the same two rows stay apart, as ("getblock", "verbosity") and ("getblock",
            // "verbose"), so either name converts.
            membersByName.emplace(row.methodName, row.paramName);
        }
    }

    // False for an unknown method as well as for a position without a row, so a mistyped command
    // isn't noticed here and its arguments stay strings.
    bool convert(const std::string& method, int idx) const { return members.count({method, idx}) > 0; }
    // The name must match a row exactly, including case. A row whose name differs from the one the
    // caller uses would still convert by position but leave the named argument a string.
    bool convert(const std::string& method, const std::string& name) const
    {
        return membersByName.count({method, name}) > 0;
    }

private:
    std::set<std::pair<std::string, int>> members;
    std::set<std::pair<std::string, std::string>> membersByName;
};

// Must stay below vRPCConvertParams: objects in one source file are initialized in the order of
// their definitions, and the constructor reads the rows. For the same reason the converters can't
// be relied on during the static initialization of other source files.
const CRPCConvertTable rpcCvtTable;

}  // namespace

// Parses one JSON value of any kind, including a bare number, boolean or string, by wrapping the
// text in an array and taking out its only element. For example, 6 is read as [6] and returns the
// number 6, while [1,2] is read as [[1,2]] and returns the inner array. A string needs its own
// JSON quotes.
UniValue ParseNonRFCJSONValue(const std::string& strVal)
{
    UniValue jVal;
    // The size check enforces one value per argument: empty text becomes [], with size 0, and 1,2
    // becomes [1,2], with size 2. Both are valid JSON once wrapped, yet both are refused.
    if (!jVal.read(std::string("[") + strVal + std::string("]")) || !jVal.isArray() || jVal.size() != 1) {
        // Quotes the text as it was passed in, without the added brackets.
        throw std::runtime_error(std::string("Error parsing JSON: ") + strVal);
    }
    return jVal[0];
}

// The result keeps the order and number of strParams, so each element's position is still the
// argument's position. With "getblockhash" and the text 100, position 0 has a row and yields the
// number 100; with "getblock", position 0 has none and the block hash stays a string.
UniValue RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& strParams)
{
    UniValue params(UniValue::VARR);
    for (size_t idx = 0; idx < strParams.size(); ++idx) {
        const std::string& strVal = strParams[idx];
        if (!rpcCvtTable.convert(strMethod, static_cast<int>(idx))) {
            // Left unparsed, so text that looks like a number, such as a hash made only of digits,
            // remains a string.
            params.push_back(strVal);
        } else {
            params.push_back(ParseNonRFCJSONValue(strVal));
        }
    }
    return params;
}

// Each element of strParams has the form name=value. Names aren't checked against the command: one
// without a row goes into the object with a string value.
UniValue RPCConvertNamedValues(const std::string& strMethod, const std::vector<std::string>& strParams)
{
    UniValue params(UniValue::VOBJ);
    for (const std::string& s : strParams) {
        // Only the first '=' separates, so a value may contain more of them: label=a=b gives the
        // name "label" and the value "a=b".
        const size_t pos = s.find('=');
        if (pos == std::string::npos) {
            throw std::runtime_error("No '=' in named argument '" + s +
                                     "', this needs to be present for every argument (even if it is empty)");
        }
        const std::string name = s.substr(0, pos);
        // With nothing after the '=', pos + 1 equals the length of s, which substr accepts, and
        // the value is empty. That is a valid empty string for an argument without a row, but a
        // parse error for one that has a row.
        const std::string value = s.substr(pos + 1);
        if (!rpcCvtTable.convert(strMethod, name)) {
            params.pushKV(name, value);
        } else {
            params.pushKV(name, ParseNonRFCJSONValue(value));
        }
    }
    return params;
}
