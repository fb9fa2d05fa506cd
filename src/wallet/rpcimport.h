// The analysis shared by the batch import commands: what an imported output
// script needs (scripts to store, keys it uses) and when a request says its
// keys were created. The commands themselves and the rescan after an import
// are declared with the other wallet commands in rpcwallet.h.
//
// Thread safety: plain functions over the caller's own values.
#ifndef QRV_WALLET_RPCIMPORT_H_
#define QRV_WALLET_RPCIMPORT_H_

#include <pubkey.h>
#include <script/signingprovider.h>
#include <script/script.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

class UniValue;

/** Where the script that RecurseImportData looks at stands. */
enum class ScriptContext : int32_t {
    TOP = 0,        //!< the output script of the request itself
    P2SH = 1,       //!< the redeem script inside a P2SH output
    WITNESS_V0 = 2, //!< the witness script inside a P2WSH output (native or wrapped)
};

/** What one import request supplies and what its output script turns out to
 *  need. Built empty per request and dropped with it. */
struct ImportData {
    /** Supplied scripts; taken out (left empty) when the analysis meets the
     *  layer that uses them, so one still present afterwards went unused. */
    std::unique_ptr<CScript> redeemscript;
    std::unique_ptr<CScript> witnessscript;

    /** Scripts the wallet must know to see the output as its own. */
    std::set<CScript> import_scripts;
    /** Every key the script uses: true when it stands there as a key hash
     *  (the key is needed to solve), false when as a full public key. */
    std::map<CKeyID, bool> used_keys;
    /** Key origins collected from an expanded descriptor. */
    std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> key_origins;
};

/** Walks `script` through its P2SH and P2WSH layers, moving the supplied
 *  redeem and witness scripts into `import_scripts` once their hashes match
 *  and recording the keys used. Returns the empty string when the script can
 *  be solved with what was supplied, else the reason it cannot ("missing
 *  redeemscript", "unrecognized script", ...). Throws RPC_INVALID_ADDRESS_OR_KEY
 *  for a forbidden nesting (P2SH in P2SH or P2WSH, P2WSH or P2WPKH in P2WSH). */
std::string RecurseImportData(const CScript& script, ImportData& import_data, ScriptContext script_ctx);

/** The "timestamp" of one request: a number as is, the string "now" as `now`.
 *  Throws RPC_TYPE_ERROR when it is missing or of another kind. */
int64_t GetImportTimestamp(const UniValue& data, int64_t now);

#endif // QRV_WALLET_RPCIMPORT_H_
