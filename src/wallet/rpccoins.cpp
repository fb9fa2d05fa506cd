// Fee bumping, unspent outputs and output locks: the commands that replace a
// wallet transaction with a higher-paying one, list the wallet's spendable
// outputs of both layers, and keep outputs away from automatic coin selection.
#include <wallet/rpcwallet.h>

#include <amount.h>
#include <core_io.h>
#include <crypto/ripemd160.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <util/check.h>
#include <util/fees.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <util/vector.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/spend.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <univalue.h>

// --- Fee bumping ------------------------------------------------------------------

namespace {

// The JSON-RPC error of a failed bumper step: its first message, under the
// code its result stands for.
UniValue BumpError(feebumper::Result result, const std::vector<bilingual_str>& errors)
{
    // Unlisted results, including ones added to the enum later, fall to the default and become
    // RPC_MISC_ERROR, so `code` is set on every path. The function builds the error object and
    // leaves throwing it to the caller.
    RPCErrorCode code;
    switch (result) {
    case feebumper::Result::INVALID_ADDRESS_OR_KEY: code = RPC_INVALID_ADDRESS_OR_KEY; break;
    case feebumper::Result::INVALID_REQUEST: code = RPC_INVALID_REQUEST; break;
    case feebumper::Result::INVALID_PARAMETER: code = RPC_INVALID_PARAMETER; break;
    case feebumper::Result::WALLET_ERROR: code = RPC_WALLET_ERROR; break;
    default: code = RPC_MISC_ERROR; break;
    }
    // Only the first message reaches the client, in its untranslated form, so that the RPC text
    // does not depend on the user's language.
    if (!errors.empty()) return JSONRPCError(code, errors[0].original);
    // The bumper may refuse without a message only when it cannot name the
    // destination of one of the old outputs.
    if (result == feebumper::Result::INVALID_ADDRESS_OR_KEY) {
        return JSONRPCError(code, "Cannot bump a transaction with an output whose destination is unknown");
    }
    // The last resort for a result that came without a message, so the client still gets a text to
    // go with the code.
    return JSONRPCError(code, "Unable to bump the transaction");
}

// A PSBT holds the transparent part of a transaction only: a replacement
// handed out as one would silently lose its extension-block part.
const char* const PSBT_NO_EXTENSION_BLOCK = "Transaction has extension-block data, which a PSBT cannot carry";

RPCHelpMan bumpfee_helper(const std::string& method_name)
{
    // The method name selects the mode, so the literal here has to match the one psbtbumpfee
    // passes. The lambda below captures this flag by value, because it runs after this function
    // has returned and its locals are gone.
    const bool want_psbt_default = method_name == "psbtbumpfee";
    // Serves the help text alone. A rate of 1000 per 1000 virtual bytes is 1 per virtual byte,
    // which is how the MOT_VB form prints it.
    const std::string incremental_fee{CFeeRate(1000).ToString(FeeEstimateMode::MOT_VB)};

    return RPCHelpMan{
        method_name,
        "\nBumps the fee of an opt-in-RBF transaction T, replacing it with a new transaction B.\n" +
            std::string(want_psbt_default ? "Returns a PSBT instead of creating and signing a new transaction.\n"
                                          : "") +
            "An opt-in RBF transaction with the given txid must be in the wallet.\n"
            "The command will pay the additional fee by reducing change outputs or adding inputs when necessary.\n"
            "It may add a new change output if one does not already exist.\n"
            "All inputs in the original transaction will be included in the replacement transaction.\n"
            "The command will fail if the wallet or mempool contains a transaction that spends one of T's outputs.\n"
            "By default, the new fee will be calculated automatically using the estimatesmartfee RPC.\n"
            "The user can specify a confirmation target for estimatesmartfee.\n"
            "Alternatively, the user can specify a fee rate in " +
            CURRENCY_ATOM +
            "/vB for the new transaction.\n"
            "At a minimum, the new fee rate must be high enough to pay an additional new relay fee (incrementalfee\n"
            "returned by getnetworkinfo) to enter the node's mempool.\n"
            "* WARNING: before version 0.21, fee_rate was in " +
            CURRENCY_UNIT + "/kvB. As of 0.21, fee_rate is in " + CURRENCY_ATOM + "/vB. *\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The txid to be bumped"},
            {"options",
             RPCArg::Type::OBJ,
             RPCArg::Optional::OMITTED_NAMED_ARG,
             "",
             {
                 {"conf_target", RPCArg::Type::NUM, /* default */ "wallet -txconfirmtarget",
                  "Confirmation target in blocks\n"},
                 {"fee_rate", RPCArg::Type::AMOUNT, /* default */ "not set, fall back to wallet fee estimation",
                  "\nSpecify a fee rate in " + CURRENCY_ATOM +
                      "/vB instead of relying on the built-in fee estimator.\n"
                      "Must be at least " +
                      incremental_fee +
                      " higher than the current transaction fee rate.\n"
                      "WARNING: before version 0.21, fee_rate was in " +
                      CURRENCY_UNIT + "/kvB. As of 0.21, fee_rate is in " + CURRENCY_ATOM + "/vB.\n"},
                 {"replaceable", RPCArg::Type::BOOL, /* default */ "true",
                  "Whether the new transaction should still be\n"
                  "marked bip-125 replaceable. If true, the sequence numbers in the transaction will\n"
                  "be left unchanged from the original. If false, any input sequence numbers in the\n"
                  "original transaction that were less than 0xfffffffe will be increased to 0xfffffffe\n"
                  "so the new transaction will not be explicitly bip-125 replaceable (though it may\n"
                  "still be replaceable in practice, for example if it has unconfirmed ancestors which\n"
                  "are replaceable).\n"},
                 {"estimate_mode", RPCArg::Type::STR, /* default */ "unset",
                  "The fee estimate mode, must be one of (case insensitive):\n\"" + FeeModes("\"\n\"") + "\""},
             },
             "options"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  Cat(want_psbt_default
                          ? std::vector<RPCResult>{{RPCResult::Type::STR, "psbt",
                                                    "The base64-encoded unsigned PSBT of the new transaction."}}
                          : std::vector<RPCResult>{{RPCResult::Type::STR, "psbt", /* optional */ true,
                                                    "The base64-encoded unsigned PSBT of the new transaction. Only "
                                                    "returned when wallet private keys are disabled. (DEPRECATED)"},
                                                   {RPCResult::Type::STR_HEX, "txid", /* optional */ true,
                                                    "The id of the new transaction. Only returned when wallet "
                                                    "private keys are enabled."}},
                      {
                          {RPCResult::Type::STR_AMOUNT, "origfee", "The fee of the replaced transaction."},
                          {RPCResult::Type::STR_AMOUNT, "fee", "The fee of the new transaction."},
                          {RPCResult::Type::ARR,
                           "errors",
                           "Errors encountered during processing (may be empty).",
                           {
                               {RPCResult::Type::STR, "", ""},
                           }},
                      })},
        RPCExamples{"\nBump the fee, get the new transaction's " + std::string(want_psbt_default ? "psbt" : "txid") +
                    "\n" + HelpExampleCli(method_name, "<txid>")},
        [want_psbt_default](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // A changeable copy, since the captured flag cannot be modified inside the lambda.
            // From here on this copy decides between signing and sending, or returning a PSBT.
            bool want_psbt = want_psbt_default;

            // A wallet without private keys cannot sign, so plain bumpfee has to end in a PSBT
            // there, and does so only if the node allows the deprecated behaviour. For psbtbumpfee
            // the flag is already set and the test is skipped.
            if (pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !want_psbt) {
                if (!pwallet->chain().rpcEnableDeprecated("bumpfee")) {
                    throw JSONRPCError(RPC_METHOD_DEPRECATED,
                                       "Using bumpfee with wallets that have private keys disabled is deprecated. Use "
                                       "psbtbumpfee instead or restart quorvalentond with -deprecatedrpc=bumpfee. This "
                                       "functionality will be removed in 0.22");
                }
                want_psbt = true;
            }

            // The shapes are checked before anything is read from them: a string for the txid, an
            // object for the options.
            RPCTypeCheck(request.params, {UniValue::VSTR, UniValue::VOBJ});
            const uint256 hash = ParseHashV(request.params[0], "txid");

            CCoinControl coin_control;
            // Without private keys the wallet's coins are watch-only, so a replacement that needs
            // another input could not find one unless such coins are allowed.
            coin_control.fAllowWatchOnly = pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
            // The default of the "replaceable" option. It is set before the options are read, so
            // it also holds when no options are given.
            coin_control.m_signal_bip125_rbf = true;

            if (!request.params[1].isNull()) {
                const UniValue& options = request.params[1];
                // The strict check makes an unknown key an error, so a misspelled option cannot go
                // unnoticed and leave the default in force. An option given as null passes and
                // counts as unset.
                RPCTypeCheckObj(options,
                                {
                                    {"confTarget", UniValueType(UniValue::VNUM)},
                                    {"conf_target", UniValueType(UniValue::VNUM)},
                                    {"fee_rate", UniValueType()}, // read by SetFeeEstimateMode
                                    {"replaceable", UniValueType(UniValue::VBOOL)},
                                    {"estimate_mode", UniValueType(UniValue::VSTR)},
                                },
                                /* fAllowNull */ true, /* fStrict */ true);

                // The old and the new spelling name one setting. Giving both is refused, as there
                // would be no rule for which of two different values wins.
                if (options.exists("confTarget") && options.exists("conf_target")) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "confTarget and conf_target options should not both be "
                                                              "set. Use conf_target (confTarget is deprecated).");
                }
                // When neither spelling is present, the lookup yields a null value, and
                // SetFeeEstimateMode gets that null as the target.
                const UniValue& conf_target = options.exists("confTarget") ? options["confTarget"] : options["conf_target"];

                if (!options["replaceable"].isNull()) {
                    coin_control.m_signal_bip125_rbf = options["replaceable"].get_bool();
                }
                // Writes the fee settings into coin_control, which CreateRateBumpTransaction reads
                // further down, so it must run before that call.
                SetFeeEstimateMode(*pwallet, coin_control, conf_target, options["estimate_mode"], options["fee_rate"],
                                   /* override_min_fee */ false);
            }

            // Waits for the queued chain events before taking cs_wallet, as those events need that
            // lock themselves. A confirmation of the old transaction that is already queued is
            // therefore known before the bump is attempted.
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);
            // Applies to both modes, so a locked encrypted wallet is refused before the
            // replacement is built. The lock is already held, so the wallet stays unlocked through
            // signing.
            EnsureWalletIsUnlocked(pwallet.get());

            if (want_psbt) {
                // Looks at the old transaction before the costly work of building a replacement.
                // An unknown txid gives null and passes this test; CreateRateBumpTransaction gets
                // the same id and reports on it.
                const CWalletTx* old = pwallet->GetWalletTx(hash);
                if (old != nullptr && old->tx->HasZODETx()) {
                    throw JSONRPCError(RPC_WALLET_ERROR, PSBT_NO_EXTENSION_BLOCK);
                }
            }

            // The bumper fills these through references: the messages, the old and the new fee,
            // and the unsigned replacement. They mean something only when the result is OK, apart
            // from the messages, which BumpError uses on failure.
            std::vector<bilingual_str> errors;
            CAmount old_fee = 0;
            CAmount new_fee = 0;
            CMutableTransaction mtx;
            const feebumper::Result res =
                feebumper::CreateRateBumpTransaction(*pwallet, hash, coin_control, errors, old_fee, new_fee, mtx);
            if (res != feebumper::Result::OK) throw BumpError(res, errors);

            UniValue result(UniValue::VOBJ);
            if (!want_psbt) {
                // Signing comes before committing, because the transaction handed over must be
                // complete. A failure here leaves the old transaction in place, as nothing has
                // been committed yet.
                if (!feebumper::SignTransaction(*pwallet, mtx)) {
                    throw JSONRPCError(RPC_WALLET_ERROR, "Can't sign transaction.");
                }
                uint256 txid;
                // The replacement is moved into the call, so mtx must not be read afterwards in
                // this branch. `hash` names the transaction being replaced, and `txid` receives
                // the id of the new one.
                if (feebumper::CommitTransaction(*pwallet, hash, std::move(mtx), errors, txid) !=
                    feebumper::Result::OK) {
                    // A commit can fail without a message, so the first element is read only after
                    // testing that there is one.
                    throw JSONRPCError(RPC_WALLET_ERROR, errors.empty() ? std::string("Unable to commit the "
                                                                                      "replacement transaction")
                                                                        : errors[0].original);
                }
                result.pushKV("txid", txid.GetHex());
            } else {
                // The replacement may have gained extension-block inputs that
                // the old transaction did not have.
                if (mtx.HasZODETx()) throw JSONRPCError(RPC_WALLET_ERROR, PSBT_NO_EXTENSION_BLOCK);

                // Built from the transparent transaction, with no signatures yet. The test above
                // has made sure that nothing would be left out.
                PartiallySignedTransaction psbtx(mtx);
                bool complete = false;
                // Fills in what a signer needs, such as key paths, but adds no signatures: the
                // caller is expected to sign elsewhere.
                const TransactionError err =
                    pwallet->FillPSBT(psbtx, complete, SIGHASH_ALL, /* sign */ false, /* bip32derivs */ true);
                // Both conditions should always hold. CHECK_NONFATAL turns a breach into an error
                // for this one call and does not stop the node. The second follows from not
                // signing: a PSBT reported complete here would contradict the request for an
                // unsigned one.
                CHECK_NONFATAL(err == TransactionError::OK);
                CHECK_NONFATAL(!complete);
                // The PSBT is serialized to its binary form first and then encoded as base64, the
                // usual text form that other wallets accept.
                CDataStream ssTx(SER_NETWORK, PROTOCOL_VERSION);
                ssTx << psbtx;
                result.pushKV("psbt", EncodeBase64(MakeUCharSpan(ssTx)));
            }

            // These fields are common to both modes, while "txid" or "psbt" has been added above.
            // Messages collected by a bump that went through are returned here and do not fail the
            // call.
            result.pushKV("origfee", ValueFromAmount(old_fee));
            result.pushKV("fee", ValueFromAmount(new_fee));
            UniValue result_errors(UniValue::VARR);
            for (const bilingual_str& error : errors) result_errors.push_back(error.original);
            result.pushKV("errors", result_errors);
            return result;
        }};
}

} // namespace

// Both commands share one body and differ only in the name passed in, which also appears in the
// help text and examples.
RPCHelpMan bumpfee() { return bumpfee_helper("bumpfee"); }
RPCHelpMan psbtbumpfee() { return bumpfee_helper("psbtbumpfee"); }

// --- Unspent outputs ------------------------------------------------------------------

namespace {

// The redeem and witness scripts of a transparent output, as far as the
// wallet knows them.
void PushScripts(const CWallet& wallet, const CScript& script_pub_key, const CTxDestination& address, UniValue& entry)
{
    // Only script hashes have scripts to show; other outputs spare the
    // provider lookup.
    if (!script_pub_key.IsPayToScriptHash() && !script_pub_key.IsPayToWitnessScriptHash()) return;
    // No provider means the wallet cannot solve this script. The entry then goes without script
    // fields, which is not an error.
    const std::unique_ptr<SigningProvider> provider = wallet.GetSolvingProvider(DestinationAddr(script_pub_key));
    if (!provider) return;

    // A witness script is known by the RIPEMD-160 of its SHA-256.
    const auto push_witness_script = [&](const WitnessV0ScriptHash& whash) {
        // The output carries the 32-byte SHA-256 of the script, while the wallet files scripts
        // under a 20-byte id, which is RIPEMD-160 over that SHA-256. Hashing the 32 bytes once
        // more gives the id without needing the script itself.
        uint160 id;
        CRIPEMD160().Write(whash.begin(), whash.size()).Finalize(id.begin());
        CScript witness_script;
        // A script the wallet does not know leaves the field out, so its absence tells the client
        // that it has to supply the script.
        if (provider->GetCScript(CScriptID(id), witness_script)) {
            entry.pushKV("witnessScript", HexStr(witness_script));
        }
    };

    if (script_pub_key.IsPayToScriptHash()) {
        // The reference form of boost::get throws if the variant holds another type. The caller
        // must therefore pass the destination extracted from this same script, which for a P2SH
        // output is a ScriptHash.
        const CScriptID hash(boost::get<ScriptHash>(address));
        CScript redeem_script;
        // Without the redeem script it is impossible to tell whether a witness script lies
        // beneath, so the function ends here.
        if (!provider->GetCScript(hash, redeem_script)) return;
        entry.pushKV("redeemScript", HexStr(redeem_script));
        // P2SH-wrapped P2WSH: the witness script sits one level further down.
        if (redeem_script.IsPayToWitnessScriptHash()) {
            // The redeem script has just been recognised as P2WSH, so the extraction must succeed
            // and give a WitnessV0ScriptHash. The check guards the boost::get that relies on it.
            CTxDestination witness_destination;
            const bool extracted = ExtractDestination(redeem_script, witness_destination);
            CHECK_NONFATAL(extracted);
            push_witness_script(boost::get<WitnessV0ScriptHash>(witness_destination));
        }
    } else if (script_pub_key.IsPayToWitnessScriptHash()) {
        // Native P2WSH: the output itself names the witness script's hash, so there is no redeem
        // script to report.
        push_witness_script(boost::get<WitnessV0ScriptHash>(address));
    }
}

// The label of a non-change address-book entry.
void PushLabel(const CWallet& wallet, const CTxDestination& address, UniValue& entry)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.cs_wallet)
{
    // Null when there is no entry to show, and the "label" field is then missing. An entry with
    // the default label gives an empty string, so the two cases can be told apart.
    const CAddressBookData* address_book_entry = wallet.FindAddressBookEntry(address);
    if (address_book_entry) entry.pushKV("label", address_book_entry->GetLabel());
}

} // namespace

RPCHelpMan listunspent()
{
    return RPCHelpMan{
        "listunspent",
        "\nReturns array of unspent transaction outputs\n"
        "with between minconf and maxconf (inclusive) confirmations.\n"
        "Optionally filter to only include txouts paid to specified addresses.\n",
        {
            {"minconf", RPCArg::Type::NUM, /* default */ "1", "The minimum confirmations to filter"},
            {"maxconf", RPCArg::Type::NUM, /* default */ "9999999", "The maximum confirmations to filter"},
            {
                "addresses",
                RPCArg::Type::ARR,
                /* default */ "empty array",
                "The quorvalenton addresses to filter",
                {
                    {"address", RPCArg::Type::STR, RPCArg::Optional::OMITTED, "quorvalenton address"},
                },
            },
            {"include_unsafe", RPCArg::Type::BOOL, /* default */ "true",
             "Include outputs that are not safe to spend\nSee description of \"safe\" attribute below."},
            {"query_options",
             RPCArg::Type::OBJ,
             RPCArg::Optional::OMITTED_NAMED_ARG,
             "JSON with query options",
             {
                 {"minimumAmount", RPCArg::Type::AMOUNT, /* default */ "0",
                  "Minimum value of each UTXO in " + CURRENCY_UNIT},
                 {"maximumAmount", RPCArg::Type::AMOUNT, /* default */ "unlimited",
                  "Maximum value of each UTXO in " + CURRENCY_UNIT},
                 {"maximumCount", RPCArg::Type::NUM, /* default */ "unlimited", "Maximum number of UTXOs"},
                 {"minimumSumAmount", RPCArg::Type::AMOUNT, /* default */ "unlimited",
                  "Minimum sum value of all UTXOs in " + CURRENCY_UNIT},
             },
             "query_options"},
        },
        RPCResult{RPCResult::Type::ARR,
                  "",
                  "",
                  {
                      {RPCResult::Type::OBJ,
                       "",
                       "",
                       {
                           {RPCResult::Type::STR_HEX, "txid", "the transaction id"},
                           {RPCResult::Type::NUM, "vout", "the vout value"},
                           {RPCResult::Type::STR, "address", "the quorvalenton address"},
                           {RPCResult::Type::STR, "label", "The associated label, or \"\" for the default label"},
                           {RPCResult::Type::STR, "scriptPubKey", "the script key"},
                           {RPCResult::Type::STR_AMOUNT, "amount", "the transaction output amount in " + CURRENCY_UNIT},
                           {RPCResult::Type::NUM, "confirmations", "The number of confirmations"},
                           {RPCResult::Type::STR_HEX, "redeemScript", "The redeemScript if scriptPubKey is P2SH"},
                           {RPCResult::Type::STR, "witnessScript",
                            "witnessScript if the scriptPubKey is P2WSH or P2SH-P2WSH"},
                           {RPCResult::Type::BOOL, "spendable", "Whether we have the private keys to spend this output"},
                           {RPCResult::Type::BOOL, "solvable",
                            "Whether we know how to spend this output, ignoring the lack of keys"},
                           {RPCResult::Type::BOOL, "reused",
                            "(only present if avoid_reuse is set) Whether this output is reused/dirty (sent to an "
                            "address that was previously spent from)"},
                           {RPCResult::Type::STR, "desc", "(only when solvable) A descriptor for spending this output"},
                           {RPCResult::Type::BOOL, "safe",
                            "Whether this output is considered safe to spend. Unconfirmed transactions\n"
                            "from outside keys and unconfirmed replacement transactions are considered unsafe\n"
                            "and are not eligible for spending by fundrawtransaction and sendtoaddress."},
                       }},
                  }},
        RPCExamples{HelpExampleCli("listunspent", "") +
                    HelpExampleCli("listunspent", "6 9999999 \"[\\\"" + EXAMPLE_ADDRESS[0] + "\\\",\\\"" +
                                                      EXAMPLE_ADDRESS[1] + "\\\"]\"") +
                    HelpExampleRpc("listunspent", "6, 9999999, \"[\\\"" + EXAMPLE_ADDRESS[0] + "\\\",\\\"" +
                                                      EXAMPLE_ADDRESS[1] + "\\\"]\"") +
                    HelpExampleCli("listunspent", "6 9999999 '[]' true '{ \"minimumAmount\": 0.005 }'") +
                    HelpExampleRpc("listunspent", "6, 9999999, [] , true, { \"minimumAmount\": 0.005 } ")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            // Both depth bounds are inclusive. With the default of 1 unconfirmed outputs are
            // hidden, and a minconf of 0 brings them in.
            int nMinDepth = 1;
            if (!request.params[0].isNull()) {
                RPCTypeCheckArgument(request.params[0], UniValue::VNUM);
                nMinDepth = request.params[0].get_int();
            }

            int nMaxDepth = DEFAULT_MAX_DEPTH;
            if (!request.params[1].isNull()) {
                RPCTypeCheckArgument(request.params[1], UniValue::VNUM);
                nMaxDepth = request.params[1].get_int();
            }

            // Compared as decoded destinations: two spellings of one address
            // are the same address.
            std::set<CTxDestination> destinations;
            // An omitted or empty list leaves the set empty, which the loop below takes as "no
            // filter" and not as "match nothing".
            if (!request.params[2].isNull()) {
                RPCTypeCheckArgument(request.params[2], UniValue::VARR);
                const UniValue& inputs = request.params[2].get_array();
                for (size_t idx = 0; idx < inputs.size(); idx++) {
                    const std::string& text = inputs[idx].get_str();
                    const CTxDestination dest = DecodeDestination(text);
                    if (!IsValidDestination(dest)) {
                        throw JSONRPCError(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Quorvalenton address: " + text);
                    }
                    // The insertion doubles as the duplicate test: `second` is false if the
                    // destination is already there. The first invalid or repeated address ends the
                    // call, and the message quotes the text the client sent.
                    if (!destinations.insert(dest).second) {
                        throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + text);
                    }
                }
            }

            bool include_unsafe = true;
            if (!request.params[3].isNull()) {
                RPCTypeCheckArgument(request.params[3], UniValue::VBOOL);
                include_unsafe = request.params[3].get_bool();
            }

            // These starting values restrict nothing: any amount lies between 0 and MAX_MONEY, and
            // the help describes the defaults of the sum and the count as unlimited.
            CAmount nMinimumAmount = 0;
            CAmount nMaximumAmount = MAX_MONEY;
            CAmount nMinimumSumAmount = MAX_MONEY;
            uint64_t nMaximumCount = 0;
            if (!request.params[4].isNull()) {
                const UniValue& options = request.params[4].get_obj();
                // The amounts carry no fixed type because AmountFromValue takes numbers as well as
                // strings and does its own checks. The count must be a number. An unknown key is
                // refused.
                RPCTypeCheckObj(options,
                                {
                                    {"minimumAmount", UniValueType()},
                                    {"maximumAmount", UniValueType()},
                                    {"minimumSumAmount", UniValueType()},
                                    {"maximumCount", UniValueType(UniValue::VNUM)},
                                },
                                /* fAllowNull */ true, /* fStrict */ true);
                if (options.exists("minimumAmount")) nMinimumAmount = AmountFromValue(options["minimumAmount"]);
                if (options.exists("maximumAmount")) nMaximumAmount = AmountFromValue(options["maximumAmount"]);
                if (options.exists("minimumSumAmount")) {
                    nMinimumSumAmount = AmountFromValue(options["minimumSumAmount"]);
                }
                // A negative count wraps to one so large that it never ends
                // the listing.
                if (options.exists("maximumCount")) {
                    nMaximumCount = static_cast<uint64_t>(options["maximumCount"].get_int64());
                }
            }

            // The listing covers at least the chain tip of the call's start.
            pwallet->BlockUntilSyncedToCurrentChain();

            CCoinControl coin_control;
            // Coins at reused addresses are meant to be listed, not hidden. In a wallet with the
            // avoid-reuse flag they are marked through the "reused" field instead.
            coin_control.m_avoid_address_reuse = false;
            coin_control.m_min_depth = nMinDepth;
            coin_control.m_max_depth = nMaxDepth;

            // The listed coins point into the wallet's transactions: the lock
            // stays held until the last one is written.
            UniValue results(UniValue::VARR);
            LOCK(pwallet->cs_wallet);
            std::vector<COutputCoin> vecOutputs;
            // The second argument asks for safe coins only, hence the negation. Depth, amount and
            // count limits are applied inside this call; the address filter is applied afterwards
            // in the loop, to the coins that came back.
            pwallet->AvailableCoins(vecOutputs, !include_unsafe, &coin_control, nMinimumAmount, nMaximumAmount,
                                    nMinimumSumAmount, nMaximumCount);

            const bool avoid_reuse = pwallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
            // The descriptor of each script already written, if it has one.
            std::map<CScript, std::optional<std::string>> descriptors;

            for (const COutputCoin& coin : vecOutputs) {
                CTxDestination address;
                const bool fValidAddress = coin.GetDestination(address);
                // With a filter set, a coin whose script gives no destination is dropped, since it
                // cannot match an address. Without one it is listed, just without the address
                // field.
                if (!destinations.empty() && (!fValidAddress || destinations.count(address) == 0)) continue;

                UniValue entry(UniValue::VOBJ);
                const uint256 txid = coin.GetWalletTx()->GetHash();
                // The fields written up to the branch below exist for coins of both layers, so
                // they are read through COutputCoin itself.
                entry.pushKV("txid", txid.GetHex());
                entry.pushKV("amount", ValueFromAmount(coin.GetValue()));
                entry.pushKV("confirmations", coin.GetDepth());
                entry.pushKV("spendable", coin.IsSpendable());

                // An extension-block coin has no output number and no script, so its entry ends
                // with the address and label. The `continue` also keeps it from GetOutput below,
                // which is for transparent coins.
                if (coin.IsZODE()) {
                    entry.pushKV("address", EncodeDestination(address));
                    PushLabel(*pwallet, address, entry);
                    results.push_back(entry);
                    continue;
                }

                const COutput& out = coin.GetOutput();
                // A reference into the wallet's own transaction, not a copy, valid as long as
                // cs_wallet is held.
                const CScript& script_pub_key = out.tx->tx->vout[out.i].scriptPubKey;
                if (fValidAddress) {
                    entry.pushKV("address", EncodeDestination(address));
                    PushLabel(*pwallet, address, entry);
                }
                entry.pushKV("vout", out.i);
                entry.pushKV("scriptPubKey", HexStr(script_pub_key));
                entry.pushKV("solvable", out.fSolvable);
                if (out.fSolvable) {
                    // Inferring a descriptor looks up (or derives) its keys:
                    // coins paid to one script share the work.
                    auto [cached, inserted] = descriptors.try_emplace(script_pub_key);
                    // Runs the first time a script is seen. If no provider is found, the empty
                    // optional stays in the map, so the failure is remembered too. Three coins
                    // paid to one script cost one lookup, and all three entries get the same
                    // "desc", or none.
                    if (inserted) {
                        const DestinationAddr dest_addr(script_pub_key);
                        const std::unique_ptr<SigningProvider> provider = pwallet->GetSolvingProvider(dest_addr);
                        if (provider) cached->second = InferDescriptor(dest_addr, *provider)->ToString();
                    }
                    if (cached->second) entry.pushKV("desc", *cached->second);
                }
                // Tested per output, but the field exists only in wallets with the flag; in others
                // its absence does not mean that the address is unused.
                if (avoid_reuse) {
                    const COutPoint outpoint(txid, static_cast<uint32_t>(out.i));
                    entry.pushKV("reused", pwallet->IsSpentKey(out.tx->tx->GetOutput(OutputIndex(outpoint))));
                }
                entry.pushKV("safe", out.fSafe);
                // Needs the valid destination: PushScripts takes the script hash out of `address`
                // and would throw on an empty one.
                if (fValidAddress) PushScripts(*pwallet, script_pub_key, address, entry);
                results.push_back(entry);
            }
            return results;
        }};
}

// --- Output locks -----------------------------------------------------------------------

RPCHelpMan lockunspent()
{
    // The output list is optional in this command, and its absence has a meaning of its own, which
    // the body handles before looking at any element.
    return RPCHelpMan{
        "lockunspent",
        "\nUpdates list of temporarily unspendable outputs.\n"
        "Temporarily lock (unlock=false) or unlock (unlock=true) specified transaction outputs.\n"
        "If no transaction outputs are specified when unlocking then all current locked transaction outputs are "
        "unlocked.\n"
        "A locked transaction output will not be chosen by automatic coin selection, when spending quorvalentons.\n"
        "Manually selected coins are automatically unlocked.\n"
        "Locks are stored in memory only. Nodes start with zero locked outputs, and the locked output list\n"
        "is always cleared (by virtue of process exit) when a node stops or fails.\n"
        "Also see the listunspent call\n",
        {
            {"unlock", RPCArg::Type::BOOL, RPCArg::Optional::NO,
             "Whether to unlock (true) or lock (false) the specified transactions"},
            {
                "transactions",
                RPCArg::Type::ARR,
                /* default */ "empty array",
                "The transaction outputs and within each, the txid (string) vout (numeric).",
                {
                    {
                        "",
                        RPCArg::Type::OBJ,
                        RPCArg::Optional::OMITTED,
                        "",
                        {
                            {"txid", RPCArg::Type::STR_HEX, RPCArg::Optional::NO, "The transaction id"},
                            {"vout", RPCArg::Type::NUM, RPCArg::Optional::NO, "The output number"},
                        },
                    },
                },
            },
        },
        RPCResult{RPCResult::Type::BOOL, "", "Whether the command was successful or not"},
        RPCExamples{"\nList the unspent transactions\n" + HelpExampleCli("listunspent", "") +
                    "\nLock an unspent transaction\n" +
                    HelpExampleCli("lockunspent", "false \"[{\\\"txid\\\":\\\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\\\",\\\"vout\\\":1}]\"") +
                    "\nList the locked transactions\n" + HelpExampleCli("listlockunspent", "") +
                    "\nUnlock the transaction again\n" +
                    HelpExampleCli("lockunspent", "true \"[{\\\"txid\\\":\\\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\\\",\\\"vout\\\":1}]\"") +
                    "\nAs a JSON-RPC call\n" +
                    HelpExampleRpc("lockunspent", "false, \"[{\\\"txid\\\":\\\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\\\",\\\"vout\\\":1}]\"")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);

            // Waiting first lets the spent test below see spends that were already queued when the
            // call arrived.
            pwallet->BlockUntilSyncedToCurrentChain();
            LOCK(pwallet->cs_wallet);

            RPCTypeCheckArgument(request.params[0], UniValue::VBOOL);
            const bool fUnlock = request.params[0].get_bool();

            // Without a list, unlock=true clears every lock, while unlock=false has nothing to
            // lock and still answers true. An empty array is a different case: it goes through the
            // loops, changes nothing and answers true, even with unlock=true.
            if (request.params[1].isNull()) {
                if (fUnlock) pwallet->UnlockAllCoins();
                return true;
            }

            RPCTypeCheckArgument(request.params[1], UniValue::VARR);
            const UniValue& output_params = request.params[1];

            // Every element is checked before any lock changes, so a failing
            // call leaves the set as it was.
            std::vector<COutPoint> outputs;
            // Collects the outputs that pass, for the second loop to apply. cs_wallet is held
            // across both loops, so what was checked is still true when the locks change.
            outputs.reserve(output_params.size());
            for (size_t idx = 0; idx < output_params.size(); idx++) {
                const UniValue& o = output_params[idx].get_obj();
                RPCTypeCheckObj(o, {
                                       {"txid", UniValueType(UniValue::VSTR)},
                                       {"vout", UniValueType(UniValue::VNUM)},
                                   });

                // Throws if the value is not a well-formed hash, so a bad txid is not mistaken for
                // an unknown transaction.
                const uint256 txid = ParseHashO(o, "txid");
                const int nOutput = o["vout"].get_int();
                // Must come before the conversion to unsigned: -1 would turn into 4294967295 and
                // be reported as out of bounds instead of negative.
                if (nOutput < 0) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");
                }
                const COutPoint outpt(txid, static_cast<uint32_t>(nOutput));

                // Only outputs of transactions in the wallet's map can be locked. Another
                // transaction is refused, even if it exists on the chain.
                const auto it = pwallet->mapWallet.find(outpt.hash);
                if (it == pwallet->mapWallet.end()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, unknown transaction");
                }
                const CWalletTx& trans = it->second;
                // Output numbers start at 0, so with two outputs 0 and 1 pass and 2 is refused.
                // The bound counts transparent outputs, the kind that a txid and a vout can name.
                if (outpt.n >= trans.tx->vout.size()) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, vout index out of bounds");
                }
                // Applies to unlocking as well: an output that has been spent is refused in both
                // directions.
                if (pwallet->IsSpent(OutputIndex(outpt))) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected unspent output");
                }
                // The request has to change something. Unlocking an unlocked output or locking a
                // locked one is an error, so a client that has lost track of its locks hears about
                // it, and the whole call is refused with no lock changed.
                const bool is_locked = pwallet->IsLockedCoin(OutputIndex(outpt));
                if (fUnlock && !is_locked) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, expected locked output");
                }
                if (!fUnlock && is_locked) {
                    throw JSONRPCError(RPC_INVALID_PARAMETER, "Invalid parameter, output already locked");
                }
                outputs.push_back(outpt);
            }

            // The second pass, reached only when the whole list has passed, so a list of five with
            // a bad last element leaves the first four alone.
            for (const COutPoint& outpt : outputs) {
                if (fUnlock) {
                    pwallet->UnlockCoin(OutputIndex(outpt));
                } else {
                    pwallet->LockCoin(OutputIndex(outpt));
                }
            }
            return true;
        }};
}

RPCHelpMan listlockunspent()
{
    return RPCHelpMan{
        "listlockunspent",
        "\nReturns list of temporarily unspendable outputs.\n"
        "See the lockunspent call to lock and unlock transactions for spending.\n",
        {},
        RPCResult{RPCResult::Type::ARR,
                  "",
                  "",
                  {
                      {RPCResult::Type::OBJ,
                       "",
                       "",
                       {
                           {RPCResult::Type::STR_HEX, "txid", "The transaction id locked"},
                           {RPCResult::Type::NUM, "vout", "The vout value"},
                       }},
                  }},
        RPCExamples{"\nList the unspent transactions\n" + HelpExampleCli("listunspent", "") +
                    "\nLock an unspent transaction\n" +
                    HelpExampleCli("lockunspent", "false \"[{\\\"txid\\\":\\\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\\\",\\\"vout\\\":1}]\"") +
                    "\nList the locked transactions\n" + HelpExampleCli("listlockunspent", "") +
                    "\nAs a JSON-RPC call\n" + HelpExampleRpc("listlockunspent", "")},
        [&](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            // There is no wait for chain events here: the command reports the wallet's set of
            // locks as it stands and reads no transaction.
            LOCK(pwallet->cs_wallet);

            // The locks are copied out into a local list in one call and then turned into JSON one
            // by one, with cs_wallet held throughout.
            std::vector<OutputIndex> locked;
            pwallet->ListLockedCoins(locked);

            UniValue ret(UniValue::VARR);
            for (const OutputIndex& index : locked) {
                UniValue o(UniValue::VOBJ);
                // An index holds either a transparent outpoint or an extension-block output id.
                // get_if returns null for the second kind, which makes the pointer the test for
                // which one it is.
                if (const COutPoint* outpt = std::get_if<COutPoint>(&index)) {
                    o.pushKV("txid", outpt->hash.GetHex());
                    // Converted to a signed int to match the "vout" that lockunspent accepts, so
                    // an entry can be passed back to unlock it.
                    o.pushKV("vout", static_cast<int>(outpt->n));
                } else {
                    // Output ids are written in stored byte order.
                    o.pushKV("zode_out", std::get<mw::Hash>(index).ToHex());
                }
                // A transparent lock has "txid" and "vout", an extension-block lock has "zode_out"
                // alone, so a client has to look at which fields an entry carries.
                ret.push_back(o);
            }
            return ret;
        }};
}
