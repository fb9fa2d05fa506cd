/*
 * Turns the JSON arguments of raw transaction commands into transactions, coins and signing
 * scripts, and turns the outcome of signing back into JSON. One path builds an unsigned
 * transaction from lists of inputs and outputs. The other starts with ParsePrevouts, which adds
 * the caller's previous outputs to a coin map and a keystore; SignTransaction then signs against
 * these and passes the per-input errors on for reporting. The coin map and keystore belong to the
 * caller, so ParsePrevouts has to run before signing for its entries to count. Bad input is
 * reported by throwing a JSON-RPC error.
 */
#include <rpc/rawtransaction_util.h>

#include <coins.h>
#include <core_io.h>
#include <key_io.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/rbf.h>
#include <util/strencodings.h>

#include <limits>
#include <set>

// Works in a fixed order: lock time, inputs, outputs, then the replaceability check, which needs
// the final sequence numbers. Inputs and outputs keep the order of the JSON. Nothing is looked up
// in the chain here, so an input may name an output that does not exist. The scriptSigs stay empty
// for a later signer.
CMutableTransaction ConstructTransaction(const UniValue& inputs_in, const UniValue& outputs_in,
                                         const UniValue& locktime, bool rbf)
{
    if (outputs_in.isNull()) {
        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, output argument must be non-null");
    }

    // Null inputs count as an empty list, which gives a transaction without inputs rather than an
    // error. Outputs get no such default and have been refused above when null.
    UniValue inputs;
    if (inputs_in.isNull()) {
        inputs = UniValue::VARR;
    } else {
        inputs = inputs_in.get_array();
    }

    // Outputs come either as one object or as an array of one-key objects. Anything else fails in
    // get_array().
    const bool outputs_is_obj = outputs_in.isObject();
    UniValue outputs = outputs_is_obj ? outputs_in.get_obj() : outputs_in.get_array();

    CMutableTransaction rawTx;

    // Before the inputs: their default sequence depends on the lock time.
    if (!locktime.isNull()) {
        // Read as 64 bits so that a negative or too large number reaches the range check instead
        // of wrapping in the 32-bit field.
        const int64_t nLockTime = locktime.get_int64();
        if (nLockTime < 0 || nLockTime > LOCKTIME_MAX) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, locktime out of range");
        }
        rawTx.nLockTime = static_cast<uint32_t>(nLockTime);
    }

    for (size_t idx = 0; idx < inputs.size(); idx++) {
        const UniValue& input = inputs[idx];
        const UniValue& o = input.get_obj();

        const uint256 txid = ParseHashO(o, "txid");

        const UniValue& vout_v = find_value(o, "vout");
        if (!vout_v.isNum()) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, missing vout key");
        }
        // The index is read as a signed int so that -1 can be told apart and refused; stored
        // unchecked in the unsigned field of the outpoint it would become 4294967295.
        const int nOutput = vout_v.get_int();
        if (nOutput < 0) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");
        }

        uint32_t nSequence;
        // The default sequence. A lock time is ignored by consensus when every input has the final
        // sequence 4294967295, so a non-zero lock time lowers the default by one to 4294967294.
        // That value enforces the lock time but does not signal replacement, which is why rbf is
        // tested first and uses a lower number; that number keeps the lock time working too.
        if (rbf) {
            nSequence = MAX_BIP125_RBF_SEQUENCE;
        } else if (rawTx.nLockTime) {
            nSequence = CTxIn::SEQUENCE_FINAL - 1;
        } else {
            nSequence = CTxIn::SEQUENCE_FINAL;
        }

        // A sequence of another JSON kind is ignored and the default stays.
        const UniValue& sequenceObj = find_value(o, "sequence");
        if (sequenceObj.isNum()) {
            // An explicit sequence overrides the default, even under rbf; a conflict is only found
            // after all outputs are read. Both ends are allowed: 0 and 4294967295 pass, while -1
            // and 4294967296 throw before the narrowing cast.
            const int64_t seqNr64 = sequenceObj.get_int64();
            if (seqNr64 < 0 || seqNr64 > CTxIn::SEQUENCE_FINAL) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, sequence number is out of range");
            }
            nSequence = static_cast<uint32_t>(seqNr64);
        }

        rawTx.vin.push_back(CTxIn(COutPoint(txid, nOutput), CScript(), nSequence));
    }

    if (!outputs_is_obj) {
        // Fold the array of one-key objects into one object, keeping repeated
        // keys so that the duplicate checks below see them.
        UniValue outputs_dict(UniValue::VOBJ);
        for (size_t i = 0; i < outputs.size(); ++i) {
            const UniValue& output = outputs[i];
            if (!output.isObject()) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "Invalid parameter, key-value pair not an object as expected");
            }
            // An empty object or one with two keys is refused, so each array element stands for
            // exactly one output and the array's order fixes the output order.
            if (output.size() != 1) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   "Invalid parameter, key-value pair must contain exactly one key");
            }
            outputs_dict.pushKVs(output);
        }
        outputs = std::move(outputs_dict);
    }

    // Duplicates are found by decoded destination, not by text, so two spellings of the same
    // address also collide. The "data" key is no address and needs its own flag, which limits a
    // transaction to one such output.
    std::set<CTxDestination> destinations;
    bool has_data{false};
    const std::vector<std::string>& keys = outputs.getKeys();
    const std::vector<UniValue>& values = outputs.getValues();
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& name_ = keys[i];
        if (name_ == "data") {
            if (has_data) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicate key: data");
            }
            has_data = true;
            // A number as written (1234 gives the bytes 12 34), like a string.
            const std::vector<unsigned char> data = ParseHexV(UniValue(values[i].getValStr()), "Data");
            // A data output carries no value: "data": "1234" becomes OP_RETURN followed by a push
            // of the two bytes 12 34, with amount 0.
            rawTx.vout.push_back(CTxOut(0, CScript() << OP_RETURN << data));
        } else {
            const CTxDestination destination = DecodeDestination(name_);
            if (!IsValidDestination(destination)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, std::string("Invalid Quorvalenton address: ") + name_);
            }
            // An output script cannot pay a stealth address; the transparent
            // output with an empty script it would become is anyone's to spend.
            if (boost::get<StealthAddress>(&destination)) {
                throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY,
                                   std::string("Stealth addresses cannot be paid by a raw transaction: ") + name_);
            }
            if (!destinations.insert(destination).second) {
                throw JSONRPCError(RPC_INVALID_PARAMETER,
                                   std::string("Invalid parameter, duplicated address: ") + name_);
            }
            const CScript scriptPubKey = GetScriptForDestination(destination);
            // The first value under the key, as the object lookup gives it.
            const CAmount nAmount = AmountFromValue(find_value(outputs, name_));
            rawTx.vout.push_back(CTxOut(nAmount, scriptPubKey));
        }
    }

    // One signalling input is enough for the whole transaction. With rbf and two inputs, an
    // explicit 4294967295 on the first passes if the second keeps its default, but the same number
    // on both throws. Without inputs nothing can signal, so the check is skipped.
    if (rbf && !rawTx.vin.empty() && !SignalsOptInRBF(CTransaction(rawTx))) {
        throw JSONRPCError(RPC_INVALID_PARAMETER,
                           "Invalid parameter combination: Sequence number(s) contradict replaceable option");
    }

    return rawTx;
}

namespace {

/** Appends the report of one failed input to `vErrorsRet`. */
void TxInErrorToJSON(const CTxIn& txin, UniValue& vErrorsRet, const std::string& strMessage)
{
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("txid", txin.prevout.hash.ToString());
    // Widened to an unsigned 64-bit number, as is the sequence below, so that values above
    // 2147483647 such as 4294967295 print as positive numbers.
    entry.pushKV("vout", static_cast<uint64_t>(txin.prevout.n));
    UniValue witness(UniValue::VARR);
    for (const std::vector<unsigned char>& item : txin.scriptWitness.stack) {
        witness.push_back(HexStr(item));
    }
    entry.pushKV("witness", witness);
    entry.pushKV("scriptSig", HexStr(txin.scriptSig));
    entry.pushKV("sequence", static_cast<uint64_t>(txin.nSequence));
    entry.pushKV("error", strMessage);
    vErrorsRet.push_back(entry);
}

}  // namespace

// Adds each listed output to `coins` and, for script-hash outputs, its scripts to `keystore`. A
// null list changes nothing. With a null keystore only the coins are filled and redeem or witness
// scripts are not examined. Entries are applied one by one, so when a later one throws, the
// earlier ones remain in both containers.
void ParsePrevouts(const UniValue& prevTxsUnival, FillableSigningProvider* keystore,
                   std::map<COutPoint, Coin>& coins)
{
    if (prevTxsUnival.isNull()) return;
    const UniValue& prevTxs = prevTxsUnival.get_array();
    for (size_t idx = 0; idx < prevTxs.size(); ++idx) {
        const UniValue& p = prevTxs[idx];
        if (!p.isObject()) {
            throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
        }

        const UniValue prevOut = p.get_obj();
        RPCTypeCheckObj(prevOut,
                        {
                            {"txid", UniValueType(UniValue::VSTR)},
                            {"vout", UniValueType(UniValue::VNUM)},
                            {"scriptPubKey", UniValueType(UniValue::VSTR)},
                        });

        const uint256 txid = ParseHashO(prevOut, "txid");
        const int nOut = find_value(prevOut, "vout").get_int();
        if (nOut < 0) {
            throw JSONRPCError(RPC_DESERIALIZATION_ERROR, "vout cannot be negative");
        }
        const COutPoint out(txid, nOut);

        const std::vector<unsigned char> pkData(ParseHexO(prevOut, "scriptPubKey"));
        const CScript scriptPubKey(pkData.begin(), pkData.end());

        {
            const auto coin = coins.find(out);
            // An unspent coin already in the map must have the same script as the entry. A spent
            // or absent one gives nothing to compare, and the entry is taken as it is.
            if (coin != coins.end() && !coin->second.IsSpent() && coin->second.out.scriptPubKey != scriptPubKey) {
                std::string err("Previous output scriptPubKey mismatch:\n");
                err = err + ScriptToAsmStr(coin->second.out.scriptPubKey) + "\nvs:\n" + ScriptToAsmStr(scriptPubKey);
                throw JSONRPCError(RPC_DESERIALIZATION_ERROR, err);
            }
            Coin newcoin;
            newcoin.out.scriptPubKey = scriptPubKey;
            // MAX_MONEY stands for an amount that was not given. Legacy signatures do not commit
            // to the amount, so they work without it; version 0 witness signatures do commit to it
            // and need the real one.
            newcoin.out.nValue = MAX_MONEY;
            if (prevOut.exists("amount")) {
                newcoin.out.nValue = AmountFromValue(find_value(prevOut, "amount"));
            }
            newcoin.nHeight = 1;
            coins[out] = std::move(newcoin);
        }

        const bool is_p2sh = scriptPubKey.IsPayToScriptHash();
        const bool is_p2wsh = scriptPubKey.IsPayToWitnessScriptHash();
        // Only script-hash outputs hide the script that a signer needs; for other kinds the coin
        // alone is enough.
        if (!keystore || !(is_p2sh || is_p2wsh)) continue;

        // The final true lets either field be absent, but one that is present must still be a
        // string.
        RPCTypeCheckObj(prevOut,
                        {
                            {"redeemScript", UniValueType(UniValue::VSTR)},
                            {"witnessScript", UniValueType(UniValue::VSTR)},
                        },
                        true);
        const UniValue rs = find_value(prevOut, "redeemScript");
        const UniValue ws = find_value(prevOut, "witnessScript");
        if (rs.isNull() && ws.isNull()) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "Missing redeemScript/witnessScript");
        }

        // The witness script wins when both are given.
        const std::vector<unsigned char> scriptData(!ws.isNull() ? ParseHexV(ws, "witnessScript")
                                                                 : ParseHexV(rs, "redeemScript"));
        const CScript script(scriptData.begin(), scriptData.end());
        keystore->AddCScript(script);
        // So that a P2SH-wrapped P2WSH output can be signed as well.
        const CScript witness_output_script{GetScriptForDestination(WitnessV0ScriptHash(script))};
        keystore->AddCScript(witness_output_script);

        if (!ws.isNull() && !rs.isNull()) {
            // Same texts need no check; otherwise the redeem script must be
            // the P2WSH form of the witness script.
            if (ws.get_str() != rs.get_str()) {
                const std::vector<unsigned char> redeemScriptData(ParseHexV(rs, "redeemScript"));
                const CScript redeemScript(redeemScriptData.begin(), redeemScriptData.end());
                if (redeemScript != witness_output_script) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "redeemScript does not correspond to witnessScript");
                }
            }
        }

        // A P2SH output may commit to the script itself or to its P2WSH form, so both hashes are
        // tried. For a witness script S wrapped as P2SH of P2WSH, the first comparison fails and
        // the second matches. A plain P2WSH output has just one valid form, tested in the other
        // branch.
        if (is_p2sh) {
            const CTxDestination p2sh{ScriptHash(script)};
            const CTxDestination p2sh_p2wsh{ScriptHash(witness_output_script)};
            if (scriptPubKey != GetScriptForDestination(p2sh) && scriptPubKey != GetScriptForDestination(p2sh_p2wsh)) {
                throw JSONRPCError(RPC_INVALID_PARAMETER, "redeemScript/witnessScript does not match scriptPubKey");
            }
        } else if (scriptPubKey != GetScriptForDestination(WitnessV0ScriptHash(script))) {
            throw JSONRPCError(RPC_INVALID_PARAMETER, "redeemScript/witnessScript does not match scriptPubKey");
        }
    }
}

// Signs `mtx` in place and writes the outcome into `result`. The sighash text is parsed first, so
// a bad one throws before the transaction is touched.
void SignTransaction(CMutableTransaction& mtx, const SigningProvider* keystore, const std::map<COutPoint, Coin>& coins,
                     const UniValue& hashType, UniValue& result)
{
    const int nHashType = ParseSighashString(hashType);

    std::map<int, std::string> input_errors;
    // Resolves to the overload taking an int and an error map, not back to this function: the map
    // cannot bind to the UniValue reference.
    const bool complete = ::SignTransaction(mtx, keystore, coins, nHashType, input_errors);
    SignTransactionResultToJSON(mtx, complete, coins, input_errors, result);
}

void SignTransactionResultToJSON(CMutableTransaction& mtx, bool complete, const std::map<COutPoint, Coin>& coins,
                                 const std::map<int, std::string>& input_errors, UniValue& result)
{
    UniValue vErrors(UniValue::VARR);
    for (const auto& [index, message] : input_errors) {
        // Matched by its exact text, so the wording must stay equal to that of the signing code.
        // This error ends the call with an exception and no hex is returned, while other messages
        // are collected per input.
        if (message == "Missing amount") {
            const auto coin = coins.find(mtx.vin.at(index).prevout);
            const std::string output = coin != coins.end() ? coin->second.out.ToString() : "unknown output";
            throw JSONRPCError(RPC_TYPE_ERROR, strprintf("Missing amount for %s", output));
        }
        TxInErrorToJSON(mtx.vin.at(index), vErrors, message);
    }

    // The hex is given even when signing is incomplete, so a partly signed transaction can be
    // passed to another signer.
    result.pushKV("hex", EncodeHexTx(CTransaction(mtx)));
    result.pushKV("complete", complete);
    if (!vErrors.empty()) {
        // Errors already in `result` are kept, after the new ones: with one present and two new,
        // the array written back under the same key has three. When no input failed, the key is
        // left as it was.
        if (result.exists("errors")) {
            vErrors.push_backV(result["errors"].getValues());
        }
        result.pushKV("errors", vErrors);
    }
}

// The "errors" array is marked optional because SignTransactionResultToJSON adds it only when an
// input failed.
RPCResult SignTransactionResultDescription()
{
    return RPCResult{RPCResult::Type::OBJ,
                     "",
                     "",
                     {
                         {RPCResult::Type::STR_HEX, "hex", "The hex-encoded raw transaction with signature(s)"},
                         {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                         {RPCResult::Type::ARR, "errors", /*optional=*/true, "Script verification errors (if there are any)",
                          {
                              {RPCResult::Type::OBJ, "", "",
                               {
                                   {RPCResult::Type::STR_HEX, "txid", "The hash of the referenced, previous transaction"},
                                   {RPCResult::Type::NUM, "vout", "The index of the output to spent and used as input"},
                                   {RPCResult::Type::STR_HEX, "scriptSig", "The hex-encoded signature script"},
                                   {RPCResult::Type::NUM, "sequence", "Script sequence number"},
                                   {RPCResult::Type::STR, "error", "Verification or signing error related to the input"},
                               }},
                          }},
                     }};
}
