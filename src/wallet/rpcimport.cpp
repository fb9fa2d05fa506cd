// Batch imports (importmulti into legacy wallets, importdescriptors into
// descriptor wallets), the analysis of what an imported script needs, and
// the rescans after imports.
#include <wallet/rpcimport.h>
#include <wallet/rpcwallet.h>

#include <chain.h>
#include <crypto/ripemd160.h>
#include <hash.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/address.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <sync.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/ismine.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <univalue.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

using interfaces::FoundBlock;

// Walks a script down to the keys and inner scripts it needs. An empty return means the script was
// followed to its end; a text names a reason the wallet could not solve it, which
// ProcessImportLegacy turns into a warning and a watch-only import. Forbidden nesting throws
// instead and fails the request. The contexts only go from TOP to P2SH to WITNESS_V0, so the
// recursion is at most three calls deep.
std::string RecurseImportData(const CScript& script, ImportData& import_data, const ScriptContext script_ctx)
{
    // Solver fills this with the data found in the script: a hash, a public key, or for multisig
    // the counts and keys together. What solverdata[0] means therefore depends on the type
    // returned next to it.
    std::vector<std::vector<unsigned char>> solverdata;
    const TxoutType script_type = Solver(script, solverdata);

    switch (script_type) {
    case TxoutType::PUBKEY: {
        const CPubKey pubkey(solverdata[0]);
        // The flag false means the script itself shows the full public key, so the caller need not
        // supply it. emplace leaves an existing entry alone, so a true recorded for the same key
        // is not weakened.
        import_data.used_keys.emplace(pubkey.GetID(), false);
        return "";
    }
    case TxoutType::PUBKEYHASH: {
        const CKeyID id{uint160(solverdata[0])};
        // The output holds just a hash of the key, so the public key has to come from the request,
        // directly or through a private key. Assignment is used rather than emplace, so that true
        // replaces an earlier false.
        import_data.used_keys[id] = true;
        return "";
    }
    case TxoutType::SCRIPTHASH: {
        if (script_ctx == ScriptContext::P2SH) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside another P2SH");
        }
        if (script_ctx == ScriptContext::WITNESS_V0) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2SH inside a P2WSH");
        }
        // The two throws above have dealt with the other contexts used here, so a P2SH output can
        // only be the outermost script.
        CHECK_NONFATAL(script_ctx == ScriptContext::TOP);
        const CScriptID id{uint160(solverdata[0])};
        // Taken out whatever follows, so that a redeem script left behind
        // is one the output never used.
        const std::unique_ptr<CScript> subscript = std::move(import_data.redeemscript);
        // An empty pointer means that the request gave no redeem script, or that an earlier step
        // already took it. This is a returned reason, not a throw, so the output can still be
        // watched.
        if (!subscript) return "missing redeemscript";
        if (CScriptID(*subscript) != id) return "redeemScript does not match the scriptPubKey";
        // The set gets its own copy of the script, while `subscript` stays alive as the argument
        // of the recursive call below.
        import_data.import_scripts.emplace(*subscript);
        return RecurseImportData(*subscript, import_data, ScriptContext::P2SH);
    }
    case TxoutType::MULTISIG: {
        // Solver puts the required count first and the total last, with the keys between them. A
        // 2-of-3 script gives five entries, so i runs over 1, 2 and 3 and the two counts at 0 and
        // 4 are skipped.
        for (size_t i = 1; i + 1 < solverdata.size(); ++i) {
            const CPubKey pubkey(solverdata[i]);
            import_data.used_keys.emplace(pubkey.GetID(), false);
        }
        return "";
    }
    case TxoutType::WITNESS_V0_SCRIPTHASH: {
        if (script_ctx == ScriptContext::WITNESS_V0) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WSH inside another P2WSH");
        }
        uint160 hash;
        // The witness program is the SHA256 of the witness script, and a CScriptID is the
        // RIPEMD160 of that SHA256. One more RIPEMD160 over the program therefore gives an id that
        // can be compared directly with the supplied script's.
        CRIPEMD160().Write(solverdata[0].data(), solverdata[0].size()).Finalize(hash.begin());
        const CScriptID id{hash};
        // Moved out for the same reason as the redeem script above: whatever is left in
        // import_data after the walk was not needed, and ProcessImportLegacy warns about it.
        const std::unique_ptr<CScript> subscript = std::move(import_data.witnessscript);
        if (!subscript) return "missing witnessscript";
        if (CScriptID(*subscript) != id) return "witnessScript does not match the scriptPubKey or redeemScript";
        // A native P2WSH output must itself be a known script for the wallet
        // to count it; wrapped, the program was stored as the redeem script.
        if (script_ctx == ScriptContext::TOP) import_data.import_scripts.emplace(script);
        import_data.import_scripts.emplace(*subscript);
        // The context becomes WITNESS_V0 whether this output was native or wrapped in P2SH, which
        // rules out any further script hash or P2WPKH inside.
        return RecurseImportData(*subscript, import_data, ScriptContext::WITNESS_V0);
    }
    case TxoutType::WITNESS_V0_KEYHASH: {
        if (script_ctx == ScriptContext::WITNESS_V0) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WPKH inside P2WSH");
        }
        const CKeyID id{uint160(solverdata[0])};
        // Like P2PKH, this output carries a key hash and not the key, so the public key is marked
        // as required.
        import_data.used_keys[id] = true;
        if (script_ctx == ScriptContext::TOP) import_data.import_scripts.emplace(script);
        return "";
    }
    case TxoutType::NULL_DATA:
        return "unspendable script";
    case TxoutType::NONSTANDARD:
    case TxoutType::WITNESS_V1_TAPROOT:
    case TxoutType::WITNESS_ZODE_PEGIN:
    case TxoutType::WITNESS_ZODE_HOGADDR:
    case TxoutType::WITNESS_UNKNOWN:
        // These types have no keys or inner scripts that this walk can collect. Used at the top
        // level, the result is a watch-only import with a warning rather than a failed request.
        return "unrecognized script";
    } // no default case, so the compiler can warn about missing cases
    return "unrecognized script";
}

// Returns the number as given, including zero or a negative one; both import loops raise it to at
// least 1 themselves. `now` is the value that stands in for the string "now", which ReadBatchTimes
// takes from the chain and not from the system clock.
int64_t GetImportTimestamp(const UniValue& data, int64_t now)
{
    if (!data.exists("timestamp")) {
        throw JSONRPCError(RPC_TYPE_ERROR, "Missing required timestamp field for key");
    }
    const UniValue& timestamp = data["timestamp"];
    if (timestamp.isNum()) return timestamp.get_int64();
    // The exact text "now" is the one string accepted. A number sent as a string, such as
    // "1455191478", falls through to the type error.
    if (timestamp.isStr() && timestamp.get_str() == "now") return now;
    throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected number or \"now\" timestamp value for key. got type %s",
                                                 uvTypeName(timestamp.type())));
}

// Turns the outcome of a rescan into RPC errors for callers that need the whole period covered.
// Returning normally means the scan reached back to time_begin.
void RescanWallet(CWallet& wallet, const WalletRescanReserver& reserver, int64_t time_begin, bool update)
{
    // The result is the earliest time from which the scan is complete. It equals time_begin when
    // each needed block could be read and is later when one could not, which is what the
    // comparison below relies on.
    const int64_t scanned_time = wallet.RescanFromTime(time_begin, reserver, update);
    // An abort wins over an unreadable block: the user asked for the stop.
    if (wallet.IsAbortingRescan()) {
        throw JSONRPCError(RPC_MISC_ERROR, "Rescan aborted by user.");
    }
    if (scanned_time > time_begin) {
        throw JSONRPCError(RPC_WALLET_ERROR,
                           "Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    }
}

// --- The batch rescan ----------------------------------------------------------------

namespace {

/** The last block the wallet processed: its time starts the search for the
 *  batch's earliest timestamp, its median time past is what "now" means. */
void ReadBatchTimes(const CWallet& wallet, int64_t& lowest_timestamp, int64_t& now)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // The lookup fills both output parameters, so they hold usable values only if it succeeds. The
    // check turns a failure into an exception before a caller can work with them. Holding
    // cs_wallet keeps the last processed block from changing during the lookup.
    CHECK_NONFATAL(wallet.chain().findBlock(wallet.GetLastBlockHash(),
                                            FoundBlock().time(lowest_timestamp).mtpTime(now)));
}

/** Every request's timestamp, read before anything is imported, so that one
 *  unusable timestamp fails the call with nothing changed. */
std::vector<int64_t> ReadAllTimestamps(const UniValue& requests, int64_t now)
{
    std::vector<int64_t> timestamps;
    timestamps.reserve(requests.size());
    // The order of the requests is kept, so index i here, in the request array and in the response
    // all refer to the same import. RescanAfterBatch depends on that.
    for (const UniValue& request : requests.getValues()) timestamps.push_back(GetImportTimestamp(request, now));
    return timestamps;
}

/** One rescan for a whole batch, from its earliest timestamp. A request whose
 *  keys may predate a block that could not be read loses its success (and
 *  its warnings) to `failure_format`, filled with its timestamp, the failed
 *  block's time and the window. */
void RescanAfterBatch(CWallet& wallet, const WalletRescanReserver& reserver, const std::vector<int64_t>& timestamps,
                      int64_t lowest_timestamp, const char* failure_format, UniValue& response)
    EXCLUSIVE_LOCKS_REQUIRED(!wallet.cs_wallet)
{
    // The scan can run for a very long time, so it is started without cs_wallet held. The
    // reservation passed in keeps another rescan of this wallet from starting meanwhile.
    const int64_t scanned_time = wallet.RescanFromTime(lowest_timestamp, reserver, /* update */ true);
    {
        // The lock is taken again just for this step, which offers the wallet's unconfirmed
        // transactions to the mempool once more. It comes before the abort check, so it also
        // happens after a scan the user stopped.
        LOCK(wallet.cs_wallet);
        wallet.ReacceptWalletTransactions();
    }
    if (wallet.IsAbortingRescan()) {
        // Thrown for the call as a whole: the individual results are not returned, although the
        // imports themselves remain in the wallet.
        throw JSONRPCError(RPC_MISC_ERROR, "Rescan aborted by user.");
    }
    // The scan reached the earliest timestamp, and so each later one too. The response can stay as
    // it is.
    if (scanned_time <= lowest_timestamp) return;

    // Results are read through a const view, so the failed ones are replaced by building a second
    // array of the same length and order.
    UniValue rebuilt(UniValue::VARR);
    const std::vector<UniValue>& results = response.getValues();
    for (size_t i = 0; i < results.size(); ++i) {
        // This is the timestamp as requested, before it was raised to at least 1, so the error
        // text shows the caller's own number.
        const int64_t timestamp = timestamps.at(i);
        // With a scan complete from 5000, a request stamped 6000 keeps its result and one stamped
        // 1000 gets the rescan error. A request that failed on import keeps its own error, which
        // says more than a rescan message would.
        if (timestamp >= scanned_time || results[i].exists("error")) {
            rebuilt.push_back(results[i]);
            continue;
        }
        UniValue result(UniValue::VOBJ);
        result.pushKV("success", UniValue(false));
        // The scan result lies one window and one second after the unreadable block. Subtracting
        // both gives that block's time back: for a block at time T and a window W, T + W + 1
        // becomes T.
        result.pushKV("error", JSONRPCError(RPC_MISC_ERROR,
                                            strprintf(failure_format, timestamp, scanned_time - TIMESTAMP_WINDOW - 1,
                                                      TIMESTAMP_WINDOW)));
        rebuilt.push_back(std::move(result));
    }
    // `results` refers to the array inside `response`, so the replacement has to wait until the
    // loop has finished reading.
    response = std::move(rebuilt);
}

/** Runs one request's work: a thrown JSON error object becomes its "error",
 *  anything else the generic missing-fields error. Warnings gathered before
 *  a failure stay. */
// Not analysed: work may need a lock that this generic helper cannot name.
template <typename Work>
UniValue GuardedImport(Work&& work) NO_THREAD_SAFETY_ANALYSIS
{
    // Declared outside the try block and handed to `work` by reference, so a catch branch below
    // can still report what was collected.
    UniValue warnings(UniValue::VARR);
    UniValue result(UniValue::VOBJ);
    try {
        work(warnings);
        // Reached only when `work` returns normally. Each catch branch writes its own value, so
        // the object ends up with one "success" entry on whichever path is taken.
        result.pushKV("success", UniValue(true));
    } catch (const UniValue& e) {
        // JSONRPCError returns a UniValue, and that object is what the import code throws. Its
        // code and message therefore reach the caller unchanged, under this one request, while the
        // rest of the batch carries on.
        result.pushKV("success", UniValue(false));
        result.pushKV("error", e);
    } catch (...) {
        result.pushKV("success", UniValue(false));
        result.pushKV("error", JSONRPCError(RPC_MISC_ERROR, "Missing required fields"));
    }
    // The key is left out when there is nothing to report, in line with the result description,
    // which marks it optional.
    if (!warnings.empty()) result.pushKV("warnings", warnings);
    return result;
}

// --- importmulti ----------------------------------------------------------------------

/** What one importmulti request hands to the wallet. */
struct ImportWork {
    // Scripts, used keys and key origins. On the legacy path it also carries the supplied redeem
    // and witness scripts until the analysis takes them.
    ImportData import_data;
    // Public keys to import. The legacy path keeps a key in either this map or privkey_map, while
    // the descriptor path can have the same id in both.
    std::map<CKeyID, CPubKey> pubkey_map;
    std::map<CKeyID, CKey> privkey_map;
    // The outputs to watch, held as a set so that an output produced twice, for example by two
    // indexes of a descriptor, is imported once.
    std::set<DestinationAddr> script_pub_keys;
    // Whether the wallet is given enough to work out how an output is spent, as opposed to merely
    // recognising it. Passed on to ImportScriptPubKeys.
    bool have_solving_data{false};
    // Key ids in the order they were given or derived, which a map keyed by hash would lose. An id
    // can appear twice, and it stays here when its key is dropped from pubkey_map, so an entry
    // must be looked up there before use.
    std::vector<CKeyID> ordered_pubkeys;
};

// RescanAfterBatch fills this text and the next one with the same three arguments, so both must
// keep three integer placeholders in the same order.
constexpr const char* IMPORTMULTI_RESCAN_FAILURE =
    "Rescan failed for key with creation timestamp %d. There was an error reading a block from time %d, which is "
    "after or within %d seconds of key creation, and could contain transactions pertaining to the key. As a result, "
    "transactions and coins using this key may not appear in the wallet. This error could be caused by pruning or "
    "data corruption (see quorvalentond log for details) and could be dealt with by downloading and rescanning the "
    "relevant blocks (see -reindex and -rescan options).";

constexpr const char* IMPORTDESCRIPTORS_RESCAN_FAILURE =
    "Rescan failed for descriptor with timestamp %d. There was an error reading a block from time %d, which is "
    "after or within %d seconds of key creation, and could contain transactions pertaining to the desc. As a "
    "result, transactions and coins using this desc may not appear in the wallet. This error could be caused by "
    "pruning or data corruption (see quorvalentond log for details) and could be dealt with by downloading and "
    "rescanning the relevant blocks (see -reindex and -rescan options).";

constexpr const char* WARN_MISSING_PRIVKEYS =
    "Some private keys are missing, outputs will be considered watchonly. If this is intentional, specify the "
    "watchonly flag.";
constexpr const char* WARN_ALL_PRIVKEYS =
    "All private keys are provided, outputs will be considered spendable. If this is intentional, do not specify "
    "the watchonly flag.";

bool OptionalBool(const UniValue& data, const std::string& key)
{
    // A key that is present with null or another non-boolean value is not treated as missing:
    // get_bool throws and the request fails.
    return data.exists(key) ? data[key].get_bool() : false;
}

// Handles a request that names an output by address or raw script. It first reads everything
// supplied into `work`, then has RecurseImportData find what the output really needs, and finally
// drops or warns about whatever does not fit. The wallet is not touched here; ProcessImport does
// that with the finished `work`.
UniValue ProcessImportLegacy(ImportWork& work, const UniValue& data)
{
    UniValue warnings(UniValue::VARR);

    const UniValue& spk = data["scriptPubKey"];
    // Two forms are accepted: a string is taken as a hex script, an object must carry an
    // "address". A plain address given as a string is therefore read as hex and not as an address.
    if (!spk.isStr() && !(spk.isObject() && spk.exists("address"))) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "scriptPubKey must be string with script or JSON with address string");
    }
    const bool is_address = !spk.isStr();
    const std::string& output = is_address ? spk["address"].get_str() : spk.get_str();

    const std::string redeem_text = data.exists("redeemscript") ? data["redeemscript"].get_str() : "";
    const std::string witness_text = data.exists("witnessscript") ? data["witnessscript"].get_str() : "";
    const UniValue pubkeys = data.exists("pubkeys") ? data["pubkeys"].get_array() : UniValue(UniValue::VARR);
    const UniValue keys = data.exists("keys") ? data["keys"].get_array() : UniValue(UniValue::VARR);
    const bool internal = OptionalBool(data, "internal");
    const bool watch_only = OptionalBool(data, "watchonly");

    // Rejected rather than ignored, because a fixed script or address has no index to vary.
    if (data.exists("range")) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Range should not be specified for a non-descriptor import");
    }

    // The script the analysis walks. A stealth address has none: it is
    // watched as itself (labelled only), never as an empty script that
    // every unrelated empty output would match.
    CScript script;
    if (is_address) {
        const CTxDestination dest = DecodeDestination(output);
        if (!IsValidDestination(dest)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid address \"" + output + "\"");
        }
        if (const StealthAddress* stealth = boost::get<StealthAddress>(&dest)) {
            // Stored as the address itself, with `script` left empty. The checks further down see
            // that empty script if keys or scripts were supplied too.
            work.script_pub_keys.emplace(*stealth);
        } else {
            script = GetScriptForDestination(dest);
            work.script_pub_keys.emplace(script);
        }
    } else {
        if (!IsHex(output)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid scriptPubKey \"" + output + "\"");
        }
        const std::vector<unsigned char> bytes = ParseHex(output);
        script = CScript(bytes.begin(), bytes.end());
        CTxDestination dest;
        // Such a script has no address to show or label, so the caller has to declare it internal.
        // The script is still watched when that flag is set.
        if (!ExtractDestination(script, dest) && !internal) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Internal must be set to true for nonstandard scriptPubKey imports.");
        }
        work.script_pub_keys.emplace(script);
    }

    // A missing field was read as an empty string above, so an empty redeem script has the same
    // effect as leaving it out. The same holds for the witness script below.
    if (!redeem_text.empty()) {
        if (!IsHex(redeem_text)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid redeem script \"" + redeem_text + "\": must be hex string");
        }
        const std::vector<unsigned char> bytes = ParseHex(redeem_text);
        work.import_data.redeemscript = std::make_unique<CScript>(bytes.begin(), bytes.end());
    }
    if (!witness_text.empty()) {
        if (!IsHex(witness_text)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid witness script \"" + witness_text + "\": must be hex string");
        }
        const std::vector<unsigned char> bytes = ParseHex(witness_text);
        work.import_data.witnessscript = std::make_unique<CScript>(bytes.begin(), bytes.end());
    }
    for (const UniValue& value : pubkeys.getValues()) {
        const std::string& text = value.get_str();
        if (!IsHex(text)) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey \"" + text + "\" must be a hex string");
        }
        const std::vector<unsigned char> bytes = ParseHex(text);
        const CPubKey pubkey(bytes.begin(), bytes.end());
        // Stronger than a check of length and prefix: it also makes sure that the bytes describe a
        // point on the curve.
        if (!pubkey.IsFullyValid()) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Pubkey \"" + text + "\" is not a valid public key");
        }
        // A key listed twice is stored once in the map, while its id is added to the ordered list
        // both times.
        work.pubkey_map.emplace(pubkey.GetID(), pubkey);
        work.ordered_pubkeys.push_back(pubkey.GetID());
    }
    for (const UniValue& value : keys.getValues()) {
        const CKey key = DecodeSecret(value.get_str());
        if (!key.IsValid()) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
        }
        const CKeyID id = key.GetPubKey().GetID();
        // The public key follows from the private key, so the separate entry is redundant and
        // would draw an "ignoring" warning below. This works because the public keys have already
        // been read; the two loops must stay in this order.
        work.pubkey_map.erase(id);
        work.privkey_map.emplace(id, key);
    }

    // Worked out before the analysis, because that moves the redeem and witness scripts out of
    // import_data and would make these pointers look as if nothing had been supplied.
    work.have_solving_data = work.import_data.redeemscript || work.import_data.witnessscript ||
                             !work.pubkey_map.empty() || !work.privkey_map.empty();
    if (!work.have_solving_data) return warnings; // watch-only, without scripts or keys

    // A stealth address member leaves `script` empty, which the analysis
    // calls unrecognized: supplied keys and scripts are dropped below.
    std::string error = RecurseImportData(script, work.import_data, ScriptContext::TOP);

    // Asks for the private key of each key the script uses, whatever threshold it has. A 2-of-3
    // multisig with two private keys supplied counts as not spendable here and gets the
    // missing-keys warning.
    const bool spendable = std::all_of(work.import_data.used_keys.begin(), work.import_data.used_keys.end(),
                                       [&](const auto& used) { return work.privkey_map.count(used.first) > 0; });
    if (!watch_only && !spendable) warnings.push_back(WARN_MISSING_PRIVKEYS);
    if (watch_only && spendable) warnings.push_back(WARN_ALL_PRIVKEYS);

    if (error.empty()) {
        // Checks the hash-only uses, where the script does not show the public key. For P2PKH, a
        // matching entry in "pubkeys" or "keys" satisfies this; for a bare public key or multisig
        // the flag is false and nothing is demanded.
        for (const auto& [id, required] : work.import_data.used_keys) {
            if (required && work.pubkey_map.count(id) == 0 && work.privkey_map.count(id) == 0) {
                error = "some required keys are missing";
                break;
            }
        }
    }

    if (!error.empty()) {
        warnings.push_back("Importing as non-solvable: " + error +
                           ". If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript.");
        // Keeps the import going with the output alone: script_pub_keys is not cleared, so the
        // wallet still watches it, but no keys or partial scripts are handed over for something
        // that could not be solved.
        work.import_data = ImportData();
        work.pubkey_map.clear();
        work.privkey_map.clear();
        work.have_solving_data = false;
        return warnings;
    }

    // The analysis moves out each script it uses, so a pointer still set here was not needed. A
    // redeem script sent along with a P2PKH output is one such case.
    if (work.import_data.redeemscript) warnings.push_back("Ignoring redeemscript as this is not a P2SH script.");
    if (work.import_data.witnessscript) warnings.push_back("Ignoring witnessscript as this is not a (P2SH-)P2WSH script.");
    // Private keys for any used key are kept, whether or not the public key was required. erase
    // returns the next element, so the iterator is advanced by hand only when nothing is removed.
    for (auto it = work.privkey_map.begin(); it != work.privkey_map.end();) {
        if (work.import_data.used_keys.count(it->first) == 0) {
            warnings.push_back("Ignoring irrelevant private key.");
            it = work.privkey_map.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = work.pubkey_map.begin(); it != work.pubkey_map.end();) {
        const auto used = work.import_data.used_keys.find(it->first);
        // Stricter than the test for private keys: a public key the script already contains is
        // dropped as well, since supplying it adds nothing. For a multisig output this means each
        // key listed in "pubkeys" gets the warning.
        if (used == work.import_data.used_keys.end() || !used->second) {
            warnings.push_back("Ignoring public key \"" + HexStr(it->first) +
                               "\" as it doesn't appear inside P2PKH or P2WPKH.");
            it = work.pubkey_map.erase(it);
        } else {
            ++it;
        }
    }
    return warnings;
}

// The descriptor counterpart of ProcessImportLegacy. Outputs, scripts and public keys come from
// expanding the descriptor, so nothing has to be guessed from a script. Private keys can come from
// the descriptor text or from the "keys" list.
UniValue ProcessImportDescriptor(ImportWork& work, const UniValue& data)
{
    UniValue warnings(UniValue::VARR);

    const std::string& descriptor = data["desc"].get_str();
    FlatSigningProvider keys;
    std::string error;
    // Besides the parsed descriptor, this fills `keys` with the private keys written in the text.
    // The expansion below needs them for hardened steps and for the keys at each index.
    const std::unique_ptr<Descriptor> parsed_desc = Parse(descriptor, keys, error, /* require_checksum */ true);
    if (!parsed_desc) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, error);

    work.have_solving_data = parsed_desc->IsSolvable();
    const bool watch_only = OptionalBool(data, "watchonly");

    // Both ends start at 0, and the loop below includes its end, so a descriptor without a range
    // is expanded once at index 0.
    int64_t range_start = 0;
    int64_t range_end = 0;
    if (!parsed_desc->IsRange() && data.exists("range")) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
    } else if (parsed_desc->IsRange()) {
        if (!data.exists("range")) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Descriptor is ranged, please specify the range");
        }
        // The end is inclusive: [0,2] gives three passes, for indexes 0, 1 and 2.
        // ProcessDescriptorImport stores its end as exclusive instead, so the two must not be
        // mixed up.
        std::tie(range_start, range_end) = ParseDescriptorRange(data["range"]);
    }

    const UniValue priv_keys = data.exists("keys") ? data["keys"].get_array() : UniValue(UniValue::VARR);

    for (int64_t i = range_start; i <= range_end; ++i) {
        // A fresh provider for each index, so that the ids and scripts collected below belong to
        // this index alone and are not added again on the next pass.
        FlatSigningProvider out_keys;
        std::vector<DestinationAddr> outputs;
        parsed_desc->Expand(static_cast<int>(i), keys, outputs, out_keys);
        work.script_pub_keys.insert(outputs.begin(), outputs.end());
        // Appends the keys of one index before those of the next, which keeps derivation order for
        // a keypool import.
        for (const auto& [id, pubkey] : out_keys.pubkeys) work.ordered_pubkeys.push_back(id);
        // These are the inner scripts, such as redeem and witness scripts, that the outputs at
        // this index depend on.
        for (const auto& [id, script] : out_keys.scripts) work.import_data.import_scripts.emplace(script);

        // Adds the private keys that can be derived at this index from those in the descriptor. A
        // descriptor with public keys only leaves out_keys.keys empty.
        parsed_desc->ExpandPrivate(static_cast<int>(i), keys, out_keys);
        work.pubkey_map.insert(out_keys.pubkeys.begin(), out_keys.pubkeys.end());
        work.privkey_map.insert(out_keys.keys.begin(), out_keys.keys.end());
        work.import_data.key_origins.insert(out_keys.origins.begin(), out_keys.origins.end());
    }

    for (const UniValue& value : priv_keys.getValues()) {
        const CKey key = DecodeSecret(value.get_str());
        if (!key.IsValid()) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid private key encoding");
        const CKeyID id = key.GetPubKey().GetID();
        // Extra private keys are accepted only if they match a public key found by the expansion,
        // so this loop has to come after it. The match does not remove the public key from
        // pubkey_map, unlike on the legacy path.
        if (work.pubkey_map.count(id)) {
            work.privkey_map.emplace(id, key);
        } else {
            warnings.push_back("Ignoring irrelevant private key.");
        }
    }

    bool spendable = std::all_of(work.pubkey_map.begin(), work.pubkey_map.end(),
                                 [&](const auto& entry) { return work.privkey_map.count(entry.first) > 0; });
    // Key origins are checked as well as public keys, so one id without its private key in either
    // map is enough to make the import count as watch-only for the warnings below.
    spendable = spendable && std::all_of(work.import_data.key_origins.begin(), work.import_data.key_origins.end(),
                                         [&](const auto& entry) { return work.privkey_map.count(entry.first) > 0; });
    if (!watch_only && !spendable) warnings.push_back(WARN_MISSING_PRIVKEYS);
    if (watch_only && spendable) warnings.push_back(WARN_ALL_PRIVKEYS);
    return warnings;
}

/** How the wallet's ownership check shows an output: a stealth address as
 *  its text, a script as hex. */
std::string MemberText(const DestinationAddr& member)
{
    // A member is either an address of this kind or a script, and GetScript is called only once
    // the first has been ruled out.
    if (member.IsZODE()) return EncodeDestination(CTxDestination(member.GetZODEAddress()));
    return HexStr(member.GetScript());
}

// Runs one importmulti request in three stages: check the options, build an ImportWork, then write
// it to the wallet. Errors do not leave this function; GuardedImport turns them into the returned
// result, so the caller's loop goes on with the next request.
UniValue ProcessImport(CWallet& wallet, const UniValue& data, const int64_t timestamp)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    return GuardedImport([&](UniValue& warnings) EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet) {
        const bool internal = OptionalBool(data, "internal");
        // The test is for the key being present, so even an empty label is refused together with
        // "internal".
        if (internal && data.exists("label")) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Internal addresses should not have a label");
        }
        const std::string label = data.exists("label") ? CheckLabelText(data["label"].get_str()) : "";
        const bool add_keypool = OptionalBool(data, "keypool");
        // The keypool option is for wallets that hold public keys only. With private keys enabled,
        // the pool could otherwise hand out addresses the wallet cannot spend from.
        if (add_keypool && !wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            throw JSONRPCError(RPC_INVALID_PARAMETER,
                               "Keys can only be imported to the keypool when private keys are disabled");
        }

        ImportWork work;
        if (data.exists("scriptPubKey") && data.exists("desc")) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Both a descriptor and a scriptPubKey should not be provided.");
        } else if (data.exists("scriptPubKey")) {
            warnings = ProcessImportLegacy(work, data);
        } else if (data.exists("desc")) {
            warnings = ProcessImportDescriptor(work, data);
        } else {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Either a descriptor or scriptPubKey must be provided.");
        }

        // Comes after the parsing because private keys can also arrive inside a descriptor, which
        // is not known until it has been expanded.
        if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !work.privkey_map.empty()) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
        }
        for (const DestinationAddr& member : work.script_pub_keys) {
            // Ownership is a set of bits, and just the spendable one blocks the import. An output
            // that is merely watched can be imported again, for instance to add its private key.
            if (wallet.IsMine(member) & ISMINE_SPENDABLE) {
                throw JSONRPCError(RPC_WALLET_ERROR,
                                   "The wallet already contains the private key for this address or script (\"" +
                                       MemberText(member) + "\")");
            }
        }

        // Writing to the wallet starts after this point, so new checks belong above it, where a
        // rejected request has stored nothing. Cached transaction amounts are dropped because
        // outputs that were foreign until now may become the wallet's own.
        wallet.MarkDirty();
        // Scripts and keys go in before the outputs that need them, so they are already known when
        // ImportScriptPubKeys adds those outputs.
        if (!wallet.ImportScripts(work.import_data.import_scripts, timestamp)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding script to wallet");
        }
        if (!wallet.ImportPrivKeys(work.privkey_map, timestamp)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding key to wallet");
        }
        if (!wallet.ImportPubKeys(work.ordered_pubkeys, work.pubkey_map, work.import_data.key_origins, add_keypool,
                                  internal, timestamp)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
        }
        if (!wallet.ImportScriptPubKeys(label, work.script_pub_keys, work.have_solving_data, !internal, timestamp)) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Error adding address to wallet");
        }
    });
}

// --- importdescriptors ---------------------------------------------------------------

UniValue ProcessDescriptorImport(CWallet& wallet, const UniValue& data, const int64_t timestamp)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    return GuardedImport([&](UniValue& warnings) {
        if (!data.exists("desc")) throw JSONRPCError(RPC_INVALID_PARAMETER, "Descriptor not found.");
        const std::string& descriptor = data["desc"].get_str();
        const bool active = OptionalBool(data, "active");
        const bool internal = OptionalBool(data, "internal");
        const std::string label = data.exists("label") ? CheckLabelText(data["label"].get_str()) : "";

        FlatSigningProvider keys;
        std::string error;
        // Shared ownership, because the WalletDescriptor built below keeps the parsed object while
        // this function goes on using it to look up the output type.
        std::shared_ptr<Descriptor> parsed_desc = Parse(descriptor, keys, error, /* require_checksum */ true);
        if (!parsed_desc) throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, error);

        // Unranged: the one index 0.
        int64_t range_start = 0;
        int64_t range_end = 1;
        int64_t next_index = 0;
        if (!parsed_desc->IsRange() && data.exists("range")) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Range should not be specified for an un-ranged descriptor");
        } else if (parsed_desc->IsRange()) {
            if (data.exists("range")) {
                const auto range = ParseDescriptorRange(data["range"]);
                range_start = range.first;
                // ParseDescriptorRange gives an inclusive end. A request for [0,100] is stored as
                // 0 to 101 and covers 101 indexes.
                range_end = range.second + 1; // stored exclusive
            } else {
                warnings.push_back("Range not given, using default keypool range");
                range_start = 0;
                // The keypool size serves directly as the exclusive end, so a size of 1000 covers
                // indexes 0 to 999.
                range_end = gArgs.GetArg("-keypool", DEFAULT_KEYPOOL_SIZE);
            }
            // Without "next_index", the first address comes from the start of the range.
            next_index = range_start;
            if (data.exists("next_index")) {
                next_index = data["next_index"].get_int64();
                // The upper bound is the exclusive end: for a requested range of [0,100], 100 is
                // accepted and 101 refused. The field is read only for a ranged descriptor.
                if (next_index < range_start || next_index >= range_end) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "next_index is out of range");
                }
            }
        }

        // An active descriptor is the source of new addresses, and one without a range has a
        // single output to offer.
        if (active && !parsed_desc->IsRange()) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Active descriptors must be ranged");
        }
        // One label cannot tell apart the many addresses of a range. As with internal imports, the
        // presence of the key is enough to be refused, even if the text is empty.
        if (parsed_desc->IsRange() && data.exists("label")) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Ranged descriptors should not have a label");
        }
        if (internal && data.exists("label")) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Internal addresses should not have a label");
        }
        // A combo descriptor yields several kinds of output for each key, while the active slot
        // filled below belongs to one output type.
        if (active && !parsed_desc->IsSingleType()) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Combo descriptors cannot be set to active");
        }
        if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !keys.keys.empty()) {
            throw JSONRPCError(RPC_WALLET_ERROR, "Cannot import private keys to a wallet with private keys disabled");
        }

        std::vector<DestinationAddr> scripts;
        FlatSigningProvider expand_keys;
        // A trial run at index 0. A hardened step cannot be derived from a public key, so such a
        // descriptor fails here, before anything is stored, if its private key was not included.
        if (!parsed_desc->Expand(0, keys, scripts, expand_keys)) {
            throw JSONRPCError(RPC_WALLET_ERROR,
                               "Cannot expand descriptor. Probably because of hardened derivations without private keys provided");
        }
        // Adds the derived private keys to the provider that already has the origins; the loop
        // below looks them up there.
        parsed_desc->ExpandPrivate(0, keys, expand_keys);

        // Starts as false when no private key was found at all, so a descriptor without any
        // origins cannot pass as complete. After that, a single origin without its key settles it.
        bool have_all_privkeys = !expand_keys.keys.empty();
        for (const auto& [id, origin] : expand_keys.origins) {
            CKey key;
            if (!expand_keys.GetKey(id, key)) {
                have_all_privkeys = false;
                break;
            }
        }
        if (!wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            // No private key at all is refused in a wallet that is meant to hold them, while
            // having some but not all, as with one's own share of a multisig, gives a warning and
            // continues.
            if (keys.keys.empty()) {
                throw JSONRPCError(RPC_WALLET_ERROR,
                                   "Cannot import descriptor without private keys to a wallet with private keys enabled");
            } else if (!have_all_privkeys) {
                warnings.push_back("Not all private keys provided. Some wallet functionality may return unexpected errors");
            }
        }

        // The caller raises the timestamp to at least 1 before passing it in, so the conversion to
        // unsigned does not wrap a negative value.
        WalletDescriptor w_desc(parsed_desc, static_cast<uint64_t>(timestamp), static_cast<int32_t>(range_start),
                                static_cast<int32_t>(range_end), static_cast<int32_t>(next_index));

        // The same descriptor may be imported again, for example to widen its range, but not in a
        // way that gives up indexes at the front. If 0 to 101 is stored, a new start of 10 is
        // refused.
        if (DescriptorScriptPubKeyMan* existing = wallet.GetDescriptorScriptPubKeyMan(w_desc)) {
            // Held while the stored descriptor is read and compared, and released at the end of
            // this block, before AddWalletDescriptor runs.
            LOCK(existing->cs_desc_man);
            const WalletDescriptor stored = existing->GetWalletDescriptor();
            if (w_desc.range_start > stored.range_start) {
                throw JSONRPCError(RPC_INVALID_PARAMS, strprintf("range_start can only decrease; current range = [%d,%d]",
                                                                 stored.range_start, stored.range_end));
            }
        }

        // The first step that changes the wallet, so the checks above must stay above it. A null
        // result is reported as this request's error.
        ScriptPubKeyMan* spk_manager = wallet.AddWalletDescriptor(w_desc, keys, label, internal);
        if (!spk_manager) {
            throw JSONRPCError(RPC_WALLET_ERROR, strprintf("Could not add descriptor '%s'", descriptor));
        }
        // Activation needs the id of a manager that exists, so it follows the insertion. If the
        // output type is unknown, the descriptor stays imported and the request still succeeds,
        // with a warning that it was not made active.
        if (active) {
            const auto output_type = parsed_desc->GetOutputType();
            if (output_type) {
                wallet.AddActiveScriptPubKeyMan(spk_manager->GetID(), *output_type, internal);
            } else {
                warnings.push_back("Unknown output type, cannot set descriptor to active.");
            }
        }
    });
}

// Shared by both RPCs, each of which takes the first element for its help text. A change here
// shows up in the documentation of both.
const std::vector<RPCResult> IMPORT_RESULT{
    {RPCResult::Type::ARR, "", "Response is an array with the same size as the input that has the execution result",
     {
         {RPCResult::Type::OBJ, "", "",
          {
              {RPCResult::Type::BOOL, "success", ""},
              {RPCResult::Type::ARR, "warnings", /* optional */ true, "",
               {
                   {RPCResult::Type::STR, "", ""},
               }},
              {RPCResult::Type::OBJ, "error", /* optional */ true, "",
               {
                   {RPCResult::Type::ELISION, "", "JSONRPC error"},
               }},
          }},
     }},
};

} // namespace

// The handler works in two phases. Under cs_wallet it reads all the timestamps and runs
// ProcessImport on each request; with the lock released, one rescan then covers the whole batch. A
// failed request is reported in its own slot, while problems found before the loop fail the whole
// call.
RPCHelpMan importmulti()
{
    return RPCHelpMan{
        "importmulti",
        "\nImport addresses/scripts (with private or public keys, redeem script (P2SH)), optionally rescanning the "
        "blockchain from the earliest creation time of the imported scripts. Requires a new wallet backup.\n"
        "If an address/script is imported without all of the private keys required to spend from that address, it "
        "will be watchonly. The 'watchonly' option must be set to true in this case or a warning will be returned.\n"
        "Conversely, if all the private keys are provided and the address/script is spendable, the watchonly option "
        "must be set to false, or a warning will be returned.\n"
        "\nNote: This call can take over an hour to complete if rescan is true, during that time, other rpc calls\n"
        "may report that the imported keys, addresses or scripts exist but related transactions are still missing.\n"
        "Note: Use \"getwalletinfo\" to query the scanning progress.\n",
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Optional::NO, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Optional::OMITTED,
                       "Descriptor to import. If using descriptor, do not also provide address/scriptPubKey, scripts, or pubkeys"},
                      {"scriptPubKey", RPCArg::Type::STR, RPCArg::Optional::NO,
                       "Type of scriptPubKey (string for script, json for address). Should not be provided if using a descriptor",
                       /* oneline_description */ "",
                       {"\"<script>\" | { \"address\":\"<address>\" }", "string / json"}},
                      {"timestamp", RPCArg::Type::NUM, RPCArg::Optional::NO,
                       "Creation time of the key expressed in " + UNIX_EPOCH_TIME + ",\n"
                       "                                                              or the string \"now\" to substitute the current synced blockchain time. The timestamp of the oldest\n"
                       "                                                              key will determine how far back blockchain rescans need to begin for missing wallet transactions.\n"
                       "                                                              \"now\" can be specified to bypass scanning, for keys which are known to never have been used, and\n"
                       "                                                              0 can be specified to scan the entire blockchain. Blocks up to 2 hours before the earliest key\n"
                       "                                                              creation time of all keys being imported by the importmulti call will be scanned.",
                       /* oneline_description */ "", {"timestamp | \"now\"", "integer / string"}},
                      {"redeemscript", RPCArg::Type::STR, RPCArg::Optional::OMITTED,
                       "Allowed only if the scriptPubKey is a P2SH or P2SH-P2WSH address/scriptPubKey"},
                      {"witnessscript", RPCArg::Type::STR, RPCArg::Optional::OMITTED,
                       "Allowed only if the scriptPubKey is a P2SH-P2WSH or P2WSH address/scriptPubKey"},
                      {"pubkeys", RPCArg::Type::ARR, /* default */ "empty array",
                       "Array of strings giving pubkeys to import. They must occur in P2PKH or P2WPKH scripts. They are "
                       "not required when the private key is also provided (see the \"keys\" argument).",
                       {
                           {"pubKey", RPCArg::Type::STR, RPCArg::Optional::OMITTED, ""},
                       }},
                      {"keys", RPCArg::Type::ARR, /* default */ "empty array",
                       "Array of strings giving private keys to import. The corresponding public keys must occur in "
                       "the output or redeemscript.",
                       {
                           {"key", RPCArg::Type::STR, RPCArg::Optional::OMITTED, ""},
                       }},
                      {"range", RPCArg::Type::RANGE, RPCArg::Optional::OMITTED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) to import"},
                      {"internal", RPCArg::Type::BOOL, /* default */ "false",
                       "Stating whether matching outputs should be treated as not incoming payments (also known as change)"},
                      {"watchonly", RPCArg::Type::BOOL, /* default */ "false",
                       "Stating whether matching outputs should be considered watchonly."},
                      {"label", RPCArg::Type::STR, /* default */ "''",
                       "Label to assign to the address, only allowed with internal=false"},
                      {"keypool", RPCArg::Type::BOOL, /* default */ "false",
                       "Stating whether imported public keys should be added to the keypool for when users request "
                       "new addresses. Only allowed when wallet private keys are disabled"},
                  },
                  /* oneline_description */ "", {"", "json"}},
             },
             /* oneline_description */ "\"requests\""},
            {"options", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED_NAMED_ARG, "",
             {
                 {"rescan", RPCArg::Type::BOOL, /* default */ "true",
                  "Stating if should rescan the blockchain after all imports"},
             },
             /* oneline_description */ "\"options\""},
        },
        RPCResult{IMPORT_RESULT.front()},
        RPCExamples{
            HelpExampleCli("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }, "
                                          "{ \"scriptPubKey\": { \"address\": \"<my 2nd address>\" }, \"label\": \"example 2\", \"timestamp\": 1455191480 }]'") +
            HelpExampleCli("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }]' '{ \"rescan\": false}'")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Owning a reference keeps the wallet alive through a scan that can last for hours,
            // even if it is unloaded meanwhile.
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;

            RPCTypeCheck(request.params, {UniValue::VARR, UniValue::VOBJ});
            // Refuses wallets that cannot have a legacy key manager and creates one where it is
            // merely absent, as the import functions used below write to it.
            EnsureLegacyScriptPubKeyMan(wallet, /* also_create */ true);

            const UniValue& requests = request.params[0];
            bool rescan = true;
            if (!request.params[1].isNull()) {
                const UniValue& options = request.params[1];
                if (options.exists("rescan")) rescan = options["rescan"].get_bool();
            }

            // Reserved before anything is imported, so a wallet that is already scanning refuses
            // the call with nothing changed. The object gives the reservation up when it is
            // destroyed, which also covers an exit by exception. With "rescan" false nothing is
            // reserved.
            WalletRescanReserver reserver(wallet);
            if (rescan && !reserver.reserve()) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }

            int64_t now = 0;
            int64_t lowest_timestamp = 0;
            bool run_scan = false;
            std::vector<int64_t> timestamps;
            UniValue response(UniValue::VARR);
            {
                LOCK(wallet.cs_wallet);
                EnsureWalletIsUnlocked(&wallet);
                ReadBatchTimes(wallet, lowest_timestamp, now);
                // Reads the timestamps of the entire batch here. An unusable one throws outside
                // GuardedImport and so ends the call.
                timestamps = ReadAllTimestamps(requests, now);

                for (size_t i = 0; i < requests.size(); ++i) {
                    // Zero or a negative number becomes 1, so 0 still means scanning from the
                    // start of the chain. `timestamps` keeps the number as requested for the error
                    // messages.
                    const int64_t timestamp = std::max<int64_t>(timestamps[i], 1);
                    UniValue result = ProcessImport(wallet, requests[i], timestamp);
                    if (rescan) {
                        // One successful import is enough to call for a scan. If each request
                        // failed, nothing new could be found and the scan is skipped.
                        if (result["success"].get_bool()) run_scan = true;
                        // Starts from the time of the last processed block and moves back to the
                        // earliest timestamp in the batch, counting requests that failed as well.
                        lowest_timestamp = std::min(lowest_timestamp, timestamp);
                    }
                    response.push_back(std::move(result));
                }
            }
            // Placed after the block that holds cs_wallet, because RescanAfterBatch must be
            // entered without that lock.
            if (rescan && run_scan && !requests.empty()) {
                RescanAfterBatch(wallet, reserver, timestamps, lowest_timestamp, IMPORTMULTI_RESCAN_FAILURE, response);
            }
            return response;
        }};
}

// Follows the same two phases as importmulti, with ProcessDescriptorImport doing the work for each
// request. There is no option to skip the rescan, so the reservation is always required, and the
// wallet must be a descriptor wallet.
RPCHelpMan importdescriptors()
{
    return RPCHelpMan{
        "importdescriptors",
        "\nImport descriptors. This will trigger a rescan of the blockchain based on the earliest timestamp of all "
        "descriptors being imported. Requires a new wallet backup.\n"
        "\nNote: This call can take over an hour to complete if using an early timestamp; during that time, other rpc calls\n"
        "may report that the imported keys, addresses or scripts exist but related transactions are still missing.\n",
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Optional::NO, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Optional::OMITTED, "",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Optional::NO, "Descriptor to import."},
                      {"active", RPCArg::Type::BOOL, /* default */ "false",
                       "Set this descriptor to be the active descriptor for the corresponding output type/externality"},
                      {"range", RPCArg::Type::RANGE, RPCArg::Optional::OMITTED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) to import"},
                      {"next_index", RPCArg::Type::NUM, RPCArg::Optional::OMITTED,
                       "If a ranged descriptor is set to active, this specifies the next index to generate addresses from"},
                      {"timestamp", RPCArg::Type::NUM, RPCArg::Optional::NO,
                       "Time from which to start rescanning the blockchain for this descriptor, in " + UNIX_EPOCH_TIME + "\n"
                       "                                                              Use the string \"now\" to substitute the current synced blockchain time.\n"
                       "                                                              \"now\" can be specified to bypass scanning, for outputs which are known to never have been used, and\n"
                       "                                                              0 can be specified to scan the entire blockchain. Blocks up to 2 hours before the earliest timestamp\n"
                       "                                                              of all descriptors being imported will be scanned.",
                       /* oneline_description */ "", {"timestamp | \"now\"", "integer / string"}},
                      {"internal", RPCArg::Type::BOOL, /* default */ "false",
                       "Whether matching outputs should be treated as not incoming payments (e.g. change)"},
                      {"label", RPCArg::Type::STR, /* default */ "''",
                       "Label to assign to the address, only allowed with internal=false"},
                  }},
             },
             /* oneline_description */ "\"requests\""},
        },
        RPCResult{IMPORT_RESULT.front()},
        RPCExamples{
            HelpExampleCli("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, \"internal\": true }, "
                                                "{ \"desc\": \"<my descriptor 2>\", \"label\": \"example 2\", \"timestamp\": 1455191480 }]'") +
            HelpExampleCli("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, \"active\": true, \"range\": [0,100], \"label\": \"<my qrv wallet>\" }]'")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;

            if (!wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
                throw JSONRPCError(RPC_WALLET_ERROR, "importdescriptors is not available for non-descriptor wallets");
            }
            RPCTypeCheck(request.params, {UniValue::VARR});

            WalletRescanReserver reserver(wallet);
            // Taken before the wallet lock and the first import, and kept until the handler
            // returns, so the scan at the end cannot be refused after descriptors have been
            // stored.
            if (!reserver.reserve()) {
                throw JSONRPCError(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }

            const UniValue& requests = request.params[0];
            int64_t now = 0;
            int64_t lowest_timestamp = 0;
            bool run_scan = false;
            std::vector<int64_t> timestamps;
            UniValue response(UniValue::VARR);
            {
                LOCK(wallet.cs_wallet);
                EnsureWalletIsUnlocked(&wallet);
                ReadBatchTimes(wallet, lowest_timestamp, now);
                // All timestamps first: a bad one mid-batch leaves the wallet
                // as it was instead of half imported without a rescan.
                timestamps = ReadAllTimestamps(requests, now);

                for (size_t i = 0; i < requests.size(); ++i) {
                    // The same lower limit of 1 as in importmulti; ProcessDescriptorImport relies
                    // on it when it converts the value to unsigned.
                    const int64_t timestamp = std::max<int64_t>(timestamps[i], 1);
                    UniValue result = ProcessDescriptorImport(wallet, requests[i], timestamp);
                    if (result["success"].get_bool()) run_scan = true;
                    lowest_timestamp = std::min(lowest_timestamp, timestamp);
                    response.push_back(std::move(result));
                }
                // The loop may have added script managers. Their notifications are connected once
                // for the whole batch, still under cs_wallet and before the rescan starts.
                wallet.ConnectScriptPubKeyManNotifiers();
            }
            // False when no descriptor was imported, an empty request array included; the response
            // then goes back without a scan.
            if (run_scan) {
                RescanAfterBatch(wallet, reserver, timestamps, lowest_timestamp, IMPORTDESCRIPTORS_RESCAN_FAILURE, response);
            }
            return response;
        }};
}
