// Client-side argument conversion: a command typed as words (the command-line
// client, the graphical console) becomes the JSON parameters the command
// table expects. The arguments listed in the conversion table (numbers,
// booleans, arrays, objects) are parsed as JSON; every other argument is
// passed as a JSON string, unchanged.
//
// Thread safety: the table is built during static initialisation and only
// read afterwards; every function may run on any thread.
#ifndef QRV_RPC_CLIENT_H_
#define QRV_RPC_CLIENT_H_

#include <string>
#include <vector>

#include <univalue.h>

// One row of the conversion table: parameter `paramIdx` (from 0), named
// `paramName`, of `methodName` is parsed as JSON.
struct CRPCConvertParam {
    std::string methodName;
    int paramIdx;
    std::string paramName;
};

// The conversion table, grouped by method.
extern const std::vector<CRPCConvertParam> vRPCConvertParams;

// Positional arguments of `strMethod` as a JSON array. Throws
// std::runtime_error "Error parsing JSON: <argument>" when an argument to be
// parsed is not exactly one JSON value.
UniValue RPCConvertValues(const std::string& strMethod, const std::vector<std::string>& strParams);
// Named arguments, each "name=value", as a JSON object. Throws
// std::runtime_error for an argument without "=" and for a value to be
// parsed that is not exactly one JSON value.
UniValue RPCConvertNamedValues(const std::string& strMethod, const std::vector<std::string>& strParams);
// One JSON value of any kind, also a bare number, boolean, null or string,
// read as the only element of an array. Throws std::runtime_error "Error
// parsing JSON: <strVal>" otherwise.
UniValue ParseNonRFCJSONValue(const std::string& strVal);

#endif  // QRV_RPC_CLIENT_H_
