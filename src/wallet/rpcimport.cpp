// Batch imports (importmulti into legacy wallets, importdescriptors into
// descriptor wallets), the analysis of what an imported script needs, and
// the rescans after imports.
#include <wallet/rpcimport.h>
#include <wallet/rpcwallet.h>

#include <chain.h>
#include <crypto/ripemd160.h>
#include <hash.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <cstring>

std::string RecurseImportData(const CScript& script, ImportData& import_data, const ScriptContext script_ctx)
{
    std::vector<std::vector<unsigned char>> solverdata;
    const TxoutType script_type = Solver(script, solverdata);

    switch (script_type) {
    case TxoutType::PUBKEY: {
        const CPubKey pubkey(solverdata[0]);
        import_data.used_keys.emplace(pubkey.GetID(), false);
        return "";
    }
    case TxoutType::PUBKEYHASH: {
        const CKeyID id{uint160(solverdata[0])};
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
        CHECK_NONFATAL(script_ctx == ScriptContext::TOP);
        const CScriptID id{uint160(solverdata[0])};
        // Taken out whatever follows, so that a redeem script left behind
        // is one the output never used.
        const std::unique_ptr<CScript> subscript = std::move(import_data.redeemscript);
        if (!subscript) return "missing redeemscript";
        if (CScriptID(*subscript) != id) return "redeemScript does not match the scriptPubKey";
        import_data.import_scripts.emplace(*subscript);
        return RecurseImportData(*subscript, import_data, ScriptContext::P2SH);
    }
    case TxoutType::MULTISIG: {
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
        CRIPEMD160().Write(solverdata[0].data(), solverdata[0].size()).Finalize(hash.begin());
        const CScriptID id{hash};
        const std::unique_ptr<CScript> subscript = std::move(import_data.witnessscript);
        if (!subscript) return "missing witnessscript";
        if (CScriptID(*subscript) != id) return "witnessScript does not match the scriptPubKey or redeemScript";
        // A native P2WSH output must itself be a known script for the wallet
        // to count it; wrapped, the program was stored as the redeem script.
        if (script_ctx == ScriptContext::TOP) import_data.import_scripts.emplace(script);
        import_data.import_scripts.emplace(*subscript);
        return RecurseImportData(*subscript, import_data, ScriptContext::WITNESS_V0);
    }
    case TxoutType::WITNESS_V0_KEYHASH: {
        if (script_ctx == ScriptContext::WITNESS_V0) {
            throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Trying to nest P2WPKH inside P2WSH");
        }
        const CKeyID id{uint160(solverdata[0])};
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
        return "unrecognized script";
    } // no default case, so the compiler can warn about missing cases
    return "unrecognized script";
}

int64_t GetImportTimestamp(const UniValue& data, int64_t now)
{
    if (!data.exists("timestamp")) {
        throw JSONRPCError(RPC_TYPE_ERROR, "Missing required timestamp field for key");
    }
    const UniValue& timestamp = data["timestamp"];
    if (timestamp.isNum()) return timestamp.get_int64();
    if (timestamp.isStr() && timestamp.get_str() == "now") return now;
    throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Expected number or \"now\" timestamp value for key. got type %s",
                                                 uvTypeName(timestamp.type())));
}

void RescanWallet(CWallet& wallet, const WalletRescanReserver& reserver, int64_t time_begin, bool update)
{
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

RPCHelpMan importdescriptors()
{
    return RPCHelpMan{"importdescriptors", "", {{"requests", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}

RPCHelpMan importmulti()
{
    return RPCHelpMan{"importmulti", "", {{"requests", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}, {"options", RPCArg::Type::STR, RPCArg::Optional::OMITTED_NAMED_ARG, ""}}, RPCResult{RPCResult::Type::NONE, "", ""}, RPCExamples{""},
                      [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
                          throw JSONRPCError(RPC_MISC_ERROR, "not built yet");
                      }};
}
